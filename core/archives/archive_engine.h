// The archive engine's table (libarchive and libzip: inspection, extraction, creation), as the
// module qrv_engine_archive.so answers it (see core/util/engine_loader.h). The callers use
// archives.h.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/archives/archives.h"
#include "core/util/engine_loader.h"

namespace corvane::archives {

inline constexpr std::uint32_t kArchiveEngineVersion = 1;

struct ArchiveEngine {
  util::EngineTableHeader header;
  CoreResult<ArchiveSummary> (*inspect_archive_by_format)(std::string_view);
  CoreResult<ArchiveResult> (*extract_archive_by_format)(std::string_view, ArchiveExtractionOptions, std::stop_token,
                                                         std::vector<std::string>*);
  CoreResult<ArchiveResult> (*create_archive_by_format)(const ArchiveCreateOptions&, std::stop_token);
};

}  // namespace corvane::archives
