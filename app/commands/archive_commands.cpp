// The archive commands. inspect_archive lists an archive without extracting anything and
// appends no audit event; extract_archive and create_archive each append one event after
// success, with the answer as its details.
#include "app/commands/command_groups.h"
#include "core/archives/archives.h"
#include "core/records/archive_records.h"

namespace corvane::commands {

namespace archives = corvane::archives;
using namespace dispatch::rows;

std::vector<dispatch::CommandSpec> archive_command_specs() {
  return {
      command("inspect_archive", takes(arg<std::string>("path")),
              [](const std::string& path) { return archives::inspect_archive_by_format(path); }),
      command("extract_archive",
              takes(arg<std::string>("path"), arg<archives::ArchiveExtractionOptions>("options")),
              [](const std::string& path, archives::ArchiveExtractionOptions& options) {
                return archives::extract_archive_by_format(path, std::move(options));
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
