// What CreateProcessW needs of every program start (not part of the
// interface): the environment block and inheritable standard handles.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/os/result.hpp"
#include "platform/os/win32/win.hpp"

namespace os::win32 {

// Our environment less `remove` plus `add` (set or replace; names compared
// as Windows does, ignoring case), as the sorted, doubly terminated UTF-16
// block for CREATE_UNICODE_ENVIRONMENT.
Result<std::wstring> environment_block(const std::vector<std::string>& remove,
                                       const std::vector<std::pair<std::string, std::string>>& add);

// An inheritable copy of one of our standard handles, or nothing when there
// is none (a program without a console).
UniqueHandle inheritable_copy(DWORD which);

}  // namespace os::win32
