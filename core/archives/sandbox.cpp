// resolve_entry_path_in_sandbox: entry names are judged with the Windows path grammar (an
// archive made on Windows may carry "C:\..." or "\\server\share" names), then joined to the
// host destination with "/".
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "core/archives/archives.h"

namespace corvane::archives {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

struct EntryShape {
  bool has_prefix = false;
  bool verbatim = false;
  bool rooted = false;
  std::vector<std::string_view> pieces;  // the text after prefix and root, split on separators
};

// Length of the text up to the next separator (or the end).
std::size_t piece_length(std::string_view text, bool back_slash_only) {
  std::size_t n = 0;
  while (n < text.size() && !(back_slash_only ? text[n] == '\\' : is_separator(text[n]))) ++n;
  return n;
}

EntryShape parse_windows_path(std::string_view path) {
  EntryShape shape;
  std::string_view rest = path;
  if (path.starts_with("\\\\?\\")) {
    // Verbatim: "\\?\C:", "\\?\UNC\server\share" or "\\?\anything"; always rooted.
    shape.has_prefix = shape.verbatim = shape.rooted = true;
    rest.remove_prefix(4);
    if (rest.starts_with("UNC\\")) {
      rest.remove_prefix(4);
      rest.remove_prefix(piece_length(rest, true));
      if (!rest.empty()) rest.remove_prefix(1);
      rest.remove_prefix(piece_length(rest, true));
    } else if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
      rest.remove_prefix(2);
    } else {
      rest.remove_prefix(piece_length(rest, true));
    }
  } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // Device ("\\.\name") or UNC ("\\server\share"); "/" stands in for "\" here. Always rooted.
    shape.has_prefix = shape.rooted = true;
    rest.remove_prefix(2);
    if (rest.size() >= 2 && rest[0] == '.' && is_separator(rest[1])) {
      rest.remove_prefix(2);
      rest.remove_prefix(piece_length(rest, false));
    } else {
      rest.remove_prefix(piece_length(rest, false));
      if (!rest.empty()) rest.remove_prefix(1);
      rest.remove_prefix(piece_length(rest, false));
    }
  } else if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    shape.has_prefix = true;
    rest.remove_prefix(2);
    shape.rooted = !rest.empty() && is_separator(rest[0]);
  } else {
    shape.rooted = !rest.empty() && is_separator(rest[0]);
  }
  while (!rest.empty()) {
    while (!rest.empty() && (shape.verbatim ? rest[0] == '\\' : is_separator(rest[0]))) rest.remove_prefix(1);
    const std::size_t n = piece_length(rest, shape.verbatim);
    if (n > 0) shape.pieces.push_back(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  return shape;
}

// Components of a host path ("/" only) for the containment check: a root marker, then every
// piece except "." (kept only as the first piece of a relative path).
std::vector<std::string_view> host_components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.push_back("/");
  bool first = true;
  while (!path.empty()) {
    while (!path.empty() && path[0] == '/') path.remove_prefix(1);
    std::size_t n = 0;
    while (n < path.size() && path[n] != '/') ++n;
    if (n > 0) {
      const auto piece = path.substr(0, n);
      if (piece != "." || (first && out.empty())) out.push_back(piece);
      first = false;
    }
    path.remove_prefix(n);
  }
  return out;
}

std::string quoted_message(std::string_view before, std::string_view entry, std::string_view after) {
  std::string text(before);
  text.append(entry);
  text.append(after);
  return text;
}

}  // namespace

CoreResult<std::string> resolve_entry_path_in_sandbox(std::string_view destination, std::string_view entry) {
  const EntryShape shape = parse_windows_path(entry);
  if (shape.has_prefix && shape.rooted)
    return std::unexpected(CoreError::SecurityValidation(
        quoted_message("Archive entry path '", entry, "' is absolute. Extraction rejected for security.")));
  if (shape.has_prefix || shape.rooted)
    return std::unexpected(CoreError::SecurityValidation(
        quoted_message("Forbidden root or prefix detected in archive entry '", entry, "'. Extraction aborted.")));
  for (const auto piece : shape.pieces) {
    if (piece == "..")
      return std::unexpected(CoreError::SecurityValidation(quoted_message(
          "Path traversal attempt '..' detected in archive entry '", entry, "'. Extraction aborted.")));
  }

  std::string target(destination);
  if (!target.empty() && !target.ends_with('/')) target.push_back('/');
  for (const char c : entry) target.push_back(c == '\\' ? '/' : c);

  // Cannot fail for an entry that passed the checks above; kept as the last line of defence.
  const auto target_parts = host_components(target);
  const auto destination_parts = host_components(destination);
  bool contained = target_parts.size() >= destination_parts.size();
  for (std::size_t i = 0; contained && i < destination_parts.size(); ++i)
    contained = target_parts[i] == destination_parts[i];
  if (!contained)
    return std::unexpected(CoreError::SecurityValidation(
        quoted_message("Path resolution escaped destination sandbox for entry '", entry, "'.")));
  return target;
}

}  // namespace corvane::archives
