// Archive listing: real archives made by zip, GNU tar and bsdtar, and hand-made bytes for the
// cases those tools will not produce (code-page names, flags, damaged headers, odd TAR types).
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/archives/archives.h"
#include "platform/process/process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using corvane::archives::ArchiveFormat;
using corvane::archives::ArchiveSummary;
using corvane::archives::inspect_archive_by_format;

// Bitwise CRC-32 in the reflected form ZIP uses: the register starts as all ones and is inverted
// at the end, so empty data gives ~0xFFFFFFFF = 0. It serves both to fill the hand-made headers
// and as an independent check on the CRCs the listing reports.
std::uint32_t crc32_of(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char b : data) {
    crc ^= b;
    // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial
    // is mixed in just when the bit shifted out was 1, with no branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Low byte first, since ZIP header fields are little-endian whatever the host's byte order.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
// Low half first, to keep the whole value little-endian: 0x04034b50 comes out as the bytes 50 4b
// 03 04, the familiar "PK" signature.
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

struct ZipMember {
  std::string name;  // stored bytes
  std::string data;  // stored uncompressed (method 0)
  // Written to both headers as given and otherwise without effect: setting the encryption bit does
  // not encrypt `data`.
  std::uint16_t flags = 0;
};

// A stored-method ZIP; `break_local_header` spoils the signature of that member's local header.
std::string make_zip(const std::vector<ZipMember>& members, int break_local_header = -1) {
  // Local headers and contents go straight to `out`, while the directory records gather in
  // `central`, because they must follow the last member and each needs the offset of its local
  // header.
  std::string out;
  std::string central;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& m = members[i];
    // Taken before anything of this member is written, so that it points at the local header's
    // signature.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto crc = crc32_of(m.data);
    // Just the local signature is spoiled; the directory record stays sound, so the archive still
    // opens and the damage shows when that entry is read. The default of -1 matches no index.
    put32(out, static_cast<int>(i) == break_local_header ? 0x01020304u : 0x04034b50u);
    put16(out, 20);
    put16(out, m.flags);
    put16(out, 0);
    put16(out, 0);
    // DOS date with year 0, month 1, day 1, which is 1 January 1980; a plain 0 would have no valid
    // month or day.
    put16(out, 0x21);
    put32(out, crc);
    // Compressed and uncompressed size are equal because method 0 stores the data as it is.
    put32(out, static_cast<std::uint32_t>(m.data.size()));
    put32(out, static_cast<std::uint32_t>(m.data.size()));
    put16(out, static_cast<std::uint16_t>(m.name.size()));
    put16(out, 0);
    out += m.name;
    out += m.data;
    put32(central, 0x02014b50u);
    put16(central, 20);
    put16(central, 20);
    put16(central, m.flags);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(m.data.size()));
    put32(central, static_cast<std::uint32_t>(m.data.size()));
    put16(central, static_cast<std::uint16_t>(m.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += m.name;
  }
  // Must be read before the directory is appended, as the end record has to point at its start.
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  // The end record closes the archive. With no members it is the whole file, 22 bytes with zero
  // counts, size and offset, which is still a valid empty ZIP.
  put32(out, 0x06054b50u);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(members.size()));
  put16(out, static_cast<std::uint16_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

// One ustar header block followed by the content padded to 512 bytes.
std::string tar_member(const std::string& name, char type, const std::string& data, const std::string& size_field = {}) {
  // Zero filling leaves unset fields, the link name among them, as NULs. `name` must fit the
  // 100-byte field: bytes beyond it would be overwritten by the mode and the fields after it.
  std::string header(512, '\0');
  header.replace(0, name.size(), name);
  header.replace(100, 7, "0000644");
  header.replace(108, 7, "0000000");
  header.replace(116, 7, "0000000");
  char size[13];
  // Eleven octal digits, with the NUL from the zero filling as terminator: 2000 bytes become
  // "00000003720".
  std::snprintf(size, sizeof size, "%011o", static_cast<unsigned>(data.size()));
  // A given `size_field` must be exactly 11 characters, or `replace` would shift the fields behind
  // it. It changes just the header; the content and padding still follow `data`.
  header.replace(124, 11, size_field.empty() ? std::string(size) : size_field);
  header.replace(136, 11, "14500000000");
  header[156] = type;
  // The explicit length keeps the NUL that belongs to the magic; a plain C string would end before
  // it.
  header.replace(257, 6, std::string("ustar\0", 6));
  header.replace(263, 2, "00");
  // The checksum is defined over the header with its own field read as eight spaces, so this has
  // to come after the other fields are set and before the sum.
  header.replace(148, 8, "        ");
  unsigned sum = 0;
  for (const unsigned char c : header) sum += c;
  char check[8];
  std::snprintf(check, sizeof check, "%06o", sum);
  // Six octal digits and a NUL go in, and the eighth byte keeps its space. Six digits are enough:
  // 512 bytes of 255 sum to 130560, octal 377000.
  header.replace(148, 7, std::string(check, 6) + '\0');
  std::string out = header + data;
  // The outer modulo avoids a needless extra block: 5 bytes get 507 of padding, while 0 or 512
  // bytes get none.
  out.resize(out.size() + (512 - data.size() % 512) % 512, '\0');
  return out;
}

// Two zero blocks, the regular TAR end marker. `tar_member` does not add it, so a test can leave
// it out.
const std::string kTarEnd(1024, '\0');

// GoogleTest builds a new fixture for each test, so each has its own `dir_`. Tests put inputs
// there with `file` or `run` and then pass the full path to the archive functions.
class ArchivesInspection : public ::testing::Test {
 protected:
  fs::path file(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    qrv_test::write_file(path, bytes);
    return path;
  }
  // A failed ASSERT returns from this helper alone, not from the test calling it. Callers
  // therefore wrap it in ASSERT_NO_FATAL_FAILURE, so that a missing or failing tool stops the test
  // before it inspects an archive that was not made.
  void run(const std::vector<std::string>& argv) {
    corvane::platform::process::RunOptions options;
    // Lets the command lines use names relative to the temporary folder.
    options.working_directory = dir_.path().string();
    const auto result = corvane::platform::process::run(argv, options);
    ASSERT_TRUE(result.started) << result.error;
    ASSERT_EQ(result.exit_code, 0) << argv[0] << ": " << result.stdout_text << result.stderr_text;
  }
  // EXPECT is used because ASSERT cannot return from a function with a result. An unexpected
  // success is recorded as a failure and gives an empty string, so `error()` is not called on a
  // result that holds a value.
  std::string error_of(const fs::path& path) {
    auto result = inspect_archive_by_format(path.string());
    EXPECT_FALSE(result.has_value());
    return result ? std::string() : result.error().message();
  }
  qrv_test::TempDir dir_;
};

TEST_F(ArchivesInspection, ZipMadeByTheZipTool) {
  fs::create_directories(dir_ / "src/sub");
  file("src/a.txt", std::string(10000, 'a'));
  file("src/sub/b.txt", "bee");
  ASSERT_NO_FATAL_FAILURE(run({"zip", "-q", "-r", "plain.zip", "src"}));
  // The password is needed just to make the archive; the listing below gets none and must still
  // report name, size and CRC.
  ASSERT_NO_FATAL_FAILURE(run({"zip", "-q", "-P", "secret", "locked.zip", "src/sub/b.txt"}));
  // `-fz` forces Zip64 records even for this small file, so the size check below covers reading
  // them without a huge archive.
  ASSERT_NO_FATAL_FAILURE(run({"zip", "-q", "-fz", "forced64.zip", "src/a.txt"}));

  auto forced64 = inspect_archive_by_format((dir_ / "forced64.zip").string());
  ASSERT_TRUE(forced64) << forced64.error().message();
  ASSERT_EQ(forced64->entries.size(), 1u);
  EXPECT_EQ(forced64->entries[0].uncompressed_size, 10000u);

  auto plain = inspect_archive_by_format((dir_ / "plain.zip").string());
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->archive_type, "zip");
  // Two files plus the folder entries "src/" and "src/sub/", which `zip -r` stores as well.
  ASSERT_EQ(plain->total_entries, 4u);
  std::uint64_t compressed = 0;
  // Entries are told apart by path, not index, because their order depends on how the tool walks
  // the folder.
  for (const auto& e : plain->entries) {
    compressed += e.compressed_size;
    EXPECT_FALSE(e.is_encrypted);
    if (e.path == "src/a.txt") {
      EXPECT_EQ(e.uncompressed_size, 10000u);
      EXPECT_LT(e.compressed_size, 200u);
      EXPECT_EQ(e.crc32, crc32_of(std::string(10000, 'a')));
      EXPECT_FALSE(e.is_directory);
    } else if (e.path == "src/sub/b.txt") {
      EXPECT_EQ(e.crc32, crc32_of("bee"));
    } else {
      EXPECT_TRUE(e.path == "src/" || e.path == "src/sub/") << e.path;
      EXPECT_TRUE(e.is_directory);
    }
  }
  EXPECT_EQ(plain->total_uncompressed_bytes, 10003u);
  EXPECT_EQ(plain->total_compressed_bytes, compressed);
  // The ratio is uncompressed over compressed, so better compression gives a larger number.
  EXPECT_FLOAT_EQ(plain->compression_ratio, 10003.0f / static_cast<float>(compressed));

  auto locked = inspect_archive_by_format((dir_ / "locked.zip").string());
  ASSERT_TRUE(locked) << locked.error().message();
  ASSERT_EQ(locked->entries.size(), 1u);
  EXPECT_TRUE(locked->entries[0].is_encrypted);
  EXPECT_EQ(locked->entries[0].uncompressed_size, 3u);
  EXPECT_EQ(locked->entries[0].crc32, crc32_of("bee"));
}

TEST_F(ArchivesInspection, ZipNamesFlagsAndOrder) {
  const auto path = file("names.zip", make_zip({
                                          {"caf\x82.txt", "x"},                    // CP437 0x82 = é
                                          {"\x01smile", "y"},                      // control range stays as is
                                          {"caf\xc3\xa9-utf8.txt", "z", 0x0800},  // UTF-8 flag set
                                          {"caf\xc3\xa9-noflag", "w"},            // valid UTF-8 but no flag: CP437
                                          {"win\\folder\\", ""},
                                          {"sealed.bin", "abc", 0x0001},
                                      }));
  auto summary = inspect_archive_by_format(path.string());
  ASSERT_TRUE(summary) << summary.error().message();
  ASSERT_EQ(summary->entries.size(), 6u);
  EXPECT_EQ(summary->entries[0].path, "caf\xc3\xa9.txt");
  // CP437 also has a glyph for byte 0x01, but the listing must keep the control character and not
  // turn it into that symbol.
  EXPECT_EQ(summary->entries[1].path, "\x01smile");
  EXPECT_EQ(summary->entries[2].path, "caf\xc3\xa9-utf8.txt");
  // Without the flag, 0xC3 and 0xA9 are decoded one by one as CP437, giving two characters of
  // three UTF-8 bytes each in place of one é.
  EXPECT_EQ(summary->entries[3].path, "caf\xe2\x94\x9c\xe2\x8c\x90-noflag");  // ├ ⌐
  // The trailing backslash counts as a folder mark, just as "/" does.
  EXPECT_TRUE(summary->entries[4].is_directory);
  EXPECT_FALSE(summary->entries[5].is_directory);
  // Encryption is read from bit 0 of the flags alone, since the content here is plain "abc".
  EXPECT_TRUE(summary->entries[5].is_encrypted);
  EXPECT_FALSE(summary->entries[0].is_encrypted);
  EXPECT_EQ(summary->entries[5].crc32, crc32_of("abc"));
  // 1 + 1 + 1 + 1 + 0 + 3 = 7, and the same for the compressed total because the members are
  // stored.
  EXPECT_EQ(summary->total_uncompressed_bytes, 7u);
  EXPECT_EQ(summary->total_compressed_bytes, 7u);
  EXPECT_FLOAT_EQ(summary->compression_ratio, 1.0f);
}

TEST_F(ArchivesInspection, EmptyArchivesReportRatioOne) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string type;
  };
  const std::vector<Case> cases{
      {"empty.zip", make_zip({}), "zip"},
      {"nothing.bin", "", "tar"},  // not a ZIP, but an empty TAR stream
      {"only-end.tar", kTarEnd, "tar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto summary = inspect_archive_by_format(file(c.name, c.bytes).string());
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->archive_type, c.type);
    EXPECT_EQ(summary->total_entries, 0u);
    EXPECT_EQ(summary->total_uncompressed_bytes, 0u);
    // For TAR the compressed total is the size of the archive file, so the lone end marker counts
    // as 1024 bytes although it holds no entries.
    EXPECT_EQ(summary->total_compressed_bytes, c.type == "zip" ? 0u : c.bytes.size());
    // The condition groups as (empty bytes or zip) ? 1 : 0. With nothing on either side the ratio
    // is 1, while the lone end marker gives 0 / 1024 = 0.
    EXPECT_FLOAT_EQ(summary->compression_ratio, c.bytes.empty() || c.type == "zip" ? 1.0f : 0.0f);
  }
}

TEST_F(ArchivesInspection, TarAndTarGzMadeByTheTools) {
  const std::string long_dir(120, 'd');  // beyond the 100-byte name field: long-name records
  fs::create_directories(dir_ / "src" / long_dir);
  file("src/a.txt", std::string(3000, 'q'));
  fs::create_symlink("a.txt", dir_ / "src/link");
  ASSERT_NO_FATAL_FAILURE(run({"tar", "-cf", "gnu.tar", "src"}));
  // The upper-case suffix also checks that the gzip form is recognised regardless of case.
  ASSERT_NO_FATAL_FAILURE(run({"bsdtar", "-czf", "bsd.TGZ", "src"}));

  auto tar = inspect_archive_by_format((dir_ / "gnu.tar").string());
  ASSERT_TRUE(tar) << tar.error().message();
  EXPECT_EQ(tar->archive_type, "tar");
  // "src/", the long folder, the file and the link. The long-name records are helpers for the
  // entry after them and must not be counted.
  ASSERT_EQ(tar->total_entries, 4u);
  EXPECT_EQ(tar->total_uncompressed_bytes, 3000u);
  EXPECT_EQ(tar->total_compressed_bytes, fs::file_size(dir_ / "gnu.tar"));
  // Headers, padding and the end marker make the archive larger than its 3000 bytes of content.
  EXPECT_LT(tar->compression_ratio, 1.0f);
  for (const auto& e : tar->entries) {
    SCOPED_TRACE(e.path);
    EXPECT_EQ(e.is_directory, e.path == "src/" || e.path == "src/" + long_dir + "/");
    EXPECT_EQ(e.compressed_size, e.uncompressed_size);
    // TAR headers carry no CRC of the content, so the field stays 0.
    EXPECT_EQ(e.crc32, 0u);
    EXPECT_FALSE(e.is_encrypted);
  }

  auto tgz = inspect_archive_by_format((dir_ / "bsd.TGZ").string());
  ASSERT_TRUE(tgz) << tgz.error().message();
  EXPECT_EQ(tgz->archive_type, "tar.gz");
  ASSERT_EQ(tgz->total_entries, 4u);
  EXPECT_EQ(tgz->total_uncompressed_bytes, 3000u);
  EXPECT_EQ(tgz->total_compressed_bytes, fs::file_size(dir_ / "bsd.TGZ"));
  for (const auto& e : tgz->entries) {
    SCOPED_TRACE(e.path);
    // Gzip compresses the TAR stream as a whole, so no single entry has a compressed size of its
    // own; just the archive total is known.
    EXPECT_EQ(e.compressed_size, 0u);
    EXPECT_EQ(e.is_directory, e.path == "src/" || e.path == "src/" + long_dir + "/");
  }
}

TEST_F(ArchivesInspection, TarEntryKindsComeFromTheTypeFlag) {
  // A regular entry named like a folder stays a file; only the folder flag makes a folder.
  const auto bytes = tar_member("looks-like-dir/", '0', "") + tar_member("real-dir", '5', "") +
                     tar_member("hard", '1', "") + tar_member("fifo", '6', "") +
                     tar_member("contiguous", '7', "12345") + tar_member("bad-size", '0', "", "zzzzzzzzzzz") +
                     tar_member("dir-with-slash/", '5', "") + kTarEnd;
  file("kinds.tar", bytes);
  // `gzip` replaces its input, so it works on a copy and kinds.tar stays for the plain case. The
  // result, kinds.gz, is then renamed to get the suffix that selects the gzip reader.
  ASSERT_NO_FATAL_FAILURE(run({"cp", "kinds.tar", "kinds"}));
  ASSERT_NO_FATAL_FAILURE(run({"gzip", "kinds"}));
  ASSERT_NO_FATAL_FAILURE(run({"mv", "kinds.gz", "kinds.tar.gz"}));
  for (const std::string name : {"kinds.tar", "kinds.tar.gz"}) {
    SCOPED_TRACE(name);
    auto summary = inspect_archive_by_format((dir_ / name).string());
    ASSERT_TRUE(summary) << summary.error().message();
    ASSERT_EQ(summary->entries.size(), 7u);
    EXPECT_EQ(summary->entries[0].path, "looks-like-dir/");
    EXPECT_FALSE(summary->entries[0].is_directory);
    EXPECT_EQ(summary->entries[1].path, "real-dir");
    EXPECT_TRUE(summary->entries[1].is_directory);
    EXPECT_FALSE(summary->entries[2].is_directory);
    EXPECT_FALSE(summary->entries[3].is_directory);
    EXPECT_EQ(summary->entries[4].uncompressed_size, 5u);
    // A size field that is not octal reads as 0. The entry has no content, so the next header
    // follows at once, and finding entry 6 intact shows the reader kept its place.
    EXPECT_EQ(summary->entries[5].uncompressed_size, 0u);
    EXPECT_TRUE(summary->entries[6].is_directory);
    EXPECT_EQ(summary->total_uncompressed_bytes, 5u);
  }
}

// Every TAR entry is either placed (a folder where the listing says folder, else a file) or
// named in the answer with its reason, and the listing and the extraction agree on which is
// which. Devices and FIFOs used to vanish from the answer, counted nowhere; a regular entry
// named like a folder was listed as a file but made a folder.
TEST_F(ArchivesInspection, ExtractionPlacesOrNamesEveryListedTarEntry) {
  struct Member {
    std::string name;
    char type;
    std::string data;
    std::string skipped;  // the reason it is left out; empty when it is placed
  };
  const std::vector<Member> members{
      {"plain.txt", '0', "plain", ""},
      {"looks-like-dir/", '0', "", ""},
      {"real-dir", '5', "", ""},
      {"old-dir/", '\0', "", ""},
      {"contiguous.bin", '7', "12345", ""},
      {"dump-dir", 'D', "", ""},
      {"vendor.bin", 'Q', "vendor data", ""},  // an unknown type: a file, as POSIX says
      {"hard", '1', "", "hard link"},
      {"soft", '2', "", "symbolic link"},
      {"tty", '3', "", "character device"},
      {"disk", '4', "", "block device"},
      {"pipe", '6', "", "FIFO"},
      {"continued.bin", 'M', "tail", "entry type 'M'"},  // a multi-volume continuation
  };
  std::string bytes;
  for (const auto& m : members) bytes += tar_member(m.name, m.type, m.data);
  file("kinds.tar", bytes + kTarEnd);
  auto summary = inspect_archive_by_format((dir_ / "kinds.tar").string());
  ASSERT_TRUE(summary) << summary.error().message();
  ASSERT_EQ(summary->entries.size(), members.size());

  corvane::archives::ArchiveExtractionOptions options;
  options.destination_dir = (dir_ / "out").string();
  auto extracted = corvane::archives::extract_archive_by_format((dir_ / "kinds.tar").string(), options);
  ASSERT_TRUE(extracted) << extracted.error().message();
  std::vector<std::string> expected_skips;
  std::uint64_t placed = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& m = members[i];
    const auto& listed = summary->entries[i];
    SCOPED_TRACE(m.name);
    EXPECT_EQ(listed.path, m.name);
    std::string relative = m.name;
    // With the slash left on, the lookup would demand a folder; "looks-like-dir/" is expected on
    // disk as a regular file without it.
    if (relative.ends_with('/')) relative.pop_back();
    const fs::path target = dir_ / "out" / relative;
    if (!m.skipped.empty()) {
      expected_skips.push_back(m.name + ": " + m.skipped);
      EXPECT_FALSE(listed.is_directory);
      // `symlink_status` does not follow links, so even a dangling link left by "soft" would be
      // noticed, where a plain `exists` would miss it.
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
      continue;
    }
    ++placed;
    // The listing decides what to look for on disk, which tests that the two agree; an error
    // shared by both would pass here.
    if (listed.is_directory) {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(target)));
    } else {
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
      EXPECT_EQ(qrv_test::read_file(target), m.data);
    }
  }
  // Pins the real folder, the old-style folder and the 'D' entry by index, so the agreement above
  // cannot rest on all of them being listed as files.
  EXPECT_TRUE(summary->entries[2].is_directory);
  EXPECT_TRUE(summary->entries[3].is_directory);
  EXPECT_TRUE(summary->entries[5].is_directory);
  std::vector<std::string> named;
  for (const auto& entry : extracted->skipped) named.push_back(entry.path + ": " + entry.reason);
  // Compares order as well as content: skipped entries must be named in archive order, for example
  // "hard: hard link" first.
  EXPECT_EQ(named, expected_skips);
  EXPECT_EQ(extracted->skipped_entries, expected_skips.size());
  // Folders count as processed too: 7 of the 13 members are placed and 6 are skipped.
  EXPECT_EQ(extracted->processed_entries, placed);
}

// Old tools wrote a folder as an entry with no type flag at all whose name ends in "/": a
// folder in the listing and on disk (taken as a file, the next entry below it stopped the
// extraction with "Not a directory").
TEST_F(ArchivesInspection, OldStyleTarFolderEntriesAreFolders) {
  file("old.tar", tar_member("olddir/", '\0', "") + tar_member("olddir/a.txt", '0', "in an old folder") + kTarEnd);
  auto summary = inspect_archive_by_format((dir_ / "old.tar").string());
  ASSERT_TRUE(summary) << summary.error().message();
  ASSERT_EQ(summary->entries.size(), 2u);
  EXPECT_TRUE(summary->entries[0].is_directory);
  EXPECT_FALSE(summary->entries[1].is_directory);
  corvane::archives::ArchiveExtractionOptions options;
  options.destination_dir = (dir_ / "out").string();
  auto extracted = corvane::archives::extract_archive_by_format((dir_ / "old.tar").string(), options);
  ASSERT_TRUE(extracted) << extracted.error().message();
  // The folder and the file in it. The second can be written just when the first became a folder,
  // which is why the archive holds both.
  EXPECT_EQ(extracted->processed_entries, 2u);
  EXPECT_EQ(qrv_test::read_file(dir_ / "out/olddir/a.txt"), "in an old folder");
}

TEST_F(ArchivesInspection, TarWithoutEndMarkerEndsAtEndOfStream) {
  // The stream stops right after the header of "b", at 512 + 512 + 512 = 1536 bytes, which is a
  // block boundary and so not a cut entry.
  auto summary = inspect_archive_by_format(file("noend.tar", tar_member("a", '0', "xyz") + tar_member("b", '0', "")).string());
  ASSERT_TRUE(summary) << summary.error().message();
  ASSERT_EQ(summary->entries.size(), 2u);
  EXPECT_EQ(summary->entries[1].path, "b");
}

TEST_F(ArchivesInspection, DamagedOrForeignInputsFail) {
  const std::string good = tar_member("a.txt", '0', std::string(2000, 'a'));
  fs::create_directories(dir_ / "src");
  file("src/x", "x");
  ASSERT_NO_FATAL_FAILURE(run({"tar", "-czf", "real.tar.gz", "src"}));
  ASSERT_NO_FATAL_FAILURE(run({"cp", "real.tar.gz", "renamed.gz"}));
  // Must come after the copy: renamed.gz stays a whole gzip file that fails for its name, while
  // real.tar.gz is cut to 30 bytes and fails for its content.
  ASSERT_NO_FATAL_FAILURE(run({"truncate", "-s", "30", "real.tar.gz"}));

  struct Case {
    std::string name;
    // An empty string is not the same as none: empty.tgz is written as a file of zero bytes.
    std::optional<std::string> bytes;  // none: the file already exists
    std::string starts;
  };
  std::string spoiled = good + kTarEnd;
  // Offset 150 lies within the checksum field, which starts at 148 and is 8 bytes long.
  spoiled[150] = 'X';  // checksum no longer matches
  // An ISO 9660 image: 32 KiB of zeros (read as the end of an empty TAR), then its volume
  // descriptor.
  std::string iso(32768, '\0');
  // The literal is split because "C" and "D" are hex digits and would otherwise be taken into the
  // \x01 escape.
  iso += std::string("\x01" "CD001" "\x01", 7);
  iso.resize(64 * 1024, '\0');
  // The cuts fall inside content: 1200 is past the 512-byte header but short of 2000 bytes of
  // data, and 700 leaves 188 of the 300 long-name bytes. The "#1" in the bad-local.zip message
  // counts from zero, so it is the second member. The ISO image appears under two names because
  // the suffix decides between the general message and the TAR one.
  const std::vector<Case> cases{
      {"cut.tar", good.substr(0, 1200), "Archive error: Corrupted entry: "},
      {"spoiled.tar", spoiled, "Archive error: "},
      {"plain-as-gz.tar.gz", good + kTarEnd, "Archive error: Corrupted entry: invalid gzip header"},
      {"empty.tgz", std::string(), "Archive error: Corrupted entry: invalid gzip header"},
      {"cut-long-name.tar", tar_member("././@LongLink", 'L', std::string(300, 'n')).substr(0, 700),
       "Archive error: Corrupted entry: "},
      {"junk.zip", "this is not a zip archive at all", "Archive error: Invalid or corrupted ZIP header: "},
      {"bad-local.zip", make_zip({{"a", "1"}, {"b", "2"}}, 1), "Archive error: Failed to read archive entry #1: "},
      {"real.tar.gz", std::nullopt, "Archive error: Corrupted entry: "},
      {"renamed.gz", std::nullopt, "Archive error: Unsupported or unrecognized archive format for '"},
      {"junk.dat", std::string(700, 'j'), "Archive error: Unsupported or unrecognized archive format for '"},
      {"image.iso", iso, "Archive error: Unsupported or unrecognized archive format for '"},
      {"image.tar", iso, "Archive error: TAR error: Unrecognized archive format"},
  };
  const auto open_descriptors = [] {
    // Walking the folder opens a descriptor of its own, but it does so in both counts and cancels
    // out.
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  };
  const auto descriptors_before = open_descriptors();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = c.bytes ? file(c.name, *c.bytes) : dir_ / c.name;
    const auto message = error_of(path);
    EXPECT_TRUE(message.starts_with(c.starts)) << message;
  }
  // Failed attempts, the ZIP-then-TAR trial included, leave no descriptor behind.
  EXPECT_EQ(open_descriptors(), descriptors_before);
  // The loop compares just the start of each message; this checks one in full, with the path and
  // the list of supported suffixes. junk.dat is still there from the loop.
  EXPECT_EQ(error_of(dir_ / "junk.dat"), "Archive error: Unsupported or unrecognized archive format for '" +
                                             (dir_ / "junk.dat").string() + "'. Supported: .zip, .tar, .tar.gz, .tgz");
}

// The suffix, in either case, picks the format and with it the wording of the open error. An
// unknown suffix gets the format message even though the file does not exist.
TEST_F(ArchivesInspection, MissingFilesFailWithTheChosenFormatsOpenError) {
  const auto base = (dir_ / "gone").string();
  EXPECT_EQ(error_of(base + ".ZIP"),
            "I/O error: Failed to open ZIP archive '" + base + ".ZIP': No such file or directory (os error 2)");
  EXPECT_EQ(error_of(base + ".tar.gz"), "I/O error: Failed to open TAR archive: No such file or directory (os error 2)");
  EXPECT_EQ(error_of(base + ".7z"), "Archive error: Unsupported or unrecognized archive format for '" + base +
                                        ".7z'. Supported: .zip, .tar, .tar.gz, .tgz");
}

TEST(ArchivesPathRules, CleanUpAndFormatChoice) {
  using corvane::archives::archive_format_for_name;
  using corvane::archives::clean_archive_path;
  using corvane::archives::is_tar_gz_name;
  EXPECT_EQ(clean_archive_path("  \"/a/b.zip\"  "), "/a/b.zip");
  // The first three bytes are U+2003, an em space, so trimming covers Unicode white space too.
  // Double quotes come off first, then the single ones inside them.
  EXPECT_EQ(clean_archive_path("\xe2\x80\x83\"'/a/b.zip'\"\t"), "/a/b.zip");
  // The reverse nesting loses just the outer pair: double quotes are tried before single ones and
  // not again, so the inner pair stays.
  EXPECT_EQ(clean_archive_path("'\"/a/b.zip\"'"), "\"/a/b.zip\"");
  EXPECT_EQ(clean_archive_path(" \"'/a b.zip'\" "), "/a b.zip");
  // Quotes are only stripped where they touch the ends after the first trim.
  EXPECT_EQ(clean_archive_path("\" ' /a.zip ' \""), "' /a.zip '");

  struct Case {
    std::string path;
    ArchiveFormat format;
    bool gzip;
  };
  // The last path component decides: a trailing slash is ignored, "/x/a.zip/.." ends in ".." and
  // "/x.zip/a" has no suffix. Quotes are not removed here, so a leading one does no harm, while a
  // trailing one becomes part of the suffix and makes it unknown.
  const std::vector<Case> cases{
      {"/x/a.zip", ArchiveFormat::Zip, false},      {"/x/A.ZIP", ArchiveFormat::Zip, false},
      {"/x/a.tar", ArchiveFormat::Tar, false},      {"/x/a.Tar.Gz", ArchiveFormat::Tar, true},
      {"/x/a.tgz", ArchiveFormat::Tar, true},       {"/x/a.gz", ArchiveFormat::Unknown, false},
      {"/x/a.zip/", ArchiveFormat::Zip, false},     {"/x/a.zip/..", ArchiveFormat::Unknown, false},
      {"/", ArchiveFormat::Unknown, false},         {"\"/x/a.zip", ArchiveFormat::Zip, false},
      {"/x/a.zip\"", ArchiveFormat::Unknown, false}, {"/x.zip/a", ArchiveFormat::Unknown, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(archive_format_for_name(c.path), c.format);
    // Gzip is reported separately because ".tar" and ".tar.gz" share the format `Tar`; a bare
    // ".gz" is neither.
    EXPECT_EQ(is_tar_gz_name(c.path), c.gzip);
  }
}

}  // namespace
