#include "platform/os/process.hpp"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <mutex>

#include "platform/os/detail/held_file.hpp"
#include "platform/os/detail/process.hpp"
#include "platform/os/files.hpp"
#include "platform/os/held_file.hpp"
#include "platform/os/win32/command_line.hpp"
#include "platform/os/win32/held_path.hpp"
#include "platform/os/win32/spawn.hpp"
#include "platform/os/win32/win.hpp"

namespace os {
namespace {

using win32::inheritable_copy;
using win32::narrow;
using win32::path_text;
using win32::UniqueHandle;
using win32::widen;

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

std::string win_error(DWORD code) { return error_text(static_cast<int>(code)); }

// Waits in slices, since INFINITE is a DWORD value of its own.
bool wait_handle(HANDLE h, std::chrono::milliseconds timeout) {
  auto left = std::max<std::int64_t>(timeout.count(), 0);
  for (;;) {
    const DWORD slice = static_cast<DWORD>(std::min<std::int64_t>(left, 0x7FFFFFFF));
    if (::WaitForSingleObject(h, slice) == WAIT_OBJECT_0) return true;
    left -= slice;
    if (left <= 0) return false;
  }
}

// A pipe whose child end is inheritable and whose parent end is not.
bool make_pipe(UniqueHandle& read_end, UniqueHandle& write_end, bool child_reads) {
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, nullptr, 0)) return false;
  read_end.reset(r);
  write_end.reset(w);
  UniqueHandle& child_end = child_reads ? read_end : write_end;
  return ::SetHandleInformation(child_end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != 0;
}

// Wine gives a CREATE_NO_WINDOW child a console host that inherits every
// inheritable handle of the child, its standard handles included, so a pipe
// would not end when the child closes it or dies. Under wine the child gets
// no console at all instead; Windows itself gets CREATE_NO_WINDOW, so that
// console programs the child starts share its hidden console.
bool running_under_wine() {
  static const bool WINE = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return WINE;
}

ExitStatus exit_status_of(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return ExitStatus{-1, false};
  return ExitStatus{static_cast<int>(code), false};
}

}  // namespace

// ---------------------------------------------------------------- InputPipe

namespace {

class HandlePipe final : public InputPipe::Impl {
 public:
  explicit HandlePipe(UniqueHandle h) : handle_(std::move(h)) {}

 private:
  // The pipe reports its end as ERROR_BROKEN_PIPE once every writer has
  // closed it.
  std::size_t read_chunk(char* chunk, std::size_t size) override {
    if (!handle_.valid()) return 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(handle_.get(), chunk, want, &n, nullptr)) return 0;
      if (n == 0) continue;  // a zero-length write by the child
      return n;
    }
  }

  void close_pipe() override { handle_.reset(); }

  UniqueHandle handle_;
};

// -------------------------------------------------------------------- Child

class WinChild final : public Child::Impl {
 public:
  WinChild(UniqueHandle process, UniqueHandle job, DWORD pid, UniqueHandle stdin_pipe, std::unique_ptr<InputPipe> out)
      : process_(std::move(process)),
        job_(std::move(job)),
        pid_(pid),
        stdin_(std::move(stdin_pipe)),
        stdout_(std::move(out)) {}

  // Closing the job afterwards ends whatever the child itself started.
  ~WinChild() override { kill_and_wait(); }

  std::int64_t pid() const override { return pid_; }

  std::unique_ptr<InputPipe> take_stdout() override {
    std::lock_guard lock(mutex_);
    return std::move(stdout_);
  }

  bool has_stdin() override {
    std::lock_guard lock(stdin_mutex_);
    return stdin_.valid();
  }

  Status write_stdin(std::string_view data) override {
    std::lock_guard lock(stdin_mutex_);
    if (!stdin_.valid()) return fail("standard input of the child is not open");
    while (!data.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(stdin_.get(), data.data(), chunk, &written, nullptr)) {
        return fail("cannot write to the child's standard input: " + last_error_text());
      }
      data.remove_prefix(written);
    }
    return {};
  }

  void close_stdin() override {
    std::lock_guard lock(stdin_mutex_);
    stdin_.reset();
  }

  std::optional<ExitStatus> try_wait() override {
    if (::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
    return exit_status_of(process_.get());
  }

  ExitStatus wait() override {
    wait_handle(process_.get(), std::chrono::milliseconds::max());
    return exit_status_of(process_.get());
  }

  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout) override {
    if (!wait_handle(process_.get(), timeout)) return std::nullopt;
    return exit_status_of(process_.get());
  }

  void kill_and_wait() override {
    if (::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) ::TerminateProcess(process_.get(), 1);
    wait();
    close_stdin();
  }

 private:
  UniqueHandle process_;
  UniqueHandle job_;
  const DWORD pid_;
  std::mutex mutex_;
  std::mutex stdin_mutex_;
  UniqueHandle stdin_;
  std::unique_ptr<InputPipe> stdout_;
};

}  // namespace

Result<Child> Child::start(const ProcessOptions& options) {
  const std::string program = path_text(options.program);
  if (program.empty()) return fail("no program given");
  if (!options.program.is_absolute()) return fail(program + ": the program must be given by its full path");
  if (options.program.native().find(L'\0') != std::wstring::npos) {
    return fail("the program path contains a NUL character");
  }
  for (const auto& arg : options.args) {
    if (has_nul(arg)) return fail(program + ": an argument contains a NUL character");
  }
  auto env = win32::environment_block(options.env_remove, options.env_add);
  if (!env) return env.error();

  std::wstring working_dir;
  if (options.working_dir) {
    working_dir = options.working_dir->native();
    const std::string shown = path_text(*options.working_dir);
    if (working_dir.empty() || working_dir.find(L'\0') != std::wstring::npos) {
      return fail("not a working folder: " + shown);
    }
    const DWORD attributes = ::GetFileAttributesW(working_dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      const DWORD code = attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_DIRECTORY;
      return fail(program + ": working folder " + shown + ": " + win_error(code));
    }
  }

  // The child's standard handles; only these are passed to it.
  UniqueHandle stdin_child, stdin_ours, stdout_ours, stdout_child;
  if (options.stdin_mode == StdinMode::Pipe) {
    if (!make_pipe(stdin_child, stdin_ours, true)) return fail("cannot create a pipe: " + last_error_text());
  } else {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    stdin_child.reset(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!stdin_child.valid()) return fail("NUL: " + last_error_text());
  }
  if (options.capture_stdout) {
    if (!make_pipe(stdout_ours, stdout_child, false)) return fail("cannot create a pipe: " + last_error_text());
  } else {
    stdout_child = inheritable_copy(STD_OUTPUT_HANDLE);
  }
  UniqueHandle stderr_child;
  if (options.null_stderr) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    stderr_child.reset(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!stderr_child.valid()) return fail("NUL: " + last_error_text());
  } else {
    stderr_child = inheritable_copy(STD_ERROR_HANDLE);
  }

  std::vector<HANDLE> inherited;
  for (const UniqueHandle* h : {&stdin_child, &stdout_child, &stderr_child}) {
    if (h->valid()) inherited.push_back(h->get());
  }
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return fail("cannot prepare the child's attributes: " + last_error_text());
  }
  struct AttributeListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttributeListGuard() { ::DeleteProcThreadAttributeList(list); }
  } guard{attributes};
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return fail("cannot prepare the child's attributes: " + last_error_text());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = stdin_child.get();
  startup.StartupInfo.hStdOutput = stdout_child.get();
  startup.StartupInfo.hStdError = stderr_child.get();
  startup.lpAttributeList = attributes;

  // The job ends the child when our last handle to it closes, which includes
  // our own death. What the child starts leaves the job at once, so that it
  // is not ended with the child: the same as on POSIX.
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return fail("cannot create a job object: " + last_error_text());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return fail("cannot set up a job object: " + last_error_text());
  }

  const std::wstring application = options.program.native();
  std::wstring command_line = win32::command_line(application, options.args);
  PROCESS_INFORMATION info{};
  // Suspended until it is in the job, so that it can't outlive us.
  const DWORD console = running_under_wine() ? DETACHED_PROCESS : CREATE_NO_WINDOW;
  const DWORD flags = console | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, env->data(),
                        options.working_dir ? working_dir.c_str() : nullptr, &startup.StartupInfo, &info)) {
    return fail(program + ": " + last_error_text());
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    const std::string why = last_error_text();
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    return fail(program + ": cannot put the program in a job object: " + why);
  }
  ::ResumeThread(thread.get());

  std::unique_ptr<InputPipe> out;
  if (stdout_ours.valid()) out = std::make_unique<InputPipe>(std::make_unique<HandlePipe>(std::move(stdout_ours)));
  return Child(std::make_unique<WinChild>(std::move(process), std::move(job), info.dwProcessId, std::move(stdin_ours),
                                      std::move(out)));
}

bool process_exists(std::int64_t pid) {
  if (pid <= 0 || pid > 0xFFFFFFFF) return false;
  UniqueHandle h(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!h.valid()) return ::GetLastError() == ERROR_ACCESS_DENIED;
  // An ended process lives on as an object while someone holds a handle.
  return ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

// ---------------------------------------------------------- ElevatedProcess

namespace {

class WinElevated final : public ElevatedProcess::Impl {
 public:
  explicit WinElevated(UniqueHandle h) : process_(std::move(h)) {}

  std::int64_t pid() const override { return ::GetProcessId(process_.get()); }

  std::optional<int> wait_for(std::chrono::milliseconds timeout) override {
    if (!wait_handle(process_.get(), timeout)) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) code = 0;
    return static_cast<int>(code);
  }

  void terminate() override { ::TerminateProcess(process_.get(), 1); }

 private:
  UniqueHandle process_;
};

}  // namespace

namespace {

// Already elevated: our own child has the same rights, and can be checked
// before it runs.
Result<ElevatedProcess, OsError> start_checked_child(const win32::HeldChain& chain, const std::vector<std::string>& args,
                                            HANDLE image) {
  std::wstring command_line = win32::command_line(chain.path(), args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(chain.path().c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &info)) {
    const DWORD code = ::GetLastError();
    return OsError{static_cast<int>(code), narrow(chain.path()) + ": " + system_text(static_cast<int>(code))};
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  if (auto admitted = win32::admit_image(process.get(), image); !admitted)
    return OsError{0, narrow(chain.path()) + ": " + admitted.error().message};
  ::ResumeThread(thread.get());
  return ElevatedProcess(std::make_unique<WinElevated>(std::move(process)));
}

}  // namespace

Result<ElevatedProcess, OsError> start_elevated(const std::filesystem::path& program,
                                                const std::vector<std::string>& args, const HeldFile* image) {
  const std::string shown = path_text(program);
  if (!program.is_absolute()) return OsError{0, shown + ": the program must be given by its full path"};
  for (const auto& arg : args) {
    if (has_nul(arg)) return OsError{0, shown + ": an argument contains a NUL character"};
  }
  std::wstring file = program.native();
  std::optional<win32::HeldChain> chain;
  HANDLE held = nullptr;
  if (image) {
    if (!image->held()) return OsError{0, shown + ": the program's file is no longer held"};
    held = reinterpret_cast<HANDLE>(image->impl()->native());
    auto holding = win32::HeldChain::hold(held);
    if (!holding) return OsError{0, shown + ": " + holding.error().message};
    chain = std::move(holding.value());
    if (win32::running_elevated()) return start_checked_child(*chain, args, held);
    file = chain->path();
  }
  const std::wstring parameters = win32::quote_arguments(args);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error dialog of the shell's own: the caller reports the failure.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_HIDE;
  if (!::ShellExecuteExW(&info)) {
    const DWORD code = ::GetLastError();
    return OsError{static_cast<int>(code), shown + ": " + system_text(static_cast<int>(code))};
  }
  if (info.hProcess == nullptr) return OsError{0, shown + ": started without a process to wait for"};
  UniqueHandle process(info.hProcess);
  // It already runs: ended at the first sign that it is not the held file.
  if (held) {
    if (auto checked = win32::check_image(process.get(), held); !checked) {
      ::TerminateProcess(process.get(), 1);
      return OsError{0, shown + ": " + checked.error().message};
    }
  }
  return ElevatedProcess(std::make_unique<WinElevated>(std::move(process)));
}

}  // namespace os
