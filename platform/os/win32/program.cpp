/*
 * Starts a program by absolute path and hands back an object to poll, wait for or end it.
 * Program::start checks the options, builds the environment block, handle list and command line,
 * and then calls CreateProcessW. When a job or a held image is involved, the process is created
 * suspended, and its first thread runs once the image is admitted and the job assigned. WinProgram
 * then owns the process handle and, if descendants are to be waited for, the job handle that
 * wait() polls.
 */
#include "platform/os/program.hpp"

#include <windows.h>

#include "platform/os/detail/held_file.hpp"
#include "platform/os/detail/program.hpp"
#include "platform/os/held_file.hpp"
#include "platform/os/win32/command_line.hpp"
#include "platform/os/win32/held_path.hpp"
#include "platform/os/win32/spawn.hpp"
#include "platform/os/win32/win.hpp"

namespace os {

using win32::UniqueHandle;

namespace {

OsError last_os_error() { return os_error(static_cast<int>(::GetLastError())); }

class WinProgram final : public Program::Impl {
 public:
  WinProgram(UniqueHandle process, UniqueHandle job, DWORD pid)
      : process_(std::move(process)), job_(std::move(job)), pid_(pid) {}
  // Closing our handle leaves the program running.

  std::int64_t pid() const override { return pid_; }

  // Reports on the program itself, even if its job still has members. The zero-timeout wait comes
  // first because GetExitCodeProcess also succeeds for a running process, giving STILL_ACTIVE
  // (259) as if it were an exit code.
  std::optional<std::uint32_t> try_wait() override {
    if (::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
    return exit_code();
  }

  Result<std::uint32_t, OsError> wait() override {
    if (::WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0) return last_os_error();
    // The job is valid only if start() was asked to wait for descendants; otherwise the wait ends
    // with the program itself. The code returned is the program's own in both cases.
    if (job_.valid()) wait_for_job();
    if (auto code = exit_code()) return *code;
    return last_os_error();
  }

  void terminate() override {
    // Ends this one process with exit code 1, not the other members of its job. One that has
    // already ended keeps its own exit code.
    if (::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) ::TerminateProcess(process_.get(), 1);
  }

 private:
  std::optional<std::uint32_t> exit_code() {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) return std::nullopt;
    return static_cast<std::uint32_t>(code);
  }

  // Until no process of the job is left; it has no limits, so this is as
  // long as they run.
  void wait_for_job() {
    for (;;) {
      JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
      // A failed query ends the wait just as an empty job does, so an error cannot keep the loop
      // going.
      if (!::QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &info, sizeof info, nullptr) ||
          info.ActiveProcesses == 0) {
        return;
      }
      ::Sleep(20);
    }
  }

  UniqueHandle process_;
  UniqueHandle job_;
  const DWORD pid_;
};

}  // namespace

Result<Program, OsError> Program::start(const ProgramOptions& options) {
  if (!options.program.is_absolute()) return os_error(ERROR_FILE_NOT_FOUND);
  for (const auto& arg : options.args) {
    // The command line is NUL-terminated, so a NUL inside an argument would cut off the rest.
    if (arg.find('\0') != std::string::npos) return os_error(ERROR_INVALID_PARAMETER);
  }
  auto env = win32::environment_block({}, options.env_add);
  if (!env) return OsError{static_cast<int>(ERROR_INVALID_PARAMETER), env.error().message};

  // Our standard handles go to the program, and nothing else of ours.
  UniqueHandle in = win32::inheritable_copy(STD_INPUT_HANDLE);
  UniqueHandle out = win32::inheritable_copy(STD_OUTPUT_HANDLE);
  UniqueHandle err = win32::inheritable_copy(STD_ERROR_HANDLE);
  std::vector<HANDLE> inherited;
  for (const UniqueHandle* h : {&in, &out, &err}) {
    if (h->valid()) inherited.push_back(h->get());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  std::vector<unsigned char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
  // Declared after `storage`, so it is destroyed first and the list is deleted while its memory
  // still exists.
  struct AttributeListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    ~AttributeListGuard() {
      if (list) ::DeleteProcThreadAttributeList(list);
    }
  } guard;
  if (!inherited.empty()) {
    // The first call has no buffer and is expected to fail; it is made for the size it writes.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage.resize(size);
    attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return last_os_error();
    // Set only once initialisation has succeeded, so the guard never deletes an uninitialised
    // list.
    guard.list = attributes;
    // The list refers to the array in `inherited` without copying it, so that vector must stay
    // unchanged until CreateProcessW has returned.
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return last_os_error();
    }
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in.get();
    startup.StartupInfo.hStdOutput = out.get();
    startup.StartupInfo.hStdError = err.get();
    startup.lpAttributeList = attributes;
  }

  std::wstring application = options.program.native();
  // A held program is started by the path its handle has now, with every
  // folder on that path held, so that the path names it while it starts.
  std::optional<win32::HeldChain> chain;
  HANDLE image = nullptr;
  if (options.image) {
    if (!options.image->held()) return OsError{0, "the program's file is no longer held"};
    image = reinterpret_cast<HANDLE>(options.image->impl()->native());
    auto held = win32::HeldChain::hold(image);
    if (!held) return OsError{0, held.error().message};
    chain = std::move(held.value());
    application = chain->path();
  }
  // Kept in a local because CreateProcessW may write to the command line buffer.
  std::wstring command_line = win32::command_line(application, options.args);
  PROCESS_INFORMATION info{};
  // No console or job flags: the program is the user's, not ours, and
  // outlives us.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (attributes) flags |= EXTENDED_STARTUPINFO_PRESENT;
  UniqueHandle job;
  if (options.wait_for_descendants) {
    job.reset(::CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) return last_os_error();
  }
  // In the job before it can start anything; checked before it runs.
  if (job.valid() || image) flags |= CREATE_SUSPENDED;
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, attributes ? TRUE : FALSE, flags,
                        env->data(), nullptr, &startup.StartupInfo, &info)) {
    return last_os_error();
  }
  // Owned at once, so each return below closes both handles.
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  if (image) {
    if (auto admitted = win32::admit_image(process.get(), image); !admitted) return OsError{0, admitted.error().message};
  }
  if (job.valid() && !::AssignProcessToJobObject(job.get(), process.get())) {
    // Taken before TerminateProcess, which could overwrite the last error.
    const OsError error = last_os_error();
    ::TerminateProcess(process.get(), 1);
    return error;
  }
  if (flags & CREATE_SUSPENDED) ::ResumeThread(thread.get());
  return Program(std::make_unique<WinProgram>(std::move(process), std::move(job), info.dwProcessId));
}

}  // namespace os
