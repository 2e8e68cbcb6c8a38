// The vault primitives against independent implementations: AES-256-GCM against the NIST
// vectors shipped by python3-cryptography-vectors (read where Debian installs them), and
// BIP-39, Argon2id and XChaCha20-Poly1305 against python3-mnemonic, the argon2 tool and PyNaCl
// (values in tests/fixtures/vaults/known_answers.json, written once by make_known_answers.py
// in that folder). Also the parameter checks, error texts and the streamed AEAD's equality
// with the one-shot calls.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/vaults/aead.h"
#include "core/vaults/bip39_words.h"
#include "core/vaults/vaults.h"
#include "test_support.h"

namespace {

namespace vaults = corvane::vaults;
using Bytes = std::vector<std::uint8_t>;
using corvane::CoreError;

// Each step reads two digits in base 16, so "0fa0" gives 0x0F, 0xA0. The loop bound i + 1 < size
// keeps substr on whole pairs: an odd last digit is dropped and an empty string gives no bytes. A
// pair that starts with a non-hex character makes std::stoi throw, which fails the running test.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The fixed-extent span takes exactly 32 bytes from the start of the vector and checks nothing, so
// callers must pass at least 32.
vaults::SecretKey key_of(const Bytes& bytes) {
  return vaults::SecretKey::from_bytes(std::span<const std::uint8_t, 32>(bytes.data(), 32));
}

// The lambda runs once, on the first call, and later calls share the parsed document. A missing or
// malformed file makes parse throw in whichever test asks first.
const nlohmann::json& known_answers() {
  static const nlohmann::json data = [] {
    std::ifstream in(std::string(QRV_FIXTURES_DIR) + "/vaults/known_answers.json");
    return nlohmann::json::parse(in);
  }();
  return data;
}

// Seals or opens through the streaming interface, cutting the input at the given points.
Bytes seal_in_pieces(vaults::CipherKind cipher, const vaults::SecretKey& key, const Bytes& nonce, const Bytes& plain,
                     const Bytes& ad, const std::vector<std::size_t>& cuts) {
  // The cipher, nonce and associated data are fixed here, before the first byte of text. The
  // result is the ciphertext followed by the 16-byte tag, the same layout aead_encrypt returns, so
  // callers can compare the two directly.
  auto sealer = vaults::AeadSealer::start(cipher, key, nonce, ad);
  EXPECT_TRUE(sealer);
  Bytes out(plain.size());
  std::size_t at = 0;
  // Cuts are offsets from the start of the text, not piece lengths. For 20 bytes and cuts {1, 7,
  // 16, 33} the pieces are 0-1, 1-7, 7-16 and 16-20, as 33 is clamped to 20.
  for (std::size_t cut : cuts) {
    cut = std::min(cut, plain.size());
    // A cut behind the current position would make cut - at wrap around, so it is skipped. A
    // repeated cut passes and becomes an update with no bytes, which the sealer has to accept.
    if (cut < at) continue;
    EXPECT_TRUE(sealer->update(std::span(plain).subspan(at, cut - at), std::span(out).subspan(at)));
    at = cut;
  }
  // The rest after the last cut. When the cuts already reached the end this is one more empty
  // update, and with no cuts it is the whole text.
  EXPECT_TRUE(sealer->update(std::span(plain).subspan(at), std::span(out).subspan(at)));
  auto tag = sealer->finish();
  EXPECT_TRUE(tag);
  out.insert(out.end(), tag->begin(), tag->end());
  return out;
}

// Returns the plaintext only if the tag at the end of the input verifies, otherwise nullopt. The
// input must hold at least the 16 tag bytes, or the length below wraps, and piece must not be
// zero, or the loop never advances.
std::optional<Bytes> open_in_pieces(vaults::CipherKind cipher, const vaults::SecretKey& key, const Bytes& nonce,
                                    const Bytes& sealed, const Bytes& ad, std::size_t piece) {
  auto opener = vaults::AeadOpener::start(cipher, key, nonce, ad);
  EXPECT_TRUE(opener);
  const std::size_t length = sealed.size() - 16;
  Bytes out(length);
  for (std::size_t at = 0; at < length; at += piece) {
    const std::size_t n = std::min(piece, length - at);
    EXPECT_TRUE(opener->update(std::span(sealed).subspan(at, n), std::span(out).subspan(at)));
  }
  // The bytes in out were written before this check, so they count as plaintext only once finish
  // has accepted the tag.
  if (!opener->finish(std::span(sealed).subspan(length).first<16>())) return std::nullopt;
  return out;
}

TEST(VaultCipherNames, NamesAndHeaderBytes) {
  // Names match whole and without regard to case, and blanks are not trimmed. A name that is not
  // recognised gives AES-256-GCM instead of an error, and "chacha20-poly1305" is one of those: it
  // is not an alias of the extended-nonce cipher.
  const std::pair<std::string, vaults::CipherKind> cases[] = {
      {"xchacha20-poly1305", vaults::CipherKind::XChaCha20Poly1305},
      {"XCHACHA20-POLY1305", vaults::CipherKind::XChaCha20Poly1305},
      {"XChaCha20-Poly1305", vaults::CipherKind::XChaCha20Poly1305},
      {"CHACHA20", vaults::CipherKind::XChaCha20Poly1305},
      {"xchacha20", vaults::CipherKind::XChaCha20Poly1305},
      {" chacha20", vaults::CipherKind::Aes256Gcm},
      {"chacha20 ", vaults::CipherKind::Aes256Gcm},
      {"chacha20-poly1305", vaults::CipherKind::Aes256Gcm},
      {"aes-128-gcm", vaults::CipherKind::Aes256Gcm},
      {"aes-256-gcm", vaults::CipherKind::Aes256Gcm},
      {"", vaults::CipherKind::Aes256Gcm},
  };
  for (const auto& [name, kind] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(vaults::cipher_id_from_name(name), kind);
  }
  EXPECT_EQ(vaults::cipher_name(vaults::CipherKind::Aes256Gcm), "aes-256-gcm");
  EXPECT_EQ(vaults::cipher_name(vaults::CipherKind::XChaCha20Poly1305), "xchacha20-poly1305");
  EXPECT_EQ(*vaults::cipher_from_id(1), vaults::CipherKind::Aes256Gcm);
  EXPECT_EQ(*vaults::cipher_from_id(2), vaults::CipherKind::XChaCha20Poly1305);
  // Unlike names, header bytes have no fallback: the values on either side of the two known ids,
  // and the largest byte, must be refused. The ids are kept as int so that to_string prints a
  // number for the expected message.
  for (const int id : {0, 3, 255}) {
    auto r = vaults::cipher_from_id(static_cast<std::uint8_t>(id));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Cryptographic error: Unknown cipher type identifier: " + std::to_string(id));
  }
}

TEST(VaultRandom, SaltsAndNoncesHaveTheirSizesAndDiffer) {
  EXPECT_EQ(vaults::random_nonce(vaults::CipherKind::Aes256Gcm).size(), 12u);
  EXPECT_EQ(vaults::random_nonce(vaults::CipherKind::XChaCha20Poly1305).size(), 24u);
  // A set drops duplicates, so 50 entries mean no nonce repeated. With 12 random bytes a chance
  // repeat among 50 draws is far too unlikely to make this test flaky.
  std::set<Bytes> seen;
  for (int i = 0; i < 50; ++i) seen.insert(vaults::random_nonce(vaults::CipherKind::Aes256Gcm));
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_NE(vaults::random_salt(), vaults::random_salt());
}

TEST(VaultHex, LowerCaseDigitsInByteOrder) {
  // 0x00 and 0x0F check that each byte keeps its leading zero; without it the text would be
  // shorter and could not be split back into bytes.
  EXPECT_EQ(vaults::hex_encode(Bytes{0x00, 0x0F, 0xA0}), "000fa0");
  EXPECT_EQ(vaults::hex_encode(Bytes{}), "");
  EXPECT_EQ(vaults::hex_encode(Bytes(16, 0xAB)).size(), 32u);
}

TEST(VaultArgon2, ParameterChecksInTheirOrder) {
  const Bytes salt(16, 7);
  struct Case {
    // Written as memory in KiB, iterations, lanes.
    vaults::KdfParams params;
    std::string reason;  // empty: accepted
  };
  // The memory floor is 8 KiB per lane: 4 lanes need 32, so 31 fails, and one lane needs 8, so 7
  // fails. It is tested before the lane count: 16777216 lanes need 134217728 KiB, so with 65536
  // the memory is blamed, while with exactly 134217728 the lanes are. That last row is also above
  // the memory cap, which shows that the lane fault is reported ahead of it.
  const Case cases[] = {
      {{8, 3, 1}, ""},
      {{31, 3, 4}, "memory cost is too small"},
      {{7, 3, 1}, "memory cost is too small"},
      {{65536, 0, 4}, "time cost is too small"},
      {{65536, 3, 0}, "not enough threads"},
      {{134217728, 3, 16777216}, "too many threads"},
      {{65536, 3, 16777216}, "memory cost is too small"},
      // Caps on what a header may ask for.
      {{1048576 + 1, 3, 4}, "memory cost is too large"},
      {{0xFFFFFFFFu, 3, 4}, "memory cost is too large"},
      {{65536, 65, 4}, "time cost is too large"},
      {{65536, 0xFFFFFFFFu, 4}, "time cost is too large"},
      {{65536, 3, 65}, "too many threads"},
      {{1048576, 64, 64}, ""},  // at the caps: checks pass (not derived here)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.memory_kib);
    SCOPED_TRACE(c.params.lanes);
    const auto fault = vaults::kdf_params_fault(c.params);
    if (c.reason.empty()) {
      // The streamed *fault is evaluated only when the expectation fails, which is when fault
      // holds a value.
      EXPECT_FALSE(fault) << *fault;
      continue;
    }
    ASSERT_TRUE(fault);
    EXPECT_EQ(*fault, c.reason);
    // The same parameters go through the derivation too, so the check and the function that relies
    // on it cannot drift apart. The huge costs in the table must be refused before work starts, or
    // this line would try to spend them.
    auto key = vaults::derive_key_argon2("pass", salt, c.params);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind(), CoreError::Kind::Crypto);
    EXPECT_EQ(key.error().text(), "Invalid Argon2 parameters: " + c.reason);
  }
  // The lowest accepted costs really derive, so the floor in the table is a usable setting and not
  // just one that passes the check.
  EXPECT_TRUE(vaults::derive_key_argon2("pass", salt, {8, 3, 1}));
  auto empty = vaults::derive_key_argon2("", salt, vaults::kWrittenKdfParams);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Cryptographic error: Passphrase cannot be empty");
  // The emptiness check comes before the parameter checks.
  EXPECT_EQ(vaults::derive_key_argon2("", salt, {0, 0, 0}).error().text(), "Passphrase cannot be empty");
}

TEST(VaultArgon2, MatchesTheReferenceTool) {
  std::set<Bytes> keys;
  for (const auto& c : known_answers()["argon2id"]) {
    const std::string passphrase = c["passphrase"];
    SCOPED_TRACE(passphrase);
    const vaults::KdfParams params{c["memory_kib"], c["iterations"], c["lanes"]};
    auto key = vaults::derive_key_argon2(passphrase, from_hex(c["salt"].get<std::string>()), params);
    ASSERT_TRUE(key) << key.error().message();
    const Bytes got(key->bytes().begin(), key->bytes().end());
    EXPECT_EQ(vaults::hex_encode(got), c["key"].get<std::string>());
    keys.insert(got);
  }
  // "pass" and "pass " (and the one-blank passphrase) all give keys of their own.
  EXPECT_EQ(keys.size(), known_answers()["argon2id"].size());
}

// The working memory is taken from the kernel directly: when it cannot be had, the derivation
// fails with the library's text instead of hashing into nothing.
TEST(VaultArgon2, WorkingMemoryThatCannotBeHadIsAnError) {
  if (qrv_test::address_sanitizer_loaded()) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
  // The limit is lowered in a separate process because a reduced hard limit normally cannot be
  // raised again and would starve the tests that follow. The lambda's return value comes back as
  // that process's code: 2 means the limit could not be set up, 3 that a key was derived despite
  // it, 4 that the error text was wrong.
  const auto codes = qrv_test::run_in_processes(1, [](int) {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    // The first field of statm is the process's total virtual size in pages, the quantity
    // RLIMIT_AS limits. Starting from it makes the headroom 16 MiB whatever is already mapped.
    statm >> pages;
    // Room for the small allocations on the way, not for the 64 MiB the written costs ask.
    const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (16u << 20);
    const rlimit cap{limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &cap) != 0) return 2;
    auto key = vaults::derive_key_argon2("pass", Bytes(16, 1), vaults::kWrittenKdfParams);
    if (key) return 3;
    return key.error().message() == "Cryptographic error: Argon2 key derivation error: Memory allocation error" ? 0 : 4;
  });
  EXPECT_EQ(codes, std::vector<int>{0});
  // The same costs derive once the memory is there.
  EXPECT_TRUE(vaults::derive_key_argon2("pass", Bytes(16, 1), vaults::kWrittenKdfParams));
}

TEST(VaultKeys, MovedFromKeyIsZero) {
  auto key = vaults::derive_key_argon2("pass", Bytes(16, 1), {8, 1, 1});
  ASSERT_TRUE(key);
  vaults::SecretKey moved = std::move(*key);
  // Reading the moved-from key is deliberate: the move has to wipe the source so that one copy of
  // the secret remains. The next check makes sure the secret arrived, since a move that zeroed
  // both would pass this one.
  EXPECT_TRUE(std::all_of(key->bytes().begin(), key->bytes().end(), [](auto b) { return b == 0; }));
  EXPECT_FALSE(std::all_of(moved.bytes().begin(), moved.bytes().end(), [](auto b) { return b == 0; }));
}

// One vector of a NIST GCM response file.
struct GcmVector {
  Bytes key, iv, plaintext, aad, ciphertext, tag;
  // Set by a line reading FAIL, which decryption files have in place of a plaintext for inputs
  // that must be rejected.
  bool fails = false;
};

// The vectors with a 96-bit IV and a 128-bit tag (the only ones our format uses).
std::vector<GcmVector> read_gcm_file(const std::string& path) {
  std::ifstream in(path);
  std::vector<GcmVector> out;
  std::string line;
  int iv_bits = 0, tag_bits = 0;
  GcmVector current;
  bool open = false;
  // Keeps the pending vector if its section has the wanted sizes, then clears it so that no field
  // or FAIL mark leaks into the next one. The open flag stops section headers before the first
  // Count from adding an empty vector.
  const auto close = [&] {
    if (open && iv_bits == 96 && tag_bits == 128) out.push_back(current);
    current = {};
    open = false;
  };
  while (std::getline(in, line)) {
    // Files with CRLF line ends would otherwise never match the exact comparison with FAIL, and
    // forgeries would be read as valid vectors.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Gives the text after the prefix, or nullopt if the line starts differently. For "[IVlen =
    // 96]" it yields "96]", and std::stoi stops at the bracket.
    const auto value = [&](std::string_view name) -> std::optional<std::string> {
      if (line.rfind(name, 0) != 0) return std::nullopt;
      return line.substr(name.size());
    };
    // This has to come before the sizes are updated: close judges the pending vector by iv_bits
    // and tag_bits, which must still be those of its own section.
    if (!line.empty() && line[0] == '[') close();  // a new section ends the last vector
    if (auto v = value("[IVlen = ")) iv_bits = std::stoi(*v);
    else if (auto t = value("[Taglen = ")) tag_bits = std::stoi(*t);
    else if (value("Count = ")) { close(); open = true; }
    else if (auto k = value("Key = ")) current.key = from_hex(*k);
    else if (auto i = value("IV = ")) current.iv = from_hex(*i);
    else if (auto p = value("PT = ")) current.plaintext = from_hex(*p);
    else if (auto a = value("AAD = ")) current.aad = from_hex(*a);
    else if (auto c = value("CT = ")) current.ciphertext = from_hex(*c);
    else if (auto g = value("Tag = ")) current.tag = from_hex(*g);
    else if (line == "FAIL") current.fails = true;
  }
  // The last vector has no line after it that would close it.
  close();
  return out;
}

const std::string kGcmVectors = "/usr/lib/python3/dist-packages/cryptography_vectors/ciphers/AES/GCM/";

TEST(VaultAesGcm, NistEncryptionVectors) {
  if (!std::filesystem::exists(kGcmVectors)) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  const auto vectors = read_gcm_file(kGcmVectors + "gcmEncryptExtIV256.rsp");
  // Guards against a parser that finds nothing: with an empty list the loop would not run and the
  // test would pass without checking a vector.
  ASSERT_GT(vectors.size(), 100u);
  for (std::size_t n = 0; n < vectors.size(); ++n) {
    const auto& v = vectors[n];
    SCOPED_TRACE(n);
    const auto key = key_of(v.key);
    // The file lists ciphertext and tag apart, while aead_encrypt returns them joined.
    Bytes expected = v.ciphertext;
    expected.insert(expected.end(), v.tag.begin(), v.tag.end());
    auto sealed = vaults::aead_encrypt(vaults::CipherKind::Aes256Gcm, key, v.iv, v.plaintext, v.aad);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*sealed, expected);
    // The cuts fall inside, on and past the edges of AES's 16-byte blocks, so the stream has to
    // carry a partly used block from one update to the next.
    EXPECT_EQ(seal_in_pieces(vaults::CipherKind::Aes256Gcm, key, v.iv, v.plaintext, v.aad, {1, 7, 16, 33}), expected);
  }
}

TEST(VaultAesGcm, NistDecryptionVectorsIncludingForgeries) {
  if (!std::filesystem::exists(kGcmVectors)) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  const auto vectors = read_gcm_file(kGcmVectors + "gcmDecrypt256.rsp");
  ASSERT_GT(vectors.size(), 100u);
  std::size_t forgeries = 0;
  for (std::size_t n = 0; n < vectors.size(); ++n) {
    const auto& v = vectors[n];
    SCOPED_TRACE(n);
    Bytes sealed = v.ciphertext;
    sealed.insert(sealed.end(), v.tag.begin(), v.tag.end());
    auto opened = vaults::aead_decrypt(vaults::CipherKind::Aes256Gcm, key_of(v.key), v.iv, sealed, v.aad);
    // Pieces of 5 bytes meet a 16-byte block edge only every 80 bytes, so most updates start in
    // the middle of a block.
    const auto streamed = open_in_pieces(vaults::CipherKind::Aes256Gcm, key_of(v.key), v.iv, sealed, v.aad, 5);
    if (v.fails) {
      ++forgeries;
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().kind(), CoreError::Kind::AuthenticationFailed);
      EXPECT_EQ(opened.error().text(), vaults::kAuthenticationFailedText);
      EXPECT_FALSE(streamed);
    } else {
      ASSERT_TRUE(opened);
      EXPECT_EQ(*opened, v.plaintext);
      // An empty optional compares unequal to a plaintext, even an empty one, so a wrongly
      // rejected tag fails here.
      EXPECT_EQ(streamed, v.plaintext);
    }
  }
  // Shows that the rejection branch really ran; if FAIL lines stopped being recognised, this count
  // would drop to zero.
  EXPECT_GT(forgeries, 10u);
}

TEST(VaultXChaCha, MatchesPyNaCl) {
  for (const auto& c : known_answers()["xchacha20poly1305"]) {
    const Bytes key = from_hex(c["key"].get<std::string>()), nonce = from_hex(c["nonce"].get<std::string>()),
                ad = from_hex(c["ad"].get<std::string>()), plain = from_hex(c["plaintext"].get<std::string>()),
                expected = from_hex(c["sealed"].get<std::string>());
    SCOPED_TRACE(plain.size());
    const auto k = key_of(key);
    auto sealed = vaults::aead_encrypt(vaults::CipherKind::XChaCha20Poly1305, k, nonce, plain, ad);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*sealed, expected);
    // The cuts sit around ChaCha20's 64-byte block: 63 stops one byte short, 64 completes it and
    // 130 ends two bytes into the third.
    EXPECT_EQ(seal_in_pieces(vaults::CipherKind::XChaCha20Poly1305, k, nonce, plain, ad, {1, 63, 64, 130}), expected);
    auto opened = vaults::aead_decrypt(vaults::CipherKind::XChaCha20Poly1305, k, nonce, expected, ad);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plain);
  }
}

// The streamed XChaCha20-Poly1305 is built from libsodium's parts; it must equal libsodium's
// one-shot AEAD byte for byte for any way of cutting the input, across many key-stream blocks.
TEST(VaultXChaCha, StreamEqualsLibsodiumOneShot) {
  // The fixed seed makes each run use the same inputs and cuts, so a failure can be repeated.
  std::mt19937 random(12345);
  const auto random_bytes = [&](std::size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
  };
  // The lengths cover an empty message, one exact key-stream block and one byte more, and large
  // inputs with and without a partial last block. The associated data is length % 70 bytes, for
  // example 16 for 65536 and 51 for 300001, so it varies around Poly1305's 16-byte padding as
  // well.
  for (const std::size_t length : {0u, 1u, 64u, 65u, 65536u, 65536u * 3 + 17, 300001u}) {
    SCOPED_TRACE(length);
    const Bytes key = random_bytes(32), nonce = random_bytes(24), ad = random_bytes(length % 70),
                plain = random_bytes(length);
    Bytes expected(length + 16);
    unsigned long long written = 0;
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt(expected.data(), &written, plain.data(), plain.size(),
                                                         ad.data(), ad.size(), nullptr, nonce.data(), key.data()),
              0);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < length;) {
      // Steps run from 1 to 5000 bytes, so the loop always advances. The last cut may lie past the
      // end, which seal_in_pieces clamps.
      at += 1 + random() % 5000;
      cuts.push_back(at);
    }
    const auto k = key_of(key);
    EXPECT_EQ(seal_in_pieces(vaults::CipherKind::XChaCha20Poly1305, k, nonce, plain, ad, cuts), expected);
    EXPECT_EQ(open_in_pieces(vaults::CipherKind::XChaCha20Poly1305, k, nonce, expected, ad, 65536), plain);
    // 3 does not divide 64, so pieces regularly straddle two key-stream blocks, whereas the
    // 65536-byte pieces above start on block edges.
    EXPECT_EQ(open_in_pieces(vaults::CipherKind::XChaCha20Poly1305, k, nonce, expected, ad, 3), plain);
  }
}

// A chunk of a parallel pass is ciphered from its own block number: the key stream there must
// be libsodium's ChaCha20 at that block, also where the low 32 bits of the counter carry (a
// file past 256 GiB), and the chunk's offset decides the block, not the order of the calls.
TEST(VaultXChaCha, ChunkKeyStreamEqualsLibsodiumAtAnyBlock) {
  const Bytes key = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const Bytes nonce = from_hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  std::uint8_t subkey[32];
  // XChaCha20 derives a subkey from the key and the first 16 nonce bytes; the last 8 then serve as
  // the nonce of plain ChaCha20. That is why the reference call below uses nonce.data() + 16 and
  // this subkey.
  crypto_core_hchacha20(subkey, nonce.data(), key.data(), nullptr);
  // 197 bytes take three full blocks and 5 bytes of a fourth. Starting at 0xFFFFFFFE the text
  // therefore uses blocks 0xFFFFFFFE, 0xFFFFFFFF, 0x100000000 and 0x100000001, with the carry in
  // the middle of one call.
  const Bytes plain = bytes_of(std::string(64 * 3 + 5, 'p'));
  // The message starts at block 1 (block 0 keys Poly1305): offset o is block 1 + o / 64.
  for (const std::uint64_t block : {1ull, 2ull, 0xFFFFFFFEull, 0xFFFFFFFFull, 0x100000000ull, 0x1FFFFFFFFull}) {
    SCOPED_TRACE(block);
    Bytes expected(plain.size());
    crypto_stream_chacha20_xor_ic(expected.data(), plain.data(), plain.size(), nonce.data() + 16, block, subkey);
    // ChaCha20 only XORs the key stream, so both directions must turn the same input into the same
    // output.
    for (const bool sealing : {true, false}) {
      auto pass = vaults::AeadChunks::start(sealing, vaults::CipherKind::XChaCha20Poly1305, key_of(key), nonce, {});
      ASSERT_TRUE(pass);
      ASSERT_TRUE(pass->parallel());
      Bytes bytes = plain;
      // Works in place, on a fresh copy for each direction. The offset undoes the block numbering:
      // block 1 is offset 0, block 2 is offset 64, and block 0x100000000 is 64 bytes short of 256
      // GiB.
      ASSERT_TRUE(pass->transform((block - 1) * 64, bytes));
      EXPECT_EQ(bytes, expected);
    }
  }
}

TEST(VaultAead, NonceLengthsTagsAndTampering) {
  const auto key = key_of(Bytes(32, 9));
  const Bytes ad = bytes_of("header");
  for (const auto cipher : {vaults::CipherKind::Aes256Gcm, vaults::CipherKind::XChaCha20Poly1305}) {
    SCOPED_TRACE(vaults::cipher_name(cipher));
    const Bytes nonce = vaults::random_nonce(cipher);
    // The tag alone for an empty message, and back.
    auto empty = vaults::aead_encrypt(cipher, key, nonce, {}, ad);
    ASSERT_TRUE(empty);
    // An empty message still gets a tag, so its associated data is authenticated and the result is
    // 16 bytes, not zero.
    EXPECT_EQ(empty->size(), 16u);
    auto back = vaults::aead_decrypt(cipher, key, nonce, *empty, ad);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->empty());

    const Bytes plain = bytes_of("some secret bytes");
    auto sealed = vaults::aead_encrypt(cipher, key, nonce, plain, ad);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), plain.size() + 16);
    Bytes bad_ad = ad;
    bad_ad[0] ^= 1;
    Bytes bad_nonce = nonce;
    bad_nonce.back() ^= 0x80;
    Bytes bad_tag = *sealed;
    bad_tag.back() ^= 1;
    Bytes bad_text = *sealed;
    bad_text[0] ^= 1;
    const auto other_key = key_of(Bytes(32, 10));
    // One byte shorter than a tag, so there is nothing to verify; it must be reported like a
    // failed tag and not as an error of its own.
    const Bytes short_input(15, 0);
    struct Open {
      const vaults::SecretKey* key;
      const Bytes* nonce;
      const Bytes* sealed;
      const Bytes* ad;
    };
    // Each case replaces one of the four inputs and keeps the others good, so the rejection can
    // come only from that one. All six give the same text, which does not tell the caller which
    // part was wrong.
    for (const Open& o : {Open{&key, &nonce, &*sealed, &bad_ad}, Open{&key, &bad_nonce, &*sealed, &ad},
                          Open{&key, &nonce, &bad_tag, &ad}, Open{&key, &nonce, &bad_text, &ad},
                          Open{&other_key, &nonce, &*sealed, &ad}, Open{&key, &nonce, &short_input, &ad}}) {
      auto r = vaults::aead_decrypt(cipher, *o.key, *o.nonce, *o.sealed, *o.ad);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(),
                "Authentication or cryptographic verification failed: Authentication tag verification failed: "
                "corrupted ciphertext, tampered data, or incorrect passphrase.");
    }
  }
  // A wrong nonce length is a caller's mistake and is reported as a cryptographic error with both
  // sizes, not as a failed authentication.
  auto aes11 = vaults::aead_encrypt(vaults::CipherKind::Aes256Gcm, key, Bytes(11), {}, {});
  ASSERT_FALSE(aes11);
  EXPECT_EQ(aes11.error().message(), "Cryptographic error: AES-256-GCM expects a 12-byte nonce, got 11 bytes");
  // The input is a full 16 bytes, so it is not refused for being too short; the nonce length is
  // what the error has to name.
  auto x12 = vaults::aead_decrypt(vaults::CipherKind::XChaCha20Poly1305, key, Bytes(12), Bytes(16), {});
  ASSERT_FALSE(x12);
  EXPECT_EQ(x12.error().message(), "Cryptographic error: XChaCha20-Poly1305 expects a 24-byte nonce, got 12 bytes");
  // The streaming interface refuses a nonce of the wrong length at start, before an update can
  // produce output.
  EXPECT_FALSE(vaults::AeadSealer::start(vaults::CipherKind::Aes256Gcm, key, Bytes(24), {}));
}

TEST(VaultBip39, WordListIsTheSortedStandardList) {
  EXPECT_TRUE(std::is_sorted(vaults::kBip39EnglishWords.begin(), vaults::kBip39EnglishWords.end()));
  EXPECT_EQ(vaults::kBip39EnglishWords.front(), "abandon");
  EXPECT_EQ(vaults::kBip39EnglishWords.back(), "zoo");
}

TEST(VaultBip39, MatchesPythonMnemonic) {
  for (const auto& c : known_answers()["bip39"]) {
    const std::string words = c["mnemonic"];
    SCOPED_TRACE(words);
    auto phrase = vaults::mnemonic_from_entropy(from_hex(c["entropy"].get<std::string>()));
    ASSERT_TRUE(phrase);
    EXPECT_EQ(*phrase, words);
    auto seed = vaults::bip39_seed_from_phrase(words);
    ASSERT_TRUE(seed) << seed.error().message();
    EXPECT_EQ(vaults::hex_encode(*seed), c["seed"].get<std::string>());
    auto key = vaults::recovery_key_from_phrase(words);
    ASSERT_TRUE(key);
    // The recovery key is the first half of the 64-byte seed: 32 bytes, or 64 hex digits.
    EXPECT_EQ(vaults::hex_encode(key->bytes()), c["seed"].get<std::string>().substr(0, 64));
  }
  // The published vector for zero entropy, empty passphrase.
  auto seed = vaults::bip39_seed_from_phrase(
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about");
  ASSERT_TRUE(seed);
  EXPECT_EQ(vaults::hex_encode(*seed),
            "5eb00bbddcf069084889a8ab9155568165f5c453ccb85e70811aaed6f6da5fc1"
            "9a5ac40b389cd370d086206dec8aa6c43daea6690f20ad3d8d48b2d2ce9e38e4");
}

TEST(VaultBip39, NewPhrasesAreTwelveAcceptedWords) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto phrase = vaults::new_recovery_phrase();
    ASSERT_TRUE(phrase);
    // Eleven blanks separate twelve words; the two checks after it rule out a blank at either end,
    // which would mean fewer words.
    EXPECT_EQ(std::count(phrase->begin(), phrase->end(), ' '), 11);
    EXPECT_NE(phrase->front(), ' ');
    EXPECT_NE(phrase->back(), ' ');
    // A generated phrase has to pass the same word, count and checksum tests as one typed in by a
    // user.
    EXPECT_TRUE(vaults::recovery_key_from_phrase(*phrase));
    seen.insert(*phrase);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(VaultBip39, SpacingDoesNotMatterButWordsDo) {
  // The test depends on the order of the fixture: entry 4 must stay a 12-word phrase, which the
  // size check below confirms before words are picked by index.
  const std::string phrase = known_answers()["bip39"][4]["mnemonic"];  // 12 words
  std::vector<std::string> words;
  std::istringstream split(phrase);
  for (std::string w; split >> w;) words.push_back(w);
  ASSERT_EQ(words.size(), 12u);
  // Puts the gap between words only, so no gap leads or trails.
  const auto join = [&](const std::vector<std::string>& list, const std::string& gap) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? gap : "") + list[i];
    return out;
  };
  auto expected = vaults::recovery_key_from_phrase(phrase);
  ASSERT_TRUE(expected);
  // Runs of blanks, tabs, newlines, outer blanks and the two-byte UTF-8 no-break space all count
  // as separators, so a phrase pasted from elsewhere gives the same key.
  for (const std::string& spaced : {join(words, "  "), join(words, "\t"), join(words, "\n"),
                                    "  " + phrase + " \n", join(words, "\xC2\xA0") /* no-break space */}) {
    auto key = vaults::recovery_key_from_phrase(spaced);
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(vaults::hex_encode(key->bytes()), vaults::hex_encode(expected->bytes()));
  }

  auto upper = words;
  // Words are matched in lower case only. The word at index 3 is reported as word 4, since the
  // message counts from one.
  std::transform(upper[3].begin(), upper[3].end(), upper[3].begin(), ::toupper);
  auto swapped = words;
  std::swap(swapped[0], swapped[1]);
  // If the first two words were equal the swap would change nothing, the checksum would still hold
  // and the case below would prove nothing.
  ASSERT_NE(swapped, words);
  auto eleven = words;
  eleven.pop_back();
  auto thirteen = words;
  // The added word is a listed one, so the count is the only fault there is to report.
  thirteen.push_back(words[0]);
  // Each text has one kind of fault. The swapped phrase has listed words and a good count, so only
  // the checksum can refuse it; 12 words carry just 4 checksum bits, so about one in 16 altered
  // phrases would pass, and this case relies on the fixed phrase not being one of them.
  const std::pair<std::string, std::string> refused[] = {
      {join(upper, " "), "mnemonic contains an unknown word (word 4)"},
      {join(eleven, " "), "mnemonic has an invalid word count: 11. Word count must be 12, 15, 18, 21, or 24"},
      {join(thirteen, " "), "mnemonic has an invalid word count: 13. Word count must be 12, 15, 18, 21, or 24"},
      {join(swapped, " "), "mnemonic has an invalid checksum"},
      {"", "mnemonic has an invalid word count: 0. Word count must be 12, 15, 18, 21, or 24"},
  };
  for (const auto& [text, reason] : refused) {
    SCOPED_TRACE(text);
    auto key = vaults::recovery_key_from_phrase(text);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message(),
              "Authentication or cryptographic verification failed: Invalid BIP-39 recovery phrase: " + reason);
  }
  // A 24-word mnemonic is accepted.
  EXPECT_TRUE(vaults::recovery_key_from_phrase(known_answers()["bip39"][12]["mnemonic"].get<std::string>()));
}

}  // namespace
