// The output guard: the normalised output path and its comparison with the command's sources.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/files/files.h"

namespace corvane::files {
namespace {

Errno<std::string> working_folder() {
  std::string buffer(PATH_MAX, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::unexpected(errno);
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

}  // namespace

std::optional<FileIdentity> identity_of(const std::string& path) {
  if (!check_path(path)) return std::nullopt;
  struct stat facts {};
  if (path.empty() || ::stat(path.c_str(), &facts) != 0) return std::nullopt;
  return FileIdentity{facts.st_dev, facts.st_ino};
}

Errno<std::string> normalize_output_path(std::string_view path) {
  if (auto valid = check_path(path); !valid) return std::unexpected(valid.error());
  if (path.empty()) return std::unexpected(ENOENT);
  std::string text(path);
  if (text.front() != '/') {
    auto here = working_folder();
    if (!here) return std::unexpected(here.error());
    text = *here + "/" + text;
  }
  // A text that ends in "/", "/." or "/.." names a folder, never a file to write.
  const std::string_view last = std::string_view(text).substr(text.rfind('/') + 1);
  if (last.empty() || last == "." || last == "..") return std::unexpected(EISDIR);

  std::vector<std::string_view> parts;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  if (parts.empty()) return std::unexpected(EISDIR);

  // `real` is always the canonical path of an existing folder ("" for the root), so ".." on it
  // climbs from where a link led, as the kernel climbs. Only once a folder is missing do the
  // remaining names (kept in `pending`) become text, and ".." then removes the last of them.
  std::string real;
  std::vector<std::string_view> pending;
  for (std::size_t at = 0; at < parts.size(); ++at) {
    const std::string_view part = parts[at];
    if (part == "..") {
      if (!pending.empty()) pending.pop_back();
      else real.resize(real.rfind('/') == std::string::npos ? 0 : real.rfind('/'));
      continue;
    }
    // The last name is the output node itself and is never resolved.
    if (!pending.empty() || at + 1 == parts.size()) {
      pending.push_back(part);
      continue;
    }
    std::string candidate = real + "/";
    candidate += part;
    struct stat facts {};
    if (::lstat(candidate.c_str(), &facts) != 0) {
      if (errno != ENOENT) return std::unexpected(errno);
      pending.push_back(part);
      continue;
    }
    if (S_ISLNK(facts.st_mode)) {
      // A link to nothing cannot be made into a folder; a loop is the kernel's ELOOP.
      char* resolved = ::realpath(candidate.c_str(), nullptr);
      if (resolved == nullptr) return std::unexpected(errno);
      candidate = resolved;
      ::free(resolved);
      if (::stat(candidate.c_str(), &facts) != 0) return std::unexpected(errno);
      if (candidate == "/") candidate.clear();
    }
    if (!S_ISDIR(facts.st_mode)) return std::unexpected(ENOTDIR);
    real = std::move(candidate);
  }
  for (const std::string_view part : pending) {
    real += '/';
    real += part;
  }
  return real;
}

Errno<std::string> normalize_output_folder(std::string_view folder) {
  if (folder.empty()) return std::unexpected(ENOENT);
  auto inner = normalize_output_path(std::string(folder) + "/x");
  if (!inner) return std::unexpected(inner.error());
  inner->resize(inner->size() - 2);
  if (inner->empty()) *inner = "/";
  return inner;
}

Errno<OutputGuard> OutputGuard::make(std::string_view output, const std::vector<std::string>& sources) {
  auto normal = normalize_output_path(output);
  if (!normal) return std::unexpected(normal.error());
  OutputGuard guard;
  guard.path_ = std::move(*normal);
  for (const std::string& source : sources) guard.add_source(source);
  if (auto checked = guard.check(); !checked) return std::unexpected(checked.error());
  return guard;
}

void OutputGuard::add_source(std::string_view path) {
  const std::string text(path);
  if (auto identity = identity_of(text)) add_source(*identity);
  // A source that names a folder or cannot be normalised can still be compared by identity.
  if (auto normal = normalize_output_path(path)) source_texts_.push_back(std::move(*normal));
}

void OutputGuard::add_source(FileIdentity identity) {
  if (std::find(source_identities_.begin(), source_identities_.end(), identity) == source_identities_.end())
    source_identities_.push_back(identity);
}

std::string OutputGuard::folder() const {
  const std::size_t slash = path_.rfind('/');
  return slash == 0 ? std::string("/") : path_.substr(0, slash);
}

std::string OutputGuard::name() const { return path_.substr(path_.rfind('/') + 1); }

Errno<void> OutputGuard::check_node(const struct stat* own, const struct stat* followed) const {
  if (own == nullptr) return {};
  const struct stat* node = own;
  if (S_ISLNK(own->st_mode)) {
    if (followed == nullptr) return {};  // a dangling link: nothing behind it to replace or destroy
    node = followed;
  }
  // A folder keeps the system's word for it, as every writer that opens one answers.
  if (S_ISDIR(node->st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(node->st_mode)) return std::unexpected(kOutputNotRegularFile);
  const FileIdentity identity{node->st_dev, node->st_ino};
  if (std::find(source_identities_.begin(), source_identities_.end(), identity) != source_identities_.end())
    return std::unexpected(kOutputIsSource);
  return {};
}

Errno<void> OutputGuard::check() const {
  if (std::find(source_texts_.begin(), source_texts_.end(), path_) != source_texts_.end())
    return std::unexpected(kOutputIsSource);
  struct stat own {}, followed {};
  if (::lstat(path_.c_str(), &own) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return std::unexpected(errno);
  }
  const bool resolves = !S_ISLNK(own.st_mode) || ::stat(path_.c_str(), &followed) == 0;
  return check_node(&own, resolves ? (S_ISLNK(own.st_mode) ? &followed : &own) : nullptr);
}

Errno<void> OutputGuard::check_at(int folder_fd, std::string_view name) const {
  const std::string own_name(name);
  struct stat own {}, followed {};
  if (::fstatat(folder_fd, own_name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(errno);
  }
  const bool resolves = !S_ISLNK(own.st_mode) || ::fstatat(folder_fd, own_name.c_str(), &followed, 0) == 0;
  return check_node(&own, resolves ? (S_ISLNK(own.st_mode) ? &followed : &own) : nullptr);
}

Errno<MadeFolders> OutputGuard::make_parent_folders() const {
  auto made = make_folders(folder());
  if (!made) return std::unexpected(made.error());
  if (auto checked = check(); !checked) return std::unexpected(checked.error());
  return made;
}

}  // namespace corvane::files
