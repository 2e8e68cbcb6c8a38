// A mount made for one test and undone when it ends (tests run as root; where mounting is
// refused, ok() is false and the test skips with its reason). A small tmpfs stands for another
// volume or a full one, a read-only bind mount for a read-only file system.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <utility>

namespace qrv_test {

class TestMount {
 public:
  // Any mount(2); the target folder is made first.
  TestMount(const char* source, const std::filesystem::path& target, const char* type, unsigned long flags,
            const char* data)
      : target_(target) {
    std::error_code ignored;
    std::filesystem::create_directories(target, ignored);
    mounted_ = ::mount(source, target.c_str(), type, flags, data) == 0;
  }
  static TestMount tmpfs(const std::filesystem::path& target, const char* options) {
    return TestMount("qrv-test", target, "tmpfs", 0, options);
  }
  // `source` (a folder or a file) seen again at `target`, which must exist for a file.
  static TestMount bind(const std::filesystem::path& source, const std::filesystem::path& target,
                        bool read_only = false) {
    TestMount mount(target);
    std::error_code ignored;
    if (std::filesystem::is_directory(source, ignored)) std::filesystem::create_directories(target, ignored);
    mount.mounted_ = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (read_only && mount.mounted_ &&
        ::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      mount.undo();
    }
    return mount;
  }
  TestMount(TestMount&& other) noexcept
      : target_(std::move(other.target_)), mounted_(std::exchange(other.mounted_, false)) {}
  TestMount& operator=(TestMount&&) = delete;
  ~TestMount() { undo(); }
  bool ok() const { return mounted_; }

 private:
  explicit TestMount(std::filesystem::path target) : target_(std::move(target)) {}
  void undo() {
    if (mounted_ && ::umount2(target_.c_str(), 0) != 0) (void)::umount2(target_.c_str(), MNT_DETACH);
    mounted_ = false;
  }
  std::filesystem::path target_;
  bool mounted_ = false;
};

}  // namespace qrv_test
