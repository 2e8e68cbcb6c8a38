// The backup commands: create_backup takes a snapshot and is audited ("BACKUP_CREATE", the
// repository as resource, the answer as details); restore_backup is audited ("BACKUP_RESTORE",
// the destination as resource); verify_backup_integrity is audited ("BACKUP_INTEGRITY_DRILL",
// the repository as resource, outcome "INTEGRITY_DRILL_FAILURE" for an unhealthy report);
// list_backups, get_backup_manifest, get_backup_stats and analyze_restore_conflicts only read
// and append nothing.
// A restore that fails after changing its destination appends its event too: "PARTIAL" with
// the files it wrote or replaced (they stay), "FAILED" when it only made folders. So does a
// snapshot that fails after changing the repository: "PARTIAL" when it stored blobs (they stay,
// named by no snapshot, and the next run reuses them), "FAILED" when it only made folders,
// wrote config.json or removed stale temporaries; the engine counts what it did as it goes.
#include "app/commands/command_groups.h"
#include "app/commands/failed_change.h"
#include "core/audit/audit.h"
#include "core/backup/backup.h"
#include "core/records/backup_records.h"
#include "core/records/json_writer.h"

namespace corvane::commands {

namespace backup = corvane::backup;
using namespace dispatch::rows;

namespace {

// The failure of a restore, with what it left below the destination. The engine keeps the
// files restored before the failure and nothing of the failing one.
FailedCall restore_failure(const CoreError& error, const std::string& destination, const FolderListing& before,
                           bool destination_existed) {
  const SortedChanges changes = sorted_changes(before, list_folder(destination, true));
  const bool made_destination = !destination_existed && node_facts(destination).exists;
  if (changes.empty() && !made_destination) return FailedCall(error.message());
  records::JsonWriter out;
  out.begin_object();
  out.key("error");
  out.string(error.message());
  out.key("destination_path");
  out.string(destination);
  out.key("destination_created");
  out.boolean(made_destination);
  out.key("files_written");
  write_names(out, changes.files_written);
  out.key("files_replaced");
  write_names(out, changes.files_replaced);
  out.key("folders_created");
  write_names(out, changes.folders_created);
  out.end_object();
  const std::string_view outcome = !changes.files_changed() ? corvane::audit::kOutcomeFailed
                                                                       : corvane::audit::kOutcomePartial;
  return FailedCall(error.message(), FailedChange{std::string(outcome), destination, out.take()});
}

// The failure of a snapshot, with what the run left in the repository.
FailedCall snapshot_failure(const CoreError& error, const std::string& repository,
                            const backup::SnapshotEffects& effects) {
  if (!effects.changed_anything()) return FailedCall(error.message());
  records::JsonWriter out;
  out.begin_object();
  out.key("error");
  out.string(error.message());
  out.key("repository_path");
  out.string(repository);
  out.key("repository_created");
  out.boolean(effects.repository_created);
  out.key("config_written");
  out.boolean(effects.config_written);
  out.key("folders_created");
  out.u64(effects.folders_created);
  out.key("blobs_stored");
  out.u64(effects.blobs_stored);
  out.key("blob_bytes_stored");
  out.u64(effects.blob_bytes_stored);
  out.key("temporaries_removed");
  out.u64(effects.temporaries_removed);
  out.end_object();
  const std::string_view outcome =
      effects.blobs_stored > 0 ? corvane::audit::kOutcomePartial : corvane::audit::kOutcomeFailed;
  return FailedCall(error.message(), FailedChange{std::string(outcome), repository, out.take()});
}

}  // namespace

std::vector<dispatch::CommandSpec> backup_command_specs() {
  return {
      command("create_backup", takes(arg<backup::BackupCreateOptions>("options")),
              [](const backup::BackupCreateOptions& options) -> std::expected<backup::BackupCreateResult, FailedCall> {
                backup::SnapshotEffects effects;
                auto created = backup::create_backup_job(options, effects);
                if (created) return std::move(*created);
                return std::unexpected(snapshot_failure(created.error(), options.repository_path, effects));
              })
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
              [](const backup::RestoreOptions& options) -> std::expected<backup::RestoreResult, FailedCall> {
                const FolderListing before = list_folder(options.destination_path, true);
                const bool existed = node_facts(options.destination_path).exists;
                auto restored = backup::restore_backup_job(options);
                if (restored) return std::move(*restored);
                return std::unexpected(restore_failure(restored.error(), options.destination_path, before, existed));
              })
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
