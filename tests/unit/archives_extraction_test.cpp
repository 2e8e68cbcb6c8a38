// Archive extraction: archives made by zip, GNU tar and Python's zipfile/tarfile in the test,
// some patched by hand to lie, and destinations with links planted in them. Each case checks
// the error text or the counters, what landed on disk, and that nothing landed outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <stop_token>
#include <string>
#include <vector>

#include "core/archives/archives.h"
#include "platform/process/process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using corvane::archives::ArchiveExtractionOptions;
using corvane::archives::ArchiveResult;
using corvane::archives::check_compression_ratio;
using corvane::archives::check_decompressed_total;
using corvane::archives::extract_archive_by_format;
using corvane::archives::extract_tar_gz;
using corvane::archives::extract_zip;
using qrv_test::read_file;
using qrv_test::write_file;

void run(const std::vector<std::string>& argv, const std::optional<std::string>& cwd = std::nullopt) {
  corvane::platform::process::RunOptions options;
  options.working_directory = cwd;
  const auto result = corvane::platform::process::run(argv, options);
  ASSERT_TRUE(result.started) << result.error;
  ASSERT_EQ(result.exit_code, 0) << argv[0] << ": " << result.stdout_text << result.stderr_text;
}

// Writes a ZIP with Python's zipfile: members as (name, data) pairs, deflated.
void python_zip(const fs::path& out, const std::vector<std::pair<std::string, std::string>>& members) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c",
                                "import sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                "for i in range(2, len(sys.argv), 2): z.writestr(sys.argv[i], sys.argv[i + 1])\n"
                                "z.close()\n",
                                out.string()};
  for (const auto& [name, data] : members) {
    argv.push_back(name);
    argv.push_back(data);
  }
  run(argv);
}

// Writes a TAR (gzip'd when the name ends in .gz) with Python's tarfile: regular members only.
void python_tar(const fs::path& out, const std::vector<std::pair<std::string, std::string>>& members) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c",
                                "import io, sys, tarfile\n"
                                "t = tarfile.open(sys.argv[1], 'w:gz' if sys.argv[1].endswith('.gz') else 'w')\n"
                                "for i in range(2, len(sys.argv), 2):\n"
                                "    data = sys.argv[i + 1].encode()\n"
                                "    info = tarfile.TarInfo(sys.argv[i]); info.size = len(data)\n"
                                "    t.addfile(info, io.BytesIO(data))\n"
                                "t.close()\n",
                                out.string()};
  for (const auto& [name, data] : members) {
    argv.push_back(name);
    argv.push_back(data);
  }
  run(argv);
}

// Every path below `root`, relative, sorted: what an extraction left on disk.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(root))) return out;
  for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
       it.increment(error))
    out.push_back(fs::relative(it->path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

ArchiveExtractionOptions to(const fs::path& destination) {
  ArchiveExtractionOptions options;
  options.destination_dir = destination.string();
  return options;
}

// The skipped entries an extraction named, as "path: reason".
std::vector<std::string> skipped_of(const ArchiveResult& result) {
  std::vector<std::string> out;
  for (const auto& entry : result.skipped) out.push_back(entry.path + ": " + entry.reason);
  return out;
}

std::string error_of(const corvane::CoreResult<ArchiveResult>& result) {
  return result ? std::string("(succeeded)") : result.error().message();
}

TEST(ArchiveLimits, RatioAndQuotaBoundaries) {
  struct Case {
    std::uint64_t uncompressed, compressed;
    bool passes;
  };
  const std::vector<Case> cases{
      {1048575, 1, true},         // below the threshold: never tested
      {1048576, 1, false},        // at the threshold: tested
      {1048576 * 8, 0, true},     // compressed size 0: never tested
      {10485760, 102400, false},  // 102.4
      {1048600, 10486, true},     // exactly 100: passes
      {1048700, 10486, false},    // just above
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.uncompressed) + "/" + std::to_string(c.compressed));
    EXPECT_EQ(check_compression_ratio(c.uncompressed, c.compressed, 100.0f).has_value(), c.passes);
  }
  EXPECT_EQ(check_compression_ratio(10485760, 102400, 100.0f).error().message(),
            "Security validation failed: Zip bomb defense triggered: compression ratio 102.4:1 exceeds safe limit "
            "of 100.0:1.");
  EXPECT_TRUE(check_decompressed_total(0, 0));
  EXPECT_TRUE(check_decompressed_total(5, 5));
  EXPECT_EQ(check_decompressed_total(6, 5).error().message(),
            "Security validation failed: Decompression size limit exceeded: 6 bytes exceeds quota of 5 bytes.");
}

TEST(ArchiveExtraction, ZipMadeByZipExtractsWithCounts) {
  qrv_test::TempDir dir;
  write_file(dir / "src/top.txt", "top level");
  write_file(dir / "src/sub/deep/leaf.bin", std::string(70000, 'x'));  // more than one copy chunk
  fs::create_directories(dir / "src/empty");
  run({"zip", "-qr", (dir / "a.zip").string(), "top.txt", "sub", "empty"}, (dir / "src").string());

  // Quotes and blanks around both paths are cleaned off.
  auto options = to(dir / "out");
  options.destination_dir = "  '" + options.destination_dir + "' ";
  const auto result = extract_archive_by_format("\"" + (dir / "a.zip").string() + "\"", options);
  ASSERT_TRUE(result) << error_of(result);
  // Entries: top.txt, sub/, sub/deep/, sub/deep/leaf.bin, empty/.
  EXPECT_EQ(result->processed_entries, 5u);
  EXPECT_EQ(result->skipped_entries, 0u);
  EXPECT_EQ(result->total_bytes, 9u + 70000u);
  EXPECT_EQ(result->output_path, (dir / "out").string());
  EXPECT_EQ(read_file(dir / "out/sub/deep/leaf.bin"), std::string(70000, 'x'));
  EXPECT_EQ(listing(dir / "out"),
            (std::vector<std::string>{"empty", "sub", "sub/deep", "sub/deep/leaf.bin", "top.txt"}));

  // Again without overwriting: files are skipped (and add nothing), folders still count.
  write_file(dir / "out/top.txt", "changed by the user");
  options.overwrite = false;
  const auto again = extract_archive_by_format((dir / "a.zip").string(), options);
  ASSERT_TRUE(again) << error_of(again);
  EXPECT_EQ(again->processed_entries, 3u);
  EXPECT_EQ(again->skipped_entries, 2u);
  EXPECT_EQ(again->total_bytes, 0u);
  EXPECT_EQ(read_file(dir / "out/top.txt"), "changed by the user");

  // And overwriting replaces it.
  options.overwrite = true;
  ASSERT_TRUE(extract_archive_by_format((dir / "a.zip").string(), options));
  EXPECT_EQ(read_file(dir / "out/top.txt"), "top level");
}

// A destination with ".." below a folder that does not exist yet is made where it leads, and
// no folder is made on the way (once an empty "newdir" was left behind).
TEST(ArchiveExtraction, ANewDestinationIsMadeWhereItsPathLeads) {
  qrv_test::TempDir dir;
  write_file(dir / "src/top.txt", "top level");
  run({"zip", "-q", (dir / "a.zip").string(), "top.txt"}, (dir / "src").string());
  run({"tar", "-cf", (dir / "a.tar").string(), "top.txt"}, (dir / "src").string());
  for (const std::string archive : {"a.zip", "a.tar"}) {
    SCOPED_TRACE(archive);
    const std::string out = "out-" + archive.substr(2);
    auto options = to(dir / "newdir");
    options.destination_dir += "/../" + out;
    const auto result = extract_archive_by_format((dir / archive).string(), options);
    ASSERT_TRUE(result) << error_of(result);
    EXPECT_EQ(listing(dir / out), (std::vector<std::string>{"top.txt"}));
    EXPECT_FALSE(fs::exists(dir / "newdir"));
  }
}

// Old tools wrote folder entries without the "/": an MS-DOS one marked by its directory
// attribute, a Unix one by its mode. Taken as files, the next entry below them stopped the
// extraction with "Not a directory".
TEST(ArchiveExtraction, FolderEntriesMarkedOnlyByTheirAttributesAreFolders) {
  qrv_test::TempDir dir;
  const fs::path zip_path = dir / "old.zip";
  {
    int code = 0;
    zip_t* archive = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    const auto add = [&](const char* name, const char* data, zip_uint8_t system, zip_uint32_t attributes) {
      zip_source_t* source = zip_source_buffer(archive, data, std::strlen(data), 0);
      const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
      ASSERT_GE(index, 0);
      ASSERT_EQ(zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, system, attributes), 0);
    };
    add("dosdir", "", ZIP_OPSYS_DOS, 0x10);
    add("dosdir/a.txt", "in a DOS folder", ZIP_OPSYS_DOS, 0x20);
    add("unixdir", "", ZIP_OPSYS_UNIX, (040755u << 16));
    add("unixdir/b.txt", "in a Unix folder", ZIP_OPSYS_UNIX, (0100644u << 16));
    add("empty-file", "", ZIP_OPSYS_DOS, 0x20);
    ASSERT_EQ(zip_close(archive), 0);
  }
  const auto result = extract_archive_by_format(zip_path.string(), to(dir / "out"));
  ASSERT_TRUE(result) << error_of(result);
  EXPECT_EQ(listing(dir / "out"),
            (std::vector<std::string>{"dosdir", "dosdir/a.txt", "empty-file", "unixdir", "unixdir/b.txt"}));
  EXPECT_TRUE(fs::is_directory(dir / "out/dosdir"));
  EXPECT_TRUE(fs::is_regular_file(dir / "out/empty-file"));
  EXPECT_EQ(read_file(dir / "out/unixdir/b.txt"), "in a Unix folder");
  const auto summary = corvane::archives::inspect_archive_by_format(zip_path.string());
  ASSERT_TRUE(summary) << summary.error().message();
  std::vector<std::pair<std::string, bool>> kinds;
  for (const auto& entry : summary->entries) kinds.emplace_back(entry.path, entry.is_directory);
  EXPECT_EQ(kinds, (std::vector<std::pair<std::string, bool>>{
                       {"dosdir", true}, {"dosdir/a.txt", false}, {"unixdir", true}, {"unixdir/b.txt", false},
                       {"empty-file", false}}));
}

TEST(ArchiveExtraction, HostileEntryNamesAreRefusedAndNothingLandsOutside) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"../evil.txt", "Path traversal attempt '..' detected in archive entry '../evil.txt'."},
      {"ok/../../evil.txt", "Path traversal attempt '..' detected"},
      {"..\\evil.txt", "Path traversal attempt '..' detected"},
      {"/etc/evil.txt", "Forbidden root or prefix detected in archive entry '/etc/evil.txt'."},
      {"C:\\evil.txt", "Archive entry path 'C:\\evil.txt' is absolute."},
      {"C:evil.txt", "Forbidden root or prefix detected"},
      {"\\\\server\\share\\evil.txt", "is absolute"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    for (const char* suffix : {".zip", ".tar", ".tar.gz"}) {
      SCOPED_TRACE(suffix);
      qrv_test::TempDir dir;
      const fs::path archive = dir / (std::string("bad") + suffix);
      const std::vector<std::pair<std::string, std::string>> members{{"first.txt", "fine"}, {name, "payload"}};
      if (std::string(suffix) == ".zip")
        python_zip(archive, members);
      else
        python_tar(archive, members);
      const auto result = extract_archive_by_format(archive.string(), to(dir / "sandbox/out"));
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), corvane::CoreError::Kind::SecurityValidation);
      EXPECT_NE(result.error().message().find(text), std::string::npos) << result.error().message();
      // The entry before the refused one stays; nothing appears beside the destination.
      EXPECT_EQ(listing(dir / "sandbox"), (std::vector<std::string>{"out", "out/first.txt"}));
      EXPECT_EQ(listing(dir.path()).size(), 3u + 1u);  // archive, sandbox, out, out/first.txt
    }
  }
}

TEST(ArchiveExtraction, NamesOfOnlyDotsStayInside) {
  qrv_test::TempDir dir;
  python_zip(dir / "dots.zip", {{"...", "three dots"}, {"./", ""}, {"a/./b.txt", "b"}});
  const auto result = extract_zip((dir / "dots.zip").string(), to(dir / "out"));
  ASSERT_TRUE(result) << error_of(result);
  EXPECT_EQ(listing(dir / "out"), (std::vector<std::string>{"...", "a", "a/b.txt"}));

  python_zip(dir / "dot.zip", {{".", "x"}});
  EXPECT_EQ(error_of(extract_zip((dir / "dot.zip").string(), to(dir / "out2"))),
            "I/O error: Failed to create output file '" + (dir / "out2").string() +
                "/.': Is a directory (os error 21)");
}

TEST(ArchiveExtraction, ZipBombsByRatioAndByTotal) {
  qrv_test::TempDir dir;
  // 4 MiB of zeros deflates about a thousandfold: over the default limit of 100.
  write_file(dir / "zeros.bin", std::string(4 * 1048576, '\0'));
  write_file(dir / "small.txt", "tiny");
  run({"zip", "-q", (dir / "bomb.zip").string(), "small.txt", "zeros.bin"}, dir.path().string());
  auto result = extract_zip((dir / "bomb.zip").string(), to(dir / "out"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(error_of(result).starts_with("Security validation failed: Zip bomb defense triggered: compression "
                                           "ratio "))
      << error_of(result);
  EXPECT_TRUE(error_of(result).ends_with(":1 exceeds safe limit of 100.0:1.")) << error_of(result);
  EXPECT_EQ(listing(dir / "out"), (std::vector<std::string>{"small.txt"}));

  // The ratio test runs even for an entry that would be skipped.
  auto keep = to(dir / "out");
  keep.overwrite = false;
  write_file(dir / "out/zeros.bin", "already here");
  EXPECT_TRUE(error_of(extract_zip((dir / "bomb.zip").string(), keep)).find("Zip bomb") != std::string::npos);

  // A raised limit lets it through; a quota below the total then stops it.
  auto raised = to(dir / "out3");
  raised.max_compression_ratio = 5000.0f;
  ASSERT_TRUE(extract_zip((dir / "bomb.zip").string(), raised));
  raised.destination_dir = (dir / "out4").string();
  raised.max_uncompressed_bytes = 4 * 1048576;
  EXPECT_EQ(error_of(extract_zip((dir / "bomb.zip").string(), raised)),
            "Security validation failed: Decompression size limit exceeded: 4194308 bytes exceeds quota of 4194304 "
            "bytes.");
  EXPECT_EQ(listing(dir / "out4"), (std::vector<std::string>{"small.txt"}));

  // A quota of 0 still lets empty files through.
  python_tar(dir / "empty.tar", {{"e.txt", ""}});
  auto zero = to(dir / "out5");
  zero.max_uncompressed_bytes = 0;
  const auto empty = extract_tar_gz((dir / "empty.tar").string(), zero);
  ASSERT_TRUE(empty) << error_of(empty);
  EXPECT_EQ(empty->processed_entries, 1u);
}

// Offsets of the size fields of the first member: local header +22, central header +24.
void patch_declared_size(const fs::path& archive, std::uint32_t size) {
  std::string bytes = read_file(archive);
  auto put = [&](std::size_t at) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>((size >> (8 * k)) & 0xFF);
  };
  put(22);
  const auto central = bytes.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  put(central + 24);
  write_file(archive, bytes);
}

TEST(ArchiveExtraction, DataPastTheDeclaredSizeIsRefusedAndRemoved) {
  qrv_test::TempDir dir;
  // 300 KiB that claims to be 1000 bytes: under the ratio threshold and well within the quota.
  write_file(dir / "liar.bin", std::string(300 * 1024, 'z'));
  run({"zip", "-q", (dir / "liar.zip").string(), "liar.bin"}, dir.path().string());
  patch_declared_size(dir / "liar.zip", 1000);
  const auto result = extract_zip((dir / "liar.zip").string(), to(dir / "out"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), corvane::CoreError::Kind::SecurityValidation);
  EXPECT_TRUE(error_of(result).starts_with("Security validation failed: Decompression size limit exceeded: "))
      << error_of(result);
  EXPECT_TRUE(error_of(result).ends_with(" exceeds quota of 1000 bytes.")) << error_of(result);
  EXPECT_EQ(listing(dir / "out"), std::vector<std::string>{});  // no partial file, no temporary file
}

// One entry of a hand-made ZIP: every size goes into a ZIP64 extra field exactly as given.
struct CraftedEntry {
  std::string name;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint32_t crc = 0;
  std::uint64_t size = 0;        // declared uncompressed size
  std::uint64_t compressed = 0;  // declared compressed size
  std::string data;              // the bytes behind the local header
};

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

// A ZIP whose headers say what the entries say, nothing checked. With `shared`, every entry of
// the central directory points at the first entry's local header and data.
std::string crafted_zip(const std::vector<CraftedEntry>& entries, bool shared = false) {
  std::string out;
  std::string directory;
  std::uint64_t first_offset = 0;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const CraftedEntry& entry = entries[index];
    std::string zip64;
    put_le(zip64, 0x0001, 2);
    put_le(zip64, 16, 2);
    put_le(zip64, entry.size, 8);
    put_le(zip64, entry.compressed, 8);
    const std::uint64_t offset = shared && index > 0 ? first_offset : out.size();
    if (!shared || index == 0) {
      first_offset = out.size();
      put_le(out, 0x04034b50, 4);
      put_le(out, 45, 2);  // version needed
      put_le(out, 0, 2);   // flags
      put_le(out, entry.method, 2);
      put_le(out, 0, 2);     // time
      put_le(out, 0x21, 2);  // date
      put_le(out, entry.crc, 4);
      put_le(out, 0xFFFFFFFF, 4);
      put_le(out, 0xFFFFFFFF, 4);
      put_le(out, entry.name.size(), 2);
      put_le(out, zip64.size(), 2);
      out += entry.name + zip64 + entry.data;
    }
    put_le(directory, 0x02014b50, 4);
    put_le(directory, 45, 2);  // made by
    put_le(directory, 45, 2);  // needed
    put_le(directory, 0, 2);
    put_le(directory, entry.method, 2);
    put_le(directory, 0, 2);
    put_le(directory, 0x21, 2);
    put_le(directory, entry.crc, 4);
    put_le(directory, 0xFFFFFFFF, 4);
    put_le(directory, 0xFFFFFFFF, 4);
    put_le(directory, entry.name.size(), 2);
    put_le(directory, zip64.size(), 2);
    put_le(directory, 0, 2);  // comment
    put_le(directory, 0, 2);  // disk
    put_le(directory, 0, 2);  // internal attributes
    put_le(directory, 0, 4);  // external attributes
    put_le(directory, offset, 4);
    directory += entry.name + zip64;
  }
  const std::uint64_t directory_at = out.size();
  out += directory;
  put_le(out, 0x06054b50, 4);
  put_le(out, 0, 4);  // disk numbers
  put_le(out, entries.size(), 2);
  put_le(out, entries.size(), 2);
  put_le(out, directory.size(), 4);
  put_le(out, directory_at, 4);
  put_le(out, 0, 2);
  return out;
}

std::uint32_t crc32_of(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// `count` zero bytes as a raw deflate stream (from Python's zlib): about a thousandfold smaller.
CraftedEntry deflated_zeros(const qrv_test::TempDir& dir, const std::string& name, std::size_t count) {
  const fs::path kernel = dir / ("kernel-" + std::to_string(count));
  if (!fs::exists(kernel))
    run({"/usr/bin/python3", "-c",
         "import sys, zlib\n"
         "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
         "open(sys.argv[1], 'wb').write(c.compress(bytes(int(sys.argv[2]))) + c.flush())\n",
         kernel.string(), std::to_string(count)});
  CraftedEntry entry;
  entry.name = name;
  entry.method = 8;
  entry.data = read_file(kernel);
  entry.crc = crc32_of(std::string(count, '\0'));
  entry.size = count;
  entry.compressed = entry.data.size();
  return entry;
}

CraftedEntry stored(const std::string& name, const std::string& data) {
  return {name, 0, crc32_of(data), data.size(), data.size(), data};
}

TEST(ArchiveExtraction, DeclaredSizesThatCannotBeTrueAreRefusedBeforeAnythingIsWritten) {
  qrv_test::TempDir dir;
  const std::string bomb_start = "Security validation failed: Zip bomb defense triggered: compression ratio ";
  const std::string bomb_end = ":1 exceeds safe limit of 100.0:1.";

  // A size near 2^64 whose compressed size keeps the entry's own ratio at 50: added to the
  // 10 bytes before it, it would wrap the running total to 5.
  auto wrapping = deflated_zeros(dir, "big.bin", 2 * 1048576);
  wrapping.size = ~std::uint64_t{0} - 4;
  wrapping.compressed = wrapping.size / 50;
  // Many entries of just under the ratio-test threshold, all on one local header.
  std::vector<CraftedEntry> many;
  for (int index = 0; index < 40; ++index) {
    many.push_back(deflated_zeros(dir, "f" + std::to_string(index) + ".bin", 1048575));
  }
  // A compressed size far beyond the file, which makes a thousandfold entry look stored.
  auto beyond = deflated_zeros(dir, "beyond.bin", 2 * 1048576);
  beyond.compressed = std::uint64_t{1} << 40;

  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::vector<Case> cases{
      {"wrapping.zip", crafted_zip({stored("a.txt", "0123456789"), wrapping})},
      {"shared.zip", crafted_zip(many, true)},
      {"beyond.zip", crafted_zip({beyond})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.name, c.bytes);
    const auto result = extract_zip((dir / c.name).string(), to(dir / ("out-" + c.name)));
    ASSERT_FALSE(result) << result->total_bytes;
    EXPECT_EQ(result.error().kind(), corvane::CoreError::Kind::SecurityValidation);
    EXPECT_TRUE(error_of(result).starts_with(bomb_start)) << error_of(result);
    EXPECT_TRUE(error_of(result).ends_with(bomb_end)) << error_of(result);
    EXPECT_FALSE(fs::exists(dir / ("out-" + c.name)));
  }

  // Past the ratio test, the wrapping entry meets the quota with the true sum.
  auto lenient = to(dir / "lenient");
  lenient.max_compression_ratio = 3e38f;
  EXPECT_EQ(error_of(extract_zip((dir / "wrapping.zip").string(), lenient)),
            "Security validation failed: Decompression size limit exceeded: 18446744073709551621 bytes exceeds quota "
            "of 10737418240 bytes.");
  EXPECT_EQ(listing(dir / "lenient"), std::vector<std::string>{"a.txt"});
  // A quota as large as it gets still cannot be wrapped round.
  lenient.destination_dir = (dir / "unlimited").string();
  lenient.max_uncompressed_bytes = ~std::uint64_t{0};
  EXPECT_EQ(error_of(extract_zip((dir / "wrapping.zip").string(), lenient)),
            "Security validation failed: Decompression size limit exceeded: 18446744073709551621 bytes exceeds quota "
            "of 18446744073709551615 bytes.");

  // The listing's totals stop at the largest value instead of wrapping.
  const auto summary = corvane::archives::inspect_zip((dir / "wrapping.zip").string());
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->total_uncompressed_bytes, ~std::uint64_t{0});
}

TEST(ArchiveExtraction, TotalBytesAreTheBytesWritten) {
  qrv_test::TempDir dir;
  // A deflated entry that declares more than its stream holds (the reader does not hold the
  // two against each other): the 100000 bytes are what lands.
  auto short_entry = deflated_zeros(dir, "short.bin", 100000);
  short_entry.size = 150000;
  write_file(dir / "short.zip", crafted_zip({stored("a.txt", "0123456789"), short_entry}));
  const auto result = extract_zip((dir / "short.zip").string(), to(dir / "out"));
  ASSERT_TRUE(result) << error_of(result);
  EXPECT_EQ(fs::file_size(dir / "out/short.bin"), 100000u);
  EXPECT_EQ(result->total_bytes, 100010u);
}

TEST(ArchiveExtraction, DamagedAndForeignArchives) {
  qrv_test::TempDir dir;
  python_zip(dir / "good.zip", {{"a.txt", std::string(5000, 'a')}});
  write_file(dir / "out/a.txt", "previous content");

  // A flipped data byte: the CRC check fails at the end, and the file that was there survives.
  {
    write_file(dir / "x.txt", "hello world");
    run({"zip", "-q0", (dir / "stored.zip").string(), "x.txt"}, dir.path().string());
    std::string bytes = read_file(dir / "stored.zip");
    const auto at = bytes.find("hello world");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'j';
    write_file(dir / "crc.zip", bytes);
    write_file(dir / "out/x.txt", "previous content");
    EXPECT_EQ(error_of(extract_zip((dir / "crc.zip").string(), to(dir / "out"))),
              "I/O error: Error decompressing stream for 'x.txt': CRC error");
    EXPECT_EQ(read_file(dir / "out/x.txt"), "previous content");
    EXPECT_EQ(listing(dir / "out"), (std::vector<std::string>{"a.txt", "x.txt"}));
  }

  const std::string good = read_file(dir / "good.zip");
  write_file(dir / "cut.zip", good.substr(0, good.size() / 2));
  write_file(dir / "text.zip", "this is not an archive at all");
  write_file(dir / "cut.tar.gz", std::string("\x1f\x8b\x08\x00", 4));
  write_file(dir / "unknown.bin", "this is not an archive at all, either............................");
  EXPECT_EQ(error_of(extract_zip((dir / "cut.zip").string(), to(dir / "o1"))),
            "Archive error: Corrupted ZIP structure: Not a zip archive");
  EXPECT_EQ(error_of(extract_archive_by_format((dir / "text.zip").string(), to(dir / "o2"))),
            "Archive error: Corrupted ZIP structure: Not a zip archive");
  EXPECT_TRUE(error_of(extract_archive_by_format((dir / "cut.tar.gz").string(), to(dir / "o3")))
                  .starts_with("Archive error: Corrupted entry: "));
  EXPECT_TRUE(error_of(extract_archive_by_format((dir / "unknown.bin").string(), to(dir / "o4")))
                  .starts_with("Archive error: Extraction failed for '" + (dir / "unknown.bin").string() +
                               "'. Verify archive format and permissions: Archive error: "))
      << error_of(extract_archive_by_format((dir / "unknown.bin").string(), to(dir / "o4")));
  EXPECT_EQ(error_of(extract_zip((dir / "missing.zip").string(), to(dir / "o5"))),
            "I/O error: Failed to open ZIP archive '" + (dir / "missing.zip").string() +
                "': No such file or directory (os error 2)");

  // An empty .zip is no archive, for extraction as for the listing; nothing is made.
  write_file(dir / "empty.zip", "");
  EXPECT_EQ(error_of(extract_archive_by_format((dir / "empty.zip").string(), to(dir / "o7"))),
            "Archive error: Corrupted ZIP structure: Not a zip archive");
  EXPECT_FALSE(fs::exists(dir / "o7"));
  const auto listed = corvane::archives::inspect_archive_by_format((dir / "empty.zip").string());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "Archive error: Invalid or corrupted ZIP header: Not a zip archive");

  // An empty file with another name is an empty TAR: the destination is made, nothing counted.
  write_file(dir / "empty.dat", "");
  const auto empty = extract_archive_by_format((dir / "empty.dat").string(), to(dir / "o6"));
  ASSERT_TRUE(empty) << error_of(empty);
  EXPECT_EQ(empty->processed_entries + empty->skipped_entries, 0u);
  EXPECT_TRUE(fs::is_directory(dir / "o6"));

  // A destination that is a file is not replaced: the first entry fails.
  write_file(dir / "dest-file", "keep");
  EXPECT_EQ(error_of(extract_zip((dir / "good.zip").string(), to(dir / "dest-file"))),
            "I/O error: Failed to create parent dir '" + (dir / "dest-file").string() +
                "': Not a directory (os error 20)");
  EXPECT_EQ(read_file(dir / "dest-file"), "keep");
}

// Runs `call` on a thread of its own. A call still blocked after 10 s fails the test and is
// then released by opening the FIFO for writing, so that the test itself ends.
template <class Call>
auto unblocked(const fs::path& fifo, Call call) -> decltype(call()) {
  auto pending = std::async(std::launch::async, call);
  if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "blocked opening " << fifo;
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  return pending.get();
}

TEST(ArchiveExtraction, SourcesThatAreNotRegularFilesFailAtOnce) {
  qrv_test::TempDir dir;
  const auto inspect_error = [](const fs::path& path) {
    const auto summary = corvane::archives::inspect_archive_by_format(path.string());
    return summary ? std::string("(succeeded)") : summary.error().message();
  };
  for (const std::string name : {"x.zip", "x.tar", "x.tar.gz"}) {
    SCOPED_TRACE(name);
    const fs::path fifo = dir / name;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const bool zip = name == "x.zip";
    EXPECT_EQ(unblocked(fifo, [&] { return inspect_error(fifo); }),
              zip ? "I/O error: Failed to open ZIP archive '" + fifo.string() + "': not a regular file"
                  : "I/O error: Failed to open TAR archive: not a regular file");
    EXPECT_EQ(unblocked(fifo, [&] { return error_of(extract_archive_by_format(fifo.string(), to(dir / "out"))); }),
              zip ? "I/O error: Failed to open ZIP archive '" + fifo.string() + "': not a regular file"
                  : "I/O error: Failed to open archive: not a regular file");
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
  // A folder is named as such, before any reader sees it.
  fs::create_directories(dir / "folder.zip");
  EXPECT_EQ(inspect_error(dir / "folder.zip"), "I/O error: Failed to open ZIP archive '" +
                                                   (dir / "folder.zip").string() + "': Is a directory (os error 21)");
}

TEST(ArchiveExtraction, NamesNoFileSystemHoldsFailAtTheFilesCreation) {
  qrv_test::TempDir dir;
  const std::string name(300, 'n');
  python_zip(dir / "long.zip", {{name, "data"}});
  python_tar(dir / "long.tar", {{name, "data"}});
  EXPECT_EQ(error_of(extract_zip((dir / "long.zip").string(), to(dir / "o1"))),
            "I/O error: Failed to create output file '" + (dir / "o1").string() + "/" + name +
                "': File name too long (os error 36)");
  EXPECT_EQ(error_of(extract_tar_gz((dir / "long.tar").string(), to(dir / "o2"))),
            "I/O error: Failed to create target file: File name too long (os error 36)");
  EXPECT_EQ(listing(dir / "o1"), std::vector<std::string>{});
  EXPECT_EQ(listing(dir / "o2"), std::vector<std::string>{});
}

TEST(ArchiveExtraction, EncryptedEntries) {
  qrv_test::TempDir dir;
  write_file(dir / "secret.txt", "the secret");
  write_file(dir / "plain.txt", "not secret");
  // The format's password check is one byte of a random header: about one archive in 256
  // lets "wrong" past it (the entry then fails its CRC instead). Such an archive is made again,
  // so that the test always meets the wrong-password answer; the ZIP library itself tells.
  const auto wrong_is_refused = [](const fs::path& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) return false;
    zip_file_t* entry = zip_fopen_encrypted(archive, "secret.txt", 0, "wrong");
    const bool refused = entry == nullptr && zip_error_code_zip(zip_get_error(archive)) == ZIP_ER_WRONGPASSWD;
    if (entry != nullptr) zip_fclose(entry);
    zip_discard(archive);
    return refused;
  };
  for (int attempt = 0;; ++attempt) {
    fs::remove(dir / "locked.zip");
    run({"zip", "-q", "-P", "opensesame", (dir / "locked.zip").string(), "secret.txt"}, dir.path().string());
    if (wrong_is_refused(dir / "locked.zip")) break;
    ASSERT_LT(attempt, 20) << "every archive let the wrong password past its check byte";
  }
  run({"zip", "-q", (dir / "locked.zip").string(), "plain.txt"}, dir.path().string());

  EXPECT_EQ(error_of(extract_zip((dir / "locked.zip").string(), to(dir / "o1"))),
            "Archive error: Archive entry #0 is encrypted. Enter the archive password and retry.");
  auto options = to(dir / "o2");
  options.password = "";  // empty counts as none
  EXPECT_TRUE(error_of(extract_zip((dir / "locked.zip").string(), options)).find("is encrypted") != std::string::npos);
  options.password = "wrong";
  EXPECT_EQ(error_of(extract_zip((dir / "locked.zip").string(), options)),
            "Archive error: Failed to decrypt archive entry #0 (wrong password?): Wrong password provided");
  EXPECT_EQ(listing(dir / "o2"), std::vector<std::string>{});
  options.password = "opensesame";
  const auto result = extract_zip((dir / "locked.zip").string(), options);
  ASSERT_TRUE(result) << error_of(result);
  EXPECT_EQ(result->processed_entries, 2u);
  EXPECT_EQ(read_file(dir / "o2/secret.txt"), "the secret");
  EXPECT_EQ(read_file(dir / "o2/plain.txt"), "not secret");
}

TEST(ArchiveExtraction, PlantedLinksNeverCarryAWriteOutside) {
  qrv_test::TempDir dir;
  fs::create_directories(dir / "outside");
  python_zip(dir / "a.zip", {{"link/x.txt", "through a folder link"}, {"dangling.txt", "through a file link"}});

  // A link to a folder at a parent component: refused.
  fs::create_directories(dir / "out1");
  fs::create_directory_symlink(dir / "outside", dir / "out1/link");
  EXPECT_EQ(error_of(extract_zip((dir / "a.zip").string(), to(dir / "out1"))),
            "I/O error: Failed to create parent dir '" + (dir / "out1/link").string() +
                "': Not a directory (os error 20)");

  // A dangling link at the target: something exists. Kept when not overwriting; when
  // overwriting the link itself is replaced, never written through.
  fs::create_directories(dir / "out2");
  fs::create_symlink(dir / "outside/created.txt", dir / "out2/dangling.txt");
  python_zip(dir / "b.zip", {{"dangling.txt", "through a file link"}});
  auto keep = to(dir / "out2");
  keep.overwrite = false;
  auto kept = extract_zip((dir / "b.zip").string(), keep);
  ASSERT_TRUE(kept) << error_of(kept);
  EXPECT_EQ(kept->skipped_entries, 1u);
  EXPECT_EQ(skipped_of(*kept), std::vector<std::string>{"dangling.txt: already exists (overwrite is off)"});
  EXPECT_TRUE(fs::is_symlink(dir / "out2/dangling.txt"));
  ASSERT_TRUE(extract_zip((dir / "b.zip").string(), to(dir / "out2")));
  EXPECT_FALSE(fs::is_symlink(dir / "out2/dangling.txt"));
  EXPECT_EQ(read_file(dir / "out2/dangling.txt"), "through a file link");
  EXPECT_EQ(listing(dir / "outside"), std::vector<std::string>{});

  // The same through TAR.
  fs::create_directories(dir / "out3");
  fs::create_directory_symlink(dir / "outside", dir / "out3/link");
  python_tar(dir / "c.tar", {{"link/x.txt", "via tar"}});
  EXPECT_EQ(error_of(extract_tar_gz((dir / "c.tar").string(), to(dir / "out3"))),
            "I/O error: Failed to create parent: Not a directory (os error 20)");
  EXPECT_EQ(listing(dir / "outside"), std::vector<std::string>{});
}

TEST(ArchiveExtraction, TarEntryTypesMadeByGnuTar) {
  qrv_test::TempDir dir;
  write_file(dir / "src/file.txt", "content");
  fs::create_directories(dir / "src/folder");
  fs::create_symlink("file.txt", dir / "src/symlink");
  fs::create_hard_link(dir / "src/file.txt", dir / "src/hardlink");
  ASSERT_EQ(::mkfifo((dir / "src/fifo").c_str(), 0644), 0);
  for (const std::string name : {"t.tar", "t.tar.gz", "t.tgz"}) {
    SCOPED_TRACE(name);
    const std::string flags = name == "t.tar" ? "-cf" : "-czf";
    run({"tar", flags, (dir / name).string(), "file.txt", "folder", "symlink", "hardlink", "fifo"},
        (dir / "src").string());
    const auto result = extract_archive_by_format((dir / name).string(), to(dir / ("out-" + name)));
    ASSERT_TRUE(result) << error_of(result);
    EXPECT_EQ(result->processed_entries, 2u);  // file.txt, folder
    EXPECT_EQ(result->skipped_entries, 3u);    // the two links and the FIFO, each named
    EXPECT_EQ(skipped_of(*result), (std::vector<std::string>{"symlink: symbolic link", "hardlink: hard link",
                                                             "fifo: FIFO"}));
    EXPECT_EQ(result->total_bytes, 7u);
    EXPECT_EQ(listing(dir / ("out-" + name)), (std::vector<std::string>{"file.txt", "folder"}));
  }
  // A second run without overwrite keeps the file there and names it too.
  auto keep = to(dir / "out-t.tar");
  keep.overwrite = false;
  const auto again = extract_archive_by_format((dir / "t.tar").string(), keep);
  ASSERT_TRUE(again) << error_of(again);
  EXPECT_EQ(again->skipped_entries, 4u);
  EXPECT_EQ(skipped_of(*again),
            (std::vector<std::string>{"file.txt: already exists (overwrite is off)", "symlink: symbolic link",
                                      "hardlink: hard link", "fifo: FIFO"}));
}

// Sparse files as GNU tar stores them: the old GNU header (its map in the header for up to
// four data segments, in extension headers beyond) and the pax forms, whose map sits before
// the data (1.0) or in the pax header (0.0, 0.1). Each is extracted whole, holes included, and
// listed as the file it is.
TEST(ArchiveExtraction, SparseTarEntriesAreExtractedWithTheirData) {
  qrv_test::TempDir dir;
  const std::uint64_t size = 3 * 1048576 + 100;  // ends in a hole
  struct Case {
    std::string format;
    std::string version;  // --sparse-version, empty for the old GNU format
    int segments;
  };
  const std::vector<Case> cases{{"gnu", "", 2},         {"gnu", "", 4},        {"gnu", "", 6},
                                {"pax", "1.0", 2},      {"pax", "1.0", 6},     {"pax", "0.1", 3},
                                {"pax", "0.0", 3}};
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const auto& [format, version, segments] = cases[c];
    SCOPED_TRACE(format + " " + version + " segments " + std::to_string(segments));
    const fs::path src = dir / ("src" + std::to_string(c));
    fs::create_directories(src);
    std::string expected(size, '\0');
    {
      const int fd = ::open((src / "sparse.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      for (int s = 0; s < segments; ++s) {
        const std::string data = "segment " + std::to_string(s) + std::string(5000, static_cast<char>('a' + s));
        const auto at = static_cast<std::uint64_t>(s) * (size / static_cast<std::uint64_t>(segments + 1)) + 4096;
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)), static_cast<ssize_t>(data.size()));
        expected.replace(at, data.size(), data);
      }
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
      ::close(fd);
    }
    write_file(src / "plain.txt", "plain");
    const fs::path archive = dir / ("s" + std::to_string(c) + ".tar");
    std::vector<std::string> argv{"tar", "--sparse", "--format=" + format};
    if (!version.empty()) argv.push_back("--sparse-version=" + version);
    for (const std::string& part : {std::string("-cf"), archive.string(), std::string("sparse.bin"), std::string("plain.txt")})
      argv.push_back(part);
    run(argv, src.string());

    const auto listed = corvane::archives::inspect_tar_gz(archive.string());
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->entries.size(), 2u);
    EXPECT_EQ(listed->entries[0].path, "sparse.bin");
    EXPECT_FALSE(listed->entries[0].is_directory);
    EXPECT_EQ(listed->entries[0].uncompressed_size, size);

    const fs::path out = dir / ("out" + std::to_string(c));
    const auto result = extract_tar_gz(archive.string(), to(out));
    ASSERT_TRUE(result) << error_of(result);
    EXPECT_EQ(result->processed_entries, 2u);
    EXPECT_EQ(result->skipped_entries, 0u);
    EXPECT_EQ(result->total_bytes, size + 5);
    EXPECT_EQ(listing(out), (std::vector<std::string>{"plain.txt", "sparse.bin"}));
    EXPECT_TRUE(read_file(out / "sparse.bin") == expected) << "the sparse file's bytes differ";
    EXPECT_EQ(read_file(out / "plain.txt"), "plain");
    // Where the source itself holds holes, so does the extracted file.
    struct stat source_meta {}, out_meta {};
    ASSERT_EQ(::stat((src / "sparse.bin").c_str(), &source_meta), 0);
    ASSERT_EQ(::stat((out / "sparse.bin").c_str(), &out_meta), 0);
    if (static_cast<std::uint64_t>(source_meta.st_blocks) * 512 < size / 2) {
      EXPECT_LT(static_cast<std::uint64_t>(out_meta.st_blocks) * 512, size / 2);
    }
  }
}

// WinZip AES entries, written by the ZIP library in the test. AE-2 writers store CRC 0 and
// authenticate the data by its HMAC instead: the same archive with its CRC fields cleared is
// read too, and a flipped byte of its encrypted data is still caught.
TEST(ArchiveExtraction, WinZipAesEntriesOpenWithTheirPassword) {
  qrv_test::TempDir dir;
  const fs::path path = dir / "aes.zip";
  struct Member {
    std::string name;
    zip_uint16_t method;
    zip_int32_t compression;
  };
  const std::vector<Member> members{{"aes128.txt", ZIP_EM_AES_128, ZIP_CM_DEFLATE},
                                    {"aes192.txt", ZIP_EM_AES_192, ZIP_CM_DEFLATE},
                                    {"aes256.txt", ZIP_EM_AES_256, ZIP_CM_DEFLATE}};
  const auto content = [](const std::string& name) { return name + ": " + std::string(3000, 'x') + " end"; };
  std::vector<std::string> data;
  for (const auto& member : members) data.push_back(content(member.name));
  {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    for (std::size_t m = 0; m < members.size(); ++m) {
      zip_source_t* source = zip_source_buffer(archive, data[m].data(), data[m].size(), 0);
      const zip_int64_t index = zip_file_add(archive, members[m].name.c_str(), source, 0);
      ASSERT_GE(index, 0) << zip_strerror(archive);
      const auto at = static_cast<zip_uint64_t>(index);
      ASSERT_EQ(zip_set_file_compression(archive, at, members[m].compression, 0), 0);
      ASSERT_EQ(zip_file_set_encryption(archive, at, members[m].method, "correct horse"), 0) << zip_strerror(archive);
    }
    ASSERT_EQ(zip_close(archive), 0);
  }
  // The AE-2 form: CRC 0 in every local and central header.
  std::string ae2 = read_file(path);
  for (const auto& [signature, field] : {std::pair<std::string, std::size_t>{"PK\x03\x04", 14}, {"PK\x01\x02", 16}})
    for (auto at = ae2.find(signature); at != std::string::npos; at = ae2.find(signature, at + 4))
      ae2.replace(at + field, 4, std::string(4, '\0'));
  write_file(dir / "ae2.zip", ae2);

  for (const std::string name : {"aes.zip", "ae2.zip"}) {
    SCOPED_TRACE(name);
    const fs::path out = dir / ("out-" + name);
    auto options = to(out);
    EXPECT_EQ(error_of(extract_zip((dir / name).string(), options)),
              "Archive error: Archive entry #0 is encrypted. Enter the archive password and retry.");
    options.password = "wrong";
    EXPECT_EQ(error_of(extract_zip((dir / name).string(), options)),
              "Archive error: Failed to decrypt archive entry #0 (wrong password?): Wrong password provided");
    EXPECT_EQ(listing(out), std::vector<std::string>{});
    options.password = "correct horse";
    const auto result = extract_zip((dir / name).string(), options);
    ASSERT_TRUE(result) << error_of(result);
    EXPECT_EQ(result->processed_entries, 3u);
    for (std::size_t m = 0; m < members.size(); ++m) EXPECT_EQ(read_file(out / members[m].name), data[m]);
    const auto listed = corvane::archives::inspect_zip((dir / name).string());
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->entries.size(), 3u);
    for (const auto& entry : listed->entries) EXPECT_TRUE(entry.is_encrypted) << entry.path;
  }

  // A stored AE-2 entry: libzip would check its CRC 0 against the data; refused before
  // anything is written.
  {
    const fs::path stored = dir / "stored.zip";
    int code = 0;
    zip_t* archive = zip_open(stored.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    zip_source_t* source = zip_source_buffer(archive, data[0].data(), data[0].size(), 0);
    ASSERT_EQ(zip_file_add(archive, "stored.txt", source, 0), 0);
    ASSERT_EQ(zip_set_file_compression(archive, 0, ZIP_CM_STORE, 0), 0);
    ASSERT_EQ(zip_file_set_encryption(archive, 0, ZIP_EM_AES_256, "correct horse"), 0);
    ASSERT_EQ(zip_close(archive), 0);
    std::string bytes = read_file(stored);
    bytes.replace(bytes.find("PK\x03\x04") + 14, 4, std::string(4, '\0'));
    bytes.replace(bytes.find("PK\x01\x02") + 16, 4, std::string(4, '\0'));
    write_file(stored, bytes);
    auto options = to(dir / "out-stored");
    options.password = "correct horse";
    EXPECT_EQ(error_of(extract_zip(stored.string(), options)),
              "Archive error: Failed to read archive entry #0: Unsupported encryption: a WinZip AES entry without "
              "CRC must be compressed");
    EXPECT_EQ(listing(dir / "out-stored"), std::vector<std::string>{});
  }

  // A flipped byte in the encrypted data of the last (deflated) entry: its authentication
  // fails and its file is not placed.
  std::string tampered = ae2;
  const auto last = tampered.rfind("PK\x03\x04");
  const std::size_t data_at = last + 30 + (static_cast<unsigned char>(tampered[last + 26]) |
                                           static_cast<unsigned char>(tampered[last + 27]) << 8) +
                              (static_cast<unsigned char>(tampered[last + 28]) |
                               static_cast<unsigned char>(tampered[last + 29]) << 8);
  tampered[data_at + 16 + 2 + 5] ^= 0x01;  // past the salt and the password verifier
  write_file(dir / "tampered.zip", tampered);
  auto options = to(dir / "out-tampered");
  options.password = "correct horse";
  const auto refused = extract_zip((dir / "tampered.zip").string(), options);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("I/O error: Error decompressing stream for 'aes256.txt': "))
      << refused.error().message();
  EXPECT_FALSE(fs::exists(dir / "out-tampered/aes256.txt"));
}

// ---- WinZip AES entries made here: the methods libzip reads only still compressed ----------

struct AesMember {
  std::string name;
  std::uint16_t method;
  std::string compressed;  // the entry's data as its method compresses it
  std::uint64_t size;      // uncompressed
  std::uint32_t crc;       // 0 for AE-2
  int version;             // 1 (AE-1, with CRC) or 2 (AE-2)
};

// The entry's data encrypted as WinZip AES-256 does it: salt, password verifier, the data in
// AES-CTR (little-endian counter from 1) and the first 10 bytes of its HMAC-SHA1.
std::string winzip_aes_256(const std::string& plain, const std::string& password, unsigned char salt_seed) {
  std::string salt(16, '\0');
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<char>(salt_seed + 7 * i);
  unsigned char keys[66];
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                              reinterpret_cast<const unsigned char*>(salt.data()), 16, 1000, EVP_sha1(), 66, keys),
            1);
  EVP_CIPHER_CTX* aes = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(aes, EVP_aes_256_ecb(), nullptr, keys, nullptr);
  EVP_CIPHER_CTX_set_padding(aes, 0);
  std::string cipher = plain;
  for (std::size_t block = 0; block * 16 < cipher.size(); ++block) {
    unsigned char counter[16] = {};
    for (int b = 0; b < 8; ++b) counter[b] = static_cast<unsigned char>(((block + 1) >> (8 * b)) & 0xFF);
    unsigned char stream[32];
    int produced = 0;
    EVP_EncryptUpdate(aes, stream, &produced, counter, 16);
    for (std::size_t i = 0; i < 16 && block * 16 + i < cipher.size(); ++i) cipher[block * 16 + i] ^= static_cast<char>(stream[i]);
  }
  EVP_CIPHER_CTX_free(aes);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  HMAC(EVP_sha1(), keys + 32, 32, reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size(), mac, &mac_size);
  return salt + std::string(reinterpret_cast<const char*>(keys + 64), 2) + cipher +
         std::string(reinterpret_cast<const char*>(mac), 10);
}

std::string winzip_aes_zip(const std::vector<AesMember>& members, const std::string& password) {
  std::string out, central;
  unsigned char seed = 1;
  for (const auto& m : members) {
    const std::string data = winzip_aes_256(m.compressed, password, seed++);
    std::string extra;
    put_le(extra, 0x9901, 2);
    put_le(extra, 7, 2);
    put_le(extra, static_cast<std::uint64_t>(m.version), 2);
    extra += "AE";
    put_le(extra, 3, 1);  // AES-256
    put_le(extra, m.method, 2);
    const std::uint64_t offset = out.size();
    std::string common;
    put_le(common, 1, 2);    // flags: encrypted
    put_le(common, 99, 2);   // method: WinZip AES
    put_le(common, 0, 2);    // time
    put_le(common, 0x21, 2); // date
    put_le(common, m.crc, 4);
    put_le(common, data.size(), 4);
    put_le(common, m.size, 4);
    put_le(common, m.name.size(), 2);
    put_le(common, extra.size(), 2);
    put_le(out, 0x04034b50, 4);
    put_le(out, 51, 2);
    out += common + m.name + extra + data;
    put_le(central, 0x02014b50, 4);
    put_le(central, 51, 2);
    put_le(central, 51, 2);
    central += common;
    put_le(central, 0, 6);  // comment length, disk, internal attributes
    put_le(central, 0, 4);  // external attributes
    put_le(central, offset, 4);
    central += m.name + extra;
  }
  const std::uint64_t central_at = out.size();
  out += central;
  put_le(out, 0x06054b50, 4);
  put_le(out, 0, 4);
  put_le(out, members.size(), 2);
  put_le(out, members.size(), 2);
  put_le(out, central.size(), 4);
  put_le(out, central_at, 4);
  put_le(out, 0, 2);
  return out;
}

// Entries compressed with bzip2 and LZMA (by Python's zipfile), xz (Python's lzma) and zstd
// (libzstd) and then encrypted as WinZip AES: AE-2 entries (CRC 0, the HMAC authenticates) and
// an AE-1 LZMA entry whose CRC libzip cannot check. They open with the right password; a
// flipped byte, cut-off data or a wrong CRC places nothing; an unknown method is refused before
// anything is written.
TEST(ArchiveExtraction, WinZipAesEntriesInOtherMethodsOpenWithTheirPassword) {
  qrv_test::TempDir dir;
  const std::string text = "Corvane keeps every byte. " + std::string(20000, 'z') + " the end";
  run({"/usr/bin/python3", "-c",
       "import lzma, sys, zipfile\n"
       "text = sys.argv[2].encode()\n"
       "with zipfile.ZipFile(sys.argv[1] + '/py.zip', 'w') as z:\n"
       "    z.writestr('bz', text, zipfile.ZIP_BZIP2)\n"
       "    z.writestr('lzma', text, zipfile.ZIP_LZMA)\n"
       "with open(sys.argv[1] + '/py.zip', 'rb') as f:\n"
       "    for info in zipfile.ZipFile(sys.argv[1] + '/py.zip').infolist():\n"
       "        f.seek(info.header_offset + 26)\n"
       "        skip = int.from_bytes(f.read(2), 'little') + int.from_bytes(f.read(2), 'little')\n"
       "        f.seek(skip, 1)\n"
       "        open(sys.argv[1] + '/' + info.filename + '.raw', 'wb').write(f.read(info.compress_size))\n"
       "open(sys.argv[1] + '/xz.raw', 'wb').write(lzma.compress(text, format=lzma.FORMAT_XZ))\n",
       dir.path().string(), text});
  std::string zstd(ZSTD_compressBound(text.size()), '\0');
  zstd.resize(ZSTD_compress(zstd.data(), zstd.size(), text.data(), text.size(), 3));
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  const std::vector<AesMember> members{
      {"bzip2.txt", 12, read_file(dir / "bz.raw"), text.size(), 0, 2},
      {"lzma.txt", 14, read_file(dir / "lzma.raw"), text.size(), 0, 2},
      {"xz.txt", 95, read_file(dir / "xz.raw"), text.size(), 0, 2},
      {"zstd.txt", 93, zstd, text.size(), 0, 2},
      {"lzma-ae1.txt", 14, read_file(dir / "lzma.raw"), text.size(), crc, 1},
  };
  write_file(dir / "aes.zip", winzip_aes_zip(members, "correct horse"));

  auto options = to(dir / "out");
  EXPECT_EQ(error_of(extract_zip((dir / "aes.zip").string(), options)),
            "Archive error: Archive entry #0 is encrypted. Enter the archive password and retry.");
  options.password = "correct horse";
  const auto result = extract_zip((dir / "aes.zip").string(), options);
  ASSERT_TRUE(result) << error_of(result);
  EXPECT_EQ(result->processed_entries, members.size());
  EXPECT_EQ(result->total_bytes, members.size() * text.size());
  for (const auto& m : members) EXPECT_TRUE(read_file(dir / "out" / m.name) == text) << m.name;
  const auto listed = corvane::archives::inspect_zip((dir / "aes.zip").string());
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->entries.size(), members.size());
  for (const auto& entry : listed->entries) EXPECT_TRUE(entry.is_encrypted) << entry.path;

  struct Broken {
    std::string what;
    std::vector<AesMember> members;
    std::string expected;  // the error's start
  };
  auto cut = [&](std::size_t m) {
    std::vector<AesMember> copy{members[m]};
    copy[0].compressed.resize(copy[0].compressed.size() / 2);  // cut before encryption: the HMAC holds
    return copy;
  };
  std::vector<AesMember> wrong_crc{members[4]};
  wrong_crc[0].crc ^= 1;
  std::vector<AesMember> unknown{members[0], {"ppmd.txt", 98, "anything", 8, 0, 2}};
  const std::vector<Broken> broken{
      {"cut-off zstd data", cut(3), "I/O error: Error decompressing stream for 'zstd.txt': "},
      {"cut-off LZMA data", cut(1), "I/O error: Error decompressing stream for 'lzma.txt': "},
      {"cut-off bzip2 data", cut(0), "I/O error: Error decompressing stream for 'bzip2.txt': "},
      {"wrong CRC", wrong_crc, "I/O error: Error decompressing stream for 'lzma-ae1.txt': CRC error"},
      {"unknown method", unknown,
       "Archive error: Failed to read archive entry #1: Unsupported compression method 98 in a WinZip AES entry"},
  };
  for (std::size_t b = 0; b < broken.size(); ++b) {
    SCOPED_TRACE(broken[b].what);
    const fs::path archive = dir / ("broken" + std::to_string(b) + ".zip");
    write_file(archive, winzip_aes_zip(broken[b].members, "correct horse"));
    auto refused_options = to(dir / ("out-broken" + std::to_string(b)));
    refused_options.password = "correct horse";
    const auto refused = extract_zip(archive.string(), refused_options);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with(broken[b].expected)) << refused.error().message();
    EXPECT_EQ(listing(dir / ("out-broken" + std::to_string(b))), std::vector<std::string>{});
  }
  // A byte flipped in the encrypted data itself: the HMAC fails and the file is not placed.
  std::string tampered = winzip_aes_zip({members[2]}, "correct horse");
  tampered[30 + members[2].name.size() + 11 + 18 + 40] ^= 0x01;
  write_file(dir / "tampered.zip", tampered);
  auto tampered_options = to(dir / "out-tampered");
  tampered_options.password = "correct horse";
  const auto refused = extract_zip((dir / "tampered.zip").string(), tampered_options);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("I/O error: Error decompressing stream for 'xz.txt': "))
      << refused.error().message();
  EXPECT_FALSE(fs::exists(dir / "out-tampered/xz.txt"));
}

// A program in front of the archive, as self-extractors have: with the archive's offsets
// counting from its own start (the program simply put before it), and with offsets that count
// from the file's start (zip -A). Both read as unzip reads them, and so does a ZIP64 archive
// behind a prefix (zip writes a streamed entry in ZIP64 form, with the ZIP64 end records, whose
// locator's offset falls short by the prefix too).
TEST(ArchiveExtraction, DataBeforeTheFirstEntryIsPassedOver) {
  qrv_test::TempDir dir;
  python_zip(dir / "plain.zip", {{"a.txt", "first"}, {"sub/b.txt", "second"}});
  write_file(dir / "src/a.txt", "first");
  write_file(dir / "src/sub/b.txt", "second");
  run({"zip", "-q", (dir / "plain64.zip").string(), "a.txt", "sub/b.txt"}, (dir / "src").string());
  // The streamed entry is named "-", as zip names standard input.
  run({"/usr/bin/python3", "-c",
       "import subprocess, sys\n"
       "subprocess.run(['zip', '-q', sys.argv[1], '-'], input=b'streamed', check=True)\n",
       (dir / "plain64.zip").string()});
  ASSERT_NE(read_file(dir / "plain64.zip").find("PK\x06\x06"), std::string::npos) << "no ZIP64 end record";
  const std::string prefix = "MZ" + std::string(4094, '\x90');
  write_file(dir / "prefixed.zip", prefix + read_file(dir / "plain.zip"));
  write_file(dir / "prefixed64.zip", prefix + read_file(dir / "plain64.zip"));
  fs::copy_file(dir / "prefixed.zip", dir / "adjusted.zip");
  run({"zip", "-q", "-A", (dir / "adjusted.zip").string()});  // zip -A refuses a ZIP64 one
  for (const std::string name : {"prefixed.zip", "adjusted.zip", "prefixed64.zip"}) {
    SCOPED_TRACE(name);
    const bool zip64 = name.find("64") != std::string::npos;
    const auto listed = corvane::archives::inspect_zip((dir / name).string());
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->entries.size(), zip64 ? 3u : 2u);
    EXPECT_EQ(listed->entries[1].path, "sub/b.txt");
    const fs::path out = dir / ("out-" + name);
    const auto result = extract_zip((dir / name).string(), to(out));
    ASSERT_TRUE(result) << error_of(result);
    EXPECT_EQ(result->processed_entries, zip64 ? 3u : 2u);
    EXPECT_EQ(read_file(out / "a.txt"), "first");
    EXPECT_EQ(read_file(out / "sub/b.txt"), "second");
    if (zip64) {
      EXPECT_EQ(listed->entries[2].path, "-");
      EXPECT_EQ(read_file(out / "-"), "streamed");
    }
  }
  // A damaged local header behind the prefix is still found and named.
  std::string damaged = read_file(dir / "prefixed.zip");
  damaged[prefix.size()] = 'X';
  write_file(dir / "damaged.zip", damaged);
  EXPECT_EQ(error_of(extract_zip((dir / "damaged.zip").string(), to(dir / "out-damaged"))),
            "Archive error: Failed to read archive entry #0: Invalid local file header");
}

TEST(ArchiveExtraction, CancellationStopsBeforeTheNextEntry) {
  qrv_test::TempDir dir;
  python_zip(dir / "a.zip", {{"a.txt", "a"}});
  python_tar(dir / "a.tar", {{"a.txt", "a"}});
  std::stop_source source;
  source.request_stop();
  EXPECT_EQ(error_of(extract_zip((dir / "a.zip").string(), to(dir / "o1"), source.get_token())),
            "Job 'ZIP extraction cancelled by user' was cancelled by operator");
  EXPECT_EQ(error_of(extract_tar_gz((dir / "a.tar").string(), to(dir / "o2"), source.get_token())),
            "Job 'Extraction cancelled' was cancelled by operator");
  EXPECT_EQ(listing(dir / "o1"), std::vector<std::string>{});
}

}  // namespace
