// Answers the web view's requests for our own origin from the AssetTable. A URL becomes a
// key by a fixed algorithm: cut query and fragment, strip the origin and one trailing "/",
// percent-decode, then rebuild the path from its components ("/" and "\" both separate,
// empty and "." components vanish, ".." is kept as a plain component so it can never climb
// out and simply matches nothing). Misses fall back to path + ".html", path + "/index.html"
// and finally the page itself, so any address below the origin shows the page. The content
// type is decided by an HTML-markup check and the extension table only: a general sniffer
// could hand a script or style sheet a type that the web view refuses for modules.
//
// Thread contract: pure apart from logging; requests may be answered concurrently.

#include "platform/assets/responder.h"

#include <array>
#include <cctype>
#include <memory>

#include "core/util/log.h"
#include "core/util/text.h"

namespace corvane::platform::assets {

const char* const kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
    "frame-src 'none'; form-action 'none'";

namespace {

constexpr std::string_view kIndex = "index.html";

std::shared_ptr<spdlog::logger> logger() { return corvane::log::get("corvane::platform::assets"); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return corvane::util::lossy_utf8(bytes);
}

// The requested path of a URL, without its leading "/" ("index.html" for the page itself).
std::string requested_path_of(std::string_view origin, std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));

  std::string_view path;
  if (url.starts_with(origin)) {
    path = url.substr(origin.size());
    // "qrv://application" does not lie below "qrv://app".
    if (!path.empty() && path.front() != '/') path = {};
  }
  if (path.ends_with('/')) path.remove_suffix(1);

  std::string decoded = percent_decode(path);
  if (decoded.empty()) return std::string(kIndex);
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

// The table key of a path: "/" + its components joined by "/".
std::string key_of(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

bool is_html_whitespace(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// The HTML patterns of the usual browser sniffing rules: after leading whitespace, one of
// these openings (letters in any case) followed by a space or ">".
bool looks_like_html(std::span<const std::uint8_t> body) {
  static constexpr std::array<std::string_view, 17> kOpenings = {
      "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1",    "<div",
      "<font",          "<table", "<a",   "<style",  "<title",  "<b",     "<body",
      "<br",            "<p",    "<!--"};
  std::size_t start = 0;
  while (start < body.size() && is_html_whitespace(body[start])) ++start;
  const std::span<const std::uint8_t> rest = body.subspan(start);

  for (const std::string_view opening : kOpenings) {
    if (rest.size() <= opening.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < opening.size() && same; ++i) {
      same = std::tolower(rest[i]) == static_cast<unsigned char>(opening[i]);
    }
    const std::uint8_t next = rest[opening.size()];
    if (same && (next == ' ' || next == '>')) return true;
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> common_headers(std::string_view origin,
                                                                std::string_view content_type) {
  return {
      {"Access-Control-Allow-Origin", std::string(origin)},
      {"Content-Type", std::string(content_type)},
      {"Content-Security-Policy", kContentSecurityPolicy},
  };
}

}  // namespace

std::string content_type_for_path(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  const std::string_view ext = path.substr(dot + 1);

  struct Entry {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr std::array<Entry, 16> kTable = {{
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  for (const Entry& entry : kTable) {
    if (entry.ext == ext) return std::string(entry.type);
  }
  return "text/html";
}

std::string request_key(std::string_view origin, std::string_view url) {
  return key_of(requested_path_of(origin, url));
}

AssetResponse respond(const AssetTable& table, std::string_view origin, std::string_view url,
                      std::string* requested_path) {
  const std::string path = requested_path_of(origin, url);
  if (requested_path != nullptr) *requested_path = path;

  // The path itself, then the ".html" sibling, the folder index and finally the page.
  const std::array<std::string, 4> tried = {path, path + ".html", path + "/index.html",
                                            std::string(kIndex)};
  std::optional<std::vector<std::uint8_t>> bytes;
  std::string key;
  for (std::size_t i = 0; i < tried.size(); ++i) {
    key = key_of(tried[i]);
    bytes = table.get(key);
    if (bytes) break;
    if (i + 1 < tried.size()) {
      logger()->debug("asset {} not found, trying {}", tried[i], tried[i + 1]);
    }
  }

  if (!bytes) {
    const std::string error = "asset not found: " + path;
    logger()->error("{}", error);
    AssetResponse response;
    response.status = 500;
    response.content_type = "text/plain";
    response.headers = common_headers(origin, response.content_type);
    response.body.assign(error.begin(), error.end());
    return response;
  }

  // Pages are served as valid UTF-8 text.
  if (key.ends_with(".html")) {
    const std::string text = corvane::util::lossy_utf8(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    bytes->assign(text.begin(), text.end());
  }

  AssetResponse response;
  response.status = 200;
  response.content_type = !path.ends_with(".svg") && looks_like_html(*bytes)
                              ? std::string("text/html")
                              : content_type_for_path(path);
  response.headers = common_headers(origin, response.content_type);
  response.body = std::move(*bytes);
  return response;
}

}  // namespace corvane::platform::assets
