// A mount made for one test and undone when it ends (tests run as root; where mounting is
// refused, ok() is false and the test skips with its reason). A small tmpfs stands for another
// volume or a full one, a read-only bind mount for a read-only file system. A TestLoopDevice
// makes an image file a block device (its partitions too) for a file system to be made and
// mounted on; declare it before the mounts on it, so that they are undone first.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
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

// A loop device over `image`, detached when the object goes (a device still in use when it
// goes is set to detach itself once it is free). ok() is false, with why(), where none can be
// made here.
class TestLoopDevice {
 public:
  explicit TestLoopDevice(const std::filesystem::path& image, bool scan_partitions = false) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
      why_ = std::string("/dev/loop-control: ") + std::strerror(errno);
      return;
    }
    const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (backing < 0) {
      why_ = image.string() + ": " + std::strerror(errno);
      ::close(control);
      return;
    }
    // Another process may take the free device between the two calls: ask again.
    for (int attempt = 0; attempt < 20 && device_.empty(); ++attempt) {
      const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) {
        why_ = std::string("LOOP_CTL_GET_FREE: ") + std::strerror(errno);
        break;
      }
      const std::string node = "/dev/loop" + std::to_string(number);
      const int loop = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
      if (loop < 0) {
        why_ = node + ": " + std::strerror(errno);
        continue;
      }
      struct loop_config config {};
      config.fd = static_cast<__u32>(backing);
      config.info.lo_flags = scan_partitions ? LO_FLAGS_PARTSCAN : 0;
      if (::ioctl(loop, LOOP_CONFIGURE, &config) == 0) {
        device_ = node;
      } else {
        why_ = node + ": LOOP_CONFIGURE: " + std::strerror(errno);
      }
      ::close(loop);
    }
    ::close(backing);
    ::close(control);
  }
  ~TestLoopDevice() {
    if (device_.empty()) return;
    const int loop = ::open(device_.c_str(), O_RDONLY | O_CLOEXEC);
    if (loop < 0) return;
    if (::ioctl(loop, LOOP_CLR_FD, 0) != 0) {
      struct loop_info64 info {};
      if (::ioctl(loop, LOOP_GET_STATUS64, &info) == 0) {
        info.lo_flags |= LO_FLAGS_AUTOCLEAR;
        (void)::ioctl(loop, LOOP_SET_STATUS64, &info);
      }
    }
    ::close(loop);
  }
  TestLoopDevice(const TestLoopDevice&) = delete;
  TestLoopDevice& operator=(const TestLoopDevice&) = delete;

  bool ok() const { return !device_.empty(); }
  const std::string& why() const { return why_; }
  const std::string& device() const { return device_; }            // "/dev/loop5"
  std::string name() const { return device_.substr(5); }           // "loop5"
  // The node of partition n ("/dev/loop5p1"), once the kernel has made it; empty if it never
  // appears.
  std::string partition(int n) const {
    const std::string node = device_ + "p" + std::to_string(n);
    for (int wait = 0; wait < 500; ++wait) {
      struct stat facts {};
      if (::stat(node.c_str(), &facts) == 0 && S_ISBLK(facts.st_mode)) return node;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

 private:
  std::string device_;
  std::string why_;
};

}  // namespace qrv_test
