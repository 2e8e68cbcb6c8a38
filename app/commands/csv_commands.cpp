// The CSV commands. inspect_csv reads one file and appends no audit event; deduplicate_csv
// appends one after success, with the source as passed as its resource and the answer as its
// details.
#include "app/commands/command_groups.h"
#include "core/documents/csv.h"
#include "core/records/document_records.h"

namespace corvane::commands {

namespace documents = corvane::documents;
using namespace dispatch::rows;

std::vector<dispatch::CommandSpec> csv_command_specs() {
  return {
      command("inspect_csv", takes(arg<std::string>("path"), optional_arg<std::uint64_t>("previewLimit")),
              [](const std::string& path, const std::optional<std::uint64_t>& preview_limit) {
                return documents::inspect_csv_file(path, preview_limit.value_or(documents::kDefaultCsvPreviewLimit));
              }),
      command("deduplicate_csv", takes(arg<documents::CsvDeduplicateOptions>("options")),
              [](const documents::CsvDeduplicateOptions& options) { return documents::deduplicate_csv_job(options); })
          .audit("CSV_DEDUPLICATE", [](const documents::CsvDeduplicateResult&,
                                       const documents::CsvDeduplicateOptions& options) { return options.source_csv; }),
  };
}

}  // namespace corvane::commands
