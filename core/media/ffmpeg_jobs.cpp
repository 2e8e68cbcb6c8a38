// The bodies of transcode_video and extract_audio: the guards, the codec and container words,
// the FFmpeg argument lists, and the result record.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/files/files.h"
#include "core/media/ffmpeg.h"
#include "core/media/media_internal.h"
#include "core/util/text.h"

namespace corvane::media {

namespace {

// Turns a transcode or extraction request into an FFmpeg argument list, runs it and reports sizes
// and time. Both jobs take the same path: prepare checks the paths and builds the output guard,
// source_facts probes the source if it can, an argument builder makes the list, run_ffmpeg_job
// runs it with check_finished_output attached, and finish builds the record. The constant tables
// of word pairs decide codec, encoder and muxer, and their keys are lower case, so words are
// lowered before a lookup. The argument builders and the expectations share the same stream tests,
// so a change to which streams are mapped must reach both.
struct WordRow {
  std::string_view word;
  std::string_view value;
};

// Goes through the rows in order and returns the first exact match. The comparison is
// case-sensitive, and the table size is deduced from the array. A word with no row gives nullopt,
// which each caller reads in its own way: keep the word, keep the encoder, or leave "-f" out.
template <std::size_t N>
std::optional<std::string_view> look_up(const WordRow (&table)[N], std::string_view word) {
  for (const auto& row : table) {
    if (row.word == word) return row.value;
  }
  return std::nullopt;
}

// Maps a codec or container word to the encoder name FFmpeg gets. "none" is no encoder but a
// marker that transcode_arguments turns into "-an". "copy" maps to itself and means the stream is
// not encoded again.
constexpr WordRow kAudioCodecs[] = {
    {"an", "none"},        {"none", "none"},       {"mute", "none"},    {"mp3", "libmp3lame"},
    {"ogg", "libvorbis"},  {"vorbis", "libvorbis"}, {"wav", "pcm_s16le"}, {"pcm", "pcm_s16le"},
    {"aiff", "pcm_s16be"}, {"m4a", "aac"},          {"aac", "aac"},      {"wma", "wmav2"},
    {"wmav2", "wmav2"},    {"ac3", "ac3"},          {"amr", "libopencore_amrnb"}, {"amr_nb", "libopencore_amrnb"},
    {"opus", "libopus"},   {"flac", "flac"},        {"alac", "alac"},    {"copy", "copy"},
    // The two container words that have a muxer: a ringtone is AAC in an iPod file, and AIFF
    // holds big-endian samples.
    {"m4r", "aac"},        {"aif", "pcm_s16be"},
};

// Format words for the "-f" of a transcode. Several words share a muxer, such as "ts" and "m2ts"
// with mpegts. A word not listed here produces no "-f".
constexpr WordRow kVideoMuxers[] = {
    {"mp4", "mp4"}, {"m4v", "mp4"},  {"mkv", "matroska"}, {"avi", "avi"},   {"mov", "mov"},     {"wmv", "asf"},
    {"flv", "flv"}, {"ogv", "ogg"},  {"ogg", "ogg"},      {"3gp", "3gp"},   {"gif", "gif"},     {"mpg", "mpeg"},
    {"vob", "mpeg"}, {"mpeg", "mpeg"}, {"ts", "mpegts"},  {"m2ts", "mpegts"}, {"webm", "webm"},
};

// The same for extraction, where the words differ in meaning: "aac" is a bare ADTS stream, while
// "m4a", "m4r" and "alac" go into an iPod file.
constexpr WordRow kAudioMuxers[] = {
    {"aac", "adts"}, {"m4a", "ipod"}, {"m4r", "ipod"}, {"alac", "ipod"}, {"mp3", "mp3"}, {"wav", "wav"},
    {"ogg", "ogg"},  {"wma", "asf"},  {"aif", "aiff"}, {"aiff", "aiff"}, {"ac3", "ac3"}, {"amr", "amr"},
    {"flac", "flac"}, {"opus", "opus"},
};

// The H.26x encoder a container cannot hold, replaced by one it can ("ogg" is the same
// container as "ogv").
constexpr WordRow kContainerVideoEncoders[] = {
    {"ogv", "libtheora"}, {"ogg", "libtheora"}, {"wmv", "wmv2"}, {"3gp", "h263"}, {"webm", "libvpx-vp9"},
};

// A row applies when format and codec both match. The codec is the encoder name after
// resolve_audio_codec, not the requested word: "m4a" for webm first becomes "aac", then "libopus".
struct AudioOverride {
  std::string_view format;
  std::string_view codec;
  std::string_view replacement;
};
// MPEG program streams hold MPEG audio, AC-3, DTS or PCM but no AAC; Ogg holds no AAC either.
constexpr AudioOverride kContainerAudioCodecs[] = {
    {"ogv", "aac", "libvorbis"}, {"ogg", "aac", "libvorbis"}, {"wmv", "aac", "wmav2"},
    {"webm", "aac", "libopus"},  {"flv", "libopus", "aac"},   {"mpg", "aac", "mp2"},
    {"vob", "aac", "mp2"},       {"mpeg", "aac", "mp2"},
};

// A frame side the H.26x encoders can take in 4:2:0: an odd one goes down to the even number
// below it (1 goes up to 2; 0, FFmpeg's "as the source", stays).
std::uint32_t even_side(std::uint32_t side) {
  // Clearing the low bit of 1 would give 0, which asks for the source's size instead of a tiny
  // frame.
  if (side == 1) return 2;
  // 1081 becomes 1080. Going down rather than up means the largest 32-bit value cannot overflow.
  return side & ~std::uint32_t{1};
}

// Encoders that take no odd frame side: the H.26x ones in 4:2:0 and the WMV ones.
bool needs_even_sides(std::string_view encoder) {
  // The WMV names are here because a wmv target swaps an H.26x encoder for wmv2, and that swap
  // must not lose the even sides.
  return is_h26x_encoder(encoder) || encoder == "wmv2" || encoder == "wmv1";
}

// The only frame sizes H.263 can code.
struct FrameSize {
  std::uint32_t width, height;
};
// Kept from small to large, because a tie in nearest_h263_size goes to the earlier entry.
constexpr FrameSize kH263Sizes[] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};

// Picks the size with the smallest sum of width and height differences. 640x480 is 288+192=480
// away from 352x288 but 64+96=160 away from 704x576, so it gets 704x576. The proportions of the
// request are not kept.
FrameSize nearest_h263_size(std::uint32_t width, std::uint32_t height) {
  const auto distance = [&](const FrameSize& size) {
    // The table side is widened to a signed 64-bit number before the subtraction; in unsigned
    // arithmetic a request larger than the table size would wrap to a huge distance.
    return std::llabs(static_cast<long long>(size.width) - width) + std::llabs(static_cast<long long>(size.height) - height);
  };
  FrameSize best = kH263Sizes[0];
  for (const auto& size : kH263Sizes) {
    // The strict comparison keeps the earlier, smaller size on a tie: 264x216 is 160 away from
    // both 176x144 and 352x288 and stays at 176x144.
    if (distance(size) < distance(best)) best = size;
  }
  return best;
}

// Containers that hold more than one audio stream, by format word.
bool holds_several_audio_streams(std::string_view format, bool video) {
  // "flv" and "gif" are absent, so a transcode to them leaves the choice of streams to FFmpeg.
  static constexpr std::string_view kVideo[] = {"mp4", "m4v", "mkv", "mov", "avi", "wmv", "ogv", "ogg",
                                                "3gp", "mpg", "vob", "mpeg", "ts", "m2ts", "webm"};
  // A word missing here, such as "mp3", "wav" or "flac", makes an extraction expect one stream
  // however many the source has.
  static constexpr std::string_view kAudio[] = {"ogg", "m4a", "m4r", "alac", "wma"};
  if (video) return std::find(std::begin(kVideo), std::end(kVideo), format) != std::end(kVideo);
  return std::find(std::begin(kAudio), std::end(kAudio), format) != std::end(kAudio);
}

// Surrounding white space removed, then lower case.
std::string format_word(std::string_view target_format) { return util::unicode_lower(util::trim_unicode_space(target_format)); }

// Either the target format or the codec word is enough. GIF mode fixes the encoder, drops the
// audio and turns off the stream mapping, but the muxer still follows the format word.
bool is_gif_mode(const VideoTranscodeOptions& options) {
  return format_word(options.target_format) == "gif" || util::unicode_lower(options.video_codec) == "gif";
}

// The audio codec word after the container's replacement ("none" for no audio).
std::string transcode_audio_codec(const VideoTranscodeOptions& options, std::string_view format) {
  // An empty request means AAC, which the container table may then replace: an empty word for
  // "mpg" ends as "mp2".
  std::string codec = resolve_audio_codec(options.audio_codec.empty() ? std::string_view("aac") : options.audio_codec);
  for (const auto& row : kContainerAudioCodecs) {
    // One replacement at most; the result is not looked up again.
    if (row.format == format && row.codec == codec) return std::string(row.replacement);
  }
  return codec;
}

// Whether a transcode names its streams: only for a source with several audio streams, which
// FFmpeg would otherwise cut down to one.
bool maps_every_audio_stream(const VideoTranscodeOptions& options, std::string_view format, const StreamFacts* source) {
  // The null test comes first because a source that could not be probed arrives as a null pointer.
  // The argument builder and the expected stream count both call this function, which keeps the
  // mapping and the later check in agreement.
  return source && source->audio > 1 && !is_gif_mode(options) && transcode_audio_codec(options, format) != "none" &&
         holds_several_audio_streams(format, true);
}

// The size an H.263 output is asked to have: the requested scale, a missing side following
// the source's proportions, or the source's own size; nothing when it cannot be known.
std::optional<std::pair<std::uint32_t, std::uint32_t>> h263_request(const VideoTranscodeOptions& options,
                                                                     const StreamFacts* source) {
  // With both sides given the source is not needed, so this works for an unprobed source too.
  if (options.scale_width && options.scale_height) return std::pair{*options.scale_width, *options.scale_height};
  // Without both source sides there are no proportions to follow, and a zero height would be a
  // division by zero below.
  if (!source || !source->width || !source->height || *source->width == 0 || *source->height == 0) return std::nullopt;
  const double aspect = static_cast<double>(*source->width) / *source->height;
  // For a 1920x1080 source a requested width of 640 gives 640 / 1.778 = 360. The answer is still
  // only a request, which nearest_h263_size then rounds to a codable size.
  if (options.scale_width) return std::pair{*options.scale_width, static_cast<std::uint32_t>(std::lround(*options.scale_width / aspect))};
  if (options.scale_height) return std::pair{static_cast<std::uint32_t>(std::lround(*options.scale_height * aspect)), *options.scale_height};
  return std::pair{*source->width, *source->height};
}

// The operation's first steps shared by both jobs: the source's size after the checks, and
// the guard of the output (whose path is the one FFmpeg's result is placed at).
struct Prepared {
  // The path found by require_ffmpeg, kept so that the encoder choice and the run use the same
  // program.
  std::string ffmpeg_path;
  std::uint64_t source_size = 0;
  // Optional because the record is built before the guard exists. A Prepared that prepare returns
  // has it set, so the jobs dereference it without a test.
  std::optional<files::OutputGuard> guard;
};

// Holds views, so the texts must outlive the record; both jobs build theirs from string literals
// in a static constant.
struct JobTexts {
  std::string_view source_missing;    // + path
  std::string_view cancelled;
  std::string_view capability_id;
  std::string_view capability_label;
  std::string_view same_path;
};

// The guard's refusals in the job's words; other errors of the folder step as the system
// words them.
CoreError folder_error(int error, const OutputTexts& texts) {
  // Guard errors and errno values arrive in the same int, so the guard's own refusals are picked
  // out before from_errno is asked for a wording.
  if (error == kOutputIsSource || error == kOutputNotRegularFile || error == EISDIR) return output_error(error, texts);
  return CoreError::from_errno(error);
}

// The order of the checks decides which error a caller sees: bad path, missing source,
// cancellation, missing FFmpeg, then output trouble. The parent folders are made last, so a
// refusal by an earlier check creates none.
CoreResult<Prepared> prepare(const FfmpegEnv& env, const std::string& source, const std::string& output,
                             const std::stop_token& cancel, const JobTexts& texts) {
  if (!files::check_path(source) || !files::check_path(output)) return std::unexpected(CoreError::from_errno(EINVAL));
  struct stat facts {};
  if (!is_regular_file(source, facts)) return std::unexpected(CoreError::NotFound(std::string(texts.source_missing) + source));
  // Comes after the source check, so a missing source is reported as missing even when the job is
  // already cancelled.
  if (cancel.stop_requested()) return std::unexpected(CoreError::JobCancelled(std::string(texts.cancelled)));
  Prepared prepared;
  // Taken before FFmpeg runs; finish reports this number and does not look at the source again.
  prepared.source_size = static_cast<std::uint64_t>(facts.st_size);
  auto ffmpeg = require_ffmpeg(env, texts.capability_id, texts.capability_label);
  if (!ffmpeg) return std::unexpected(ffmpeg.error());
  prepared.ffmpeg_path = std::move(*ffmpeg);
  const OutputTexts shown{output, texts.same_path};
  // The written rule first (also "\" separates), then the guard: ".." through folders not
  // made yet, links, hard links, and nodes that are not regular files.
  if (same_path_by_components(output, source)) return std::unexpected(CoreError::Media(std::string(texts.same_path)));
  auto guard = files::OutputGuard::make(output, {source});
  if (!guard) return std::unexpected(folder_error(guard.error(), shown));
  auto folders = guard->make_parent_folders();
  if (!folders) return std::unexpected(folder_error(folders.error(), shown));
  folders->keep();
  prepared.guard = std::move(*guard);
  return prepared;
}

// Reads the size of the finished output and fills the result record. It must run after
// run_ffmpeg_job has succeeded, since a missing output comes back as the system's error.
CoreResult<MediaOperationResult> finish(const std::chrono::steady_clock::time_point started, const std::string& output,
                                        const files::OutputGuard& guard, std::uint64_t source_size,
                                        std::string_view message) {
  struct stat facts {};
  // The file is looked up by the guard's path, where the result was placed, while the record below
  // carries the path as the caller wrote it.
  if (::stat(guard.path().c_str(), &facts) != 0) return std::unexpected(CoreError::from_errno(errno));
  const auto elapsed = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  MediaOperationResult result;
  result.success = true;
  // The message must end in a blank, because the number follows directly: "Video transcoded
  // successfully in 1234 ms".
  result.message = std::string(message) + std::to_string(elapsed) + " ms";
  result.output_path = output;
  result.original_size_bytes = source_size;
  result.input_size_bytes = source_size;
  result.output_size_bytes = static_cast<std::uint64_t>(facts.st_size);
  result.compression_ratio = compression_ratio(source_size, result.output_size_bytes);
  result.duration_ms = elapsed;
  return result;
}

// The arguments every run starts with, up to the input.
void push_common_arguments(std::vector<std::string>& args, std::string_view input) {
  // "-nostdin" keeps FFmpeg from reading the terminal, and since it then cannot ask about an
  // existing file, "-y" gives the answer in advance. "-i" has to stay last, as the input is the
  // next argument.
  for (const char* argument : {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i"}) args.emplace_back(argument);
  args.emplace_back(input);
}

}  // namespace

// Runs the detection anew on each call and fails with the caller's capability id. The label ends
// the error sentence, as in "to enable video transcoding."
CoreResult<std::string> require_ffmpeg(const FfmpegEnv& env, std::string_view capability_id, std::string_view label) {
  const discovery::FfmpegAdapterStatus status = env.detect();
  if (status.ffmpeg_path) return *status.ffmpeg_path;
  return std::unexpected(CoreError::CapabilityUnavailable(
      std::string(capability_id),
      "FFmpeg (ffmpeg) was not found in the QRV installation (resources/bin) or on PATH. Install it with apt install "
      "ffmpeg to enable " +
          std::string(label) + "."));
}

// A word without a table row is passed on in lower case as an encoder name, so a caller can name
// an FFmpeg encoder directly. White space is not removed here.
std::string resolve_audio_codec(std::string_view word) {
  std::string lowered = util::unicode_lower(word);
  if (const auto codec = look_up(kAudioCodecs, lowered)) return std::string(*codec);
  return lowered;
}

// For these encoders both argument builders leave out "-b:a": a lossless stream has no target
// bitrate, and "copy" encodes nothing. The "pcm_" prefix covers every sample layout.
bool is_lossless_audio_codec(std::string_view encoder) {
  return encoder == "flac" || encoder == "alac" || encoder == "copy" || encoder.starts_with("pcm_");
}

// Membership has three effects: the encoder is swapped for containers that cannot hold H.26x, its
// frame sides are made even, and its output is forced to yuv420p. Adding a name changes all three.
bool is_h26x_encoder(std::string_view encoder) {
  for (const std::string_view name : {"h264_mf", "libx264", "hevc_mf", "libx265", "libkvazaar", "libopenh264"}) {
    if (encoder == name) return true;
  }
  return false;
}

// The "file:" prefix stops FFmpeg from reading a name such as "a:b.mp4" as a protocol, and one
// such as "-clip.mp4" as an option.
std::string ffmpeg_path_argument(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  // absolute returns an empty path when it fails; the path is then used as given.
  return "file:" + (absolute.empty() ? path : absolute.native());
}

namespace {

// ffprobe writes durations as JSON strings, so a value of another type counts as missing.
std::optional<double> seconds_of(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12.5s" and "N/A" are refused. "inf" and "nan" do parse and
  // need the finite test, because a later comparison with them would be meaningless.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

// Matroska states a stream's length only as a tag "HH:MM:SS.fraction".
std::optional<double> tagged_seconds(const nlohmann::json& stream) {
  const auto tags = stream.find("tags");
  if (tags == stream.end() || !tags->is_object()) return std::nullopt;
  // The tag name occurs in both spellings; if the first is missing or unreadable, the second is
  // tried.
  for (const char* key : {"DURATION", "duration"}) {
    const auto it = tags->find(key);
    if (it == tags->end() || !it->is_string()) continue;
    unsigned hours = 0, minutes = 0;
    double seconds = 0;
    // All three fields must be read. "00:01:30.500000000" gives 0, 1 and 30.5, which makes 90.5
    // seconds.
    if (std::sscanf(it->get_ref<const std::string&>().c_str(), "%u:%u:%lf", &hours, &minutes, &seconds) == 3 &&
        std::isfinite(seconds)) {
      return hours * 3600.0 + minutes * 60.0 + seconds;
    }
  }
  return std::nullopt;
}

// Milliseconds are enough for an error message: 12.3456 becomes "12.346". snprintf cuts a number
// too long for the buffer instead of writing past it.
std::string seconds_text(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
  return buffer;
}

// What a finished output must show before it replaces anything.
struct Expected {
  // False means video is not asked for, not that it is forbidden.
  bool video = false;
  // The least number of audio streams; 0 switches the check off.
  std::uint32_t audio = 0;
  // Empty when the source's length is unknown; the output's length is then not compared.
  std::optional<double> duration;
};

// Probes the temporary file and compares it with what the source promised. Any error makes the run
// fail before the file takes the output's place, with a reason that names the first mismatch.
CoreResult<void> check_finished_output(const FfmpegEnv& env, const std::string& ffprobe, const std::string& temporary,
                                       const Expected& expected, std::string_view label) {
  const auto refused = [&](const std::string& reason) {
    return std::unexpected(CoreError::Media("FFmpeg " + std::string(label) + " wrote an unusable output: " + reason));
  };
  auto facts = probe_stream_facts(env, ffprobe, temporary);
  if (!facts) return refused("ffprobe cannot read it (" + facts.error() + ")");
  if (expected.video && facts->video == 0) return refused("it holds no video stream");
  // Only too few streams are refused; more than expected pass.
  if (facts->audio < expected.audio) {
    return refused("it holds " + std::to_string(facts->audio) + " of the source's " + std::to_string(expected.audio) +
                   " audio stream(s)");
  }
  if (expected.duration) {
    // If the source had a readable length, an output without one is refused rather than passed
    // unchecked.
    if (!facts->duration) return refused("its duration cannot be read");
    // Works in both directions, so an output that is too long is refused like a truncated one. A
    // difference equal to the tolerance passes.
    if (std::fabs(*facts->duration - *expected.duration) > kDurationTolerance) {
      return refused("it lasts " + seconds_text(*facts->duration) + " s where the source lasts " +
                     seconds_text(*expected.duration) + " s");
    }
  }
  return {};
}

// The source's facts when ffprobe is there and reads it; nothing otherwise, and then the run
// is not held to them.
std::optional<StreamFacts> source_facts(const FfmpegEnv& env, const std::optional<std::string>& ffprobe,
                                        const std::string& source) {
  // Neither a missing ffprobe nor a failed probe stops the job. The jobs then pass a null source
  // to the argument builders and attach no output check.
  if (!ffprobe) return std::nullopt;
  auto facts = probe_stream_facts(env, *ffprobe, source);
  if (!facts) return std::nullopt;
  return *facts;
}

}  // namespace

// Gives nullopt only when the text is not JSON or not a JSON object. Anything missing inside the
// object leaves its field empty or its count at 0.
std::optional<StreamFacts> parse_stream_facts(std::string_view stdout_text) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(util::lossy_utf8(stdout_text));
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!document.is_object()) return std::nullopt;
  StreamFacts facts;
  if (const auto format = document.find("format"); format != document.end() && format->is_object()) {
    facts.duration = seconds_of(*format, "duration");
  }
  const auto streams = document.find("streams");
  // Zero counts here are an answer, not an error: the transcode job reads them as a source without
  // video.
  if (streams == document.end() || !streams->is_array()) return facts;
  for (const auto& stream : *streams) {
    if (!stream.is_object()) continue;
    const auto type = stream.find("codec_type");
    if (type == stream.end() || !type->is_string()) continue;
    if (*type == "video") {
      const auto disposition = stream.find("disposition");
      // Cover art is stored as a video stream. Skipping it makes a song with a cover count as
      // having no video, in line with the "V" of the "-map" argument, which leaves attached
      // pictures out too.
      if (disposition != stream.end() && disposition->is_object() && disposition->value("attached_pic", 0) == 1) continue;
      // The width and height come from the first real video stream; later ones only raise the
      // count.
      if (facts.video++ == 0) {
        for (auto [key, side] : {std::pair{"width", &facts.width}, std::pair{"height", &facts.height}}) {
          const auto it = stream.find(key);
          if (it != stream.end() && it->is_number_unsigned()) *side = it->get<std::uint32_t>();
        }
      }
    } else if (*type == "audio") {
      ++facts.audio;
      auto length = seconds_of(stream, "duration");
      // The stream's own duration has priority, and the tag is read only when that is absent or
      // unusable.
      if (!length) length = tagged_seconds(stream);
      // Keeps the longest audio stream: lengths of 10.0 and 12.5 give 12.5, whatever their order.
      if (length && (!facts.audio_duration || *length > *facts.audio_duration)) facts.audio_duration = length;
    }
  }
  return facts;
}

// The error is plain text rather than a CoreError because the callers use it differently:
// source_facts drops it, check_finished_output puts it into its refusal.
std::expected<StreamFacts, std::string> probe_stream_facts(const FfmpegEnv& env, const std::string& ffprobe_path,
                                                           const std::string& path) {
  const std::vector<std::string> argv{ffprobe_path, "-v", "error", "-print_format", "json", "-show_format",
                                      "-show_streams", ffmpeg_path_argument(path)};
  const CapturedRun run = env.run_captured(argv, kProbeTimeLimit);
  // Start, time limit and exit code are tested in this order, so a run that never began or was
  // stopped is not reported as an ordinary failure with an exit code.
  if (!run.started) return std::unexpected("ffprobe could not be started: " + run.error);
  if (run.timed_out) return std::unexpected(std::string("ffprobe ran out of time"));
  if (run.exit_code != 0) {
    const std::string said = std::string(util::trim_unicode_space(util::lossy_utf8(run.stderr_text)));
    // When ffprobe wrote nothing to stderr, the exit code is given so that the message is not
    // empty.
    return std::unexpected(said.empty() ? "ffprobe failed (exit code " + std::to_string(run.exit_code) + ")"
                                        : shown_text(said));
  }
  auto facts = parse_stream_facts(run.stdout_text);
  if (!facts) return std::unexpected(std::string("ffprobe's answer is not JSON"));
  return *facts;
}

// GIF mode is decided before any encoder is looked up. Otherwise the encoder found for the
// requested word is kept unless the container cannot hold it.
CoreResult<std::string> choose_video_encoder(const FfmpegEnv& env, const std::string& ffmpeg_path,
                                             const VideoTranscodeOptions& options) {
  if (is_gif_mode(options)) return std::string("gif");
  auto encoder = ensure_ffmpeg_encoder(env, ffmpeg_path, options.video_codec);
  if (!encoder) return encoder;
  // Only H.26x encoders are replaced: libx264 for "webm" becomes libvpx-vp9, while "copy" or an
  // AV1 encoder stays as chosen.
  if (is_h26x_encoder(*encoder)) {
    if (const auto replacement = look_up(kContainerVideoEncoders, format_word(options.target_format))) {
      return std::string(*replacement);
    }
  }
  return encoder;
}

// Builds the list without running anything, and without the output path. Everything after the
// input is an output option, so it has to follow "-i". A null source means nothing is known about
// it: no streams are mapped and no size is derived from it.
std::vector<std::string> transcode_arguments(const VideoTranscodeOptions& options, std::string_view encoder,
                                             std::string_view input, const StreamFacts* source) {
  const std::string format = format_word(options.target_format);
  std::vector<std::string> args;
  push_common_arguments(args, input);
  if (maps_every_audio_stream(options, format, source)) {
    // Once one stream is named, FFmpeg takes no other of its own accord: the picture, every
    // audio stream, and in Matroska (which holds any subtitle as it is) the subtitles.
    args.insert(args.end(), {"-map", "0:V:0?", "-map", "0:a"});
    if (format == "mkv") args.insert(args.end(), {"-map", "0:s?", "-c:s", "copy"});
  }
  args.emplace_back("-c:v");
  args.emplace_back(encoder);

  // A copied stream is not decoded, so quality, scaling, frame rate and pixel format do not apply,
  // and FFmpeg refuses a filter together with stream copy.
  if (encoder != "copy") {
    const std::string& preset = options.preset;
    // c: crf capped at 51; arguments that need it are written only when crf is given.
    const bool has_crf = options.crf.has_value();
    // The 0 stands in for a missing crf and is not written anywhere, because each use below sits
    // behind has_crf.
    const std::uint32_t c = std::min<std::uint32_t>(options.crf.value_or(0), 51);
    if (encoder == "libx264" || encoder == "libx265") {
      if (!preset.empty()) args.insert(args.end(), {"-preset", preset});
      if (has_crf) args.insert(args.end(), {"-crf", std::to_string(c)});
    } else if (encoder == "h264_mf" || encoder == "hevc_mf" || encoder == "av1_mf") {
      if (has_crf) {
        // This scale runs the other way, with 100 as the best. A crf of 23 gives 100 - 2300 / 51 =
        // 55, 0 gives 100 and 51 gives 0. The multiplication must come before the integer
        // division, or nearly every crf would end as 100.
        args.insert(args.end(), {"-rate_control", "quality", "-quality", std::to_string(100 - c * 100 / 51)});
      }
    } else if (encoder == "libkvazaar") {
      std::string params;
      if (!preset.empty()) params = "preset=" + preset;
      // The encoder takes one comma-separated text, so the comma is written only after a preset:
      // "preset=fast,qp=23", or "qp=23" alone.
      if (has_crf) params += (params.empty() ? "" : ",") + std::string("qp=") + std::to_string(c);
      if (!params.empty()) args.insert(args.end(), {"-kvazaar-params", params});
    } else if (encoder == "libopenh264") {
      if (has_crf) {
        // Allows a range of 4 on each side of the crf: 23 gives 19 to 27. The test for less than 4
        // prevents an unsigned wrap to a huge minimum.
        const std::uint32_t qmin = c < 4 ? 0 : c - 4;
        // Capping at 47 before adding 4 keeps the maximum at 51 and rules out an overflow for a
        // very large crf.
        const std::uint32_t qmax = std::min<std::uint32_t>(*options.crf, 47) + 4;
        args.insert(args.end(), {"-rc_mode", "quality", "-qmin", std::to_string(qmin), "-qmax", std::to_string(qmax),
                                 "-b:v", "0"});
      }
    } else if (encoder == "libsvtav1" || encoder == "libvpx-vp9" || encoder == "libaom-av1") {
      // A bitrate of 0 lifts the rate limit that would otherwise hold back the quality asked for
      // by crf in libvpx-vp9.
      if (has_crf) args.insert(args.end(), {"-crf", std::to_string(c), "-b:v", "0"});
    } else if (has_crf) {
      args.insert(args.end(), {"-crf", std::to_string(c)});
    }

    // yuv420p (written for the H.26x encoders below) and the WMV encoders take no odd side.
    const auto side = [&](std::uint32_t value) {
      return std::to_string(needs_even_sides(encoder) ? even_side(value) : value);
    };
    // The OR carries the low bit of either side, so one odd side is enough: 1920 | 1081 is odd.
    const bool odd_source = source && source->width && source->height && ((*source->width | *source->height) & 1U);
    // Must come before the general scale branches, because H.263 needs one of its fixed sizes even
    // when both sides were requested. If the size cannot be known, the branches below apply.
    if (encoder == "h263" && h263_request(options, source)) {
      const auto [width, height] = *h263_request(options, source);
      const FrameSize size = nearest_h263_size(width, height);
      args.insert(args.end(), {"-vf", "scale=" + std::to_string(size.width) + ":" + std::to_string(size.height)});
    } else if (options.scale_width && options.scale_height) {
      args.insert(args.end(), {"-vf", "scale=" + side(*options.scale_width) + ":" + side(*options.scale_height)});
    } else if (options.scale_width) {
      // With -2 FFmpeg works out the other side from the proportions and rounds it to an even
      // number, so only the given side needs evening here.
      args.insert(args.end(), {"-vf", "scale=" + side(*options.scale_width) + ":-2"});
    } else if (options.scale_height) {
      args.insert(args.end(), {"-vf", "scale=-2:" + side(*options.scale_height)});
    } else if (odd_source && needs_even_sides(encoder)) {
      // Measured on the frames as decoded (a rotated source turns its sides), down to even.
      args.insert(args.end(), {"-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2"});
    }
    if (options.fps) args.insert(args.end(), {"-r", std::to_string(*options.fps)});
    // yuv420p halves both sides for the colour planes, which is why the sides were made even
    // above.
    if (is_h26x_encoder(encoder)) args.insert(args.end(), {"-pix_fmt", "yuv420p"});
  }

  if (is_gif_mode(options)) {
    args.emplace_back("-an");
  } else {
    const std::string codec = transcode_audio_codec(options, format);
    if (codec == "none") {
      args.emplace_back("-an");
    } else {
      args.insert(args.end(), {"-c:a", codec});
      // A requested bitrate is dropped without an error when the codec has no use for it.
      if (options.audio_bitrate_kbps && !is_lossless_audio_codec(codec)) {
        args.insert(args.end(), {"-b:a", std::to_string(*options.audio_bitrate_kbps) + "k"});
      }
    }
  }
  // Without "-f" FFmpeg would guess the container from the output's file name instead of the
  // requested format.
  if (const auto muxer = look_up(kVideoMuxers, format)) args.insert(args.end(), {"-f", std::string(*muxer)});
  return args;
}

// Runs the whole transcode on the calling thread's path from checks to result. The source is
// probed before the encoder is chosen, so a source without video is refused early.
CoreResult<MediaOperationResult> transcode_video_job(const FfmpegEnv& env, const VideoTranscodeOptions& options,
                                                     std::stop_token cancel) {
  // Taken before the checks, so the reported time also covers preparation and probing.
  const auto started = std::chrono::steady_clock::now();
  static constexpr JobTexts kTexts{"Source video not found: ", "Transcoding cancelled by operator", "CAP-MED-02",
                                   "video transcoding", "Output path must differ from the source video path."};
  auto prepared = prepare(env, options.source_path, options.output_path, cancel, kTexts);
  if (!prepared) return std::unexpected(prepared.error());
  const std::optional<std::string> ffprobe = env.detect().ffprobe_path;
  const std::optional<StreamFacts> source = source_facts(env, ffprobe, options.source_path);
  // Applies only when the probe succeeded; an unprobed source goes on to FFmpeg.
  if (source && source->video == 0) {
    return std::unexpected(CoreError::Media("No video stream found in source: " + shown_text(options.source_path)));
  }
  auto encoder = choose_video_encoder(env, prepared->ffmpeg_path, options);
  if (!encoder) return std::unexpected(encoder.error());
  auto args = transcode_arguments(options, *encoder, ffmpeg_path_argument(options.source_path), source ? &*source : nullptr);
  OutputTexts texts{options.output_path, kTexts.same_path};
  if (source) {
    const std::string format = format_word(options.target_format);
    Expected expected;
    expected.video = true;
    if (!is_gif_mode(options) && transcode_audio_codec(options, format) != "none" && source->audio > 0) {
      // Three audio streams going to "mkv" are all mapped, so three are expected. For "flv" FFmpeg
      // picks one by itself, so one is expected.
      expected.audio = maps_every_audio_stream(options, format, &*source) ? source->audio : 1;
    }
    expected.duration = source->duration;
    // ffprobe can be dereferenced because source is set only when ffprobe was found. The path and
    // the expectations are copied into the check, while env is held by reference and must outlive
    // the run.
    texts.check_output = [&env, ffprobe = *ffprobe, expected](const std::string& temporary) {
      return check_finished_output(env, ffprobe, temporary, expected, "transcode");
    };
  }
  if (auto ran = run_ffmpeg_job(env, prepared->ffmpeg_path, std::move(args), *prepared->guard, texts, cancel,
                                "transcode");
      !ran) {
    return std::unexpected(ran.error());
  }
  return finish(started, options.output_path, *prepared->guard, prepared->source_size,
                "Video transcoded successfully in ");
}

// The counterpart of transcode_arguments for audio. A null source again leaves the choice of
// stream to FFmpeg.
std::vector<std::string> extract_arguments(const AudioExtractOptions& options, std::string_view input,
                                           const StreamFacts* source) {
  const std::string format = format_word(options.target_format);
  // A blank codec falls back to the format word, so target "mp3" alone resolves to libmp3lame. The
  // view points into format or options, both of which outlive its use.
  const std::string_view codec_word =
      util::trim_unicode_space(options.audio_codec).empty() ? std::string_view(format) : std::string_view(options.audio_codec);
  const std::string codec = resolve_audio_codec(codec_word);
  std::vector<std::string> args;
  push_common_arguments(args, input);
  if (source && source->audio > 1 && holds_several_audio_streams(format, false)) args.insert(args.end(), {"-map", "0:a"});
  // "-vn" keeps video, cover art included, out of the audio file.
  args.insert(args.end(), {"-vn", "-c:a", codec});
  if (options.bitrate_kbps && !is_lossless_audio_codec(codec)) {
    args.insert(args.end(), {"-b:a", std::to_string(*options.bitrate_kbps) + "k"});
  }
  if (options.sample_rate) args.insert(args.end(), {"-ar", std::to_string(*options.sample_rate)});
  if (const auto muxer = look_up(kAudioMuxers, format)) args.insert(args.end(), {"-f", std::string(*muxer)});
  return args;
}

// Follows the same steps as the transcode, but without an encoder choice.
CoreResult<MediaOperationResult> extract_audio_job(const FfmpegEnv& env, const AudioExtractOptions& options,
                                                   std::stop_token cancel) {
  const auto started = std::chrono::steady_clock::now();
  static constexpr JobTexts kTexts{"Source file not found: ", "Audio extraction cancelled by operator", "CAP-MED-03",
                                   "audio extraction", "Output path must differ from the source file path."};
  auto prepared = prepare(env, options.source_path, options.output_path, cancel, kTexts);
  if (!prepared) return std::unexpected(prepared.error());
  const std::optional<std::string> ffprobe = env.detect().ffprobe_path;
  const std::optional<StreamFacts> source = source_facts(env, ffprobe, options.source_path);
  auto args = extract_arguments(options, ffmpeg_path_argument(options.source_path), source ? &*source : nullptr);
  OutputTexts texts{options.output_path, kTexts.same_path};
  if (source && source->audio > 0) {
    Expected expected;
    // This is the condition under which extract_arguments writes "-map 0:a". The two must stay the
    // same, or good outputs would be refused or lost streams missed.
    expected.audio = source->audio > 1 && holds_several_audio_streams(format_word(options.target_format), false)
                         ? source->audio
                         : 1;
    // The longest audio stream comes first, because a film of 60 s with 58 s of sound yields an
    // output of 58 s. The file's own length is used only when no audio stream states one.
    expected.duration = source->audio_duration ? source->audio_duration : source->duration;
    texts.check_output = [&env, ffprobe = *ffprobe, expected](const std::string& temporary) {
      return check_finished_output(env, ffprobe, temporary, expected, "audio extraction");
    };
  }
  if (auto ran = run_ffmpeg_job(env, prepared->ffmpeg_path, std::move(args), *prepared->guard, texts, cancel,
                                "audio extraction");
      !ran) {
    return std::unexpected(ran.error());
  }
  return finish(started, options.output_path, *prepared->guard, prepared->source_size,
                "Audio extracted successfully in ");
}

}  // namespace corvane::media
