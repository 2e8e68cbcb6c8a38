/*
 * Stages repository files under a temporary identity and gives them their final name last, so a
 * reader meets either the whole file or none. RepositoryOutput carries the data through start,
 * write and place, in that order; write_new_file runs all three for content already in memory.
 * Folder names are made durable separately: FlushList gathers changed folders under a mutex until
 * flush is called. The remaining functions clean up old temporaries and read source or text files,
 * returning errors as values.
 */
#include "core/backup/repository_io.h"

#include <limits.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "core/backup/backup.h"
#include "core/util/text.h"

namespace corvane::backup {

#ifdef QRV_TEST_HOOKS
namespace {
// Shared by every thread and repository in the process; installing a hook does not reset it.
std::atomic<std::uint64_t> g_steps{0};
std::atomic<test_hooks::AfterWriteHook> g_hook{nullptr};
}  // namespace

void test_hooks::set_after_write(AfterWriteHook hook) { g_hook.store(hook); }

void detail::after_repository_write() {
  // fetch_add returns the old value, so the added 1 makes the first step number 1. The hook is
  // loaded once into a local, so a concurrent set_after_write(nullptr) cannot clear it between the
  // test and the call.
  const std::uint64_t steps = g_steps.fetch_add(1) + 1;
  if (auto hook = g_hook.load()) hook(steps);
}
#endif

namespace detail {
namespace fs = std::filesystem;

namespace {

files::OutputOptions repository_output_options() {
  files::OutputOptions options;
  options.mode = 0644;
  options.naming.random_bytes = 16;
  // The 16 random bytes arrive as 32 hex digits, and the first 8 also stand before ".tmp-".
  // is_pending_temporary must accept exactly this form: change both together, or stale files stop
  // being recognised.
  options.naming.make = [](std::string_view, std::string_view hex) {
    return std::string(kPendingPrefix) + std::string(hex.substr(0, 8)) + ".tmp-" + std::string(hex);
  };
  return options;
}

// Lower-case digits only. Empty text passes, so the caller has to check the length.
bool is_hex_run(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

void FlushList::add(const fs::path& folder) {
  const std::lock_guard lock(mutex_);
  // An empty path means the current folder, but open("") fails with ENOENT, hence ".".
  folders_.insert(folder.empty() ? std::string(".") : folder.native());
}

void FlushList::add_parents(const std::vector<std::string>& made) {
  const std::lock_guard lock(mutex_);
  // A new folder's name is stored in its parent, so the parent is what needs flushing. For "r" and
  // "r/blobs" this adds "." and "r" and raises the count by 2; the set drops repeated parents, the
  // count does not.
  for (const std::string& folder : made) {
    const fs::path parent = fs::path(folder).parent_path();
    folders_.insert(parent.empty() ? std::string(".") : parent.native());
  }
  made_ += made.size();
}

std::uint64_t FlushList::folders_made() const {
  const std::lock_guard lock(mutex_);
  return made_;
}

void FlushList::flush() const {
  // Held through every fsync, so an add from another thread waits. The set is not emptied: a
  // second call flushes the same folders again.
  const std::lock_guard lock(mutex_);
  for (const std::string& folder : folders_) flush_folder(folder);
}

void flush_folder(const fs::path& folder) {
  const files::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

std::error_code make_folders(const fs::path& folder, FlushList* flushes) {
  auto made = files::make_folders(folder);
  // A file under the folder's own name is "not a directory", as below a file.
  if (!made) return std::error_code(made.error() == EEXIST ? ENOTDIR : made.error(), std::generic_category());
  if (!made->made().empty()) {
    if (flushes != nullptr) flushes->add_parents(made->made());
    after_repository_write();
  }
  made->keep();  // they stay, whatever fails later
  return {};
}

bool is_pending_temporary(std::string_view name) {
  constexpr std::string_view kMiddle = ".tmp-";
  // 9 + 8 + 5 + 32 = 54 characters. Testing the length first keeps the substr offsets below in
  // range. With the prefix gone, the digits are at 0-7, ".tmp-" at 8-12 and the long run from 13.
  // The two runs are not compared with each other.
  if (name.size() != kPendingPrefix.size() + 8 + kMiddle.size() + 32 || !name.starts_with(kPendingPrefix)) return false;
  name.remove_prefix(kPendingPrefix.size());
  return is_hex_run(name.substr(0, 8)) && name.substr(8, kMiddle.size()) == kMiddle &&
         is_hex_run(name.substr(8 + kMiddle.size()));
}

std::uint64_t remove_stale_pending_files(const fs::path& repository) {
  std::uint64_t removed = 0;
  for (const fs::path& folder : {repository, repository / "snapshots", repository / "blobs"}) {
    const files::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) continue;
    if (auto count = files::remove_stale_temporaries(fd.get(), is_pending_temporary, std::chrono::hours(24))) {
      removed += *count;
    }
  }
  return removed;
}

files::Errno<RepositoryOutput> RepositoryOutput::start(const fs::path& staging) {
  auto output = files::AtomicOutput::create_in(staging.empty() ? fs::path(".") : staging, repository_output_options());
  if (!output) return std::unexpected(output.error());
  after_repository_write();
  return RepositoryOutput(std::move(*output));
}

files::Errno<void> RepositoryOutput::write(const void* data, std::size_t size) {
  if (auto written = output_.write(data, size); !written) return written;
  after_repository_write();
  return {};
}

files::Errno<void> RepositoryOutput::place(const fs::path& folder, std::string_view name, bool replace) {
  // Content goes to stable storage before the name exists; otherwise a crash could leave the final
  // name on incomplete data.
  if (auto flushed = output_.flush(files::Flush::All); !flushed) return flushed;
  after_repository_write();
  const files::UniqueFd target(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!target) return std::unexpected(errno);
  // A name that exists already holds a complete file of its own, unless the caller found it
  // damaged.
  auto placed = output_.commit_at(target.get(), name, files::CommitOptions{.replace = replace});
  after_repository_write();
  return placed;
}

files::Errno<void> write_new_file(const fs::path& target, std::string_view bytes) {
  if (auto valid = files::check_path(target); !valid) return valid;
  // Staging in the target's own folder keeps both on one file system, since a link or rename
  // cannot cross to another.
  auto output = RepositoryOutput::start(target.parent_path());
  if (!output) return std::unexpected(output.error());
  if (auto written = output->write(bytes.data(), bytes.size()); !written) return written;
  return output->place(target.parent_path(), target.filename().native());
}

std::expected<files::RegularFile, std::string> open_source_file(const fs::path& path) {
  const std::string& text = path.native();
  if (text.size() < PATH_MAX) return files::RegularFile::open(path);
  if (!files::check_path(text)) return std::unexpected(os_error_text(EINVAL));
  // The slash found is at index PATH_MAX - 1 or lower, so the part before it still fits with its
  // closing NUL. No slash, or only the leading one, means the first component alone is too long.
  const std::size_t cut = text.rfind('/', PATH_MAX - 1);
  if (cut == std::string::npos || cut == 0) return std::unexpected(os_error_text(ENAMETOOLONG));
  // Path descriptors: each step needs only the right to search the folder, as a lookup of the
  // whole path would.
  files::UniqueFd folder(::open(text.substr(0, cut).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(os_error_text(errno));
  std::size_t at = cut + 1;
  for (std::size_t slash; (slash = text.find('/', at)) != std::string::npos; at = slash + 1) {
    // A doubled slash gives an empty component, which openat would refuse with ENOENT.
    if (slash == at) continue;
    const std::string name = text.substr(at, slash - at);
    const int next = ::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) return std::unexpected(os_error_text(errno));
    // Replaced only after openat has used the old descriptor as its starting folder.
    folder = files::UniqueFd(next);
  }
  return files::RegularFile::open(text.substr(at), files::OpenOptions{.folder = folder.get()});
}

std::string invalid_hash_text(std::string_view hash) {
  return "Invalid content hash '" + std::string(hash) + "' in snapshot manifest (expected 64 hex characters)";
}

bool has_json_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: "a.json" passes, ".json" and "a.json.bak"
  // do not. The comparison is case-sensitive.
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

std::expected<std::string, std::string> read_text_file(const fs::path& path) {
  auto file = files::RegularFile::open(path);
  if (!file) return std::unexpected(file.error());
  std::string text;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = file->read_some(buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(os_error_text(errno));
    if (got == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  // Checked on the joined text, because a multi-byte character may be split between two reads.
  if (!util::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace detail
}  // namespace corvane::backup
