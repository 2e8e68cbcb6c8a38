// Secure deletion's pure rules: protected locations (Windows text rules and the Linux set on
// the literal and the canonical path), the confirmation stage, the media classification of
// the Windows storage answers and of sysfs disk facts, and the certificates with their digest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/deletion/deletion.h"
#include "core/deletion/deletion_internal.h"
#include "tests/helpers/test_mount.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane::deletion;
using M = SanitizationMediaType;

// Entries in exact protect themselves but not what lies in them; entries in with_contents protect
// the whole tree below too. The slash at the end of /home/alice/ is there on purpose: the set's
// own entries must be normalised before they are compared.
ProtectedPaths test_set() {
  ProtectedPaths set;
  set.exact = {"/", "/home", "/root", "/home/alice/", "/mnt/usb"};
  set.with_contents = {"/srv/qrv-data"};
  return set;
}

// These rules work on the text alone, so they can be tested on Linux. Case, slash direction and a
// trailing slash make no difference.
TEST(DeletionProtectedPaths, WindowsRulesOnTheTextAsWritten) {
  // Three depths of protection appear here: Windows and Program Files (x86) with all below them,
  // ProgramData and a user's folder by themselves only, and a bare drive with or without its
  // backslash. C:\Users\alice is refused while C:\Users\alice\Documents is free.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"c:/windows/", true},           {"C:\\Windows\\Temp\\x.log", true},   {"C:\\ProgramData\\App\\x.dat", false},
      {"C:\\Users\\alice\\Documents", false}, {"C:\\Users\\alice", true},   {"E:\\", true},
      {"C:\\USERS", true},             {"d:", true},                        {"D:\\USERS\\BOB", true},
      {"C:\\Program Files (x86)\\a", true}, {"C:\\ProgramData", true},       {"C:\\Data\\x", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_protected_windows_path(path), expected) << path;
}

TEST(DeletionProtectedPaths, LinuxSetOnTheLiteralAndTheCanonicalPath) {
  const ProtectedPaths set = test_set();
  // Deep enough to climb from any working folder to the root.
  const std::string up = "../../../../../../../../../../../../../../../../";
  // Folders such as /etc, /usr and /boot are refused although test_set does not list them, so they
  // come from the rule itself. An empty path is refused too. Dots, doubled slashes and climbing
  // are resolved before the comparison, so /tmp/../etc/shadow counts as /etc/shadow, while
  // /tmp/etc is free because the match starts at the root.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/", true},
      {"//", true},
      {"", true},
      {"/etc", true},
      {"/etc/passwd", true},
      {"/usr/local/bin/tool", true},
      {"/lib64/ld-linux-x86-64.so.2", true},
      {"/var/tmp/x", true},
      {"/boot/", true},
      {"/home", true},
      {"/home/alice", true},
      {"/home//alice/.", true},
      {"/home/alice/notes.txt", false},
      {"/root", true},
      {"/root/notes.txt", false},
      {"/mnt/usb", true},
      {"/mnt/usb/photo.jpg", false},
      {"/srv/qrv-data", true},
      {"/srv/qrv-data/qrv_core.db", true},
      {"/tmp/../etc/shadow", true},
      {up + "etc", true},
      {"/tmp/etc", false},
      {"/tmp/x", false},
      {"/library-of-mine/x", true},  // every top-level /lib* name
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_protected_system_path(path, set), expected) << path;
}

TEST(DeletionProtectedPaths, ALinkInTheWayIsJudgedByWhereItLeads) {
  qrv_test::TempDir dir;
  // The text of these paths lies in the temporary folder and looks harmless; resolving the link is
  // what reveals /etc. It must work for the link as last component and as a folder on the way, as
  // in etc-link/passwd.
  fs::create_symlink("/etc", dir / "etc-link");
  fs::create_symlink("/", dir / "root-link");
  const ProtectedPaths set = test_set();
  EXPECT_TRUE(is_protected_system_path((dir / "etc-link").string(), set));
  EXPECT_TRUE(is_protected_system_path((dir / "etc-link/passwd").string(), set));
  EXPECT_TRUE(is_protected_system_path((dir / "root-link").string(), set));
  // This file was never created: a path that does not exist is judged by its place and is not
  // refused for being absent.
  EXPECT_FALSE(is_protected_system_path((dir / "plain.txt").string(), set));
}

// Names no path text reveals: a hard link, a bind mount of a protected file or folder. The
// contents of a folder protected by itself only (a home) stay free under a mounted name too.
TEST(DeletionProtectedPaths, AnotherNameForAProtectedEntryIsKnownByIdentity) {
  qrv_test::TempDir dir;
  qrv_test::write_file(dir / "data/qrv_core.db", "database");
  qrv_test::write_file(dir / "data/blobs/x", "blob");
  qrv_test::write_file(dir / "home/notes.txt", "notes");
  qrv_test::write_file(dir / "outside/file.txt", "the user's own");
  fs::create_symlink(dir / "outside", dir / "data/export");  // links in the data folder are not followed
  // A hard link is a second name for the same inode. Resolving the path does not lead to the data
  // folder, so only a comparison of file identities can find it.
  fs::create_hard_link(dir / "data/qrv_core.db", dir / "db-link");
  ProtectedPaths set;
  // The set names folders that exist here, because an identity can be taken only from an entry
  // that is on disk.
  set.exact = {(dir / "home").string()};
  set.with_contents = {(dir / "data").string()};
  // Declared after dir, so both mounts are destroyed before the folder that holds them.
  const qrv_test::TestMount data_alias = qrv_test::TestMount::bind(dir / "data", dir / "data-alias");
  const qrv_test::TestMount home_alias = qrv_test::TestMount::bind(dir / "home", dir / "home-alias");
  std::vector<std::pair<std::string, bool>> cases = {
      {"db-link", true},
      {"data/qrv_core.db", true},
      {"outside/file.txt", false},
      {"outside", false},
      {"home/notes.txt", false},
      {"plain.txt", false},
  };
  if (data_alias.ok() && home_alias.ok()) {
    // The mounted names join the table only when both mounts worked, as mounting needs rights the
    // test may lack. A file not there yet has no identity of its own and must be judged by the
    // folder it would be created in. The home alias is protected, its notes are not, just as under
    // the real name.
    cases.insert(cases.end(), {{"data-alias", true},
                               {"data-alias/qrv_core.db", true},
                               {"data-alias/blobs/x", true},
                               {"data-alias/not-yet-there", true},
                               {"home-alias", true},
                               {"home-alias/notes.txt", false}});
  }
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(is_protected_system_path((dir / name).string(), set), expected) << name;
  const ProtectedIdentities identities = ProtectedIdentities::of(set);
  // Besides the yes or no above, alias_of tells which protected entry was met. The link is the
  // database file itself, so the entry is that file and inside is false.
  const auto link = identities.alias_of((dir / "db-link").string());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->entry, (dir / "data/qrv_core.db").string());
  EXPECT_FALSE(link->inside);
  // Skipping comes this late so that the hard link and the plain paths are still checked where
  // mounts are refused.
  if (!data_alias.ok() || !home_alias.ok()) GTEST_SKIP() << "bind mounts are refused here; the mounted names were not tried";
  const auto below = identities.alias_of((dir / "data-alias/blobs/x").string());
  ASSERT_TRUE(below);
  // The answer is the closest protected folder, data/blobs, and not the file or the top of the
  // data folder; inside says that the path lies beneath that entry.
  EXPECT_EQ(below->entry, (dir / "data/blobs").string());
  EXPECT_TRUE(below->inside);
}

TEST(DeletionProtectedPaths, TheSystemSetHoldsHomesMountsAndTheDataFolder) {
  const char* saved = std::getenv("HOME");
  // Copied before setenv runs, since changing the variable may invalidate the pointer from getenv.
  // After that, saved serves only to tell whether HOME was set at all.
  const std::string old_home = saved ? saved : "";
  ::setenv("HOME", "/tmp/some-home-of-mine", 1);
  const ProtectedPaths set = ProtectedPaths::of_system({"/srv/data-folder"});
  // Put back before the first expectation: the set was already built from the changed HOME, and
  // later tests should see the real one.
  if (saved) ::setenv("HOME", old_home.c_str(), 1); else ::unsetenv("HOME");
  EXPECT_TRUE(is_protected_system_path("/tmp/some-home-of-mine", set));
  EXPECT_FALSE(is_protected_system_path("/tmp/some-home-of-mine/file", set));
  // The folder passed to of_system is protected with its contents, so the log beside the database
  // is covered without being named. The home above is protected by itself only.
  EXPECT_TRUE(is_protected_system_path("/srv/data-folder/qrv_core.db-wal", set));
  EXPECT_TRUE(is_protected_system_path("/proc/self/status", set));
  // Every home folder of the password database: root's is /root on every system.
  EXPECT_NE(std::find(set.exact.begin(), set.exact.end(), "/root"), set.exact.end());
  EXPECT_NE(std::find(set.mount_points.begin(), set.mount_points.end(), "/"), set.mount_points.end());
}

SecureDeletionOptions options(std::vector<std::string> targets, bool confirmed, std::string token) {
  SecureDeletionOptions out;
  out.targets = std::move(targets);
  out.two_stage_confirmed = confirmed;
  out.confirmation_token = std::move(token);
  return out;
}

// Each case breaks one rule or more, and the message shows which rule is asked first: the
// two-stage flag, then an empty target list, then protected targets, and the phrase last.
TEST(DeletionConfirmation, StagesInOrder) {
  const ProtectedPaths set = test_set();
  const std::string mismatch =
      "Validation error: Confirmation phrase mismatch: type exactly \"PERMANENTLY SHRED 2 TARGETS\" to authorise "
      "shredding 2 target(s).";
  struct Case {
    // The flag, the targets and the phrase as a caller would hand them over.
    SecureDeletionOptions options;
    std::string error;  // empty: accepted
  };
  // The first case has the right phrase and still fails on the flag. A protected target beats a
  // wrong phrase, even if it does not exist or is a Windows path checked on Linux. Letter case,
  // outer blanks and runs of blanks, including the no-break space U+00A0, do not matter, and the
  // single word confirmed also passes. A final full stop, the number spelled out or an empty
  // phrase does not.
  const std::vector<Case> cases = {
      {options({"/tmp/a", "/tmp/b"}, false, "PERMANENTLY SHRED 2 TARGETS"),
       "Validation error: Execution safety violation: Two-stage confirmation is required before shredding data"},
      {options({}, true, "confirmed"), "Validation error: No targets specified for deletion"},
      {options({"/tmp/a", "/etc/not-there-at-all"}, true, "wrong"),
       "Validation error: CRITICAL REFUSAL: Target '/etc/not-there-at-all' is a protected system directory. Refusing "
       "destructive deletion."},
      {options({"/tmp/a", "C:\\Windows"}, true, "wrong"),
       "Validation error: CRITICAL REFUSAL: Target 'C:\\Windows' is a protected system directory. Refusing "
       "destructive deletion."},
      {options({"/tmp/a", "/tmp/b"}, true, "  permanently \t shred 2\u00a0\u00a0targets\n"), ""},
      {options({"/tmp/a", "/tmp/b"}, true, "Confirmed"), ""},
      {options({"/tmp/a", "/tmp/b"}, true, "PERMANENTLY SHRED 2 TARGETS."), mismatch},
      {options({"/tmp/a", "/tmp/b"}, true, "PERMANENTLY SHRED two TARGETS"), mismatch},
      {options({"/tmp/a", "/tmp/b"}, true, ""), mismatch},
  };
  for (const Case& c : cases) {
    const auto checked = check_shred_confirmation(c.options, set);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on an accepted result.
      EXPECT_TRUE(checked) << c.options.confirmation_token << ": " << checked.error().message();
    } else {
      ASSERT_FALSE(checked) << c.options.confirmation_token;
      EXPECT_EQ(checked.error().message(), c.error);
    }
  }
  EXPECT_EQ(confirmation_phrase(3), "PERMANENTLY SHRED 3 TARGETS");
}

// The storage answers of one drive: drive type, bus (0: no descriptor), seek penalty.
WindowsDriveFacts drive(unsigned type, std::optional<unsigned> bus, std::optional<bool> seek_penalty,
                        std::optional<std::string> open_error = std::nullopt) {
  WindowsDriveFacts out;
  out.drive_type = type;
  // Without a bus the descriptor counts as unanswered, which is different from a descriptor that
  // answers with bus type 0.
  out.descriptor_answered = bus.has_value();
  out.bus_type = bus.value_or(0);
  out.seek_penalty = seek_penalty;
  // Only a given error marks the drive as not opened; otherwise the default of the struct stands.
  if (open_error) {
    out.opened = false;
    out.open_error = *open_error;
  }
  return out;
}

// Shows which fact wins. A seek penalty answer decides first, so a USB disk that reports one is a
// hard disk and not flash. Without that answer the bus decides if it can: SD means flash and NVMe
// means SSD, but SATA carries both kinds and stays unknown.
TEST(DeletionMedia, WindowsDriveClassification) {
  struct Case {
    WindowsDriveFacts facts;
    std::string advisory;
    M medium;
  };
  // When the drive cannot be opened, the drive type is all that is left: 2 gives flash, 3 stays
  // unknown. Network, optical and undetermined drives are unknown whatever else is missing, and
  // the advisory says why.
  const std::vector<Case> cases = {
      {drive(3, 17, false), "C: non-rotational device (no seek penalty) on NVMe bus.", M::SolidStateDriveSsd},
      {drive(3, std::nullopt, true), "C: rotational device (seek penalty reported) on unknown bus.", M::MagneticHdd},
      {drive(3, 7, true), "C: external rotational disk (seek penalty reported) on USB bus.", M::MagneticHdd},
      {drive(3, 12, std::nullopt), "C: removable/USB/SD flash storage on SD bus.", M::UsbFlashNand},
      {drive(3, 17, std::nullopt), "C: NVMe device on NVMe bus.", M::SolidStateDriveSsd},
      {drive(3, 11, std::nullopt), "C: device did not report a seek-penalty descriptor on SATA bus.", M::Unknown},
      {drive(2, std::nullopt, std::nullopt, "Access is denied. (os error 5)"),
       "C: storage properties unavailable (Access is denied. (os error 5)); classified from drive type only.",
       M::UsbFlashNand},
      {drive(3, std::nullopt, std::nullopt, "x"), "C: storage properties unavailable (x); classified from drive type only.",
       M::Unknown},
      {drive(5, std::nullopt, std::nullopt), "C: is an optical/RAM disk; not classifiable for overwrite sanitization.",
       M::Unknown},
      {drive(4, std::nullopt, std::nullopt), "C: is a network drive; the remote storage hardware cannot be identified.",
       M::Unknown},
      {drive(1, std::nullopt, std::nullopt), "C: drive type could not be determined (GetDriveTypeW=1).", M::Unknown},
  };
  for (const Case& c : cases) {
    // The letter C supplies the prefix that each expected advisory starts with.
    const MediaDetection found = classify_windows_drive('C', c.facts);
    EXPECT_EQ(found.advisory, c.advisory);
    EXPECT_EQ(found.medium, c.medium) << c.advisory;
  }
  // 19 has a name and 20 has none; a number outside the table must give unknown rather than fail.
  EXPECT_EQ(windows_bus_name(19), "UFS");
  EXPECT_EQ(windows_bus_name(20), "unknown");
}

// Builds the facts sysfs would give for one disk. Rotational is optional because a missing answer
// must stay distinct from false, which speaks for flash or an SSD.
DiskFacts disk(std::string name, std::string transport, std::optional<bool> rotational, bool removable = false) {
  DiskFacts out;
  out.name = std::move(name);
  out.transport = std::move(transport);
  out.rotational = rotational;
  out.removable = removable;
  return out;
}

// A class is given only if the transport supports it. The same rotational flag therefore leads to
// different results: true on SATA means a hard disk, true on virtio means nothing.
TEST(DeletionMedia, LinuxDiskFactsNeverGuess) {
  struct Case {
    DiskFacts facts;
    std::string advisory;
    M medium;
  };
  DiskFacts loop = disk("loop0", "", false);
  loop.is_loop = true;
  // On USB, false means flash and not SSD. A SAS disk without a rotational answer stays unknown,
  // as the bus says nothing about the medium. The loop device reports false just like an SSD and
  // still gets no class. An empty transport is printed as unknown.
  const std::vector<Case> cases = {
      {disk("sda", "sata", false), "sda: non-rotational device (no seek penalty) on SATA bus.", M::SolidStateDriveSsd},
      {disk("sdb", "sata", true), "sdb: rotational device (seek penalty reported) on SATA bus.", M::MagneticHdd},
      {disk("sdc", "usb", true), "sdc: external rotational disk (seek penalty reported) on USB bus.", M::MagneticHdd},
      {disk("sdd", "usb", false), "sdd: removable/USB/SD flash storage on USB bus.", M::UsbFlashNand},
      {disk("mmcblk0", "mmc", std::nullopt), "mmcblk0: removable/USB/SD flash storage on MMC bus.", M::UsbFlashNand},
      {disk("nvme0n1", "nvme", std::nullopt), "nvme0n1: NVMe device on NVMe bus.", M::SolidStateDriveSsd},
      {disk("sde", "sas", std::nullopt), "sde: device did not report a seek-penalty descriptor on SAS bus.", M::Unknown},
      // A virtual disk's rotational flag is the kernel's default, not a measurement.
      {disk("vda", "virtio", true), "vda: virtual or unidentified device (transport virtio); its medium cannot be told.",
       M::Unknown},
      {disk("sdf", "", true), "sdf: virtual or unidentified device (transport unknown); its medium cannot be told.",
       M::Unknown},
      {loop, "loop0: virtual or unidentified device (transport unknown); its medium cannot be told.", M::Unknown},
  };
  for (const Case& c : cases) {
    const MediaDetection found = classify_disk(c.facts);
    EXPECT_EQ(found.advisory, c.advisory);
    EXPECT_EQ(found.medium, c.medium) << c.advisory;
  }
  // LVM over an SSD and an HDD: no single class.
  const MediaDetection mixed = classify_disks("/data/x", {disk("sda", "sata", false), disk("sdb", "sata", true)}, "ext4");
  // One path can rest on several disks. If their classes differ the result is unknown, since a
  // promise made for one disk would not hold for the other; the advisory still lists each disk in
  // the order given.
  EXPECT_EQ(mixed.medium, M::Unknown);
  EXPECT_EQ(mixed.advisory, "sda: non-rotational device (no seek penalty) on SATA bus. sdb: rotational device (seek "
                            "penalty reported) on SATA bus.");
  const MediaDetection mirror = classify_disks("/data/x", {disk("sda", "sata", false), disk("sdb", "sata", false)}, "");
  // Two disks of the same class keep that class.
  EXPECT_EQ(mirror.medium, M::SolidStateDriveSsd);
  const MediaDetection none = classify_disks("/run/user/x", {}, "tmpfs");
  // With no disk at all there is nothing to classify, so the path and the file system type are
  // used to explain the result.
  EXPECT_EQ(none.advisory, "Media type unknown: '/run/user/x' is not on a local disk (tmpfs file system).");
  EXPECT_EQ(none.medium, M::Unknown);
}

// Every value is fixed, even the id and the time, so that the digest can be compared with a
// constant. evidence_hash is left unset, as it is the result and not an input.
DeletionCertificate fixed_certificate() {
  DeletionCertificate c;
  c.certificate_id = "00000000-0000-4000-8000-000000000000";
  c.timestamp = "2025-01-02T03:04:05+00:00";
  c.operator_text = "QRV_OPERATOR";
  // The é takes two bytes in UTF-8, so this path has 11 characters but 12 bytes. A length counted
  // in characters would change the digest.
  c.target_path = "/x/caf\u00e9.bin";
  c.file_size_bytes = 1234;
  c.original_sha256 = std::string(32 * 2, 'a');
  // Turns each second a into b, giving 32 times ab: 64 characters, the length of a SHA-256 in hex.
  for (std::size_t i = 1; i < c.original_sha256.size(); i += 2) c.original_sha256[i] = 'b';
  c.algorithm_applied = "DoD 5220.22-M 3-Pass Overwrite & Verify";
  c.passes_completed = 3;
  c.media_type = "Unclassified Storage Media";
  c.verification_status = "VerifiedLogicalOverwrite";
  c.limitations_disclosed = {"one", "two"};
  return c;
}

// The length before each item keeps neighbours apart: without it, ab followed by c would hash like
// a followed by bc. Changing the order or the encoding of a field makes certificates issued
// earlier fail to verify, and this constant is what notices it.
TEST(DeletionCertificates, DigestIsTheLengthPrefixedFieldSequence) {
  // Computed apart: each item as u64 little-endian length + bytes, hashed with b3sum.
  DeletionCertificate c = fixed_certificate();
  EXPECT_EQ(deletion_certificate_digest(c), "0e4f2ea9e7904f4e8b502015f507db72771cbe104ae6c79bfe0f588a97f65340");
  c.evidence_hash = "anything";  // never part of the input
  EXPECT_EQ(deletion_certificate_digest(c), "0e4f2ea9e7904f4e8b502015f507db72771cbe104ae6c79bfe0f588a97f65340");
}

TEST(DeletionCertificates, BuiltCertificatesVerifyAndAnyChangeBreaksThem) {
  const DeletionCertificate built =
      build_deletion_certificate("/data/secret.key", 70000, std::string(64, 'c'), ShreddingAlgorithm::CryptographicErasure,
                                 1, M::SolidStateDriveSsd, "QRV_OPERATOR", true);
  // A UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(built.certificate_id.size(), 36u);
  EXPECT_TRUE(built.timestamp.ends_with("+00:00")) << built.timestamp;
  EXPECT_EQ(built.algorithm_applied, "Cryptographic Erasure & Header Scramble");
  EXPECT_EQ(built.media_type, "Solid State Drive (SSD / NVMe / eMMC)");
  // The last argument says the overwrite was verified, yet the status stays uncertain: reading
  // back through an SSD's controller cannot show whether old copies remain in remapped cells.
  EXPECT_EQ(built.verification_status, "SsdTrimAdvisoryUncertain");
  // The first disclosure comes from the medium, the second from the algorithm; their order is part
  // of the digest.
  ASSERT_EQ(built.limitations_disclosed.size(), 2u);
  EXPECT_TRUE(built.limitations_disclosed[0].starts_with("SSD WEAR-LEVELING DISCLOSURE:"));
  EXPECT_TRUE(built.limitations_disclosed[1].starts_with("CRYPTOGRAPHIC ERASURE:"));
  EXPECT_TRUE(verify_deletion_certificate_job(built));

  using Change = void (*)(DeletionCertificate&);
  // Each entry makes one small change that must be noticed. The path turns from /data into /Data,
  // the two disclosures change places, and even an added empty disclosure counts. The last two
  // entries alter the stored hash itself: upper-case hex and a hash of 63 characters are both
  // refused.
  const std::vector<std::pair<const char*, Change>> changes = {
      {"path", [](DeletionCertificate& c) { c.target_path[1] = 'D'; }},
      {"passes", [](DeletionCertificate& c) { c.passes_completed = 4; }},
      {"size", [](DeletionCertificate& c) { c.file_size_bytes += 1; }},
      {"order", [](DeletionCertificate& c) { std::swap(c.limitations_disclosed[0], c.limitations_disclosed[1]); }},
      {"dropped", [](DeletionCertificate& c) { c.limitations_disclosed.pop_back(); }},
      {"added", [](DeletionCertificate& c) { c.limitations_disclosed.push_back(""); }},
      {"operator", [](DeletionCertificate& c) { c.operator_text = "QRV_OPERATOr"; }},
      {"upper", [](DeletionCertificate& c) {
         // Changes something only if the hash contains a letter from a to f. Having none among 64
         // hex digits is a chance of about one in ten trillion.
         for (char& ch : c.evidence_hash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
       }},
      {"shorter", [](DeletionCertificate& c) { c.evidence_hash.pop_back(); }},
  };
  for (const auto& [name, change] : changes) {
    // A fresh copy for each change, so that one alteration cannot hide the effect of the next.
    DeletionCertificate altered = built;
    change(altered);
    EXPECT_FALSE(verify_deletion_certificate_job(altered)) << name;
  }
  // The digest holds no secret: fields altered together with a recomputed hash verify.
  DeletionCertificate forged = built;
  forged.passes_completed = 4;
  forged.evidence_hash = deletion_certificate_digest(forged);
  EXPECT_TRUE(verify_deletion_certificate_job(forged));

  const DeletionCertificate again =
      build_deletion_certificate("/data/secret.key", 70000, std::string(64, 'c'), ShreddingAlgorithm::CryptographicErasure,
                                 1, M::SolidStateDriveSsd, "QRV_OPERATOR", true);
  // The arguments are the same as for the first certificate, so only the new id and the time can
  // make the two hashes differ.
  EXPECT_NE(again.certificate_id, built.certificate_id);
  EXPECT_NE(again.evidence_hash, built.evidence_hash);
}

// Tells which texts depend on verification. For a hard disk both status and disclosure change with
// it. For flash neither does, as a successful read-back proves little there. For unknown media the
// status changes while the disclosure keeps the same opening.
TEST(DeletionCertificates, TextsByMediumAndVerification) {
  struct Case {
    M medium;
    bool verified;
    const char* status;
    const char* disclosure_start;
  };
  const std::vector<Case> cases = {
      {M::MagneticHdd, true, "VerifiedMultiPassOverwritten", "MAGNETIC MEDIA DISCLOSURE: Every overwrite pass"},
      {M::MagneticHdd, false, "OverwrittenUnverified", "MAGNETIC MEDIA DISCLOSURE: Overwrite passes were written"},
      {M::UsbFlashNand, true, "FlashMediaPartialAdvisory", "FLASH MEDIA DISCLOSURE:"},
      {M::UsbFlashNand, false, "FlashMediaPartialAdvisory", "FLASH MEDIA DISCLOSURE:"},
      {M::Unknown, true, "VerifiedLogicalOverwrite", "UNKNOWN MEDIA:"},
      {M::Unknown, false, "LogicalOverwriteUnverified", "UNKNOWN MEDIA:"},
  };
  for (const Case& c : cases) {
    const DeletionCertificate built = build_deletion_certificate("/f", 1, std::string(64, '0'),
                                                                 ShreddingAlgorithm::GutmannLite, 7, c.medium,
                                                                 "QRV_OPERATOR", c.verified);
    EXPECT_EQ(built.verification_status, c.status);
    // Just the disclosure for the medium; unlike cryptographic erasure, this algorithm adds none
    // of its own.
    ASSERT_EQ(built.limitations_disclosed.size(), 1u);
    EXPECT_TRUE(built.limitations_disclosed[0].starts_with(c.disclosure_start)) << c.status;
    EXPECT_EQ(built.algorithm_applied, "Gutmann 7-Pass Magnetic Inversion");
  }
  // 10 + 32 + 4 = 46 characters.
  EXPECT_EQ(shred_temporary_name().size(), std::string("qrv_shred_").size() + 32 + 4);
}

// On a copy-on-write file system, overwriting a file stores the new bytes elsewhere and can leave
// the old blocks intact, so these types must be told apart from ones that write in place. An empty
// type counts as ordinary, not as an error.
TEST(DeletionFileSystems, KindsByType) {
  using corvane::deletion::detail::FsKind;
  using corvane::deletion::detail::fs_kind_of;
  const std::vector<std::pair<std::string, FsKind>> cases = {
      {"btrfs", FsKind::CopyOnWrite}, {"zfs", FsKind::CopyOnWrite},  {"f2fs", FsKind::CopyOnWrite},
      {"bcachefs", FsKind::CopyOnWrite}, {"tmpfs", FsKind::Memory}, {"proc", FsKind::Pseudo},
      {"sysfs", FsKind::Pseudo},       {"devtmpfs", FsKind::Pseudo}, {"cgroup", FsKind::Pseudo},
      {"cgroup2", FsKind::Pseudo},     {"ext4", FsKind::Ordinary},   {"xfs", FsKind::Ordinary},
      {"", FsKind::Ordinary},
  };
  for (const auto& [type, kind] : cases) EXPECT_EQ(fs_kind_of(type), kind) << type;
}

TEST(DeletionPasses, PlansByAlgorithm) {
  using corvane::deletion::detail::pass_plan;
  // Reduces each pass to a pair that is easy to compare. The value -1 cannot be mistaken for a
  // fill byte, as those run from 0 to 255.
  const auto fills = [](ShreddingAlgorithm algorithm, std::uint64_t size) {
    std::vector<std::pair<int, std::uint64_t>> out;  // fill byte (-1: random), length
    for (const auto& pass : pass_plan(algorithm, size)) out.emplace_back(pass.random ? -1 : pass.fill, pass.length);
    return out;
  };
  using Plan = std::vector<std::pair<int, std::uint64_t>>;
  EXPECT_EQ(fills(ShreddingAlgorithm::ZeroOverwrite, 10), (Plan{{0x00, 10}}));
  EXPECT_EQ(fills(ShreddingAlgorithm::Nist80088Clear, 10), (Plan{{-1, 10}}));
  EXPECT_EQ(fills(ShreddingAlgorithm::Dod522022M, 10), (Plan{{0x00, 10}, {0xFF, 10}, {-1, 10}}));
  // Seven passes, random at both ends. 0x55 and 0xAA are each other's complement in bits, so those
  // two passes together write each bit once as 0 and once as 1.
  EXPECT_EQ(fills(ShreddingAlgorithm::GutmannLite, 10),
            (Plan{{-1, 10}, {0x55, 10}, {0xAA, 10}, {0x92, 10}, {0x49, 10}, {0x24, 10}, {-1, 10}}));
  // This method does not overwrite the whole file: of 1,048,576 bytes the plan covers 65,536. A
  // file shorter than that is covered in full, as the 100 bytes below show.
  EXPECT_EQ(fills(ShreddingAlgorithm::CryptographicErasure, 1 << 20), (Plan{{-1, 65536}}));
  EXPECT_EQ(fills(ShreddingAlgorithm::CryptographicErasure, 100), (Plan{{-1, 100}}));
  // pass_count states the number without building a plan, so the two could drift apart when an
  // algorithm changes. A size of 1 is enough, as the number of passes should not depend on the
  // length.
  for (auto algorithm : {ShreddingAlgorithm::ZeroOverwrite, ShreddingAlgorithm::Nist80088Clear,
                         ShreddingAlgorithm::Dod522022M, ShreddingAlgorithm::GutmannLite,
                         ShreddingAlgorithm::CryptographicErasure})
    EXPECT_EQ(pass_plan(algorithm, 1).size(), pass_count(algorithm));
}

// Two fills from one PassRandom stand for successive chunks of one pass, and a second object for
// the next pass. Equal chunks would mean a repeating stream, equal passes a reused one.
TEST(DeletionPasses, RandomBytesDifferPerChunkAndPerPass) {
  using corvane::deletion::detail::PassRandom;
  std::vector<unsigned char> first(4096), second(4096), other(4096);
  PassRandom pass;
  pass.fill(first.data(), first.size());
  pass.fill(second.data(), second.size());
  PassRandom next_pass;
  next_pass.fill(other.data(), other.size());
  EXPECT_NE(first, second);
  EXPECT_NE(first, other);
  // Not a fill byte: every value turns up in 4096 random bytes (all but surely).
  std::vector<bool> seen(256);
  for (unsigned char byte : first) seen[byte] = true;
  // A constant fill would reach 1 here. With 4096 draws a given value is absent with a chance of
  // about e^-16, so nearly all 256 are expected and the bound of 200 leaves ample room.
  EXPECT_GT(std::count(seen.begin(), seen.end(), true), 200);
}

}  // namespace
