// Content-type detection (the signature table, the text test, the look inside ZIP
// containers made here with libzip) and the facts that file inspection reports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/inspection/inspection.h"
#include "core/records/inspection_records.h"
#include "core/util/time.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace inspection = corvane::inspection;
using qrv_test::TempDir;
using qrv_test::write_file;

// Expected results for the ZIP container tests, compared as whole strings, so a difference in case
// or punctuation fails a case.
const std::string kWord = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
const std::string kSheet = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
const std::string kSlides = "application/vnd.openxmlformats-officedocument.presentationml.presentation";

// Passes the size along with the pointer, so embedded NULs and bytes above 0x7F reach the
// classifier intact. The span borrows the string's storage and lives only for this call.
std::string classify(const std::string& bytes) {
  return inspection::classify_signature(
      std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// Signatures win over the text test: "MZ is where this text starts" is plain ASCII, yet the two
// leading bytes make it an executable. Input that matches no signature is then text or
// octet-stream by its bytes, and empty input is octet-stream.
TEST(ClassifySignature, SignatureTableAndTextTest) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes, mime;
  };
  // The s suffix keeps bytes after a NUL: "SQLite format 3\0tail"s has 20 bytes, where conversion
  // from a plain literal would stop at 15 and miss the signature's NUL. Literals such as "\x1C"
  // "fs" are split because a hex escape would otherwise swallow the f as another digit. For ftyp
  // the match sits at offset 4, so "abcdftyp" passes with arbitrary leading bytes while the seven
  // bytes of "abcdfty" fall through to text.
  const std::vector<Case> cases{
      {"\x89PNG\r\n\x1A\n"s, "image/png"},
      {"\x89PNG\r\n\x1A"s, "application/octet-stream"},  // one byte short; 0x1A fails the text test
      {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"%PDF-1.7\n"s, "application/pdf"},
      {"%PDF1.7"s, "text/plain"},
      {"PK\x03\x04"s, "application/zip"},
      {"7z\xBC\xAF\x27\x1C\x00\x04"s, "application/x-7z-compressed"},
      {"\x1F\x8B\x08"s, "application/gzip"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wav"},
      {"RIFFabcdWEB"s, "text/plain"},  // 11 bytes fail both RIFF rules
      {"fLaC\x00\x00\x00\x22"s, "audio/flac"},
      {"ID3 looks like text"s, "audio/mpeg"},
      {"\x00\x00\x00\x18" "ftypmp42"s, "video/mp4"},
      {"abcdisom"s, "video/mp4"},
      {"abcdftyp"s, "video/mp4"},
      {"abcdfty"s, "text/plain"},
      {"SQLite format 3\0tail"s, "application/vnd.sqlite3"},
      {"SQLite format 3"s, "text/plain"},
      {"SQLite format 3!"s, "text/plain"},
      {"MZ"s, "application/vnd.microsoft.portable-executable"},
      {"MZ is where this text starts"s, "application/vnd.microsoft.portable-executable"},
      {"png"s, "text/plain"},  // patterns are case-sensitive
      {"a"s, "text/plain"},
      {""s, "application/octet-stream"},
      {"tab\tlf\nff\fcr\r"s, "text/plain"},
      {"\x1B[31mred\x1B[0m"s, "text/plain"},
      {"del \x7F"s, "text/plain"},
      {"vertical\x0Btab"s, "application/octet-stream"},
      {"nul\0byte"s, "application/octet-stream"},
      {"\x1C" "fs"s, "application/octet-stream"},
      {"caf\xE9 au lait"s, "application/octet-stream"},  // Latin-1
      {"euro \xE2\x82\xAC"s, "text/plain"},
      {"smile \xF0\x9F\x98\x80"s, "text/plain"},
      {"cut \xE2\x82"s, "text/plain"},             // window ends inside a character
      {"cut \xF0\x9F\x98"s, "text/plain"},
      {"cut \xE2\x82 then text"s, "application/octet-stream"},
      {"overlong \xC0\xAF"s, "application/octet-stream"},
      {"overlong \xE0\x80"s, "application/octet-stream"},  // invalid even though cut off
      {"surrogate \xED\xA0\x80"s, "application/octet-stream"},
      {"too high \xF4\x90\x80\x80"s, "application/octet-stream"},
      {"stray \x80"s, "application/octet-stream"},
      {"\xF5\x80\x80\x80"s, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    // PrintToString escapes control bytes, so a failing case can be identified in the log.
    // EXPECT_EQ lets the remaining cases run.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(classify(c.bytes), c.mime);
  }
}

// Cases sit on both sides of the window's edge. With 510 x's and a three-byte euro sign the file
// has 513 bytes, and the window ends after two bytes of the sign, which still counts as text. A
// NUL at index 511 is seen and rules text out; at index 512 it is outside the window.
TEST(DetectFileType, LooksAtTheFirst512BytesOnly) {
  TempDir dir;
  struct Case {
    std::string name, content, mime;
  };
  const std::vector<Case> cases{
      {"empty.txt", "", "application/octet-stream"},
      {"a.bin", "a", "text/plain"},
      {"cut.txt", std::string(510, 'x') + "\xE2\x82\xAC", "text/plain"},  // 512th byte inside the euro sign
      {"nul-after.txt", std::string(512, 'x') + std::string(1, '\0'), "text/plain"},
      {"nul-inside.txt", std::string(511, 'x') + std::string(1, '\0'), "application/octet-stream"},
      {"picture.txt", std::string("\x89PNG\r\n\x1A\n", 8) + "rest", "image/png"},  // the name plays no part
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.name, c.content);
    EXPECT_EQ(inspection::detect_file_type(dir / c.name), c.mime);
  }
}

// Failure to open or read is reported as a type, not as an error, so callers need no separate
// failure path.
TEST(DetectFileType, WhatCannotBeReadIsOctetStream) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  // The FIFO has no writer: a blocking open would never return.
  write_file(dir / "text", "plain text");
  // A C-string call would stop at the NUL and open the existing "text" file, giving text/plain.
  // The expected octet-stream shows that the whole path is taken into account.
  const fs::path with_nul((dir / "text").string() + std::string(1, '\0') + "more");
  // The paths fail at different stages: "missing" cannot be opened, whereas a folder can be opened
  // read-only but its read fails. /proc/self/mem opens too, but a read at offset 0 hits an address
  // that is normally unmapped.
  for (const fs::path& path : {dir / "missing", dir / "fifo", dir / "folder", fs::path("/proc/self/mem"), with_nul}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(inspection::detect_file_type(path), "application/octet-stream");
  }
}

// Describes one archive entry for make_zip. The content must stay alive until that function has
// closed the archive.
struct Member {
  std::string name;
  std::string content;
  // Keeps the bytes uncompressed in the archive. corrupt_stored depends on this, since it searches
  // the file for the literal content.
  bool stored = false;
  bool encrypted = false;
};

// Returns void because the ASSERT macros need it. A fatal failure leaves only this function, so
// the calling test carries on and its own checks then run against whatever is on disk.
void make_zip(const fs::path& path, const std::vector<Member>& members) {
  int error = 0;
  // ZIP_TRUNCATE discards the entries of an existing archive, so the result holds just the given
  // members, in the given order.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << error;
  for (const auto& member : members) {
    // The final 0 tells libzip not to free the buffer. It borrows the member's bytes and reads
    // them in zip_close, so `members` must outlive that call.
    zip_source_t* source = zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
    ASSERT_NE(source, nullptr);
    const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_RAW);
    ASSERT_GE(index, 0) << zip_strerror(archive);
    if (member.stored) {
      ASSERT_EQ(zip_set_file_compression(archive, index, ZIP_CM_STORE, 0), 0);
    }
    if (member.encrypted) {
      // The password is used only for writing. detect_file_type receives just a path, so it has no
      // way to decrypt this member and has to judge the archive by its other entries.
      ASSERT_EQ(zip_file_set_encryption(archive, index, ZIP_EM_TRAD_PKWARE, "secret"), 0) << zip_strerror(archive);
    }
  }
  // Compression, encryption and the actual write happen here, so errors in the earlier steps' data
  // can surface as late as this.
  ASSERT_EQ(zip_close(archive), 0);
}

// Flips the first byte of `content` where it is stored in the file (a stored member's data),
// so that its CRC-32 no longer matches.
void corrupt_stored(const fs::path& path, const std::string& content) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator stop the line from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Takes the first occurrence in the whole file, so the content must not also appear earlier, for
  // instance in a member name. A compressed member would normally not be found and fails the next
  // assertion.
  const auto at = bytes.find(content);
  ASSERT_NE(at, std::string::npos);
  // Flipping one bit keeps the length, so the archive's offsets and sizes still hold and only the
  // checksum disagrees. For content starting with 'a', 0x61 becomes 0x41, 'A'.
  bytes[at] ^= 0x20;
  write_file(path, bytes);
}

// A readable "mimetype" member comes first, even when it is empty or not a MIME type. Otherwise
// known member names decide, and an archive without them stays application/zip.
TEST(DetectFileType, ZipContainers) {
  TempDir dir;
  // The contents are token fragments, as the expected types follow from the member names.
  const Member word{"word/document.xml", "<w/>"};
  const Member sheet{"xl/workbook.xml", "<x/>"};
  const Member slides{"ppt/presentation.xml", "<p/>"};
  const Member manifest{"AndroidManifest.xml", "<m/>"};
  const Member dex{"classes.dex", "dex"};
  const Member jar{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"};
  struct Case {
    std::string label;
    std::vector<Member> members;
    std::string mime;
  };
  // {sheet, word} gives the Word type although the sheet entry is stored first, so precedence
  // comes from the order of the checks, not of the archive. An unusable "mimetype" (not UTF-8,
  // encrypted or 300 bytes long) is skipped rather than ending the search, which is why those
  // cases carry a second member for the fallback to find.
  const std::vector<Case> cases{
      {"epub", {{"mimetype", "application/epub+zip\n", true}, {"OEBPS/a.xhtml", "<html/>"}}, "application/epub+zip"},
      {"deflated mimetype", {{"mimetype", "application/vnd.oasis.opendocument.text"}}, "application/vnd.oasis.opendocument.text"},
      {"unicode blanks trimmed", {{"mimetype", "\u3000 text/x-custom\t\u00A0", true}}, "text/x-custom"},
      {"empty mimetype", {{"mimetype", "", true}, word}, ""},
      {"anything goes", {{"mimetype", "not a mime type at all", true}}, "not a mime type at all"},
      {"case of mimetype matters", {{"MimeType", "application/x-foo", true}}, "application/zip"},
      {"word before sheet", {sheet, word}, kWord},
      {"names case-insensitive", {{"WORD/DOCUMENT.XML", "<w/>"}}, kWord},
      {"sheet", {sheet}, kSheet},
      {"slides", {slides}, kSlides},
      {"android package", {manifest, dex}, "application/vnd.android.package-archive"},
      {"manifest without dex is a jar", {manifest, jar}, "application/java-archive"},
      {"manifest alone", {manifest}, "application/zip"},
      {"plain zip", {{"notes.txt", "hello"}}, "application/zip"},
      {"mimetype not UTF-8", {{"mimetype", "\xFF\xFE\xFD", true}, slides}, kSlides},
      {"mimetype encrypted", {{"mimetype", "application/epub+zip", true, true}, word}, kWord},
      {"mimetype too long", {{"mimetype", std::string(300, 'a'), true}, sheet}, kSheet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto path = dir / "container.bin";
    // Without this, a failed make_zip could leave the previous case's archive in place, and its
    // type would be mistaken for this case's result.
    fs::remove(path);
    make_zip(path, c.members);
    EXPECT_EQ(inspection::detect_file_type(path), c.mime);
  }
}

TEST(DetectFileType, DamagedZipContainers) {
  TempDir dir;
  // A local-header signature with no central directory stays a plain ZIP.
  write_file(dir / "junk.zip", std::string("PK\x03\x04", 4) + "not really an archive");
  EXPECT_EQ(inspection::detect_file_type(dir / "junk.zip"), "application/zip");

  // A "mimetype" member whose CRC-32 does not match counts as unreadable.
  const std::string declared = "application/x-declared-type";
  make_zip(dir / "crc.zip", {{"mimetype", declared, true}, {"xl/workbook.xml", "<x/>"}});
  // Checked before the damage as a control: it proves that the declared type is read and wins over
  // the workbook entry. The later change to kSheet can then only come from the flipped byte.
  EXPECT_EQ(inspection::detect_file_type(dir / "crc.zip"), "application/x-declared-type");
  corrupt_stored(dir / "crc.zip", declared);
  EXPECT_EQ(inspection::detect_file_type(dir / "crc.zip"), kSheet);

  // nullopt means there is nothing more specific to say than the signature did. detect_file_type
  // turns that into application/zip for junk.zip above.
  EXPECT_EQ(inspection::refine_zip_container(dir / "missing.zip"), std::nullopt);
  EXPECT_EQ(inspection::refine_zip_container(dir / "junk.zip"), std::nullopt);
}

// The file's birth time as the file system reports it, or nullopt.
std::optional<corvane::util::Timestamp> birth_time(const fs::path& path) {
  // The struct keyword is required, because a function of the same name hides the type.
  struct statx info {};
  // statx can succeed without supplying a birth time, so the returned mask has to be checked
  // before stx_btime is used.
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) != 0 || !(info.stx_mask & STATX_BTIME)) return std::nullopt;
  return corvane::util::Timestamp(std::chrono::seconds(info.stx_btime.tv_sec) +
                                   std::chrono::nanoseconds(info.stx_btime.tv_nsec));
}

void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
  // The first entry sets the access time, the second the modification time; both get the same
  // value.
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Takes the same arguments as set_mtime, so a test can state its expected timestamp with the
// numbers it wrote to the file.
corvane::util::Timestamp at(std::int64_t seconds, long nanoseconds) {
  return corvane::util::Timestamp(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds));
}

TEST(InspectFile, ReportsMetadataAndContentType) {
  TempDir dir;
  const auto path = dir / "notes.txt";
  write_file(path, "hello, world\n");
  // Has to follow write_file, since writing updates the modification time. The nine distinct
  // digits would reveal any rounding to micro- or milliseconds.
  set_mtime(path, 1700000000, 123456789);
  auto facts = inspection::inspect_file_job(path);
  ASSERT_TRUE(facts) << facts.error().message();
  EXPECT_EQ(facts->file_path, path.string());
  EXPECT_EQ(facts->file_size, 13u);
  EXPECT_EQ(facts->mime_type, "text/plain");
  // Inspection leaves both digests unset; they are separate optional fields of the record.
  EXPECT_EQ(facts->sha256, std::nullopt);
  EXPECT_EQ(facts->blake3, std::nullopt);
  EXPECT_EQ(facts->modified_at, at(1700000000, 123456789));
  // Where no birth time is available, the creation time falls back to the modification time, so
  // the test holds on either kind of file system.
  EXPECT_EQ(facts->created_at, birth_time(path).value_or(facts->modified_at));
  EXPECT_FALSE(facts->is_read_only);

  // Repeating the job on an unchanged file must give identical JSON, which would fail if the
  // record held anything tied to the moment of inspection.
  auto again = inspection::inspect_file_job(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(corvane::records::json_text(*again), corvane::records::json_text(*facts));
}

TEST(InspectFile, TimesBefore1970) {
  TempDir dir;
  const auto path = dir / "old";
  write_file(path, "");
  // The nanoseconds count forward even for negative seconds: -31536000 is 365 days before the
  // epoch, and half a second is added to it. Truncating toward zero or subtracting the fraction
  // would give a different time.
  set_mtime(path, -31536000, 500000000);  // 1969-01-01T00:00:00.5Z
  auto facts = inspection::inspect_file_job(path);
  ASSERT_TRUE(facts);
  EXPECT_EQ(corvane::util::format_json_timestamp(facts->modified_at), "1969-01-01T00:00:00.500Z");
  EXPECT_EQ(facts->file_size, 0u);
  EXPECT_EQ(facts->mime_type, "application/octet-stream");
}

TEST(InspectFile, ReadOnlyMeansNoWriteBit) {
  TempDir dir;
  const auto path = dir / "file";
  write_file(path, "x");
  struct Case {
    mode_t mode;
    bool read_only;
  };
  // One write bit in any class is enough to make a file writable: 0464 has it only for the group,
  // 0442 only for others. The modes 0000 and 0200 also show that the job succeeds on a file whose
  // owner has no read permission.
  const std::vector<Case> cases{{0444, true}, {0400, true}, {0000, true}, {0555, true},
                                {0644, false}, {0200, false}, {0464, false}, {0442, false}};
  for (const auto& c : cases) {
    // Prints the mode in decimal, so 0444 appears in a failure as 292.
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    auto facts = inspection::inspect_file_job(path);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->is_read_only, c.read_only);
  }
}

TEST(InspectFile, LinksFoldersAndSpecialFiles) {
  TempDir dir;
  write_file(dir / "target.pdf", "%PDF-1.4 body");
  fs::create_symlink(dir / "target.pdf", dir / "link");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

  // The link's own path is reported, but size and type come from its target: "%PDF-1.4 body" is 13
  // bytes.
  auto linked = inspection::inspect_file_job(dir / "link");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->file_path, (dir / "link").string());
  EXPECT_EQ(linked->file_size, 13u);
  EXPECT_EQ(linked->mime_type, "application/pdf");

  // Metadata can be read for both, so the job succeeds and only the type falls back. The FIFO has
  // no writer, so the job must not block when it opens it. Sizes are not checked because a
  // folder's size depends on the file system.
  for (const auto& name : {"folder", "fifo"}) {
    SCOPED_TRACE(name);
    auto facts = inspection::inspect_file_job(dir / name);
    ASSERT_TRUE(facts) << facts.error().message();
    EXPECT_EQ(facts->mime_type, "application/octet-stream");
  }
}

TEST(InspectFile, UnreadableMetadata) {
  TempDir dir;
  write_file(dir / "plain", "x");
  fs::create_symlink(dir / "gone", dir / "dangling");
  struct Case {
    fs::path path;
    std::string cause;
  };
  // The dangling link exists itself, yet gives the same cause as a missing file because links are
  // followed. The path with a trailing NUL must not be cut down to the existing "plain", so it is
  // refused as an invalid argument.
  const std::vector<Case> cases{{dir / "missing", "No such file or directory (os error 2)"},
                                {dir / "dangling", "No such file or directory (os error 2)"},
                                {dir / "plain" / "child", "Not a directory (os error 20)"},
                                {fs::path((dir / "plain").string() + std::string(1, '\0')), "Invalid argument (os error 22)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto facts = inspection::inspect_file_job(c.path);
    ASSERT_FALSE(facts);
    // The whole text is compared, including the path as given, embedded NUL and all.
    EXPECT_EQ(facts.error().message(), "I/O error: Failed to read metadata for '" + c.path.string() + "': " + c.cause);
  }
}

TEST(InspectFile, NamesThatAreNotUtf8BecomeLossyText) {
  TempDir dir;
  // The byte 0xFF cannot occur in UTF-8. The file must be opened by its raw name, since the
  // replaced text names a file that does not exist; only the reported path gets U+FFFD, encoded as
  // EF BF BD.
  const fs::path path = dir.path() / fs::path(std::string("bad\xFFname.txt"));
  write_file(path, "text");
  auto facts = inspection::inspect_file_job(path);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->file_path, dir.path().string() + "/bad\xEF\xBF\xBDname.txt");
  EXPECT_EQ(facts->mime_type, "text/plain");

  // The error text goes through the same replacement, so a failure message is valid UTF-8 too.
  auto missing = inspection::inspect_file_job(dir.path() / fs::path(std::string("gone\xFE")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "I/O error: Failed to read metadata for '" + dir.path().string() +
                                           "/gone\xEF\xBF\xBD': No such file or directory (os error 2)");
}

TEST(InspectionRecords, ExactJson) {
  inspection::FileInspection facts;
  facts.file_path = "C:\\data\\\"quoted\".bin";
  // The largest 64-bit unsigned value has to be printed digit for digit; passing it through a
  // double would change it.
  facts.file_size = 18446744073709551615ull;
  facts.mime_type = "";
  // A whole second is written without a fraction. Together the timestamps here cover three widths:
  // none, three digits (120000000 ns becomes .120) and nine digits for a single nanosecond.
  facts.created_at = at(-1, 0);
  facts.modified_at = at(1700000000, 120000000);
  facts.is_read_only = true;
  EXPECT_EQ(corvane::records::json_text(facts),
            R"({"file_path":"C:\\data\\\"quoted\".bin","file_size":18446744073709551615,"sha256":null,)"
            R"("blake3":null,"mime_type":"","created_at":"1969-12-31T23:59:59Z",)"
            R"("modified_at":"2023-11-14T22:13:20.120Z","is_read_only":true})");
  // An unset type becomes null, whereas the empty string above stays "", so readers of the JSON
  // can tell the two apart.
  facts.mime_type.reset();
  facts.sha256 = "ab";
  facts.blake3 = "cd";
  facts.modified_at = at(0, 1);
  EXPECT_EQ(corvane::records::json_text(facts),
            R"({"file_path":"C:\\data\\\"quoted\".bin","file_size":18446744073709551615,"sha256":"ab",)"
            R"("blake3":"cd","mime_type":null,"created_at":"1969-12-31T23:59:59Z",)"
            R"("modified_at":"1970-01-01T00:00:00.000000001Z","is_read_only":true})");

  // Filled by position, so reordering the struct's fields would shift these values, and the exact
  // JSON below would expose it.
  corvane::hashing::HashReport report{"/tmp/a", 3, "b3", "s256", "s512", 12, 1234.5};
  EXPECT_EQ(corvane::records::json_text(report),
            R"({"file_path":"/tmp/a","file_size":3,"blake3":"b3","sha256":"s256","sha512":"s512",)"
            R"("duration_ms":12,"throughput_mbps":1234.5})");
  // Zero must keep its decimal point and appear as 0.0, so the field always reads as a
  // floating-point number.
  report.throughput_mbps = 0.0;
  EXPECT_EQ(corvane::records::json_text(report),
            R"({"file_path":"/tmp/a","file_size":3,"blake3":"b3","sha256":"s256","sha512":"s512",)"
            R"("duration_ms":12,"throughput_mbps":0.0})");
}

}  // namespace
