// The program's own origin: the custom scheme "qrv" with the host "app". Every check that
// decides whether a URI belongs to our page (navigation policy, scheme requests, the call
// channel, the bridge injection) goes through is_app_uri, so there is one definition of
// "ours".
//
// Thread contract: pure; callable from any thread.
#pragma once

#include <string_view>

namespace corvane::platform::shell {

inline constexpr std::string_view kAppScheme = "qrv";
inline constexpr std::string_view kAppOrigin = "qrv://app";
inline constexpr std::string_view kAppPage = "qrv://app/index.html";

// True when `uri` is exactly the origin or continues it with a path, query or fragment.
// "qrv://application/", "qrv://app.evil/", "qrv://app:1/" and "qrv://app@x/" are not ours:
// the host must end right after "app". The comparison is exact (WebKit hands us normalised
// URIs, so a differently cased spelling is refused rather than guessed at).
bool is_app_uri(std::string_view uri);

}  // namespace corvane::platform::shell
