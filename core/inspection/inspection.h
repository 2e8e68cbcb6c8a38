// File inspection: the content type of a file from its leading bytes (with a second look
// inside ZIP containers for office documents, Android packages, Java archives and packages
// that name their own type), and the basic facts of one file behind `inspect_file` and the
// duplicate scan's walk.
//
// Only the content decides the type; the name and extension play no part. Content is read
// only from regular files, opened without blocking, so FIFOs, sockets and devices are never
// waited on: they are typed "application/octet-stream" like any unreadable file.
//
// Thread contract: pure functions of the file system; nothing is shared or cached, any
// number of calls may run at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/error/error.h"
#include "core/util/time.h"

namespace corvane::inspection {

inline constexpr std::size_t kSniffLength = 512;
inline constexpr std::string_view kOctetStream = "application/octet-stream";
inline constexpr std::string_view kZip = "application/zip";

// The MIME type of the file: "application/octet-stream" when it cannot be opened or read.
// Reads at most 512 bytes with one read; a ZIP container is opened a second time to read its
// member names and at most its "mimetype" member. Never fails.
std::string detect_file_type(const std::filesystem::path& path);

// The MIME type of the sniffed leading bytes by the signature table, then the text test.
std::string classify_signature(std::span<const unsigned char> sniffed);

// The type a ZIP container names for itself (its trimmed "mimetype" member) or that its
// member names show; nullopt when the container cannot be read or no rule matches.
std::optional<std::string> refine_zip_container(const std::filesystem::path& path);

// The basic facts of one file (JSON form: core/records/inspection_records.h).
struct FileInspection {
  std::string file_path;               // the path as given, as lossy UTF-8 text
  std::uint64_t file_size = 0;
  std::optional<std::string> sha256;   // never filled by inspection
  std::optional<std::string> blake3;   // never filled by inspection
  std::optional<std::string> mime_type;
  util::Timestamp created_at{};        // birth time where the file system keeps one, else modified_at
  util::Timestamp modified_at{};
  bool is_read_only = false;           // no write permission bit is set
};

// Metadata (through links) plus the content type. The one failure is unreadable metadata:
// CoreError::Io "Failed to read metadata for '{path}': {system text}".
CoreResult<FileInspection> inspect_file_job(const std::filesystem::path& path);

}  // namespace corvane::inspection
