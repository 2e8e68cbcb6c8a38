// Small JSON text helpers shared by the channel, the built-in operations and the drop events.
// Texts that are not valid UTF-8 (file names, window titles) are written with U+FFFD in
// place of the bad bytes instead of failing, so a reply or an event is always produced.
//
// Thread contract: pure; callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::platform::shell {

// Compact JSON text of `value`.
std::string dump_json(const nlohmann::json& value);

// `text` as a quoted JSON string.
std::string json_quote(std::string_view text);

}  // namespace corvane::platform::shell
