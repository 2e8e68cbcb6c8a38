// Forwarding: RegularFile and the NUL check live in the file layer (core/files/files.h) now.
// Kept only until the vault and backup modules include the layer themselves.
#pragma once

#include <filesystem>

#include "core/files/files.h"

namespace corvane::hashing {

using files::RegularFile;

inline bool has_nul_byte(const std::filesystem::path& path) { return !files::check_path(path); }

}  // namespace corvane::hashing
