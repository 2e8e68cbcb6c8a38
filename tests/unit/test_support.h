// Small helpers shared by the unit tests.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/util/text.h"

// The sanitizer's runtime exports __asan_init; a weak reference stays null without it (the
// test programs themselves are built without the sanitizer, the code under test with it).
extern "C" void __asan_init() __attribute__((weak));

namespace qrv_test {

inline bool address_sanitizer_loaded() { return &__asan_init != nullptr; }

// The SHA-256 of the bytes, in lower-case hex (what sha256sum prints).
inline std::string sha256_hex(const std::string& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
  return corvane::util::hex_lower(out.data(), length);
}

// A fresh temporary folder, removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qrv-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets TZ for the object's life and puts the old value back: a zone far from UTC shows a
// local-time stamp where a UTC one was meant.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* saved = std::getenv("TZ")) old_ = saved;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// Text-like and pseudo-random bytes in turns of 40 KiB, so compressors meet blocks of both
// kinds and matches that reach across block boundaries.
inline std::string mixed_bytes(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t state = 31337;
  for (std::size_t at = 0; at < size; ++at) {
    state = state * 1103515245u + 12345u;
    out[at] = (at / 40960) % 2 == 0 ? "lorem ipsum dolor sit amet, "[at % 28] : static_cast<char>(state >> 24);
  }
  return out;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders as needed.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Runs `body` in a child process as the user and group "nobody" (65534) and answers the text
// it returned: tests run as root, whom permission bits never stop.
inline std::string as_nobody(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const std::string text = body();
    (void)!write(pipe_fds[1], text.data(), text.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  ssize_t got;
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return out;
}

// Runs body(index) in `count` child processes released together, and answers each child's
// exit code (body's result; -1 when it did not exit normally). Two programs on one data
// folder share nothing but the files, so the body opens its own database. It must not use
// the test macros: a child's failure is only its exit code (and what it prints).
template <class Body>
std::vector<int> run_in_processes(int count, Body&& body) {
  int release[2];
  if (pipe(release) != 0) return {};
  std::vector<pid_t> children;
  for (int index = 0; index < count; ++index) {
    const pid_t child = fork();
    if (child == 0) {
      close(release[1]);
      char ignored;
      (void)!read(release[0], &ignored, 1);  // end of file once the parent closes its end
      _exit(body(index));
    }
    if (child > 0) children.push_back(child);
  }
  close(release[0]);
  close(release[1]);
  std::vector<int> codes;
  for (const pid_t child : children) {
    int status = 0;
    const bool waited = waitpid(child, &status, 0) == child;
    codes.push_back(waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return codes;
}

// A chain of `levels` folders called `name` below `top` with the file `leaf` at its bottom:
// with long names deeper than PATH_MAX, so it is made, read and removed one folder at a time.
inline bool make_deep_chain(const std::filesystem::path& top, const std::string& name, int levels,
                            const std::string& leaf, const std::string& bytes) {
  int current = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < levels && current >= 0; ++level) {
    const int next = ::mkdirat(current, name.c_str(), 0755) == 0
                         ? ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                         : -1;
    ::close(current);
    current = next;
  }
  if (current < 0) return false;
  const int file = ::openat(current, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ::close(current);
  if (file < 0) return false;
  const bool written = ::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(file) == 0 && written;
}

inline std::string read_deep_file(const std::filesystem::path& top, const std::string& name, int levels,
                                  const std::string& leaf) {
  int current = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < levels && current >= 0; ++level) {
    const int next = ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(current);
    current = next;
  }
  if (current < 0) return "(missing folder)";
  const int file = ::openat(current, leaf.c_str(), O_RDONLY | O_CLOEXEC);
  ::close(current);
  if (file < 0) return "(missing file)";
  std::string out;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
  ::close(file);
  return out;
}

inline void remove_deep_chain(const std::filesystem::path& top, const std::string& name, int levels,
                              const std::string& leaf = "bottom.txt") {
  std::vector<int> chain{::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  for (int level = 0; level < levels && chain.back() >= 0; ++level)
    chain.push_back(::openat(chain.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (chain.back() >= 0) (void)::unlinkat(chain.back(), leaf.c_str(), 0);
  while (!chain.empty()) {
    if (chain.back() >= 0) ::close(chain.back());
    chain.pop_back();
    if (!chain.empty() && chain.back() >= 0) (void)::unlinkat(chain.back(), name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace qrv_test
