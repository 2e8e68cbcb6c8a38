// The engine loader against stand-in modules built beside this program: the module it asks for,
// one made for another table, one whose entry is missing, one that is not there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/engine_loader.h"

namespace {

using corvane::util::EngineLoader;
using corvane::util::EngineModule;

struct TestEngine {
  corvane::util::EngineTableHeader header;
  int (*answer)();
};

TEST(EngineLoader, LoadsTheModuleBesideTheProgramOrNamesWhyNot) {
  const std::string folder = corvane::util::engine_folder();
  struct Case {
    const char* file;
    const char* entry;
    std::string error;  // empty: loads
  };
  const std::vector<Case> cases = {
      {"qrv_test_engine.so", "qrv_engine_test_v1", ""},
      {"qrv_test_engine_other.so", "qrv_engine_test_v1",
       "General error: Failed to load the test engine: " + folder +
           "/qrv_test_engine_other.so: the module was made for another table (version 2 of 16 bytes, expected 1 of 16 bytes)"},
      {"qrv_test_engine.so", "qrv_engine_test_v2",
       "General error: Failed to load the test engine: " + folder + "/qrv_test_engine.so: undefined symbol: qrv_engine_test_v2"},
      {"qrv_no_such_engine.so", "qrv_engine_test_v1",
       "General error: Failed to load the test engine: " + folder +
           "/qrv_no_such_engine.so: cannot open shared object file: No such file or directory"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.file) + " " + test.entry);
    EngineModule<TestEngine> module("test", test.file, test.entry, 1);
    // The second call answers what the first found, without loading again.
    for (int call = 0; call < 2; ++call) {
      auto engine = module.table();
      if (test.error.empty()) {
        ASSERT_TRUE(engine) << engine.error().message();
        EXPECT_EQ((*engine)->answer(), 42);
      } else {
        ASSERT_FALSE(engine);
        EXPECT_EQ(engine.error().message(), test.error);
      }
    }
  }
}

}  // namespace
