// The target formats of optimisation: the accepted words, the names used in messages, and
// the steps of encoding that tests reach on their own (the WebP colour rounding, the icon fit).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/media/image.h"
#include "core/media/image_internal.h"

namespace corvane::media {

enum class ImageTarget { Jpeg, Png, Bmp, Ico, Tiff, Gif, Qoi, Tga, WebP };

// The target of a word already trimmed and lower-cased ("jpg" and "jpeg", "tif" and "tiff").
std::optional<ImageTarget> target_from_word(std::string_view normalized_word);
// "JPEG", "PNG", "BMP", "ICO", "TIFF", "GIF", "QOI", "TGA", "WebP".
std::string_view target_name(ImageTarget target);
// The word with leading and trailing Unicode white space removed and fully lower-cased.
std::string normalize_target_word(std::string_view word);

// Clears the lowest n bits of each colour byte after adding half of 2^n (n from the quality:
// 0 at 100, 1 at 80..99, ... 5 at 1..19); alpha stays. `rgba` is 8-bit RGBA.
void round_webp_colours(Image& rgba, int quality);
// The size an icon is stored at: inside 256 × 256, proportions kept, never enlarged.
std::pair<std::uint32_t, std::uint32_t> ico_fit(std::uint32_t width, std::uint32_t height);
// The file's bytes in the target format (the pixel conversions of each target included).
Encoded encode_target(ImageTarget target, const Image& image, std::uint8_t quality);

}  // namespace corvane::media
