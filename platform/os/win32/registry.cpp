/*
 * Reads one text value from the current user's or the local machine's registry hive and returns it
 * as UTF-8. The size is asked first and the data read second, with a retry if the value grew in
 * between.
 */
#include "platform/os/registry.hpp"

#include <windows.h>

#include <string_view>

#include "platform/os/win32/win.hpp"

namespace os {

Result<std::string, OsError> read_registry_text(const std::string& key, const std::string& value) {
  const std::size_t slash = key.find('\\');
  // Without a backslash `slash` is npos, so the whole key is the root and the path stays empty,
  // which names the hive itself.
  const std::string root = key.substr(0, slash);
  HKEY hive = nullptr;
  if (root == "HKCU" || root == "HKEY_CURRENT_USER") hive = HKEY_CURRENT_USER;
  else if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") hive = HKEY_LOCAL_MACHINE;
  else return os_error(ERROR_INVALID_PARAMETER);
  const std::wstring path = slash == std::string::npos ? std::wstring() : win32::widen(key.substr(slash + 1));
  const std::wstring name = win32::widen(value);
  // Both text types are accepted, and references such as %PATH% come back unexpanded.
  constexpr DWORD FLAGS = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD bytes = 0;
    LSTATUS status = ::RegGetValueW(hive, path.c_str(), name.c_str(), FLAGS, nullptr, nullptr, &bytes);
    if (status != ERROR_SUCCESS) return os_error(static_cast<int>(status));
    // One unit of slack: "abc" with its terminator is 8 bytes, which gives 5 units, or 10 bytes,
    // for the second call.
    std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    status = ::RegGetValueW(hive, path.c_str(), name.c_str(), FLAGS, nullptr, data.data(), &bytes);
    if (status == ERROR_MORE_DATA) continue;  // it grew meanwhile
    if (status != ERROR_SUCCESS) return os_error(static_cast<int>(status));
    data.resize(bytes / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    return win32::narrow(data);
  }
  // Reached when the value outgrew its buffer on all four attempts.
  return os_error(ERROR_MORE_DATA);
}

}  // namespace os
