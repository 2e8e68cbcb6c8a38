// Bulk rename: a preview of new names for a list of files or folders made by one rule, the
// execution of such a preview with an undo manifest, and the undo of a manifest. Nothing is
// kept between the three calls: the preview and the manifest travel through the page and come
// back as arguments, so execute and undo check what they are given before touching anything.
//
// Renames never replace: every rename is a no-replace rename (renameat2 RENAME_NOREPLACE, or a
// hard link and an unlink where the file system has no such rename), so a name taken between
// preview and execution, or an original name reused before an undo, stops the run instead of
// destroying the file there. A new name always stays in its file's own folder. Every rename
// is placed through the file layer's output guard, the moved file as its source.
//
// Thread contract: the functions keep no state and may run on several threads at once (two
// runs on the same files race as any two renamers would).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace corvane::productivity {

struct RenameRule {
  std::optional<std::string> prefix;
  std::optional<std::string> suffix;
  std::optional<std::string> search_pattern;
  std::optional<std::string> replace_with;
  bool add_numbering = false;
  std::uint32_t numbering_start = 0;
  std::uint64_t numbering_padding = 0;  // minimum digits of the number
  bool lowercase_extension = false;
};

struct RenamePreviewItem {
  std::string original_path;
  std::string original_name;
  std::string proposed_name;
  std::string proposed_path;
  bool has_collision = false;
};

struct RenamePreview {
  std::uint64_t total_items = 0;
  std::uint64_t collision_count = 0;
  std::vector<RenamePreviewItem> items;
};

struct RenameUndoEntry {
  std::string current_path;
  std::string original_path;
};

struct RenameUndoManifest {
  std::string manifest_id;
  std::string timestamp;
  std::uint64_t count = 0;
  std::vector<RenameUndoEntry> entries;
};

// The widest number the numbering pads to.
inline constexpr std::uint64_t kMaxNumberingPadding = 65535;

// One item per input path that exists, in input order. A proposed name longer than its
// folder's file system holds (255 bytes on Linux's) is marked as a collision. Fails with Validation for a padding
// above kMaxNumberingPadding or a rule that makes a name that cannot stand in a folder (empty,
// ".", "..", or holding "/" or NUL), and with Io (EINVAL) for a path holding NUL.
CoreResult<RenamePreview> preview_bulk_rename_job(const std::vector<std::string>& paths, const RenameRule& rule);

// What a failed execute or undo left changed on disk, for the caller's record of it.
struct RenameRunReport {
  // Renames that stayed done: the items execute could not roll back (their new and old
  // paths), or the entries undo renamed back before it stopped, in the order done.
  std::vector<RenameUndoEntry> renamed;
  // The entry the undo stopped at, and the entries it had to rename back.
  std::optional<RenameUndoEntry> stopped_at;
  std::uint64_t to_rename = 0;
};

// Renames every item whose proposed path differs from its original path, in preview order.
// Refused as a whole (Validation, nothing renamed) when the preview counts collisions, or when
// an item's new path is not a plain name in the original's own folder. A failed rename undoes
// the ones done (newest first) and fails with Io; a rename it could not undo is named in the
// message and, with `report`, listed in report->renamed.
CoreResult<RenameUndoManifest> execute_bulk_rename_job(const RenamePreview& preview,
                                                       RenameRunReport* report = nullptr);

// Renames each entry's current path back to its original path, newest entry first (as the
// rollback does, so a file renamed together with its folder comes back too); an entry whose
// current path is gone is passed over. The count renamed back. Refused as a whole
// (Validation) when an entry would move a file to another folder; the first failed rename
// stops the undo with Io naming both paths and how many of the entries to rename were
// renamed back before it ("Undo stopped after renaming 11 of 12 items back: Failed to rename
// '…' back to '…': File exists (os error 17)"); those stay renamed back and, with `report`,
// are listed in report->renamed.
CoreResult<std::uint64_t> undo_bulk_rename_job(const RenameUndoManifest& manifest, RenameRunReport* report = nullptr);

// The name-building pieces, exposed for their tests.
namespace rename_detail {

struct NameParts {
  std::string stem;
  std::optional<std::string> extension;  // absent: no dot that counts; "" for a trailing dot
};
// Stem and extension of a file name at its last dot (".profile" has no extension).
NameParts split_name(std::string_view name);
// The new name the rule makes of `name` for the input at `index`.
std::string apply_rule(std::string_view name, const RenameRule& rule, std::size_t index);
// The last component of a path text, repeated separators and "." components ignored ("" for
// the root, a path ending in "..", or none), and the components before it joined with "/"
// ("/" for a name right below the root, "" for a bare name).
std::string_view last_component(std::string_view path);
std::string parent_text(std::string_view path);
// Whether two path texts name the same path component by component (repeated separators and
// "." components make no difference; letter case does).
bool same_components(std::string_view a, std::string_view b);
// A name that can stand in a folder: not empty, ".", "..", no "/" or NUL.
bool is_plain_name(std::string_view name);

}  // namespace rename_detail

}  // namespace corvane::productivity
