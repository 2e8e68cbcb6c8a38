// Internal to the vaults module: the bulk of single-file encryption, apart from the header and
// the key derivation, so that tests can run it with a fixed key, any thread count and any
// chunk size and compare it with the one-shot AEAD.
//
// The stored format is one AEAD message over the whole file (one nonce, one tag), so chunks are
// not independent messages; they are cuts of that one message, and the bytes written are the
// same for any cuts and any thread count. A run is a pipeline with a fixed number of chunks in
// flight: the calling thread reads the chunks in order, workers encipher them (XChaCha20 on
// several threads at once, AES-GCM on one, in order), and a writer thread writes them in order.
// Poly1305 runs in order too: on the writer before each write when sealing, on the reader
// after each read when opening (it covers the ciphertext, which opening deciphers in place).
//
// Thread contract: each call is self-contained; it starts its own threads and joins them all
// before it returns, on success and failure alike. Chunk buffers are wiped when the call ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error/error.h"
#include "core/files/files.h"
#include "core/vaults/vaults.h"

namespace corvane::vaults {

inline constexpr std::size_t kStreamChunkBytes = 256 << 10;  // a few in flight stay in a core's L2

struct StreamTuning {
  // Cipher threads for XChaCha20; 0 means the cores this process may run on, at most
  // kMaxStreamWorkers. AES-GCM always uses one.
  std::size_t workers = 0;
  // A multiple of 64, at least 64.
  std::size_t chunk_bytes = kStreamChunkBytes;
};

// More cipher threads than this cannot help: reading, Poly1305 and writing run in order.
inline constexpr std::size_t kMaxStreamWorkers = 4;

// Seals everything `source` holds from its current offset to its end under `key`, `nonce` and
// `associated_data`, and writes the ciphertext and then the tag to `output` at its current
// offset. Returns the plaintext byte count. Io "Failed to read source file: {}", "Failed to
// write ciphertext: {}"; the sealing's Crypto errors. What was written before a failure stays
// in the unplaced output, which the caller drops.
CoreResult<std::uint64_t> seal_file_stream(const files::RegularFile& source, files::AtomicOutput& output,
                                           CipherKind cipher, const SecretKey& key,
                                           std::span<const std::uint8_t> nonce,
                                           std::span<const std::uint8_t> associated_data,
                                           const StreamTuning& tuning = {});

// Reads `ciphertext_bytes` of ciphertext and then the 16-byte tag from `source` at its current
// offset, writes the plaintext to `output`, and succeeds only when the tag verifies. Io "Read
// error: {}" (a source that ends early: "failed to fill whole buffer"), "Failed to write
// decrypted file: {}"; AuthenticationFailed kAuthenticationFailedText. The plaintext written
// before a failure is unauthenticated: the caller drops the unplaced output.
CoreResult<void> open_file_stream(const files::RegularFile& source, files::AtomicOutput& output, CipherKind cipher,
                                  const SecretKey& key, std::span<const std::uint8_t> nonce,
                                  std::span<const std::uint8_t> associated_data, std::uint64_t ciphertext_bytes,
                                  const StreamTuning& tuning = {});

}  // namespace corvane::vaults
