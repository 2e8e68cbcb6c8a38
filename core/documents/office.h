// The built-in document engine: every supported source is read into one DocumentModel and
// every supported target is written from it, without LibreOffice.
//
// Readers parse the XML parts of a package (found through its relationships, in the order the
// package gives: sheets, slides, spine) and keep titles, headings, paragraphs, notes, page
// breaks and tables; HTML, RTF and text are scanned. Writers produce minimal files (one content part, no styles or images) through
// the file layer's AtomicOutput, so a failed write leaves nothing at the output path.
//
// Packages (DOCX, XLSX, PPTX, EPUB, ODF) are read through libzip. No entry may decompress to
// more than kMaxPackagePartBytes and a package's parts read together no more than
// kMaxPackageTotalBytes, judged by the declared size and again by counting while reading:
// over either cap, or past kMaxPackageRatio, the reader fails with CoreError::Document
// "Document part too large: {}" (the entry's name). A part that does not inflate or parse
// fails the read ("Damaged document part: {}"): damage is never read as an empty document.
//
// Thread contract: no shared state; every function may run on any thread at once. A model is
// built by one reader, handed to one writer and dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/error.h"

namespace corvane::documents {

// ---- The model

namespace block {
struct Title {
  std::string text;
};
struct Heading {
  std::string text;
  std::uint8_t level = 1;  // 1 is the highest
};
struct Paragraph {
  std::string text;
};
struct PageBreak {};
struct Table {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;  // a row may hold more or fewer cells than headers
};
}  // namespace block

using DocumentBlock = std::variant<block::Title, block::Heading, block::Paragraph,
                                   block::PageBreak, block::Table>;

// Every reader puts a Title block holding `title` first and emits only non-empty Heading and
// Paragraph texts.
struct DocumentModel {
  std::string title;
  std::vector<DocumentBlock> blocks;
};

inline constexpr std::uint64_t kMaxPackagePartBytes = 256ULL << 20;   // 256 MiB per entry
inline constexpr std::uint64_t kMaxPackageTotalBytes = 1ULL << 30;    // 1 GiB per package
// An entry that inflates to more than kRatioFloorBytes may do so by at most kMaxPackageRatio
// times its stored size: real XML parts compress 5 to 50 times, a part made only to expand
// (hundreds of MiB of one repeated run) a thousand times.
inline constexpr std::uint64_t kMaxPackageRatio = 200;
inline constexpr std::uint64_t kRatioFloorBytes = 32ULL << 20;

// ---- Text conventions shared by the readers and writers (no state, never fail)

// Splits at runs of Unicode white space, drops empty pieces, joins with one blank.
std::string collapse_whitespace(std::string_view text);
// Removes Unicode white space from both ends.
std::string trim_whitespace(std::string_view text);
// The file name without its last extension (invalid UTF-8 as U+FFFD), or `fallback` when the
// path has no file name.
std::string file_stem_title(std::string_view path, std::string_view fallback);

// Decodes the five predefined XML entity references and numeric character references (&#N;,
// &#xH;; a value that is no character as U+FFFD), each once; others stay as they are.
std::string xml_unescape(std::string_view text);
// Each tag becomes one blank (text after an unclosed "<" is lost); then xml_unescape.
std::string strip_markup_tags(std::string_view text);
// Greedy wrap by characters into lines of at most `width` (>= 1) characters; a word longer
// than the width is cut into pieces of its own; an empty text gives one empty line.
std::vector<std::string> wrap_text_lines(std::string_view text, std::size_t width);
// Restricts the text to printable ASCII and U+00A1..U+00FF (typographic quotes, dashes,
// bullets and ellipses mapped to ASCII, the rest a blank), as the PDF writer's font needs.
std::string clean_pdf_text(std::string_view text);
// clean_pdf_text, then cut to `max` (>= 3) characters ending in "..." when longer.
std::string fit_pdf_cell_text(std::string_view text, std::size_t max);
// The escape of every XML and HTML writer (tab as four blanks; & < > " ' as references, the
// apostrophe as "&#39;", which HTML 4 readers know too; characters that XML 1.0 does not allow
// dropped: controls other than LF and CR, surrogates, U+FFFE and U+FFFF; U+10000 and above kept).
std::string html_escape(std::string_view text);
// The escape of the RTF writer (LF as "\par ", \ { } escaped, non-ASCII as \uN?).
std::string rtf_escape(std::string_view text);

// The model's texts laid out on slides for the presentation writers: a new slide at each page
// break and each level-1 heading, and wherever the next line would not fit, counting lines
// wrapped at kSlideLineChars characters, kSlideLines to a slide (a paragraph longer than a
// slide goes on over the next ones). A table row is its cells joined by " | ". Each slide is
// its paragraphs; there is always at least one slide.
inline constexpr std::size_t kSlideLineChars = 80;
inline constexpr std::size_t kSlideLines = 16;
std::vector<std::vector<std::string>> slide_texts(const DocumentModel& model);

// The table a spreadsheet writer writes: the model's first Table, else one made of its texts.
block::Table extract_sheet_table(const DocumentModel& model);

// ---- Readers: a source path in, a model or the reader's error out

CoreResult<DocumentModel> read_text_document(const std::string& path);
CoreResult<DocumentModel> read_docx_document(const std::string& path);
CoreResult<DocumentModel> read_xlsx_document(const std::string& path);
CoreResult<DocumentModel> read_epub_document(const std::string& path);
CoreResult<DocumentModel> read_generic_document(const std::string& path);
CoreResult<DocumentModel> read_odf_document(const std::string& path);
CoreResult<DocumentModel> read_csv_document(const std::string& path);
CoreResult<DocumentModel> read_rtf_document(const std::string& path);
CoreResult<DocumentModel> read_pdf_for_conversion(const std::string& path);
CoreResult<DocumentModel> read_pptx_document(const std::string& path);
CoreResult<DocumentModel> read_html_document(const std::string& path);

// The reader for the source extension (lower case, possibly empty); anything unknown goes to
// read_generic_document.
CoreResult<DocumentModel> load_document_model(const std::string& path, std::string_view extension);
// The same, reading no more than `read_bytes` of the source in all (each part, or the file,
// cut there; parts after the budget is spent read as empty): for a caller that looks only at
// a document's start and must not pay for the rest.
CoreResult<DocumentModel> load_document_start(const std::string& path, std::string_view extension,
                                              std::uint64_t read_bytes);

// ---- Writers: the model and the final path in; the file created or replaced

CoreResult<void> write_markdown(const DocumentModel& model, const std::string& path);
CoreResult<void> write_csv_document(const DocumentModel& model, const std::string& path);
CoreResult<void> write_text_document(const DocumentModel& model, const std::string& path);
CoreResult<void> write_html_document(const DocumentModel& model, const std::string& path);
CoreResult<void> write_rtf(const DocumentModel& model, const std::string& path);
CoreResult<void> write_docx(const DocumentModel& model, const std::string& path);
CoreResult<void> write_pptx(const DocumentModel& model, const std::string& path);
CoreResult<void> write_xlsx(const DocumentModel& model, const std::string& path);
CoreResult<void> write_xls_2003_xml(const DocumentModel& model, const std::string& path);
CoreResult<void> write_epub(const DocumentModel& model, const std::string& path);
CoreResult<void> write_odt(const DocumentModel& model, const std::string& path);
CoreResult<void> write_ods(const DocumentModel& model, const std::string& path);
CoreResult<void> write_odp(const DocumentModel& model, const std::string& path);
CoreResult<void> write_native_pdf(const DocumentModel& model, const std::string& path);
// The same, refusing an output that is one of `sources` (the conversion's same-path text).
CoreResult<void> write_native_pdf(const DocumentModel& model, const std::string& path,
                                  const std::vector<std::string>& sources);

// `output_path` itself when its file name has an extension, else with ".{target}" appended:
// the path either engine writes.
std::string final_output_path(const std::string& output_path, std::string_view target);

// Loads the source with load_document_model and writes it for `target` (lower case) at
// final_output_path(output_path, target); answers the path written.
CoreResult<std::string> write_native_document(const std::string& source_path,
                                              const std::string& output_path,
                                              std::string_view target,
                                              std::string_view source_extension);

}  // namespace corvane::documents
