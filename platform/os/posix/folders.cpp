/*
 * Works out where a program keeps its data, settings, resources and run-time files. Environment
 * variables come first and fixed rules fill in: app_folders() goes through xdg_base(), which falls
 * back on home_dir(), and runtime_dir() falls back on temp_dir(). Nothing is cached, so each call
 * sees the environment as it then is. Only runtime_dir() creates a folder; the data and settings
 * paths may not exist yet.
 */
#include "platform/os/folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os/environment.hpp"
#include "platform/os/result.hpp"

namespace fs = std::filesystem;

namespace os {
namespace {

fs::path home_dir() {
  if (auto home = get_env("HOME"); home && !home->empty()) return *home;
  std::vector<char> buffer(16 * 1024);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // getpwuid_r() also returns 0 when the user has no entry and then leaves found null, so both are
  // tested.
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    // pw_dir points into buffer; the returned path copies the text before buffer goes.
    return found->pw_dir;
  }
  die("no home folder: HOME is not set and the user database has no entry");
}

// An XDG base folder: the variable when it holds an absolute path (relative
// values are invalid and ignored), else the default under the home folder.
fs::path xdg_base(const char* variable, const char* fallback_under_home) {
  if (auto value = get_env(variable); value && !value->empty()) {
    fs::path p(*value);
    if (p.is_absolute()) return p;
  }
  return home_dir() / fallback_under_home;
}

bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder we own, not a link, readable by us alone.
bool is_private_folder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

AppFolders app_folders(std::string_view identifier, std::string_view resource_override_var) {
  // The identifier is appended as one path component; ".." or "a/b" would lead to some other
  // folder.
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string_view::npos) {
    die("app_folders: not a folder name: " + std::string(identifier));
  }
  AppFolders folders;
  folders.local_data = xdg_base("XDG_DATA_HOME", ".local/share") / identifier;
  folders.roaming_data = xdg_base("XDG_CONFIG_HOME", ".config") / identifier;
  folders.resource = executable_path().parent_path();
  if (!resource_override_var.empty()) {
    if (auto value = get_env(std::string(resource_override_var)); value && !value->empty()) {
      // Made absolute now, so that a later chdir cannot shift it: "res/../assets" with "/opt/app"
      // current gives "/opt/app/assets". A value that names no folder leaves the executable's
      // folder in place.
      if (is_folder(*value)) folders.resource = fs::absolute(fs::path(*value)).lexically_normal();
    }
  }
  return folders;
}

fs::path executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) die("cannot find the program's own path: " + ec.message());
  return p;
}

fs::path system_programs_dir() { return "/usr/bin"; }

fs::path temp_dir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  if (ec || !p.is_absolute()) return "/tmp";
  return p;
}

fs::path runtime_dir() {
  if (auto value = get_env("XDG_RUNTIME_DIR"); value && !value->empty()) {
    fs::path p(*value);
    if (p.is_absolute() && is_folder(p)) return p;
  }
  // The shared temporary folder: anyone could have made the folder before us,
  // so use it only when it is ours and private.
  const fs::path base = temp_dir();
  const fs::path fixed = base / ("runtime-" + std::to_string(::getuid()));
  if (::mkdir(fixed.c_str(), 0700) == 0 || errno == EEXIST) {
    if (is_private_folder(fixed)) return fixed;
  }
  // mkdtemp() overwrites the X's in place, so the string must be writable. For user 1000 the name
  // starts "runtime-1000-", and each call that gets here makes a new folder.
  std::string pattern = (base / ("runtime-" + std::to_string(::getuid()) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) die("cannot create a runtime folder under " + base.string());
  return pattern;
}

}  // namespace os
