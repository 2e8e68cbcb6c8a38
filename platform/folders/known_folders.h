// Known folders of the current user, in their Linux meaning.
//
// Thread contract: reads the environment; call from any thread while nobody changes it.
#pragma once

#include <filesystem>
#include <optional>

namespace corvane::platform::folders {

// The per-user local application data folder: $XDG_DATA_HOME when it is an absolute path,
// otherwise $HOME/.local/share; nullopt when neither can be determined.
std::optional<std::filesystem::path> local_app_data_dir();

}  // namespace corvane::platform::folders
