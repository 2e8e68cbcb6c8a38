// Secure deletion on real files: the preview's counts and warnings, the shredder's passes,
// certificates and folder removal, and every refusal proved by the bytes it left unchanged.
// Mounts (tmpfs, bind, proc, overlay, an ext4 image on a loop device) are made where the test
// runs as root and skipped otherwise.
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/deletion/deletion.h"
#include "core/deletion/deletion_internal.h"
#include "tests/unit/disk_image_fixture.h"
#include "tests/unit/test_support.h"
#include "tests/helpers/test_mount.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane::deletion;
using qrv_test::read_file;
using qrv_test::sha256_hex;
using qrv_test::TestMount;
using qrv_test::write_file;
using M = SanitizationMediaType;

// Byte i is seed + 7 * i, cut to eight bits, so pattern(n, 'b') starts 98, 105, 112. Because 7 and
// 256 share no factor, the sequence runs through all 256 byte values before it repeats. No
// constant fill can therefore equal it, and content that was overwritten, moved or truncated shows
// up in a comparison or a digest.
std::string pattern(std::size_t size, char seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + static_cast<char>(i * 7));
  return out;
}

// Every file below `root` (links as their own text) with its content: what a refusal must leave.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // The result is keyed by full path, so comparing two snapshots catches a file that vanished or
  // appeared as well as one whose bytes changed. FIFOs and other special files fall through the
  // three branches and are not recorded.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The link test has to come first, because is_regular_file and is_directory follow links.
    // Asked later, a link would be recorded as the content of what it points to, and replacing the
    // link by a plain copy would go unnoticed.
    if (entry.is_symlink()) {
      out[entry.path()] = "link:" + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      out[entry.path()] = read_file(entry.path());
    } else if (entry.is_directory()) {
      out[entry.path()] = "folder";
    }
  }
  return out;
}

// The medium lookup is replaced by a fixed answer, so statuses and warnings do not depend on the
// disk the tests run on. Nothing is protected unless the caller passes a list, and tests that need
// another medium or a block map overwrite the fields afterwards.
DeletionEnvironment test_environment(ProtectedPaths protected_paths = {}) {
  DeletionEnvironment environment;
  environment.protected_paths = std::move(protected_paths);
  environment.media = [](const std::string&) { return MediaDetection{"test disk: medium not told.", M::Unknown}; };
  return environment;
}

SecureDeletionOptions shred_options(std::vector<std::string> targets) {
  SecureDeletionOptions options;
  // The phrase depends on the number of targets, so it is built before the vector is moved from on
  // the next line. Afterwards the size could read as 0 and the phrase would no longer match the
  // request. Four targets give "PERMANENTLY SHRED 4 TARGETS".
  options.confirmation_token = confirmation_phrase(targets.size());
  options.targets = std::move(targets);
  options.two_stage_confirmed = true;
  return options;
}

// Runs the job with a fresh progress record and copies that record out whether the job succeeded
// or not. A failed result carries just an error, so `seen` is how a test learns if destruction had
// begun and which certificates were already issued.
corvane::CoreResult<SecureDeletionResult> shred(const SecureDeletionOptions& options, ShredProgress* seen = nullptr,
                                       const DeletionEnvironment& environment = test_environment()) {
  ShredProgress progress;
  auto result = execute_secure_deletion_job(options, environment, progress);
  if (seen) *seen = progress;
  return result;
}

// Looks at one level and does not descend. Directory order is not specified, so the names are
// sorted before they are compared with a literal list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// ---------------------------------------------------------------------------------------
// Preview.

TEST(DeletionPreview, CountsRegularFilesAndNamesWhatItLeavesAlone) {
  qrv_test::TempDir dir;
  write_file(dir / "outside.txt", "outside");
  write_file(dir / "tree/a.txt", "alpha");
  write_file(dir / "tree/sub/b.bin", pattern(70000, 'b'));
  fs::create_directories(dir / "tree/empty");
  // The link and the FIFO sit inside the target folder, so the walk meets them rather than being
  // given them by name. Each must produce a warning and add nothing to the counts, even though the
  // link leads to a file of 7 bytes.
  fs::create_symlink(dir / "outside.txt", dir / "tree/link");
  ASSERT_EQ(::mkfifo((dir / "tree/fifo").c_str(), 0600), 0);
  fs::create_directories(dir / "empty-folder");
  const std::vector<std::string> targets = {(dir / "tree").string(), (dir / "missing").string(),
                                            (dir / "empty-folder").string(), (dir / "outside.txt").string()};
  auto preview = preview_secure_deletion_job(targets, test_environment());
  ASSERT_TRUE(preview) << preview.error().message();
  // Four targets are asked for and three come back: the missing one yields a warning and no entry.
  // The entries keep the order of the request, so index 1 is the empty folder and index 2 is
  // outside.txt.
  ASSERT_EQ(preview->targets.size(), 3u);
  EXPECT_TRUE(preview->targets[0].is_directory);
  // "alpha" is 5 bytes and b.bin is 70000, which makes 70005 for the tree. The totals further down
  // add 0 for the empty folder and 7 for outside.txt: three files and 70012 bytes.
  EXPECT_EQ(preview->targets[0].size_bytes, 70005u);
  EXPECT_TRUE(preview->targets[1].is_directory);
  EXPECT_EQ(preview->targets[1].size_bytes, 0u);
  EXPECT_FALSE(preview->targets[2].is_directory);
  EXPECT_EQ(preview->targets[2].size_bytes, 7u);
  EXPECT_EQ(preview->total_files, 3u);
  EXPECT_EQ(preview->total_bytes, 70012u);
  // The phrase counts the targets as requested, the missing one included, and not the three that
  // were found. The caller of the run builds it from its own list in the same way, so both sides
  // have to count alike.
  EXPECT_EQ(preview->confirmation_phrase, "PERMANENTLY SHRED 4 TARGETS");
  EXPECT_FALSE(preview->contains_system_paths);
  const std::vector<std::string> expected = {
      "LINK LEFT IN PLACE: '" + (dir / "tree/link").string() +
          "' is a symbolic link; it is never followed, and neither it nor what it points to is shredded.",
      "NOT A REGULAR FILE: '" + (dir / "tree/fifo").string() + "' is a device, FIFO or socket; it is left in place.",
      "Target does not exist: " + (dir / "missing").string(),
      "MEDIA DETECTION: test disk: medium not told.",
  };
  // Warnings follow the order of the targets, with the medium's line last. Just the two from
  // inside the tree can swap places, so those are sorted on their own and the rest is compared in
  // sequence. "LINK" sorts before "NOT", which is the order of `expected`.
  std::vector<std::string> sorted_head(preview->warnings.begin(), preview->warnings.begin() + 2);
  std::sort(sorted_head.begin(), sorted_head.end());  // listing order decides between the two
  EXPECT_EQ(sorted_head[0], expected[0]);
  EXPECT_EQ(sorted_head[1], expected[1]);
  EXPECT_EQ(std::vector<std::string>(preview->warnings.begin() + 2, preview->warnings.end()),
            std::vector<std::string>(expected.begin() + 2, expected.end()));

  // An empty list is an error and not an empty preview, so a caller never gets a confirmation
  // phrase for zero targets.
  auto empty = preview_secure_deletion_job({}, test_environment());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Validation error: No targets specified for secure deletion");
}

TEST(DeletionPreview, MediaLinesProtectedTargetsAndRefusedKinds) {
  qrv_test::TempDir dir;
  write_file(dir / "net/a", "1");
  write_file(dir / "ssd/b", "22");
  write_file(dir / "ssd/c", "333");
  write_file(dir / "kept/d", "4444");
  fs::create_symlink(dir / "ssd/b", dir / "link");
  ProtectedPaths protected_paths;
  // Protection is given for the folder, while the target below is a file in it. The entry for
  // kept/d must still come out as a system path, which shows that with_contents reaches what lies
  // underneath.
  protected_paths.with_contents = {(dir / "kept").string()};
  DeletionEnvironment environment = test_environment(protected_paths);
  // The answer depends on the path: files below net/ get an unknown medium and all others the SSD
  // answer. One preview therefore has to merge two different detections.
  environment.media = [](const std::string& path) {
    if (path.find("/net/") != std::string::npos) return MediaDetection{"net: not on a local disk.", M::Unknown};
    return MediaDetection{"sda: non-rotational device (no seek penalty) on SATA bus.", M::SolidStateDriveSsd};
  };
  auto preview = preview_secure_deletion_job({(dir / "net/a").string(), (dir / "ssd/b").string(),
                                              (dir / "ssd/c").string(), (dir / "kept/d").string(),
                                              (dir / "link").string()},
                                             environment);
  ASSERT_TRUE(preview) << preview.error().message();
  ASSERT_EQ(preview->targets.size(), 4u);  // the link is no entry: it would be refused
  EXPECT_TRUE(preview->targets[3].is_system_path);
  EXPECT_EQ(preview->targets[3].size_bytes, 4u);
  EXPECT_TRUE(preview->contains_system_paths);
  EXPECT_TRUE(preview->requires_elevation);
  // The first target has an unknown medium and the next three report an SSD, and the SSD is what
  // the preview as a whole reports. The three identical SSD answers must also collapse into one
  // MEDIA DETECTION line, as the expected list shows.
  EXPECT_EQ(preview->detected_media_type, M::SolidStateDriveSsd);
  const std::vector<std::string> expected = {
      "PROTECTED SYSTEM PATH DETECTED: " + (dir / "kept/d").string(),
      "SYMBOLIC LINK REFUSED: '" + (dir / "link").string() +
          "' is a link; secure deletion never follows links and will refuse this target.",
      "MEDIA DETECTION: net: not on a local disk.",
      "MEDIA DETECTION: sda: non-rotational device (no seek penalty) on SATA bus.",
      "SSD DETECTED: Overwrite cannot reliably sanitize Flash Translation Layer (FTL) wear-leveling spare blocks. "
      "ATA/NVMe Secure Erase advised for full sanitization.",
  };
  EXPECT_EQ(preview->warnings, expected);
}

TEST(DeletionPreview, HardLinksAndOtherNamesOfProtectedFilesAreNamed) {
  qrv_test::TempDir dir;
  write_file(dir / "kept/data.txt", "protected");
  write_file(dir / "elsewhere.txt", "two names");
  // elsewhere.txt ends up with three names: its own, named.txt and tree/b.txt. That is where the
  // "3 hard links" in the warnings comes from. The protected data.txt has two, its own and
  // tree/db.txt.
  fs::create_hard_link(dir / "elsewhere.txt", dir / "named.txt");
  write_file(dir / "tree/a.txt", "alpha");
  fs::create_hard_link(dir / "elsewhere.txt", dir / "tree/b.txt");  // a third name
  fs::create_hard_link(dir / "kept/data.txt", dir / "tree/db.txt");
  ProtectedPaths protected_paths;
  protected_paths.with_contents = {(dir / "kept").string()};
  auto preview = preview_secure_deletion_job({(dir / "named.txt").string(), (dir / "tree").string()},
                                             test_environment(protected_paths));
  ASSERT_TRUE(preview) << preview.error().message();
  ASSERT_EQ(preview->targets.size(), 2u);  // listed, though each would be refused
  EXPECT_EQ(preview->targets[0].path, (dir / "named.txt").string());
  EXPECT_EQ(preview->targets[0].size_bytes, 9u);
  EXPECT_FALSE(preview->targets[0].is_system_path);
  EXPECT_EQ(preview->targets[1].path, (dir / "tree").string());
  // Nothing in the tree has a protected path. It is flagged because tree/db.txt is the same inode
  // as kept/data.txt, so the comparison must go by file identity and not by name.
  EXPECT_TRUE(preview->targets[1].is_system_path);
  EXPECT_TRUE(preview->contains_system_paths);
  // Counted by name: named.txt plus the three files in the tree. named.txt and tree/b.txt are one
  // inode and still count twice, since the preview lists what was asked for even when the run
  // would refuse it.
  EXPECT_EQ(preview->total_files, 4u);
  ASSERT_EQ(preview->warnings.size(), 4u);
  EXPECT_EQ(preview->warnings[0], "HARD LINK REFUSED: '" + (dir / "named.txt").string() +
                                      "' has 3 hard links; shredding it would destroy its content under its other "
                                      "names as well, so this target will be refused.");
  // tree/db.txt also has two links but gets the protected-path warning alone, so protection takes
  // precedence over the hard link text. The tree's own wording differs as well: a linked file
  // inside a folder has the whole request refused, not just "this target".
  std::vector<std::string> inside(preview->warnings.begin() + 1, preview->warnings.begin() + 3);
  std::sort(inside.begin(), inside.end());  // listing order decides between the two
  EXPECT_EQ(inside, (std::vector<std::string>{
                        "HARD LINK REFUSED: '" + (dir / "tree/b.txt").string() +
                            "' has 3 hard links; shredding it would destroy its content under its other names as "
                            "well, so the whole request will be refused.",
                        "PROTECTED SYSTEM PATH DETECTED: " + (dir / "tree/db.txt").string(),
                    }));
  EXPECT_EQ(preview->warnings[3], "MEDIA DETECTION: test disk: medium not told.");
}

TEST(DeletionPreview, FileSystemKindsAreNamed) {
  qrv_test::TempDir dir;
  // Mounts are declared after `dir`, so they are destroyed before it and the file systems are
  // detached before the temporary folder goes. The file is written after the mount, as otherwise
  // it would lie hidden beneath the tmpfs.
  TestMount memory = TestMount::tmpfs(dir / "mem", "size=1m");
  if (!memory.ok()) GTEST_SKIP() << "mounting a tmpfs is refused here: " << std::strerror(errno);
  write_file(dir / "mem/secret.txt", "in memory");
  write_file(dir / "tree/a.txt", "alpha");
  // A tmpfs inside a folder target is treated differently from a named file on tmpfs. The named
  // file is counted and explained; the mount met during the walk is skipped whole, so other-fs.txt
  // adds nothing to the count.
  TestMount inner = TestMount::tmpfs(dir / "tree/inner", "size=1m");
  ASSERT_TRUE(inner.ok());
  write_file(dir / "tree/inner/other-fs.txt", "elsewhere");
  TestMount proc("proc", dir / "proc", "proc", 0, nullptr);
  auto preview = preview_secure_deletion_job(
      {(dir / "mem/secret.txt").string(), (dir / "tree").string(), (dir / "proc/self/status").string()},
      test_environment());
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_EQ(preview->total_files, 2u);  // the file on tmpfs and tree/a.txt
  std::vector<std::string> expected = {
      "IN-MEMORY FILE SYSTEM: '" + (dir / "mem/secret.txt").string() +
          "' is on tmpfs: its data lives in memory (and in swap, where the system swaps), not on a disk.",
      "OTHER FILE SYSTEM SKIPPED: '" + (dir / "tree/inner").string() +
          "' is a mount point (tmpfs); the walk never crosses into another file system and leaves it untouched.",
  };
  // Mounting proc can be refused even where tmpfs is allowed. The path then does not exist, and
  // the same target produces the plain missing-target warning at the same place in the list.
  if (proc.ok()) {
    expected.push_back("PSEUDO FILE SYSTEM: '" + (dir / "proc/self/status").string() +
                       "' is on a proc file system, whose files are kernel state rather than data; this target will "
                       "be refused.");
  } else {
    expected.push_back("Target does not exist: " + (dir / "proc/self/status").string());
  }
  expected.push_back("MEDIA DETECTION: test disk: medium not told.");
  EXPECT_EQ(preview->warnings, expected);
}

// ---------------------------------------------------------------------------------------
// Shredding.

TEST(DeletionShred, EveryAlgorithmDestroysTheFileAndCertifiesIt) {
  struct Case {
    ShreddingAlgorithm algorithm;
    std::uint32_t passes;
    bool verify;
    M medium;
    const char* status;
  };
  // The status follows from the medium and from whether the passes were read back, not from the
  // algorithm's name. On a magnetic disk, read-back gives VerifiedMultiPassOverwritten and its
  // absence OverwrittenUnverified. An unknown medium gets no more than a logical overwrite even
  // after three verified passes, and flash media get advisory statuses.
  const std::vector<Case> cases = {
      {ShreddingAlgorithm::ZeroOverwrite, 1, true, M::MagneticHdd, "VerifiedMultiPassOverwritten"},
      {ShreddingAlgorithm::Nist80088Clear, 1, false, M::MagneticHdd, "OverwrittenUnverified"},
      {ShreddingAlgorithm::Dod522022M, 3, true, M::Unknown, "VerifiedLogicalOverwrite"},
      {ShreddingAlgorithm::GutmannLite, 7, true, M::UsbFlashNand, "FlashMediaPartialAdvisory"},
      {ShreddingAlgorithm::CryptographicErasure, 1, true, M::SolidStateDriveSsd, "SsdTrimAdvisoryUncertain"},
  };
  for (const Case& c : cases) {
    qrv_test::TempDir dir;
    // 200000 is not a multiple of 4096: 48 full blocks make 196608 bytes and 3392 remain. The
    // passes and the read-back thus have to handle a short last piece, and the certificate must
    // give the exact size.
    const std::string content = pattern(200000, 'q');
    write_file(dir / "victim.bin", content);
    write_file(dir / "bystander.txt", "stay");
    SecureDeletionOptions options = shred_options({(dir / "victim.bin").string()});
    options.algorithm = c.algorithm;
    options.verify_passes = c.verify;
    options.media_type = c.medium;
    auto result = shred(options);
    ASSERT_TRUE(result) << result.error().message();
    // Comparing the whole listing proves more than the absence of victim.bin. A file left behind
    // under a temporary name would show up here too, and so would the loss of the neighbour.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"bystander.txt"}) << c.status;
    ASSERT_EQ(result->certificates.size(), 1u);
    const DeletionCertificate& certificate = result->certificates[0];
    EXPECT_EQ(certificate.target_path, (dir / "victim.bin").string());
    EXPECT_EQ(certificate.file_size_bytes, 200000u);
    // The certificate's digest is that of the original content, so the job has to hash the file
    // before the first pass lands on it. Once a pass has run, the value cannot be recovered.
    EXPECT_EQ(certificate.original_sha256, sha256_hex(content));
    EXPECT_EQ(certificate.passes_completed, c.passes);
    EXPECT_EQ(certificate.verification_status, c.status);
    EXPECT_EQ(certificate.operator_text, "QRV_OPERATOR");
    EXPECT_TRUE(verify_deletion_certificate_job(certificate));
    EXPECT_EQ(result->message, "Successfully shredded 1 files (200000 bytes)");
    EXPECT_EQ(result->files_shredded, 1u);
    EXPECT_EQ(result->total_bytes_shredded, 200000u);
    // The magnetic and SSD cases expect one advisory for the whole result; the unknown medium and
    // USB flash expect none. The USB case still states its limit, through the certificate's
    // status.
    EXPECT_EQ(result->media_advisories.size(), c.medium == M::MagneticHdd || c.medium == M::SolidStateDriveSsd ? 1u : 0u);
  }
}

TEST(DeletionShred, AnEmptyFileIsCertifiedAsNotVerified) {
  qrv_test::TempDir dir;
  write_file(dir / "empty", "");
  // The token is built for two targets although one does not exist. The run must check the phrase
  // against the request and not against the files it finds, or this call would be refused as a
  // mismatch.
  SecureDeletionOptions options = shred_options({(dir / "empty").string(), (dir / "missing").string()});
  options.media_type = M::MagneticHdd;
  auto result = shred(options);
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->certificates.size(), 1u);  // the missing target is passed over in silence
  EXPECT_EQ(result->certificates[0].file_size_bytes, 0u);
  // With read-back on and a magnetic medium a file with content would be certified as verified. An
  // empty file has no byte to write or read back, so the certificate must not claim a
  // verification.
  EXPECT_EQ(result->certificates[0].verification_status, "OverwrittenUnverified");
  EXPECT_FALSE(fs::exists(dir / "empty"));
}

TEST(DeletionShred, AFolderIsShreddedFileByFileAndLinksAndOtherMountsStay) {
  qrv_test::TempDir dir;
  write_file(dir / "outside.txt", "must survive");
  write_file(dir / "tree/a.txt", "alpha");
  write_file(dir / "tree/x/y/z.txt", "deep");
  write_file(dir / "tree/x/w.txt", "wide");
  write_file(dir / "tree/keep/inner.txt", "inner");
  // Two links test two dangers: one leads to a file outside the target, the other to a folder
  // inside it. Following the first would destroy outside.txt; following the second would reach x/
  // by a second route.
  fs::create_symlink(dir / "outside.txt", dir / "tree/keep/link");
  fs::create_symlink(dir / "tree/x", dir / "tree/folder-link");
  write_file(dir / "mounted/data.txt", "another file system");
  // The mount is optional here: if it is refused, the rest of the test still holds and just the
  // final listing differs. When it works, data.txt is reachable below the target folder and must
  // survive because it lies behind a mount point.
  TestMount bind = TestMount::bind(dir / "mounted", dir / "tree/bound");
  auto result = shred(shred_options({(dir / "tree").string()}));
  ASSERT_TRUE(result) << result.error().message();
  // Certificates come in the order the walk lists files, which the file system decides, so the
  // paths are sorted before the comparison. Four certificates also prove that no file was shredded
  // through folder-link a second time.
  std::vector<std::string> shredded;
  for (const auto& certificate : result->certificates) shredded.push_back(certificate.target_path);
  std::sort(shredded.begin(), shredded.end());
  const std::vector<std::string> expected = {(dir / "tree/a.txt").string(), (dir / "tree/keep/inner.txt").string(),
                                             (dir / "tree/x/w.txt").string(), (dir / "tree/x/y/z.txt").string()};
  EXPECT_EQ(shredded, expected);
  EXPECT_EQ(read_file(dir / "outside.txt"), "must survive");
  EXPECT_EQ(read_file(dir / "mounted/data.txt"), "another file system");
  EXPECT_FALSE(fs::exists(dir / "tree/x"));  // emptied folders go, deepest first
  // keep/ loses inner.txt but not its link, so it is not empty and has to stay. folder-link now
  // dangles because tree/x is gone; is_symlink looks at the link itself, so it still answers true.
  EXPECT_TRUE(fs::is_symlink(dir / "tree/keep/link"));
  EXPECT_TRUE(fs::is_symlink(dir / "tree/folder-link"));
  if (bind.ok()) {
    EXPECT_EQ(names_in(dir / "tree"), (std::vector<std::string>{"bound", "folder-link", "keep"}));
  } else {
    EXPECT_EQ(names_in(dir / "tree"), (std::vector<std::string>{"folder-link", "keep"}));
  }
}

TEST(DeletionShred, AFileNamedTwiceIsShreddedOnce) {
  qrv_test::TempDir dir;
  write_file(dir / "tree/a.txt", "alpha");
  // One file is reached in three ways: by name, through its folder, and by a path with "..". The
  // plan has to fold these into one entry, since a second attempt would find the file already
  // gone. The phrase still counts three targets.
  auto result = shred(shred_options({(dir / "tree/a.txt").string(), (dir / "tree").string(),
                                     (dir / "tree/../tree/a.txt").string()}));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->files_shredded, 1u);
  EXPECT_FALSE(fs::exists(dir / "tree"));
}

TEST(DeletionShred, ANamedTargetOnTmpfsIsShredded) {
  qrv_test::TempDir dir;
  TestMount memory = TestMount::tmpfs(dir / "mem", "size=4m");
  if (!memory.ok()) GTEST_SKIP() << "mounting a tmpfs is refused here: " << std::strerror(errno);
  write_file(dir / "mem/secret.txt", pattern(100000, 's'));
  // tmpfs alone is no ground for refusal when the file is named directly. This is the counterpart
  // of the walk, which leaves a tmpfs mounted inside a folder target alone.
  auto result = shred(shred_options({(dir / "mem/secret.txt").string()}));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->files_shredded, 1u);
  EXPECT_TRUE(names_in(dir / "mem").empty());
}

// Each refusal answers its text and leaves every byte as it was, also those of the targets
// listed before the refused one.
TEST(DeletionShred, RefusalsDestroyNothing) {
  qrv_test::TempDir dir;
  const fs::path work = dir / "work";
  // first.txt is a plain file that could be shredded without objection. Listed ahead of the bad
  // target in the cases below, it would be lost if the run destroyed targets one by one while
  // still checking the later ones.
  write_file(work / "first.txt", "listed first");
  write_file(work / "kept/data.txt", "protected");
  write_file(work / "real.txt", "what the link names");
  fs::create_symlink(work / "real.txt", work / "link");
  ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0600), 0);
  write_file(work / "folder/one.txt", "one");
  fs::create_symlink(work / "folder", work / "folder-link");
  // Other names for one content: beside it, inside a folder target, and for a protected file.
  write_file(work / "hard.txt", "two names");
  fs::create_hard_link(work / "hard.txt", work / "hard-other-name.txt");
  write_file(work / "inner-other-name.txt", "named twice");
  fs::create_directories(work / "linked");
  fs::create_hard_link(work / "inner-other-name.txt", work / "linked/inner.txt");
  write_file(work / "kept/deep/x.txt", "protected too");
  fs::create_hard_link(work / "kept/data.txt", work / "protected-link.txt");
  fs::create_directories(work / "holder");
  fs::create_hard_link(work / "kept/data.txt", work / "holder/db.txt");
  // The same protected file and folder under names that are mounts, not links.
  write_file(work / "alias.txt", "");
  // Binding a file needs an existing file to mount on, hence the empty alias.txt. These names have
  // no link that lstat could show and no extra hard link count, so device and inode are what gives
  // the protected file away.
  TestMount bound_file = TestMount::bind(work / "kept/data.txt", work / "alias.txt");
  TestMount bound_folder = TestMount::bind(work / "kept", work / "kept-alias");
  ProtectedPaths protected_paths;
  protected_paths.with_contents = {(work / "kept").string()};
  const DeletionEnvironment environment = test_environment(protected_paths);
  const std::string first = (work / "first.txt").string();
  const std::string hard_tail =
      "' has 2 hard links; shredding it would destroy its content under its other names as well. Nothing was "
      "touched.";
  // Builds the expected text from the parts that vary. `noun` is "Target" for a path that was
  // named and "File" for one found inside a folder; `how` is "is" for the protected file itself
  // and "lies inside" for something below a protected folder.
  const auto alias_refusal = [&](const std::string& noun, const fs::path& path, const char* how, const fs::path& entry) {
    return "Validation error: CRITICAL REFUSAL: " + noun + " '" + path.string() + "' " + how + " the protected '" +
           entry.string() + "' under another name (same device and inode). Refusing destructive deletion; nothing "
                            "was touched.";
  };

  struct Case {
    const char* name;
    SecureDeletionOptions options;
    std::string error;
  };
  SecureDeletionOptions wrong_phrase = shred_options({first});
  // The singular looks natural but is wrong: the phrase keeps "TARGETS" even for one, and the
  // comparison is exact. The message quotes the right phrase, so an operator can correct the
  // input.
  wrong_phrase.confirmation_token = "PERMANENTLY SHRED 1 TARGET";
  SecureDeletionOptions unconfirmed = shred_options({first});
  unconfirmed.two_stage_confirmed = false;
  // The texts also fix which check wins. The work folder holds links, a FIFO and hard-linked
  // files, yet the refusal must name the protected folder. In the "nul" case the path is valid up
  // to an embedded zero byte; handed on as a C string it would be cut to first.txt, so it has to
  // be refused as an invalid argument.
  std::vector<Case> cases = {
      {"protected", shred_options({first, (work / "kept/data.txt").string()}),
       "Validation error: CRITICAL REFUSAL: Target '" + (work / "kept/data.txt").string() +
           "' is a protected system directory. Refusing destructive deletion."},
      {"protected inside", shred_options({first, work.string()}),
       "Validation error: CRITICAL REFUSAL: Target '" + (work / "kept").string() +
           "' is a protected system directory. Refusing destructive deletion."},
      {"phrase", wrong_phrase,
       "Validation error: Confirmation phrase mismatch: type exactly \"PERMANENTLY SHRED 1 TARGETS\" to authorise "
       "shredding 1 target(s)."},
      {"unconfirmed", unconfirmed,
       "Validation error: Execution safety violation: Two-stage confirmation is required before shredding data"},
      {"link", shred_options({first, (work / "link").string()}),
       "Validation error: Target '" + (work / "link").string() +
           "' is a symbolic link; secure deletion never follows links."},
      // A trailing "/" would make lstat resolve the link.
      {"folder link", shred_options({first, (work / "folder-link").string() + "/"}),
       "Validation error: Target '" + (work / "folder-link").string() +
           "/' is a symbolic link; secure deletion never follows links."},
      {"fifo", shred_options({first, (work / "fifo").string()}),
       "Validation error: Target '" + (work / "fifo").string() +
           "' is not a regular file or folder; only regular files are shredded."},
      {"nul", shred_options({first, (work / "first.txt").string() + std::string(1, '\0') + "x"}),
       "I/O error: Invalid argument (os error 22)"},
      {"hard link", shred_options({first, (work / "hard.txt").string()}),
       "Validation error: Target '" + (work / "hard.txt").string() + hard_tail},
      {"hard link inside", shred_options({first, (work / "linked").string()}),
       "Validation error: File '" + (work / "linked/inner.txt").string() + hard_tail},
      {"protected hard link", shred_options({first, (work / "protected-link.txt").string()}),
       alias_refusal("Target", work / "protected-link.txt", "is", work / "kept/data.txt")},
      {"protected hard link inside", shred_options({first, (work / "holder").string()}),
       alias_refusal("File", work / "holder/db.txt", "is", work / "kept/data.txt")},
  };
  // These two cases need both mounts. Without them alias.txt would be an ordinary empty file and
  // kept-alias would hold nothing, so the expected refusals would not apply.
  if (bound_file.ok() && bound_folder.ok()) {
    cases.push_back({"bound protected file", shred_options({first, (work / "alias.txt").string()}),
                     alias_refusal("Target", work / "alias.txt", "is", work / "kept/data.txt")});
    // The message names kept/deep, the nearest folder above x.txt, and not kept, which is what the
    // list protects. The match is found on the containing folder's identity, so the bound name of
    // the protected tree gives no way round it.
    cases.push_back({"inside a bound protected folder", shred_options({first, (work / "kept-alias/deep/x.txt").string()}),
                     alias_refusal("Target", work / "kept-alias/deep/x.txt", "lies inside", work / "kept/deep")});
  }
  // Taken once, after the mounts are in place, and compared after each case. Since no case may
  // change anything, they all share this one reference, and it covers the targets and also the
  // files that merely share content with them.
  const auto before = snapshot(work);
  for (const Case& c : cases) {
    ShredProgress progress;
    auto result = shred(c.options, &progress, environment);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.error) << c.name;
    // An unchanged tree alone would not show when the run stopped. This flag says that the refusal
    // came during planning, before the point of no return.
    EXPECT_FALSE(progress.destruction_started) << c.name;
    EXPECT_EQ(snapshot(work), before) << c.name;
  }
  // The preview says so too: the folder holds a protected one.
  auto preview = preview_secure_deletion_job({work.string()}, environment);
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->targets.size(), 1u);
  EXPECT_TRUE(preview->targets[0].is_system_path);
  EXPECT_TRUE(preview->contains_system_paths);
  EXPECT_EQ(preview->warnings[0], "PROTECTED SYSTEM PATH DETECTED: " + (work / "kept").string());
  // The skip comes last so that the remaining cases have already been checked. The test then
  // reports that the mounted names went untried, where a plain pass would hide it.
  if (!bound_file.ok() || !bound_folder.ok())
    GTEST_SKIP() << "bind mounts are refused here, so the protected file and folder under mounted names were not tried";
}

TEST(DeletionShred, AReadOnlyFileIsRefusedBeforeAnythingIsOverwritten) {
  qrv_test::TempDir dir;
  write_file(dir / "first.txt", "listed first");
  write_file(dir / "source/locked.txt", "read-only");
  // The third argument makes the bind mount read-only. The file stays readable and its mode bits
  // look normal, so the obstacle shows itself when the file is opened for writing.
  TestMount read_only = TestMount::bind(dir / "source", dir / "ro", true);
  if (!read_only.ok()) GTEST_SKIP() << "a read-only bind mount is refused here: " << std::strerror(errno);
  const auto before = snapshot(dir.path());
  ShredProgress progress;
  auto result = shred(shred_options({(dir / "first.txt").string(), (dir / "ro/locked.txt").string()}), &progress);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "I/O error: Cannot open '" + (dir / "ro/locked.txt").string() +
                                          "' for overwriting (file locked or read-only?): Read-only file system (os "
                                          "error 30)");
  // first.txt is writable and comes first, so the run must have tried to open the later target for
  // writing before it overwrote anything. With one file handled at a time, first.txt would be gone
  // by the time error 30 appeared.
  EXPECT_FALSE(progress.destruction_started);
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(DeletionShred, AnImmutableFileInsideAFolderStopsTheRunBeforeItStarts) {
  qrv_test::TempDir dir;
  write_file(dir / "tree/a.txt", "alpha");
  write_file(dir / "tree/b.txt", "immutable");
  // Read-only access is enough for the flag calls and still works on an immutable file, which
  // refuses to be opened for writing.
  const int fd = ::open((dir / "tree/b.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // The comma expression sets the new bit between the two calls without leaving the && chain.
  // Reading the flags first keeps those the file already had, and if the read fails nothing is
  // written back.
  const bool made = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_IMMUTABLE_FL, true) &&
                    ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  // Saved at once, because later calls may change errno before the skip message is built.
  const int error = errno;
  // Runs on every way out from here, the skip and failed assertions included. It is destroyed
  // before `dir`, which matters because an immutable file cannot be unlinked and would keep the
  // temporary folder from being removed.
  struct Undo {
    int fd;
    ~Undo() {
      int current = 0;
      if (::ioctl(fd, FS_IOC_GETFLAGS, &current) == 0) {
        current &= ~FS_IMMUTABLE_FL;
        (void)::ioctl(fd, FS_IOC_SETFLAGS, &current);
      }
      ::close(fd);
    }
  } undo{fd};
  if (!made) GTEST_SKIP() << "this file system cannot mark a file immutable: " << std::strerror(error);
  const auto before = snapshot(dir.path());
  ShredProgress progress;
  auto result = shred(shred_options({(dir / "tree").string()}), &progress);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Validation error: File '" + (dir / "tree/b.txt").string() +
                                          "' is marked immutable (chattr +i); it can be neither overwritten nor "
                                          "removed. Nothing was touched.");
  EXPECT_EQ(snapshot(dir.path()), before);
}

// Sets an inode flag (FS_APPEND_FL, FS_IMMUTABLE_FL) on a file or folder and clears it again,
// so that the folder can be removed.
class ScopedFlag {
 public:
  // Opening read-only works for folders as well as files. The descriptor is kept open for the
  // destructor, so the flag can be cleared without looking the path up again. If any step fails,
  // set_ stays false and ok() reports it.
  ScopedFlag(const fs::path& path, int flag) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), flag_(flag) {
    int flags = 0;
    set_ = fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= flag, true) &&
           ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  // The flags are read again and one bit is cleared, so others that changed in the meantime
  // survive. Nothing is cleared if the constructor did not set the flag, while the descriptor is
  // closed in either case.
  ~ScopedFlag() {
    int flags = 0;
    if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~flag_;
      (void)::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would clear the flag early and close the same descriptor twice.
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;
  bool ok() const { return set_; }

 private:
  int fd_;
  int flag_;
  bool set_ = false;
};

// A folder on a file system that keeps the append-only and immutable flags: the test's own
// temporary folder when it does, else a small ext4 image on a loop device. `why` says what
// failed when neither could be had.
class FlagCapableFolder {
 public:
  // Each early return leaves root_ empty and why_ filled, which is how the caller sees that no
  // usable folder was found. Returning from a constructor still completes the object, so the
  // destructor also cleans up after a loop device was attached but could not be mounted.
  explicit FlagCapableFolder(const fs::path& work) {
    write_file(work / "probe", "");
    // The temporary ScopedFlag lives until the condition has been evaluated, so its destructor has
    // cleared the flag by the time the body runs. That order is needed: an append-only file cannot
    // be removed.
    if (ScopedFlag(work / "probe", FS_APPEND_FL).ok()) {
      fs::remove(work / "probe");
      root_ = work / "flags";
      fs::create_directories(root_);
      return;
    }
    fs::remove(work / "probe");
    // -F lets mke2fs format a plain file, which it would otherwise question because it is not a
    // block device.
    auto made = qrv_test::run_tool({"mke2fs", "-q", "-t", "ext4", "-F", (work / "ext4.img").string(), "4096"});
    if (!made.ok) {
      why_ = "mke2fs: " + made.output;
      return;
    }
    auto attached = qrv_test::run_tool({"losetup", "-f", "--show", (work / "ext4.img").string()});
    if (!attached.ok) {
      why_ = "no loop device can be made here (losetup): " + attached.output;
      return;
    }
    // losetup --show prints the chosen device followed by a newline, and the newline must not
    // become part of the path given to mount and later to losetup -d. Without a newline, find
    // returns npos and substr keeps the whole text.
    device_ = attached.output.substr(0, attached.output.find('\n'));
    mount_.emplace(device_.c_str(), work / "ext4", "ext4", 0, nullptr);
    if (!mount_->ok()) {
      why_ = std::string("mounting the ext4 image is refused here: ") + std::strerror(errno);
      return;
    }
    // A folder below the mount point is used because the root of an ext4 file system holds its own
    // lost+found, which would otherwise mix with the test's files and snapshots.
    root_ = work / "ext4/flags";
    fs::create_directories(root_);
  }
  ~FlagCapableFolder() {
    // The unmount has to come before the detach, since a mounted loop device is still in use. The
    // optional is reset by hand because members are destroyed after this body has run, which would
    // be too late.
    mount_.reset();
    if (!device_.empty()) (void)qrv_test::run_tool({"losetup", "-d", device_});
  }
  FlagCapableFolder(const FlagCapableFolder&) = delete;
  FlagCapableFolder& operator=(const FlagCapableFolder&) = delete;
  const fs::path& root() const { return root_; }
  const std::string& why() const { return why_; }

 private:
  fs::path root_;
  std::string why_;
  std::string device_;
  std::optional<TestMount> mount_;
};

// Append-only and immutable files and folders are found while planning, so a request whose
// third file is marked destroys nothing (the first two files included).
TEST(DeletionShred, MarkedFilesAndFoldersDestroyNothing) {
  qrv_test::TempDir dir;
  FlagCapableFolder flag_folder(dir.path());
  if (flag_folder.root().empty()) GTEST_SKIP() << "no file system here keeps inode flags: " << flag_folder.why();
  const fs::path work = flag_folder.root();
  write_file(work / "one.txt", "first");
  write_file(work / "two.txt", "second");
  write_file(work / "append-only.log", "third, append-only");
  write_file(work / "immutable.txt", "third, immutable");
  write_file(work / "tree/a.txt", "alpha");
  write_file(work / "tree/sub/append-only.log", "inside a folder target");
  write_file(work / "locked-folder/inner.txt", "in an append-only folder");
  write_file(work / "frozen-folder/inner.txt", "in an immutable folder");
  // The flags go on after all files are written, because an immutable folder takes no new entries.
  // These objects are also declared after flag_folder, so their descriptors are closed before it
  // unmounts; an open one would keep the file system busy.
  ScopedFlag append_file(work / "append-only.log", FS_APPEND_FL);
  ScopedFlag immutable_file(work / "immutable.txt", FS_IMMUTABLE_FL);
  ScopedFlag append_inside(work / "tree/sub/append-only.log", FS_APPEND_FL);
  ScopedFlag append_folder(work / "locked-folder", FS_APPEND_FL);
  ScopedFlag immutable_folder(work / "frozen-folder", FS_IMMUTABLE_FL);
  ASSERT_TRUE(append_file.ok() && immutable_file.ok() && append_inside.ok() && append_folder.ok() &&
              immutable_folder.ok());
  const std::string one = (work / "one.txt").string();
  const std::string two = (work / "two.txt").string();
  // Two endings, because the harm differs. A marked file can be neither overwritten nor removed. A
  // file in a marked folder could be overwritten but its name would stay, leaving a ruined file
  // that was never deleted.
  const std::string file_tail = "; it can be neither overwritten nor removed. Nothing was touched.";
  const std::string folder_tail = "; the files in it could be overwritten but never removed. Nothing was touched.";
  struct Case {
    std::vector<std::string> targets;
    std::string error;
  };
  // The fourth case names an unmarked file and must still be refused for its parent's flag. The
  // third finds the mark two levels down in a folder target. With one.txt and two.txt in front,
  // the plan has to look at everything before the first pass.
  const std::vector<Case> cases = {
      {{one, two, (work / "append-only.log").string()},
       "Validation error: Target '" + (work / "append-only.log").string() + "' is marked append-only (chattr +a)" +
           file_tail},
      {{one, two, (work / "immutable.txt").string()},
       "Validation error: Target '" + (work / "immutable.txt").string() + "' is marked immutable (chattr +i)" +
           file_tail},
      {{one, two, (work / "tree").string()},
       "Validation error: File '" + (work / "tree/sub/append-only.log").string() +
           "' is marked append-only (chattr +a)" + file_tail},
      {{one, two, (work / "locked-folder/inner.txt").string()},
       "Validation error: Folder '" + (work / "locked-folder").string() + "' is marked append-only (chattr +a)" +
           folder_tail},
      {{one, two, (work / "frozen-folder").string()},
       "Validation error: Folder '" + (work / "frozen-folder").string() + "' is marked immutable (chattr +i)" +
           folder_tail},
  };
  const auto before = snapshot(work);
  for (const Case& c : cases) {
    ShredProgress progress;
    auto result = shred(shred_options(c.targets), &progress);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error().message(), c.error);
    EXPECT_FALSE(progress.destruction_started) << c.error;
    EXPECT_EQ(snapshot(work), before) << c.error;
  }
}

// An overlay's lower layer keeps its bytes whatever is written above it: every target on one
// is refused, and the preview says so.
TEST(DeletionShred, AnOverlayTargetIsRefusedAndThePreviewSaysSo) {
  qrv_test::TempDir dir;
  write_file(dir / "lower/old.txt", "bytes in the lower layer");
  write_file(dir / "lower/tree/x.txt", "also below");
  fs::create_directories(dir / "upper");
  fs::create_directories(dir / "overlay-work");
  // An overlay needs its upper and work folders on the same file system, with the work folder kept
  // for the kernel's own use. Both lie in `dir`, and the lower layer was filled before the mount.
  const std::string layers = "lowerdir=" + (dir / "lower").string() + ",upperdir=" + (dir / "upper").string() +
                             ",workdir=" + (dir / "overlay-work").string();
  TestMount overlay("qrv-test", dir / "merged", "overlay", 0, layers.c_str());
  if (!overlay.ok()) GTEST_SKIP() << "the kernel refuses an overlay mount here: " << std::strerror(errno);
  write_file(dir / "merged/new.txt", "written through the overlay");  // lands in the upper layer
  write_file(dir / "plain.txt", "not on the overlay");
  const std::vector<std::string> targets = {(dir / "merged/old.txt").string(), (dir / "merged/tree").string(),
                                            (dir / "merged/new.txt").string()};
  const auto overlay_warning = [](const std::string& path) {
    return "OVERLAY FILE SYSTEM: '" + path +
           "' is on an overlay file system, whose lower layer keeps the original bytes whatever is written above "
           "it; overwriting cannot destroy them, so this target will be refused.";
  };
  auto preview = preview_secure_deletion_job(targets, test_environment());
  ASSERT_TRUE(preview) << preview.error().message();
  // Refused targets get no entry, so the list is empty although all three exist. new.txt is
  // included even though its bytes lie in the upper layer alone: the rule goes by file system and
  // not by where a given file is stored.
  EXPECT_TRUE(preview->targets.empty());
  EXPECT_EQ(preview->warnings, (std::vector<std::string>{overlay_warning(targets[0]), overlay_warning(targets[1]),
                                                         overlay_warning(targets[2])}));

  // The layers are compared directly and not through the merged view. Writing to old.txt through
  // the overlay would copy it into the upper layer and leave the lower one as it was, so the upper
  // snapshot is what would reveal an attempted overwrite.
  const auto lower = snapshot(dir / "lower");
  const auto upper = snapshot(dir / "upper");
  const auto plain = read_file(dir / "plain.txt");
  for (const std::string& target : targets) {
    ShredProgress progress;
    auto result = shred(shred_options({(dir / "plain.txt").string(), target}), &progress);
    ASSERT_FALSE(result) << target;
    EXPECT_EQ(result.error().message(),
              "Validation error: Target '" + target +
                  "' is on an overlay file system, whose lower layer keeps the original bytes whatever is written "
                  "above it; overwriting cannot destroy them. Nothing was touched.");
    EXPECT_FALSE(progress.destruction_started) << target;
    EXPECT_EQ(snapshot(dir / "lower"), lower) << target;
    EXPECT_EQ(snapshot(dir / "upper"), upper) << target;
    EXPECT_EQ(read_file(dir / "plain.txt"), plain) << target;
  }
}

TEST(DeletionShred, ATargetThatBecameALinkSinceThePreviewIsRefused) {
  qrv_test::TempDir dir;
  write_file(dir / "target.txt", "previewed");
  write_file(dir / "precious.txt", "never to be touched");
  auto preview = preview_secure_deletion_job({(dir / "target.txt").string()}, test_environment());
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->targets.size(), 1u);
  // The name stays the same while what it stands for changes. The run has to look at the target
  // anew and refuse the link, or it would carry the passes over to precious.txt.
  fs::remove(dir / "target.txt");
  fs::create_symlink(dir / "precious.txt", dir / "target.txt");
  auto result = shred(shred_options({(dir / "target.txt").string()}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Validation error: Target '" + (dir / "target.txt").string() +
                                          "' is a symbolic link; secure deletion never follows links.");
  EXPECT_EQ(read_file(dir / "precious.txt"), "never to be touched");
  EXPECT_TRUE(fs::is_symlink(dir / "target.txt"));
}

TEST(DeletionShred, APseudoFileSystemTargetIsRefused) {
  qrv_test::TempDir dir;
  TestMount proc("proc", dir / "proc", "proc", 0, nullptr);
  if (!proc.ok()) GTEST_SKIP() << "mounting proc is refused here: " << std::strerror(errno);
  ShredProgress progress;
  // proc shows this entry as a regular file, so the check on file kind would let it through.
  // Writing to it sets the host name in the kernel, which is why the refusal has to come from the
  // file system's type.
  auto result = shred(shred_options({(dir / "proc/sys/kernel/hostname").string()}), &progress);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Validation error: Target '" + (dir / "proc/sys/kernel/hostname").string() +
                                          "' is on a proc file system, whose files are kernel state; it is never "
                                          "shredded.");
  EXPECT_FALSE(progress.destruction_started);
}

TEST(DeletionShred, AFailurePartWayKeepsTheCertificatesIssuedSoFar) {
  // The second file is opened for writing after the plan looked at it (here by the test
  // itself), which only the step that takes the file can see.
  qrv_test::TempDir dir;
  write_file(dir / "first.txt", "first");
  write_file(dir / "second.txt", "second");
  write_file(dir / "third.txt", "third");
  // The descriptor is held and never written to; that it could be used for writing is enough for
  // the refusal. The planning step lets the file pass, so the run starts and fails on reaching the
  // second target.
  const int writer = ::open((dir / "second.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ShredProgress progress;
  auto result = shred(shred_options({(dir / "first.txt").string(), (dir / "second.txt").string(),
                                     (dir / "third.txt").string()}),
                      &progress);
  ::close(writer);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Validation error: Target '" + (dir / "second.txt").string() +
                                          "' is open in another process, which may be writing to it; a file that is "
                                          "being written cannot be certified as destroyed. Nothing was touched.");
  // Unlike the refusals made while planning, this run has already destroyed something. The error
  // result cannot carry the certificate for first.txt, so the progress record is the one place
  // where it survives.
  EXPECT_TRUE(progress.destruction_started);
  ASSERT_EQ(progress.certificates.size(), 1u);
  EXPECT_EQ(progress.certificates[0].target_path, (dir / "first.txt").string());
  EXPECT_FALSE(fs::exists(dir / "first.txt"));
  EXPECT_EQ(read_file(dir / "second.txt"), "second");
  // The run stops at the first failure and does not go on to later targets, although third.txt
  // could have been shredded.
  EXPECT_EQ(read_file(dir / "third.txt"), "third");
}

// A preview resolves each target once; a run acts on it only while every folder of that
// resolved path is still the folder the preview saw. Any folder above the file swapped for a
// link to a look-alike tree is refused by name, and the look-alike stays whole.
TEST(DeletionShred, AFolderSwappedOnThePathSinceThePreviewIsRefused) {
  const char* const levels[] = {"user/dir/sub", "user/dir", "user"};  // parent, grandparent, above
  for (std::size_t level = 0; level < std::size(levels); ++level) {
    SCOPED_TRACE(levels[level]);
    qrv_test::TempDir dir;
    // The temporary folder may itself be reached through a link. Resolving it first makes the
    // paths built here equal to the resolved ones in the messages.
    const fs::path base = fs::canonical(dir.path()) / "w";
    const std::string target = (base / "user/dir/sub/notes.txt").string();
    write_file(target, "previewed");
    const fs::path swapped = base / levels[level];
    // The part of the target below the swapped folder: notes.txt for level 0, sub/notes.txt for
    // level 1 and dir/sub/notes.txt for level 2. Creating it below the victim makes the old path
    // lead to a real file after the swap, so a run that trusted the path would find something to
    // destroy.
    const fs::path rest = fs::path(target).lexically_relative(swapped);
    const fs::path victim = fs::canonical(dir.path()) / "victim";
    write_file(victim / rest, "never to be touched");
    for (const bool whole_folder : {false, true}) {
      SCOPED_TRACE(whole_folder ? "folder target" : "file target");
      if (whole_folder && level == 0) continue;  // the folder target itself made a link: refused as a link
      const std::string named = whole_folder ? (base / "user/dir/sub").string() : target;
      DeletionEnvironment environment = test_environment();
      // The record of what the preview saw lives in the environment, so the preview and the run
      // must be given the same one. With separate environments the run would have nothing to
      // compare the path against.
      environment.previews = std::make_shared<PreviewRecords>();
      ASSERT_TRUE(preview_secure_deletion_job({named}, environment));
      // Resolved before the swap, so that it holds the original chain of folders. open_chain is
      // tested with it further down and has to notice the change by itself, without the job around
      // it.
      auto recorded = corvane::deletion::detail::resolve_target(named);
      ASSERT_TRUE(recorded);
      // The original tree is moved aside and not deleted, so it can be put back for the next round
      // and its content checked.
      fs::rename(swapped, swapped.string() + ".moved");
      fs::create_directory_symlink(victim, swapped);

      ShredProgress progress;
      auto result = shred(shred_options({named}), &progress, environment);
      ASSERT_FALSE(result);
      // The message names the folder that was swapped and not just the target, so an operator can
      // see where on the path the change happened.
      EXPECT_EQ(result.error().message(),
                "Validation error: Target '" + named + "' changed since the preview: '" + swapped.string() +
                    "' on its path is no longer what the preview saw (moved, replaced or made a link). Nothing of "
                    "this target was touched.");
      EXPECT_FALSE(progress.destruction_started);
      // The run's own walk from "/" stops at the same folder.
      auto walked = corvane::deletion::detail::open_chain(recorded->folder);
      ASSERT_FALSE(walked);
      EXPECT_EQ(walked.error().folder, swapped.string());
      EXPECT_EQ(read_file(victim / rest), "never to be touched");
      // Removes the link and not the tree behind it, after which the original folder returns to
      // its name. The second round of the loop relies on this starting state.
      fs::remove(swapped);
      fs::rename(swapped.string() + ".moved", swapped);
      EXPECT_EQ(read_file(target), "previewed");
    }
  }
}

// A file another process holds open for writing is never overwritten or certified: its
// writer's lines could land after a pass and survive.
TEST(DeletionShred, AFileAnotherProcessIsAppendingToIsRefused) {
  qrv_test::TempDir dir;
  const fs::path log = dir / "busy.log";
  write_file(log, "first line\n");
  // The pipe tells the parent that the child has opened the file and written a line. Without it
  // the run could start before there was a writer and shred the file with good reason.
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves by _exit or by the signal and never returns from this block. A normal return
  // would run the destructors and the rest of the test a second time in the child.
  if (child == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0) ::_exit(1);
    const char line[] = "appended line\n";
    if (::write(fd, line, sizeof line - 1) < 0) ::_exit(1);
    (void)::write(ready[1], "r", 1);
    // Appends about once a millisecond until it is killed, so the file is open and growing during
    // the whole run. The length leaves out the terminating zero of the array.
    for (;;) {
      if (::write(fd, line, sizeof line - 1) < 0) ::_exit(1);
      const timespec pause{0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
  }
  ::close(ready[1]);
  char mark = 0;
  // The parent closed its own write end just before. If the child dies early, the last writer is
  // gone and read returns 0, which fails the test at once; with that end still open it would wait
  // forever.
  ASSERT_EQ(::read(ready[0], &mark, 1), 1) << "the appending child started";
  ::close(ready[0]);
  ShredProgress progress;
  auto result = shred(shred_options({log.string()}), &progress);
  ::kill(child, SIGKILL);
  // The child is killed and reaped before the first assertion on the result, so a failing check
  // leaves no process behind. It also means the log has stopped growing when it is read at the
  // end.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Validation error: Target '" + log.string() +
                                          "' is open in another process, which may be writing to it; a file that is "
                                          "being written cannot be certified as destroyed. Nothing was touched.");
  EXPECT_FALSE(progress.destruction_started);
  EXPECT_TRUE(read_file(log).starts_with("first line\nappended line\n"));
}

// The block map before and after the passes, as FIEMAP answered it on real file systems:
// only an overwrite that landed on the blocks that held the content keeps an in-place status.
TEST(DeletionShred, RecordedBlockMapsDecideWhatTheCertificateClaims) {
  constexpr std::uint32_t kLast = 0x1, kEncoded = 0x8, kShared = 0x2000;
  // The fields are the offset in the file, the place on the device, the length and the flags.
  // `home` lies at 1 MiB and `elsewhere` at 5 MiB, both 8192 bytes long, so they differ in nothing
  // but the place.
  const FileExtent home{0, 1u << 20, 8192, kLast};
  const FileExtent elsewhere{0, 5u << 20, 8192, kLast};
  const std::string verified_magnetic =
      "MAGNETIC MEDIA DISCLOSURE: Every overwrite pass was read back and matched the written pattern. Physical "
      "track remapping (bad sectors relocated by drive firmware) is inaccessible to operating system sector writes.";
  const std::string moved =
      "NOT OVERWRITTEN IN PLACE: The file system placed the overwrite passes in other blocks than the ones that held "
      "the content (the file's block map changed during the run); the earlier blocks were not overwritten and stay "
      "on the device until they are reused. Logical overwrite only.";
  const std::string shared =
      "SHARED BLOCKS DISCLOSURE: Blocks of this file were shared with another file (a reflink copy or a snapshot). "
      "The overwrite gave this file new blocks; the shared blocks, with the original content, remain reachable "
      "through the other file. Logical overwrite only.";
  using Map = std::optional<std::vector<FileExtent>>;
  struct Case {
    const char* name;
    Map before, after;
    std::string status;
    std::vector<std::string> disclosures;
  };
  // One run of 8192 bytes at 1 MiB and two of 4096 bytes, at 1 MiB and 1 MiB + 4096, cover the
  // same blocks and count as in place. A missing map takes nothing away from the claim. Encoded
  // extents do, even at an unchanged address, and so does the shared flag in the first map.
  const std::vector<Case> cases = {
      {"in place", Map{{home}}, Map{{home}}, "VerifiedMultiPassOverwritten", {verified_magnetic}},
      {"split the same way twice", Map{{home}},
       Map{{{0, 1u << 20, 4096, 0}, {4096, (1u << 20) + 4096, 4096, kLast}}}, "VerifiedMultiPassOverwritten",
       {verified_magnetic}},
      {"no block map", std::nullopt, std::nullopt, "VerifiedMultiPassOverwritten", {verified_magnetic}},
      {"moved", Map{{home}}, Map{{elsewhere}}, "VerifiedLogicalOverwrite", {verified_magnetic, moved}},
      {"compressed", Map{{{0, 1u << 20, 8192, kLast | kEncoded}}}, Map{{{0, 1u << 20, 8192, kLast | kEncoded}}},
       "VerifiedLogicalOverwrite", {verified_magnetic, moved}},
      {"shared", Map{{{0, 1u << 20, 8192, kLast | kShared}}}, Map{{home}}, "VerifiedLogicalOverwrite",
       {verified_magnetic, shared}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qrv_test::TempDir dir;
    write_file(dir / "file.bin", pattern(8192, 'f'));
    DeletionEnvironment environment = test_environment();
    std::size_t asked = 0;
    // The first question is answered with the map from before the passes and later ones with the
    // map from after. The descriptor passed in is ignored, which lets recorded maps stand for file
    // systems the test machine does not have.
    environment.extents = [&](int) { return asked++ == 0 ? c.before : c.after; };
    auto preview = preview_secure_deletion_job({(dir / "file.bin").string()}, environment);
    ASSERT_TRUE(preview);
    const bool warned = std::any_of(preview->warnings.begin(), preview->warnings.end(), [](const std::string& w) {
      return w.starts_with("SHARED BLOCKS: ");
    });
    EXPECT_EQ(warned, std::string(c.name) == "shared");
    // The preview has already asked for the map once. Without the reset the run's first question
    // would get the `after` map, and the moved and shared cases would look unchanged.
    asked = 0;
    SecureDeletionOptions options = shred_options({(dir / "file.bin").string()});
    // The magnetic medium is the one whose verified status claims an overwrite in place. It is set
    // here so that a downgrade to VerifiedLogicalOverwrite can come from the block map alone.
    options.media_type = M::MagneticHdd;
    auto result = shred(options, nullptr, environment);
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_EQ(result->certificates.size(), 1u);
    EXPECT_EQ(result->certificates[0].verification_status, c.status);
    EXPECT_EQ(result->certificates[0].limitations_disclosed, c.disclosures);
    EXPECT_TRUE(verify_deletion_certificate_job(result->certificates[0]));
    EXPECT_FALSE(fs::exists(dir / "file.bin"));
  }
}

// A sparse file on a nearly full file system: only its allocated extents are overwritten, so
// the run neither fills the disk nor fails, and the certificate says what the holes were.
TEST(DeletionShred, ASparseFileIsOverwrittenWhereItHoldsData) {
  qrv_test::TempDir dir;
  TestMount small = TestMount::tmpfs(dir / "small", "size=512k");
  if (!small.ok()) GTEST_SKIP() << "mounting a tmpfs is refused here: " << std::strerror(errno);
  const fs::path sparse = dir / "small/sparse.bin";
  {
    const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate gives the file a length of 64 MiB without allocating storage, on a file system of
    // 512 KiB. A pass over the full length would run out of space, so success proves that the
    // holes were left alone.
    ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
    const std::string marker = pattern(4096, 'm');
    // One piece of 4096 bytes at offset 1 MiB is the file's only data. Where pages are 4 KiB it
    // fills exactly one, so a single page is allocated.
    ASSERT_EQ(::pwrite(fd, marker.data(), marker.size(), 1 << 20), 4096);
    ::close(fd);
  }
  SecureDeletionOptions options = shred_options({sparse.string()});
  options.algorithm = ShreddingAlgorithm::Dod522022M;
  auto result = shred(options);
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->certificates.size(), 1u);
  const DeletionCertificate& certificate = result->certificates[0];
  // The certificate gives the file's length of 67108864 bytes and not the amount that was written.
  // The sparse disclosure supplies the difference.
  EXPECT_EQ(certificate.file_size_bytes, 64u << 20);
  EXPECT_EQ(certificate.verification_status, "VerifiedLogicalOverwrite");
  ASSERT_EQ(certificate.limitations_disclosed.size(), 2u);
  // 67108864 bytes in all less the 4096 that were written leaves 67104768 bytes of holes.
  EXPECT_EQ(certificate.limitations_disclosed[1],
            "SPARSE FILE DISCLOSURE: 67104768 of the file's 67108864 bytes were holes, which hold no data on the "
            "storage; only the allocated extents were overwritten.");
  EXPECT_FALSE(fs::exists(sparse));
}

// A small file system of `type` in a loop image (sparse, `megabytes` long), mounted below
// `work`; `root` is empty and `why` says why when any step is refused here.
class LoopFileSystem {
 public:
  // Works in stages: image, format, loop device, mount. The first one refused leaves root_ empty
  // and why_ set. device_ is stored before the mount is tried, so the destructor detaches the
  // device even if the mount fails.
  LoopFileSystem(const fs::path& work, const std::string& type, int megabytes) {
    const fs::path image = work / (type + ".img");
    {
      const int fd = ::open(image.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      // The cast comes before the shift, so the size is computed in off_t and a large image cannot
      // overflow int. 128 becomes 134217728 bytes. The image is sparse and takes up disk space
      // just where the file system writes.
      if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(megabytes) << 20) != 0) {
        why_ = "cannot make the image: " + std::string(std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return;
      }
      ::close(fd);
    }
    auto made = qrv_test::run_tool({"mkfs." + type, "-q", "-f", image.string()});
    if (!made.ok) {
      why_ = "mkfs." + type + ": " + made.output;
      return;
    }
    auto attached = qrv_test::run_tool({"losetup", "-f", "--show", image.string()});
    if (!attached.ok) {
      why_ = "no loop device can be made here (losetup): " + attached.output;
      return;
    }
    device_ = attached.output.substr(0, attached.output.find('\n'));
    mount_.emplace(device_.c_str(), work / type, type.c_str(), 0, nullptr);
    if (!mount_->ok()) {
      why_ = "mounting the " + type + " image is refused here: " + std::strerror(errno);
      return;
    }
    root_ = work / type;
  }
  ~LoopFileSystem() {
    // Unmounting first frees the loop device, which can then be detached. device_ is empty if
    // losetup never ran or failed, and then there is nothing to detach.
    mount_.reset();
    if (!device_.empty()) (void)qrv_test::run_tool({"losetup", "-d", device_});
  }
  LoopFileSystem(const LoopFileSystem&) = delete;
  LoopFileSystem& operator=(const LoopFileSystem&) = delete;
  const fs::path& root() const { return root_; }
  const std::string& why() const { return why_; }

 private:
  fs::path root_;
  std::string why_;
  std::string device_;
  std::optional<TestMount> mount_;
};

// On real copy-on-write storage: a btrfs file, and a file reflinked to another on xfs and on
// btrfs. The certificate claims a logical overwrite only, with the reason; the preview warns
// of the shared blocks, and the other file keeps its content.
TEST(DeletionShred, CopyOnWriteAndReflinkedFilesAreCertifiedAsLogicalOverwrites) {
  for (const std::string type : {"btrfs", "xfs"}) {
    SCOPED_TRACE(type);
    qrv_test::TempDir dir;
    LoopFileSystem storage(dir.path(), type, type == "xfs" ? 320 : 128);
    if (storage.root().empty()) GTEST_SKIP() << "no " << type << " file system could be had here: " << storage.why();
    const fs::path original = storage.root() / "marker.bin";
    const fs::path copy = storage.root() / "copy.bin";
    const std::string content = pattern(256 << 10, 'c');
    write_file(original, content);
    {
      const int from = ::open(original.c_str(), O_RDONLY | O_CLOEXEC);
      const int to = ::open(copy.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      ASSERT_GE(from, 0);
      ASSERT_GE(to, 0);
      // FICLONE makes the copy share the original's blocks instead of duplicating the data. The
      // sync that follows writes everything out, so the block map read next describes what is on
      // the device.
      ASSERT_EQ(::ioctl(to, FICLONE, from), 0) << std::strerror(errno);
      ::close(from);
      ::close(to);
      ::sync();
    }
    DeletionEnvironment environment = test_environment();
    // Here the real map is asked for through FIEMAP, in contrast to the recorded answers of the
    // earlier test. The shared flag must come from the file system itself.
    environment.extents = fiemap_extents;
    auto preview = preview_secure_deletion_job({original.string()}, environment);
    ASSERT_TRUE(preview);
    EXPECT_NE(std::find(preview->warnings.begin(), preview->warnings.end(),
                        "SHARED BLOCKS: '" + original.string() +
                            "' shares blocks with another file (a reflink copy or a snapshot); overwriting gives this "
                            "file new blocks, and the original content stays readable through the other file."),
              preview->warnings.end());
    SecureDeletionOptions options = shred_options({original.string()});
    options.algorithm = ShreddingAlgorithm::Dod522022M;
    options.media_type = M::MagneticHdd;
    auto result = shred(options, nullptr, environment);
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_EQ(result->certificates.size(), 1u);
    const DeletionCertificate& certificate = result->certificates[0];
    EXPECT_EQ(certificate.verification_status, "VerifiedLogicalOverwrite");
    const auto& disclosures = certificate.limitations_disclosed;
    // Compares beginnings because the disclosures go on with longer text, and searches the whole
    // list because the two file systems do not give the same set.
    const auto has = [&](std::string_view start) {
      return std::any_of(disclosures.begin(), disclosures.end(),
                         [&](const std::string& text) { return text.starts_with(start); });
    };
    EXPECT_TRUE(has("SHARED BLOCKS DISCLOSURE: "));
    // Compared with the type so that one line tests both directions: btrfs must carry the
    // copy-on-write disclosure and xfs must not. On xfs the downgrade to a logical overwrite comes
    // from the shared blocks alone.
    EXPECT_EQ(has("COPY-ON-WRITE DISCLOSURE: The file lies on a btrfs file system"), type == "btrfs");
    // This is the fact the disclosure warns of: the passes went to new blocks for the original,
    // and the old content can still be read in full through the copy.
    EXPECT_EQ(read_file(copy), content);
    EXPECT_FALSE(fs::exists(original));

    // Not shared, on btrfs: still written elsewhere by the file system itself.
    if (type == "btrfs") {
      // Written again as a new file with blocks of its own, since the earlier one was removed.
      // Nothing is shared this time, so the logical status must follow from btrfs writing changes
      // to other places. The options can be reused because the path and the number of targets are
      // the same.
      write_file(original, content);
      auto plain = shred(options, nullptr, environment);
      ASSERT_TRUE(plain) << plain.error().message();
      EXPECT_EQ(plain->certificates.at(0).verification_status, "VerifiedLogicalOverwrite");
      EXPECT_TRUE(plain->certificates.at(0).limitations_disclosed.at(1).starts_with(
          "COPY-ON-WRITE DISCLOSURE: The file lies on a btrfs file system"));
    }
  }
}

TEST(DeletionShred, Sha256OfAFileAndNoLinkFollowed) {
  qrv_test::TempDir dir;
  write_file(dir / "f", "abc");
  fs::create_symlink(dir / "f", dir / "l");
  auto digest = sha256_file_hex((dir / "f").string());
  ASSERT_TRUE(digest);
  // The published SHA-256 test value for "abc", which checks the function against the standard and
  // not against the tests' own helper.
  EXPECT_EQ(*digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The link points to the file just hashed, so the failure can come from nothing but the link.
  // Following it would put the digest of another file on a certificate.
  EXPECT_FALSE(sha256_file_hex((dir / "l").string()));
}

}  // namespace
