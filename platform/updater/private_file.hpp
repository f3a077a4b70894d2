// A file in a new folder that only this user can enter, written once and
// never replaced: where a verified installer waits to be started.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/os/result.hpp"

namespace updater {

// Makes a fresh private folder under `parent` (mode 0700; on Windows an access
// list in which only this user may write) and writes `bytes` to `file_name`
// in it, executable by the owner. Returns the file's full path.
os::Result<std::filesystem::path> write_private_file(const std::filesystem::path& parent,
                                                     std::string_view file_name, std::string_view bytes);

}  // namespace updater
