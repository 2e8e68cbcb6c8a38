// The trash of a test process: GLib reads its data folder once, so it is pointed at a
// temporary folder before the first trash call and the environment is put back after.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

namespace qrv_test {

inline const std::filesystem::path& test_trash_home() {
  static TempDir home;
  static const bool fixed = [] {
    const char* previous = std::getenv("XDG_DATA_HOME");
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    const std::string seen = g_get_user_data_dir();
    if (previous) {
      ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    return seen == home.path().string();
  }();
  EXPECT_TRUE(fixed) << "GLib had read its data folder before this test";
  return home.path();
}

}  // namespace qrv_test
