// What the media sources share besides the module interface: the guard that keeps an output
// from naming its own source.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::media {

// True when the two path texts name one file: equal by components ("/" and "\" both separate,
// empty and "." components after the first are ignored, case kept, ".." not resolved), or both
// existing with one device and inode (a link, a hard link, "..", a relative spelling).
bool is_same_media_path(std::string_view a, std::string_view b);

}  // namespace corvane::media
