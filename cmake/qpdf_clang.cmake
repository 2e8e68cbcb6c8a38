# clang cannot compile qpdf 11's JSON.hh as C++20 or later: the defaulted virtual destructor of
# JSON_array, a class nested in JSON, destroys a std::vector<JSON> while JSON is still
# incomplete, and clang instantiates vector's constexpr destructor on the spot (g++ waits for
# the end of the file). Every file that includes a qpdf header fails, so without this the
# libFuzzer build (clang only) of the core library, and with it of every fuzz target, fails.
# For clang the core's include path starts with a copy of that header whose destructor has an
# empty body instead: a body is read only once the enclosing class is complete, and the code
# the destructor makes is the same. A qpdf whose header lacks that line gets no copy.
# In: target `qrv_core_headers`, the QPDF pkg-config module.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  return()
endif()
pkg_get_variable(QRV_QPDF_INCLUDEDIR libqpdf includedir)
set(_qrv_json_hh "${QRV_QPDF_INCLUDEDIR}/qpdf/JSON.hh")
if(NOT EXISTS "${_qrv_json_hh}")
  return()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_qrv_json_hh}")
file(READ "${_qrv_json_hh}" _qrv_json_text)
set(_qrv_defaulted "virtual ~JSON_array() = default;")
string(FIND "${_qrv_json_text}" "${_qrv_defaulted}" _qrv_at)
if(_qrv_at EQUAL -1)
  return()
endif()
string(REPLACE "${_qrv_defaulted}" "virtual ~JSON_array() {}" _qrv_json_text "${_qrv_json_text}")
file(WRITE "${CMAKE_BINARY_DIR}/qpdf-clang/qpdf/JSON.hh" "${_qrv_json_text}")
target_include_directories(qrv_core_headers BEFORE INTERFACE "${CMAKE_BINARY_DIR}/qpdf-clang")
message(STATUS "clang: qpdf's JSON.hh is read from ${CMAKE_BINARY_DIR}/qpdf-clang")
