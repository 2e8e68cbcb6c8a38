// Small PDFs made in the test with qpdf, and what poppler's tools and qpdf say about a PDF
// that was written: page count, rotations, version, each page's text, the structural check.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "platform/process/process.h"

namespace qrv_test {

struct PdfSpec {
  std::vector<std::string> pages = {};            // one text per page, shown in Helvetica
  std::function<void(QPDF&)> edit = {};           // further changes before the file is written
  std::optional<std::string> user_password = {};  // encrypted (AES-256) with this user password
  std::string version = {};                       // forced header version when not empty
};

// Writes the PDF and answers its path.
inline std::string write_pdf(const std::filesystem::path& path, const PdfSpec& spec) {
  std::filesystem::create_directories(path.parent_path());
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle font = QPDFObjectHandle::newDictionary();
  font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
  font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
  font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/Helvetica"));
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey("/F1", pdf.makeIndirectObject(font));
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/Font", fonts);
  QPDFPageDocumentHelper helper(pdf);
  for (const std::string& text : spec.pages) {
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 612 792]"));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents",
                    QPDFObjectHandle::newStream(&pdf, "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET\n"));
    helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
  }
  if (spec.edit) spec.edit(pdf);
  QPDFWriter writer(pdf, path.c_str());
  writer.setStaticID(true);
  if (!spec.version.empty()) writer.forcePDFVersion(spec.version);
  if (spec.user_password) {
    writer.setR6EncryptionParameters(spec.user_password->c_str(), "owner", true, true, true, true, true, true,
                                     qpdf_r3p_full, true);
  }
  writer.write();
  return path.string();
}

// An information dictionary held as its own object, with the given entries as strings.
inline void set_info(QPDF& pdf, const std::vector<std::pair<std::string, std::string>>& entries) {
  QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
  for (const auto& [key, value] : entries) info.replaceKey("/" + key, QPDFObjectHandle::newString(value));
  pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
}

// A one-item outline whose destination is page `page` (from 0).
inline void add_outline(QPDF& pdf, int page) {
  QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  QPDFObjectHandle item = QPDFObjectHandle::newDictionary();
  item.replaceKey("/Title", QPDFObjectHandle::newString("Chapter"));
  item.replaceKey("/Parent", outlines);
  QPDFObjectHandle dest = QPDFObjectHandle::newArray();
  dest.appendItem(pdf.getAllPages().at(static_cast<std::size_t>(page)));
  dest.appendItem(QPDFObjectHandle::newName("/Fit"));
  item.replaceKey("/Dest", dest);
  item = pdf.makeIndirectObject(item);
  outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
  outlines.replaceKey("/First", item);
  outlines.replaceKey("/Last", item);
  outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(1));
  pdf.getRoot().replaceKey("/Outlines", outlines);
}

// The document as qpdf reads it.
inline std::shared_ptr<QPDF> open_pdf(const std::string& path) {
  auto pdf = QPDF::create();
  pdf->setSuppressWarnings(true);
  pdf->processFile(path.c_str());
  return pdf;
}

inline corvane::platform::process::RunResult run_tool(const std::vector<std::string>& argv) {
  return corvane::platform::process::run(argv);
}

// `qpdf --check` finds no error and no warning.
inline void expect_sound(const std::string& path) {
  const auto check = run_tool({"qpdf", "--check", path});
  EXPECT_EQ(check.exit_code, 0) << path << ": " << check.stdout_text << check.stderr_text;
}

// One value of pdfinfo's listing ("Pages", "PDF version", "Encrypted"), trimmed.
inline std::string pdfinfo_value(const std::string& path, const std::string& key) {
  const auto info = run_tool({"pdfinfo", path});
  EXPECT_EQ(info.exit_code, 0) << info.stderr_text;
  std::istringstream lines(info.stdout_text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + ":", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    value.erase(0, value.find_first_not_of(' '));
    return value;
  }
  return "(none)";
}

// The rotation pdfinfo shows for every page, in page order.
inline std::vector<int> page_rotations(const std::string& path) {
  const auto info = run_tool({"pdfinfo", "-f", "1", "-l", "100000", path});
  EXPECT_EQ(info.exit_code, 0) << info.stderr_text;
  std::vector<int> out;
  std::istringstream lines(info.stdout_text);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(" rot: ");
    if (line.rfind("Page ", 0) == 0 && at != std::string::npos) out.push_back(std::stoi(line.substr(at + 6)));
  }
  return out;
}

// The text of every page, in page order, blanks around it removed.
inline std::vector<std::string> page_texts(const std::string& path) {
  const auto text = run_tool({"pdftotext", path, "-"});
  EXPECT_EQ(text.exit_code, 0) << text.stderr_text;
  std::vector<std::string> out;
  std::string page;
  std::istringstream all(text.stdout_text);
  while (std::getline(all, page, '\f')) {
    const auto first = page.find_first_not_of(" \n");
    out.push_back(first == std::string::npos ? "" : page.substr(first, page.find_last_not_of(" \n") - first + 1));
  }
  if (!out.empty() && out.back().empty()) out.pop_back();  // after the last form feed
  return out;
}

}  // namespace qrv_test
