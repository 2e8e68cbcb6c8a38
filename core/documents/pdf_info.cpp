// Inspection: page count, encryption, version and the texts of the information dictionary.
#include <exception>
#include <limits>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "core/documents/pdf.h"
#include "core/documents/pdf_io.h"
#include "core/util/text.h"

namespace corvane::documents {

namespace {

// Inspects a PDF by reading it whole into memory, parsing it and filling the result in two stages.
// A failure while taking page count, encryption or version fails the call, while one in the
// information dictionary only leaves texts absent. Texts come out as UTF-8: strings that start
// with a UTF-16BE mark are split into code units, surrogate pairs are joined and each code point
// is encoded, while names and other strings go through the lossy conversion.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // U+20AC gives 0xE0 | 0x2, 0x80 | 0x02 and 0x80 | 0x2C, the bytes E2 82 AC.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16 code units as UTF-8, every unpaired surrogate as U+FFFD.
std::string utf16_text(const std::vector<std::uint16_t>& units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t at = 0; at < units.size(); ++at) {
    const std::uint16_t unit = units[at];
    // The bound on at + 1 comes before the look at the next unit, so a high surrogate at the very
    // end falls to the replacement branch.
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < units.size() && units[at + 1] >= 0xDC00 &&
        units[at + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x3D << 10 = 0xF400, joined with 0x200 to 0xF600, plus 0x10000 = U+1F600.
      // The extra step of the index keeps the low half from being read again as unpaired.
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit - 0xD800) << 10) | (units[at + 1] - 0xDC00)));
      ++at;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint16_t> decode_utf16be(std::string_view bytes) {
  std::vector<std::uint16_t> units;
  units.reserve(bytes.size() / 2);
  // An odd last byte has no partner and is dropped: five bytes give two units.
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    // Without the unsigned casts a byte from 0x80 up would be sign-extended where char is signed,
    // and 00 E9 would become FFE9.
    units.push_back(static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                               static_cast<unsigned char>(bytes[at + 1])));
  }
  return units;
}

// The key is given without its slash. An absent result covers a missing entry and one of another
// type; an empty string is still a text.
std::optional<std::string> pdf_info_text(const QPDFObjectHandle& dictionary, std::string_view key) {
  try {
    QPDFObjectHandle holder = dictionary;
    if (!holder.isDictionary()) return std::nullopt;
    const std::string name = "/" + std::string(key);
    if (!holder.hasKey(name)) return std::nullopt;
    QPDFObjectHandle value = holder.getKey(name);
    // A text held in an object of its own is not an entry's text.
    if (value.isIndirect()) return std::nullopt;
    if (value.isName()) return util::lossy_utf8(std::string_view(value.getName()).substr(1));
    if (!value.isString()) return std::nullopt;
    const std::string bytes = value.getStringValue();
    // The mark is cut off before decoding, so a string of just these two bytes gives an empty
    // text.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
      return utf16_text(decode_utf16be(std::string_view(bytes).substr(2)));
    }
    return util::lossy_utf8(bytes);
  } catch (const std::exception&) {
    // A value qpdf cannot resolve (a damaged object) is no text.
    return std::nullopt;
  }
}

CoreResult<PdfInspection> read_pdf_info(const std::string& path) {
  const auto load_failure = [&](const std::string& cause) {
    return CoreError::Document("Failed to load PDF '" + path + "': " + cause);
  };
  auto source = pdf_io::read_source(path);
  if (!source) {
    // Only a path that holds no regular file is reported as not found; a file that is there but
    // unreadable is a load failure with its cause.
    if (source.error().kind == pdf_io::SourceError::Kind::NotRegular) {
      return std::unexpected(CoreError::NotFound("PDF file not found: " + path));
    }
    return std::unexpected(load_failure(source.error().cause));
  }
  auto document = pdf_io::parse(source->bytes, path);
  if (!document) return std::unexpected(load_failure(document.error()));
  PdfInspection out;
  try {
    QPDF& pdf = *document->pdf;
    // Counts the pages the walk finds rather than trusting the tree's own /Count, and asks for no
    // repair.
    const std::size_t pages = pdf_io::page_list(pdf).pages.size();
    out.page_count = static_cast<std::uint32_t>(std::min<std::size_t>(pages, std::numeric_limits<std::uint32_t>::max()));
    out.is_encrypted = pdf.isEncrypted();
    out.version = pdf.getPDFVersion();
  } catch (const std::exception& failure) {
    // qpdf reads objects lazily: a page tree damaged beyond repair shows only here.
    return std::unexpected(load_failure(failure.what()));
  }
  try {
    QPDFObjectHandle trailer = document->pdf->getTrailer();
    QPDFObjectHandle info = trailer.hasKey("/Info") ? trailer.getKey("/Info") : QPDFObjectHandle::newNull();
    // A missing /Info reads as null here, so it takes the same way as an entry of the wrong type
    // and all eight texts stay absent.
    if (info.isDictionary()) {
      out.title = pdf_info_text(info, "Title");
      out.author = pdf_info_text(info, "Author");
      out.subject = pdf_info_text(info, "Subject");
      out.keywords = pdf_info_text(info, "Keywords");
      out.creator = pdf_info_text(info, "Creator");
      out.producer = pdf_info_text(info, "Producer");
      // Both dates are passed on as the text stored in the file, not parsed.
      out.creation_date = pdf_info_text(info, "CreationDate");
      out.modification_date = pdf_info_text(info, "ModDate");
    }
  } catch (const std::exception&) {
    // An information dictionary qpdf cannot read leaves every text absent.
  }
  return out;
}

}  // namespace corvane::documents
