// Media inspection: ffprobe's JSON read into the record (a table of documents, each with the
// whole record it must give), and inspect_media_job against the real ffprobe on a tiny clip
// and against stand-in scripts for the failures (not found, no ffprobe, a failed run, an
// answer that is not JSON).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/media/ffmpeg.h"
#include "core/records/media_records.h"
#include "platform/media/system_ffmpeg.h"
#include "platform/process/process.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace media = corvane::media;

// The record as the command answers it, from the fields that differ from an empty document's.
std::string record(const std::string& middle, const std::string& streams_count = "1") {
  // The result is compared as a whole string, so the order of the keys and the way numbers are
  // written belong to what is tested: file_path comes first and streams_count last. The count
  // defaults to "1", which is also what a document without a streams array must give; an empty
  // array must give "0".
  return "{\"file_path\":\"/m.mp4\"," + middle + ",\"streams_count\":" + streams_count + "}";
}

// The stream half of a record when no stream supplied anything. Each size and rate appears under
// two names, such as video_width and width, and both must agree. The text has no comma at either
// end, so whoever joins it adds one.
const std::string kNoStreamFields =
    "\"video_codec\":null,\"video_width\":null,\"video_height\":null,\"width\":null,\"height\":null,"
    "\"video_fps\":null,\"frame_rate\":null,\"audio_codec\":null,\"audio_channels\":null,"
    "\"audio_sample_rate\":null,\"audio_bitrate_kbps\":null";
// The format half of a record when the document has no usable format object. The duration falls
// back to 0.0 and the names to "Unknown", while the bit rates become null, so the three kinds of
// missing value must not be mixed up.
const std::string kNoFormat =
    "\"duration_seconds\":0.0,\"format_name\":\"Unknown\",\"format\":\"Unknown\",\"bitrate_kbps\":null,"
    "\"bit_rate\":null";

// Each document goes through the parser and then through the record's JSON writer, and the two
// texts must be equal. A field that is added, renamed, moved or printed differently therefore
// fails the whole table, not just one case.
TEST(FfprobeJson, ReadsTheFieldsItKnowsAndNothingElse) {
  // The duration and the bit rate are JSON strings here, which is how ffprobe prints them, so the
  // reader has to convert text to numbers.
  const std::string mp4_format =
      R"("format":{"duration":"10.500000","format_name":"mov,mp4,m4a,3gp,3g2,mj2","bit_rate":"1234567"})";
  // The rate is cut to whole kilobits first and bit_rate is built from that: 1234567 becomes 1234,
  // and 1234 x 1000 gives 1234000, not the original 1234567.
  const std::string mp4_fields =
      "\"duration_seconds\":10.5,\"format_name\":\"mov,mp4,m4a,3gp,3g2,mj2\",\"format\":\"mov,mp4,m4a,3gp,3g2,mj2\","
      "\"bitrate_kbps\":1234,\"bit_rate\":1234000";
  // The frame rate is a fraction that has to be divided: 30000 / 1001 is expected in the record as
  // 29.97003. Width and height are JSON numbers, unlike the values that arrive as strings.
  const std::string h264 =
      R"({"codec_type":"video","codec_name":"h264","width":1920,"height":1080,"r_frame_rate":"30000/1001"})";
  // Mixed types on purpose for the conversion: channels is a JSON number, while sample_rate and
  // bit_rate are strings. 128000 becomes 128 in audio_bitrate_kbps.
  const std::string aac =
      R"({"codec_type":"audio","codec_name":"aac","channels":2,"sample_rate":"48000","bit_rate":"128000"})";
  const std::string audio_only =
      "\"video_codec\":null,\"video_width\":null,\"video_height\":null,\"width\":null,\"height\":null,"
      "\"video_fps\":null,\"frame_rate\":null,\"audio_codec\":\"aac\",\"audio_channels\":2,"
      "\"audio_sample_rate\":48000,\"audio_bitrate_kbps\":128";
  // The text goes into the document as it is, so the caller decides the JSON type: "\"44100\""
  // makes a string and "44100" makes a number. The document has no format object, so its record
  // starts from kNoFormat.
  const auto sample_rate_of = [](const std::string& text) {
    return R"({"streams":[{"codec_type":"audio","codec_name":"mp3","sample_rate":)" + text + "}]}";
  };
  // The partner of sample_rate_of: the same mp3 stream with only the sample rate varying, written
  // as a number or as null.
  const auto audio_with_rate = [&](const std::string& rate) {
    return record(kNoFormat +
                      ",\"video_codec\":null,\"video_width\":null,\"video_height\":null,\"width\":null,\"height\":null,"
                      "\"video_fps\":null,\"frame_rate\":null,\"audio_codec\":\"mp3\",\"audio_channels\":null,"
                      "\"audio_sample_rate\":" + rate + ",\"audio_bitrate_kbps\":null",
                  "1");
  };
  // As with the sample rate, the caller brings the quotes. The streams array is present but empty,
  // which is why the matching record counts 0 streams instead of the default 1.
  const auto duration_of = [](const std::string& text) {
    return R"({"format":{"duration":)" + text + R"(,"format_name":"wav"},"streams":[]})";
  };
  // Duration is a plain number in the record even when it could not be read; such cases pass "0.0"
  // here, since null is not used for it.
  const auto with_duration = [](const std::string& seconds) {
    return record("\"duration_seconds\":" + seconds +
                      ",\"format_name\":\"wav\",\"format\":\"wav\",\"bitrate_kbps\":null,\"bit_rate\":null," +
                      kNoStreamFields,
                  "0");
  };
  // Several cases fix how odd numbers are treated. Channels of 4294967298, which is 2^32 + 2, give
  // 2, but a sample rate text of 4294967296 gives null. The first stream of a kind with a codec
  // name fills the fields: vorbis stays, and the 6 channels of the later flac stream are not
  // taken. Streams of other kinds still count, hence "3" there.
  const struct Case {
    std::string name;
    std::string document;
    std::string record;
  } cases[] = {
      {"H.264 and AAC", "{" + mp4_format + ",\"streams\":[" + h264 + "," + aac + "]}",
       record(mp4_fields +
                  ",\"video_codec\":\"h264\",\"video_width\":1920,\"video_height\":1080,\"width\":1920,"
                  "\"height\":1080,\"video_fps\":29.97003,\"frame_rate\":29.97003,\"audio_codec\":\"aac\","
                  "\"audio_channels\":2,\"audio_sample_rate\":48000,\"audio_bitrate_kbps\":128",
              "2")},
      {"0/0 frame rate", R"({"streams":[{"codec_type":"video","codec_name":"vp9","r_frame_rate":"0/0"}]})",
       record(kNoFormat +
              ",\"video_codec\":\"vp9\",\"video_width\":null,\"video_height\":null,\"width\":null,\"height\":null,"
              "\"video_fps\":null,\"frame_rate\":null,\"audio_codec\":null,\"audio_channels\":null,"
              "\"audio_sample_rate\":null,\"audio_bitrate_kbps\":null")},
      {"audio only", "{" + mp4_format + ",\"streams\":[" + aac + "]}", record(mp4_fields + "," + audio_only)},
      {"no format, no streams", "{}", record(kNoFormat + "," + kNoStreamFields)},
      {"empty streams", R"({"streams":[]})", record(kNoFormat + "," + kNoStreamFields, "0")},
      {"not an object", "[1,2]", record(kNoFormat + "," + kNoStreamFields)},
      {"format and streams of the wrong type", R"({"format":[],"streams":{"codec_type":"video"}})",
       record(kNoFormat + "," + kNoStreamFields)},
      {"cover art after the first video stream",
       "{\"streams\":[" + h264 +
           R"(,{"codec_type":"video","codec_name":"mjpeg","width":600,"height":600,"r_frame_rate":"90000/1"}]})",
       record(kNoFormat +
                  ",\"video_codec\":\"h264\",\"video_width\":1920,\"video_height\":1080,\"width\":1920,"
                  "\"height\":1080,\"video_fps\":29.97003,\"frame_rate\":29.97003,\"audio_codec\":null,"
                  "\"audio_channels\":null,\"audio_sample_rate\":null,\"audio_bitrate_kbps\":null",
              "2")},
      // A video stream without a codec name lets the next one fill the fields; its usable
      // frame rate stays when the next one has none.
      {"first video stream without a codec name",
       R"({"streams":[{"codec_type":"video","width":10,"height":20,"r_frame_rate":"25/1"},)"
       R"({"codec_type":"video","codec_name":"hevc","width":"30","r_frame_rate":"abc"}]})",
       record(kNoFormat +
                  ",\"video_codec\":\"hevc\",\"video_width\":null,\"video_height\":null,\"width\":null,"
                  "\"height\":null,\"video_fps\":25.0,\"frame_rate\":25.0,\"audio_codec\":null,"
                  "\"audio_channels\":null,\"audio_sample_rate\":null,\"audio_bitrate_kbps\":null",
              "2")},
      {"sizes: string, negative, fraction, beyond 32 bits",
       R"({"streams":[{"codec_type":"video","codec_name":"h264","width":"1920","height":-5},)"
       R"({"codec_type":"audio","codec_name":"opus","channels":4294967298}]})",
       record(kNoFormat +
                  ",\"video_codec\":\"h264\",\"video_width\":null,\"video_height\":null,\"width\":null,"
                  "\"height\":null,\"video_fps\":null,\"frame_rate\":null,\"audio_codec\":\"opus\","
                  "\"audio_channels\":2,\"audio_sample_rate\":null,\"audio_bitrate_kbps\":null",
              "2")},
      {"fractional width", R"({"streams":[{"codec_type":"video","codec_name":"h264","width":160.0}]})",
       record(kNoFormat +
              ",\"video_codec\":\"h264\",\"video_width\":null,\"video_height\":null,\"width\":null,\"height\":null,"
              "\"video_fps\":null,\"frame_rate\":null,\"audio_codec\":null,\"audio_channels\":null,"
              "\"audio_sample_rate\":null,\"audio_bitrate_kbps\":null")},
      {"audio bit rate beyond 32 bits, format bit rate negative",
       R"({"format":{"format_name":"ogg","bit_rate":"-5"},"streams":[{"codec_type":"audio","codec_name":"vorbis",)"
       R"("bit_rate":"5000000000"},{"codec_type":"data"},{"codec_type":"audio","codec_name":"flac","channels":6}]})",
       record("\"duration_seconds\":0.0,\"format_name\":\"ogg\",\"format\":\"ogg\",\"bitrate_kbps\":null,"
              "\"bit_rate\":null,\"video_codec\":null,\"video_width\":null,\"video_height\":null,\"width\":null,"
              "\"height\":null,\"video_fps\":null,\"frame_rate\":null,\"audio_codec\":\"vorbis\","
              "\"audio_channels\":null,\"audio_sample_rate\":null,\"audio_bitrate_kbps\":null",
              "3")},
      {"duration N/A", duration_of("\"N/A\""), with_duration("0.0")},
      {"duration a JSON number", duration_of("12.5"), with_duration("0.0")},
      {"duration with a plus", duration_of("\"+2.25\""), with_duration("2.25")},
      {"negative duration", duration_of("\"-1.5\""), with_duration("-1.5")},
      {"duration with a space", duration_of("\" 2\""), with_duration("0.0")},
      {"duration inf", duration_of("\"inf\""), with_duration("0.0")},
      {"sample rate +44100", sample_rate_of("\"+44100\""), audio_with_rate("44100")},
      {"sample rate with a leading space", sample_rate_of("\" 44100\""), audio_with_rate("null")},
      {"sample rate with a trailing space", sample_rate_of("\"44100 \""), audio_with_rate("null")},
      {"sample rate -5", sample_rate_of("\"-5\""), audio_with_rate("null")},
      {"sample rate +-5", sample_rate_of("\"+-5\""), audio_with_rate("null")},
      {"sample rate ++5", sample_rate_of("\"++5\""), audio_with_rate("null")},
      {"sample rate empty", sample_rate_of("\"\""), audio_with_rate("null")},
      {"sample rate 4294967296", sample_rate_of("\"4294967296\""), audio_with_rate("null")},
      {"sample rate as a JSON number", sample_rate_of("44100"), audio_with_rate("null")},
  };
  for (const auto& c : cases) {
    // The path must be the one record() writes, because it is expected back in file_path. Nothing
    // has to exist there, as the document is handed over as text.
    const auto read = media::parse_ffprobe_json(c.document, "/m.mp4");
    // Valid JSON of the wrong shape, such as "[1,2]", must give an empty record and not an error.
    // The assertion ends the test on a failure because the next statement needs a value.
    ASSERT_TRUE(read) << c.name << ": " << read.error().message();
    EXPECT_EQ(corvane::records::media_inspection_to_json(*read), c.record) << c.name;
  }
}

// The facts a run is held to: pictures that are only cover art do not count as video, and a
// Matroska stream's length comes from its DURATION tag.
TEST(FfprobeJson, StreamFactsForTheChecksAroundARun) {
  // Six entries, of which the last is the bare number 7: an entry that is not an object must be
  // passed over without spoiling the rest. The two audio streams give their length in different
  // places, one in duration and one in the tag.
  const auto facts = media::parse_stream_facts(R"({"format":{"duration":"10.500000"},"streams":[
      {"codec_type":"video","width":640,"height":480,"disposition":{"attached_pic":1}},
      {"codec_type":"video","width":161,"height":121,"disposition":{"attached_pic":0}},
      {"codec_type":"audio","duration":"9.250000"},
      {"codec_type":"audio","tags":{"DURATION":"00:00:10.400000000"}},
      {"codec_type":"subtitle"}, 7]})");
  ASSERT_TRUE(facts.has_value());
  // 10.5 has an exact binary form, so comparing for equality is sound here, unlike for 10.4 below.
  EXPECT_EQ(facts->duration, 10.5);
  // Two streams have the video type, but the first is marked attached_pic 1, so one remains. The
  // size must then be 161 x 121 from the second stream and not 640 x 480 from the picture.
  EXPECT_EQ(facts->video, 1U);
  EXPECT_EQ(facts->width, 161U);
  EXPECT_EQ(facts->height, 121U);
  EXPECT_EQ(facts->audio, 2U);
  ASSERT_TRUE(facts->audio_duration.has_value());
  // 00:00:10.400000000 is 0 hours, 0 minutes and 10.4 seconds. The audio length is expected to be
  // this and not the 9.25 of the other stream; the tolerance allows for rounding when the parts
  // are added.
  EXPECT_NEAR(*facts->audio_duration, 10.4, 1e-9);
  // A duration that is not a number leaves the optional empty here, while the record reader turns
  // the same "N/A" into 0.0. Callers can thus tell an unknown length from a zero one.
  const auto bare = media::parse_stream_facts(R"({"format":{"duration":"N/A"},"streams":[{"codec_type":"subtitle"}]})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->duration.has_value());
  EXPECT_EQ(bare->video, 0U);
  // Text that is not JSON gives no facts at all, which differs from the result above that exists
  // but holds no duration.
  EXPECT_FALSE(media::parse_stream_facts("moov atom not found").has_value());
}

// The expected message is taken from the JSON library while the test runs, so a library that words
// its errors differently does not break the test, as long as the parser passes the text on
// unchanged.
TEST(FfprobeJson, TextThatIsNotJsonFailsWithTheReadersText) {
  // Nothing at all, a bare word, an object cut off after a key, and a complete object with text
  // after it. The last one requires the reader to look at the whole input and not stop after the
  // first value.
  for (const std::string text : {"", "not json", "{\"format\":", "{} trailing"}) {
    std::string reader_text;
    try {
      const auto parsed = nlohmann::json::parse(text);
      // Reached only if the library accepts the text. reader_text then stays empty and the
      // assertion after the handler ends the test.
      ADD_FAILURE() << "parsed: " << parsed.dump();
    } catch (const nlohmann::json::exception& error) {
      reader_text = error.what();
    }
    ASSERT_FALSE(reader_text.empty()) << text;
    const auto read = media::parse_ffprobe_json(text, "/m.mp4");
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message(), "Media processing error: Failed to parse ffprobe JSON output: " + reader_text);
  }
}

// The real environment, with ffprobe taken from `ffprobe` (nullopt: none found) and a record
// of whether detection ran at all.
struct ProbeEnv {
  // A set value makes detection report ffprobe as available at that path without looking whether
  // anything is there, which lets a test name a program that does not exist.
  std::optional<std::string> ffprobe;
  // Counts the calls of detect, so a test can show that an earlier check failed before detection
  // was reached.
  int detections = 0;
  // The detect function it installs holds a pointer to this object, so the ProbeEnv must outlive
  // the returned environment. The tests keep it in a local variable for that reason.
  media::FfmpegEnv env() {
    auto env = corvane::platform::media::system_ffmpeg_env();
    env.detect = [this] {
      ++detections;
      corvane::discovery::FfmpegAdapterStatus status;
      // The flag and the path come from the same optional, so they cannot contradict each other.
      status.ffprobe_available = ffprobe.has_value();
      status.ffprobe_path = ffprobe;
      return status;
    };
    return env;
  }
};

class InspectMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    media_ = (dir_ / "clip.mkv").string();
    qrv_test::write_file(media_, "not really a clip");
  }
  // An executable stand-in for ffprobe running `body` under /bin/sh.
  std::string script(const std::string& name, const std::string& body) {
    const auto path = dir_ / name;
    // The first line makes the kernel run the file through /bin/sh, so the body sees the arguments
    // of the ffprobe call as $1, $2 and so on.
    qrv_test::write_file(path, "#!/bin/sh\n" + body + "\n");
    // Sets the execute bit along with read and write for the owner; without it the script could
    // not be started. Calling script() again with the same name replaces the body.
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  qrv_test::TempDir dir_;
  std::string media_;
};

TEST_F(InspectMedia, RefusesWhatItCannotInspect) {
  const auto folder = (dir_ / "folder").string();
  fs::create_directories(folder);
  {
    ProbeEnv probe{script("ffprobe", "exit 0")};
    for (const auto& path : {folder, (dir_ / "missing.mp4").string()}) {
      const auto result = media::inspect_media_job(probe.env(), path);
      ASSERT_FALSE(result) << path;
      // A folder exists, yet it must be reported in the same words as a missing file: only a
      // regular file counts as media.
      EXPECT_EQ(result.error().message(), "Resource not found: Media file not found: " + path);
    }
    EXPECT_EQ(probe.detections, 0) << "a path that is not a file fails before ffprobe is looked for";
  }
  {
    // Here the media file exists, so the path check passes and the missing program is what has to
    // be reported, with a hint on how to install it.
    ProbeEnv probe{std::nullopt};
    const auto result = media::inspect_media_job(probe.env(), media_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "Capability 'CAP-MED-01' is unavailable: FFprobe (ffprobe) was not found in the QRV installation "
              "(resources/bin) or on PATH. Install it with apt install ffmpeg to enable media inspection.");
  }
}

TEST_F(InspectMedia, StandInsShowTheArgumentsAndEveryFailedRun) {
  const auto args_file = (dir_ / "args.txt").string();
  // In the first case $7 is the file argument, after the six words from -v to -show_streams; the
  // blanks and line ends around the message must be trimmed. Octal \377 is the byte 0xFF, which is
  // not UTF-8 and must come back as U+FFFD, the bytes EF BF BD. A killed run wrote nothing, so its
  // message ends after the prefix.
  const struct {
    std::string name;
    std::string body;
    std::string error;  // empty: success
  } cases[] = {
      {"exit 1 with padded error output", "printf '\\n  %s: Invalid data found  \\r\\n\\n' \"$7\" >&2; exit 1",
       "Media processing error: ffprobe inspection failed: file:" + media_ + ": Invalid data found"},
      {"not UTF-8 on error output", "printf 'bad \\377 byte' >&2; exit 3",
       "Media processing error: ffprobe inspection failed: bad \xEF\xBF\xBD byte"},
      {"killed by a signal", "kill -9 $$", "Media processing error: ffprobe inspection failed: "},
      {"not JSON", "echo 'Input #0, matroska'; exit 0",
       "Media processing error: Failed to parse ffprobe JSON output: "},
      {"arguments", "for a in \"$@\"; do echo \"$a\"; done > '" + args_file + "'; echo '{\"streams\":[]}'", ""},
  };
  for (const auto& c : cases) {
    ProbeEnv probe{script("ffprobe", c.body)};
    const auto result = media::inspect_media_job(probe.env(), media_);
    // Only the "arguments" case has no error: its script writes the list to a file and answers
    // with an empty streams array, hence the count of 0.
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message();
      EXPECT_EQ(result->file_path, media_);
      EXPECT_EQ(result->streams_count, 0u);
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    // A prefix is enough for all failures because the "not JSON" message goes on with the JSON
    // library's own words; the others are then compared in full.
    EXPECT_TRUE(result.error().message().starts_with(c.error)) << c.name << ": " << result.error().message();
    if (c.name != "not JSON") {
      EXPECT_EQ(result.error().message(), c.error) << c.name;
    }
  }
  // One argument per line, so an argument split in two or a missing one would show. The last one
  // carries the "file:" prefix in front of the unchanged path.
  EXPECT_EQ(qrv_test::read_file(args_file),
            "-v\nerror\n-print_format\njson\n-show_format\n-show_streams\nfile:" + media_ + "\n");

  // Detection claims a program that is not there. Failing to start it is an I/O error with the
  // system's text, kept apart from a run that started and failed.
  ProbeEnv gone{(dir_ / "no-such-ffprobe").string()};
  const auto result = media::inspect_media_job(gone.env(), media_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "I/O error: Failed to execute ffprobe: No such file or directory (os error 2)");
}

TEST_F(InspectMedia, ReadsARealClipThroughTheRealFfprobe) {
  // Both programs are needed: ffmpeg makes the clip and ffprobe reads it. The paths are fixed
  // because the calls below use the same ones.
  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/ffprobe")) {
    GTEST_SKIP() << "ffmpeg and ffprobe are not installed here (scripts/setup installs them)";
  }
  // A name that starts with "-" and holds ":" would be an option or a protocol without "file:".
  const auto clip = (dir_ / "-clip:1.mp4").string();
  // The arguments go over as a list, so no shell interprets them. The two generated inputs last
  // one second each, and the size, frame rate, codecs and sample rate are set explicitly, so the
  // values checked below are known beforehand.
  const auto made = corvane::platform::process::run(
      {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
       "testsrc2=size=160x120:rate=10:duration=1", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
       "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ar", "44100", "-shortest", "-f", "mp4",
       "file:" + clip});
  ASSERT_EQ(made.exit_code, 0) << made.stderr_text;

  ProbeEnv probe{"/usr/bin/ffprobe"};
  const auto result = media::inspect_media_job(probe.env(), clip);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->file_path, clip);
  // The demuxer's whole list of names is expected, not the single "mp4" that was given when
  // writing.
  EXPECT_EQ(result->format_name, "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_EQ(result->format, result->format_name);
  // Encoded audio comes in whole frames, so the length is not exactly one second: AAC frames of
  // 1024 samples at 44100 Hz need 44 frames to cover it, about 1.02 seconds.
  EXPECT_NEAR(result->duration_seconds, 1.0, 0.1);
  ASSERT_TRUE(result->bitrate_kbps);
  // The same rule as in the table above: bit_rate is the whole kilobits times 1000, so this
  // equality holds for whatever rate the encoder reached.
  EXPECT_EQ(result->bit_rate, *result->bitrate_kbps * 1000);
  EXPECT_EQ(result->video_codec, "h264");
  EXPECT_EQ(result->video_width, 160u);
  EXPECT_EQ(result->video_height, 120u);
  EXPECT_EQ(result->width, 160u);
  EXPECT_EQ(result->height, 120u);
  EXPECT_EQ(result->video_fps, 10.0f);
  EXPECT_EQ(result->frame_rate, 10.0f);
  EXPECT_EQ(result->audio_codec, "aac");
  // The sine source is mono and the command asks for no other layout.
  EXPECT_EQ(result->audio_channels, 1u);
  EXPECT_EQ(result->audio_sample_rate, 44100u);
  // The encoder decides the actual rate, so only its presence is checked.
  EXPECT_TRUE(result->audio_bitrate_kbps);
  EXPECT_EQ(result->streams_count, 2u);
}

}  // namespace
