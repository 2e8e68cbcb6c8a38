// JSON records of the bulk-rename and folder-sync commands: the RenameRule preview_bulk_rename
// reads; the RenamePreview it answers and execute_bulk_rename reads back; the
// RenameUndoManifest execute_bulk_rename answers (and writes as its audit details) and
// undo_bulk_rename reads back; the SyncPlan create_sync_plan answers and execute_folder_sync
// reads back; and the SyncExecutionResult execute_folder_sync answers. Records that travel
// both ways read back exactly what was written. No field has a default; each record is also
// read from an array of all its values in table order.
//
// Thread contract: tables are immutable; readers and writers are pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/productivity/folder_sync.h"
#include "core/productivity/renamer.h"
#include "core/records/record.h"

namespace corvane::productivity {

inline auto record_table(std::type_identity<RenameRule>) {
  using records::field;
  using R = RenameRule;
  return records::make_record("RenameRule", field("prefix", &R::prefix), field("suffix", &R::suffix),
                              field("search_pattern", &R::search_pattern), field("replace_with", &R::replace_with),
                              field("add_numbering", &R::add_numbering), field("numbering_start", &R::numbering_start),
                              field("numbering_padding", &R::numbering_padding, records::codec::usize),
                              field("lowercase_extension", &R::lowercase_extension));
}

inline auto record_table(std::type_identity<RenamePreviewItem>) {
  using records::field;
  using R = RenamePreviewItem;
  return records::make_record("RenamePreviewItem", field("original_path", &R::original_path),
                              field("original_name", &R::original_name), field("proposed_name", &R::proposed_name),
                              field("proposed_path", &R::proposed_path), field("has_collision", &R::has_collision));
}

inline auto record_table(std::type_identity<RenamePreview>) {
  using records::field;
  using R = RenamePreview;
  return records::make_record("RenamePreview", field("total_items", &R::total_items, records::codec::usize),
                              field("collision_count", &R::collision_count, records::codec::usize),
                              field("items", &R::items));
}

inline auto record_table(std::type_identity<RenameUndoEntry>) {
  using records::field;
  using R = RenameUndoEntry;
  return records::make_record("RenameUndoEntry", field("current_path", &R::current_path),
                              field("original_path", &R::original_path));
}

inline auto record_table(std::type_identity<RenameUndoManifest>) {
  using records::field;
  using R = RenameUndoManifest;
  return records::make_record("RenameUndoManifest", field("manifest_id", &R::manifest_id),
                              field("timestamp", &R::timestamp), field("count", &R::count, records::codec::usize),
                              field("entries", &R::entries));
}

inline auto enum_table(std::type_identity<SyncItemAction>) {
  return records::make_enum<SyncItemAction>("CopySourceToTarget", "OverwriteTarget", "DeleteFromTarget",
                                            "SkipIdentical", "ConflictRequiresReview");
}

inline auto record_table(std::type_identity<SyncConflictItem>) {
  using records::field;
  using R = SyncConflictItem;
  return records::make_record("SyncConflictItem", field("relative_path", &R::relative_path),
                              field("source_size", &R::source_size), field("target_size", &R::target_size),
                              field("source_mtime", &R::source_mtime), field("target_mtime", &R::target_mtime),
                              field("action", &R::action));
}

inline auto record_table(std::type_identity<SyncPlan>) {
  using records::field;
  using records::codec::usize;
  using R = SyncPlan;
  return records::make_record(
      "SyncPlan", field("source_dir", &R::source_dir), field("target_dir", &R::target_dir),
      field("total_files_source", &R::total_files_source, usize),
      field("total_files_target", &R::total_files_target, usize), field("copy_count", &R::copy_count, usize),
      field("overwrite_count", &R::overwrite_count, usize), field("delete_count", &R::delete_count, usize),
      field("skip_count", &R::skip_count, usize), field("items", &R::items));
}

// A plan's text is about 200 bytes per item (ten megabytes for 50,000 files): reserved once,
// the answer is written without being copied as it grows. This is the length without
// escapes and with the longest numbers, times and action; reserved room that is never
// written costs no memory.
inline std::size_t json_size_hint(const SyncPlan& plan) {
  constexpr std::size_t kItemFrame = 232;  // keys, quotes, two 20-digit sizes, two 35-byte times
  std::size_t bytes = 512 + plan.source_dir.size() + plan.target_dir.size();
  for (const SyncConflictItem& item : plan.items) bytes += kItemFrame + item.relative_path.size();
  return bytes;
}

inline auto record_table(std::type_identity<SyncExecutionResult>) {
  using records::field;
  using R = SyncExecutionResult;
  return records::make_record(
      "SyncExecutionResult", field("success", &R::success), field("message", &R::message),
      field("files_copied", &R::files_copied), field("files_overwritten", &R::files_overwritten),
      field("files_deleted", &R::files_deleted), field("total_bytes_transferred", &R::total_bytes_transferred),
      field("duration_ms", &R::duration_ms));
}

}  // namespace corvane::productivity
