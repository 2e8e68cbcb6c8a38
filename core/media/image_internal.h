// What the image sources share besides the module interface: the memory-limit text, the one
// allocator of pixel buffers, byte-order reads of file headers, and the encoders' output type.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

#include "core/media/image.h"

namespace corvane::media {

inline constexpr std::string_view kMemoryLimitText = "Memory limit exceeded";

// A zeroed width × height buffer of `layout`, refused ("Memory limit exceeded") before any
// allocation when pixel_buffer_bytes refuses it, and refused for a width or height of 0.
std::expected<Image, std::string> blank_image(std::uint32_t width, std::uint32_t height, PixelLayout layout);

namespace bytes {
inline std::uint16_t le16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}
inline std::uint32_t le32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t{u[0]} | (std::uint32_t{u[1]} << 8) | (std::uint32_t{u[2]} << 16) | (std::uint32_t{u[3]} << 24);
}
inline std::uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | std::uint32_t{u[3]};
}
inline void put_le16(char* p, std::uint16_t v) {
  p[0] = static_cast<char>(v & 0xff);
  p[1] = static_cast<char>(v >> 8);
}
inline void put_le32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
}  // namespace bytes

// One target format's encoder: the file's bytes, or the library's error text.
using Encoded = std::expected<std::string, std::string>;
// PNG at zlib level 9 with the filter chosen per row, filtered and deflated in bands on every
// core and joined into one standard zlib stream.
Encoded encode_png(const Image& image);

}  // namespace corvane::media
