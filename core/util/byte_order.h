// Little-endian fields of the binary formats we read and write (ZIP headers, vault and
// encrypted-file headers).
//
// Thread contract: pure functions.
#pragma once

#include <cstdint>

namespace corvane::util {

inline std::uint16_t load_le16(const unsigned char* in) { return static_cast<std::uint16_t>(in[0] | (in[1] << 8)); }
inline std::uint32_t load_le32(const unsigned char* in) {
  return load_le16(in) | (static_cast<std::uint32_t>(load_le16(in + 2)) << 16);
}
inline std::uint64_t load_le64(const unsigned char* in) {
  return load_le32(in) | (static_cast<std::uint64_t>(load_le32(in + 4)) << 32);
}

inline void store_le32(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}
inline void store_le64(unsigned char* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace corvane::util
