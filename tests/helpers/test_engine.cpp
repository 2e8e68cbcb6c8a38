// A stand-in engine module for the loader's tests: its entry answers a table whose version is
// given at build time, so that one build is the module the test asks for and another is a module
// made for another table.
#include <cstdint>

#include "core/util/engine_loader.h"

namespace {

struct TestEngine {
  corvane::util::EngineTableHeader header;
  int (*answer)();
};

int answer() { return 42; }

constexpr TestEngine kTestEngine{{QRV_TEST_ENGINE_VERSION, sizeof(TestEngine)}, &answer};

}  // namespace

QRV_ENGINE_ENTRY(qrv_engine_test_v1, kTestEngine)
