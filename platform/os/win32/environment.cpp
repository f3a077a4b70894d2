/*
 * Reads and changes the process's own arguments and environment through the wide Win32 calls,
 * converting at the edge so that callers see only narrow strings. The variables are shared by the
 * whole process: what set_env or unset_env changes, later calls of get_env and environment see.
 * Failing to read the command line or to set a variable ends in die, whereas a missing variable is
 * an ordinary nullopt.
 */
#include "platform/os/environment.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/os/files.hpp"
#include "platform/os/result.hpp"
#include "platform/os/win32/win.hpp"

namespace os {

using win32::narrow;
using win32::widen;

std::vector<std::string> process_args(int, char**) {
  // The CRT's argv is in the ANSI code page; the command line itself is UTF-16.
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (list == nullptr) die("cannot read the command line: " + last_error_text());
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(narrow(list[i]));
  ::LocalFree(list);
  return args;
}

std::optional<std::string> get_env(const std::string& name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // Zero means a missing variable or an empty one; only the error code tells them apart, hence
    // its reset before each call.
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // A 300-character value gives 301 at first; the buffer grows to that and the next call returns
    // 300, now without the terminator.
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);  // n includes the terminator when the buffer was too small
  }
}

void set_env(const std::string& name, const std::string& value) {
  if (!::SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str())) {
    die("cannot set environment variable " + name);
  }
}

void unset_env(const std::string& name) { ::SetEnvironmentVariableW(widen(name).c_str(), nullptr); }

std::vector<std::pair<std::string, std::string>> environment() {
  std::vector<std::pair<std::string, std::string>> out;
  LPWCH block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    // The block is a run of null-terminated strings, closed by an empty one that ends the loop.
    entry += text.size() + 1;
    // Entries such as "=C:=C:\dir" (per-drive folders) are not variables.
    const auto eq = text.find(L'=', 1);
    if (eq == std::wstring_view::npos || text.front() == L'=') continue;
    out.emplace_back(narrow(text.substr(0, eq)), narrow(text.substr(eq + 1)));
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

std::int64_t current_pid() { return static_cast<std::int64_t>(::GetCurrentProcessId()); }

}  // namespace os
