// The integrity drill: distinct digests across snapshots, changed, missing and malformed
// blobs, and manifests the listing cannot read.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/backup/backup.h"
#include "core/records/backup_records.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace backup = corvane::backup;
using qrv_test::TempDir;
using qrv_test::write_file;

struct Counts {
  std::uint64_t snapshots, checked, healthy, corrupted, missing;
  bool healthy_repo;
};

class BackupDrillTest : public ::testing::Test {
 protected:
  fs::path repo() const { return dir_ / "repo"; }
  fs::path src() const { return dir_ / "src"; }

  std::string snapshot() {
    auto made = backup::create_backup_job({repo().native(), src().native(), "t"});
    EXPECT_TRUE(made) << made.error().message();
    return made ? made->snapshot_id : "";
  }
  void expect(const Counts& want) {
    auto report = backup::verify_backup_integrity_job(repo());
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->repository_path, repo().native());
    EXPECT_EQ(report->verified_snapshots, want.snapshots);
    EXPECT_EQ(report->total_blobs_checked, want.checked);
    EXPECT_EQ(report->healthy_blobs, want.healthy);
    EXPECT_EQ(report->corrupted_blobs, want.corrupted);
    EXPECT_EQ(report->missing_blobs, want.missing);
    EXPECT_EQ(report->is_healthy, want.healthy_repo);
  }
  fs::path blob_of(const std::string& id, const std::string& relative) {
    const auto manifest = backup::load_snapshot_manifest(repo(), id).value();
    for (const auto& entry : manifest.entries) {
      if (entry.relative_path == relative) return backup::blob_path(repo(), entry.blake3_hash);
    }
    return {};
  }

  TempDir dir_;
};

TEST_F(BackupDrillTest, CountsDistinctDigestsAndFindsChangedAndMissingBlobs) {
  expect({0, 0, 0, 0, 0, true});  // no repository at all
  for (int i = 0; i < 10; ++i) write_file(src() / ("f" + std::to_string(i)), std::string(70000 + i, 'a' + i));
  write_file(src() / "copy", std::string(70000, 'a'));  // same content as f0: one blob
  const std::string id = snapshot();
  snapshot();
  snapshot();
  expect({3, 10, 10, 0, 0, true});

  const fs::path changed = blob_of(id, "f3");
  std::string bytes = qrv_test::read_file(changed);
  bytes[bytes.size() / 2] ^= 1;
  write_file(changed, bytes);
  expect({3, 10, 9, 1, 0, false});

  fs::remove(blob_of(id, "f4"));
  expect({3, 10, 8, 1, 1, false});

  // A folder under a blob's name is no blob.
  const fs::path folder = blob_of(id, "f5");
  fs::remove(folder);
  fs::create_directory(folder);
  expect({3, 10, 7, 1, 2, false});
}

TEST_F(BackupDrillTest, ATruncatedBlobIsReportedUntilTheNextSnapshotRewritesIt) {
  write_file(src() / "a", "alpha content");
  write_file(src() / "big", std::string(200 * 1024, 'b'));  // stored in several pieces
  const std::string first = snapshot();
  fs::resize_file(blob_of(first, "a"), 5);
  fs::resize_file(blob_of(first, "big"), 0);
  expect({1, 2, 0, 2, 0, false});

  // The next snapshot of the same content does not trust blobs of the wrong size: it writes
  // them again, and both snapshots can be restored.
  auto second = backup::create_backup_job({repo().native(), src().native(), "t"});
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->unique_bytes, 13u + 200 * 1024);
  expect({2, 2, 2, 0, 0, true});
  for (const std::string& id : {first, second->snapshot_id}) {
    SCOPED_TRACE(id);
    const fs::path dest = dir_ / ("dest-" + id);
    auto restored = backup::restore_backup_job({repo().native(), id, dest.native(), "skip_existing", std::nullopt});
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(qrv_test::read_file(dest / "a"), "alpha content");
    EXPECT_EQ(qrv_test::read_file(dest / "big"), std::string(200 * 1024, 'b'));
  }
  for (const auto& entry : fs::recursive_directory_iterator(repo())) {
    EXPECT_FALSE(entry.path().filename().native().starts_with(".")) << entry.path();
  }
}

TEST_F(BackupDrillTest, DigestTextsAreTakenExactly) {
  write_file(src() / "a", "alpha");
  const std::string id = snapshot();
  auto m = backup::load_snapshot_manifest(repo(), id).value();
  const std::string hash = m.entries[0].blake3_hash;
  std::string upper = hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  m.snapshot_id = "forged";
  m.entries = {m.entries[0], m.entries[0], m.entries[0], m.entries[0]};
  m.entries[1].blake3_hash = " " + hash + " ";  // intact blob, but the text is not its digest
  // A member of its own; letter case is significant in blob names on this host, so no blob has
  // that name.
  m.entries[2].blake3_hash = upper;
  m.entries[3].blake3_hash = "nothex";
  write_file(repo() / "snapshots/forged.json", corvane::records::json_text(m, {.indented = true}));
  expect({2, 4, 1, 2, 1, false});
}

TEST_F(BackupDrillTest, ManifestsTheListingCannotReadMakeTheRepositoryUnhealthy) {
  write_file(src() / "a", "alpha");
  const std::string id = snapshot();
  const fs::path snapshots = repo() / "snapshots";

  // Files the listing does not consider change nothing.
  write_file(snapshots / "NOTES.JSON", "{");
  write_file(snapshots / ".json", "{");
  expect({1, 1, 1, 0, 0, true});

  // A damaged manifest is left out of the counts, yet its snapshot cannot be restored.
  for (const std::string broken : {"{ not json", "{\"snapshot_id\":\"x\"}", "\xff\xfe"}) {
    SCOPED_TRACE(broken);
    write_file(snapshots / "broken.json", broken);
    expect({1, 1, 1, 0, 0, false});
  }
  fs::remove(snapshots / "broken.json");
  fs::create_directory(snapshots / "folder.json");
  expect({1, 1, 1, 0, 0, false});
  fs::remove(snapshots / "folder.json");

  // A copy under another name is loaded twice by id; a manifest under a foreign name fails.
  fs::copy_file(snapshots / (id + ".json"), snapshots / "copy.json");
  expect({2, 1, 1, 0, 0, true});
  fs::rename(snapshots / (id + ".json"), snapshots / "moved.json");
  auto failed = backup::verify_backup_integrity_job(repo());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Resource not found: Snapshot not found: " + id);
}

}  // namespace
