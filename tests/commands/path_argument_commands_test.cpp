// A NUL byte in a path argument of the vault, file-encryption and backup commands: cut there by
// the system call, the text would name another file (here always one that exists), so every
// such argument is refused with "Invalid argument (os error 22)" behind the command's own
// prefix before anything is read, derived or written. And ".." after a link in an output path
// of every engine that places outputs: it climbs from the link's target, as the kernel does.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "core/backup/backup.h"
#include "core/media/image.h"
#include "platform/process/process.h"
#include "tests/commands/command_fixture.h"
#include "tests/unit/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Lists what lies below folder at any depth, as paths without contents. The set makes comparisons
// independent of the iteration order, which is unspecified. The iterator does not follow directory
// links by default, so a link counts as one entry and what lies behind it is left out; the check
// of W at the end of the last test relies on that.
std::set<std::string> tree_of(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) out.insert(entry.path().native());
  return out;
}

using PathArgumentCommands = qrv_test::CommandTest;

// Each row puts the NUL into a single path argument, and the prefix in the expected answer tells
// which step refused it.
TEST_F(PathArgumentCommands, ANulByteInAnyPathIsRefusedBehindTheCommandsPrefix) {
  const std::string files = (folder() / "files").native();
  qrv_test::write_file(files + "/plain.bin", "plain");
  const std::string repo = files + "/repo";
  const std::string src = files + "/src";
  qrv_test::write_file(src + "/a.txt", "alpha");
  // The repository is made by calling the engine directly instead of the command, and the test
  // still expects no audit event at the end. The snapshot id is real, so the manifest and restore
  // rows fail on the path and not on an unknown id.
  auto snapshot = corvane::backup::create_backup_job({repo, src, "t"});
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  const std::string id = snapshot->snapshot_id;
  // Built from a count and a character, because a literal starting with \0 would be read as an
  // empty string. plain + cut is the path of plain.bin, a zero byte and ".x"; read as a C string
  // it ends at plain.bin, which exists.
  const std::string cut = std::string(1, '\0') + ".x";  // what the system call would drop
  const std::string plain = files + "/plain.bin";
  const std::string dest = files + "/dest";
  const auto invalid = [](const std::string& prefix) { return "I/O error: " + prefix + "Invalid argument (os error 22)"; };

  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // plain.bin holds the text "plain", neither an encrypted file nor a vault. That decrypt_file and
  // unlock_vault still answer with the output path's error shows that this path is refused before
  // the input's content is judged. create_vault names the bad source in its message, with the zero
  // byte shown as the two characters \0. The restore_backup rows send options as an array, in the
  // order repository, snapshot, destination.
  const std::vector<Case> cases{
      {"encrypt_file", {{"options", {{"source_path", plain + cut}, {"output_path", files + "/o.enc"}, {"passphrase", "p"}}}},
       invalid("Failed to open source file: ")},
      {"encrypt_file", {{"options", {{"source_path", plain}, {"output_path", files + "/o.enc" + cut}, {"passphrase", "p"}}}},
       invalid("Failed to create output file: ")},
      {"decrypt_file", {{"options", {{"source_path", plain + cut}, {"output_path", files + "/o.bin"}, {"passphrase", "p"}}}},
       invalid("Failed to open file: ")},
      {"decrypt_file", {{"options", {{"source_path", plain}, {"output_path", plain + cut}, {"passphrase", "p"}}}},
       invalid("Failed to create output file: ")},
      {"create_vault",
       {{"options", {{"source_paths", {src, plain + cut}}, {"output_vault_path", files + "/v.qrvv"}, {"passphrase", "p"}}}},
       invalid("Failed to open source file '" + plain + "\\0.x': ")},
      {"create_vault",
       {{"options", {{"source_paths", {plain}}, {"output_vault_path", plain + cut}, {"passphrase", "p"}}}},
       invalid("Failed to create vault file: ")},
      {"inspect_vault", {{"vaultPath", plain + cut}}, invalid("Failed to open vault file: ")},
      {"unlock_vault",
       {{"options", {{"vault_path", plain + cut}, {"destination_dir", dest}, {"passphrase_or_recovery_phrase", "p"}}}},
       invalid("Failed to open vault file: ")},
      {"unlock_vault",
       {{"options", {{"vault_path", plain}, {"destination_dir", files + cut}, {"passphrase_or_recovery_phrase", "p"}}}},
       invalid("Failed to create destination dir: ")},
      {"create_backup", {{"options", {{"repository_path", repo + cut}, {"source_path", src}, {"title", ""}}}},
       invalid("Failed to create snapshots dir: ")},
      {"create_backup", {{"options", {{"repository_path", repo}, {"source_path", src + cut}, {"title", ""}}}},
       invalid("Failed to open file: ")},
      {"list_backups", {{"repoPath", repo + cut}}, invalid("Failed to read snapshots directory: ")},
      {"get_backup_manifest", {{"repoPath", repo + cut}, {"snapshotId", id}}, invalid("Failed to read snapshot manifest: ")},
      {"get_backup_stats", {{"repoPath", repo + cut}}, invalid("Failed to read snapshots directory: ")},
      {"verify_backup_integrity", {{"repoPath", repo + cut}}, invalid("Failed to read snapshots directory: ")},
      {"analyze_restore_conflicts", {{"repoPath", repo + cut}, {"snapshotId", id}, {"destinationPath", dest}},
       invalid("Failed to read snapshot manifest: ")},
      {"analyze_restore_conflicts", {{"repoPath", repo}, {"snapshotId", id}, {"destinationPath", src + cut}},
       invalid("Failed to create restore destination dir: ")},
      {"restore_backup", {{"options", {repo + cut, id, dest}}}, invalid("Failed to read snapshot manifest: ")},
      {"restore_backup", {{"options", {repo, id, src + cut}}}, invalid("Failed to create restore destination dir: ")},
  };
  // Taken after the set-up, so the repository and the sources count as already there and only
  // entries that the commands add or remove would show.
  const auto before = tree_of(files);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    const auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, c.error);
  }
  EXPECT_EQ(tree_of(files), before) << "nothing was written";
  EXPECT_TRUE(events().empty());
}

// With W/linkdir a link to ../X/sub, "W/linkdir/../name" names X/name: every engine writes
// there, and the unrelated files in W keep their content.
TEST_F(PathArgumentCommands, DotDotAfterALinkClimbsFromTheLinksTargetInEveryEngine) {
  const fs::path base = folder() / "tree";
  const fs::path w = base / "W", x = base / "X";
  fs::create_directories(w);
  fs::create_directories(x / "sub");
  // A relative link target is resolved from the link's own folder, W, so it leads to X/sub, and
  // ".." from there is X. For pic.webp the kernel therefore names X/pic.webp, while shortening the
  // text first would give W/pic.webp.
  fs::create_symlink("../X/sub", w / "linkdir");
  // The / operator joins without normalising, so linkdir and ".." reach the command intact.
  const auto via = [&](const std::string& name) { return (w / "linkdir" / ".." / name).string(); };
  // The sources, outside both.
  const fs::path in = folder() / "in";
  // The picture encoded below has 4 by 2 pixels of three bytes each, which makes the 24 bytes of
  // its buffer.
  const std::string png = (in / "pic.png").string();
  fs::create_directories(in);
  ASSERT_TRUE(corvane::media::encode_optimized_image(
      "png", png, corvane::media::Image{4, 2, corvane::media::PixelLayout::Rgb8, std::vector<std::uint8_t>(24, 90)}, 85));
  const std::string pdf = qrv_test::write_pdf(in / "report.pdf", {.pages = {"P1", "P2"}, .version = "1.4"});
  const std::string csv = (in / "people.csv").string();
  qrv_test::write_file(csv, "Name\nAlice\nAlice\n");
  const std::string notes = (in / "notes.txt").string();
  qrv_test::write_file(notes, "Some notes.\n");
  // 64 KiB of filler with a JPEG start mark at offset 1000 and an end mark at 3000 gives the
  // carving step something to find. Each replace swaps equally many bytes, so the offsets and the
  // length stay as they are.
  std::string evidence(64 * 1024, 'x');
  evidence.replace(1000, 4, "\xFF\xD8\xFF\xE0");
  evidence.replace(3000, 2, "\xFF\xD9");
  const std::string image = (in / "evidence.img").string();
  qrv_test::write_file(image, evidence);
  const std::string sync_source = (in / "tree").string();
  qrv_test::write_file(in / "tree" / "new.txt", "new");
  // The built-in office engine, not LibreOffice: a failing stand-in first on PATH.
  const fs::path bin = folder() / "bin";
  qrv_test::write_file(bin / "soffice", "#!/bin/sh\nexit 1\n");
  fs::permissions(bin / "soffice", fs::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  qrv_test::ScopedEnv path_env("PATH", bin.string() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
  qrv_test::ScopedEnv tmp_env("TMPDIR", folder().string());
  const bool have_ffmpeg = corvane::platform::process::run({"ffmpeg", "-version"}).exit_code == 0;
  const std::string clip = (in / "clip.mkv").string();
  if (have_ffmpeg) {
    // One second of test picture at 5 frames per second with a tone beside it: transcode_video
    // needs the video track and extract_audio the sound.
    corvane::platform::process::run({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "testsrc2=size=64x48:rate=5:duration=1", "-f", "lavfi", "-i", "sine=duration=1",
                                     "-c:v", "mpeg4", "-c:a", "aac", "-shortest", clip});
  }

  struct Case {
    std::string command;
    json args;
    std::string written;  // below X: what the kernel's meaning of the path names
    bool needs_ffmpeg = false;
  };
  const std::vector<Case> cases{
      {"optimize_image", {{"options", {{"source_path", png}, {"output_path", via("pic.webp")}, {"target_format", "webp"}}}},
       "pic.webp"},
      {"rotate_pdf", {{"options", {{"source_pdf", pdf}, {"output_pdf", via("rotated.pdf")}}}}, "rotated.pdf"},
      {"merge_pdfs", {{"options", {{"source_pdfs", {pdf, pdf}}, {"output_pdf", via("merged.pdf")}}}}, "merged.pdf"},
      {"split_pdf", {{"options", {{"source_pdf", pdf}, {"output_dir", via("pieces")}, {"page_ranges", "1"}}}}, "pieces"},
      {"deduplicate_csv", {{"options", {{"source_csv", csv}, {"output_csv", via("clean.csv")}}}}, "clean.csv"},
      {"convert_office_doc",
       {{"options", {{"source_path", notes}, {"output_path", via("notes.docx")}, {"target_format", "docx"}}}},
       "notes.docx"},
      {"acquire_disk_image", {{"options", {{"source_path", image}, {"destination_path", via("disk.raw")}}}}, "disk.raw"},
      {"transcode_video", {{"options", {{"source_path", clip}, {"output_path", via("clip.mp4")}, {"video_codec", "mpeg4"}}}},
       "clip.mp4", true},
      {"extract_audio", {{"options", {{"source_path", clip}, {"output_path", via("clip.mp3")}}}}, "clip.mp3", true},
  };
  // All names are planted in W before the first command runs, "pieces" as a plain file although
  // split_pdf takes it for a folder. An engine that shortened the path as text would run into
  // these files.
  for (const auto& c : cases) qrv_test::write_file(w / c.written, "unrelated");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // A missing ffmpeg counts as a failure of the test, not as a skip, and the loop goes on with
    // the remaining rows.
    if (c.needs_ffmpeg && !have_ffmpeg) {
      ADD_FAILURE() << "ffmpeg is not installed (scripts/setup installs it)";
      continue;
    }
    const auto answer = call(c.command, c.args);
    EXPECT_TRUE(answer.ok) << answer.payload;
    // fs::exists holds for files and folders alike, which the split_pdf row needs, since its
    // "pieces" is an output folder.
    EXPECT_TRUE(fs::exists(x / c.written)) << "the kernel's meaning of the path was not written";
    EXPECT_EQ(qrv_test::read_file(w / c.written), "unrelated") << "an unrelated file was replaced";
  }

  // Carving extracts into a folder, and a sync plan's target is a folder.
  const auto carved = call("carve_disk_image", json{{"options", {{"source_path", image}}}});
  ASSERT_TRUE(carved.ok) << carved.payload;
  const json candidates = json::parse(carved.payload)["candidates"];
  // With an empty list the extraction would show nothing about where files are placed.
  ASSERT_FALSE(candidates.empty());
  const auto extracted = call("extract_carved_candidates",
                              json{{"options", {{"source_path", image}, {"destination_dir", via("recovered")}, {"candidates", candidates}}}});
  EXPECT_TRUE(extracted.ok) << extracted.payload;
  EXPECT_TRUE(fs::is_directory(x / "recovered"));
  const auto plan = call("create_sync_plan", json{{"sourceDir", sync_source}, {"targetDir", via("synced")}});
  ASSERT_TRUE(plan.ok) << plan.payload;
  // The plan's answer is pasted in as JSON text, so the sync receives it exactly as it was
  // answered.
  const auto synced = call("execute_folder_sync", "{\"plan\":" + plan.payload + ",\"mode\":\"mirror\"}");
  EXPECT_TRUE(synced.ok) << synced.payload;
  EXPECT_EQ(qrv_test::read_file(x / "synced" / "new.txt"), "new");
  // W holds what it held: the link and the unrelated files, nothing more.
  std::set<std::string> expected{(w / "linkdir").native()};
  // Rows passed over for want of ffmpeg count too, since their files were planted as well. Nothing
  // was planted for "recovered" and "synced", so a folder of either name in W would show up as an
  // extra entry.
  for (const auto& c : cases) expected.insert((w / c.written).native());
  EXPECT_EQ(tree_of(w), expected);
}

}  // namespace
