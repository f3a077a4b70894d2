#include "platform/window-shell/services/system_opener.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/os/files.hpp"
#include "platform/os/win32/win.hpp"

namespace shell {

os::Status open_with_system(const std::string& url) {
  if (url.find('\0') != std::string::npos) return os::fail("Not allowed to open url " + url);
  // The shell may hand the URL over through COM on this thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring file = os::win32::widen(url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = nullptr;
  info.nShow = SW_SHOWNORMAL;
  const bool opened = ::ShellExecuteExW(&info) != 0;
  const DWORD code = ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (!opened) return os::fail("cannot open " + url + ": " + os::error_text(static_cast<int>(code)));
  return {};
}

}  // namespace shell
