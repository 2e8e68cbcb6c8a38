// Secure deletion: the read-only preview (what a deletion would touch, on which medium, with
// which warnings and confirmation phrase), the shredder (overwrite passes, read-back, cut,
// rename, unlink, one certificate per file) and the deletion certificates with their digest.
//
// Safety rules every operation here keeps:
//   - No link is ever followed: a target that is a link is refused, files are opened with
//     O_NOFOLLOW and checked by (device, inode) against what was looked at before, and a link
//     met inside a folder is left in place untouched.
//   - Only regular files are overwritten, and only those with a single name: a file with
//     other hard links is refused, since its content would vanish under them too. A walk
//     below a folder never crosses into another mount (bind mounts included) and never
//     enters proc, sysfs, devtmpfs or cgroup file systems; what it leaves out stays in place,
//     and the preview names it. A target on an overlay is refused: its lower layer keeps
//     the bytes whatever is written above it.
//   - Protected locations (the Windows set and the Linux set, judged on the literal text, on
//     the canonical path and by (device, inode), so that no other name reaches them) are
//     refused before anything is looked at.
//   - Every target is checked before the first byte is overwritten: a refusal, a vanished
//     writable file, an append-only or immutable file or folder, or an unreadable folder
//     answers its error with nothing destroyed.
//   - Each pass is made durable (fdatasync) and, when verified, read back from the device
//     rather than the page cache; the folder is synced after the rename and the unlink.
//   - The random name a file takes before it is unlinked is placed through the file layer's
//     output guard (the shredded file as its source), and the rename never replaces what
//     already holds that name: a file, device node or FIFO there keeps the file's own name.
//
// Thread contract: the functions keep no shared state and may run on any thread at once. Two
// runs over overlapping targets are not coordinated (the second finds files gone or changed
// and refuses them).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/storage/block_topology.h"

namespace corvane::deletion {

enum class ShreddingAlgorithm : std::uint8_t { ZeroOverwrite, Nist80088Clear, Dod522022M, GutmannLite, CryptographicErasure };
enum class SanitizationMediaType : std::uint8_t { MagneticHdd, SolidStateDriveSsd, UsbFlashNand, Unknown };

struct DeletionTarget {
  std::string path;  // as received
  bool is_directory = false;
  std::uint64_t size_bytes = 0;
  bool is_system_path = false;
};

struct DeletionPreview {
  std::vector<DeletionTarget> targets;  // one per existing target, in the order given
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  SanitizationMediaType detected_media_type = SanitizationMediaType::Unknown;
  bool requires_elevation = false;
  bool contains_system_paths = false;
  std::vector<std::string> warnings;
  std::string confirmation_phrase;
};

struct SecureDeletionOptions {
  std::vector<std::string> targets;
  ShreddingAlgorithm algorithm = ShreddingAlgorithm::Nist80088Clear;
  SanitizationMediaType media_type = SanitizationMediaType::Unknown;
  bool verify_passes = true;
  bool rename_before_delete = true;
  bool two_stage_confirmed = false;
  std::string confirmation_token;
};

struct DeletionCertificate {
  std::string certificate_id;
  std::string timestamp;
  std::string operator_text;  // JSON key "operator"
  std::string target_path;
  std::uint64_t file_size_bytes = 0;
  std::string original_sha256;
  std::string algorithm_applied;
  std::uint32_t passes_completed = 0;
  std::string media_type;
  std::string verification_status;
  std::string evidence_hash;
  std::vector<std::string> limitations_disclosed;
};

struct SecureDeletionResult {
  bool success = true;
  std::string message;
  std::vector<DeletionCertificate> certificates;
  std::uint64_t files_shredded = 0;
  std::uint64_t total_bytes_shredded = 0;
  std::uint64_t duration_ms = 0;
  std::vector<std::string> media_advisories;
};

// ---------------------------------------------------------------------------------------
// Protected locations.

// The Windows rules alone, on the text as written: drive roots, C:\, C:\Windows (and inside),
// C:\Program Files and C:\Program Files (x86) (and inside), C:\ProgramData, C:\Users and each
// X:\Users\<name>. Nothing is resolved.
bool is_protected_windows_path(std::string_view path);

// The Linux locations that are never shredded.
struct ProtectedPaths {
  // Protected themselves (their contents are not): "/", /home, /root, every home folder of
  // the password database and $HOME.
  std::vector<std::string> exact;
  // Every mount point, protected itself like `exact`. Judged by text only: another name for a
  // mount's root is a mount point of its own, and looking at a dead network mount would hang.
  std::vector<std::string> mount_points;
  // Protected together with everything below them: /bin, /boot, /dev, /etc, /proc, /run,
  // /sbin, /sys, /usr, /var (every top-level /lib* is added by the test itself) and the data
  // folder that holds the database with the audit ledger.
  std::vector<std::string> with_contents;

  // The set of this system: the fixed folders, the password database, $HOME and
  // /proc/self/mountinfo, with `data_folders` (QRV_DATA_DIR, the database's folder).
  static ProtectedPaths of_system(const std::vector<std::string>& data_folders);
};

// The (device, inode) of every protected entry that exists now, so that another name for one
// (a hard link, a bind mount, any alias no path text reveals) is known as what it is. The
// entries are those of a ProtectedPaths (links followed to what they name), every top-level
// /lib* folder, and the files and folders directly inside each folder protected with its
// contents (the database and its journals in the data folder; links there not followed).
class ProtectedIdentities {
 public:
  static ProtectedIdentities of(const ProtectedPaths& protected_paths);

  struct Match {
    std::string entry;    // the protected entry's own path
    bool inside = false;  // the path lies inside it (an ancestor folder is the entry)
  };
  // The protected entry that this object is, by (device, inode).
  std::optional<Match> find(dev_t device, ino_t inode) const;
  // The protected entry that `path` is (its last component not followed), or that one of its
  // folders is when that entry is protected with its contents.
  std::optional<Match> alias_of(std::string_view path) const;

 private:
  struct Entry {
    std::string path;
    bool with_contents = false;
  };
  std::vector<std::pair<std::pair<dev_t, ino_t>, Entry>> entries_;  // sorted by identity
};

// True when `path` is protected by the Windows rules, or when its literal text (made absolute
// and lexically normal) or its canonical path (links resolved as far as the path exists) is
// one of `protected_paths`, or when by identity it is (or lies inside) one of them.
bool is_protected_system_path(std::string_view path, const ProtectedPaths& protected_paths);
bool is_protected_system_path(std::string_view path, const ProtectedPaths& protected_paths,
                              const ProtectedIdentities& identities);
// The refusal of a target that is protected by identity alone (another name for a protected
// entry): "CRITICAL REFUSAL: ..." naming both.
std::string protected_alias_refusal(std::string_view noun, std::string_view path,
                                    const ProtectedIdentities::Match& match);

// The first folder protected with its contents (the data folder, ...) that lies inside the
// folder `target`, by canonical paths: a walk of the target would reach it.
std::optional<std::string> protected_folder_inside(std::string_view target, const ProtectedPaths& protected_paths);

// "PERMANENTLY SHRED " + count + " TARGETS"
std::string confirmation_phrase(std::size_t target_count);

// ---------------------------------------------------------------------------------------
// Media detection.

// An advisory text and the medium it names.
struct MediaDetection {
  std::string advisory;
  SanitizationMediaType medium = SanitizationMediaType::Unknown;
};

// What the Windows storage queries answer for one drive letter.
struct WindowsDriveFacts {
  unsigned drive_type = 0;  // GetDriveTypeW
  bool opened = true;       // the volume could be opened for device queries
  std::string open_error;   // the system's text when it could not
  bool descriptor_answered = false;
  unsigned bus_type = 0;
  bool removable_media = false;
  std::optional<bool> seek_penalty;  // absent: not reported
};
// The Windows classification of drive `letter` from its facts.
MediaDetection classify_windows_drive(char letter, const WindowsDriveFacts& facts);
// The bus name of a Windows BusType value ("unknown" for any other).
std::string_view windows_bus_name(unsigned bus_type);

using storage::DiskFacts;
// The class of one disk. Transports that are not physical buses (virtio, xen, loop, nbd,
// zram, ...) or unknown give Unknown: their rotational flag is a default, not a measurement.
MediaDetection classify_disk(const DiskFacts& disk);
// The class of a file system stored on `disks` (several behind LVM or RAID): the common class
// when all agree, Unknown otherwise or when there is none. `path` names the target in the
// advisory for a file system without a disk.
MediaDetection classify_disks(std::string_view path, const std::vector<DiskFacts>& disks, std::string_view fs_type);

// The media detection of the path's storage. Linux has no drive letters: the disks come from
// the file system's block device through partitions, dm-crypt and LVM.
using MediaProbe = std::function<MediaDetection(const std::string& path)>;
MediaDetection detect_media_for_path(const std::string& path);

// ---------------------------------------------------------------------------------------
// Preview.

namespace detail {
struct ResolvedTarget;
}

// What the preview resolved for each target text (its folders from "/" and the object itself,
// by device and inode), kept for the run that follows: the shredder acts on a target only
// while the path its preview resolved still reaches the same folders and the same object.
// A later preview of the same text replaces the record. Thread-safe.
class PreviewRecords {
 public:
  PreviewRecords();
  ~PreviewRecords();
  void remember(const std::string& target, const detail::ResolvedTarget& resolved);
  std::optional<detail::ResolvedTarget> recalled(const std::string& target) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The extents of an open file as FIEMAP answers them (after syncing its data), or nothing
// where the file system does not answer.
struct FileExtent {
  std::uint64_t logical = 0;
  std::uint64_t physical = 0;
  std::uint64_t length = 0;
  std::uint32_t flags = 0;  // FIEMAP_EXTENT_*
  bool operator==(const FileExtent&) const = default;
};
using ExtentProbe = std::function<std::optional<std::vector<FileExtent>>(int fd)>;
std::optional<std::vector<FileExtent>> fiemap_extents(int fd);

// Everything the preview and the shredder take from the running system; tests build their own.
struct DeletionEnvironment {
  ProtectedPaths protected_paths;
  MediaProbe media = detect_media_for_path;
  // Shared by the preview and the run of one process; none: nothing is carried between them.
  std::shared_ptr<PreviewRecords> previews;
  ExtentProbe extents = fiemap_extents;
};

DeletionEnvironment system_deletion_environment(const std::vector<std::string>& data_folders);

// Errors: CoreError::Validation "No targets specified for secure deletion".
CoreResult<DeletionPreview> preview_secure_deletion_job(const std::vector<std::string>& targets,
                                                        const DeletionEnvironment& environment);

// ---------------------------------------------------------------------------------------
// Shredding.

// What a run did before it failed: the certificates issued so far, and whether any file had
// been touched (overwriting begun), so the failure still leaves a record.
struct ShredProgress {
  std::vector<DeletionCertificate> certificates;
  std::uint64_t bytes_shredded = 0;  // the certificates' file sizes, summed (saturating)
  bool destruction_started = false;
};

// The confirmation stage: two_stage_confirmed, targets present, no protected target, the
// phrase (white space normalised, ASCII case ignored) or "confirmed".
CoreResult<void> check_shred_confirmation(const SecureDeletionOptions& options, const ProtectedPaths& protected_paths);

// Shreds every target. Every target is checked first (links, kinds, pseudo file systems,
// writability, listable folders); only then is anything overwritten. `progress` is filled as
// the run goes and stays meaningful when an error is answered.
CoreResult<SecureDeletionResult> execute_secure_deletion_job(const SecureDeletionOptions& options,
                                                             const DeletionEnvironment& environment,
                                                             ShredProgress& progress);

// SHA-256 of a file's content as 64 lower-case hex digits (a link at the path is refused).
CoreResult<std::string> sha256_file_hex(const std::string& path);

// "qrv_shred_" + 32 lower-case hex digits of a new random UUID + ".tmp"
std::string shred_temporary_name();

// ---------------------------------------------------------------------------------------
// Certificates.

inline constexpr std::string_view kCertificateOperator = "QRV_OPERATOR";

std::string_view algorithm_display_name(ShreddingAlgorithm algorithm);
std::string_view media_display_name(SanitizationMediaType medium);
std::uint32_t pass_count(ShreddingAlgorithm algorithm);

// What the storage made of the overwrite. Where the passes did not land on the blocks that
// held the content (a copy-on-write file system, blocks that moved during the run, blocks
// shared with another file), the overwrite was logical only: the certificate says so and why,
// and never carries an in-place status.
struct OverwriteFacts {
  std::string copy_on_write_fs;  // the type of a file system that writes every pass elsewhere
  bool moved_extents = false;    // the block map changed during the passes (or was never placed)
  bool shared_extents = false;   // blocks shared with another file (a reflink copy, a snapshot)
  std::uint64_t hole_bytes = 0;  // bytes in holes: no data on the storage, nothing overwritten
  bool in_place() const { return copy_on_write_fs.empty() && !moved_extents && !shared_extents; }
};

// A complete certificate with a new id, the time of issue and its evidence hash. Never fails.
// The disclosures are the medium's, the erasure's (CryptographicErasure), then one for each
// limit `storage` names.
DeletionCertificate build_deletion_certificate(const std::string& target_path, std::uint64_t file_size_bytes,
                                               const std::string& original_sha256, ShreddingAlgorithm algorithm,
                                               std::uint32_t passes_completed, SanitizationMediaType medium,
                                               const std::string& operator_text, bool verified,
                                               const OverwriteFacts& storage = {});

// BLAKE3 over the length-prefixed fields (evidence_hash excluded), 64 lower-case hex digits.
std::string deletion_certificate_digest(const DeletionCertificate& certificate);

// True when evidence_hash equals the recomputed digest byte for byte.
bool verify_deletion_certificate_job(const DeletionCertificate& certificate);

}  // namespace corvane::deletion
