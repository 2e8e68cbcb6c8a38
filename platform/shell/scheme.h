// The custom scheme "qrv" that serves the embedded front end. Every request on our origin
// "qrv://app" is answered by the asset responder (status, content type, headers and body as
// it gives them); a request of the scheme for any other host fails. The scheme is registered
// as secure and CORS-enabled, so the page is a secure context and its module scripts, which
// are marked crossorigin, load.
//
// Thread contract: main thread; WebKit calls the handler there. The asset table is read-only
// and must outlive the context.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/assets/asset_table.h"

namespace corvane::platform::shell {

void register_app_scheme(WebKitWebContext* context, const assets::AssetTable* assets);

}  // namespace corvane::platform::shell
