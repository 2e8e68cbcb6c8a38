// Resolution of a target once, and the walks that reach it again from "/" by descriptors.
// Nothing here follows a link after the one resolution: a folder swapped for a link, moved
// away or replaced by another folder of the same name is a break, named by its path.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "core/deletion/deletion_internal.h"

namespace corvane::deletion::detail {

namespace {

// One component below `folder`, never through a link (a magic link of /proc included).
int open_component(int folder, const std::string& name, int flags) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
  const long fd = ::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
#endif
  return ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
}

bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Walks `names` below the open folder `start` (whose path text is `start_text`), comparing
// with `expected` (one identity per name) or, when it is null, recording into `recorded`.
// The last folder opens for reading, the others only as a place in the tree.
std::expected<files::UniqueFd, ChainBreak> walk(files::UniqueFd start, std::string start_text,
                                                const std::vector<std::string>& names,
                                                const std::vector<FolderIdentity>* expected,
                                                std::vector<FolderIdentity>* recorded) {
  files::UniqueFd current = std::move(start);
  std::string text = std::move(start_text);
  for (std::size_t index = 0; index < names.size(); ++index) {
    const std::string& name = names[index];
    text = text == "/" ? "/" + name : text + "/" + name;
    if (!plain_name(name)) return std::unexpected(ChainBreak{text, EINVAL});
    const bool last = index + 1 == names.size();
    const int fd = open_component(current.get(), name, last ? O_RDONLY : O_PATH);
    if (fd < 0) return std::unexpected(ChainBreak{text, errno});
    files::UniqueFd next(fd);
    struct stat facts {};
    if (::fstat(next.get(), &facts) != 0) return std::unexpected(ChainBreak{text, errno});
    const FolderIdentity identity{facts.st_dev, facts.st_ino};
    if (expected != nullptr && (*expected)[index] != identity) return std::unexpected(ChainBreak{text, 0});
    if (recorded != nullptr) recorded->push_back(identity);
    current = std::move(next);
  }
  return current;
}

std::expected<files::UniqueFd, ChainBreak> open_root(const FolderIdentity* expected, FolderIdentity* recorded,
                                                     bool for_reading) {
  const int fd = ::open("/", (for_reading ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ChainBreak{"/", errno});
  files::UniqueFd root(fd);
  struct stat facts {};
  if (::fstat(root.get(), &facts) != 0) return std::unexpected(ChainBreak{"/", errno});
  const FolderIdentity identity{facts.st_dev, facts.st_ino};
  if (expected != nullptr && *expected != identity) return std::unexpected(ChainBreak{"/", 0});
  if (recorded != nullptr) *recorded = identity;
  return root;
}

std::vector<std::string> components_of(const std::string& absolute) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < absolute.size()) {
    const std::size_t slash = absolute.find('/', start);
    const std::size_t end = slash == std::string::npos ? absolute.size() : slash;
    if (end > start) out.push_back(absolute.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string FolderChain::text(std::size_t depth) const {
  std::string out;
  for (std::size_t index = 0; index < names.size() && index < depth; ++index) out += "/" + names[index];
  return out.empty() ? std::string("/") : out;
}

std::string ResolvedTarget::text() const {
  const std::string folder_text = folder.text();
  return folder_text == "/" ? "/" + name : folder_text + "/" + name;
}

std::expected<files::UniqueFd, ChainBreak> open_chain(const FolderChain& chain) {
  if (chain.identities.size() != chain.names.size() + 1) return std::unexpected(ChainBreak{chain.text(), EINVAL});
  auto root = open_root(&chain.identities.front(), nullptr, chain.names.empty());
  if (!root) return std::unexpected(std::move(root.error()));
  const std::vector<FolderIdentity> below(chain.identities.begin() + 1, chain.identities.end());
  return walk(std::move(*root), "/", chain.names, &below, nullptr);
}

std::expected<FolderChain, ChainBreak> extend_chain(const FolderChain& chain, const std::vector<std::string>& names) {
  if (names.empty()) return chain;
  FolderChain out = chain;
  auto start = open_chain(chain);
  if (!start) return std::unexpected(std::move(start.error()));
  auto end = walk(std::move(*start), chain.text(), names, nullptr, &out.identities);
  if (!end) return std::unexpected(std::move(end.error()));
  out.names.insert(out.names.end(), names.begin(), names.end());
  return out;
}

files::Errno<ResolvedTarget> resolve_target(const std::string& target) {
  if (auto checked = files::check_path(target); !checked) return std::unexpected(checked.error());
  std::string text = target.empty() ? std::string(".") : target;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::size_t slash = text.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : text.substr(0, slash));
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (name == "." || name == "..") {
    // The target is a folder named through "." or "..": its own canonical path names it.
    folder = text;
    name.clear();
  }
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
  if (!real) return std::unexpected(errno);
  std::string resolved(real.get());
  if (name.empty()) {
    if (resolved == "/") return std::unexpected(EINVAL);
    const std::size_t last = resolved.find_last_of('/');
    name = resolved.substr(last + 1);
    resolved = last == 0 ? std::string("/") : resolved.substr(0, last);
  }
  ResolvedTarget out;
  out.name = name;
  out.folder.names = components_of(resolved);
  out.folder.identities.emplace_back();
  auto root = open_root(nullptr, &out.folder.identities.front(), out.folder.names.empty());
  if (!root) return std::unexpected(root.error().error != 0 ? root.error().error : ESTALE);
  auto end = walk(std::move(*root), "/", out.folder.names, nullptr, &out.folder.identities);
  if (!end) return std::unexpected(end.error().error != 0 ? end.error().error : ESTALE);
  struct stat facts {};
  if (::fstatat(end->get(), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  out.identity = {facts.st_dev, facts.st_ino};
  return out;
}

std::optional<std::string> first_difference(const ResolvedTarget& seen, const ResolvedTarget& now) {
  // The recorded path walked as recorded: the first folder on it that moved, became a link or
  // was replaced is the one to name.
  auto walked = open_chain(seen.folder);
  if (!walked) return walked.error().folder;
  struct stat facts {};
  if (::fstatat(walked->get(), seen.name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 ||
      FolderIdentity{facts.st_dev, facts.st_ino} != seen.identity)
    return seen.text();
  // The recorded path is intact, but the text now leads elsewhere (a link it names was
  // pointed at another folder).
  if (now.folder.names != seen.folder.names || now.folder.identities != seen.folder.identities ||
      now.name != seen.name || now.identity != seen.identity)
    return seen.text();
  return std::nullopt;
}

}  // namespace corvane::deletion::detail

namespace corvane::deletion {

struct PreviewRecords::State {
  // Bounded: a long session of previews never grows without end; the oldest half goes first.
  static constexpr std::size_t kLimit = 4096;
  mutable std::mutex mutex;
  std::map<std::string, std::pair<std::uint64_t, detail::ResolvedTarget>> records;
  std::uint64_t sequence = 0;
};

PreviewRecords::PreviewRecords() : state_(std::make_unique<State>()) {}
PreviewRecords::~PreviewRecords() = default;

void PreviewRecords::remember(const std::string& target, const detail::ResolvedTarget& resolved) {
  const std::lock_guard lock(state_->mutex);
  auto& records = state_->records;
  if (records.size() >= State::kLimit && records.find(target) == records.end()) {
    std::vector<std::uint64_t> ages;
    for (const auto& [text, record] : records) ages.push_back(record.first);
    std::nth_element(ages.begin(), ages.begin() + ages.size() / 2, ages.end());
    const std::uint64_t median = ages[ages.size() / 2];
    std::erase_if(records, [&](const auto& entry) { return entry.second.first < median; });
  }
  records.insert_or_assign(target, std::make_pair(++state_->sequence, resolved));
}

std::optional<detail::ResolvedTarget> PreviewRecords::recalled(const std::string& target) const {
  const std::lock_guard lock(state_->mutex);
  const auto found = state_->records.find(target);
  if (found == state_->records.end()) return std::nullopt;
  return found->second.second;
}

}  // namespace corvane::deletion
