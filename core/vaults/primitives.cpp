// Cipher names, key material, random bytes, Argon2id and hexadecimal text.
#include <argon2.h>
#include <sodium.h>
#include <sys/mman.h>

#include <cstdlib>

#include <fmt/format.h>

#include "core/util/text.h"
#include "core/vaults/sodium_init.h"
#include "core/vaults/vaults.h"

namespace corvane::vaults {

void ensure_sodium() {
  // sodium_init is thread-safe and idempotent; a failure means no secure random source, which
  // nothing here can work without.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

// ---- Cipher identifier -------------------------------------------------------------------

std::string_view cipher_name(CipherKind cipher) {
  return cipher == CipherKind::XChaCha20Poly1305 ? "xchacha20-poly1305" : "aes-256-gcm";
}

std::size_t nonce_length(CipherKind cipher) { return cipher == CipherKind::Aes256Gcm ? 12 : 24; }

CipherKind cipher_id_from_name(std::string_view name) {
  // Full Unicode lower-casing maps nothing but A-Z (and the Kelvin sign, to "k", which no
  // name holds) onto the ASCII letters of the three names, so ASCII lower-casing decides alike.
  const std::string lower = util::ascii_lower(name);
  if (lower == "chacha20" || lower == "xchacha20" || lower == "xchacha20-poly1305") {
    return CipherKind::XChaCha20Poly1305;
  }
  return CipherKind::Aes256Gcm;
}

CoreResult<CipherKind> cipher_from_id(std::uint8_t id) {
  if (id == 1) return CipherKind::Aes256Gcm;
  if (id == 2) return CipherKind::XChaCha20Poly1305;
  return std::unexpected(CoreError::Crypto(fmt::format("Unknown cipher type identifier: {}", id)));
}

// ---- Key material ------------------------------------------------------------------------

void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

void wipe(std::string& text) {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_); }

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    wipe(other.bytes_);
  }
  return *this;
}

SecretKey::~SecretKey() { wipe(bytes_); }

SecretKey SecretKey::from_bytes(std::span<const std::uint8_t, kKeyBytes> bytes) {
  SecretKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  return key;
}

// ---- Random material ---------------------------------------------------------------------

std::array<std::uint8_t, kSaltBytes> random_salt() {
  ensure_sodium();
  std::array<std::uint8_t, kSaltBytes> salt{};
  randombytes_buf(salt.data(), salt.size());
  return salt;
}

std::vector<std::uint8_t> random_nonce(CipherKind cipher) {
  ensure_sodium();
  std::vector<std::uint8_t> nonce(nonce_length(cipher));
  randombytes_buf(nonce.data(), nonce.size());
  return nonce;
}

// ---- Key derivation ----------------------------------------------------------------------

std::optional<std::string_view> kdf_params_fault(const KdfParams& params) {
  // The bounds of Argon2 itself, in the order in which they are reported.
  if (params.memory_kib < 8 || static_cast<std::uint64_t>(params.memory_kib) < 8ull * params.lanes) {
    return "memory cost is too small";
  }
  if (params.iterations == 0) return "time cost is too small";
  if (params.lanes > 16777215) return "too many threads";
  if (params.lanes == 0) return "not enough threads";
  // Our own caps on what a header may demand.
  if (params.memory_kib > kMaxMemoryKib) return "memory cost is too large";
  if (params.iterations > kMaxIterations) return "time cost is too large";
  if (params.lanes > kMaxLanes) return "too many threads";
  return std::nullopt;
}

namespace {

// Argon2's working memory (64 MiB at the written costs) is taken from the kernel in huge
// pages where it offers them: faulting it in page by page cost about as much as the hashing.
// The library wipes the memory before it hands it back.
int allocate_kdf_memory(std::uint8_t** memory, std::size_t bytes) {
  void* region = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) {
    *memory = nullptr;  // the library reports its allocation error
    return ARGON2_MEMORY_ALLOCATION_ERROR;
  }
  (void)::madvise(region, bytes, MADV_HUGEPAGE);  // only a hint
  *memory = static_cast<std::uint8_t*>(region);
  return ARGON2_OK;
}

void free_kdf_memory(std::uint8_t* memory, std::size_t bytes) { (void)::munmap(memory, bytes); }

}  // namespace

CoreResult<SecretKey> derive_key_argon2(std::string_view passphrase, std::span<const std::uint8_t> salt,
                                        const KdfParams& params) {
  if (passphrase.empty()) return std::unexpected(CoreError::Crypto("Passphrase cannot be empty"));
  if (auto fault = kdf_params_fault(params)) {
    return std::unexpected(CoreError::Crypto(fmt::format("Invalid Argon2 parameters: {}", *fault)));
  }
  SecretKey key;
  argon2_context context{};
  context.out = key.data();
  context.outlen = static_cast<std::uint32_t>(kKeyBytes);
  // libargon2 neither keeps nor changes the password without ARGON2_FLAG_CLEAR_PASSWORD.
  context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(passphrase.data()));
  context.pwdlen = static_cast<std::uint32_t>(passphrase.size());
  context.salt = const_cast<std::uint8_t*>(salt.data());
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.t_cost = params.iterations;
  context.m_cost = params.memory_kib;
  context.lanes = params.lanes;
  context.threads = params.lanes;
  context.version = ARGON2_VERSION_13;
  // The library wipes its working memory before freeing it (its default).
  context.flags = ARGON2_DEFAULT_FLAGS;
  context.allocate_cbk = allocate_kdf_memory;
  context.free_cbk = free_kdf_memory;
  if (passphrase.size() > 0xFFFFFFFFull || salt.size() > 0xFFFFFFFFull) {
    return std::unexpected(CoreError::Crypto("Argon2 key derivation error: input too long"));
  }
  const int status = argon2_ctx(&context, Argon2_id);
  if (status != ARGON2_OK) {
    return std::unexpected(
        CoreError::Crypto(fmt::format("Argon2 key derivation error: {}", argon2_error_message(status))));
  }
  return key;
}

// ---- Hexadecimal text --------------------------------------------------------------------

std::string hex_encode(std::span<const std::uint8_t> bytes) { return util::hex_lower(bytes.data(), bytes.size()); }

}  // namespace corvane::vaults
