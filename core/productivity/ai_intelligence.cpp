// The keyword classifier. Each rule is a plain substring test on the lower-cased text (so
// "due" also matches inside "residue" and "vat" inside "private"); the first rule that
// matches sets the category, its confidence and its explanation.
#include "core/productivity/ai_intelligence.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/uchar.h>

#include "core/documents/office.h"
#include "core/documents/pdf_page_text.h"
#include "core/files/files.h"
#include "core/util/text.h"

namespace corvane::productivity {

namespace {

constexpr std::size_t kPdfPageLimit = 20;
constexpr std::size_t kRawReadBytes = 131072;
constexpr std::size_t kThemeCount = 5;
constexpr std::size_t kThemeMinimumBytes = 5;

constexpr std::string_view kOptInRefusal =
    "Document intelligence analysis rejected: Operator opt-in not enabled. QRV enforces a local-first privacy "
    "default with zero unapproved processing.";

bool contains(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& pieces) {
  return std::any_of(pieces.begin(), pieces.end(), [&](std::string_view piece) { return contains(text, piece); });
}

// The path's last component: trailing "/" and "/." are passed over; "" for a root or "..".
std::string_view file_name_of(std::string_view path) {
  for (;;) {
    if (path.size() > 1 && path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.size() > 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
    } else {
      break;
    }
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

// The text after the last dot; none when there is no dot or the only one is the first
// character (".profile"); empty for a name ending in a dot.
std::string_view extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The text of the first pages, each followed by one blank; empty when the file cannot be
// opened or loaded. The file is opened once, without blocking, and poppler reads that same
// open file through its descriptor's name, so a FIFO or a swapped path is never read.
CoreResult<std::string> pdf_text(const std::string& path, bool& truncated) {
  auto file = files::RegularFile::open(path);
  if (!file) return std::string();
  return documents::pdf_first_pages_text("/proc/self/fd/" + std::to_string(file->fd()), kPdfPageLimit, truncated);
}

// A UTF-8 text cut to at most `limit` bytes, at a character boundary.
void cut_utf8(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

bool read_through_document_engine(std::string_view extension) {
  static constexpr std::array<std::string_view, 10> kPackaged{"docx", "odt", "ods", "odp", "pptx",
                                                              "xlsx", "epub", "rtf", "html", "htm"};
  return std::find(kPackaged.begin(), kPackaged.end(), extension) != kPackaged.end();
}

// What the document engine may read of one document for the analysis, over all its parts:
// markup takes several bytes for each byte of text, so eight times the text budget, and no
// more, however large the document.
constexpr std::uint64_t kEngineReadBytes = 8 * kRawReadBytes;

// The text the document engine reads from an office document, e-book, RTF or HTML source (a
// package's raw bytes are compressed XML, not text): headings, paragraphs and table cells in
// order, one per line, from the first 20 pages (page breaks, slides) and the first 131072
// bytes; the reader itself stops after kEngineReadBytes. The reader's own slide headings are
// not the document's words. A document the engine cannot read is the engine's error.
CoreResult<std::string> document_text(const std::string& path, std::string_view extension, bool& truncated) {
  auto model = documents::load_document_start(path, extension, kEngineReadBytes);
  if (!model) return std::unexpected(std::move(model.error()));
  std::string text;
  std::size_t pages = 1;
  const auto add = [&](std::string_view piece) {
    text.append(piece);
    text += '\n';
  };
  for (const auto& entry : model->blocks) {
    if (text.size() > kRawReadBytes) {
      truncated = true;
      break;
    }
    if (std::holds_alternative<documents::block::PageBreak>(entry)) {
      if (++pages > kPdfPageLimit) {
        truncated = true;
        break;
      }
    } else if (const auto* heading = std::get_if<documents::block::Heading>(&entry)) {
      // A presentation's slides start with their level-1 "Slide N" headings, which the reader
      // made: they count the pages and are not text.
      if (extension == "pptx" && heading->level == 1 && heading->text.starts_with("Slide ")) {
        if (text.size() > 0 && ++pages > kPdfPageLimit) {
          truncated = true;
          break;
        }
        continue;
      }
      add(heading->text);
    } else if (const auto* paragraph = std::get_if<documents::block::Paragraph>(&entry)) {
      add(paragraph->text);
    } else if (const auto* table = std::get_if<documents::block::Table>(&entry)) {
      for (const auto& header : table->headers) add(header);
      for (const auto& row : table->rows) {
        for (const auto& cell : row) add(cell);
      }
    }
  }
  if (text.size() > kRawReadBytes) truncated = true;
  cut_utf8(text, kRawReadBytes);
  return text;
}

// Whether the file starts as a ZIP package does: its raw bytes are compressed, never text.
bool is_zip_package(const std::string& path) {
  auto file = files::RegularFile::open(path);
  if (!file) return false;
  char head[4] = {};
  const auto filled = files::read_full_at(file->fd(), head, sizeof head, 0);
  return filled && *filled == sizeof head && std::string_view(head, sizeof head) == std::string_view("PK\x03\x04", 4);
}

CoreResult<std::string> raw_text(const std::string& path, bool& truncated) {
  auto file = files::RegularFile::open(path);
  if (!file) return std::unexpected(CoreError::Io(file.error()));
  if (struct stat facts {}; ::fstat(file->fd(), &facts) == 0) {
    truncated = static_cast<std::uint64_t>(facts.st_size) > kRawReadBytes;
  }
  std::string bytes(kRawReadBytes, '\0');
  const auto filled = files::read_full_at(file->fd(), bytes.data(), bytes.size(), 0);
  if (!filled) return std::unexpected(CoreError::from_errno(filled.error()));
  bytes.resize(*filled);
  return util::lossy_utf8(bytes);
}

struct Classification {
  std::string_view category;
  float confidence;
  std::string_view explanation;
  std::size_t matched_keywords = 0;  // how many of the chosen rule's keywords occur
};

template <std::size_t N>
std::size_t count_present(std::string_view text, const std::array<std::string_view, N>& pieces) {
  return static_cast<std::size_t>(
      std::count_if(pieces.begin(), pieces.end(), [&](std::string_view piece) { return contains(text, piece); }));
}

Classification classify(std::string_view text, std::string_view name) {
  static constexpr std::array<std::string_view, 5> kStatutoryText{"cor 15", "cipc", "incorporation", "companies act",
                                                                   "memorandum of incorporation"};
  static constexpr std::array<std::string_view, 3> kStatutoryName{"cor 15", "cipc", "registration"};
  if (contains_any(text, kStatutoryText) || contains_any(name, kStatutoryName)) {
    return {"Corporate & Statutory Filing (CIPC / COR)", 0.95F,
            "Identified statutory company registration document, CIPC filing, or notice of incorporation.",
            count_present(text, kStatutoryText) + count_present(name, kStatutoryName)};
  }
  static constexpr std::array<std::string_view, 3> kBilling{"due", "tax", "vat"};
  if (contains(text, "invoice") || (contains(text, "total") && contains_any(text, kBilling))) {
    return {"Invoice / Billing Record", 0.92F, "Detected standard billing terminology (invoice, tax/vat, total due).",
            count_present(text, std::array<std::string_view, 2>{"invoice", "total"}) + count_present(text, kBilling)};
  }
  static constexpr std::array<std::string_view, 3> kLegal{"clause", "liability", "indemnif"};
  if (contains(text, "agreement") || (contains(text, "parties") && contains_any(text, kLegal))) {
    return {"Legal Contract / Agreement", 0.89F,
            "Identified bilateral covenant syntax, legal obligations, and liability clauses.",
            count_present(text, std::array<std::string_view, 2>{"agreement", "parties"}) + count_present(text, kLegal)};
  }
  static constexpr std::array<std::string_view, 3> kFinancial{"balance sheet", "cash flow", "fiscal year"};
  if (contains_any(text, kFinancial)) {
    return {"Financial Statement / Ledger", 0.88F,
            "Matched financial reporting metrics (fiscal year, balance sheet, cash flow).", count_present(text, kFinancial)};
  }
  static constexpr std::array<std::string_view, 3> kTechnical{"specification", "architecture", "api endpoint"};
  if (contains_any(text, kTechnical)) {
    return {"Technical Specification", 0.86F, "Identified software or systems engineering design vocabulary.",
            count_present(text, kTechnical)};
  }
  static constexpr std::array<std::string_view, 3> kCorrespondence{"dear", "sincerely", "subject:"};
  if (contains_any(text, kCorrespondence)) {
    return {"Correspondence / Memo", 0.84F, "Matched formal correspondence salutation and sign-off patterns.",
            count_present(text, kCorrespondence)};
  }
  return {"General Document", 0.6F, "No specialized domain taxonomy decisively matched."};
}

// The five most frequent words of at least five bytes that are no stop words. Words of equal
// count keep the order in which they first occur.
std::vector<std::string> themes_of(const std::vector<std::string_view>& words) {
  static constexpr std::array<std::string_view, 5> kStopWords{"which", "there", "their", "about", "would"};
  std::vector<std::pair<std::string, std::size_t>> counted;
  std::unordered_map<std::string, std::size_t> index_of;
  for (const std::string_view word : words) {
    std::string theme = util::unicode_lower(trim_non_alphabetic(word));
    if (theme.size() < kThemeMinimumBytes) continue;
    if (std::find(kStopWords.begin(), kStopWords.end(), theme) != kStopWords.end()) continue;
    const auto [at, added] = index_of.try_emplace(theme, counted.size());
    if (added) {
      counted.emplace_back(std::move(theme), 1);
    } else {
      ++counted[at->second].second;
    }
  }
  std::stable_sort(counted.begin(), counted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (std::size_t index = 0; index < std::min(counted.size(), kThemeCount); ++index) out.push_back(counted[index].first);
  return out;
}

std::string_view format_recommendation(std::string_view extension) {
  if (extension == "pdf") {
    return "Format is PDF: Retain for distribution; consider PDF/A-1b archiving if long-term compliance is required.";
  }
  if (extension == "doc" || extension == "docx" || extension == "odt") {
    return "Editable Document: Convert to PDF for tamper-resistant distribution or plain TXT for data indexing.";
  }
  if (extension == "csv" || extension == "tsv") {
    return "Tabular Data: Inspect columns and run QRV CSV deduplication before ingestion.";
  }
  if (extension == "txt" || extension == "md") {
    return "Plaintext / Markdown: Suitable for fast full-text searching and version control.";
  }
  return "Consider archiving in encrypted vault or compressed TAR.GZ container.";
}

}  // namespace

std::string trim_non_alphabetic(std::string_view word) {
  // Scalar values with their byte ranges, so that both ends can be cut at a character.
  std::size_t first = word.size();
  std::size_t last = 0;
  std::size_t pos = 0;
  while (pos < word.size()) {
    const std::size_t start = pos;
    const char32_t c = util::next_code_point(word, pos);
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) {
      if (first == word.size()) first = start;
      last = pos;
    }
  }
  if (first == word.size()) return {};
  return std::string(word.substr(first, last - first));
}

std::string clean_document_path(std::string_view path) {
  std::string_view text = util::trim_unicode_space(path);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  while (!text.empty() && text.front() == '\'') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\'') text.remove_suffix(1);
  return std::string(util::trim_unicode_space(text));
}

CoreResult<DocumentIntelligenceReport> analyze_document_intelligence_job(const std::string& path, bool opt_in) {
  if (!opt_in) return std::unexpected(CoreError::SecurityValidation(std::string(kOptInRefusal)));

  const std::string cleaned = clean_document_path(path);
  struct stat facts {};
  if (!files::check_path(cleaned) || ::stat(cleaned.c_str(), &facts) != 0) {
    return std::unexpected(CoreError::NotFound("Target document not found: " + cleaned));
  }
  const std::string_view name = file_name_of(cleaned);
  const std::string extension = util::unicode_lower(extension_of(name));

  std::string text;
  bool truncated = false;
  if (extension == "pdf") {
    auto read = pdf_text(cleaned, truncated);
    if (!read) return std::unexpected(std::move(read.error()));
    text = std::move(*read);
  }
  // What the document engine reads is the text, also when it is none: a package's raw bytes
  // are compressed markup. A package the engine cannot read is its error; a file under an
  // office name that is no package at all (plain text called .docx) is read raw, as any file.
  bool engine_read = false;
  if (read_through_document_engine(extension)) {
    auto read = document_text(cleaned, extension, truncated);
    if (read) {
      text = std::move(*read);
      engine_read = true;
    } else if (is_zip_package(cleaned)) {
      return std::unexpected(std::move(read.error()));
    }
  }
  if (!engine_read && util::is_unicode_space_only(text)) {
    auto raw = raw_text(cleaned, truncated);
    if (!raw) return std::unexpected(std::move(raw.error()));
    text = std::move(*raw);
  }

  const std::vector<std::string_view> words = util::split_unicode_space(text);
  const std::string lowered = util::unicode_lower(text);
  const std::string lowered_name = util::unicode_lower(name);
  const Classification found = classify(lowered, lowered_name);

  DocumentIntelligenceReport report;
  report.file_path = util::lossy_utf8(cleaned);
  report.file_type = util::unicode_upper(extension);
  report.word_count = words.size();
  report.detected_category = std::string(found.category);
  report.confidence_score = found.confidence;
  report.key_topics = themes_of(words);
  if (words.empty()) {
    report.abstract_summary = "Document is empty or contains non-textual binary content.";
  } else {
    report.abstract_summary = "Classified as '" + report.detected_category + "' (" + std::to_string(report.word_count) +
                              " words analyzed). Dominant themes include: " +
                              (report.key_topics.empty() ? std::string("General vocabulary")
                                                         : fmt::format("{}", fmt::join(report.key_topics, ", "))) +
                              ". Local offline analysis completed with zero third-party cloud data transmission.";
  }
  report.format_recommendation = std::string(format_recommendation(extension));
  report.is_ai_generated = true;
  report.explanation = std::string(found.explanation);
  report.requires_human_review = true;
  report.matched_keywords = found.matched_keywords;
  report.text_truncated = truncated;
  return report;
}

}  // namespace corvane::productivity
