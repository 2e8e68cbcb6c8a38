// Rotation and metadata scrub: one source changed and written whole to one output, which may
// be the source itself (its bytes are in memory and the output is renamed into place).
#include <exception>
#include <set>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "core/documents/pdf.h"
#include "core/documents/pdf_io.h"

namespace corvane::documents {

namespace {

// Loads the one source of a rotation or scrub.
CoreResult<pdf_io::Document> load_source(const std::string& path) {
  auto source = pdf_io::read_source(path);
  if (!source) {
    if (source.error().kind == pdf_io::SourceError::Kind::NotRegular) {
      return std::unexpected(CoreError::NotFound("Source PDF not found: " + path));
    }
    return std::unexpected(CoreError::Document("Failed to load PDF: " + source.error().cause));
  }
  auto document = pdf_io::parse(source->bytes, path);
  if (!document) return std::unexpected(CoreError::Document("Failed to load PDF: " + document.error()));
  return std::move(*document);
}

// Makes the output's folder and writes the document, keeping the source's encryption. The
// output may be the source itself: its bytes are in memory, and the new file replaces it only
// when complete, so the guard is given no source and still refuses a node that is no file.
CoreResult<void> write_output(pdf_io::Document& document, const std::string& output, std::string_view failure) {
  const auto refused = [&](int code) {
    if (code == kOutputNotRegularFile) {
      return CoreError::Document(fmt::format("{} '{}': {}", failure, output, os_error_text(code)));
    }
    return CoreError::from_errno(code);
  };
  auto guard = files::OutputGuard::make(output);
  if (!guard) return std::unexpected(refused(guard.error()));
  auto folder = guard->make_parent_folders();
  if (!folder) return std::unexpected(refused(folder.error()));
  auto saved = pdf_io::save_document(*document.pdf, *guard,
                                     [](QPDFWriter& writer) { writer.setPreserveEncryption(true); });
  if (!saved) return std::unexpected(CoreError::Document(fmt::format("{} '{}': {}", failure, output, saved.error().cause)));
  folder->keep();
  return {};
}

// Where the page tree's inherited /Rotate sits among the inheritable attributes.
constexpr std::size_t kRotateSlot = 3;
static_assert(std::string_view(pdf_io::kInheritable[kRotateSlot]) == "/Rotate");

// The angle after turning: (old + turn) modulo 360 in 0..359, without overflow for any stored
// value.
std::int64_t turned(std::int64_t old_angle, std::int32_t turn) {
  const std::int64_t sum = old_angle % 360 + turn % 360;
  const std::int64_t angle = sum % 360;
  return angle < 0 ? angle + 360 : angle;
}

}  // namespace

CoreResult<DocumentOperationResult> rotate_pdf_job(const PdfRotateOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  if (options.rotation_degrees % 90 != 0) {
    return std::unexpected(CoreError::Document("Rotation angle must be a multiple of 90 degrees"));
  }
  auto document = load_source(options.source_pdf);
  if (!document) return std::unexpected(std::move(document.error()));
  std::vector<QPDFObjectHandle> pages;
  std::vector<pdf_io::Inherited> inherited;
  try {
    pdf_io::PageTree tree = pdf_io::page_list(*document->pdf, {.repair = true});
    pages = std::move(tree.pages);
    inherited = std::move(tree.inherited);
  } catch (const std::exception& failure) {
    return std::unexpected(CoreError::Document("Failed to load PDF: " + std::string(failure.what())));
  }
  const std::uint64_t page_count = pages.size();

  std::set<std::uint64_t> selected;
  const bool every_page = !options.pages || options.pages->empty();
  if (!every_page) {
    std::vector<std::uint32_t> outside;
    for (const std::uint32_t page : *options.pages) {
      if (page == 0 || page > page_count) outside.push_back(page);
    }
    if (!outside.empty()) {
      return std::unexpected(CoreError::Document(fmt::format("Page(s) {} out of range (document has {} pages)",
                                                             fmt::join(outside, ", "), page_count)));
    }
    selected.insert(options.pages->begin(), options.pages->end());
  }

  std::uint64_t turned_pages = 0;
  for (std::uint64_t number = 1; number <= page_count; ++number) {
    if (!every_page && !selected.contains(number)) continue;
    try {
      QPDFObjectHandle page = pages[number - 1];
      if (!page.isDictionary()) throw std::runtime_error("the page object is not a dictionary");
      // The angle a reader shows: the page's own integer entry, else the one a page-tree node
      // above it gives; anything else (a real, a name) reads as 0.
      QPDFObjectHandle own = page.hasKey("/Rotate") ? page.getKey("/Rotate") : QPDFObjectHandle::newNull();
      QPDFObjectHandle from_tree = inherited[number - 1][kRotateSlot];
      std::int64_t old_angle = 0;
      if (own.isInteger()) {
        old_angle = own.getIntValue();
      } else if (from_tree.isInitialized() && from_tree.isInteger()) {
        old_angle = from_tree.getIntValue();
      }
      page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(turned(old_angle, options.rotation_degrees)));
    } catch (const std::exception& failure) {
      return std::unexpected(
          CoreError::Document(fmt::format("Failed to access page {} dictionary: {}", number, failure.what())));
    }
    ++turned_pages;
  }

  if (auto written = write_output(*document, options.output_pdf, "Failed to save rotated PDF"); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return DocumentOperationResult{
      true,
      fmt::format("Rotated {} of {} page(s) by {} degrees", turned_pages, page_count, options.rotation_degrees),
      {options.output_pdf},
      pdf_io::elapsed_ms(started)};
}

CoreResult<DocumentOperationResult> scrub_pdf_metadata_job(const PdfScrubOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  auto document = load_source(options.source_pdf);
  if (!document) return std::unexpected(std::move(document.error()));
  try {
    QPDF& pdf = *document->pdf;
    // Kids that name missing objects are no pages and are not written as pages either.
    (void)pdf_io::page_list(pdf, {.repair = true});
    QPDFObjectHandle trailer = pdf.getTrailer();
    // An object replaced by null is gone: references to it read as null and the writer, which
    // writes only what it reaches from the trailer, leaves out whatever only it used.
    if (trailer.hasKey("/Info")) {
      QPDFObjectHandle info = trailer.getKey("/Info");
      if (info.isIndirect()) pdf.replaceObject(info.getObjGen(), QPDFObjectHandle::newNull());
    }
    trailer.removeKey("/Info");
    QPDFObjectHandle catalog = trailer.getKey("/Root");
    if (catalog.isIndirect() && catalog.isDictionary()) {
      std::optional<QPDFObjGen> metadata;
      if (catalog.hasKey("/Metadata") && catalog.getKey("/Metadata").isIndirect()) {
        metadata = catalog.getKey("/Metadata").getObjGen();
      }
      catalog.removeKey("/Metadata");
      catalog.removeKey("/PieceInfo");
      if (metadata) pdf.replaceObject(*metadata, QPDFObjectHandle::newNull());
    }
  } catch (const std::exception& failure) {
    return std::unexpected(CoreError::Document("Failed to load PDF: " + std::string(failure.what())));
  }
  if (auto written = write_output(*document, options.output_pdf, "Failed to save sanitized PDF"); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return DocumentOperationResult{true, "Metadata scrubbed successfully (Info dictionary and XMP streams purged)",
                                 {options.output_pdf},
                                 pdf_io::elapsed_ms(started)};
}

}  // namespace corvane::documents
