// The Windows candidate rules. They only build lists of path texts; nothing here touches the
// file system except through WindowsEnv::list_folder.
#include <cctype>

#include "core/discovery/discovery.h"

namespace corvane::discovery::windows {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The cast to unsigned char matters because isalpha is undefined for negative values, which a
// UTF-8 byte can be where char is signed.
bool is_bare_drive(std::string_view folder) {
  return folder.size() == 2 && std::isalpha(static_cast<unsigned char>(folder[0])) != 0 && folder[1] == ':';
}

// Length of a leading drive prefix ("C:"), else 0.
std::size_t drive_prefix_length(std::string_view path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 && path[1] == ':' ? 2 : 0;
}

// The folder above `path`, or nullopt at a root, a bare drive or an empty path. Separators at
// the end are ignored, as Windows path parsing does.
std::optional<std::string> parent_of(std::string_view path) {
  // For "C:\Tools\app\" the prefix is 2 and the rest is "\Tools\app\". Trimming the end gives end
  // 10, the last component starts at cut 7, and dropping its separator gives cut 6, so the first 8
  // characters, "C:\Tools", are returned. A lone relative name such as "app" gives an empty
  // string, whose own parent is nullopt.
  const std::size_t prefix = drive_prefix_length(path);
  std::string_view rest = path.substr(prefix);
  const bool rooted = !rest.empty() && is_separator(rest.front());
  // Keeps the leading separator from being trimmed: the parent of "C:\Tools" is "C:\", not "C:",
  // which on Windows means the current folder of that drive.
  const std::size_t root = rooted ? 1 : 0;
  std::size_t end = rest.size();
  while (end > root && is_separator(rest[end - 1])) end--;
  if (end == root) return std::nullopt;  // nothing but the root (or prefix)
  std::size_t cut = end;
  while (cut > root && !is_separator(rest[cut - 1])) cut--;
  // Drop the separators between the parent and the last component.
  while (cut > root && is_separator(rest[cut - 1])) cut--;
  // cut counts from the start of rest, so the prefix is added back to index into path.
  return std::string(path.substr(0, prefix + cut));
}

std::vector<std::string> path_folders(const WindowsEnv& env) {
  // An unset PATH gives no folders, but a set and empty one gives a single empty folder, which
  // join turns into the bare file name.
  if (!env.path) return {};
  return split_search_path(*env.path);
}

std::vector<std::pair<std::string, bool>> list(const WindowsEnv& env, const std::string& folder) {
  // Calling an empty std::function throws, so a missing callback is treated as an empty folder.
  if (!env.list_folder) return {};
  return env.list_folder(folder);
}

}  // namespace

// Only the ending counts, so a dot elsewhere does not stop the suffix: "tool-1.2" becomes
// "tool-1.2.exe".
std::string executable_name(std::string_view name) {
  if (name.size() >= 4 && name.ends_with(".exe")) return std::string(name);
  return std::string(name) + ".exe";
}

// For C:\a;"C:\b;c"; the entries are C:\a, then C:\b;c with its semicolon kept, then an empty one
// after the last separator.
std::vector<std::string> split_search_path(std::string_view path) {
  std::vector<std::string> entries;
  std::string current;
  bool in_quotes = false;
  for (const char c : path) {
    if (c == '"') {
      in_quotes = !in_quotes;
    } else if (c == ';' && !in_quotes) {
      entries.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next entry is
      // built.
      current.clear();
    } else {
      current += c;
    }
  }
  // The last entry has no separator after it, so it is added here and the result holds at least
  // one entry. A quote left open takes the rest of the text into this entry.
  entries.push_back(std::move(current));
  return entries;
}

std::string join(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (is_separator(folder.back()) || is_bare_drive(folder)) return std::string(folder) + std::string(name);
  return std::string(folder) + "\\" + std::string(name);
}

// PATH comes first here, whereas ffmpeg_binary_candidates puts it last. PATH and package folders
// are tried with both the name as given and its ".exe" form, which are the same text when the name
// already ends in ".exe"; the other places get only the latter.
std::vector<std::string> external_tool_candidates(const WindowsEnv& env, std::string_view name) {
  const std::string exe = executable_name(name);
  std::vector<std::string> out;
  for (const auto& folder : path_folders(env)) {
    out.push_back(join(folder, name));
    out.push_back(join(folder, exe));
  }
  if (env.local_app_data) {
    const std::string& local = *env.local_app_data;
    out.push_back(join(join(local, "Microsoft\\WinGet\\Links"), exe));
    out.push_back(join(join(local, "Microsoft\\WindowsApps"), exe));
    const std::string packages = join(local, "Microsoft\\WinGet\\Packages");
    for (const auto& [entry, is_folder] : list(env, packages)) {
      if (!is_folder) continue;
      const std::string package = join(packages, entry);
      out.push_back(join(package, name));
      out.push_back(join(package, exe));
      out.push_back(join(join(package, "bin"), name));
      out.push_back(join(join(package, "bin"), exe));
      for (const auto& [inner, inner_is_folder] : list(env, package)) {
        (void)inner_is_folder;  // inner entries are not tested for being folders
        const std::string bin = join(join(package, inner), "bin");
        out.push_back(join(bin, name));
        out.push_back(join(bin, exe));
      }
    }
    out.push_back(join(join(local, "Programs"), exe));
  }
  out.push_back(join("C:\\ProgramData\\chocolatey\\bin", exe));
  if (env.user_profile) out.push_back(join(join(*env.user_profile, "scoop\\shims"), exe));
  // The comparison is exact, so "ffmpeg.exe" or "FFmpeg" gets none of the fixed locations below.
  if (name == "ffmpeg") {
    out.push_back("C:\\ffmpeg\\bin\\ffmpeg.exe");
    out.push_back("C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe");
  } else if (name == "pandoc") {
    out.push_back("C:\\Program Files\\Pandoc\\pandoc.exe");
    out.push_back("C:\\Program Files (x86)\\Pandoc\\pandoc.exe");
  } else if (name == "tesseract") {
    out.push_back("C:\\Program Files\\Tesseract-OCR\\tesseract.exe");
    out.push_back("C:\\Program Files (x86)\\Tesseract-OCR\\tesseract.exe");
  } else if (name == "soffice") {
    out.push_back("C:\\Program Files\\LibreOffice\\program\\soffice.exe");
    out.push_back("C:\\Program Files (x86)\\LibreOffice\\program\\soffice.exe");
  }
  return out;
}

// The file name is used as given and no ".exe" is added, so the caller passes the complete name.
// Folders around the running program come first and PATH last.
std::vector<std::string> ffmpeg_binary_candidates(const WindowsEnv& env, std::string_view file_name) {
  const std::string file(file_name);
  std::vector<std::string> out;
  if (env.executable_dir) {
    std::optional<std::string> folder = *env.executable_dir;
    // Covers the program's folder and up to four folders above it, ending early at a root. From
    // "C:\A\B" it visits "C:\A\B", "C:\A" and "C:\", which makes 12 candidates.
    for (int level = 0; level < 5 && folder; level++) {
      out.push_back(join(join(join(*folder, "resources"), "bin"), file));
      out.push_back(join(join(*folder, "bin"), file));
      out.push_back(join(*folder, file));
      out.push_back(join(join(join(join(*folder, "app"), "resources"), "bin"), file));
      folder = parent_of(*folder);
    }
  }
  if (env.local_app_data) {
    // Plain concatenation adds the backslash even when the value is empty or already ends in one,
    // unlike join.
    out.push_back(*env.local_app_data + "\\Programs\\Corvane\\resources\\bin\\" + file);
    out.push_back(*env.local_app_data + "\\Programs\\Corvane\\bin\\" + file);
  }
  out.push_back("C:\\Program Files\\Corvane\\resources\\bin\\" + file);
  out.push_back("C:\\Program Files\\Corvane\\bin\\" + file);
  out.push_back("C:\\ffmpeg\\bin\\" + file);
  out.push_back("C:\\ProgramData\\chocolatey\\bin\\" + file);
  out.push_back("C:\\Program Files\\ffmpeg\\bin\\" + file);
  if (env.local_app_data) {
    out.push_back(join(join(*env.local_app_data, "Microsoft\\WinGet\\Links"), file));
    const std::string packages = join(*env.local_app_data, "Microsoft\\WinGet\\Packages");
    for (const auto& [entry, is_folder] : list(env, packages)) {
      if (!is_folder) continue;
      const std::string package = join(packages, entry);
      out.push_back(join(package, file));
      out.push_back(join(join(package, "bin"), file));
      for (const auto& [inner, inner_is_folder] : list(env, package)) {
        (void)inner_is_folder;
        out.push_back(join(join(join(package, inner), "bin"), file));
      }
    }
  }
  for (const auto& folder : path_folders(env)) out.push_back(join(folder, file));
  return out;
}

// The fixed install folders come before PATH, the reverse of external_tool_candidates for the same
// program.
std::vector<std::string> soffice_candidates(const WindowsEnv& env) {
  std::vector<std::string> out = {"C:\\Program Files\\LibreOffice\\program\\soffice.exe",
                                  "C:\\Program Files (x86)\\LibreOffice\\program\\soffice.exe"};
  for (const auto& folder : path_folders(env)) out.push_back(join(folder, "soffice.exe"));
  return out;
}

std::vector<std::string> pandoc_candidates(const WindowsEnv& env) {
  std::vector<std::string> out = {"C:\\Program Files\\Pandoc\\pandoc.exe",
                                  "C:\\Program Files (x86)\\Pandoc\\pandoc.exe"};
  // An empty LOCALAPPDATA would turn this into a name relative to the working folder.
  if (env.local_app_data && !env.local_app_data->empty()) {
    out.push_back(join(*env.local_app_data, "Pandoc\\pandoc.exe"));
  }
  // Entries keep their PATH order and are not deduplicated, so a folder listed twice gives its
  // candidate twice.
  for (const auto& folder : path_folders(env)) out.push_back(join(folder, "pandoc.exe"));
  return out;
}

}  // namespace corvane::discovery::windows
