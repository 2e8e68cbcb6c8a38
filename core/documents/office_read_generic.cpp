// The reader of last resort: it decides by content alone. A ZIP container is tried with the
// three office container readers, an RTF signature goes to the RTF reader, markup is stripped
// of its tags line by line, other UTF-8 text goes to the text reader, and anything else is
// harvested for runs of printable ASCII (which recovers the text of legacy binary files).
#include <algorithm>
#include <string>
#include <string_view>

#include "core/documents/office.h"
#include "core/documents/office_package.h"
#include "core/util/text.h"

namespace corvane::documents {

namespace {

constexpr std::size_t kMinRunBytes = 6;

bool is_printable(unsigned char byte) { return byte >= 0x20 && byte <= 0x7E; }

DocumentModel harvest_printable_runs(const std::string& path, std::string_view bytes) {
  DocumentModel model;
  model.title = file_stem_title(path, "Legacy Document");
  model.blocks.emplace_back(block::Title{model.title});
  std::size_t run_start = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (is_printable(static_cast<unsigned char>(bytes[at]))) continue;
    if (at - run_start >= kMinRunBytes) {
      std::string text = collapse_whitespace(bytes.substr(run_start, at - run_start));
      if (text.size() > 3) model.blocks.emplace_back(block::Paragraph{std::move(text)});
    }
    run_start = at + 1;
  }
  // The run that reaches the end of the file is kept as it stands.
  if (bytes.size() - run_start >= kMinRunBytes) {
    model.blocks.emplace_back(block::Paragraph{std::string(bytes.substr(run_start))});
  }
  return model;
}

DocumentModel markup_lines(const std::string& path, std::string_view text) {
  DocumentModel model;
  model.title = file_stem_title(path, "Document");
  model.blocks.emplace_back(block::Title{model.title});
  const std::string stripped = strip_markup_tags(text);
  const std::string_view rest(stripped);
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t end = rest.find('\n', start);
    const std::string_view line = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string paragraph = collapse_whitespace(line);
    if (!paragraph.empty()) model.blocks.emplace_back(block::Paragraph{std::move(paragraph)});
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return model;
}

// The first character after leading Unicode white space is "<" (a byte-order mark is no
// white space, so a marked file is text).
bool starts_with_markup(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t space = util::unicode_space_length(text, at);
    if (space == 0) break;
    at += space;
  }
  return at < text.size() && text[at] == '<';
}

}  // namespace

CoreResult<DocumentModel> read_generic_document(const std::string& path) {
  auto content = package::read_whole_file(path, false);
  if (!content) return std::unexpected(CoreError::Io("Failed to read document: " + content.error()));
  const std::string_view bytes(*content);

  if (bytes.starts_with("PK\x03\x04")) {
    // These variants never hand the file back here. Their failures are dropped, except an
    // entry over the decompression cap: a bomb under a legacy name is still a bomb.
    for (auto* reader : {&read_docx_document, &detail::read_xlsx_without_fallback, &detail::read_odf_without_fallback}) {
      auto model = reader(path);
      if (model) return model;
      if (detail::is_part_too_large(model.error()) || detail::is_damaged(model.error())) return model;
    }
    // A presentation under a legacy name.
    auto archive = package::Package::open(path);
    if (archive && (archive->locate("ppt/presentation.xml") || archive->locate("ppt/slides/slide1.xml"))) {
      return read_pptx_document(path);
    }
    // A ZIP that no container reader takes, or one cut off or damaged so that it cannot be
    // opened: its bytes are compressed data, never the document's text.
    return std::unexpected(CoreError::Document(
        "Failed to parse document container: " +
        (archive ? std::string("no document part in the archive") : archive.error().cause)));
  }
  if (bytes.starts_with("{\\rtf")) return read_rtf_document(path);
  if (!util::is_valid_utf8(bytes)) return harvest_printable_runs(path, bytes);
  if (starts_with_markup(bytes)) return markup_lines(path, bytes);
  return read_text_document(path);
}

}  // namespace corvane::documents
