// The archive commands. inspect_archive lists an archive without extracting anything and
// appends no audit event; extract_archive and create_archive each append one event after
// success, with the answer as its details.
#include "app/commands/command_groups.h"
#include "core/archives/archives.h"
#include "core/records/archive_records.h"

namespace corvane::commands {
namespace {

namespace records = corvane::records;

dispatch::CommandOutcome inspect_archive(const AppState&, const records::ArgObject& args) {
  auto path = records::take_required(args, "inspect_archive", "path", records::read_text);
  if (!path) return std::unexpected(std::move(path.error()));
  auto summary = dispatch::core_result(corvane::archives::inspect_archive_by_format(*path));
  if (!summary) return std::unexpected(std::move(summary.error()));
  return dispatch::CommandSuccess{records::json_text(*summary)};
}

dispatch::CommandOutcome extract_archive(const AppState&, const records::ArgObject& args) {
  auto path = records::take_required(args, "extract_archive", "path", records::read_text);
  if (!path) return std::unexpected(std::move(path.error()));
  auto options =
      records::take_required(args, "extract_archive", "options", records::deserialize_archive_extraction_options);
  if (!options) return std::unexpected(std::move(options.error()));
  auto result = dispatch::core_result(corvane::archives::extract_archive_by_format(*path, std::move(*options)));
  if (!result) return std::unexpected(std::move(result.error()));
  return dispatch::CommandSuccess{records::json_text(*result), std::move(*path)};
}

dispatch::CommandOutcome create_archive(const AppState&, const records::ArgObject& args) {
  auto options = records::take_required(args, "create_archive", "options", records::deserialize_archive_create_options);
  if (!options) return std::unexpected(std::move(options.error()));
  auto result = dispatch::core_result(corvane::archives::create_archive_by_format(*options));
  if (!result) return std::unexpected(std::move(result.error()));
  return dispatch::CommandSuccess{records::json_text(*result), options->output_archive_path};
}

}  // namespace

std::vector<dispatch::CommandSpec> archive_command_specs() {
  return {
      {"inspect_archive", "", inspect_archive},
      {"extract_archive", "ARCHIVE_EXTRACT", extract_archive},
      {"create_archive", "ARCHIVE_CREATE", create_archive},
  };
}

}  // namespace corvane::commands
