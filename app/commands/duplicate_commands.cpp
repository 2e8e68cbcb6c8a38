// The duplicate finder's commands: scan_duplicates only reads; dispose_duplicates is audited
// ("DUPLICATE_DISPOSAL" on "FILESYSTEM", the outcome from the report) and its answer carries
// the id of that very event; export_duplicate_report is audited ("DUPLICATE_AUDIT_EXPORT",
// the destination as resource).
#include <string>

#include "app/commands/command_groups.h"
#include "core/duplicates/duplicates.h"
#include "core/records/duplicate_records.h"
#include "platform/trash/trash.h"

namespace corvane::commands {

namespace duplicates = corvane::duplicates;
using namespace dispatch::rows;

// Builds the rows that tie three command names to the duplicates engine. Each row names its
// arguments in the order its handler takes them, and the handler passes them on, filling in a
// default where an optional one was left out. The two audited rows add a second function that sees
// the handler's answer first and then the same arguments, and from these picks the resource and
// outcome of the event. Disposal also writes the event's id back into its report, so that report
// must stay changeable until the event exists.
std::vector<dispatch::CommandSpec> duplicate_command_specs() {
  return {
      command("scan_duplicates",
              takes(arg<std::string>("path"), arg<bool>("recursive"), optional_arg<std::uint64_t>("minSize")),
              [](const std::string& path, bool recursive, const std::optional<std::uint64_t>& min_size) {
                // A missing minSize becomes 1, while a sent 0 is passed on as 0.
                return duplicates::run_duplicate_scan(path, recursive, min_size.value_or(1));
              }),
      command("dispose_duplicates",
              // What the scan saw of the files: one that changed since is left alone.
              takes(arg<std::vector<std::string>>("paths"), arg<duplicates::DisposalAction>("action"),
                    optional_arg<std::vector<duplicates::ExpectedFile>>("expectedFiles")),
              [](const std::vector<std::string>& paths, const duplicates::DisposalAction& action,
                 const std::optional<std::vector<duplicates::ExpectedFile>>& expected) {
                // The engine receives the trash function as an argument. An absent expectedFiles
                // turns into an empty list, so the engine cannot tell the two apart.
                return duplicates::dispose_duplicate_files(paths, action, corvane::platform::trash::move_to_trash,
                                                           expected.value_or(std::vector<duplicates::ExpectedFile>{}));
              })
          .audit("DUPLICATE_DISPOSAL",
                 [](const duplicates::DisposalReport& report, const auto&, const auto&, const auto&) {
                   // The outcome is computed from the report, so returning a report does not by
                   // itself mean "SUCCESS".
                   return AuditFacts{"FILESYSTEM", std::string(duplicates::disposal_outcome(report))};
                 })
          .event_id_in_answer([](duplicates::DisposalReport& report, const util::Uuid& id) { report.audit_event_id = id; }),
      command("export_duplicate_report",
              takes(arg<std::string>("destinationPath"), optional_arg<std::string>("scanRoot"),
                    arg<std::vector<duplicates::DuplicateGroup>>("groups")),
              [](const std::string& destination, const std::optional<std::string>& scan_root,
                 const std::vector<duplicates::DuplicateGroup>& groups) {
                return duplicates::export_duplicate_report_file(destination, scan_root, groups);
              })
          .audit("DUPLICATE_AUDIT_EXPORT",
                 [](const std::uint64_t& bytes, const std::string& destination, const auto&, const auto& groups) {
                   // The count is of groups, not of files: 3 groups and an answer of 2048 give
                   // "Exported 3 duplicate cluster(s), 2048 bytes".
                   return AuditFacts{destination, "SUCCESS",
                                     "Exported " + std::to_string(groups.size()) + " duplicate cluster(s), " +
                                         std::to_string(bytes) + " bytes"};
                 }),
  };
}

}  // namespace corvane::commands
