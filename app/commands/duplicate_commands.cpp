// The duplicate finder's commands: scan_duplicates, dispose_duplicates, export_duplicate_report.
#include <string>

#include "app/commands/command_groups.h"
#include "core/audit/audit.h"
#include "core/duplicates/duplicates.h"
#include "core/records/duplicate_records.h"
#include "platform/trash/trash.h"

namespace corvane::commands {
namespace {

namespace records = corvane::records;
namespace duplicates = corvane::duplicates;

constexpr std::string_view kDisposalAction = "DUPLICATE_DISPOSAL";

dispatch::CommandOutcome scan_duplicates(const AppState&, const records::ArgObject& args) {
  constexpr std::string_view command = "scan_duplicates";
  auto path = records::take_required(args, command, "path", records::read_text);
  if (!path) return std::unexpected(std::move(path.error()));
  auto recursive = records::take_required(args, command, "recursive", records::read_bool);
  if (!recursive) return std::unexpected(std::move(recursive.error()));
  auto min_size = records::take_optional(args, command, "minSize", records::read_u64);
  if (!min_size) return std::unexpected(std::move(min_size.error()));
  auto report = dispatch::core_result(duplicates::run_duplicate_scan(*path, *recursive, min_size->value_or(1)));
  if (!report) return std::unexpected(std::move(report.error()));
  return dispatch::CommandSuccess{records::json_text(*report)};
}

// Appends its own audit event instead of leaving it to the dispatcher: the answer carries
// the id of that very event, which only the append itself knows for certain.
dispatch::CommandOutcome dispose_duplicates(const AppState& state, const records::ArgObject& args) {
  constexpr std::string_view command = "dispose_duplicates";
  auto paths = records::take_required(args, command, "paths", records::read_text_array);
  if (!paths) return std::unexpected(std::move(paths.error()));
  auto action = records::take_required(args, command, "action", records::deserialize_disposal_action);
  if (!action) return std::unexpected(std::move(action.error()));
  // What the scan saw of the files: one that changed since is left alone.
  auto expected = records::take_optional(args, command, "expectedFiles", records::deserialize_expected_files);
  if (!expected) return std::unexpected(std::move(expected.error()));
  const std::vector<duplicates::ExpectedFile> none;
  auto report = duplicates::dispose_duplicate_files(*paths, *action, corvane::platform::trash::move_to_trash,
                                                    expected->has_value() ? **expected : none);
  const std::string details = records::json_text(report);
  auto event = corvane::audit::record_audit_event(state.database(), "OPERATOR", kDisposalAction, "FILESYSTEM",
                                                   duplicates::disposal_outcome(report), details);
  if (event) report.audit_event_id = *event;
  return dispatch::CommandSuccess{records::json_text(report)};
}

dispatch::CommandOutcome export_duplicate_report(const AppState&, const records::ArgObject& args) {
  constexpr std::string_view command = "export_duplicate_report";
  auto destination = records::take_required(args, command, "destinationPath", records::read_text);
  if (!destination) return std::unexpected(std::move(destination.error()));
  auto scan_root = records::take_optional(args, command, "scanRoot", records::read_text);
  if (!scan_root) return std::unexpected(std::move(scan_root.error()));
  auto groups = records::take_required(args, command, "groups", records::deserialize_duplicate_groups);
  if (!groups) return std::unexpected(std::move(groups.error()));
  auto written = dispatch::core_result(duplicates::export_duplicate_report_file(*destination, *scan_root, *groups));
  if (!written) return std::unexpected(std::move(written.error()));
  const auto bytes = std::to_string(*written);
  return dispatch::CommandSuccess{
      bytes, *destination, "SUCCESS",
      "Exported " + std::to_string(groups->size()) + " duplicate cluster(s), " + bytes + " bytes"};
}

}  // namespace

std::vector<dispatch::CommandSpec> duplicate_command_specs() {
  return {
      {"scan_duplicates", "", scan_duplicates},
      // Audited by its body (see dispose_duplicates): the event's id goes into the answer.
      {"dispose_duplicates", "", dispose_duplicates},
      {"export_duplicate_report", "DUPLICATE_AUDIT_EXPORT", export_duplicate_report},
  };
}

}  // namespace corvane::commands
