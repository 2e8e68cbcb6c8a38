// A NUL byte in a path argument of the vault, file-encryption and backup commands: cut there by
// the system call, the text would name another file (here always one that exists), so every
// such argument is refused with "Invalid argument (os error 22)" behind the command's own
// prefix before anything is read, derived or written.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "core/backup/backup.h"
#include "tests/commands/command_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::set<std::string> tree_of(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) out.insert(entry.path().native());
  return out;
}

using PathArgumentCommands = qrv_test::CommandTest;

TEST_F(PathArgumentCommands, ANulByteInAnyPathIsRefusedBehindTheCommandsPrefix) {
  const std::string files = (folder() / "files").native();
  qrv_test::write_file(files + "/plain.bin", "plain");
  const std::string repo = files + "/repo";
  const std::string src = files + "/src";
  qrv_test::write_file(src + "/a.txt", "alpha");
  auto snapshot = corvane::backup::create_backup_job({repo, src, "t"});
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  const std::string id = snapshot->snapshot_id;
  const std::string cut = std::string(1, '\0') + ".x";  // what the system call would drop
  const std::string plain = files + "/plain.bin";
  const std::string dest = files + "/dest";
  const auto invalid = [](const std::string& prefix) { return "I/O error: " + prefix + "Invalid argument (os error 22)"; };

  struct Case {
    std::string command;
    json args;
    std::string error;
  };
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

}  // namespace
