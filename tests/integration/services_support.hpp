// Per-test folders for the services' tests: a private temporary root with
// HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR pointing into it.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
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

// A message in the channel's framing: 4-byte big-endian length, then the body.
inline std::string frame(const std::string& body) {
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string out{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                  static_cast<char>(size)};
  return out + body;
}

// A raw peer of the channel: connects and writes `bytes`; the owner's answer,
// none when it closed without one (or could not be reached).
inline std::optional<char> raw_answer(const std::filesystem::path& socket_path, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char answer = 0;
  const ssize_t n = ::recv(fd, &answer, 1, 0);
  ::close(fd);
  if (n != 1) return std::nullopt;
  return answer;
}

// A peer that gives up: it writes `bytes` and closes without waiting.
inline void raw_send_and_leave(const std::filesystem::path& socket_path, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  ::close(fd);
}

// True when the owner acknowledged (took) the message.
inline bool raw_send(const std::filesystem::path& socket_path, const std::string& bytes) {
  return raw_answer(socket_path, bytes) == std::optional<char>(0x06);
}

// Opens the path to the socket to every user, so that only the owner's
// credential check stands between it and another user.
inline void open_to_everyone(const std::filesystem::path& root, const std::filesystem::path& socket_path) {
  for (auto p = socket_path.parent_path(); p.string().size() >= root.string().size(); p = p.parent_path()) {
    ::chmod(p.c_str(), 0755);
  }
  ::chmod(socket_path.c_str(), 0666);
}

}  // namespace services_test
