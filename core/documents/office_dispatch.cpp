// The two tables of the built-in conversion: the reader for each source extension and the
// writer for each target. The model is loaded before any output path is touched, so a source
// that cannot be read leaves no file behind.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/documents/office.h"
#include "core/documents/office_package.h"

namespace corvane::documents {

namespace {

using Reader = CoreResult<DocumentModel> (*)(const std::string&);
using Writer = CoreResult<void> (*)(const DocumentModel&, const std::string&);

// Extensions not listed (doc, xls and ppt among them) go to the generic reader.
constexpr std::array<std::pair<std::string_view, Reader>, 17> kReaders{{
    {"md", read_text_document},     {"markdown", read_text_document}, {"txt", read_text_document},
    {"text", read_text_document},   {"pdf", read_pdf_for_conversion}, {"odt", read_odf_document},
    {"ods", read_odf_document},     {"odp", read_odf_document},       {"csv", read_csv_document},
    {"tsv", read_csv_document},     {"htm", read_html_document},      {"html", read_html_document},
    {"rtf", read_rtf_document},     {"docx", read_docx_document},     {"xlsx", read_xlsx_document},
    {"epub", read_epub_document},   {"pptx", read_pptx_document},
}};

// A doc target receives RTF, a ppt target PPTX and an xls target Excel 2003 XML: formats
// that the programs owning those extensions open.
constexpr std::array<std::pair<std::string_view, Writer>, 16> kWriters{{
    {"md", write_markdown},  {"txt", write_text_document}, {"html", write_html_document}, {"rtf", write_rtf},
    {"doc", write_rtf},      {"docx", write_docx},         {"pptx", write_pptx},          {"ppt", write_pptx},
    {"xlsx", write_xlsx},    {"xls", write_xls_2003_xml},  {"epub", write_epub},          {"odt", write_odt},
    {"ods", write_ods},      {"odp", write_odp},           {"csv", write_csv_document},   {"pdf", write_native_pdf},
}};

}  // namespace

std::string final_output_path(const std::string& output_path, std::string_view target) {
  if (std::filesystem::path(output_path).filename().has_extension()) return output_path;
  std::string path = output_path;
  path += '.';
  path += target;
  return path;
}

CoreResult<DocumentModel> load_document_model(const std::string& path, std::string_view extension) {
  for (const auto& [known, reader] : kReaders) {
    if (known == extension) return reader(path);
  }
  return read_generic_document(path);
}

CoreResult<DocumentModel> load_document_start(const std::string& path, std::string_view extension,
                                              std::uint64_t read_bytes) {
  const package::ReadBudget budget(read_bytes);
  return load_document_model(path, extension);
}

CoreResult<std::string> write_native_document(const std::string& source_path, const std::string& output_path,
                                              std::string_view target, std::string_view source_extension) {
  auto model = load_document_model(source_path, source_extension);
  if (!model) return std::unexpected(std::move(model.error()));
  std::string path = final_output_path(output_path, target);
  for (const auto& [known, writer] : kWriters) {
    if (known != target) continue;
    if (auto written = writer(*model, path); !written) return std::unexpected(std::move(written.error()));
    return path;
  }
  return std::unexpected(CoreError::Validation("Unsupported native target format '" + std::string(target) + "'"));
}

}  // namespace corvane::documents
