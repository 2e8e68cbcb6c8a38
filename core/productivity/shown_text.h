// How the productivity engines show a path or a name taken from their arguments in an error
// text: invalid UTF-8 as U+FFFD, and a NUL byte as the two characters "\0", so that the text
// neither breaks the page's display nor is cut short by whoever reads it as a C string.
//
// Thread contract: a pure function.
#pragma once

#include <string>
#include <string_view>

#include "core/util/text.h"

namespace corvane::productivity {

inline std::string shown_text(std::string_view text) { return util::nul_shown(util::lossy_utf8(text)); }

}  // namespace corvane::productivity
