// The toolkit-free rules of the file dialogs; see dialogs.h.
#include "platform/dialogs/dialogs.h"

namespace corvane::platform::dialogs {

// Exact match only, so "*.pdf" is not a wildcard here; the glob and default-extension rules both
// rely on this test.
bool is_all_files_extension(std::string_view extension) { return extension == "*" || extension == "*.*"; }

std::string display_pattern(const FileFilter& filter) {
  std::string pattern;
  for (const auto& extension : filter.extensions) {
    // Each extension adds at least "*.", so a non-empty pattern means an entry came before: "pdf",
    // "txt" give "*.pdf;*.txt".
    if (!pattern.empty()) pattern += ';';
    pattern += "*.";
    pattern += extension;
  }
  return pattern;
}

std::vector<FileFilter> listed_filters(const DialogSettings& settings) {
  if (!settings.filters.empty()) return settings.filters;
  return {FileFilter{std::string(kAllFilesLabel), {"*"}}};
}

std::vector<std::string> case_insensitive_globs(const FileFilter& filter) {
  std::vector<std::string> globs;
  globs.reserve(filter.extensions.size());
  for (const auto& extension : filter.extensions) {
    // Must precede the escaping below, which would turn "*" into "*.\*", a pattern for a literal
    // star.
    if (is_all_files_extension(extension)) {
      globs.emplace_back("*");
      continue;
    }
    std::string glob = "*.";
    for (const char c : extension) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        // ASCII cases differ only in bit 0x20: 'P' (0x50) becomes 'p' (0x70), and clearing the bit
        // restores it. "Mp3" gives "*.[mM][pP]3".
        const char lower = static_cast<char>(c | 0x20);
        glob += '[';
        glob += lower;
        glob += static_cast<char>(lower & ~0x20);
        glob += ']';
      } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
        glob += '\\';
        glob += c;
      } else {
        // Non-ASCII bytes are copied as they are, so accented letters stay case-sensitive.
        glob += c;
      }
    }
    globs.push_back(std::move(glob));
  }
  return globs;
}

std::optional<std::string> default_extension(const DialogSettings& settings) {
  if (settings.filters.empty() || settings.filters.front().extensions.empty()) return std::nullopt;
  std::string_view first = settings.filters.front().extensions.front();
  if (is_all_files_extension(first)) return std::nullopt;
  while (!first.empty() && first.front() == '.') first.remove_prefix(1);
  // An extension made only of dots leaves nothing to append.
  if (first.empty()) return std::nullopt;
  return std::string(first);
}

bool has_extension(std::string_view file_name) {
  // Searching from index 1 means ".profile" has no extension, while "notes." counts as having one.
  return file_name.size() > 1 && file_name.find('.', 1) != std::string_view::npos;
}

std::filesystem::path with_default_extension(const std::filesystem::path& chosen,
                                             const std::optional<std::string>& extension) {
  if (!extension) return chosen;
  const std::string name = chosen.filename().native();
  // A path ending in a separator has an empty file name and is returned unchanged.
  if (name.empty() || has_extension(name)) return chosen;
  std::filesystem::path extended = chosen;
  // Only the last component changes: "/tmp/scan" with "pdf" becomes "/tmp/scan.pdf".
  extended.replace_filename(name + "." + *extension);
  return extended;
}

}  // namespace corvane::platform::dialogs
