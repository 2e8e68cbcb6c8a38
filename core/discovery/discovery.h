// External-tool discovery: whether FFmpeg/ffprobe, LibreOffice (soffice), Pandoc and Tesseract
// are installed, and where. Every call searches again, so a program installed or removed
// between two calls shows in the second answer. Only the first line of "ffmpeg -version" is
// remembered, per executable: by its path and its stamp (device, inode, size, modification
// and change times), so a changed or replaced FFmpeg is run again.
//
// On this system discovery runs what it finds (ffmpeg -version), so the Linux search looks
// only in trusted places, in this order: the absolute entries of PATH (empty and relative
// entries skipped: they mean the working folder); the program's own install tree (its folder
// X, X/bin, X/resources/bin, never folders above X); /usr/bin, /usr/local/bin,
// /usr/lib/libreoffice/program, /opt/libreoffice*/program (sorted); ~/.local/bin when HOME is
// set, non-empty and absolute. A candidate counts only when it is a regular file with the
// execute bit, links followed. Names carry no ".exe".
//
// The Windows candidate rules (".exe" names, ';' search paths with quotes, LOCALAPPDATA,
// USERPROFILE, WinGet, chocolatey, scoop and the fixed C:\ folders) are kept as pure functions
// that only build candidate lists; they are never probed on this system.
//
// Thread contract: the version cache is the only shared state (one mutex, held only to look up
// or insert, never while FFmpeg runs); calls may run concurrently. The functions block while
// they query the file system and, for detect_ffmpeg, while FFmpeg runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::discovery {

struct FfmpegAdapterStatus {
  bool ffmpeg_available = false;
  std::optional<std::string> ffmpeg_path;
  bool ffprobe_available = false;
  std::optional<std::string> ffprobe_path;
  std::optional<std::string> version;
  friend bool operator==(const FfmpegAdapterStatus&, const FfmpegAdapterStatus&) = default;
};

struct OfficeAdapterStatus {
  bool libreoffice_available = false;
  std::optional<std::string> libreoffice_path;
  bool pandoc_available = false;
  std::optional<std::string> pandoc_path;
  friend bool operator==(const OfficeAdapterStatus&, const OfficeAdapterStatus&) = default;
};

// What tells one executable file from another at one path. A changed or replaced file has
// another stamp; the inode and the change time count as well as the size and modification
// time because a package manager gives a file the modification time it had in the package.
struct ExecutableStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const ExecutableStamp&, const ExecutableStamp&) = default;
};
// The stamp of the file `path` names, links followed; nullopt when it cannot be read.
std::optional<ExecutableStamp> executable_stamp(const std::filesystem::path& path);

// What discovery reads of the machine. posix_discovery_env() fills every member but
// `run_version`, which the platform layer supplies (platform/discovery).
struct DiscoveryEnv {
  // An environment variable's value; nullopt when unset.
  std::function<std::optional<std::string>(const std::string& name)> get_env;
  // The folder of the running program; nullopt when unknown.
  std::function<std::optional<std::filesystem::path>()> executable_dir;
  // A regular file with the execute bit, links followed.
  std::function<bool(const std::filesystem::path&)> is_executable_file;
  // The folders matching /opt/libreoffice*/program, sorted.
  std::function<std::vector<std::filesystem::path>()> opt_libreoffice_folders;
  // Standard output of `program -version` with a time limit; nullopt when it could not be
  // started, was killed at the limit, or could not be waited for.
  std::function<std::optional<std::string>(const std::filesystem::path& program)> run_version;
  // The stamp of an executable (executable_stamp); unset or nullopt: the "-version" answer of
  // that file is neither taken from nor put into the cache.
  std::function<std::optional<ExecutableStamp>(const std::filesystem::path&)> stamp_of;
};
DiscoveryEnv posix_discovery_env();

// The trusted folders in search order (see above).
std::vector<std::filesystem::path> search_folders(const DiscoveryEnv& env);
// The first executable `name` in the search folders.
std::optional<std::filesystem::path> find_executable(const DiscoveryEnv& env, std::string_view name);

bool locate_external_tool(const DiscoveryEnv& env, std::string_view name);
std::optional<std::filesystem::path> locate_ffmpeg_binary(const DiscoveryEnv& env, std::string_view file_name);
// Runs the found FFmpeg with "-version" unless the cache holds the answer of that file with
// its present stamp (an absent version, after a run that could not start or timed out, is
// kept like any other answer).
FfmpegAdapterStatus detect_ffmpeg(const DiscoveryEnv& env);
// Forgets every remembered "-version" answer (tests only).
void clear_version_cache_for_tests();
OfficeAdapterStatus locate_office_tools(const DiscoveryEnv& env);

// The first line of FFmpeg's standard output, trimmed of Unicode white space; nullopt when
// the output is empty or not valid UTF-8.
std::optional<std::string> version_line(std::string_view stdout_text);

namespace windows {

// What the Windows rules read; nullopt stands for unset or not valid Unicode.
struct WindowsEnv {
  std::optional<std::string> path;           // PATH
  std::optional<std::string> local_app_data;  // LOCALAPPDATA
  std::optional<std::string> user_profile;    // USERPROFILE
  std::optional<std::string> executable_dir;  // folder of the running program
  // Entries of a folder in listed order with whether each is a folder; empty when unlistable.
  std::function<std::vector<std::pair<std::string, bool>>(const std::string& folder)> list_folder;
};

// N, or N + ".exe" unless N ends in ".exe" (lower case).
std::string executable_name(std::string_view name);
// Split by ';' with double-quote grouping; quotes dropped; empty entries kept.
std::vector<std::string> split_search_path(std::string_view path);
// Backslash join; onto an empty folder gives the bare name; no extra separator after '\', '/'
// or a bare drive "C:".
std::string join(std::string_view folder, std::string_view name);

// Candidate lists in search order.
std::vector<std::string> external_tool_candidates(const WindowsEnv& env, std::string_view name);
std::vector<std::string> ffmpeg_binary_candidates(const WindowsEnv& env, std::string_view file_name);
std::vector<std::string> soffice_candidates(const WindowsEnv& env);
std::vector<std::string> pandoc_candidates(const WindowsEnv& env);

}  // namespace windows

}  // namespace corvane::discovery
