// Small PDFs made in the test with qpdf, and what poppler's tools and qpdf say about a PDF
// that was written: page count, rotations, version, each page's text, the structural check.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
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

// A PDF written byte by byte from the bodies of its objects (numbered from 1; an empty body
// leaves its number free), with a cross-reference table and object 1 as the catalog: for
// page trees that qpdf's writer would not produce.
inline std::string write_raw_pdf(const std::filesystem::path& path, const std::vector<std::string>& bodies) {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t index = 0; index < bodies.size(); ++index) {
    offsets.push_back(out.size());
    if (bodies[index].empty()) continue;
    out += std::to_string(index + 1) + " 0 obj\n" + bodies[index] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (std::size_t index = 0; index < bodies.size(); ++index) {
    std::snprintf(entry, sizeof entry, bodies[index].empty() ? "%010zu 00000 f \n" : "%010zu 00000 n \n",
                  bodies[index].empty() ? std::size_t{0} : offsets[index]);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << out;
  return path.string();
}

// Objects 2-4 of the raw fixtures: a page showing `text` (its parent given), its content, a font.
inline void add_raw_page(std::vector<std::string>& bodies, const std::string& text, std::size_t parent) {
  const std::string content = "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET\n";
  bodies.at(1) = "<< /Type /Page /Parent " + std::to_string(parent) +
                 " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 3 0 R >>";
  bodies.at(2) = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream";
  bodies.at(3) = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
}

// One page at the bottom of a chain of `depth` page-tree nodes, each the only kid of the one
// above.
inline std::string write_deep_page_tree(const std::filesystem::path& path, std::size_t depth) {
  std::vector<std::string> bodies(4 + depth);
  bodies[0] = "<< /Type /Catalog /Pages 5 0 R >>";
  for (std::size_t level = 0; level < depth; ++level) {
    const std::size_t number = 5 + level;
    const std::string parent = level == 0 ? "" : "/Parent " + std::to_string(number - 1) + " 0 R";
    const std::size_t kid = level + 1 < depth ? number + 1 : 2;
    bodies[number - 1] = "<</Type/Pages" + parent + "/Kids[" + std::to_string(kid) + " 0 R]/Count 1>>";
  }
  add_raw_page(bodies, "Deep", 5 + depth - 1);
  return write_raw_pdf(path, bodies);
}

// One page, listed in the root's Kids after `dangling` references to objects that do not exist.
inline std::string write_dangling_kids(const std::filesystem::path& path, std::size_t dangling) {
  std::vector<std::string> bodies(5);
  bodies[0] = "<< /Type /Catalog /Pages 5 0 R >>";
  std::string kids = "[2 0 R";
  for (std::size_t index = 0; index < dangling; ++index) kids += " " + std::to_string(100000 + index) + " 0 R";
  bodies[4] = "<< /Type /Pages /Kids " + kids + "] /Count " + std::to_string(dangling + 1) + " >>";
  add_raw_page(bodies, "Only", 5);
  return write_raw_pdf(path, bodies);
}

}  // namespace qrv_test
