#include "core/media/media_internal.h"

#include <sys/stat.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string>
#include <vector>

#include "core/files/files.h"

namespace corvane::media {

namespace {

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
    const bool leading = shape.parts.empty() && !shape.rooted && at == 0;
    if (!part.empty() && (part != "." || leading)) shape.parts.push_back(part);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return shape;
}

// The code point at `at` and the offset after it; an invalid sequence counts as one
// non-space character.
UChar32 next_code_point(std::string_view text, std::size_t& at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  auto offset = static_cast<int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(bytes, offset, length, c);
  at = static_cast<std::size_t>(offset);
  return c;
}

bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

bool is_same_media_path(std::string_view a, std::string_view b) {
  const PathShape first = shape_of(a), second = shape_of(b);
  if (first.rooted == second.rooted && first.parts == second.parts) return true;
  // Another spelling of one file: a link, "..", a hard link, a relative form.
  struct stat one {}, two {};
  const std::string a_text(a), b_text(b);
  if (!files::check_path(a_text) || !files::check_path(b_text)) return false;
  return ::stat(a_text.c_str(), &one) == 0 && ::stat(b_text.c_str(), &two) == 0 && one.st_dev == two.st_dev &&
         one.st_ino == two.st_ino;
}

bool is_white_space_only(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (!is_space(next_code_point(text, at))) return false;
  }
  return true;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0, piece_start = 0;
  bool in_piece = false;
  while (at < text.size()) {
    const std::size_t here = at;
    const bool space = is_space(next_code_point(text, at));
    if (space && in_piece) pieces.push_back(text.substr(piece_start, here - piece_start));
    if (!space && !in_piece) piece_start = here;
    in_piece = !space;
  }
  if (in_piece) pieces.push_back(text.substr(piece_start));
  return pieces;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0, end = 0, at = 0;
  bool seen = false;
  while (at < text.size()) {
    const std::size_t here = at;
    if (!is_space(next_code_point(text, at))) {
      if (!seen) begin = here;
      seen = true;
      end = at;
    }
  }
  return seen ? text.substr(begin, end - begin) : std::string_view{};
}

}  // namespace corvane::media
