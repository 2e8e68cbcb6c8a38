// Internal to the vaults module: one AEAD seal or open taken apart into its cipher and its
// authenticator, so that single-file encryption can run them on different threads and cut the
// message into chunks. Whatever the cuts and the thread count, the ciphertext and tag are
// those of aead_encrypt over the whole message.
//
// XChaCha20's key stream at any 64-byte block is computed directly from the block number, so
// the chunks of an XChaCha20-Poly1305 pass may be ciphered in any order and at once; Poly1305
// then runs over the ciphertext in message order. AES-GCM's cipher and tag are one in-order
// pass (the hash folds every ciphertext block into the next), so its chunks go through
// `transform` one after another and `authenticate` does nothing.
//
// Thread contract: `transform` of a parallel pass may be called from several threads at once
// for different chunks; every other call (and `transform` of an in-order pass) comes from one
// thread at a time, in message order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "core/error/error.h"
#include "core/vaults/vaults.h"

namespace corvane::vaults {

class AeadChunks {
 public:
  // Nonce-length errors as aead_encrypt; a library that cannot set the cipher up gives the
  // encryption-failed text.
  static CoreResult<AeadChunks> start(bool sealing, CipherKind cipher, const SecretKey& key,
                                      std::span<const std::uint8_t> nonce,
                                      std::span<const std::uint8_t> associated_data);
  AeadChunks(AeadChunks&&) noexcept;
  AeadChunks& operator=(AeadChunks&&) noexcept;
  ~AeadChunks();

  bool sealing() const;
  // Whether `transform` may take chunks out of order and on several threads at once.
  bool parallel() const;
  // Enciphers (sealing) or deciphers `bytes` in place: the message bytes from `offset` on. A
  // parallel pass needs `offset` to be a multiple of 64; an in-order pass needs the chunks in
  // order, `offset` being the bytes transformed before. Fails with the encryption-failed text
  // (the message limit included for an in-order pass).
  CoreResult<void> transform(std::uint64_t offset, std::span<std::uint8_t> bytes);
  // Feeds the next ciphertext bytes, in message order, to the tag: after `transform` when
  // sealing, before it when opening. Fails once the total passes the cipher's limit.
  CoreResult<void> authenticate(std::span<const std::uint8_t> ciphertext);
  // Sealing: the tag.
  CoreResult<std::array<std::uint8_t, kTagBytes>> finish();
  // Opening: AuthenticationFailed kAuthenticationFailedText unless `tag` is the message's.
  CoreResult<void> verify(std::span<const std::uint8_t, kTagBytes> tag);

 private:
  explicit AeadChunks(std::unique_ptr<AeadStreamState> state);
  std::unique_ptr<AeadStreamState> state_;
};

}  // namespace corvane::vaults
