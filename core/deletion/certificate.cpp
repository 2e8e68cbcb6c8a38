// Deletion certificates: the display names and disclosures, the builder and the evidence
// digest. The digest uses no secret: it proves that the fields belong together, not who made
// them.
#include <array>
#include <cstring>

#include "blake3.h"
#include "core/deletion/deletion.h"
#include "core/util/byte_order.h"
#include "core/util/text.h"
#include "core/util/time.h"
#include "core/util/uuid.h"

namespace corvane::deletion {

namespace {

// Separates these digests from every other BLAKE3 use; exactly 20 bytes.
constexpr std::string_view kDomainTag = "QRV-DELETION-CERT-V1";
// The tag is the first item hashed, so changing it makes every evidence hash computed earlier fail
// verification.
static_assert(kDomainTag.size() == 20);

// Certificates carry their own copy of these texts, and the digest is taken over that copy.
// Rewording one therefore changes certificates built afterwards, while those already built still
// verify with the wording they hold.
constexpr std::string_view kMagneticVerified =
    "MAGNETIC MEDIA DISCLOSURE: Every overwrite pass was read back and matched the written pattern. Physical "
    "track remapping (bad sectors relocated by drive firmware) is inaccessible to operating system sector writes.";
constexpr std::string_view kMagneticUnverified =
    "MAGNETIC MEDIA DISCLOSURE: Overwrite passes were written and flushed but NOT read back (verification "
    "disabled by operator). Physical track remapping is inaccessible to operating system sector writes.";
constexpr std::string_view kSsdDisclosure =
    "SSD WEAR-LEVELING DISCLOSURE: Multi-pass overwriting targets logical LBA blocks. Flash Translation Layer "
    "(FTL) wear-leveling algorithms, out-of-place writes, and over-provisioned spare NAND blocks cannot be "
    "deterministically purged via logical overwrite alone. ATA Secure Erase or NVMe Cryptographic Sanitize "
    "recommended for top-secret/classified decommissioning.";
constexpr std::string_view kFlashDisclosure =
    "FLASH MEDIA DISCLOSURE: USB flash thumb drives utilize internal microcontrollers with unpredictable "
    "wear-leveling. Overwrite verification is restricted to accessible user-addressable capacity.";
constexpr std::string_view kUnknownDisclosure =
    "UNKNOWN MEDIA: Physical storage controller characteristics could not be resolved. Any verification applies "
    "at the logical filesystem boundary only.";
constexpr std::string_view kErasureDisclosure =
    "CRYPTOGRAPHIC ERASURE: Only the first 64 KiB (file header / key envelope region) was overwritten with random "
    "data; the remaining clusters were released WITHOUT overwrite. This is effective only for files whose content "
    "is encrypted and whose key material resided in that header region.";

constexpr std::string_view kMovedDisclosure =
    "NOT OVERWRITTEN IN PLACE: The file system placed the overwrite passes in other blocks than the ones that held "
    "the content (the file's block map changed during the run); the earlier blocks were not overwritten and stay "
    "on the device until they are reused. Logical overwrite only.";
constexpr std::string_view kSharedDisclosure =
    "SHARED BLOCKS DISCLOSURE: Blocks of this file were shared with another file (a reflink copy or a snapshot). "
    "The overwrite gave this file new blocks; the shared blocks, with the original content, remain reachable "
    "through the other file. Logical overwrite only.";

std::string copy_on_write_disclosure(const std::string& fs_type) {
  return "COPY-ON-WRITE DISCLOSURE: The file lies on a " + fs_type +
         " file system, which writes every overwrite pass to new blocks: the passes replaced the file's logical "
         "content only, and its earlier blocks stay on the device until the file system reuses them (snapshots keep "
         "them). Logical overwrite only.";
}
// With hole_bytes 4096 and size 10000 the text reads "4096 of the file's 10000 bytes were holes".
std::string holes_disclosure(std::uint64_t hole_bytes, std::uint64_t size) {
  return "SPARSE FILE DISCLOSURE: " + std::to_string(hole_bytes) + " of the file's " + std::to_string(size) +
         " bytes were holes, which hold no data on the storage; only the allocated extents were overwritten.";
}

// The status and disclosure for one medium, each in a verified and an unverified form. The views
// point at string literals, which live as long as the program, so the struct can be returned and
// copied freely.
struct MediumTexts {
  std::string_view verified_status;
  std::string_view unverified_status;
  std::string_view verified_disclosure;
  std::string_view unverified_disclosure;
};

MediumTexts texts_of(SanitizationMediaType medium) {
  switch (medium) {
    case SanitizationMediaType::MagneticHdd:
      return {"VerifiedMultiPassOverwritten", "OverwrittenUnverified", kMagneticVerified, kMagneticUnverified};
    case SanitizationMediaType::SolidStateDriveSsd:
      // Both forms are the same here and for USB flash: reading the passes back does not change
      // what is claimed for these media.
      return {"SsdTrimAdvisoryUncertain", "SsdTrimAdvisoryUncertain", kSsdDisclosure, kSsdDisclosure};
    case SanitizationMediaType::UsbFlashNand:
      return {"FlashMediaPartialAdvisory", "FlashMediaPartialAdvisory", kFlashDisclosure, kFlashDisclosure};
    case SanitizationMediaType::Unknown:
      break;
  }
  // Reached for Unknown and for a value outside the enumerators. The builder also takes its status
  // from this row when the overwrite was not in place.
  return {"VerifiedLogicalOverwrite", "LogicalOverwriteUnverified", kUnknownDisclosure, kUnknownDisclosure};
}

// One item of the digest input: its length as u64 little-endian, then its bytes.
void feed(blake3_hasher& hasher, const void* data, std::size_t size) {
  // The length prefix keeps field boundaries in the hash: "ab" then "c" gives other input than "a"
  // then "bc", though the joined bytes are equal. An empty field still adds its eight zero bytes,
  // so it can't vanish unnoticed.
  std::array<unsigned char, 8> length{};
  util::store_le64(length.data(), static_cast<std::uint64_t>(size));
  blake3_hasher_update(&hasher, length.data(), length.size());
  blake3_hasher_update(&hasher, data, size);
}
void feed(blake3_hasher& hasher, std::string_view text) { feed(hasher, text.data(), text.size()); }

}  // namespace

// The returned name is stored in the certificate and hashed, so it is part of the evidence and not
// just a label. The last enumerator shares the final return with values outside the enumeration.
std::string_view algorithm_display_name(ShreddingAlgorithm algorithm) {
  switch (algorithm) {
    case ShreddingAlgorithm::ZeroOverwrite:
      return "1-Pass Zero Overwrite (0x00)";
    case ShreddingAlgorithm::Nist80088Clear:
      return "NIST SP 800-88 Rev 1 (Clear / Random)";
    case ShreddingAlgorithm::Dod522022M:
      return "DoD 5220.22-M 3-Pass Overwrite & Verify";
    case ShreddingAlgorithm::GutmannLite:
      return "Gutmann 7-Pass Magnetic Inversion";
    case ShreddingAlgorithm::CryptographicErasure:
      break;
  }
  return "Cryptographic Erasure & Header Scramble";
}

std::string_view media_display_name(SanitizationMediaType medium) {
  switch (medium) {
    case SanitizationMediaType::MagneticHdd:
      return "Magnetic Hard Disk Drive (Rotational HDD)";
    case SanitizationMediaType::SolidStateDriveSsd:
      return "Solid State Drive (SSD / NVMe / eMMC)";
    case SanitizationMediaType::UsbFlashNand:
      return "USB Flash / Removable NAND";
    case SanitizationMediaType::Unknown:
      break;
  }
  return "Unclassified Storage Media";
}

std::uint32_t pass_count(ShreddingAlgorithm algorithm) {
  switch (algorithm) {
    case ShreddingAlgorithm::Dod522022M:
      return 3;
    case ShreddingAlgorithm::GutmannLite:
      return 7;
    // One pass for ZeroOverwrite, Nist80088Clear and CryptographicErasure. A new algorithm with
    // more passes needs its own case, or it is silently counted as one.
    default:
      return 1;
  }
}

// Fills every field from the arguments and the text tables, then seals them with the digest.
// `passes_completed` is recorded as given and not compared with pass_count(algorithm). For a
// verified MagneticHdd run with only moved_extents set, the status is "VerifiedLogicalOverwrite"
// and the disclosures are the verified magnetic text followed by the moved-blocks text.
DeletionCertificate build_deletion_certificate(const std::string& target_path, std::uint64_t file_size_bytes,
                                               const std::string& original_sha256, ShreddingAlgorithm algorithm,
                                               std::uint32_t passes_completed, SanitizationMediaType medium,
                                               const std::string& operator_text, bool verified,
                                               const OverwriteFacts& storage) {
  DeletionCertificate out;
  // The id is new on each call, so two certificates built from equal arguments still have
  // different evidence hashes.
  out.certificate_id = util::Uuid::generate_v4().to_string();
  out.timestamp = util::format_stored_timestamp(util::now_utc());
  out.operator_text = operator_text;
  // The digest covers this converted text, not the raw bytes of the path.
  out.target_path = util::lossy_utf8(target_path);
  out.file_size_bytes = file_size_bytes;
  out.original_sha256 = original_sha256;
  out.passes_completed = passes_completed;
  const MediumTexts texts = texts_of(medium);
  out.media_type = std::string(media_display_name(medium));
  out.verification_status = std::string(verified ? texts.verified_status : texts.unverified_status);
  // An overwrite that did not reach the old blocks claims no more than the logical boundary,
  // as for storage that could not be identified.
  if (!storage.in_place()) {
    // Only the status is replaced; the disclosure added below still comes from the detected
    // medium. A verified magnetic disk drops from "VerifiedMultiPassOverwritten" to
    // "VerifiedLogicalOverwrite".
    const MediumTexts logical = texts_of(SanitizationMediaType::Unknown);
    out.verification_status = std::string(verified ? logical.verified_status : logical.unverified_status);
  }
  // The order in which disclosures are appended matters, because the digest hashes them in list
  // order.
  out.limitations_disclosed.emplace_back(verified ? texts.verified_disclosure : texts.unverified_disclosure);
  out.algorithm_applied = std::string(algorithm_display_name(algorithm));
  if (algorithm == ShreddingAlgorithm::CryptographicErasure) out.limitations_disclosed.emplace_back(kErasureDisclosure);
  if (!storage.copy_on_write_fs.empty()) out.limitations_disclosed.push_back(copy_on_write_disclosure(storage.copy_on_write_fs));
  // On a copy-on-write file system the previous text already explains why the blocks moved, so
  // this one is left out. Shared blocks are a separate limit and are disclosed in either case.
  if (storage.moved_extents && storage.copy_on_write_fs.empty()) out.limitations_disclosed.emplace_back(kMovedDisclosure);
  if (storage.shared_extents) out.limitations_disclosed.emplace_back(kSharedDisclosure);
  // Holes add a disclosure but leave the status alone, since in_place() doesn't consider them.
  if (storage.hole_bytes > 0) out.limitations_disclosed.push_back(holes_disclosure(storage.hole_bytes, file_size_bytes));
  // Must stay the last assignment: a field changed after it would no longer match the hash.
  out.evidence_hash = deletion_certificate_digest(out);
  return out;
}

// Hashes the tag, then the fields in a fixed order, each with its length in front. The order and
// the encoding of each item are part of the format: moving, adding or dropping one makes existing
// certificates fail verification. evidence_hash is left out because it holds the result.
std::string deletion_certificate_digest(const DeletionCertificate& certificate) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  feed(hasher, kDomainTag);
  feed(hasher, certificate.certificate_id);
  feed(hasher, certificate.timestamp);
  feed(hasher, certificate.operator_text);
  feed(hasher, certificate.target_path);
  std::array<unsigned char, 8> size{};
  // Numbers are hashed as fixed-width little-endian bytes, so the digest doesn't depend on the
  // host's byte order. A size of 4096 becomes 00 10 00 00 00 00 00 00, preceded by the length 8.
  util::store_le64(size.data(), certificate.file_size_bytes);
  feed(hasher, size.data(), size.size());
  feed(hasher, certificate.original_sha256);
  feed(hasher, certificate.algorithm_applied);
  std::array<unsigned char, 4> passes{};
  // Four bytes here, not eight: 3 passes become 03 00 00 00 after the length 4.
  util::store_le32(passes.data(), certificate.passes_completed);
  feed(hasher, passes.data(), passes.size());
  feed(hasher, certificate.media_type);
  feed(hasher, certificate.verification_status);
  // No count is hashed. The list comes last and each entry has its own length, so its entries
  // can't be confused with the fields before it.
  for (const std::string& disclosure : certificate.limitations_disclosed) feed(hasher, disclosure);
  std::array<unsigned char, BLAKE3_OUT_LEN> digest{};
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  // The 32 digest bytes become 64 hex digits.
  return util::hex_lower(digest.data(), digest.size());
}

bool verify_deletion_certificate_job(const DeletionCertificate& certificate) {
  const std::string expected = deletion_certificate_digest(certificate);
  // The sizes are compared first, so memcmp never reads past the shorter string; an empty or
  // truncated hash is simply false. The comparison is exact, so the same digest in upper-case hex
  // doesn't match either.
  return expected.size() == certificate.evidence_hash.size() &&
         std::memcmp(expected.data(), certificate.evidence_hash.data(), expected.size()) == 0;
}

}  // namespace corvane::deletion
