// The JSON records of transcoding, extraction and media inspection: the two option readers
// (map and array forms, defaults, aliases, null rules, 32-bit ranges; each case's result shown
// as the whole record written back) and the inspection writer's null and number forms.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "core/records/media_records.h"

namespace {

namespace records = corvane::records;
namespace media = corvane::media;
using nlohmann::json;

// Checks JSON records through their written text. Each table row pairs an input with one expected
// string; check_reads parses the input, runs a single reader and compares either the record
// written back or the error text. One string comparison thus covers the values, the defaults and
// the key order together. The last test skips the readers and passes filled structs straight to
// the inspection writer.
struct ReadCase {
  std::string input;
  std::string expected;  // the record written back, or the reader's error text
};

// Taking the table by array reference lets N be deduced, so a new row needs no count. EXPECT_EQ
// carries on after a mismatch, and the streamed input tells which row failed.
template <class Read, std::size_t N>
void check_reads(const ReadCase (&cases)[N], Read read) {
  for (const auto& c : cases) {
    // json::parse throws on malformed text, which would end the whole test, so every input has to
    // be valid JSON. The failures under test are wrong shapes, types, ranges and field sets.
    const auto value = read(json::parse(c.input));
    const std::string got = value ? records::json_text(*value) : value.error();
    EXPECT_EQ(got, c.expected) << c.input;
  }
}

// In map form the key order is free and unknown keys are ignored. target_codec is accepted for
// video_codec and is written back under the latter name; giving both counts as a duplicate, even
// with different values. Null is allowed for the numeric options, where it means unset, but not
// for strings. An empty string is a real value: preset "" stays "" and does not become "medium".
TEST(MediaRecords, VideoTranscodeOptions) {
  // The tail of a written record after its two required paths, closing brace included. Rows that
  // set no options append it to their own opening.
  const std::string defaults =
      R"("target_format":"mp4","video_codec":"h264","preset":"medium","crf":null,"scale_width":null,)"
      R"("scale_height":null,"fps":null,"audio_codec":"aac","audio_bitrate_kbps":null})";
  // In array form the position decides the field, in the order the record is written. Two elements
  // are the minimum and eleven the maximum. The six-element row ends at crf 20, so the remaining
  // five fields take their defaults. For the 32-bit numbers 4294967295 is accepted and 4294967296,
  // one more, is refused, as are -1, 1.5 and the string "192".
  const ReadCase cases[] = {
      {R"({"source_path":"a","output_path":"b"})", R"({"source_path":"a","output_path":"b",)" + defaults},
      {R"({"output_path":"b","source_path":"a","unknown":[1],"crf":null,"fps":null})",
       R"({"source_path":"a","output_path":"b",)" + defaults},
      {R"({"source_path":"a","output_path":"b","target_codec":"vp9","target_format":"webm","preset":"",)"
       R"("crf":4294967295,"scale_width":0,"scale_height":720,"fps":30,"audio_codec":"","audio_bitrate_kbps":192})",
       R"({"source_path":"a","output_path":"b","target_format":"webm","video_codec":"vp9","preset":"",)"
       R"("crf":4294967295,"scale_width":0,"scale_height":720,"fps":30,"audio_codec":"","audio_bitrate_kbps":192})"},
      {R"(["a","b"])", R"({"source_path":"a","output_path":"b",)" + defaults},
      {R"(["a","b","mkv","hevc","slow",20])",
       R"({"source_path":"a","output_path":"b","target_format":"mkv","video_codec":"hevc","preset":"slow",)"
       R"("crf":20,"scale_width":null,"scale_height":null,"fps":null,"audio_codec":"aac","audio_bitrate_kbps":null})"},
      {R"(["a","b","mp4","h264","fast",null,640,null,25,"opus",96])",
       R"({"source_path":"a","output_path":"b","target_format":"mp4","video_codec":"h264","preset":"fast",)"
       R"("crf":null,"scale_width":640,"scale_height":null,"fps":25,"audio_codec":"opus","audio_bitrate_kbps":96})"},
      {R"(["a"])", "invalid length 1, expected struct VideoTranscodeOptions with 11 elements"},
      {R"(["a","b","mp4","h264","fast",null,640,null,25,"opus",96,0])",
       "invalid length 12, expected fewer elements in array"},
      {R"({"source_path":"a"})", "missing field `output_path`"},
      {R"({"source_path":"a","output_path":"b","video_codec":"x","target_codec":"y"})",
       "duplicate field `video_codec`"},
      {R"({"source_path":"a","output_path":"b","target_format":null})", "invalid type: null, expected a string"},
      {R"({"source_path":"a","output_path":"b","target_codec":null})", "invalid type: null, expected a string"},
      {R"({"source_path":"a","output_path":"b","crf":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"source_path":"a","output_path":"b","fps":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"source_path":"a","output_path":"b","scale_width":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"source_path":"a","output_path":"b","audio_bitrate_kbps":"192"})",
       "invalid type: string \"192\", expected u32"},
      {R"("a")", "invalid type: string \"a\", expected struct VideoTranscodeOptions"},
  };
  // Error rows compare the full message, so rewording a reader's error or changing the struct name
  // or element count in it means updating the table.
  check_reads(cases, [](const json& v) { return records::deserialize_video_transcode_options(v); });
}

// The same rules with six fields: arrays of two to six elements pass, while one or seven fail.
// bit_rate_kbps is the second name of bitrate_kbps. An absent audio_codec becomes an empty string,
// whereas an explicit null for it is an error.
TEST(MediaRecords, AudioExtractOptions) {
  const ReadCase cases[] = {
      {R"({"source_path":"a","output_path":"b"})",
       R"({"source_path":"a","output_path":"b","target_format":"mp3","audio_codec":"","bitrate_kbps":null,)"
       R"("sample_rate":null})"},
      {R"({"source_path":"a","output_path":"b","bit_rate_kbps":320,"sample_rate":44100,"audio_codec":"flac"})",
       R"({"source_path":"a","output_path":"b","target_format":"mp3","audio_codec":"flac","bitrate_kbps":320,)"
       R"("sample_rate":44100})"},
      {R"(["a","b","wav"])",
       R"({"source_path":"a","output_path":"b","target_format":"wav","audio_codec":"","bitrate_kbps":null,)"
       R"("sample_rate":null})"},
      {R"(["a","b","ogg","libvorbis",128,48000])",
       R"({"source_path":"a","output_path":"b","target_format":"ogg","audio_codec":"libvorbis","bitrate_kbps":128,)"
       R"("sample_rate":48000})"},
      {R"(["a"])", "invalid length 1, expected struct AudioExtractOptions with 6 elements"},
      {R"(["a","b","ogg","libvorbis",128,48000,1])", "invalid length 7, expected fewer elements in array"},
      {R"({"source_path":"a","output_path":"b","bitrate_kbps":1,"bit_rate_kbps":2})", "duplicate field `bitrate_kbps`"},
      {R"({"source_path":"a","output_path":"b","audio_codec":null})", "invalid type: null, expected a string"},
      {R"({"source_path":"a","output_path":"b","sample_rate":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"output_path":"b"})", "missing field `source_path`"},
  };
  check_reads(cases, [](const json& v) { return records::deserialize_audio_extract_options(v); });
}

TEST(MediaRecords, MediaInspectionWritesAbsentFieldsAsNull) {
  // Nothing but the path is set, so this shows the struct's own defaults. format_name and
  // duration_seconds have real values, "Unknown" and 0.0, while the other fields come out as null
  // and are not left out.
  media::MediaInspection empty;
  // The quotes in the path must be escaped in the output, while the slashes stay as they are.
  empty.file_path = "/x/\"q\".wav";
  EXPECT_EQ(records::media_inspection_to_json(empty),
            R"({"file_path":"/x/\"q\".wav","duration_seconds":0.0,"format_name":"Unknown","format":null,)"
            R"("bitrate_kbps":null,"bit_rate":null,"video_codec":null,"video_width":null,"video_height":null,)"
            R"("width":null,"height":null,"video_fps":null,"frame_rate":null,"audio_codec":null,)"
            R"("audio_channels":null,"audio_sample_rate":null,"audio_bitrate_kbps":null,"streams_count":null})");

  media::MediaInspection full;
  full.file_path = "a.mp4";
  full.duration_seconds = 12.345;
  full.format_name = "matroska,webm";
  // format and format_name are separate members that must each be set; the empty case above shows
  // them differing, null against "Unknown". The same goes for width and video_width, height and
  // video_height, and frame_rate and video_fps.
  full.format = full.format_name;
  full.bitrate_kbps = 18446744073709551ull;
  // This is 1000 times the kbps value above. It fits in an unsigned 64-bit integer but exceeds the
  // signed maximum, 9223372036854775807, so a signed conversion on the way out would show up here.
  full.bit_rate = 18446744073709551000ull;
  full.video_codec = "vp9";
  full.video_width = full.width = 4294967295u;
  // A zero that was set must be written as 0, since null is kept for absent values.
  // audio_bitrate_kbps below checks the same.
  full.video_height = full.height = 0u;
  // The quotient is about 29.97003 and is written with the few digits that identify a float.
  // Widening it to double before formatting would bring out extra digits and break the comparison.
  full.video_fps = full.frame_rate = 30000.0f / 1001.0f;
  full.audio_codec = "opus";
  full.audio_channels = 2;
  full.audio_sample_rate = 48000;
  full.audio_bitrate_kbps = 0;
  full.streams_count = 2;
  EXPECT_EQ(records::media_inspection_to_json(full),
            R"({"file_path":"a.mp4","duration_seconds":12.345,"format_name":"matroska,webm",)"
            R"("format":"matroska,webm","bitrate_kbps":18446744073709551,"bit_rate":18446744073709551000,)"
            R"("video_codec":"vp9","video_width":4294967295,"video_height":0,"width":4294967295,"height":0,)"
            R"("video_fps":29.97003,"frame_rate":29.97003,"audio_codec":"opus","audio_channels":2,)"
            R"("audio_sample_rate":48000,"audio_bitrate_kbps":0,"streams_count":2})");
}

}  // namespace
