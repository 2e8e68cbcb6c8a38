// The forensic recovery commands: acquire_disk_image, carve_disk_image and
// extract_carved_candidates. Each runs its engine to the end inside its own task (no job row,
// no cancellation token) and, after success, appends one audit event whose details are the
// answer: "DISK_ACQUISITION" on the destination image, "FORENSIC_CARVE" on the source,
// "CARVE_EXTRACTION" on the destination folder, each as the options gave it.
// A failed acquisition that left its image created, truncated or holding data appends its
// event too: "PARTIAL" when the image holds data, "FAILED" when it was only created or
// emptied, with the image's state in the details. A failed extraction that left files in its
// folder appends "PARTIAL" with their names.
#include "app/commands/command_groups.h"
#include "app/commands/failed_change.h"
#include "core/audit/audit.h"
#include "core/records/json_writer.h"
#include "core/records/recovery_records.h"
#include "core/recovery/acquisition.h"
#include "core/recovery/carver.h"

namespace corvane::commands {

namespace recovery = corvane::recovery;
using namespace dispatch::rows;

namespace {

// The failure of an acquisition, with its change when the image at the destination is not
// what it was before the run: "PARTIAL" when the image left behind holds data (bytes of this
// run, or a resumed prefix), "FAILED" when it was created or emptied and holds none.
FailedCall acquisition_failure(const CoreError& error, const std::string& destination, const NodeFacts& before,
                               std::uint64_t bytes_reported) {
  const NodeFacts after = node_facts(destination);
  const bool regular_after = after.exists && S_ISREG(after.facts.st_mode);
  const auto size_of = [](const NodeFacts& node) { return static_cast<std::uint64_t>(node.facts.st_size); };
  const bool changed = regular_after && node_changed(before, after);
  if (!changed) return FailedCall(error.message());
  records::JsonWriter out;
  out.begin_object();
  out.key("error");
  out.string(error.message());
  out.key("destination_path");
  out.string(destination);
  out.key("destination_existed");
  out.boolean(before.exists);
  out.key("image_bytes_on_disk");
  out.u64(size_of(after));
  // The source bytes the run had counted into the image (a resumed prefix included).
  out.key("bytes_copied");
  out.u64(bytes_reported);
  out.end_object();
  const std::string_view outcome =
      size_of(after) > 0 ? corvane::audit::kOutcomePartial : corvane::audit::kOutcomeFailed;
  return FailedCall(error.message(), FailedChange{std::string(outcome), destination, out.take()});
}

// The failure of an extraction, with the files it left in the folder.
FailedCall extraction_failure(const CoreError& error, const std::string& folder, const FolderListing& before) {
  const std::vector<std::string> written = folder_changes(before, list_folder(folder, false)).added;
  if (written.empty()) return FailedCall(error.message());
  records::JsonWriter out;
  out.begin_object();
  out.key("error");
  out.string(error.message());
  out.key("destination_dir");
  out.string(folder);
  out.key("files_written");
  write_names(out, written);
  out.end_object();
  return FailedCall(error.message(), FailedChange{std::string(corvane::audit::kOutcomePartial), folder, out.take()});
}

}  // namespace

std::vector<dispatch::CommandSpec> recovery_command_specs() {
  return {
      command("acquire_disk_image", takes(arg<recovery::DiskAcquisitionOptions>("options")),
              [](const recovery::DiskAcquisitionOptions& options)
                  -> std::expected<recovery::DiskAcquisitionResult, FailedCall> {
                const NodeFacts before = node_facts(options.destination_path);
                bool wrote_blocks = false;
                std::uint64_t last_reported = 0;
                auto acquired = recovery::acquire_disk_image_job(options, {}, [&](std::uint64_t bytes_done) {
                  wrote_blocks = true;
                  last_reported = bytes_done;
                });
                if (acquired) return std::move(*acquired);
                return std::unexpected(acquisition_failure(acquired.error(), options.destination_path, before,
                                                           wrote_blocks ? last_reported : 0));
              })
          .audit("DISK_ACQUISITION",
                 [](const recovery::DiskAcquisitionResult&, const recovery::DiskAcquisitionOptions& options) {
                   return options.destination_path;
                 }),
      command("carve_disk_image", takes(arg<recovery::CarveOptions>("options")),
              [](const recovery::CarveOptions& options) { return recovery::carve_image_job(options); })
          .audit("FORENSIC_CARVE",
                 [](const recovery::CarveReport&, const recovery::CarveOptions& options) { return options.source_path; }),
      command("extract_carved_candidates", takes(arg<recovery::ExtractCarvedOptions>("options")),
              [](const recovery::ExtractCarvedOptions& options)
                  -> std::expected<recovery::CarveExtractionResult, FailedCall> {
                const auto before = list_folder(options.destination_dir, false);
                auto extracted = recovery::extract_carved_job(options);
                if (extracted) return std::move(*extracted);
                return std::unexpected(extraction_failure(extracted.error(), options.destination_dir, before));
              })
          .audit("CARVE_EXTRACTION", [](const recovery::CarveExtractionResult&,
                                        const recovery::ExtractCarvedOptions& options) { return options.destination_dir; }),
  };
}

}  // namespace corvane::commands
