// Signature carving and carved-file extraction: the length and score rules on hand-placed
// headers, the window overlap, the row filter, real file systems in partitioned images whose
// files were deleted (their bytes must come back with the same SHA-256), a loop device for the
// raw-device alignment, and extraction's naming, no-replace and no-follow rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "core/recovery/carver.h"
#include "tests/helpers/test_mount.h"
#include "tests/unit/disk_image_fixture.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace recovery = corvane::recovery;
using qrv_test::read_file;
using qrv_test::TempDir;
using qrv_test::write_file;

// Taken from the carver so that the placements below follow its geometry. Each window starts kStep
// after the one before, which leaves kWindow - kStep bytes seen twice.
constexpr std::uint64_t kWindow = recovery::kCarveWindowBytes;
constexpr std::uint64_t kStep = recovery::kCarveWindowStep;

// A source of `size` bytes of 0x00 with pieces placed at offsets.
std::string image_with(std::size_t size, const std::map<std::size_t, std::string>& pieces) {
  std::string bytes(size, '\0');
  for (const auto& [at, piece] : pieces) bytes.replace(at, piece.size(), piece);
  return bytes;
}

const std::string kJpegHead = "\xFF\xD8\xFF\xE0";
const std::string kJpegFoot = "\xFF\xD9";
const std::string kZipHead = std::string("PK\x03\x04", 4);
const std::string kZipEnd = std::string("PK\x05\x06", 4);
const std::string kPngHead = "\x89PNG\r\n\x1A\n";
// Eight bytes: the chunk type IEND and its four-byte checksum. The expected PNG lengths therefore
// add 8 to the footer's offset.
const std::string kPngFoot = "IEND\xAE\x42\x60\x82";

std::string sqlite_header(std::uint8_t page_hi, std::uint8_t page_lo, std::uint32_t pages) {
  // The explicit length keeps the NUL that ends the 16-byte magic; built from a plain C string, it
  // would be lost.
  std::string h("SQLite format 3\0", 16);
  h.resize(32, '\0');
  h[16] = static_cast<char>(page_hi);
  h[17] = static_cast<char>(page_lo);
  // Writes the page count high byte first at offsets 28 to 31, just as the page size at 16 and 17:
  // pages = 3 gives 00 00 00 03.
  for (int i = 0; i < 4; ++i) h[28 + i] = static_cast<char>((pages >> (24 - 8 * i)) & 0xFF);
  return h;
}

class Carving : public ::testing::Test {
 protected:
  // Uses the same file name for each call, so a second source replaces the first. The overlap test
  // relies on the last image still being there when it carves dir_ / "source.img" again.
  std::string source(const std::string& bytes) {
    const auto path = dir_ / "source.img";
    write_file(path, bytes);
    return path.string();
  }
  // For runs that must succeed. After a failure it records the error and hands back an empty
  // report, so the test goes on with no candidates; tests of refusals call carve_image_job
  // directly.
  recovery::CarveReport carve(const fs::path& path, recovery::CarveOptions options = {}) {
    options.source_path = path.string();
    auto report = recovery::carve_image_job(options);
    EXPECT_TRUE(report) << report.error().message();
    return report ? *report : recovery::CarveReport{};
  }
  TempDir dir_;
};

TEST_F(Carving, LengthsAndScoresFollowEachRowsRule) {
  struct Case {
    const char* what;
    std::map<std::size_t, std::string> pieces;
    std::uint64_t max_size;
    std::string type;
    std::uint64_t offset, length;
    int score;
  };
  // Lengths run from the header through the footer: the JPEG gives 5000 + 2 - 100 = 4902. A ZIP
  // end record has 22 fixed bytes, then a comment whose little-endian length 2A 01 is 0x12A = 298,
  // so 9000 - 300 + 22 + 298 = 9020. In the SQLite header a page size of 1 stands for 65,536, and
  // three pages make 196,608. A header without a usable end gets a default length and a lower
  // score: 25 MiB and 50 for a JPEG, 1 MiB and 60 for a SQLite file without pages.
  const std::vector<Case> cases{
      {"jpeg to its footer", {{100, kJpegHead}, {5000, kJpegFoot}}, 104'857'600, "jpeg", 100, 4902, 90},
      {"jpeg cut at the maximum", {{100, kJpegHead}, {5000, kJpegFoot}}, 4000, "jpeg", 100, 4000, 90},
      {"jpeg without footer", {{100, kJpegHead}}, 104'857'600, "jpeg", 100, 26'214'400, 50},
      {"zip to its end record + 18", {{300, kZipHead}, {9000, kZipEnd}}, 104'857'600, "zip", 300, 9000 - 300 + 22, 90},
      {"zip with its end record's comment",
       {{300, kZipHead}, {9000, kZipEnd + std::string(16, '\0') + std::string("\x2A\x01", 2)}},
       104'857'600, "zip", 300, 9000 - 300 + 22 + 0x12A, 90},
      {"png through IEND", {{64, kPngHead}, {1000, kPngFoot}}, 104'857'600, "png", 64, 1000 - 64 + 8, 90},
      {"pdf to its last %%EOF", {{10, "%PDF-1.7"}, {500, "%%EOF"}, {7000, "%%EOF"}}, 104'857'600, "pdf", 10, 7000 - 10 + 5, 90},
      {"pdf without %%EOF", {{10, "%PDF-1.7"}}, 50'000'000, "pdf", 10, 50'000'000, 50},
      {"sqlite pages x size", {{4096, sqlite_header(0, 1, 3)}}, 104'857'600, "sqlite", 4096, 196'608, 95},
      {"sqlite without pages", {{4096, sqlite_header(0x10, 0, 0)}}, 104'857'600, "sqlite", 4096, 1'048'576, 60},
      {"sqlite larger than the maximum", {{4096, sqlite_header(0x10, 0, 100)}}, 100'000, "sqlite", 4096, 100'000, 60},
  };
  for (const auto& c : cases) {
    recovery::CarveOptions options;
    options.max_file_size_bytes = c.max_size;
    // The source has just 64 KiB, yet lengths up to 50,000,000 are expected: a candidate's length
    // is not cut at the end of the source here. Extraction does that later.
    const auto report = carve(source(image_with(64 * 1024, c.pieces)), options);
    // Exactly one: a ZIP end record or a second %%EOF does not become a candidate of its own.
    ASSERT_EQ(report.candidates.size(), 1u) << c.what;
    const auto& found = report.candidates[0];
    EXPECT_EQ(found.signature_type, c.type) << c.what;
    EXPECT_EQ(found.offset_bytes, c.offset) << c.what;
    EXPECT_EQ(found.length_bytes, c.length) << c.what;
    EXPECT_EQ(found.integrity_score, c.score) << c.what;
    EXPECT_FALSE(found.is_recovered);
    EXPECT_EQ(report.bytes_scanned, 64u * 1024) << c.what;
    EXPECT_EQ(report.candidates_found, 1u);
  }
}

TEST_F(Carving, HeadersInTheOverlapAreListedOnceAndFootersBeyondTheWindowAreReadAhead) {
  // A JPEG 10,000 bytes before the first window's end, whose footer lies in the next one; a
  // SQLite header in the last 31 bytes of the first window, whole in the second.
  const std::size_t jpeg_at = kWindow - 10'000;
  // The first window holds 20 bytes of this header: the 16-byte magic and the page size, but not
  // the page count at offset 28. It is recognised but cannot be measured, hence 50 and 1 MiB
  // below. The second window sees it whole and must not list it again.
  const std::size_t sqlite_at = kWindow - 20;
  const std::string bytes =
      image_with(3 * kWindow, {{jpeg_at, kJpegHead}, {kWindow + 500, kJpegFoot}, {sqlite_at, sqlite_header(0, 1, 2)}});
  const auto report = carve(source(bytes));
  ASSERT_EQ(report.candidates.size(), 2u);
  EXPECT_EQ(report.candidates[0].offset_bytes, jpeg_at);
  EXPECT_EQ(report.candidates[0].integrity_score, 90);
  EXPECT_EQ(report.candidates[0].length_bytes, 10'000u + 500 + 2);
  EXPECT_EQ(report.candidates[1].offset_bytes, sqlite_at);
  EXPECT_EQ(report.candidates[1].integrity_score, 50);  // the values of the earlier window
  EXPECT_EQ(report.candidates[1].length_bytes, 1'048'576u);
  EXPECT_EQ(report.candidates[0].predicted_filename, recovery::carved_file_name(jpeg_at, "jpg"));

  // A header past the first window's step is found in the second window only; a PNG whose
  // IEND lies 5 MiB on is read ahead to it; one whose footer lies beyond its row's greatest
  // size (or beyond the caller's maximum) is not.
  const std::size_t png_at = kStep + 70'000;
  // The ZIP's end record lies seven windows after its header, and the PNG header turns up while
  // the ZIP is still waiting, so more than one open header has to be carried from window to
  // window.
  const std::size_t zip_at = 100;
  const auto later = carve(source(image_with(8 * kWindow, {{png_at, kPngHead},
                                                           {png_at + 5'000'000, kPngFoot},
                                                           {zip_at, kZipHead},
                                                           {zip_at + 7 * kWindow, kZipEnd}})));
  ASSERT_EQ(later.candidates.size(), 2u);
  EXPECT_EQ(later.candidates[0].offset_bytes, zip_at);
  EXPECT_EQ(later.candidates[0].length_bytes, 7 * kWindow + 22);
  EXPECT_EQ(later.candidates[0].integrity_score, 90);
  EXPECT_EQ(later.candidates[1].offset_bytes, png_at);
  EXPECT_EQ(later.candidates[1].length_bytes, 5'000'000u + 8);
  EXPECT_EQ(later.candidates[1].integrity_score, 90);
  recovery::CarveOptions small;
  // Less than the 5,000,000 bytes to IEND, so the footer is out of reach: the length becomes the
  // maximum itself and the score that of a header without a footer.
  small.max_file_size_bytes = 4'000'000;
  const auto capped = carve(dir_ / "source.img", small);
  ASSERT_EQ(capped.candidates.size(), 2u);
  EXPECT_EQ(capped.candidates[1].length_bytes, 4'000'000u);
  EXPECT_EQ(capped.candidates[1].integrity_score, 50);
}

// Headers that wait for a footer are served by the windows that follow, all of them in one
// pass: a source with a JPEG, PNG, PDF and ZIP header in every 64 KiB and no footer is read
// about once, and past a short scan length one read ahead serves every header in the range.
TEST_F(Carving, HeadersWaitingForAFooterCostNoReadsOfTheirOwn) {
  // 24 MiB with a group of four headers every 64 KiB gives 384 groups and 1536 candidates.
  constexpr std::size_t kSize = 24u << 20;
  constexpr std::size_t kEvery = 64u << 10;
  std::string bytes(kSize, '\0');
  const std::string heads[] = {kJpegHead, kPngHead, "%PDF-1.7", kZipHead};
  for (std::size_t at = 0; at < kSize; at += kEvery) {
    for (std::size_t k = 0; k < 4; ++k) bytes.replace(at + k * 1024, heads[k].size(), heads[k]);
  }
  const std::string path = source(bytes);

  std::uint64_t before = qrv_test::bytes_read_so_far();
  const auto whole = carve(path);
  const std::uint64_t whole_read = qrv_test::bytes_read_so_far() - before;
  ASSERT_EQ(whole.candidates.size(), 4 * kSize / kEvery);
  // A score of 50 shows that no header met a footer, so none of them could stop waiting early and
  // make the run cheaper.
  for (const auto& found : whole.candidates) ASSERT_EQ(found.integrity_score, 50) << found.offset_bytes;
  // The windows overlap by 1/32 of their size.
  EXPECT_LE(whole_read, kSize + kSize / 16 + kWindow);

  recovery::CarveOptions head;
  // Headers are taken from the first 4 MiB, 64 groups and so 256 candidates, but their footers may
  // lie further on. One pass over the rest of the 24 MiB has to serve them all.
  head.scan_length_bytes = 4u << 20;
  before = qrv_test::bytes_read_so_far();
  const auto part = carve(path, head);
  const std::uint64_t part_read = qrv_test::bytes_read_so_far() - before;
  ASSERT_EQ(part.candidates.size(), 4 * (4u << 20) / kEvery);
  EXPECT_LE(part_read, kSize + 2 * kWindow);
}

TEST_F(Carving, SignatureFilterRangeAndNames) {
  // 1,048,576 is 0x100000, which gives the name carved_00100000.jpg below: eight hexadecimal
  // digits with leading zeros.
  const std::string bytes = image_with(1'200'000, {{1'048'576, kJpegHead}, {1'100'000, kJpegFoot}, {200, kPngHead},
                                                   {600, kPngFoot}, {900, kZipHead}});
  const std::string path = source(bytes);
  recovery::CarveOptions pick;
  // Names match whatever their case, and an unknown one is passed over. The ZIP header at 900 is
  // in the source so that the filter has something to leave out.
  pick.signatures = {"PNG", "Jpeg", "nonsense"};
  const auto picked = carve(path, pick);
  ASSERT_EQ(picked.candidates.size(), 2u);
  EXPECT_EQ(picked.candidates[0].signature_type, "png");
  EXPECT_EQ(picked.candidates[1].predicted_filename, "carved_00100000.jpg");
  EXPECT_EQ(picked.candidates[0].session_id, picked.candidates[1].session_id);
  EXPECT_NE(picked.candidates[0].id, picked.candidates[1].id);

  recovery::CarveOptions none;
  // A filter that names nothing known selects nothing; it is not taken as a run without a filter.
  // The source is still scanned to its end.
  none.signatures = {"gif"};
  const auto nothing = carve(path, none);
  EXPECT_TRUE(nothing.candidates.empty());
  EXPECT_EQ(nothing.bytes_scanned, bytes.size());

  recovery::CarveOptions ranged;
  ranged.scan_start_offset = 1'000;
  ranged.scan_length_bytes = 2'000'000;  // beyond the end: cut there
  const auto tail = carve(path, ranged);
  EXPECT_EQ(tail.bytes_scanned, bytes.size() - 1'000);
  ASSERT_EQ(tail.candidates.size(), 1u);  // the PNG and the ZIP lie before the start
  EXPECT_EQ(tail.candidates[0].offset_bytes, 1'048'576u);

  recovery::CarveOptions huge;
  huge.scan_start_offset = 10;
  // Added plainly, 10 + UINT64_MAX would wrap to 9, an end before the start.
  huge.scan_length_bytes = UINT64_MAX;  // the end saturates instead of wrapping
  EXPECT_EQ(carve(path, huge).bytes_scanned, bytes.size() - 10);
}

TEST_F(Carving, RefusalsAndCancellation) {
  // Start 0 is allowed on an empty source although it equals the length, whereas start 100 on 100
  // bytes is refused further down. A change to the range check has to keep both.
  const std::string empty = source("");
  const auto nothing = carve(empty);
  EXPECT_EQ(nothing.bytes_scanned, 0u);
  EXPECT_TRUE(nothing.candidates.empty());

  recovery::CarveOptions beyond;
  beyond.source_path = empty;
  beyond.scan_start_offset = 1;
  auto refused = recovery::carve_image_job(beyond);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Validation error: Scan start offset 1 is beyond the end of the source (0 bytes).");

  beyond.source_path = source(std::string(100, 'x'));
  beyond.scan_start_offset = 100;
  refused = recovery::carve_image_job(beyond);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Validation error: Scan start offset 100 is beyond the end of the source (100 bytes).");

  std::stop_source stop;
  stop.request_stop();
  recovery::CarveOptions options;
  options.source_path = beyond.source_path;
  auto cancelled = recovery::carve_image_job(options, stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "Job 'Carving operation cancelled by user request' was cancelled by operator");

  options.source_path = (dir_ / "absent.img").string();
  auto missing = recovery::carve_image_job(options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Resource not found: Source image file not found: " + options.source_path);

  const auto fifo = dir_ / "pipe.img";
  // Opening a FIFO for reading normally waits for a writer, and none comes here. The kind of file
  // has to be settled without such a wait, or the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  options.source_path = fifo.string();
  auto piped = recovery::carve_image_job(options);  // refused at once, never waits for a writer
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().message(), "Validation error: " + fifo.string() +
                                         " is neither a disk image file nor a block device. Choose an image file "
                                         "(.raw/.dd/.img) with Upload File, or enter a block device path such as /dev/sdb.");
}

// ---------------------------------------------------------------------------------------
// Extraction.

recovery::RecoveryCandidate candidate(std::uint64_t offset, std::uint64_t length, std::string name) {
  recovery::RecoveryCandidate c;
  c.id = corvane::util::Uuid::generate_v4();
  c.session_id = corvane::util::Uuid::generate_v4();
  c.offset_bytes = offset;
  c.length_bytes = length;
  c.signature_type = "jpeg";
  c.predicted_filename = std::move(name);
  c.integrity_score = 90;
  return c;
}

TEST(CarvedNames, LastComponentAndNumberedAlternatives) {
  const struct {
    const char* predicted;
    std::uint64_t offset;
    const char* name;
  } names[] = {
      {"carved_00001000.jpg", 0x1000, "carved_00001000.jpg"},
      {"..\\..\\photo.jpg", 0, "photo.jpg"},
      {"../../etc/passwd", 0, "passwd"},
      {"a\\b/c.png", 0, "c.png"},
      {"..", 0x2a, "carved_0000002a.bin"},
      {".", 0x1, "carved_00000001.bin"},
      {"dir/", 0x123456789, "carved_123456789.bin"},
      {"", 0, "carved_00000000.bin"},
  };
  for (const auto& n : names) EXPECT_EQ(recovery::extraction_file_name(n.predicted, n.offset), n.name) << n.predicted;
  // The length 7 keeps the NUL inside the name; as a plain C string it would end after "a". A name
  // with a NUL is replaced as a whole, not cut.
  EXPECT_EQ(recovery::extraction_file_name(std::string("a\0b.jpg", 7), 5), "carved_00000005.bin");
  // The number goes in front of the last extension, and a leading dot does not start one, so
  // .hidden gets it at the end.
  EXPECT_EQ(recovery::numbered_file_name("photo.jpg", 1), "photo_1.jpg");
  EXPECT_EQ(recovery::numbered_file_name("archive.tar.gz", 2), "archive.tar_2.gz");
  EXPECT_EQ(recovery::numbered_file_name("README", 3), "README_3");
  EXPECT_EQ(recovery::numbered_file_name(".hidden", 1), ".hidden_1");
}

class Extraction : public ::testing::Test {
 protected:
  void SetUp() override {
    // i * 7 repeats every 256 bytes, and i / 256 shifts each such block by one, so neighbouring
    // blocks differ and bytes taken from the wrong one show up in the comparison.
    for (int i = 0; i < 300'000; ++i) bytes_.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    write_file(source_, bytes_);
  }
  recovery::ExtractCarvedOptions options(std::vector<recovery::RecoveryCandidate> list) const {
    return {source_.string(), out_.string(), std::move(list)};
  }
  // source_ and out_ are initialised from dir_, so they must be declared after it. out_ is not
  // created here: extraction has to do that.
  TempDir dir_;
  fs::path source_ = dir_ / "evidence.img";
  fs::path out_ = dir_ / "recovered";
  std::string bytes_;
};

TEST_F(Extraction, WritesEachCandidateWhereItsNameSaysInsideTheFolder) {
  // The sizes written are 5000, 1000 and 300. For tail.bin, 299,000 + UINT64_MAX would wrap, so
  // the length has to be limited to the 1000 bytes left before it is added or used to size a
  // buffer. The name .. is replaced by one from the offset, 2000 = 0x7d0. Skipped candidates cause
  // no error and are missing from the count.
  auto result = recovery::extract_carved_job(options({
      candidate(1000, 5000, "..\\..\\photo.jpg"),
      candidate(1'200'000, 10, "beyond.jpg"),          // offset past the end: skipped
      candidate(bytes_.size(), 10, "at_end.jpg"),      // offset equal to the length: skipped
      candidate(299'000, UINT64_MAX, "tail.bin"),      // cut at the end, never allocated whole
      candidate(10, 0, "empty.jpg"),                   // no bytes: skipped
      candidate(2000, 300, ".."),
  }));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->success);
  const std::vector<std::string> expected{(out_ / "photo.jpg").string(), (out_ / "tail.bin").string(),
                                          (out_ / "carved_000007d0.bin").string()};
  EXPECT_EQ(result->extracted_files, expected);
  EXPECT_EQ(result->extracted_count, 3u);
  EXPECT_EQ(result->total_bytes_extracted, 5000u + 1000u + 300u);
  EXPECT_EQ(result->message, "Successfully recovered 3 files (6300 bytes).");
  EXPECT_EQ(result->destination_dir, out_.string());
  EXPECT_EQ(read_file(out_ / "photo.jpg"), bytes_.substr(1000, 5000));
  EXPECT_EQ(read_file(out_ / "tail.bin"), bytes_.substr(299'000));
  EXPECT_EQ(read_file(out_ / "carved_000007d0.bin"), bytes_.substr(2000, 300));
  EXPECT_FALSE(fs::exists(out_ / "beyond.jpg"));
  EXPECT_FALSE(fs::exists(dir_ / "photo.jpg"));

  // Everything skipped still succeeds, with nothing written.
  auto none = recovery::extract_carved_job(options({candidate(bytes_.size(), 1, "x.jpg")}));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->message, "Successfully recovered 0 files (0 bytes).");
}

// A run that fails part-way keeps what it wrote; the caller can still learn what that was
// (the answer is only the error).
TEST_F(Extraction, AFailurePartWayTellsWhatWasLeftOnDisk) {
  // 64 KiB has room for the 20,000 bytes of the first file but not for the 200,000 of the second,
  // so the failure comes after one file is complete.
  const auto small = qrv_test::TestMount::tmpfs(dir_ / "small", "size=64k");
  if (!small.ok()) GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root)";
  const fs::path out = dir_ / "small/recovered";
  recovery::CarveExtractionEffects effects;
  auto failed = recovery::extract_carved_job(
      {source_.string(), out.string(), {candidate(0, 20'000, "first.bin"), candidate(20'000, 200'000, "second.bin")}},
      &effects);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message().rfind("I/O error: Failed to write carved file " + (out / "second.bin").string(), 0),
            0u)
      << failed.error().message();
  EXPECT_TRUE(effects.folder_created);
  EXPECT_EQ(effects.files_written, std::vector<std::string>{(out / "first.bin").string()});
  EXPECT_EQ(effects.bytes_written, 20'000u);
  EXPECT_EQ(read_file(out / "first.bin"), bytes_.substr(0, 20'000));
  EXPECT_FALSE(fs::exists(out / "second.bin")) << "no half-written file stays";
}

TEST_F(Extraction, NeverReplacesOrFollowsWhatIsThere) {
  fs::create_directories(out_);
  write_file(out_ / "photo.jpg", "the user's own photo");
  const auto outside = dir_ / "outside.txt";
  write_file(outside, "must stay");
  // A link to a file outside the folder. Opening it for writing would overwrite outside.txt, so
  // link.jpg has to count as taken although it is no plain file.
  fs::create_symlink(outside, out_ / "link.jpg");

  // photo.jpg exists, so the first candidate becomes photo_1.jpg; the second finds both names
  // taken and becomes photo_2.jpg.
  auto result = recovery::extract_carved_job(options({
      candidate(0, 100, "photo.jpg"),
      candidate(100, 200, "photo.jpg"),
      candidate(300, 50, "link.jpg"),
  }));
  ASSERT_TRUE(result) << result.error().message();
  const std::vector<std::string> expected{(out_ / "photo_1.jpg").string(), (out_ / "photo_2.jpg").string(),
                                          (out_ / "link_1.jpg").string()};
  EXPECT_EQ(result->extracted_files, expected);
  EXPECT_EQ(read_file(out_ / "photo.jpg"), "the user's own photo");
  EXPECT_EQ(read_file(out_ / "photo_1.jpg"), bytes_.substr(0, 100));
  EXPECT_EQ(read_file(out_ / "photo_2.jpg"), bytes_.substr(100, 200));
  EXPECT_EQ(read_file(outside), "must stay");
  EXPECT_TRUE(fs::is_symlink(out_ / "link.jpg"));
  EXPECT_EQ(result->total_bytes_extracted, 350u);

  // Into the source's own folder under the source's own name (or a second name of it): a
  // numbered name, the evidence untouched.
  fs::create_hard_link(source_, dir_ / "second.img");
  auto beside = recovery::extract_carved_job(
      {source_.string(), dir_.path().string(), {candidate(0, 100, "evidence.img"), candidate(0, 100, "second.img")}});
  ASSERT_TRUE(beside) << beside.error().message();
  EXPECT_EQ(beside->extracted_files,
            (std::vector<std::string>{(dir_ / "evidence_1.img").string(), (dir_ / "second_1.img").string()}));
  EXPECT_EQ(read_file(source_), bytes_);
}

TEST_F(Extraction, RefusalsLeaveNothingBehind) {
  // A folder name of blanks counts as none given. In the last case the destination lies below
  // evidence.img, a plain file, so creating the folder fails with the system's error 20.
  const struct {
    recovery::ExtractCarvedOptions opts;
    std::string text;
  } refusals[] = {
      {{source_.string(), "  ", {candidate(0, 1, "a.jpg")}}, "Validation error: A destination recovery folder is required."},
      {{source_.string(), out_.string(), {}}, "Validation error: Select at least one carved candidate to extract."},
      {{source_.string(), (dir_ / "evidence.img" / "sub").string(), {candidate(0, 1, "a.jpg")}},
       "I/O error: Failed to create destination dir: Not a directory (os error 20)"},
  };
  for (const auto& r : refusals) {
    auto failed = recovery::extract_carved_job(r.opts);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), r.text);
  }
  auto missing = recovery::extract_carved_job({(dir_ / "none.img").string(), out_.string(), {candidate(0, 1, "a.jpg")}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), corvane::CoreError::Kind::NotFound);
  // out_ was the destination for the empty list and for the missing source, so both must be
  // refused before the folder is created.
  EXPECT_FALSE(fs::exists(out_));
  EXPECT_EQ(read_file(source_), bytes_);
}

// ---------------------------------------------------------------------------------------
// Real file systems inside partitioned images, their files deleted.

class DeletedFiles : public ::testing::Test {
 protected:
  // Runs once for the suite, so the planted files are made a single time. A problem is kept in
  // skip_reason_, and SetUp turns it into a skip for each test.
  static void SetUpTestSuite() {
    if (auto missing = qrv_test::disk_images::missing_tool()) {
      skip_reason_ = "the image tools are not installed (" + *missing + "): run scripts/setup";
      return;
    }
    folder_ = new TempDir();
    auto files = qrv_test::disk_images::make_planted_files(folder_->path() / "files");
    if (!files) {
      skip_reason_ = files.error();
      return;
    }
    files_ = *files;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
  }

  // Carves the image, extracts every candidate and answers the SHA-256 of each file written.
  std::set<std::string> recovered_digests(const std::string& source, const fs::path& out) {
    recovery::CarveOptions options;
    options.source_path = source;
    auto report = recovery::carve_image_job(options);
    EXPECT_TRUE(report) << report.error().message();
    if (!report) return {};
    // All candidates are extracted, false finds included. The set of digests is then searched for
    // the planted files, so extra ones do no harm.
    auto extracted = recovery::extract_carved_job({source, out.string(), report->candidates});
    EXPECT_TRUE(extracted) << extracted.error().message();
    std::set<std::string> digests;
    if (!extracted) return digests;
    for (const auto& file : extracted->extracted_files) {
      const std::string digest = qrv_test::sha256_hex(read_file(file));
      digests.insert(digest);
      // A whole archive carved must also test whole with the archiver itself.
      const bool planted_zip = std::any_of(files_.begin(), files_.end(), [&](const auto& planted) {
        return planted.kind == "zip" && planted.sha256 == digest;
      });
      if (planted_zip) {
        const auto tested = qrv_test::disk_images::run_tool({"unzip", "-tq", file});
        EXPECT_TRUE(tested) << file << ": " << (tested ? "" : tested.error());
      }
    }
    return digests;
  }

  void expect_all_found(const std::set<std::string>& digests, const std::string& where) {
    for (const auto& planted : files_) {
      if (planted.carvable()) {
        EXPECT_TRUE(digests.count(planted.sha256)) << planted.name << " was not carved whole from " << where;
      }
    }
  }

  static inline TempDir* folder_ = nullptr;
  static inline std::vector<qrv_test::disk_images::PlantedFile> files_;
  static inline std::string skip_reason_;
  TempDir work_;
};

TEST_F(DeletedFiles, CarvedWholeFromMbrFatAndGptExt4Images) {
  const auto mbr = qrv_test::disk_images::build_mbr_fat_image(work_ / "mbr.img", files_, folder_->path() / "files");
  ASSERT_TRUE(mbr) << mbr.error();
  const auto gpt = qrv_test::disk_images::build_gpt_ext4_image(work_ / "gpt.img", files_, folder_->path() / "files");
  ASSERT_TRUE(gpt) << gpt.error();
  ASSERT_EQ(files_.size(), 5u);
  EXPECT_FALSE(files_.back().carvable());  // the large one spans more than one window
  expect_all_found(recovered_digests(mbr->path.string(), work_ / "from-mbr"), "the MBR/FAT image");
  expect_all_found(recovered_digests(gpt->path.string(), work_ / "from-gpt"), "the GPT/ext4 image");
}

TEST_F(DeletedFiles, RawDeviceReadsAlignedBlocks) {
  const auto mbr = qrv_test::disk_images::build_mbr_fat_image(work_ / "mbr.img", files_, folder_->path() / "files");
  ASSERT_TRUE(mbr) << mbr.error();
  const qrv_test::ReadOnlyLoopDevice loop(mbr->path);
  if (loop.device().empty()) GTEST_SKIP() << "no loop device can be made here (losetup): " << loop.why();

  recovery::CarveOptions options;
  options.source_path = loop.device();
  options.scan_start_offset = 5000;  // rounded down to 4096 on a device
  auto report = recovery::carve_image_job(options);
  ASSERT_TRUE(report) << report.error().message();
  // Rounding 5000 down to one block of 4096 means that the 904 bytes before the requested start
  // are scanned and counted too.
  EXPECT_EQ(report->bytes_scanned, mbr->size_bytes - 4096);
  expect_all_found(recovered_digests(loop.device(), work_ / "from-loop"), "the loop device");

  // A candidate that does not start on a block boundary: its own bytes, no more.
  const std::string image = read_file(mbr->path);
  // 4100 is 4 bytes into the block that starts at 4096. An aligned read begins earlier and ends
  // later, and the surplus on both sides must not reach the file.
  auto one = recovery::extract_carved_job({loop.device(), (work_ / "one").string(), {candidate(4100, 100, "x.bin")}});
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(read_file(work_ / "one" / "x.bin"), image.substr(4100, 100));
}

}  // namespace
