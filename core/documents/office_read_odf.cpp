// Readers of OpenDocument files (text, spreadsheets and presentations alike), comma-separated
// tables and Rich Text Format. All three keep plain text only.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/office.h"
#include "core/documents/office_package.h"
#include "core/files/files.h"
#include "core/util/text.h"

namespace corvane::documents {

namespace {

constexpr std::size_t kMaxCsvRows = 5000;

void start_model(DocumentModel& model, std::string title) {
  model.title = std::move(title);
  model.blocks.emplace_back(block::Title{model.title});
}

enum class NoContent { HandToGeneric, Fail };

CoreResult<DocumentModel> read_odf(const std::string& path, NoContent no_content) {
  auto archive = package::Package::open(path);
  if (!archive) {
    if (archive.error().kind == package::OpenError::Kind::Unopenable) {
      return std::unexpected(CoreError::Io("Failed to open OpenDocument file: " + archive.error().cause));
    }
    if (no_content == NoContent::Fail) return std::unexpected(CoreError::Document("Not an OpenDocument container"));
    return read_generic_document(path);
  }
  const auto index = archive->locate("content.xml");
  if (!index || !archive->opens(*index)) {
    if (no_content == NoContent::Fail) return std::unexpected(CoreError::Document("Not an OpenDocument container"));
    return read_generic_document(path);
  }
  auto content = archive->read_text(*index);
  if (!content) return std::unexpected(std::move(content.error()));
  const std::string xml = content->value_or(std::string());

  DocumentModel model;
  start_model(model, file_stem_title(path, "OpenDocument"));
  // "<text:p" is matched as a prefix, so an element such as text:page-number inside a
  // paragraph starts a piece of its own: the paragraph's text before it is not kept.
  const std::string_view text(xml);
  std::size_t start = 0;
  for (;;) {
    const std::size_t next = text.find("<text:p", start);
    const std::string_view piece = text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    const std::size_t open_end = piece.find('>');
    if (open_end != std::string_view::npos) {
      const std::size_t close = piece.find("</text:p>", open_end + 1);
      if (close != std::string_view::npos) {
        std::string paragraph = collapse_whitespace(strip_markup_tags(piece.substr(open_end + 1, close - open_end - 1)));
        if (!paragraph.empty()) model.blocks.emplace_back(block::Paragraph{std::move(paragraph)});
      }
    }
    if (next == std::string_view::npos) break;
    start = next + 7;
  }
  return model;
}

// A comma-separated reader: double-quoted fields with doubled quotes inside, records ending at
// LF, CR or CR LF, empty lines skipped, fields kept as written, any number of fields a record.
class CsvParser {
 public:
  // Takes the next bytes; answers false once `wanted` records are complete (the rest of the
  // input is not needed).
  bool feed(std::string_view bytes) {
    for (const char c : bytes) {
      if (!step(c)) return false;
    }
    return true;
  }
  void finish() {
    switch (state_) {
      case State::RecordStart:
        return;
      default:
        end_field();
        end_record();
    }
  }
  explicit CsvParser(std::size_t wanted) : wanted_(wanted) {}
  // Each record, or nothing for one that is not valid UTF-8.
  std::vector<std::optional<std::vector<std::string>>> records;

 private:
  enum class State { RecordStart, FieldStart, Unquoted, Quoted, QuoteInQuoted };

  bool step(char c) {
    const bool line_end = c == '\n' || c == '\r';
    switch (state_) {
      case State::RecordStart:
        if (line_end) return true;  // an empty line, or the LF of a CR LF
        [[fallthrough]];
      case State::FieldStart:
        if (c == '"') {
          state_ = State::Quoted;
        } else if (c == ',') {
          end_field();
          state_ = State::FieldStart;
        } else if (line_end) {
          end_field();
          return end_record();
        } else {
          field_ += c;
          state_ = State::Unquoted;
        }
        return true;
      case State::Unquoted:
        if (c == ',') {
          end_field();
          state_ = State::FieldStart;
        } else if (line_end) {
          end_field();
          return end_record();
        } else {
          field_ += c;
        }
        return true;
      case State::Quoted:
        if (c == '"') {
          state_ = State::QuoteInQuoted;
        } else {
          field_ += c;
        }
        return true;
      case State::QuoteInQuoted:
        if (c == '"') {
          field_ += '"';
          state_ = State::Quoted;
        } else if (c == ',') {
          end_field();
          state_ = State::FieldStart;
        } else if (line_end) {
          end_field();
          return end_record();
        } else {
          field_ += c;
          state_ = State::Unquoted;
        }
        return true;
    }
    return true;
  }
  void end_field() {
    if (!util::is_valid_utf8(field_)) valid_ = false;
    fields_.push_back(std::move(field_));
    field_.clear();
  }
  bool end_record() {
    if (valid_) {
      records.emplace_back(std::move(fields_));
    } else {
      records.emplace_back(std::nullopt);
    }
    fields_.clear();
    valid_ = true;
    state_ = State::RecordStart;
    return records.size() < wanted_;
  }

  std::size_t wanted_;
  State state_ = State::RecordStart;
  std::string field_;
  std::vector<std::string> fields_;
  bool valid_ = true;
};

}  // namespace

CoreResult<DocumentModel> read_odf_document(const std::string& path) { return read_odf(path, NoContent::HandToGeneric); }

CoreResult<DocumentModel> detail::read_odf_without_fallback(const std::string& path) {
  return read_odf(path, NoContent::Fail);
}

CoreResult<DocumentModel> read_csv_document(const std::string& path) {
  if (!files::check_path(path)) return std::unexpected(CoreError::Document("Failed to open CSV: " + os_error_text(EINVAL)));
  auto file = files::RegularFile::open(path);
  if (!file) return std::unexpected(CoreError::Document("Failed to open CSV: " + file.error()));

  // The header row and at most kMaxCsvRows records after it; the rest is never read.
  CsvParser parser(kMaxCsvRows + 1);
  std::vector<char> chunk(64 * 1024);
  bool first = true;
  for (;;) {
    const ssize_t got = file->read_some(chunk.data(), chunk.size());
    if (got < 0) return std::unexpected(CoreError::Document("Failed to open CSV: " + os_error_text(errno)));
    if (got == 0) {
      parser.finish();
      break;
    }
    std::string_view bytes(chunk.data(), static_cast<std::size_t>(got));
    // A byte-order mark belongs to the encoding, not to the first header.
    if (first && bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    first = false;
    if (!parser.feed(bytes)) break;
  }

  DocumentModel model;
  start_model(model, file_stem_title(path, "Spreadsheet Data"));
  block::Table table;
  auto& records = parser.records;
  if (!records.empty()) {
    if (records.front()) table.headers = std::move(*records.front());
    for (std::size_t index = 1; index < records.size(); ++index) {
      if (records[index]) table.rows.push_back(std::move(*records[index]));
    }
  }
  model.blocks.emplace_back(std::move(table));
  return model;
}

CoreResult<DocumentModel> read_rtf_document(const std::string& path) {
  auto text = package::read_whole_file(path, true);
  if (!text) return std::unexpected(CoreError::Io("Failed to read RTF file: " + text.error()));
  DocumentModel model;
  start_model(model, file_stem_title(path, "RTF Document"));

  // A control word runs to the next blank or line break, swallowing whatever stands in
  // between (digits, braces, the text after it); groups such as the font table are not
  // skipped, so their names stay in the text.
  std::string pending;
  const auto end_paragraph = [&] {
    std::string paragraph = trim_whitespace(pending);
    if (!paragraph.empty()) model.blocks.emplace_back(block::Paragraph{std::move(paragraph)});
    pending.clear();
  };
  bool in_control_word = false;
  for (const char c : *text) {
    if (in_control_word) {
      if (c == ' ' || c == '\n' || c == '\r') in_control_word = false;
      continue;
    }
    switch (c) {
      case '\\':
        in_control_word = true;
        break;
      case '\n':
        end_paragraph();
        break;
      case '\r':
      case '{':
      case '}':
        break;
      default:
        pending += c;
    }
  }
  end_paragraph();
  return model;
}

}  // namespace corvane::documents
