// Disk acquisition: the copy and its digests (checked against sha256sum and b3sum), checkpoints
// every 10 MiB, an interrupted run resumed to the same digests, resumes refused for another
// source or a changed image, the refusals that keep devices and evidence unwritten, a loop
// device as the raw source, and the same-disk guard over a laid-out sysfs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>

#include <nlohmann/json.hpp>
#include <string>

#include "core/recovery/acquisition.h"
#include "core/storage/block_topology.h"
#include "tests/unit/disk_image_fixture.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace recovery = corvane::recovery;
using qrv_test::read_file;
using qrv_test::TempDir;
using qrv_test::write_file;

// Runs the acquisition job on generated sources in temporary folders and compares the image,
// digests, messages and leftover files with what each situation calls for. The tests steer a copy
// through its progress callback, which receives the total bytes done after a block: it can request
// a stop, note where a copy began, or signal a parent process. The first count seen tells a
// resumed copy from a fresh one, since it equals the starting offset plus one block. Digests are
// compared with outside tools or a test helper, so the job is not checked against itself.
constexpr std::uint64_t MiB = 1u << 20;

// The standard fixes the output of this generator for a given seed, so the same size and seed give
// the same bytes on each run. Sizes that are not a multiple of 8 keep up to 7 zero bytes at the
// end.
std::string pseudo_random_bytes(std::size_t size, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::string out(size, '\0');
  // Stops before a partial word, so the copy of 8 bytes stays inside the string. For 25 MiB +
  // 12345 bytes one byte is left over and stays zero.
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = generator();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

// The first word of a `sha256sum`/`b3sum` line for the file.
std::string tool_digest(const char* tool, const fs::path& file) {
  // A tool that cannot be run gives its error in parentheses. That text can never equal a hex
  // digest, so the comparison fails and shows why.
  auto out = qrv_test::disk_images::run_tool({tool, file.string()});
  if (!out) return "(" + out.error() + ")";
  return out->substr(0, out->find(' '));
}

// Pins the pure naming and rounding rules, which need no files. An .img ending is replaced by
// .raw, while a name with no extension gets .raw added, so disk.img and disk share one checkpoint
// name.
TEST(AcquisitionRules, CheckpointNamesBlockSizesAndDriveLetters) {
  EXPECT_EQ(recovery::checkpoint_path_for("/e/evidence_disk.raw"), "/e/evidence_disk.raw.checkpoint.json");
  EXPECT_EQ(recovery::checkpoint_path_for("/e/disk.img"), "/e/disk.raw.checkpoint.json");
  EXPECT_EQ(recovery::checkpoint_path_for("/e/disk"), "/e/disk.raw.checkpoint.json");
  // The dot here belongs to the folder, so the file name still counts as having no extension.
  EXPECT_EQ(recovery::checkpoint_path_for("/e.d/disk"), "/e.d/disk.raw.checkpoint.json");
  // A leading dot alone starts a hidden name, not an extension, so nothing is stripped.
  EXPECT_EQ(recovery::checkpoint_path_for("/e/.image"), "/e/.image.raw.checkpoint.json");

  // Zero selects 65536. A raw source needs multiples of 4096, rounded down but never below one:
  // 10000 holds two whole units and becomes 8192, and 1000 becomes 4096. A file source keeps 1000
  // as asked.
  const struct {
    std::uint64_t requested;
    bool raw;
    std::uint64_t used;
  } sizes[] = {{0, false, 65'536}, {0, true, 65'536}, {1000, true, 4096}, {1000, false, 1000},
               {10'000, true, 8192}, {4096, true, 4096}, {1'048'576, true, 1'048'576}};
  for (const auto& s : sizes) EXPECT_EQ(recovery::effective_block_size(s.requested, s.raw), s.used) << s.requested;

  // Letters match whatever their case, and a bare "D:" counts as a path on that volume. A physical
  // drive name or a Unix path has no letter to compare, and a lone "c" without its colon is not a
  // drive.
  EXPECT_TRUE(recovery::same_volume_letter("\\\\.\\C:", "c:\\images\\x.raw"));
  EXPECT_TRUE(recovery::same_volume_letter("\\\\.\\d:", "D:"));
  EXPECT_FALSE(recovery::same_volume_letter("\\\\.\\C:", "d:\\x.raw"));
  EXPECT_FALSE(recovery::same_volume_letter("\\\\.\\PhysicalDrive0", "c:\\x.raw"));
  EXPECT_FALSE(recovery::same_volume_letter("/dev/sda1", "/dev/sda1/x.raw"));
  EXPECT_FALSE(recovery::same_volume_letter("\\\\.\\C:", "c"));
}

// Gives each test a fresh source and a destination inside a folder that does not exist yet, so the
// job has to create it. A test that changes the source on purpose must also update bytes_ and
// source_mtime_, or the check after the test fails.
class Acquisition : public ::testing::Test {
 protected:
  void SetUp() override {
    // With 1 MiB blocks this makes 25 full blocks and a short one of 12345 bytes, enough to pass
    // the 10 and 20 MiB checkpoints and to exercise an uneven end.
    bytes_ = pseudo_random_bytes(25 * MiB + 12'345, 7);
    write_file(source_, bytes_);
    source_mtime_ = fs::last_write_time(source_);
  }
  void TearDown() override {
    // Evidence is never written.
    EXPECT_EQ(fs::file_size(source_), bytes_.size());
    // Size alone would miss a write in place; the modification time catches that. Adding a hard
    // link to the source leaves this time alone, so tests may do so.
    EXPECT_EQ(fs::last_write_time(source_), source_mtime_);
  }
  // Filled by position: source, destination, block size, checkpointing. The 1 MiB block makes the
  // callback counts whole mebibytes up to the last block, which the tests compare against exactly.
  recovery::DiskAcquisitionOptions options(bool checkpointing = true) const {
    return {source_.string(), image_.string(), MiB, checkpointing};
  }
  std::string checkpoint() const { return recovery::checkpoint_path_for(image_.string()); }

  // Must stay the first member, because the two paths below are built from it.
  TempDir dir_;
  fs::path source_ = dir_ / "evidence.bin";
  fs::path image_ = dir_ / "out" / "evidence_disk.raw";
  std::string bytes_;
  fs::file_time_type source_mtime_;
};

TEST_F(Acquisition, CopiesWithBothDigestsAndCheckpointsEveryTenMebibytes) {
  std::vector<std::uint64_t> checkpointed;  // bytes_completed seen after each block
  // Reads the checkpoint from disk while the copy is still running, since a finished run removes
  // it and would leave nothing to inspect.
  const auto watch = [&](std::uint64_t) {
    if (fs::exists(checkpoint())) {
      const auto text = read_file(checkpoint());
      const auto at = text.find("\"bytes_completed\": ");
      // The searched key with its quotes, colon and space is 19 characters long, so parsing starts
      // at the first digit and stops at the comma.
      const std::uint64_t count = std::stoull(text.substr(at + 19));
      // The same checkpoint is seen again after many blocks; only a changed count is added.
      if (checkpointed.empty() || checkpointed.back() != count) checkpointed.push_back(count);
    }
  };
  auto result = recovery::acquire_disk_image_job(options(), {}, watch);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->success);
  EXPECT_EQ(result->bytes_acquired, bytes_.size());
  EXPECT_EQ(result->message, "Successfully acquired " + std::to_string(bytes_.size()) + " bytes to verified raw image.");
  EXPECT_EQ(result->destination_path, image_.string());
  EXPECT_EQ(read_file(image_), bytes_);
  // The expected value comes from hashing the source file, not the image, so a copy that hashed
  // its own damaged output would be caught.
  EXPECT_EQ(result->sha256_hash, tool_digest("sha256sum", source_));
  EXPECT_EQ(result->blake3_hash, tool_digest("b3sum", source_));
  // Exactly two entries: there is no checkpoint at zero and none for the remaining 5 MiB and the
  // tail.
  EXPECT_EQ(checkpointed, (std::vector<std::uint64_t>{10 * MiB, 20 * MiB}));
  EXPECT_FALSE(fs::exists(checkpoint())) << "a finished acquisition leaves no checkpoint";
}

TEST_F(Acquisition, AnInterruptedRunResumesToTheSameDigests) {
  std::stop_source stop;
  auto interrupted = recovery::acquire_disk_image_job(options(), stop.get_token(), [&](std::uint64_t done) {
    // The count lands exactly on 20 MiB because the blocks are 1 MiB. The stop is only requested
    // here; the job notices it by itself.
    if (done == 20 * MiB) stop.request_stop();
  });
  ASSERT_FALSE(interrupted);
  EXPECT_EQ(interrupted.error().message(), "Job 'Disk acquisition cancelled by user request' was cancelled by operator");
  // No 21st block was written after the stop, so image and checkpoint agree on the length.
  EXPECT_EQ(fs::file_size(image_), 20 * MiB);
  const std::string saved = read_file(checkpoint());
  // The checkpoint's layout is checked as text, not only as parsed values: two-space indentation
  // here, then the order of neighbouring fields, and a UTC offset right before the closing brace.
  EXPECT_EQ(saved.substr(0, 4), "{\n  ");
  // Dumping the path through the JSON library gives it the same quoting and escaping that it must
  // have in the file.
  EXPECT_NE(saved.find("\"source_path\": " + nlohmann::json(source_.string()).dump()), std::string::npos);
  EXPECT_NE(saved.find("\"bytes_completed\": 20971520,\n  \"total_bytes\": " + std::to_string(bytes_.size())),
            std::string::npos);
  EXPECT_NE(saved.find("+00:00\"\n}"), std::string::npos);
  // The stored value is the finished digest of the first 20 MiB, not internal hash state, so a
  // resume has to hash that prefix again to continue.
  EXPECT_NE(saved.find("\"sha256_rolling_hash\": \"" + qrv_test::sha256_hex(bytes_.substr(0, 20 * MiB))),
            std::string::npos);

  std::uint64_t first = 0;
  auto resumed = recovery::acquire_disk_image_job(options(), {}, [&](std::uint64_t done) {
    // Zero can stand for "not called yet" because the first callback already counts a block.
    if (first == 0) first = done;
  });
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_EQ(first, 21 * MiB) << "the copy went on from the checkpoint";
  EXPECT_EQ(resumed->bytes_acquired, bytes_.size());
  EXPECT_EQ(read_file(image_), bytes_);
  EXPECT_EQ(resumed->sha256_hash, tool_digest("sha256sum", source_));
  EXPECT_EQ(resumed->blake3_hash, tool_digest("b3sum", source_));
  EXPECT_FALSE(fs::exists(checkpoint()));
}

// The source changed after the checkpoint (a file system on it mounted and written, a bad
// block read at last): the checkpoint's digests are no longer those of the source's prefix, so
// the rerun starts over and answers the digests of the source as it is now, which the image
// then holds, never a prefix of one state joined to the rest of another.
TEST_F(Acquisition, AResumeAfterTheSourcesPrefixChangedStartsOver) {
  std::stop_source stop;
  ASSERT_FALSE(recovery::acquire_disk_image_job(options(), stop.get_token(), [&](std::uint64_t done) {
    if (done == 20 * MiB) stop.request_stop();
  }));
  ASSERT_TRUE(fs::exists(checkpoint()));
  // Seven bytes replace seven, so the length is unchanged and the total recorded in the checkpoint
  // still matches. Only hashing the source's first 20 MiB can reveal the change.
  bytes_.replace(5 * MiB, 7, "changed");
  write_file(source_, bytes_);
  // The test itself rewrote the evidence, so the time is recorded again for the check in TearDown.
  source_mtime_ = fs::last_write_time(source_);

  recovery::AcquisitionEffects effects;
  std::uint64_t first = 0;
  // The last argument receives what the run did to the image, which the result alone does not
  // tell: a restart and a resume end with the same digests.
  auto rerun = recovery::acquire_disk_image_job(
      options(), {}, [&](std::uint64_t done) { first = first == 0 ? done : first; }, &effects);
  ASSERT_TRUE(rerun) << rerun.error().message();
  EXPECT_EQ(first, MiB) << "the copy started over";
  EXPECT_TRUE(effects.restarted);
  EXPECT_FALSE(effects.resumed);
  // The 20 MiB left by the first run are thrown away, so bytes_written below covers the whole
  // source and not just its remainder.
  EXPECT_TRUE(effects.image_truncated);
  EXPECT_EQ(effects.bytes_written, bytes_.size());
  EXPECT_EQ(rerun->sha256_hash, tool_digest("sha256sum", source_));
  EXPECT_EQ(rerun->blake3_hash, tool_digest("b3sum", source_));
  EXPECT_EQ(tool_digest("sha256sum", image_), rerun->sha256_hash);
  EXPECT_EQ(read_file(image_), bytes_);
}

// Takes one genuine checkpoint at 10 MiB, then pairs altered copies of it with altered images.
// Each case must end with the right image and digests; what differs is whether the copy goes on
// from 10 MiB or starts again.
TEST_F(Acquisition, ResumesOnlyFromACheckpointOfThisVeryAcquisition) {
  std::stop_source stop;
  ASSERT_FALSE(recovery::acquire_disk_image_job(options(), stop.get_token(), [&](std::uint64_t done) {
    if (done == 10 * MiB) stop.request_stop();
  }));
  const std::string saved = read_file(checkpoint());
  // If the text to replace is missing, replace throws, so a change in the checkpoint's format
  // fails the test instead of silently running an unedited case.
  const auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = saved;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const fs::path other = dir_ / "other.bin";
  // Holds the same bytes as the real source, so only the recorded path can make the job refuse to
  // resume.
  write_file(other, bytes_);
  struct Case {
    const char* what;
    std::string checkpoint_text;
    std::uint64_t image_size;  // the image holds this many bytes of the source first
    std::optional<std::uint64_t> edited_at;  // a byte changed there
    bool resumes;
    bool a_checkpoint = true;  // false: not one at all, so it is left as it was
  };
  // The edits sit inside the first 10 MiB, including its very last byte, to show that the whole
  // prefix is verified. The repeated key makes the file ambiguous, so it is treated like text that
  // is no checkpoint: no resume, and the file stays.
  const std::vector<Case> cases{
      {"matching", saved, 10 * MiB, {}, true},
      // A killed copy goes on writing after its last checkpoint: the extra bytes are cut off.
      {"an image longer than its checkpoint", saved, 13 * MiB + 777, {}, true},
      {"another source", edited(nlohmann::json(source_.string()).dump(), nlohmann::json(other.string()).dump()),
       10 * MiB, {}, false},
      {"another total", edited("\"total_bytes\": " + std::to_string(bytes_.size()), "\"total_bytes\": 99"), 10 * MiB,
       {}, false},
      {"a truncated image", saved, 4 * MiB, {}, false},
      {"a prefix edited since", saved, 10 * MiB, 5 * MiB + 3, false},
      {"a prefix edited in its last byte", saved, 12 * MiB, 10 * MiB - 1, false},
      {"a repeated key", edited("{\n", "{\n  \"bytes_completed\": 0,\n"), 10 * MiB, {}, false, false},
      {"not JSON", "{ broken", 10 * MiB, {}, false, false},
  };
  for (const auto& c : cases) {
    std::string image = bytes_.substr(0, c.image_size);
    // XOR with a nonzero value changes the byte whatever it was, so the edit cannot turn out to be
    // no edit.
    if (c.edited_at) image[*c.edited_at] = static_cast<char>(image[*c.edited_at] ^ 0x5A);
    write_file(image_, image);
    write_file(checkpoint(), c.checkpoint_text);
    std::uint64_t first = 0;
    auto run = recovery::acquire_disk_image_job(options(), {}, [&](std::uint64_t done) {
      if (first == 0) first = done;
    });
    ASSERT_TRUE(run) << c.what << ": " << run.error().message();
    // One block after the start: 10 + 1 MiB when resumed, 0 + 1 MiB when begun anew.
    EXPECT_EQ(first, c.resumes ? 11 * MiB : 1 * MiB) << c.what;
    EXPECT_TRUE(read_file(image_) == bytes_) << c.what;  // (not EXPECT_EQ: a 25 MiB diff)
    EXPECT_EQ(run->sha256_hash, qrv_test::sha256_hex(bytes_)) << c.what;
    EXPECT_EQ(run->blake3_hash, tool_digest("b3sum", source_)) << c.what;
    if (c.a_checkpoint) {
      EXPECT_FALSE(fs::exists(checkpoint())) << c.what;
    } else {
      // A file that is not recognised as a checkpoint may belong to the user, so success does not
      // entitle the job to delete it.
      EXPECT_EQ(read_file(checkpoint()), c.checkpoint_text) << c.what;
      fs::remove(checkpoint());
    }
  }
}

TEST_F(Acquisition, StaleCheckpointsGoOnlyWhenTheyAreThisImages) {
  // disk.img and disk.raw share one checkpoint name; a finished disk.raw keeps disk.img's.
  const fs::path img = dir_ / "out" / "disk.img";
  const fs::path raw = dir_ / "out" / "disk.raw";
  const std::string shared = recovery::checkpoint_path_for(img.string());
  ASSERT_EQ(shared, recovery::checkpoint_path_for(raw.string()));
  // Well formed, and naming disk.img as its destination. That field decides who owns the file,
  // since the shared name cannot.
  const std::string foreign = nlohmann::json{{"source_path", "x"},       {"destination_path", img.string()},
                                             {"bytes_completed", 0},     {"total_bytes", 0},
                                             {"blake3_rolling_hash", ""}, {"sha256_rolling_hash", ""},
                                             {"created_at", "2026-01-01T00:00:00+00:00"}}
                                  .dump(2);
  write_file(shared, foreign);
  // With checkpointing on as well: the copy writes no checkpoints over disk.img's.
  for (const bool checkpointing : {false, true}) {
    ASSERT_TRUE(recovery::acquire_disk_image_job({source_.string(), raw.string(), MiB, checkpointing}));
    // With checkpointing on, the copy passes 10 and 20 MiB, where it would normally write this
    // file, so unchanged text shows that it held back.
    EXPECT_EQ(read_file(shared), foreign) << checkpointing;
  }
  // Its own stale checkpoint goes, with checkpointing off as well.
  ASSERT_TRUE(recovery::acquire_disk_image_job({source_.string(), img.string(), MiB, false}));
  EXPECT_FALSE(fs::exists(shared));
}

TEST_F(Acquisition, TheCheckpointNameIsNeverASourceNorAFileOfTheUsers) {
  // A source at the destination's checkpoint name, under its own name or a second one, and a
  // destination spelled through "..": each is refused before anything is written or removed.
  const fs::path evidence = dir_ / "case.raw.checkpoint.json";
  // Both case.raw and case.img lead to this checkpoint name, so writing or clearing a checkpoint
  // for either would destroy the evidence.
  fs::copy_file(source_, evidence);
  // The folder has to exist, or a path through "sub/.." would not resolve to the parent.
  fs::create_directories(dir_ / "sub");
  // The paths differ but the file is the same, so comparing names is not enough to find this
  // clash.
  fs::create_hard_link(source_, dir_ / "linked.raw.checkpoint.json");
  const std::string same = "Security validation failed: Source media and destination image cannot be the exact same path.";
  const struct {
    std::string source, destination;
  } refusals[] = {
      {evidence.string(), (dir_ / "case.raw").string()},
      {evidence.string(), (dir_ / "case.img").string()},
      {evidence.string(), (dir_ / "sub" / ".." / "case.raw").string()},
      {source_.string(), (dir_ / "linked.raw").string()},
  };
  for (const auto& r : refusals) {
    // Turning checkpointing off changes nothing here, because a stale checkpoint is removed in
    // that mode too.
    for (const bool checkpointing : {true, false}) {
      auto refused = recovery::acquire_disk_image_job({r.source, r.destination, MiB, checkpointing});
      ASSERT_FALSE(refused) << r.destination;
      EXPECT_EQ(refused.error().message(), same) << r.destination;
      EXPECT_FALSE(fs::exists(r.destination)) << r.destination;
    }
  }
  EXPECT_EQ(read_file(evidence), bytes_);
  EXPECT_EQ(read_file(dir_ / "linked.raw.checkpoint.json"), bytes_);

  // A file of the user's that merely has the checkpoint's name is neither replaced by
  // checkpoints nor removed after success; a checkpoint of this image is.
  const fs::path notes = dir_ / "out" / "evidence_disk.raw.checkpoint.json";
  // Ties the name spelled out above to the one the job computes, so that the test cannot end up
  // guarding an unrelated file.
  ASSERT_EQ(notes.string(), checkpoint());
  fs::create_directories(dir_ / "out");
  for (const bool checkpointing : {true, false}) {
    write_file(notes, "my notes on this case");
    auto run = recovery::acquire_disk_image_job(options(checkpointing));
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->sha256_hash, qrv_test::sha256_hex(bytes_));
    EXPECT_EQ(read_file(notes), "my notes on this case") << checkpointing;
  }
}

// Goes through destinations and sources that must be turned down, comparing the full message each
// time, then checks that no image appeared and that the linked file kept its content.
TEST_F(Acquisition, RefusalsWriteNothing) {
  fs::create_directories(dir_ / "out");
  const fs::path fifo = dir_ / "pipe.raw";
  // Opening a pipe with nobody at the other end normally blocks, so a job that simply opened it
  // would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = dir_ / "out" / "link.raw";
  const fs::path precious = dir_ / "precious.txt";
  write_file(precious, "keep me");
  // A destination that is a symbolic link must not be followed, as writing through it would
  // overwrite the file it points to.
  fs::create_symlink(precious, link);
  // A second name for the source: using it as the destination would overwrite the evidence itself.
  fs::create_hard_link(source_, dir_ / "second-name.bin");
  const std::string src = source_.string();
  const auto folder_text = [](const std::string& d) {
    return "Validation error: Destination " + d +
           " is a folder. Choose an image file name with Save As... (e.g. evidence_disk.raw).";
  };
  const auto device_text = [](const std::string& d) {
    return "Validation error: Destination " + d +
           " is a device or special file, not an image file. Choose an image file name with Save As... "
           "(e.g. evidence_disk.raw).";
  };
  const std::string same = "Security validation failed: Source media and destination image cannot be the exact same path.";
  // The order of checks shows in some rows. A.RAW and a.raw do not exist, yet differing only in
  // case is enough to be called the same path, before a missing source is reported. The block
  // limit is inclusive: 67108864 is allowed, one byte more is not.
  const struct {
    recovery::DiskAcquisitionOptions opts;
    std::string text;
  } refusals[] = {
      {{src, " \t", MiB, false}, "Validation error: A destination image file path is required."},
      {{src, (dir_ / "out").string(), MiB, false}, folder_text((dir_ / "out").string())},
      {{src, src, MiB, false}, same},
      {{src, (dir_ / "out" / ".." / "evidence.bin").string(), MiB, false}, same},
      {{src, (dir_ / "second-name.bin").string(), MiB, false}, same},
      {{(dir_ / "A.RAW").string(), (dir_ / "a.raw").string(), MiB, false}, same},
      {{"C:", "c:\\images\\x.raw", MiB, false},
       "Recovery source and destination cannot be the same physical device: source=\\\\.\\C:, dest=c:\\images\\x.raw"},
      {{src, "/dev/null", MiB, false}, device_text("/dev/null")},
      {{src, "/dev/sdq9", MiB, false}, device_text("/dev/sdq9")},
      {{src, fifo.string(), MiB, false}, device_text(fifo.string())},
      {{src, image_.string(), 64 * MiB + 1, false},
       "Validation error: Block size 67108865 bytes is too large: a read may be at most 67108864 bytes (64 MiB)."},
      {{(dir_ / "missing.img").string(), image_.string(), MiB, false},
       "Resource not found: Source image file not found: " + (dir_ / "missing.img").string()},
      {{src, link.string(), MiB, false},
       "I/O error: Failed to create destination image: Too many levels of symbolic links (os error 40)"},
      {{src, (dir_ / "evidence.bin" / "x.raw").string(), MiB, false},
       "I/O error: Failed to create destination directory: Not a directory (os error 20)"},
  };
  for (const auto& r : refusals) {
    auto failed = recovery::acquire_disk_image_job(r.opts);
    ASSERT_FALSE(failed) << r.opts.destination_path;
    EXPECT_EQ(failed.error().message(), r.text) << r.opts.destination_path;
  }
  // Sources that are neither an image file nor a block device are refused before any read.
  for (const std::string& bad : {fifo.string(), std::string("/dev/zero")}) {
    auto failed = recovery::acquire_disk_image_job({bad, image_.string(), MiB, false});
    ASSERT_FALSE(failed) << bad;
    EXPECT_EQ(failed.error().message(),
              "Validation error: " + bad +
                  " is neither a disk image file nor a block device. Choose an image file (.raw/.dd/.img) with Upload "
                  "File, or enter a block device path such as /dev/sdb.")
        << bad;
  }
  EXPECT_FALSE(fs::exists(image_));
  EXPECT_EQ(read_file(precious), "keep me");
  // The link was neither replaced by an image nor removed.
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(Acquisition, ALoopDeviceIsCopiedToItsExactLengthInBlockMultiples) {
  const fs::path disk = dir_ / "disk.img";
  // The length is 3158016 bytes, which is 385 blocks of 8192 and a last one of 4096, so the copy
  // must end with a short read that is still a multiple of 4096.
  const std::string content = pseudo_random_bytes(3 * MiB + 4096 * 3, 11);
  write_file(disk, content);
  const qrv_test::ReadOnlyLoopDevice loop(disk);
  // Making a loop device usually takes privileges, so a machine without them skips the test and
  // shows the reason.
  if (loop.device().empty()) GTEST_SKIP() << "no loop device can be made here (losetup): " << loop.why();
  std::vector<std::uint64_t> steps;
  auto result = recovery::acquire_disk_image_job({loop.device(), image_.string(), 10'000, false}, {},
                                                 [&](std::uint64_t done) { steps.push_back(done); });
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->bytes_acquired, content.size());
  EXPECT_EQ(read_file(image_), content);
  EXPECT_EQ(result->sha256_hash, tool_digest("sha256sum", disk));
  ASSERT_FALSE(steps.empty());
  // The requested 10000 bytes were rounded down to 8192, as for any raw source.
  EXPECT_EQ(steps.front(), 8192u);
  for (const auto step : steps) EXPECT_EQ(step % 4096, 0u);
}

// bytes_completed of the checkpoint file, 0 when there is none.
std::uint64_t checkpointed_bytes(const std::string& path) {
  if (!fs::exists(path)) return 0;
  // Throws if the file is not whole JSON, so a kill that left a half-written checkpoint behind
  // fails the test here.
  return nlohmann::json::parse(read_file(path)).at("bytes_completed").get<std::uint64_t>();
}

// A copy killed (SIGKILL, from outside) at random byte counts, several times over, resumes
// each time from its last checkpoint although the image has grown past it; the last run reads
// only the rest of the source (plus the image's prefix, hashed again) and ends with the
// source's bytes and digests. Replay a failure with QRV_ACQUISITION_KILL_SEED=<seed>.
TEST(AcquisitionKills, AKilledCopyResumesFromItsCheckpointAndReadsOnlyTheRest) {
  TempDir dir;
  constexpr std::uint64_t kSize = 200 * MiB;
  const fs::path source = dir / "evidence.bin";
  const fs::path image = dir / "image.raw";
  write_file(source, pseudo_random_bytes(kSize, 99));
  const std::string checkpoint = recovery::checkpoint_path_for(image.string());

  const char* replay = std::getenv("QRV_ACQUISITION_KILL_SEED");
  // A fresh seed for each run varies the block sizes and kill points; it is printed and traced so
  // that a failure can be replayed with the same choices.
  const unsigned seed = replay ? static_cast<unsigned>(std::stoul(replay)) : std::random_device{}();
  std::cout << "[ seed     ] QRV_ACQUISITION_KILL_SEED=" << seed << std::endl;
  SCOPED_TRACE("QRV_ACQUISITION_KILL_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);
  // Both ends are included.
  const auto between = [&](std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
  };

  int grown_past_checkpoint = 0;
  for (int round = 0; round < 6; ++round) {
    const std::uint64_t resume_at = checkpointed_bytes(checkpoint);
    const std::uint64_t block = between(64 * 1024, 4 * MiB);
    // Kills at least 3 MiB past the resume point, but never aims beyond 168 MiB, so that some 32
    // MiB are left and the copy is unlikely to finish before the signal arrives. Resuming at 30
    // MiB, the aim lies between 33 and 80 MiB.
    const std::uint64_t kill_at = std::min(kSize - 32 * MiB, resume_at + between(3 * MiB, 50 * MiB));
    std::cout << "[ kill     ] round " << round << ": resume at " << resume_at << ", block " << block
              << ", kill at " << kill_at << std::endl;
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The copy runs in a child process because SIGKILL cannot be handled: nothing is flushed or
    // cleaned up, as in a real crash.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      // Only the first count is sent. The parent reads once and then closes its end, so later
      // writes would hit a broken pipe.
      bool told = false;
      auto run = recovery::acquire_disk_image_job({source.string(), image.string(), block, true}, {},
                                                  [&](std::uint64_t done) {
                                                    if (!told) (void)!::write(report[1], &done, sizeof done);
                                                    told = true;
                                                  });
      ::_exit(run ? 0 : 1);
    }
    ::close(report[1]);
    // The first block written tells where the copy went on; the image was cut back before it.
    std::uint64_t first = 0;
    // Blocks until the child reports its first block. Without this wait the size check below could
    // see the longer image left by the previous round and kill the child before it had resumed. If
    // the child ends without writing, the read returns zero bytes and heard is false.
    const bool heard = ::read(report[0], &first, sizeof first) == static_cast<ssize_t>(sizeof first);
    ::close(report[0]);
    int status = 0;
    for (;;) {
      struct stat facts {};
      // The size is watched from outside, so the kill falls at an arbitrary moment of the child's
      // work.
      if (::stat(image.c_str(), &facts) == 0 && static_cast<std::uint64_t>(facts.st_size) >= kill_at) {
        ::kill(child, SIGKILL);
        break;
      }
      // Ends the loop if the child finished or failed by itself. It is then already reaped, the
      // later waitpid leaves status alone, and the assertion below reports that it was not killed.
      if (::waitpid(child, &status, WNOHANG) == child) break;
      ::usleep(100);
    }
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(heard) << "round " << round;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round << " was not killed";
    EXPECT_EQ(first, resume_at + block) << "round " << round << " did not go on from its checkpoint";
    // Counts the kills that fell between checkpoints; these make the next round cut the image
    // back, which is the case this test is after.
    if (fs::file_size(image) > checkpointed_bytes(checkpoint)) ++grown_past_checkpoint;
  }
  EXPECT_GT(grown_past_checkpoint, 0) << "no kill left more in the image than its checkpoint counts";

  const std::uint64_t resume_at = checkpointed_bytes(checkpoint);
  // Otherwise the last run would start from nothing and the limits on its reading would prove
  // little.
  ASSERT_GT(resume_at, 0u);
  const std::uint64_t block = between(64 * 1024, 4 * MiB);
  // This reading and the one in the first callback split the last run in two: hashing the prefixes
  // again, and copying the rest.
  const std::uint64_t before = qrv_test::bytes_read_so_far();
  std::uint64_t first = 0, read_at_first = 0;
  auto run = recovery::acquire_disk_image_job({source.string(), image.string(), block, true}, {},
                                              [&](std::uint64_t done) {
                                                if (first != 0) return;
                                                first = done;
                                                read_at_first = qrv_test::bytes_read_so_far();
                                              });
  // Taken straight after the job, before the checks below read files and add to the counter.
  const std::uint64_t read_after_first = qrv_test::bytes_read_so_far() - read_at_first;
  ASSERT_TRUE(run) << run.error().message();
  // The last run's block may be larger than what remains. Otherwise, resuming at 160 MiB with a 2
  // MiB block allows 322 MiB of reads up to the first callback and expects 38 MiB after it, each
  // with 64 KiB to spare.
  const std::uint64_t first_block = std::min(block, kSize - resume_at);
  EXPECT_EQ(first, resume_at + first_block);
  // Before the first block: the image's prefix and the source's prefix hashed again, the
  // checkpoint and that block.
  EXPECT_LE(read_at_first - before, 2 * resume_at + first_block + 64 * 1024);
  // After it: the rest of the source once (and the checkpoint, read before it is removed).
  EXPECT_GE(read_after_first, kSize - resume_at - first_block);
  EXPECT_LE(read_after_first, kSize - resume_at - first_block + 64 * 1024);
  EXPECT_EQ(run->bytes_acquired, kSize);
  EXPECT_EQ(fs::file_size(image), kSize);
  const std::string sha256 = tool_digest("sha256sum", source);
  const std::string blake3 = tool_digest("b3sum", source);
  EXPECT_EQ(run->sha256_hash, sha256);
  EXPECT_EQ(run->blake3_hash, blake3);
  // Hashing the image file independently shows that the bytes on disk, and not just the reported
  // digests, match the source after all the kills.
  EXPECT_EQ(tool_digest("sha256sum", image), sha256);
  EXPECT_EQ(tool_digest("b3sum", image), blake3);
  EXPECT_FALSE(fs::exists(checkpoint));
}

// The guard over a laid-out sysfs: disk sda with partition sda1, and the test folder's mount
// standing for a mount of sda1, so that a folder here counts as lying on sda.
TEST(SameDiskGuard, ADestinationOnTheSourcesDiskIsRefused) {
  TempDir temp;
  const fs::path sys = temp / "sys";
  // The partition's folder lies inside the disk's folder, as in the real sysfs, and that nesting
  // links sda1 to sda.
  const std::string disk_dir = "devices/pci0000:00/ata1/block/sda";
  write_file(sys / disk_dir / "dev", "8:0\n");
  write_file(sys / disk_dir / "sda1" / "dev", "8:1\n");
  write_file(sys / disk_dir / "sda1" / "partition", "1\n");
  // A second, unrelated disk, used as the source that must be accepted.
  write_file(sys / "devices/virtual/block/sdz/dev", "8:32\n");
  fs::create_directories(sys / "dev/block");
  fs::create_directories(sys / "block");
  fs::create_directories(sys / "class/block");
  // The link targets are relative to the folder holding the link: two levels up from dev/block and
  // class/block, one level up from block.
  fs::create_symlink("../../" + disk_dir, sys / "dev/block/8:0");
  fs::create_symlink("../../" + disk_dir + "/sda1", sys / "dev/block/8:1");
  fs::create_symlink("../../devices/virtual/block/sdz", sys / "dev/block/8:32");
  fs::create_symlink("../" + disk_dir, sys / "block/sda");
  fs::create_symlink("../devices/virtual/block/sdz", sys / "block/sdz");
  fs::create_symlink("../../" + disk_dir, sys / "class/block/sda");
  fs::create_symlink("../../" + disk_dir + "/sda1", sys / "class/block/sda1");
  fs::create_symlink("../../devices/virtual/block/sdz", sys / "class/block/sdz");
  // Fields in order: mount id 40, parent 1, device 8:1, root, then the mount point, which is the
  // test folder. After the dash come the file system type, its device and options.
  write_file(temp / "mountinfo", "40 1 8:1 / " + temp.path().string() + " rw - ext4 /dev/sda1 rw\n");
  corvane::storage::StorageProbe probe = corvane::storage::system_storage_probe();
  // The real mount id of the test folder would not appear in the made-up mountinfo, so the probe
  // answers 40 to select its only line.
  probe.mount_id = [](const std::string&) -> corvane::files::Errno<std::uint64_t> { return 40; };
  const corvane::storage::StorageResolver resolver(corvane::storage::BlockTopology(sys, temp / "mountinfo"), probe);
  // Checks the made-up tree first: the partition must resolve to its whole disk, or the refusals
  // below would fail for the wrong reason.
  ASSERT_EQ(resolver.topology().whole_disks(makedev(8, 1)), std::vector<std::string>{"sda"});

  corvane::storage::OpenedSource source;
  source.path = "/dev/sda";
  source.is_raw_device = true;
  source.device = makedev(8, 0);
  // Neither new nor folder exists, so the guard has to answer for a destination whose folders are
  // still to be made.
  const std::string destination = (temp / "new/folder/x.raw").string();
  // A false result means refused, with the reason in its error; a true one means the destination
  // may be written.
  auto refused = recovery::refuse_destination_on_source_storage(source, destination, "/dev/sda", destination, resolver);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Recovery source and destination cannot be the same physical device: source=/dev/sda, dest=" + destination);

  source.device = makedev(8, 32);  // another disk
  EXPECT_TRUE(recovery::refuse_destination_on_source_storage(source, destination, "/dev/sdz", destination, resolver));
  // An image file on that disk is its own storage: other blocks of the disk may be written.
  source.is_raw_device = false;
  source.path = (temp / "x.img").string();
  write_file(source.path, "image");
  // The same disk as in the refused case, so only is_raw_device being false explains the different
  // answer.
  source.device = makedev(8, 0);
  EXPECT_TRUE(recovery::refuse_destination_on_source_storage(source, destination, "x.img", destination, resolver));
}

}  // namespace
