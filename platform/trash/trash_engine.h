// The trash engine's table (GIO), as the module qrv_engine_trash.so answers it (see
// core/util/engine_loader.h). The callers use trash.h.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/util/engine_loader.h"
#include "platform/trash/trash.h"

namespace corvane::platform::trash {

inline constexpr std::uint32_t kTrashEngineVersion = 1;

struct TrashEngine {
  util::EngineTableHeader header;
  std::expected<void, std::string> (*move_to_trash)(const std::filesystem::path&);
};

}  // namespace corvane::platform::trash
