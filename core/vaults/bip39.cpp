// BIP-39 mnemonics over the English word list: encoding entropy, parsing a phrase with its
// checksum, and the seed (PBKDF2-HMAC-SHA512, salt "mnemonic", 2048 rounds, 64 bytes).
// English words are plain lower-case ASCII, so the standard's NFKD normalisation changes
// nothing for a phrase that parses.
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/vaults/bip39_words.h"
#include "core/vaults/sodium_init.h"
#include "core/vaults/vaults.h"
#include "core/util/text.h"

namespace corvane::vaults {
namespace {

CoreError invalid_phrase(std::string_view reason) {
  return CoreError::AuthenticationFailed(fmt::format("Invalid BIP-39 recovery phrase: {}", reason));
}

// The words of a phrase: split at runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text) {
  // The views point into `text`, so they are valid only as long as the caller's phrase is. Blank
  // text gives an empty list.
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    if (const std::size_t space = util::unicode_space_length(text, at); space > 0) {
      at += space;
      continue;
    }
    const std::size_t start = at;
    while (at < text.size() && util::unicode_space_length(text, at) == 0) ++at;
    words.push_back(text.substr(start, at - start));
  }
  return words;
}

// The index of a word in the sorted list, or -1.
int word_index(std::string_view word) {
  // The binary search needs the table in byte order. It finds the first entry not less than
  // `word`, so "aban" lands on "abandon" and only the equality test rejects it. Upper case isn't
  // folded and doesn't match.
  const auto it = std::lower_bound(kBip39EnglishWords.begin(), kBip39EnglishWords.end(), word);
  if (it == kBip39EnglishWords.end() || *it != word) return -1;
  return static_cast<int>(it - kBip39EnglishWords.begin());
}

// Parses the phrase into its canonical single-spaced text; the checksum is verified.
CoreResult<std::string> parse_phrase(std::string_view phrase) {
  const auto words = split_words(util::trim_unicode_space(phrase));
  const std::size_t count = words.size();
  // This bound also protects `bits`: 24 words make 264 bits, exactly its 33 bytes.
  if (count < 12 || count > 24 || count % 3 != 0) {
    return std::unexpected(invalid_phrase(
        fmt::format("mnemonic has an invalid word count: {}. Word count must be 12, 15, 18, 21, or 24", count)));
  }
  // 11 bits per word: entropy bits followed by entropy_bits / 32 checksum bits.
  std::array<std::uint8_t, 33> bits{};
  for (std::size_t w = 0; w < count; ++w) {
    const int index = word_index(words[w]);
    if (index < 0) {
      wipe(bits);
      // The word itself is part of a secret: name its position only.
      return std::unexpected(invalid_phrase(fmt::format("mnemonic contains an unknown word (word {})", w + 1)));
    }
    // Packs each index highest bit first. For the second word (w = 1), b = 0 is bit 11, which is
    // mask 0x10 in byte 1.
    for (int b = 0; b < 11; ++b) {
      if (index & (1 << (10 - b))) {
        const std::size_t bit = w * 11 + static_cast<std::size_t>(b);
        bits[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
      }
    }
  }
  // Of every 33 bits, 32 are entropy. Twelve words give 132 bits, so 16 entropy bytes and 4
  // checksum bits; 24 words give 32 bytes and 8 bits.
  const std::size_t entropy_bytes = count * 11 * 32 / 33 / 8;
  const std::size_t checksum_bits = entropy_bytes / 4;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bits.data(), entropy_bytes, digest);
  // The checksum fills the top bits of the byte after the entropy, and never more than that one
  // byte. With 4 checksum bits the mask is 0xF0, with 8 it is 0xFF.
  const std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - checksum_bits));
  const bool checksum_ok = (digest[0] & mask) == (bits[entropy_bytes] & mask);
  sodium_memzero(digest, sizeof digest);
  wipe(bits);
  if (!checksum_ok) return std::unexpected(invalid_phrase("mnemonic has an invalid checksum"));
  // PBKDF2 hashes the text byte for byte, so a doubled space or line break left in would yield a
  // different seed.
  std::string canonical;
  for (std::size_t w = 0; w < count; ++w) {
    if (w != 0) canonical.push_back(' ');
    canonical.append(words[w]);
  }
  return canonical;
}

}  // namespace

CoreResult<std::string> mnemonic_from_entropy(std::span<const std::uint8_t> entropy) {
  const std::size_t bytes = entropy.size();
  if (bytes < 16 || bytes > 32 || bytes % 4 != 0) {
    return std::unexpected(CoreError::Crypto(
        fmt::format("BIP-39 mnemonic generation error: invalid entropy length: {} bits", bytes * 8)));
  }
  std::array<std::uint8_t, 33> bits{};
  std::copy(entropy.begin(), entropy.end(), bits.begin());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(entropy.data(), bytes, digest);
  // The whole digest byte is stored, but the word loop reads only its top `bytes / 4` bits. For 16
  // bytes it stops after bit 131.
  bits[bytes] = digest[0];
  sodium_memzero(digest, sizeof digest);
  const std::size_t words = (bytes * 8 + bytes / 4) / 11;
  std::string phrase;
  for (std::size_t w = 0; w < words; ++w) {
    int index = 0;
    for (int b = 0; b < 11; ++b) {
      const std::size_t bit = w * 11 + static_cast<std::size_t>(b);
      // Reads bits in the order `parse_phrase` packs them. Eleven bits reach at most 2047, the
      // table's last index.
      index = (index << 1) | ((bits[bit / 8] >> (7 - bit % 8)) & 1);
    }
    if (w != 0) phrase.push_back(' ');
    phrase.append(kBip39EnglishWords[static_cast<std::size_t>(index)]);
  }
  wipe(bits);
  return phrase;
}

CoreResult<std::string> new_recovery_phrase() {
  // libsodium has to be initialised before its random generator is used.
  ensure_sodium();
  std::array<std::uint8_t, 16> entropy{};
  randombytes_buf(entropy.data(), entropy.size());
  auto phrase = mnemonic_from_entropy(entropy);
  wipe(entropy);
  return phrase;
}

CoreResult<std::array<std::uint8_t, 64>> bip39_seed_from_phrase(std::string_view phrase) {
  auto canonical = parse_phrase(phrase);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  std::array<std::uint8_t, 64> seed{};
  static constexpr char salt[] = "mnemonic";
  // `sizeof salt - 1` leaves out the terminating NUL, which would otherwise change every seed.
  const int ok = PKCS5_PBKDF2_HMAC(canonical->data(), static_cast<int>(canonical->size()),
                                   reinterpret_cast<const unsigned char*>(salt), sizeof salt - 1, 2048, EVP_sha512(),
                                   static_cast<int>(seed.size()), seed.data());
  // Wiped before the result is checked, so that success and failure both clear it.
  wipe(*canonical);
  if (ok != 1) {
    wipe(seed);
    return std::unexpected(invalid_phrase("seed derivation failed"));
  }
  return seed;
}

CoreResult<SecretKey> recovery_key_from_phrase(std::string_view phrase) {
  auto seed = bip39_seed_from_phrase(phrase);
  if (!seed) return std::unexpected(std::move(seed.error()));
  // The key is the leading part of the 64-byte seed. Taking other bytes would give a different key
  // for the same phrase.
  SecretKey key = SecretKey::from_bytes(std::span(*seed).first<kKeyBytes>());
  wipe(*seed);
  return key;
}

}  // namespace corvane::vaults
