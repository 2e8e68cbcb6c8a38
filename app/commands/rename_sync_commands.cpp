// The bulk-rename and folder-sync commands. The previews and plans append no audit event;
// execute_bulk_rename appends one with the manifest as its details, undo_bulk_rename one with
// "Restored N items", and execute_folder_sync one with the result as its details and the
// target folder as its resource. Each engine runs to its end inside the command's task.
#include <fmt/format.h>

#include "app/commands/command_groups.h"
#include "core/productivity/folder_sync.h"
#include "core/productivity/renamer.h"
#include "core/records/rename_sync_records.h"

namespace corvane::commands {

namespace productivity = corvane::productivity;
using namespace dispatch::rows;

std::vector<dispatch::CommandSpec> rename_sync_command_specs() {
  return {
      command("preview_bulk_rename",
              takes(arg<std::vector<std::string>>("paths"), arg<productivity::RenameRule>("rule")),
              [](const std::vector<std::string>& paths, const productivity::RenameRule& rule) {
                return productivity::preview_bulk_rename_job(paths, rule);
              }),
      command("execute_bulk_rename", takes(arg<productivity::RenamePreview>("preview")),
              [](const productivity::RenamePreview& preview) { return productivity::execute_bulk_rename_job(preview); })
          .audit("BULK_RENAME_EXECUTE",
                 [](const productivity::RenameUndoManifest& manifest, const productivity::RenamePreview&) {
                   return AuditFacts(manifest.manifest_id);
                 }),
      command(
          "undo_bulk_rename", takes(arg<productivity::RenameUndoManifest>("manifest")),
          [](const productivity::RenameUndoManifest& manifest) { return productivity::undo_bulk_rename_job(manifest); })
          .audit("BULK_RENAME_UNDO",
                 [](const std::uint64_t& restored, const productivity::RenameUndoManifest& manifest) {
                   return AuditFacts(manifest.manifest_id, "SUCCESS", fmt::format("Restored {} items", restored));
                 }),
      command("create_sync_plan", takes(arg<std::string>("sourceDir"), arg<std::string>("targetDir")),
              [](const std::string& source_dir, const std::string& target_dir) {
                return productivity::create_sync_plan_job(source_dir, target_dir);
              }),
      command("execute_folder_sync", takes(arg<productivity::SyncPlan>("plan"), arg<std::string>("mode")),
              [](const productivity::SyncPlan& plan, const std::string& mode) {
                return productivity::execute_folder_sync_job(plan, mode);
              })
          .audit("FOLDER_SYNC_EXECUTE", [](const productivity::SyncExecutionResult&, const productivity::SyncPlan& plan,
                                           const std::string&) { return AuditFacts(plan.target_dir); }),
  };
}

}  // namespace corvane::commands
