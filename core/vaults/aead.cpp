// Authenticated encryption: AES-256-GCM through OpenSSL's EVP interface, XChaCha20-Poly1305
// through libsodium.
//
// The XChaCha20-Poly1305 stream is libsodium's own IETF construction taken apart into the
// public primitives it is made of: the subkey is HChaCha20 of the key and the first 16 nonce
// bytes; the Poly1305 key is the first 32 bytes of ChaCha20 block 0 under that subkey and the
// last 8 nonce bytes; the message is XORed with the key stream from block 1 on; the tag is
// Poly1305 over the associated data, zero padding to 16, the ciphertext, zero padding to 16,
// and the two lengths as little-endian u64. libsodium's IETF ChaCha20 under a 12-byte nonce
// whose first four bytes are zero carries its block counter into those bytes, which is exactly
// the original ChaCha20 with a 64-bit counter and the 8-byte nonce used here. A test holds the
// stream equal to crypto_aead_xchacha20poly1305_ietf_encrypt byte for byte.
#include <openssl/evp.h>
#include <sodium.h>

#include <climits>
#include <cstring>

#include <fmt/format.h>

#include "core/util/byte_order.h"
#include "core/vaults/sodium_init.h"
#include "core/vaults/vaults.h"

namespace corvane::vaults {
namespace {

constexpr std::uint64_t kAesGcmMaxBytes = (1ull << 36) - 32;

CoreError nonce_error(CipherKind cipher, std::size_t given) {
  if (cipher == CipherKind::Aes256Gcm) {
    return CoreError::Crypto(fmt::format("AES-256-GCM expects a 12-byte nonce, got {} bytes", given));
  }
  return CoreError::Crypto(fmt::format("XChaCha20-Poly1305 expects a 24-byte nonce, got {} bytes", given));
}

CoreError encryption_error(CipherKind cipher, std::string_view reason) {
  if (cipher == CipherKind::Aes256Gcm) return CoreError::Crypto(fmt::format("AES-GCM encryption failed: {}", reason));
  return CoreError::Crypto(fmt::format("XChaCha20 encryption failed: {}", reason));
}

CoreError authentication_error() { return CoreError::AuthenticationFailed(std::string(kAuthenticationFailedText)); }

}  // namespace

std::uint64_t max_message_bytes(CipherKind cipher) {
  if (cipher == CipherKind::Aes256Gcm) return kAesGcmMaxBytes;
  return crypto_aead_xchacha20poly1305_ietf_messagebytes_max();
}

// The state behind a sealer or opener of either cipher.
class AeadStreamState {
 public:
  ~AeadStreamState() {
    if (evp_ != nullptr) EVP_CIPHER_CTX_free(evp_);  // OpenSSL cleanses the key schedule
    sodium_memzero(subkey_, sizeof subkey_);
    sodium_memzero(&poly_, sizeof poly_);
    sodium_memzero(block_, sizeof block_);
  }

  static CoreResult<std::unique_ptr<AeadStreamState>> start(bool sealing, CipherKind cipher, const SecretKey& key,
                                                            std::span<const std::uint8_t> nonce,
                                                            std::span<const std::uint8_t> associated_data) {
    if (nonce.size() != nonce_length(cipher)) return std::unexpected(nonce_error(cipher, nonce.size()));
    ensure_sodium();
    auto state = std::unique_ptr<AeadStreamState>(new AeadStreamState(sealing, cipher));
    if (cipher == CipherKind::Aes256Gcm) {
      if (!state->start_gcm(key, nonce, associated_data)) {
        return std::unexpected(encryption_error(cipher, "cipher initialisation failed"));
      }
    } else {
      state->start_xchacha(key, nonce, associated_data);
    }
    return state;
  }

  CoreResult<void> update(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    if (output.size() < input.size()) std::abort();  // a caller's programming error
    if (input.size() > max_message_bytes(cipher_) - total_) {
      return std::unexpected(encryption_error(cipher_, "message too long"));
    }
    total_ += input.size();
    if (cipher_ == CipherKind::Aes256Gcm) {
      // EVP takes int lengths: feed at most 1 GiB at a time.
      std::size_t done = 0;
      while (done < input.size()) {
        const int step = static_cast<int>(std::min<std::size_t>(input.size() - done, 1u << 30));
        int written = 0;
        const int ok = sealing_ ? EVP_EncryptUpdate(evp_, output.data() + done, &written, input.data() + done, step)
                                : EVP_DecryptUpdate(evp_, output.data() + done, &written, input.data() + done, step);
        if (ok != 1 || written != step) return std::unexpected(encryption_error(cipher_, "cipher update failed"));
        done += static_cast<std::size_t>(step);
      }
      return {};
    }
    if (!sealing_) crypto_onetimeauth_poly1305_update(&poly_, input.data(), input.size());
    xor_key_stream(input.data(), output.data(), input.size());
    if (sealing_) crypto_onetimeauth_poly1305_update(&poly_, output.data(), input.size());
    return {};
  }

  // The computed tag (sealing, or the opener's expectation for XChaCha20-Poly1305).
  bool finish_tag(std::uint8_t tag[kTagBytes]) {
    if (cipher_ == CipherKind::Aes256Gcm) {
      unsigned char tail[16];
      int written = 0;
      if (EVP_EncryptFinal_ex(evp_, tail, &written) != 1 || written != 0) return false;
      return EVP_CIPHER_CTX_ctrl(evp_, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
    }
    static const unsigned char zeros[16] = {0};
    crypto_onetimeauth_poly1305_update(&poly_, zeros, (0x10 - total_) & 0xF);
    unsigned char lengths[16];
    util::store_le64(lengths, associated_bytes_);
    util::store_le64(lengths + 8, total_);
    crypto_onetimeauth_poly1305_update(&poly_, lengths, sizeof lengths);
    crypto_onetimeauth_poly1305_final(&poly_, tag);
    return true;
  }

  bool verify(std::span<const std::uint8_t, kTagBytes> tag) {
    if (cipher_ == CipherKind::Aes256Gcm) {
      if (EVP_CIPHER_CTX_ctrl(evp_, EVP_CTRL_GCM_SET_TAG, kTagBytes, const_cast<std::uint8_t*>(tag.data())) != 1) {
        return false;
      }
      unsigned char tail[16];
      int written = 0;
      return EVP_DecryptFinal_ex(evp_, tail, &written) == 1;
    }
    std::uint8_t expected[kTagBytes];
    finish_tag(expected);
    const bool equal = crypto_verify_16(expected, tag.data()) == 0;
    sodium_memzero(expected, sizeof expected);
    return equal;
  }

 private:
  AeadStreamState(bool sealing, CipherKind cipher) : sealing_(sealing), cipher_(cipher) {}

  bool start_gcm(const SecretKey& key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ad) {
    evp_ = EVP_CIPHER_CTX_new();
    if (evp_ == nullptr) return false;
    const auto init = sealing_ ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    if (init(evp_, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) return false;
    if (EVP_CIPHER_CTX_ctrl(evp_, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1) return false;
    if (init(evp_, nullptr, nullptr, key.data(), nonce.data()) != 1) return false;
    std::size_t done = 0;
    while (done < ad.size()) {
      const int step = static_cast<int>(std::min<std::size_t>(ad.size() - done, 1u << 30));
      int written = 0;
      const int ok = sealing_ ? EVP_EncryptUpdate(evp_, nullptr, &written, ad.data() + done, step)
                              : EVP_DecryptUpdate(evp_, nullptr, &written, ad.data() + done, step);
      if (ok != 1) return false;
      done += static_cast<std::size_t>(step);
    }
    return true;
  }

  void start_xchacha(const SecretKey& key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ad) {
    crypto_core_hchacha20(subkey_, nonce.data(), key.data(), nullptr);
    std::memcpy(stream_nonce_, nonce.data() + 16, sizeof stream_nonce_);
    unsigned char block0[64];
    crypto_stream_chacha20(block0, sizeof block0, stream_nonce_, subkey_);
    crypto_onetimeauth_poly1305_init(&poly_, block0);
    sodium_memzero(block0, sizeof block0);
    static const unsigned char zeros[16] = {0};
    crypto_onetimeauth_poly1305_update(&poly_, ad.data(), ad.size());
    crypto_onetimeauth_poly1305_update(&poly_, zeros, (0x10 - ad.size()) & 0xF);
    associated_bytes_ = ad.size();
    counter_ = 1;
    block_used_ = 64;
  }

  // XORs the key stream into `in`, continuing where the previous call stopped.
  void xor_key_stream(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
    std::size_t done = 0;
    while (done < length && block_used_ < 64) {  // the rest of a started block
      out[done] = in[done] ^ block_[block_used_++];
      ++done;
    }
    const std::size_t whole = (length - done) / 64 * 64;
    if (whole > 0) {
      crypto_stream_chacha20_xor_ic(out + done, in + done, whole, stream_nonce_, counter_, subkey_);
      counter_ += whole / 64;
      done += whole;
    }
    if (done < length) {  // start one more block and keep what is left of it
      static const unsigned char zeros[64] = {0};
      crypto_stream_chacha20_xor_ic(block_, zeros, 64, stream_nonce_, counter_, subkey_);
      ++counter_;
      block_used_ = 0;
      while (done < length) {
        out[done] = in[done] ^ block_[block_used_++];
        ++done;
      }
    }
  }

  bool sealing_;
  CipherKind cipher_;
  std::uint64_t total_ = 0;
  EVP_CIPHER_CTX* evp_ = nullptr;
  // XChaCha20-Poly1305
  unsigned char subkey_[32] = {0};
  unsigned char stream_nonce_[8] = {0};
  crypto_onetimeauth_poly1305_state poly_{};
  unsigned char block_[64] = {0};
  std::size_t block_used_ = 64;
  std::uint64_t counter_ = 1;
  std::uint64_t associated_bytes_ = 0;
};

// ---- Sealer / opener ---------------------------------------------------------------------

AeadSealer::AeadSealer(std::unique_ptr<AeadStreamState> state) : state_(std::move(state)) {}
AeadSealer::AeadSealer(AeadSealer&&) noexcept = default;
AeadSealer& AeadSealer::operator=(AeadSealer&&) noexcept = default;
AeadSealer::~AeadSealer() = default;

CoreResult<AeadSealer> AeadSealer::start(CipherKind cipher, const SecretKey& key, std::span<const std::uint8_t> nonce,
                                         std::span<const std::uint8_t> associated_data) {
  auto state = AeadStreamState::start(true, cipher, key, nonce, associated_data);
  if (!state) return std::unexpected(std::move(state.error()));
  return AeadSealer(std::move(*state));
}

CoreResult<void> AeadSealer::update(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  return state_->update(input, output);
}

CoreResult<std::array<std::uint8_t, kTagBytes>> AeadSealer::finish() {
  std::array<std::uint8_t, kTagBytes> tag{};
  if (!state_->finish_tag(tag.data())) {
    return std::unexpected(CoreError::Crypto("AES-GCM encryption failed: cipher finalisation failed"));
  }
  state_.reset();
  return tag;
}

AeadOpener::AeadOpener(std::unique_ptr<AeadStreamState> state) : state_(std::move(state)) {}
AeadOpener::AeadOpener(AeadOpener&&) noexcept = default;
AeadOpener& AeadOpener::operator=(AeadOpener&&) noexcept = default;
AeadOpener::~AeadOpener() = default;

CoreResult<AeadOpener> AeadOpener::start(CipherKind cipher, const SecretKey& key, std::span<const std::uint8_t> nonce,
                                         std::span<const std::uint8_t> associated_data) {
  auto state = AeadStreamState::start(false, cipher, key, nonce, associated_data);
  if (!state) return std::unexpected(std::move(state.error()));
  return AeadOpener(std::move(*state));
}

CoreResult<void> AeadOpener::update(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  // Opening has no message limit of its own beyond the sealer's; a longer input cannot
  // authenticate, so report it as such.
  auto done = state_->update(input, output);
  if (!done) return std::unexpected(authentication_error());
  return {};
}

CoreResult<void> AeadOpener::finish(std::span<const std::uint8_t, kTagBytes> tag) {
  const bool ok = state_->verify(tag);
  state_.reset();
  if (!ok) return std::unexpected(authentication_error());
  return {};
}

// ---- Whole buffers -----------------------------------------------------------------------

CoreResult<std::vector<std::uint8_t>> aead_encrypt(CipherKind cipher, const SecretKey& key,
                                                   std::span<const std::uint8_t> nonce,
                                                   std::span<const std::uint8_t> plaintext,
                                                   std::span<const std::uint8_t> associated_data) {
  if (nonce.size() != nonce_length(cipher)) return std::unexpected(nonce_error(cipher, nonce.size()));
  if (plaintext.size() > max_message_bytes(cipher)) {
    return std::unexpected(encryption_error(cipher, "message too long"));
  }
  std::vector<std::uint8_t> sealed(plaintext.size() + kTagBytes);
  if (cipher == CipherKind::XChaCha20Poly1305) {
    ensure_sodium();
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &written, plaintext.data(), plaintext.size(),
                                                   associated_data.data(), associated_data.size(), nullptr,
                                                   nonce.data(), key.data()) != 0) {
      return std::unexpected(encryption_error(cipher, "message too long"));
    }
    return sealed;
  }
  auto sealer = AeadSealer::start(cipher, key, nonce, associated_data);
  if (!sealer) return std::unexpected(std::move(sealer.error()));
  if (auto step = sealer->update(plaintext, std::span(sealed).first(plaintext.size())); !step) {
    return std::unexpected(std::move(step.error()));
  }
  auto tag = sealer->finish();
  if (!tag) return std::unexpected(std::move(tag.error()));
  std::memcpy(sealed.data() + plaintext.size(), tag->data(), kTagBytes);
  return sealed;
}

CoreResult<std::vector<std::uint8_t>> aead_decrypt(CipherKind cipher, const SecretKey& key,
                                                   std::span<const std::uint8_t> nonce,
                                                   std::span<const std::uint8_t> sealed,
                                                   std::span<const std::uint8_t> associated_data) {
  if (nonce.size() != nonce_length(cipher)) return std::unexpected(nonce_error(cipher, nonce.size()));
  if (sealed.size() < kTagBytes) return std::unexpected(authentication_error());
  const std::size_t length = sealed.size() - kTagBytes;
  std::vector<std::uint8_t> plaintext(length);
  if (cipher == CipherKind::XChaCha20Poly1305) {
    ensure_sodium();
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &written, nullptr, sealed.data(), sealed.size(),
                                                   associated_data.data(), associated_data.size(), nonce.data(),
                                                   key.data()) != 0) {
      return std::unexpected(authentication_error());
    }
    return plaintext;
  }
  auto opener = AeadOpener::start(cipher, key, nonce, associated_data);
  if (!opener) return std::unexpected(std::move(opener.error()));
  const auto fail = [&] {
    wipe(plaintext);  // never hand out (or leave in freed memory) unauthenticated plaintext
    return std::unexpected(authentication_error());
  };
  if (!opener->update(sealed.first(length), plaintext)) return fail();
  if (!opener->finish(sealed.subspan(length).first<kTagBytes>())) return fail();
  return plaintext;
}

}  // namespace corvane::vaults
