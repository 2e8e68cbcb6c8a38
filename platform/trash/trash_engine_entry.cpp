// The one exported symbol of qrv_engine_trash.so.
#include "platform/trash/trash_engine.h"

namespace corvane::platform::trash {
namespace {

constexpr TrashEngine kTrashEngine{
    .header = {kTrashEngineVersion, sizeof(TrashEngine)},
    .move_to_trash = &move_to_trash,
};

}  // namespace
}  // namespace corvane::platform::trash

QRV_ENGINE_ENTRY(qrv_engine_trash_v1, corvane::platform::trash::kTrashEngine)
