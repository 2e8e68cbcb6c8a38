// The engine modules: the engines built on the heavy libraries (PDF, page text, archives, image
// codecs, the desktop trash) are shared objects of our own, qrv_engine_<name>.so, loaded the
// first time a caller needs one, so that a process pays the dynamic loader's cost of a library
// family only when it uses it. Each module exports one C entry that returns a table of function
// pointers (a struct whose first member is an EngineTableHeader); everything else in it is
// hidden, and it takes the core's symbols from the executable that loads it.
//
// Thread contract: EngineLoader::table may be called from any number of threads; the module is
// opened at most once per process, and a failure is remembered and answered to every caller.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "core/error/error.h"

namespace corvane::util {

// The first member of every engine table. A module made for another table (an old file left
// beside a program whose table has changed) is refused when either value differs; the modules
// are built and installed with the programs, so nothing else checks that they match.
struct EngineTableHeader {
  std::uint32_t version;
  std::uint32_t size;  // sizeof the whole table
};

class EngineLoader {
 public:
  // `display_name` names the engine in the error text ("PDF" gives "Failed to load the PDF
  // engine: ..."); `file_name` is the module's file, `entry` its exported function, and
  // `version`/`size` what its table's header must hold.
  constexpr EngineLoader(const char* display_name, const char* file_name, const char* entry, std::uint32_t version,
                         std::uint32_t size)
      : display_name_(display_name), file_name_(file_name), entry_(entry), version_(version), size_(size) {}
  EngineLoader(const EngineLoader&) = delete;
  EngineLoader& operator=(const EngineLoader&) = delete;

  // The module's table, opening the module on the first call. Error: CoreError::Other
  // "Failed to load the <display name> engine: <reason>", the reason being the dynamic loader's
  // text or the version mismatch.
  CoreResult<const EngineTableHeader*> table();

 private:
  void load();

  const char* display_name_;
  const char* file_name_;
  const char* entry_;
  std::uint32_t version_;
  std::uint32_t size_;
  std::once_flag once_;
  const EngineTableHeader* table_ = nullptr;
  std::string failure_;
};

// One engine module's table of type `Table` (a struct whose first member is its
// EngineTableHeader), as its forwarding file reaches it.
template <class Table>
class EngineModule {
 public:
  constexpr EngineModule(const char* display_name, const char* file_name, const char* entry, std::uint32_t version)
      : loader_(display_name, file_name, entry, version, sizeof(Table)) {}

  CoreResult<const Table*> table() {
    auto header = loader_.table();
    if (!header) return std::unexpected(std::move(header.error()));
    return reinterpret_cast<const Table*>(*header);
  }

  // Calls the table's `function` with `args`. When the module cannot be loaded, the answer is
  // the function's own failure: the CoreError, or its text for a function whose errors are
  // texts. Never a success.
  template <class Result, class... Parameters, class... Arguments>
  Result call(Result (*Table::*function)(Parameters...), Arguments&&... args) {
    auto engine = table();
    if (!engine) {
      if constexpr (std::is_same_v<typename Result::error_type, CoreError>) {
        return std::unexpected(std::move(engine.error()));
      } else {
        return std::unexpected(engine.error().text());
      }
    }
    return ((*engine)->*function)(std::forward<Arguments>(args)...);
  }

 private:
  EngineLoader loader_;
};

// The folder the modules are looked for first: the folder of the running executable (an
// installed program also looks in its install folder).
std::string engine_folder();

}  // namespace corvane::util

// Defines a module's one exported entry, `entry_name`, answering the header of `table` (a
// constant table of the module's own).
#define QRV_ENGINE_ENTRY(entry_name, table)                                                           \
  extern "C" __attribute__((visibility("default"))) const corvane::util::EngineTableHeader* entry_name() { \
    return &(table).header;                                                                         \
  }
