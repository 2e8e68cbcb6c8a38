// The image codec engine's functions in a program that loads qrv_engine_image.so on first use.
#include "core/media/image_engine.h"

namespace corvane::media {
namespace {

constinit util::EngineModule<ImageEngine> image_engine("image", "qrv_engine_image.so", "qrv_engine_image_v1",
                                                       kImageEngineVersion);

}  // namespace

std::expected<Image, std::string> decode_image(std::string_view bytes, ImageFormat format) {
  return image_engine.call(&ImageEngine::decode_image, bytes, format);
}
Encoded encode_target(ImageTarget target, const Image& image, std::uint8_t quality) {
  return image_engine.call(&ImageEngine::encode_target, target, image, quality);
}

}  // namespace corvane::media
