// Test helper, loaded with LD_PRELOAD: writes one line for every flush the process asks for to
// the file named by QRV_SYNC_LOG ("sync", "syncfs <path>", "fsync <path>", "fdatasync <path>",
// the path being what the descriptor names), then does the flush.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void note(const char* call, int fd) {
  const char* log = std::getenv("QRV_SYNC_LOG");
  if (log == nullptr) return;
  std::string line = call;
  if (fd >= 0) {
    char target[4096];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(self.c_str(), target, sizeof target);
    line += " ";
    line.append(target, length > 0 ? static_cast<std::size_t>(length) : 0);
  }
  line += "\n";
  const int out = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (out < 0) return;
  (void)!::write(out, line.data(), line.size());  // one append: lines of threads never mix
  ::close(out);
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void sync() {
  note("sync", -1);
  next<void (*)()>("sync")();
}

int syncfs(int fd) {
  note("syncfs", fd);
  return next<int (*)(int)>("syncfs")(fd);
}

int fsync(int fd) {
  note("fsync", fd);
  return next<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  note("fdatasync", fd);
  return next<int (*)(int)>("fdatasync")(fd);
}

}  // extern "C"
