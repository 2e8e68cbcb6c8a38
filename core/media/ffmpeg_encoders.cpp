// The video encoder behind "-c:v": a preference list for the H.264, H.265 and AV1 families,
// checked against the encoders the FFmpeg build offers (probed once per executable path and
// stamp, and cached for the process's life), and one fixed encoder for every other word.
#include <map>
#include <mutex>

#include "core/media/ffmpeg.h"
#include "core/media/media_internal.h"
#include "core/util/text.h"

namespace corvane::media {

namespace {

struct Family {
  std::initializer_list<std::string_view> words;
  std::initializer_list<std::string_view> candidates;
};
const Family kFamilies[] = {
    {{"avc", "h264", "x264", "libx264"}, {"libopenh264", "h264_mf", "libx264"}},
    {{"h265", "hevc", "x265", "libx265"}, {"libkvazaar", "hevc_mf", "libx265"}},
    {{"av1"}, {"libaom-av1", "libsvtav1", "av1_mf"}},
};

struct Single {
  std::initializer_list<std::string_view> words;
  std::string_view encoder;
};
const Single kSingles[] = {
    {{"vp9"}, "libvpx-vp9"},          {{"vp8"}, "libvpx"},   {{"wmv", "wmv2"}, "wmv2"},
    {{"flv", "flv1"}, "flv"},         {{"ogv", "theora"}, "libtheora"}, {{"gif"}, "gif"},
    {{"mp4v", "xvid", "mpeg4"}, "mpeg4"}, {{"h263"}, "h263"}, {{"copy"}, "copy"},
};

bool listed(std::initializer_list<std::string_view> words, std::string_view word) {
  for (const auto candidate : words) {
    if (candidate == word) return true;
  }
  return false;
}

// One map from executable path (exact text) to its encoder set and the stamp the file had
// when it was probed; a file with another stamp now is probed again and its entry replaced.
// The mutex is held only to copy a set out or to put one in, never while a probe runs.
struct EncoderCache {
  struct Entry {
    std::optional<discovery::ExecutableStamp> stamp;
    std::set<std::string> encoders;
  };
  std::mutex mutex;
  std::map<std::string, Entry> sets;
};
EncoderCache& encoder_cache() {
  static EncoderCache cache;
  return cache;
}

// The encoders of one probe; nothing when the probe failed (not started, out of time, a
// failing exit or a listing without a single encoder), which is never cached: a slow moment
// of the machine must not stand for the build's answer for the rest of the process.
std::optional<std::set<std::string>> probe_encoders(const FfmpegEnv& env, const std::string& ffmpeg_path) {
  const CapturedRun run = env.run_captured({ffmpeg_path, "-hide_banner", "-encoders"}, kEncoderProbeTimeLimit);
  if (!run.started || run.timed_out || run.exit_code != 0) return std::nullopt;
  std::set<std::string> names = parse_encoder_listing(util::lossy_utf8(run.stdout_text));
  if (names.empty()) return std::nullopt;
  return names;
}

}  // namespace

std::vector<std::string> video_encoder_candidates(std::string_view codec) {
  const std::string word = util::unicode_lower(codec);
  for (const auto& family : kFamilies) {
    if (listed(family.words, word)) return {family.candidates.begin(), family.candidates.end()};
  }
  return {resolve_video_encoder(codec)};
}

std::string resolve_video_encoder(std::string_view codec) {
  std::string word = util::unicode_lower(codec);
  for (const auto& single : kSingles) {
    if (listed(single.words, word)) return std::string(single.encoder);
  }
  return word;
}

std::set<std::string> parse_encoder_listing(std::string_view stdout_text) {
  std::set<std::string> names;
  std::size_t at = 0;
  while (at < stdout_text.size()) {
    const std::size_t end = stdout_text.find('\n', at);
    std::string_view line = stdout_text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // " V....D libx264   libx264 H.264 ...": six flag letters, then the encoder's name.
    const auto fields = util::split_unicode_space(line);
    if (fields.size() >= 2 && fields[0].size() == 6 && fields[0].find('=') == std::string_view::npos) {
      names.emplace(fields[1]);
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return names;
}

CoreResult<std::string> ensure_ffmpeg_encoder(const FfmpegEnv& env, const std::string& ffmpeg_path,
                                              const std::string& codec) {
  const std::vector<std::string> candidates = video_encoder_candidates(codec);
  if (candidates.size() == 1) return candidates.front();

  EncoderCache& cache = encoder_cache();
  // Stamped before the probe: a file replaced while it ran is seen as changed next time.
  const std::optional<discovery::ExecutableStamp> stamp = env.stamp ? env.stamp(ffmpeg_path) : std::nullopt;
  std::optional<std::set<std::string>> available;
  {
    std::lock_guard lock(cache.mutex);
    if (const auto found = cache.sets.find(ffmpeg_path); found != cache.sets.end() && found->second.stamp == stamp) {
      available = found->second.encoders;
    }
  }
  if (!available) {
    available = probe_encoders(env, ffmpeg_path);
    // A build whose listing could not be read is given the first choice unchecked, this time.
    if (!available) return candidates.front();
    std::lock_guard lock(cache.mutex);
    cache.sets[ffmpeg_path] = EncoderCache::Entry{stamp, *available};
  }

  for (const auto& candidate : candidates) {
    if (available->contains(candidate)) return candidate;
  }
  std::string looked_for;
  for (const auto& candidate : candidates) {
    if (!looked_for.empty()) looked_for += ", ";
    looked_for += candidate;
  }
  return std::unexpected(
      CoreError::Media("This FFmpeg build has no encoder for '" + shown_text(codec) + "' (looked for: " + looked_for + ")."));
}

void clear_encoder_cache_for_tests() {
  EncoderCache& cache = encoder_cache();
  std::lock_guard lock(cache.mutex);
  cache.sets.clear();
}

}  // namespace corvane::media
