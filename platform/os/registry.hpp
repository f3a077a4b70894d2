// Reading one text value of the Windows registry directly, for when a
// program's printed copy of it cannot be trusted to hold every character.
#pragma once

#include <string>

#include "platform/os/os_error.hpp"
#include "platform/os/result.hpp"

namespace os {

// `key` is written as reg writes it: a root (HKCU, HKLM, HKEY_CURRENT_USER,
// HKEY_LOCAL_MACHINE) and a path, with backslashes. A REG_SZ or
// REG_EXPAND_SZ value (not expanded), as UTF-8. Fails where there is no
// registry.
Result<std::string, OsError> read_registry_text(const std::string& key, const std::string& value);

}  // namespace os
