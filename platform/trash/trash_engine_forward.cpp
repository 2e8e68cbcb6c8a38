// The trash's function in a program that loads qrv_engine_trash.so on first use.
#include "platform/trash/trash_engine.h"

namespace corvane::platform::trash {
namespace {

constinit util::EngineModule<TrashEngine> trash_engine("trash", "qrv_engine_trash.so", "qrv_engine_trash_v1",
                                                       kTrashEngineVersion);

}  // namespace

std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) {
  return trash_engine.call(&TrashEngine::move_to_trash, path);
}

}  // namespace corvane::platform::trash
