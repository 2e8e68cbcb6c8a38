// The image commands. inspect_image reads one file and appends no audit event; optimize_image
// appends one after success, with the answer as its details and the source as its resource.
#include "app/commands/command_groups.h"
#include "core/media/image.h"
#include "core/records/media_records.h"

namespace corvane::commands {

namespace media = corvane::media;
using namespace dispatch::rows;

std::vector<dispatch::CommandSpec> media_command_specs() {
  return {
      command("inspect_image", takes(arg<std::string>("path")),
              [](const std::string& path) { return media::inspect_image_job(path); }),
      command("optimize_image", takes(arg<media::ImageOptimizeOptions>("options")),
              [](const media::ImageOptimizeOptions& options) { return media::optimize_image_job(options); })
          .audit("IMAGE_OPTIMIZE", [](const media::MediaOperationResult&,
                                      const media::ImageOptimizeOptions& options) { return options.source_path; }),
  };
}

}  // namespace corvane::commands
