// The bulk-rename and folder-sync commands. The previews and plans append no audit event;
// execute_bulk_rename appends one with the manifest as its details, undo_bulk_rename one with
// "Restored N items", and execute_folder_sync one with the result as its details and the
// target folder as its resource. Each engine runs to its end inside the command's task.
// A rename run that fails with files left at other names than before appends its event with
// outcome "PARTIAL" and those files in the details: a rollback that could not rename an item
// back, or an undo stopped after renaming some back. A sync run that fails after changing
// its target appends its event with the files copied, replaced or removed and the folders
// it made ("PARTIAL"; "FAILED" when only folders changed), as the run noted them.
#include <fmt/format.h>

#include "app/commands/command_groups.h"
#include "app/commands/failed_change.h"
#include "core/audit/audit.h"
#include "core/productivity/folder_sync.h"
#include "core/productivity/renamer.h"
#include "core/records/json_writer.h"
#include "core/records/rename_sync_records.h"

namespace corvane::commands {

namespace productivity = corvane::productivity;
using namespace dispatch::rows;

namespace {

// The failure of a rename run, with its change when files stayed renamed.
FailedCall rename_failure(const CoreError& error, const productivity::RenameRunReport& report, bool undo,
                          std::string resource) {
  if (report.renamed.empty()) return FailedCall(error.message());
  records::JsonWriter out;
  out.begin_object();
  out.key("error");
  out.string(error.message());
  if (undo) {
    out.key("renamed_back");
    out.u64(report.renamed.size());
    out.key("to_rename");
    out.u64(report.to_rename);
  }
  out.key(undo ? "entries_renamed_back" : "entries_left_renamed");
  out.raw(records::json_text(report.renamed));
  if (report.stopped_at) {
    out.key("stopped_at");
    out.raw(records::json_text(*report.stopped_at));
  }
  out.end_object();
  return FailedCall(error.message(),
                    FailedChange{std::string(corvane::audit::kOutcomePartial), std::move(resource), out.take()});
}

// The failure of a sync run, with what it changed below the target as the run noted it (a
// successful run so pays nothing for the record). Items the engine skipped are part of a
// successful answer; only a failure of the whole run lands here.
FailedCall sync_failure(const CoreError& error, const std::string& target, const productivity::SyncRunReport& changes) {
  if (changes.empty()) return FailedCall(error.message());
  records::JsonWriter out;
  out.begin_object();
  out.key("error");
  out.string(error.message());
  out.key("target_dir");
  out.string(target);
  out.key("files_written");
  write_names(out, changes.files_written);
  out.key("files_replaced");
  write_names(out, changes.files_replaced);
  out.key("files_removed");
  write_names(out, changes.files_removed);
  out.key("folders_created");
  write_names(out, changes.folders_created);
  // A run never removes a folder; the key keeps the record's shape of the other commands.
  out.key("folders_removed");
  write_names(out, {});
  out.end_object();
  const bool files_changed =
      !changes.files_written.empty() || !changes.files_replaced.empty() || !changes.files_removed.empty();
  const std::string_view outcome = files_changed ? corvane::audit::kOutcomePartial : corvane::audit::kOutcomeFailed;
  return FailedCall(error.message(), FailedChange{std::string(outcome), target, out.take()});
}

}  // namespace

std::vector<dispatch::CommandSpec> rename_sync_command_specs() {
  return {
      command("preview_bulk_rename",
              takes(arg<std::vector<std::string>>("paths"), arg<productivity::RenameRule>("rule")),
              [](const std::vector<std::string>& paths, const productivity::RenameRule& rule) {
                return productivity::preview_bulk_rename_job(paths, rule);
              }),
      command("execute_bulk_rename", takes(arg<productivity::RenamePreview>("preview")),
              [](const productivity::RenamePreview& preview) -> std::expected<productivity::RenameUndoManifest, FailedCall> {
                productivity::RenameRunReport report;
                auto done = productivity::execute_bulk_rename_job(preview, &report);
                if (done) return std::move(*done);
                // No manifest exists for a failed run: the first name left changed stands for it.
                std::string resource = report.renamed.empty() ? std::string() : report.renamed.front().current_path;
                return std::unexpected(rename_failure(done.error(), report, false, std::move(resource)));
              })
          .audit("BULK_RENAME_EXECUTE",
                 [](const productivity::RenameUndoManifest& manifest, const productivity::RenamePreview&) {
                   return AuditFacts(manifest.manifest_id);
                 }),
      command(
          "undo_bulk_rename", takes(arg<productivity::RenameUndoManifest>("manifest")),
          [](const productivity::RenameUndoManifest& manifest) -> std::expected<std::uint64_t, FailedCall> {
            productivity::RenameRunReport report;
            auto restored = productivity::undo_bulk_rename_job(manifest, &report);
            if (restored) return *restored;
            return std::unexpected(rename_failure(restored.error(), report, true, manifest.manifest_id));
          })
          .audit("BULK_RENAME_UNDO",
                 [](const std::uint64_t& restored, const productivity::RenameUndoManifest& manifest) {
                   return AuditFacts(manifest.manifest_id, "SUCCESS", fmt::format("Restored {} items", restored));
                 }),
      command("create_sync_plan", takes(arg<std::string>("sourceDir"), arg<std::string>("targetDir")),
              [](const std::string& source_dir, const std::string& target_dir) {
                return productivity::create_sync_plan_job(source_dir, target_dir);
              }),
      command("execute_folder_sync", takes(arg<productivity::SyncPlan>("plan").streaming(&productivity::SyncPlan::items), arg<std::string>("mode")),
              [](const productivity::SyncPlan& plan,
                 const std::string& mode) -> std::expected<productivity::SyncExecutionResult, FailedCall> {
                productivity::SyncRunReport changes;
                auto synced = productivity::execute_folder_sync_job(plan, mode, &changes);
                if (synced) return std::move(*synced);
                return std::unexpected(sync_failure(synced.error(), plan.target_dir, changes));
              })
          .audit("FOLDER_SYNC_EXECUTE", [](const productivity::SyncExecutionResult&, const productivity::SyncPlan& plan,
                                           const std::string&) { return AuditFacts(plan.target_dir); }),
  };
}

}  // namespace corvane::commands
