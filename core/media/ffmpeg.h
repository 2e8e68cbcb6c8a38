// Audio and video through FFmpeg and ffprobe: media inspection, video transcoding with a
// choice of encoder, and audio extraction.
//
// FFmpeg and ffprobe are looked up afresh on every operation (FfmpegEnv::detect). The list of
// encoders an FFmpeg executable offers is cached per executable path and stamp (device, inode,
// size, modification and change times) for as long as the process lives, so a changed or
// replaced FFmpeg is probed again; the probe has a time limit. Every path handed to either
// program is made absolute and written "file:" + path, so no path is ever read as an option
// or as a protocol (no network output), and every codec, preset and encoder word is an
// argument of its own.
//
// Outputs go through the file layer's output guard: the output path is normalised ("." and
// ".." resolved, also through folders not made yet) and compared with the source by text and
// by device and inode; a node at the output that is not a regular file is refused; the check
// runs again after the output's folders are made and just before the final rename. FFmpeg
// writes a hidden temporary file in the output's folder whose name keeps the output's
// extension (".qrv-ffmpeg-<hex>.<ext>", so FFmpeg's guess of the container is unchanged); it
// is renamed over the output only after a successful run that wrote something. Any failure or
// cancellation deletes only that temporary file: the file the user had at the output path is
// never touched. While FFmpeg writes, the run holds a lock on the temporary and the platform
// removes it if the program is stopped; a temporary that a killed run left behind (no lock
// held, untouched for a while) is removed by the next run into the same folder.
//
// Thread contract: the encoder cache is the only shared state (one mutex, held only to look
// up or insert); every function may run on any thread at once. The jobs block their thread
// for the whole child run.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/discovery/discovery.h"
#include "core/error/error.h"
#include "core/files/files.h"
#include "core/media/image.h"

namespace corvane::media {

// ---- Records

struct VideoTranscodeOptions {
  std::string source_path;
  std::string output_path;
  std::string target_format = "mp4";
  std::string video_codec = "h264";  // also read as "target_codec"
  std::string preset = "medium";
  std::optional<std::uint32_t> crf;  // above 51 used as 51
  std::optional<std::uint32_t> scale_width;
  std::optional<std::uint32_t> scale_height;
  std::optional<std::uint32_t> fps;
  std::string audio_codec = "aac";
  std::optional<std::uint32_t> audio_bitrate_kbps;
};

struct AudioExtractOptions {
  std::string source_path;
  std::string output_path;
  std::string target_format = "mp3";
  std::string audio_codec;                     // empty: derived from target_format
  std::optional<std::uint32_t> bitrate_kbps;   // also read as "bit_rate_kbps"
  std::optional<std::uint32_t> sample_rate;
};

struct MediaInspection {
  std::string file_path;  // as passed
  double duration_seconds = 0.0;
  std::string format_name = "Unknown";
  std::optional<std::string> format;  // always filled: the same text as format_name
  std::optional<std::uint64_t> bitrate_kbps;
  std::optional<std::uint64_t> bit_rate;  // bitrate_kbps * 1000
  std::optional<std::string> video_codec;
  std::optional<std::uint32_t> video_width;
  std::optional<std::uint32_t> video_height;
  std::optional<std::uint32_t> width;   // = video_width
  std::optional<std::uint32_t> height;  // = video_height
  std::optional<float> video_fps;
  std::optional<float> frame_rate;  // = video_fps
  std::optional<std::string> audio_codec;
  std::optional<std::uint32_t> audio_channels;
  std::optional<std::uint32_t> audio_sample_rate;
  std::optional<std::uint32_t> audio_bitrate_kbps;
  std::optional<std::uint32_t> streams_count;  // always filled
};

// ---- What the operations read of the machine (the platform layer fills it)

// One started FFmpeg child as the runner drives it: standard input and output from the null
// device, standard error a pipe, a process group of its own, no descriptor of this program but
// 0-2. Destroying it releases what it holds; a child still running is killed and reaped.
class FfmpegChild {
 public:
  virtual ~FfmpegChild() = default;
  // The read end of the error pipe, handed over once; the taker closes it. -1 afterwards.
  virtual int take_stderr() = 0;
  // The exit code once the child has ended (-1 when a signal ended it), nullopt while it
  // runs; the errno when the status cannot be asked.
  virtual std::expected<std::optional<int>, int> poll_exit() = 0;
  // The same after waiting up to `timeout` for the child's end. This default sleeps the whole
  // time first; a child that can be waited for answers as soon as it ends.
  virtual std::expected<std::optional<int>, int> wait_exit(std::chrono::milliseconds timeout);
  // Kills the child's whole process group and reaps the child; failures are ignored.
  virtual void kill() = 0;
};

// A run to its end with both outputs captured (the encoder probe, ffprobe).
struct CapturedRun {
  bool started = false;  // false: could not be started or waited for; `error` says why
  bool timed_out = false;  // killed when its time limit ran out
  int exit_code = -1;    // -1 when a signal ended it
  std::string stdout_text;
  std::string stderr_text;
  std::string error;  // the system's error text when not started
};

struct FfmpegEnv {
  // Where FFmpeg and ffprobe are (detect_ffmpeg of the machine); searched on every call.
  std::function<discovery::FfmpegAdapterStatus()> detect;
  // Starts argv (argv[0] the program) as an FfmpegChild; the errno when it cannot start.
  std::function<std::expected<std::unique_ptr<FfmpegChild>, int>(const std::vector<std::string>& argv)> start;
  // Runs argv to its end, standard input from the null device, both outputs captured; killed
  // (with its process group) when a time limit is given and runs out.
  std::function<CapturedRun(const std::vector<std::string>& argv, std::optional<std::chrono::milliseconds> time_limit)>
      run_captured;
  // The stamp of an executable (links followed); unset or nullopt: compared by path alone.
  std::function<std::optional<discovery::ExecutableStamp>(const std::string& path)> stamp;
  // Has the file `name` in `folder` removed if the program is stopped while the returned
  // handle lives (FFmpeg's temporary output); unset or an empty handle: nothing is held.
  std::function<std::shared_ptr<void>(const std::string& folder, const std::string& name)> remove_on_stop;
};

// How long the "-encoders" probe may run before it is killed and counted as a failed probe.
inline constexpr std::chrono::milliseconds kEncoderProbeTimeLimit{10000};

// ---- The runner

// Runs `program` with `arguments` followed by "file:" + a temporary beside `guard.path()`
// (see above), the error output drained on a thread of its own, the child's end noticed as it
// happens and the token looked at every 100 ms. On success the temporary is renamed over
// `guard.path()`, the guard checking the node there once more just before. `texts` name the
// output as the user gave it. Errors (label is "transcode" or "audio extraction"): JobCancelled
// label + " cancelled by operator" (before the start, or while running: the child's group is
// killed); Io "Failed to spawn ffmpeg: {}"; Io "Error monitoring FFmpeg: {}"; Media "FFmpeg
// {label} failed (exit code {n}): {last 6 non-blank error lines joined by " | ", or "no
// diagnostic output"}"; Media "FFmpeg reported success but produced no output file at
// {output_path}"; Media `texts.same_path` when the output has become a source; Io "Failed to
// create output file '{output_path}': {cause}" / "Failed to place output file ..." for a
// temporary that cannot be made or placed ("not a regular file" for a device node or FIFO).
// When `check_output` is set, it is given the finished temporary's path before anything is
// replaced; its error is the run's. A run whose exit code is 0 but whose error output reports
// a full disk ("No space left on device") fails as an exit code other than 0 does.
struct OutputTexts {
  std::string output_path;     // as given
  std::string_view same_path;  // the Media text of an output that is a source
  std::function<CoreResult<void>(const std::string& temporary)> check_output = {};
};
CoreResult<void> run_ffmpeg_job(const FfmpegEnv& env, const std::string& program,
                                std::vector<std::string> arguments, const files::OutputGuard& guard,
                                const OutputTexts& texts, std::stop_token cancel, std::string_view label);

// The same for an output compared with no source (the guard is made here).
CoreResult<void> run_ffmpeg_job(const FfmpegEnv& env, const std::string& program,
                                std::vector<std::string> arguments, const std::string& output_path,
                                std::stop_token cancel, std::string_view label);

// The error of an output the guard refused or the file layer could not make: `texts.same_path`
// for an output that is a source, else Io `step` + '{output_path}': + the cause.
CoreError output_error(int error, const OutputTexts& texts, std::string_view step = "Failed to create output file ");

// Whether `name` is a temporary the runner makes: ".qrv-ffmpeg-", 16 lower-case hex digits,
// then nothing or "." and an extension.
bool is_ffmpeg_temporary_name(std::string_view name);

// The diagnostics of a failed run from its error output: see run_ffmpeg_job.
std::string ffmpeg_diagnostics(std::string_view stderr_text);

// ---- Encoder selection

// Candidates in order of preference for a codec word (lower-cased, white space kept).
std::vector<std::string> video_encoder_candidates(std::string_view codec);
// The one encoder of a word outside the H.264, H.265 and AV1 families.
std::string resolve_video_encoder(std::string_view codec);
// The encoder names of `ffmpeg -hide_banner -encoders` output.
std::set<std::string> parse_encoder_listing(std::string_view stdout_text);
// The encoder for `codec` (exactly as received); probes `ffmpeg_path` once per process.
// Media "This FFmpeg build has no encoder for '{codec}' (looked for: {a, b, c})."
CoreResult<std::string> ensure_ffmpeg_encoder(const FfmpegEnv& env, const std::string& ffmpeg_path,
                                              const std::string& codec);
// Forgets every cached encoder list (tests only).
void clear_encoder_cache_for_tests();

// ---- Shared by transcoding and extraction

// The FFmpeg path, or CapabilityUnavailable(capability_id, "FFmpeg (ffmpeg) was not found ...
// Install it with apt install ffmpeg ... enable {label}.").
CoreResult<std::string> require_ffmpeg(const FfmpegEnv& env, std::string_view capability_id, std::string_view label);
std::string resolve_audio_codec(std::string_view word);
bool is_lossless_audio_codec(std::string_view encoder);
bool is_h26x_encoder(std::string_view encoder);
// The text FFmpeg gets for a path: "file:" + the absolute form of `path`.
std::string ffmpeg_path_argument(const std::string& path);

// ---- What ffprobe says of a file, for the checks around a run

struct StreamFacts {
  std::optional<double> duration;        // the container's, in seconds
  std::optional<double> audio_duration;  // the longest audio stream's, where streams state one
  std::uint32_t video = 0;               // video streams that are not attached pictures
  std::uint32_t audio = 0;
  std::optional<std::uint32_t> width;    // of the first such video stream
  std::optional<std::uint32_t> height;
};
// The facts of ffprobe's JSON answer (-show_format -show_streams); nullopt when it is not JSON.
std::optional<StreamFacts> parse_stream_facts(std::string_view stdout_text);
// Runs ffprobe on `path` (within kProbeTimeLimit); the reason in words when it cannot read it.
std::expected<StreamFacts, std::string> probe_stream_facts(const FfmpegEnv& env, const std::string& ffprobe_path,
                                                           const std::string& path);
inline constexpr std::chrono::milliseconds kProbeTimeLimit{60000};
// How far a finished output's duration may be from the source's before it counts as cut short.
inline constexpr double kDurationTolerance = 0.5;

// ---- Video transcoding

// The encoder after GIF mode, ensure_ffmpeg_encoder and the container's replacement of an
// H.26x encoder.
CoreResult<std::string> choose_video_encoder(const FfmpegEnv& env, const std::string& ffmpeg_path,
                                             const VideoTranscodeOptions& options);
// The arguments after the program up to (not including) the output: "-hide_banner" ... "-i",
// `input`, "-c:v", `encoder`, quality, scaling, rate, pixel format, audio, "-f" muxer. With the
// source's facts: a source of odd size is made even for encoders that need it, H.263 gets the
// nearest of its five sizes, and several audio streams are all mapped where the container
// holds them.
std::vector<std::string> transcode_arguments(const VideoTranscodeOptions& options, std::string_view encoder,
                                             std::string_view input, const StreamFacts* source = nullptr);
// The body of transcode_video.
CoreResult<MediaOperationResult> transcode_video_job(const FfmpegEnv& env, const VideoTranscodeOptions& options,
                                                     std::stop_token cancel = {});

// ---- Audio extraction

// The arguments after the program up to (not including) the output; with the source's facts,
// several audio streams are all mapped where the container holds them.
std::vector<std::string> extract_arguments(const AudioExtractOptions& options, std::string_view input,
                                           const StreamFacts* source = nullptr);
// The body of extract_audio.
CoreResult<MediaOperationResult> extract_audio_job(const FfmpegEnv& env, const AudioExtractOptions& options,
                                                   std::stop_token cancel = {});

// ---- Media inspection

// The record read from ffprobe's JSON answer; Media "Failed to parse ffprobe JSON output: {}"
// when it is not JSON.
CoreResult<MediaInspection> parse_ffprobe_json(std::string_view stdout_text, const std::string& path);
// The body of inspect_media.
CoreResult<MediaInspection> inspect_media_job(const FfmpegEnv& env, const std::string& path);

}  // namespace corvane::media
