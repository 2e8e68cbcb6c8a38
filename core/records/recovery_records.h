// JSON records of disk acquisition, carving and carved-file extraction: the argument records
// acquire_disk_image, carve_disk_image and extract_carved_candidates read (map or array form),
// their result records, the RecoveryCandidate that travels out in a CarveReport and back in
// ExtractCarvedOptions, and the checkpoint file beside an image being acquired.
//
// Array forms: DiskAcquisitionOptions holds 2 to 4 elements, CarveOptions 1 to 5 (its scan
// length may be left off), ExtractCarvedOptions exactly 3 and RecoveryCandidate exactly 8.
// `block_size_bytes` is of platform size, so its messages name "usize".
//
// Thread contract: tables are immutable; readers and writers are pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/recovery/acquisition.h"
#include "core/recovery/carver.h"
#include "core/records/record.h"

namespace corvane::recovery {

inline auto record_table(std::type_identity<DiskAcquisitionOptions>) {
  using records::field;
  using R = DiskAcquisitionOptions;
  return records::make_record(
      "DiskAcquisitionOptions", field("source_path", &R::source_path), field("destination_path", &R::destination_path),
      field("block_size_bytes", &R::block_size_bytes, records::codec::usize).or_default(std::uint64_t{1'048'576}),
      field("enable_checkpointing", &R::enable_checkpointing).or_default(false));
}

inline auto record_table(std::type_identity<DiskAcquisitionResult>) {
  using records::field;
  using R = DiskAcquisitionResult;
  return records::make_record("DiskAcquisitionResult", field("success", &R::success), field("message", &R::message),
                              field("destination_path", &R::destination_path),
                              field("bytes_acquired", &R::bytes_acquired), field("blake3_hash", &R::blake3_hash),
                              field("sha256_hash", &R::sha256_hash), field("duration_ms", &R::duration_ms));
}

// The checkpoint file: every key required, read with repeated keys refused.
inline auto record_table(std::type_identity<DiskAcquisitionCheckpoint>) {
  using records::field;
  using R = DiskAcquisitionCheckpoint;
  return records::make_record(
      "DiskAcquisitionCheckpoint", field("source_path", &R::source_path),
      field("destination_path", &R::destination_path), field("bytes_completed", &R::bytes_completed),
      field("total_bytes", &R::total_bytes), field("blake3_rolling_hash", &R::blake3_rolling_hash),
      field("sha256_rolling_hash", &R::sha256_rolling_hash), field("created_at", &R::created_at));
}

inline auto record_table(std::type_identity<CarveOptions>) {
  using records::field;
  using R = CarveOptions;
  return records::make_record(
      "CarveOptions", field("source_path", &R::source_path),
      field("signatures", &R::signatures).or_default(),
      field("max_file_size_bytes", &R::max_file_size_bytes).or_default(std::uint64_t{104'857'600}),
      field("scan_start_offset", &R::scan_start_offset).or_default(std::uint64_t{0}),
      field("scan_length_bytes", &R::scan_length_bytes).may_be_left_off());
}

inline auto record_table(std::type_identity<RecoveryCandidate>) {
  using records::field;
  using R = RecoveryCandidate;
  return records::make_record("RecoveryCandidate", field("id", &R::id), field("session_id", &R::session_id),
                              field("offset_bytes", &R::offset_bytes), field("length_bytes", &R::length_bytes),
                              field("signature_type", &R::signature_type),
                              field("predicted_filename", &R::predicted_filename),
                              field("integrity_score", &R::integrity_score), field("is_recovered", &R::is_recovered));
}

inline auto record_table(std::type_identity<CarveReport>) {
  using records::field;
  using R = CarveReport;
  return records::make_record("CarveReport", field("source_path", &R::source_path),
                              field("bytes_scanned", &R::bytes_scanned),
                              field("candidates_found", &R::candidates_found), field("candidates", &R::candidates),
                              field("duration_ms", &R::duration_ms));
}

inline auto record_table(std::type_identity<ExtractCarvedOptions>) {
  using records::field;
  using R = ExtractCarvedOptions;
  return records::make_record("ExtractCarvedOptions", field("source_path", &R::source_path),
                              field("destination_dir", &R::destination_dir), field("candidates", &R::candidates));
}

inline auto record_table(std::type_identity<CarveExtractionResult>) {
  using records::field;
  using R = CarveExtractionResult;
  return records::make_record(
      "CarveExtractionResult", field("success", &R::success), field("message", &R::message),
      field("destination_dir", &R::destination_dir), field("extracted_count", &R::extracted_count),
      field("total_bytes_extracted", &R::total_bytes_extracted), field("extracted_files", &R::extracted_files),
      field("duration_ms", &R::duration_ms));
}

}  // namespace corvane::recovery
