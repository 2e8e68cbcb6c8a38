// The recovery commands through the real name table and dispatcher: argument records in map
// and array form with their defaults and refusals, the exact answers, a carve report's
// candidates sent back unchanged to extraction, and the audit rule (one event after success
// only, with the answer as its details).
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/commands/command_fixture.h"
#include "tests/commands/small_tmpfs.h"
#include "tests/unit/disk_image_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qrv_test::SmallTmpfs;

// The answer with its running time set to 0.
std::string without_time(std::string text) {
  // The key includes its quotes and colon, so a bare duration_ms elsewhere in the text does not
  // match. Only the first occurrence is handled, and a text without the key comes back unchanged.
  const std::string key = "\"duration_ms\":";
  const auto at = text.find(key);
  if (at == std::string::npos) return text;
  // The end moves over digits only and stops at the comma or brace that follows, so
  // "duration_ms":37} becomes "duration_ms":0} with the rest of the answer intact.
  auto end = at + key.size();
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  return text.replace(at + key.size(), end - at - key.size(), "0");
}

// Gives each test the same 102400-byte source with two carvable files at known offsets, kept both
// on disk (source_) and in memory (bytes_). Tests compare copied or extracted files with slices of
// bytes_, so changing a position in SetUp changes the expected offsets, lengths and file names
// throughout. Both files end in a footer, which makes their lengths exact: 3002 - 1000 = 2002 for
// the JPEG and 9022 - 8192 = 830 for the ZIP.
class RecoveryCommands : public qrv_test::CommandTest {
 protected:
  void SetUp() override {
    // This override hides the base version, so the base setup has to be called by hand, before the
    // source is written.
    CommandTest::SetUp();
    // A JPEG and a ZIP with their footers, in 100 KiB of filler.
    bytes_.assign(100 * 1024, 'x');
    // Every replacement puts in exactly as many bytes as it takes out; a different count would
    // shift all later offsets and change the total size. Offset 1000 is 0x3e8, which is where the
    // name carved_000003e8.jpg comes from.
    bytes_.replace(1000, 4, "\xFF\xD8\xFF\xE0");
    // The two footer bytes belong to the file, so it ends at 3002, not at 3000.
    bytes_.replace(3000, 2, "\xFF\xD9");
    // Offset 8192 is 0x2000, giving the name carved_00002000.zip.
    bytes_.replace(8192, 4, std::string("PK\x03\x04", 4));
    // An end record without a comment: its length field (20 bytes on) holds 0.
    bytes_.replace(9000, 22, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    qrv_test::write_file(source_, bytes_);
  }
  std::string path(const std::string& name) const { return (folder() / name).string(); }
  // Runs a table of refusals and compares each payload in full. The event count is taken once
  // around the whole table, so a stray event shows up after the loop without naming its row. It
  // compares counts instead of expecting zero, so it can be used after calls that did append
  // events.
  void expect_failures(const std::string& command, const std::vector<std::pair<json, std::string>>& cases) {
    const auto before = event_count();
    for (const auto& [args, text] : cases) {
      const auto answer = call(command, args);
      EXPECT_FALSE(answer.ok) << args.dump();
      EXPECT_EQ(answer.payload, text) << args.dump();
    }
    EXPECT_EQ(event_count(), before) << "a failed " << command << " appends nothing";
  }

  // The initializer calls folder() while the fixture is being constructed, before SetUp runs. That
  // works only as long as the base class has its folder ready after its own constructor.
  std::string source_ = (folder() / "evidence.img").string();
  std::string bytes_;
};

TEST_F(RecoveryCommands, AcquireAnswersTheResultAndAuditsTheDestination) {
  const std::string image = path("images/disk.raw");
  const auto answer = call("acquire_disk_image", json{{"options", {{"source_path", source_}, {"destination_path", image}}}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  const auto result = json::parse(answer.payload);
  // The SHA-256 is computed here from bytes_, independently of the command. The BLAKE3 value is
  // copied from the answer itself, so this comparison proves only its place in the text; the
  // length check below is the one other test of it.
  const std::string expected = "{\"success\":true,\"message\":\"Successfully acquired 102400 bytes to verified raw image.\","
                               "\"destination_path\":" + json(image).dump() + ",\"bytes_acquired\":102400,"
                               "\"blake3_hash\":\"" + result["blake3_hash"].get<std::string>() + "\",\"sha256_hash\":\"" +
                               qrv_test::sha256_hex(bytes_) + "\",\"duration_ms\":0}";
  EXPECT_EQ(without_time(answer.payload), expected);
  EXPECT_EQ(result["blake3_hash"].get<std::string>().size(), 64u);
  EXPECT_EQ(qrv_test::read_file(image), bytes_);
  const auto event = newest();
  EXPECT_EQ(event.operator_name, "OPERATOR");
  EXPECT_EQ(event.action, "DISK_ACQUISITION");
  EXPECT_EQ(event.resource_id, image);
  EXPECT_EQ(event.outcome, "SUCCESS");
  // The event is compared with the raw answer, not the one with its time zeroed: the stored
  // details must hold the very text the caller received, running time included.
  EXPECT_EQ(event.payload_json, answer.payload);

  // The two texts as an array, with the defaults for the rest.
  const auto again = call("acquire_disk_image", json{{"options", json::array({source_, path("images/two.raw")})}});
  EXPECT_TRUE(again.ok) << again.payload;
  // The first acquisition and this one make two, which also shows that nothing else in the test
  // appended an event.
  EXPECT_EQ(event_count(), 2);
}

TEST_F(RecoveryCommands, AcquireRefusesBadOptionsBeforeAnythingRuns) {
  const std::string prefix = "invalid args `options` for command `acquire_disk_image`: ";
  const std::string image = path("images/disk.raw");
  // Rows with the prefix fail while the options are being read; the last three are well formed and
  // are refused by the command's own checks, so their texts carry no prefix. As an array, two to
  // four elements pass the length check: one is too few and five too many. The oversized block is
  // 1 << 30 = 1073741824 bytes against a limit of 64 * 1024 * 1024 = 67108864.
  expect_failures("acquire_disk_image", {
      {json{{"options", {{"source_path", source_}}}}, prefix + "missing field `destination_path`"},
      {json{{"options", json::array({source_})}}, prefix + "invalid length 1, expected struct DiskAcquisitionOptions with 4 elements"},
      {json{{"options", json::array({source_, image, 1, false, 5})}}, prefix + "invalid length 5, expected fewer elements in array"},
      {json{{"options", {{"source_path", source_}, {"destination_path", image}, {"block_size_bytes", nullptr}}}},
       prefix + "invalid type: null, expected usize"},
      {json{{"options", {{"source_path", source_}, {"destination_path", image}, {"block_size_bytes", -1}}}},
       prefix + "invalid value: integer `-1`, expected usize"},
      {json{{"options", {{"source_path", source_}, {"destination_path", image}, {"block_size_bytes", 1u << 30}}}},
       "Validation error: Block size 1073741824 bytes is too large: a read may be at most 67108864 bytes (64 MiB)."},
      {json{{"options", {{"source_path", path("none.img")}, {"destination_path", image}}}},
       "Resource not found: Source image file not found: " + path("none.img")},
      {json{{"options", {{"source_path", source_}, {"destination_path", source_}}}},
       "Security validation failed: Source media and destination image cannot be the exact same path."},
  });
  EXPECT_FALSE(fs::exists(image));
  // Matters most for the row where source and destination are the same path: opening that
  // destination for writing could have truncated the evidence.
  EXPECT_EQ(qrv_test::read_file(source_), bytes_);
}

TEST_F(RecoveryCommands, CarveThenExtractTheCandidatesAsReported) {
  const auto carved = call("carve_disk_image", json{{"options", {{"source_path", source_}}}});
  ASSERT_TRUE(carved.ok) << carved.payload;
  // The default json type sorts keys by name, so dumping a candidate from it would not reproduce
  // the answer's text. The ordered type makes the byte-for-byte comparison below possible.
  const auto report = nlohmann::ordered_json::parse(carved.payload);  // keys in written order
  ASSERT_EQ(report["candidates"].size(), 2u);
  const auto& jpeg = report["candidates"][0];
  // The two ids are taken from the answer because the test cannot predict them; every other value
  // is fixed by the bytes SetUp placed.
  const std::string expected_jpeg =
      "{\"id\":\"" + jpeg["id"].get<std::string>() + "\",\"session_id\":\"" + jpeg["session_id"].get<std::string>() +
      "\",\"offset_bytes\":1000,\"length_bytes\":2002,\"signature_type\":\"jpeg\","
      "\"predicted_filename\":\"carved_000003e8.jpg\",\"integrity_score\":90,\"is_recovered\":false}";
  EXPECT_EQ(jpeg.dump(), expected_jpeg);
  EXPECT_EQ(without_time(carved.payload), "{\"source_path\":" + json(source_).dump() +
                                              ",\"bytes_scanned\":102400,\"candidates_found\":2,\"candidates\":[" +
                                              expected_jpeg + "," + report["candidates"][1].dump() + "],\"duration_ms\":0}");
  // From the ZIP's first byte to the end of its 22-byte end record: 830 bytes.
  EXPECT_EQ(report["candidates"][1]["length_bytes"], 9000 - 8192 + 22);
  auto event = newest();
  EXPECT_EQ(event.action, "FORENSIC_CARVE");
  EXPECT_EQ(event.resource_id, source_);
  EXPECT_EQ(event.payload_json, carved.payload);

  // Sent back as they came, the second with its id in upper case and braces.
  json candidates = json::parse(report["candidates"].dump());
  // Upper case and braces are another accepted way to write a UUID, so extraction has to parse the
  // id instead of comparing its text with the reported form.
  std::string id = candidates[1]["id"];
  // std::toupper is defined only for unsigned char values and EOF, hence the cast before the call.
  for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  candidates[1]["id"] = "{" + id + "}";
  const std::string out = path("recovered");
  const auto extracted = call("extract_carved_candidates",
                              json{{"options", {{"source_path", source_}, {"destination_dir", out}, {"candidates", candidates}}}});
  ASSERT_TRUE(extracted.ok) << extracted.payload;
  const std::string jpg = (fs::path(out) / "carved_000003e8.jpg").string();
  const std::string zip = (fs::path(out) / "carved_00002000.zip").string();
  // The total is 2002 + 830 = 2832 bytes, and the files are listed in the order of the candidates
  // sent.
  EXPECT_EQ(without_time(extracted.payload),
            "{\"success\":true,\"message\":\"Successfully recovered 2 files (2832 bytes).\",\"destination_dir\":" +
                json(out).dump() + ",\"extracted_count\":2,\"total_bytes_extracted\":2832,\"extracted_files\":[" +
                json(jpg).dump() + "," + json(zip).dump() + "],\"duration_ms\":0}");
  // Checks the content against the source slice, footer included, which the byte count alone would
  // not prove.
  EXPECT_EQ(qrv_test::read_file(jpg), bytes_.substr(1000, 2002));
  event = newest();
  EXPECT_EQ(event.action, "CARVE_EXTRACTION");
  EXPECT_EQ(event.resource_id, out);
  EXPECT_EQ(event.payload_json, extracted.payload);

  // Once more into the same folder: new names beside the first files, nothing replaced.
  const auto twice = call("extract_carved_candidates",
                          json{{"options", json::array({source_, out, json::array({candidates[0]})})}});
  ASSERT_TRUE(twice.ok) << twice.payload;
  // The number goes before the extension. Searching for the dumped path, with its quotes, keeps a
  // longer name from matching by accident.
  EXPECT_NE(twice.payload.find(json((fs::path(out) / "carved_000003e8_1.jpg").string()).dump()), std::string::npos);
}

TEST_F(RecoveryCommands, CarveAndExtractRefuseBadOptions) {
  const std::string carve = "invalid args `options` for command `carve_disk_image`: ";
  // Four of the five elements are given, so the last may be left out. The signature list names
  // only zip, so the JPEG in the same source is not counted, and the one candidate found here
  // serves as the valid record further down.
  const auto ok = call("carve_disk_image", json{{"options", json::array({source_, json::array({"zip"}), 1000, 0})}});
  ASSERT_TRUE(ok.ok) << ok.payload;
  EXPECT_NE(ok.payload.find("\"candidates_found\":1,"), std::string::npos);
  // Null is accepted for scan_length_bytes, while the table below shows it refused for signatures:
  // whether null is allowed depends on the field.
  const auto nulls = call("carve_disk_image", json{{"options", {{"source_path", source_}, {"scan_length_bytes", nullptr}}}});
  EXPECT_TRUE(nulls.ok) << nulls.payload;
  const auto events_before = event_count();
  // The last row is well formed and fails against the source instead: offset 200000 lies past its
  // 102400 bytes.
  expect_failures("carve_disk_image", {
      {json{{"options", json::array({source_, json::array(), 1, 0, 1, 1})}}, carve + "invalid length 6, expected fewer elements in array"},
      {json{{"options", json::array()}}, carve + "invalid length 0, expected struct CarveOptions with 5 elements"},
      {json{{"options", {{"source_path", source_}, {"signatures", nullptr}}}}, carve + "invalid type: null, expected a sequence"},
      {json{{"options", {{"source_path", source_}, {"max_file_size_bytes", 1.5}}}},
       carve + "invalid type: floating point `1.5`, expected u64"},
      {json{{"options", {{"source_path", source_}, {"scan_start_offset", 200000}}}},
       "Validation error: Scan start offset 200000 is beyond the end of the source (102400 bytes)."},
  });
  EXPECT_EQ(event_count(), events_before);

  const json good = json::parse(ok.payload)["candidates"][0];
  const std::string extract = "invalid args `options` for command `extract_carved_candidates`: ";
  const std::string out = path("recovered");
  // Each of the three copies differs from the valid candidate in one field, so its error can come
  // from that field only. 256 is the first value that does not fit u8, whose maximum is 255.
  json no_flag = good;
  no_flag.erase("is_recovered");
  json big_score = good;
  big_score["integrity_score"] = 256;
  json bad_id = good;
  bad_id["id"] = 5;
  // The valid candidate goes first and the spoiled one second. A command that checked candidates
  // one at a time while extracting would already have written the first file before it refused.
  const auto with = [&](const json& candidate) {
    return json{{"options", {{"source_path", source_}, {"destination_dir", out}, {"candidates", json::array({good, candidate})}}}};
  };
  // The last two rows pass the argument reading and are refused for their values: an empty
  // candidate list, and an empty destination that is present and of the right type.
  expect_failures("extract_carved_candidates", {
      {with(no_flag), extract + "missing field `is_recovered`"},
      {with(big_score), extract + "invalid value: integer `256`, expected u8"},
      {with(bad_id), extract + "invalid type: integer `5`, expected a formatted UUID string"},
      {json{{"options", json::array({source_, out})}}, extract + "invalid length 2, expected struct ExtractCarvedOptions with 3 elements"},
      {json{{"options", {{"source_path", source_}, {"destination_dir", out}, {"candidates", json::array()}}}},
       "Validation error: Select at least one carved candidate to extract."},
      {json{{"options", {{"source_path", source_}, {"destination_dir", ""}, {"candidates", json::array({good})}}}},
       "Validation error: A destination recovery folder is required."},
  });
  // Has to come before the accepted extraction below, which uses the same folder.
  EXPECT_FALSE(fs::exists(out)) << "a refused extraction writes nothing";
  // A candidate given as its array of eight values.
  const json as_array = json::array({good["id"], good["session_id"], good["offset_bytes"], good["length_bytes"],
                                     good["signature_type"], good["predicted_filename"], 255, true});
  const auto arrayed = call("extract_carved_candidates",
                            json{{"options", {{"source_path", source_}, {"destination_dir", out}, {"candidates", json::array({as_array})}}}});
  EXPECT_TRUE(arrayed.ok) << arrayed.payload;
}

// An acquisition that fails after it created or filled its image has changed the disk: its
// event says so ("PARTIAL" with data in the image, "FAILED" for an image created empty), with
// the image's state; a refusal that touched nothing appends nothing.
TEST_F(RecoveryCommands, AFailedAcquisitionThatWroteIsRecorded) {
  const fs::path small = folder() / "small";
  // The 32 KiB file system cannot hold the 100 KiB source, which brings about a real "no space"
  // error in the middle of the copy. Where it cannot be mounted, the test is skipped.
  SmallTmpfs tmpfs(small, "32k");
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why_not();

  struct Case {
    std::string image;
    const char* outcome;
    bool holds_data;
  };
  // The order is essential: both images share one file system, and the second case finds no room
  // only because the first image stays there and fills it.
  const Case cases[] = {
      {(small / "disk.raw").string(), "PARTIAL", true},     // fills the file system part-way
      {(small / "second.raw").string(), "FAILED", false},  // created, then nothing fits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    const auto before = event_count();
    // Blocks of 4096 bytes split the source into 25 pieces, of which at most eight fit into 32
    // KiB. The first image therefore gets some data before the failure.
    const auto answer = call("acquire_disk_image", json{{"options",
                                                         {{"source_path", source_},
                                                          {"destination_path", c.image},
                                                          {"block_size_bytes", 4096}}}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, "I/O error: Error writing raw disk image: No space left on device (os error 28)");
    // Stops here if no event was added, since newest() would then return an older one and the
    // checks below would mislead.
    ASSERT_EQ(event_count(), before + 1);
    const auto event = newest();
    EXPECT_EQ(event.action, "DISK_ACQUISITION");
    EXPECT_EQ(event.resource_id, c.image);
    EXPECT_EQ(event.outcome, c.outcome);
    const auto details = json::parse(event.payload_json);
    EXPECT_EQ(details.at("error"), answer.payload);
    EXPECT_EQ(details.at("destination_path"), c.image);
    // Describes the moment before the command ran: the image exists by now, but the command itself
    // created it.
    EXPECT_EQ(details.at("destination_existed"), false);
    // Compared with the real file, so the event must report what is left on disk and not what was
    // meant to be written.
    EXPECT_EQ(details.at("image_bytes_on_disk").get<std::uint64_t>(), fs::file_size(c.image));
    // The comparison yields a bool that must equal holds_data: above zero for the partial image,
    // exactly zero for the empty one.
    EXPECT_EQ(details.at("image_bytes_on_disk").get<std::uint64_t>() > 0, c.holds_data);
    EXPECT_EQ(details.at("bytes_copied").get<std::uint64_t>() > 0, c.holds_data);
  }

  // Refused before anything is created: nothing to record.
  const auto before = event_count();
  // A regular file stands where the destination needs a folder, so "plain/sub" cannot be created
  // and no image comes into being.
  qrv_test::write_file(path("plain"), "x");
  const auto refused = call("acquire_disk_image", json{{"options", {{"source_path", source_},
                                                                    {"destination_path", path("plain/sub/x.raw")}}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(event_count(), before);
  // The events of failed runs must link into the audit chain like those of successful ones.
  EXPECT_EQ(call("verify_audit_chain").payload, "true");
}

// An extraction that stops after writing some files records them ("PARTIAL"); the files stay.
TEST_F(RecoveryCommands, AFailedExtractionThatWroteIsRecorded) {
  const auto carved = call("carve_disk_image", json{{"options", {{"source_path", source_}}}});
  ASSERT_TRUE(carved.ok) << carved.payload;
  const json candidates = json::parse(carved.payload).at("candidates");
  // The test depends on exactly two candidates, with the JPEG first: one to be written and one to
  // fail.
  ASSERT_EQ(candidates.size(), 2u);
  const fs::path small = folder() / "small";
  // By size alone both would fit, 2002 + 830 = 2832 bytes of 4096. But tmpfs hands out whole
  // pages, so where a page is 4 KiB the JPEG takes the only one and the ZIP gets none.
  SmallTmpfs tmpfs(small, "4k");  // one page: the first file fits, the second does not
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why_not();
  const auto before = event_count();
  const auto answer = call("extract_carved_candidates",
                           json{{"options", {{"source_path", source_}, {"destination_dir", small.string()},
                                             {"candidates", candidates}}}});
  EXPECT_FALSE(answer.ok);
  ASSERT_EQ(event_count(), before + 1);
  const auto event = newest();
  EXPECT_EQ(event.action, "CARVE_EXTRACTION");
  EXPECT_EQ(event.resource_id, small.string());
  EXPECT_EQ(event.outcome, "PARTIAL");
  // Compared as parsed JSON, so key order does not matter, but an extra or missing key fails. The
  // inner braces make a one-element array: only the completed JPEG is listed, not the ZIP that ran
  // out of space.
  EXPECT_EQ(json::parse(event.payload_json),
            (json{{"error", answer.payload}, {"destination_dir", small.string()},
                  {"files_written", {"carved_000003e8.jpg"}}}));
  EXPECT_EQ(qrv_test::read_file((small / "carved_000003e8.jpg").string()), bytes_.substr(1000, 2002));
}

}  // namespace
