// Readers of PowerPoint presentations and HTML pages. Slides are taken in the presentation's
// order (by part numbers only when it lists none); HTML is read in its declared charset and
// split at every tag, so inline markup splits a sentence. Also the
// HTML helpers the EPUB reader shares: reference decoding and the removal of scripts, style
// sheets and comments.
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "core/documents/office.h"
#include "core/documents/office_package.h"
#include "core/documents/office_text_internal.h"
#include "core/util/text.h"

namespace corvane::documents {

namespace text_internal {

namespace {

// HTML 4's named character references (and XML's &apos;), in byte order of their names.
constexpr NamedReference kNamedReferences[] = {
    {"AElig", 0xC6}, {"Aacute", 0xC1}, {"Acirc", 0xC2}, {"Agrave", 0xC0}, {"Alpha", 0x391}, {"Aring", 0xC5},
    {"Atilde", 0xC3}, {"Auml", 0xC4}, {"Beta", 0x392}, {"Ccedil", 0xC7}, {"Chi", 0x3A7}, {"Dagger", 0x2021},
    {"Delta", 0x394}, {"ETH", 0xD0}, {"Eacute", 0xC9}, {"Ecirc", 0xCA}, {"Egrave", 0xC8}, {"Epsilon", 0x395},
    {"Eta", 0x397}, {"Euml", 0xCB}, {"Gamma", 0x393}, {"Iacute", 0xCD}, {"Icirc", 0xCE}, {"Igrave", 0xCC},
    {"Iota", 0x399}, {"Iuml", 0xCF}, {"Kappa", 0x39A}, {"Lambda", 0x39B}, {"Mu", 0x39C}, {"Ntilde", 0xD1},
    {"Nu", 0x39D}, {"OElig", 0x152}, {"Oacute", 0xD3}, {"Ocirc", 0xD4}, {"Ograve", 0xD2}, {"Omega", 0x3A9},
    {"Omicron", 0x39F}, {"Oslash", 0xD8}, {"Otilde", 0xD5}, {"Ouml", 0xD6}, {"Phi", 0x3A6}, {"Pi", 0x3A0},
    {"Prime", 0x2033}, {"Psi", 0x3A8}, {"Rho", 0x3A1}, {"Scaron", 0x160}, {"Sigma", 0x3A3}, {"THORN", 0xDE},
    {"Tau", 0x3A4}, {"Theta", 0x398}, {"Uacute", 0xDA}, {"Ucirc", 0xDB}, {"Ugrave", 0xD9}, {"Upsilon", 0x3A5},
    {"Uuml", 0xDC}, {"Xi", 0x39E}, {"Yacute", 0xDD}, {"Yuml", 0x178}, {"Zeta", 0x396}, {"aacute", 0xE1},
    {"acirc", 0xE2}, {"acute", 0xB4}, {"aelig", 0xE6}, {"agrave", 0xE0}, {"alefsym", 0x2135}, {"alpha", 0x3B1},
    {"amp", 0x26}, {"and", 0x2227}, {"ang", 0x2220}, {"apos", 0x27}, {"aring", 0xE5}, {"asymp", 0x2248},
    {"atilde", 0xE3}, {"auml", 0xE4}, {"bdquo", 0x201E}, {"beta", 0x3B2}, {"brvbar", 0xA6}, {"bull", 0x2022},
    {"cap", 0x2229}, {"ccedil", 0xE7}, {"cedil", 0xB8}, {"cent", 0xA2}, {"chi", 0x3C7}, {"circ", 0x2C6},
    {"clubs", 0x2663}, {"cong", 0x2245}, {"copy", 0xA9}, {"crarr", 0x21B5}, {"cup", 0x222A}, {"curren", 0xA4},
    {"dArr", 0x21D3}, {"dagger", 0x2020}, {"darr", 0x2193}, {"deg", 0xB0}, {"delta", 0x3B4}, {"diams", 0x2666},
    {"divide", 0xF7}, {"eacute", 0xE9}, {"ecirc", 0xEA}, {"egrave", 0xE8}, {"empty", 0x2205}, {"emsp", 0x2003},
    {"ensp", 0x2002}, {"epsilon", 0x3B5}, {"equiv", 0x2261}, {"eta", 0x3B7}, {"eth", 0xF0}, {"euml", 0xEB},
    {"euro", 0x20AC}, {"exist", 0x2203}, {"fnof", 0x192}, {"forall", 0x2200}, {"frac12", 0xBD}, {"frac14", 0xBC},
    {"frac34", 0xBE}, {"frasl", 0x2044}, {"gamma", 0x3B3}, {"ge", 0x2265}, {"gt", 0x3E}, {"hArr", 0x21D4},
    {"harr", 0x2194}, {"hearts", 0x2665}, {"hellip", 0x2026}, {"iacute", 0xED}, {"icirc", 0xEE}, {"iexcl", 0xA1},
    {"igrave", 0xEC}, {"image", 0x2111}, {"infin", 0x221E}, {"int", 0x222B}, {"iota", 0x3B9}, {"iquest", 0xBF},
    {"isin", 0x2208}, {"iuml", 0xEF}, {"kappa", 0x3BA}, {"lArr", 0x21D0}, {"lambda", 0x3BB}, {"lang", 0x2329},
    {"laquo", 0xAB}, {"larr", 0x2190}, {"lceil", 0x2308}, {"ldquo", 0x201C}, {"le", 0x2264}, {"lfloor", 0x230A},
    {"lowast", 0x2217}, {"loz", 0x25CA}, {"lrm", 0x200E}, {"lsaquo", 0x2039}, {"lsquo", 0x2018}, {"lt", 0x3C},
    {"macr", 0xAF}, {"mdash", 0x2014}, {"micro", 0xB5}, {"middot", 0xB7}, {"minus", 0x2212}, {"mu", 0x3BC},
    {"nabla", 0x2207}, {"nbsp", 0xA0}, {"ndash", 0x2013}, {"ne", 0x2260}, {"ni", 0x220B}, {"not", 0xAC},
    {"notin", 0x2209}, {"nsub", 0x2284}, {"ntilde", 0xF1}, {"nu", 0x3BD}, {"oacute", 0xF3}, {"ocirc", 0xF4},
    {"oelig", 0x153}, {"ograve", 0xF2}, {"oline", 0x203E}, {"omega", 0x3C9}, {"omicron", 0x3BF}, {"oplus", 0x2295},
    {"or", 0x2228}, {"ordf", 0xAA}, {"ordm", 0xBA}, {"oslash", 0xF8}, {"otilde", 0xF5}, {"otimes", 0x2297},
    {"ouml", 0xF6}, {"para", 0xB6}, {"part", 0x2202}, {"permil", 0x2030}, {"perp", 0x22A5}, {"phi", 0x3C6},
    {"pi", 0x3C0}, {"piv", 0x3D6}, {"plusmn", 0xB1}, {"pound", 0xA3}, {"prime", 0x2032}, {"prod", 0x220F},
    {"prop", 0x221D}, {"psi", 0x3C8}, {"quot", 0x22}, {"rArr", 0x21D2}, {"radic", 0x221A}, {"rang", 0x232A},
    {"raquo", 0xBB}, {"rarr", 0x2192}, {"rceil", 0x2309}, {"rdquo", 0x201D}, {"real", 0x211C}, {"reg", 0xAE},
    {"rfloor", 0x230B}, {"rho", 0x3C1}, {"rlm", 0x200F}, {"rsaquo", 0x203A}, {"rsquo", 0x2019}, {"sbquo", 0x201A},
    {"scaron", 0x161}, {"sdot", 0x22C5}, {"sect", 0xA7}, {"shy", 0xAD}, {"sigma", 0x3C3}, {"sigmaf", 0x3C2},
    {"sim", 0x223C}, {"spades", 0x2660}, {"sub", 0x2282}, {"sube", 0x2286}, {"sum", 0x2211}, {"sup", 0x2283},
    {"sup1", 0xB9}, {"sup2", 0xB2}, {"sup3", 0xB3}, {"supe", 0x2287}, {"szlig", 0xDF}, {"tau", 0x3C4},
    {"there4", 0x2234}, {"theta", 0x3B8}, {"thetasym", 0x3D1}, {"thinsp", 0x2009}, {"thorn", 0xFE}, {"tilde", 0x2DC},
    {"times", 0xD7}, {"trade", 0x2122}, {"uArr", 0x21D1}, {"uacute", 0xFA}, {"uarr", 0x2191}, {"ucirc", 0xFB},
    {"ugrave", 0xF9}, {"uml", 0xA8}, {"upsih", 0x3D2}, {"upsilon", 0x3C5}, {"uuml", 0xFC}, {"weierp", 0x2118},
    {"xi", 0x3BE}, {"yacute", 0xFD}, {"yen", 0xA5}, {"yuml", 0xFF}, {"zeta", 0x3B6}, {"zwj", 0x200D},
    {"zwnj", 0x200C},
};

// Only the text is folded, so the word has to be passed in lower case: "SCRIPT" in the page
// matches "script", but a word given as "Script" could not match. Bytes outside A to Z are
// compared as they are. A word that would run past the end of the text is a mismatch, so callers
// may pass a position close to the end.
bool ascii_iequal(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t index = 0; index < word.size(); ++index) {
    char c = text[at + index];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[index]) return false;
  }
  return true;
}

// Tells a whole tag name from the start of a longer one: after "style", a blank or a slash ends
// the name, while the "d" of "styled" does not. The end of the text counts as an end too, so a tag
// cut off right after its name is still recognised.
bool ends_tag_name(std::string_view text, std::size_t at) {
  if (at >= text.size()) return true;
  const char c = text[at];
  return c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

// The lookup is a binary search, so a new table entry must keep byte order, with upper-case names
// before lower-case ones. The search also gives up when the semicolon is more than 8 bytes past
// the ampersand. The longest names here, such as "thetasym", have exactly 8, so a longer one would
// never be found.
std::string decode_html_references(std::string_view text) {
  return decode_references(text, kNamedReferences, true);
}

// Copies the text through and puts one blank in place of each comment, script element and style
// element. Other tags stay in the result, because the caller still needs them to split or strip
// the text.
std::string drop_html_code(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, lt - pos));
    // compare shortens its range at the end of the text, so a "<" among the last three bytes
    // simply fails to match.
    if (text.compare(lt, 4, "<!--") == 0) {
      const std::size_t end = text.find("-->", lt + 4);
      // The blank keeps the words on both sides apart without ending the paragraph: "one", a
      // comment and "two" come out as "one two".
      out += ' ';
      pos = end == std::string_view::npos ? text.size() : end + 3;
      continue;
    }
    std::string_view closing;
    // The offsets are the "<" plus the length of the name: 1 + 6 for "script", 1 + 5 for "style".
    // The closing text leaves out the ">" because blanks may stand before it.
    if (ascii_iequal(text, lt + 1, "script") && ends_tag_name(text, lt + 7)) closing = "</script";
    else if (ascii_iequal(text, lt + 1, "style") && ends_tag_name(text, lt + 6)) closing = "</style";
    // For any other "<", only that one character is copied here. The rest of the tag follows in
    // the next round as ordinary text, up to the next "<".
    if (closing.empty()) {
      out += '<';
      pos = lt + 1;
      continue;
    }
    // Up to and including the closing tag; an element left open runs to the end.
    std::size_t search = lt + 1;
    std::size_t end = std::string_view::npos;
    // Markup inside a script must not end it early, so only a closing tag with the element's own
    // full name counts. Any other "</" is stepped over by its two characters, which also makes
    // each round move forward.
    while ((search = text.find("</", search)) != std::string_view::npos) {
      if (ascii_iequal(text, search, closing) && ends_tag_name(text, search + closing.size())) {
        end = text.find('>', search);
        break;
      }
      search += 2;
    }
    out += ' ';
    pos = end == std::string_view::npos ? text.size() : end + 1;
  }
  return out;
}

}  // namespace text_internal

namespace {

using detail::start_model;

// The text paragraphs (a:p) of one slide in stored order, each its runs joined as written
// (a line break as a blank), trimmed; empty ones left out.
void slide_paragraphs(const pugi::xml_node& node, std::vector<std::string>& out) {
  // Works down the tree: a paragraph is taken whole and not descended into, while any other
  // element is searched in turn. That is how text inside nested shapes is reached. Results are
  // appended to out, so one list collects the whole slide.
  for (const pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = package::local_name(child.name());
    if (name == "t") {
      // A run outside any paragraph is a paragraph of its own.
      std::string text = trim_whitespace(child.text().get());
      if (!text.empty()) out.push_back(std::move(text));
      continue;
    }
    if (name == "Fallback") continue;  // repeats the text of its first choice
    if (name != "p") {
      slide_paragraphs(child, out);
      continue;
    }
    std::string text;
    // Texts and breaks come from one query, so that a break lands between the runs it separates.
    // Runs are joined with nothing between them, because one word may be spread over several:
    // "Sal" and "es" give "Sales", while "Q1", a break and "Results" give "Q1 Results".
    for (const pugi::xpath_node piece : child.select_nodes(".//*[local-name()='t' or local-name()='br']")) {
      if (package::local_name(piece.node().name()) == "br") {
        text += ' ';
      } else {
        text += piece.node().text().get();
      }
    }
    // Runs of white space inside the paragraph also shrink to one blank, so a break next to a
    // stored blank does not leave two.
    text = collapse_whitespace(text);
    if (!text.empty()) out.push_back(std::move(text));
  }
}

// The code page a page declares in its first 1024 bytes (<meta charset="..."> or
// <meta http-equiv="Content-Type" content="text/html; charset=...">), for the charsets the
// engine decodes; nothing when there is none or it names another.
std::optional<int> declared_code_page(std::string_view bytes) {
  // The names below are compared in lower case, so the head is folded once here. The tag and name
  // views point into this string, which has to outlive them.
  const std::string head = util::ascii_lower(bytes.substr(0, 1024));
  std::size_t at = 0;
  while ((at = head.find("<meta", at)) != std::string::npos) {
    const std::size_t end = head.find('>', at);
    // A tag cut off by the 1024-byte limit has no ">" and is taken up to the end of the head.
    const std::string_view tag = std::string_view(head).substr(at, end == std::string::npos ? std::string::npos : end - at);
    at += 5;
    // Looking for the bare word serves both ways of declaring a charset, since it occurs as an
    // attribute name in one and inside the content value in the other. A tag without it, such as a
    // viewport setting, is passed over.
    const std::size_t key = tag.find("charset");
    if (key == std::string_view::npos) continue;
    std::size_t pos = key + 7;
    while (pos < tag.size() && (tag[pos] == ' ' || tag[pos] == '=' || tag[pos] == '"' || tag[pos] == '\'')) ++pos;
    // The name ends at a quote, blank, semicolon, slash or ">", so it is found whether or not the
    // value is quoted.
    std::size_t stop = pos;
    while (stop < tag.size() && tag[stop] != '"' && tag[stop] != '\'' && tag[stop] != ' ' && tag[stop] != ';' &&
           tag[stop] != '/' && tag[stop] != '>') {
      ++stop;
    }
    std::string_view name = tag.substr(pos, stop - pos);
    // 65001 is the code page number of UTF-8; read_html_document tests for it before choosing a
    // decoder.
    if (name == "utf-8" || name == "utf8") return 65001;
    // Windows-1252 agrees with Latin-1 on all printable characters and adds punctuation such as
    // curly quotes where Latin-1 has control codes. ASCII is a subset of both.
    if (name == "iso-8859-1" || name == "latin1" || name == "us-ascii" || name == "ascii") return 1252;
    // "windows-31j" has to be caught here, as the number check further down would stop at its "j".
    if (name == "shift_jis" || name == "sjis" || name == "windows-31j") return 932;
    if (name == "gb2312" || name == "gbk") return 936;
    if (name == "big5") return 950;
    if (name == "euc-kr" || name == "ks_c_5601-1987") return 949;
    if (name == "macintosh") return 10000;
    // No prefix in this list is the start of another, so at most one fits a name and the loop can
    // stop after it.
    for (std::string_view prefix : {"windows-", "cp", "x-cp", "ibm"}) {
      if (!name.starts_with(prefix)) continue;
      int number = 0;
      const std::string_view digits = name.substr(prefix.size());
      const auto [stop_at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
      // The rest of the name must be a number and nothing else: "windows-1251" gives 1251, while
      // "windows-1251x" or a bare "cp" gives nothing.
      if (error != std::errc() || stop_at != digits.data() + digits.size()) break;
      // A number added here needs its own case in decode_code_page, which reads numbers it does
      // not list as Windows-1252.
      if ((number >= 1250 && number <= 1258) || number == 874 || number == 437 || number == 850 || number == 852 ||
          number == 866) {
        return number;
      }
      break;
    }
    // The first meta tag that mentions a charset decides. If its name is not known, as with
    // "koi8-r", later tags are not consulted.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Builds the model in two steps: first the list of slide parts, then one level-1 heading per
// slide, followed by at most one paragraph with all of its text.
CoreResult<DocumentModel> read_pptx_document(const std::string& path) {
  auto archive = package::Package::open(path);
  if (!archive) {
    if (archive.error().kind == package::OpenError::Kind::Unopenable) {
      return std::unexpected(CoreError::Io("Failed to open PPTX file: " + archive.error().cause));
    }
    // The file could be opened but not used as a package, so the generic reader gets a try instead
    // of the conversion failing.
    return read_generic_document(path);
  }
  DocumentModel model;
  start_model(model, file_stem_title(path, "Presentation"));
  // The slides the presentation lists, in its order; a package whose presentation part lists
  // none (or that has none) is read by part numbers, slide1.xml on, up to the first missing.
  std::vector<std::string> slides;
  auto package_rels = package::relationships(*archive, "");
  if (!package_rels) return std::unexpected(std::move(package_rels.error()));
  const auto* main = package::find_relationship(*package_rels, "officeDocument");
  const std::string presentation_name = main ? main->target : std::string("ppt/presentation.xml");
  // read_xml has three outcomes: an error, an empty result or a document. An empty result is
  // accepted here, because the search by part numbers can still find the slides; for a listed
  // slide it is a failure.
  auto presentation = archive->read_xml(presentation_name);
  if (!presentation) return std::unexpected(std::move(presentation.error()));
  if (*presentation) {
    auto rels = package::relationships(*archive, presentation_name);
    if (!rels) return std::unexpected(std::move(rels.error()));
    // The list holds only relationship ids, so each is looked up in the presentation's
    // relationships to get its part name. The outer loop runs over the list, which keeps the
    // slides in showing order whatever the order of the relationships.
    for (const pugi::xpath_node entry : (*presentation)->select_nodes("//*[local-name()='sldIdLst']/*[local-name()='sldId']")) {
      const std::string_view id = entry.node().attribute("r:id").value();
      for (const auto& rel : *rels) {
        // An id without a matching relationship adds no slide. If that happens to all of them, the
        // list stays empty and the part numbers are used.
        if (rel.id == id && !rel.target.empty()) slides.push_back(rel.target);
      }
    }
  }
  if (slides.empty()) {
    for (std::uint64_t number = 1; archive->locate("ppt/slides/slide" + std::to_string(number) + ".xml"); ++number) {
      slides.push_back("ppt/slides/slide" + std::to_string(number) + ".xml");
    }
  }
  std::uint64_t number = 0;
  for (const std::string& slide : slides) {
    auto xml = archive->read_xml(slide);
    if (!xml) return std::unexpected(std::move(xml.error()));
    if (!*xml) return std::unexpected(CoreError::Document("Damaged document part: " + slide));
    // The number is the position in the list, not the one in the part name: slide7.xml listed
    // first becomes "Slide 1". The heading is added before the text is looked at, so a slide
    // without text keeps its place and its number.
    model.blocks.emplace_back(block::Heading{"Slide " + std::to_string(++number), 1});
    std::vector<std::string> paragraphs;
    slide_paragraphs(**xml, paragraphs);
    if (paragraphs.empty()) continue;
    std::string paragraph;
    // Paragraphs are joined by blanks: "Agenda" and "Budget" become "Agenda Budget". No piece is
    // empty, so no double blanks arise.
    for (const std::string& piece : paragraphs) {
      if (!paragraph.empty()) paragraph += ' ';
      paragraph += piece;
    }
    model.blocks.emplace_back(block::Paragraph{std::move(paragraph)});
  }
  return model;
}

// The order of steps matters: the bytes become UTF-8 first, then scripts and comments go, then
// tags split the text, and references are decoded last, paragraph by paragraph.
CoreResult<DocumentModel> read_html_document(const std::string& path) {
  auto bytes = package::read_whole_file(path, false);
  if (!bytes) return std::unexpected(CoreError::Io("Failed to read HTML file: " + bytes.error()));
  // The page's declared code page holds; a page without one that is not UTF-8 is read as
  // Windows-1252, the encoding HTML readers assume.
  const std::optional<int> declared = declared_code_page(*bytes);
  std::string text;
  // A declared charset other than UTF-8 is followed even when the bytes would also pass as UTF-8.
  if (declared && *declared != 65001) {
    text = text_internal::decode_code_page(*bytes, *declared);
  } else if (util::is_valid_utf8(*bytes)) {
    text = std::move(*bytes);
  } else {
    // If a code page was declared, it can only be UTF-8 at this point, since any other was handled
    // above. Such a page stays UTF-8 despite its malformed bytes and is not reread as
    // Windows-1252.
    text = text_internal::decode_code_page(*bytes, declared ? 65001 : 1252);
  }
  DocumentModel model;
  start_model(model, file_stem_title(path, "HTML Document"));
  // Every tag ends a paragraph; scripts, style sheets and comments are no text; character and
  // entity references are decoded.
  std::string pending;
  // Decoding waits until the tags are gone, so an escaped "&lt;" becomes a literal "<" in the
  // paragraph and is not taken for a tag. It comes before the collapsing, so a blank written as
  // "&#32;" is folded like any other. Neighbouring tags leave nothing pending and add no empty
  // paragraph.
  const auto flush = [&] {
    std::string paragraph = collapse_whitespace(text_internal::decode_html_references(pending));
    if (!paragraph.empty()) model.blocks.emplace_back(block::Paragraph{std::move(paragraph)});
    pending.clear();
  };
  bool inside_tag = false;
  // Scripts must be gone before this loop, or a "<" used as a comparison in one would be taken for
  // the start of a tag. Going byte by byte is enough, as "<" and ">" do not occur inside a
  // multi-byte UTF-8 character.
  for (const char c : text_internal::drop_html_code(text)) {
    if (c == '<') {
      flush();
      inside_tag = true;
    } else if (c == '>') {
      inside_tag = false;
    } else if (!inside_tag) {
      pending += c;
    }
  }
  // Text after the last tag, or a page without tags, has no later "<" to end it and would be lost
  // without this call.
  flush();
  return model;
}

}  // namespace corvane::documents
