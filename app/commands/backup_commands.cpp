// The backup commands: create_backup takes a snapshot and is audited ("BACKUP_CREATE", the
// repository as resource, the answer as details); restore_backup is audited ("BACKUP_RESTORE",
// the destination as resource); verify_backup_integrity is audited ("BACKUP_INTEGRITY_DRILL",
// the repository as resource, outcome "INTEGRITY_DRILL_FAILURE" for an unhealthy report);
// list_backups, get_backup_manifest, get_backup_stats and analyze_restore_conflicts only read
// and append nothing.
#include "app/commands/command_groups.h"
#include "core/backup/backup.h"
#include "core/records/backup_records.h"

namespace corvane::commands {
namespace {

namespace records = corvane::records;
namespace backup = corvane::backup;

dispatch::CommandOutcome create_backup(const AppState&, const records::ArgObject& args) {
  auto options = records::take_required(args, "create_backup", "options", records::deserialize_backup_create_options);
  if (!options) return std::unexpected(std::move(options.error()));
  auto result = dispatch::core_result(backup::create_backup_job(*options));
  if (!result) return std::unexpected(std::move(result.error()));
  return dispatch::CommandSuccess{records::json_text(*result), options->repository_path};
}

dispatch::CommandOutcome list_backups(const AppState&, const records::ArgObject& args) {
  auto repository = records::take_required(args, "list_backups", "repoPath", records::read_text);
  if (!repository) return std::unexpected(std::move(repository.error()));
  auto summaries = dispatch::core_result(backup::list_snapshots(*repository));
  if (!summaries) return std::unexpected(std::move(summaries.error()));
  return dispatch::CommandSuccess{records::json_text(*summaries)};
}

dispatch::CommandOutcome get_backup_manifest(const AppState&, const records::ArgObject& args) {
  constexpr std::string_view command = "get_backup_manifest";
  auto repository = records::take_required(args, command, "repoPath", records::read_text);
  if (!repository) return std::unexpected(std::move(repository.error()));
  auto snapshot_id = records::take_required(args, command, "snapshotId", records::read_text);
  if (!snapshot_id) return std::unexpected(std::move(snapshot_id.error()));
  auto manifest = dispatch::core_result(backup::load_snapshot_manifest(*repository, *snapshot_id));
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return dispatch::CommandSuccess{records::json_text(*manifest)};
}

dispatch::CommandOutcome get_backup_stats(const AppState&, const records::ArgObject& args) {
  auto repository = records::take_required(args, "get_backup_stats", "repoPath", records::read_text);
  if (!repository) return std::unexpected(std::move(repository.error()));
  auto stats = dispatch::core_result(backup::get_backup_stats_job(*repository));
  if (!stats) return std::unexpected(std::move(stats.error()));
  return dispatch::CommandSuccess{records::json_text(*stats)};
}

dispatch::CommandOutcome analyze_restore_conflicts(const AppState&, const records::ArgObject& args) {
  constexpr std::string_view command = "analyze_restore_conflicts";
  auto repository = records::take_required(args, command, "repoPath", records::read_text);
  if (!repository) return std::unexpected(std::move(repository.error()));
  auto snapshot_id = records::take_required(args, command, "snapshotId", records::read_text);
  if (!snapshot_id) return std::unexpected(std::move(snapshot_id.error()));
  auto destination = records::take_required(args, command, "destinationPath", records::read_text);
  if (!destination) return std::unexpected(std::move(destination.error()));
  auto report = dispatch::core_result(backup::analyze_restore_conflicts_job(*repository, *snapshot_id, *destination));
  if (!report) return std::unexpected(std::move(report.error()));
  return dispatch::CommandSuccess{records::json_text(*report)};
}

dispatch::CommandOutcome restore_backup(const AppState&, const records::ArgObject& args) {
  auto options = records::take_required(args, "restore_backup", "options", records::deserialize_restore_options);
  if (!options) return std::unexpected(std::move(options.error()));
  auto result = dispatch::core_result(backup::restore_backup_job(*options));
  if (!result) return std::unexpected(std::move(result.error()));
  return dispatch::CommandSuccess{records::json_text(*result), options->destination_path};
}

dispatch::CommandOutcome verify_backup_integrity(const AppState&, const records::ArgObject& args) {
  auto repository = records::take_required(args, "verify_backup_integrity", "repoPath", records::read_text);
  if (!repository) return std::unexpected(std::move(repository.error()));
  auto report = dispatch::core_result(backup::verify_backup_integrity_job(*repository));
  if (!report) return std::unexpected(std::move(report.error()));
  return dispatch::CommandSuccess{records::json_text(*report), *repository,
                                  report->is_healthy ? "SUCCESS" : "INTEGRITY_DRILL_FAILURE"};
}

}  // namespace

std::vector<dispatch::CommandSpec> backup_command_specs() {
  return {
      {"create_backup", "BACKUP_CREATE", create_backup},
      {"list_backups", "", list_backups},
      {"get_backup_manifest", "", get_backup_manifest},
      {"get_backup_stats", "", get_backup_stats},
      {"analyze_restore_conflicts", "", analyze_restore_conflicts},
      {"restore_backup", "BACKUP_RESTORE", restore_backup},
      {"verify_backup_integrity", "BACKUP_INTEGRITY_DRILL", verify_backup_integrity},
  };
}

}  // namespace corvane::commands
