// JSON text helpers; see json_text.h.
#include "platform/shell/json_text.h"

namespace corvane::platform::shell {

std::string dump_json(const nlohmann::json& value) {
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    // Only allocation failures are left once bad UTF-8 is replaced.
    return "null";
  }
}

std::string json_quote(std::string_view text) { return dump_json(nlohmann::json(std::string(text))); }

}  // namespace corvane::platform::shell
