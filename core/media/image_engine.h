// The image codec engine's table (libspng, libjpeg-turbo, libwebp, libtiff, giflib,
// libimagequant, stb, qoi), as the module qrv_engine_image.so answers it (see
// core/util/engine_loader.h). The callers use image.h and image_targets.h.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/media/image.h"
#include "core/media/image_targets.h"
#include "core/util/engine_loader.h"

namespace corvane::media {

inline constexpr std::uint32_t kImageEngineVersion = 1;

struct ImageEngine {
  util::EngineTableHeader header;
  std::expected<Image, std::string> (*decode_image)(std::string_view, ImageFormat);
  Encoded (*encode_target)(ImageTarget, const Image&, std::uint8_t);
};

}  // namespace corvane::media
