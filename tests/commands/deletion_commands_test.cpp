// The secure-deletion commands through the dispatcher: argument records (defaults, array forms,
// enumeration spellings, null rules), the preview's answer, the shredding audit rule (after
// success, and after a failure once destruction began), refusals that change nothing and append
// nothing, and certificates sent back for verification.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/process/process.h"
#include "tests/commands/command_fixture.h"
#include "tests/helpers/test_mount.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using DeletionCommands = qrv_test::CommandTest;

// Builds a fully confirmed options record. The phrase counts the entries of `targets` as sent, so
// a folder counts as one whatever it holds, and the word stays plural for a single target: one
// path gives "PERMANENTLY SHRED 1 TARGETS". Algorithm and media type are left out, so a test that
// doesn't set them runs on the defaults.
json confirmed(json targets) {
  return json{{"targets", targets},
              {"two_stage_confirmed", true},
              {"confirmation_token", "PERMANENTLY SHRED " + std::to_string(targets.size()) + " TARGETS"}};
}

// Each row sends one spelling of `options` and names the answer. A record may come as a map or as
// an array in field order. An array of two of the seven elements is accepted and the rest take
// defaults, while an empty one fails because the first element, the targets, has no default. A
// null `algorithm` is an error and not a request for the default.
TEST_F(DeletionCommands, ArgumentRecords) {
  const std::string missing = (folder() / "missing").string();
  const std::string options_prefix = "invalid args `options` for command `execute_secure_deletion`: ";
  struct Case {
    json args;
    std::string answer;  // an error text, or the start of a success answer
  };
  // Left without its closing brace because it is matched as a prefix; the fields after `message`
  // may vary between runs. The target doesn't exist, so a confirmed run succeeds with 0 files,
  // which shows that the arguments were accepted without needing anything to destroy.
  const std::string none_shredded = "{\"success\":true,\"message\":\"Successfully shredded 0 files (0 bytes)\"";
  const std::vector<Case> cases = {
      // Only targets: the second stage is not passed.
      {json{{"options", {{"targets", {missing}}}}},
       "Validation error: Execution safety violation: Two-stage confirmation is required before shredding data"},
      {json{{"options", json::array({json::array({missing}), "ZeroOverwrite"})}},
       "Validation error: Execution safety violation: Two-stage confirmation is required before shredding data"},
      {json{{"options", json::array()}}, options_prefix + "invalid length 0, expected struct SecureDeletionOptions with 7 elements"},
      {json{{"options", json::array({json::array({missing}), "ZeroOverwrite", "Unknown", true, true, true, "confirmed", 1})}},
       options_prefix + "invalid length 8, expected fewer elements in array"},
      {json{{"options", {{"targets", {missing}}, {"algorithm", nullptr}}}},
       options_prefix + "invalid type: null, expected string or map"},
      {json{{"options", {{"targets", {missing}}, {"algorithm", "gutmann_lite"}}}},
       options_prefix + "unknown variant `gutmann_lite`, expected one of `ZeroOverwrite`, `Nist80088Clear`, "
                        "`Dod522022M`, `GutmannLite`, `CryptographicErasure`"},
      {json{{"options", {{"targets", {missing}}, {"media_type", "Ssd"}}}},
       options_prefix + "unknown variant `Ssd`, expected one of `MagneticHdd`, `SolidStateDriveSsd`, `UsbFlashNand`, "
                        "`Unknown`"},
      {json{{"options", {{"targetz", {missing}}}}}, options_prefix + "missing field `targets`"},
      {json{{"options", [&] {
               json o = confirmed({missing});
               // A variant without data may also be written as a one-key map holding null, so this
               // must be read the same way as the plain string "GutmannLite".
               o["algorithm"] = {{"GutmannLite", nullptr}};
               o["media_type"] = "Unknown";
               return o;
             }()}},
       none_shredded},
      {json{{"options", confirmed({missing})}}, none_shredded},
  };
  for (const Case& c : cases) {
    const auto answer = call("execute_secure_deletion", c.args);
    // The expected text also says which outcome is meant: success answers are JSON objects and
    // start with "{", while the error texts here start with a word.
    EXPECT_EQ(answer.ok, c.answer.starts_with("{")) << c.args.dump() << " -> " << answer.payload;
    EXPECT_TRUE(answer.payload.starts_with(c.answer)) << c.args.dump() << " -> " << answer.payload;
  }
}

// One existing and one missing target show how the preview's fields differ: `targets` and
// `total_files` cover just the file that was found, the missing one becomes a warning, and the
// phrase still counts both requested entries, hence "2 TARGETS".
TEST_F(DeletionCommands, PreviewAnswersTheRecordAndAppendsNothing) {
  const fs::path a = folder() / "files/a.txt";
  qrv_test::write_file(a, "alpha");
  // Taken before the preview so that the comparison at the end is relative, whatever the ledger
  // already holds.
  const auto before = event_count();
  const auto answer = call("preview_secure_deletion", json{{"targets", {a.string(), (folder() / "gone").string()}}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  const json preview = json::parse(answer.payload);
  EXPECT_EQ(preview["targets"], json::array({json{{"path", a.string()},
                                                   {"is_directory", false},
                                                   {"size_bytes", 5},
                                                   {"is_system_path", false}}}));
  EXPECT_EQ(preview["total_files"], 1);
  EXPECT_EQ(preview["confirmation_phrase"], "PERMANENTLY SHRED 2 TARGETS");
  EXPECT_TRUE(preview["detected_media_type"].is_string());
  EXPECT_EQ(preview["warnings"][0], "Target does not exist: " + (folder() / "gone").string());
  std::vector<std::string> keys;
  for (const auto& item : preview.items()) keys.push_back(item.key());
  // Pins the number of top-level fields, so adding or dropping one fails here even if the values
  // checked above stay right.
  EXPECT_EQ(keys.size(), 8u);
  EXPECT_EQ(event_count(), before);

  // An empty list is refused outright. Without this the answer would be a preview of nothing, with
  // a phrase for 0 targets.
  const auto empty = call("preview_secure_deletion", json{{"targets", json::array()}});
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.payload, "Validation error: No targets specified for secure deletion");
}

// Runs a real shred over a file and a folder, then compares the audit event with the answer, and
// finally sends one certificate back in several altered forms.
TEST_F(DeletionCommands, ShreddingAuditsAndItsCertificatesVerify) {
  const fs::path a = folder() / "files/a.txt";
  const fs::path b = folder() / "files/sub/b.bin";
  qrv_test::write_file(a, "alpha");
  qrv_test::write_file(b, std::string(100000, 'b'));
  // The second target is the folder, not the file in it, so the run has to find b.bin by itself.
  // Two targets lead to two files here: 5 bytes of "alpha" plus 100000 bytes give the 100005 in
  // the message.
  json options = confirmed({a.string(), (folder() / "files/sub").string()});
  options["algorithm"] = "Dod522022M";
  options["media_type"] = "MagneticHdd";
  const auto answer = call("execute_secure_deletion", json{{"options", options}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_FALSE(fs::exists(a));
  // The folder itself must be gone too, not merely emptied.
  EXPECT_FALSE(fs::exists(folder() / "files/sub"));
  const json result = json::parse(answer.payload);
  EXPECT_EQ(result["message"], "Successfully shredded 2 files (100005 bytes)");
  EXPECT_EQ(result["media_advisories"].size(), 1u);
  // Fatal on purpose: `result` is const, and reading element 1 of a shorter const array below
  // would be undefined behaviour.
  ASSERT_EQ(result["certificates"].size(), 2u);

  const auto event = newest();
  EXPECT_EQ(event.action, "SECURE_DELETION_SHRED");
  // The event names the targets as they were requested, joined by "; ", so the folder appears here
  // while the certificate names the file inside it.
  EXPECT_EQ(event.resource_id, a.string() + "; " + (folder() / "files/sub").string());
  EXPECT_EQ(event.outcome, "SUCCESS");
  // The event stores the answer text byte for byte, certificates included, so what the caller
  // received can be found again in the ledger.
  EXPECT_EQ(event.payload_json, answer.payload);

  const json certificate = result["certificates"][1];
  EXPECT_EQ(certificate["target_path"], b.string());
  // Dod522022M makes three passes; the altered copy below claims 4 to show that this number is
  // covered by the digest.
  EXPECT_EQ(certificate["passes_completed"], 3);
  EXPECT_EQ(certificate["verification_status"], "VerifiedMultiPassOverwritten");
  // Sends a certificate as the command's argument and returns the whole answer. Callers compare
  // the payload because "false" is a normal answer, while a record that can't be read yields an
  // error text.
  const auto verify = [&](const json& sent) { return call("verify_deletion_certificate", json{{"certificate", sent}}); };
  EXPECT_EQ(verify(certificate).payload, "true");
  json upper = certificate;
  std::string hash = upper["evidence_hash"];
  // The digest must match in its exact spelling, so the same hash in capitals is not accepted. The
  // cast to unsigned char is needed because std::toupper is undefined for negative char values.
  for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper["evidence_hash"] = hash;
  json more = certificate;
  // Each altered record starts as a fresh copy of the valid certificate and differs in one field,
  // so a "false" can be put down to that field.
  more["limitations_disclosed"].push_back("added");
  json passes = certificate;
  passes["passes_completed"] = 4;
  // The positional form carries no names, so the keys must be listed in the order in which the
  // command reads its 12 elements. A field added or moved in the certificate has to be changed
  // here as well.
  json as_array = json::array();
  for (const char* key : {"certificate_id", "timestamp", "operator", "target_path", "file_size_bytes",
                          "original_sha256", "algorithm_applied", "passes_completed", "media_type",
                          "verification_status", "evidence_hash", "limitations_disclosed"})
    as_array.push_back(certificate[key]);
  EXPECT_EQ(verify(as_array).payload, "true");
  // Fields a certificate is never issued with are not covered by its digest: never verified.
  json witnessed = certificate;
  witnessed["independent_witness"] = "someone";
  json overridden = certificate;
  overridden["verification_status_override"] = "VerifiedMultiPassOverwritten";
  for (const json& altered : {upper, more, passes, witnessed, overridden})
    EXPECT_EQ(verify(altered).payload, "false") << altered.dump();
  json dropped = certificate;
  // A missing list and an empty list are told apart: without the key the record can't be read and
  // the call fails with an argument error, while an empty list reads well and then fails the
  // digest, giving "false".
  dropped.erase("limitations_disclosed");
  EXPECT_EQ(verify(dropped).payload,
            "invalid args `certificate` for command `verify_deletion_certificate`: missing field `limitations_disclosed`");
  json empty_list = certificate;
  empty_list["limitations_disclosed"] = json::array();
  EXPECT_EQ(verify(empty_list).payload, "false");
  json short_array = as_array;
  // Positional certificates have no optional tail: 12 elements less one makes 11, which is refused
  // by length before any digest is compared.
  short_array.erase(short_array.size() - 1);
  EXPECT_EQ(verify(short_array).payload,
            "invalid args `certificate` for command `verify_deletion_certificate`: invalid length 11, expected struct "
            "DeletionCertificate with 12 elements");
}

// Nearly every case lists the ordinary file a.txt first and the forbidden target after it. If the
// targets were checked one at a time, just before each is shredded, a.txt would already be gone
// when the refusal came, so the checks have to cover the full list before the first write.
TEST_F(DeletionCommands, RefusalsChangeNothingAndAppendNothing) {
  const fs::path a = folder() / "files/a.txt";
  qrv_test::write_file(a, "alpha");
  fs::create_symlink(a, folder() / "files/link");
  // The database's own folder holds the audit ledger.
  const fs::path database = data_folder() / "qrv_core.db";
  ASSERT_TRUE(fs::exists(database));
  // Read before the refusals run, as the reference for the header comparison at the end.
  const std::string ledger_before = qrv_test::read_file(database);
  // Other names for the database, and a file with two names.
  fs::create_hard_link(database, folder() / "files/db-link");
  fs::create_directories(folder() / "holder");
  // The same alias one level down, inside a folder that is harmless by name. It can be found only
  // by looking at what the folder holds, and its error says "File" where a direct target says
  // "Target".
  fs::create_hard_link(database, folder() / "holder/db-copy");
  qrv_test::write_file(folder() / "files/b.txt", "two names");
  fs::create_hard_link(folder() / "files/b.txt", folder() / "files/b-other-name.txt");
  // A bind mount of a file needs an existing file to be mounted on, hence the empty placeholder.
  qrv_test::write_file(folder() / "files/bound.db", "");
  const auto bound = qrv_test::TestMount::bind(database, folder() / "files/bound.db");
  // A file on an overlay and an append-only file as the third target.
  qrv_test::write_file(folder() / "lower/old.txt", "in the lower layer");
  fs::create_directories(folder() / "upper");
  fs::create_directories(folder() / "overlay-work");
  const std::string layers = "lowerdir=" + (folder() / "lower").string() + ",upperdir=" +
                             (folder() / "upper").string() + ",workdir=" + (folder() / "overlay-work").string();
  const qrv_test::TestMount overlay("qrv-test", folder() / "merged", "overlay", 0, layers.c_str());
  qrv_test::write_file(folder() / "files/c.txt", "gamma");
  qrv_test::write_file(folder() / "files/append.log", "append-only");
  const int append_fd = ::open((folder() / "files/append.log").c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  // The steps are chained so that a failed one stops the rest. The current flags are read first
  // and the append bit is added to them, because the set call replaces the full flag word. Setting
  // the bit needs privilege and a file system that supports it; where that is lacking, the result
  // is false and the case is left out.
  const bool append_only = append_fd >= 0 && ::ioctl(append_fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                           ::ioctl(append_fd, FS_IOC_SETFLAGS, &(flags |= FS_APPEND_FL)) == 0;
  // Removes the append-only flag however the test ends, including an early return from a failed
  // ASSERT. An append-only file can't be unlinked, so leaving the flag set would block any later
  // removal of the folder. It owns the descriptor and closes it last, after the ioctls that need
  // it.
  struct ClearFlag {
    int fd;
    ~ClearFlag() {
      int current = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &current) == 0) {
        current &= ~FS_APPEND_FL;
        (void)::ioctl(fd, FS_IOC_SETFLAGS, &current);
      }
      if (fd >= 0) ::close(fd);
    }
  } clear_flag{append_fd};
  // Counted after the setup and before the first case, so any event that appears afterwards comes
  // from a refusal.
  const auto before = event_count();
  const std::string alias_tail = "' under another name (same device and inode). Refusing destructive deletion; nothing "
                                 "was touched.";
  struct Case {
    json options;
    std::string error;
  };
  json wrong = confirmed({a.string()});
  // One target but a phrase for two: the count inside the phrase must agree with the list, not
  // just its wording.
  wrong["confirmation_token"] = "PERMANENTLY SHRED 2 TARGETS";
  json unknown_word = confirmed({a.string()});
  // Close to the valid `Nist80088Clear`, but variants are matched in full. This fails while the
  // arguments are read, before any target is looked at.
  unknown_word["algorithm"] = "Nist80088";
  std::vector<Case> cases = {
      {confirmed({a.string(), database.string()}),
       "Validation error: CRITICAL REFUSAL: Target '" + database.string() +
           "' is a protected system directory. Refusing destructive deletion."},
      {confirmed({a.string(), data_folder().string()}),
       "Validation error: CRITICAL REFUSAL: Target '" + data_folder().string() +
           "' is a protected system directory. Refusing destructive deletion."},
      {confirmed({a.string(), folder().string()}),
       "Validation error: CRITICAL REFUSAL: Target '" + data_folder().string() +
           "' is a protected system directory. Refusing destructive deletion."},
      {confirmed({a.string(), "/"}),
       "Validation error: CRITICAL REFUSAL: Target '/' is a protected system directory. Refusing destructive deletion."},
      {wrong, "Validation error: Confirmation phrase mismatch: type exactly \"PERMANENTLY SHRED 1 TARGETS\" to "
              "authorise shredding 1 target(s)."},
      {unknown_word,
       "invalid args `options` for command `execute_secure_deletion`: unknown variant `Nist80088`, expected one of "
       "`ZeroOverwrite`, `Nist80088Clear`, `Dod522022M`, `GutmannLite`, `CryptographicErasure`"},
      {confirmed({a.string(), (folder() / "files/link").string()}),
       "Validation error: Target '" + (folder() / "files/link").string() +
           "' is a symbolic link; secure deletion never follows links."},
      {confirmed({a.string(), (folder() / "files/db-link").string()}),
       "Validation error: CRITICAL REFUSAL: Target '" + (folder() / "files/db-link").string() + "' is the protected '" +
           database.string() + alias_tail},
      {confirmed({a.string(), (folder() / "holder").string()}),
       "Validation error: CRITICAL REFUSAL: File '" + (folder() / "holder/db-copy").string() + "' is the protected '" +
           database.string() + alias_tail},
      {confirmed({a.string(), (folder() / "files/b.txt").string()}),
       "Validation error: Target '" + (folder() / "files/b.txt").string() +
           "' has 2 hard links; shredding it would destroy its content under its other names as well. Nothing was "
           "touched."},
  };
  // Mounting needs rights that the test run may lack, so this case and the two after it are added
  // only where their setup worked; the final skip message names those left out.
  if (bound.ok()) {
    // The database mounted under another name is a mount point, which the system's set names.
    cases.push_back({confirmed({a.string(), (folder() / "files/bound.db").string()}),
                     "Validation error: CRITICAL REFUSAL: Target '" + (folder() / "files/bound.db").string() +
                         "' is a protected system directory. Refusing destructive deletion."});
  }
  if (overlay.ok()) {
    cases.push_back({confirmed({a.string(), (folder() / "merged/old.txt").string()}),
                     "Validation error: Target '" + (folder() / "merged/old.txt").string() +
                         "' is on an overlay file system, whose lower layer keeps the original bytes whatever is "
                         "written above it; overwriting cannot destroy them. Nothing was touched."});
  }
  if (append_only) {
    // The forbidden file comes third, behind two ordinary ones, so the check must reach the end of
    // the list before anything is written.
    cases.push_back({confirmed({a.string(), (folder() / "files/c.txt").string(), (folder() / "files/append.log").string()}),
                     "Validation error: Target '" + (folder() / "files/append.log").string() +
                         "' is marked append-only (chattr +a); it can be neither overwritten nor removed. Nothing was "
                         "touched."});
  }
  // Reads the bytes of the files that must survive, so a partial overwrite shows up as well as a
  // removal. b.txt is read under both names. The database aliases are checked by existence
  // instead, below.
  const auto watched = [&] {
    return std::vector<std::string>{qrv_test::read_file(a), qrv_test::read_file(folder() / "files/b.txt"),
                                    qrv_test::read_file(folder() / "files/b-other-name.txt"),
                                    qrv_test::read_file(folder() / "files/c.txt"),
                                    qrv_test::read_file(folder() / "files/append.log"),
                                    qrv_test::read_file(folder() / "lower/old.txt")};
  };
  const auto watched_before = watched();
  for (const Case& c : cases) {
    const auto answer = call("execute_secure_deletion", json{{"options", c.options}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, c.error);
    // Compared after each case and not once at the end, so a failure names the refusal that let a
    // change through.
    EXPECT_EQ(watched(), watched_before) << c.error;
    // The link must still be a link: reading a.txt alone wouldn't show that the link had been
    // removed or replaced.
    EXPECT_TRUE(fs::is_symlink(folder() / "files/link"));
    EXPECT_TRUE(fs::exists(folder() / "files/db-link"));
    EXPECT_TRUE(fs::exists(folder() / "holder/db-copy"));
  }
  // The ledger is still there and still readable: no refusal appended to it or touched it.
  EXPECT_EQ(event_count(), before);
  EXPECT_TRUE(fs::exists(database));
  EXPECT_TRUE(ledger_before.starts_with("SQLite format 3"));
  // Compares just the first 16 bytes, the fixed header string of an SQLite file. The rest may
  // change through the database's own work while it is open, so a comparison of the whole file
  // would be too strict.
  EXPECT_EQ(qrv_test::read_file(database).substr(0, 16), ledger_before.substr(0, 16));
  // Comes last so that the cases that could be set up have already run. A failure among them still
  // counts, since GoogleTest reports a test with failures as failed even when it is skipped
  // afterwards.
  if (!bound.ok() || !overlay.ok() || !append_only)
    GTEST_SKIP() << "not tried here: " << (bound.ok() ? "" : "a bind mount of the database; ")
                 << (overlay.ok() ? "" : "an overlay mount; ") << (append_only ? "" : "an append-only file");
}

// The counterpart of the refusals above: once one file has been destroyed, the failed call must
// leave a record of it.
TEST_F(DeletionCommands, AFailurePartWayStillLeavesOneFailureEvent) {
  // The second file is held open for writing (by the test) when its turn comes.
  const fs::path small = folder() / "small";
  qrv_test::write_file(small / "first.txt", "first");
  qrv_test::write_file(small / "busy.bin", "busy");
  const std::string targets_text = (small / "first.txt").string() + "; " + (small / "busy.bin").string();
  // Must stay open for the whole command, since the open writer is what makes busy.bin fail. It is
  // closed straight after the call, ahead of the assertions, so a failing one can't leak it.
  const int writer = ::open((small / "busy.bin").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // The order matters: first.txt has to be destroyed before busy.bin is reached. The other way
  // round, nothing would be destroyed when the failure came.
  const auto answer = call("execute_secure_deletion",
                           json{{"options", confirmed({(small / "first.txt").string(), (small / "busy.bin").string()})}});
  ::close(writer);
  ASSERT_FALSE(answer.ok);
  const std::string refusal = "Validation error: Target '" + (small / "busy.bin").string() +
                              "' is open in another process, which may be writing to it; a file that is being written "
                              "cannot be certified as destroyed. Nothing was touched.";
  EXPECT_EQ(answer.payload, refusal);
  const auto event = newest();
  EXPECT_EQ(event.action, "SECURE_DELETION_SHRED");
  EXPECT_EQ(event.outcome, "PARTIAL");  // the first file is destroyed
  // Both requested targets are named, including the one that was not destroyed; the certificates
  // tell which was.
  EXPECT_EQ(event.resource_id, targets_text);
  const json details = json::parse(event.payload_json);
  EXPECT_EQ(details["success"], false);
  EXPECT_EQ(details["message"], refusal);
  // The count and the certificates cover what was really destroyed before the stop: one file of
  // two.
  EXPECT_EQ(details["files_shredded"], 1);
  ASSERT_EQ(details["certificates"].size(), 1u);
  EXPECT_EQ(details["certificates"][0]["target_path"], (small / "first.txt").string());
  // A certificate taken from a failure event must verify just like one from a successful answer.
  EXPECT_EQ(call("verify_deletion_certificate", json{{"certificate", details["certificates"][0]}}).payload, "true");
}

// Every pass made durable before the next, the cut flushed, the folder synced after the rename
// and after the unlink: the flushes qrv-call asks for, logged by a preloaded library.
TEST_F(DeletionCommands, EachPassAndTheFolderAreFlushed) {
  // The log is searched for these paths as text, so links in the temporary folder's own path are
  // resolved first.
  const fs::path files = fs::canonical(folder()) / "files";
  const fs::path victim = files / "victim.bin";
  qrv_test::write_file(victim, std::string(200000, 'v'));
  const fs::path log = folder() / "sync.log";
  json options = confirmed({victim.string()});
  options["algorithm"] = "Dod522022M";
  const auto run_options = flush_logged_run(log);
  // Runs the command in a process of its own, because a preloaded library takes effect only when a
  // program starts.
  const auto run = corvane::platform::process::run(
      {QRV_CALL_PATH, "execute_secure_deletion", json{{"options", options}}.dump()}, run_options);
  ASSERT_TRUE(run.started) << run.error;
  ASSERT_EQ(run.exit_code, 0) << run.stdout_text << run.stderr_text;
  EXPECT_FALSE(fs::exists(victim));
  std::vector<std::string> seen;
  std::istringstream lines(qrv_test::read_file(log));
  for (std::string line; std::getline(lines, line);) {
    // Keeps the flushes under `files` and drops others, such as those the database asks for in its
    // own folder. The log lies outside `files` too.
    if (line.find(files.string()) != std::string::npos) seen.push_back(line);
  }
  // Three fdatasync lines stand for the three Dod522022M passes, one fsync of the file for the
  // cut, and two of the folder for the rename and the unlink. The lists are compared in order, so
  // a flush that is missing, extra or moved fails.
  const std::vector<std::string> expected = {
      "fdatasync " + victim.string(), "fdatasync " + victim.string(), "fdatasync " + victim.string(),
      "fsync " + victim.string(),     "fsync " + files.string(),      "fsync " + files.string(),
  };
  EXPECT_EQ(seen, expected);
}

}  // namespace

namespace {

// The preview and the run are two calls: what the preview resolved carries to the run, so a
// grandparent folder swapped for a link between them stops the run before anything is touched.
TEST_F(DeletionCommands, AGrandparentSwappedAfterThePreviewIsRefused) {
  const fs::path base = fs::canonical(folder()) / "w";
  const fs::path target = base / "user/dir/notes.txt";
  qrv_test::write_file(target, "previewed");
  // The same relative path, dir/notes.txt, exists under both trees. After the swap the target's
  // path text therefore still leads to a regular file, only a different one.
  qrv_test::write_file(base / "victim/dir/notes.txt", "never to be touched");
  // Has to come before the swap: this call is what records how the path looked.
  const auto preview = call("preview_secure_deletion", json{{"targets", {target.string()}}});
  ASSERT_TRUE(preview.ok) << preview.payload;
  fs::rename(base / "user", base / "user.moved");
  // The link stands two levels above the file. The last component is not a link itself, so a check
  // of the target alone would pass and the run would shred victim/dir/notes.txt.
  fs::create_directory_symlink(base / "victim", base / "user");
  const auto answer = call("execute_secure_deletion", json{{"options", confirmed({target.string()})}});
  EXPECT_FALSE(answer.ok);
  // The error names the component that changed, `user`, besides the target.
  EXPECT_EQ(answer.payload, "Validation error: Target '" + target.string() + "' changed since the preview: '" +
                                (base / "user").string() +
                                "' on its path is no longer what the preview saw (moved, replaced or made a link). "
                                "Nothing of this target was touched.");
  // Both files are read: the one the path leads to now and the previewed one at its new place.
  EXPECT_EQ(qrv_test::read_file(base / "victim/dir/notes.txt"), "never to be touched");
  EXPECT_EQ(qrv_test::read_file(base / "user.moved/dir/notes.txt"), "previewed");
  // Nothing was destroyed, so the refusal leaves the ledger empty.
  EXPECT_TRUE(events().empty());
}

}  // namespace
