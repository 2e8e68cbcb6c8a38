// The JSON records of the vault commands: option readers with their defaults and array forms,
// and the report writers, the recovery phrase written only into the answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/records/vault_records.h"

namespace {

namespace records = corvane::records;
namespace vaults = corvane::vaults;
using nlohmann::json;

TEST(VaultRecords, OptionReadersDefaultsAndArrayForms) {
  // In the array form fields are matched by position, so "a/b" lands on source_paths and is
  // refused there, before the later elements matter.
  auto create = records::deserialize_vault_create_options(json::parse(R"(["a/b",["x","y"],"pass"])"));
  EXPECT_FALSE(create);  // source_paths must be an array of text
  EXPECT_EQ(create.error(), "invalid type: string \"a/b\", expected a sequence");
  // Three elements are enough: cipher and generate_recovery_phrase come last and fall back to
  // their defaults. The spaces around the passphrase must survive, since trimming them would make
  // it a different passphrase.
  create = records::deserialize_vault_create_options(json::parse(R"([["x","y"],"out.qrvv"," pass "])"));
  ASSERT_TRUE(create) << create.error();
  EXPECT_EQ(create->source_paths, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(create->passphrase, " pass ");
  EXPECT_EQ(create->cipher, "aes-256-gcm");
  EXPECT_FALSE(create->generate_recovery_phrase);
  // The reader checks types, not meaning: an empty source list passes, the cipher name keeps its
  // spelling, and the unknown key "extra" is ignored.
  create = records::deserialize_vault_create_options(
      json::parse(R"({"source_paths":[],"output_vault_path":"o","passphrase":"p","cipher":"XCHACHA20",)"
                  R"("generate_recovery_phrase":true,"extra":1})"));
  ASSERT_TRUE(create);
  EXPECT_EQ(create->cipher, "XCHACHA20");
  EXPECT_TRUE(create->generate_recovery_phrase);

  // Two elements end before the passphrase, yet the message names all five fields, not the three
  // required. A null is not the same as a field left out: cipher falls back to its default when
  // absent but is refused when null. With several fields missing, the first, source_paths, is
  // named.
  const std::pair<std::string, std::string> refused[] = {
      {R"([["x"],"o"])", "invalid length 2, expected struct VaultCreateOptions with 5 elements"},
      {R"({"source_paths":["x",1],"output_vault_path":"o","passphrase":"p"})",
       "invalid type: integer `1`, expected a string"},
      {R"({"source_paths":["x"],"output_vault_path":"o","passphrase":"p","cipher":null})",
       "invalid type: null, expected a string"},
      {R"({"source_paths":["x"],"output_vault_path":"o","passphrase":"p","generate_recovery_phrase":null})",
       "invalid type: null, expected a boolean"},
      {R"({"output_vault_path":"o"})", "missing field `source_paths`"},
      {R"("x")", "invalid type: string \"x\", expected struct VaultCreateOptions"},
  };
  for (const auto& [text, error] : refused) {
    SCOPED_TRACE(text);
    auto r = records::deserialize_vault_create_options(json::parse(text));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_TRUE(records::deserialize_vault_unlock_options(json::parse(R"(["v","d","p"])")));
  // Unlock options have no defaults, so exactly three elements are needed. Too few and too many
  // give different texts, and a surplus array element is an error.
  EXPECT_EQ(records::deserialize_vault_unlock_options(json::parse(R"(["v","d"])")).error(),
            "invalid length 2, expected struct VaultUnlockOptions with 3 elements");
  EXPECT_EQ(records::deserialize_vault_unlock_options(json::parse(R"(["v","d","p","q"])")).error(),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(records::deserialize_vault_unlock_options(json::parse(R"({"vault_path":"v","destination_dir":"d"})")).error(),
            "missing field `passphrase_or_recovery_phrase`");
  // The cipher is left out here too and gets the same default as for a vault.
  auto encrypt = records::deserialize_file_encrypt_options(json::parse(R"(["s","o","p"])"));
  ASSERT_TRUE(encrypt);
  EXPECT_EQ(encrypt->cipher, "aes-256-gcm");
}

TEST(VaultRecords, ReportWriters) {
  // The success flag is not set here, so the true in the expected text comes from the record's
  // default.
  vaults::VaultCreateReport created;
  created.vault_path = "v.qrvv";
  created.total_files = 2;
  created.plaintext_bytes = 10;
  created.vault_size_bytes = 300;
  created.bip39_recovery_phrase = "abandon ability able";
  created.duration_ms = 5;
  // The whole text is compared, so key order and the lack of spaces are part of what is checked.
  EXPECT_EQ(records::json_text(created),
            R"({"success":true,"vault_path":"v.qrvv","total_files":2,"plaintext_bytes":10,"vault_size_bytes":300,)"
            R"("bip39_recovery_phrase":"abandon ability able","duration_ms":5})");
  // The audit form keeps the key but writes null in place of the phrase, even though the report
  // holds one. The other fields match the answer above.
  EXPECT_EQ(records::vault_create_report_audit_json(created),
            R"({"success":true,"vault_path":"v.qrvv","total_files":2,"plaintext_bytes":10,"vault_size_bytes":300,)"
            R"("bip39_recovery_phrase":null,"duration_ms":5})");

  // A locked vault shows what can be told without its contents. The file list and both totals stay
  // unset and must appear as null, not vanish from the record. The version is not set here and
  // prints its default, 1.
  vaults::VaultInspection locked;
  locked.vault_path = "v";
  locked.cipher = "aes-256-gcm";
  locked.argon2_memory_kib = 65536;
  locked.argon2_iterations = 3;
  locked.salt_hex = std::string(32, 'a');
  locked.total_vault_bytes = 90;
  EXPECT_EQ(records::json_text(locked),
            R"({"vault_path":"v","version":1,"cipher":"aes-256-gcm","argon2_memory_kib":65536,"argon2_iterations":3,)"
            R"("salt_hex":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","total_vault_bytes":90,"is_unlocked":false,"files":null,)"
            R"("total_files":null,"total_plaintext_bytes":null})");
  // Starting from a copy of the locked record leaves the leading fields as already checked, so a
  // search for the changed tail is enough.
  vaults::VaultInspection open = locked;
  open.is_unlocked = true;
  open.files = std::vector<vaults::VaultFileEntry>{{"photos/a.jpg", 4, true}};
  open.total_files = 1;
  open.total_plaintext_bytes = 4;
  EXPECT_NE(records::json_text(open).find(
                R"("is_unlocked":true,"files":[{"relative_path":"photos/a.jpg","file_size":4,"is_file":true}],)"
                R"("total_files":1,"total_plaintext_bytes":4})"),
            std::string::npos);

  // The values are given by position, so reordering the struct's fields would break this line. The
  // numbers 1, 4 and 7 differ so that a swap shows in the text.
  vaults::VaultUnlockReport unlocked{true, "Successfully extracted 1 files (4 bytes) from vault", "d", 1, 4, 7};
  EXPECT_EQ(records::json_text(unlocked),
            R"({"success":true,"message":"Successfully extracted 1 files (4 bytes) from vault","output_dir":"d",)"
            R"("extracted_files_count":1,"total_bytes_extracted":4,"duration_ms":7})");
}

}  // namespace
