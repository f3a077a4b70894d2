#include "platform/os/environment.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/os/result.hpp"
#include "platform/os/utf8.hpp"

extern char** environ;

namespace os {

namespace {
// setenv/getenv race with each other; our own callers at least take turns.
std::mutex ENV_MUTEX;
}  // namespace

std::vector<std::string> process_args(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.push_back(sanitize_utf8(argv[i]));
  return args;
}

std::optional<std::string> get_env(const std::string& name) {
  std::lock_guard lock(ENV_MUTEX);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_env(const std::string& name, const std::string& value) {
  std::lock_guard lock(ENV_MUTEX);
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) die("cannot set environment variable " + name);
}

void unset_env(const std::string& name) {
  std::lock_guard lock(ENV_MUTEX);
  ::unsetenv(name.c_str());
}

std::vector<std::pair<std::string, std::string>> environment() {
  std::lock_guard lock(ENV_MUTEX);
  std::vector<std::pair<std::string, std::string>> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return out;
}

std::int64_t current_pid() { return static_cast<std::int64_t>(::getpid()); }

}  // namespace os
