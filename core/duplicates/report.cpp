// The duplicate audit report: an indented JSON file that appears at its name only complete.
#include <sys/stat.h>

#include <cerrno>

#include "core/duplicates/duplicates.h"
#include "core/files/files.h"
#include "core/records/duplicate_records.h"
#include "core/util/saturating.h"
#include "core/util/text.h"

namespace corvane::duplicates {
namespace {

namespace fs = std::filesystem;

// The temporary name for a report called `name`: its extension replaced by "tmp-" + `hex`
// (a name without one, or whose only dot opens it, gets one).
std::string temp_name_for(std::string_view name, std::string_view hex) {
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) return std::string(name.substr(0, dot + 1)) + "tmp-" + std::string(hex);
  return std::string(name) + ".tmp-" + std::string(hex);
}

}  // namespace

std::string duplicate_report_text(std::span<const DuplicateGroup> groups, const std::optional<std::string>& scan_root,
                                  util::Timestamp generated_at) {
  std::uint64_t total_files = 0;
  std::uint64_t selected = 0;
  std::uint64_t wasted = 0;
  for (const auto& group : groups) {
    total_files += group.files.size();
    wasted = util::saturating_add(wasted, group.wasted_bytes);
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
  const std::string& text = destination.native();
  const auto slash = text.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::string hex = util::hex_lower(nonce.bytes.data(), nonce.bytes.size());
  return fs::path(text.substr(0, name_start) + temp_name_for(std::string_view(text).substr(name_start), hex));
}

CoreResult<std::uint64_t> export_duplicate_report_file(std::string_view destination_text,
                                                       const std::optional<std::string>& scan_root,
                                                       std::span<const DuplicateGroup> groups) {
  const std::string trimmed(util::trim_unicode_space(destination_text));
  if (trimmed.empty()) return std::unexpected(CoreError::Validation("Export destination path is empty"));
  const fs::path destination(trimmed);
  struct stat facts {};
  if (::stat(destination.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) {
    return std::unexpected(
        CoreError::Validation("Export destination '" + trimmed + "' is a directory; choose a .json file name"));
  }
  // A text ending in "/" names a folder: there is no file name to give the report.
  if (trimmed.ends_with('/'))
    return std::unexpected(CoreError::from_errno(ENOTDIR, "Failed to finalise report '" + trimmed + "': "));
  // Folders made for the report go again when it cannot be written: a failed export creates nothing.
  std::optional<files::MadeFolders> made;
  if (const fs::path parent = destination.parent_path(); !parent.empty()) {
    auto folders = files::make_folders(parent);
    if (!folders) return std::unexpected(CoreError::from_errno(folders.error(), "Cannot create export directory: "));
    made.emplace(std::move(*folders));
  }

  const std::string text = duplicate_report_text(groups, scan_root, util::now_utc());

  files::OutputOptions options;
  options.naming.make = temp_name_for;
  options.naming.random_bytes = 16;
  auto output = files::AtomicOutput::create(destination, options);
  if (!output) return std::unexpected(CoreError::from_errno(output.error(), "Failed to write report: "));
  // A half-written report is of no use to anyone: dropped, it does not stay behind.
  if (auto written = output->write(text.data(), text.size()); !written)
    return std::unexpected(CoreError::from_errno(written.error(), "Failed to write report: "));
  if (auto committed = output->commit(); !committed)
    return std::unexpected(CoreError::from_errno(committed.error(), "Failed to finalise report '" + trimmed + "': "));
  if (made) made->keep();
  return static_cast<std::uint64_t>(text.size());
}

}  // namespace corvane::duplicates
