// The archive commands. inspect_archive lists an archive without extracting anything and
// appends no audit event; extract_archive and create_archive each append one event after
// success, with the answer as its details. An extraction that fails after it placed entries
// appends its event too, outcome "PARTIAL", naming what it left on disk; one that only made its
// destination folder appends "FAILED".
#include "app/commands/command_groups.h"
#include "app/commands/failed_change.h"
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
                              bool made_destination, const std::vector<std::string>& written) {
  if (written.empty() && !made_destination) return FailedCall(error.message());
  records::JsonWriter out;
  out.begin_object();
  out.key("error");
  out.string(error.message());
  out.key("destination_dir");
  out.string(destination);
  out.key("destination_created");
  out.boolean(made_destination);
  out.key("entries_written");
  out.begin_array();
  for (const auto& target : written) out.string(target);
  out.end_array();
  out.end_object();
  const std::string_view outcome = written.empty() ? corvane::audit::kOutcomeFailed : corvane::audit::kOutcomePartial;
  return FailedCall(error.message(), FailedChange{std::string(outcome), path, out.take()});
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
                const bool destination_existed = node_facts(destination).exists;
                auto extracted = archives::extract_archive_by_format(path, std::move(options), {}, &written);
                if (extracted) return std::move(*extracted);
                const bool made_destination = !destination_existed && node_facts(destination).exists;
                return std::unexpected(
                    extraction_failure(extracted.error(), path, destination, made_destination, written));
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
