// The built-in PDF writer: the blocks of a model flowed top to bottom onto A4 pages in the two
// standard Helvetica fonts, every text broken into lines by a character count (no font
// metrics), the pages numbered in a footer, written as PDF 1.5 through qpdf.
//
// The whole document is laid out and built in memory before anything is written; the file is
// then written through a temporary in its folder and renamed over the target, so a failed
// save leaves the previous file (or nothing) at the path.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/documents/office.h"
#include "core/documents/office_text_internal.h"
#include "core/documents/pdf_io.h"

namespace corvane::documents {

namespace {

constexpr int kLeftMargin = 50;
constexpr int kTopBaseline = 788;
constexpr int kBottomLimit = 54;
constexpr int kTableWidth = 595 - 2 * kLeftMargin;
constexpr std::size_t kMaxTableColumns = 8;
// The conversion's same-path text, for an output that is one of the given sources.
constexpr std::string_view kOutputIsSourceText =
    "Output path must differ from the source document (refusing to overwrite the source)";

// The text (already through clean_pdf_text: printable ASCII and U+00A1..U+00FF only) as the
// single-byte codes of WinAnsiEncoding, which agree with those code points.
std::string win_ansi_bytes(std::string_view cleaned) {
  std::string out;
  out.reserve(cleaned.size());
  std::size_t pos = 0;
  while (pos < cleaned.size()) {
    const char32_t c = text_internal::next_code_point(cleaned, pos);
    out += static_cast<char>(c <= 0xFF ? c : U' ');
  }
  return out;
}

// A PDF literal string: parentheses and backslashes escaped, every other byte as it is.
void append_literal(std::string& out, std::string_view bytes) {
  out += '(';
  for (const char byte : bytes) {
    if (byte == '(' || byte == ')' || byte == '\\') out += '\\';
    out += byte;
  }
  out += ')';
}

enum class Font { Regular, Bold };

class Layout {
 public:
  // Starts a new page unless the current one is still empty.
  void new_page() {
    if (current_.empty()) return;
    pages_.push_back(std::move(current_));
    current_.clear();
    y_ = kTopBaseline;
  }
  // The bottom-limit test before a line: a new page when the line would come too low.
  void make_room(int check) {
    if (y_ - check < kBottomLimit) new_page();
  }
  // One line of text, already cleaned, at (x, y).
  void draw(Font font, int size, int x, int y, std::string_view cleaned) {
    current_ += fmt::format("BT /{} {} Tf {} {} Td ", font == Font::Bold ? "F2" : "F1", size, x, y);
    append_literal(current_, win_ansi_bytes(cleaned));
    current_ += " Tj ET\n";
  }
  void draw_line(Font font, int size, std::string_view cleaned) { draw(font, size, kLeftMargin, y_, cleaned); }
  // The wrapped lines of a text block, each tested against the bottom limit first.
  void flow(std::string_view text, std::size_t width, Font font, int size, int check, int advance) {
    for (const std::string& line : wrap_text_lines(clean_pdf_text(text), width)) {
      make_room(check);
      draw_line(font, size, line);
      y_ -= advance;
    }
  }
  void down(int amount) { y_ -= amount; }
  int y() const { return y_; }

  std::vector<std::string> finish(std::string_view title) {
    if (!current_.empty()) pages_.push_back(std::move(current_));
    current_.clear();
    if (pages_.empty()) {
      draw(Font::Regular, 12, kLeftMargin, 750, clean_pdf_text(title));
      pages_.push_back(std::move(current_));
    }
    return std::move(pages_);
  }

 private:
  std::vector<std::string> pages_;
  std::string current_;
  int y_ = kTopBaseline;
};

void lay_out_table(Layout& layout, const block::Table& table) {
  std::size_t columns = table.headers.size();
  if (!table.rows.empty()) columns = std::max(columns, table.rows.front().size());
  columns = std::clamp<std::size_t>(columns, 1, kMaxTableColumns);
  const int column_width = kTableWidth / static_cast<int>(columns);
  const std::size_t cell_limit = static_cast<std::size_t>(column_width / 6);
  const auto draw_cells = [&](const std::vector<std::string>& cells, Font font) {
    const std::size_t shown = std::min(cells.size(), columns);
    for (std::size_t column = 0; column < shown; ++column) {
      layout.draw(font, 9, kLeftMargin + static_cast<int>(column) * column_width, layout.y(),
                  fit_pdf_cell_text(cells[column], cell_limit));
    }
  };
  if (!table.headers.empty()) {
    layout.make_room(18);
    draw_cells(table.headers, Font::Bold);
    layout.down(15);
  }
  for (const auto& row : table.rows) {
    layout.make_room(14);
    draw_cells(row, Font::Regular);
    layout.down(13);
  }
  layout.down(10);
}

std::vector<std::string> lay_out(const DocumentModel& model) {
  Layout layout;
  for (const DocumentBlock& entry : model.blocks) {
    if (const auto* title = std::get_if<block::Title>(&entry)) {
      layout.flow(title->text, 48, Font::Bold, 18, 24, 24);
      layout.down(12);
    } else if (const auto* heading = std::get_if<block::Heading>(&entry)) {
      const bool major = heading->level < 2;
      layout.down(10);
      if (major) {
        layout.flow(heading->text, 58, Font::Bold, 14, 19, 19);
      } else {
        layout.flow(heading->text, 68, Font::Bold, 12, 16, 16);
      }
      layout.down(6);
    } else if (const auto* paragraph = std::get_if<block::Paragraph>(&entry)) {
      layout.flow(paragraph->text, 82, Font::Regular, 10, 14, 14);
      layout.down(8);
    } else if (std::holds_alternative<block::PageBreak>(entry)) {
      layout.new_page();
    } else if (const auto* table = std::get_if<block::Table>(&entry)) {
      lay_out_table(layout, *table);
    }
  }
  return layout.finish(model.title);
}

QPDFObjectHandle name(std::string_view text) { return QPDFObjectHandle::newName(std::string(text)); }

QPDFObjectHandle font_dictionary(std::string_view base_font) {
  QPDFObjectHandle font = QPDFObjectHandle::newDictionary();
  font.replaceKey("/Type", name("/Font"));
  font.replaceKey("/Subtype", name("/Type1"));
  font.replaceKey("/BaseFont", name(base_font));
  font.replaceKey("/Encoding", name("/WinAnsiEncoding"));
  return font;
}

// The document for the laid-out pages, each page's operations with its footer appended.
void build_document(QPDF& pdf, std::vector<std::string>& pages, std::string_view title) {
  pdf.emptyPDF();
  QPDFObjectHandle page_tree = QPDFObjectHandle::newReserved(&pdf);
  QPDFObjectHandle regular = pdf.makeIndirectObject(font_dictionary("/Helvetica"));
  QPDFObjectHandle bold = pdf.makeIndirectObject(font_dictionary("/Helvetica-Bold"));
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey("/F1", regular);
  fonts.replaceKey("/F2", bold);
  QPDFObjectHandle resources_dictionary = QPDFObjectHandle::newDictionary();
  resources_dictionary.replaceKey("/Font", fonts);
  QPDFObjectHandle resources = pdf.makeIndirectObject(resources_dictionary);

  QPDFObjectHandle kids = QPDFObjectHandle::newArray();
  const std::size_t count = pages.size();
  for (std::size_t index = 0; index < count; ++index) {
    std::string& operations = pages[index];
    operations += fmt::format("BT /F1 8 Tf 500 30 Td (Page {} of {}) Tj ET\n", index + 1, count);
    QPDFObjectHandle contents = pdf.newStream(operations);
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", name("/Page"));
    page.replaceKey("/Parent", page_tree);
    page.replaceKey("/Contents", contents);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, 595, 842)));
    kids.appendItem(pdf.makeIndirectObject(page));
  }
  QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
  tree.replaceKey("/Type", name("/Pages"));
  tree.replaceKey("/Kids", kids);
  tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(count)));
  pdf.replaceReserved(page_tree, tree);

  QPDFObjectHandle catalog = QPDFObjectHandle::newDictionary();
  catalog.replaceKey("/Type", name("/Catalog"));
  catalog.replaceKey("/Pages", page_tree);
  QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
  info.replaceKey("/Title", QPDFObjectHandle::newString(win_ansi_bytes(clean_pdf_text(title))));
  info.replaceKey("/Creator", QPDFObjectHandle::newString("Corvane"));
  info.replaceKey("/Producer", QPDFObjectHandle::newString("QRV Native Document Engine"));
  QPDFObjectHandle trailer = pdf.getTrailer();
  trailer.replaceKey("/Root", pdf.makeIndirectObject(catalog));
  trailer.replaceKey("/Info", pdf.makeIndirectObject(info));
}

}  // namespace

CoreResult<void> write_native_pdf(const DocumentModel& model, const std::string& path) {
  return write_native_pdf(model, path, {});
}

CoreResult<void> write_native_pdf(const DocumentModel& model, const std::string& path,
                                  const std::vector<std::string>& sources) {
  std::vector<std::string> pages = lay_out(model);
  QPDF pdf;
  try {
    pdf.setSuppressWarnings(true);
    build_document(pdf, pages, model.title);
  } catch (const std::exception& failure) {
    return std::unexpected(CoreError::Document(failure.what()));
  }
  const auto save_failure = [&](const std::string& cause) {
    return CoreError::Document(fmt::format("Failed to save converted PDF '{}': {}", path, cause));
  };
  const auto refused = [&](int code) {
    if (code == kOutputIsSource) return CoreError::Validation(std::string(kOutputIsSourceText));
    if (code == kOutputNotRegularFile) return save_failure(os_error_text(code));
    return CoreError::from_errno(code);
  };
  auto guard = files::OutputGuard::make(path, sources);
  if (!guard) return std::unexpected(refused(guard.error()));
  auto folders = guard->make_parent_folders();
  if (!folders) return std::unexpected(refused(folders.error()));
  auto saved = pdf_io::save_document(pdf, *guard, [](QPDFWriter& writer) {
    writer.forcePDFVersion("1.5");
    // The same model gives the same bytes: the file identifier comes from the content.
    writer.setDeterministicID(true);
  });
  if (!saved) {
    if (saved.error().code == kOutputIsSource) return std::unexpected(refused(saved.error().code));
    return std::unexpected(save_failure(saved.error().cause));
  }
  folders->keep();
  return {};
}

}  // namespace corvane::documents
