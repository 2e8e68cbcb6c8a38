// File hashing: the one-pass multi-digest report behind `hash_file`, the whole-file and
// prefix BLAKE3 digests used by the duplicate scan, and checksum verification with the
// normalisation of the loose forms in which checksums are published.
//
// Every routine opens its file read-only and without blocking (O_NONBLOCK, then an fstat
// check), so a FIFO, socket or device node fails at once instead of hanging the caller:
// a folder fails with the system's "Is a directory" text, any other non-regular file with
// "not a regular file". Files are read through 64 KiB buffers (the prefix routine through
// one buffer of the requested length); nothing is written and nothing is cached.
//
// Cancellation: a default-constructed std::stop_token means "no token". A token is looked
// at before every read, including the read that finds the end of the file.
//
// Thread contract: the routines keep no shared state; any number may run at once on
// different threads. `hash_file_multi` may use one helper thread of its own for the
// duration of the call and joins it before returning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "blake3.h"
#include "core/error/error.h"

namespace corvane::hashing {

// Error text of a cancelled hashing routine, inside CoreError::JobCancelled.
inline constexpr std::string_view kHashingCancelled = "Hashing cancelled by user";

// The answer of `hash_file` (its JSON form: core/records/inspection_records.h).
struct HashReport {
  std::string file_path;          // the path as given, as lossy UTF-8 text
  std::uint64_t file_size = 0;    // from the metadata read before hashing starts
  std::string blake3;             // 64 lower-case hex characters
  std::string sha256;             // 64 lower-case hex characters
  std::string sha512;             // 128 lower-case hex characters
  std::uint64_t duration_ms = 0;  // whole milliseconds from the start to the last digest
  double throughput_mbps = 0.0;   // MiB hashed per second; exactly 0.0 when no time elapsed
};

// BLAKE3, SHA-256 and SHA-512 of one file in a single read pass.
// Errors: CoreError::Io "Failed to read metadata: {}", "Failed to open file: {}",
// "Error reading file chunk: {}"; CoreError::JobCancelled kHashingCancelled.
CoreResult<HashReport> hash_file_multi(const std::filesystem::path& path, std::stop_token token = {});

// BLAKE3 of the whole file as 64 lower-case hex characters. Reads no metadata.
// Errors: CoreError::Io "Failed to open file for BLAKE3 hash: {}", "Failed to stream file: {}";
// CoreError::JobCancelled kHashingCancelled.
CoreResult<std::string> hash_file_blake3(const std::filesystem::path& path, std::stop_token token = {});

// BLAKE3 of at most the first `length` bytes, taken with exactly one read (a short read is
// not continued), as 64 lower-case hex characters. The duplicate scan uses length 4096.
// Errors: CoreError::Io "Failed to open file for prefix hash: {}", "Failed to read file prefix: {}".
CoreResult<std::string> hash_file_prefix(const std::filesystem::path& path, std::size_t length);

// The expected digest reduced to 64 or 128 lower-case hex characters: trimmed, the first
// word taken when it is a digest of at least 64 hex digits, an algorithm prefix
// ("sha256:", "SHA-512 =", "b3=", ...) dropped, blanks and colons removed.
// Errors: CoreError::Validation with the "must be a hexadecimal ..." or "... has {} hex
// characters ..." text.
CoreResult<std::string> normalize_expected_checksum(std::string_view expected);

// Whether the file's digest equals the expectation: 64 characters are compared with BLAKE3
// and then SHA-256, 128 with SHA-512. A malformed expectation fails before the file is opened;
// hashing failures are those of hash_file_multi.
CoreResult<bool> verify_checksum_job(const std::filesystem::path& path, std::string_view expected);

// An incremental BLAKE3 digest; hex() gives the 64 lower-case hex digits of what was fed so far.
class Blake3Hasher {
 public:
  Blake3Hasher() { blake3_hasher_init(&state_); }
  void update(const void* data, std::size_t size) { blake3_hasher_update(&state_, data, size); }
  std::string hex() const;

 private:
  blake3_hasher state_;
};

// An incremental OpenSSL digest of one algorithm (EVP_sha256(), EVP_sha512()); hex() is the
// digest of what was fed so far and the state goes on. Ends the process when OpenSSL cannot
// make a context (out of memory).
class EvpHasher {
 public:
  explicit EvpHasher(const EVP_MD* md);
  ~EvpHasher();
  EvpHasher(const EvpHasher&) = delete;
  EvpHasher& operator=(const EvpHasher&) = delete;
  void update(const void* data, std::size_t size);
  std::string hex() const;

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace corvane::hashing
