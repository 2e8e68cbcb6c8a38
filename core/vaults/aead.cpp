// Authenticated encryption: AES-256-GCM through OpenSSL's EVP interface, XChaCha20-Poly1305
// through libsodium (the one-shot calls and HChaCha20) and OpenSSL (the streamed bulk).
//
// The streamed XChaCha20-Poly1305 is libsodium's own IETF construction taken apart into the
// primitives it is made of: the subkey is HChaCha20 of the key and the first 16 nonce bytes;
// the Poly1305 key is the first 32 bytes of ChaCha20 block 0 under that subkey and the last 8
// nonce bytes; the message is XORed with the key stream from block 1 on; the tag is Poly1305
// over the associated data, zero padding to 16, the ciphertext, zero padding to 16, and the
// two lengths as little-endian u64. The ChaCha20 there is the original one with a 64-bit block
// counter in state words 12 and 13 and the 8-byte nonce in words 14 and 15 (libsodium's IETF
// variant under a nonce whose first four bytes are zero carries into those bytes, which is the
// same). OpenSSL's ChaCha20 takes a 16-byte IV that fills words 12 to 15 and carries its
// 32-bit counter into word 13, so the IV "counter as le64, then the 8 nonce bytes" gives the
// same key stream at any block. The bulk goes through OpenSSL's ChaCha20 and Poly1305 because
// they use the widest vector units of the CPU, where libsodium's stop at AVX2: about three
// times the rate here. Tests hold the stream equal to crypto_aead_xchacha20poly1305_ietf_encrypt
// byte for byte, and the key stream equal to libsodium's across the 32-bit counter carry.
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "core/util/byte_order.h"
#include "core/vaults/aead.h"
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

// OpenSSL's ChaCha20 and Poly1305, fetched once for the process (the objects are read-only and
// shared by every context made from them).
const EVP_CIPHER* chacha20_cipher() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
  return cipher;
}
EVP_MAC* poly1305_mac() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  return mac;
}

// The 16-byte IV of OpenSSL's ChaCha20 for block `counter` under the 8-byte nonce.
void chacha20_iv(std::uint8_t iv[16], std::uint64_t counter, const std::uint8_t nonce[8]) {
  util::store_le64(iv, counter);
  std::memcpy(iv + 8, nonce, 8);
}

// Runs EVP_EncryptUpdate over any length (EVP takes int lengths: at most 1 GiB at a time).
bool cipher_update(EVP_CIPHER_CTX* context, bool encrypting, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const int step = static_cast<int>(std::min<std::size_t>(length - done, 1u << 30));
    int written = 0;
    const int ok = encrypting ? EVP_EncryptUpdate(context, out + done, &written, in + done, step)
                              : EVP_DecryptUpdate(context, out + done, &written, in + done, step);
    if (ok != 1 || written != step) return false;
    done += static_cast<std::size_t>(step);
  }
  return true;
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }  // cleanses the key
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

}  // namespace

// The state behind a sealer, opener or chunked pass of either cipher.
class AeadStreamState {
 public:
  ~AeadStreamState() {
    sodium_memzero(subkey_, sizeof subkey_);
    if (mac_ != nullptr) EVP_MAC_CTX_free(mac_);  // OpenSSL cleanses the Poly1305 key
  }

  static CoreResult<std::unique_ptr<AeadStreamState>> start(bool sealing, CipherKind cipher, const SecretKey& key,
                                                            std::span<const std::uint8_t> nonce,
                                                            std::span<const std::uint8_t> associated_data) {
    if (nonce.size() != nonce_length(cipher)) return std::unexpected(nonce_error(cipher, nonce.size()));
    ensure_sodium();
    auto state = std::unique_ptr<AeadStreamState>(new AeadStreamState(sealing, cipher));
    const bool started = cipher == CipherKind::Aes256Gcm ? state->start_gcm(key, nonce, associated_data)
                                                         : state->start_xchacha(key, nonce, associated_data);
    if (!started) return std::unexpected(encryption_error(cipher, "cipher initialisation failed"));
    return state;
  }

  bool sealing() const { return sealing_; }
  CipherKind cipher() const { return cipher_; }
  bool parallel() const { return cipher_ == CipherKind::XChaCha20Poly1305; }

  // The in-order stream of AeadSealer / AeadOpener: cipher and tag together.
  CoreResult<void> update(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    if (output.size() < input.size()) std::abort();  // a caller's programming error
    if (cipher_ == CipherKind::Aes256Gcm) return gcm_update(input.data(), output.data(), input.size());
    if (auto counted = count(input.size()); !counted) return counted;
    if (!sealing_ && !mac_update(input.data(), input.size())) return update_error();
    if (!cipher_update(stream_.get(), true, input.data(), output.data(), input.size())) return update_error();
    if (sealing_ && !mac_update(output.data(), input.size())) return update_error();
    return {};
  }

  // A chunk of a chunked pass, in place. XChaCha20: any 64-byte aligned offset, any thread.
  CoreResult<void> transform(std::uint64_t offset, std::span<std::uint8_t> bytes) {
    if (cipher_ == CipherKind::Aes256Gcm) return gcm_update(bytes.data(), bytes.data(), bytes.size());
    if (offset % 64 != 0) std::abort();  // a caller's programming error
    CipherContext context(EVP_CIPHER_CTX_new());
    std::uint8_t iv[16];
    chacha20_iv(iv, 1 + offset / 64, stream_nonce_);
    const bool ok = context != nullptr && EVP_EncryptInit_ex2(context.get(), chacha20_cipher(), subkey_, iv, nullptr) == 1 &&
                    cipher_update(context.get(), true, bytes.data(), bytes.data(), bytes.size());
    if (!ok) return update_error();
    return {};
  }

  CoreResult<void> authenticate(std::span<const std::uint8_t> ciphertext) {
    if (cipher_ == CipherKind::Aes256Gcm) return {};
    if (auto counted = count(ciphertext.size()); !counted) return counted;
    if (!mac_update(ciphertext.data(), ciphertext.size())) return update_error();
    return {};
  }

  // The computed tag (sealing, or the opener's expectation for XChaCha20-Poly1305).
  bool finish_tag(std::uint8_t tag[kTagBytes]) {
    if (cipher_ == CipherKind::Aes256Gcm) {
      unsigned char tail[16];
      int written = 0;
      if (EVP_EncryptFinal_ex(stream_.get(), tail, &written) != 1 || written != 0) return false;
      return EVP_CIPHER_CTX_ctrl(stream_.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
    }
    static const unsigned char zeros[16] = {0};
    unsigned char lengths[16];
    util::store_le64(lengths, associated_bytes_);
    util::store_le64(lengths + 8, total_);
    std::size_t written = 0;
    return mac_update(zeros, (0x10 - total_) & 0xF) && mac_update(lengths, sizeof lengths) &&
           EVP_MAC_final(mac_, tag, &written, kTagBytes) == 1 && written == kTagBytes;
  }

  bool verify(std::span<const std::uint8_t, kTagBytes> tag) {
    if (cipher_ == CipherKind::Aes256Gcm) {
      if (EVP_CIPHER_CTX_ctrl(stream_.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, const_cast<std::uint8_t*>(tag.data())) !=
          1) {
        return false;
      }
      unsigned char tail[16];
      int written = 0;
      return EVP_DecryptFinal_ex(stream_.get(), tail, &written) == 1;
    }
    std::uint8_t expected[kTagBytes];
    const bool computed = finish_tag(expected);
    const bool equal = computed && crypto_verify_16(expected, tag.data()) == 0;
    sodium_memzero(expected, sizeof expected);
    return equal;
  }

 private:
  AeadStreamState(bool sealing, CipherKind cipher) : sealing_(sealing), cipher_(cipher) {}

  std::unexpected<CoreError> update_error() const {
    return std::unexpected(encryption_error(cipher_, "cipher update failed"));
  }

  // Counts message bytes against the cipher's limit (in message order).
  CoreResult<void> count(std::size_t length) {
    if (length > max_message_bytes(cipher_) - total_) {
      return std::unexpected(encryption_error(cipher_, "message too long"));
    }
    total_ += length;
    return {};
  }

  CoreResult<void> gcm_update(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
    if (auto counted = count(length); !counted) return counted;
    if (!cipher_update(stream_.get(), sealing_, in, out, length)) return update_error();
    return {};
  }

  bool mac_update(const std::uint8_t* bytes, std::size_t length) {
    return length == 0 || EVP_MAC_update(mac_, bytes, length) == 1;
  }

  bool start_gcm(const SecretKey& key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ad) {
    stream_.reset(EVP_CIPHER_CTX_new());
    if (stream_ == nullptr) return false;
    EVP_CIPHER_CTX* evp = stream_.get();
    const auto init = sealing_ ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    if (init(evp, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) return false;
    if (EVP_CIPHER_CTX_ctrl(evp, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1) return false;
    if (init(evp, nullptr, nullptr, key.data(), nonce.data()) != 1) return false;
    std::size_t done = 0;
    while (done < ad.size()) {
      const int step = static_cast<int>(std::min<std::size_t>(ad.size() - done, 1u << 30));
      int written = 0;
      const int ok = sealing_ ? EVP_EncryptUpdate(evp, nullptr, &written, ad.data() + done, step)
                              : EVP_DecryptUpdate(evp, nullptr, &written, ad.data() + done, step);
      if (ok != 1) return false;
      done += static_cast<std::size_t>(step);
    }
    return true;
  }

  bool start_xchacha(const SecretKey& key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ad) {
    if (chacha20_cipher() == nullptr || poly1305_mac() == nullptr) return false;
    crypto_core_hchacha20(subkey_, nonce.data(), key.data(), nullptr);
    std::memcpy(stream_nonce_, nonce.data() + 16, sizeof stream_nonce_);
    // Block 0 gives the Poly1305 key; the stream context then stands at block 1.
    std::uint8_t iv[16];
    chacha20_iv(iv, 0, stream_nonce_);
    stream_.reset(EVP_CIPHER_CTX_new());
    if (stream_ == nullptr || EVP_EncryptInit_ex2(stream_.get(), chacha20_cipher(), subkey_, iv, nullptr) != 1) {
      return false;
    }
    unsigned char block0[64] = {0};
    const bool keyed = cipher_update(stream_.get(), true, block0, block0, sizeof block0) &&
                       (mac_ = EVP_MAC_CTX_new(poly1305_mac())) != nullptr && EVP_MAC_init(mac_, block0, 32, nullptr) == 1;
    sodium_memzero(block0, sizeof block0);
    if (!keyed) return false;
    static const unsigned char zeros[16] = {0};
    associated_bytes_ = ad.size();
    return mac_update(ad.data(), ad.size()) && mac_update(zeros, (0x10 - ad.size()) & 0xF);
  }

  bool sealing_;
  CipherKind cipher_;
  std::uint64_t total_ = 0;  // message bytes counted so far
  // AES-256-GCM: the whole pass; XChaCha20-Poly1305: the in-order key stream from block 1.
  CipherContext stream_;
  // XChaCha20-Poly1305
  unsigned char subkey_[32] = {0};
  unsigned char stream_nonce_[8] = {0};
  EVP_MAC_CTX* mac_ = nullptr;
  std::uint64_t associated_bytes_ = 0;
};

std::uint64_t max_message_bytes(CipherKind cipher) {
  if (cipher == CipherKind::Aes256Gcm) return kAesGcmMaxBytes;
  return crypto_aead_xchacha20poly1305_ietf_messagebytes_max();
}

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
    return std::unexpected(encryption_error(state_->cipher(), "cipher finalisation failed"));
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

// ---- Chunked passes ----------------------------------------------------------------------

AeadChunks::AeadChunks(std::unique_ptr<AeadStreamState> state) : state_(std::move(state)) {}
AeadChunks::AeadChunks(AeadChunks&&) noexcept = default;
AeadChunks& AeadChunks::operator=(AeadChunks&&) noexcept = default;
AeadChunks::~AeadChunks() = default;

CoreResult<AeadChunks> AeadChunks::start(bool sealing, CipherKind cipher, const SecretKey& key,
                                         std::span<const std::uint8_t> nonce,
                                         std::span<const std::uint8_t> associated_data) {
  auto state = AeadStreamState::start(sealing, cipher, key, nonce, associated_data);
  if (!state) return std::unexpected(std::move(state.error()));
  return AeadChunks(std::move(*state));
}

bool AeadChunks::sealing() const { return state_->sealing(); }
bool AeadChunks::parallel() const { return state_->parallel(); }

CoreResult<void> AeadChunks::transform(std::uint64_t offset, std::span<std::uint8_t> bytes) {
  return state_->transform(offset, bytes);
}

CoreResult<void> AeadChunks::authenticate(std::span<const std::uint8_t> ciphertext) {
  return state_->authenticate(ciphertext);
}

CoreResult<std::array<std::uint8_t, kTagBytes>> AeadChunks::finish() {
  std::array<std::uint8_t, kTagBytes> tag{};
  if (!state_->finish_tag(tag.data())) {
    return std::unexpected(encryption_error(state_->cipher(), "cipher finalisation failed"));
  }
  return tag;
}

CoreResult<void> AeadChunks::verify(std::span<const std::uint8_t, kTagBytes> tag) {
  if (!state_->verify(tag)) return std::unexpected(authentication_error());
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
