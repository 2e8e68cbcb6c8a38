// The settings of one file dialog as the four dialog commands build them.
//
// Thread contract: pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/core_records.h"
#include "platform/dialogs/dialogs.h"

namespace corvane::commands {

// Settings with the calling window as owner, the title when given and one filter per
// DialogFilter in order; no proposed name (only the save dialog sets one).
corvane::platform::dialogs::DialogSettings build_file_dialog(
    std::string_view window_label, const std::optional<std::string>& title,
    const std::optional<std::vector<corvane::records::DialogFilter>>& filters);

}  // namespace corvane::commands
