// The media commands through the real name table and dispatcher: the argument records (map and
// array forms, defaults and null rules), exact answers and error texts, and the audit rule
// (inspect_image and inspect_media append nothing; optimize_image, transcode_video and
// extract_audio append one event after a success only). FFmpeg and ffprobe are the real ones
// for the main paths, stand-in scripts on a PATH folder of the test's own for the failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/media/image.h"
#include "platform/process/process.h"
#include "tests/commands/command_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Replaces the running time, which varies, in the answer and its message by 0.
std::string without_times(std::string text) {
  // For example, "WEBP in 13 ms" and "duration_ms":13 become "WEBP in 0 ms" and "duration_ms":0.
  // The first match of each key is replaced, and this works because the message stands before
  // output_path in the answer: a path that happens to hold " in " comes later and stays as it is.
  // A key that is absent is skipped, so the text may hold either, both or neither.
  for (const std::string key : {"\"duration_ms\":", " in "}) {
    const auto at = text.find(key);
    if (at == std::string::npos) continue;
    const auto start = at + key.size();
    // The digits end where the first other character stands, so a number of any length is
    // swallowed. The cast below is needed because std::isdigit is undefined for a negative char,
    // which a non-ASCII byte of a path can be.
    auto end = start;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    text.replace(start, end - start, "0");
  }
  return text;
}

// Gives each test a small real PNG at source_. SetUp makes the folder in/ but not out/, so a
// command that writes to out/ has to make that folder itself unless the test has put a file there
// first.
class MediaCommands : public qrv_test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // Rgb8 takes three bytes a pixel, so the buffer must hold 4 * 2 * 3 = 24 bytes; here each is
    // 90. The uneven 4x2 shape lets the resize cases tell width from height.
    corvane::media::Image image{4, 2, corvane::media::PixelLayout::Rgb8, std::vector<std::uint8_t>(24, 90)};
    source_ = path("in/pic.png");
    fs::create_directories(folder() / "in");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // source picture.
    ASSERT_TRUE(corvane::media::encode_optimized_image("png", source_, image, 85));
  }
  std::string path(const std::string& name) const { return (folder() / name).string(); }
  std::string source_;
};

TEST_F(MediaCommands, InspectAnswersTheRecordAndAppendsNothing) {
  const auto answer = call("inspect_image", json{{"path", source_}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  // The whole answer is compared as text, not as parsed JSON, so key order, spacing and number
  // form are part of what is fixed. json(source_).dump() adds the quotes and escapes the path as
  // the command's own writer must.
  EXPECT_EQ(answer.payload, "{\"file_path\":" + json(source_).dump() +
                                ",\"format\":\"Png\",\"width\":4,\"height\":2,\"color_type\":\"RGB 8-bit\","
                                "\"size_bytes\":" + std::to_string(fs::file_size(source_)) + "}");
  // Three different stages fail here: the file lookup, the search for the required key, and the
  // reading of its type. The last two name the argument and the command in a common prefix, while
  // a missing file is reported without it.
  const struct {
    json args;
    std::string text;
  } failures[] = {
      {json{{"path", path("none.png")}}, "Resource not found: Image file not found: " + path("none.png")},
      {json::object(), "invalid args `path` for command `inspect_image`: command inspect_image missing required key path"},
      {json{{"path", 7}}, "invalid args `path` for command `inspect_image`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& f : failures) {
    const auto failed = call("inspect_image", f.args);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.payload, f.text);
  }
  // Checked once at the end, so it covers the success and the three failures together.
  EXPECT_TRUE(events().empty());
}

TEST_F(MediaCommands, OptimizeReadsItsOptionsAndAuditsSuccessOnly) {
  const std::string out = path("out/pic.webp");
  const auto prefix = std::string("invalid args `options` for command `optimize_image`: ");
  // One table serves successes and failures: an answer that starts with "Image optimized" marks a
  // success, and the loop takes its branch from that prefix. A new error text must therefore not
  // start that way.
  struct Case {
    json options;
    std::string answer;  // the message of a success (times as 0), or the whole error text
  };
  // A brace list whose elements are pairs starting with a string becomes a JSON object, so the
  // positional form needs json::array. Its order is source, output, format, quality, max width,
  // max height, preserve aspect ratio. From 4x2, width 2 gives 2x1; width 1 would give height 0.5
  // and is kept at 1x1; height 1 without the aspect ratio gives 4x1. Null is accepted for the two
  // maximums but refused for quality and preserve_aspect_ratio, and 300 does not fit a u8, whose
  // top is 255.
  const std::vector<Case> cases{
      {{{"source_path", source_}, {"output_path", out}, {"target_format", "webp"}},
       "Image optimized to 4x2 WEBP in 0 ms"},
      {{{"source_path", source_}, {"output_path", out}, {"target_format", "webp"}, {"max_width", 2},
        {"max_height", nullptr}, {"quality", 0}},
       "Image optimized to 2x1 WEBP in 0 ms"},
      {json::array({source_, out, "png", 85, 1}), "Image optimized to 1x1 PNG in 0 ms"},
      {json::array({source_, out, "png", 85, nullptr, 1, false}), "Image optimized to 4x1 PNG in 0 ms"},
      {json::array({source_, out}), prefix + "invalid length 2, expected struct ImageOptimizeOptions with 7 elements"},
      {{{"source_path", source_}, {"output_path", out}}, prefix + "missing field `target_format`"},
      {{{"output_path", out}, {"target_format", "png"}}, prefix + "missing field `source_path`"},
      {{{"source_path", source_}, {"output_path", out}, {"target_format", "png"}, {"quality", 300}},
       prefix + "invalid value: integer `300`, expected u8"},
      {{{"source_path", source_}, {"output_path", out}, {"target_format", "png"}, {"quality", nullptr}},
       prefix + "invalid type: null, expected u8"},
      {{{"source_path", source_}, {"output_path", out}, {"target_format", "png"}, {"preserve_aspect_ratio", nullptr}},
       prefix + "invalid type: null, expected a boolean"},
      {{{"source_path", source_}, {"output_path", out}, {"target_format", "png"}, {"max_width", -1}},
       prefix + "invalid value: integer `-1`, expected u32"},
      {json("x"), prefix + "invalid type: string \"x\", expected struct ImageOptimizeOptions"},
      {{{"source_path", source_}, {"output_path", source_}, {"target_format", "png"}},
       "Media processing error: Output path must differ from the source image path."},
      {{{"source_path", source_}, {"output_path", out}, {"target_format", "heic"}},
       "Media processing error: Unsupported target format 'heic'. Supported: webp, png, jpeg, bmp, ico, tiff, gif, qoi, "
       "tga"},
  };
  for (const auto& c : cases) {
    // The count is taken per case because earlier successes in the table have already added
    // events.
    const auto before = event_count();
    const auto answer = call("optimize_image", json{{"options", c.options}});
    if (!c.answer.starts_with("Image optimized")) {
      EXPECT_FALSE(answer.ok) << c.options.dump();
      EXPECT_EQ(answer.payload, c.answer) << c.options.dump();
      EXPECT_EQ(event_count(), before) << "a failure appends nothing";
      // A failure has no record to parse, and `out` may still hold the picture of an earlier case,
      // so the size checks below would measure the wrong file.
      continue;
    }
    // Fatal, since the lines below read the output's size and parse the payload, and both throw
    // when the command has failed.
    ASSERT_TRUE(answer.ok) << c.options.dump() << ": " << answer.payload;
    // The successful cases share one output path, so each one replaces the picture of the one
    // before and the size must be read again here.
    const auto size = fs::file_size(out);
    // Source over output: a 100 byte source and a 50 byte output give 2.0, and a value below 1
    // means the output grew. Both sides are float because the answer's number is compared as a
    // float.
    const auto ratio = static_cast<float>(fs::file_size(source_)) / static_cast<float>(size);
    // Parsed from the answer itself, so that the ratio's printed digits can be put back into the
    // expected text. That makes the text comparison blind to a wrong ratio, which is why the value
    // has its own check further down.
    json expected = json::parse(answer.payload);
    // A tiny source can come out larger, and is then named so, never as optimised.
    std::string message = c.answer;
    // Strictly larger: an output of equal size keeps the "optimized" wording. The prefix "Image
    // optimized to " is cut off, so "4x2 WEBP in 0 ms" is kept and the two sizes are added after
    // it.
    if (size > fs::file_size(source_)) {
      message = "Image re-encoded to " + message.substr(std::string("Image optimized to ").size()) + "; the output (" +
                std::to_string(size) + " bytes) is larger than the source (" + std::to_string(fs::file_size(source_)) +
                " bytes)";
    }
    // Both the original and the input size keys carry the source's size, so a change to one has to
    // be made to the other. The message needs no escaping here because it holds no quotes or
    // backslashes.
    EXPECT_EQ(without_times(answer.payload),
              "{\"success\":true,\"message\":\"" + message + "\",\"output_path\":" + json(out).dump() +
                  ",\"original_size_bytes\":" + std::to_string(fs::file_size(source_)) +
                  ",\"input_size_bytes\":" + std::to_string(fs::file_size(source_)) +
                  ",\"output_size_bytes\":" + std::to_string(size) + ",\"compression_ratio\":" +
                  expected["compression_ratio"].dump() + ",\"duration_ms\":0}");
    // Compares within a few units in the last place, as the number has been through decimal text
    // and back.
    EXPECT_FLOAT_EQ(expected["compression_ratio"].get<float>(), ratio);
    // Fatal, because newest() would otherwise hand back an event of an earlier case and the checks
    // below would judge the wrong one.
    ASSERT_EQ(event_count(), before + 1);
    const auto event = newest();
    EXPECT_EQ(event.operator_name, "OPERATOR");
    EXPECT_EQ(event.action, "IMAGE_OPTIMIZE");
    EXPECT_EQ(event.resource_id, source_);
    EXPECT_EQ(event.outcome, "SUCCESS");
    // The untouched payload is compared, with its real running time, so the event must store the
    // same text the caller got and not a second rendering of the record.
    EXPECT_EQ(event.payload_json, answer.payload);
  }
}

// Outputs that would replace the source, a device node or a FIFO, or that name a folder: each
// refused with the command's own text before anything is written or any folder is made, and
// the node at the output left as it was.
TEST_F(MediaCommands, OptimizeRefusesOutputsItMustNotReplace) {
  const std::string original = qrv_test::read_file(source_);
  // Opening a FIFO for writing blocks until a reader comes, and this test has none, so a command
  // that opened the output before checking its type would hang here.
  ASSERT_EQ(::mkfifo(path("pipe.png").c_str(), 0600), 0);
  // On Linux a character device can be made only with the CAP_MKNOD capability, so the test stops
  // at this line when run without it.
  ASSERT_EQ(::mknod(path("null.png").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // as /dev/null
  fs::create_symlink(path("pipe.png"), path("to-pipe.png"));
  const std::string same = "Media processing error: Output path must differ from the source image path.";
  // Both detours come back to in/pic.png once ".." is worked out by name. The system cannot
  // resolve them, as newdir is not there, so a comparison that relies on existing paths would miss
  // that they are the source. The link to the FIFO is judged by its target, and a trailing "/" or
  // "/." names a folder even when nothing exists there.
  const struct {
    std::string output, answer;
  } cases[] = {
      {path("newdir/../in/pic.png"), same},      // through a folder that does not exist yet
      {path("in/newdir/deeper/../../pic.png"), same},
      {path("pipe.png"), "I/O error: not a regular file"},
      {path("null.png"), "I/O error: not a regular file"},
      {path("to-pipe.png"), "I/O error: not a regular file"},
      {path("newdir/"), "I/O error: Is a directory (os error 21)"},
      {path("newdir/sub/."), "I/O error: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    const auto before = event_count();
    const auto answer =
        call("optimize_image", json{{"options", {{"source_path", source_}, {"output_path", c.output}, {"target_format", "png"}}}});
    EXPECT_FALSE(answer.ok) << c.output;
    EXPECT_EQ(answer.payload, c.answer) << c.output;
    EXPECT_EQ(event_count(), before) << c.output;
    // Checked inside the loop so that the message names the output that caused the folder; after
    // the loop it could not be told which case did it.
    EXPECT_FALSE(fs::exists(path("newdir")) || fs::exists(path("in/newdir"))) << c.output << ": a folder was made";
  }
  EXPECT_EQ(qrv_test::read_file(source_), original);
  // This also covers the case that went through the link, whose target is this same FIFO.
  EXPECT_TRUE(fs::is_fifo(path("pipe.png")));
  EXPECT_TRUE(fs::is_character_file(path("null.png")));
  // is_symlink looks at the link itself, where the two checks above would follow one. It fails if
  // the link was replaced by a regular file.
  EXPECT_TRUE(fs::is_symlink(path("to-pipe.png")));
}

// The media tools: stand-ins written into a folder placed first on PATH (discovery looks
// there before the system's folders).
class MediaToolCommands : public MediaCommands {
 protected:
  // Writes a shell script and gives its owner the right to run it. The tests call use_path()
  // first, which makes the bin() folder this writes into.
  void tool(const std::string& name, const std::string& body) {
    const fs::path file = bin() / name;
    qrv_test::write_file(file, "#!/bin/sh\n" + body + "\n");
    fs::permissions(file, fs::perms::owner_all);
  }
  // PATH: the stand-ins' folder, then the system's. (Discovery always searches /usr/bin as
  // well, so "not installed" is shown by the unit tests, through a detection of their own.)
  void use_path() {
    fs::create_directories(bin());
    // The old value is copied into the new one and kept behind bin(), because the scripts call
    // programs such as sleep that must still be found. An unset PATH falls back to the two usual
    // folders.
    const char* old = std::getenv("PATH");
    // An assignment builds the new ScopedEnv before it destroys the one already held, so the two
    // would overlap in the wrong order. Loops that set PATH for each case therefore call
    // path_.reset() at the end of the round.
    path_ = std::make_unique<qrv_test::ScopedEnv>("PATH", bin().string() + ":" + (old ? old : "/usr/bin:/bin"));
  }
  fs::path bin() const { return folder() / "bin"; }
  // Looks at the same fixed paths that make_clip() and streams_of() run, so a true result means
  // that those helpers can start their programs.
  static bool have_ffmpeg() { return fs::exists("/usr/bin/ffmpeg") && fs::exists("/usr/bin/ffprobe"); }
  // A clip made with FFmpeg's test sources: one second of 160x120 video at 10 frames a second,
  // with a sine tone unless `audio` is false.
  void make_clip(const std::string& out, bool audio = true) {
    // The audio codec is not chosen here, so FFmpeg takes the container's default; for Matroska
    // the test below expects vorbis.
    std::vector<std::string> argv{"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "testsrc2=size=160x120:rate=10:duration=1"};
    // The tone is a second input and must be added before the output options, since FFmpeg applies
    // options to the file that follows them. -shortest ends the clip with the shorter stream.
    if (audio) argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-shortest"});
    argv.insert(argv.end(), {"-c:v", "mpeg4", "-y", out});
    // A fatal assertion needs a function that returns void, and it leaves only this helper: the
    // calling test goes on and fails at its next use of the clip.
    ASSERT_EQ(run(argv).exit_code, 0);
  }
  static corvane::platform::process::RunResult run(const std::vector<std::string>& argv) {
    return corvane::platform::process::run(argv);
  }
  // The codec names of a file's streams, in stream order, through the real ffprobe.
  static std::string streams_of(const std::string& file) {
    // csv=p=0 drops the section name, leaving one codec name a line. The "file:" prefix makes
    // ffprobe take the rest as a local path even when it contains a colon.
    const auto probed = run({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                             "csv=p=0", "file:" + file});
    std::string names = probed.stdout_text;
    // Each newline becomes a space, the last one included: "h264\naac\n" turns into "h264 aac ".
    // The expected values therefore end in a space.
    for (auto& c : names) {
      if (c == '\n') c = ' ';
    }
    return names;
  }
  // Holds the changed PATH for as long as it lives; a test that does not reset it keeps it until
  // the fixture is destroyed.
  std::unique_ptr<qrv_test::ScopedEnv> path_;
};

TEST_F(MediaToolCommands, InspectMediaAnswersTheRecordOrItsErrorAndAppendsNothing) {
  const std::string clip = path("in/clip.mkv");
  qrv_test::write_file(clip, "bytes ffprobe is asked about");
  // Durations, bit rates and sample rates are strings here while sizes and channels are numbers,
  // so both forms are read. The audio stream has no bit rate, which must come out as null. The
  // text goes into a single-quoted shell argument, so it must not contain a single quote.
  const std::string document =
      R"({"format":{"duration":"2.000000","format_name":"matroska,webm","bit_rate":"1234567"},"streams":[)"
      R"({"codec_type":"video","codec_name":"h264","width":160,"height":120,"r_frame_rate":"30000/1001"},)"
      R"({"codec_type":"audio","codec_name":"aac","channels":2,"sample_rate":"44100"}]})";
  // The bit rate 1234567 is cut to 1234 kbit/s, and bit_rate is that figure times 1000, 1234000,
  // not the original number. The frame rate is 30000 / 1001 = 29.97003. Several values appear
  // under two keys that must agree. In the failing case the spaces around ffprobe's error line are
  // trimmed.
  const struct Case {
    std::string name;
    std::string ffprobe;  // the stand-in's body
    json args;
    std::string answer;
    bool ok;
  } cases[] = {
      {"success", "printf '%s' '" + document + "'", json{{"path", clip}},
       "{\"file_path\":" + json(clip).dump() +
           ",\"duration_seconds\":2.0,\"format_name\":\"matroska,webm\",\"format\":\"matroska,webm\","
           "\"bitrate_kbps\":1234,\"bit_rate\":1234000,\"video_codec\":\"h264\",\"video_width\":160,"
           "\"video_height\":120,\"width\":160,\"height\":120,\"video_fps\":29.97003,\"frame_rate\":29.97003,"
           "\"audio_codec\":\"aac\",\"audio_channels\":2,\"audio_sample_rate\":44100,\"audio_bitrate_kbps\":null,"
           "\"streams_count\":2}",
       true},
      {"ffprobe fails", "echo '  clip.mkv: Invalid data found when processing input  ' >&2; exit 1",
       json{{"path", clip}}, "Media processing error: ffprobe inspection failed: clip.mkv: Invalid data found when "
       "processing input", false},
      {"not a file", "exit 0", json{{"path", path("in")}}, "Resource not found: Media file not found: " + path("in"),
       false},
      {"no path", "exit 0", json::object(),
       "invalid args `path` for command `inspect_media`: command inspect_media missing required key path", false},
      {"path of the wrong type", "exit 0", json{{"path", json::array()}},
       "invalid args `path` for command `inspect_media`: invalid type: sequence, expected a string", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(bin());
    use_path();
    tool("ffprobe", c.ffprobe);
    const auto answer = call("inspect_media", c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.name;
    EXPECT_EQ(answer.payload, c.answer) << c.name;
    // Ends this round's PATH before the next use_path() reads the variable, so bin() is not put in
    // front again and again.
    path_.reset();
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(MediaToolCommands, InspectMediaReadsARealClip) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed here (scripts/setup installs them)";
  const std::string clip = path("in/clip.mkv");
  make_clip(clip);
  const auto answer = call("inspect_media", json{{"path", clip}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  const auto record = json::parse(answer.payload);
  EXPECT_EQ(record["format_name"], "matroska,webm");
  EXPECT_EQ(record["video_codec"], "mpeg4");
  EXPECT_EQ(record["width"], 160);
  EXPECT_EQ(record["height"], 120);
  // The clip is made with rate=10, so the fraction works out to exactly 10.0 and needs no
  // tolerance.
  EXPECT_EQ(record["frame_rate"], 10.0);
  EXPECT_EQ(record["audio_codec"], "vorbis");
  EXPECT_EQ(record["streams_count"], 2);
  EXPECT_TRUE(events().empty());
}

// An ffmpeg stand-in: answers the version and encoder probes as a real one does, then runs
// `job` for the transcode or extraction itself.
std::string fake_ffmpeg(const std::string& job) {
  // Both probes exit before `job`, so a job that fails or prints nothing cannot spoil the answers
  // about version and encoders. The encoder list names libx264, which lets a transcode to H.264
  // get as far as the job.
  return "case \"$1\" in -version) echo 'ffmpeg version stand-in'; exit 0;; esac\n"
         "if [ \"$2\" = -encoders ]; then echo ' V....D libx264              libx264 H.264'; exit 0; fi\n" +
         job;
}

TEST_F(MediaToolCommands, TranscodeAndExtractRefuseAndFailWithoutTouchingTheOutput) {
  const std::string source = path("in/clip.mkv");
  const std::string out = path("out/kept.mp4");
  qrv_test::write_file(source, "a clip");
  qrv_test::write_file(out, "the user's file");
  // Prints eight lines to stderr, of which the error text keeps the last six. The empty loop
  // leaves the last argument, the output, in `last`; "${last#file:}" strips the prefix, and
  // "partial" is written there before exit 1. The user's file stays whole only if FFmpeg was given
  // some other path to write to.
  const std::string failing =
      fake_ffmpeg("for n in 1 2 3 4 5 6 7 8; do echo \"line $n\" >&2; done\nfor last; do :; done\nprintf 'partial' > \"${last#file:}\"\nexit 1");
  // Claims success without writing a file. In the cases that must be refused earlier it also acts
  // as a marker: had FFmpeg been reached, the answer would be the "produced no output file" text
  // instead of the refusal.
  const std::string silent = fake_ffmpeg("exit 0");
  // Outputs that name the source through a folder not made yet, or that are no file to write.
  const std::string around = path("in/newdir/../clip.mkv");
  // A special file as the output, made beforehand so that the refusal has to come from its type
  // and not from its absence.
  const std::string fifo = path("fifo.mp4");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto refused = [](const std::string& command) {
    return "invalid args `options` for command `" + command + "`: ";
  };
  // video_codec and target_codec are two names of one field, as are bitrate_kbps and
  // bit_rate_kbps, so giving both counts as a duplicate. The positional form may stop after the
  // two paths, but one element is too few. 4294967296 is 2^32, one more than a u32 can hold. A
  // folder given as the source is reported as not found.
  const struct Case {
    std::string command;
    std::string ffmpeg;  // stand-in body
    json args;
    std::string answer;
  } cases[] = {
      {"transcode_video", silent, json::object(),
       refused("transcode_video") + "command transcode_video missing required key options"},
      {"transcode_video", silent, json{{"options", {{"source_path", source}}}},
       refused("transcode_video") + "missing field `output_path`"},
      {"transcode_video", silent, json{{"options", json::array({source})}},
       refused("transcode_video") + "invalid length 1, expected struct VideoTranscodeOptions with 11 elements"},
      {"transcode_video", silent, json{{"options", {{"source_path", source}, {"output_path", out}, {"crf", -1}}}},
       refused("transcode_video") + "invalid value: integer `-1`, expected u32"},
      {"transcode_video", silent,
       json{{"options", {{"source_path", source}, {"output_path", out}, {"video_codec", "a"}, {"target_codec", "b"}}}},
       refused("transcode_video") + "duplicate field `video_codec`"},
      {"transcode_video", silent, json{{"options", {{"source_path", path("in/none.mkv")}, {"output_path", out}}}},
       "Resource not found: Source video not found: " + path("in/none.mkv")},
      {"transcode_video", silent, json{{"options", {{"source_path", source}, {"output_path", source}}}},
       "Media processing error: Output path must differ from the source video path."},
      {"transcode_video", silent, json{{"options", {{"source_path", source}, {"output_path", around}}}},
       "Media processing error: Output path must differ from the source video path."},
      {"transcode_video", silent, json{{"options", {{"source_path", source}, {"output_path", fifo}}}},
       "I/O error: Failed to create output file '" + fifo + "': not a regular file"},
      {"transcode_video", failing, json{{"options", {{"source_path", source}, {"output_path", out}}}},
       "Media processing error: FFmpeg transcode failed (exit code 1): line 3 | line 4 | line 5 | line 6 | line 7 | "
       "line 8"},
      {"transcode_video", silent, json{{"options", json::array({source, out})}},
       "Media processing error: FFmpeg reported success but produced no output file at " + out},
      {"extract_audio", silent, json{{"options", 5}},
       refused("extract_audio") + "invalid type: integer `5`, expected struct AudioExtractOptions"},
      {"extract_audio", silent,
       json{{"options", {{"source_path", source}, {"output_path", out}, {"bitrate_kbps", 1}, {"bit_rate_kbps", 2}}}},
       refused("extract_audio") + "duplicate field `bitrate_kbps`"},
      {"extract_audio", silent,
       json{{"options", {{"source_path", source}, {"output_path", out}, {"sample_rate", 4294967296}}}},
       refused("extract_audio") + "invalid value: integer `4294967296`, expected u32"},
      {"extract_audio", silent, json{{"options", {{"source_path", path("in")}, {"output_path", out}}}},
       "Resource not found: Source file not found: " + path("in")},
      {"extract_audio", silent, json{{"options", {{"source_path", source}, {"output_path", source}}}},
       "Media processing error: Output path must differ from the source file path."},
      {"extract_audio", silent, json{{"options", {{"source_path", source}, {"output_path", around}}}},
       "Media processing error: Output path must differ from the source file path."},
      {"extract_audio", silent, json{{"options", {{"source_path", source}, {"output_path", "/dev/null"}}}},
       "I/O error: Failed to create output file '/dev/null': not a regular file"},
      {"extract_audio", failing, json{{"options", json::array({source, out, "mp3", "", 128})}},
       "Media processing error: FFmpeg audio extraction failed (exit code 1): line 3 | line 4 | line 5 | line 6 | "
       "line 7 | line 8"},
  };
  for (const auto& c : cases) {
    fs::remove_all(bin());
    use_path();
    tool("ffmpeg", c.ffmpeg);
    const auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.payload, c.answer) << c.command << " " << c.args.dump();
    // Checked after each case, so the message names the one that changed the file, and a partial
    // write by the failing script shows up at once.
    EXPECT_EQ(qrv_test::read_file(out), "the user's file") << c.answer;
    path_.reset();
  }
  // Lists what the whole table left in the output's folder; a working file that was not removed
  // after a failure would appear beside kept.mp4.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder() / "out")) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"kept.mp4"}) << "no temporary stays behind";
  EXPECT_FALSE(fs::exists(folder() / "in" / "newdir")) << "a folder was made for a refused output";
  EXPECT_EQ(qrv_test::read_file(source), "a clip");
  EXPECT_TRUE(events().empty());
}

TEST_F(MediaToolCommands, TranscodeAndExtractWithTheRealFfmpegAndAuditEachSuccess) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed here (scripts/setup installs them)";
  const std::string source = path("in/clip.mkv");
  make_clip(source);
  const auto source_size = fs::file_size(source);
  // The first case gives just the two paths, so it shows the defaults: h264 and aac in an MP4, in
  // a folder not made yet. The second asks for h264 and aac in WebM, which does not take them, and
  // gets vp9 and opus. The FLAC case passes null for the bit rate and still sets the sample rate
  // that follows it.
  const struct Case {
    std::string command;
    json options;
    std::string output;
    std::string message;  // with the time as 0
    std::string streams;  // codec names of the output's streams
    std::string action;
  } cases[] = {
      {"transcode_video", {{"source_path", source}, {"output_path", path("out/a/clip.mp4")}}, path("out/a/clip.mp4"),
       "Video transcoded successfully in 0 ms", "h264 aac ", "VIDEO_TRANSCODE"},
      {"transcode_video",
       json::array({source, path("out/small.webm"), "webm", "h264", "", 40, 80, nullptr, 5, "aac", 64}),
       path("out/small.webm"), "Video transcoded successfully in 0 ms", "vp9 opus ", "VIDEO_TRANSCODE"},
      {"extract_audio", {{"source_path", source}, {"output_path", path("out/tone.mp3")}, {"bit_rate_kbps", 96}},
       path("out/tone.mp3"), "Audio extracted successfully in 0 ms", "mp3 ", "AUDIO_EXTRACT"},
      {"extract_audio", json::array({source, path("out/tone.flac"), "flac", "", nullptr, 22050}),
       path("out/tone.flac"), "Audio extracted successfully in 0 ms", "flac ", "AUDIO_EXTRACT"},
  };
  for (const auto& c : cases) {
    const auto before = event_count();
    const auto answer = call(c.command, json{{"options", c.options}});
    // Fatal, as the size of a file that was not written cannot be read and would throw.
    ASSERT_TRUE(answer.ok) << c.command << ": " << answer.payload;
    const auto size = fs::file_size(c.output);
    const json written = json::parse(answer.payload);
    EXPECT_EQ(without_times(answer.payload),
              "{\"success\":true,\"message\":\"" + c.message + "\",\"output_path\":" + json(c.output).dump() +
                  ",\"original_size_bytes\":" + std::to_string(source_size) +
                  ",\"input_size_bytes\":" + std::to_string(source_size) + ",\"output_size_bytes\":" +
                  std::to_string(size) + ",\"compression_ratio\":" + written["compression_ratio"].dump() +
                  ",\"duration_ms\":0}");
    EXPECT_FLOAT_EQ(written["compression_ratio"].get<float>(),
                    static_cast<float>(source_size) / static_cast<float>(size));
    // without_times() hides both times, so a message that disagreed with duration_ms would pass
    // the text check. Here the expected message is cut before " 0 ms" and the record's own number
    // is put in: for 412 it must end in "in 412 ms".
    EXPECT_EQ(written["message"].get<std::string>(),
              c.message.substr(0, c.message.find(" 0 ms")) + " " + std::to_string(written["duration_ms"].get<int>()) +
                  " ms");
    // Asks ffprobe about the written file, so the codecs are proved by the output and not by what
    // the command reports.
    EXPECT_EQ(streams_of(c.output), c.streams) << c.output;
    ASSERT_EQ(event_count(), before + 1);
    const auto event = newest();
    EXPECT_EQ(event.operator_name, "OPERATOR");
    EXPECT_EQ(event.action, c.action);
    EXPECT_EQ(event.resource_id, source);
    EXPECT_EQ(event.outcome, "SUCCESS");
    EXPECT_EQ(event.payload_json, answer.payload);
  }
  // Width 80 was given with a null height, so the height follows the clip's shape: 120 * 80 / 160
  // = 60.
  const auto small = run({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                          "stream=width,height", "-of", "csv=p=0", "file:" + path("out/small.webm")});
  EXPECT_EQ(small.stdout_text, "80,60\n");
}

// Holds one transcode open with a script that waits for a file, then shows that a second command
// finishes in the meantime.
TEST_F(MediaToolCommands, ARunningTranscodeLeavesOtherCallsAnswered) {
  build_app(nullptr, 1);  // one worker: the second call needs the pool to grow
  const std::string source = path("in/clip.mkv");
  qrv_test::write_file(source, "a clip");
  const fs::path release = folder() / "release";
  use_path();
  // The script polls for the release file and then fails on purpose with "held" on stderr, so the
  // final error text proves that this very script ran to its end.
  tool("ffmpeg", fake_ffmpeg("while [ ! -e '" + release.string() + "' ]; do sleep 0.05; done\necho held >&2\nexit 1"));
  // The stand-in ends whatever happens below, so a failed check cannot leave it running.
  struct Release {
    fs::path file;
    // Runs on every way out of the test body, including the return made by a failed ASSERT, and
    // before the fixture's teardown. It keeps its own copy of the path, and on the normal way it
    // just writes the file a second time.
    ~Release() { qrv_test::write_file(file, ""); }
  } releaser{release};
  auto transcode = invoke("transcode_video",
                          json{{"options", {{"source_path", source}, {"output_path", path("out/x.mp4")}}}}.dump());
  auto other = invoke("inspect_image", json{{"path", source_}}.dump());
  // The wait is bounded so that a blocked pool shows as a failure and not as a test that never
  // ends. The limit is wide because only the order matters here, not the speed.
  ASSERT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(other.get().ok);
  // A wait of zero just asks for the state. The script cannot end before the release file exists,
  // so a timeout here shows that the inspection was answered while the transcode was still
  // running, not after it.
  EXPECT_EQ(transcode.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Must come after the check above, since from here on the transcode may finish at any moment.
  qrv_test::write_file(release, "");
  ASSERT_EQ(transcode.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(transcode.get().payload, "Media processing error: FFmpeg transcode failed (exit code 1): held");
}

}  // namespace
