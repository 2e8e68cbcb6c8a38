/*
 * Decides whether two path texts mean one file, and holds small helpers for file checks, output
 * folders and size ratios. The same-file test has two stages: the texts are split into components
 * and compared, and only if they differ is the file system asked. No state is kept between calls.
 */
#include "core/media/media_internal.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/files.h"
#include "core/util/text.h"

namespace corvane::media {

namespace {

// The parts are views into the text given to shape_of, which must outlive them.
struct PathShape {
  bool rooted = false;
  std::vector<std::string_view> parts;
};

PathShape shape_of(std::string_view path) {
  PathShape shape;
  shape.rooted = !path.empty() && (path[0] == '/' || path[0] == '\\');
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = path.find_first_of("/\\", at);
    const std::string_view part = path.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // A "." that opens a relative path is kept: "./a" gives {".", "a"} and differs from "a", while
    // "a/./b" equals "a/b".
    const bool leading = shape.parts.empty() && !shape.rooted && at == 0;
    if (!part.empty() && (part != "." || leading)) shape.parts.push_back(part);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return shape;
}

}  // namespace

bool same_path_by_components(std::string_view a, std::string_view b) {
  const PathShape first = shape_of(a), second = shape_of(b);
  return first.rooted == second.rooted && first.parts == second.parts;
}

bool is_same_media_path(std::string_view a, std::string_view b) {
  if (same_path_by_components(a, b)) return true;
  // Another spelling of one file: a link, "..", a hard link, a relative form.
  struct stat one {}, two {};
  const std::string a_text(a), b_text(b);
  if (!files::check_path(a_text) || !files::check_path(b_text)) return false;
  // Inode numbers are unique only within a device, so both must match. If either path does not
  // exist yet, the answer is false.
  return ::stat(a_text.c_str(), &one) == 0 && ::stat(b_text.c_str(), &two) == 0 && one.st_dev == two.st_dev &&
         one.st_ino == two.st_ino;
}

std::string shown_text(std::string_view text) { return util::nul_shown(text); }

bool is_regular_file(const std::string& path, struct stat& facts) {
  return ::stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
}

CoreResult<void> make_output_folder(const std::string& output_path) {
  const std::filesystem::path parent = std::filesystem::path(output_path).parent_path();
  if (parent.empty()) return {};
  auto made = files::make_folders(parent);
  if (!made) return std::unexpected(CoreError::from_errno(made.error()));
  made->keep();
  return {};
}

float compression_ratio(std::uint64_t source_size, std::uint64_t output_size) {
  if (source_size == 0) return 1.0F;
  // 3000 bytes cut to 1500 give 2.0; below 1 the output grew.
  return static_cast<float>(source_size) / static_cast<float>(std::max<std::uint64_t>(output_size, 1));
}

}  // namespace corvane::media
