// The one exported symbol of qrv_engine_archive.so.
#include "core/archives/archive_engine.h"

namespace corvane::archives {
namespace {

// A function pointer added to ArchiveEngine changes the size recorded here by itself, while
// kArchiveEngineVersion moves only by hand.
constexpr ArchiveEngine kArchiveEngine{
    .header = {kArchiveEngineVersion, sizeof(ArchiveEngine)},
    .inspect_archive_by_format = &inspect_archive_by_format,
    .extract_archive_by_format = &extract_archive_by_format,
    .create_archive_by_format = &create_archive_by_format,
};

}  // namespace
}  // namespace corvane::archives

// Must equal the symbol string in archive_engine_forward.cpp, suffix included.
QRV_ENGINE_ENTRY(qrv_engine_archive_v1, corvane::archives::kArchiveEngine)
