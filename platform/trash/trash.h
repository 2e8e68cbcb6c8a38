// The desktop's trash (the freedesktop.org Trash layout, through GIO) as the recycle bin of this
// system: one call moves one item into the user's trash, or into the trash folder of the
// volume that holds it. A failure answers the service's own message; callers report it and
// never fall back to deleting the item.
//
// Thread contract: move_to_trash may be called from any thread; calls are independent.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace corvane::platform::trash {

std::expected<void, std::string> move_to_trash(const std::filesystem::path& path);

}  // namespace corvane::platform::trash
