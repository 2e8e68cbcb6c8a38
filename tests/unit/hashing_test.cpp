// The hashing routines: digests against known vectors and against the system's own tools,
// the error texts of each routine, cancellation, the prefix digest, and the normalisation
// and verification of expected checksums.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "blake3.h"
#include "core/hashing/hashing.h"
#include "core/util/text.h"
#include "platform/process/process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace hashing = corvane::hashing;
using qrv_test::as_nobody;
using qrv_test::TempDir;
using qrv_test::write_file;

// The expected digests are lower-case hexadecimal, and the tests compare them as whole strings. A
// routine that returned the same digest in capitals would fail here.
constexpr const char* kEmptyBlake3 = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";
constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kEmptySha512 =
    "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e";
constexpr const char* kAbcBlake3 = "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85";
constexpr const char* kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kAbcSha512 =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";

// The standard fixes the output of mt19937_64, so a given size and seed yield the same bytes on
// any platform and a failing size can be reproduced. One generator step is spent per byte, and
// only its lowest 8 bits are kept.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(generator() & 0xFF);
  return out;
}

// Hashes the bytes in one update straight from memory, with no file involved. When it disagrees
// with a hashing routine, the difference lies in how that routine reads, splits or combines the
// file's data.
std::string blake3_of(const std::string& bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  unsigned char out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, sizeof out);
  return corvane::util::hex_lower(out, sizeof out);
}

// The first word that a checksum tool prints, or "" when the tool is missing or fails.
std::string tool_digest(const std::string& tool, const std::vector<std::string>& options, const fs::path& file) {
  std::vector<std::string> argv{tool};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(file.string());
  auto run = corvane::platform::process::run(argv);
  // A tool that starts but exits with an error gives the same empty string as one that is not
  // installed, so callers cannot tell the two apart.
  if (!run.started || run.exit_code != 0) return "";
  // These tools print the digest, a blank and then the file name. If there is no blank, find
  // returns npos and substr keeps the whole output.
  return run.stdout_text.substr(0, run.stdout_text.find(' '));
}

std::string error_text(const corvane::CoreError& error) { return error.message(); }

TEST(HashFileMulti, KnownVectors) {
  TempDir dir;
  struct Case {
    std::string content, blake3, sha256, sha512;
  };
  const std::vector<Case> cases{{"", kEmptyBlake3, kEmptySha256, kEmptySha512},
                                {"abc", kAbcBlake3, kAbcSha256, kAbcSha512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // Both cases write to the same name, first 0 bytes and then 3, so the reported size and
    // digests must belong to the content of the moment.
    const auto path = dir / "vector.bin";
    write_file(path, c.content);
    auto report = hashing::hash_file_multi(path);
    // Stops the test when there is no report, since the lines below dereference it.
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->file_path, path.string());
    EXPECT_EQ(report->file_size, c.content.size());
    EXPECT_EQ(report->blake3, c.blake3);
    EXPECT_EQ(report->sha256, c.sha256);
    EXPECT_EQ(report->sha512, c.sha512);
  }
}

TEST(HashFileMulti, EmptyFileHasZeroThroughput) {
  TempDir dir;
  write_file(dir / "empty", "");
  auto report = hashing::hash_file_multi(dir / "empty");
  ASSERT_TRUE(report);
  // Exactly 0.0 is required. A rate worked out as 0 bytes over an elapsed time of 0 would be NaN,
  // which compares unequal to everything and fails here.
  EXPECT_EQ(report->throughput_mbps, 0.0);
  EXPECT_EQ(report->file_size, 0u);
}

// Sizes on both sides of the switch to the two-thread pass, and ones that end inside a
// 64 KiB chunk or exactly on one, checked against the system's own tools.
TEST(HashFileMulti, LargeFilesMatchTheSystemTools) {
  TempDir dir;
  // 65536 is one full chunk and 65537 spills one byte into a second. 3 MiB + 17 ends 17 bytes into
  // its 49th chunk, while 4 MiB (64 chunks) and 16 * 65536 * 3 = 3,145,728 bytes (48 chunks) end
  // exactly on a boundary.
  const std::vector<std::size_t> sizes{65536, 65537, 3 * 1024 * 1024 + 17, 4 * 1024 * 1024,
                                       6 * 1024 * 1024 + 4095, 16 * 65536 * 3};
  unsigned seed = 1;
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const auto path = dir / "large.bin";
    // Each size takes the next seed, so no two files are prefixes of one another and a digest left
    // from an earlier size cannot match by accident.
    const std::string content = random_bytes(size, seed++);
    write_file(path, content);
    auto report = hashing::hash_file_multi(path);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->file_size, size);
    // This comparison needs no outside tool and comes before the skip below, so it runs for the
    // first size even on a machine without coreutils.
    EXPECT_EQ(report->blake3, blake3_of(content));
    const std::string sha256 = tool_digest("sha256sum", {}, path);
    const std::string sha512 = tool_digest("sha512sum", {}, path);
    // GTEST_SKIP returns from the whole test function, so a missing tool ends the loop here and
    // not just this size.
    if (sha256.empty() || sha512.empty()) GTEST_SKIP() << "sha256sum/sha512sum (coreutils) are not available";
    EXPECT_EQ(report->sha256, sha256);
    EXPECT_EQ(report->sha512, sha512);
    // b3sum is optional: without it only this extra comparison is dropped, because blake3_of has
    // already given an expected value.
    const std::string b3 = tool_digest("b3sum", {"--num-threads", "1"}, path);
    if (!b3.empty()) {
      EXPECT_EQ(report->blake3, b3);
    }
    // The routine that computes BLAKE3 alone must agree with the one that computes three digests
    // at once, since a caller may compare results of either.
    auto whole = hashing::hash_file_blake3(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, report->blake3);
  }
}

TEST(HashingErrors, EachRoutineNamesItsStep) {
  TempDir dir;
  write_file(dir / "plain", "data");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  const fs::path missing = dir / "missing";
  // A path that runs through a regular file gives "Not a directory" (20), not "No such file" (2),
  // so it checks that the system's own error reaches the text.
  const fs::path below_file = dir / "plain" / "child";
  const fs::path unreadable_read = "/proc/self/mem";  // a regular file whose read at offset 0 fails

  struct Case {
    fs::path path;
    std::string multi, blake3, prefix;
  };
  // The step at which hash_file_multi fails moves with the path: a missing file, a path below a
  // file and a NUL byte fail at the metadata, a folder and a FIFO at opening, and /proc/self/mem
  // only at reading. The other two routines name opening as their first step, so each needs its
  // own text.
  const std::vector<Case> cases{
      {missing, "I/O error: Failed to read metadata: No such file or directory (os error 2)",
       "I/O error: Failed to open file for BLAKE3 hash: No such file or directory (os error 2)",
       "I/O error: Failed to open file for prefix hash: No such file or directory (os error 2)"},
      {below_file, "I/O error: Failed to read metadata: Not a directory (os error 20)",
       "I/O error: Failed to open file for BLAKE3 hash: Not a directory (os error 20)",
       "I/O error: Failed to open file for prefix hash: Not a directory (os error 20)"},
      {dir / "folder", "I/O error: Failed to open file: Is a directory (os error 21)",
       "I/O error: Failed to open file for BLAKE3 hash: Is a directory (os error 21)",
       "I/O error: Failed to open file for prefix hash: Is a directory (os error 21)"},
      // Would block forever if opened for a normal read.
      {dir / "fifo", "I/O error: Failed to open file: not a regular file",
       "I/O error: Failed to open file for BLAKE3 hash: not a regular file",
       "I/O error: Failed to open file for prefix hash: not a regular file"},
      // Cut at its NUL byte the path would name "plain": it must not be hashed in its place.
      {fs::path((dir / "plain").string() + std::string(1, '\0') + "x"),
       "I/O error: Failed to read metadata: Invalid argument (os error 22)",
       "I/O error: Failed to open file for BLAKE3 hash: Invalid argument (os error 22)",
       "I/O error: Failed to open file for prefix hash: Invalid argument (os error 22)"},
      {unreadable_read, "I/O error: Error reading file chunk: Input/output error (os error 5)",
       "I/O error: Failed to stream file: Input/output error (os error 5)",
       "I/O error: Failed to read file prefix: Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto multi = hashing::hash_file_multi(c.path);
    ASSERT_FALSE(multi);
    EXPECT_EQ(error_text(multi.error()), c.multi);
    auto whole = hashing::hash_file_blake3(c.path);
    ASSERT_FALSE(whole);
    EXPECT_EQ(error_text(whole.error()), c.blake3);
    // The length is not zero because the last case needs the routine to attempt a read.
    auto prefix = hashing::hash_file_prefix(c.path, 4096);
    ASSERT_FALSE(prefix);
    EXPECT_EQ(error_text(prefix.error()), c.prefix);
  }
}

TEST(HashingErrors, PermissionDeniedOnOpen) {
  TempDir dir;
  const auto locked = dir / "locked";
  write_file(locked, "secret");
  // Mode 000 still lets a process look up the file's metadata, which needs only search permission
  // on the folder. That is why the expected text names opening and not the metadata.
  fs::permissions(locked, fs::perms::none);
  fs::permissions(dir.path(), fs::perms::all);  // let "nobody" reach the file
  // Both outcomes are joined with "|" into the one string the callback returns, so a single
  // comparison outside checks both texts and their order. "ok" stands for a hash that succeeded
  // although it should have been refused.
  const std::string texts = as_nobody([&] {
    std::string out;
    auto multi = hashing::hash_file_multi(locked);
    out += multi ? "ok" : multi.error().message();
    out += "|";
    auto whole = hashing::hash_file_blake3(locked);
    out += whole ? "ok" : whole.error().message();
    return out;
  });
  EXPECT_EQ(texts,
            "I/O error: Failed to open file: Permission denied (os error 13)|"
            "I/O error: Failed to open file for BLAKE3 hash: Permission denied (os error 13)");
}

TEST(HashingCancellation, CancelledTokenFailsBeforeReading) {
  TempDir dir;
  std::stop_source source;
  source.request_stop();
  // Size 0 matters because an empty file has no chunk to read: a check made only between chunks
  // would miss the request and return a digest.
  for (std::size_t size : {std::size_t{0}, std::size_t{10}, std::size_t{5 * 1024 * 1024}}) {
    SCOPED_TRACE(size);
    write_file(dir / "file", std::string(size, 'x'));
    auto multi = hashing::hash_file_multi(dir / "file", source.get_token());
    ASSERT_FALSE(multi);
    EXPECT_EQ(multi.error().kind(), corvane::CoreError::Kind::JobCancelled);
    // The reason fills the place of the job's name in the message, hence the quotes around it.
    EXPECT_EQ(multi.error().message(), "Job 'Hashing cancelled by user' was cancelled by operator");
    auto whole = hashing::hash_file_blake3(dir / "file", source.get_token());
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().message(), "Job 'Hashing cancelled by user' was cancelled by operator");
  }
  // A token that is never cancelled changes nothing.
  std::stop_source idle;
  // The file still holds the 5 MiB written by the last round of the loop, so the idle token is
  // polled over a long read.
  auto report = hashing::hash_file_multi(dir / "file", idle.get_token());
  ASSERT_TRUE(report);
}

TEST(HashFilePrefix, ReadsAtMostTheRequestedBytes) {
  TempDir dir;
  const std::string small = random_bytes(100, 7);
  const std::string large = random_bytes(10000, 8);
  write_file(dir / "small", small);
  write_file(dir / "large", large);
  write_file(dir / "empty", "");

  // Asking for 4096 bytes of a 100-byte file is no error: the prefix is then the whole file, so
  // the digest equals that of the full hash.
  auto small_prefix = hashing::hash_file_prefix(dir / "small", 4096);
  auto small_whole = hashing::hash_file_blake3(dir / "small");
  ASSERT_TRUE(small_prefix && small_whole);
  EXPECT_EQ(*small_prefix, *small_whole);

  struct Case {
    fs::path path;
    std::size_t length;
    std::string expected;
  };
  // Length 1 catches a routine that rounds the request up to its buffer size, and length 0 must
  // give the digest of no bytes even though the file holds 10000.
  const std::vector<Case> cases{{dir / "large", 4096, blake3_of(large.substr(0, 4096))},
                                {dir / "large", 1, blake3_of(large.substr(0, 1))},
                                {dir / "large", 0, kEmptyBlake3},
                                {dir / "empty", 4096, kEmptyBlake3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + " " + std::to_string(c.length));
    auto prefix = hashing::hash_file_prefix(c.path, c.length);
    ASSERT_TRUE(prefix) << prefix.error().message();
    EXPECT_EQ(*prefix, c.expected);
  }
}

TEST(NormalizeExpectedChecksum, AcceptedForms) {
  const std::string hex64 = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";
  const std::string lower64 = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
  const std::string lower128 = lower64 + lower64;
  std::string pairs;  // 32 byte pairs separated by colons
  // The first pair gets no colon, so the text starts "ab:cd:ef" and has 64 digits and 31 colons,
  // 95 characters in all.
  for (std::size_t i = 0; i < 64; i += 2) pairs += (i ? ":" : "") + lower64.substr(i, 2);

  struct Case {
    std::string input, expected;
  };
  // The cases cover outer white space, an algorithm prefix ended by ":" or "=", a file name after
  // the digest, and separators within it. The last one splits the digits 32 + 32: keeping only the
  // first word, as the file-name cases might suggest, would leave 32 digits.
  const std::vector<Case> cases{
      {hex64, lower64},
      {"  \t" + hex64 + "\n", lower64},
      {"\u3000" + hex64 + "\u00A0", lower64},  // Unicode white space is trimmed too
      {"SHA256: " + hex64, lower64},
      {"sha-256:" + hex64, lower64},
      {"b3=" + lower64, lower64},
      {"BLAKE3:" + lower64, lower64},
      {"SHA-512 = " + lower128, lower128},
      {lower64 + "  some-file.iso", lower64},
      {lower128 + " *file.bin", lower128},
      {pairs, lower64},
      {lower64.substr(0, 32) + " " + lower64.substr(32), lower64},  // blanks inside are removed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto normalized = hashing::normalize_expected_checksum(c.input);
    ASSERT_TRUE(normalized) << normalized.error().message();
    EXPECT_EQ(*normalized, c.expected);
  }
}

TEST(NormalizeExpectedChecksum, Refusals) {
  const std::string not_hex = "Validation error: Expected checksum must be a hexadecimal SHA-256, BLAKE3 or SHA-512 digest";
  // Builds the text for input that is purely hexadecimal but of the wrong length. It carries the
  // number of digits counted, so the cases also check what was counted.
  const auto length_text = [](int n) {
    return "Validation error: Expected checksum has " + std::to_string(n) +
           " hex characters; SHA-256/BLAKE3 need 64 and SHA-512 needs 128";
  };
  const std::string lower64 = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
  // The loop starts at 2 because "b3" is already written. With "b3:" taken off, 31 pairs remain,
  // which is 62 digits and gives the length error below.
  std::string b3_pairs = "b3";  // the first pair "b3" is taken for an algorithm prefix
  for (std::size_t i = 2; i < 64; i += 2) b3_pairs += ":" + lower64.substr(i, 2);

  struct Case {
    std::string input, error;
  };
  // Characters are judged before length: 63 digits and a "g" make 64 characters, yet the answer is
  // the "must be hexadecimal" text. The length text appears only when what remains is all
  // hexadecimal, as with 63, 65 or 32 digits.
  const std::vector<Case> cases{
      {"", not_hex},
      {"   \t\n", not_hex},
      {"MD5:" + lower64.substr(0, 32), not_hex},
      {"sha1=" + lower64, not_hex},  // unknown prefix stays in the candidate
      {lower64.substr(0, 63) + "g", not_hex},
      {"sha256:" + lower64 + "-x", not_hex},
      {"\xEF\xBC\xA1" + lower64.substr(1), not_hex},  // a full-width letter is no hex digit
      {lower64.substr(0, 63), length_text(63)},
      {lower64 + "0", length_text(65)},
      {lower64.substr(0, 32), length_text(32)},
      {b3_pairs, length_text(62)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto normalized = hashing::normalize_expected_checksum(c.input);
    ASSERT_FALSE(normalized) << *normalized;
    EXPECT_EQ(normalized.error().kind(), corvane::CoreError::Kind::Validation);
    EXPECT_EQ(normalized.error().message(), c.error);
  }
}

std::string upper(std::string text) {
  // toupper is undefined for negative values other than EOF, so each char passes through unsigned
  // char first.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(VerifyChecksum, ComparesByLength) {
  TempDir dir;
  const auto path = dir / "abc.txt";
  write_file(path, "abc");
  // Sixty-four zeros are a well-formed digest, so the answer must be a plain "no match" and not a
  // validation error.
  const std::string wrong64(64, '0');

  struct Case {
    std::string expected;
    bool matches;
  };
  // A 64-digit expectation is held against BLAKE3 and SHA-256, a 128-digit one against SHA-512.
  // The last two cases are well formed but belong to other content, one for each length.
  const std::vector<Case> cases{
      {"SHA256: " + upper(kAbcSha256), true},
      {std::string("b3=") + kAbcBlake3, true},
      {std::string("SHA-512 = ") + kAbcSha512, true},
      {std::string(kAbcSha256) + "  abc.txt", true},
      {kAbcSha256, true},  // BLAKE3 is compared first, then SHA-256
      {kAbcBlake3, true},
      {kAbcSha512, true},
      {std::string("sha512:") + kAbcSha256, true},  // the prefix chooses nothing: the length does
      {wrong64, false},
      {std::string(kEmptySha512), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto matched = hashing::verify_checksum_job(path, c.expected);
    // A mismatch is still a successful result holding false. Errors are kept for expectations or
    // files that cannot be used.
    ASSERT_TRUE(matched) << matched.error().message();
    EXPECT_EQ(*matched, c.matches);
  }
}

TEST(VerifyChecksum, ErrorsComeFromTheExpectationFirst) {
  TempDir dir;
  const auto missing = dir / "missing";
  // Both the expectation and the file are bad here. The validation text must win, which means the
  // expectation is checked before the file is touched.
  auto malformed = hashing::verify_checksum_job(missing, "");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().message(),
            "Validation error: Expected checksum must be a hexadecimal SHA-256, BLAKE3 or SHA-512 digest");
  // With a usable expectation the same missing path now fails at the file, with the metadata text
  // that hash_file_multi gives.
  auto unreadable = hashing::verify_checksum_job(missing, kAbcSha256);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "I/O error: Failed to read metadata: No such file or directory (os error 2)");
}

}  // namespace
