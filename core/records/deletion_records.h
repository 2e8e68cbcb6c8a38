// JSON records of the secure-deletion commands: the SecureDeletionOptions that
// execute_secure_deletion reads (map form, or an array of 1 to 7 values in table order), the
// DeletionCertificate written in its result and read back by verify_deletion_certificate
// (every field required; an array form of exactly 12), the DeletionPreview that
// preview_secure_deletion answers and the SecureDeletionResult that execute_secure_deletion
// answers and writes as its audit details. Texts are taken byte for byte: the certificate
// digest covers them.
//
// Thread contract: tables are immutable; readers and writers are pure functions.
#pragma once

#include <string>

#include "core/deletion/deletion.h"
#include "core/records/record.h"

namespace corvane::deletion {

inline auto enum_table(std::type_identity<ShreddingAlgorithm>) {
  return records::make_enum<ShreddingAlgorithm>("ZeroOverwrite", "Nist80088Clear", "Dod522022M", "GutmannLite",
                                                "CryptographicErasure");
}

inline auto enum_table(std::type_identity<SanitizationMediaType>) {
  return records::make_enum<SanitizationMediaType>("MagneticHdd", "SolidStateDriveSsd", "UsbFlashNand", "Unknown");
}

inline auto record_table(std::type_identity<SecureDeletionOptions>) {
  using records::field;
  using R = SecureDeletionOptions;
  return records::make_record(
      "SecureDeletionOptions", field("targets", &R::targets),
      field("algorithm", &R::algorithm).or_default(ShreddingAlgorithm::Nist80088Clear),
      field("media_type", &R::media_type).or_default(SanitizationMediaType::Unknown),
      field("verify_passes", &R::verify_passes).or_default(true),
      field("rename_before_delete", &R::rename_before_delete).or_default(true),
      field("two_stage_confirmed", &R::two_stage_confirmed).or_default(false),
      field("confirmation_token", &R::confirmation_token).or_default());
}

inline auto record_table(std::type_identity<DeletionCertificate>) {
  using records::field;
  using R = DeletionCertificate;
  return records::make_record(
      "DeletionCertificate", field("certificate_id", &R::certificate_id), field("timestamp", &R::timestamp),
      field("operator", &R::operator_text), field("target_path", &R::target_path),
      field("file_size_bytes", &R::file_size_bytes), field("original_sha256", &R::original_sha256),
      field("algorithm_applied", &R::algorithm_applied), field("passes_completed", &R::passes_completed),
      field("media_type", &R::media_type), field("verification_status", &R::verification_status),
      field("evidence_hash", &R::evidence_hash), field("limitations_disclosed", &R::limitations_disclosed));
}

inline auto record_table(std::type_identity<DeletionTarget>) {
  using records::field;
  using R = DeletionTarget;
  return records::make_record("DeletionTarget", field("path", &R::path), field("is_directory", &R::is_directory),
                              field("size_bytes", &R::size_bytes), field("is_system_path", &R::is_system_path));
}

inline auto record_table(std::type_identity<DeletionPreview>) {
  using records::field;
  using R = DeletionPreview;
  return records::make_record(
      "DeletionPreview", field("targets", &R::targets), field("total_files", &R::total_files),
      field("total_bytes", &R::total_bytes), field("detected_media_type", &R::detected_media_type),
      field("requires_elevation", &R::requires_elevation), field("contains_system_paths", &R::contains_system_paths),
      field("warnings", &R::warnings), field("confirmation_phrase", &R::confirmation_phrase));
}

inline auto record_table(std::type_identity<SecureDeletionResult>) {
  using records::field;
  using R = SecureDeletionResult;
  return records::make_record(
      "SecureDeletionResult", field("success", &R::success), field("message", &R::message),
      field("certificates", &R::certificates), field("files_shredded", &R::files_shredded),
      field("total_bytes_shredded", &R::total_bytes_shredded), field("duration_ms", &R::duration_ms),
      field("media_advisories", &R::media_advisories));
}

}  // namespace corvane::deletion
