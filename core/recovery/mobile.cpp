// Mobile backup inspection: the kind of the path, the top-level count of a folder, the device
// fields and encryption flag of an iOS backup and the header of an Android archive.
#include "core/recovery/mobile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/files/files.h"
#include "core/util/saturating.h"
#include "core/util/text.h"
#include "core/util/time.h"

namespace corvane::recovery {

namespace {

constexpr std::size_t kAndroidHeaderBytes = 64;  // the four header lines fit well within this

// Up to `limit` bytes of the regular file at `path`; nothing when it cannot be opened or read,
// is not a regular file, or is longer than `limit` while `whole` is asked for.
std::optional<std::string> read_file_start(const std::string& path, std::uint64_t limit, bool whole) {
  auto file = files::RegularFile::open(path);
  if (!file) return std::nullopt;
  struct stat facts {};
  if (::fstat(file->fd(), &facts) != 0) return std::nullopt;
  const std::uint64_t size = facts.st_size > 0 ? static_cast<std::uint64_t>(facts.st_size) : 0;
  if (whole && size > limit) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(std::min(size, limit)), '\0');
  const auto done = files::read_full_at(file->fd(), bytes.data(), bytes.size(), 0);
  if (!done) return std::nullopt;
  bytes.resize(*done);
  return bytes;
}

bool is_regular_file(const std::string& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
}

struct FolderCount {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

// The folder's direct entries, each counted once; only regular files add a size (a sub-folder
// adds nothing of its own or of its contents, a link is not followed). An entry whose facts
// cannot be read is left out; a folder that cannot be listed counts nothing.
FolderCount count_top_level(const std::string& folder) {
  FolderCount count;
  files::WalkPolicy policy;
  policy.kinds = files::WalkPolicy::Kinds::All;
  policy.recursive = false;
  const auto visit = [&count](const files::WalkEntry& entry) -> CoreResult<files::WalkAction> {
    ++count.entries;
    if (entry.kind == files::EntryKind::File && entry.facts.st_size > 0) {
      count.bytes = util::saturating_add(count.bytes, static_cast<std::uint64_t>(entry.facts.st_size));
    }
    return files::WalkAction::Continue;
  };
  // What was listed before a listing error stays counted; an unreadable entry is left out.
  const auto failed = [](const files::WalkFailure&) -> CoreResult<void> { return {}; };
  (void)files::walk_tree(folder, policy, visit, failed);
  return count;
}

void fill_ios_fields(const std::string& folder, MobileBackupInspection& out) {
  if (auto info = read_file_start(folder + "/Info.plist", kMaxPropertyListBytes, true)) {
    if (util::is_valid_utf8(*info)) {
      out.device_name = plist_text_value(*info, "Device Name");
      out.product_type = plist_text_value(*info, "Product Type");
      out.os_version = plist_text_value(*info, "Product Version");
    }
    out.is_encrypted = plist_says_encrypted(*info);
  }
  // Backups record their encryption in Manifest.plist; Info.plist only sometimes carries it.
  if (!out.is_encrypted) {
    if (auto manifest = read_file_start(folder + "/Manifest.plist", kMaxPropertyListBytes, true)) {
      out.is_encrypted = plist_says_encrypted(*manifest);
    }
  }
}

}  // namespace

bool android_header_says_encrypted(std::string_view header) {
  std::string_view rest = header;
  const auto take_line = [&rest]() -> std::optional<std::string_view> {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return line;
  };
  const auto digits = [](std::string_view line) {
    return !line.empty() && line.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const auto magic = take_line();
  const auto version = take_line();
  const auto compressed = take_line();
  if (!magic || *magic != "ANDROID BACKUP" || !version || !digits(*version) || !compressed || !digits(*compressed)) {
    return false;
  }
  // The cipher line must be complete: an encrypted archive carries further header lines after it.
  const auto cipher = take_line();
  return cipher && !cipher->empty() && *cipher != "none";
}

std::string_view file_name_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

CoreResult<MobileBackupInspection> inspect_mobile_backup_job(const std::string& path) {
  const std::string shown = util::lossy_utf8(path);
  struct stat facts {};
  if (!files::check_path(path) || ::stat(path.c_str(), &facts) != 0) {
    return std::unexpected(CoreError::NotFound("Mobile backup directory not found: " + shown));
  }

  MobileBackupInspection out;
  out.backup_path = shown;
  if (S_ISDIR(facts.st_mode)) {
    const bool ios = is_regular_file(path + "/Manifest.db") || is_regular_file(path + "/Info.plist") ||
                     is_regular_file(path + "/Status.plist");
    if (ios) {
      out.platform = kIosBackupPlatform;
      out.available_categories = {"Photos & Media (Camera Roll)", "Contacts & Address Book",
                                  "SMS & iMessage Databases", "Notes & Voice Memos", "App Application Documents"};
      fill_ios_fields(path, out);
    } else {
      out.platform = kGenericBackupPlatform;
      out.available_categories = {"Generic Extracted User Files"};
    }
    const FolderCount count = count_top_level(path);
    out.total_files = count.entries;
    out.total_size_bytes = count.bytes;
  } else {
    const std::string name = std::filesystem::path(path).filename().native();
    if (util::ascii_lower(file_name_extension(name)) == "ab") {
      out.platform = kAndroidBackupPlatform;
      out.available_categories = {"App Data & Databases", "Shared Storage Files"};
      if (auto header = read_file_start(path, kAndroidHeaderBytes, false)) {
        out.is_encrypted = android_header_says_encrypted(*header);
      }
    } else {
      out.platform = kGenericBackupPlatform;
      out.available_categories = {"Generic Extracted User Files"};
    }
    out.total_files = 1;
    out.total_size_bytes = facts.st_size > 0 ? static_cast<std::uint64_t>(facts.st_size) : 0;
  }
  if (out.is_encrypted) out.notes.emplace_back(kEncryptedBackupNote);
  out.backup_timestamp = util::format_stored_timestamp(util::now_utc());
  return out;
}

}  // namespace corvane::recovery
