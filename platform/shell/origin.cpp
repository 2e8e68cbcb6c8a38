// Origin test of URIs; see origin.h.
#include "platform/shell/origin.h"

namespace corvane::platform::shell {

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  if (uri.size() == kAppOrigin.size()) return true;
  const char next = uri[kAppOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace corvane::platform::shell
