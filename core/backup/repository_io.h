// Internal to the backup module: writing a repository file so that its final name only ever
// holds complete content, and the step counter behind the test builds' crash seam.
//
// Thread contract: a PendingFile belongs to one thread; the step counter is atomic.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error/error.h"

namespace corvane::backup::detail {

// Marks one completed step that changed the repository. Inert outside test builds.
#ifdef QRV_TEST_HOOKS
void after_repository_write();
#else
inline void after_repository_write() {}
#endif

// "No such file or directory (os error 2)", or the code's own message for other categories.
std::string error_code_text(const std::error_code& code);

// Creates the folder with its missing parents; counts one step when it made anything.
std::error_code make_folders(const std::filesystem::path& folder);

// The prefix of PendingFile's temporary names. A run killed midway leaves such files; they are
// neither blobs nor manifests, and the statistics pass over them.
inline constexpr std::string_view kPendingPrefix = ".pending.";
inline bool is_pending_name(std::string_view file_name) { return file_name.starts_with(kPendingPrefix); }

// A file written under a temporary name in `folder` and given its final name only when
// complete. Dropped without place(), the temporary file is removed.
class PendingFile {
 public:
  // The error is an errno value.
  static std::expected<PendingFile, int> create(const std::filesystem::path& folder);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  ~PendingFile();

  // 0, or the errno of the failed write.
  int write_all(const void* data, std::size_t size);
  // Flushes data and metadata to stable storage: 0 or errno.
  int sync();
  // Gives the (synced) file the name `target` unless something already has that name:
  // 0 when placed, EEXIST when the name was taken (the temporary file is then removed), or
  // another errno. The target's folder must exist; it may differ from the temporary's.
  int place(const std::filesystem::path& target);

 private:
  PendingFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  void discard();
  int fd_ = -1;
  std::filesystem::path path_;
  bool placed_ = false;
};

// Writes `bytes` as a new file `target` through a PendingFile in the target's folder: 0, EEXIST
// when the name was taken, or the errno of the failed step.
int write_new_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace corvane::backup::detail
