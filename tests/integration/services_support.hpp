// Per-test folders for the services' tests: a private temporary root with
// HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR pointing into it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"

namespace services_test {

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: a socket path must fit in about a hundred bytes.
    std::string pattern = (std::filesystem::temp_directory_path() / "svc-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* sub : {"home", "config", "data", "run"}) std::filesystem::create_directories(root_ / sub);
    ::chmod((root_ / "run").c_str(), 0700);
    os::set_env("HOME", (root_ / "home").string());
    os::set_env("XDG_CONFIG_HOME", (root_ / "config").string());
    os::set_env("XDG_DATA_HOME", (root_ / "data").string());
    os::set_env("XDG_RUNTIME_DIR", (root_ / "run").string());
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
};

}  // namespace services_test
