// The single-file writers of the document engine: Markdown, CSV, plain text, HTML and RTF.
//
// Each writes through an AtomicOutput (the CSV writer streams its rows into it through the
// module's one CsvWriter; the others build their whole output first), so the file appears at
// its name only when complete: a failed write (or a CSV table of the wrong width)
// leaves the previous file, or nothing, at the path. A link at the path is written through, as
// creating the file there would have done.
//
// Titles from file metadata can carry C0 control characters (a UTF-16 title read as bytes
// brings NULs); the Markdown, text and CSV outputs take no escape, so they drop those
// characters from titles before writing. HTML and RTF escape every text anyway.
#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/documents/csv.h"
#include "core/documents/document_output.h"
#include "core/documents/office.h"
#include "core/documents/office_text_internal.h"
#include "core/files/files.h"

namespace corvane::documents {

namespace {

using text_internal::drop_title_controls;

CoreResult<void> write_or_fail(const std::string& path, std::string_view bytes, std::string_view step) {
  if (auto written = write_whole_file(path, bytes); !written) {
    return std::unexpected(CoreError::Io(fmt::format("{}{}", step, os_error_text(written.error()))));
  }
  return {};
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    if (index != 0) out.append(separator);
    out.append(parts[index]);
  }
  return out;
}

// ---- Markdown

// Escapes what a Markdown reader would take for markup, so that the text reads back as the
// same text: inline marks (\ ` * _ [ ] < > | and & before a name or "#") get a backslash,
// and at each line's start the marks of block structure (#, >, -, +, =, ~ and "12." or
// "12)" list numbers) do too; leading blanks, which would make a code block, are dropped.
std::string markdown_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool line_start = true;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\n') {
      out += '\n';
      line_start = true;
      continue;
    }
    if (line_start) {
      if (c == ' ' || c == '\t') continue;
      line_start = false;
      if (c == '#' || c == '>' || c == '-' || c == '+' || c == '=' || c == '~') {
        out += '\\';
        out += c;
        continue;
      }
      if (c >= '0' && c <= '9') {
        std::size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        out.append(text.substr(at, end - at));
        at = end - 1;
        if (end < text.size() && (text[end] == '.' || text[end] == ')')) {
          out += '\\';
          out += text[end];
          at = end;
        }
        continue;
      }
    }
    switch (c) {
      case '\\': case '`': case '*': case '_': case '[': case ']': case '<': case '>': case '|':
        out += '\\';
        out += c;
        break;
      case '&': {
        const char next = at + 1 < text.size() ? text[at + 1] : ' ';
        const bool reference = next == '#' || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z');
        if (reference) out += '\\';
        out += c;
        break;
      }
      default: out += c;
    }
  }
  return out;
}

// A text that must stay on its one line (a heading, the title, a table cell): line ends become
// blanks before the escape.
std::string markdown_line(std::string_view text) {
  std::string flat(text);
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  std::replace(flat.begin(), flat.end(), '\r', ' ');
  return markdown_escape(flat);
}

std::string markdown_row(const std::vector<std::string>& cells) {
  std::vector<std::string> escaped;
  escaped.reserve(cells.size());
  for (const auto& cell : cells) escaped.push_back(markdown_line(cell));
  return "| " + join(escaped, " | ") + " |\n";
}

// ---- HTML

constexpr std::string_view kHtmlStyleRules[][2] = {
    {"body",
     "font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, Helvetica, Arial, sans-serif; "
     "line-height: 1.6; max-width: 860px; margin: 40px auto; padding: 0 20px; color: #1e293b; background: #f8fafc;"},
    {".document-card",
     "background: #ffffff; padding: 48px; border-radius: 12px; box-shadow: 0 4px 6px -1px rgba(0,0,0,0.1), "
     "0 2px 4px -2px rgba(0,0,0,0.1); border: 1px solid #e2e8f0;"},
    {"h1", "color: #0f172a; border-bottom: 2px solid #0284c7; padding-bottom: 12px; margin-top: 0; font-size: 26px;"},
    {"h2", "color: #0369a1; margin-top: 28px; font-size: 20px;"},
    {"h3", "color: #334155; margin-top: 20px; font-size: 16px;"},
    {"p", "margin-bottom: 16px; font-size: 14px; text-align: justify;"},
    {"hr", "border: none; border-top: 1px dashed #cbd5e1; margin: 32px 0;"},
    {"table", "width: 100%; border-collapse: collapse; margin: 20px 0; font-size: 13px;"},
    {"th, td", "border: 1px solid #cbd5e1; padding: 8px 12px; text-align: left;"},
    {"th", "background: #f1f5f9; font-weight: 600; color: #0f172a;"},
    {"tr:nth-child(even)", "background: #f8fafc;"},
};

constexpr std::string_view kHtmlPrintRule =
    "@media print { body { background: #fff; padding: 0; } .document-card { box-shadow: none; border: none; "
    "padding: 0; } }";

// ---- RTF

constexpr std::string_view kRtfHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat{\\fonttbl{\\f0\\fnil\\fcharset0 Segoe UI;}{\\f1\\fnil\\fcharset0 "
    "Calibri;}}\n"
    "{\\colortbl ;\\red15\\green23\\blue42;\\red2\\green132\\blue199;\\red51\\green65\\blue85;}\n"
    "\\viewkind4\\uc1\\pard\\sa200\\sl276\\slmult1\n";

constexpr std::string_view kRtfCellSeparator = "  |  ";

std::string rtf_joined(const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t index = 0; index < cells.size(); ++index) {
    if (index != 0) out.append(kRtfCellSeparator);
    out += rtf_escape(cells[index]);
  }
  return out;
}

}  // namespace

CoreResult<void> write_markdown(const DocumentModel& model, const std::string& path) {
  std::string out = "# " + markdown_line(drop_title_controls(model.title)) + "\n\n";
  for (const DocumentBlock& entry : model.blocks) {
    if (const auto* heading = std::get_if<block::Heading>(&entry)) {
      // "#" stays the title's alone: headings start at "##" and stop at "####".
      const std::size_t marks = std::clamp<std::size_t>(heading->level, 2, 4);
      out.append(marks, '#');
      out += ' ';
      out += markdown_line(heading->text);
      out += "\n\n";
    } else if (const auto* paragraph = std::get_if<block::Paragraph>(&entry)) {
      out += markdown_escape(paragraph->text);
      out += "\n\n";
    } else if (std::holds_alternative<block::PageBreak>(entry)) {
      out += "---\n\n";
    } else if (const auto* table = std::get_if<block::Table>(&entry)) {
      if (!table->headers.empty()) {
        out += markdown_row(table->headers);
        out += "| " + join(std::vector<std::string>(table->headers.size(), "---"), " | ") + " |\n";
      }
      for (const auto& row : table->rows) out += markdown_row(row);
      out += '\n';
    }
  }
  return write_or_fail(path, out, "Failed to write Markdown output: ");
}

CoreResult<void> write_csv_document(const DocumentModel& model, const std::string& path) {
  auto output = files::AtomicOutput::create(path, document_output_options());
  if (!output) {
    return std::unexpected(CoreError::Io(fmt::format("Failed to create CSV output: {}", os_error_text(output.error()))));
  }
  // The module's one writer, straight into the output: nothing is at the path until the
  // commit, so a table of the wrong width leaves the previous file, or none.
  CsvWriter records([&output](std::string_view piece) -> std::expected<void, std::string> {
    if (auto written = output->write(piece.data(), piece.size()); !written) return std::unexpected(os_error_text(written.error()));
    return {};
  });
  const auto write = [&records](const std::vector<std::string>& fields) -> CoreResult<void> {
    if (auto written = records.write_row(fields); !written) return std::unexpected(CoreError::Io(std::move(written.error())));
    return {};
  };
  bool any_table = false;
  for (const DocumentBlock& entry : model.blocks) {
    const auto* table = std::get_if<block::Table>(&entry);
    if (table == nullptr) continue;
    any_table = true;
    if (!table->headers.empty()) {
      if (auto written = write(table->headers); !written) return written;
    }
    for (const auto& row : table->rows) {
      if (auto written = write(row); !written) return written;
    }
  }
  if (!any_table) {
    // One column throughout: these rows always have the width of the first.
    (void)write({"Content"});
    for (const DocumentBlock& entry : model.blocks) {
      if (const auto* title = std::get_if<block::Title>(&entry)) {
        (void)write({drop_title_controls(title->text)});
      } else if (const auto* heading = std::get_if<block::Heading>(&entry)) {
        (void)write({heading->text});
      } else if (const auto* paragraph = std::get_if<block::Paragraph>(&entry)) {
        (void)write({paragraph->text});
      }
    }
  }
  if (auto flushed = records.flush(); !flushed) return std::unexpected(CoreError::Io(std::move(flushed.error())));
  if (auto placed = output->commit(kDocumentCommit); !placed) return std::unexpected(CoreError::Io(os_error_text(placed.error())));
  return {};
}

CoreResult<void> write_text_document(const DocumentModel& model, const std::string& path) {
  const std::string title = drop_title_controls(model.title);
  std::string out = title + "\n" + std::string(std::max<std::size_t>(title.size(), 10), '=') + "\n\n";
  for (const DocumentBlock& entry : model.blocks) {
    if (const auto* heading = std::get_if<block::Heading>(&entry)) {
      // Rules are as long as the text's UTF-8 bytes, not its characters.
      const char rule = heading->level <= 1 ? '=' : '-';
      out += '\n';
      out += heading->text;
      out += '\n';
      out.append(std::max<std::size_t>(heading->text.size(), 5), rule);
      out += "\n\n";
    } else if (const auto* paragraph = std::get_if<block::Paragraph>(&entry)) {
      out += paragraph->text;
      out += "\n\n";
    } else if (std::holds_alternative<block::PageBreak>(entry)) {
      out += "\n--- Page Break ---\n\n";
    } else if (const auto* table = std::get_if<block::Table>(&entry)) {
      if (!table->headers.empty()) {
        out += join(table->headers, "\t");
        out += '\n';
        out.append(40, '-');
        out += '\n';
      }
      for (const auto& row : table->rows) {
        out += join(row, "\t");
        out += '\n';
      }
      out += '\n';
    }
  }
  return write_or_fail(path, out, "Failed to write text output: ");
}

CoreResult<void> write_html_document(const DocumentModel& model, const std::string& path) {
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n";
  out += "  <meta charset=\"UTF-8\">\n";
  out += "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
  out += "  <title>" + html_escape(model.title) + "</title>\n";
  out += "  <style>\n";
  for (const auto& [selector, declarations] : kHtmlStyleRules) {
    out += fmt::format("    {} {{ {} }}\n", selector, declarations);
  }
  out += "    ";
  out += kHtmlPrintRule;
  out += "\n  </style>\n</head>\n<body>\n  <div class=\"document-card\">\n";
  for (const DocumentBlock& entry : model.blocks) {
    if (const auto* title = std::get_if<block::Title>(&entry)) {
      out += "    <h1>" + html_escape(title->text) + "</h1>\n";
    } else if (const auto* heading = std::get_if<block::Heading>(&entry)) {
      const char* tag = heading->level <= 1 ? "h2" : "h3";
      out += fmt::format("    <{0}>{1}</{0}>\n", tag, html_escape(heading->text));
    } else if (const auto* paragraph = std::get_if<block::Paragraph>(&entry)) {
      out += "    <p>" + html_escape(paragraph->text) + "</p>\n";
    } else if (std::holds_alternative<block::PageBreak>(entry)) {
      out += "    <hr>\n";
    } else if (const auto* table = std::get_if<block::Table>(&entry)) {
      out += "    <table>\n";
      if (!table->headers.empty()) {
        out += "      <thead><tr>\n";
        for (const auto& header : table->headers) out += "        <th>" + html_escape(header) + "</th>\n";
        out += "      </tr></thead>\n";
      }
      out += "      <tbody>\n";
      for (const auto& row : table->rows) {
        out += "        <tr>\n";
        for (const auto& cell : row) out += "          <td>" + html_escape(cell) + "</td>\n";
        out += "        </tr>\n";
      }
      out += "      </tbody>\n    </table>\n";
    }
  }
  out += "  </div>\n</body>\n</html>\n";
  return write_or_fail(path, out, "Failed to write HTML output: ");
}

CoreResult<void> write_rtf(const DocumentModel& model, const std::string& path) {
  std::string out(kRtfHeader);
  for (const DocumentBlock& entry : model.blocks) {
    if (const auto* title = std::get_if<block::Title>(&entry)) {
      out += "\\fs36\\b\\cf1 " + rtf_escape(title->text) + "\\b0\\fs22\\par\\par\n";
    } else if (const auto* heading = std::get_if<block::Heading>(&entry)) {
      out += "\\fs28\\b\\cf2 " + rtf_escape(heading->text) + "\\b0\\fs22\\par\\par\n";
    } else if (const auto* paragraph = std::get_if<block::Paragraph>(&entry)) {
      out += "\\cf0 " + rtf_escape(paragraph->text) + "\\par\\par\n";
    } else if (std::holds_alternative<block::PageBreak>(entry)) {
      out += "\\page\n";
    } else if (const auto* table = std::get_if<block::Table>(&entry)) {
      if (!table->headers.empty()) out += "\\b " + rtf_joined(table->headers) + "\\b0\\par\n";
      for (const auto& row : table->rows) out += rtf_joined(row) + "\\par\n";
      out += "\\par\n";
    }
  }
  out += "}\n";
  return write_or_fail(path, out, "Failed to write RTF output: ");
}

}  // namespace corvane::documents
