// Images: what an image file is (format, size, pixel layout) and its re-encoding into one of
// nine formats, optionally scaled with a Lanczos-3 filter to fit a maximum width and height.
//
// Formats are told by content signature first and by extension second (inspection) or by
// extension alone (optimisation: the source's decoder is the one its name asks for). Nine
// formats decode: PNG, JPEG, GIF (its first image), WebP, TIFF, BMP, ICO (its largest image),
// QOI and TGA; six more are recognised and refused (DDS, HDR, AVIF, OpenEXR, PNM, farbfeld).
// Every decoded, resized and converted pixel buffer is bounded by kImageMemoryLimit before it
// is allocated, so a small file that declares a huge image fails instead of exhausting memory.
// Of the metadata only the orientation is read (optimisation turns the image upright
// before it drops the tag); colour profiles and comments are ignored, and none is written.
//
// Outputs are written to a temporary file in the output's folder and renamed into place only
// when complete: a failed encoding leaves the file the user had at the output path untouched
// and no partial file behind. Every output is placed through the file layer's output guard:
// the source is compared with the output by path components as written, by the normalised
// path ("." and ".." resolved, also through folders not made yet) and by device and inode,
// once before decoding and again just before the rename, so no spelling of the source's path
// can overwrite it; a device node, FIFO or folder at the output is refused, never replaced.
//
// Thread contract: no shared state; every function may run on any thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace corvane::files {
class OutputGuard;
}

namespace corvane::media {

inline constexpr std::uint64_t kImageMemoryLimit = 512ULL << 20;  // bytes of one pixel buffer

// ---- Records

struct ImageInspection {
  std::string file_path;  // as passed
  std::string format;     // "Png", "Jpeg", ... (the decoder's format name)
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string color_type;  // color_type_label of the decoded layout
  std::uint64_t size_bytes = 0;
};

struct ImageOptimizeOptions {
  std::string source_path;
  std::string output_path;
  std::string target_format;
  std::uint8_t quality = 85;  // 0 is used as 1, above 100 as 100
  std::optional<std::uint32_t> max_width;   // absent or 0: no bound
  std::optional<std::uint32_t> max_height;  // absent or 0: no bound
  bool preserve_aspect_ratio = true;
};

// The answer of optimize_image (and, later, of the FFmpeg operations).
struct MediaOperationResult {
  bool success = true;
  std::string message;
  std::string output_path;  // as passed
  std::uint64_t original_size_bytes = 0;
  std::uint64_t input_size_bytes = 0;
  std::uint64_t output_size_bytes = 0;
  float compression_ratio = 1.0F;
  std::uint64_t duration_ms = 0;
};

// ---- Formats and pixels

enum class ImageFormat {
  Png, Jpeg, Gif, WebP, Tiff, Dds, Bmp, Ico, Hdr, Avif, OpenExr, Qoi, Pnm, Farbfeld, Tga,
};

// "Png", "Jpeg", "Gif", "WebP", "Tiff", "Dds", "Bmp", "Ico", "Hdr", "Avif", "OpenExr", "Qoi",
// "Pnm", "Farbfeld", "Tga".
std::string_view format_name(ImageFormat format);
// The format of an extension (ASCII case ignored), or nothing.
std::optional<ImageFormat> format_from_extension(std::string_view extension);
// The extension of a path's last component: after its last dot; none for a name without a
// dot, one that only begins with a dot, or one that ends in a dot.
std::optional<std::string> path_extension(std::string_view path);
// The first content signature that matches the leading bytes (at most 16 are looked at).
std::optional<ImageFormat> format_from_signature(std::string_view leading_bytes);

enum class PixelLayout {
  Gray8, GrayAlpha8, Rgb8, Rgba8, Gray16, GrayAlpha16, Rgb16, Rgba16, Rgb32F, Rgba32F,
};
// "Grayscale 8-bit", "Grayscale + Alpha 8-bit", "RGB 8-bit", "RGBA 8-bit", "Grayscale 16-bit",
// "Grayscale + Alpha 16-bit", "RGB 16-bit", "RGBA 16-bit", "RGB 32-bit float",
// "RGBA 32-bit float".
std::string color_type_label(PixelLayout layout);

std::size_t channels_of(PixelLayout layout);
std::size_t bytes_per_sample(PixelLayout layout);  // 1, 2 or 4

// A decoded image: rows top to bottom, no padding, samples in native byte order.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba8;
  std::vector<std::uint8_t> pixels;
  // The EXIF orientation (1..8) the file declares for its stored pixels; 1, upright, when it
  // declares none. Read from JPEG's APP1, PNG's eXIf and WebP's EXIF blocks and TIFF's own tag.
  std::uint8_t orientation = 1;
};

// The Orientation tag (0x0112) of an EXIF block (a TIFF header and its first directory, as
// JPEG's APP1 holds after "Exif\0\0" and PNG's eXIf holds whole); 1 when the block has none or
// is damaged, or its value is not 1..8.
std::uint8_t exif_orientation(std::string_view tiff_block);
// The image as it is meant to be seen: its orientation applied (mirrored and rotated; 5 to 8
// swap width and height), with orientation 1. Error: "Memory limit exceeded".
std::expected<Image, std::string> upright(const Image& image);

// The byte size of a width × height buffer of `layout`, or nothing when it overflows or is
// above kImageMemoryLimit.
std::optional<std::uint64_t> pixel_buffer_bytes(std::uint32_t width, std::uint32_t height, PixelLayout layout);

// Decodes the file's bytes as `format`. Errors are the library's texts ("Memory limit
// exceeded", "The image format Avif is not supported", a decoder's own words).
std::expected<Image, std::string> decode_image(std::string_view bytes, ImageFormat format);
// Resamples to exactly width × height with a Lanczos filter of radius 3, keeping the layout.
// Error: "Memory limit exceeded".
std::expected<Image, std::string> resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height);
// The image in another layout (8-bit RGB drops alpha without blending).
std::expected<Image, std::string> convert_layout(const Image& image, PixelLayout layout);

// ---- Commands' operations

// inspect_image: reads the file, tells its format, decodes it once and reports.
CoreResult<ImageInspection> inspect_image_job(const std::string& path);
// optimize_image: decodes, scales, re-encodes and writes the output.
CoreResult<MediaOperationResult> optimize_image_job(const ImageOptimizeOptions& options);
// Writes `image` as the accepted target word's format (trimmed, lower-cased) to `output_path`
// with the clamped quality (1..100), placed through `guard` (whose path() is `output_path`);
// without one, through a guard of its own that knows no source.
CoreResult<void> encode_optimized_image(std::string_view target_word, const std::string& output_path,
                                        const Image& image, std::uint8_t quality,
                                        const files::OutputGuard* guard = nullptr);

}  // namespace corvane::media
