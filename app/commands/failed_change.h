// Before/after looks at a destination for a command whose engine may fail after changing it:
// the command looks once before the run and, only when the run fails, once more, and records
// what differs in its FailedChange (see app/dispatch/command_row.h).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "core/records/json_writer.h"
#include "core/util/text.h"

namespace corvane::commands {

// What is at a name, looked at without following a link.
struct NodeFacts {
  bool exists = false;
  struct stat facts {};
};
inline NodeFacts node_facts(const std::string& path) {
  NodeFacts node;
  // A NUL byte would cut the name short in the system call: such a name holds nothing.
  node.exists = path.find('\0') == std::string::npos && ::lstat(path.c_str(), &node.facts) == 0;
  return node;
}

// Whether a name holds another node, or the same file with other contents, than before: a
// new or replaced node, a changed size or modification time. A folder counts as changed only
// when it appeared, went or was replaced (its times move with what is inside it).
inline bool node_changed(const NodeFacts& before, const NodeFacts& after) {
  if (before.exists != after.exists) return true;
  if (!before.exists) return false;
  if (before.facts.st_dev != after.facts.st_dev || before.facts.st_ino != after.facts.st_ino ||
      (before.facts.st_mode & S_IFMT) != (after.facts.st_mode & S_IFMT)) {
    return true;
  }
  if (S_ISDIR(after.facts.st_mode)) return false;
  return before.facts.st_size != after.facts.st_size || before.facts.st_mtim.tv_sec != after.facts.st_mtim.tv_sec ||
         before.facts.st_mtim.tv_nsec != after.facts.st_mtim.tv_nsec;
}

// The nodes below a folder by their path relative to it ("a/b.txt"), links not followed;
// `recursive` false: its own entries only. A folder that cannot be listed adds nothing.
// Looked at before and after one run, so its cost is two walks of the folder.
using FolderListing = std::map<std::string, NodeFacts>;
inline FolderListing list_folder(const std::string& folder, bool recursive) {
  FolderListing listing;
  if (folder.find('\0') != std::string::npos) return listing;  // see node_facts
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path root(folder);
  if (!recursive) {
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
      listing.emplace(it->path().filename().string(), node_facts(it->path().string()));
    }
    return listing;
  }
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    listing.emplace(it->path().lexically_relative(root).string(), node_facts(it->path().string()));
  }
  return listing;
}

// What differs between two listings of one folder, each list sorted by path.
struct FolderChanges {
  std::vector<std::string> added;     // names that were not there before
  std::vector<std::string> replaced;  // names whose node or contents changed
  std::vector<std::string> removed;   // names that are gone
  bool empty() const { return added.empty() && replaced.empty() && removed.empty(); }
};
inline FolderChanges folder_changes(const FolderListing& before, const FolderListing& after) {
  FolderChanges changes;
  for (const auto& [name, facts] : after) {
    const auto old = before.find(name);
    if (old == before.end()) {
      changes.added.push_back(name);
    } else if (node_changed(old->second, facts)) {
      changes.replaced.push_back(name);
    }
  }
  for (const auto& [name, facts] : before) {
    if (!after.contains(name)) changes.removed.push_back(name);
  }
  return changes;
}

// The same changes told apart into files (any node not a folder) and folders.
struct SortedChanges {
  std::vector<std::string> files_written, files_replaced, files_removed, folders_created, folders_removed;
  bool files_changed() const { return !files_written.empty() || !files_replaced.empty() || !files_removed.empty(); }
  bool empty() const { return !files_changed() && folders_created.empty() && folders_removed.empty(); }
};
inline SortedChanges sorted_changes(const FolderListing& before, const FolderListing& after) {
  const FolderChanges changes = folder_changes(before, after);
  const auto is_folder = [](const FolderListing& listing, const std::string& name) {
    const auto found = listing.find(name);
    return found != listing.end() && S_ISDIR(found->second.facts.st_mode);
  };
  SortedChanges sorted;
  for (const auto& name : changes.added) {
    (is_folder(after, name) ? sorted.folders_created : sorted.files_written).push_back(name);
  }
  for (const auto& name : changes.replaced) {
    // A folder that took a file's place (or the reverse) counts as both changes.
    const bool was_folder = is_folder(before, name), is_folder_now = is_folder(after, name);
    if (was_folder) sorted.folders_removed.push_back(name);
    if (is_folder_now) sorted.folders_created.push_back(name);
    if (!was_folder && !is_folder_now) sorted.files_replaced.push_back(name);
    if (was_folder != is_folder_now) (was_folder ? sorted.files_written : sorted.files_removed).push_back(name);
  }
  for (const auto& name : changes.removed) {
    (is_folder(before, name) ? sorted.folders_removed : sorted.files_removed).push_back(name);
  }
  return sorted;
}

// Writes `names` as a JSON array of texts (names that are not UTF-8 as their lossy text).
inline void write_names(records::JsonWriter& out, const std::vector<std::string>& names) {
  out.begin_array();
  for (const auto& name : names) out.string(util::lossy_utf8(name));
  out.end_array();
}

}  // namespace corvane::commands
