// Signature carving and carved-file extraction: finds files inside a disk image or raw device
// by their header bytes alone, without any file system, and later copies a chosen selection
// of the candidates it found into files of a folder.
//
// Carving scans the source in overlapping 2 MiB windows (each window starts 1,984 KiB after
// the previous one, so a header near a window's end is seen whole in the next) for the header
// of each of five file types, gives every header found a length (up to its footer: looked for
// in the header's window, and when the window ends first, in the windows that follow, up to
// the type's greatest size; else a fixed guess) and a confidence score, and answers the
// candidates sorted by offset. The headers still waiting for a footer are served together by
// the later windows (and past a scan length short of the source's end, by one read ahead for
// all of them), so every byte is read about once however many headers the source holds. A
// ZIP ends with its end record's comment. Nothing is written. Raw devices are read at offsets
// that are multiples of 4,096 bytes.
//
// Extraction trusts the candidates it is handed back only as far as the source allows: a
// candidate is cut at the end of the source; it is copied in 1 MiB pieces, never held whole;
// only the last component of its proposed name is used (split at "/" and "\"), and a target
// is created exclusively without following a link, through the output guard against the
// source: a name already taken in the folder (by the source too) gets a numeric suffix "_1",
// "_2", ... before its extension, and the answer names the file actually written; nothing that
// was there is replaced. Evidence is only ever opened read-only.
//
// Thread contract: the operations keep no shared state and may run on any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/util/uuid.h"

namespace corvane::recovery {

// Argument of carve_disk_image.
struct CarveOptions {
  std::string source_path;
  std::vector<std::string> signatures;  // type names, ASCII case ignored; empty: every type
  std::uint64_t max_file_size_bytes = 104'857'600;
  std::uint64_t scan_start_offset = 0;
  std::optional<std::uint64_t> scan_length_bytes;  // absent: up to the end of the source
};

// One header found; written in a CarveReport and read back inside ExtractCarvedOptions.
struct RecoveryCandidate {
  util::Uuid id;
  util::Uuid session_id;
  std::uint64_t offset_bytes = 0;
  std::uint64_t length_bytes = 0;
  std::string signature_type;
  std::string predicted_filename;
  std::uint8_t integrity_score = 0;
  bool is_recovered = false;
};

struct CarveReport {
  std::string source_path;
  std::uint64_t bytes_scanned = 0;
  std::uint64_t candidates_found = 0;
  std::vector<RecoveryCandidate> candidates;
  std::uint64_t duration_ms = 0;
};

// Argument of extract_carved_candidates.
struct ExtractCarvedOptions {
  std::string source_path;
  std::string destination_dir;
  std::vector<RecoveryCandidate> candidates;
};

struct CarveExtractionResult {
  bool success = false;
  std::string message;
  std::string destination_dir;
  std::uint64_t extracted_count = 0;
  std::uint64_t total_bytes_extracted = 0;
  std::vector<std::string> extracted_files;
  std::uint64_t duration_ms = 0;
};

// One row of the built-in signature table.
struct CarveSignature {
  std::string_view type_name;
  std::string_view header;
  std::string_view extension;
  std::optional<std::string_view> footer;
  std::uint64_t bytes_after_footer = 0;
  std::uint64_t maximum_size = 0;  // 0 for sqlite, whose length comes from its header
};

// The five rows, in scanning order: jpeg, png, pdf, zip, sqlite.
const std::vector<CarveSignature>& carve_signatures();

inline constexpr std::uint64_t kCarveWindowBytes = 2'097'152;
inline constexpr std::uint64_t kCarveWindowStep = 2'031'616;
inline constexpr std::uint64_t kExtractChunkBytes = 1'048'576;

// "carved_" + the offset in lower-case hex, at least 8 digits, + "." + extension.
std::string carved_file_name(std::uint64_t offset, std::string_view extension);

// The file name extraction writes a candidate to: the last component of `predicted_filename`
// split at "/" and "\", or "carved_<offset>.bin" when that is empty, ".", ".." or holds a NUL.
std::string extraction_file_name(std::string_view predicted_filename, std::uint64_t offset);

// The n-th alternative of a taken name: "photo.jpg" -> "photo_1.jpg"; a name without an
// extension (none, or a dot only as its first character) gets the suffix at its end.
std::string numbered_file_name(std::string_view name, std::uint64_t n);

// Scans the source. A stop token that is asked to stop ends the scan before its next window
// with CoreError::JobCancelled "Carving operation cancelled by user request".
CoreResult<CarveReport> carve_image_job(const CarveOptions& options, std::stop_token token = {});

// What an extraction changed on disk before it ended, for a caller that records failed runs:
// filled as the run goes, also when it fails (a file whose write failed is removed and not
// listed).
struct CarveExtractionEffects {
  bool folder_created = false;              // destination_dir did not exist before
  std::vector<std::string> files_written;  // every carved file left in the folder
  std::uint64_t bytes_written = 0;         // their bytes
};

// Writes the candidates' bytes into files of `destination_dir`, in the order given.
CoreResult<CarveExtractionResult> extract_carved_job(const ExtractCarvedOptions& options,
                                                     CarveExtractionEffects* effects = nullptr);

}  // namespace corvane::recovery
