// Partition table analysis on images made in the test: tables written by sfdisk and sgdisk with
// file systems inside, a bare FAT32 volume from mkfs.vfat, hand-made boot sectors for every
// branch, corrupt and truncated tables, sources that are not images, and a read-only loop
// device.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/recovery/partitions.h"
#include "tests/unit/disk_image_fixture.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
using corvane::recovery::analyze_partition_table_job;
using corvane::recovery::PartitionEntry;
using corvane::recovery::PartitionTableReport;
using qrv_test::gpt_entry;
using qrv_test::SectorBytes;

// The tests build a disk image or pick an unusual path, pass it to analyze_partition_table_job,
// and compare either the whole report or the exact error text. The base fixture holds the
// temporary folder and builds sparse images from pieces placed at byte offsets; the derived one
// adds a check for external tools and skips its tests when one is absent. Successful reports
// mostly go through expect_report, which derives the sector total from the image size. Tests that
// read as another user or from a loop device also compare the image's bytes before and after.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

bool same_entry(const PartitionEntry& a, const PartitionEntry& b) {
  return a.partition_index == b.partition_index && a.partition_type == b.partition_type &&
         a.start_lba == b.start_lba && a.sector_count == b.sector_count && a.size_bytes == b.size_bytes &&
         a.is_bootable == b.is_bootable;
}

// Used only for the failure text, so that one failed comparison shows both lists in full. An empty
// list gives an empty string.
std::string describe(const std::vector<PartitionEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += "{" + std::to_string(e.partition_index) + ", " + e.partition_type + ", " + std::to_string(e.start_lba) +
           ", " + std::to_string(e.sector_count) + ", " + std::to_string(e.size_bytes) + ", " +
           (e.is_bootable ? "boot" : "-") + "} ";
  }
  return out;
}

// Sizes are counted in 512-byte sectors and a partial last sector is dropped: the 1000-byte image
// must report 1 sector. Partitions must match in order as well as in content.
void expect_report(const PartitionTableReport& report, const std::string& table_type, std::uint64_t size,
                   const std::vector<PartitionEntry>& entries) {
  EXPECT_EQ(report.table_type, table_type);
  EXPECT_EQ(report.sector_size_bytes, 512u);
  EXPECT_EQ(report.disk_size_bytes, size);
  EXPECT_EQ(report.total_sectors, size / 512);
  bool same = report.partitions.size() == entries.size();
  // The length comparison seeds `same`, so lists of different lengths are never indexed, and the
  // loop ends at the first mismatch.
  for (std::size_t i = 0; same && i < entries.size(); ++i) same = same_entry(report.partitions[i], entries[i]);
  EXPECT_TRUE(same) << "got " << describe(report.partitions) << "\nwanted " << describe(entries);
}

class PartitionAnalysis : public ::testing::Test {
 protected:
  // An image of `size` bytes (sparse) with the pieces written at their offsets.
  std::string image(const std::string& name, std::uint64_t size,
                    const std::vector<std::pair<std::uint64_t, std::string>>& pieces) {
    const fs::path path = dir_ / name;
    // The file gets its full length first; whatever no piece covers reads as zeros, which is how
    // the cases get their empty slots and blank sectors.
    qrv_test::make_sparse_image(path, size);
    for (const auto& [offset, bytes] : pieces) qrv_test::patch_bytes(path, offset, bytes);
    return path.string();
  }

  qrv_test::TempDir dir_;
};

TEST_F(PartitionAnalysis, BootRecordsAndTablesFromHandMadeSectors) {
  const std::string ntfs_boot = SectorBytes().put(3, "NTFS    ").boot_signature().str();
  const std::string fat_boot = SectorBytes().put(82, "FAT32   ").boot_signature().str();
  // A protective record alone does not make a GPT: the cases below pair it with a missing header,
  // a cut-off header and complete ones.
  const std::string protective = SectorBytes().mbr_slot(1, 0, 0xEE, 1, 0xFFFFFFFF).boot_signature().str();
  std::string gpt_200 = std::string(200 * 128, '\0');  // declared 200 entries: only 128 are read
  // Slots 0 and 2 are filled and slot 1 stays zero, so the report must number the partitions 1 and
  // 3. Numbers follow the slot, not the count of used entries. The last LBA is inclusive: 4095 -
  // 2048 + 1 = 2048 sectors, and 4096 to 4096 is 1 sector.
  gpt_200.replace(0, 128, gpt_entry(2048, 4095));
  gpt_200.replace(2 * 128, 128, gpt_entry(4096, 4096));
  // Slot 150 lies inside the declared 200 entries but beyond the 128 that are read, so it must not
  // show up in the expected list.
  gpt_200.replace(150 * 128, 128, gpt_entry(9000, 9999));
  // The last LBA lies before the first; the expected count is 0 sectors, not a wrapped-around
  // subtraction.
  std::string reversed = gpt_entry(5000, 4000);

  struct Case {
    std::string name;
    std::uint64_t size;
    std::vector<std::pair<std::uint64_t, std::string>> pieces;
    std::string table_type;
    std::vector<PartitionEntry> entries;
  };
  // The two volume types get their byte size differently for the same 10,000,000-byte image: NTFS
  // gives 19531 * 512 = 9,999,872, while FAT32 gives the image size itself. The case ntfs_count
  // has no boot signature and is still taken for NTFS, whereas a filled MBR slot with a wrong
  // signature counts for nothing. In gpt_whole_range, LBA 0 to kMax would be 2^64 sectors, so both
  // count and bytes stop at kMax. With 48-byte entries the second one is read from byte 1024 + 48
  // = 1072.
  const std::vector<Case> cases{
      {"mbr_small", 1000,
       {{0, SectorBytes().mbr_slot(1, 0x80, 0x0C, 2048, 100).boot_signature().str()}},
       "MBR (Master Boot Record)",
       {{1, "FAT32", 2048, 100, 51200, true}}},
      {"zeros", 512, {}, "Raw / Unpartitioned", {}},
      {"ntfs_no_count", 10'000'000, {{0, ntfs_boot}}, "Raw Volume Boot Record (NTFS)",
       {{0, "NTFS Filesystem", 0, 19531, 9'999'872, true}}},
      {"ntfs_count", 10'000'000, {{0, SectorBytes().put(3, "NTFS    ").put(40, qrv_test::le_bytes(8000, 8)).str()}},
       "Raw Volume Boot Record (NTFS)", {{0, "NTFS Filesystem", 0, 8000, 4'096'000, true}}},
      // A declared count whose byte size does not fit 64 bits is held at the largest value.
      {"ntfs_absurd", 4096, {{0, SectorBytes().put(3, "NTFS    ").put(40, qrv_test::le_bytes(kMax / 2, 8)).str()}},
       "Raw Volume Boot Record (NTFS)", {{0, "NTFS Filesystem", 0, kMax / 2, kMax, true}}},
      {"fat32", 10'000'000, {{0, fat_boot}}, "Raw Volume Boot Record (FAT32)",
       {{0, "FAT32 Filesystem", 0, 19531, 10'000'000, true}}},
      {"bad_signature", 4096, {{0, SectorBytes().mbr_slot(1, 0x80, 0x83, 63, 100).put(510, "\x55\xAB").str()}},
       "Raw / Unpartitioned", {}},
      {"protective_without_header", 8192, {{0, protective}}, "MBR (Master Boot Record)",
       {{1, "GPT Protective MBR", 1, 0xFFFFFFFF, 0xFFFFFFFFULL * 512, false}}},
      {"protective_short_header", 600, {{0, protective}, {512, "EFI PART"}}, "MBR (Master Boot Record)",
       {{1, "GPT Protective MBR", 1, 0xFFFFFFFF, 0xFFFFFFFFULL * 512, false}}},
      {"gpt_200_entries", 64 * 1024,
       {{0, protective}, {512, SectorBytes().gpt_header(2, 200, 128).str()}, {1024, gpt_200}},
       "GPT (GUID Partition Table)",
       {{1, "GPT Partition", 2048, 2048, 2048 * 512, false}, {3, "GPT Partition", 4096, 1, 512, false}}},
      {"gpt_reversed", 8192, {{0, protective}, {512, SectorBytes().gpt_header(2, 4, 128).str()}, {1024, reversed}},
       "GPT (GUID Partition Table)", {{1, "GPT Partition", 5000, 0, 0, false}}},
      {"gpt_whole_range", 8192,
       {{0, protective}, {512, SectorBytes().gpt_header(2, 1, 128).str()}, {1024, gpt_entry(0, kMax)}},
       "GPT (GUID Partition Table)", {{1, "GPT Partition", 0, kMax, kMax, false}}},
      {"gpt_entry_size_48", 8192,
       {{0, protective}, {512, SectorBytes().gpt_header(2, 2, 48).str()}, {1024, gpt_entry(100, 199, 48) + gpt_entry(300, 399, 48)}},
       "GPT (GUID Partition Table)",
       {{1, "GPT Partition", 100, 100, 51200, false}, {2, "GPT Partition", 300, 100, 51200, false}}},
      {"mbr_types", 4096,
       {{0, SectorBytes()
                .mbr_slot(1, 0, 0x05, 63, 10)
                .mbr_slot(3, 0x80, 0x07, 100, 20)
                .mbr_slot(4, 0x00, 0xEF, 200, 30)
                .boot_signature()
                .str()}},
       "MBR (Master Boot Record)",
       {{1, "Unknown / Proprietary", 63, 10, 5120, false},
        {3, "NTFS / exFAT", 100, 20, 10240, true},
        {4, "EFI System Partition", 200, 30, 15360, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = image(c.name, c.size, c.pieces);
    auto report = analyze_partition_table_job(path);
    // The error is streamed only when the assertion fails, so error() is not called on a
    // successful result. A failure here also ends the test, leaving later cases unrun.
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->source_path, path);
    expect_report(*report, c.table_type, c.size, c.entries);
  }
}

// Declared entry sizes and counts that a real table never has, and arrays the image does not
// hold: a GPT without entries, never a failure or an allocation the header asks for.
TEST_F(PartitionAnalysis, CorruptOrTruncatedEntryArraysGiveAGptWithoutEntries) {
  const std::string protective = SectorBytes().mbr_slot(1, 0, 0xEE, 1, 100).boot_signature().str();
  // Two valid entries sit at LBA 2 in every case, so an empty list can only come from how the
  // header's values are handled, not from a blank array.
  const std::string entries = gpt_entry(2048, 4095) + gpt_entry(4096, 8191);
  struct Case {
    std::string name;
    std::string header;
  };
  // An entry size of 32 would fit the image (2 * 32 = 64 bytes) and is still refused, while the
  // test above accepts 48. LBA 100 starts at byte 51,200, far past the end. kMax / 256 is 2^56 -
  // 1, and times 512 that no longer fits 64 bits, so the offset must not be computed with plain
  // wrapping arithmetic.
  const std::vector<Case> cases{
      {"entry_size_0", SectorBytes().gpt_header(2, 2, 0).str()},
      {"entry_size_32", SectorBytes().gpt_header(2, 2, 32).str()},
      {"entry_size_8192", SectorBytes().gpt_header(2, 2, 8192).str()},
      {"entry_size_4g", SectorBytes().gpt_header(2, 128, 0xFFFFFFFF).str()},
      {"no_entries", SectorBytes().gpt_header(2, 0, 128).str()},
      {"array_past_end", SectorBytes().gpt_header(100, 2, 128).str()},
      {"array_cut_short", SectorBytes().gpt_header(2, 128, 128).str()},  // 16 KiB asked, 2 entries there
      {"array_lba_overflows", SectorBytes().gpt_header(kMax / 256, 2, 128).str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The image ends right after the two entries: 1024 + 256 = 1280 bytes, which is 2 whole
    // sectors.
    const std::string path = image(c.name, 1024 + entries.size(), {{0, protective}, {512, c.header}, {1024, entries}});
    auto report = analyze_partition_table_job(path);
    ASSERT_TRUE(report) << report.error().message();
    expect_report(*report, "GPT (GUID Partition Table)", 1024 + entries.size(), {});
  }
}

TEST_F(PartitionAnalysis, SourcesThatCannotBeAnalysedGiveTheirTexts) {
  const fs::path fifo = dir_ / "pipe.img";
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // plain blocking open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = dir_ / "folder.img";
  fs::create_directory(folder);
  // One byte short of a boot record, the largest size that must still be refused.
  const std::string small = image("small.img", 511, {});
  const std::string empty = image("empty.img", 0, {});
  const std::string open_failed = "I/O error: Failed to open image for partition analysis: ";
  const std::string too_small = "Preflight check failed: Image file is too small to contain a boot record (< 512 bytes).";

  struct Case {
    std::string path;
    std::string error;
  };
  // The path with a trailing zero byte would name the existing small.img if it were cut at that
  // byte; the expected answer is an invalid argument instead. The path ending in "/below" treats a
  // regular file as a folder. The two short images do open, so they reach the size check and get
  // its text.
  const std::vector<Case> cases{
      {(dir_ / "missing.img").string(), open_failed + "No such file or directory (os error 2)"},
      {small + std::string(1, '\0'), open_failed + "Invalid argument (os error 22)"},
      {small + "/below", open_failed + "Not a directory (os error 20)"},
      {folder.string(), open_failed + "Is a directory (os error 21)"},
      {fifo.string(), open_failed + "not a regular file or block device"},  // never waits for a writer
      {"/dev/zero", open_failed + "not a regular file or block device"},
      {small, too_small},
      {empty, too_small},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto report = analyze_partition_table_job(c.path);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(), c.error);
  }
}

// A user who may only read the image can analyse it: the source is never opened for writing.
TEST_F(PartitionAnalysis, AnImageThatMayOnlyBeReadIsAnalysedUnchanged) {
  const std::string bytes = SectorBytes().mbr_slot(1, 0x80, 0x83, 2048, 100).boot_signature().str();
  const std::string path = image("readonly.img", 4096, {{0, bytes}});
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // Another user needs search permission on the folder to reach the file; without it the open
  // could fail for a reason unrelated to the image's own mode.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const std::string before = qrv_test::read_file(path);
  // Success and failure are both folded into one string, so a refused open shows its error text in
  // the comparison below.
  const std::string answer = qrv_test::as_nobody([&] {
    auto report = analyze_partition_table_job(path);
    return report ? report->table_type : report.error().message();
  });
  EXPECT_EQ(answer, "MBR (Master Boot Record)");
  EXPECT_EQ(qrv_test::read_file(path), before);
}

class PartitionImages : public PartitionAnalysis {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the tests below can rely on all
  // four tools being present.
  void SetUp() override {
    for (const char* tool : {"sfdisk", "sgdisk", "mkfs.vfat", "mke2fs"}) {
      if (!qrv_test::find_tool(tool)) GTEST_SKIP() << tool << " is missing (scripts/setup installs it)";
    }
  }
};

TEST_F(PartitionImages, MbrWrittenBySfdiskWithFileSystemsInside) {
  const fs::path path = dir_ / "mbr.img";
  // The helper answers an empty string on success, so comparing with "" prints its answer when the
  // image could not be made.
  const std::string made = qrv_test::make_mbr_disk_image(path);
  ASSERT_EQ(made, "");
  auto report = analyze_partition_table_job(path.string());
  ASSERT_TRUE(report) << report.error().message();
  // The image is 16 MiB, or 32768 sectors. The partitions adjoin: 2048 + 8192 = 10240, where the
  // second starts. The file systems inside them must not change the answer, which describes the
  // outer table.
  expect_report(*report, "MBR (Master Boot Record)", 16ULL << 20,
                {{1, "FAT32", 2048, 8192, 8192 * 512, true}, {2, "Linux Native (ext2/3/4)", 10240, 20480, 20480 * 512, false}});
}

TEST_F(PartitionImages, GptWrittenBySgdiskWithFileSystemsInside) {
  const fs::path path = dir_ / "gpt.img";
  const std::string made = qrv_test::make_gpt_disk_image(path);
  ASSERT_EQ(made, "");
  auto report = analyze_partition_table_job(path.string());
  ASSERT_TRUE(report) << report.error().message();
  // Number 2 is unused, so the second reported partition keeps number 3. A GPT partition is
  // expected as not bootable.
  expect_report(*report, "GPT (GUID Partition Table)", 16ULL << 20,
                {{1, "GPT Partition", 2048, 8192, 8192 * 512, false}, {3, "GPT Partition", 12288, 4096, 4096 * 512, false}});
}

TEST_F(PartitionImages, BareFat32VolumeFromMkfs) {
  const fs::path path = dir_ / "fat32.img";
  qrv_test::make_sparse_image(path, 40ULL << 20);
  auto made = qrv_test::run_tool({"mkfs.vfat", "-F", "32", path.string()});
  ASSERT_TRUE(made.ok) << made.output;
  auto report = analyze_partition_table_job(path.string());
  ASSERT_TRUE(report) << report.error().message();
  // A bare volume is reported as a single entry with index 0, starting at LBA 0 and marked
  // bootable. It spans the whole image: 40 MiB / 512 = 81920 sectors.
  expect_report(*report, "Raw Volume Boot Record (FAT32)", 40ULL << 20,
                {{0, "FAT32 Filesystem", 0, (40ULL << 20) / 512, 40ULL << 20, true}});
}

// A block device's st_size is 0: its length comes from the device itself.
TEST_F(PartitionImages, ReadOnlyLoopDeviceIsSizedByTheDevice) {
  const fs::path path = dir_ / "loop.img";
  ASSERT_EQ(qrv_test::make_gpt_disk_image(path), "");
  if (!qrv_test::find_tool("losetup")) GTEST_SKIP() << "losetup is missing (util-linux)";
  qrv_test::ReadOnlyLoopDevice loop(path);
  // Making a loop device depends on rights and kernel support that the test machine may lack, so
  // this is a skip with the reason, not a failure.
  if (loop.device().empty()) GTEST_SKIP() << "no loop device could be made here: " << loop.why();
  const std::string before = qrv_test::read_file(path);
  auto report = analyze_partition_table_job(loop.device());
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->source_path, loop.device());
  // The same layout as in the sgdisk test must come back through the device. A length taken as 0
  // would fail the size and sector checks here.
  expect_report(*report, "GPT (GUID Partition Table)", 16ULL << 20,
                {{1, "GPT Partition", 2048, 8192, 8192 * 512, false}, {3, "GPT Partition", 12288, 4096, 4096 * 512, false}});
  // The comparison reads the backing file, so a write that got through the device would show up
  // here.
  EXPECT_EQ(qrv_test::read_file(path), before);

  // Without the rights to read raw disks the open failure is reported as such.
  const std::string denied = qrv_test::as_nobody([&] {
    auto report = analyze_partition_table_job(loop.device());
    return report ? report->table_type : report.error().message();
  });
  EXPECT_EQ(denied, "I/O error: Failed to open image for partition analysis: Permission denied (os error 13)");
}

}  // namespace
