// The answer to one request of the web view for the program's own origin: the request URL is
// turned into a key of the AssetTable by a fixed path algorithm (query and fragment cut,
// percent-decoding, "/" and "\" as separators, "." dropped, ".." kept as a plain component
// that matches nothing), with the fall-backs path + ".html", path + "/index.html" and
// finally "index.html"; the content type comes from an HTML-markup check and the extension
// table, never from a general content sniffer.
//
// Thread contract: pure; requests may be answered concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/assets/asset_table.h"

namespace corvane::platform::assets {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  // Header name/value pairs in the order they are sent; Content-Type is among them (the same
  // value as content_type).
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// The content security policy sent with every answer: only our own origin for scripts,
// styles (inline styles allowed), images (plus data: and blob:), nothing else.
extern const char* const kContentSecurityPolicy;

// `origin` is the program's origin without a trailing slash, e.g. "qrv://app".
// Returns the requested path of step 5 through `requested_path` when not null (for tests).
AssetResponse respond(const AssetTable& table, std::string_view origin, std::string_view url,
                      std::string* requested_path = nullptr);

// The key that a URL maps to before any fall-back (for tests and logging).
std::string request_key(std::string_view origin, std::string_view url);

// Content type by the extension table of the requested path ("text/html" when none matches).
std::string content_type_for_path(std::string_view path);

}  // namespace corvane::platform::assets
