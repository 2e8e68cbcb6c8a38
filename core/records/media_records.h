// JSON records of the image commands: the ImageOptimizeOptions optimize_image reads (map or
// array form), the ImageInspection inspect_image answers, and the MediaOperationResult
// optimize_image answers and writes as its audit details.
//
// Array form: `quality`, `max_width`, `max_height` and `preserve_aspect_ratio` may be left off
// an array's end (the two sizes are then absent, the others take their defaults).
//
// Thread contract: tables are immutable; readers and writers are pure functions.
#pragma once

#include <cstdint>
#include <string>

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

// The answer of inspect_image.
inline std::string image_inspection_to_json(const media::ImageInspection& inspection) { return json_text(inspection); }

// The answer of optimize_image, and the details text of its audit event.
inline std::string serialize_media_operation_result(const media::MediaOperationResult& result) {
  return json_text(result);
}

}  // namespace corvane::records
