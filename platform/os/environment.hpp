// The process's arguments, environment variables and id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace os {

// The arguments as UTF-8 (invalid sequences become U+FFFD); argv[0] first.
// On Windows argc/argv are ignored and GetCommandLineW is read.
std::vector<std::string> process_args(int argc, char** argv);

std::optional<std::string> get_env(const std::string& name);
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);
std::vector<std::pair<std::string, std::string>> environment();

std::int64_t current_pid();

}  // namespace os
