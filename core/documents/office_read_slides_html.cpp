// Readers of PowerPoint presentations and HTML pages. Slides are taken strictly by the numbers
// in their part names; HTML is split at every tag, so inline markup splits a sentence.
#include <string>
#include <string_view>

#include "core/documents/office.h"
#include "core/documents/office_package.h"

namespace corvane::documents {

namespace {

void start_model(DocumentModel& model, std::string title) {
  model.title = std::move(title);
  model.blocks.emplace_back(block::Title{model.title});
}

// The text runs of one slide: what stands between each "<a:t" start tag's ">" and the next
// "</a:t>" within the same piece, decoded and trimmed, empty ones left out.
std::vector<std::string> slide_runs(std::string_view xml) {
  std::vector<std::string> runs;
  std::size_t start = 0;
  for (;;) {
    const std::size_t next = xml.find("<a:t", start);
    const std::string_view piece = xml.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    const std::size_t open_end = piece.find('>');
    if (open_end != std::string_view::npos) {
      const std::size_t close = piece.find("</a:t>", open_end + 1);
      if (close != std::string_view::npos) {
        std::string run = trim_whitespace(xml_unescape(piece.substr(open_end + 1, close - open_end - 1)));
        if (!run.empty()) runs.push_back(std::move(run));
      }
    }
    if (next == std::string_view::npos) break;
    start = next + 4;
  }
  return runs;
}

}  // namespace

CoreResult<DocumentModel> read_pptx_document(const std::string& path) {
  auto archive = package::Package::open(path);
  if (!archive) {
    if (archive.error().kind == package::OpenError::Kind::Unopenable) {
      return std::unexpected(CoreError::Io("Failed to open PPTX file: " + archive.error().cause));
    }
    return read_generic_document(path);
  }
  DocumentModel model;
  start_model(model, file_stem_title(path, "Presentation"));
  for (std::uint64_t number = 1;; ++number) {
    const auto index = archive->locate("ppt/slides/slide" + std::to_string(number) + ".xml");
    // A missing slide, or one that cannot be opened, ends the presentation.
    if (!index || !archive->opens(*index)) break;
    auto xml = archive->read_text(*index);
    if (!xml) return std::unexpected(std::move(xml.error()));
    model.blocks.emplace_back(block::Heading{"Slide " + std::to_string(number), 1});
    const auto runs = slide_runs(xml->value_or(std::string()));
    if (runs.empty()) continue;
    std::string paragraph;
    for (const std::string& run : runs) {
      if (!paragraph.empty()) paragraph += ' ';
      paragraph += run;
    }
    model.blocks.emplace_back(block::Paragraph{std::move(paragraph)});
  }
  return model;
}

CoreResult<DocumentModel> read_html_document(const std::string& path) {
  auto text = package::read_whole_file(path, true);
  if (!text) return std::unexpected(CoreError::Io("Failed to read HTML file: " + text.error()));
  DocumentModel model;
  start_model(model, file_stem_title(path, "HTML Document"));
  // Entities stay as written, and script and style contents are text like any other.
  std::string pending;
  const auto flush = [&] {
    std::string paragraph = collapse_whitespace(pending);
    if (!paragraph.empty()) model.blocks.emplace_back(block::Paragraph{std::move(paragraph)});
    pending.clear();
  };
  bool inside_tag = false;
  for (const char c : *text) {
    if (c == '<') {
      flush();
      inside_tag = true;
    } else if (c == '>') {
      inside_tag = false;
    } else if (!inside_tag) {
      pending += c;
    }
  }
  flush();
  return model;
}

}  // namespace corvane::documents
