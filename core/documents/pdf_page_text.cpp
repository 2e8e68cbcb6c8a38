#include "core/documents/pdf_page_text.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <mutex>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

namespace corvane::documents {

namespace {

// Poppler reports every damaged object on standard error; a damaged page only means less text.
void quiet_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

// The page's text as UTF-8; empty when poppler has no such page or cannot extract it.
std::string page_text(const poppler::document* document, std::size_t index) {
  if (document == nullptr || index >= static_cast<std::size_t>(std::max(document->pages(), 0))) return {};
  try {
    const std::unique_ptr<poppler::page> page(document->create_page(static_cast<int>(index)));
    if (!page) return {};
    const poppler::byte_array utf8 = page->text().to_utf8();
    return std::string(utf8.begin(), utf8.end());
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

CoreResult<std::vector<std::string>> pdf_page_texts(const std::string& bytes, std::size_t page_count) {
  // Poppler takes the length as an int; a larger file keeps its page list but yields no text.
  quiet_poppler();
  std::unique_ptr<poppler::document> text_source;
  if (bytes.size() <= static_cast<std::size_t>(INT_MAX)) {
    try {
      text_source.reset(poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    } catch (const std::exception&) {
      text_source.reset();
    }
    if (text_source && text_source->is_locked()) text_source.reset();
  }
  std::vector<std::string> texts;
  texts.reserve(page_count);
  for (std::size_t index = 0; index < page_count; ++index) texts.push_back(page_text(text_source.get(), index));
  return texts;
}

CoreResult<std::string> pdf_first_pages_text(const std::string& path, std::size_t page_limit, bool& truncated) {
  quiet_poppler();
  std::unique_ptr<poppler::document> document;
  try {
    document.reset(poppler::document::load_from_file(path));
  } catch (const std::exception&) {
    return std::string();
  }
  if (!document || document->is_locked()) return std::string();
  const int pages = std::max(document->pages(), 0);
  truncated = static_cast<std::size_t>(pages) > page_limit;
  std::string text;
  for (std::size_t index = 0; index < std::min<std::size_t>(static_cast<std::size_t>(pages), page_limit); ++index) {
    try {
      const std::unique_ptr<poppler::page> page(document->create_page(static_cast<int>(index)));
      if (!page) continue;
      const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
      text.append(utf8.begin(), utf8.end());
      text += ' ';
    } catch (const std::exception&) {
      // A page whose text cannot be had is passed over; it still counts among the first ones.
    }
  }
  return text;
}

}  // namespace corvane::documents
