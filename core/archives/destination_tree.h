// Writing below one destination folder without ever following a link that is already there.
// Every engine that places stored entries (archive extraction, vault unlock, backup restore)
// first gets the target text from resolve_entry_path_in_sandbox and then writes through this:
// folders are created and opened one component at a time relative to the destination, each
// opened with O_NOFOLLOW, so a planted link (dangling or not) at a parent or at the target can
// never carry a write outside. Files are written to a temporary name in their folder and
// renamed over the target only when complete: a failure leaves neither a partial file nor a
// truncated previous one, and a link at the target is replaced, never written through.
//
// Thread contract: one DestinationTree and its PendingFiles belong to one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::archives {

// An owned descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Errors are errno values; callers word them (os_error_text) in their own messages.
template <typename T>
using Errno = std::expected<T, int>;

// A file being written under a temporary name in its folder.
class PendingFile {
 public:
  PendingFile(PendingFile&&) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile();  // removes the temporary file unless committed

  // Writes all of `size` bytes.
  Errno<void> write(const void* data, std::size_t size);
  // Moves the file onto its name. replace = false never replaces anything (EEXIST when
  // something appeared there meanwhile). `durable` syncs the data first, for a file that
  // replaces an existing one.
  Errno<void> commit(bool replace, bool durable);

 private:
  friend class DestinationTree;
  PendingFile(UniqueFd folder, UniqueFd file, std::string temp_name, std::string name);
  UniqueFd folder_;
  UniqueFd file_;
  std::string temp_name_;
  std::string name_;
  bool done_ = false;
};

class DestinationTree {
 public:
  // `destination` must exist already (callers create it with their own error texts); it is
  // opened following links, since the user chose it. An open failure is kept and returned by
  // every later call.
  explicit DestinationTree(const std::string& destination);

  // The target's path below the destination, as components, from the text the sandbox joined
  // (destination + "/" + entry). Empty and "." pieces are dropped.
  std::vector<std::string> components_of(std::string_view sandboxed_target) const;

  // Creates (when missing) and opens the folder at `components`, each step refusing links.
  Errno<void> make_folders(const std::vector<std::string>& components);
  // True when anything, a link included, sits at the file target. Parent folders are created
  // as for make_folders (an error there is returned).
  Errno<bool> exists(const std::vector<std::string>& file_components);
  bool is_folder(const std::vector<std::string>& file_components);
  // Starts a new file for the target; its parents are created as for make_folders.
  Errno<PendingFile> start_file(const std::vector<std::string>& file_components);

 private:
  // Opens the folder holding the last component (creating folders on the way); the descriptor
  // stays cached for the next entry in the same folder.
  Errno<int> parent_folder(const std::vector<std::string>& file_components);
  Errno<int> open_path(const std::vector<std::string>& components, std::size_t count);

  std::string destination_;
  UniqueFd root_;
  int root_error_ = 0;
  std::vector<std::string> cached_path_;
  UniqueFd cached_fd_;
};

}  // namespace corvane::archives
