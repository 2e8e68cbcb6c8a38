// The FFmpeg environment of the running system: discovery through the trusted search folders
// (with the time-limited, cached "-version" run), children started from an argument vector
// through the platform's process wrapper, each in a process group of its own that ends with
// the program, and FFmpeg's temporary outputs removed if the program is stopped.
//
// Thread contract: the environment holds no state of its own; its functions may be called from
// several threads at once. run_captured blocks until the child has ended.
#pragma once

#include "core/media/ffmpeg.h"

namespace corvane::platform::media {

corvane::media::FfmpegEnv system_ffmpeg_env();

}  // namespace corvane::platform::media
