// PendingOutput: a file that appears at its target path only when it is complete. Bytes go to
// an unnamed file in the target's folder (O_TMPFILE; a named hidden file where the file
// system has no unnamed ones, removed again on failure); commit() flushes it to disk and
// renames it over the target in one step. Dropping an uncommitted output leaves the target as
// it was, so a failed write never destroys the previous file and a crash never leaves a
// half-written one under the target's name.
//
// Thread contract: one object belongs to one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

namespace corvane::vaults {

class PendingOutput {
 public:
  // The output for `target`, or the errno of the failure. A target that is a folder fails
  // with EISDIR, as creating a file there would.
  static std::expected<PendingOutput, int> create(const std::filesystem::path& target);

  PendingOutput(PendingOutput&& other) noexcept;
  PendingOutput& operator=(PendingOutput&&) = delete;
  PendingOutput(const PendingOutput&) = delete;
  ~PendingOutput();

  // 0 or errno.
  int write_all(std::span<const std::uint8_t> bytes);
  int write_at(std::span<const std::uint8_t> bytes, std::uint64_t offset);
  // The size written so far from the file's metadata, or 0 when that cannot be read.
  std::uint64_t size() const;
  // Flushes and moves the file into place: 0 or errno (the target is then unchanged).
  int commit();

 private:
  PendingOutput(int fd, std::filesystem::path target, std::filesystem::path named_temp)
      : fd_(fd), target_(std::move(target)), named_temp_(std::move(named_temp)) {}
  void discard();

  int fd_ = -1;
  std::filesystem::path target_;
  std::filesystem::path named_temp_;  // empty for an unnamed file
  bool committed_ = false;
};

}  // namespace corvane::vaults
