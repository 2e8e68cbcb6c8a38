/*
 * Picks the data folder from the environment first and the user's password entry last, without
 * checking that it exists.
 */
#include "platform/folders/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace corvane::platform::folders {

std::optional<std::filesystem::path> local_app_data_dir() {
  // A relative XDG_DATA_HOME is invalid and must be ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  std::string home;
  // An empty or relative HOME fails this test too and falls through to the password entry.
  if (const char* env_home = std::getenv("HOME"); env_home != nullptr && env_home[0] == '/') {
    home = env_home;
  } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr &&
                                                      entry->pw_dir[0] == '/') {
    // Copied at once: later getpwuid calls may overwrite the entry.
    home = entry->pw_dir;
  } else {
    return std::nullopt;
  }
  return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace corvane::platform::folders
