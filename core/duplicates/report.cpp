// The duplicate audit report: an indented JSON file written through a temporary file.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/duplicates/duplicates.h"
#include "core/hashing/unicode_space.h"
#include "core/records/duplicate_records.h"

namespace corvane::duplicates {
namespace {

namespace fs = std::filesystem;

std::string error_text(const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return os_error_text(code.value());
  }
  return code.message();
}


}  // namespace

std::string duplicate_report_text(std::span<const DuplicateGroup> groups, const std::optional<std::string>& scan_root,
                                  util::Timestamp generated_at) {
  std::uint64_t total_files = 0;
  std::uint64_t selected = 0;
  std::uint64_t wasted = 0;
  for (const auto& group : groups) {
    total_files += group.files.size();
    wasted += group.wasted_bytes;
    for (const auto& file : group.files) {
      if (file.selected_for_disposal && !file.is_original) ++selected;
    }
  }

  records::DuplicateAuditReport report;
  report.generated_at = util::format_stored_timestamp(generated_at);
  report.groups.assign(groups.begin(), groups.end());
  report.hash_algorithm = "BLAKE3";
  report.report_type = "QRV Duplicate Finder Audit";
  report.scan_root = scan_root;
  report.selected_for_disposal = selected;
  report.total_files = total_files;
  report.total_groups = groups.size();
  report.total_wasted_bytes = wasted;
  // Members of every object stand in byte order of their keys.
  return records::json_text(report, {.indented = true, .keys_in_byte_order = true});
}

fs::path report_temp_path(const fs::path& destination, const util::Uuid& nonce) {
  std::string hex = nonce.to_string();
  std::erase(hex, '-');
  const std::string extension = "tmp-" + hex;
  const std::string& text = destination.native();
  const auto slash = text.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const auto dot = text.rfind('.');
  // The extension follows the name's last dot, unless that dot opens the name.
  if (dot != std::string::npos && dot > name_start) return fs::path(text.substr(0, dot + 1) + extension);
  return fs::path(text + "." + extension);
}

CoreResult<std::uint64_t> export_duplicate_report_file(std::string_view destination_text,
                                                       const std::optional<std::string>& scan_root,
                                                       std::span<const DuplicateGroup> groups) {
  const std::string trimmed(hashing::trim_unicode_space(destination_text));
  if (trimmed.empty()) return std::unexpected(CoreError::Validation("Export destination path is empty"));
  const fs::path destination(trimmed);
  struct stat facts {};
  if (::stat(destination.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) {
    return std::unexpected(
        CoreError::Validation("Export destination '" + trimmed + "' is a directory; choose a .json file name"));
  }
  if (const fs::path parent = destination.parent_path(); !parent.empty()) {
    std::error_code code;
    fs::create_directories(parent, code);
    if (code) return std::unexpected(CoreError::Io("Cannot create export directory: " + error_text(code)));
  }

  const std::string text = duplicate_report_text(groups, scan_root, util::now_utc());

  const fs::path temporary = report_temp_path(destination, util::Uuid::generate_v4());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(CoreError::Io("Failed to write report: " + os_error_text(errno)));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t step = ::write(fd, text.data() + written, text.size() - written);
    if (step < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      // A half-written report is of no use to anyone: it does not stay behind.
      (void)::unlink(temporary.c_str());
      return std::unexpected(CoreError::Io("Failed to write report: " + os_error_text(error)));
    }
    written += static_cast<std::size_t>(step);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    (void)::unlink(temporary.c_str());
    return std::unexpected(CoreError::Io("Failed to write report: " + os_error_text(error)));
  }

  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    const int error = errno;
    (void)::unlink(temporary.c_str());
    return std::unexpected(
        CoreError::Io("Failed to finalise report '" + trimmed + "': " + os_error_text(error)));
  }
  return static_cast<std::uint64_t>(text.size());
}

}  // namespace corvane::duplicates
