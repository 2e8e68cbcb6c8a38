// The archive engine's functions in a program that loads qrv_engine_archive.so on first use.
#include "core/archives/archive_engine.h"

namespace corvane::archives {
namespace {

// constinit sets this up at compile time, so a call from another file's static initialiser already
// finds it constructed.
constinit util::EngineModule<ArchiveEngine> archive_engine("archive", "qrv_engine_archive.so", "qrv_engine_archive_v1",
                                                           kArchiveEngineVersion);

}  // namespace

// Has the same name and signature as the function in the module's table, so linking both into one
// binary would define it twice.
CoreResult<ArchiveSummary> inspect_archive_by_format(std::string_view path) {
  return archive_engine.call(&ArchiveEngine::inspect_archive_by_format, path);
}
CoreResult<ArchiveResult> extract_archive_by_format(std::string_view path, ArchiveExtractionOptions options,
                                                    std::stop_token token, std::vector<std::string>* written) {
  // The by-value options and token are given up here; written goes on as the caller's own pointer.
  return archive_engine.call(&ArchiveEngine::extract_archive_by_format, path, std::move(options), std::move(token),
                             written);
}
CoreResult<ArchiveResult> create_archive_by_format(const ArchiveCreateOptions& options, std::stop_token token) {
  return archive_engine.call(&ArchiveEngine::create_archive_by_format, options, std::move(token));
}

}  // namespace corvane::archives
