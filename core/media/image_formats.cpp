// The format table (names, extensions, content signatures), the pixel layouts and their
// labels, and the one size rule every pixel buffer is held to before it is allocated.
#include <array>
#include <cstring>
#include <limits>

#include "core/media/image.h"

namespace corvane::media {

namespace {

// Answers what format some bytes or a file name belong to, and how much memory an image of a given
// size needs. One table drives the lookups by name, extension and signature; a row for a new
// format also needs its case in signature_matches. The layout functions are plain switches, and
// pixel_buffer_bytes multiplies two of them into a checked size. exif_orientation stands apart: it
// reads one tag from a TIFF block and answers 1, the upright orientation, whenever the data is not
// usable.
struct FormatRow {
  ImageFormat format;
  std::string_view name;
  std::array<std::string_view, 5> extensions;
};

// Signature order: the first matching row wins.
constexpr std::array<FormatRow, 15> kFormats{{
    {ImageFormat::Png, "Png", {"png", "apng"}},
    {ImageFormat::Jpeg, "Jpeg", {"jpg", "jpeg", "jfif"}},
    {ImageFormat::Gif, "Gif", {"gif"}},
    {ImageFormat::WebP, "WebP", {"webp"}},
    {ImageFormat::Tiff, "Tiff", {"tif", "tiff"}},
    {ImageFormat::Dds, "Dds", {"dds"}},
    {ImageFormat::Bmp, "Bmp", {"bmp"}},
    {ImageFormat::Ico, "Ico", {"ico"}},
    {ImageFormat::Hdr, "Hdr", {"hdr"}},
    {ImageFormat::Avif, "Avif", {"avif"}},
    {ImageFormat::OpenExr, "OpenExr", {"exr"}},
    {ImageFormat::Qoi, "Qoi", {"qoi"}},
    {ImageFormat::Pnm, "Pnm", {"pbm", "pam", "ppm", "pgm", "pnm"}},
    {ImageFormat::Farbfeld, "Farbfeld", {"ff"}},
    {ImageFormat::Tga, "Tga", {"tga"}},
}};

// substr shortens to what is there, so input shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

bool signature_matches(ImageFormat format, std::string_view b) {
  using namespace std::string_view_literals;
  // The sv literals carry their length, so signatures containing zero bytes are compared whole; a
  // plain C string would stop at the first zero.
  switch (format) {
    case ImageFormat::Png: return starts_with(b, "\x89PNG\r\n\x1a\n"sv);
    case ImageFormat::Jpeg: return starts_with(b, "\xff\xd8\xff"sv);
    case ImageFormat::Gif: return starts_with(b, "GIF89a"sv) || starts_with(b, "GIF87a"sv);
    // Bytes 4 to 7 hold the RIFF size, which varies from file to file and is skipped. The length
    // test comes first because substr throws when it starts beyond the end.
    case ImageFormat::WebP: return b.size() >= 12 && starts_with(b, "RIFF"sv) && b.substr(8, 4) == "WEBP"sv;
    case ImageFormat::Tiff: return starts_with(b, "MM\x00\x2a"sv) || starts_with(b, "II\x2a\x00"sv);
    case ImageFormat::Dds: return starts_with(b, "DDS "sv);
    case ImageFormat::Bmp: return starts_with(b, "BM"sv);
    case ImageFormat::Ico: return starts_with(b, "\x00\x00\x01\x00"sv);
    case ImageFormat::Hdr: return starts_with(b, "#?RADIANCE"sv);
    // The first four bytes are the box length. Requiring two leading zeros accepts lengths below
    // 65536 in big-endian order.
    case ImageFormat::Avif: return b.size() >= 12 && starts_with(b, "\x00\x00"sv) && b.substr(4, 8) == "ftypavif"sv;
    case ImageFormat::OpenExr: return starts_with(b, "\x76\x2f\x31\x01"sv);
    case ImageFormat::Qoi: return starts_with(b, "qoif"sv);
    case ImageFormat::Pnm: return b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7';
    case ImageFormat::Farbfeld: return starts_with(b, "farbfeld"sv);
    case ImageFormat::Tga: return false;  // no signature: told by extension only
  }
  return false;
}

// Changes only A to Z, whatever the locale; other bytes pass through.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view format_name(ImageFormat format) {
  for (const auto& row : kFormats) {
    if (row.format == format) return row.name;
  }
  return "Unknown";
}

// Takes the extension without its dot, in any case, as path_extension returns it: PNG matches,
// .png does not.
std::optional<ImageFormat> format_from_extension(std::string_view extension) {
  std::string lowered(extension);
  for (char& c : lowered) c = ascii_lower(c);
  for (const auto& row : kFormats) {
    for (auto known : row.extensions) {
      // Rows with fewer than five extensions are padded with empty views. Without the first test,
      // an empty extension would match the Png row.
      if (!known.empty() && known == lowered) return row.format;
    }
  }
  return std::nullopt;
}

std::optional<std::string> path_extension(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // No extension for a name without a dot, for .profile, where the dot comes first, or for a name
  // ending in a dot. photo.tar.gz gives gz, and a dot in a directory name does not count because
  // the name was cut at the last slash.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

std::optional<ImageFormat> format_from_signature(std::string_view leading_bytes) {
  // 16 bytes cover every signature, as the longest test reads 12. Shorter input is fine.
  const std::string_view bytes = leading_bytes.substr(0, 16);
  for (const auto& row : kFormats) {
    if (signature_matches(row.format, bytes)) return row.format;
  }
  return std::nullopt;
}

std::string color_type_label(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8: return "Grayscale 8-bit";
    case PixelLayout::GrayAlpha8: return "Grayscale + Alpha 8-bit";
    case PixelLayout::Rgb8: return "RGB 8-bit";
    case PixelLayout::Rgba8: return "RGBA 8-bit";
    case PixelLayout::Gray16: return "Grayscale 16-bit";
    case PixelLayout::GrayAlpha16: return "Grayscale + Alpha 16-bit";
    case PixelLayout::Rgb16: return "RGB 16-bit";
    case PixelLayout::Rgba16: return "RGBA 16-bit";
    case PixelLayout::Rgb32F: return "RGB 32-bit float";
    case PixelLayout::Rgba32F: return "RGBA 32-bit float";
  }
  return "Unknown";
}

std::size_t channels_of(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8:
    case PixelLayout::Gray16: return 1;
    case PixelLayout::GrayAlpha8:
    case PixelLayout::GrayAlpha16: return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgb32F: return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
    case PixelLayout::Rgba32F: return 4;
  }
  // A value outside the enum counts as 4 channels, and as 4 bytes per sample below, so its size is
  // taken as the largest, 16 bytes per pixel.
  return 4;
}

std::size_t bytes_per_sample(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8:
    case PixelLayout::GrayAlpha8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8: return 1;
    case PixelLayout::Gray16:
    case PixelLayout::GrayAlpha16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16: return 2;
    case PixelLayout::Rgb32F:
    case PixelLayout::Rgba32F: return 4;
  }
  return 4;
}

std::optional<std::uint64_t> pixel_buffer_bytes(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  // width × height fits 64 bits; times at most 16 bytes per pixel it may not.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const std::uint64_t per_pixel = channels_of(layout) * bytes_per_sample(layout);
  // Tested by division before multiplying, since a product that had wrapped could look small and
  // pass the limit. per_pixel is between 1 and 16, so it cannot divide by zero.
  if (pixels > std::numeric_limits<std::uint64_t>::max() / per_pixel) return std::nullopt;
  const std::uint64_t bytes = pixels * per_pixel;
  // A size exactly at the limit is allowed. A zero side gives 0 bytes, not nullopt, so callers
  // must handle empty images themselves.
  if (bytes > kImageMemoryLimit) return std::nullopt;
  return bytes;
}

std::uint8_t exif_orientation(std::string_view tiff) {
  if (tiff.size() < 8) return 1;
  // The explicit length 4 is needed because the mark contains a zero byte. II means little-endian
  // and MM big-endian, for every number that follows.
  const bool little = tiff.starts_with(std::string_view("II*\0", 4));
  if (!little && !tiff.starts_with(std::string_view("MM\0*", 4))) return 1;
  // Neither reader checks bounds, so each use below must first make sure that its bytes are inside
  // the block.
  const auto u16 = [&](std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(tiff.data() + at);
    return static_cast<std::uint16_t>(little ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1]);
  };
  const auto u32 = [&](std::size_t at) {
    return little ? (std::uint32_t{u16(at + 2)} << 16) | u16(at) : (std::uint32_t{u16(at)} << 16) | u16(at + 2);
  };
  // Held in 64 bits so that adding to an offset near the 32-bit maximum cannot wrap past the
  // bounds checks.
  const std::uint64_t directory = u32(4);
  if (directory + 2 > tiff.size()) return 1;
  const std::uint16_t entries = u16(directory);
  for (std::uint32_t index = 0; index < entries; ++index) {
    // Entries are 12 bytes each after a 2-byte count. With the directory at 8, the entry with
    // index 3 starts at 8 + 2 + 36 = 46.
    const std::uint64_t entry = directory + 2 + std::uint64_t{index} * 12;
    // The count comes from the data and may promise more than is there; the search stops at the
    // first entry that does not fit.
    if (entry + 12 > tiff.size()) return 1;
    // Tag, type SHORT (3), count 1, the value in the entry's first two value bytes.
    if (u16(entry) != 0x0112) continue;
    if (u16(entry + 2) != 3 || u32(entry + 4) != 1) return 1;
    // A SHORT sits at the start of the 4-byte value field in both byte orders. In an MM block,
    // orientation 6 is 00 06 00 00, which read as 32 bits would give 393216.
    const std::uint16_t value = u16(entry + 8);
    return value >= 1 && value <= 8 ? static_cast<std::uint8_t>(value) : 1;
  }
  return 1;
}

}  // namespace corvane::media
