// The backup commands: create_backup takes a snapshot and is audited ("BACKUP_CREATE", the
// repository as resource, the answer as details); list_backups, get_backup_manifest and
// get_backup_stats only read a repository and append nothing.
#include "app/commands/command_groups.h"
#include "core/backup/backup.h"
#include "core/records/backup_records.h"

namespace corvane::commands {
namespace {

namespace records = qrv_core::records;
namespace backup = qrv_core::backup;

dispatch::CommandOutcome create_backup(const AppState&, const records::ArgObject& args) {
  auto options = records::take_required(args, "create_backup", "options", records::deserialize_backup_create_options);
  if (!options) return std::unexpected(std::move(options.error()));
  auto result = dispatch::core_result(backup::create_backup_job(*options));
  if (!result) return std::unexpected(std::move(result.error()));
  return dispatch::CommandSuccess{records::serialize_backup_create_result(*result), options->repository_path};
}

dispatch::CommandOutcome list_backups(const AppState&, const records::ArgObject& args) {
  auto repository = records::take_required(args, "list_backups", "repoPath", records::read_text);
  if (!repository) return std::unexpected(std::move(repository.error()));
  auto summaries = dispatch::core_result(backup::list_snapshots(*repository));
  if (!summaries) return std::unexpected(std::move(summaries.error()));
  return dispatch::CommandSuccess{records::snapshot_summaries_to_json(*summaries)};
}

dispatch::CommandOutcome get_backup_manifest(const AppState&, const records::ArgObject& args) {
  constexpr std::string_view command = "get_backup_manifest";
  auto repository = records::take_required(args, command, "repoPath", records::read_text);
  if (!repository) return std::unexpected(std::move(repository.error()));
  auto snapshot_id = records::take_required(args, command, "snapshotId", records::read_text);
  if (!snapshot_id) return std::unexpected(std::move(snapshot_id.error()));
  auto manifest = dispatch::core_result(backup::load_snapshot_manifest(*repository, *snapshot_id));
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return dispatch::CommandSuccess{records::snapshot_manifest_to_json(*manifest)};
}

dispatch::CommandOutcome get_backup_stats(const AppState&, const records::ArgObject& args) {
  auto repository = records::take_required(args, "get_backup_stats", "repoPath", records::read_text);
  if (!repository) return std::unexpected(std::move(repository.error()));
  auto stats = dispatch::core_result(backup::get_backup_stats_job(*repository));
  if (!stats) return std::unexpected(std::move(stats.error()));
  return dispatch::CommandSuccess{records::backup_stats_to_json(*stats)};
}

}  // namespace

std::vector<dispatch::CommandSpec> backup_command_specs() {
  return {
      {"create_backup", "BACKUP_CREATE", create_backup},
      {"list_backups", "", list_backups},
      {"get_backup_manifest", "", get_backup_manifest},
      {"get_backup_stats", "", get_backup_stats},
  };
}

}  // namespace corvane::commands
