// The archive commands. inspect_archive lists an archive without extracting anything and
// appends no audit event; extract_archive and create_archive each append one event after
// success, with the answer as its details. An extraction that fails after it placed entries
// appends its event too, outcome "PARTIAL", naming what it left on disk.
#include "app/commands/command_groups.h"
#include "core/archives/archives.h"
#include "core/audit/audit.h"
#include "core/records/archive_records.h"
#include "core/records/json_writer.h"

namespace corvane::commands {

namespace archives = corvane::archives;
using namespace dispatch::rows;
using dispatch::FailedCall;
using dispatch::FailedChange;

namespace {

FailedCall extraction_failure(const CoreError& error, const std::string& path, const std::string& destination,
                              const std::vector<std::string>& written) {
  if (written.empty()) return FailedCall(error.message());
  records::JsonWriter out;
  out.begin_object();
  out.key("error");
  out.string(error.message());
  out.key("destination_dir");
  out.string(destination);
  out.key("entries_written");
  out.begin_array();
  for (const auto& target : written) out.string(target);
  out.end_array();
  out.end_object();
  return FailedCall(error.message(), FailedChange{std::string(corvane::audit::kOutcomePartial), path, out.take()});
}

}  // namespace

std::vector<dispatch::CommandSpec> archive_command_specs() {
  return {
      command("inspect_archive", takes(arg<std::string>("path")),
              [](const std::string& path) { return archives::inspect_archive_by_format(path); }),
      command("extract_archive",
              takes(arg<std::string>("path"), arg<archives::ArchiveExtractionOptions>("options")),
              [](const std::string& path, archives::ArchiveExtractionOptions& options)
                  -> std::expected<archives::ArchiveResult, FailedCall> {
                std::vector<std::string> written;
                const std::string destination = options.destination_dir;
                auto extracted = archives::extract_archive_by_format(path, std::move(options), {}, &written);
                if (extracted) return std::move(*extracted);
                return std::unexpected(extraction_failure(extracted.error(), path, destination, written));
              })
          .audit("ARCHIVE_EXTRACT", [](const archives::ArchiveResult&, const std::string& path,
                                       const archives::ArchiveExtractionOptions&) { return path; }),
      command("create_archive", takes(arg<archives::ArchiveCreateOptions>("options")),
              [](const archives::ArchiveCreateOptions& options) { return archives::create_archive_by_format(options); })
          .audit("ARCHIVE_CREATE", [](const archives::ArchiveResult&, const archives::ArchiveCreateOptions& options) {
            return options.output_archive_path;
          }),
  };
}

}  // namespace corvane::commands
