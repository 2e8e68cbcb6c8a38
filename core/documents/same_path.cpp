// The same-path test of the document outputs. Two existing paths are one file when they
// resolve to one canonical path or share device and inode (a hard link has a path of its own);
// a path that does not exist yet can only be compared as text, ignoring letter case and the
// direction of slashes.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/documents/csv.h"
#include "core/files/files.h"
#include "core/util/text.h"

namespace corvane::documents {

namespace {

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
};

bool identity_of(std::string_view path, Identity& out) {
  const std::string text(path);
  if (!files::check_path(text)) return false;
  struct stat facts {};
  if (::stat(text.c_str(), &facts) != 0) return false;
  out = {facts.st_dev, facts.st_ino};
  return true;
}

}  // namespace

std::string normalize_path_text(std::string_view path) {
  std::string text = util::lossy_utf8(path);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return util::unicode_lower(text);
}

bool is_same_path(std::string_view a, std::string_view b) {
  Identity first, second;
  if (identity_of(a, first) && identity_of(b, second)) {
    if (first.device == second.device && first.inode == second.inode) return true;
    std::error_code error_a, error_b;
    const auto canonical_a = std::filesystem::canonical(std::string(a), error_a);
    const auto canonical_b = std::filesystem::canonical(std::string(b), error_b);
    if (!error_a && !error_b) return canonical_a == canonical_b;
  }
  return normalize_path_text(a) == normalize_path_text(b);
}

}  // namespace corvane::documents
