// inspect_file, hash_file and verify_checksum through the real name table and dispatcher:
// argument errors, exact answers and error texts, and that none of them appends an audit event.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/util/time.h"
#include "tests/commands/command_fixture.h"

namespace {

namespace fs = std::filesystem;
using corvane::platform::shell::Answer;

// These are the digests of the three bytes "abc", which the tests write to disk themselves. BLAKE3
// and SHA-256 take 64 hex characters each and SHA-512 takes 128. The checksum tests depend on
// those lengths, so a digest must not be shortened or wrapped.
constexpr const char* kAbcBlake3 = "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85";
constexpr const char* kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kAbcSha512 =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";

// Gives each test its own directory for sample files on top of the shared command fixture, and
// turns the read-only rule into a check that runs after every case. A test that makes a command
// append an audit event therefore fails in TearDown, even if its own assertions pass.
class InspectionCommandsTest : public qrv_test::CommandTest {
 protected:
  // The base fixture goes first. create_directory makes a single level, so folder() has to exist
  // by the time files_ is created in it.
  void SetUp() override {
    CommandTest::SetUp();
    fs::create_directory(files_);
  }
  void TearDown() override {
    // Every case of this group reads only: the ledger stays empty.
    auto events = corvane::audit::get_audit_events(state_->database(), -1);
    // Stops here if the ledger can't be read, because the next line dereferences the result.
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->empty());
  }

  // The temporary stream is destroyed at the end of its statement, so the content is flushed and
  // closed before the path is returned and a command can open it. Binary mode keeps the size equal
  // to content.size().
  fs::path file(const std::string& name, const std::string& content) {
    const auto path = files_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Going through dump() escapes whatever the path contains, which joining strings by hand would
  // not.
  static std::string path_args(const fs::path& path) { return nlohmann::json{{"path", path.string()}}.dump(); }

  // Initialised while the fixture is constructed, before SetUp runs, so this only computes a path.
  // The directory itself is made in SetUp.
  const fs::path files_ = folder() / "files";
};

// One call that has to be refused, with the complete error text it must answer.
struct Case {
  std::string command;
  std::string args;
  std::string error;
};

// The rows also fix the order of checks: verify_checksum with just expectedHex complains about
// path, so path is read first. Keys are case-sensitive, which is why "Path" counts as missing.
TEST_F(InspectionCommandsTest, ArgumentErrors) {
  const std::vector<Case> cases{
      {"inspect_file", "{}", "invalid args `path` for command `inspect_file`: command inspect_file missing required key path"},
      {"inspect_file", R"({"path":5})", "invalid args `path` for command `inspect_file`: invalid type: integer `5`, expected a string"},
      {"inspect_file", R"({"path":null})", "invalid args `path` for command `inspect_file`: invalid type: null, expected a string"},
      {"hash_file", "{}", "invalid args `path` for command `hash_file`: command hash_file missing required key path"},
      {"hash_file", R"({"Path":"/tmp"})", "invalid args `path` for command `hash_file`: command hash_file missing required key path"},
      {"hash_file", R"({"path":["a"]})", "invalid args `path` for command `hash_file`: invalid type: sequence, expected a string"},
      {"verify_checksum", "{}", "invalid args `path` for command `verify_checksum`: command verify_checksum missing required key path"},
      {"verify_checksum", R"({"expectedHex":"00"})", "invalid args `path` for command `verify_checksum`: command verify_checksum missing required key path"},
      {"verify_checksum", R"({"path":"/x"})", "invalid args `expectedHex` for command `verify_checksum`: command verify_checksum missing required key expectedHex"},
      {"verify_checksum", R"({"path":"/x","expectedHex":true})", "invalid args `expectedHex` for command `verify_checksum`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    const auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, c.error);
  }
}

// Nesting beyond the cap is refused as a text without keys, however deep: the reader never
// builds the deep tree (100,000 levels once overflowed the stack).
TEST_F(InspectionCommandsTest, DeeplyNestedArgumentsAreRefusedWithoutACrash) {
  // The two texts tell apart which stage refused the call. "Invalid type" means the arguments were
  // parsed and path turned out to be an array; "missing required key" means the text was treated
  // as having no keys.
  const std::string missing = "invalid args `path` for command `hash_file`: command hash_file missing required key path";
  const std::string not_text = "invalid args `path` for command `hash_file`: invalid type: sequence, expected a string";
  // The depth counts the arrays inside the outer object. 128 arrays are still parsed and reported
  // as a sequence, while one more gives the missing-key answer, so the pair 128 and 129 pins the
  // cap exactly.
  const std::pair<std::size_t, std::string> cases[] = {{128, not_text}, {129, missing}, {100'000, missing}};
  for (const auto& [depth, error] : cases) {
    // A depth of 2 would give {"path":[[]]}: balanced, valid JSON, so that nesting is the sole
    // reason for refusal.
    const std::string args = R"({"path":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    const auto answer = call("hash_file", args);
    EXPECT_FALSE(answer.ok) << depth;
    EXPECT_EQ(answer.payload, error) << depth;
  }
}

TEST_F(InspectionCommandsTest, InspectFileAnswersTheRecord) {
  const auto path = file("report.pdf", "%PDF-1.7\nbody");
  // 1700000000 seconds is 2023-11-14T22:13:20 UTC and 250000000 ns is the .250 in the expected
  // text. The two entries set access and modification time.
  const timespec times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // Mode 0444 has no write bit, which is what makes the expected is_read_only true.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  struct statx info {};
  // utimensat can't set a birth time, so the test has to ask the kernel for it. Not every file
  // system records one; stx_mask tells whether the field was filled.
  ASSERT_EQ(statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info), 0);
  // Without a birth time the command is expected to fall back to the modification time for
  // created_at, hence the fixed text in the second branch.
  const std::string created =
      (info.stx_mask & STATX_BTIME)
          ? corvane::util::format_json_timestamp(corvane::util::Timestamp(
                std::chrono::seconds(info.stx_btime.tv_sec) + std::chrono::nanoseconds(info.stx_btime.tv_nsec)))
          : "2023-11-14T22:13:20.250Z";

  // The unknown key "extra" must be ignored rather than refused.
  const auto answer = call("inspect_file", R"({"path":")" + path.string() + R"(","extra":1})");
  ASSERT_TRUE(answer.ok) << answer.payload;
  // Comparing the whole text also fixes the key order and the explicit nulls for the digests. The
  // size is 9 bytes for the first line with its newline plus 4 for "body", 13 in total.
  EXPECT_EQ(answer.payload, R"({"file_path":")" + path.string() +
                                R"(","file_size":13,"sha256":null,"blake3":null,"mime_type":"application/pdf",)"
                                R"("created_at":")" + created +
                                R"(","modified_at":"2023-11-14T22:13:20.250Z","is_read_only":true})");

  // Hashing the file first fills nothing in the inspection.
  ASSERT_TRUE(call("hash_file", path_args(path)).ok);
  EXPECT_EQ(call("inspect_file", path_args(path)).payload, answer.payload);
}

TEST_F(InspectionCommandsTest, HashFileAnswersTheReport) {
  const auto path = file("abc.txt", "abc");
  const auto answer = call("hash_file", path_args(path));
  ASSERT_TRUE(answer.ok) << answer.payload;
  const std::string head = R"({"file_path":")" + path.string() + R"(","file_size":3,"blake3":")" + kAbcBlake3 +
                           R"(","sha256":")" + kAbcSha256 + R"(","sha512":")" + kAbcSha512 + R"(","duration_ms":)";
  // Has to be fatal: if the answer were shorter than head, the later substr(head.size()) would
  // throw.
  ASSERT_EQ(answer.payload.substr(0, head.size()), head);
  // The timing fields vary; their form does not: a whole number, then a JSON number, then the end.
  const auto timing = nlohmann::json::parse(answer.payload);
  // The parser classes a number by its spelling: 0 is unsigned and 0.0 is a float. A throughput
  // written without a decimal point or exponent would fail the second check.
  EXPECT_TRUE(timing["duration_ms"].is_number_unsigned());
  EXPECT_TRUE(timing["throughput_mbps"].is_number_float());
  const std::string tail = answer.payload.substr(head.size());
  // The tail starts right at the duration digits. For 0,"throughput_mbps":0.0} the comma is at 1
  // and the part before it is "0", which must equal the parsed number printed again, without
  // padding or a fraction.
  const auto comma = tail.find(',');
  ASSERT_NE(comma, std::string::npos);
  EXPECT_EQ(tail.substr(0, comma), std::to_string(timing["duration_ms"].get<std::uint64_t>()));
  EXPECT_TRUE(tail.substr(comma).starts_with(R"(,"throughput_mbps":)")) << answer.payload;
  EXPECT_TRUE(tail.ends_with("}")) << answer.payload;

  // With zero bytes the throughput must be 0.0 whatever the duration, even if that is zero too; a
  // division of zero by zero would give a value JSON can't express.
  const auto empty = call("hash_file", path_args(file("empty", "")));
  ASSERT_TRUE(empty.ok);
  EXPECT_TRUE(empty.payload.ends_with(R"(,"throughput_mbps":0.0})")) << empty.payload;
}

// The digest may carry an algorithm label or a trailing file name, as checksum tools print them. A
// well-formed digest that doesn't match is a successful call answering false, not an error.
TEST_F(InspectionCommandsTest, VerifyChecksumAnswers) {
  const auto path = file("abc.txt", "abc");
  struct Verify {
    std::string expected;
    std::string payload;
  };
  const std::vector<Verify> cases{
      {std::string("SHA256: ") + kAbcSha256, "true"},
      {std::string(kAbcSha512) + "  abc.txt", "true"},
      {std::string("b3=") + kAbcBlake3, "true"},
      {std::string(64, 'f'), "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto answer = call("verify_checksum", nlohmann::json{{"path", path.string()}, {"expectedHex", c.expected}}.dump());
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, c.payload);
  }
}

// Here the arguments have the right types, so the refusals come from checking the file or the
// checksum text. The numbers in the messages are the Linux errno values: 2 no such file, 21 is a
// directory, 22 invalid argument.
TEST_F(InspectionCommandsTest, CoreErrorTexts) {
  const auto missing = files_ / "missing.bin";
  fs::create_directory(files_ / "folder");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // hash_file that opened it that way would hang this test instead of failing it.
  ASSERT_EQ(mkfifo((files_ / "fifo").c_str(), 0600), 0);
  const auto verify = [](const fs::path& path, const std::string& expected) {
    return nlohmann::json{{"path", path.string()}, {"expectedHex", expected}}.dump();
  };
  const std::vector<Case> cases{
      {"inspect_file", path_args(missing),
       "I/O error: Failed to read metadata for '" + missing.string() + "': No such file or directory (os error 2)"},
      {"hash_file", path_args(missing), "I/O error: Failed to read metadata: No such file or directory (os error 2)"},
      {"hash_file", path_args(files_ / "folder"), "I/O error: Failed to open file: Is a directory (os error 21)"},
      {"hash_file", path_args(files_ / "fifo"), "I/O error: Failed to open file: not a regular file"},
      {"hash_file", R"({"path":")" + file("real", "abc").string() + R"(\u0000.txt"})",
       "I/O error: Failed to read metadata: Invalid argument (os error 22)"},
      {"verify_checksum", verify(missing, kAbcSha256),
       "I/O error: Failed to read metadata: No such file or directory (os error 2)"},
      {"verify_checksum", verify(missing, "  "),
       "Validation error: Expected checksum must be a hexadecimal SHA-256, BLAKE3 or SHA-512 digest"},
      {"verify_checksum", verify(missing, "md5:900150983cd24fb0d6963f7d28e17f72"),
       "Validation error: Expected checksum must be a hexadecimal SHA-256, BLAKE3 or SHA-512 digest"},
      {"verify_checksum", verify(missing, std::string(kAbcSha256).substr(1)),
       "Validation error: Expected checksum has 63 hex characters; SHA-256/BLAKE3 need 64 and SHA-512 needs 128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    const auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, c.error);
  }
  // Special files are inspected from their metadata alone.
  for (const auto& name : {"folder", "fifo"}) {
    const auto answer = call("inspect_file", path_args(files_ / name));
    ASSERT_TRUE(answer.ok) << answer.payload;
    // Searches for one field, since sizes and times of these entries vary between runs.
    EXPECT_NE(answer.payload.find(R"("mime_type":"application/octet-stream")"), std::string::npos);
  }
}

}  // namespace
