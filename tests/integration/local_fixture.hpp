// Shared set-up of the Local Mode integration tests: a private folder tree,
// the test backend as the backend program, and its log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fixtures/test_backend_log.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/folders.hpp"
#include "platform/os/random.hpp"
#include "platform/os/utf8.hpp"
#include "src/local/local_backend.hpp"

namespace tavo::testing {

// The build must define TAVO_BINARY_DIR as a UTF-8 string, and the test backend must be built
// before these tests run.
inline std::filesystem::path test_backend_program() {
#ifdef _WIN32
  constexpr const char* FILE_NAME = "tavo-test-backend.exe";
#else
  constexpr const char* FILE_NAME = "tavo-test-backend";
#endif
  return os::path_from_utf8(TAVO_BINARY_DIR) / "tests" / "fixtures" / FILE_NAME;
}

class LocalFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = os::temp_dir() / ("tavo-local-" + os::random_hex(6));
    ASSERT_TRUE(os::create_directories(dir_));
    context_.folders = os::AppFolders{dir_ / "data", dir_ / "roaming", dir_ / "resources"};
    context_.ready_timeout = std::chrono::seconds(20);
    log_ = dir_ / "backend-log.jsonl";
    // The environment belongs to the process and outlives a test, so values left by an earlier
    // test or the calling shell would steer this one's child.
    for (const char* name : {"TAVO_TEST_BACKEND_MODE", "TAVO_TEST_BACKEND_DELAY_MS", "TAVO_TEST_BACKEND_READY_LINE",
                             "TAVO_TEST_BACKEND_SCRIPT", "TAVO_TEST_NODE_MODE", "TAVO_SAFE_MODE",
                             "TAVO_SUPABASE_URL", "OPENROUTER_API_KEY"}) {
      os::unset_env(name);
    }
    os::set_env("TAVO_LOCAL_BACKEND", test_backend_program().string());
    os::set_env("TAVO_TEST_BACKEND_LOG", log_.string());
  }

  // Runs after the test body's local variables are gone, so a backend held there has been dropped
  // before its folder is removed. The error code keeps a failed removal from throwing.
  void TearDown() override {
    os::unset_env("TAVO_LOCAL_BACKEND");
    os::unset_env("TAVO_TEST_BACKEND_LOG");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::vector<nlohmann::json> log_entries(const std::string& kind) const { return test_backend_log(log_, kind); }
  std::vector<std::int64_t> started_pids() const { return test_backend_pids(log_); }

  // Looks once and doesn't wait, so backends must be stopped or dropped first. An empty log
  // passes; check started_pids() too where children are expected.
  void expect_all_gone() const {
    for (auto pid : started_pids()) EXPECT_FALSE(os::process_exists(pid)) << "pid " << pid << " still runs";
  }

  std::filesystem::path dir_;
  std::filesystem::path log_;
  // Tests that need other settings change a copy.
  LocalContext context_;
};

}  // namespace tavo::testing
