// JSON records of the media commands: the ImageOptimizeOptions optimize_image reads, the
// VideoTranscodeOptions transcode_video reads and the AudioExtractOptions extract_audio reads
// (map or array form); the ImageInspection inspect_image answers, the MediaInspection
// inspect_media answers, and the MediaOperationResult that optimize_image, transcode_video and
// extract_audio answer and write as their audit details.
//
// Array form: every field after the two paths may be left off an array's end (an optional
// field is then absent, the others take their defaults), so an array holds from 2 elements up
// to the record's field count; ImageOptimizeOptions also needs its `target_format`.
//
// Thread contract: tables are immutable; readers and writers are pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "core/media/ffmpeg.h"
#include "core/media/image.h"
#include "core/records/record.h"

namespace corvane::media {

inline auto record_table(std::type_identity<ImageOptimizeOptions>) {
  using records::field;
  using R = ImageOptimizeOptions;
  return records::make_record("ImageOptimizeOptions", field("source_path", &R::source_path),
                              field("output_path", &R::output_path), field("target_format", &R::target_format),
                              field("quality", &R::quality).or_default(std::uint8_t{85}),
                              field("max_width", &R::max_width).may_be_left_off(),
                              field("max_height", &R::max_height).may_be_left_off(),
                              field("preserve_aspect_ratio", &R::preserve_aspect_ratio).or_default(true));
}

inline auto record_table(std::type_identity<ImageInspection>) {
  using records::field;
  using R = ImageInspection;
  return records::make_record("ImageInspection", field("file_path", &R::file_path), field("format", &R::format),
                              field("width", &R::width), field("height", &R::height),
                              field("color_type", &R::color_type), field("size_bytes", &R::size_bytes));
}

inline auto record_table(std::type_identity<VideoTranscodeOptions>) {
  using records::field;
  using R = VideoTranscodeOptions;
  return records::make_record(
      "VideoTranscodeOptions", field("source_path", &R::source_path), field("output_path", &R::output_path),
      field("target_format", &R::target_format).or_default(std::string("mp4")),
      field("video_codec", &R::video_codec).alias("target_codec").or_default(std::string("h264")),
      field("preset", &R::preset).or_default(std::string("medium")), field("crf", &R::crf).may_be_left_off(),
      field("scale_width", &R::scale_width).may_be_left_off(),
      field("scale_height", &R::scale_height).may_be_left_off(), field("fps", &R::fps).may_be_left_off(),
      field("audio_codec", &R::audio_codec).or_default(std::string("aac")),
      field("audio_bitrate_kbps", &R::audio_bitrate_kbps).may_be_left_off());
}

inline auto record_table(std::type_identity<AudioExtractOptions>) {
  using records::field;
  using R = AudioExtractOptions;
  return records::make_record("AudioExtractOptions", field("source_path", &R::source_path),
                              field("output_path", &R::output_path),
                              field("target_format", &R::target_format).or_default(std::string("mp3")),
                              field("audio_codec", &R::audio_codec).or_default(),
                              field("bitrate_kbps", &R::bitrate_kbps).alias("bit_rate_kbps").may_be_left_off(),
                              field("sample_rate", &R::sample_rate).may_be_left_off());
}

// Written only: every optional field is written as null when absent.
inline auto record_table(std::type_identity<MediaInspection>) {
  using records::field;
  using R = MediaInspection;
  return records::make_record(
      "MediaInspection", field("file_path", &R::file_path), field("duration_seconds", &R::duration_seconds),
      field("format_name", &R::format_name), field("format", &R::format), field("bitrate_kbps", &R::bitrate_kbps),
      field("bit_rate", &R::bit_rate), field("video_codec", &R::video_codec), field("video_width", &R::video_width),
      field("video_height", &R::video_height), field("width", &R::width), field("height", &R::height),
      field("video_fps", &R::video_fps), field("frame_rate", &R::frame_rate), field("audio_codec", &R::audio_codec),
      field("audio_channels", &R::audio_channels), field("audio_sample_rate", &R::audio_sample_rate),
      field("audio_bitrate_kbps", &R::audio_bitrate_kbps), field("streams_count", &R::streams_count));
}

inline auto record_table(std::type_identity<MediaOperationResult>) {
  using records::field;
  using R = MediaOperationResult;
  return records::make_record("MediaOperationResult", field("success", &R::success), field("message", &R::message),
                              field("output_path", &R::output_path),
                              field("original_size_bytes", &R::original_size_bytes),
                              field("input_size_bytes", &R::input_size_bytes),
                              field("output_size_bytes", &R::output_size_bytes),
                              field("compression_ratio", &R::compression_ratio),
                              field("duration_ms", &R::duration_ms));
}

}  // namespace corvane::media

namespace corvane::records {

inline ReadResult<media::ImageOptimizeOptions> deserialize_image_optimize_options(const Json& value) {
  return read_value<media::ImageOptimizeOptions>(value);
}

inline ReadResult<media::VideoTranscodeOptions> deserialize_video_transcode_options(const Json& value) {
  return read_value<media::VideoTranscodeOptions>(value);
}

inline ReadResult<media::AudioExtractOptions> deserialize_audio_extract_options(const Json& value) {
  return read_value<media::AudioExtractOptions>(value);
}

// The answer of inspect_media.
inline std::string media_inspection_to_json(const media::MediaInspection& inspection) { return json_text(inspection); }

// The answer of inspect_image.
inline std::string image_inspection_to_json(const media::ImageInspection& inspection) { return json_text(inspection); }

// The answer of optimize_image, and the details text of its audit event.
inline std::string serialize_media_operation_result(const media::MediaOperationResult& result) {
  return json_text(result);
}

}  // namespace corvane::records
