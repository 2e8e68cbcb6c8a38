# Precompiled headers for the heaviest third-party headers: the JSON parser, fmt/spdlog and the
# standard library pieces nearly every file takes in, and GoogleTest for the test programs.
# They only speed the build up; every source still includes what it uses, so a build with
# -DQRV_PCH=OFF must compile the same.

set(QRV_PCH_COMMON
  <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <optional>
  <span> <string> <string_view> <system_error> <utility> <variant> <vector>
  <nlohmann/json.hpp> <fmt/format.h>)

# Gives `target` the common header set; TESTS adds GoogleTest, SHELL adds GTK and WebKitGTK.
function(qrv_precompile target kind)
  if(NOT QRV_PCH)
    return()
  endif()
  if(kind STREQUAL "TESTS")
    target_precompile_headers(${target} PRIVATE ${QRV_PCH_COMMON} <gtest/gtest.h> <gmock/gmock.h>)
  elseif(kind STREQUAL "SHELL")
    target_precompile_headers(${target} PRIVATE ${QRV_PCH_COMMON} <gtk/gtk.h> <webkit2/webkit2.h>)
  else()
    target_precompile_headers(${target} PRIVATE ${QRV_PCH_COMMON} <spdlog/spdlog.h>)
  endif()
endfunction()
