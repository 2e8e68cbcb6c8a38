/*
 * Finds external programs by walking an ordered list of folders and probing each for the wanted
 * name; what it learns of the machine comes through the callbacks of a DiscoveryEnv.
 * search_folders builds the list, find_executable returns the first hit, and the detect and locate
 * functions turn hits into status records or a plain yes or no. posix_discovery_env leaves
 * run_version unset, so a caller has to supply it before detect_ffmpeg can report a version.
 * Version answers go through one process-wide cache, where an entry counts only while the file's
 * stamp still matches.
 */
#include "core/discovery/discovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include "core/util/text.h"

namespace corvane::discovery {
namespace {

namespace fs = std::filesystem;

// Folders every search covers after PATH and the install tree.
constexpr const char* kSystemFolders[] = {"/usr/bin", "/usr/local/bin", "/usr/lib/libreoffice/program"};

// Looks at the first character only: "/opt/x" passes, while "bin", "" and "~/bin" fail, since no
// tilde is expanded here.
bool is_absolute_text(std::string_view text) { return !text.empty() && text.front() == '/'; }

std::optional<std::string> path_text_of(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  return util::path_text(*path);
}

// The first "-version" line per executable path, with the stamp the file had before it ran.
struct VersionCache {
  std::mutex mutex;
  struct Entry {
    ExecutableStamp stamp;
    std::optional<std::string> version;
  };
  // Keyed by the path as found, so a link and its target have separate entries even though their
  // stamps are equal.
  std::map<std::string, Entry> entries;
};
VersionCache& version_cache() {
  // Built on first use; the language makes that initialisation safe when several threads arrive
  // together.
  static VersionCache cache;
  return cache;
}

// Calls run_version without testing it, and an empty std::function throws; detect_ffmpeg makes
// that test first.
std::optional<std::string> run_version_line(const DiscoveryEnv& env, const fs::path& ffmpeg) {
  if (const auto output = env.run_version(ffmpeg)) return version_line(*output);
  return std::nullopt;
}

std::optional<std::string> ffmpeg_version(const DiscoveryEnv& env, const fs::path& ffmpeg) {
  const std::optional<ExecutableStamp> stamp = env.stamp_of ? env.stamp_of(ffmpeg) : std::nullopt;
  if (!stamp) return run_version_line(env, ffmpeg);
  VersionCache& cache = version_cache();
  {
    // The lock ends with this block. Two callers that both miss may therefore both run FFmpeg, and
    // the later insert stands.
    std::lock_guard lock(cache.mutex);
    if (const auto found = cache.entries.find(ffmpeg.native());
        found != cache.entries.end() && found->second.stamp == *stamp) {
      return found->second.version;
    }
  }
  // Stamped before the run: a file replaced while it ran is seen as changed by the next call.
  auto version = run_version_line(env, ffmpeg);
  std::lock_guard lock(cache.mutex);
  // Assignment replaces an entry with an outdated stamp; emplace would keep the old one and the
  // cache would miss on every later call.
  cache.entries[ffmpeg.native()] = VersionCache::Entry{*stamp, version};
  return version;
}

}  // namespace

std::optional<ExecutableStamp> executable_stamp(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  ExecutableStamp stamp;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  // Joins seconds and nanoseconds into one count: 2 s and 5 ns become 2000000005. The cast comes
  // before the multiplication so that it is done in 64 bits.
  stamp.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  stamp.changed_ns = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
  return stamp;
}

// A version run already under way can still insert its answer after this returns.
void clear_version_cache_for_tests() {
  VersionCache& cache = version_cache();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
}

DiscoveryEnv posix_discovery_env() {
  DiscoveryEnv env;
  // A variable that is set but empty gives an empty string, not nullopt. The value is copied
  // because a later change to the environment may invalidate getenv's pointer.
  env.get_env = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  env.executable_dir = []() -> std::optional<fs::path> {
    std::error_code ec;
    // The kernel's link names the real binary, so starting the program through a symlink still
    // leads to its install folder.
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
  };
  env.is_executable_file = [](const fs::path& path) {
    struct stat info {};
    // stat, not lstat: the distribution's launchers (/usr/bin/soffice) are links.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // access() alone says yes to root for any file with one execute bit; the bits say the rest.
    return (info.st_mode & 0111) != 0 && ::access(path.c_str(), X_OK) == 0;
  };
  env.opt_libreoffice_folders = [] {
    std::vector<fs::path> folders;
    std::error_code ec;
    // A missing or unreadable /opt sets ec and gives an empty list; an error midway ends the loop
    // with the folders found so far.
    for (fs::directory_iterator it("/opt", ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().native().starts_with("libreoffice")) folders.push_back(it->path() / "program");
    }
    // Directory order on ext4 is hash order; "first found" must not depend on it.
    std::sort(folders.begin(), folders.end());
    return folders;
  };
  env.stamp_of = [](const fs::path& path) { return executable_stamp(path); };
  return env;
}

std::vector<fs::path> search_folders(const DiscoveryEnv& env) {
  std::vector<fs::path> folders;
  if (env.get_env) {
    if (const auto path = env.get_env("PATH")) {
      // The views below point into *path, which lives until the end of this if block.
      std::string_view rest = *path;
      while (true) {
        // "/usr/bin::bin:/opt/x" splits into "/usr/bin", "", "bin" and "/opt/x", of which the
        // first and last are kept. Without a colon, substr takes all that is left.
        const auto colon = rest.find(':');
        const auto entry = rest.substr(0, colon);
        // Empty and relative entries name the working folder or something below it.
        if (is_absolute_text(entry)) folders.emplace_back(entry);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
    }
  }
  if (env.executable_dir) {
    // An empty folder would turn the entries below into paths relative to the working folder.
    if (const auto dir = env.executable_dir(); dir && !dir->empty()) {
      folders.push_back(*dir);
      folders.push_back(*dir / "bin");
      folders.push_back(*dir / "resources" / "bin");
    }
  }
  for (const char* folder : kSystemFolders) folders.emplace_back(folder);
  if (env.opt_libreoffice_folders) {
    for (auto& folder : env.opt_libreoffice_folders()) folders.push_back(std::move(folder));
  }
  if (env.get_env) {
    if (const auto home = env.get_env("HOME"); home && is_absolute_text(*home)) {
      folders.push_back(fs::path(*home) / ".local" / "bin");
    }
  }
  return folders;
}

std::optional<fs::path> find_executable(const DiscoveryEnv& env, std::string_view name) {
  // A name with a separator would leave the trusted folders.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
  if (!env.is_executable_file) return std::nullopt;
  for (const auto& folder : search_folders(env)) {
    // With no "/" in the name, this appends; an absolute name would replace the folder altogether.
    auto candidate = folder / name;
    if (env.is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> locate_ffmpeg_binary(const DiscoveryEnv& env, std::string_view file_name) {
  return find_executable(env, file_name);
}

// The two lookups are independent, so ffmpeg and ffprobe may come from different folders.
FfmpegAdapterStatus detect_ffmpeg(const DiscoveryEnv& env) {
  const auto ffmpeg = locate_ffmpeg_binary(env, "ffmpeg");
  const auto ffprobe = locate_ffmpeg_binary(env, "ffprobe");
  FfmpegAdapterStatus status;
  status.ffmpeg_available = ffmpeg.has_value();
  status.ffmpeg_path = path_text_of(ffmpeg);
  status.ffprobe_available = ffprobe.has_value();
  status.ffprobe_path = path_text_of(ffprobe);
  if (ffmpeg && env.run_version) status.version = ffmpeg_version(env, *ffmpeg);
  return status;
}

OfficeAdapterStatus locate_office_tools(const DiscoveryEnv& env) {
  const auto soffice = find_executable(env, "soffice");
  const auto pandoc = find_executable(env, "pandoc");
  OfficeAdapterStatus status;
  status.libreoffice_available = soffice.has_value();
  status.libreoffice_path = path_text_of(soffice);
  status.pandoc_available = pandoc.has_value();
  status.pandoc_path = path_text_of(pandoc);
  return status;
}

bool locate_external_tool(const DiscoveryEnv& env, std::string_view name) {
  // The named probes come first (they also run FFmpeg once); the general search follows.
  if (name == "ffmpeg") {
    if (detect_ffmpeg(env).ffmpeg_available) return true;
  } else if (name == "ffprobe") {
    if (detect_ffmpeg(env).ffprobe_available) return true;
  } else if (name == "soffice" || name == "libreoffice") {
    if (locate_office_tools(env).libreoffice_available) return true;
  } else if (name == "pandoc") {
    if (locate_office_tools(env).pandoc_available) return true;
  }
  // Of the names handled above, only "libreoffice" is searched here under a name not yet tried,
  // because its branch looks for soffice.
  return find_executable(env, name).has_value();
}

std::optional<std::string> version_line(std::string_view stdout_text) {
  if (stdout_text.empty()) return std::nullopt;
  // The whole output is compared, so a bad byte on a later line also rejects the first.
  if (util::lossy_utf8(stdout_text) != stdout_text) return std::nullopt;
  // Without a line feed the whole text is the line. A blank first line gives an empty string, not
  // nullopt.
  const auto line = stdout_text.substr(0, stdout_text.find('\n'));
  return std::string(util::trim_unicode_space(line));
}

}  // namespace corvane::discovery
