// Document intelligence: classifies one document on this machine by fixed keyword rules,
// lists its most frequent longer words as themes and recommends a storage format by the file's
// extension. There is no model and no network: only the file's own bytes are read, and only
// after the operator opted in. Every report says it is machine-made (`is_ai_generated`) and
// asks for human review.
//
// Text: a PDF gives the text of its first 20 pages (poppler, reading order); DOCX, ODT, ODS,
// ODP, PPTX, XLSX, EPUB, RTF and HTML sources give only the text the document engine reads
// from them (first 20 pages, counted by page breaks or slides, first 131072 bytes; the engine
// reads no more than eight times that of the file), and none is an answer that says so; a
// package the engine cannot read is its error. Any other file, a file under those names that
// is no package, or a PDF that gives no text, is read as UTF-8 from its first 131072 bytes
// (invalid sequences become U+FFFD).
//
// Thread contract: stateless functions; they may run on any thread at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace corvane::productivity {

struct DocumentIntelligenceReport {
  std::string file_path;  // the cleaned path
  std::string file_type;  // the extension in upper case ("PDF"); empty without one
  std::uint64_t word_count = 0;
  std::string detected_category;
  float confidence_score = 0;
  std::vector<std::string> key_topics;  // at most five, most frequent first
  std::string abstract_summary;
  std::string format_recommendation;
  bool is_ai_generated = true;
  std::string explanation;
  bool requires_human_review = true;
  // How many keywords of the chosen category's rule occur (0 for "General Document"): one
  // keyword is enough for the rule's fixed confidence, which a reader should know.
  std::uint64_t matched_keywords = 0;
  // Only the start of the document was read: its first 20 pages or the text budget.
  bool text_truncated = false;
};

// `word` without the characters at either end that lack the Unicode Alphabetic property
// (digits and punctuation included); "2024" becomes "".
std::string trim_non_alphabetic(std::string_view word);

// The path as pasted: surrounding white space, then every leading and trailing double quote,
// then single quote, then white space again removed.
std::string clean_document_path(std::string_view path);

// Refused with SecurityValidation before anything is looked at unless `opt_in`; NotFound
// "Target document not found: <cleaned path>" when the cleaned path's metadata cannot be read;
// Io when the file cannot be opened or read (a folder, a FIFO or a device is never read).
CoreResult<DocumentIntelligenceReport> analyze_document_intelligence_job(const std::string& path, bool opt_in);

}  // namespace corvane::productivity
