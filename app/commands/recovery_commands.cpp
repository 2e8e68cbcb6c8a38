// The forensic recovery commands: acquire_disk_image, carve_disk_image and
// extract_carved_candidates. Each runs its engine to the end inside its own task (no job row,
// no cancellation token) and, after success, appends one audit event whose details are the
// answer: "DISK_ACQUISITION" on the destination image, "FORENSIC_CARVE" on the source,
// "CARVE_EXTRACTION" on the destination folder, each as the options gave it.
#include "app/commands/command_groups.h"
#include "core/records/recovery_records.h"
#include "core/recovery/acquisition.h"
#include "core/recovery/carver.h"

namespace corvane::commands {

namespace recovery = corvane::recovery;
using namespace dispatch::rows;

std::vector<dispatch::CommandSpec> recovery_command_specs() {
  return {
      command("acquire_disk_image", takes(arg<recovery::DiskAcquisitionOptions>("options")),
              [](const recovery::DiskAcquisitionOptions& options) { return recovery::acquire_disk_image_job(options); })
          .audit("DISK_ACQUISITION",
                 [](const recovery::DiskAcquisitionResult&, const recovery::DiskAcquisitionOptions& options) {
                   return options.destination_path;
                 }),
      command("carve_disk_image", takes(arg<recovery::CarveOptions>("options")),
              [](const recovery::CarveOptions& options) { return recovery::carve_image_job(options); })
          .audit("FORENSIC_CARVE",
                 [](const recovery::CarveReport&, const recovery::CarveOptions& options) { return options.source_path; }),
      command("extract_carved_candidates", takes(arg<recovery::ExtractCarvedOptions>("options")),
              [](const recovery::ExtractCarvedOptions& options) { return recovery::extract_carved_job(options); })
          .audit("CARVE_EXTRACTION", [](const recovery::CarveExtractionResult&,
                                        const recovery::ExtractCarvedOptions& options) { return options.destination_dir; }),
  };
}

}  // namespace corvane::commands
