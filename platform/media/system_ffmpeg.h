// The FFmpeg environment of the running system: discovery through the trusted search folders
// (with the time-limited "-version" run), children started from an argument vector through
// the platform's process wrapper, each in a process group of its own.
//
// Thread contract: the environment holds no state; its functions may be called from several
// threads at once. run_captured blocks until the child has ended.
#pragma once

#include "core/media/ffmpeg.h"

namespace corvane::platform::media {

corvane::media::FfmpegEnv system_ffmpeg_env();

}  // namespace corvane::platform::media
