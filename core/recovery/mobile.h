// Mobile backup inspection: which kind of mobile-device backup a folder or file on disk is, how
// many entries and bytes it holds at its top level, which categories of data such a backup
// carries and whether it is encrypted. Three kinds are told apart: an iOS device backup folder
// (the layout holding Manifest.db, Info.plist or Status.plist), an Android ADB backup archive
// (a file whose extension is "ab" in any letter case) and anything else (a generic export).
//
// The inspection only reads: it never decrypts, extracts or changes anything, never descends
// into sub-folders, and reads no more of an archive than its header. Files are opened
// non-blocking and checked to be regular before they are read, so a FIFO cannot hang it.
//
// Encryption is read where each format records it: for iOS, the IsEncrypted key of Info.plist
// or of Manifest.plist (text or binary property list) whose value is true; for Android, the
// fourth header line, which names the cipher ("AES-256") or "none".
//
// Only a path whose metadata cannot be read fails the call; every later problem degrades the
// answer (an unreadable property list gives not encrypted and no device fields, an unlistable
// folder zero counts, an unreadable archive header not encrypted).
//
// Thread contract: no shared state; calls may run on any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace corvane::recovery {

struct MobileBackupInspection {
  std::string backup_path;  // the path as text (invalid UTF-8 as U+FFFD)
  std::string platform;
  std::optional<std::string> device_name;  // iOS only
  std::optional<std::string> backup_timestamp;  // the moment of the inspection, always set
  std::uint64_t total_files = 0;
  std::uint64_t total_size_bytes = 0;
  bool is_encrypted = false;
  std::vector<std::string> available_categories;
  std::optional<std::string> product_type;  // iOS only
  std::optional<std::string> os_version;    // iOS only
  std::vector<std::string> notes;
};

inline constexpr std::string_view kIosBackupPlatform = "Apple iOS Device Backup (iTunes / Finder Format)";
inline constexpr std::string_view kAndroidBackupPlatform = "Android ADB Backup Archive (.ab)";
inline constexpr std::string_view kGenericBackupPlatform = "Unknown / Generic Mobile Export";
inline constexpr std::string_view kEncryptedBackupNote =
    "Backup is encrypted; selective file extraction requires encryption passphrase.";
// Property lists larger than this are not read (treated as unreadable).
inline constexpr std::uint64_t kMaxPropertyListBytes = 32ULL << 20;

// The value of `key` in a property list's text by the first-string rule: from the first
// "<key>KEY</key>", the text between the first "<string>" and the first "</string>" after it;
// nothing when either is missing, the value is empty or the closing tag comes first.
std::optional<std::string> plist_text_value(std::string_view plist, std::string_view key);

// True when the bytes are a property list (XML text or binary "bplist00") whose IsEncrypted
// key holds true: in the text form the element right after the key (white space between) is
// <true/>; in the binary form the top-level dictionary maps it to true. A malformed binary
// list is not encrypted.
bool plist_says_encrypted(std::string_view bytes);

// True when an ADB backup header (the archive's first bytes) has the magic line "ANDROID
// BACKUP", a version line and a compression line, and a fourth line that names a cipher rather
// than "none".
bool android_header_says_encrypted(std::string_view header);

// The extension of a file name: the text after its last dot; none (empty) without a dot or
// when the only dot is the first character.
std::string_view file_name_extension(std::string_view name);

// Errors: NotFound "Mobile backup directory not found: {path}" when the path's metadata
// (links followed) cannot be read, or the path holds a NUL byte.
CoreResult<MobileBackupInspection> inspect_mobile_backup_job(const std::string& path);

}  // namespace corvane::recovery
