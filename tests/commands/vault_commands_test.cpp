// The vault and file-encryption commands through the real name table, dispatcher and audit
// hook: argument errors of the option records, exact answers, and one audit event per
// success that names its resource and never holds a passphrase or a recovery phrase.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <nlohmann/json.hpp>

#include "core/audit/audit.h"
#include "core/db/db.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/small_tmpfs.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using corvane::platform::shell::Answer;
using qrv_test::read_file;
using qrv_test::write_file;

// Tests on this fixture send a command name and JSON argument text through call(), compare the
// answer's text, and then look at the audit log. Paths come from at(), so the inputs and outputs
// of a test share one folder. Success answers carry a measured duration and pass through stable()
// before they are compared with fixed text. Audit payloads are compared with the raw answer,
// because an event has to hold the same duration as the answer it records.
class VaultCommandsTest : public qrv_test::CommandTest {
 protected:
  // Names may hold subfolders, as in "out/notes.enc". The result is a plain string because it goes
  // into JSON arguments and is compared with resource ids.
  std::string at(const std::string& name) const { return (folder() / name).string(); }
  // Sets the measured time to 0 and leaves the other text alone, so "duration_ms":37 becomes
  // "duration_ms":0 and the answer can be compared byte for byte, key order included.
  static std::string stable(const std::string& answer) {
    // Only a run of digits matches. A duration sent as null, as a string or with a minus sign
    // stays as it is, and the comparison then fails.
    static const std::regex duration(R"("duration_ms":[0-9]+)");
    return std::regex_replace(answer, duration, R"("duration_ms":0)");
  }
};

TEST_F(VaultCommandsTest, ArgumentErrors) {
  const std::string e = "invalid args `options` for command `encrypt_file`: ";
  const std::string d = "invalid args `options` for command `decrypt_file`: ";
  // A cipher of null is refused although the key may be left out. In array form the length error
  // counts all 4 fields even though 3 values are enough, as the round trip test shows; 2 are too
  // few and 5 too many.
  const std::pair<std::string, std::string> encrypt_cases[] = {
      {"{}", e + "command encrypt_file missing required key options"},
      {R"({"options":"x"})", e + "invalid type: string \"x\", expected struct FileEncryptOptions"},
      {R"({"options":{"source_path":"a","output_path":"b"}})", e + "missing field `passphrase`"},
      {R"({"options":{"output_path":"b","passphrase":"p"}})", e + "missing field `source_path`"},
      {R"({"options":{"source_path":"a","output_path":"b","passphrase":"p","cipher":null}})",
       e + "invalid type: null, expected a string"},
      {R"({"options":{"source_path":"a","output_path":"b","passphrase":7}})",
       e + "invalid type: integer `7`, expected a string"},
      {R"({"options":["a","b"]})", e + "invalid length 2, expected struct FileEncryptOptions with 4 elements"},
      {R"({"options":["a","b","p","c","x"]})", e + "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& [args, error] : encrypt_cases) {
    SCOPED_TRACE(args);
    const auto answer = call("encrypt_file", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, error);
  }
  // Decryption has no cipher field, so the limit is 3 values: the four-value array that has the
  // right length for encrypt_file is too long here.
  const std::pair<std::string, std::string> decrypt_cases[] = {
      {R"({"options":{"source_path":"a","output_path":"b"}})", d + "missing field `passphrase`"},
      {R"({"options":["a","b"]})", d + "invalid length 2, expected struct FileDecryptOptions with 3 elements"},
      {R"({"options":["a","b","p","aes-256-gcm"]})", d + "invalid length 4, expected fewer elements in array"},
      {R"({"options":true})", d + "invalid type: boolean `true`, expected struct FileDecryptOptions"},
  };
  for (const auto& [args, error] : decrypt_cases) {
    SCOPED_TRACE(args);
    const auto answer = call("decrypt_file", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, error);
  }
  // A call refused while its arguments are read must leave no audit event.
  EXPECT_TRUE(events().empty());
}

TEST_F(VaultCommandsTest, RoundTripAnswersAndAuditEvents) {
  // These are 11 bytes, the number expected as input_size on encryption and as output_size on
  // decryption.
  write_file(at("notes.txt"), "hello vault");
  const std::string secret = "correct horse battery";
  // Array form with the cipher left off: AES-256-GCM.
  const auto enc = call("encrypt_file", json{{"options", {at("notes.txt"), at("out/notes.enc"), secret}}}.dump());
  ASSERT_TRUE(enc.ok) << enc.payload;
  const std::string enc_answer = R"J({"success":true,"message":"Successfully encrypted file (101 bytes written)",)J"
                                 R"("output_path":)" + json(at("out/notes.enc")).dump() +
                                 R"(,"input_size":11,"output_size":101,"duration_ms":0})";
  EXPECT_EQ(stable(enc.payload), enc_answer);
  // The answer does not name the cipher, so the default is checked in the written file itself.
  EXPECT_EQ(read_file(at("out/notes.enc"))[13], 1);

  // A cipher key sent to decrypt_file is ignored like any other extra key.
  const auto dec = call("decrypt_file", json{{"options",
                                               {{"source_path", at("out/notes.enc")},
                                                {"output_path", at("notes.back")},
                                                {"passphrase", secret},
                                                {"cipher", 12}}}}
                                            .dump());
  ASSERT_TRUE(dec.ok) << dec.payload;
  EXPECT_EQ(stable(dec.payload), R"J({"success":true,"message":"Successfully decrypted file (11 bytes recovered)",)J"
                                 R"("output_path":)" + json(at("notes.back")).dump() +
                                     R"(,"input_size":101,"output_size":11,"duration_ms":0})");
  EXPECT_EQ(read_file(at("notes.back")), "hello vault");

  // Failures append nothing.
  EXPECT_FALSE(call("decrypt_file", json{{"options", {at("out/notes.enc"), at("x"), "wrong"}}}.dump()).ok);
  // The source does not exist here, whereas the call before it fails on the passphrase. Both must
  // leave the event count at two.
  EXPECT_FALSE(call("encrypt_file", json{{"options", {at("missing"), at("x"), secret}}}.dump()).ok);

  const auto list = events();  // newest first
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].action, "FILE_ENCRYPT");
  EXPECT_EQ(list[0].action, "FILE_DECRYPT");
  // The list is newest first, so the encryption, which ran first, is list[1]. The event must equal
  // the unmodified answer; passing it through stable() would hide a duration that differs between
  // the two.
  for (const auto& [event, answer] : {std::pair{list[1], enc.payload}, std::pair{list[0], dec.payload}}) {
    EXPECT_EQ(event.operator_name, "OPERATOR");
    EXPECT_EQ(event.outcome, "SUCCESS");
    EXPECT_EQ(event.payload_json, answer);
    EXPECT_EQ(event.payload_json.find(secret), std::string::npos);
  }
  // The resource is the file that was read, not the one written: the plain file for encryption and
  // the encrypted file for decryption.
  EXPECT_EQ(list[1].resource_id, at("notes.txt"));
  EXPECT_EQ(list[0].resource_id, at("out/notes.enc"));
}

TEST_F(VaultCommandsTest, ErrorTextsReachThePage) {
  write_file(at("a"), "a");
  // The source exists and a cipher is named, so what is left to refuse is the output path being
  // equal to the source.
  const auto same = call("encrypt_file", json{{"options", {{"source_path", at("a")}, {"output_path", at("a")},
                                                           {"passphrase", "p"}, {"cipher", "xchacha20"}}}}
                                             .dump());
  EXPECT_FALSE(same.ok);
  EXPECT_EQ(same.payload, "Security validation failed: Source file and output destination cannot be the same path.");
  // Two spaces count as an empty passphrase.
  const auto blank = call("encrypt_file", json{{"options", {at("a"), at("b"), "  "}}}.dump());
  EXPECT_EQ(blank.payload, "Cryptographic error: Passphrase cannot be empty");
  write_file(at("short"), "QRV");
  // The file has 3 bytes, too few for the magic to be read, so decryption stops before the
  // passphrase matters.
  const auto magic = call("decrypt_file", json{{"options", {at("short"), at("b"), "p"}}}.dump());
  EXPECT_EQ(magic.payload, "Cryptographic error: Failed to read magic: failed to fill whole buffer");
  // Both the blank passphrase and the short file were given this output path, so one check covers
  // the two failures.
  EXPECT_FALSE(fs::exists(at("b")));
  EXPECT_TRUE(events().empty());
}

TEST_F(VaultCommandsTest, VaultCreateInspectUnlockAndTheirAuditEvents) {
  // The two files have 5 and 6 bytes, which gives the total of 11 expected from creation,
  // inspection and unlocking.
  write_file(at("src/a.txt"), "alpha");
  write_file(at("src/sub/b.txt"), "bravo!");
  // The space at the end is deliberate: the same words without it must fail further down, which
  // shows that passphrases are not trimmed.
  const std::string secret = "vault secret ";
  const auto created = call("create_vault", json{{"options",
                                                  {{"source_paths", {at("src")}},
                                                   {"output_vault_path", at("out/v.qrvv")},
                                                   {"passphrase", secret},
                                                   {"generate_recovery_phrase", true}}}}
                                                .dump());
  ASSERT_TRUE(created.ok) << created.payload;
  const json answer = json::parse(created.payload);
  const std::string phrase = answer["bip39_recovery_phrase"];
  // Eleven words each followed by one space, then a last word: twelve lowercase words with nothing
  // before or after them.
  EXPECT_TRUE(std::regex_match(phrase, std::regex("([a-z]+ ){11}[a-z]+")));
  // The size is taken from the disk, so the answer must report the real length of the finished
  // vault.
  const std::string size = std::to_string(fs::file_size(at("out/v.qrvv")));
  EXPECT_EQ(stable(created.payload), R"({"success":true,"vault_path":)" + json(at("out/v.qrvv")).dump() +
                                         R"(,"total_files":2,"plaintext_bytes":11,"vault_size_bytes":)" + size +
                                         R"(,"bip39_recovery_phrase":")" + phrase + R"(","duration_ms":0})");

  // Inspection: locked without a passphrase (null and blanks alike), listed with it; no event.
  for (const auto& args : {json{{"vaultPath", at("out/v.qrvv")}}, json{{"vaultPath", at("out/v.qrvv")}, {"passphrase", nullptr}},
                           json{{"vaultPath", at("out/v.qrvv")}, {"passphrase", "  "}}}) {
    // A locked vault is still a successful answer. The unknown values must be null, since 0 or an
    // empty list would look like an empty vault.
    const auto locked = call("inspect_vault", args.dump());
    ASSERT_TRUE(locked.ok) << locked.payload;
    const json view = json::parse(locked.payload);
    EXPECT_EQ(view["is_unlocked"], false);
    EXPECT_TRUE(view["files"].is_null());
    EXPECT_TRUE(view["total_files"].is_null());
  }
  const auto listed = call("inspect_vault", json{{"vaultPath", at("out/v.qrvv")}, {"passphrase", secret}}.dump());
  ASSERT_TRUE(listed.ok) << listed.payload;
  const json view = json::parse(listed.payload);
  // Creation named no cipher, so this also checks the default.
  EXPECT_EQ(view["cipher"], "aes-256-gcm");
  EXPECT_EQ(view["total_files"], 2);
  EXPECT_EQ(view["total_plaintext_bytes"], 11);
  EXPECT_EQ(view.dump().find(secret), std::string::npos);

  // Unlock by the phrase, spread over lines as a user might paste it.
  std::string pasted = phrase;
  // All eleven spaces become line breaks, and the phrase goes in the place of the passphrase. It
  // must still be recognised.
  std::replace(pasted.begin(), pasted.end(), ' ', '\n');
  const auto unlocked = call("unlock_vault", json{{"options", {at("out/v.qrvv"), at("dest"), pasted}}}.dump());
  ASSERT_TRUE(unlocked.ok) << unlocked.payload;
  EXPECT_EQ(stable(unlocked.payload),
            R"({"success":true,"message":"Successfully extracted 2 files (11 bytes) from vault","output_dir":)" +
                json(at("dest")).dump() + R"(,"extracted_files_count":2,"total_bytes_extracted":11,"duration_ms":0})");
  // Files come out below the name of the source folder, so "src" is part of the path under the
  // destination.
  EXPECT_EQ(read_file(at("dest/src/sub/b.txt")), "bravo!");

  // Failures that changed nothing reach the page as display texts and append nothing (one that
  // made its destination is recorded: see AFailedUnlockSaysWhatItLeftInTheDestination).
  const auto wrong = call("unlock_vault", json{{"options", {at("out/v.qrvv"), at("dest"), "vault secret"}}}.dump());
  EXPECT_EQ(wrong.payload,
            "Authentication or cryptographic verification failed: Authentication tag verification failed: corrupted "
            "ciphertext, tampered data, or incorrect passphrase.");
  const auto blank = call("create_vault", json{{"options", {{at("src")}, at("v2.qrvv"), " "}}}.dump());
  EXPECT_EQ(blank.payload, "Cryptographic error: Vault passphrase cannot be empty");
  EXPECT_FALSE(fs::exists(at("v2.qrvv")));

  const auto list = events();  // newest first
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].action, "VAULT_CREATE");
  EXPECT_EQ(list[1].resource_id, at("out/v.qrvv"));
  // The expected event is the answer with the phrase, including its two quotes, replaced by null.
  // The rest, duration included, must be the same text.
  std::string audited = created.payload;
  audited.replace(audited.find('"' + phrase + '"'), phrase.size() + 2, "null");
  EXPECT_EQ(list[1].payload_json, audited);
  EXPECT_EQ(list[0].action, "VAULT_UNLOCK");
  EXPECT_EQ(list[0].resource_id, at("out/v.qrvv"));
  EXPECT_EQ(list[0].payload_json, unlocked.payload);
  for (const auto& event : list) {
    EXPECT_EQ(event.operator_name, "OPERATOR");
    EXPECT_EQ(event.outcome, "SUCCESS");
    // The first word is also searched for alone, so an event that kept just the start of the
    // phrase is caught.
    for (const std::string& word : {secret, phrase, phrase.substr(0, phrase.find(' '))}) {
      EXPECT_EQ(event.payload_json.find(word), std::string::npos) << word;
    }
  }
}

TEST_F(VaultCommandsTest, VaultArgumentErrors) {
  // inspect_vault takes its arguments at the top level, so its errors name vaultPath or passphrase
  // instead of options.
  const std::pair<std::string, std::string> cases[] = {
      {"create_vault", R"({"options":{"source_paths":["a"],"output_vault_path":"b"}})"},
      {"create_vault", R"({"options":{"source_paths":["a"],"output_vault_path":"b","passphrase":"p","cipher":null}})"},
      {"unlock_vault", R"({"options":["a","b"]})"},
      {"inspect_vault", R"({"passphrase":"p"})"},
      {"inspect_vault", R"({"vaultPath":"v","passphrase":7})"},
  };
  // Entry i belongs to cases[i], so both arrays must be extended together and in the same order.
  // The third text is two adjacent literals that join into one entry.
  const std::string expected[] = {
      "invalid args `options` for command `create_vault`: missing field `passphrase`",
      "invalid args `options` for command `create_vault`: invalid type: null, expected a string",
      "invalid args `options` for command `unlock_vault`: invalid length 2, expected struct VaultUnlockOptions with 3 "
      "elements",
      "invalid args `vaultPath` for command `inspect_vault`: command inspect_vault missing required key vaultPath",
      "invalid args `passphrase` for command `inspect_vault`: invalid type: integer `7`, expected a string",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].second);
    const auto answer = call(cases[i].first, cases[i].second);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, expected[i]);
  }
  EXPECT_TRUE(events().empty());
}

// An unlock that fails on a full file system keeps the files it placed; its event says which
// ("PARTIAL"), or that it only made the destination ("FAILED", a wrong passphrase into a new
// folder). A failure that changed nothing appends nothing.
// Three files of 16 KiB on 40 KiB: the first two in the vault's order fit, the third fails.
TEST_F(VaultCommandsTest, AFailedUnlockSaysWhatItLeftInTheDestination) {
  // Each file is filled with the first letter of its name, so the content later shows which file
  // it is.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(at(std::string("src/x/") + name), std::string(16 * 1024, name[0]));
  const std::string vault = at("v.qrvv"), secret = "vault secret";
  const auto created = call("create_vault", json{{"options", {{at("src")}, vault, secret}}}.dump());
  ASSERT_TRUE(created.ok) << created.payload;
  const auto listed = call("inspect_vault", json{{"vaultPath", vault}, {"passphrase", secret}}.dump());
  ASSERT_TRUE(listed.ok) << listed.payload;
  using Names = std::vector<std::string>;
  Names order;  // the vault's order, which the unlock follows
  const json listing = json::parse(listed.payload);
  for (const auto& file : listing.at("files")) order.push_back(file.at("relative_path"));
  // This must come before the next line, which steps two entries into the list.
  ASSERT_EQ(order.size(), 3u) << listed.payload;
  const Names first_two(order.begin(), order.begin() + 2);

  const fs::path small = folder() / "small", again = folder() / "again";
  // The vault stays outside these mounts and uses none of their space. Each destination has its
  // own mount, so files left by the first case cannot change where the second one fails.
  qrv_test::SmallTmpfs tmpfs(small, "40k"), second(again, "40k");
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why_not();
  if (!second.mounted()) GTEST_SKIP() << second.why_not();
  // These make the second case replace files instead of creating them. With 4 KiB pages, two
  // replaced files and one old one use 36 of the 40 KiB, too little room for the third.
  for (const auto& name : order) write_file(again / "out" / name, "old");  // one page each

  struct Case {
    std::string destination, passphrase;
    const char* outcome;  // null: no event
    Names written, replaced, folders;
    bool destination_created;
  };
  // The order matters: the third case leaves the folder "other" behind, and the fourth needs it to
  // exist. Listed names are relative to the destination, and the destination itself is reported
  // only by its flag.
  const Case cases[] = {
      {(small / "out").native(), secret, "PARTIAL", first_two, {}, {"src", "src/x"}, true},
      {(again / "out").native(), secret, "PARTIAL", {}, first_two, {}, false},
      {at("other"), "wrong", "FAILED", {}, {}, {}, true},
      {at("other"), "wrong", nullptr, {}, {}, {}, false},  // it is there now: nothing changed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    // The log already holds the vault's creation and the events of earlier cases, so each case is
    // judged by what is added after this count.
    const auto before = event_count();
    const auto answer = call("unlock_vault", json{{"options", {vault, c.destination, c.passphrase}}}.dump());
    EXPECT_FALSE(answer.ok) << answer.payload;
    const auto event = failure_event(before, c.outcome, "VAULT_UNLOCK", vault);
    if (!event) continue;
    // Parsed values are compared, so key order is free here, but the lists must keep the vault's
    // order.
    EXPECT_EQ(json::parse(event->payload_json), (json{{"error", answer.payload},
                                                     {"destination_dir", c.destination},
                                                     {"destination_created", c.destination_created},
                                                     {"files_written", c.written},
                                                     {"files_replaced", c.replaced},
                                                     {"folders_created", c.folders}}));
    EXPECT_EQ(event->payload_json.find(secret), std::string::npos);
  }
  // In "src/x/b.txt" index 6 is the "b", the letter the file was filled with. The second file must
  // be complete although the third one failed.
  EXPECT_EQ(read_file(small / "out" / first_two[1]), std::string(16 * 1024, first_two[1][6]));
  // Events of failed unlocks must join the audit chain without breaking it.
  EXPECT_EQ(call("verify_audit_chain").payload, "true");
}

}  // namespace
