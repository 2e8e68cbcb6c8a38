# The front end inside the program: Vite builds frontend/ into <build>/frontend-dist, then the
# host tool qrv_embed_assets checks that output (exactly the page and its four tagged assets)
# and writes <build>/generated/embedded_assets.cpp, which defines embedded_assets() with each
# file as a Brotli stream. The page is rebuilt when any front-end source, config or the lock
# file changes. Sets QRV_EMBEDDED_ASSETS_CPP for the program's target.
#
# The same file is also the build step itself when run as a script (cmake -P), so that a
# missing npm install ends the build with a plain instruction instead of a Node stack trace.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode. In: QRV_FRONTEND_DIR, QRV_FRONTEND_DIST, QRV_NPM, QRV_FRONTEND_STAMP.
  if(NOT IS_DIRECTORY "${QRV_FRONTEND_DIR}/node_modules")
    message(FATAL_ERROR
      "frontend/node_modules is missing: run scripts/setup (it installs the front end's "
      "packages with npm ci) and build again.")
  endif()
  set(_install_stamp "${QRV_FRONTEND_DIR}/node_modules/.lock-stamp")
  if(EXISTS "${_install_stamp}")
    file(SHA256 "${_install_stamp}" _installed_lock)
    file(SHA256 "${QRV_FRONTEND_DIR}/package-lock.json" _current_lock)
    if(NOT _installed_lock STREQUAL _current_lock)
      message(FATAL_ERROR
        "frontend/package-lock.json changed since the front end's packages were installed: "
        "run scripts/setup and build again.")
    endif()
  endif()
  execute_process(
    COMMAND "${QRV_NPM}" run build -- --outDir "${QRV_FRONTEND_DIST}" --emptyOutDir
    WORKING_DIRECTORY "${QRV_FRONTEND_DIR}"
    RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "the front-end build (npm run build in frontend/) failed: ${_result}")
  endif()
  file(TOUCH "${QRV_FRONTEND_STAMP}")
else()
  find_program(QRV_NPM npm)
  if(NOT QRV_NPM)
    message(FATAL_ERROR "npm was not found; the desktop program needs Node.js 20 or newer "
      "to build its front end (run scripts/setup), or configure with -DQRV_BUILD_GUI=OFF.")
  endif()

  set(QRV_FRONTEND_DIR "${CMAKE_SOURCE_DIR}/frontend")
  set(QRV_FRONTEND_DIST "${CMAKE_BINARY_DIR}/frontend-dist")
  set(QRV_FRONTEND_STAMP "${CMAKE_BINARY_DIR}/frontend-dist.stamp")
  set(QRV_EMBEDDED_ASSETS_CPP "${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp")

  file(GLOB_RECURSE _qrv_frontend_sources CONFIGURE_DEPENDS "${QRV_FRONTEND_DIR}/src/*")
  set(_qrv_frontend_inputs
    ${_qrv_frontend_sources}
    "${QRV_FRONTEND_DIR}/index.html"
    "${QRV_FRONTEND_DIR}/package.json"
    "${QRV_FRONTEND_DIR}/package-lock.json"
    "${QRV_FRONTEND_DIR}/vite.config.ts"
    "${QRV_FRONTEND_DIR}/tsconfig.json")

  add_custom_command(
    OUTPUT "${QRV_FRONTEND_STAMP}"
    COMMAND "${CMAKE_COMMAND}"
      "-DQRV_FRONTEND_DIR=${QRV_FRONTEND_DIR}"
      "-DQRV_FRONTEND_DIST=${QRV_FRONTEND_DIST}"
      "-DQRV_NPM=${QRV_NPM}"
      "-DQRV_FRONTEND_STAMP=${QRV_FRONTEND_STAMP}"
      -P "${CMAKE_CURRENT_LIST_FILE}"
    DEPENDS ${_qrv_frontend_inputs} "${CMAKE_CURRENT_LIST_FILE}"
    COMMENT "Building the front end (npm run build)"
    USES_TERMINAL
    VERBATIM)

  add_executable(qrv_embed_assets "${CMAKE_SOURCE_DIR}/cmake/embed_assets/embed_assets.cpp")
  target_link_libraries(qrv_embed_assets PRIVATE PkgConfig::BROTLI)

  add_custom_command(
    OUTPUT "${QRV_EMBEDDED_ASSETS_CPP}"
    COMMAND qrv_embed_assets "${QRV_FRONTEND_DIST}" "${QRV_EMBEDDED_ASSETS_CPP}"
    DEPENDS qrv_embed_assets "${QRV_FRONTEND_STAMP}"
    COMMENT "Embedding the front end's files"
    VERBATIM)

  # Lets the page be built and embedded on its own: ninja qrv_embedded_assets
  add_custom_target(qrv_embedded_assets DEPENDS "${QRV_EMBEDDED_ASSETS_CPP}")
endif()
