// The native file dialogs as the application sees them: what one dialog is asked to show
// (DialogSettings) and the service that shows it (DialogService). The service hides the
// toolkit: the program's implementation lives in the GTK shell (platform/shell/gtk_dialogs.h),
// test programs answer from a script. The free functions below are the rules every
// implementation follows for filters, the "All Files" filter and the default extension.
//
// Thread contract: DialogService calls block until the dialog closes and must be made on a
// worker thread, never on the GTK main thread; any number may be open at once. The free
// functions are pure.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform::dialogs {

// One entry of a dialog's filter list: the label it shows and the extensions it lets
// through, without the dot; "*" (or "*.*") stands for every file.
struct FileFilter {
  std::string label;
  std::vector<std::string> extensions;
};

struct DialogSettings {
  // Label of the window that hosts the calling page; the dialog is modal to it when it
  // still exists, and has no owner otherwise (also when empty).
  std::string owner_window;
  std::optional<std::string> title;
  std::vector<FileFilter> filters;  // in the order the dialog lists them
  std::optional<std::string> proposed_name;  // save dialog only
};

// Every answer is the chosen path(s), or nothing when the user cancelled or the dialog could
// not be created, shown or read. A multiple selection with any item that has no local path
// answers nothing as a whole.
class DialogService {
 public:
  virtual ~DialogService() = default;
  virtual std::optional<std::filesystem::path> open_file(const DialogSettings& settings) = 0;
  virtual std::optional<std::vector<std::filesystem::path>> open_files(const DialogSettings& settings) = 0;
  // Filters and the proposed name play no part in the folder dialog.
  virtual std::optional<std::filesystem::path> pick_folder(const DialogSettings& settings) = 0;
  virtual std::optional<std::filesystem::path> save_file(const DialogSettings& settings) = 0;
};

inline constexpr std::string_view kAllFilesLabel = "All Files";

// Whether an extension stands for every file: "*" and "*.*".
bool is_all_files_extension(std::string_view extension);

// The filter's pattern as the user is shown it: "*." + each extension unchanged, joined by
// ";" ("*" gives "*.*"); empty for a filter without extensions.
std::string display_pattern(const FileFilter& filter);

// The filters a file dialog lists: the given ones in order, or the single "All Files"
// filter (extension "*") when none is given.
std::vector<FileFilter> listed_filters(const DialogSettings& settings);

// Glob patterns for a toolkit whose patterns are case-sensitive: one per extension, in
// order. "*" and "*.*" become "*", which also lets through names without a dot. Every other
// extension becomes "*." + the extension with each ASCII letter written as "[xX]" and the
// glob characters * ? [ ] \ escaped, so "pdf" matches "scan.PDF" as well.
std::vector<std::string> case_insensitive_globs(const FileFilter& filter);

// The default extension: the first filter's first extension, without leading dots. None
// when there is no filter, the first filter has no extensions, or its first extension
// stands for every file (there is no one extension to add then).
std::optional<std::string> default_extension(const DialogSettings& settings);

// Whether a file name already has an extension: a "." after its first character.
bool has_extension(std::string_view file_name);

// The chosen save path with "." + `extension` added to its file name when that name has
// no extension yet; unchanged otherwise or without an extension.
std::filesystem::path with_default_extension(const std::filesystem::path& chosen,
                                             const std::optional<std::string>& extension);

}  // namespace corvane::platform::dialogs
