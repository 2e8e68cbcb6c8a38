// What the media sources share besides the module interface: the guard that keeps an output
// from naming its own source, the source and output-folder checks, and the size ratio of the
// answers.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace corvane::media {

// True when the two path texts are equal by components ("/" and "\" both separate, empty and
// "." components after the first are ignored, case kept, ".." not resolved), without looking
// at the file system.
bool same_path_by_components(std::string_view a, std::string_view b);

// True when the two path texts name one file: equal by components ("/" and "\" both separate,
// empty and "." components after the first are ignored, case kept, ".." not resolved), or both
// existing with one device and inode (a link, a hard link, "..", a relative spelling).
bool is_same_media_path(std::string_view a, std::string_view b);

// True when `path` names a regular file, links followed; `facts` receives its metadata.
bool is_regular_file(const std::string& path, struct stat& facts);

// Creates the output's folder and its missing parents; they stay whatever the run's outcome.
CoreResult<void> make_output_folder(const std::string& output_path);

// `text` with every NUL byte written as "\0", for error texts that show what a user or a child
// sent (a raw NUL would cut the text short wherever it is shown as a C string).
std::string shown_text(std::string_view text);

// Source size over output size as 32-bit floats, the output taken as at least 1; 1.0 for an
// empty source.
float compression_ratio(std::uint64_t source_size, std::uint64_t output_size);

}  // namespace corvane::media
