// Build-time tool: turns the front end's build output into the C++ source of the program's
// AssetTable. It checks that the output is exactly the page and its four tagged assets
// (index.html, assets/index-TAG.css, assets/index-TAG.js, assets/core-TAG.js,
// assets/webview-TAG.js, each TAG eight characters) and that the page names its script and
// style sheet and the script names both shell modules, so that a changed bundler setup
// fails the build instead of shipping a page that cannot load. Each file is stored as one
// Brotli stream (quality 11, window bits 22), checked by decoding it again.
//
//   qrv_embed_assets DIST_DIR OUTPUT_CPP
//
// The output is rewritten only when its text changes, so an unchanged front end does not
// recompile the program. Single-threaded; exits 1 with a message on any failure.

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Failure {
  std::string message;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot read " + path.string()};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The role of each expected file, by the pattern of its path inside the output folder.
struct Expected {
  const char* role;
  std::regex pattern;
};

const std::vector<Expected>& expected_files() {
  static const std::vector<Expected> files = {
      {"page", std::regex(R"(index\.html)")},
      {"style sheet", std::regex(R"(assets/index-[A-Za-z0-9_-]{8}\.css)")},
      {"page script", std::regex(R"(assets/index-[A-Za-z0-9_-]{8}\.js)")},
      {"core module", std::regex(R"(assets/core-[A-Za-z0-9_-]{8}\.js)")},
      {"webview module", std::regex(R"(assets/webview-[A-Za-z0-9_-]{8}\.js)")},
  };
  return files;
}

// Every regular file below `dist` by its "/"-separated relative path; anything that is not a
// folder or a regular file is an error.
std::vector<std::string> list_files(const fs::path& dist) {
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) throw Failure{"no front-end build output at " + dist.string()};
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::file_status status = it->symlink_status();
    if (fs::is_directory(status)) continue;
    const std::string relative = it->path().lexically_relative(dist).generic_string();
    if (!fs::is_regular_file(status)) throw Failure{"not a regular file in the build output: " + relative};
    files.push_back(relative);
  }
  if (ec) throw Failure{"cannot list " + dist.string() + ": " + ec.message()};
  std::ranges::sort(files);
  return files;
}

// Role → relative path, after checking that the files are exactly the expected five.
std::map<std::string, std::string> match_files(const std::vector<std::string>& files) {
  std::map<std::string, std::string> by_role;
  std::vector<std::string> unexpected;
  for (const std::string& file : files) {
    bool matched = false;
    for (const Expected& expected : expected_files()) {
      if (!std::regex_match(file, expected.pattern)) continue;
      if (by_role.contains(expected.role)) {
        throw Failure{"two files for the " + std::string(expected.role) + ": " + by_role[expected.role] +
                      " and " + file};
      }
      by_role[expected.role] = file;
      matched = true;
      break;
    }
    if (!matched) unexpected.push_back(file);
  }
  std::string problems;
  for (const std::string& file : unexpected) problems += "\n  unexpected file: " + file;
  for (const Expected& expected : expected_files()) {
    if (!by_role.contains(expected.role)) problems += "\n  missing: the " + std::string(expected.role);
  }
  if (!problems.empty()) {
    throw Failure{"the front-end build output must be exactly index.html and assets/index-TAG.css, "
                  "assets/index-TAG.js, assets/core-TAG.js, assets/webview-TAG.js:" +
                  problems};
  }
  return by_role;
}

void require_reference(const std::string& text, const std::string& in_file, const std::string& reference) {
  if (text.find(reference) == std::string::npos) {
    throw Failure{in_file + " does not reference " + reference};
  }
}

std::string file_name(const std::string& relative) { return fs::path(relative).filename().string(); }

std::vector<std::uint8_t> compress(const std::string& bytes, const std::string& name) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = out.size();
  const BROTLI_BOOL ok = BrotliEncoderCompress(
      11, 22, BROTLI_MODE_TEXT, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
      out.data());
  if (ok != BROTLI_TRUE) throw Failure{"Brotli compression failed for " + name};
  out.resize(size);

  std::string check(bytes.size(), '\0');
  std::size_t check_size = check.size();
  if (BrotliDecoderDecompress(out.size(), out.data(), &check_size,
                              reinterpret_cast<std::uint8_t*>(check.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      check_size != bytes.size() || check != bytes) {
    throw Failure{"Brotli stream of " + name + " does not decode to the file"};
  }
  return out;
}

std::string generate(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& assets) {
  std::ostringstream out;
  out << "// Generated by qrv_embed_assets from the front end's build output; do not edit.\n"
         "// The program's embedded front-end files, each one Brotli stream.\n\n"
         "#include <cstdint>\n\n"
         "#include \"platform/assets/asset_table.h\"\n\n"
         "namespace corvane::platform::assets {\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const auto& [key, stream] = assets[i];
    out << "// " << key << "\n";
    out << "constexpr std::uint8_t kFile" << i << "[" << stream.size() << "] = {";
    for (std::size_t b = 0; b < stream.size(); ++b) {
      if (b % 20 == 0) out << "\n   ";
      char byte[8];
      std::snprintf(byte, sizeof byte, " 0x%02x,", stream[b]);
      out << byte;
    }
    out << "\n};\n\n";
  }
  out << "constexpr StoredAsset kFiles[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "    {\"" << assets[i].first << "\", kFile" << i << "},\n";
  }
  out << "};\n\n}  // namespace\n\n"
         "const AssetTable& embedded_assets() {\n"
         "  static const AssetTable table(kFiles);\n"
         "  return table;\n"
         "}\n\n"
         "}  // namespace corvane::platform::assets\n";
  return out.str();
}

void write_if_changed(const fs::path& output, const std::string& text) {
  std::error_code ec;
  if (fs::exists(output, ec)) {
    std::ifstream in(output, std::ios::binary);
    const std::string old{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (old == text) return;
  }
  fs::create_directories(output.parent_path(), ec);
  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw Failure{"cannot write " + temporary.string()};
  }
  fs::rename(temporary, output, ec);
  if (ec) throw Failure{"cannot replace " + output.string() + ": " + ec.message()};
}

void run(const fs::path& dist, const fs::path& output) {
  const std::map<std::string, std::string> by_role = match_files(list_files(dist));

  const std::string page = read_file(dist / "index.html");
  require_reference(page, "index.html", "/" + by_role.at("page script"));
  require_reference(page, "index.html", "/" + by_role.at("style sheet"));
  const std::string script = read_file(dist / by_role.at("page script"));
  require_reference(script, by_role.at("page script"), "./" + file_name(by_role.at("core module")));
  require_reference(script, by_role.at("page script"), "./" + file_name(by_role.at("webview module")));

  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> assets;
  for (const auto& [role, relative] : by_role) {
    assets.emplace_back("/" + relative, compress(read_file(dist / relative), relative));
  }
  std::ranges::sort(assets, {}, &std::pair<std::string, std::vector<std::uint8_t>>::first);
  write_if_changed(output, generate(assets));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qrv_embed_assets DIST_DIR OUTPUT_CPP\n");
    return 2;
  }
  try {
    run(argv[1], argv[2]);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "qrv_embed_assets: %s\n", failure.message.c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qrv_embed_assets: %s\n", error.what());
    return 1;
  }
  return 0;
}
