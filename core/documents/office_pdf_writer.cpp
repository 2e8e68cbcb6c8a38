// The built-in PDF writer: the blocks of a model flowed top to bottom onto A4 pages in the two
// standard Helvetica fonts, every text broken into lines by a character count (no font
// metrics), the pages numbered in a footer, written as PDF 1.5 through qpdf.
//
// Text that the single-byte fonts cannot show (Greek, Cyrillic, Hebrew, Arabic, Chinese, the
// euro sign ...) is drawn line by line in DejaVu Sans, embedded as a subset (HarfBuzz) in a
// Type0 font with Identity-H encoding and a ToUnicode map, so readers get the characters back.
// Each character has a CID of its own, mapped to its glyph by the CIDToGIDMap: a character the
// font lacks shows the font's replacement glyph and still reads back as itself. Right-to-left
// runs are put in visual order (ICU's bidi algorithm), as readers expect them on the page.
// A block whose text the single-byte fonts show whole is written exactly as before.
//
// The whole document is laid out and built in memory before anything is written; the file is
// then written through a temporary in its folder and renamed over the target, so a failed
// save leaves the previous file (or nothing) at the path.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <exception>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <hb-subset.h>
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/unistr.h>
#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/documents/document_output.h"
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

// The characters clean_pdf_text turns into blanks although a font could draw them: those above
// U+00FF that it does not replace by an ASCII look-alike.
bool is_replaced_look_alike(char32_t c) {
  return c == 0x2013 || c == 0x2014 || c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D || c == 0x2022 ||
         c == 0x2026;
}
bool needs_unicode_font(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = text_internal::next_code_point(text, pos);
    if (c > 0xFF && !is_replaced_look_alike(c)) return true;
  }
  return false;
}

// clean_pdf_text without its loss: the same replacements, and every character above U+00FF
// kept (controls and U+007F..U+009F still become blanks).
std::string clean_unicode_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = text_internal::next_code_point(text, pos);
    if (c > 0xFF && !is_replaced_look_alike(c)) {
      text_internal::append_utf8(out, c);
    } else {
      out += clean_pdf_text(text.substr(start, pos - start));
    }
  }
  return out;
}

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(text_internal::next_code_point(text, pos));
  return out;
}

// The line in the order its characters stand on the page from left to right.
std::vector<char32_t> visual_order(std::string_view line) {
  const icu::UnicodeString logical = icu::UnicodeString::fromUTF8(icu::StringPiece(line.data(), static_cast<int32_t>(line.size())));
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_openSized(logical.length(), 0, &status);
  std::vector<char32_t> out;
  if (U_SUCCESS(status)) ubidi_setPara(bidi, logical.getBuffer(), logical.length(), UBIDI_DEFAULT_LTR, nullptr, &status);
  if (U_SUCCESS(status)) {
    std::vector<UChar> reordered(static_cast<std::size_t>(logical.length()) + 1);
    const int32_t length = ubidi_writeReordered(bidi, reordered.data(), static_cast<int32_t>(reordered.size()),
                                                UBIDI_DO_MIRRORING | UBIDI_REMOVE_BIDI_CONTROLS, &status);
    if (U_SUCCESS(status)) {
      std::string text;
      icu::UnicodeString(reordered.data(), length).toUTF8String(text);
      out = code_points(text);
    }
  }
  if (bidi != nullptr) ubidi_close(bidi);
  return U_SUCCESS(status) ? out : code_points(line);
}

// One embedded TrueType font: its glyphs and metrics through HarfBuzz, and the characters
// drawn with it, each under a CID of its own (from 1, in the order first drawn).
class EmbeddedFont {
 public:
  static CoreResult<std::unique_ptr<EmbeddedFont>> load(const std::string& path, std::string resource) {
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
    if (blob == nullptr) {
      return std::unexpected(CoreError::Document(
          fmt::format("Cannot draw text outside Latin-1: the font {} is missing (Debian package fonts-dejavu-core)", path)));
    }
    auto font = std::unique_ptr<EmbeddedFont>(new EmbeddedFont(blob, std::move(resource)));
    if (hb_face_get_glyph_count(font->face_) == 0) {
      return std::unexpected(CoreError::Document(fmt::format("Cannot draw text outside Latin-1: {} is no usable font", path)));
    }
    return font;
  }
  ~EmbeddedFont() {
    hb_font_destroy(font_);
    hb_face_destroy(face_);
    hb_blob_destroy(blob_);
  }
  EmbeddedFont(const EmbeddedFont&) = delete;
  EmbeddedFont& operator=(const EmbeddedFont&) = delete;

  bool has(char32_t c) const {
    hb_codepoint_t glyph = 0;
    return hb_font_get_nominal_glyph(font_, c, &glyph) != 0;
  }
  const std::string& resource() const { return resource_; }
  bool used() const { return !cids_.empty(); }

  // The CID that draws `c`: its own glyph, or the replacement glyph (U+FFFD, else .notdef).
  std::uint16_t cid_of(char32_t c) {
    if (auto known = cids_.find(c); known != cids_.end()) return known->second;
    hb_codepoint_t glyph = 0;
    if (hb_font_get_nominal_glyph(font_, c, &glyph) == 0 && hb_font_get_nominal_glyph(font_, 0xFFFD, &glyph) == 0) glyph = 0;
    const auto cid = static_cast<std::uint16_t>(glyphs_.size() + 1);
    glyphs_.push_back(glyph);
    characters_.push_back(c);
    cids_.emplace(c, cid);
    return cid;
  }

  // The Type0 font dictionary with its descendant font, descriptor, subset font file,
  // CIDToGIDMap and ToUnicode map.
  QPDFObjectHandle build(QPDF& pdf) const {
    const unsigned upem = hb_face_get_upem(face_);
    const auto scaled = [&](hb_position_t value) { return static_cast<long long>(value) * 1000 / static_cast<long long>(upem); };
    // The subset keeps the glyph ids, so the CIDToGIDMap points into it as into the whole font.
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    std::string font_file;
    if (input != nullptr) {
      hb_set_t* glyph_set = hb_subset_input_glyph_set(input);
      hb_set_add(glyph_set, 0);
      for (const hb_codepoint_t glyph : glyphs_) hb_set_add(glyph_set, glyph);
      hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
      if (hb_face_t* subset = hb_subset_or_fail(face_, input)) {
        hb_blob_t* bytes = hb_face_reference_blob(subset);
        unsigned length = 0;
        const char* data = hb_blob_get_data(bytes, &length);
        font_file.assign(data, length);
        hb_blob_destroy(bytes);
        hb_face_destroy(subset);
      }
      hb_subset_input_destroy(input);
    }
    if (font_file.empty()) {  // no subset could be made: the whole font
      unsigned length = 0;
      const char* data = hb_blob_get_data(blob_, &length);
      font_file.assign(data, length);
    }
    // The subset's name tag: six letters from the glyphs it holds, so one text gives one file.
    std::uint32_t hash = 2166136261u;
    for (const hb_codepoint_t glyph : glyphs_) hash = (hash ^ glyph) * 16777619u;
    std::string tag;
    for (int letter = 0; letter < 6; ++letter, hash /= 26) tag += static_cast<char>('A' + hash % 26);
    const std::string base_name = "/" + tag + "+" + family_name();

    QPDFObjectHandle file = pdf.newStream(font_file);
    file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(font_file.size())));
    hb_font_extents_t extents{};
    hb_font_get_h_extents(font_, &extents);
    QPDFObjectHandle descriptor = QPDFObjectHandle::newDictionary();
    descriptor.replaceKey("/Type", QPDFObjectHandle::newName("/FontDescriptor"));
    descriptor.replaceKey("/FontName", QPDFObjectHandle::newName(base_name));
    descriptor.replaceKey("/Flags", QPDFObjectHandle::newInteger(32));
    descriptor.replaceKey("/FontBBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                           -1000, static_cast<double>(scaled(extents.descender)), 2000,
                                           static_cast<double>(scaled(extents.ascender)))));
    descriptor.replaceKey("/ItalicAngle", QPDFObjectHandle::newInteger(0));
    descriptor.replaceKey("/Ascent", QPDFObjectHandle::newInteger(scaled(extents.ascender)));
    descriptor.replaceKey("/Descent", QPDFObjectHandle::newInteger(scaled(extents.descender)));
    descriptor.replaceKey("/CapHeight", QPDFObjectHandle::newInteger(scaled(extents.ascender)));
    descriptor.replaceKey("/StemV", QPDFObjectHandle::newInteger(80));
    descriptor.replaceKey("/FontFile2", file);

    std::string cid_to_gid;
    QPDFObjectHandle widths = QPDFObjectHandle::newArray();
    cid_to_gid.append(2, '\0');  // CID 0 is not used
    for (std::size_t index = 0; index < glyphs_.size(); ++index) {
      cid_to_gid += static_cast<char>((glyphs_[index] >> 8) & 0xFF);
      cid_to_gid += static_cast<char>(glyphs_[index] & 0xFF);
      widths.appendItem(QPDFObjectHandle::newInteger(scaled(hb_font_get_glyph_h_advance(font_, glyphs_[index]))));
    }
    QPDFObjectHandle width_table = QPDFObjectHandle::newArray();
    width_table.appendItem(QPDFObjectHandle::newInteger(1));
    width_table.appendItem(widths);

    QPDFObjectHandle system_info = QPDFObjectHandle::newDictionary();
    system_info.replaceKey("/Registry", QPDFObjectHandle::newString("Adobe"));
    system_info.replaceKey("/Ordering", QPDFObjectHandle::newString("Identity"));
    system_info.replaceKey("/Supplement", QPDFObjectHandle::newInteger(0));
    QPDFObjectHandle descendant = QPDFObjectHandle::newDictionary();
    descendant.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    descendant.replaceKey("/Subtype", QPDFObjectHandle::newName("/CIDFontType2"));
    descendant.replaceKey("/BaseFont", QPDFObjectHandle::newName(base_name));
    descendant.replaceKey("/CIDSystemInfo", system_info);
    descendant.replaceKey("/FontDescriptor", pdf.makeIndirectObject(descriptor));
    descendant.replaceKey("/DW", QPDFObjectHandle::newInteger(1000));
    descendant.replaceKey("/W", width_table);
    descendant.replaceKey("/CIDToGIDMap", pdf.newStream(cid_to_gid));

    QPDFObjectHandle type0 = QPDFObjectHandle::newDictionary();
    type0.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    type0.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type0"));
    type0.replaceKey("/BaseFont", QPDFObjectHandle::newName(base_name));
    type0.replaceKey("/Encoding", QPDFObjectHandle::newName("/Identity-H"));
    type0.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({pdf.makeIndirectObject(descendant)}));
    type0.replaceKey("/ToUnicode", pdf.newStream(to_unicode_map()));
    return pdf.makeIndirectObject(type0);
  }

 private:
  EmbeddedFont(hb_blob_t* blob, std::string resource)
      : blob_(blob), face_(hb_face_create(blob, 0)), font_(hb_font_create(face_)), resource_(std::move(resource)) {
    hb_font_set_scale(font_, static_cast<int>(hb_face_get_upem(face_)), static_cast<int>(hb_face_get_upem(face_)));
  }

  std::string family_name() const {
    char name[128] = {};
    unsigned size = sizeof name;
    hb_ot_name_get_utf8(face_, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size, name);
    std::string out;
    for (const char c : std::string_view(name)) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') out += c;
    }
    return out.empty() ? "Embedded" : out;
  }

  // Each CID to the UTF-16 of its character.
  std::string to_unicode_map() const {
    std::string map =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    for (std::size_t start = 0; start < characters_.size(); start += 100) {
      const std::size_t count = std::min<std::size_t>(100, characters_.size() - start);
      map += fmt::format("{} beginbfchar\n", count);
      for (std::size_t index = start; index < start + count; ++index) {
        const char32_t c = characters_[index];
        std::string units;
        if (c >= 0x10000) {
          units = fmt::format("{:04X}{:04X}", 0xD800 + ((c - 0x10000) >> 10), 0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
          units = fmt::format("{:04X}", static_cast<unsigned>(c));
        }
        map += fmt::format("<{:04X}> <{}>\n", index + 1, units);
      }
      map += "endbfchar\n";
    }
    map += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return map;
  }

  hb_blob_t* blob_;
  hb_face_t* face_;
  hb_font_t* font_;
  std::string resource_;
  std::vector<hb_codepoint_t> glyphs_;      // by CID - 1
  std::vector<char32_t> characters_;        // by CID - 1
  std::map<char32_t, std::uint16_t> cids_;
};

constexpr const char* kFontFolder = "/usr/share/fonts/truetype/dejavu/";

enum class Font { Regular, Bold };

// The embedded fonts of one document, loaded when a line first needs them: DejaVu Sans for
// regular text, DejaVu Sans Bold for bold text, each the other's stand-in for a character it
// lacks.
class UnicodeFonts {
 public:
  CoreResult<void> draw(std::string& operations, Font style, int size, int x, int y, std::string_view line) {
    if (!regular_) {
      auto regular = EmbeddedFont::load(std::string(kFontFolder) + "DejaVuSans.ttf", "/F3");
      if (!regular) return std::unexpected(std::move(regular.error()));
      auto bold = EmbeddedFont::load(std::string(kFontFolder) + "DejaVuSans-Bold.ttf", "/F4");
      if (!bold) return std::unexpected(std::move(bold.error()));
      regular_ = std::move(*regular);
      bold_ = std::move(*bold);
    }
    EmbeddedFont& first = style == Font::Bold ? *bold_ : *regular_;
    EmbeddedFont& second = style == Font::Bold ? *regular_ : *bold_;
    operations += fmt::format("BT {} {} Tf {} {} Td ", first.resource(), size, x, y);
    EmbeddedFont* current = &first;
    std::string run;
    const auto flush = [&] {
      if (!run.empty()) operations += "<" + run + "> Tj ";
      run.clear();
    };
    for (const char32_t c : visual_order(line)) {
      EmbeddedFont* font = first.has(c) || !second.has(c) ? &first : &second;
      if (font != current) {
        flush();
        operations += fmt::format("{} {} Tf ", font->resource(), size);
        current = font;
      }
      run += fmt::format("{:04X}", font->cid_of(c));
    }
    flush();
    operations += "ET\n";
    return {};
  }
  // The fonts drawn with, for the resources.
  std::vector<const EmbeddedFont*> used() const {
    std::vector<const EmbeddedFont*> out;
    for (const auto* font : {regular_.get(), bold_.get()}) {
      if (font != nullptr && font->used()) out.push_back(font);
    }
    return out;
  }

 private:
  std::unique_ptr<EmbeddedFont> regular_;
  std::unique_ptr<EmbeddedFont> bold_;
};


// fit_pdf_cell_text for a cell drawn in the embedded fonts.
std::string fit_unicode_cell(std::string_view text, std::size_t max) {
  if (max < 3) max = 3;
  const std::vector<char32_t> characters = code_points(clean_unicode_text(text));
  std::string out;
  const std::size_t keep = characters.size() <= max ? characters.size() : max - 3;
  for (std::size_t index = 0; index < keep; ++index) text_internal::append_utf8(out, characters[index]);
  if (keep < characters.size()) out += "...";
  return out;
}

class Layout {
 public:
  explicit Layout(UnicodeFonts& fonts) : fonts_(fonts) {}
  // The first failure to draw a line in the embedded fonts (a font file missing).
  const std::optional<CoreError>& error() const { return error_; }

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
  // A line cleaned by clean_unicode_text: in the single-byte fonts when they show it whole,
  // else in the embedded ones.
  void draw_any(Font font, int size, int x, int y, std::string_view line) {
    if (!needs_unicode_font(line)) return draw(font, size, x, y, line);
    if (auto drawn = fonts_.draw(current_, font, size, x, y, line); !drawn && !error_) error_ = std::move(drawn.error());
  }
  void draw_line(Font font, int size, std::string_view cleaned) { draw(font, size, kLeftMargin, y_, cleaned); }
  // The wrapped lines of a text block, each tested against the bottom limit first.
  void flow(std::string_view text, std::size_t width, Font font, int size, int check, int advance) {
    if (needs_unicode_font(text)) {
      for (const std::string& line : wrap_text_lines(clean_unicode_text(text), width)) {
        make_room(check);
        draw_any(font, size, kLeftMargin, y_, line);
        y_ -= advance;
      }
      return;
    }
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
      if (needs_unicode_font(title)) {
        draw_any(Font::Regular, 12, kLeftMargin, 750, clean_unicode_text(title));
      } else {
        draw(Font::Regular, 12, kLeftMargin, 750, clean_pdf_text(title));
      }
      pages_.push_back(std::move(current_));
    }
    return std::move(pages_);
  }

 private:
  UnicodeFonts& fonts_;
  std::optional<CoreError> error_;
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
      const int x = kLeftMargin + static_cast<int>(column) * column_width;
      if (needs_unicode_font(cells[column])) {
        layout.draw_any(font, 9, x, layout.y(), fit_unicode_cell(cells[column], cell_limit));
      } else {
        layout.draw(font, 9, x, layout.y(), fit_pdf_cell_text(cells[column], cell_limit));
      }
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

CoreResult<std::vector<std::string>> lay_out(const DocumentModel& model, UnicodeFonts& fonts) {
  Layout layout(fonts);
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
  std::vector<std::string> pages = layout.finish(model.title);
  if (layout.error()) return std::unexpected(*layout.error());
  return pages;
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
// A PDF text string: the single-byte bytes when they show the text whole, else UTF-16BE
// after its FE FF mark.
QPDFObjectHandle text_string(std::string_view text) {
  if (!needs_unicode_font(text)) return QPDFObjectHandle::newString(win_ansi_bytes(clean_pdf_text(text)));
  return QPDFObjectHandle::newUnicodeString(clean_unicode_text(text));
}

void build_document(QPDF& pdf, std::vector<std::string>& pages, std::string_view title, const UnicodeFonts& unicode) {
  pdf.emptyPDF();
  QPDFObjectHandle page_tree = QPDFObjectHandle::newReserved(&pdf);
  QPDFObjectHandle regular = pdf.makeIndirectObject(font_dictionary("/Helvetica"));
  QPDFObjectHandle bold = pdf.makeIndirectObject(font_dictionary("/Helvetica-Bold"));
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey("/F1", regular);
  fonts.replaceKey("/F2", bold);
  for (const EmbeddedFont* font : unicode.used()) fonts.replaceKey(font->resource(), font->build(pdf));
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
  info.replaceKey("/Title", text_string(title));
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
  UnicodeFonts unicode;
  auto laid_out = lay_out(model, unicode);
  if (!laid_out) return std::unexpected(std::move(laid_out.error()));
  std::vector<std::string>& pages = *laid_out;
  QPDF pdf;
  try {
    pdf.setSuppressWarnings(true);
    build_document(pdf, pages, model.title, unicode);
  } catch (const std::exception& failure) {
    return std::unexpected(CoreError::Document(failure.what()));
  }
  const auto save_failure = [&](const std::string& cause) {
    return CoreError::Document(fmt::format("Failed to save converted PDF '{}': {}", path, cause));
  };
  const auto refused = [&](int code) {
    if (code == kOutputIsSource) return CoreError::Validation(std::string(kOutputIsSourceText));
    if (code == kOutputNotRegularFile || code == EISDIR) return save_failure(os_error_text(code));
    return CoreError::from_errno(code);
  };
  // A conversion's guard in force on this thread knows the conversion's source: it is used
  // for the output it was made for; otherwise the writer guards against `sources` itself.
  const files::OutputGuard* guard = current_document_guard();
  std::optional<files::OutputGuard> own;
  if (guard == nullptr || guard->path() != path || !sources.empty()) {
    auto made = files::OutputGuard::make(path, sources);
    if (!made) return std::unexpected(refused(made.error()));
    own.emplace(std::move(*made));
    guard = &*own;
  }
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
