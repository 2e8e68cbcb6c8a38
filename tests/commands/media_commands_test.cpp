// The image commands through the real name table and dispatcher: the argument record (map and
// array forms, defaults and null rules), exact answers and error texts, and the audit rule
// (inspect_image appends nothing; optimize_image appends one event after a success only).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/media/image.h"
#include "tests/commands/command_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Replaces the running time, which varies, in the answer and its message by 0.
std::string without_times(std::string text) {
  for (const std::string key : {"\"duration_ms\":", " in "}) {
    const auto at = text.find(key);
    if (at == std::string::npos) continue;
    const auto start = at + key.size();
    auto end = start;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    text.replace(start, end - start, "0");
  }
  return text;
}

class MediaCommands : public qrv_test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    corvane::media::Image image{4, 2, corvane::media::PixelLayout::Rgb8, std::vector<std::uint8_t>(24, 90)};
    source_ = path("in/pic.png");
    fs::create_directories(folder() / "in");
    ASSERT_TRUE(corvane::media::encode_optimized_image("png", source_, image, 85));
  }
  std::string path(const std::string& name) const { return (folder() / name).string(); }
  std::string source_;
};

TEST_F(MediaCommands, InspectAnswersTheRecordAndAppendsNothing) {
  const auto answer = call("inspect_image", json{{"path", source_}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, "{\"file_path\":" + json(source_).dump() +
                                ",\"format\":\"Png\",\"width\":4,\"height\":2,\"color_type\":\"RGB 8-bit\","
                                "\"size_bytes\":" + std::to_string(fs::file_size(source_)) + "}");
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
  EXPECT_TRUE(events().empty());
}

TEST_F(MediaCommands, OptimizeReadsItsOptionsAndAuditsSuccessOnly) {
  const std::string out = path("out/pic.webp");
  const auto prefix = std::string("invalid args `options` for command `optimize_image`: ");
  struct Case {
    json options;
    std::string answer;  // the message of a success (times as 0), or the whole error text
  };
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
    const auto before = event_count();
    const auto answer = call("optimize_image", json{{"options", c.options}});
    if (!c.answer.starts_with("Image optimized")) {
      EXPECT_FALSE(answer.ok) << c.options.dump();
      EXPECT_EQ(answer.payload, c.answer) << c.options.dump();
      EXPECT_EQ(event_count(), before) << "a failure appends nothing";
      continue;
    }
    ASSERT_TRUE(answer.ok) << c.options.dump() << ": " << answer.payload;
    const auto size = fs::file_size(out);
    const auto ratio = static_cast<float>(fs::file_size(source_)) / static_cast<float>(size);
    json expected = json::parse(answer.payload);
    EXPECT_EQ(without_times(answer.payload),
              "{\"success\":true,\"message\":\"" + c.answer + "\",\"output_path\":" + json(out).dump() +
                  ",\"original_size_bytes\":" + std::to_string(fs::file_size(source_)) +
                  ",\"input_size_bytes\":" + std::to_string(fs::file_size(source_)) +
                  ",\"output_size_bytes\":" + std::to_string(size) + ",\"compression_ratio\":" +
                  expected["compression_ratio"].dump() + ",\"duration_ms\":0}");
    EXPECT_FLOAT_EQ(expected["compression_ratio"].get<float>(), ratio);
    ASSERT_EQ(event_count(), before + 1);
    const auto event = newest();
    EXPECT_EQ(event.operator_name, "OPERATOR");
    EXPECT_EQ(event.action, "IMAGE_OPTIMIZE");
    EXPECT_EQ(event.resource_id, source_);
    EXPECT_EQ(event.outcome, "SUCCESS");
    EXPECT_EQ(event.payload_json, answer.payload);
  }
}

}  // namespace
