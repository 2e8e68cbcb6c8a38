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

namespace backup = corvane::backup;
using namespace dispatch::rows;

std::vector<dispatch::CommandSpec> backup_command_specs() {
  return {
      command("create_backup", takes(arg<backup::BackupCreateOptions>("options")),
              [](const backup::BackupCreateOptions& options) { return backup::create_backup_job(options); })
          .audit("BACKUP_CREATE", [](const backup::BackupCreateResult&, const backup::BackupCreateOptions& options) {
            return options.repository_path;
          }),
      command("list_backups", takes(arg<std::string>("repoPath")),
              [](const std::string& repository) { return backup::list_snapshots(repository); }),
      command("get_backup_manifest", takes(arg<std::string>("repoPath"), arg<std::string>("snapshotId")),
              [](const std::string& repository, const std::string& snapshot_id) {
                return backup::load_snapshot_manifest(repository, snapshot_id);
              }),
      command("get_backup_stats", takes(arg<std::string>("repoPath")),
              [](const std::string& repository) { return backup::get_backup_stats_job(repository); }),
      command("analyze_restore_conflicts",
              takes(arg<std::string>("repoPath"), arg<std::string>("snapshotId"), arg<std::string>("destinationPath")),
              [](const std::string& repository, const std::string& snapshot_id, const std::string& destination) {
                return backup::analyze_restore_conflicts_job(repository, snapshot_id, destination);
              }),
      command("restore_backup", takes(arg<backup::RestoreOptions>("options")),
              [](const backup::RestoreOptions& options) { return backup::restore_backup_job(options); })
          .audit("BACKUP_RESTORE", [](const backup::RestoreResult&, const backup::RestoreOptions& options) {
            return options.destination_path;
          }),
      command("verify_backup_integrity", takes(arg<std::string>("repoPath")),
              [](const std::string& repository) { return backup::verify_backup_integrity_job(repository); })
          .audit("BACKUP_INTEGRITY_DRILL",
                 [](const backup::IntegrityDrillReport& report, const std::string& repository) {
                   return AuditFacts{repository, report.is_healthy ? "SUCCESS" : "INTEGRITY_DRILL_FAILURE"};
                 }),
  };
}

}  // namespace corvane::commands
