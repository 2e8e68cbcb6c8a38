/*
 * Hashes what it can read of the first `length` bytes of a file and hands back the digest with the
 * byte count, which a caller compares with the size it expects.
 */
#include "core/duplicates/file_digest.h"

#include <cstdint>
#include <vector>

#include "blake3.h"
#include "core/files/files.h"
#include "core/util/text.h"

namespace corvane::duplicates {

std::optional<PrefixDigest> file_prefix_digest(const std::string& path, std::size_t length) {
  auto file = files::RegularFile::open(path);
  if (!file) return std::nullopt;
  std::uint8_t stack_buffer[4096];
  std::vector<std::uint8_t> heap_buffer;
  std::uint8_t* buffer = stack_buffer;
  // Up to 4096 bytes need no allocation; above that `buffer` points into the vector, which must
  // therefore live until the hash is done.
  if (length > sizeof stack_buffer) {
    heap_buffer.resize(length);
    buffer = heap_buffer.data();
  }
  // A regular file answers a read in full but at its end; short reads are continued anyway.
  std::size_t total = 0;
  while (total < length) {
    const ssize_t got = file->read_some(buffer + total, length - total);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  // Only the `total` bytes really read are hashed, since the rest of the stack buffer is
  // uninitialised.
  blake3_hasher_update(&hasher, buffer, total);
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  return PrefixDigest{util::hex_lower(digest, sizeof digest), total};
}

}  // namespace corvane::duplicates
