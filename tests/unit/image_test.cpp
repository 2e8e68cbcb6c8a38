// Images: the format table, the decoders on files made by independent tools and by our own
// encoders, each encoder's output read back by an independent decoder (ImageMagick's identify;
// ffprobe for QOI, which ImageMagick 6 lacks), the pixel limit before allocation, the scaling
// rules and messages of optimisation, and the output's placement (an existing file survives a
// failed encoding; the source is never overwritten through another spelling of its path).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <spng.h>
#include <tiffio.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <tuple>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "core/media/image.h"
#include "core/media/image_targets.h"
#include "core/media/media_internal.h"
#include "platform/process/process.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace media = corvane::media;
using media::ImageFormat;
using media::PixelLayout;
namespace process = corvane::platform::process;

// A width × height image of `layout` with a gradient in every channel (alpha included).
media::Image gradient(std::uint32_t width, std::uint32_t height, PixelLayout layout = PixelLayout::Rgba8) {
  media::Image image;
  image.width = width;
  image.height = height;
  image.layout = layout;
  // The layout alone decides channel count and sample width, so the same loops fill 8-bit, 16-bit
  // and float images.
  const std::size_t channels = media::channels_of(layout);
  const std::size_t sample = media::bytes_per_sample(layout);
  image.pixels.resize(std::size_t{width} * height * channels * sample);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < channels; ++c) {
        // The last of 2 or 4 channels is alpha and alternates between 0.5 and 1 by column, which
        // is 128 and 255 in 8 bits. It never reaches 0, so no colour is hidden under a clear pixel
        // in the round trips. Colour channels multiply x by at most 3, so the ramp stays below 1.
        const double unit = c + 1 == channels && (channels == 2 || channels == 4)
                                ? 0.5 + 0.5 * (x % 2)
                                : (static_cast<double>(x * (c + 1) + y * 7) / (width * 4 + height * 7));
        // The index is widened to size_t before the multiplication, so large sizes do not wrap in
        // 32 bits.
        const std::size_t at = ((std::size_t{y} * width + x) * channels + c) * sample;
        if (sample == 1) {
          image.pixels[at] = static_cast<std::uint8_t>(unit * 255 + 0.5);
        } else if (sample == 2) {
          const auto v = static_cast<std::uint16_t>(unit * 65535 + 0.5);
          // The pixel buffer is a byte vector, so wider samples are copied in rather than written
          // through a cast pointer. They are stored in the machine's own byte order.
          std::memcpy(&image.pixels[at], &v, 2);
        } else {
          const auto v = static_cast<float>(unit);
          std::memcpy(&image.pixels[at], &v, 4);
        }
      }
    }
  }
  return image;
}

// Fills the image with one RGBA colour. The pixel count is computed in 32 bits, which suits the
// small sizes used here.
media::Image solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                   std::uint8_t a = 255) {
  media::Image image{width, height, PixelLayout::Rgba8, {}};
  for (std::uint32_t i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, a});
  return image;
}

// The program name is passed as the shell's $0 instead of being pasted into the command text, so
// no character in it is read as shell syntax.
bool have(const std::string& program) {
  return process::run({"sh", "-c", "command -v \"$0\" >/dev/null", program}).exit_code == 0;
}

// Runs a tool; its standard output, or a failure naming the run.
std::string tool(const std::vector<std::string>& argv) {
  process::RunOptions options;
  // A tool that hangs is given up after a minute instead of holding the whole test run.
  options.time_limit = std::chrono::seconds(60);
  const auto result = process::run(argv, options);
  // ASSERT needs a function returning void, so this records the failure and still returns whatever
  // was printed. The caller's comparison then runs on that text.
  EXPECT_TRUE(result.started && result.exit_code == 0) << argv[0] << ": " << result.error << result.stderr_text;
  return result.stdout_text;
}

// "FORMAT WIDTH HEIGHT" as identify reads the file.
std::string identify(const fs::path& file) { return tool({"identify", "-format", "%m %w %h\n", file.string()}); }

// Gives each test its own temporary folder and the steps most tests are made of: encode writes an
// image through the real encoder, decode_file reads one back, options builds a request, and the
// two error helpers run a job that must fail. The helpers record failures with EXPECT and return a
// fallback value, so the test goes on after one.
class ImageFiles : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) const { return dir_.path() / name; }
  // Writes `image` as `word` to `name` through the optimisation encoder.
  fs::path encode(const media::Image& image, const std::string& word, const std::string& name, int quality = 85) {
    const auto out = path(name);
    // This calls the encoder directly, without the source checks, the scaling or the decoding of a
    // whole optimisation job.
    auto written = media::encode_optimized_image(word, out.string(), image, static_cast<std::uint8_t>(quality));
    EXPECT_TRUE(written) << word << ": " << (written ? "" : written.error().message());
    return out;
  }
  media::Image decode_file(const fs::path& file, ImageFormat format) {
    // The caller names the format, so neither signature nor extension plays a part. That lets a
    // test decode a file whatever it is called.
    auto image = media::decode_image(qrv_test::read_file(file), format);
    EXPECT_TRUE(image) << file << ": " << (image ? "" : image.error());
    return image ? *image : media::Image{};
  }
  // The source is a full path, while the output is a name inside the temporary folder. Quality,
  // bounds and aspect ratio keep their defaults unless the test changes them afterwards.
  media::ImageOptimizeOptions options(const fs::path& source, const std::string& output, const std::string& word) {
    media::ImageOptimizeOptions o;
    o.source_path = source.string();
    o.output_path = path(output).string();
    o.target_format = word;
    return o;
  }
  std::string optimize_error(const media::ImageOptimizeOptions& o) {
    auto result = media::optimize_image_job(o);
    EXPECT_FALSE(result);
    // Returning a marker instead of reading an error that does not exist keeps an unexpected
    // success readable in the caller's comparison.
    return result ? std::string("(success)") : result.error().message();
  }
  // How a message opens: an output larger than its source is re-encoded, not optimised.
  static std::string lead(const media::MediaOperationResult& result) {
    // The comparison is strict: an output of exactly the source's size still counts as optimised.
    return result.output_size_bytes > result.input_size_bytes ? "Image re-encoded to " : "Image optimized to ";
  }
  static std::string tail(const media::MediaOperationResult& result) {
    // The longer message closes with the source's byte count in brackets, the short one with the
    // duration. This must use the same test as lead, or the two halves would describe different
    // messages.
    return result.output_size_bytes > result.input_size_bytes ? " bytes)" : " ms";
  }
  std::string inspect_error(const fs::path& file) {
    auto result = media::inspect_image_job(file.string());
    EXPECT_FALSE(result) << file;
    return result ? std::string("(success)") : result.error().message();
  }

  qrv_test::TempDir dir_;
};

// ---------------------------------------------------------------------------------------
// The format table.

TEST(ImageFormatTable, SignaturesInTableOrder) {
  using namespace std::string_literals;
  // The strings are std::string literals, so their NUL bytes count; as plain C strings the
  // little-endian TIFF mark would lose its last byte. RIFF and ftyp need their second word too:
  // WAVE and heic are refused. The AVIF text is split in two because the "f" of "ftyp" would
  // otherwise be read as part of the \x escape.
  const struct {
    std::string bytes;
    std::optional<ImageFormat> format;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n...."s, ImageFormat::Png},
      {"\xff\xd8\xff\xe0"s, ImageFormat::Jpeg},
      {"GIF87a"s, ImageFormat::Gif},
      {"GIF89a"s, ImageFormat::Gif},
      {"GIF88a"s, std::nullopt},
      {"RIFF\x10\0\0\0WEBPVP8 "s, ImageFormat::WebP},
      {"RIFF\x10\0\0\0WAVEfmt "s, std::nullopt},
      {"MM\0\x2a"s, ImageFormat::Tiff},
      {"II\x2a\0"s, ImageFormat::Tiff},
      {"DDS |"s, ImageFormat::Dds},
      {"BM6\0"s, ImageFormat::Bmp},
      {"\0\0\1\0\1\0"s, ImageFormat::Ico},
      {"#?RADIANCE\n"s, ImageFormat::Hdr},
      {"\0\0\0\x1c" "ftypavif"s, ImageFormat::Avif},
      {"\0\0\0\x1c" "ftypheic"s, std::nullopt},
      {"\x76\x2f\x31\x01"s, ImageFormat::OpenExr},
      {"qoif"s, ImageFormat::Qoi},
      {"P6\n"s, ImageFormat::Pnm},
      {"P7\n"s, ImageFormat::Pnm},
      {"P8\n"s, std::nullopt},
      {"farbfeld"s, ImageFormat::Farbfeld},
      {""s, std::nullopt},
      {"\0\0\2\0\0\0\0\0"s, std::nullopt},  // a TGA header: no signature
  };
  for (const auto& c : cases) EXPECT_EQ(media::format_from_signature(c.bytes), c.format) << c.bytes;
}

TEST(ImageFormatTable, ExtensionsAndNames) {
  // path_extension keeps the case it finds ("JPEG", "TiF") and the lookup ignores it. Only the
  // last dot of the last path part counts, so "x.tar.tga" gives "tga" and "dir.png/noext" gives
  // nothing. A name that begins with its only dot, or ends in one, has no extension.
  const struct {
    std::string path;
    std::optional<std::string> extension;
    std::optional<ImageFormat> format;
  } cases[] = {
      {"a.png", "png", ImageFormat::Png},       {"dir/A.JPEG", "JPEG", ImageFormat::Jpeg},
      {"x.jfif", "jfif", ImageFormat::Jpeg},    {"x.apng", "apng", ImageFormat::Png},
      {"x.TiF", "TiF", ImageFormat::Tiff},      {"x.pam", "pam", ImageFormat::Pnm},
      {"x.ff", "ff", ImageFormat::Farbfeld},    {"x.tar.tga", "tga", ImageFormat::Tga},
      {"x.dat", "dat", std::nullopt},           {".png", std::nullopt, std::nullopt},
      {"dir/.png", std::nullopt, std::nullopt}, {"x.", std::nullopt, std::nullopt},
      {"noext", std::nullopt, std::nullopt},    {"dir.png/noext", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto extension = media::path_extension(c.path);
    EXPECT_EQ(extension, c.extension) << c.path;
    // The lookup runs only if there is an extension; otherwise the expected answer is no format.
    EXPECT_EQ(extension ? media::format_from_extension(*extension) : std::nullopt, c.format) << c.path;
  }
  // These names are what an inspection reports as its format, so a change here changes the answers
  // users see.
  const std::pair<ImageFormat, const char*> names[] = {
      {ImageFormat::Png, "Png"},   {ImageFormat::Jpeg, "Jpeg"},       {ImageFormat::Gif, "Gif"},
      {ImageFormat::WebP, "WebP"}, {ImageFormat::Tiff, "Tiff"},       {ImageFormat::Dds, "Dds"},
      {ImageFormat::Bmp, "Bmp"},   {ImageFormat::Ico, "Ico"},         {ImageFormat::Hdr, "Hdr"},
      {ImageFormat::Avif, "Avif"}, {ImageFormat::OpenExr, "OpenExr"}, {ImageFormat::Qoi, "Qoi"},
      {ImageFormat::Pnm, "Pnm"},   {ImageFormat::Farbfeld, "Farbfeld"}, {ImageFormat::Tga, "Tga"},
  };
  for (const auto& [format, name] : names) EXPECT_EQ(media::format_name(format), name);
  // The labels name the layout of the decoded pixels, not how the file stored them. The inspection
  // tests compare them literally.
  const std::pair<PixelLayout, const char*> labels[] = {
      {PixelLayout::Gray8, "Grayscale 8-bit"},         {PixelLayout::GrayAlpha8, "Grayscale + Alpha 8-bit"},
      {PixelLayout::Rgb8, "RGB 8-bit"},                {PixelLayout::Rgba8, "RGBA 8-bit"},
      {PixelLayout::Gray16, "Grayscale 16-bit"},       {PixelLayout::GrayAlpha16, "Grayscale + Alpha 16-bit"},
      {PixelLayout::Rgb16, "RGB 16-bit"},              {PixelLayout::Rgba16, "RGBA 16-bit"},
      {PixelLayout::Rgb32F, "RGB 32-bit float"},       {PixelLayout::Rgba32F, "RGBA 32-bit float"},
  };
  for (const auto& [layout, label] : labels) EXPECT_EQ(media::color_type_label(layout), label);
}

TEST(ImageFormatTable, TargetWordsAndSamePaths) {
  EXPECT_EQ(media::normalize_target_word(" JPG "), "jpg");
  EXPECT_EQ(media::normalize_target_word("\u00a0WebP\u3000"), "webp");  // Unicode white space
  // Short forms map to the same target as the long word, but not each file extension does: "jpe"
  // is no target word and is refused.
  EXPECT_EQ(media::target_from_word("jpg"), media::ImageTarget::Jpeg);
  EXPECT_EQ(media::target_from_word("tif"), media::ImageTarget::Tiff);
  EXPECT_EQ(media::target_from_word("jpe"), std::nullopt);
  // Repeated slashes, "/./", backslashes and a trailing slash do not make a path different, while
  // letter case does. A relative path is not matched with an absolute one, nor "./in.png" with
  // "in.png".
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"/x/in.png", "/x/in.png", true},      {"/x/in.png", "/x//in.png", true},
      {"/x/in.png", "/x/./in.png", true},    {"/x/in.png", "\\x\\in.png", true},
      {"/x/in.png", "/x/in.png/", true},     {"./in.png", "./in.png", true},
      {"/x/in.png", "/x/IN.png", false},     {"/x/in.png", "/x/y/../in.png", false},  // no such folder
      {"in.png", "/x/in.png", false},        {"./in.png", "in.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(media::is_same_media_path(c.a, c.b), c.same) << c.a << " | " << c.b;
}

// ---------------------------------------------------------------------------------------
// Decoding.

// Files made by independent tools: the format told, the size and the layout decoded.
TEST_F(ImageFiles, DecodesWhatOtherToolsWrite) {
  if (!have("convert") || !have("ffmpeg") || !have("cwebp")) GTEST_SKIP() << "needs ImageMagick, ffmpeg and cwebp (scripts/setup)";
  const std::string gradient_source = "gradient:red-blue";
  struct Case {
    std::string name;
    std::vector<std::string> make;  // {out} stands for the file
    std::string format, label;
    std::uint32_t width, height;
  };
  // A width of 9 makes rows that need padding: 27 bytes of RGB become 28 in a BMP. Palette files
  // are labelled by what they decode to, which is RGB for PNG but RGBA for GIF and TIFF. The icon
  // holds 16x16 and 8x8 pictures, and the larger must be the one reported.
  const std::vector<Case> cases{
      {"rgb.png", {"convert", "-size", "9x7", gradient_source, "-depth", "8", "PNG24:{out}"}, "Png", "RGB 8-bit", 9, 7},
      {"rgba.png", {"convert", "-size", "9x7", "xc:none", "-fill", "red", "-draw", "point 1,1", "PNG32:{out}"}, "Png",
       "RGBA 8-bit", 9, 7},
      {"grey16.png", {"convert", "-size", "9x7", "gradient:", "-colorspace", "Gray", "-depth", "16", "PNG:{out}"}, "Png",
       "Grayscale 16-bit", 9, 7},
      {"rgb16.png", {"convert", "-size", "9x7", gradient_source, "-depth", "16", "PNG48:{out}"}, "Png", "RGB 16-bit", 9, 7},
      {"palette.png", {"convert", "-size", "9x7", gradient_source, "-colors", "4", "PNG8:{out}"}, "Png", "RGB 8-bit", 9, 7},
      {"photo.jpg", {"convert", "-size", "9x7", gradient_source, "{out}"}, "Jpeg", "RGB 8-bit", 9, 7},
      {"grey.jpg", {"convert", "-size", "9x7", "gradient:", "-colorspace", "Gray", "{out}"}, "Jpeg", "Grayscale 8-bit", 9, 7},
      {"progressive.jpg", {"convert", "-size", "9x7", gradient_source, "-interlace", "JPEG", "{out}"}, "Jpeg", "RGB 8-bit",
       9, 7},
      {"anim.gif", {"convert", "-size", "9x7", "xc:red", "xc:blue", "-loop", "0", "{out}"}, "Gif", "RGBA 8-bit", 9, 7},
      {"plain.tif", {"convert", "-size", "9x7", gradient_source, "-depth", "8", "-compress", "None", "{out}"}, "Tiff",
       "RGB 8-bit", 9, 7},
      {"deep.tif", {"convert", "-size", "9x7", gradient_source, "-depth", "16", "-compress", "LZW", "{out}"}, "Tiff",
       "RGB 16-bit", 9, 7},
      {"jpeg.tif", {"convert", "-size", "16x8", gradient_source, "-compress", "JPEG", "{out}"}, "Tiff", "RGB 8-bit", 16, 8},
      {"palette.tif", {"convert", "-size", "9x7", gradient_source, "-colors", "4", "-type", "Palette", "{out}"}, "Tiff",
       "RGBA 8-bit", 9, 7},
      {"rgb.bmp", {"convert", "-size", "9x7", gradient_source, "BMP3:{out}"}, "Bmp", "RGB 8-bit", 9, 7},
      {"icon.ico", {"convert", "-size", "16x16", gradient_source, "(", "-clone", "0", "-resize", "8x8", ")", "{out}"},
       "Ico", "RGBA 8-bit", 16, 16},
      // ImageMagick 6 writes RLE TGA rows in the wrong order; ffmpeg's TGA is run-length encoded too.
      {"ffmpeg.tga", {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=8x6", "-frames:v", "1", "-pix_fmt", "bgra",
                      "-y", "{out}"},
       "Tga", "RGBA 8-bit", 8, 6},
      {"ffmpeg.qoi", {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=8x6", "-frames:v", "1", "-pix_fmt", "rgba",
                      "-y", "{out}"},
       "Qoi", "RGBA 8-bit", 8, 6},
      {"ffmpeg.bmp", {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=8x6", "-frames:v", "1", "-pix_fmt", "bgra",
                      "-y", "{out}"},
       "Bmp", "RGBA 8-bit", 8, 6},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = c.make;
    for (auto& a : argv) {
      // The marker is replaced inside the argument, so a format prefix survives: "PNG24:{out}"
      // becomes "PNG24:" and the path. 5 is the length of "{out}".
      if (auto at = a.find("{out}"); at != std::string::npos) a.replace(at, 5, path(c.name).string());
    }
    tool(argv);
    // Inspecting by path puts format detection and decoding to the test together, unlike
    // decode_file, which is told the format.
    auto inspection = media::inspect_image_job(path(c.name).string());
    ASSERT_TRUE(inspection) << c.name << ": " << inspection.error().message();
    EXPECT_EQ(inspection->format, c.format) << c.name;
    EXPECT_EQ(inspection->color_type, c.label) << c.name;
    EXPECT_EQ(inspection->width, c.width) << c.name;
    EXPECT_EQ(inspection->height, c.height) << c.name;
    EXPECT_EQ(inspection->size_bytes, fs::file_size(path(c.name))) << c.name;
    EXPECT_EQ(inspection->file_path, path(c.name).string());
  }
  // A QOI picture with every kind of chunk decodes to the pixels ffmpeg reads from it.
  tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1", "-pix_fmt", "rgba", "-y",
        path("busy.qoi").string()});
  // ffmpeg writes its reading of the same file to standard output as bare RGBA rows, 320 * 240 * 4
  // = 307,200 bytes, so the two strings can be compared directly.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(decode_file(path("busy.qoi"), ImageFormat::Qoi).pixels.data()),
                        320 * 240 * 4),
            tool({"ffmpeg", "-v", "error", "-i", path("busy.qoi").string(), "-f", "rawvideo", "-pix_fmt", "rgba", "-"}));
  // A progressive JPEG keeps all its coefficients (here twice the pixels: 4:4:4) until the
  // last scan; declared at 20000 x 8000, that store is over the limit though the pixels are not.
  tool({"convert", "-size", "16x16", gradient_source, "-quality", "95", "-sampling-factor", "1x1", "-interlace", "JPEG",
        path("deep.jpg").string()});
  std::string jpeg = qrv_test::read_file(path("deep.jpg"));
  // FF C2 marks the frame header of a progressive JPEG. After it come a two-byte length and one
  // byte of precision, so the height sits at offsets 5 and 6 and the width at 7 and 8, high byte
  // first.
  const auto frame = jpeg.find("\xff\xc2");
  ASSERT_NE(frame, std::string::npos);
  // 20000 x 8000 pixels in RGB take 480,000,000 bytes, under the limit of 536,870,912. The
  // coefficients take two bytes each, 960,000,000 in all, so the refusal must come from counting
  // that store.
  jpeg[frame + 5] = static_cast<char>(8000 >> 8), jpeg[frame + 6] = static_cast<char>(8000 & 0xff);
  jpeg[frame + 7] = static_cast<char>(20000 >> 8), jpeg[frame + 8] = static_cast<char>(20000 & 0xff);
  qrv_test::write_file(path("deep.jpg"), jpeg);
  EXPECT_EQ(media::inspect_image_job(path("deep.jpg").string()).error().message(),
            "Media processing error: Failed to decode image: Memory limit exceeded");
  // WebP, lossy and lossless, from cwebp.
  tool({"convert", "-size", "9x7", "gradient:rgba(255,0,0,0.5)-blue", "PNG32:" + path("src.png").string()});
  // The source is half transparent at one end. The lossless file keeps the alpha and must decode
  // as RGBA, while -noalpha below drops it and must give RGB.
  tool({"cwebp", "-quiet", "-lossless", path("src.png").string(), "-o", path("lossless.webp").string()});
  tool({"cwebp", "-quiet", "-noalpha", path("src.png").string(), "-o", path("lossy.webp").string()});
  auto lossless = media::inspect_image_job(path("lossless.webp").string());
  ASSERT_TRUE(lossless) << lossless.error().message();
  EXPECT_EQ(lossless->format, "WebP");
  EXPECT_EQ(lossless->color_type, "RGBA 8-bit");
  auto lossy = media::inspect_image_job(path("lossy.webp").string());
  ASSERT_TRUE(lossy) << lossy.error().message();
  EXPECT_EQ(lossy->color_type, "RGB 8-bit");
  EXPECT_EQ(lossy->width, 9u);
  // The lossless file decodes to the PNG's pixels exactly.
  EXPECT_EQ(decode_file(path("lossless.webp"), ImageFormat::WebP).pixels,
            decode_file(path("src.png"), ImageFormat::Png).pixels);
}

// An icon's bitmap entry: colours bottom-up and the AND mask that clears pixels.
TEST(ImageIcons, BitmapEntryWithItsMask) {
  // The icon header is three 16-bit words: 0, type 1 for an icon, and one entry. The explicit
  // length keeps its NUL bytes.
  std::string ico("\0\0\1\0\1\0", 6);
  std::string entry(16, '\0');
  // The directory entry gives width 2, height 2, one plane and 24 bits per pixel. Its size and
  // offset are filled in once the bitmap is built.
  entry[0] = 2, entry[1] = 2, entry[4] = 1, entry[6] = 24;
  std::string dib(40, '\0');
  dib[0] = 40, dib[4] = 2, dib[8] = 4, dib[12] = 1, dib[14] = 24;  // height doubled: colours and mask
  // Pixels are stored blue, green, red, so FF 00 00 is blue. Two of them take 6 bytes, and two
  // zeros pad each row to a multiple of 4.
  const std::string colours = std::string("\xff\0\0" "\0\xff\0" "\0\0", 8) +  // bottom: blue, green
                              std::string("\0\0\xff" "\xff\xff\xff" "\0\0", 8);   // top: red, white
  // The mask has one bit per pixel, highest bit first, in rows of 4 bytes. 0x40 is binary
  // 01000000, so it marks the second pixel of the bottom row.
  const std::string mask = std::string("\x40\0\0\0", 4) + std::string("\0\0\0\0", 4);  // bottom right clear
  const std::string bitmap = dib + colours + mask;
  // The bitmap is 40 + 16 + 8 = 64 bytes, which fits into the lowest byte of the size field. It
  // begins at 22, after the 6-byte header and the 16-byte entry.
  entry[8] = static_cast<char>(bitmap.size());
  entry[12] = 22;
  ico += entry + bitmap;
  auto image = media::decode_image(ico, ImageFormat::Ico);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 2u);
  // The rows come out top first and in RGBA order. The masked pixel keeps its green and only loses
  // its alpha.
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 255, 255, 255, 255, 0, 0, 255, 255, 0, 255, 0, 0}));
  // Thirty bytes leave just 8 of the bitmap's 40-byte header, so decoding has to end in an error
  // and not in a partial image.
  EXPECT_FALSE(media::decode_image(ico.substr(0, 30), ImageFormat::Ico));
}

// Our encoders' lossless outputs decode back to the same pixels; JPEG comes back close.
TEST_F(ImageFiles, LosslessTargetsRoundTripThroughOurDecoders) {
  const auto rgba = gradient(13, 6);
  const struct {
    std::string word, name;
    ImageFormat format;
  } lossless[] = {
      {"png", "a.png", ImageFormat::Png},  {"bmp", "a.bmp", ImageFormat::Bmp}, {"tiff", "a.tif", ImageFormat::Tiff},
      {"qoi", "a.qoi", ImageFormat::Qoi},  {"tga", "a.tga", ImageFormat::Tga}, {"webp", "a.webp", ImageFormat::WebP},
      {"ico", "a.ico", ImageFormat::Ico},
  };
  for (const auto& c : lossless) {
    // Quality 100 is needed for WebP, which is lossy below it.
    const auto back = decode_file(encode(rgba, c.word, c.name, 100), c.format);
    EXPECT_EQ(back.width, 13u) << c.word;
    EXPECT_EQ(back.layout, PixelLayout::Rgba8) << c.word;
    EXPECT_EQ(back.pixels, rgba.pixels) << c.word;
  }
  // Deep layouts survive PNG and TIFF as they are.
  for (const auto layout : {PixelLayout::Gray16, PixelLayout::GrayAlpha16, PixelLayout::Rgb16, PixelLayout::Rgba16,
                            PixelLayout::Gray8, PixelLayout::GrayAlpha8}) {
    // Sixteen-bit samples and grey layouts must not be widened or narrowed on the way, so the
    // layout is checked besides the bytes.
    const auto deep = gradient(5, 4, layout);
    for (const auto& [word, format] : {std::pair{"png", ImageFormat::Png}, std::pair{"tiff", ImageFormat::Tiff}}) {
      const auto back = decode_file(encode(deep, word, std::string("deep.") + word), format);
      EXPECT_EQ(back.layout, layout) << word << " " << media::color_type_label(layout);
      EXPECT_EQ(back.pixels, deep.pixels) << word << " " << media::color_type_label(layout);
    }
  }
  // TIFF can store float samples, so they return bit for bit. PNG cannot, and the encoder turns
  // them into 16-bit RGB; only the layout is compared there, as the values have been rounded.
  const auto floats = gradient(5, 4, PixelLayout::Rgb32F);
  EXPECT_EQ(decode_file(encode(floats, "tiff", "float.tif"), ImageFormat::Tiff).pixels, floats.pixels);
  EXPECT_EQ(decode_file(encode(floats, "png", "float.png"), ImageFormat::Png).layout, PixelLayout::Rgb16);
  // GIF holds the palette colours: a four-colour image comes back exactly, clear pixels clear.
  auto four = solid(4, 2, 255, 0, 0);
  // Pixels 1 to 3 become green, blue and fully clear, and the rest stay red, so four palette
  // entries are enough. The clear pixel is all zeros, so an exact comparison does not depend on a
  // colour hidden under it.
  std::memcpy(&four.pixels[4], "\0\xff\0\xff", 4);
  std::memcpy(&four.pixels[8], "\0\0\xff\xff", 4);
  std::memcpy(&four.pixels[12], "\0\0\0\0", 4);
  EXPECT_EQ(decode_file(encode(four, "gif", "four.gif"), ImageFormat::Gif).pixels, four.pixels);
  const auto photo = decode_file(encode(gradient(16, 16, PixelLayout::Rgb8), "jpeg", "a.jpg", 95), ImageFormat::Jpeg);
  // The size is checked before the loop so that each index is also valid in the original. The loop
  // allows 24 levels of difference per sample, as JPEG does not keep exact values.
  ASSERT_EQ(photo.pixels.size(), 16u * 16 * 3);
  const auto original = gradient(16, 16, PixelLayout::Rgb8);
  for (std::size_t i = 0; i < photo.pixels.size(); ++i) {
    ASSERT_NEAR(photo.pixels[i], original.pixels[i], 24) << i;
  }
}

// Each target's file as an independent decoder reads it.
TEST_F(ImageFiles, EveryTargetIsReadByIndependentDecoders) {
  if (!have("identify") || !have("ffprobe")) GTEST_SKIP() << "needs ImageMagick and ffprobe (scripts/setup)";
  const auto image = gradient(21, 9);
  const struct {
    std::string word, name, identified;
  } cases[] = {
      {"jpg", "o.jpg", "JPEG 21 9"}, {"png", "o.png", "PNG 21 9"},   {"bmp", "o.bmp", "BMP 21 9"},
      {"ico", "o.ico", "PNG 21 9"},  // identify names the PNG inside the icon  {"tif", "o.tif", "TIFF 21 9"},  {"gif", "o.gif", "GIF 21 9"},
      {"tga", "o.tga", "TGA 21 9"},  {"webp", "o.webp", "WEBP 21 9"},
      {"png", "deep.png", "PNG 21 9"},  // 16-bit content
  };
  for (const auto& c : cases) {
    // One branch is a temporary and the other a named image, so the expression yields a new image,
    // and binding it to a const reference keeps it alive for the round.
    const auto& source = c.name == "deep.png" ? gradient(21, 9, PixelLayout::Rgba16) : image;
    EXPECT_EQ(identify(encode(source, c.word, c.name)), c.identified + "\n") << c.word;
  }
  // %z prints the bit depth: the 16-bit content must not have been cut to 8 bits on its way into
  // the file.
  EXPECT_EQ(tool({"identify", "-format", "%z", path("deep.png").string()}), "16");
  // The TGA is run-length encoded; the PNG's pixels read back by ImageMagick are ours.
  EXPECT_EQ(static_cast<unsigned char>(qrv_test::read_file(path("o.tga"))[2]), 10u);
  // The crop takes the single pixel at x = 3, y = 2, which is the one the pointer below selects.
  // By the gradient's formula it is (29,35,40,255): red, for instance, is 17 / 147 * 255 + 0.5,
  // cut to 29.
  const auto pixel = tool({"convert", path("o.png").string() + "[1x1+3+2]", "-depth", "8", "txt:-"});
  const auto* p = &image.pixels[(2 * 21 + 3) * 4];
  char expected[64];
  std::snprintf(expected, sizeof expected, "(%d,%d,%d,%d)", p[0], p[1], p[2], p[3]);
  EXPECT_NE(pixel.find(expected), std::string::npos) << pixel << " expected " << expected;
  // QOI through ffprobe.
  encode(image, "qoi", "o.qoi");
  // csv=p=0 leaves out the section name, so the line holds just the three values.
  EXPECT_EQ(tool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0",
                  path("o.qoi").string()}),
            "qoi,21,9\n");
}

TEST_F(ImageFiles, InspectionRulesAndTexts) {
  const auto png = encode(gradient(6, 3), "png", "real.png");
  fs::copy_file(png, path("named.jpg"));
  // Inspection goes by the content: a PNG named .jpg is reported as Png, and a JPEG named .png as
  // Jpeg.
  auto as_jpg = media::inspect_image_job(path("named.jpg").string());
  ASSERT_TRUE(as_jpg) << as_jpg.error().message();
  EXPECT_EQ(as_jpg->format, "Png");
  EXPECT_EQ(as_jpg->color_type, "RGBA 8-bit");
  fs::copy_file(encode(gradient(6, 3, PixelLayout::Rgb8), "jpeg", "real.jpg"), path("named.png"));
  EXPECT_EQ(media::inspect_image_job(path("named.png").string())->format, "Jpeg");

  // TGA has no signature, so its extension is all there is to go by. The same bytes without one,
  // or as .dat, cannot be identified, and the two cases have different texts below.
  const auto tga = encode(gradient(6, 3), "tga", "real.tga");
  EXPECT_EQ(media::inspect_image_job(tga.string())->format, "Tga");
  fs::copy_file(tga, path("noext"));
  fs::copy_file(tga, path("real.dat"));
  fs::create_directories(path("folder"));
  qrv_test::write_file(path("empty.png"), "");
  // A recognised signature is enough to name the format, so this stub and the DDS one below must
  // be refused as unsupported before anything tries to decode them.
  qrv_test::write_file(path("fake.avif"), std::string("\0\0\0\x1c" "ftypavif\0\0\0\0mif1avif", 24));
  qrv_test::write_file(path("odd.dds"), "DDS |");
  ASSERT_EQ(::mkfifo(path("pipe.png").c_str(), 0600), 0);
  const std::string prefix = "Media processing error: Failed to decode image: ";
  const struct {
    fs::path file;
    std::string text;  // the whole text, or the prefix when it ends in ": "
  } cases[] = {
      {path("noext"), prefix + "The image format could not be determined"},
      {path("real.dat"), prefix + "The file extension `.dat` was not recognized as an image format"},
      {path("fake.avif"), prefix + "The image format Avif is not supported"},
      {path("odd.dds"), prefix + "The image format Dds is not supported"},
      {path("empty.png"), prefix},
      {path("missing.png"), "Resource not found: Image file not found: " + path("missing.png").string()},
      {path("folder"), "Resource not found: Image file not found: " + path("folder").string()},
      {path("pipe.png"), "Resource not found: Image file not found: " + path("pipe.png").string()},
  };
  for (const auto& c : cases) {
    // Opening a FIFO for reading blocks until something writes to it. Running the inspection on a
    // thread of its own lets the test notice after 20 seconds that it has not returned.
    auto run = std::async(std::launch::async, [&] { return inspect_error(c.file); });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.file << " hangs";
    const std::string text = run.get();
    // Where the decoder's own words are not fixed here, the text must still go on after the
    // prefix: an empty reason fails.
    if (c.text.ends_with(": ")) {
      EXPECT_TRUE(text.starts_with(c.text) && text.size() > c.text.size()) << c.file << ": " << text;
    } else {
      EXPECT_EQ(text, c.text) << c.file;
    }
  }
  // The length of 7 keeps the NUL inside the name. Cut there, the path would be "a", so the whole
  // name must be refused as an invalid argument and not looked up.
  EXPECT_EQ(media::inspect_image_job(std::string("a\0b.png", 7)).error().message(),
            "I/O error: Invalid argument (os error 22)");
}

// A truncated file of every format fails in decoding with the decoder's words.
TEST_F(ImageFiles, TruncatedFilesFailInDecoding) {
  const auto image = gradient(40, 30);
  for (const auto* word : {"png", "jpeg", "gif", "webp", "tiff", "bmp", "ico", "qoi", "tga"}) {
    const std::string name = std::string("whole.") + word;
    const std::string bytes = qrv_test::read_file(encode(image, word, name));
    const std::string cut_name = std::string("cut.") + (std::string(word) == "jpeg" ? "jpg" : word);
    // Half of the file keeps the signature, so the format is still recognised and the failure has
    // to come from the pixel data or the structure around it.
    qrv_test::write_file(path(cut_name), bytes.substr(0, bytes.size() / 2));
    const std::string text = inspect_error(path(cut_name));
    // Only the opening is compared, because each decoder phrases its reason in its own way.
    EXPECT_TRUE(text.starts_with("Media processing error: Failed to decode image: ")) << word << ": " << text;
  }
}

// A small file that declares a huge image is refused before its pixels are allocated.
TEST_F(ImageFiles, DeclaredHugeImagesAreRefusedBeforeAllocating) {
  std::string png = qrv_test::read_file(encode(gradient(2, 2), "png", "small.png"));
  // IHDR at 16: width and height big-endian, then the chunk's CRC, which the decoder checks.
  const auto put_be32 = [](std::string& s, std::size_t at, std::uint32_t v) {
    // Writes the highest byte first, as PNG and QOI store their sizes: i = 0 shifts by 24 and i =
    // 3 by 0.
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  // The 8-byte signature, the chunk length and the chunk type come first, which puts the width at
  // 16 and the height at 20. 100000 x 100000 RGBA pixels would take 40,000,000,000 bytes.
  put_be32(png, 16, 100000);
  put_be32(png, 20, 100000);
  // A PNG checksum covers the chunk's type and data, here bytes 12 to 28, and is stored inverted
  // at 29. Without the new value the file would be refused for its checksum and the size limit
  // would not be tested.
  std::uint32_t crc = 0xffffffffU;
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<unsigned char>(png[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
  }
  put_be32(png, 29, ~crc);
  qrv_test::write_file(path("huge.png"), png);
  std::string qoi = qrv_test::read_file(encode(gradient(2, 2), "qoi", "small.qoi"));
  // QOI puts width and height right after its four-byte mark, high byte first and without a
  // checksum.
  put_be32(qoi, 4, 100000);
  put_be32(qoi, 8, 100000);
  qrv_test::write_file(path("huge.qoi"), qoi);
  // Within the limit, but far more pixels than its few bytes can code: refused before allocating.
  put_be32(qoi, 4, 14000000);
  // 14,000,000 x 9 RGBA pixels need 504,000,000 bytes, which is under the limit. But one QOI byte
  // stands for a run of at most 62 pixels, so the file would need about two million bytes.
  put_be32(qoi, 8, 9);
  qrv_test::write_file(path("long.qoi"), qoi);
  EXPECT_EQ(inspect_error(path("long.qoi")), "Media processing error: Failed to decode image: The QOI data is truncated");
  // The same for BMP rows and TGA pixels, packed or in run-length packets (10000 x 10000, 24-bit).
  std::string bmp_header = qrv_test::read_file(encode(gradient(2, 2, PixelLayout::Rgb8), "bmp", "two.bmp")).substr(0, 54);
  // Offsets 18 and 22 hold width and height, low byte first: 10 27 is 0x2710, or 10000. The pixels
  // would take 300,000,000 bytes, which is allowed, so the refusal must come from the 100 bytes
  // that are really there.
  for (int at : {18, 22}) bmp_header[at] = '\x10', bmp_header[at + 1] = '\x27', bmp_header[at + 2] = bmp_header[at + 3] = 0;
  qrv_test::write_file(path("tall.bmp"), bmp_header + std::string(100, '\0'));
  for (const char type : {'\x02', '\x0a'}) {
    // An 18-byte TGA header for 10000 x 10000 pixels of 24 bits; the "?" holds the place of the
    // image type, set next to 2 (plain) or 10 (run-length encoded).
    std::string tga("\0\0?\0\0\0\0\0\0\0\0\0\x10\x27\x10\x27\x18\0", 18);
    tga[2] = type;
    // Read as run-length packets, FF starts a run of 128 pixels and takes 4 bytes with its colour.
    // The 100 bytes give 25 runs, or 3200 pixels, far short of the 100,000,000 declared.
    qrv_test::write_file(path(type == 2 ? "tall.tga" : "tall-rle.tga"), tga + std::string(100, '\xff'));
  }
  for (const auto* name : {"tall.bmp", "tall.tga", "tall-rle.tga"}) {
    EXPECT_EQ(inspect_error(path(name)), "Media processing error: Failed to decode image: The image data is truncated")
        << name;
  }
  std::string gif = qrv_test::read_file(encode(gradient(2, 2), "gif", "small.gif"));
  // The screen size stands at offsets 6 to 9. It alone must trigger the refusal, since the frame
  // inside is still 2 x 2.
  gif[6] = gif[7] = gif[8] = gif[9] = '\xff';  // logical screen 65535 x 65535
  qrv_test::write_file(path("huge.gif"), gif);
  std::string bmp = qrv_test::read_file(encode(gradient(2, 2, PixelLayout::Rgb8), "bmp", "small.bmp"));
  for (int at : {18, 22}) {
    // A0 86 01 00 read low byte first is 0x186A0, or 100000.
    bmp[at] = '\xa0', bmp[at + 1] = '\x86', bmp[at + 2] = '\x01', bmp[at + 3] = '\0';  // 100000
  }
  qrv_test::write_file(path("huge.bmp"), bmp);
  for (const auto* name : {"huge.png", "huge.qoi", "huge.gif", "huge.bmp"}) {
    EXPECT_EQ(inspect_error(path(name)), "Media processing error: Failed to decode image: Memory limit exceeded") << name;
  }
  // The limit itself is allowed: 16384 * 8192 * 4 is exactly 536,870,912 bytes, and one more row
  // is refused.
  EXPECT_EQ(media::pixel_buffer_bytes(16384, 8192, PixelLayout::Rgba8), 536870912u);
  EXPECT_EQ(media::pixel_buffer_bytes(16384, 8193, PixelLayout::Rgba8), std::nullopt);
  // The true product does not fit into 64 bits. It must be refused and not wrap round to a small
  // number that looks acceptable.
  EXPECT_EQ(media::pixel_buffer_bytes(UINT32_MAX, UINT32_MAX, PixelLayout::Rgba32F), std::nullopt);
  // The scaled buffer is held to the same limit, whatever size is asked for.
  auto o = options(path("small.png"), "big.png", "png");
  // With the ratio kept, an image is not enlarged and the bounds would have no effect. Without it
  // the bounds are the new size.
  o.preserve_aspect_ratio = false;
  o.max_width = 4294967295U;
  o.max_height = 4294967295U;
  EXPECT_EQ(optimize_error(o), "Media processing error: Failed to open image '" + path("small.png").string() +
                                   "': Memory limit exceeded");
  EXPECT_EQ(media::resize_lanczos3(gradient(2, 2), 100000, 100000).error(), "Memory limit exceeded");
  // The image declares 400,000,000 bytes of grey, which is allowed, but four channels would make
  // it 1,600,000,000. Its pixel vector is empty, so the size has to be checked before any pixel is
  // read.
  EXPECT_EQ(media::convert_layout(media::Image{20000, 20000, PixelLayout::Gray8, {}}, PixelLayout::Rgba8).error(),
            "Memory limit exceeded");
  // A refused job must not leave an output behind.
  EXPECT_FALSE(fs::exists(path("big.png")));
}

// ---------------------------------------------------------------------------------------
// Resampling.

TEST(ImageResampling, KeepsLayoutFlatColourAndSize) {
  for (const auto layout : {PixelLayout::Gray8, PixelLayout::Rgba8, PixelLayout::Gray16, PixelLayout::Rgba16,
                            PixelLayout::Rgb32F}) {
    // The single pixel at x = 0, y = 0 has colour 0 and alpha 0.5, so in Rgba8 it is (0, 0, 0,
    // 128).
    auto flat = gradient(1, 1, layout);
    // A flat image stays flat at every size, up or down, in both pass orders.
    media::Image wide{30, 20, layout, {}};
    for (std::size_t i = 0; i < 600; ++i) wide.pixels.insert(wide.pixels.end(), flat.pixels.begin(), flat.pixels.end());
    // The sizes shrink the width alone, shrink the height alone, then stretch one side while
    // shrinking the other, both ways round.
    for (const auto& [w, h] : {std::pair{7u, 20u}, std::pair{30u, 3u}, std::pair{61u, 9u}, std::pair{5u, 77u}}) {
      auto out = media::resize_lanczos3(wide, w, h);
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(out->width, w);
      EXPECT_EQ(out->height, h);
      EXPECT_EQ(out->layout, layout);
      const std::size_t pixel = flat.pixels.size();
      for (std::size_t at = 0; at < out->pixels.size(); at += pixel) {
        // Integer layouts must match exactly, since rounding absorbs tiny errors in the filter
        // weights. Floats show those errors, so they get a tolerance.
        if (layout == PixelLayout::Rgb32F) {
          for (std::size_t c = 0; c < 3; ++c) {
            float got, want;
            std::memcpy(&got, &out->pixels[at + c * 4], 4);
            std::memcpy(&want, &flat.pixels[c * 4], 4);
            ASSERT_NEAR(got, want, 1e-5);
          }
        } else {
          ASSERT_TRUE(std::equal(flat.pixels.begin(), flat.pixels.end(), out->pixels.begin() + static_cast<long>(at)))
              << media::color_type_label(layout) << " " << w << "x" << h << " at " << at;
        }
      }
    }
  }
  // A sharp edge keeps its two sides when halved (Lanczos rings a little, within range).
  media::Image edge{40, 1, PixelLayout::Gray8, std::vector<std::uint8_t>(40, 0)};
  // The edge lies between samples 19 and 20 of 40, so after halving it falls between 9 and 10.
  // Samples 8 and 11 are one step away from it and may ring by fewer than 10 levels.
  std::fill(edge.pixels.begin() + 20, edge.pixels.end(), 255);
  auto half = media::resize_lanczos3(edge, 20, 1);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->pixels.front(), 0);
  EXPECT_EQ(half->pixels.back(), 255);
  EXPECT_LT(half->pixels[8], 10);
  EXPECT_GT(half->pixels[11], 245);
  // Red beside clear black: the pixels between are red, only less opaque (no dark fringe).
  media::Image logo = solid(8, 8, 255, 0, 0);
  // The right half is cleared to zeros, so its hidden colour is black. Averaging colours without
  // weighing them by alpha would mix that in and give about 128 instead of 255 for red halfway
  // across.
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 4; x < 8; ++x) std::memset(&logo.pixels[(y * 8 + x) * 4], 0, 4);
  }
  for (const auto& [w, h] : {std::pair{3u, 3u}, std::pair{3u, 8u}, std::pair{8u, 3u}, std::pair{13u, 11u}}) {
    auto small = media::resize_lanczos3(logo, w, h);
    ASSERT_TRUE(small);
    for (std::size_t at = 0; at < small->pixels.size(); at += 4) {
      // With an alpha this low, dividing the colour by it magnifies rounding, so the colour of
      // such a pixel says nothing.
      if (small->pixels[at + 3] < 8) continue;  // all but clear
      EXPECT_GE(small->pixels[at], 250) << w << "x" << h << " at " << at / 4;
      EXPECT_LE(small->pixels[at + 1] + small->pixels[at + 2], 4) << w << "x" << h << " at " << at / 4;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Optimisation.

TEST_F(ImageFiles, ScalingRulesAndMessages) {
  const auto source = encode(gradient(400, 300, PixelLayout::Rgb8), "png", "photo.png");
  const auto line = encode(gradient(1001, 1, PixelLayout::Rgb8), "png", "line.png");
  // With the ratio kept, an image is only made smaller: a bound of 800 leaves 400 x 300 alone.
  // Without it each bound is taken as given, so 800 stretches the width. A bound of 0 means none.
  // For 1000 x 30 the height decides, 30 / 300 of 400 being 40. The 1001 x 1 line halved would be
  // 0.5 high and must stay at 1.
  const struct {
    fs::path source;
    std::optional<std::uint32_t> max_width, max_height;
    bool keep_ratio;
    std::uint32_t width, height;
  } cases[] = {
      {source, 100, std::nullopt, true, 100, 75},  {source, 800, std::nullopt, true, 400, 300},
      {source, 800, std::nullopt, false, 800, 300}, {source, 0, 0, true, 400, 300},
      {source, 0, 0, false, 400, 300},              {source, 1000, 30, true, 40, 30},
      {source, 7, 5, false, 7, 5},                  {line, 500, std::nullopt, true, 500, 1},
  };
  for (const auto& c : cases) {
    auto o = options(c.source, "scaled.png", "png");
    o.max_width = c.max_width;
    o.max_height = c.max_height;
    o.preserve_aspect_ratio = c.keep_ratio;
    auto result = media::optimize_image_job(o);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(result->message.starts_with(lead(*result) + std::to_string(c.width) + "x" +
                                            std::to_string(c.height) + " PNG in "))
        << result->message;
    EXPECT_TRUE(result->message.ends_with(tail(*result)));
    // The message could be right while the file is not, so the size is read from the written file
    // as well.
    const auto back = decode_file(path("scaled.png"), ImageFormat::Png);
    EXPECT_EQ(back.width, c.width);
    EXPECT_EQ(back.height, c.height);
    EXPECT_EQ(result->output_path, o.output_path);
    EXPECT_EQ(result->original_size_bytes, fs::file_size(c.source));
    EXPECT_EQ(result->input_size_bytes, result->original_size_bytes);
    EXPECT_EQ(result->output_size_bytes, fs::file_size(path("scaled.png")));
    // The ratio is source size over output size, so values above 1 mean that bytes were saved.
    EXPECT_FLOAT_EQ(result->compression_ratio,
                    static_cast<float>(result->original_size_bytes) / static_cast<float>(result->output_size_bytes));
  }
  // An icon is stored inside 256 x 256; the message keeps the scaled size before that fit.
  const auto wide = encode(gradient(600, 300), "png", "wide.png");
  // The answer says 600x300 although the stored picture is 256 x 128, since the fit for icons
  // happens after the size in the message is settled.
  auto icon = media::optimize_image_job(options(wide, "wide.ico", "ico"));
  ASSERT_TRUE(icon) << icon.error().message();
  EXPECT_TRUE(icon->message.starts_with(lead(*icon) + "600x300 ICO in ")) << icon->message;
  const auto stored = decode_file(path("wide.ico"), ImageFormat::Ico);
  EXPECT_EQ(stored.width, 256u);
  EXPECT_EQ(stored.height, 128u);
  EXPECT_EQ(media::ico_fit(256, 256), std::pair(256u, 256u));
  // 3 * 256 / 1000 is 0.768, which may not drop to 0: a side is at least one pixel.
  EXPECT_EQ(media::ico_fit(1000, 3), std::pair(256u, 1u));
}

TEST_F(ImageFiles, TargetWordsQualityAndRounding) {
  const auto source = encode(gradient(32, 16, PixelLayout::Rgb8), "png", "in.png");
  // The word is trimmed and its case ignored, and the message shows it in capitals as asked for:
  // "JPG", not "JPEG".
  auto spaced = media::optimize_image_job(options(source, "out.jpg", " JPG "));
  ASSERT_TRUE(spaced) << spaced.error().message();
  EXPECT_TRUE(spaced->message.starts_with(lead(*spaced) + "32x16 JPG in ")) << spaced->message;
  // The refusal quotes the word just as it was given, blanks included, so the user recognises it.
  EXPECT_EQ(optimize_error(options(source, "out.jpg", " Jpe ")),
            "Media processing error: Unsupported target format ' Jpe '. Supported: webp, png, jpeg, bmp, ico, tiff, gif, "
            "qoi, tga");
  // The missing source is told before the bad word.
  EXPECT_EQ(optimize_error(options(path("none.png"), "out.jpg", "jpe")),
            "Resource not found: Source image not found: " + path("none.png").string());
  // Quality 0 is 1 and 255 is 100: the same bytes.
  const auto with_quality = [&](int quality, const std::string& name) {
    auto o = options(source, name, "jpeg");
    o.quality = static_cast<std::uint8_t>(quality);
    EXPECT_TRUE(media::optimize_image_job(o));
    return qrv_test::read_file(path(name));
  };
  EXPECT_EQ(with_quality(0, "q0.jpg"), with_quality(1, "q1.jpg"));
  EXPECT_EQ(with_quality(255, "q255.jpg"), with_quality(100, "q100.jpg"));
  // Shows that quality has an effect at all; if it were ignored, the two equalities above would
  // hold as well.
  EXPECT_NE(with_quality(1, "q1b.jpg"), with_quality(100, "q100b.jpg"));
  // WebP: lossy below quality 100 (a "VP8 " chunk, colours close, alpha kept), lossless at 100
  // (a "VP8L" chunk, every byte as it was).
  const auto white = encode(solid(3, 2, 255, 255, 255, 200), "png", "white.png");
  for (const int quality : {10, 50, 85, 99, 100}) {
    SCOPED_TRACE(quality);
    auto o = options(white, "white.webp", "webp");
    o.quality = static_cast<std::uint8_t>(quality);
    ASSERT_TRUE(media::optimize_image_job(o));
    const std::string bytes = qrv_test::read_file(path("white.webp"));
    // The four letters of the chunk name tell the two kinds apart: "VP8L" for lossless and "VP8 "
    // with a blank for lossy. Each must be present or absent according to the quality.
    EXPECT_EQ(bytes.find("VP8L") != std::string::npos, quality == 100);
    EXPECT_EQ(bytes.find("VP8 ") != std::string::npos, quality < 100);
    const auto back = decode_file(path("white.webp"), ImageFormat::WebP);
    ASSERT_EQ(back.layout, PixelLayout::Rgba8);
    if (quality == 100) {
      EXPECT_EQ(back.pixels, solid(3, 2, 255, 255, 255, 200).pixels);
    } else {
      // The colour may drift by 12 levels under lossy coding. Alpha gets a much tighter bound of
      // 2, because it must be kept at low quality too.
      EXPECT_NEAR(back.pixels[0], 255, 12);
      EXPECT_NEAR(back.pixels[2], 255, 12);
      EXPECT_NEAR(back.pixels[3], 200, 2);
    }
  }
  media::Image dark = solid(1, 1, 0, 3, 17, 9);
  // Clearing the low 5 bits after adding 16 rounds to a multiple of 32: 0 stays 0, 3 becomes 19
  // and then 0, 17 becomes 33 and then 32. The alpha of 9 is left alone.
  media::round_webp_colours(dark, 10);  // n = 5: (v + 16) with the low 5 bits cleared
  EXPECT_EQ(dark.pixels, (std::vector<std::uint8_t>{0, 0, 32, 9}));
  // The file is written as asked, whatever its name says.
  ASSERT_TRUE(media::optimize_image_job(options(source, "webp-inside.png", "webp")));
  EXPECT_EQ(media::inspect_image_job(path("webp-inside.png").string())->format, "WebP");
}

TEST_F(ImageFiles, SourceRulesAndDecoderByExtension) {
  // Unlike inspection, optimisation picks the decoder by the extension. A PNG named .jpg goes to
  // the JPEG decoder and fails, and a file without an extension is refused although its signature
  // is plain.
  const auto png = encode(gradient(6, 3), "png", "real.png");
  fs::copy_file(png, path("named.jpg"));
  fs::copy_file(png, path("noext"));
  const auto failed = [&](const fs::path& source) { return optimize_error(options(source, "o.png", "png")); };
  EXPECT_TRUE(failed(path("named.jpg")).starts_with("Media processing error: Failed to open image '" +
                                                    path("named.jpg").string() + "': "));
  EXPECT_EQ(failed(path("noext")), "Media processing error: Failed to open image '" + path("noext").string() +
                                       "': The image format could not be determined");
  ASSERT_EQ(::mkfifo(path("pipe.png").c_str(), 0600), 0);
  // The optimisation opens its source on a path of its own, so the FIFO is tried here as well as
  // in the inspection test, again with a bounded wait.
  auto run = std::async(std::launch::async, [&] { return failed(path("pipe.png")); });
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a FIFO source hangs";
  EXPECT_EQ(run.get(), "Resource not found: Source image not found: " + path("pipe.png").string());
  // A missing output folder is made with its parents.
  ASSERT_TRUE(media::optimize_image_job(options(png, "new/deeper/o.bmp", "bmp")));
  EXPECT_TRUE(fs::is_regular_file(path("new/deeper/o.bmp")));
}

TEST_F(ImageFiles, TheSourceIsNeverTheOutput) {
  const auto png = encode(gradient(6, 3), "png", "src.png");
  const std::string original = qrv_test::read_file(png);
  // A hard link shares nothing with the source in its path, so no comparison of names can reveal
  // it: the files themselves must be compared.
  fs::create_hard_link(png, path("hard.png"));
  fs::create_symlink(png, path("soft.png"));
  fs::create_directories(path("sub"));
  const std::string dir = dir_.path().string();
  // "newdir" and "new/er" do not exist yet. Since a job makes missing output folders,
  // "newdir/../src.png" would come to mean the source once the folder is there, so such a path
  // must be refused beforehand.
  for (const std::string& output : {dir + "//src.png", dir + "/./src.png", dir + "/sub/../src.png", dir + "/newdir/../src.png",
                                    dir + "/new/er/../../src.png", dir + "/hard.png",
                                    dir + "/soft.png", dir + "/src.png/"}) {
    auto o = options(png, "x", "bmp");
    // Replaces the output set by options, because these spellings must reach the job exactly as
    // written.
    o.output_path = output;
    EXPECT_EQ(optimize_error(o), "Media processing error: Output path must differ from the source image path.")
        << output;
  }
  // The bytes are compared after all the attempts, so a job that reports the refusal but has
  // already written is caught too.
  EXPECT_EQ(qrv_test::read_file(png), original);
}

// A failed encoding or placement leaves the file the user had and no temporary behind.
TEST_F(ImageFiles, AFailureKeepsTheExistingOutput) {
  // GIF stores its sides in 16 bits, at most 65535, while PNG takes a width of 70000. The source
  // is therefore valid and the failure comes from the encoder.
  const auto source = encode(gradient(70000, 1), "png", "long.png");  // wider than GIF can hold
  qrv_test::write_file(path("out/keep.gif"), "the user's file");
  EXPECT_TRUE(optimize_error(options(source, "out/keep.gif", "gif"))
                  .starts_with("Media processing error: GIF encoding failed: "));
  EXPECT_EQ(qrv_test::read_file(path("out/keep.gif")), "the user's file");
  // A read-only folder (as nobody: root writes anywhere) refuses the temporary.
  fs::create_directories(path("locked"));
  qrv_test::write_file(path("locked/keep.png"), "kept");
  // Read and search rights without write: the existing output can be seen, but no file can be
  // created beside it.
  fs::permissions(path("locked"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // The temporary folder itself is opened to all users, or "nobody" would be stopped before
  // reaching the locked folder.
  fs::permissions(dir_.path(), fs::perms::all);
  const auto tiny = encode(gradient(2, 2), "png", "tiny.png");
  fs::permissions(tiny, fs::perms::all);
  // The callback hands back the text, and the comparisons are made outside it under the test's own
  // user.
  const std::string answer = qrv_test::as_nobody([&] {
    auto o = options(tiny, "locked/keep.png", "png");
    auto result = media::optimize_image_job(o);
    return result ? std::string("(success)") : result.error().message();
  });
  EXPECT_EQ(answer, "I/O error: Permission denied (os error 13)");
  EXPECT_EQ(qrv_test::read_file(path("locked/keep.png")), "kept");
  // Lists both folders, "out" first. Each must hold one entry, so a temporary file left behind by
  // either failure would show up as an extra name.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path("out"))) names.push_back(entry.path().filename().string());
  for (const auto& entry : fs::directory_iterator(path("locked"))) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"keep.gif", "keep.png"}));
}

// ---------------------------------------------------------------------------------------
// PNG written in bands on every core.

// The chunks of a PNG file, in order: type and data.
std::vector<std::pair<std::string, std::string>> png_chunks(const std::string& file) {
  std::vector<std::pair<std::string, std::string>> chunks;
  EXPECT_TRUE(file.starts_with("\x89PNG\r\n\x1a\n"));
  // The walk starts after the 8-byte signature. A chunk takes 12 bytes besides its data (length,
  // type and checksum), which is why at least 12 must remain.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(file.data() + at);
    // The first byte is widened before its shift, because 24 bits up it could run into the sign
    // bit of an int.
    const std::size_t length = (std::size_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    // A length that runs past the end stops the walk, so nothing outside the file is read; the
    // chunks found so far are returned.
    if (at + 12 + length > file.size()) break;
    // The checksum covers the type and the data but not the length, so both are taken as one
    // piece.
    const std::string body = file.substr(at + 4, 4 + length);
    const auto* crc = reinterpret_cast<const unsigned char*>(file.data() + at + 8 + length);
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())),
              (std::uint32_t{crc[0]} << 24) | (crc[1] << 16) | (crc[2] << 8) | crc[3])
        << "CRC of " << body.substr(0, 4);
    chunks.emplace_back(body.substr(0, 4), body.substr(4));
    at += 12 + length;
  }
  return chunks;
}

// The IDAT payload joined: the zlib stream.
std::string png_stream(const std::string& file) {
  std::string stream;
  // A PNG may split its compressed data over several IDAT chunks at any byte; only the pieces
  // joined in order form a readable stream.
  for (const auto& [type, data] : png_chunks(file)) {
    if (type == "IDAT") stream += data;
  }
  return stream;
}

// zlib's inflate of a whole stream, which checks the Adler-32 at its end; nothing on an error.
std::optional<std::string> inflate_all(const std::string& stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  // zlib declares its input pointer without const, but inflate does not write through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::string out;
  char buffer[1 << 16];
  int status = Z_OK;
  // The loop ends on the end of the stream, on an error, and also on truncated input: with nothing
  // left to read, inflate returns Z_BUF_ERROR instead of Z_OK.
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  // Bytes left over after the end mark count as a failure too, so the stream has to fill the IDAT
  // data exactly.
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  // Releases zlib's state before either return below.
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

// The file the single-stream writer libspng makes of `image` (level 9, filter chosen per row):
// what the PNG target wrote before it used every core.
std::string spng_file(const media::Image& image) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 9);
  spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
  spng_ihdr ihdr{};
  ihdr.width = image.width;
  ihdr.height = image.height;
  // Layouts of one or two bytes per sample fit this mapping; PNG has no float samples.
  ihdr.bit_depth = media::bytes_per_sample(image.layout) == 2 ? 16 : 8;
  const std::size_t channels = media::channels_of(image.layout);
  ihdr.color_type = channels == 1   ? SPNG_COLOR_TYPE_GRAYSCALE
                    : channels == 2 ? SPNG_COLOR_TYPE_GRAYSCALE_ALPHA
                    : channels == 3 ? SPNG_COLOR_TYPE_TRUECOLOR
                                    : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  EXPECT_EQ(spng_set_ihdr(ctx, &ihdr), 0);
  // SPNG_FMT_PNG says that the pixels already have the layout named in the header, and the
  // finalize flag writes the closing chunk.
  EXPECT_EQ(spng_encode_image(ctx, image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t length = 0;
  int error = 0;
  // libspng hands the buffer over to the caller, so it is copied into a string and then released
  // with free. Freeing the context does not do that.
  void* buffer = spng_get_png_buffer(ctx, &length, &error);
  std::string file(static_cast<const char*>(buffer), length);
  std::free(buffer);
  spng_ctx_free(ctx);
  return file;
}

// A photo-like image: the gradient with grain, so rows choose different filters.
media::Image grainy(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  media::Image image = gradient(width, height, layout);
  // A fixed start value and a generator that wraps in 32 bits give the same grain on each run.
  std::uint32_t state = 12345;
  for (std::size_t at = 0; at < image.pixels.size(); ++at) {
    state = state * 1103515245U + 12345U;
    // at / (bytes per row) is the row number, so every third row gets noise in the low six bits of
    // its bytes. The rows between stay smooth and favour other filters.
    if ((at / (image.pixels.size() / height)) % 3 == 0) image.pixels[at] ^= static_cast<std::uint8_t>((state >> 16) & 0x3f);
  }
  // A row repeating the one above (Up wins) and a flat row (Sub wins).
  const std::size_t line = image.pixels.size() / height;
  std::copy_n(image.pixels.begin() + 10 * line, line, image.pixels.begin() + 11 * line);
  std::fill_n(image.pixels.begin() + 20 * line, line, std::uint8_t{77});
  return image;
}

// The writer's file is one standard zlib stream cut into bands at sync points (each band an
// independent run of blocks, the whole checked by one Adler-32), its rows filtered exactly as
// the single-stream writer filters them, and other decoders read back the same pixels.
TEST_F(ImageFiles, PngIsWrittenInBandsAsOneStandardStream) {
  for (const auto& [width, height, layout] : {std::tuple{800u, 400u, PixelLayout::Rgba8},
                                              std::tuple{500u, 400u, PixelLayout::Rgb16},
                                              std::tuple{2000u, 600u, PixelLayout::Gray8}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " " + media::color_type_label(layout));
    const media::Image image = grainy(width, height, layout);
    const auto ours = encode(image, "png", "bands.png");
    const std::string file = qrv_test::read_file(ours);
    const std::string reference = spng_file(image);
    qrv_test::write_file(path("reference.png"), reference);

    const std::string stream = png_stream(file);
    // A zlib stream has a 2-byte header and a 4-byte Adler-32 at its end, so anything shorter than
    // 6 bytes is not one.
    ASSERT_GE(stream.size(), 6u);
    EXPECT_EQ(stream.substr(0, 2), std::string("\x78\xda", 2)) << "zlib header of level 9";
    const auto filtered = inflate_all(stream);
    ASSERT_TRUE(filtered) << "inflate refused the stream (a wrong Adler-32 among others)";
    // The reference is inflated too, because the compressed bytes may differ while the filtered
    // rows must not. They are compared as one condition, so a failure does not print more than a
    // megabyte of binary.
    const auto expected = inflate_all(png_stream(reference));
    ASSERT_TRUE(expected);
    // Filter byte and filtered bytes of every row, as the single-stream writer chose them.
    EXPECT_TRUE(*filtered == *expected) << "the filtered rows differ from libspng's";
    // Each filtered row is one filter byte followed by the row's data, so row * line lands on the
    // filter byte.
    const std::size_t line = filtered->size() / height;
    std::set<char> filters;
    for (std::uint32_t row = 0; row < height; ++row) filters.insert((*filtered)[row * line]);
    EXPECT_GE(filters.size(), 2u) << "one filter for every row";
    // Bands: each but the last ends in a sync flush's empty stored block.
    std::size_t syncs = 0;
    // A sync flush ends in the bytes 00 00 FF FF, which are searched for at each position.
    for (std::size_t at = stream.find(std::string("\0\0\xff\xff", 4)); at != std::string::npos;
         at = stream.find(std::string("\0\0\xff\xff", 4), at + 1)) {
      ++syncs;
    }
    // The smallest of the three images has 3001 * 400 = 1,200,400 filtered bytes. Divided by 1 MiB
    // that is 1, so at least one sync point, and with it two bands, is demanded.
    EXPECT_GE(syncs, filtered->size() / (1u << 20)) << "written as one band";

    // Read back by our decoder (libspng) and by ImageMagick, pixel for pixel.
    EXPECT_TRUE(decode_file(ours, ImageFormat::Png).pixels == image.pixels);
    if (have("compare")) {
      process::RunOptions options;
      options.time_limit = std::chrono::seconds(60);
      // The AE metric counts the pixels that differ and prints the number to standard error;
      // "null:" throws the difference picture away. Equal images give "0" and exit code 0.
      const auto compared =
          process::run({"compare", "-metric", "AE", ours.string(), path("reference.png").string(), "null:"}, options);
      EXPECT_EQ(compared.exit_code, 0) << compared.stderr_text;
      EXPECT_EQ(compared.stderr_text, "0");
    } else {
      // A missing tool is a failure in this test and not a skip, unlike in the tests above.
      ADD_FAILURE() << "ImageMagick's compare is missing (scripts/setup installs imagemagick)";
    }
  }
}

// ---------------------------------------------------------------------------------------
// EXIF orientation.

// An EXIF block (TIFF header, one directory) holding only the orientation.
std::string exif_block(int orientation, bool little_endian) {
  // Splits a value into two bytes in the block's byte order; all numbers in the block are built
  // from this.
  const auto u16 = [&](int v) {
    return little_endian ? std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}
                         : std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
  };
  // The values used here are below 65536, so the upper half is always zero and only its place
  // depends on the byte order.
  const auto u32 = [&](int v) { return little_endian ? u16(v) + u16(0) : u16(0) + u16(v); };
  // The header gives the byte order, the number 42 and the directory's offset, 8. The directory
  // has one entry: tag 0x0112, type 3 (a 16-bit number), count 1, and the value at the front of a
  // 4-byte field. A final zero says that no directory follows. The block is 26 bytes long.
  return (little_endian ? std::string("II*\0", 4) : std::string("MM\0*", 4)) + u32(8) + u16(1) + u16(0x0112) + u16(3) +
         u32(1) + u16(orientation) + u16(0) + u32(0);
}

std::string be32_text(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 8) & 0xff),
          static_cast<char>(v & 0xff)};
}

// A JPEG file with an APP1 EXIF segment right after its start marker.
std::string with_jpeg_exif(const std::string& jpeg, const std::string& exif) {
  const std::string body = std::string("Exif\0\0", 6) + exif;
  // The length of a JPEG segment includes its own two bytes but not the marker: 6 + 26 + 2 = 34
  // for a full block.
  const auto length = static_cast<std::uint16_t>(body.size() + 2);
  // The first two bytes are the start-of-image marker, which has to stay in front.
  return jpeg.substr(0, 2) + "\xff\xe1" + static_cast<char>(length >> 8) + static_cast<char>(length & 0xff) + body +
         jpeg.substr(2);
}

// A PNG file with an eXIf chunk after its header.
std::string with_png_exif(const std::string& png, const std::string& exif) {
  // As in any PNG chunk, the checksum covers the type and the data, while the length counts the
  // data alone.
  const std::string body = "eXIf" + exif;
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  // 33 is the 8-byte signature plus the 25 bytes of the header chunk, which must come first in the
  // file.
  return png.substr(0, 33) + be32_text(static_cast<std::uint32_t>(exif.size())) + body +
         be32_text(static_cast<std::uint32_t>(crc)) + png.substr(33);
}

// A WebP file in the extended form: a VP8X header announcing EXIF, the image, the EXIF chunk.
std::string with_webp_exif(const std::string& webp, std::uint32_t width, std::uint32_t height, const std::string& exif) {
  // WebP stores its numbers low byte first, some of them in 3 bytes, hence the byte count as a
  // parameter.
  const auto le = [](std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
  };
  std::string body = "WEBP";
  // The extended header has 10 bytes: flags (0x08 announces EXIF), three reserved bytes, then
  // width and height less one in 3 bytes each. A width of 32 is written as 31.
  body += "VP8X" + le(10, 4) + std::string(1, '\x08') + std::string(3, '\0') + le(width - 1, 3) + le(height - 1, 3);
  body += webp.substr(12);  // the image's own chunk
  // Chunks start at even offsets, so an odd payload gets a padding byte that its length does not
  // count.
  body += "EXIF" + le(static_cast<std::uint32_t>(exif.size()), 4) + exif + (exif.size() % 2 ? std::string(1, '\0') : "");
  // The RIFF size counts from "WEBP" onwards and leaves out the 8 bytes in front of it, so it can
  // be written only when the body is complete.
  return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

// An 8-bit RGB TIFF of `image` whose Orientation tag says `orientation`, its samples
// interleaved (read row by row) or in separate planes (read through libtiff's RGBA reader).
std::string tiff_with_orientation(const media::Image& image, int orientation, bool planes, const fs::path& scratch) {
  TIFF* tif = TIFFOpen(scratch.c_str(), "w");
  if (tif == nullptr) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
  // One strip holds the whole height, which keeps the file to a single strip, or one for each
  // plane.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, image.height);
  const std::size_t stride = std::size_t{image.width} * 3;
  std::vector<std::uint8_t> line(stride);
  for (std::uint16_t plane = 0; plane < (planes ? 3 : 1); ++plane) {
    for (std::uint32_t row = 0; row < image.height; ++row) {
      if (planes) {
        // Picks one colour out of the interleaved pixels. A plane's row needs only a third of the
        // buffer, and libtiff reads no more than that.
        for (std::uint32_t x = 0; x < image.width; ++x) line[x] = image.pixels[row * stride + x * 3 + plane];
      } else {
        std::memcpy(line.data(), &image.pixels[row * stride], stride);
      }
      TIFFWriteScanline(tif, line.data(), row, plane);
    }
  }
  // Closing writes the remaining data and the directory, so the file must not be read before this.
  TIFFClose(tif);
  return qrv_test::read_file(scratch);
}

// A photo's orientation is applied before the tag is dropped: all eight, in the three
// containers that carry EXIF and in TIFF's own tag, read from a 32 x 16 image of four coloured
// quarters.
TEST_F(ImageFiles, OptimisationTurnsPhotosUprightByTheirExifOrientation) {
  // The image is twice as wide as high, so a quarter turn shows in the size, and each quarter has
  // its own colour, so a mirror image is told from a turn.
  media::Image quarters{32, 16, PixelLayout::Rgb8, {}};
  const std::uint8_t red[] = {255, 0, 0}, green[] = {0, 255, 0}, blue[] = {0, 0, 255}, white[] = {255, 255, 255};
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      const std::uint8_t* c = y < 8 ? (x < 16 ? red : green) : (x < 16 ? blue : white);
      quarters.pixels.insert(quarters.pixels.end(), c, c + 3);
    }
  }
  const std::string jpeg = qrv_test::read_file(encode(quarters, "jpg", "plain.jpg", 100));
  const std::string png = qrv_test::read_file(encode(quarters, "png", "plain.png"));
  const std::string webp = qrv_test::read_file(encode(quarters, "webp", "plain.webp", 100));
  // The colours at the top left, top right, bottom left and bottom right of the upright image.
  const struct {
    int orientation;
    std::string corners;
  } cases[] = {
      {1, "RGBW"}, {2, "GRWB"}, {3, "WBGR"}, {4, "BWRG"}, {5, "RBGW"}, {6, "BRWG"}, {7, "WGBR"}, {8, "GWRB"},
  };
  const auto colour_at = [](const media::Image& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &image.pixels[(std::size_t{y} * image.width + x) * media::channels_of(image.layout)];
    // Halving the range allows for the small shifts that JPEG brings. A mixture of colours gives
    // "?", which matches none of the expected corners.
    const auto on = [](std::uint8_t v) { return v > 128; };
    if (on(p[0]) && on(p[1]) && on(p[2])) return 'W';
    if (on(p[0]) && !on(p[1]) && !on(p[2])) return 'R';
    if (!on(p[0]) && on(p[1]) && !on(p[2])) return 'G';
    if (!on(p[0]) && !on(p[1]) && on(p[2])) return 'B';
    return '?';
  };
  for (const auto& c : cases) {
    // JPEG and PNG get opposite byte orders for each orientation, so over the eight cases both are
    // read in either order. The two TIFFs can share a scratch file because its bytes are taken
    // before the next one is written.
    const std::vector<std::pair<std::string, std::string>> sources{
        {"photo.jpg", with_jpeg_exif(jpeg, exif_block(c.orientation, c.orientation % 2 == 0))},
        {"photo.png", with_png_exif(png, exif_block(c.orientation, c.orientation % 2 == 1))},
        {"photo.webp", with_webp_exif(webp, 32, 16, exif_block(c.orientation, false))},
        {"photo.tif", tiff_with_orientation(quarters, c.orientation, false, path("scratch.tif"))},
        {"planes.tif", tiff_with_orientation(quarters, c.orientation, true, path("scratch.tif"))},
    };
    for (const auto& [name, bytes] : sources) {
      SCOPED_TRACE(name + " orientation " + std::to_string(c.orientation));
      qrv_test::write_file(path(name), bytes);
      auto result = media::optimize_image_job(options(path(name), "upright.png", "png"));
      ASSERT_TRUE(result) << result.error().message();
      // Orientations 5 to 8 include a quarter turn and so swap width and height; 1 to 4 only
      // mirror or turn by half.
      const bool turned = c.orientation >= 5;
      EXPECT_TRUE(result->message.starts_with(lead(*result) + (turned ? "16x32 PNG" : "32x16 PNG"))) << result->message;
      const media::Image out = decode_file(path("upright.png"), ImageFormat::Png);
      ASSERT_EQ(out.width, turned ? 16u : 32u);
      ASSERT_EQ(out.height, turned ? 32u : 16u);
      // The samples lie two pixels in from each edge, well inside quarters that are at least 8
      // pixels wide.
      const std::uint32_t right = out.width - 3, bottom = out.height - 3;
      const std::string corners{colour_at(out, 2, 2), colour_at(out, right, 2), colour_at(out, 2, bottom),
                                colour_at(out, right, bottom)};
      EXPECT_EQ(corners, c.corners);
    }
  }
  // Scaling bounds apply to the upright image: a portrait photo held to 8 wide is 8 x 16.
  qrv_test::write_file(path("portrait.jpg"), with_jpeg_exif(jpeg, exif_block(6, false)));
  auto o = options(path("portrait.jpg"), "small.png", "png");
  // Upright, the photo is 16 x 32 and becomes 8 x 16. Applying the bound to the stored 32 x 16
  // first would give 8 x 4, and 4 x 8 after the turn.
  o.max_width = 8;
  auto small = media::optimize_image_job(o);
  ASSERT_TRUE(small) << small.error().message();
  EXPECT_TRUE(small->message.starts_with(lead(*small) + "8x16 PNG ")) << small->message;
  // Damaged or odd blocks leave the image as stored.
  for (const std::string& exif : {std::string("MM\0*", 4), exif_block(9, true), exif_block(0, false),
                                  exif_block(6, true).substr(0, 16), std::string("XX\0*\0\0\0\x08", 8)}) {
    // The blocks are a header cut after 4 bytes, the values 9 and 0 outside the range 1 to 8, a
    // directory entry cut in its middle, and an unknown byte-order mark. None of them may make the
    // job fail, since the picture itself is sound.
    qrv_test::write_file(path("odd.jpg"), with_jpeg_exif(jpeg, exif));
    auto odd = media::optimize_image_job(options(path("odd.jpg"), "odd.png", "png"));
    ASSERT_TRUE(odd) << odd.error().message();
    EXPECT_TRUE(odd->message.starts_with(lead(*odd) + "32x16 PNG")) << odd->message;
  }
}

// ---------------------------------------------------------------------------------------
// Damaged files and what the answers claim.

// A 4 x 4 truecolour PNG made chunk by chunk, with `damage` applied to the named chunk.
std::string small_png(const std::string& damaged_chunk, bool with_palette = false) {
  const auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    // Flipping a single bit of the checksum leaves the data whole, so only a decoder that really
    // compares checksums will object.
    if (type == damaged_chunk) crc ^= 1;
    return be32_text(static_cast<std::uint32_t>(data.size())) + body + be32_text(crc);
  };
  std::string raw;
  // Each row is filter type 0 followed by 4 pixels of 3 bytes, in grey levels 0, 40, 80 and 120.
  for (int row = 0; row < 4; ++row) raw += std::string(1, '\0') + std::string(12, static_cast<char>(40 * row));
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  // compressBound gave the largest size possible; compress then set the real one, and the rest
  // must not end up in the chunk.
  packed.resize(size);
  // After width and height come 8 bits per sample, colour type 2 (true colour), and zeros for
  // compression, filter and interlace.
  const std::string header = be32_text(4) + be32_text(4) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + (with_palette ? chunk("PLTE", std::string(6, '\0')) : "") +
         chunk("IDAT", packed) + chunk("IEND", "");
}

// A damaged PNG is not a valid image, and the reason says what is wrong with it.
TEST_F(ImageFiles, DamagedPngsAreInvalidWithTheirReason) {
  // The undamaged file has to pass first, which shows that the failures below come from the damage
  // and not from the way the file is built.
  qrv_test::write_file(path("sound.png"), small_png(""));
  ASSERT_TRUE(media::inspect_image_job(path("sound.png").string()));
  const std::string whole = small_png("");
  const struct {
    std::string name, bytes, reason;
  } cases[] = {
      {"idat-crc.png", small_png("IDAT"), "invalid chunk checksum (the file is damaged)"},
      {"plte-crc.png", small_png("PLTE", true), "invalid chunk checksum (the file is damaged)"},
      {"cut.png", whole.substr(0, whole.size() - 20), "unexpected end of file (the file is truncated)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qrv_test::write_file(path(c.name), c.bytes);
    // Inspection and optimisation must give the same reason; only the words in front of it differ.
    EXPECT_EQ(inspect_error(path(c.name)), "Media processing error: Failed to decode image: " + c.reason);
    EXPECT_EQ(optimize_error(options(path(c.name), "out.webp", "webp")),
              "Media processing error: Failed to open image '" + path(c.name).string() + "': " + c.reason);
  }
  EXPECT_FALSE(fs::exists(path("out.webp")));
}

// Lossless WebP keeps the colour under a fully transparent pixel: "unchanged" means unchanged.
TEST_F(ImageFiles, LosslessWebpKeepsColourUnderTransparentPixels) {
  // The first two pixels have a colour but alpha 0. A WebP encoder may by default change such
  // invisible colours to compress better, which would show in the comparison of all bytes.
  media::Image hidden{2, 2, PixelLayout::Rgba8, {10, 20, 30, 0, 200, 100, 50, 0, 1, 2, 3, 255, 4, 5, 6, 128}};
  const auto back = decode_file(encode(hidden, "webp", "hidden.webp", 100), ImageFormat::WebP);
  EXPECT_EQ(back.pixels, hidden.pixels);
}

// An RGB image goes to the WebP encoder as it is, without an alpha copy: lossless, it comes
// back with every colour, and opaque.
TEST_F(ImageFiles, LosslessWebpOfRgbKeepsEveryPixel) {
  // The grain and the repeated rows of grainy make the comparison stricter than a smooth gradient
  // would.
  const media::Image rgb = grainy(40, 24, PixelLayout::Rgb8);
  const auto back = decode_file(encode(rgb, "webp", "rgb.webp", 100), ImageFormat::WebP);
  EXPECT_EQ(back.layout, PixelLayout::Rgb8);
  EXPECT_EQ(back.pixels, rgb.pixels);
}

// A quality below 100 writes a lossy WebP that is smaller than the lossless one, and an output
// that comes out larger than its source is named as larger, never as optimised.
TEST_F(ImageFiles, WebpQualityAndAnOutputLargerThanItsSource) {
  const auto photo = encode(grainy(96, 64, PixelLayout::Rgb8), "png", "photo.png");
  auto lossy = options(photo, "lossy.webp", "webp");
  lossy.quality = 85;
  auto lossless = options(photo, "lossless.webp", "webp");
  lossless.quality = 100;
  const auto small = media::optimize_image_job(lossy);
  const auto exact = media::optimize_image_job(lossless);
  ASSERT_TRUE(small && exact);
  // The lossy file must be less than half the size of the lossless one, a margin wide enough to
  // show that quality 85 really selects another kind of coding.
  EXPECT_LT(small->output_size_bytes * 2, exact->output_size_bytes);
  // rfind with position 0 can match only at the start, so this tests the opening of the message.
  EXPECT_EQ(small->message.rfind("Image optimized to 96x64 WEBP in ", 0), 0U) << small->message;

  // A flat 64 x 64 PNG is tiny; as an uncompressed BMP it is far larger.
  const auto flat = encode(solid(64, 64, 9, 9, 9, 255), "png", "flat.png");
  const auto grown = media::optimize_image_job(options(flat, "flat.bmp", "bmp"));
  ASSERT_TRUE(grown);
  // The message checked next exists only for an output larger than its source, so that has to hold
  // first. The pixels alone take at least 64 * 64 * 3 = 12,288 bytes as BMP.
  ASSERT_GT(grown->output_size_bytes, grown->input_size_bytes);
  // The duration differs from run to run, so it is taken from the result, which allows the whole
  // sentence to be compared.
  EXPECT_EQ(grown->message, "Image re-encoded to 64x64 BMP in " + std::to_string(grown->duration_ms) +
                                " ms; the output (" + std::to_string(grown->output_size_bytes) +
                                " bytes) is larger than the source (" + std::to_string(grown->input_size_bytes) +
                                " bytes)");
}

}  // namespace
