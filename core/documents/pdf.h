// The PDF engine of the documents module: inspection of one file, and the four changing
// operations (split into pieces, merge several files, rotate pages, scrub the document
// metadata), each a job that runs to its end on the calling thread.
//
// Sources: each source path must name a regular file; it is opened without blocking (a FIFO
// or device is refused, never waited on), read whole into memory and closed before it is
// parsed, so nothing is read from the path again once an output exists. Damaged files go
// through the object library's cross-reference recovery. An encrypted file that opens with the
// empty user password is decrypted on load; one that needs a password fails to load.
//
// Outputs: every file is written under a temporary name in its own folder, flushed and renamed
// over its target, so a failed save leaves the previous file (or nothing) in place, and
// rotation and scrub may name their own source as the output. Split and merge refuse an output
// that is the same file as one of their sources. Split, rotation and scrub keep the source's
// encryption in what they write; a merge writes plain objects only.
//
// Paths holding a NUL byte are refused with "Invalid argument (os error 22)" behind the step's
// own text. Errors are CoreError values; no exception of the object library leaves the module.
//
// Thread contract: every function here is stateless; any number of threads may call them at
// once, also on the same files (two changing calls on one file are not coordinated: the last
// rename wins, and neither ever sees a half-written file).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

class QPDFObjectHandle;

namespace corvane::documents {

// The facts of one PDF file.
struct PdfInspection {
  std::uint32_t page_count = 0;  // pages found by walking the page tree from the catalog
  // The entries of the document information dictionary, decoded by pdf_info_text; absent
  // where the entry is absent or not a text (null in JSON).
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> subject;
  std::optional<std::string> keywords;
  std::optional<std::string> creator;
  std::optional<std::string> producer;
  std::optional<std::string> creation_date;      // "CreationDate", as stored (D:2024...), not parsed
  std::optional<std::string> modification_date;  // "ModDate", as stored
  bool is_encrypted = false;                     // the trailer names an encryption dictionary
  std::string version;                           // the digits after "%PDF-" in the header
};

struct PdfSplitOptions {
  std::string source_pdf;
  std::string output_dir;  // created with its missing parents when missing
  // "all" or "each" (any letter case, blanks around allowed): one file per page; otherwise a
  // comma-separated list of page numbers ("3", "+3", "007") and ranges ("2-5").
  std::string page_ranges;
  // The first part of every output name; absent: the source's file stem ("split" when it has
  // none). An empty text is a prefix too.
  std::optional<std::string> output_prefix;
};

struct PdfMergeOptions {
  std::vector<std::string> source_pdfs;  // in page order of the output; may name a file twice
  std::string output_pdf;
};

struct PdfRotateOptions {
  std::string source_pdf;
  std::string output_pdf;
  std::int32_t rotation_degrees = 90;  // clockwise; any multiple of 90, negative ones included
  // Page numbers from 1; absent or empty: every page. A page listed twice turns once.
  std::optional<std::vector<std::uint32_t>> pages;
};

struct PdfScrubOptions {
  std::string source_pdf;
  std::string output_pdf;
};

// The answer of the changing document operations.
struct DocumentOperationResult {
  bool success = true;  // always true: a failure is a CoreError instead
  std::string message;
  std::vector<std::string> output_files;  // the written paths as given, in the order written
  std::uint64_t duration_ms = 0;          // whole milliseconds from the start of the job
};

// The UTF-16 code units of the bytes of a PDF text string after its FE FF mark: each pair of
// bytes read big-endian; a last odd byte is dropped. Never fails.
std::vector<std::uint16_t> decode_utf16be(std::string_view bytes);

// The text of `key` in an information dictionary: a name's bytes without its solidus, a
// string marked FE FF as UTF-16 (big-endian; unpaired surrogates become U+FFFD), any other
// string's bytes as UTF-8 (invalid sequences become U+FFFD; no PDFDocEncoding mapping).
// Absent for a missing key, any other kind of value, and a value held as a reference (even to
// a string). Never fails and never throws.
std::optional<std::string> pdf_info_text(const QPDFObjectHandle& dictionary, std::string_view key);

// The facts of the PDF at `path`; writes nothing.
// Errors: CoreError::NotFound "PDF file not found: {}" (the path) for a missing path, a
// folder, or anything but a regular file; CoreError::Document "Failed to load PDF '{}': {}"
// (the path, the cause: the system's error text, or the object library's reason for a file
// that is not a PDF, is damaged beyond recovery or needs a password). A damaged or unusual
// information dictionary only makes its fields absent.
CoreResult<PdfInspection> read_pdf_info(const std::string& path);

// Cuts the source into one file per page ("{prefix}_page_{:03}.pdf") or one file per range
// token ("{prefix}_{label}.pdf" for a single token, "{prefix}_part_{:02}_{label}.pdf" for
// more; the label is the trimmed token with "-" turned into "_"), in `output_dir`. Tokens are
// checked one at a time: the files of earlier tokens stay when a later one is refused.
// Errors, in the order met: CoreError::NotFound "Source PDF not found: {}"; CoreError::Document
// "Failed to load source PDF: {}", "PDF contains no pages"; CoreError::Validation "Invalid
// output prefix '{}': a file name prefix cannot hold '/'"; CoreError::Io with the system's
// text for the output folder; CoreError::Validation "Split output '{}' is the source PDF
// (refusing to overwrite the source)" (checked for every output name before any is written);
// CoreError::Document "Page range is empty", "Invalid page number: '{}'", "Invalid page range:
// '{}' (document has {} pages)", "Page number {} out of bounds (document has {} pages)",
// "Failed to reload PDF: {}", "Failed to save split page {}: {}", "Failed to save split file
// '{}': {}".
CoreResult<DocumentOperationResult> split_pdf_job(const PdfSplitOptions& options);

// Joins the sources in order into `output_pdf` (header version 1.5, pages in source order,
// the first source's catalog without its outline, no information or encryption dictionary).
// A single source is copied byte for byte. Every source is read before the output is written.
// Errors: CoreError::Document "No source PDFs provided for merge"; CoreError::Validation
// "Output path must differ from every source PDF (refusing to overwrite a source)"; for a
// single source CoreError::Io with the system's text (a missing source included); for more:
// CoreError::NotFound "PDF not found: {}", CoreError::Document "Failed to load PDF '{}': {}",
// "Pages root dictionary not found in source documents", "Catalog root dictionary not found
// in source documents", "Failed to save merged PDF '{}': {}"; CoreError::Io with the system's
// text for the output folder.
CoreResult<DocumentOperationResult> merge_pdfs_job(const PdfMergeOptions& options);

// Adds `rotation_degrees` to each selected page's own "Rotate" entry (0 where it has none or
// a non-integer one; a value inherited from the page tree is not read), kept in 0..359.
// Errors: CoreError::Document "Rotation angle must be a multiple of 90 degrees" (before
// anything is read); CoreError::NotFound "Source PDF not found: {}"; CoreError::Document
// "Failed to load PDF: {}", "Page(s) {} out of range (document has {} pages)", "Failed to
// access page {} dictionary: {}"; CoreError::Io for the output folder; CoreError::Document
// "Failed to save rotated PDF '{}': {}".
CoreResult<DocumentOperationResult> rotate_pdf_job(const PdfRotateOptions& options);

// Removes the document information dictionary, the catalog's XMP "Metadata" stream and its
// "PieceInfo" entry, and writes only what is still reachable, numbered from 1.
// Errors: CoreError::NotFound "Source PDF not found: {}"; CoreError::Document "Failed to load
// PDF: {}"; CoreError::Io for the output folder; CoreError::Document "Failed to save sanitized
// PDF '{}': {}".
CoreResult<DocumentOperationResult> scrub_pdf_metadata_job(const PdfScrubOptions& options);

}  // namespace corvane::documents
