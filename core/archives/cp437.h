// Code page 437, the name encoding of ZIP entries without the UTF-8 flag.
//
// Thread contract: pure function.
#pragma once

#include <string>
#include <string_view>

namespace corvane::archives {

// Bytes 0x00-0x7F stay as they are; 0x80-0xFF become their CP437 characters in UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace corvane::archives
