// The vault container: the byte layout the writer produces (and its archive: deflated entries,
// Unix mode 0644, no ZIP64 anywhere), round trips by passphrase and by recovery phrase, the
// bad-input tables of creation, inspection and opening (each with its own text and nothing
// left at the output path), every header byte that still parses failing as an authentication
// failure, crafted archives whose entry names leave the destination, links planted in the
// destination, link cycles in a source folder, and the size cap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/vaults/vault_container.h"
#include "core/vaults/vaults.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace vaults = corvane::vaults;
using qrv_test::read_file;
using qrv_test::TempDir;
using qrv_test::write_file;

// A wrong secret and a changed byte both end in this one text, so a test that expects it cannot
// tell which of the two the opener met. The comparison is exact: rewording the error in the vault
// code means changing it here too.
const std::string kAuthText =
    "Authentication or cryptographic verification failed: Authentication tag verification failed: corrupted "
    "ciphertext, tampered data, or incorrect passphrase.";
// Costs low enough that crafted vaults open in microseconds.
constexpr vaults::KdfParams kCheap{8, 1, 1};

// Reads from the highest byte down, shifting the value so far by eight bits each time: 00 00 01 00
// goes 0, 1, 256, 65536. The cast to unsigned char matters because plain char may be signed, and a
// byte such as 0x80 would then fill the upper bits with ones. Nothing checks the length, so at + 4
// must lie within the string.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}
// Both bytes are widened to int before the shift, so the high byte is not lost: 2C 01 gives 0x2C |
// 0x100 = 300. The counts and lengths in the ZIP records are read this way.
std::uint16_t le16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}
// The eight-byte form of le32, used for the payload length field. The caller must make sure that
// at + 8 is still within the string.
std::uint64_t le64(const std::string& bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}
// Overwrites eight bytes in place, low byte first, so the string must already reach at + 8 and
// keeps its size. The cap plus one, 0x40000001, becomes 01 00 00 40 00 00 00 00. The tests use it
// to make a length field disagree with the payload behind it.
void put_le64(std::string& bytes, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// Byte i is (i * 31 + seed) % 251: seed 7 starts 7, 38, 69 and seed 3 starts 3, 34, 65. The
// content depends on nothing but length and seed, so a test can rebuild it for the comparison, and
// two seeds keep two files apart.
std::string pattern(std::size_t length, unsigned seed = 7) {
  std::string out(length, '\0');
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char>((i * 31 + seed) % 251);
  return out;
}

// A ZIP archive with the given (name, content) entries, names stored as given.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  // Null data of size zero gives libzip an empty in-memory source that grows as the archive is
  // written, so no file on disk is involved.
  zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(memory, ZIP_CREATE | ZIP_TRUNCATE, &error);
  // Closing the archive releases its own reference to the source. Without this extra one the
  // finished bytes would be freed before they are read back below; zip_source_free at the end
  // gives it up again.
  zip_source_keep(memory);
  for (const auto& [name, content] : entries) {
    // The last argument, 0, leaves the buffer with the caller, and libzip reads it as late as
    // zip_close. The content must therefore be a reference into entries, which outlives the
    // archive, and not a copy local to the loop.
    zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  EXPECT_EQ(zip_close(archive), 0);
  // The size is known once the archive is closed, since closing is what compresses and writes the
  // entries. The result string is sized from it, and one read then fills the string.
  zip_stat_t facts;
  zip_source_stat(memory, &facts);
  std::string bytes(facts.size, '\0');
  zip_source_open(memory);
  zip_source_read(memory, bytes.data(), bytes.size());
  zip_source_close(memory);
  zip_source_free(memory);
  zip_error_fini(&error);
  return bytes;
}

// Seals archive bytes directly, so a test can put in what the normal writer would not produce: a
// name such as "../x.txt", or bytes that are no archive. With a phrase the vault also gets a
// recovery envelope. A failure is recorded without ending the test, because ASSERT cannot be used
// in a function that returns a value; the caller then gets an empty string.
std::string crafted_vault(const std::string& archive, const std::string& passphrase,
                          std::optional<std::string_view> phrase = std::nullopt,
                          vaults::CipherKind cipher = vaults::CipherKind::Aes256Gcm) {
  auto bytes =
      vaults::detail::seal_vault_bytes(std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()),
                                       passphrase, cipher, kCheap, phrase);
  EXPECT_TRUE(bytes) << bytes.error().message();
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The whole tree below a folder: relative path -> content ("<dir>" for folders, "-> x" for links).
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  // A missing root gives an empty map, the same as an empty folder, so a comparison against a
  // missing tree fails with a readable difference instead of an exception.
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    // Links are asked about first because is_directory follows them: a link to a folder would
    // otherwise be listed as a folder.
    if (it->is_symlink())
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "<dir>";
    else
      out[rel] = read_file(it->path());
  }
  return out;
}

// GoogleTest builds a new fixture object for each test, so each test starts with its own empty
// folder and names such as v.qrvv can be used again without clashes. The helpers turn a job's
// result into either its report or its error text, which lets the tables compare plain strings.
class VaultContainerTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // On failure the error text is recorded and a default report is returned, so the checks after
  // the call fail one by one instead of reading an absent value. The default passphrase is kPass,
  // with its outer spaces.
  vaults::VaultCreateReport create(std::vector<std::string> sources, const std::string& output, bool recovery = false,
                                   const std::string& cipher = "aes-256-gcm", const std::string& passphrase = kPass) {
    auto report = vaults::create_vault_job({std::move(sources), output, passphrase, cipher, recovery});
    EXPECT_TRUE(report) << report.error().message();
    return report ? *report : vaults::VaultCreateReport{};
  }
  // The words "no error" stand for success, so one string comparison covers both an unexpected
  // success and a wrong text.
  std::string create_error(std::vector<std::string> sources, const std::string& output,
                           const std::string& passphrase = kPass) {
    auto report = vaults::create_vault_job({std::move(sources), output, passphrase, "aes-256-gcm", false});
    return report ? "no error" : report.error().message();
  }
  std::string unlock_error(const std::string& vault, const std::string& dest, const std::string& secret) {
    auto report = vaults::unlock_vault_job({vault, dest, secret});
    return report ? "no error" : report.error().message();
  }
  std::string inspect_error(const std::string& vault, std::optional<std::string> secret = std::nullopt) {
    auto inspection = vaults::inspect_vault_job(vault, secret);
    return inspection ? "no error" : inspection.error().message();
  }
  // The archive inside a vault written by the writer.
  std::string archive_of(const std::string& vault, const std::string& secret = kPass) {
    // The descriptor is closed before the archive is looked at, so the opened vault must hold its
    // plaintext independently of the file.
    auto file = ::open(vault.c_str(), O_RDONLY);
    auto opened = vaults::open_vault_container(file, secret);
    ::close(file);
    EXPECT_TRUE(opened) << opened.error().message();
    if (!opened) return {};
    const auto bytes = opened->archive.span();
    return std::string(bytes.begin(), bytes.end());
  }

  // The outer spaces are deliberate: if either the creating or the opening side trimmed its
  // passphrase, the two keys would differ and the round trips would fail.
  static inline const std::string kPass = " pass phrase ";
  TempDir dir_;
};

// ---- Layout and round trips ------------------------------------------------------------------

TEST_F(VaultContainerTest, LayoutWithoutRecoveryAndTheArchiveInside) {
  write_file(path("data/notes.txt"), "hello notes");
  write_file(path("data/photos/a.jpg"), pattern(70000));
  write_file(path("data/photos/2024/b.jpg"), pattern(1000, 3));
  fs::create_directories(path("data/photos/empty"));
  // One source is a file and the other a folder. Entry names begin with the last part of each
  // source path, so data/photos gives photos/a.jpg and data/notes.txt gives plain notes.txt; the
  // leading data folder does not appear.
  const auto report = create({path("data/notes.txt"), path("data/photos")}, path("out/v.qrvv"));
  EXPECT_TRUE(report.success);
  EXPECT_EQ(report.vault_path, path("out/v.qrvv"));
  EXPECT_EQ(report.total_files, 3u);
  EXPECT_EQ(report.plaintext_bytes, 11u + 70000u + 1000u);
  EXPECT_FALSE(report.bip39_recovery_phrase);

  const std::string vault = read_file(path("out/v.qrvv"));
  EXPECT_EQ(report.vault_size_bytes, vault.size());
  // Offsets checked from here: magic 0 to 8, version 9, cipher 10, three four-byte costs from 11,
  // a 16-byte salt at 23, a 24-byte nonce field at 39, the recovery flag at 63 and the payload
  // length at 64. AES-256-GCM uses the first 12 nonce bytes, so the other 12, from 51, are zero.
  EXPECT_EQ(vault.substr(0, 9), "QRV_VAULT");
  EXPECT_EQ(vault[9], 1);
  EXPECT_EQ(vault[10], 1);
  EXPECT_EQ(le32(vault, 11), 65536u);
  EXPECT_EQ(le32(vault, 15), 3u);
  EXPECT_EQ(le32(vault, 19), 4u);
  EXPECT_EQ(vault.substr(51, 12), std::string(12, '\0'));  // the AES-256-GCM nonce's zero tail
  EXPECT_EQ(vault[63], 0);
  const std::string archive = archive_of(path("out/v.qrvv"));
  // The stored length counts the 16-byte tag as well as the ciphertext. The payload starts at 64 +
  // 8 = 72, so the file ends at 72 plus the archive size plus 16.
  EXPECT_EQ(le64(vault, 64), archive.size() + 16);
  EXPECT_EQ(vault.size(), 72 + archive.size() + 16);

  // Central directory: one deflated entry per file, Unix mode 0644, one time, no ZIP64 field.
  ASSERT_GE(archive.size(), 22u);
  EXPECT_EQ(archive.find("PK\x06\x06"), std::string::npos);
  EXPECT_EQ(archive.find("PK\x06\x07"), std::string::npos);
  // The end record is 22 bytes when the archive has no comment, so it can be found from the back.
  // The size check above keeps this subtraction from wrapping around on a short archive.
  const std::size_t eocd = archive.size() - 22;
  ASSERT_EQ(archive.substr(eocd, 4), "PK\x05\x06");
  // Offset 16 of the end record holds where the central directory starts, and offset 10 holds the
  // entry count that bounds the loop below.
  std::size_t at = le32(archive, eocd + 16);
  std::vector<std::string> names;
  std::set<std::uint32_t> times;
  for (int i = 0; i < le16(archive, eocd + 10); ++i) {
    // The fixed part of a central record is 46 bytes, followed by name, extra fields and comment.
    // A wrong signature must stop the test at once, since the lengths and offsets read next would
    // be meaningless.
    ASSERT_EQ(archive.substr(at, 4), "PK\x01\x02");
    const std::size_t name_len = le16(archive, at + 28), extra_len = le16(archive, at + 30);
    EXPECT_EQ(le16(archive, at + 10), 8) << "deflate";
    EXPECT_EQ(static_cast<unsigned char>(archive[at + 5]), 3) << "made on Unix";
    // The upper 16 bits of the external attributes carry the Unix mode: 0100000 marks a regular
    // file and 0644 is its permissions.
    EXPECT_EQ(le32(archive, at + 38) >> 16, 0100644u);
    // Time and date are two neighbouring 16-bit fields, read together as one value. The set must
    // end up with a single member, so the entries share one timestamp even though they come from
    // different files.
    times.insert(le32(archive, at + 12));
    names.push_back(archive.substr(at + 46, name_len));
    // Each extra field has a two-byte id and a two-byte size before its data, so the step is 4
    // plus that size. The x + 4 bound stops the walk before a header that would not fit.
    for (std::size_t x = at + 46 + name_len; x + 4 <= at + 46 + name_len + extra_len; x += 4 + le16(archive, x + 2))
      EXPECT_NE(le16(archive, x), 0x0001) << "ZIP64 extra field in the central directory";
    const std::size_t local = le32(archive, at + 42);
    ASSERT_EQ(archive.substr(local, 4), "PK\x03\x04");
    // The local header has its own name and extra lengths, which may differ from those in the
    // central directory, so they are read again here. Its fixed part is 30 bytes.
    const std::size_t lname = le16(archive, local + 26), lextra = le16(archive, local + 28);
    for (std::size_t x = local + 30 + lname; x + 4 <= local + 30 + lname + lextra; x += 4 + le16(archive, x + 2))
      EXPECT_NE(le16(archive, x), 0x0001) << "ZIP64 extra field in a local header";
    // The comment length at offset 32 is part of the step; leaving it out would land the next
    // signature check inside a comment whenever one is present.
    at += 46 + name_len + extra_len + le16(archive, at + 32);
  }
  EXPECT_EQ(times.size(), 1u);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "photos/2024/b.jpg", "photos/a.jpg"}));

  // Unlocked: the same tree (the empty folder leaves no trace); twice gives the same tree.
  for (int round = 0; round < 2; ++round) {
    auto unlocked = vaults::unlock_vault_job({path("out/v.qrvv"), path("dest"), kPass});
    ASSERT_TRUE(unlocked) << unlocked.error().message();
    EXPECT_EQ(unlocked->message, "Successfully extracted 3 files (71011 bytes) from vault");
    EXPECT_EQ(unlocked->extracted_files_count, 3u);
    EXPECT_EQ(unlocked->total_bytes_extracted, 71011u);
    EXPECT_EQ(unlocked->output_dir, path("dest"));
  }
  EXPECT_EQ(tree_of(path("dest")), (std::map<std::string, std::string>{{"notes.txt", "hello notes"},
                                                                       {"photos", "<dir>"},
                                                                       {"photos/2024", "<dir>"},
                                                                       {"photos/2024/b.jpg", pattern(1000, 3)},
                                                                       {"photos/a.jpg", pattern(70000)}}));
  // The key comes from the passphrase exactly as sent.
  EXPECT_EQ(unlock_error(path("out/v.qrvv"), path("dest2"), "pass phrase"), kAuthText);
}

TEST_F(VaultContainerTest, RecoveryPhraseLayoutAndUnlockByPhrase) {
  write_file(path("src/a.txt"), "alpha");
  const auto report = create({path("src")}, path("v.qrvv"), true, "XChaCha20");
  ASSERT_TRUE(report.bip39_recovery_phrase);
  const std::string phrase = *report.bip39_recovery_phrase;
  // Twelve words have eleven spaces between them, so this also rules out a doubled, leading or
  // trailing space in the phrase as it is handed out.
  EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 11);

  const std::string vault = read_file(path("v.qrvv"));
  EXPECT_EQ(vault[10], 2);
  EXPECT_EQ(vault[63], 1);
  // With recovery an envelope sits between flag and payload length: 16 bytes of filler from 64, a
  // 24-byte nonce field from 80, a four-byte length at 104 and the sealed key from 108. The zero
  // tail shows that the envelope uses a 12-byte nonce even though this payload's cipher is
  // XChaCha20.
  EXPECT_EQ(vault.substr(64 + 16 + 12, 12), std::string(12, '\0'));  // envelope nonce's zero tail
  // 48 is a 32-byte key plus a 16-byte tag. The envelope therefore ends at 108 + 48 = 156, where
  // the payload length sits, and the payload itself begins at 164.
  EXPECT_EQ(le32(vault, 104), 48u);
  const std::string archive = archive_of(path("v.qrvv"));
  EXPECT_EQ(le64(vault, 156), archive.size() + 16);
  EXPECT_EQ(vault.size(), 164 + archive.size() + 16);

  // The words with odd spacing open it; so does the passphrase.
  std::string spaced = "  ";
  int gap = 0;
  // Odd gaps become space, tab, space and even gaps become a newline, so the parser must split on
  // runs of mixed white space and also ignore it at both ends.
  for (const char c : phrase) spaced += c != ' ' ? std::string(1, c) : std::string(++gap % 2 ? " \t " : "\n");
  spaced += "\n";
  auto by_phrase = vaults::unlock_vault_job({path("v.qrvv"), path("by_phrase"), spaced});
  ASSERT_TRUE(by_phrase) << by_phrase.error().message();
  EXPECT_EQ(read_file(path("by_phrase/src/a.txt")), "alpha");
  auto by_pass = vaults::inspect_vault_job(path("v.qrvv"), kPass);
  ASSERT_TRUE(by_pass) << by_pass.error().message();
  EXPECT_TRUE(by_pass->is_unlocked);

  // Mistyped phrases fall back to the passphrase path and fail as a wrong passphrase; nothing
  // is written in the destination.
  std::vector<std::string> words;
  // For the last word find returns npos, which min turns into the end of the phrase. The next
  // start is then size + 1 and the loop stops, so the last word is not lost and no empty word is
  // added.
  for (std::size_t start = 0, end; start <= phrase.size(); start = end + 1) {
    end = std::min(phrase.find(' ', start), phrase.size());
    words.push_back(phrase.substr(start, end - start));
  }
  const auto joined = [](std::vector<std::string> w) {
    std::string out;
    for (const auto& x : w) out += (out.empty() ? "" : " ") + x;
    return out;
  };
  auto bad_word = words;
  bad_word[3] = "notaword";
  auto swapped = words;
  std::swap(swapped[0], swapped[1]);
  // A phrase may hold the same word twice. If the first two are equal, swapping them changes
  // nothing and the phrase would rightly open the vault, so the third word is used instead.
  if (swapped == words) std::swap(swapped[0], swapped[2]);
  auto eleven = words;
  eleven.pop_back();
  auto upper = words;
  // The words of the list are lower case, and a capital letter is not forgiven.
  upper[0][0] = static_cast<char>(std::toupper(upper[0][0]));
  for (const auto& wrong : {joined(bad_word), joined(swapped), joined(eleven), joined(upper), std::string("wrong")}) {
    SCOPED_TRACE(wrong);
    EXPECT_EQ(unlock_error(path("v.qrvv"), path("wrong"), wrong), kAuthText);
    // is_empty throws when the path is missing, so this shows two things: the unlock made the
    // destination folder before it failed, and it placed nothing in it.
    EXPECT_TRUE(fs::is_empty(path("wrong")));
  }

  // A phrase does not open a vault made without recovery.
  write_file(path("plain.qrvv"), crafted_vault(zip_of({{"x", "y"}}), "secret"));
  EXPECT_EQ(unlock_error(path("plain.qrvv"), path("p"), phrase), kAuthText);
}

TEST_F(VaultContainerTest, TwelveWordPassphraseThatIsNoPhraseStillOpens) {
  // Twelve words, so the text has the shape of a recovery phrase, and the vault does carry an
  // envelope. The opener must not settle on the phrase path by word count alone; it has to go on
  // to try the text as a passphrase.
  const std::string twelve = "one two three four five six seven eight nine ten eleven twelve";
  write_file(path("v.qrvv"),
             crafted_vault(zip_of({{"f", "1"}}), twelve,
                           "legal winner thank year wave sausage worth useful legal winner thank yellow"));
  EXPECT_EQ(unlock_error(path("v.qrvv"), path("d"), twelve), "no error");
  EXPECT_EQ(read_file(path("d/f")), "1");
  // The published test phrase of that entropy opens it too.
  EXPECT_EQ(unlock_error(path("v.qrvv"), path("e"),
                         "legal winner thank year wave sausage worth useful legal winner thank yellow"),
            "no error");
}

TEST_F(VaultContainerTest, EmptyFolderGivesAnEmptyValidArchive) {
  // A folder without files is a valid source, in contrast to an empty source list, which is
  // refused. The archive is then nothing but the end record, which is why its signature stands at
  // offset 0.
  fs::create_directories(path("empty"));
  const auto report = create({path("empty")}, path("v.qrvv"));
  EXPECT_EQ(report.total_files, 0u);
  EXPECT_EQ(report.plaintext_bytes, 0u);
  EXPECT_EQ(archive_of(path("v.qrvv")).substr(0, 4), "PK\x05\x06");
  auto inspection = vaults::inspect_vault_job(path("v.qrvv"), kPass);
  ASSERT_TRUE(inspection) << inspection.error().message();
  EXPECT_EQ(inspection->total_files, 0u);
  EXPECT_EQ(inspection->total_plaintext_bytes, 0u);
  // An unlocked but empty vault has a file list with nothing in it. That differs from a locked
  // inspection, where the list is absent.
  EXPECT_TRUE(inspection->files && inspection->files->empty());
}

// ---- Creation failures -----------------------------------------------------------------------

TEST_F(VaultContainerTest, CreationFailuresLeaveTheOutputPathAsItWas) {
  write_file(path("a/same.txt"), "1");
  write_file(path("b/same.txt"), "2");
  write_file(path("out.qrvv"), "previous vault");
  fs::create_directories(path("huge"));
  // Sparse files: measured, never read.
  for (const auto& [name, size] : {std::pair{"huge/over-cap.bin", vaults::kMaxVaultPayloadBytes + 1},
                                   std::pair{"huge/zip64.bin", std::uint64_t{5} << 30}}) {
    // resize_file needs an existing file, so an empty one is made first and then stretched. The
    // sizes are 1073741825 bytes, one above the cap, and 5368709120, which is above both the cap
    // and the 4294967295 limit of an entry without ZIP64.
    std::ofstream(path(name)).close();
    fs::resize_file(path(name), size);
  }
  ::mkfifo(path("a/fifo").c_str(), 0600);
  // The two same.txt files come from different folders but would get the same entry name, so the
  // second is refused. The 5 GiB file breaks two limits, and the entry limit is the one that must
  // be named. The text differs slightly between a file given directly and one found in a folder.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "Cryptographic error: At least one source file or directory is required"},
      {{path("missing")}, "Resource not found: Source path does not exist: " + path("missing")},
      {{path("a/same.txt"), path("b/same.txt")}, "Archive error: Failed to add file to archive: File already exists"},
      {{path("huge/over-cap.bin")},
       "Security validation failed: Vault contents are too large: 1073741825 bytes; a vault holds at most "
       "1073741824 bytes (1 GiB)"},
      {{path("huge/zip64.bin")},
       "I/O error: Failed to write content to archive: 5368709120 bytes do not fit in an archive entry without ZIP64 "
       "(at most 4294967295)"},
      {{path("huge")},
       "I/O error: Failed to write file to archive: 5368709120 bytes do not fit in an archive entry without ZIP64 "
       "(at most 4294967295)"},
  };
  for (const auto& [sources, error] : cases) {
    SCOPED_TRACE(error);
    EXPECT_EQ(create_error(sources, path("out.qrvv")), error);
  }
  // The last value is the ideographic space, so blankness is judged by Unicode white space and not
  // just ASCII. Creation refuses blanks, whereas unlocking takes them as a passphrase that may
  // simply be wrong.
  for (const auto& blank : {std::string(""), std::string(" \t\n"), std::string("\u3000")}) {
    EXPECT_EQ(create_error({path("a")}, path("out.qrvv"), blank),
              "Cryptographic error: Vault passphrase cannot be empty");
  }
  EXPECT_EQ(read_file(path("out.qrvv")), "previous vault");
  // No temporary file is left beside the output.
  std::vector<std::string> names;
  // The refused attempts all aimed at out.qrvv in this folder, so a temporary file that was not
  // cleaned up would appear in this listing as a fifth name.
  for (const auto& item : fs::directory_iterator(dir_.path())) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "huge", "out.qrvv"}));

  // A FIFO is passed over (never opened); an existing output is replaced on success.
  const auto report = create({path("a"), path("a/fifo")}, path("out.qrvv"));
  // The FIFO is offered twice, inside folder a and as a source of its own, and neither counts.
  // Opening it for reading would block for lack of a writer, so a regression here shows up as a
  // hanging test.
  EXPECT_EQ(report.total_files, 1u);
  EXPECT_NE(read_file(path("out.qrvv")), "previous vault");
}

TEST_F(VaultContainerTest, WalkSkipsLinkCyclesAndFollowsOtherLinks) {
  write_file(path("src/top.txt"), "top");
  write_file(path("src/inner/deep.txt"), "deep");
  write_file(path("other/shared.txt"), "shared");
  fs::create_directory_symlink("..", path("src/inner/back-to-src"));  // a cycle
  fs::create_directory_symlink(path("src"), path("src/self"));        // another
  fs::create_directory_symlink(path("other"), path("src/other"));     // an ordinary folder link
  fs::create_symlink(path("nowhere"), path("src/dangling"));

  std::vector<vaults::VaultSource> list;
  ASSERT_TRUE(vaults::collect_vault_sources(path("src"), dir_.path().string(), list));
  std::vector<std::string> names;
  for (const auto& item : list) names.push_back(item.entry_name);
  std::sort(names.begin(), names.end());
  // The ordinary folder link is walked under the link's own name, giving src/other/shared.txt. The
  // dangling link is left out without making the walk fail, and neither cycle repeats a file.
  EXPECT_EQ(names, (std::vector<std::string>{"src/inner/deep.txt", "src/other/shared.txt", "src/top.txt"}));

  // A folder at the root of the tree names its entries relative to itself.
  list.clear();
  ASSERT_TRUE(vaults::collect_vault_sources(path("other"), path("other"), list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].entry_name, "shared.txt");
}

// ---- Inspection and opening failures ----------------------------------------------------------

TEST_F(VaultContainerTest, InspectionHeaderOnlyAndListing) {
  write_file(path("v.qrvv"), crafted_vault(zip_of({{"docs/", ""}, {"docs/a.txt", "12345"}, {"b.bin", "xy"}}), "pw"));
  // For inspection a blank secret counts as none and gives the header-only view, with no error.
  // The optional fields must stay unset, so that a caller can tell "not known" from zero files.
  for (const auto& secret : {std::optional<std::string>(), std::optional<std::string>(" \t ")}) {
    auto locked = vaults::inspect_vault_job(path("v.qrvv"), secret);
    ASSERT_TRUE(locked) << locked.error().message();
    EXPECT_FALSE(locked->is_unlocked);
    EXPECT_FALSE(locked->files);
    EXPECT_FALSE(locked->total_files);
    EXPECT_EQ(locked->version, 1);
    EXPECT_EQ(locked->cipher, "aes-256-gcm");
    EXPECT_EQ(locked->argon2_memory_kib, 8u);
    EXPECT_EQ(locked->argon2_iterations, 1u);
    // The 16-byte salt takes two hex digits a byte, hence 32.
    EXPECT_EQ(locked->salt_hex.size(), 32u);
    EXPECT_EQ(locked->total_vault_bytes, fs::file_size(path("v.qrvv")));
  }
  auto open = vaults::inspect_vault_job(path("v.qrvv"), "pw");
  ASSERT_TRUE(open) << open.error().message();
  ASSERT_TRUE(open->files);
  // The archive has three entries, but docs/ is a folder and is not listed. The order is that of
  // the archive: docs/a.txt comes before b.bin, which sorting would reverse.
  ASSERT_EQ(open->files->size(), 2u);
  EXPECT_EQ((*open->files)[0].relative_path, "docs/a.txt");
  EXPECT_EQ((*open->files)[0].file_size, 5u);
  EXPECT_EQ((*open->files)[1].relative_path, "b.bin");
  EXPECT_EQ(open->total_files, 2u);
  EXPECT_EQ(open->total_plaintext_bytes, 7u);
  EXPECT_EQ(inspect_error(path("v.qrvv"), "wrong"), kAuthText);
}

TEST_F(VaultContainerTest, MalformedFilesGiveTheirOwnTexts) {
  const std::string good = crafted_vault(zip_of({{"a", "b"}}), "pw");
  const auto cut = [&](std::size_t n) { return good.substr(0, n); };
  std::string version2 = good;
  version2[9] = 2;
  std::string cipher3 = good;
  cipher3[10] = 3;
  std::string beyond = good;
  // 2^62 is far above the size cap, yet the table expects the short-read text. The claimed length
  // is thus held against the file's real size before the cap is considered.
  put_le64(beyond, 64, std::uint64_t{1} << 62);
  // This vault is sealed correctly, so decryption succeeds and the failure comes from reading the
  // plaintext as an archive.
  std::string not_zip = crafted_vault("this is no zip archive", "pw");
  const std::string eof = "failed to fill whole buffer";
  struct Case {
    std::string bytes, inspect, unlock;
  };
  // The cuts fall in successive fields: 10 before the cipher byte, 20 in the costs, 30 in the
  // salt, 50 in the nonce, 63 before the flag and 70 in the payload length. Inspection names the
  // field that was short, while unlocking gives one general read error.
  const Case cases[] = {
      {"QRV_VAUL", "Cryptographic error: Failed to read vault magic: " + eof,
       "Cryptographic error: Failed to read vault magic: " + eof},
      {"NOT_VAULT" + good.substr(9), "Cryptographic error: Invalid vault container header or unsupported version",
       "Cryptographic error: Invalid vault container header"},
      {version2, "Cryptographic error: Invalid vault container header or unsupported version",
       "Cryptographic error: Invalid vault container header"},
      {cipher3, "Cryptographic error: Unknown cipher type identifier: 3",
       "Cryptographic error: Unknown cipher type identifier: 3"},
      {cut(10), "I/O error: Failed to read cipher byte: " + eof, "I/O error: Read error: " + eof},
      {cut(20), "I/O error: Failed to read KDF params: " + eof, "I/O error: Read error: " + eof},
      {cut(30), "I/O error: Failed to read salt: " + eof, "I/O error: Read error: " + eof},
      {cut(50), "I/O error: Failed to read nonce: " + eof, "I/O error: Read error: " + eof},
      {cut(63), "I/O error: Failed to read recovery flag: " + eof, "I/O error: Read error: " + eof},
      {cut(70), "I/O error: Read error: " + eof, "I/O error: Read error: " + eof},
      {cut(good.size() - 1), "I/O error: Read error: " + eof, "I/O error: Read error: " + eof},
      {beyond, "I/O error: Read error: " + eof, "I/O error: Read error: " + eof},
      {not_zip, "Archive error: Corrupted decrypted vault payload: Not a zip archive",
       "Archive error: Invalid decrypted zip archive: Not a zip archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unlock);
    write_file(path("bad.qrvv"), c.bytes);
    // Header-only inspection reads no further than the flag.
    const bool header_fault = c.inspect.find("Read error") == std::string::npos && c.bytes != not_zip;
    // Faults in the header are tested without a secret, which proves they are found with no key at
    // all. The rest lie beyond the flag, so they need "pw" to make inspection read that far.
    EXPECT_EQ(inspect_error(path("bad.qrvv"), header_fault ? std::nullopt : std::optional<std::string>("pw")),
              c.inspect);
    EXPECT_EQ(unlock_error(path("bad.qrvv"), path("dest"), "pw"), c.unlock);
    EXPECT_TRUE(fs::is_empty(path("dest")));
  }
  EXPECT_EQ(unlock_error(path("missing.qrvv"), path("dest"), "pw"),
            "Resource not found: Vault file not found: " + path("missing.qrvv"));
  // The path dest is an existing folder by now, so this checks that a folder is reported in the
  // same way as a missing vault.
  EXPECT_EQ(inspect_error(path("dest")), "Resource not found: Vault file not found: " + path("dest"));

  // An empty secret fails in the derivation, after the destination was made; blanks are a
  // passphrase like any other.
  write_file(path("good.qrvv"), good);
  EXPECT_EQ(unlock_error(path("good.qrvv"), path("new/dest"), ""), "Cryptographic error: Passphrase cannot be empty");
  EXPECT_TRUE(fs::is_directory(path("new/dest")));
  EXPECT_EQ(unlock_error(path("good.qrvv"), path("new/dest"), "   "), kAuthText);
  // Bytes after the payload change nothing.
  write_file(path("tail.qrvv"), good + "trailing");
  EXPECT_EQ(unlock_error(path("tail.qrvv"), path("tail"), "pw"), "no error");
}

TEST_F(VaultContainerTest, EveryHeaderByteIsAuthenticated) {
  const std::string phrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
  const std::string plain = crafted_vault(zip_of({{"a", "b"}}), "pw");
  const std::string recovery = crafted_vault(zip_of({{"a", "b"}}), "pw", phrase);
  const std::string too_small = "Cryptographic error: Invalid Argon2 parameters: memory cost is too small";
  // What flipping the lowest bit of each byte of the 64-byte header gives (costs 8, 1, 1).
  const auto expected = [&](std::size_t at) -> std::string {
    if (at <= 9) return "Cryptographic error: Invalid vault container header";
    if (at == 10) return "Cryptographic error: Unknown cipher type identifier: 0";
    if (at == 14) return "Cryptographic error: Invalid Argon2 parameters: memory cost is too large";
    if (at == 15) return "Cryptographic error: Invalid Argon2 parameters: time cost is too small";
    if (at >= 16 && at <= 18) return "Cryptographic error: Invalid Argon2 parameters: time cost is too large";
    if (at == 19) return "Cryptographic error: Invalid Argon2 parameters: not enough threads";
    if (at >= 20 && at <= 22) return too_small;
    return kAuthText;  // memory 9, 264 or 65544 KiB, the salt, the nonce field and its zero tail
  };
  // Stops before the flag at 63, because changing it from 0 to 1 or back moves the payload length
  // and gives a different layout. The value 2 is tested separately below.
  for (std::size_t at = 0; at < 63; ++at) {
    for (const auto* vault : {&plain, &recovery}) {
      SCOPED_TRACE(at);
      std::string changed = *vault;
      changed[at] ^= 1;
      write_file(path("v.qrvv"), changed);
      EXPECT_EQ(unlock_error(path("v.qrvv"), path("d"), "pw"), expected(at));
      // The phrase is expected to give the same text as the passphrase for each changed byte, so
      // it offers no way around the header checks.
      if (vault == &recovery) {
        EXPECT_EQ(unlock_error(path("v.qrvv"), path("d"), phrase), expected(at));
      }
    }
  }
  // The envelope's filler, nonce field and sealed key: the phrase no longer opens it, the
  // passphrase fails on the associated data.
  for (std::size_t at = 64; at < 156; ++at) {
    if (at >= 104 && at < 108) continue;  // the length L: the layout itself shifts
    SCOPED_TRACE(at);
    std::string changed = recovery;
    changed[at] ^= 0x80;
    write_file(path("v.qrvv"), changed);
    EXPECT_EQ(unlock_error(path("v.qrvv"), path("d"), phrase), kAuthText);
    EXPECT_EQ(unlock_error(path("v.qrvv"), path("d"), "pw"), kAuthText);
  }
  // A flag of 2 means no envelope, but the flag is authenticated.
  std::string flag2 = plain;
  // Any value but 1 is read as having no envelope, so the layout stays as it was and the changed
  // byte is noticed through the associated data.
  flag2[63] = 2;
  write_file(path("v.qrvv"), flag2);
  EXPECT_EQ(unlock_error(path("v.qrvv"), path("d"), "pw"), kAuthText);
  // Payload and tag bytes.
  for (std::size_t at : {plain.size() - 30, plain.size() - 1}) {
    std::string changed = plain;
    changed[at] ^= 1;
    write_file(path("v.qrvv"), changed);
    EXPECT_EQ(unlock_error(path("v.qrvv"), path("d"), "pw"), kAuthText);
  }
  EXPECT_TRUE(fs::is_empty(path("d")));
}

TEST_F(VaultContainerTest, PayloadAboveTheCapIsRefusedBeforeReading) {
  std::string vault = crafted_vault(zip_of({{"a", "b"}}), "pw");
  put_le64(vault, 64, vaults::kMaxVaultPayloadBytes + 1);
  write_file(path("big.qrvv"), vault);
  // The file is stretched to 72 header bytes plus the claimed length, so the claim is true.
  // Otherwise the short-read error would come first and the cap would not be reached.
  fs::resize_file(path("big.qrvv"), 72 + vaults::kMaxVaultPayloadBytes + 1);  // sparse
  EXPECT_EQ(unlock_error(path("big.qrvv"), path("d"), "pw"),
            "Security validation failed: Vault payload is too large: 1073741825 bytes; a vault holds at most "
            "1073741824 bytes (1 GiB)");
  // A header demanding absurd costs is refused before anything is derived.
  std::string costly = crafted_vault(zip_of({{"a", "b"}}), "pw");
  // Bytes 11 to 14 are the memory cost; filled with 0xff they ask for 4294967295 KiB, about 4 TiB.
  for (int i = 0; i < 4; ++i) costly[11 + i] = '\xff';
  write_file(path("costly.qrvv"), costly);
  EXPECT_EQ(unlock_error(path("costly.qrvv"), path("d"), "pw"),
            "Cryptographic error: Invalid Argon2 parameters: memory cost is too large");
}

// ---- Placing entries -------------------------------------------------------------------------

TEST_F(VaultContainerTest, HostileEntryNamesStopTheUnlockInsideTheDestination) {
  // Drive letters and backslashes are ordinary characters in a Unix file name, yet such names are
  // refused here as well. The destination is nested as out/dest so that one step up lands in out,
  // where the tree comparison would show it.
  for (const std::string hostile : {"../x.txt", "C:\\x.txt", "/x.txt", "a/../../x.txt", "\\\\server\\share\\x.txt"}) {
    SCOPED_TRACE(hostile);
    const TempDir scratch;
    write_file(scratch / "v.qrvv",
               crafted_vault(zip_of({{"photos/", ""}, {"ok.txt", "fine"}, {hostile, "evil"}}), "pw"));
    const std::string error = unlock_error((scratch / "v.qrvv").string(), (scratch / "out/dest").string(), "pw");
    // The rest of the text depends on the name, so just the category is compared. The archive
    // order matters too: the refused entry comes last, after a folder and a file have been placed.
    // No folder named a may remain from the name that begins with it.
    EXPECT_TRUE(error.starts_with("Security validation failed: ")) << error;
    // Entries before it stay; nothing lands outside the destination.
    EXPECT_EQ(tree_of(scratch / "out"), (std::map<std::string, std::string>{
                                            {"dest", "<dir>"}, {"dest/ok.txt", "fine"}, {"dest/photos", "<dir>"}}));
    EXPECT_FALSE(fs::exists(scratch / "x.txt"));
  }
}

TEST_F(VaultContainerTest, LinksPlantedInTheDestinationAreNeverFollowed) {
  write_file(path("outside/victim.txt"), "untouched");
  fs::create_directories(path("dest"));
  // Three kinds of link are set up: a folder link for the parent case, a link to an existing file,
  // and one whose target does not exist. Writing through the last would create outside/new.txt,
  // which the final look at the outside folder would show.
  fs::create_directory_symlink(path("outside"), path("dest/sub"));
  fs::create_symlink(path("outside/victim.txt"), path("dest/file.txt"));
  fs::create_symlink(path("outside/new.txt"), path("dest/dangling.txt"));

  // A link at the target is replaced by the file, never written through.
  write_file(path("v1.qrvv"), crafted_vault(zip_of({{"file.txt", "new"}, {"dangling.txt", "new2"}}), "pw"));
  EXPECT_EQ(unlock_error(path("v1.qrvv"), path("dest"), "pw"), "no error");
  EXPECT_FALSE(fs::is_symlink(path("dest/file.txt")));
  EXPECT_EQ(read_file(path("dest/file.txt")), "new");
  EXPECT_EQ(read_file(path("dest/dangling.txt")), "new2");
  // A link at a parent folder stops the unlock.
  write_file(path("v2.qrvv"), crafted_vault(zip_of({{"sub/x.txt", "evil"}}), "pw"));
  EXPECT_EQ(unlock_error(path("v2.qrvv"), path("dest"), "pw"),
            "I/O error: Failed to create parent dir: Not a directory (os error 20)");
  EXPECT_EQ(tree_of(path("outside")), (std::map<std::string, std::string>{{"victim.txt", "untouched"}}));
}

}  // namespace
