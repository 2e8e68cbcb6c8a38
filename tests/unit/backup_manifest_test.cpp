// Snapshot manifests: the byte-exact file form, the reader's rules, loading by id, the
// listing's order and the passing over of bad files, and the statistics.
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

// Builds the manifest that kSampleText spells out byte for byte, so a change to one needs the same
// change in the other. The quotes in the title and the backslash in source_path have to be escaped
// on writing, while the accented letter in the entry's path has to come out as it is. The parent
// id and deduplicated_bytes are left unset, which the text shows as null and 0.
backup::SnapshotManifest sample() {
  backup::SnapshotManifest m;
  m.snapshot_id = "0b7e3c2a-6f1d-4e55-9a10-2c3d4e5f6a7b";
  m.created_at = "2025-03-14T09:15:02.250+00:00";
  m.title = "Nightly \"docs\"";
  m.source_path = "/home/u/docs\\x";
  m.total_files = 1;
  m.total_bytes = 5;
  m.unique_bytes = 5;
  // The values follow the field order of an entry: path, size, modification time, hash, read-only
  // flag. The hash has the right length but belongs to no stored blob, which is enough here
  // because loading a manifest in these tests does not look at blobs.
  m.entries.push_back({"a/caf\u00e9.txt", 5, "2025-03-01T00:00:00+00:00", std::string(64, 'a'), true});
  return m;
}

// The literals on either side of the inserted hash are joined into one string each, so a lost "\n"
// or comma would shift the expected bytes without a compile error. There is no newline after the
// last brace.
const std::string kSampleText =
    "{\n"
    "  \"snapshot_id\": \"0b7e3c2a-6f1d-4e55-9a10-2c3d4e5f6a7b\",\n"
    "  \"parent_snapshot_id\": null,\n"
    "  \"created_at\": \"2025-03-14T09:15:02.250+00:00\",\n"
    "  \"title\": \"Nightly \\\"docs\\\"\",\n"
    "  \"source_path\": \"/home/u/docs\\\\x\",\n"
    "  \"total_files\": 1,\n"
    "  \"total_bytes\": 5,\n"
    "  \"unique_bytes\": 5,\n"
    "  \"deduplicated_bytes\": 0,\n"
    "  \"entries\": [\n"
    "    {\n"
    "      \"relative_path\": \"a/caf\u00e9.txt\",\n"
    "      \"file_size\": 5,\n"
    "      \"modified_at\": \"2025-03-01T00:00:00+00:00\",\n"
    "      \"blake3_hash\": \"" + std::string(64, 'a') + "\",\n"
    "      \"is_readonly\": true\n"
    "    }\n"
    "  ]\n"
    "}";

// One manifest file with the given id, created_at and optional parent.
std::string manifest_text(const std::string& id, const std::string& created_at, std::uint64_t bytes = 0) {
  // The entries stay empty while total_bytes is whatever the caller asks for. The statistics test
  // depends on that: its logical total can come only from the manifest's own figure, not from
  // adding up entries.
  backup::SnapshotManifest m;
  m.snapshot_id = id;
  m.created_at = created_at;
  m.total_bytes = bytes;
  return corvane::records::json_text(m, {.indented = true});
}

TEST(BackupManifest, PrettyTextIsByteExact) {
  // This comparison and the first one in ReaderRules form a round trip: the writer turns sample()
  // into kSampleText, and the reader turns kSampleText back into sample().
  EXPECT_EQ(corvane::records::json_text(sample(), {.indented = true}), kSampleText);
  auto m = sample();
  // Without entries the array has to close on its own line as "[]", and a parent id that is set
  // has to appear as a string where the sample has null.
  m.entries.clear();
  m.parent_snapshot_id = "p";
  const std::string text = corvane::records::json_text(m, {.indented = true});
  EXPECT_NE(text.find("  \"parent_snapshot_id\": \"p\",\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("  \"deduplicated_bytes\": 0,\n  \"entries\": []\n}")) << text;
}

TEST(BackupManifest, ReaderRules) {
  EXPECT_EQ(backup::parse_snapshot_manifest(kSampleText).value(), sample());
  // The smallest complete entry. The cases below either embed it or spell out a variant with one
  // field repeated, left out or of the wrong type.
  const std::string entry = R"({"relative_path":"a","file_size":1,"modified_at":"t","blake3_hash":"h","is_readonly":false})";
  // Holds each manifest field except parent_snapshot_id and entries, and ends in a comma so that a
  // case can append its own fields. The first case adds just the entries and so shows that the
  // parent may be left out.
  const std::string head = R"("snapshot_id":"s","created_at":"c","title":"","source_path":"p",)"
                           R"("total_files":1,"total_bytes":1,"unique_bytes":1,"deduplicated_bytes":0,)";
  struct Case {
    std::string text;
    bool ok;
    std::string error;  // part of the reader's text
  };
  // The accepted cases include the array form, where values are taken by position and null stands
  // second for the parent; "[]" is the same form with nothing in it and fails for its length.
  // White space may surround the document, but a stray "x" after it is a parse error. A negative
  // count is an invalid value, whereas a string for a flag or an object for the list is an invalid
  // type.
  const std::vector<Case> cases{
      {"{" + head + R"("entries":[)" + entry + "]}", true, ""},
      {"{" + head + R"("parent_snapshot_id":null,"entries":[]})", true, ""},
      {"{" + head + R"("x":{"title":1,"title":2},"entries":[]})", true, ""},  // unknown keys skipped whole
      {R"(["s",null,"c","t","p",1,1,1,0,[["a",1,"t","h",false]]])", true, ""},
      {" \n{" + head + R"("entries":[]} )", true, ""},
      {"{" + head + R"("title":"again","entries":[]})", false, "duplicate field `title`"},
      {"{" + head + R"("entries":[{"relative_path":"a","relative_path":"b","file_size":1,"modified_at":"t","blake3_hash":"h","is_readonly":false}]})",
       false, "duplicate field `relative_path`"},
      {R"({"snapshot_id":"s","entries":[]})", false, "missing field `created_at`"},
      {"{" + head + R"("entries":[{"relative_path":"a"}]})", false, "missing field `file_size`"},
      {"{" + head + R"("entries":[]})" + "x", false, "parse error"},
      {"{" + head + R"("entries":{}})", false, "invalid type"},
      {R"({"snapshot_id":"s","created_at":"c","title":"","source_path":"p","total_files":-1,"total_bytes":1,"unique_bytes":1,"deduplicated_bytes":0,"entries":[]})",
       false, "invalid value"},
      {R"({"snapshot_id":"s","created_at":"c","title":"","source_path":"p","total_files":1,"total_bytes":1,"unique_bytes":1,"deduplicated_bytes":0,"entries":[{"relative_path":"a","file_size":1,"modified_at":"t","blake3_hash":"h","is_readonly":"no"}]})",
       false, "invalid type"},
      {"[]", false, "invalid length 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = backup::parse_snapshot_manifest(c.text);
    // Stops the test on a mismatch, because the lines below read the error and one exists only
    // when parsing failed.
    ASSERT_EQ(parsed.has_value(), c.ok) << (parsed ? "" : parsed.error().message());
    if (!c.ok) {
      // Bad syntax, missing fields and wrong types share one kind, so a caller can tell them apart
      // only by the message. Only a fragment of that message is compared, which leaves the rest of
      // the reader's wording free to change.
      EXPECT_EQ(parsed.error().kind(), corvane::CoreError::Kind::Serialization);
      EXPECT_NE(parsed.error().message().find(c.error), std::string::npos) << parsed.error().message();
    }
  }
}

TEST(BackupManifest, LoadById) {
  TempDir dir;
  const fs::path repo = dir.path();
  // Creates the snapshots folder along with a folder named like a manifest, so the files below can
  // be written straight away.
  fs::create_directories(repo / "snapshots/d.json");
  write_file(repo / "snapshots/good.json", kSampleText);
  // Readable as UTF-8 but cut off after one brace, so it gets past the reading step and fails in
  // the parser. The next file fails earlier: its byte E9 opens a three-byte sequence in UTF-8 but
  // is followed by a quote.
  write_file(repo / "snapshots/broken.json", "{");
  write_file(repo / "snapshots/latin1.json", "{\"title\":\"caf\xe9\"}");
  struct Case {
    std::string id;
    std::string error;  // empty: loads
  };
  // The id is trimmed before it is checked, yet a refusal quotes it as passed, blanks included,
  // while the not-found text quotes the trimmed form. The check comes before the file is looked
  // for, so "../x" is a security error and not a missing snapshot. Although the message mentions a
  // UUID, "good" is accepted: a dot, a slash, a backslash, an empty name or 65 characters is what
  // gets refused.
  const std::vector<Case> cases{
      {"good", ""},
      {"  good\t", ""},
      {"../x", "Security validation failed: Invalid snapshot ID '../x'. Expected a UUID such as 3f2b6c1e-...-..."},
      {"a.b", "Security validation failed: Invalid snapshot ID 'a.b'. Expected a UUID such as 3f2b6c1e-...-..."},
      {"a\\b", "Security validation failed: Invalid snapshot ID 'a\\b'. Expected a UUID such as 3f2b6c1e-...-..."},
      {"  ", "Security validation failed: Invalid snapshot ID '  '. Expected a UUID such as 3f2b6c1e-...-..."},
      {std::string(65, 'a'), "Security validation failed: Invalid snapshot ID '" + std::string(65, 'a') +
                                 "'. Expected a UUID such as 3f2b6c1e-...-..."},
      {" gone ", "Resource not found: Snapshot not found: gone"},
      {"d", "Resource not found: Snapshot not found: d"},  // a folder is no manifest
      {"latin1", "I/O error: Failed to read snapshot manifest: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto loaded = backup::load_snapshot_manifest(repo, c.id);
    if (c.error.empty()) {
      ASSERT_TRUE(loaded) << loaded.error().message();
      // The file is called good.json but its snapshot_id is a different value, so loading goes by
      // the file name and does not insist that the two agree.
      EXPECT_EQ(*loaded, sample());
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().message(), c.error);
    }
  }
  // Kept out of the table because only the kind of error is pinned here, not the parser's text.
  auto broken = backup::load_snapshot_manifest(repo, "broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), corvane::CoreError::Kind::Serialization);
}

TEST(BackupManifest, ListingSortsNewestFirstAndPassesOverBadFiles) {
  TempDir dir;
  const fs::path repo = dir.path();
  // A repository that does not exist gives an empty list and no error.
  EXPECT_TRUE(backup::list_snapshots(repo / "missing").value().empty());
  fs::create_directories(repo / "snapshots/folder.json");
  // File names in alphabetical order would give mid, new, old, so the expected new, mid, old can
  // come only from created_at. One time has a fraction and the others have none, and both forms
  // have to sort together.
  write_file(repo / "snapshots/old.json", manifest_text("old", "2025-01-01T00:00:00+00:00"));
  write_file(repo / "snapshots/new.json", manifest_text("new", "2025-02-01T00:00:00.5+00:00"));
  write_file(repo / "snapshots/mid.json", manifest_text("mid", "2025-01-15T00:00:00+00:00"));
  // The manifests that must be left out are dated 2026, later than the valid ones, so a wrongly
  // listed one would come first. An upper-case extension does not count, and ".json" is a bare
  // name without an extension.
  write_file(repo / "snapshots/CAPS.JSON", manifest_text("caps", "2026-01-01T00:00:00+00:00"));
  write_file(repo / "snapshots/.json", manifest_text("dot", "2026-01-01T00:00:00+00:00"));
  write_file(repo / "snapshots/note.txt", manifest_text("txt", "2026-01-01T00:00:00+00:00"));
  write_file(repo / "snapshots/broken.json", "{\"snapshot_id\":");
  auto list = backup::list_snapshots(repo);
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::string> ids;
  for (const auto& s : *list) ids.push_back(s.snapshot_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "mid", "old"}));
}

TEST(BackupManifest, Statistics) {
  TempDir dir;
  const fs::path repo = dir.path();
  auto empty = backup::get_backup_stats_job(repo / "missing");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->total_snapshots, 0u);
  EXPECT_EQ(empty->total_physical_bytes, 0u);
  // With no snapshots the logical total is zero, and the ratio is then reported as 0 where a
  // division would have no result.
  EXPECT_EQ(empty->deduplication_ratio, 0.0);

  fs::create_directories(repo / "blobs/aa/bb");
  write_file(repo / "blobs/aa/bb/one", std::string(30, 'x'));
  write_file(repo / "blobs/aa/two", std::string(10, 'y'));  // every file below blobs counts
  // ... but for what a killed run left under a temporary name.
  write_file(repo / "blobs/aa/.pending.0123abcd.tmp-0123abcd0123abcd", std::string(500, 'p'));
  auto blobs_only = backup::get_backup_stats_job(repo);
  ASSERT_TRUE(blobs_only);
  // The two blobs add up to 30 + 10 = 40; counting the temporary file as well would give 540.
  EXPECT_EQ(blobs_only->total_physical_bytes, 40u);
  EXPECT_EQ(blobs_only->deduplication_ratio, 0.0);

  fs::create_directories(repo / "snapshots");
  write_file(repo / "snapshots/a.json", manifest_text("a", "2025-01-01T00:00:00+00:00", 60));
  write_file(repo / "snapshots/b.json", manifest_text("b", "2025-01-02T00:00:00+00:00", 40));
  auto stats = backup::get_backup_stats_job(repo);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->repository_path, repo.native());
  EXPECT_EQ(stats->total_snapshots, 2u);
  EXPECT_EQ(stats->total_logical_bytes, 100u);
  EXPECT_EQ(stats->total_physical_bytes, 40u);
  // The ratio is the share of bytes saved: 1 - 40 / 100 = 0.6, with 60 + 40 logical bytes taken
  // from the manifests.
  EXPECT_DOUBLE_EQ(stats->deduplication_ratio, 0.6);
  // The snapshots in the statistics are ordered newest first, like the listing, so the one from 2
  // January leads.
  EXPECT_EQ(stats->snapshots.front().snapshot_id, "b");

  // Physical bytes rise to 140 against 100 logical ones, so the ratio becomes 1 - 1.4 = -0.4. It
  // is not cut off at zero, and code that displays it has to cope with a negative value.
  write_file(repo / "blobs/aa/big", std::string(100, 'z'));
  EXPECT_LT(backup::get_backup_stats_job(repo)->deduplication_ratio, 0.0);
}

}  // namespace
