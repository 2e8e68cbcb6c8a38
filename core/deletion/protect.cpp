// Protected locations: the Windows rules on the text as written, and the Linux set judged on
// the literal text and on the canonical path, so that "..", "//", a relative spelling or a link
// in a parent folder cannot get round it.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>


#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/deletion/deletion_internal.h"
#include "core/files/files.h"
#include "core/util/text.h"

namespace corvane::deletion {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 7> kWindowsProtected = {
    "C:\\", "C:\\Windows", "C:\\Windows\\System32", "C:\\Program Files", "C:\\Program Files (x86)",
    "C:\\ProgramData", "C:\\Users"};
constexpr std::array<std::string_view, 3> kWindowsProtectedTrees = {"C:\\Windows", "C:\\Program Files",
                                                                    "C:\\Program Files (x86)"};

constexpr std::array<std::string_view, 10> kLinuxTrees = {"/bin", "/boot", "/dev", "/etc", "/proc",
                                                          "/run", "/sbin", "/sys", "/usr", "/var"};

// The Windows comparison form: upper-cased, "\" separators, no trailing "\".
std::string windows_form(std::string_view text) {
  std::string out = util::unicode_upper(util::lossy_utf8(text));
  std::replace(out.begin(), out.end(), '/', '\\');
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

bool inside(std::string_view path, std::string_view folder) {
  if (folder == "/") return true;
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

bool matches(const std::string& path, const ProtectedPaths& protected_paths) {
  if (path == "/") return true;
  // Every top-level /lib* folder (lib, lib32, lib64, libx32, ...) and what it holds.
  if (path.rfind("/lib", 0) == 0) return true;
  for (std::string_view tree : kLinuxTrees) {
    if (path == tree || inside(path, tree)) return true;
  }
  for (const std::string& entry : protected_paths.with_contents) {
    const std::string folder = detail::absolute_normal(entry);
    if (path == folder || inside(path, folder)) return true;
  }
  for (const std::string& entry : protected_paths.exact) {
    if (path == detail::absolute_normal(entry)) return true;
  }
  for (const std::string& entry : protected_paths.mount_points) {
    if (path == detail::absolute_normal(entry)) return true;
  }
  return false;
}

}  // namespace

namespace detail {

std::string absolute_normal(std::string_view path) {
  std::string text(path);
  if (text.empty() || text.front() != '/') {
    std::error_code error;
    const fs::path cwd = fs::current_path(error);
    if (!error) text = util::join(cwd.native(), text);
  }
  // Components, with "." dropped and ".." taking one back (never above the root).
  const std::vector<std::string_view> parts = files::lexical_components(text);
  if (text.empty() || text.front() != '/') {
    // The working folder is unknown: the relative text, normalised, is all there is.
    std::string out;
    for (std::string_view part : parts) out += (out.empty() ? "" : "/") + std::string(part);
    return out;
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

}  // namespace detail

bool is_protected_windows_path(std::string_view path) {
  const std::string n = windows_form(path);
  if (n.size() <= 3 && !n.empty() && n.back() == ':') return true;
  for (std::string_view entry : kWindowsProtected) {
    if (n == windows_form(entry)) return true;
  }
  for (std::string_view tree : kWindowsProtectedTrees) {
    const std::string prefix = windows_form(tree) + "\\";
    if (n.rfind(prefix, 0) == 0) return true;
  }
  std::size_t parts = 1;
  for (char c : n) parts += c == '\\' ? 1 : 0;
  if (parts == 3) {
    const std::size_t first = n.find('\\');
    const std::size_t second = n.find('\\', first + 1);
    if (std::string_view(n).substr(first + 1, second - first - 1) == "USERS") return true;
  }
  return false;
}

ProtectedIdentities ProtectedIdentities::of(const ProtectedPaths& protected_paths) {
  ProtectedIdentities out;
  const auto add = [&out](const std::string& path, bool with_contents, int flags = 0) {
    struct stat facts {};
    if (::fstatat(AT_FDCWD, path.c_str(), &facts, flags | AT_NO_AUTOMOUNT) != 0) return;
    out.entries_.push_back({{facts.st_dev, facts.st_ino}, Entry{detail::absolute_normal(path), with_contents}});
  };
  add("/", false);
  for (std::string_view tree : kLinuxTrees) add(std::string(tree), true);
  std::error_code error;
  for (fs::directory_iterator it("/", error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().native().rfind("lib", 0) == 0) add(it->path().native(), true);
  }
  for (const std::string& entry : protected_paths.exact) add(entry, false);
  for (const std::string& entry : protected_paths.with_contents) {
    add(entry, true);
    // What the folder holds directly (the database, its journal and write-ahead log): a hard
    // link or a bind mount of one of them elsewhere names no protected folder in its path.
    std::error_code listing;
    for (fs::directory_iterator it(entry, listing), end; !listing && it != end; it.increment(listing))
      add(it->path().native(), true, AT_SYMLINK_NOFOLLOW);
  }
  // One identity reached twice (/bin and /usr/bin) keeps its first name and the wider rule.
  std::stable_sort(out.entries_.begin(), out.entries_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::pair<dev_t, ino_t>, Entry>> merged;
  for (auto& item : out.entries_) {
    if (!merged.empty() && merged.back().first == item.first) {
      merged.back().second.with_contents = merged.back().second.with_contents || item.second.with_contents;
    } else {
      merged.push_back(std::move(item));
    }
  }
  out.entries_ = std::move(merged);
  return out;
}

std::optional<ProtectedIdentities::Match> ProtectedIdentities::find(dev_t device, ino_t inode) const {
  const std::pair<dev_t, ino_t> key{device, inode};
  const auto found = std::lower_bound(entries_.begin(), entries_.end(), key,
                                      [](const auto& item, const auto& wanted) { return item.first < wanted; });
  if (found == entries_.end() || found->first != key) return std::nullopt;
  return Match{found->second.path, false};
}

std::optional<ProtectedIdentities::Match> ProtectedIdentities::alias_of(std::string_view path) const {
  if (entries_.empty() || path.empty()) return std::nullopt;
  struct stat facts {};
  if (detail::look_no_follow(std::string(path), facts) == 0) {
    if (auto match = find(facts.st_dev, facts.st_ino)) return match;
  }
  // The folders above it, as written and as resolved (a ".." after a link climbs from the
  // link's target): a folder that is a protected tree under another name holds the path.
  std::vector<std::string> spellings = {detail::absolute_normal(path)};
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(fs::path(std::string(path)), error);
  if (!error) spellings.push_back(detail::absolute_normal(canonical.native()));
  for (std::string folder : spellings) {
    while (folder.size() > 1) {
      const std::size_t slash = folder.find_last_of('/');
      if (slash == std::string::npos) break;
      folder.resize(slash == 0 ? 1 : slash);
      if (::stat(folder.c_str(), &facts) != 0) continue;
      const std::pair<dev_t, ino_t> key{facts.st_dev, facts.st_ino};
      const auto found = std::lower_bound(entries_.begin(), entries_.end(), key,
                                          [](const auto& item, const auto& wanted) { return item.first < wanted; });
      if (found != entries_.end() && found->first == key && found->second.with_contents)
        return Match{found->second.path, true};
    }
  }
  return std::nullopt;
}

bool is_protected_system_path(std::string_view path, const ProtectedPaths& protected_paths,
                              const ProtectedIdentities& identities) {
  if (is_protected_windows_path(path)) return true;
  // An empty text names nothing; refusing it is the safe reading.
  if (path.empty()) return true;
  const std::string literal = detail::absolute_normal(path);
  if (matches(literal, protected_paths)) return true;
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(fs::path(std::string(path)), error);
  if (!error && matches(detail::absolute_normal(canonical.native()), protected_paths)) return true;
  return identities.alias_of(path).has_value();
}

bool is_protected_system_path(std::string_view path, const ProtectedPaths& protected_paths) {
  return is_protected_system_path(path, protected_paths, ProtectedIdentities::of(protected_paths));
}

std::string protected_alias_refusal(std::string_view noun, std::string_view path,
                                    const ProtectedIdentities::Match& match) {
  return "CRITICAL REFUSAL: " + std::string(noun) + " '" + util::lossy_utf8(path) + "' " +
         (match.inside ? "lies inside" : "is") + " the protected '" + util::lossy_utf8(match.entry) +
         "' under another name (same device and inode). Refusing destructive deletion; nothing was touched.";
}

std::optional<std::string> protected_folder_inside(std::string_view target, const ProtectedPaths& protected_paths) {
  std::error_code error;
  const fs::path canonical_target = fs::weakly_canonical(fs::path(std::string(target)), error);
  if (error) return std::nullopt;
  const std::string root = detail::absolute_normal(canonical_target.native());
  for (const std::string& entry : protected_paths.with_contents) {
    const fs::path canonical_entry = fs::weakly_canonical(fs::path(entry), error);
    const std::string folder = detail::absolute_normal(error ? entry : canonical_entry.native());
    if (inside(folder, root)) return folder;
  }
  return std::nullopt;
}

ProtectedPaths ProtectedPaths::of_system(const std::vector<std::string>& data_folders) {
  ProtectedPaths out;
  out.exact = {"/", "/home", "/root"};
  {
    // The password database's enumeration position is process-wide.
    static std::mutex enumeration;
    std::lock_guard lock(enumeration);
    ::setpwent();
    std::array<char, 4096> buffer{};
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwent_r(&entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
      if (found->pw_dir != nullptr && found->pw_dir[0] != '\0') out.exact.emplace_back(found->pw_dir);
    }
    ::endpwent();
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') out.exact.emplace_back(home);
  for (storage::MountEntry& mount : storage::read_mountinfo()) out.mount_points.push_back(std::move(mount.mount_point));
  for (const std::string& folder : data_folders) {
    if (!folder.empty()) out.with_contents.push_back(folder);
  }
  return out;
}

std::string confirmation_phrase(std::size_t target_count) {
  return "PERMANENTLY SHRED " + std::to_string(target_count) + " TARGETS";
}

}  // namespace corvane::deletion
