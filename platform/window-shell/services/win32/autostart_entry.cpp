// The autostart entry as a value of the per-user Run key. The start-up
// settings of Windows turn an entry off without removing it, by a value of
// the same name under Explorer\StartupApproved\Run whose first byte is odd.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/os/files.hpp"
#include "platform/os/utf8.hpp"
#include "platform/os/win32/command_line.hpp"
#include "platform/os/win32/win.hpp"
#include "platform/window-shell/services/autostart_entry.hpp"
#include "platform/window-shell/services/single_instance.hpp"

namespace shell {
namespace {

constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t APPROVED_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

class Key {
 public:
  ~Key() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

os::Error registry_error(const std::wstring& key, LONG code) {
  return os::fail("HKEY_CURRENT_USER\\" + os::win32::narrow(key) + ": " + os::error_text(static_cast<int>(code)));
}

// Whether the start-up settings turned the value `name` off.
bool turned_off(const std::wstring& name) {
  Key key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, APPROVED_KEY, 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS) return false;
  unsigned char data[16] = {};
  DWORD size = sizeof data;
  DWORD type = 0;
  if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, data, &size) != ERROR_SUCCESS) return false;
  return type == REG_BINARY && size > 0 && (data[0] & 1) != 0;
}

}  // namespace

std::string autostart_run_command(const AutostartOptions& options) {
  return os::win32::narrow(os::win32::command_line(options.program.native(), options.args));
}

AutostartEntry::AutostartEntry(AutostartOptions options) : options_(std::move(options)) {}

os::Result<bool> AutostartEntry::is_enabled() const {
  if (!is_valid_instance_identifier(options_.identifier)) return os::fail("not a valid entry name: " + options_.identifier);
  const std::wstring key_name = options_.registry_key.empty() ? RUN_KEY : os::win32::widen(options_.registry_key);
  const std::wstring name = os::win32::widen(options_.identifier);
  Key key;
  LONG code = ::RegOpenKeyExW(HKEY_CURRENT_USER, key_name.c_str(), 0, KEY_QUERY_VALUE, key.out());
  if (code == ERROR_FILE_NOT_FOUND) return false;
  if (code != ERROR_SUCCESS) return registry_error(key_name, code);
  DWORD type = 0;
  code = ::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, nullptr);
  if (code == ERROR_FILE_NOT_FOUND) return false;
  if (code != ERROR_SUCCESS) return registry_error(key_name, code);
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  return options_.registry_key.empty() ? !turned_off(name) : true;
}

os::Status AutostartEntry::enable() const {
  if (!is_valid_instance_identifier(options_.identifier)) return os::fail("not a valid entry name: " + options_.identifier);
  for (const auto& arg : options_.args) {
    if (arg.find('\0') != std::string::npos) return os::fail("an autostart argument holds a NUL character");
  }
  const std::wstring key_name = options_.registry_key.empty() ? RUN_KEY : os::win32::widen(options_.registry_key);
  const std::wstring name = os::win32::widen(options_.identifier);
  const std::wstring command = os::win32::command_line(options_.program.native(), options_.args);
  Key key;
  LONG code = ::RegCreateKeyExW(HKEY_CURRENT_USER, key_name.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                key.out(), nullptr);
  if (code != ERROR_SUCCESS) return registry_error(key_name, code);
  const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
  code = ::RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()), bytes);
  if (code != ERROR_SUCCESS) return registry_error(key_name, code);
  if (options_.registry_key.empty()) {
    // Turned on here means on: a turned-off mark would keep it from starting.
    Key approved;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, APPROVED_KEY, 0, KEY_SET_VALUE, approved.out()) == ERROR_SUCCESS) {
      code = ::RegDeleteValueW(approved.get(), name.c_str());
      if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND) return registry_error(APPROVED_KEY, code);
    }
  }
  return {};
}

os::Status AutostartEntry::disable() const {
  if (!is_valid_instance_identifier(options_.identifier)) return os::fail("not a valid entry name: " + options_.identifier);
  const std::wstring key_name = options_.registry_key.empty() ? RUN_KEY : os::win32::widen(options_.registry_key);
  Key key;
  LONG code = ::RegOpenKeyExW(HKEY_CURRENT_USER, key_name.c_str(), 0, KEY_SET_VALUE, key.out());
  if (code == ERROR_FILE_NOT_FOUND) return {};
  if (code != ERROR_SUCCESS) return registry_error(key_name, code);
  code = ::RegDeleteValueW(key.get(), os::win32::widen(options_.identifier).c_str());
  if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND) return registry_error(key_name, code);
  return {};
}

}  // namespace shell
