// The embedded-file table and the request responder, over a small table compressed in the
// test: which file a URL is answered with, its content type, the fall-backs, damaged streams
// and the headers every answer carries.

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/assets/asset_table.h"
#include "platform/assets/responder.h"

namespace corvane::platform::assets {
namespace {

constexpr std::string_view kOrigin = "qrv://app";

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  const bool ok = BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, text.size(),
                                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                        out.data()) == BROTLI_TRUE;
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string header(const AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

// Files with contents that name themselves, so an answer tells which file was served.
struct SourceFile {
  std::string key;
  std::string content;
};

class TestTable {
 public:
  explicit TestTable(std::vector<SourceFile> sources) {
    for (const SourceFile& source : sources) {
      keys_.push_back(source.key);
      streams_.push_back(brotli(source.content));
    }
    rebuild();
  }
  // The table points into this object's buffers.
  TestTable(const TestTable&) = delete;
  TestTable& operator=(const TestTable&) = delete;

  // Stores `stream` for `key` in place of the compressed content.
  void replace_stream(std::string_view key, std::vector<std::uint8_t> stream) {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == key) streams_[i] = std::move(stream);
    }
    rebuild();
  }
  const AssetTable& table() const { return table_; }

 private:
  void rebuild() {
    stored_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) stored_.push_back({keys_[i], streams_[i]});
    table_ = AssetTable(stored_);
  }
  std::vector<std::string> keys_;
  std::vector<std::vector<std::uint8_t>> streams_;
  std::vector<StoredAsset> stored_;
  AssetTable table_{{}};
};

const std::string kPage = "<!doctype html>\n<html lang=\"en\"><body>page</body></html>\n";

std::vector<SourceFile> front_end_files() {
  return {
      {"/index.html", kPage},
      {"/assets/index-D0OJafol.css", "/* css */ body{margin:0}"},
      {"/assets/index-AxGyZTFq.js", "/* page script */ import('./core-D9ZGnyhG.js')"},
      {"/assets/core-D9ZGnyhG.js", "/* core */ export const x = 1;"},
      {"/assets/webview-VA3JZldd.js", "/* webview */ export const y = 2;"},
      {"/about.html", "<html><body>about</body></html>"},
      {"/docs/index.html", "<HTML><body>docs</body></HTML>"},
      {"/notes/plain.txt", "plain words"},
      {"/notes/markup.txt", " \n\t<Html lang=\"en\">hello</html>"},
      {"/notes/near-markup.txt", "<abbr>not a page</abbr>"},
      {"/notes/image.svg", "<html >svg that looks like a page</html>"},
      {"/data.json.html", "{\"found\": \"by the .html fall-back\"}"},
  };
}

TEST(AssetsResponder, AnswersEachUrlWithTheRightFileAndType) {
  const TestTable files(front_end_files());
  struct Case {
    std::string url;
    std::string served;  // the content's first characters
    std::string type;
  };
  const std::vector<Case> cases = {
      {"qrv://app/", "<!doctype", "text/html"},
      {"qrv://app", "<!doctype", "text/html"},
      {"qrv://app/index.html", "<!doctype", "text/html"},
      {"qrv://app/index.html?x=1", "<!doctype", "text/html"},
      {"qrv://app/index.html#top", "<!doctype", "text/html"},
      {"qrv://app/assets/core-D9ZGnyhG.js?v=2#frag", "/* core */", "text/javascript"},
      // No such file, no ".html" sibling and no folder index: the page answers.
      {"qrv://app/dashboard", "<!doctype", "text/html"},
      {"qrv://app/dashboard/", "<!doctype", "text/html"},
      {"qrv://app/assets/", "<!doctype", "text/html"},
      {"qrv://app/assets/index-D0OJafol.css", "/* css */", "text/css"},
      {"qrv://app/assets/index-AxGyZTFq.js", "/* page script */", "text/javascript"},
      {"qrv://app/assets/core-D9ZGnyhG.js", "/* core */", "text/javascript"},
      {"qrv://app/assets/webview-VA3JZldd.js", "/* webview */", "text/javascript"},
      // Decoded before the key is formed.
      {"qrv://app/assets%2Fcore-D9ZGnyhG.js", "/* core */", "text/javascript"},
      {"qrv://app/assets/core%2DD9ZGnyhG%2Ejs", "/* core */", "text/javascript"},
      // ".." is never resolved, so it matches nothing and the page answers.
      {"qrv://app/assets/../index.html", "<!doctype", "text/html"},
      {"qrv://app/../index.html", "<!doctype", "text/html"},
      // The page's markup decides its type even where the path ends in ".js".
      {"qrv://app/assets/%2E%2E/assets/core-D9ZGnyhG.js", "<!doctype", "text/html"},
      // Backslashes separate like slashes; empty and "." components vanish.
      {"qrv://app/assets\\core-D9ZGnyhG.js", "/* core */", "text/javascript"},
      {"qrv://app/assets%5Ccore-D9ZGnyhG.js", "/* core */", "text/javascript"},
      {"qrv://app/./assets/./core-D9ZGnyhG.js", "/* core */", "text/javascript"},
      {"qrv://app//assets//core-D9ZGnyhG.js", "/* core */", "text/javascript"},
      // The ".html" sibling and the folder index come before the page.
      {"qrv://app/about", "<html><body>about", "text/html"},
      {"qrv://app/about/", "<html><body>about", "text/html"},
      {"qrv://app/docs", "<HTML><body>docs", "text/html"},
      // The type comes from the requested path, not from the key that was found.
      {"qrv://app/data.json", "{\"found\"", "application/json"},
      // Another origin, or a host that merely starts like ours, is not below our origin.
      {"https://example.com/assets/core-D9ZGnyhG.js", "<!doctype", "text/html"},
      {"qrv://application/assets/core-D9ZGnyhG.js", "<!doctype", "text/html"},
      // Only HTML markup is recognised by content; everything else goes by extension.
      {"qrv://app/notes/plain.txt", "plain words", "text/plain"},
      {"qrv://app/notes/markup.txt", " \n\t<Html", "text/html"},
      {"qrv://app/notes/near-markup.txt", "<abbr>", "text/plain"},
      {"qrv://app/notes/image.svg", "<html >", "image/svg+xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const AssetResponse response = respond(files.table(), kOrigin, c.url);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(text_of(response.body).starts_with(c.served)) << text_of(response.body);
    EXPECT_EQ(response.content_type, c.type);
    EXPECT_EQ(header(response, "Content-Type"), c.type);
  }
}

TEST(AssetsResponder, FormsKeysAndRequestedPathsBeforeFallBacks) {
  const TestTable files(front_end_files());
  struct Case {
    std::string url;
    std::string key;
    std::string requested;
  };
  const std::vector<Case> cases = {
      {"qrv://app/", "/index.html", "index.html"},
      {"qrv://app", "/index.html", "index.html"},
      {"qrv://app/assets%2Fcore-D9ZGnyhG.js", "/assets/core-D9ZGnyhG.js", "assets/core-D9ZGnyhG.js"},
      {"qrv://app/assets/../index.html", "/assets/../index.html", "assets/../index.html"},
      {"qrv://app/a\\b/./c//d/", "/a/b/c/d", "a\\b/./c//d"},
      {"qrv://app/dashboard/", "/dashboard", "dashboard"},
      // A "%" without two hex digits stays; bytes that are not UTF-8 become U+FFFD.
      {"qrv://app/100%25%zz", "/100%%zz", "100%%zz"},
      {"qrv://app/%FFx%C3%A9", "/\xEF\xBF\xBDx\xC3\xA9", "\xEF\xBF\xBDx\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(request_key(kOrigin, c.url), c.key);
    std::string requested;
    respond(files.table(), kOrigin, c.url, &requested);
    EXPECT_EQ(requested, c.requested);
  }
}

TEST(AssetsResponder, ContentTypeFollowsTheLastDotPartOfThePath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.css", "text/css"},         {"a.less", "text/css"},
      {"a.sass", "text/css"},        {"a.styl", "text/css"},
      {"a.csv", "text/csv"},         {"a.html", "text/html"},
      {"favicon.ico", "image/vnd.microsoft.icon"},
      {"a.js", "text/javascript"},   {"a.mjs", "text/javascript"},
      {"a.json", "application/json"}, {"a.jsonld", "application/ld+json"},
      {"a.mp4", "video/mp4"},        {"a.bin", "application/octet-stream"},
      {"a.rtf", "application/rtf"},  {"a.svg", "image/svg+xml"},
      {"a.txt", "text/plain"},       {"archive.tar.gz", "text/html"},
      {"dashboard", "text/html"},    {"v1.2/readme", "text/html"},
      {"a.js.map", "text/html"},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(content_type_for_path(path), type);
  }
}

TEST(AssetsResponder, EveryAnswerCarriesOriginAndSecurityPolicy) {
  const TestTable files(front_end_files());
  for (const char* url : {"qrv://app/", "qrv://app/assets/core-D9ZGnyhG.js", "qrv://app/nowhere"}) {
    SCOPED_TRACE(url);
    const AssetResponse response = respond(files.table(), kOrigin, url);
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "qrv://app");
    EXPECT_EQ(header(response, "Content-Security-Policy"), kContentSecurityPolicy);
  }
  // The page has no inline script, so scripts stay limited to our own files.
  const std::string policy = kContentSecurityPolicy;
  EXPECT_NE(policy.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
}

TEST(AssetsResponder, FailsWith500WhenEvenThePageIsMissing) {
  const TestTable files(std::vector<SourceFile>{{"/assets/core-D9ZGnyhG.js", "export {}"}});
  struct Case {
    std::string url;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"qrv://app/", "asset not found: index.html"},
      {"qrv://app/dashboard/", "asset not found: dashboard"},
      {"qrv://app/assets%2Fmissing.js", "asset not found: assets/missing.js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const AssetResponse response = respond(files.table(), kOrigin, c.url);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_EQ(text_of(response.body), c.body);
    EXPECT_EQ(header(response, "Content-Type"), "text/plain");
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "qrv://app");
    EXPECT_EQ(header(response, "Content-Security-Policy"), kContentSecurityPolicy);
  }
  // A file that is there is still served.
  EXPECT_EQ(respond(files.table(), kOrigin, "qrv://app/assets/core-D9ZGnyhG.js").status, 200);
}

TEST(AssetsResponder, ADamagedStreamCountsAsAMissingFile) {
  TestTable files(front_end_files());
  std::vector<std::uint8_t> cut = brotli(std::string(5000, 'x') + "/* core */");
  cut.resize(cut.size() / 2);
  files.replace_stream("/assets/core-D9ZGnyhG.js", cut);

  EXPECT_EQ(files.table().get("/assets/core-D9ZGnyhG.js"), std::nullopt);
  const AssetResponse response = respond(files.table(), kOrigin, "qrv://app/assets/core-D9ZGnyhG.js");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(text_of(response.body), kPage);

  // With the page itself damaged there is nothing left to answer with.
  files.replace_stream("/index.html", {0x1b, 0x02});
  EXPECT_EQ(respond(files.table(), kOrigin, "qrv://app/").status, 500);
}

TEST(AssetTable, DecodesOnlyCompleteCleanStreams) {
  // Much larger than its stream, so the output buffer has to grow many times.
  std::string large;
  for (int i = 0; i < 200000; ++i) large += "line " + std::to_string(i % 97) + "\n";
  const std::vector<std::uint8_t> large_stream = brotli(large);
  ASSERT_LT(large_stream.size() * 8, large.size());

  std::vector<std::uint8_t> trailing = brotli("abc");
  trailing.push_back(0x00);
  std::vector<std::uint8_t> truncated = large_stream;
  truncated.pop_back();

  struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"large file", large_stream, large},
      {"empty file", brotli(""), std::string()},
      {"small file", brotli("abc"), std::string("abc")},
      {"cut by one byte", truncated, std::nullopt},
      {"no bytes at all", {}, std::nullopt},
      {"not brotli", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, std::nullopt},
      {"bytes after the stream", trailing, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StoredAsset stored[] = {{"/f", c.stream}};
    const AssetTable table(stored);
    const auto bytes = table.get("/f");
    ASSERT_EQ(bytes.has_value(), c.expected.has_value());
    if (bytes) {
      EXPECT_EQ(text_of(*bytes), *c.expected);
    }
  }

  // Keys match whole and exactly.
  const StoredAsset stored[] = {{"/index.html", large_stream}};
  const AssetTable table(stored);
  for (const char* key : {"/index.htm", "index.html", "/INDEX.html", "/index.html/"}) {
    EXPECT_EQ(table.get(key), std::nullopt) << key;
  }
}

TEST(AssetsResponder, PagesAreServedAsValidUtf8) {
  const TestTable files(std::vector<SourceFile>{{"/index.html", "<html>caf\xC3\xA9 \xFF</html>"}, {"/raw.bin", "\xFF\xFE"}});
  EXPECT_EQ(text_of(respond(files.table(), kOrigin, "qrv://app/").body),
            "<html>caf\xC3\xA9 \xEF\xBF\xBD</html>");
  // Other files keep their bytes.
  const AssetResponse raw = respond(files.table(), kOrigin, "qrv://app/raw.bin");
  EXPECT_EQ(raw.body, (std::vector<std::uint8_t>{0xFF, 0xFE}));
  EXPECT_EQ(raw.content_type, "application/octet-stream");
}

}  // namespace
}  // namespace corvane::platform::assets
