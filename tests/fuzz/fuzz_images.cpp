// Fuzz target: arbitrary bytes decoded as each of the nine readable image formats (the first
// byte picks the format, the rest is the file). Decoding must neither crash nor hang, and an
// image it answers must have exactly the buffer its size and layout call for, within the
// pixel limit; turned upright by its EXIF orientation, it keeps its layout and pixel count.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/media/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corvane::media::ImageFormat;
  if (size == 0) return 0;
  constexpr ImageFormat kFormats[] = {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif,
                                      ImageFormat::WebP, ImageFormat::Tiff, ImageFormat::Bmp,
                                      ImageFormat::Ico, ImageFormat::Qoi, ImageFormat::Tga};
  const ImageFormat format = kFormats[data[0] % std::size(kFormats)];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto image = corvane::media::decode_image(bytes, format);
  if (image) {
    const auto expected = corvane::media::pixel_buffer_bytes(image->width, image->height, image->layout);
    if (!expected || *expected != image->pixels.size() || image->width == 0 || image->height == 0) std::abort();
    if (image->orientation < 1 || image->orientation > 8) std::abort();
    const auto turned = corvane::media::upright(*image);
    if (!turned || turned->orientation != 1 || turned->layout != image->layout ||
        turned->pixels.size() != image->pixels.size() ||
        (image->orientation >= 5 ? turned->width != image->height : turned->width != image->width)) {
      std::abort();
    }
  }
  return 0;
}
