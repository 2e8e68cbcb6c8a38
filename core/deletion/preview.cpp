// The read-only preview: what a deletion of the targets would touch, on which medium, what it
// would leave alone, and the phrase that confirms it. Nothing is written.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/deletion/deletion.h"
#include "core/deletion/deletion_internal.h"
#include "core/files/files.h"
#include "core/util/saturating.h"
#include "core/util/text.h"

namespace corvane::deletion {

namespace {

constexpr std::string_view kSsdWarning =
    "SSD DETECTED: Overwrite cannot reliably sanitize Flash Translation Layer (FTL) wear-leveling spare blocks. "
    "ATA/NVMe Secure Erase advised for full sanitization.";
constexpr std::string_view kFlashWarning =
    "REMOVABLE FLASH DETECTED: USB/SD controllers remap blocks internally; logical overwrite cannot guarantee that "
    "every physical NAND page is purged.";

}  // namespace

DeletionEnvironment system_deletion_environment(const std::vector<std::string>& data_folders) {
  // One record of previews for the process: the preview and the run are separate calls.
  static const std::shared_ptr<PreviewRecords> previews = std::make_shared<PreviewRecords>();
  DeletionEnvironment out;
  out.protected_paths = ProtectedPaths::of_system(data_folders);
  out.media = detect_media_for_path;
  out.previews = previews;
  out.extents = fiemap_extents;
  return out;
}

CoreResult<DeletionPreview> preview_secure_deletion_job(const std::vector<std::string>& targets,
                                                        const DeletionEnvironment& environment) {
  if (targets.empty()) return std::unexpected(CoreError::Validation("No targets specified for secure deletion"));
  DeletionPreview preview;
  std::vector<std::string> advisories;
  const std::vector<storage::MountEntry> mounts = storage::read_mountinfo();
  const ProtectedIdentities identities = ProtectedIdentities::of(environment.protected_paths);
  // Blocks shared with another file (a reflink copy, a snapshot) keep the content whatever is
  // written to this file: named for each file that has them.
  const auto shares_blocks = [&](int folder, const char* name) {
    if (!environment.extents) return false;
    const int raw = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (raw < 0) return false;
    const files::UniqueFd fd(raw);
    struct stat facts {};
    if (::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) return false;
    const auto extents = environment.extents(fd.get());
    return extents && std::any_of(extents->begin(), extents->end(),
                                  [](const FileExtent& extent) { return (extent.flags & FIEMAP_EXTENT_SHARED) != 0; });
  };
  const auto shared_warning = [](const std::string& path) {
    return "SHARED BLOCKS: '" + path +
           "' shares blocks with another file (a reflink copy or a snapshot); overwriting gives this file new blocks, "
           "and the original content stays readable through the other file.";
  };
  const auto hard_link_warning = [](const std::string& path, nlink_t links, std::string_view outcome) {
    return "HARD LINK REFUSED: '" + path + "' has " + std::to_string(links) +
           " hard links; shredding it would destroy its content under its other names as well, so " +
           std::string(outcome) + " will be refused.";
  };

  for (const std::string& target : targets) {
    const std::string shown = util::lossy_utf8(target);
    struct stat facts {};
    // Links are looked at, never through.
    if (!files::check_path(target) || detail::look_no_follow(target, facts) != 0) {
      preview.warnings.push_back("Target does not exist: " + shown);
      continue;
    }
    const bool is_system = is_protected_system_path(target, environment.protected_paths, identities);
    if (is_system) {
      preview.warnings.push_back("PROTECTED SYSTEM PATH DETECTED: " + shown);
      preview.contains_system_paths = true;
    }
    if (S_ISLNK(facts.st_mode)) {
      preview.warnings.push_back("SYMBOLIC LINK REFUSED: '" + shown +
                                 "' is a link; secure deletion never follows links and will refuse this target.");
      continue;
    }
    if (!S_ISREG(facts.st_mode) && !S_ISDIR(facts.st_mode)) {
      preview.warnings.push_back("NOT A REGULAR FILE: '" + shown +
                                 "' is a device, FIFO or socket; only regular files are shredded, so this target "
                                 "will be refused.");
      continue;
    }
    const detail::FsFacts fs = detail::fs_facts_at(AT_FDCWD, target.c_str(), mounts);
    if (fs.kind == detail::FsKind::Pseudo) {
      preview.warnings.push_back("PSEUDO FILE SYSTEM: '" + shown + "' is on a " + fs.type +
                                 " file system, whose files are kernel state rather than data; this target will be "
                                 "refused.");
      continue;
    }
    if (fs.kind == detail::FsKind::Overlay) {
      preview.warnings.push_back("OVERLAY FILE SYSTEM: '" + shown +
                                 "' is on an overlay file system, whose lower layer keeps the original bytes whatever "
                                 "is written above it; overwriting cannot destroy them, so this target will be "
                                 "refused.");
      continue;
    }
    // What the preview resolved is what a run will act on: remembered for it.
    if (environment.previews) {
      if (auto resolved = detail::resolve_target(target)) environment.previews->remember(target, *resolved);
    }
    // Still listed with its size, as a protected target is: the warning says it will be refused.
    if (S_ISREG(facts.st_mode) && facts.st_nlink > 1)
      preview.warnings.push_back(hard_link_warning(shown, facts.st_nlink, "this target"));
    if (S_ISREG(facts.st_mode) && shares_blocks(AT_FDCWD, target.c_str())) preview.warnings.push_back(shared_warning(shown));
    if (fs.kind == detail::FsKind::Memory) {
      preview.warnings.push_back("IN-MEMORY FILE SYSTEM: '" + shown + "' is on " + fs.type +
                                 ": its data lives in memory (and in swap, where the system swaps), not on a disk.");
    } else if (fs.kind == detail::FsKind::CopyOnWrite) {
      preview.warnings.push_back("COPY-ON-WRITE FILE SYSTEM: '" + shown + "' is on " + fs.type +
                                 ": overwriting writes new blocks and cannot reach the old ones, which snapshots "
                                 "and earlier extents may still hold.");
    }

    const MediaDetection media = environment.media ? environment.media(target) : MediaDetection{};
    if (!media.advisory.empty() && std::find(advisories.begin(), advisories.end(), media.advisory) == advisories.end())
      advisories.push_back(media.advisory);
    if (preview.detected_media_type == SanitizationMediaType::Unknown) preview.detected_media_type = media.medium;

    DeletionTarget entry;
    entry.path = shown;
    entry.is_directory = S_ISDIR(facts.st_mode);
    entry.is_system_path = is_system;
    std::uint64_t files = 1;
    if (entry.is_directory) {
      if (auto inner = protected_folder_inside(target, environment.protected_paths)) {
        preview.warnings.push_back("PROTECTED SYSTEM PATH DETECTED: " + util::lossy_utf8(*inner));
        preview.contains_system_paths = true;
        entry.is_system_path = true;
      }
      std::optional<std::string> root_error;
      const detail::TreeScan scan = detail::scan_tree(target, mounts, root_error);
      if (root_error) {
        preview.warnings.push_back("UNREADABLE: '" + shown + "' could not be read (" + *root_error +
                                   "); it is not counted.");
      }
      for (const detail::SkippedEntry& skipped : scan.skipped) preview.warnings.push_back(detail::skipped_warning(skipped));
      for (const detail::TreeFile& file : scan.files) {
        if (identities.find(file.device, file.inode)) {
          preview.warnings.push_back("PROTECTED SYSTEM PATH DETECTED: " + util::lossy_utf8(file.path));
          preview.contains_system_paths = true;
          entry.is_system_path = true;
        } else if (file.links > 1) {
          preview.warnings.push_back(hard_link_warning(util::lossy_utf8(file.path), file.links, "the whole request"));
        }
        if (shares_blocks(AT_FDCWD, file.path.c_str())) preview.warnings.push_back(shared_warning(util::lossy_utf8(file.path)));
      }
      files = scan.files.size();
      entry.size_bytes = scan.total_bytes;
    } else {
      entry.size_bytes = static_cast<std::uint64_t>(facts.st_size);
    }
    preview.total_files = util::saturating_add(preview.total_files, files);
    preview.total_bytes = util::saturating_add(preview.total_bytes, entry.size_bytes);
    preview.targets.push_back(std::move(entry));
  }

  for (const std::string& advisory : advisories) preview.warnings.push_back("MEDIA DETECTION: " + advisory);
  if (preview.detected_media_type == SanitizationMediaType::UsbFlashNand) preview.warnings.emplace_back(kFlashWarning);
  if (preview.detected_media_type == SanitizationMediaType::SolidStateDriveSsd) preview.warnings.emplace_back(kSsdWarning);
  preview.confirmation_phrase = confirmation_phrase(targets.size());
  preview.requires_elevation = preview.contains_system_paths;
  return preview;
}

}  // namespace corvane::deletion
