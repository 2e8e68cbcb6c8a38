// The one exported symbol of qrv_engine_image.so.
#include "core/media/image_engine.h"

namespace corvane::media {
namespace {

constexpr ImageEngine kImageEngine{
    .header = {kImageEngineVersion, sizeof(ImageEngine)},
    .decode_image = &decode_image,
    .encode_target = &encode_target,
};

}  // namespace
}  // namespace corvane::media

QRV_ENGINE_ENTRY(qrv_engine_image_v1, corvane::media::kImageEngine)
