// The file-inspection commands: inspect_file, hash_file and verify_checksum. They change
// nothing and append no audit event; each reads its arguments, runs its core routine and
// answers with the result record or the error's display text.
#include <filesystem>

#include "app/commands/command_groups.h"
#include "core/hashing/hashing.h"
#include "core/inspection/inspection.h"
#include "core/records/inspection_records.h"

namespace corvane::commands {
namespace {

namespace records = corvane::records;

dispatch::CommandOutcome inspect_file(const AppState&, const records::ArgObject& args) {
  auto path = records::take_required(args, "inspect_file", "path", records::read_text);
  if (!path) return std::unexpected(std::move(path.error()));
  auto inspection = dispatch::core_result(corvane::inspection::inspect_file_job(std::filesystem::path(*path)));
  if (!inspection) return std::unexpected(std::move(inspection.error()));
  return dispatch::CommandSuccess{records::json_text(*inspection)};
}

dispatch::CommandOutcome hash_file(const AppState&, const records::ArgObject& args) {
  auto path = records::take_required(args, "hash_file", "path", records::read_text);
  if (!path) return std::unexpected(std::move(path.error()));
  auto report = dispatch::core_result(corvane::hashing::hash_file_multi(std::filesystem::path(*path)));
  if (!report) return std::unexpected(std::move(report.error()));
  return dispatch::CommandSuccess{records::json_text(*report)};
}

dispatch::CommandOutcome verify_checksum(const AppState&, const records::ArgObject& args) {
  auto path = records::take_required(args, "verify_checksum", "path", records::read_text);
  if (!path) return std::unexpected(std::move(path.error()));
  auto expected = records::take_required(args, "verify_checksum", "expectedHex", records::read_text);
  if (!expected) return std::unexpected(std::move(expected.error()));
  auto matched =
      dispatch::core_result(corvane::hashing::verify_checksum_job(std::filesystem::path(*path), *expected));
  if (!matched) return std::unexpected(std::move(matched.error()));
  return dispatch::CommandSuccess{*matched ? "true" : "false"};
}

}  // namespace

std::vector<dispatch::CommandSpec> inspection_command_specs() {
  return {
      {"inspect_file", "", inspect_file},
      {"hash_file", "", hash_file},
      {"verify_checksum", "", verify_checksum},
  };
}

}  // namespace corvane::commands
