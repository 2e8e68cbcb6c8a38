// The duplicate audit report: an indented JSON file written through a temporary file.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/duplicates/duplicates.h"
#include "core/hashing/unicode_space.h"
#include "core/records/json_writer.h"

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

  // Members of every object stand in byte order of their keys.
  records::IndentedJsonWriter out;
  out.open('{');
  out.key("generated_at");
  out.string(util::format_stored_timestamp(generated_at));
  out.key("groups");
  out.open('[');
  for (const auto& group : groups) {
    out.element();
    out.open('{');
    out.key("blake3_hash");
    out.string(group.blake3_hash);
    out.key("file_size");
    out.number(group.file_size);
    out.key("files");
    out.open('[');
    for (const auto& file : group.files) {
      out.element();
      out.open('{');
      out.key("is_original");
      out.boolean(file.is_original);
      out.key("modified_at");
      out.string(util::format_json_timestamp(file.modified_at));
      out.key("path");
      out.string(file.path);
      out.key("selected_for_disposal");
      out.boolean(file.selected_for_disposal);
      out.key("size_bytes");
      out.number(file.size_bytes);
      out.close('}');
    }
    out.close(']');
    out.key("group_id");
    out.string(group.group_id);
    out.key("wasted_bytes");
    out.number(group.wasted_bytes);
    out.close('}');
  }
  out.close(']');
  out.key("hash_algorithm");
  out.string("BLAKE3");
  out.key("report_type");
  out.string("QRV Duplicate Finder Audit");
  out.key("scan_root");
  if (scan_root) {
    out.string(*scan_root);
  } else {
    out.null();
  }
  out.key("selected_for_disposal");
  out.number(selected);
  out.key("total_files");
  out.number(total_files);
  out.key("total_groups");
  out.number(groups.size());
  out.key("total_wasted_bytes");
  out.number(wasted);
  out.close('}');
  return out.take();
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
