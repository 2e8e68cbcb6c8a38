# The engine modules. The engines built on the heavy library families (qpdf, poppler,
# libarchive, the image codecs, GIO) would make every process map those libraries at its
# start, which is most of a short command's time. Each family's engine files are compiled once
# (an OBJECT library, position-independent, everything hidden) and used twice:
#   - in qrv_engine_<name>.so, a module beside the executables with one exported C entry (in
#     <folder>/<name>_engine_entry.cpp) returning the engine's table of functions. It links the
#     family's libraries but not the core: it takes the core's symbols from the program that
#     loads it, so there is one copy of the core's state;
#   - in qrv_core (the "linked" core of the test programs and the benchmarks' drivers), so that
#     the engines are tested, and seen by the sanitizers, as ordinary code.
# qrv_core_loaded, the core of the programs (qrv-call, corvane and its e2e twin, the command
# tests), holds <folder>/<name>_engine_forward.cpp instead: the engine's public functions as
# calls through its table, which core/util/engine_loader.h loads on the first call.
# A program made with qrv_loads_engines exports its symbols and carries the whole core, so that
# whatever a module needs of the core is there.

# qrv_engine(<name> FOLDER <folder> SOURCES <files...> [SHARED <files...>] LIBRARIES <targets...>)
# SHARED files are another engine's SOURCES that this module needs as well: they are compiled
# into this module once more, but the linked core has them from that engine only.
function(qrv_engine name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER" "SOURCES;SHARED;LIBRARIES")
  set(objects qrv_engine_${name}_objects)
  add_library(${objects} OBJECT ${arg_SOURCES})
  qrv_engine_objects(${objects} ${arg_LIBRARIES})

  add_library(qrv_engine_${name} MODULE ${arg_FOLDER}/${name}_engine_entry.cpp)
  target_link_libraries(qrv_engine_${name} PRIVATE ${objects})
  if(arg_SHARED)
    add_library(${objects}_shared OBJECT ${arg_SHARED})
    qrv_engine_objects(${objects}_shared ${arg_LIBRARIES})
    target_link_libraries(qrv_engine_${name} PRIVATE ${objects}_shared)
  endif()
  set_target_properties(qrv_engine_${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(qrv_engine_${name} PRIVATE LINKER:-Bsymbolic)

  set_property(GLOBAL APPEND PROPERTY QRV_ENGINE_OBJECT_LIBRARIES ${objects})
  set_property(GLOBAL APPEND PROPERTY QRV_ENGINE_MODULES qrv_engine_${name})
  set_property(GLOBAL APPEND PROPERTY QRV_ENGINE_FORWARDERS ${CMAKE_SOURCE_DIR}/${arg_FOLDER}/${name}_engine_forward.cpp)
endfunction()

# An engine's object library: position-independent, everything hidden, with its libraries.
function(qrv_engine_objects objects)
  target_link_libraries(${objects} PUBLIC qrv_core_headers ${ARGN})
  set_target_properties(${objects} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(QRV_UNITY)
    set_target_properties(${objects} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# Makes `target` a program that loads the engine modules: it exports its symbols and links the
# whole loaded core, and building it builds the modules.
function(qrv_loads_engines target)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  target_link_options(${target} PRIVATE
    "LINKER:--whole-archive" "$<TARGET_FILE:qrv_core_loaded>" "LINKER:--no-whole-archive")
  get_property(modules GLOBAL PROPERTY QRV_ENGINE_MODULES)
  add_dependencies(${target} qrv_core_loaded ${modules})
  qrv_program_allocator(${target})
endfunction()

# The programs' heap: jemalloc, its memory asked for in huge pages (app/allocator.cpp holds the
# setting). A sanitizer build keeps the C library's heap, which the sanitizers replace.
function(qrv_program_allocator target)
  if(NOT QRV_SANITIZE AND NOT QRV_FUZZ)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/app/allocator.cpp)
    target_link_libraries(${target} PRIVATE PkgConfig::JEMALLOC)
  endif()
endfunction()
