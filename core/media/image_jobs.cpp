// The bodies of inspect_image and optimize_image, the target words, and the same-path guard.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "core/files/files.h"
#include "core/media/image.h"
#include "core/media/image_internal.h"
#include "core/media/image_targets.h"
#include "core/media/media_internal.h"
#include "core/util/text.h"

namespace corvane::media {

namespace {

// A source is read whole before decoding. The pixels of any file larger than this would be
// over the pixel limit in every format but a compressed one with huge metadata, which is not
// worth reading twice the limit into memory for.
constexpr std::uint64_t kSourceFileLimit = 2 * kImageMemoryLimit;

struct TargetRow {
  std::string_view word;
  ImageTarget target;
};
constexpr TargetRow kTargetWords[] = {
    {"jpg", ImageTarget::Jpeg}, {"jpeg", ImageTarget::Jpeg}, {"png", ImageTarget::Png},   {"bmp", ImageTarget::Bmp},
    {"ico", ImageTarget::Ico},  {"tif", ImageTarget::Tiff},  {"tiff", ImageTarget::Tiff}, {"gif", ImageTarget::Gif},
    {"qoi", ImageTarget::Qoi},  {"tga", ImageTarget::Tga},   {"webp", ImageTarget::WebP},
};

// Reads up to `limit` more bytes into `out`; the errno of a failed read.
files::Errno<void> read_rest(const files::RegularFile& file, std::string& out, std::uint64_t limit) {
  char buffer[1 << 16];
  while (out.size() < limit) {
    const ssize_t got = file.read_some(buffer, sizeof buffer);
    if (got < 0) return std::unexpected(errno);
    if (got == 0) return {};
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return {};
}

// The text for a path whose format is not known from its extension.
std::string unknown_format_text(std::string_view path) {
  const auto extension = path_extension(path);
  if (!extension) return "The image format could not be determined";
  return "The file extension `." + *extension + "` was not recognized as an image format";
}


// The output's path as written equals the source's, component by component: "/" and "\\"
// both separate, empty and "." components after the first are ignored, case is kept and ".."
// is not resolved. The guard compares the normalised paths and the files' identities besides.
bool same_path_as_written(std::string_view a, std::string_view b) {
  struct Shape {
    bool rooted = false;
    std::vector<std::string_view> parts;
  };
  const auto shape_of = [](std::string_view path) {
    Shape shape;
    shape.rooted = !path.empty() && (path[0] == '/' || path[0] == '\\');
    for (std::size_t at = 0; at <= path.size();) {
      const std::size_t end = std::min(path.find_first_of("/\\", at), path.size());
      const std::string_view part = path.substr(at, end - at);
      const bool leading = shape.parts.empty() && !shape.rooted && at == 0;
      if (!part.empty() && (part != "." || leading)) shape.parts.push_back(part);
      at = end + 1;
    }
    return shape;
  };
  const Shape first = shape_of(a), second = shape_of(b);
  return first.rooted == second.rooted && first.parts == second.parts;
}

CoreError same_path_error() { return CoreError::Media("Output path must differ from the source image path."); }

// The guard's refusal of a source as the output in this command's words; other codes as the
// system's error texts ("not a regular file" for a device node or FIFO at the output).
CoreError output_error(int error_number) {
  return error_number == kOutputIsSource ? same_path_error() : CoreError::from_errno(error_number);
}

}  // namespace

std::optional<ImageTarget> target_from_word(std::string_view normalized_word) {
  for (const auto& row : kTargetWords) {
    if (row.word == normalized_word) return row.target;
  }
  return std::nullopt;
}

std::string_view target_name(ImageTarget target) {
  switch (target) {
    case ImageTarget::Jpeg: return "JPEG";
    case ImageTarget::Png: return "PNG";
    case ImageTarget::Bmp: return "BMP";
    case ImageTarget::Ico: return "ICO";
    case ImageTarget::Tiff: return "TIFF";
    case ImageTarget::Gif: return "GIF";
    case ImageTarget::Qoi: return "QOI";
    case ImageTarget::Tga: return "TGA";
    case ImageTarget::WebP: return "WebP";
  }
  return "";
}

std::string normalize_target_word(std::string_view word) { return util::unicode_lower(util::trim_unicode_space(word)); }

CoreResult<ImageInspection> inspect_image_job(const std::string& path) {
  if (!files::check_path(path)) return std::unexpected(CoreError::from_errno(EINVAL));
  struct stat facts {};
  if (!is_regular_file(path, facts)) return std::unexpected(CoreError::NotFound("Image file not found: " + path));
  ImageInspection inspection;
  inspection.file_path = path;
  inspection.size_bytes = static_cast<std::uint64_t>(facts.st_size);
  auto file = files::RegularFile::open(path);
  if (!file) return std::unexpected(CoreError::Io(file.error()));

  std::string bytes;
  if (auto read = read_rest(*file, bytes, 16); !read) {
    return std::unexpected(CoreError::Media("Failed to determine image format: " + os_error_text(read.error())));
  }
  std::optional<ImageFormat> format;
  if (const auto extension = path_extension(path)) format = format_from_extension(*extension);
  if (const auto signed_as = format_from_signature(bytes)) format = signed_as;
  const auto decode_failure = [](std::string_view text) {
    return std::unexpected(CoreError::Media("Failed to decode image: " + std::string(text)));
  };
  if (!format) return decode_failure(unknown_format_text(path));
  if (auto read = read_rest(*file, bytes, kSourceFileLimit + 1); !read) return decode_failure(os_error_text(read.error()));
  if (bytes.size() > kSourceFileLimit) return decode_failure(kMemoryLimitText);
  auto image = decode_image(bytes, *format);
  if (!image) return decode_failure(image.error());
  inspection.format = std::string(format_name(*format));
  inspection.width = image->width;
  inspection.height = image->height;
  inspection.color_type = color_type_label(image->layout);
  return inspection;
}

CoreResult<void> encode_optimized_image(std::string_view target_word, const std::string& output_path,
                                        const Image& image, std::uint8_t quality, const files::OutputGuard* guard) {
  const auto target = target_from_word(normalize_target_word(target_word));
  if (!target) {
    return std::unexpected(CoreError::Media("Unsupported target format '" + std::string(target_word) +
                                            "'. Supported: webp, png, jpeg, bmp, ico, tiff, gif, qoi, tga"));
  }
  // Without a caller's guard the output is still guarded: no source to compare, but a device
  // node, FIFO or folder at the output is refused, never replaced.
  std::optional<files::OutputGuard> own_guard;
  if (guard == nullptr) {
    auto made = files::OutputGuard::make(output_path);
    if (!made) return std::unexpected(output_error(made.error()));
    own_guard = std::move(*made);
    guard = &*own_guard;
  }
  const auto clamped = static_cast<std::uint8_t>(std::clamp<int>(quality, 1, 100));
  auto encoded = encode_target(*target, image, clamped);
  if (!encoded) {
    return std::unexpected(CoreError::Media(std::string(target_name(*target)) + " encoding failed: " + encoded.error()));
  }
  // The new file appears at its name only when whole; until then (and after any failure) the
  // file the user had there is untouched. A link at the name is written through, as creating
  // the file through it would have done, and a replaced file keeps its mode and owner. The
  // guard looks at the node once more just before the rename.
  files::OutputOptions options;
  options.through_link = true;
  options.guard = guard;
  auto output = files::AtomicOutput::create(guard->path(), options);
  if (!output) return std::unexpected(output_error(output.error()));
  if (auto written = output->write(encoded->data(), encoded->size()); !written) {
    return std::unexpected(CoreError::from_errno(written.error()));
  }
  if (auto placed = output->commit(
          files::CommitOptions{.replace = true, .flush = files::Flush::Data, .keep_mode = true, .keep_owner = true});
      !placed) {
    return std::unexpected(output_error(placed.error()));
  }
  return {};
}

CoreResult<MediaOperationResult> optimize_image_job(const ImageOptimizeOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  const std::string& source = options.source_path;
  if (!files::check_path(source) || !files::check_path(options.output_path)) {
    return std::unexpected(CoreError::from_errno(EINVAL));
  }
  struct stat facts {};
  if (!is_regular_file(source, facts)) return std::unexpected(CoreError::NotFound("Source image not found: " + source));
  const std::string word = normalize_target_word(options.target_format);
  if (!target_from_word(word)) {
    return std::unexpected(CoreError::Media("Unsupported target format '" + options.target_format +
                                            "'. Supported: webp, png, jpeg, bmp, ico, tiff, gif, qoi, tga"));
  }
  if (same_path_as_written(source, options.output_path)) return std::unexpected(same_path_error());
  // Any other spelling of the source ("newdir/../src.png" through a folder not made yet, a
  // link, a hard link) is refused here too. The guard's other refusals (a text naming a
  // folder, a device node or FIFO at the output) belong to the writing steps and are answered
  // there, before any folder is made.
  auto guard = files::OutputGuard::make(options.output_path, {source});
  if (!guard && guard.error() == kOutputIsSource) return std::unexpected(same_path_error());

  const auto open_failure = [&](std::string_view text) {
    return std::unexpected(CoreError::Media("Failed to open image '" + source + "': " + std::string(text)));
  };
  auto file = files::RegularFile::open(source);
  if (!file) return open_failure(file.error());
  struct stat opened {};
  if (::fstat(file->fd(), &opened) != 0) return std::unexpected(CoreError::from_errno(errno));
  // The file read is a source too, whatever its path named when the guard was made.
  if (guard) guard->add_source(files::FileIdentity{opened.st_dev, opened.st_ino});
  const auto source_size = static_cast<std::uint64_t>(opened.st_size);
  // The decoder is the one the name asks for; the content is not looked at for a signature.
  std::optional<ImageFormat> format;
  if (const auto extension = path_extension(source)) format = format_from_extension(*extension);
  if (!format) return open_failure(unknown_format_text(source));
  std::string bytes;
  if (auto read = read_rest(*file, bytes, kSourceFileLimit + 1); !read) return open_failure(os_error_text(read.error()));
  if (bytes.size() > kSourceFileLimit) return open_failure(kMemoryLimitText);
  auto image = decode_image(bytes, *format);
  if (!image) return open_failure(image.error());
  std::string().swap(bytes);
  // The tag is not written to the output, so its pixels are turned the way it says first: a
  // portrait photo stored sideways comes out standing.
  if (image->orientation != 1) {
    auto turned = upright(*image);
    if (!turned) return open_failure(turned.error());
    *image = std::move(*turned);
  }

  const std::uint32_t width = image->width, height = image->height;
  const bool width_bound = options.max_width && *options.max_width > 0;
  const bool height_bound = options.max_height && *options.max_height > 0;
  std::uint32_t new_width = width, new_height = height;
  if (options.preserve_aspect_ratio) {
    const double inf = std::numeric_limits<double>::infinity();
    const double sx = width_bound ? static_cast<double>(*options.max_width) / width : inf;
    const double sy = height_bound ? static_cast<double>(*options.max_height) / height : inf;
    const double s = std::min(sx, sy);
    if (std::isfinite(s) && s < 1.0) {
      const auto side = [s](std::uint32_t v) {
        return static_cast<std::uint32_t>(std::max(1.0, std::round(static_cast<double>(v) * s)));
      };
      new_width = side(width);
      new_height = side(height);
    }
  } else {
    if (width_bound) new_width = *options.max_width;
    if (height_bound) new_height = *options.max_height;
  }
  if (new_width != width || new_height != height) {
    auto scaled = resize_lanczos3(*image, new_width, new_height);
    if (!scaled) return open_failure(scaled.error());
    *image = std::move(*scaled);
  }

  if (!guard) return std::unexpected(output_error(guard.error()));
  auto folders = guard->make_parent_folders();
  if (!folders) return std::unexpected(output_error(folders.error()));
  folders->keep();
  const auto quality = static_cast<std::uint8_t>(std::clamp<int>(options.quality, 1, 100));
  if (auto written = encode_optimized_image(word, guard->path(), *image, quality, &*guard); !written) {
    return std::unexpected(written.error());
  }
  *image = Image{};
  struct stat output_facts {};
  if (::stat(guard->path().c_str(), &output_facts) != 0) return std::unexpected(CoreError::from_errno(errno));

  MediaOperationResult result;
  result.success = true;
  result.output_path = options.output_path;
  result.original_size_bytes = source_size;
  result.input_size_bytes = source_size;
  result.output_size_bytes = static_cast<std::uint64_t>(output_facts.st_size);
  result.compression_ratio = compression_ratio(source_size, result.output_size_bytes);
  result.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  // A file that came out larger than its source is no optimisation: it is written (it is what
  // was asked for) and named for what it is.
  const bool larger = result.output_size_bytes > source_size;
  result.message = std::string(larger ? "Image re-encoded to " : "Image optimized to ") + std::to_string(new_width) +
                   "x" + std::to_string(new_height) + " " + util::ascii_upper(word) + " in " +
                   std::to_string(result.duration_ms) + " ms" +
                   (larger ? "; the output (" + std::to_string(result.output_size_bytes) +
                                 " bytes) is larger than the source (" + std::to_string(source_size) + " bytes)"
                           : std::string());
  return result;
}

}  // namespace corvane::media
