// Media inspection: one ffprobe run with JSON output, read into a MediaInspection.
//
// The reading is lenient by design: a member of the wrong JSON type, or a text number that
// does not parse, counts as missing and leaves its field absent (or at its default); only a
// document that is not JSON at all fails.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/files/files.h"
#include "core/media/ffmpeg.h"
#include "core/media/media_internal.h"
#include "core/util/text.h"

namespace corvane::media {

namespace {

using nlohmann::json;

constexpr std::string_view kFfprobeMissing =
    "FFprobe (ffprobe) was not found in the QRV installation (resources/bin) or on PATH. Install it with apt "
    "install ffmpeg to enable media inspection.";

// The whole text as a number of type T: one leading "+" allowed, no white space, no "-" for
// an unsigned type, nothing left over, in range. nullopt otherwise.
template <class T>
std::optional<T> text_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // "+-5" and "++5" are not numbers; from_chars would take the "-" of the first.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  T value{};
  const auto* first = text.data();
  const auto* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

template <class T>
std::optional<T> text_number_member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return text_number<T>(it->get_ref<const std::string&>());
}

std::optional<std::string> string_member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A JSON number holding a non-negative integer, kept to its low 32 bits.
std::optional<std::uint32_t> count_member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

// "num/den" with both parts single-precision numbers and den > 0.
std::optional<float> frame_rate_of(const json& stream) {
  const auto rate = string_member(stream, "r_frame_rate");
  if (!rate) return std::nullopt;
  const auto slash = rate->find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto numerator = text_number<float>(std::string_view(*rate).substr(0, slash));
  const auto denominator = text_number<float>(std::string_view(*rate).substr(slash + 1));
  if (!numerator || !denominator || !(*denominator > 0.0f)) return std::nullopt;
  return *numerator / *denominator;
}

}  // namespace

CoreResult<MediaInspection> parse_ffprobe_json(std::string_view stdout_text, const std::string& path) {
  json document;
  try {
    document = json::parse(util::lossy_utf8(stdout_text));
  } catch (const json::exception& error) {
    return std::unexpected(CoreError::Media("Failed to parse ffprobe JSON output: " + std::string(error.what())));
  }

  MediaInspection out;
  out.file_path = path;
  out.format_name = "Unknown";
  if (document.is_object()) {
    if (const auto format = document.find("format"); format != document.end() && format->is_object()) {
      // "inf" and "nan" parse, but the record's duration is always a JSON number.
      const auto duration = text_number_member<double>(*format, "duration");
      if (duration && std::isfinite(*duration)) out.duration_seconds = *duration;
      if (auto name = string_member(*format, "format_name")) out.format_name = std::move(*name);
      if (const auto bits = text_number_member<std::uint64_t>(*format, "bit_rate")) {
        out.bitrate_kbps = *bits / 1000;
        out.bit_rate = *out.bitrate_kbps * 1000;
      }
    }
  }
  out.format = out.format_name;

  out.streams_count = 1;
  const auto streams = document.is_object() ? document.find("streams") : document.end();
  if (document.is_object() && streams != document.end() && streams->is_array()) {
    out.streams_count = static_cast<std::uint32_t>(streams->size());
    for (const auto& stream : *streams) {
      if (!stream.is_object()) continue;
      const auto type = string_member(stream, "codec_type");
      if (!type) continue;
      if (*type == "video" && !out.video_codec) {
        out.video_codec = string_member(stream, "codec_name");
        out.video_width = count_member(stream, "width");
        out.video_height = count_member(stream, "height");
        if (const auto fps = frame_rate_of(stream)) out.video_fps = fps;
      } else if (*type == "audio" && !out.audio_codec) {
        out.audio_codec = string_member(stream, "codec_name");
        out.audio_channels = count_member(stream, "channels");
        out.audio_sample_rate = text_number_member<std::uint32_t>(stream, "sample_rate");
        const auto bits = text_number_member<std::uint32_t>(stream, "bit_rate");
        out.audio_bitrate_kbps = bits ? std::optional<std::uint32_t>(*bits / 1000) : std::nullopt;
      }
    }
  }
  out.width = out.video_width;
  out.height = out.video_height;
  out.frame_rate = out.video_fps;
  return out;
}

CoreResult<MediaInspection> inspect_media_job(const FfmpegEnv& env, const std::string& path) {
  if (!files::check_path(path)) return std::unexpected(CoreError::from_errno(EINVAL));
  struct stat facts {};
  if (!is_regular_file(path, facts)) {
    return std::unexpected(CoreError::NotFound("Media file not found: " + path));
  }
  const auto status = env.detect();
  if (!status.ffprobe_path) {
    return std::unexpected(CoreError::CapabilityUnavailable("CAP-MED-01", std::string(kFfprobeMissing)));
  }
  const std::vector<std::string> argv{*status.ffprobe_path, "-v",          "error",
                                      "-print_format",      "json",        "-show_format",
                                      "-show_streams",      ffmpeg_path_argument(path)};
  const auto run = env.run_captured(argv, std::nullopt);
  if (!run.started) return std::unexpected(CoreError::Io("Failed to execute ffprobe: " + run.error));
  if (run.exit_code != 0) {
    return std::unexpected(
        CoreError::Media("ffprobe inspection failed: " +
                         shown_text(util::trim_unicode_space(util::lossy_utf8(run.stderr_text)))));
  }
  return parse_ffprobe_json(run.stdout_text, path);
}

}  // namespace corvane::media
