// Mobile backup inspection on backups made in the test: iOS backup folders (Info.plist,
// Manifest.plist in its text and binary forms, Manifest.db, Status.plist), Android .ab archives
// with their header lines, generic folders and files, and paths that do not exist.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/recovery/mobile.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
using corvane::recovery::inspect_mobile_backup_job;
using corvane::recovery::MobileBackupInspection;

// Builds small backups in a temporary folder and checks what inspect_mobile_backup_job reports
// about them. xml_plist and binary_plist produce property list bytes, the fixture's folder()
// writes them to disk, and the tests compare the platform, device fields, encryption flag, counts,
// sizes and categories. The timestamp is checked by form alone, because its value is not fixed by
// the test. Table tests name the running case with SCOPED_TRACE, so a failure points to its row.
// The category list here is compared whole, order included.
const std::vector<std::string> kIosCategories{"Photos & Media (Camera Roll)", "Contacts & Address Book",
                                              "SMS & iMessage Databases", "Notes & Voice Memos",
                                              "App Application Documents"};
// The iOS table compares this text exactly, while the Android table checks only the number of
// notes.
const std::string kNote = "Backup is encrypted; selective file extraction requires encryption passphrase.";

// The body goes straight into the top dictionary, so callers pass bare key and value elements.
// Spacing between them is the caller's choice, and the cases vary it on purpose: a newline, a
// newline with a tab, or nothing.
std::string xml_plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body + "</dict>\n</plist>\n";
}

// A binary property list ("bplist00") whose top object is a dictionary of ASCII keys with
// boolean values, laid out as the format's writers do: objects, offset table, 32-byte trailer.
std::string binary_plist(const std::vector<std::pair<std::string, bool>>& entries) {
  // Objects are kept in reference order: 0 is the dictionary, 1 to n are the keys and n+1 to 2n
  // the values. The offset table follows the same order, so the references and this vector must
  // stay in step.
  std::vector<std::string> objects;
  const std::size_t n = entries.size();
  // The low four bits hold the entry count, and 15 there would mean that a separate length
  // follows, so this works for up to 14 entries. Two entries give the bytes D2 01 02 03 04.
  std::string dict(1, static_cast<char>(0xD0 | n));
  for (std::size_t i = 0; i < n; ++i) dict.push_back(static_cast<char>(1 + i));      // key refs
  for (std::size_t i = 0; i < n; ++i) dict.push_back(static_cast<char>(1 + n + i));  // value refs
  objects.push_back(dict);
  for (const auto& [key, value] : entries) {
    std::string object;
    // Lengths below 15 fit in the marker byte: "IsEncrypted" has 11 characters and starts with 5B.
    // Longer keys need 5F, then 10 for a one-byte integer, then the length: "SystemDomainsVersion"
    // has 20 characters and starts with 5F 10 14. That single byte limits a key to 255 characters.
    if (key.size() < 15) {
      object.push_back(static_cast<char>(0x50 | key.size()));
    } else {
      object += {static_cast<char>(0x5F), static_cast<char>(0x10), static_cast<char>(key.size())};
    }
    objects.push_back(object + key);
  }
  // A boolean is a single marker byte, 09 for true and 08 for false.
  for (const auto& entry : entries) objects.emplace_back(1, entry.second ? '\x09' : '\x08');
  std::string out = "bplist00";
  std::string table;
  for (const auto& object : objects) {
    // The offset has to be taken before the object is appended. The first one is 8, just past the
    // magic. Offsets are one byte wide, so the lists built here must stay small enough for each
    // offset to fit in 255.
    table.push_back(static_cast<char>(out.size()));
    out += object;
  }
  const std::size_t table_offset = out.size();
  out += table;
  std::string trailer(32, '\0');
  trailer[6] = 1;  // offset width
  trailer[7] = 1;  // reference width
  // The count and the table position are eight-byte big-endian numbers, so a small value goes in
  // the last byte of each. Bytes 16 to 23 stay zero and thereby name object 0, the dictionary, as
  // the top object. With the single key IsEncrypted there are 3 objects, and the table starts at 8
  // + 3 + 12 + 1 = 24.
  trailer[15] = static_cast<char>(objects.size());
  trailer[31] = static_cast<char>(table_offset);
  return out + trailer;
}

void expect_timestamp(const MobileBackupInspection& got) {
  // A fatal assertion leaves only this helper, which is enough to keep the dereference below from
  // running on an empty optional; the calling test goes on.
  ASSERT_TRUE(got.backup_timestamp.has_value());
  // The fraction may be missing or have 3, 6 or 9 digits, and the offset must be spelled +00:00; a
  // trailing Z would not match.
  static const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  EXPECT_TRUE(std::regex_match(*got.backup_timestamp, form)) << *got.backup_timestamp;
}

class MobileBackup : public ::testing::Test {
 protected:
  // File names may contain sub-folders, such as "0a/0a1b2c". Only the backup folder itself is
  // created here, so write_file has to supply any deeper parents.
  fs::path folder(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path at = dir_ / name;
    fs::create_directories(at);
    for (const auto& [file, bytes] : files) qrv_test::write_file(at / file, bytes);
    return at;
  }

  // GoogleTest constructs a new fixture for each test, so case names need to be unique only within
  // one test.
  qrv_test::TempDir dir_;
};

TEST_F(MobileBackup, IosFolderReportsItsDeviceAndTopLevelCount) {
  const std::string info = xml_plist(
      "<key>Build Version</key>\n<string>21A329</string>\n<key>Device Name</key>\n<string>Ana's iPhone</string>\n"
      "<key>Product Type</key>\n<string>iPhone14,5</string>\n<key>Product Version</key>\n<string>17.0</string>\n");
  const std::string manifest = xml_plist("<key>IsEncrypted</key>\n<false/>\n<key>WasPasscodeSet</key>\n<true/>\n");
  // The manifest puts a true WasPasscodeSet right after a false IsEncrypted, so a search for just
  // any true element would wrongly report encryption.
  const fs::path backup = folder("00008110-001A", {{"Info.plist", info},
                                                   {"Manifest.plist", manifest},
                                                   {"Manifest.db", std::string(3000, 'd')},
                                                   {"Status.plist", "status"},
                                                   {"0a/0a1b2c", std::string(5000, 'x')},
                                                   {"0a/0a9f00", std::string(7000, 'y')}});
  auto got = inspect_mobile_backup_job(backup.string());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->backup_path, backup.string());
  EXPECT_EQ(got->platform, "Apple iOS Device Backup (iTunes / Finder Format)");
  EXPECT_EQ(got->device_name, "Ana's iPhone");
  EXPECT_EQ(got->product_type, "iPhone14,5");
  EXPECT_EQ(got->os_version, "17.0");
  // Four files and one sub-folder; the sub-folder's contents are not counted.
  EXPECT_EQ(got->total_files, 5u);
  // Only direct files add to the size: the two property lists, 3000 bytes of Manifest.db and the 6
  // bytes of "status". The 5000 and 7000 bytes inside 0a are left out, and the folder itself adds
  // nothing.
  EXPECT_EQ(got->total_size_bytes, info.size() + manifest.size() + 3000 + 6);
  EXPECT_FALSE(got->is_encrypted);
  EXPECT_EQ(got->available_categories, kIosCategories);
  EXPECT_TRUE(got->notes.empty());
  expect_timestamp(*got);
}

TEST_F(MobileBackup, IosEncryptionAndDeviceFieldsFromEachPropertyList) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    bool encrypted;
    std::optional<std::string> device_name;
  };
  // Key and value touch here, with no newline between them. The info_not_utf8 case uses this
  // fragment without the plist wrapper.
  const std::string named = "<key>Device Name</key><string>Pad</string>";
  // Any one of Info.plist, Manifest.db or Status.plist marks a folder as iOS, and the flag can
  // come from either property list. Damaged input is not an error: it just leaves the flag false
  // or the device name empty. In manifest_binary_cut the full list is 59 bytes, 24 up to the
  // table, 3 of table and 32 of trailer, so the first 30 bytes keep only 3 of the trailer. In
  // info_not_utf8 the bad bytes come after a complete name, yet no name is reported.
  const std::vector<Case> cases{
      {"only_status", {{"Status.plist", "x"}}, false, std::nullopt},
      {"only_manifest_db", {{"Manifest.db", "x"}}, false, std::nullopt},
      {"info_encrypted", {{"Info.plist", xml_plist(named + "<key>IsEncrypted</key>\n\t<true/>")}}, true, "Pad"},
      // The flag is the key's own value: a true that belongs to another key does not count.
      {"info_false_other_true",
       {{"Info.plist", xml_plist(named + "<key>IsEncrypted</key><false/><key>Other</key><true/>")}}, false, "Pad"},
      {"manifest_text_true",
       {{"Info.plist", xml_plist(named)}, {"Manifest.plist", xml_plist("<key>IsEncrypted</key>\n<true/>")}}, true,
       "Pad"},
      {"manifest_binary_true",
       {{"Info.plist", xml_plist(named)},
        {"Manifest.plist", binary_plist({{"SystemDomainsVersion", false}, {"IsEncrypted", true}})}},
       true, "Pad"},
      {"manifest_binary_false",
       {{"Info.plist", xml_plist(named)},
        {"Manifest.plist", binary_plist({{"WasPasscodeSet", true}, {"IsEncrypted", false}})}},
       false, "Pad"},
      {"manifest_binary_cut", {{"Manifest.db", "x"}, {"Manifest.plist", binary_plist({{"IsEncrypted", true}}).substr(0, 30)}},
       false, std::nullopt},
      {"manifest_binary_garbage", {{"Manifest.db", "x"}, {"Manifest.plist", "bplist00" + std::string(40, '\xFF')}},
       false, std::nullopt},
      {"empty_device_name", {{"Info.plist", xml_plist("<key>Device Name</key><string></string>")}}, false, std::nullopt},
      {"device_name_unclosed", {{"Info.plist", xml_plist("<key>Device Name</key><string>Pad")}}, false, std::nullopt},
      {"close_before_open",
       {{"Info.plist", xml_plist("<key>Device Name</key></string><string>Pad</string>")}}, false, std::nullopt},
      {"info_not_utf8", {{"Info.plist", named + "\xFF\xFE"}}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, named after it, so files from one row cannot influence
    // the next.
    auto got = inspect_mobile_backup_job(folder(c.name, c.files).string());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->platform, "Apple iOS Device Backup (iTunes / Finder Format)");
    EXPECT_EQ(got->is_encrypted, c.encrypted);
    // The passphrase note must appear exactly when the flag is set, and no other note may join it.
    EXPECT_EQ(got->notes, c.encrypted ? std::vector<std::string>{kNote} : std::vector<std::string>{});
    EXPECT_EQ(got->device_name, c.device_name);
  }
}

TEST_F(MobileBackup, AndroidArchivesByExtensionAndHeader) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string platform;
    bool encrypted;
  };
  const std::string android = "Android ADB Backup Archive (.ab)";
  const std::string generic = "Unknown / Generic Mobile Export";
  const std::string payload(100, '\x78');
  // The extension alone decides the platform: in any letter case .ab is Android, even for an empty
  // file or one with a wrong first line. Encryption needs more, namely the exact magic line and
  // AES-256 as the fourth line; version 1 and version 5 headers give the same answer. The name
  // ".ab" counts as a hidden file without an extension, and "export.ab.zip" ends in zip, so both
  // stay generic and their AES-256 lines have no effect.
  const std::vector<Case> cases{
      {"plain.ab", "ANDROID BACKUP\n1\n0\nnone", android, false},
      {"compressed.ab", "ANDROID BACKUP\n5\n1\nnone\n" + payload, android, false},
      {"old_compressed.ab", "ANDROID BACKUP\n1\n1\nnone\n" + payload, android, false},
      {"encrypted.ab", "ANDROID BACKUP\n5\n1\nAES-256\n" + std::string(64, 'A') + "\n" + payload, android, true},
      {"encrypted_v1.AB", "ANDROID BACKUP\n1\n1\nAES-256\nABCDEF\n", android, true},
      {"cut_after_flag.ab", "ANDROID BACKUP\n1\n1\n", android, false},
      {"wrong_magic.ab", "ANDROID BACKUP?\n5\n1\nAES-256\n", android, false},
      {"short.ab", "ANDROID", android, false},
      {"empty.ab", "", android, false},
      {".ab", "ANDROID BACKUP\n5\n1\nAES-256\n", generic, false},
      {"export.ab.zip", "ANDROID BACKUP\n5\n1\nAES-256\n", generic, false},
      {"photos.tar", payload, generic, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / c.name;
    qrv_test::write_file(path, c.bytes);
    auto got = inspect_mobile_backup_job(path.string());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->platform, c.platform);
    EXPECT_EQ(got->is_encrypted, c.encrypted);
    EXPECT_EQ(got->notes.size(), c.encrypted ? 1u : 0u);
    EXPECT_EQ(got->total_files, 1u);
    EXPECT_EQ(got->total_size_bytes, c.bytes.size());
    // The expression is true if at least one of the three is present, so this expects them all to
    // be absent.
    EXPECT_FALSE(got->device_name || got->product_type || got->os_version);
    // The expected categories follow from the platform column, which saves a field in every row.
    const std::vector<std::string> categories =
        c.platform == android ? std::vector<std::string>{"App Data & Databases", "Shared Storage Files"}
                              : std::vector<std::string>{"Generic Extracted User Files"};
    EXPECT_EQ(got->available_categories, categories);
    expect_timestamp(*got);
  }
}

// A FIFO is never opened for a blocking read: the inspection answers at once.
TEST_F(MobileBackup, AFifoNamedLikeAnArchiveDoesNotHang) {
  const fs::path fifo = dir_ / "device.ab";
  // Nothing opens the other end, so a plain blocking open for reading would wait forever.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto got = inspect_mobile_backup_job(fifo.string());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->platform, "Android ADB Backup Archive (.ab)");
  EXPECT_FALSE(got->is_encrypted);
  EXPECT_EQ(got->total_files, 1u);
}

TEST_F(MobileBackup, GenericFolderCountsItsDirectEntriesOnly) {
  const fs::path export_dir = folder("export", {{"a.jpg", std::string(1000, 'a')},
                                                {"b.vcf", std::string(250, 'b')},
                                                {"DCIM/100APPLE/IMG_0001.JPG", std::string(90000, 'c')}});
  // The target is never created, so the link dangles, and code that insisted on following it would
  // find nothing there.
  fs::create_symlink(dir_ / "elsewhere", export_dir / "link");  // counted as an entry, never followed
  auto got = inspect_mobile_backup_job(export_dir.string());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->platform, "Unknown / Generic Mobile Export");
  EXPECT_EQ(got->available_categories, std::vector<std::string>{"Generic Extracted User Files"});
  // The four entries are a.jpg, b.vcf, the DCIM folder and the link. The size is 1000 + 250; the
  // 90000 bytes below DCIM and the link itself add nothing.
  EXPECT_EQ(got->total_files, 4u);
  EXPECT_EQ(got->total_size_bytes, 1250u);
  EXPECT_FALSE(got->is_encrypted);
  EXPECT_FALSE(got->device_name);

  // An Info.plist that is not a regular file does not make an iOS backup.
  fs::create_directory(export_dir / "Info.plist");
  got = inspect_mobile_backup_job(export_dir.string());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->platform, "Unknown / Generic Mobile Export");
  // The new directory is one more direct entry, which raises the count from 4 to 5.
  EXPECT_EQ(got->total_files, 5u);
}

TEST_F(MobileBackup, APathWithoutMetadataIsNotFound) {
  const fs::path file = dir_ / "file.txt";
  qrv_test::write_file(file, "x");
  // Three ways to have no metadata: a name that does not exist, a path that runs through a regular
  // file, and a path with a NUL byte inside. Cut at the NUL, the last one would name file.txt,
  // which does exist, so passing it on as a C string would wrongly succeed.
  for (const std::string& path : {(dir_ / "missing").string(), file.string() + "/below",
                                  file.string() + std::string(1, '\0') + "x"}) {
    auto got = inspect_mobile_backup_job(path);
    ASSERT_FALSE(got);
    // The message must repeat the path in full, including the NUL and the "x" after it, since
    // std::string compares by length.
    EXPECT_EQ(got.error().message(), "Resource not found: Mobile backup directory not found: " + path);
  }
}

// These are pure string functions, so no fixture is used. The suite has its own name because
// GoogleTest does not allow TEST and TEST_F to share one.
TEST(MobileBackupRules, ExtensionsAndTheFirstStringRule) {
  using corvane::recovery::file_name_extension;
  using corvane::recovery::plist_text_value;
  // The extension is what follows the last dot, unless that dot is the first character. Letter
  // case is kept, "AB" stays "AB", so matching .ab in any case is up to the caller.
  const std::vector<std::pair<std::string, std::string>> extensions{
      {"backup.ab", "ab"}, {"backup.AB", "AB"}, {".ab", ""}, {"ab", ""}, {"a.b.ab", "ab"}, {"trail.", ""}};
  for (const auto& [name, extension] : extensions) EXPECT_EQ(file_name_extension(name), extension) << name;

  // The value is the first <string> after the key, wherever it lies.
  EXPECT_EQ(plist_text_value("<key>Product Type</key><data>x</data><key>B</key><string>v</string>", "Product Type"),
            "v");
  // The search starts after the key, so the earlier string is passed over.
  EXPECT_EQ(plist_text_value("<string>early</string><key>K</key><string>late</string>", "K"), "late");
  EXPECT_EQ(plist_text_value("<key>K</key>", "K"), std::nullopt);
}

}  // namespace
