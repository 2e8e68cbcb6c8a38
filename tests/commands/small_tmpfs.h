// A small tmpfs for command tests that make an engine fail part-way on a full file system.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace qrv_test {

// A small tmpfs that fills up, unmounted when the object goes (also when a test fails).
class SmallTmpfs {
 public:
  SmallTmpfs(const std::filesystem::path& at, const char* size) : at_(at) {
    std::filesystem::create_directories(at_);
    if (::geteuid() != 0) {
      why_not_ = "needs root to mount a small tmpfs that fills up";
    } else if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
      why_not_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace qrv_test
