// What the media sources share besides the module interface: the guard that keeps an output
// from naming its own source, and the Unicode white-space rules of FFmpeg's text outputs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::media {

// True when the two path texts name one file: equal by components ("/" and "\" both separate,
// empty and "." components after the first are ignored, case kept, ".." not resolved), or both
// existing with one device and inode (a link, a hard link, "..", a relative spelling).
bool is_same_media_path(std::string_view a, std::string_view b);

// True when `text` (valid UTF-8) holds nothing but Unicode white space (the empty text too).
bool is_white_space_only(std::string_view text);
// The pieces of `text` (valid UTF-8) between runs of Unicode white space, none of them empty.
std::vector<std::string_view> split_white_space(std::string_view text);
// `text` without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace corvane::media
