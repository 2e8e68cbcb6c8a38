// The archive commands. inspect_archive lists an archive without extracting anything; it
// changes nothing and appends no audit event.
#include "app/commands/command_groups.h"
#include "core/archives/archives.h"
#include "core/records/archive_records.h"

namespace corvane::commands {
namespace {

namespace records = qrv_core::records;

dispatch::CommandOutcome inspect_archive(const AppState&, const records::ArgObject& args) {
  auto path = records::take_required(args, "inspect_archive", "path", records::read_text);
  if (!path) return std::unexpected(std::move(path.error()));
  auto summary = dispatch::core_result(qrv_core::archives::inspect_archive_by_format(*path));
  if (!summary) return std::unexpected(std::move(summary.error()));
  return dispatch::CommandSuccess{records::archive_summary_to_json(*summary)};
}

}  // namespace

std::vector<dispatch::CommandSpec> archive_command_specs() {
  return {
      {"inspect_archive", "", inspect_archive},
  };
}

}  // namespace corvane::commands
