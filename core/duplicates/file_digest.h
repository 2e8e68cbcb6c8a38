// The prefix digest of the duplicate scan with the number of bytes it covered, so that a
// file the prefix read took in whole need not be read a second time. Whole-file digests come
// from the hashing module (hash_file_blake3).
//
// Thread contract: pure function of the file system; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace corvane::duplicates {

struct PrefixDigest {
  std::string hex;             // BLAKE3, 64 lower-case hex characters
  std::size_t bytes_read = 0;  // how many bytes went into the digest
};

// BLAKE3 of the first `length` bytes (fewer at end of file), or nothing when the path cannot
// be opened as a regular file (FIFOs and devices are refused without blocking) or read.
std::optional<PrefixDigest> file_prefix_digest(const std::string& path, std::size_t length);

}  // namespace corvane::duplicates
