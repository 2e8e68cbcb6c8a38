// A small front end for the shell tests, compressed with Brotli at run time into an
// AssetTable shaped like the program's own: "/index.html" loads the module script
// "/assets/probe.js" (marked crossorigin), which drives the call channel and reports what it
// saw through the command "report". "/hello.txt" is a plain file for the scheme checks.
//
// Thread contract: test_assets() builds the table once; it is read-only afterwards.
#pragma once

#include "platform/assets/asset_table.h"

namespace qrv_shell_test {

const corvane::platform::assets::AssetTable& test_assets();

}  // namespace qrv_shell_test
