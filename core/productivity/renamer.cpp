// Bulk rename: the rule pipeline, the collision test, and no-replace renames with rollback.
#include "core/productivity/renamer.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include <fmt/format.h>

#include "core/files/files.h"
#include "core/productivity/shown_text.h"
#include "core/util/text.h"
#include "core/util/time.h"
#include "core/util/uuid.h"

namespace corvane::productivity {
namespace rename_detail {

NameParts split_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), std::nullopt};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string apply_rule(std::string_view name, const RenameRule& rule, std::size_t index) {
  NameParts parts = split_name(name);
  std::string working = std::move(parts.stem);
  if (rule.search_pattern && rule.replace_with && !rule.search_pattern->empty()) {
    const std::string& pattern = *rule.search_pattern;
    std::string replaced;
    std::size_t at = 0;
    for (auto found = working.find(pattern); found != std::string::npos; found = working.find(pattern, at)) {
      replaced.append(working, at, found - at);
      replaced.append(*rule.replace_with);
      at = found + pattern.size();
    }
    replaced.append(working, at, std::string::npos);
    working = std::move(replaced);
  }
  if (rule.prefix) working.insert(0, *rule.prefix);
  if (rule.suffix) working += *rule.suffix;
  if (rule.add_numbering) {
    // The sum wraps past 2^32 - 1, as the number is 32 bits wide.
    const std::uint32_t number = static_cast<std::uint32_t>(index) + rule.numbering_start;
    std::string digits = std::to_string(number);
    if (digits.size() < rule.numbering_padding) digits.insert(0, rule.numbering_padding - digits.size(), '0');
    working += "_";
    working += digits;
  }
  if (parts.extension && !parts.extension->empty()) {
    working += ".";
    working += rule.lowercase_extension ? util::unicode_lower(*parts.extension) : *parts.extension;
  }
  return working;
}

namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.emplace_back("/");
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto piece = path.substr(0, slash);
    if (!piece.empty() && piece != ".") out.push_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

std::string_view last_component(std::string_view path) {
  const auto pieces = components(path);
  if (pieces.empty() || pieces.back() == "/" || pieces.back() == "..") return {};
  return pieces.back();
}

std::string parent_text(std::string_view path) {
  auto pieces = components(path);
  if (pieces.empty()) return {};
  pieces.pop_back();
  std::string out;
  for (const std::string_view piece : pieces) {
    if (piece == "/") {
      out = "/";
      continue;
    }
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(piece);
  }
  return out;
}

bool same_components(std::string_view a, std::string_view b) { return components(a) == components(b); }

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace rename_detail

namespace {

using namespace rename_detail;

bool exists_following(const std::string& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0;
}

// A name is taken by anything there, a dangling link included.
bool name_taken(const std::string& path) {
  struct stat facts {};
  return ::lstat(path.c_str(), &facts) == 0;
}

// Renames without ever replacing what is at `to`: 0, or the errno (EEXIST when `to` is taken).
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return error;
  // A file system without no-replace renames: a hard link fails on a taken name as well. A
  // folder cannot be linked, so it is not renamed there rather than risk replacing something.
  struct stat facts {};
  if (::lstat(from.c_str(), &facts) != 0) return errno;
  if (S_ISDIR(facts.st_mode)) return error;
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int unlink_error = errno;
    (void)::unlink(to.c_str());
    return unlink_error;
  }
  return 0;
}

// A rename placed through the output guard, the moved file itself as its source: the new name
// must be free (a node there, a device or FIFO included, is never replaced) and must not be
// another name of the file being moved. 0, or the errno (the guard's two codes included).
int rename_guarded(const std::string& from, const std::string& to) {
  auto guard = files::OutputGuard::make(to, {from});
  if (!guard) return guard.error();
  return rename_no_replace(from, guard->path());
}

// The longest file name the folder's file system holds, in bytes.
std::size_t longest_name_in(const std::string& folder) {
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// A rename from `from` to `to` that execute or undo may carry out: both texts free of NUL, and
// `to` a plain name in the folder of `from`.
CoreResult<void> check_move(const std::string& from, const std::string& to, std::string_view how) {
  if (!files::check_path(from) || !files::check_path(to)) {
    return std::unexpected(CoreError::Io(
        fmt::format("Failed to rename '{}' {} '{}': {}", shown_text(from), how, shown_text(to), os_error_text(EINVAL))));
  }
  if (last_component(from).empty() || !is_plain_name(last_component(to)) ||
      !same_components(parent_text(from), parent_text(to))) {
    return std::unexpected(CoreError::Validation(
        fmt::format("Cannot rename '{}' to '{}': a new name must be a plain file name in the same folder",
                    shown_text(from), shown_text(to))));
  }
  return {};
}

}  // namespace

CoreResult<RenamePreview> preview_bulk_rename_job(const std::vector<std::string>& paths, const RenameRule& rule) {
  if (rule.add_numbering && rule.numbering_padding > kMaxNumberingPadding) {
    return std::unexpected(
        CoreError::Validation(fmt::format("numbering_padding {} is above the widest supported number of {} digits",
                                          rule.numbering_padding, kMaxNumberingPadding)));
  }
  RenamePreview preview;
  std::unordered_set<std::string> proposed_so_far;
  for (std::size_t index = 0; index < paths.size(); ++index) {
    const std::string& path = paths[index];
    if (!files::check_path(path)) return std::unexpected(CoreError::from_errno(EINVAL));
    if (!exists_following(path)) continue;
    const std::string_view name = last_component(path);
    if (name.empty()) {
      return std::unexpected(
          CoreError::Validation(fmt::format("Cannot rename '{}': the path does not end in a file name", shown_text(path))));
    }
    RenamePreviewItem item;
    item.original_path = path;
    item.original_name = std::string(name);
    item.proposed_name = apply_rule(name, rule, index);
    if (!is_plain_name(item.proposed_name)) {
      return std::unexpected(CoreError::Validation(
          fmt::format("Cannot rename '{}': the rule makes the name '{}', which is not a plain file name",
                      shown_text(path), shown_text(item.proposed_name))));
    }
    const std::string parent = parent_text(path);
    item.proposed_path = parent.empty() ? item.proposed_name : util::join(parent, item.proposed_name);
    if (name_taken(item.proposed_path) && !same_components(item.proposed_path, path)) {
      item.has_collision = true;
    } else if (item.proposed_name.size() > longest_name_in(parent)) {
      // A name the file system cannot hold would only fail the rename in the middle of the run.
      item.has_collision = true;
    } else {
      item.has_collision = proposed_so_far.contains(item.proposed_path);
    }
    proposed_so_far.insert(item.proposed_path);
    if (item.has_collision) ++preview.collision_count;
    preview.items.push_back(std::move(item));
  }
  preview.total_items = preview.items.size();
  return preview;
}

CoreResult<RenameUndoManifest> execute_bulk_rename_job(const RenamePreview& preview, RenameRunReport* report) {
  if (preview.collision_count != 0) {
    return std::unexpected(CoreError::Validation(
        fmt::format("Cannot execute bulk rename: {} naming collision(s) detected", preview.collision_count)));
  }
  // Every item is checked before the first rename: an edited preview changes nothing.
  std::vector<const RenamePreviewItem*> moves;
  for (const RenamePreviewItem& item : preview.items) {
    if (item.original_path == item.proposed_path) continue;
    if (auto checked = check_move(item.original_path, item.proposed_path, "to"); !checked)
      return std::unexpected(std::move(checked.error()));
    // The same path written another way ("a//b"): there is nothing to rename.
    if (same_components(item.original_path, item.proposed_path)) continue;
    moves.push_back(&item);
  }

  RenameUndoManifest manifest;
  manifest.manifest_id = util::Uuid::generate_v4().to_string();
  manifest.timestamp = util::format_stored_timestamp(util::now_utc());
  for (const RenamePreviewItem* item : moves) {
    const int error = rename_guarded(item->original_path, item->proposed_path);
    if (error == 0) {
      manifest.entries.push_back({item->proposed_path, item->original_path});
      continue;
    }
    std::string not_restored;
    for (auto done = manifest.entries.rbegin(); done != manifest.entries.rend(); ++done) {
      if (!name_taken(done->current_path)) continue;
      if (const int back = rename_guarded(done->current_path, done->original_path); back != 0) {
        not_restored += fmt::format("; could not rename '{}' back to '{}': {}", shown_text(done->current_path),
                                    shown_text(done->original_path), os_error_text(back));
        if (report) report->renamed.push_back(*done);
      }
    }
    return std::unexpected(CoreError::Io(fmt::format("Failed to rename '{}' to '{}': {}{}",
                                                     shown_text(item->original_path), shown_text(item->proposed_path),
                                                     os_error_text(error), not_restored)));
  }
  manifest.count = manifest.entries.size();
  return manifest;
}

CoreResult<std::uint64_t> undo_bulk_rename_job(const RenameUndoManifest& manifest, RenameRunReport* report) {
  std::uint64_t to_rename = 0;
  for (const RenameUndoEntry& entry : manifest.entries) {
    if (auto checked = check_move(entry.current_path, entry.original_path, "back to"); !checked)
      return std::unexpected(std::move(checked.error()));
    if (!same_components(entry.current_path, entry.original_path)) ++to_rename;
  }
  if (report) report->to_rename = to_rename;
  // Newest first, as the rollback goes: a file renamed together with its folder is found
  // again only once the folder has its old name back.
  std::uint64_t restored = 0;
  for (auto entry = manifest.entries.rbegin(); entry != manifest.entries.rend(); ++entry) {
    if (same_components(entry->current_path, entry->original_path)) continue;
    if (!name_taken(entry->current_path)) continue;
    if (const int error = rename_guarded(entry->current_path, entry->original_path); error != 0) {
      if (report) report->stopped_at = *entry;
      // The user has to know which names came back before the stop: those renames stay done.
      return std::unexpected(CoreError::Io(fmt::format("Undo stopped after renaming {} of {} items back: Failed to rename '{}' back to '{}': {}",
                                                       restored, to_rename, shown_text(entry->current_path),
                                                       shown_text(entry->original_path), os_error_text(error))));
    }
    ++restored;
    if (report) report->renamed.push_back(*entry);
  }
  return restored;
}

}  // namespace corvane::productivity
