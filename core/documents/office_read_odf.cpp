// Readers of OpenDocument files (text, spreadsheets and presentations alike), comma-separated
// tables (through the module's one CsvReader) and Rich Text Format. All three keep plain text
// only.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/csv.h"
#include "core/documents/office.h"
#include "core/documents/office_package.h"
#include "core/documents/office_text_internal.h"
#include "core/files/files.h"
#include "core/util/text.h"

namespace corvane::documents {

namespace {

using detail::start_model;

using package::local_name;

// The text of a paragraph or heading: its character data and that of its spans and links
// with nothing added between them (a span inside a word adds no space); text:s as its count
// of blanks, a tab as a blank, a line break as a line feed. A note's citation is left out and
// its body collected into `notes`, to follow the paragraph; nested paragraphs (frames, text
// boxes) are collected into `nested`. Deleted text of tracked changes is no text.
void odf_inline(const pugi::xml_node& node, std::string& out, std::vector<pugi::xml_node>& notes,
                std::vector<pugi::xml_node>& nested) {
  for (const pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      out += child.value();
      continue;
    }
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = child.name();
    if (name == "text:s") {
      const int count = child.attribute("text:c").as_int(1);
      out.append(static_cast<std::size_t>(std::clamp(count, 1, 1024)), ' ');
    } else if (name == "text:tab") {
      out += ' ';
    } else if (name == "text:line-break") {
      out += '\n';
    } else if (name == "text:note") {
      notes.push_back(child.child("text:note-body"));
    } else if (name == "text:p" || name == "text:h") {
      nested.push_back(child);
    } else if (name == "text:tracked-changes" || name == "office:annotation" || name == "text:note-citation") {
      if (name == "office:annotation") nested.push_back(child);
    } else {
      odf_inline(child, out, notes, nested);
    }
  }
}

void scan_odf(const pugi::xml_node& node, DocumentModel& model);

void add_odf_block(const pugi::xml_node& node, DocumentModel& model) {
  std::string raw;
  std::vector<pugi::xml_node> notes;
  std::vector<pugi::xml_node> nested;
  odf_inline(node, raw, notes, nested);
  std::string content = collapse_whitespace(raw);
  if (!content.empty()) {
    if (std::string_view(node.name()) == "text:h") {
      const int level = node.attribute("text:outline-level").as_int(1);
      model.blocks.emplace_back(block::Heading{std::move(content), static_cast<std::uint8_t>(std::clamp(level, 1, 255))});
    } else {
      model.blocks.emplace_back(block::Paragraph{std::move(content)});
    }
  }
  for (const pugi::xml_node& inner : nested) {
    const std::string_view name = inner.name();
    if (name == "text:p" || name == "text:h") {
      add_odf_block(inner, model);
    } else {
      scan_odf(inner, model);
    }
  }
  for (const pugi::xml_node& note : notes) scan_odf(note, model);
}

// Paragraphs (text:p) and headings (text:h, at their outline level) in document order,
// wherever they stand (table cells, lists, sections, frames).
void scan_odf(const pugi::xml_node& node, DocumentModel& model) {
  for (const pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = child.name();
    if (name == "text:p" || name == "text:h") {
      add_odf_block(child, model);
    } else if (name != "text:tracked-changes" && name != "office:forms" && name != "text:sequence-decls" &&
               name != "table:shapes" && name != "office:scripts" && name != "office:font-face-decls" &&
               name != "office:automatic-styles") {
      scan_odf(child, model);
    }
  }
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
  if (!index) {
    if (no_content == NoContent::Fail) return std::unexpected(CoreError::Document("Not an OpenDocument container"));
    return read_generic_document(path);
  }
  auto content = archive->read_xml("content.xml");
  if (!content) return std::unexpected(std::move(content.error()));

  DocumentModel model;
  start_model(model, file_stem_title(path, "OpenDocument"));
  scan_odf((*content)->document_element().child("office:body"), model);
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

  // Every record is converted: the header row, then each record as one row. A record that is
  // not UTF-8 is read in Windows-1252 (a legacy export), never left out.
  CsvReader reader(file->fd());
  DocumentModel model;
  start_model(model, file_stem_title(path, "Spreadsheet Data"));
  block::Table table;
  std::vector<std::string> fields;
  for (bool header = true;; header = false) {
    auto more = reader.next_row(fields);
    if (!more) return std::unexpected(CoreError::Document("Failed to open CSV: " + more.error()));
    if (!*more) break;
    for (auto& field : fields) {
      if (!util::is_valid_utf8(field)) field = text_internal::decode_code_page(field, 1252);
    }
    if (header) {
      table.headers = std::move(fields);
    } else {
      table.rows.push_back(std::move(fields));
    }
    fields.clear();
  }
  model.blocks.emplace_back(std::move(table));
  return model;
}

namespace {

// The code page a font table's \fcharset stands for (0 and 1: the document's own).
int charset_code_page(int charset) {
  switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 437;
    default: return 0;
  }
}

// Groups whose text is not document text: tables of fonts, colours and styles, metadata,
// pictures, field instructions and the like. A group marked \* and unknown is skipped too.
bool is_skipped_destination(std::string_view word) {
  static constexpr std::string_view kSkipped[] = {
      "colortbl", "stylesheet", "info", "pict", "object", "objdata", "themedata", "colorschememapping",
      "datastore", "latentstyles", "listtable", "listoverridetable", "rsidtbl", "generator", "xmlnstbl",
      "mmathPr", "filetbl", "revtbl", "userprops", "fldinst", "bkmkstart", "bkmkend", "pgdsctbl",
      "header", "headerl", "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "pntext",
      "pntxta", "pntxtb", "listtext", "shpinst", "nonshppict", "blipuid", "template", "operator",
      "author", "title", "subject", "keywords", "comment", "doccomm", "company"};
  return std::find(std::begin(kSkipped), std::end(kSkipped), word) != std::end(kSkipped);
}

struct RtfGroup {
  bool skip = false;        // nothing in this group is text
  bool font_table = false;  // inside \fonttbl: font numbers and their charsets
  int code_page = 0;        // 0: the document's
  int unicode_skip = 1;     // \ucN: characters that follow each \uN
};

// An RTF scanner: groups, control words with their numeric parameter and one delimiting blank,
// control symbols, \'hh bytes in the code page in force (the document's \ansicpg, or the
// selected font's charset), \uN characters with their fallback skipped, and \bin data passed
// over. Paragraphs end at \par, \sect, \page and \row; table cells are separated by a tab.
class RtfScanner {
 public:
  // RTF is 7-bit text; bytes above 0x7F written raw are taken as UTF-8 when the whole file is
  // valid UTF-8, else in the code page in force.
  explicit RtfScanner(std::string_view text) : text_(text), raw_utf8_(util::is_valid_utf8(text)) {
    groups_.emplace_back();
  }

  std::vector<std::string> paragraphs() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '{') {
        open_group();
      } else if (c == '}') {
        close_group();
      } else if (c == '\\') {
        control();
      } else if (c == '\r' || c == '\n') {
        // line breaks in the file are not text
      } else {
        if (consume_fallback()) continue;
        if (raw_utf8_ && static_cast<unsigned char>(c) >= 0x80) {
          std::size_t end = pos_ - 1;
          util::next_code_point(text_, end);
          add_text(text_.substr(pos_ - 1, end - (pos_ - 1)));
          pos_ = end;
          continue;
        }
        add_byte(static_cast<unsigned char>(c));
      }
    }
    end_paragraph();
    return std::move(paragraphs_);
  }

 private:
  static constexpr std::size_t kMaxDepth = 1024;

  RtfGroup& group() { return groups_.back(); }

  void open_group() {
    if (groups_.size() >= kMaxDepth) {
      ++overflow_;
      return;
    }
    groups_.push_back(groups_.back());
    destination_possible_ = true;
  }
  void close_group() {
    pending_skip_ = 0;
    if (overflow_ > 0) {
      --overflow_;
      return;
    }
    flush_bytes();
    if (groups_.size() > 1) groups_.pop_back();  // a stray "}" closes nothing
  }

  // The code page of text in the current group.
  int code_page() {
    const int own = group().code_page;
    return own != 0 ? own : document_code_page_;
  }

  // A character of fallback text after \uN is dropped instead of shown.
  bool consume_fallback() {
    if (pending_skip_ == 0) return false;
    --pending_skip_;
    return true;
  }

  void add_byte(unsigned char byte) {
    if (group().skip || group().font_table) return;
    if (!bytes_.empty() && bytes_code_page_ != code_page()) flush_bytes();
    bytes_code_page_ = code_page();
    bytes_ += static_cast<char>(byte);
  }
  void add_text(std::string_view utf8) {
    if (group().skip || group().font_table) return;
    flush_bytes();
    pending_ += utf8;
  }
  void add_code_unit(std::uint32_t unit) {
    if (group().skip || group().font_table) return;
    flush_bytes();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_surrogate_ = unit;
      return;
    }
    char32_t c = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      c = high_surrogate_ != 0 ? 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00) : text_internal::kReplacement;
    } else if (high_surrogate_ != 0) {
      text_internal::append_utf8(pending_, text_internal::kReplacement);
    }
    high_surrogate_ = 0;
    text_internal::append_utf8(pending_, c);
  }
  void flush_bytes() {
    if (bytes_.empty()) return;
    pending_ += text_internal::decode_code_page(bytes_, bytes_code_page_);
    bytes_.clear();
  }
  void end_paragraph() {
    flush_bytes();
    std::string paragraph = trim_whitespace(pending_);
    if (!paragraph.empty()) paragraphs_.push_back(std::move(paragraph));
    pending_.clear();
  }

  void control() {
    if (pos_ >= text_.size()) return;
    const char c = text_[pos_];
    const bool first_in_group = destination_possible_;
    destination_possible_ = false;
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      ++pos_;
      symbol(c, first_in_group);
      return;
    }
    const std::size_t word_start = pos_;
    while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_])) && pos_ - word_start < 32) ++pos_;
    const std::string_view word = text_.substr(word_start, pos_ - word_start);
    std::optional<long> parameter;
    bool negative = false;
    if (pos_ < text_.size() && text_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    long value = 0;
    std::size_t digits = 0;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
      if (digits < 10) value = value * 10 + (text_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    if (digits > 0) parameter = negative ? -value : value;
    // One blank delimits the word and belongs to it; any other character is text.
    if (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    word_control(word, parameter, first_in_group);
  }

  void symbol(char c, bool first_in_group) {
    switch (c) {
      case '\\':
      case '{':
      case '}':
        if (consume_fallback()) return;
        add_byte(static_cast<unsigned char>(c));
        return;
      case '\'': {
        int value = -1;
        if (pos_ + 2 <= text_.size()) {
          const auto hex = [](char h) {
            if (h >= '0' && h <= '9') return h - '0';
            if (h >= 'a' && h <= 'f') return h - 'a' + 10;
            if (h >= 'A' && h <= 'F') return h - 'A' + 10;
            return -1;
          };
          const int high = hex(text_[pos_]);
          const int low = hex(text_[pos_ + 1]);
          if (high >= 0 && low >= 0) value = high * 16 + low;
        }
        if (value < 0) return;
        pos_ += 2;
        if (consume_fallback()) return;
        add_byte(static_cast<unsigned char>(value));
        return;
      }
      case '*':
        if (first_in_group) ignorable_ = true;
        destination_possible_ = first_in_group;  // the destination's word follows
        return;
      case '~': add_text("\u00A0"); return;
      case '_': add_text("\u2011"); return;
      case '-': return;  // optional hyphen
      case '\n':
      case '\r':
        if (!group().skip) end_paragraph();
        return;
      case '\t': add_text("\t"); return;
      default: return;
    }
  }

  void word_control(std::string_view word, std::optional<long> parameter, bool first_in_group) {
    const bool ignorable = ignorable_;
    ignorable_ = false;
    if (first_in_group) {
      if (word == "fonttbl") {
        group().font_table = true;
        return;
      }
      if (is_skipped_destination(word) || ignorable) {
        group().skip = true;
        return;
      }
    }
    if (group().font_table) {
      if (word == "f" && parameter) {
        current_font_ = *parameter;
      } else if (word == "fcharset" && parameter) {
        const int page = charset_code_page(static_cast<int>(*parameter));
        if (page != 0) font_code_pages_[current_font_] = page;
      } else if (word == "cpg" && parameter && *parameter > 0) {
        font_code_pages_[current_font_] = static_cast<int>(*parameter);
      }
      return;
    }
    if (word == "bin" && parameter && *parameter > 0) {
      pos_ = std::min(text_.size(), pos_ + static_cast<std::size_t>(*parameter));
      return;
    }
    if (group().skip) return;
    if (word == "ansicpg" && parameter && *parameter > 0) {
      document_code_page_ = static_cast<int>(*parameter);
    } else if (word == "mac") {
      document_code_page_ = 10000;
    } else if (word == "pc") {
      document_code_page_ = 437;
    } else if (word == "pca") {
      document_code_page_ = 850;
    } else if (word == "f" && parameter) {
      const auto found = font_code_pages_.find(*parameter);
      group().code_page = found == font_code_pages_.end() ? 0 : found->second;
    } else if (word == "uc" && parameter && *parameter >= 0) {
      group().unicode_skip = static_cast<int>(std::min(*parameter, 16L));
    } else if (word == "u" && parameter) {
      if (consume_fallback()) return;
      add_code_unit(static_cast<std::uint32_t>(*parameter < 0 ? *parameter + 65536 : *parameter) & 0xFFFF);
      pending_skip_ = group().unicode_skip;
    } else if (word == "par" || word == "sect" || word == "page" || word == "row") {
      end_paragraph();
    } else if (word == "line") {
      add_text("\n");
    } else if (word == "tab" || word == "cell") {
      add_text("\t");
    } else if (word == "emdash") {
      add_text("\u2014");
    } else if (word == "endash") {
      add_text("\u2013");
    } else if (word == "lquote") {
      add_text("\u2018");
    } else if (word == "rquote") {
      add_text("\u2019");
    } else if (word == "ldblquote") {
      add_text("\u201C");
    } else if (word == "rdblquote") {
      add_text("\u201D");
    } else if (word == "bullet") {
      add_text("\u2022");
    } else if (word == "emspace" || word == "enspace" || word == "qmspace") {
      add_text(" ");
    }
  }

  std::string_view text_;
  bool raw_utf8_;
  std::size_t pos_ = 0;
  std::vector<RtfGroup> groups_;
  std::size_t overflow_ = 0;
  bool destination_possible_ = false;
  bool ignorable_ = false;
  int document_code_page_ = 1252;
  long current_font_ = 0;
  std::map<long, int> font_code_pages_;
  int pending_skip_ = 0;
  std::uint32_t high_surrogate_ = 0;
  std::string bytes_;
  int bytes_code_page_ = 1252;
  std::string pending_;
  std::vector<std::string> paragraphs_;
};

}  // namespace

CoreResult<DocumentModel> read_rtf_document(const std::string& path) {
  auto text = package::read_whole_file(path, false);
  if (!text) return std::unexpected(CoreError::Io("Failed to read RTF file: " + text.error()));
  DocumentModel model;
  start_model(model, file_stem_title(path, "RTF Document"));
  for (std::string& paragraph : RtfScanner(*text).paragraphs()) {
    model.blocks.emplace_back(block::Paragraph{std::move(paragraph)});
  }
  return model;
}

}  // namespace corvane::documents
