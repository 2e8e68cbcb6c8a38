// Readers of OpenDocument files (text, spreadsheets and presentations alike), comma-separated
// tables (through the module's one CsvReader) and Rich Text Format. All three keep plain text
// only.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/csv.h"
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

}  // namespace

CoreResult<DocumentModel> read_odf_document(const std::string& path) { return read_odf(path, NoContent::HandToGeneric); }

CoreResult<DocumentModel> detail::read_odf_without_fallback(const std::string& path) {
  return read_odf(path, NoContent::Fail);
}

CoreResult<DocumentModel> read_csv_document(const std::string& path) {
  if (!files::check_path(path)) return std::unexpected(CoreError::Document("Failed to open CSV: " + os_error_text(EINVAL)));
  auto file = files::RegularFile::open(path);
  if (!file) return std::unexpected(CoreError::Document("Failed to open CSV: " + file.error()));

  // The header row and at most kMaxCsvRows records after it; the rest is never read. A record
  // that is not UTF-8 takes its place in that count but is left out of the table.
  CsvReader reader(file->fd());
  DocumentModel model;
  start_model(model, file_stem_title(path, "Spreadsheet Data"));
  block::Table table;
  std::vector<std::string> fields;
  for (std::size_t records = 0; records < kMaxCsvRows + 1; ++records) {
    auto more = reader.next_row(fields);
    if (!more) return std::unexpected(CoreError::Document("Failed to open CSV: " + more.error()));
    if (!*more) break;
    bool valid = true;
    for (const auto& field : fields) valid = valid && util::is_valid_utf8(field);
    if (!valid) continue;
    if (records == 0) {
      table.headers = fields;
    } else {
      table.rows.push_back(fields);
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
