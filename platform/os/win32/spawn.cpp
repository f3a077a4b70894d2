/*
 * Prepares what a new process receives from this one: an environment block and inheritable copies
 * of the standard handles. The block starts from the current environment, loses the removed names,
 * takes the added ones, and is then sorted and joined.
 */
#include "platform/os/win32/spawn.hpp"

#include <algorithm>

namespace os::win32 {

namespace {

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// An ordinal comparison that ignores case and does not depend on the user's locale.
bool same_name(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The search starts at index 1, so the entry in the example below yields "=C:", while "PATH=x"
// yields "PATH". An entry without "=" counts as a name in full.
std::wstring_view name_of(std::wstring_view entry) {
  // "=C:=C:\dir" has a name that starts with "=".
  const auto eq = entry.find(L'=', 1);
  return eq == std::wstring_view::npos ? entry : entry.substr(0, eq);
}

}  // namespace

Result<std::wstring> environment_block(const std::vector<std::string>& remove,
                                       const std::vector<std::pair<std::string, std::string>>& add) {
  std::vector<std::wstring> entries;
  if (LPWCH block = ::GetEnvironmentStringsW()) {
    // The block is a run of NUL-terminated strings ended by an empty one; the extra 1 steps over
    // each terminator.
    for (const wchar_t* entry = block; *entry != L'\0';) {
      entries.emplace_back(entry);
      entry += entries.back().size() + 1;
    }
    ::FreeEnvironmentStringsW(block);
  }
  auto drop = [&entries](std::wstring_view name) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const std::wstring& e) { return same_name(name_of(e), name); }),
                  entries.end());
  };
  for (const auto& name : remove) drop(widen(name));
  for (const auto& [name, value] : add) {
    // An "=" would move the end of the name, and a NUL would end the entry early.
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) {
      return fail("not a valid environment variable name: " + name);
    }
    const std::wstring wide_name = widen(name);
    // Dropping before adding lets the last of several equal names win: adding A=1 and then a=2
    // leaves only a=2.
    drop(wide_name);
    entries.push_back(wide_name + L"=" + widen(value));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const auto na = name_of(a), nb = name_of(b);
    return ::CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(), static_cast<int>(nb.size()),
                                  TRUE) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out.push_back(L'\0');
  }
  // Two entries give "A=1", NUL, "B=2", NUL, NUL. With no entries there is no terminator from the
  // loop, so this supplies the first of the two.
  if (entries.empty()) out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

UniqueHandle inheritable_copy(DWORD which) {
  const HANDLE h = ::GetStdHandle(which);
  // Null means that no such handle is set, INVALID_HANDLE_VALUE that the call failed.
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return UniqueHandle();
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return UniqueHandle();
  }
  return UniqueHandle(copy);
}

}  // namespace os::win32
