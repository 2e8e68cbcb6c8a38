// The media commands. The inspections (inspect_image, inspect_media) read one file and append
// no audit event; optimize_image, transcode_video and extract_audio append one after success,
// with the answer as its details and the source as its resource. FFmpeg and ffprobe are looked
// up afresh on every call; a long transcode keeps only its own worker busy (the pool grows).
#include "app/commands/command_groups.h"
#include "core/media/ffmpeg.h"
#include "core/media/image.h"
#include "core/records/media_records.h"
#include "platform/media/system_ffmpeg.h"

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
      command("inspect_media", takes(arg<std::string>("path")),
              [](const std::string& path) {
                return media::inspect_media_job(platform::media::system_ffmpeg_env(), path);
              }),
      // Nothing can cancel these two: the job gets no stop token.
      command("transcode_video", takes(arg<media::VideoTranscodeOptions>("options")),
              [](const media::VideoTranscodeOptions& options) {
                return media::transcode_video_job(platform::media::system_ffmpeg_env(), options);
              })
          .audit("VIDEO_TRANSCODE", [](const media::MediaOperationResult&,
                                       const media::VideoTranscodeOptions& options) { return options.source_path; }),
      command("extract_audio", takes(arg<media::AudioExtractOptions>("options")),
              [](const media::AudioExtractOptions& options) {
                return media::extract_audio_job(platform::media::system_ffmpeg_env(), options);
              })
          .audit("AUDIO_EXTRACT", [](const media::MediaOperationResult&,
                                     const media::AudioExtractOptions& options) { return options.source_path; }),
  };
}

}  // namespace corvane::commands
