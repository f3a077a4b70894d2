// What TavoSetup's wine tests share: wine's reg.exe, the registry keys they
// change, scratch folders, message boxes found and answered, the test
// installer, and the Win32 services with a tasklist that sees Tavo.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/environment.hpp"
#include "platform/os/file_io.hpp"
#include "platform/os/files.hpp"
#include "platform/os/folders.hpp"
#include "platform/os/process.hpp"
#include "platform/os/random.hpp"
#include "platform/os/sha256.hpp"
#include "platform/os/utf8.hpp"
#include "tavo-setup/app/commands.hpp"
#include "tavo-setup/app/installer.hpp"
#include "tavo-setup/app/payload.hpp"
#include "tavo-setup/app/registry.hpp"
#include "tavo-setup/app/system.hpp"

namespace setup_wine {

namespace fs = std::filesystem;
using namespace tavo_setup;

inline const std::string EDGE_TAIL = "Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline const std::string HKCU_CLIENT = "HKCU\\Software\\" + EDGE_TAIL;
inline const std::string HKLM_CLIENT = "HKLM\\SOFTWARE\\" + EDGE_TAIL;
inline const std::string HKLM32_CLIENT = "HKLM\\SOFTWARE\\WOW6432Node\\" + EDGE_TAIL;
inline const std::string UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavo";
inline const std::string MACHINE_UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavo";

// wine's reg.exe with these arguments; its exit code.
inline int reg(const std::vector<std::string>& args) {
  os::ProcessOptions options;
  options.program = os::system_programs_dir() / L"reg.exe";
  options.args = args;
  // Wine's process start fails now and then with an internal error right
  // after an installer was stopped; the test's own set-up tries again.
  auto child = os::Child::start(options);
  for (int i = 0; !child && i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    child = os::Child::start(options);
  }
  if (!child) ADD_FAILURE() << child.error().message;
  if (!child) return -1;
  auto out = child->take_stdout();
  while (out && out->read_line()) {
  }
  return child->wait().code;
}

inline void set_runtime(const std::string& key, const std::string& version) {
  ASSERT_EQ(reg({"add", key, "/v", "pv", "/t", "REG_SZ", "/d", version, "/f"}), 0) << key;
}

inline void clear_registry() {
  for (const auto& key : {HKCU_CLIENT, HKLM_CLIENT, HKLM32_CLIENT, UNINSTALL_KEY, MACHINE_UNINSTALL_KEY}) {
    (void)reg({"delete", key, "/f"});
  }
}

// A folder of the test's own, removed at the end.
struct Scratch {
  Scratch() : path(os::temp_dir() / os::path_from_utf8("tavo-setup-wine-" + os::random_hex(6))) {
    fs::create_directories(path);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// While it lives, this process's temporary folder (TMP, TEMP) is `temp`,
// where TavoSetup writes its installer to `installer_folder`.
struct TempFolder {
  explicit TempFolder(const fs::path& temp)
      : installer_folder(temp / os::path_from_utf8(std::string(TEMP_PREFIX) + std::to_string(os::current_pid()))) {
    os::set_env("TMP", os::path_to_utf8(temp));
    os::set_env("TEMP", os::path_to_utf8(temp));
  }
  ~TempFolder() {
    os::unset_env("TMP");
    os::unset_env("TEMP");
  }
  fs::path installer_folder;
};

class SetupWine : public ::testing::Test {
 protected:
  void SetUp() override { clear_registry(); }
  void TearDown() override { clear_registry(); }
  std::shared_ptr<SetupSystem> system = make_system();
};

struct ShownBox {
  std::string title;
  std::string text;
};

// Waits (at most 20 s) for a message box with this title, of this process
// when `pid` is not 0, reads it and presses its OK button (or only looks).
inline std::optional<ShownBox> press_ok(const std::string& title, DWORD pid = 0, bool press = true) {
  struct Search {
    std::wstring title;
    DWORD pid;
    HWND found = nullptr;
  } search{os::path_from_utf8(title).native(), pid};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!search.found && std::chrono::steady_clock::now() < until) {
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto& s = *reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          ::GetWindowThreadProcessId(window, &owner);
          wchar_t class_name[64] = {}, text[256] = {};
          ::GetClassNameW(window, class_name, 64);
          ::GetWindowTextW(window, text, 256);
          if ((s.pid == 0 || owner == s.pid) && std::wstring(class_name) == L"#32770" && s.title == text) {
            s.found = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!search.found) return std::nullopt;
  wchar_t text[2048] = {};
  ::GetDlgItemTextW(search.found, 0xFFFF, text, 2048);  // the message box's text control
  if (press) ::PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return ShownBox{title, os::path_to_utf8(fs::path(text))};
}

// Whether a process runs from a file of this name.
inline bool program_running(const std::wstring& file_name) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no process list: " << ::GetLastError();
    return false;
  }
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !found; more = ::Process32NextW(snapshot, &entry)) {
    found = ::lstrcmpiW(entry.szExeFile, file_name.c_str()) == 0;
  }
  ::CloseHandle(snapshot);
  return found;
}

inline bool is_empty_folder(const fs::path& p) { return fs::is_directory(p) && fs::directory_iterator(p) == fs::directory_iterator(); }

// The test installer's bytes, for installs that must stop half-way.
inline Payload test_installer() {
  static const std::string bytes = os::read_file(os::path_from_utf8(SETUP_WIN_INSTALLER)).value();
  static const std::string sha = os::sha256_hex(bytes);
  return Payload{bytes, sha};
}

// The Win32 services, each call handed on; the test systems below change
// one or two of them.
class ForwardingSystem : public SetupSystem {
 public:
  explicit ForwardingSystem(std::shared_ptr<SetupSystem> real) : real_(std::move(real)) {}
  os::Result<ProgramOutput, os::OsError> run_system_program(SystemProgram program,
                                                            const std::vector<std::string>& args) override {
    return real_->run_system_program(program, args);
  }
  std::optional<std::string> registry_text(const std::string& key, const std::string& value) override {
    return real_->registry_text(key, value);
  }
  os::Result<std::uint64_t, os::OsError> free_bytes(const fs::path& path) override { return real_->free_bytes(path); }
  bool exists(const fs::path& path) override { return real_->exists(path); }
  bool is_file(const fs::path& path) override { return real_->is_file(path); }
  os::Result<std::unique_ptr<RunningProgram>, os::OsError> start(const StartRequest& request) override {
    return real_->start(request);
  }
  os::Result<std::unique_ptr<RunningProgram>, os::OsError> start_elevated(const fs::path& program,
                                                                          const std::string& parameters,
                                                                          const os::HeldFile* image) override {
    return real_->start_elevated(program, parameters, image);
  }
  os::Result<std::uint32_t, os::OsError> run_and_wait(const StartRequest& request) override {
    return real_->run_and_wait(request);
  }
  fs::path temp_dir() override { return real_->temp_dir(); }
  std::optional<std::string> get_env(const std::string& name) override { return real_->get_env(name); }
  std::int64_t process_id() override { return real_->process_id(); }
  void show_error(const std::string& title, const std::string& text) override { real_->show_error(title, text); }
  os::Status set_border_colour(shell::Window& window, std::uint32_t colorref) override {
    return real_->set_border_colour(window, colorref);
  }

 protected:
  std::shared_ptr<SetupSystem> real_;
};

// Wine's tasklist is a stub that lists nothing: its answer here is the one a
// real tasklist gives with Tavo running.
class TavoRunningSystem final : public ForwardingSystem {
 public:
  using ForwardingSystem::ForwardingSystem;
  os::Result<ProgramOutput, os::OsError> run_system_program(SystemProgram program,
                                                            const std::vector<std::string>& args) override {
    if (program != SystemProgram::Tasklist) return real_->run_system_program(program, args);
    return ProgramOutput{0, "\r\nTAVO.EXE                     4312 Console                    1     82,104 K\r\n"};
  }
};

// A hostile program of the same user at work right before each start of a
// program in a "TavoSetup-" folder: it moves that folder away and puts
// another program under the installer's name in a new folder of the same
// name. Errors are recorded, not shown.
class SwappingSystem final : public ForwardingSystem {
 public:
  SwappingSystem(std::shared_ptr<SetupSystem> real, fs::path impostor)
      : ForwardingSystem(std::move(real)), impostor_(std::move(impostor)) {}
  os::Result<std::unique_ptr<RunningProgram>, os::OsError> start(const StartRequest& request) override {
    swap(request.program);
    return real_->start(request);
  }
  os::Result<std::unique_ptr<RunningProgram>, os::OsError> start_elevated(const fs::path& program,
                                                                          const std::string& parameters,
                                                                          const os::HeldFile* image) override {
    swap(program);
    return real_->start_elevated(program, parameters, image);
  }
  void show_error(const std::string& title, const std::string& text) override { shown.push_back(title + ": " + text); }

  // Where the moved folder went; empty while nothing was moved.
  fs::path moved;
  std::vector<std::string> shown;

 private:
  void swap(const fs::path& program) {
    const fs::path folder = program.parent_path();
    if (!folder.filename().native().starts_with(L"TavoSetup-")) return;
    const fs::path away = folder.parent_path() / (folder.filename().native() + L"-moved");
    // Windows refuses this while the folder is held; wine lets it happen.
    if (!::MoveFileW(folder.c_str(), away.c_str())) return;
    moved = away;
    ::CreateDirectoryW(folder.c_str(), nullptr);
    if (!::CopyFileW(impostor_.c_str(), program.c_str(), FALSE)) ADD_FAILURE() << "the impostor was not planted";
  }

  fs::path impostor_;
};

inline fs::path per_user_program() { return os::path_from_utf8(*os::get_env("LOCALAPPDATA")) / L"Tavo" / L"Tavo.exe"; }

inline void uninstall(SetupSystem& system) {
  while (auto entry = find_existing_install(system)) {
    auto started = system.start_elevated(os::path_from_utf8(uninstaller_path(entry->uninstall)), "/S");
    ASSERT_TRUE(started);
    (void)started.value()->wait();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (find_existing_install(system) == entry && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(find_existing_install(system), entry) << "the uninstaller did not remove " << entry->location;
  }
}

}  // namespace setup_wine
