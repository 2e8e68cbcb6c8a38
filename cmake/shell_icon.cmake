# The window icon compiled into qrv_shell: platform/shell/icon.png becomes the byte array
# behind corvane::platform::shell::application_icon_png(). Include this file anywhere after
# project(); the source is attached to qrv_shell once that target exists.
set(QRV_SHELL_ICON_PNG ${CMAKE_SOURCE_DIR}/platform/shell/icon.png)
set(QRV_SHELL_ICON_CPP ${CMAKE_BINARY_DIR}/generated/shell_icon.cpp)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QRV_SHELL_ICON_PNG})

file(READ ${QRV_SHELL_ICON_PNG} _qrv_icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _qrv_icon_bytes "${_qrv_icon_hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " _qrv_icon_bytes "${_qrv_icon_bytes}")
file(CONFIGURE OUTPUT ${QRV_SHELL_ICON_CPP} CONTENT [[
// Generated from platform/shell/icon.png by cmake/shell_icon.cmake; do not edit.
#include "platform/shell/shell.h"

namespace corvane::platform::shell {
namespace {
constexpr std::uint8_t kIconPng[] = {
    @_qrv_icon_bytes@
};
}  // namespace

std::span<const std::uint8_t> application_icon_png() { return kIconPng; }

}  // namespace corvane::platform::shell
]] @ONLY)

function(qrv_attach_shell_icon)
  if(TARGET qrv_shell)
    target_sources(qrv_shell PRIVATE ${QRV_SHELL_ICON_CPP})
  endif()
endfunction()

if(TARGET qrv_shell)
  qrv_attach_shell_icon()
else()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qrv_attach_shell_icon)
endif()
