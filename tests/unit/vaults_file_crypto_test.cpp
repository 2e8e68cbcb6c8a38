// Single-file encryption: the byte layout, round trips for both ciphers, the chunk pipeline
// against the one-shot AEAD for every way the chunks fall, and the bad-input table (each case
// gives its own error text and leaves the output path exactly as it was, with no temporary
// file left beside it).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/files/files.h"
#include "core/vaults/file_crypto.h"
#include "core/vaults/vaults.h"
#include "test_support.h"
#include "tests/helpers/test_mount.h"

namespace {

namespace fs = std::filesystem;
namespace vaults = corvane::vaults;
using qrv_test::read_file;
using qrv_test::TempDir;
using qrv_test::write_file;

// The content repeats after 251 bytes, and neither 4096 nor 64 is a multiple of that, so
// neighbouring chunks or cipher blocks differ. Without this, swapping two of them could leave the
// data unchanged and a test would prove nothing.
std::string pattern(std::size_t length) {
  std::string out(length, '\0');
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char>((i * 31 + 7) % 251);
  return out;
}

// Builds the value from the highest byte down. The unsigned char cast keeps bytes from 0x80 up
// from being sign-extended, and the caller must make sure that at + 4 is within the string.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}
std::uint64_t le64(const std::string& bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}
// Writes low byte first over existing bytes without changing the size. Shifting by 8 * i and
// narrowing keeps one byte at a time: 65540 becomes 04 00 01 00.
void put_le32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}
void put_le64(std::string& bytes, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// Directory order is unspecified, so the names are sorted to make before and after comparable.
// Subfolders appear by name but are not entered.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The braces hold two iterators, which cannot become byte values, so this picks the range
// constructor and not a two-element list.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The one-shot sealing of `plain` under the key, nonce and header of the encrypted file `file`:
// what the file's ciphertext and tag must be.
std::string one_shot_of(const std::string& file, const std::string& plain, const std::string& passphrase) {
  // The 66 header bytes are the associated data: magic 0 to 11, version 12, cipher 13, costs from
  // 14, salt from 26 and the nonce field from 42. The length at 66 to 73 is not part of it, so an
  // equal result also proves where the authenticated header ends.
  const auto header = bytes_of(file.substr(0, 66));
  const auto cipher = static_cast<vaults::CipherKind>(header[13]);
  const std::span<const std::uint8_t> salt(header.data() + 26, 16);
  // The field is 24 bytes wide, but the cipher takes just its own part of it, 12 or 24 bytes. Salt
  // and nonce are views into header, which must therefore stay alive until the sealing is done.
  const std::span<const std::uint8_t> nonce(header.data() + 42, vaults::nonce_length(cipher));
  // The costs come from the constant and not from the file, so a writer that used other costs
  // would give a different key and the comparison would fail.
  auto key = vaults::derive_key_argon2(passphrase, salt, vaults::kWrittenKdfParams);
  EXPECT_TRUE(key);
  auto sealed = vaults::aead_encrypt(cipher, *key, nonce, bytes_of(plain), header);
  EXPECT_TRUE(sealed);
  // The result is the ciphertext with its 16-byte tag at the end, just as the file stores it from
  // byte 74 on.
  return std::string(sealed->begin(), sealed->end());
}

// Each test gets its own object and so its own folder, which is what makes exact listings of the
// folder possible as a check for leftovers.
class FileCryptoTest : public ::testing::Test {
 protected:
  // A failure is recorded with its text and a default report returned, so the calling test goes on
  // and fails at its own checks.
  vaults::FileCryptoReport encrypt(const std::string& source, const std::string& output, const std::string& cipher,
                                   const std::string& passphrase = "pass phrase") {
    auto report = vaults::encrypt_file_job({source, output, passphrase, cipher});
    EXPECT_TRUE(report) << report.error().message();
    return report ? *report : vaults::FileCryptoReport{};
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  TempDir dir_;
};

TEST_F(FileCryptoTest, LayoutAndRoundTripForBothCiphers) {
  struct Case {
    std::string cipher;
    std::uint8_t id;
    std::size_t nonce;
  };
  // The upper-case name shows that letter case does not matter. The name chacha20-poly1305 is
  // expected to give cipher byte 1 and a 12-byte nonce, the same as aes-256-gcm; changing how
  // names are mapped would break this case.
  for (const Case& c : {Case{"aes-256-gcm", 1, 12}, Case{"XCHACHA20", 2, 24}, Case{"chacha20-poly1305", 1, 12}}) {
    // Size 0 gives a 90-byte file with nothing but a tag as payload. The last size spans two full
    // chunks and five bytes of a third, so the joins between real-size chunks are crossed.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{200003}, 2 * vaults::kStreamChunkBytes + 5}) {
      SCOPED_TRACE(c.cipher + " " + std::to_string(size));
      const std::string plain = pattern(size);
      write_file(path("plain.bin"), plain);
      const auto enc = encrypt(path("plain.bin"), path("out/sub/plain.enc"), c.cipher);  // folders are made
      const std::string file = read_file(path("out/sub/plain.enc"));
      // The 90 extra bytes are 66 of header, 8 of length and 16 of tag, whatever the cipher.
      ASSERT_EQ(file.size(), size + 90);
      EXPECT_EQ(enc.input_size, size);
      EXPECT_EQ(enc.output_size, size + 90);
      EXPECT_EQ(enc.message, "Successfully encrypted file (" + std::to_string(size + 90) + " bytes written)");
      EXPECT_EQ(enc.output_path, path("out/sub/plain.enc"));
      EXPECT_TRUE(enc.success);
      EXPECT_EQ(file.substr(0, 12), "QRV_FILE_ENC");
      EXPECT_EQ(file[12], 1);
      EXPECT_EQ(static_cast<std::uint8_t>(file[13]), c.id);
      EXPECT_EQ(le32(file, 14), 65536u);
      EXPECT_EQ(le32(file, 18), 3u);
      EXPECT_EQ(le32(file, 22), 4u);
      // For AES the unused part is the 12 bytes from 54. For XChaCha20 it is empty, since 42 + 24
      // is already the end of the header, and the check then compares two empty strings.
      EXPECT_EQ(file.substr(42 + c.nonce, 24 - c.nonce), std::string(24 - c.nonce, '\0'));
      // The stored length includes the tag, so it is 16 even for an empty source.
      EXPECT_EQ(le64(file, 66), size + 16);
      // Cut into several chunks of the real size, the stream is still the one-shot AEAD's.
      if (size > vaults::kStreamChunkBytes) EXPECT_EQ(file.substr(74), one_shot_of(file, plain, "pass phrase"));

      const auto dec = vaults::decrypt_file_job({path("out/sub/plain.enc"), path("back.bin"), "pass phrase"});
      ASSERT_TRUE(dec) << dec.error().message();
      EXPECT_EQ(read_file(path("back.bin")), plain);
      EXPECT_EQ(dec->input_size, size + 90);
      EXPECT_EQ(dec->output_size, size);
      EXPECT_EQ(dec->message, "Successfully decrypted file (" + std::to_string(size) + " bytes recovered)");
    }
  }
  // Nothing but the outputs themselves stays in the folders.
  EXPECT_EQ(names_in(dir_.path() / "out" / "sub"), std::vector<std::string>{"plain.enc"});
  // The writers replaced their outputs in each round, so a temporary file left behind by any of
  // them would still be here.
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"back.bin", "out", "plain.bin"}));
}

// The pipeline with small chunks, so that every way a file meets the chunk edges is covered:
// for every thread count the bytes are the one-shot AEAD's, they open back, and a stream cut
// short, with two chunks swapped or with one bit changed is refused.
TEST_F(FileCryptoTest, ChunkPipelineEqualsTheOneShotAndRefusesChangedStreams) {
  // The chunk size is passed in, so files of a few kilobytes are enough to meet each kind of edge.
  // With the real size the same cases would need far larger files.
  constexpr std::size_t chunk = 4096;
  const std::array<std::uint8_t, 32> key_bytes{7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                               16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  const auto key = vaults::SecretKey::from_bytes(key_bytes);
  // Here the header serves purely as associated data, so arbitrary bytes of the right length will
  // do. The key is fixed too, which spares a derivation for each combination.
  const auto header = bytes_of(pattern(66));
  // Writes just ciphertext and tag, with no header or length, so the result can be compared
  // directly with the one-shot output. The sealed file appears at its path with commit, and the
  // returned total counts plaintext bytes.
  const auto seal = [&](vaults::CipherKind cipher, const std::vector<std::uint8_t>& nonce, std::size_t workers) {
    auto source = corvane::files::RegularFile::open(path("plain"));
    EXPECT_TRUE(source);
    auto output = corvane::files::AtomicOutput::create(path("sealed"));
    EXPECT_TRUE(output);
    auto total = vaults::seal_file_stream(*source, *output, cipher, key, nonce, header, {workers, chunk});
    EXPECT_TRUE(total) << total.error().message();
    EXPECT_TRUE(output->commit());
    return total.value_or(0);
  };
  // Opens `sealed` claiming `length` ciphertext bytes: the plaintext, or the error text.
  const auto open = [&](vaults::CipherKind cipher, const std::vector<std::uint8_t>& nonce, const std::string& sealed,
                        std::size_t length, std::size_t workers) -> std::string {
    // The claimed length is separate from the size of the sealed bytes, so a test can promise more
    // than the file holds. It leaves out the tag, unlike the length field of a complete file.
    write_file(path("in"), sealed);
    auto source = corvane::files::RegularFile::open(path("in"));
    EXPECT_TRUE(source);
    auto output = corvane::files::AtomicOutput::create(path("opened"));
    EXPECT_TRUE(output);
    auto opened = vaults::open_file_stream(*source, *output, cipher, key, nonce, header, length, {workers, chunk});
    // Returning without commit gives up the output, so plaintext from a stream that failed its tag
    // does not reach the path. The prefix keeps an error apart from recovered text.
    if (!opened) return "error: " + opened.error().message();
    EXPECT_TRUE(output->commit());
    return read_file(path("opened"));
  };
  const std::string auth =
      "error: Authentication or cryptographic verification failed: Authentication tag verification failed: "
      "corrupted ciphertext, tampered data, or incorrect passphrase.";
  for (const auto cipher : {vaults::CipherKind::XChaCha20Poly1305, vaults::CipherKind::Aes256Gcm}) {
    // One nonce serves all sizes and thread counts of a cipher on purpose: with key, nonce and
    // header the same, the pipeline and the one-shot call must give identical bytes.
    const auto nonce = vaults::random_nonce(cipher);
    // In chunks of 4096 these are nothing, one byte, one short of a chunk, exactly one, one byte
    // over, and 36881 bytes, which is nine full chunks and a tenth of 17 bytes. With three workers
    // the last size has more chunks than threads.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1, 9 * chunk + 17}) {
      const std::string plain = pattern(size);
      write_file(path("plain"), plain);
      auto one_shot = vaults::aead_encrypt(cipher, key, nonce, bytes_of(plain), header);
      ASSERT_TRUE(one_shot);
      const std::string expected(one_shot->begin(), one_shot->end());
      for (const std::size_t workers : {1u, 3u}) {
        SCOPED_TRACE(std::string(vaults::cipher_name(cipher)) + " size " + std::to_string(size) + " workers " +
                     std::to_string(workers));
        EXPECT_EQ(seal(cipher, nonce, workers), size);
        const std::string sealed = read_file(path("sealed"));
        ASSERT_EQ(sealed, expected);
        EXPECT_EQ(open(cipher, nonce, sealed, size, workers), plain);
        // The changes below reach into the sixth chunk, so they need a long stream. Of the sizes
        // above, just 36881 gets past this line.
        if (size < 2 * chunk) continue;
        std::string swapped = sealed;
        // Swaps the second chunk with the third. Both are intact in themselves, so the refusal
        // shows that the tag covers the order of the chunks and not just their content.
        std::swap_ranges(swapped.begin() + chunk, swapped.begin() + 2 * chunk, swapped.begin() + 2 * chunk);
        EXPECT_EQ(open(cipher, nonce, swapped, size, workers), auth);
        std::string flipped = sealed;
        // Byte 20483 lies in the sixth chunk, well inside the stream, where neither the first nor
        // the last chunk would reveal the change.
        flipped[5 * chunk + 3] = static_cast<char>(flipped[5 * chunk + 3] ^ 0x10);
        EXPECT_EQ(open(cipher, nonce, flipped, size, workers), auth);
        // The stream ends after 16393 bytes, nine bytes into the fifth chunk, while 36881 are
        // claimed. A short file must be reported as a read error and not as a wrong passphrase.
        EXPECT_EQ(open(cipher, nonce, sealed.substr(0, 4 * chunk + 9), size, workers),
                  "error: I/O error: Read error: failed to fill whole buffer");
      }
    }
  }
}

// A write that fails while chunks are in flight stops every stage: the error names the
// writing step, and nothing is left at the output path or beside it.
TEST_F(FileCryptoTest, AFullDiskStopsThePipelineAndLeavesNothing) {
  // Mounting needs rights that a test run may not have, so a refusal skips the test and does not
  // fail it. The one-megabyte limit is what makes the later writes fail.
  auto full = qrv_test::TestMount::tmpfs(dir_.path() / "full", "size=1m");
  if (!full.ok()) GTEST_SKIP() << "tmpfs mounts are refused here: " << std::strerror(errno);
  const std::string plain = pattern((2 << 20) + 3 * vaults::kStreamChunkBytes + 11);  // beyond the 1 MiB
  write_file(path("plain"), plain);
  // This copy goes to the ordinary folder, where there is room. It gives the decryption half below
  // a valid input, so the full disk is its one reason to fail.
  encrypt(path("plain"), path("plain.enc"), "xchacha20");
  for (const std::string cipher : {"xchacha20", "aes-256-gcm"}) {
    SCOPED_TRACE(cipher);
    auto sealed = vaults::encrypt_file_job({path("plain"), path("full/out.enc"), "pass phrase", cipher});
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().message(), "I/O error: Failed to write ciphertext: No space left on device (os error 28)");
    // An empty folder means that the temporary file is gone as well as the output. It also gives
    // the space back, so the next cipher starts from the same state.
    EXPECT_TRUE(names_in(dir_.path() / "full").empty());
  }
  auto opened = vaults::decrypt_file_job({path("plain.enc"), path("full/back"), "pass phrase"});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "I/O error: Failed to write decrypted file: No space left on device (os error 28)");
  EXPECT_TRUE(names_in(dir_.path() / "full").empty());
}

TEST_F(FileCryptoTest, EveryEncryptionDrawsFreshSaltAndNonce) {
  write_file(path("a"), "same content");
  encrypt(path("a"), path("one"), "aes-256-gcm");
  encrypt(path("a"), path("two"), "aes-256-gcm");
  const std::string one = read_file(path("one")), two = read_file(path("two"));
  // Content, passphrase and cipher are the same for both files, so a difference can come from
  // nothing but fresh random values. It matters because reusing a nonce under the same key breaks
  // AES-GCM.
  EXPECT_NE(one.substr(26, 16), two.substr(26, 16));
  EXPECT_NE(one.substr(42, 12), two.substr(42, 12));
  EXPECT_NE(one.substr(74), two.substr(74));
}

TEST_F(FileCryptoTest, ReplacesAnExistingOutputAndIgnoresTrailingBytes) {
  write_file(path("a"), "new content");
  write_file(path("a.enc"), "old file that is replaced");
  encrypt(path("a"), path("a.enc"), "xchacha20");
  std::string file = read_file(path("a.enc"));
  // Eleven bytes of content plus 90; the exact size shows that the old file was replaced and not
  // added to.
  EXPECT_EQ(file.size(), 11u + 90);
  write_file(path("a.enc"), file + "trailing junk");
  write_file(path("back"), "old plaintext");
  // The length field says where the payload ends, so what follows it is left unread and does not
  // affect the tag.
  ASSERT_TRUE(vaults::decrypt_file_job({path("a.enc"), path("back"), "pass phrase"}));
  EXPECT_EQ(read_file(path("back")), "new content");
}

TEST_F(FileCryptoTest, PassphraseIsUsedExactlyAsGiven) {
  write_file(path("a"), "x");
  encrypt(path("a"), path("a.enc"), "aes-256-gcm", " pass ");
  // Without its outer spaces the passphrase derives another key. Trimming on the decrypting side
  // alone would make the next line fail.
  EXPECT_FALSE(vaults::decrypt_file_job({path("a.enc"), path("b"), "pass"}));
  EXPECT_TRUE(vaults::decrypt_file_job({path("a.enc"), path("b"), " pass "}));
}

// Every bad input: its exact display text, the output path untouched, nothing left beside it.
TEST_F(FileCryptoTest, BadInputsLeaveTheOutputAlone) {
  write_file(path("plain"), pattern(1000));
  encrypt(path("plain"), path("good.aes"), "aes-256-gcm");
  encrypt(path("plain"), path("good.x"), "xchacha20");
  const std::string aes = read_file(path("good.aes"));
  const std::string xchacha = read_file(path("good.x"));

  // Takes the bytes by value and so leaves the good file as it was for the next case. The mask is
  // XORed in: on a byte holding 1, mask 3 gives 2 and mask 2 gives 3, which is how the version and
  // cipher cases get their values.
  const auto changed = [](std::string bytes, std::size_t at, char mask = 1) {
    bytes[at] = static_cast<char>(bytes[at] ^ mask);
    return bytes;
  };
  const auto with32 = [](std::string bytes, std::size_t at, std::uint32_t v) {
    put_le32(bytes, at, v);
    return bytes;
  };
  const auto swapped_blocks = [](std::string bytes) {
    // Exchanges bytes 74 to 137 with 202 to 265, the first and third 64-byte blocks of the
    // ciphertext. The two ranges must not overlap, or swap_ranges would be undefined.
    std::swap_ranges(bytes.begin() + 74, bytes.begin() + 74 + 64, bytes.begin() + 74 + 128);
    return bytes;
  };
  const std::string auth =
      "Authentication or cryptographic verification failed: Authentication tag verification failed: corrupted "
      "ciphertext, tampered data, or incorrect passphrase.";
  const std::string short_read = "I/O error: Read error: failed to fill whole buffer";
  std::string huge_length = aes;
  put_le64(huge_length, 66, 0xFFFFFFFFFFFFull);
  std::string small_length = aes;
  // Ten is less than the 16-byte tag, so there is no room for a ciphertext length. It must end as
  // an authentication failure, not wrap around to a huge number.
  put_le64(small_length, 66, 10);
  // A 90-byte file whose header asks for 4 TiB of Argon2 memory.
  std::string hostile = aes.substr(0, 74) + std::string(16, '\0');
  // With length 16 the file is consistent, holding a tag and no ciphertext. The memory cost is
  // then the one thing wrong with it, and no short read can hide the refusal.
  put_le64(hostile, 66, 16);
  put_le32(hostile, 14, 0xFFFFFFFFu);

  struct Case {
    std::string name;
    std::string file;
    std::string passphrase;
    std::string error;
  };
  // Limits behind some values: with four lanes Argon2 needs at least 32 KiB, so 31 is just too
  // small, while 65540 KiB or five lanes are allowed and merely derive another key. Twelve bytes
  // hold the whole magic, yet count as a failed magic read because the version byte is read along
  // with it; thirteen bytes give the general read error.
  const Case cases[] = {
      {"wrong passphrase", aes, "pass phrasE", auth},
      {"wrong passphrase xchacha", xchacha, "pass phrase ", auth},
      {"blank passphrase is derived, not refused", aes, "   ", auth},
      {"empty passphrase", aes, "", "Cryptographic error: Passphrase cannot be empty"},
      {"salt byte", changed(aes, 30), "pass phrase", auth},
      {"nonce byte", changed(aes, 45), "pass phrase", auth},
      {"zero tail of an AES nonce field", changed(aes, 60), "pass phrase", auth},
      {"last nonce byte of xchacha", changed(xchacha, 65), "pass phrase", auth},
      {"memory cost within bounds", with32(aes, 14, 65540), "pass phrase", auth},
      {"lanes within bounds", with32(aes, 22, 5), "pass phrase", auth},
      {"ciphertext byte", changed(aes, 80), "pass phrase", auth},
      {"two ciphertext blocks swapped", swapped_blocks(xchacha), "pass phrase", auth},
      {"tag byte", changed(xchacha, xchacha.size() - 1), "pass phrase", auth},
      {"length field too small", small_length, "pass phrase", auth},
      {"magic", changed(aes, 0), "pass phrase", "Cryptographic error: Invalid encrypted file header or unsupported format"},
      {"version", changed(aes, 12, 3), "pass phrase",
       "Cryptographic error: Invalid encrypted file header or unsupported format"},
      {"cipher byte 3", changed(aes, 13, 2), "pass phrase", "Cryptographic error: Unknown cipher type identifier: 3"},
      {"memory cost too small", with32(aes, 14, 31), "pass phrase",
       "Cryptographic error: Invalid Argon2 parameters: memory cost is too small"},
      {"hostile memory cost", hostile, "pass phrase",
       "Cryptographic error: Invalid Argon2 parameters: memory cost is too large"},
      {"time cost zero", with32(aes, 18, 0), "pass phrase",
       "Cryptographic error: Invalid Argon2 parameters: time cost is too small"},
      {"time cost huge", with32(aes, 18, 0xFFFFFFFFu), "pass phrase",
       "Cryptographic error: Invalid Argon2 parameters: time cost is too large"},
      {"no lanes", with32(aes, 22, 0), "pass phrase",
       "Cryptographic error: Invalid Argon2 parameters: not enough threads"},
      {"too many lanes", with32(aes, 22, 1000), "pass phrase",
       "Cryptographic error: Invalid Argon2 parameters: too many threads"},
      {"shorter than the magic", aes.substr(0, 12), "pass phrase",
       "Cryptographic error: Failed to read magic: failed to fill whole buffer"},
      {"empty file", "", "pass phrase", "Cryptographic error: Failed to read magic: failed to fill whole buffer"},
      {"cut before the cipher byte", aes.substr(0, 13), "pass phrase", short_read},
      {"cut inside the header", aes.substr(0, 50), "pass phrase", short_read},
      {"cut inside the length", aes.substr(0, 70), "pass phrase", short_read},
      {"cut inside the ciphertext", aes.substr(0, 500), "pass phrase", short_read},
      {"cut inside the tag", aes.substr(0, aes.size() - 1), "pass phrase", short_read},
      {"length beyond the end", huge_length, "pass phrase", short_read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path("in"), c.file);
    write_file(path("existing"), "keep me");
    // Taken after both files are written and before the call, so a difference can come from
    // nothing but the decryption.
    const auto before = names_in(dir_.path());
    auto r = vaults::decrypt_file_job({path("in"), path("existing"), c.passphrase});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(read_file(path("existing")), "keep me");
    EXPECT_EQ(names_in(dir_.path()), before);
    // The second attempt aims at a path that does not exist. The first shows that an old file
    // survives a failure, this one that a failure creates no file.
    auto fresh = vaults::decrypt_file_job({path("in"), path("fresh"), c.passphrase});
    ASSERT_FALSE(fresh);
    EXPECT_FALSE(fs::exists(path("fresh")));
  }
}

TEST_F(FileCryptoTest, RefusalsBeforeAnyWork) {
  write_file(path("a"), "data");
  fs::create_directory(path("folder"));
  // An ordinary file used as a parent folder below, so that making the output's folder fails with
  // "Not a directory".
  write_file(path("not-a-folder"), "");
  encrypt(path("a"), path("a.enc"), "aes-256-gcm");
  struct Case {
    bool decrypt;
    std::string source, output, passphrase, error;
  };
  // The file a.enc was sealed with "pass phrase", so the cases that decrypt it with "p" and expect
  // a path error show that paths are checked before the tag. The last case uses the right
  // passphrase, leaving the folder at the output as its one fault. A blank passphrase is refused
  // for encryption, though decryption derives a key from it.
  const Case cases[] = {
      {false, path("missing"), path("x"), "p", "Resource not found: Source file does not exist: " + path("missing")},
      {false, path("folder"), path("x"), "p", "Resource not found: Source file does not exist: " + path("folder")},
      {true, path("missing"), path("x"), "p", "Resource not found: Encrypted file not found: " + path("missing")},
      {false, path("a"), path("a"), "p",
       "Security validation failed: Source file and output destination cannot be the same path."},
      {false, dir_.path().string() + "/a", dir_.path().string() + "//./a/", "p",
       "Security validation failed: Source file and output destination cannot be the same path."},
      {true, path("a.enc"), dir_.path().string() + "\\a.enc", "p",
       "Security validation failed: Source and output destination cannot be the same path."},
      {false, path("a"), path("out"), " \t\n", "Cryptographic error: Passphrase cannot be empty"},
      {false, path("a"), path("out"), "", "Cryptographic error: Passphrase cannot be empty"},
      {false, path("a"), path("not-a-folder/out"), "p",
       "I/O error: Failed to create parent dir: Not a directory (os error 20)"},
      {true, path("a.enc"), path("not-a-folder/out"), "p",
       "I/O error: Failed to create parent dir: Not a directory (os error 20)"},
      {false, path("a"), path("folder"), "p", "I/O error: Failed to create output file: Is a directory (os error 21)"},
      {true, path("a.enc"), path("folder"), "pass phrase",
       "I/O error: Failed to create output file: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.output);
    const auto before = names_in(dir_.path());
    auto r = c.decrypt ? vaults::decrypt_file_job({c.source, c.output, c.passphrase})
                       : vaults::encrypt_file_job({c.source, c.output, c.passphrase, "aes-256-gcm"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(names_in(dir_.path()), before);
  }
  // Two of the cases named this file as its own output, so its content shows that the refusal came
  // before anything was written.
  EXPECT_EQ(read_file(path("a")), "data");
  // A leading "." counts: "./a" and "a" are different texts.
  EXPECT_FALSE(vaults::same_path_text("./a", "a"));
  // Backslashes count as slashes, and an inner "." and a trailing separator are dropped, so both
  // sides become a/b.
  EXPECT_TRUE(vaults::same_path_text("a/./b", "a\\b\\"));
  EXPECT_FALSE(vaults::same_path_text("/a", "a"));
  // A ".." is not resolved in this comparison of texts, since its meaning depends on the folders
  // on disk. Outputs that reach their source that way must be caught by other means, as the next
  // test checks.
  EXPECT_FALSE(vaults::same_path_text("a/../a", "a"));
}

// An output that names its source through ".." below a folder that does not exist yet, or as a
// hard link, replaced the source with its own ciphertext (or the encrypted file with
// plaintext). Refused with the same-path texts; no folder is left behind.
TEST_F(FileCryptoTest, AnOutputThatIsItsSourceUnderAnotherSpellingIsRefused) {
  write_file(path("plain.txt"), "secret words");
  encrypt(path("plain.txt"), path("secret.enc"), "aes-256-gcm");
  const std::string encrypted = read_file(path("secret.enc"));
  // Two hard links are equal names of one file, and no comparison of path texts can show that.
  // They are made before the table runs, so they are already part of each listing taken
  // beforehand.
  ASSERT_EQ(::link(path("plain.txt").c_str(), path("plain-link.txt").c_str()), 0);
  ASSERT_EQ(::link(path("secret.enc").c_str(), path("secret-link.enc").c_str()), 0);
  const std::string encrypt_refused = "Security validation failed: Source file and output destination cannot be the same path.";
  const std::string decrypt_refused = "Security validation failed: Source and output destination cannot be the same path.";
  struct Case {
    bool decrypt;
    std::string source, output, error;
  };
  // The folders newdir and newdir2 do not exist, so at first the system cannot follow the path
  // through them. The comparison must work out where the path leads without making them, or the
  // listing afterwards would show a new folder.
  const Case cases[] = {
      {false, path("plain.txt"), path("newdir/../plain.txt"), encrypt_refused},
      {false, path("plain.txt"), path("newdir/deeper/../../plain.txt"), encrypt_refused},
      {false, path("plain.txt"), path("plain-link.txt"), encrypt_refused},
      {true, path("secret.enc"), path("newdir2/../secret.enc"), decrypt_refused},
      {true, path("secret.enc"), path("secret-link.enc"), decrypt_refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const auto before = names_in(dir_.path());
    auto r = c.decrypt ? vaults::decrypt_file_job({c.source, c.output, "pass phrase"})
                       : vaults::encrypt_file_job({c.source, c.output, "pass phrase", "aes-256-gcm"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(names_in(dir_.path()), before);
  }
  EXPECT_EQ(read_file(path("plain.txt")), "secret words");
  // Checked against the bytes saved at the start, because a decryption onto its own source would
  // have left plaintext here.
  EXPECT_EQ(read_file(path("secret.enc")), encrypted);

  // A ".." that leads elsewhere is written where it leads, and makes no folder on the way.
  auto elsewhere = vaults::encrypt_file_job({path("plain.txt"), path("newdir/../other.enc"), "pass phrase", "aes-256-gcm"});
  ASSERT_TRUE(elsewhere) << elsewhere.error().message();
  EXPECT_TRUE(fs::exists(path("other.enc")));
  EXPECT_FALSE(fs::exists(path("newdir")));
  // The same rule is checked for creating a vault. The cipher and the recovery choice are left out
  // of the braces, so they take their default values.
  auto vault = vaults::create_vault_job({{path("plain.txt")}, path("vnew/../v.vault"), "pass phrase"});
  ASSERT_TRUE(vault) << vault.error().message();
  EXPECT_TRUE(fs::exists(path("v.vault")));
  EXPECT_FALSE(fs::exists(path("vnew")));
  // For unlocking, the path names a destination folder and not a file. The entry lands in opened,
  // and unew must not be made on the way there.
  auto unlocked = vaults::unlock_vault_job({path("v.vault"), path("unew/../opened"), "pass phrase"});
  ASSERT_TRUE(unlocked) << unlocked.error().message();
  EXPECT_EQ(read_file(path("opened/plain.txt")), "secret words");
  EXPECT_FALSE(fs::exists(path("unew")));
}

}  // namespace
