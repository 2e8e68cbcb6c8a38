// The CSV commands. inspect_csv reads one file and appends no audit event; deduplicate_csv
// appends one after success, with the source as passed as its resource and the answer as its
// details.
#include <limits>

#include "app/commands/command_groups.h"
#include "core/documents/csv.h"
#include "core/records/document_records.h"

namespace corvane::commands {

namespace documents = corvane::documents;
using namespace dispatch::rows;

namespace {

// An optional unsigned count of platform size: read like a u64, its error texts name "usize".
struct OptionalUsizeArg {
  using Value = std::optional<std::uint64_t>;
  std::string_view key;
  records::ReadResult<Value> take(const records::ArgObject& args, std::string_view command) const {
    return records::take_optional(args, command, key, [](const records::Json& value) {
      return records::read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "usize");
    });
  }
};

}  // namespace

std::vector<dispatch::CommandSpec> csv_command_specs() {
  return {
      command("inspect_csv", takes(arg<std::string>("path"), OptionalUsizeArg{.key = "previewLimit"}),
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
