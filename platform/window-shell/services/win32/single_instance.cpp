// The Win32 channel: a mutex held by the owner for its whole life, and a
// named pipe it serves. Both names carry the user's SID, both objects admit
// this user alone, the pipe takes no remote clients, and each side checks
// that the process at the other end runs as this user. An owner that dies
// abandons its mutex, so the next start takes over.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/files.hpp"
#include "platform/os/win32/win.hpp"
#include "platform/window-shell/services/instance_channel.hpp"
#include "platform/window-shell/services/single_instance.hpp"

using Clock = std::chrono::steady_clock;

namespace shell {
namespace {

using os::win32::UniqueHandle;

os::Error win_error(const std::string& what, DWORD code = ::GetLastError()) {
  return os::fail(what + ": " + os::error_text(static_cast<int>(code)));
}

DWORD remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(left);
}

// The SID of a process's user; empty when it cannot be read.
std::vector<unsigned char> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  UniqueHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  std::vector<unsigned char> out(::GetLengthSid(sid));
  if (!::CopySid(static_cast<DWORD>(out.size()), out.data(), sid)) return {};
  return out;
}

bool same_user(DWORD pid, const std::vector<unsigned char>& mine) {
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return false;
  const auto theirs = token_user(process.get());
  return !theirs.empty() && ::EqualSid(const_cast<unsigned char*>(theirs.data()), const_cast<unsigned char*>(mine.data()));
}

std::wstring sid_text(const std::vector<unsigned char>& sid) {
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(const_cast<unsigned char*>(sid.data()), &text)) return {};
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

// Overlapped I/O with a deadline. 0: done; ERROR_TIMEOUT, ERROR_HANDLE_EOF for
// an early end, or the call's error.
DWORD finish_io(HANDLE h, OVERLAPPED& ov, BOOL started, Clock::time_point deadline, DWORD& done) {
  if (!started) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_IO_PENDING) return code;
    if (::WaitForSingleObject(ov.hEvent, remaining_ms(deadline)) != WAIT_OBJECT_0) {
      ::CancelIoEx(h, &ov);
      ::GetOverlappedResult(h, &ov, &done, TRUE);
      return ERROR_TIMEOUT;
    }
  }
  if (!::GetOverlappedResult(h, &ov, &done, FALSE)) return ::GetLastError();
  return 0;
}

DWORD read_exact(HANDLE h, char* out, std::size_t size, Clock::time_point deadline) {
  UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  while (size > 0) {
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD done = 0;
    const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
    const DWORD code = finish_io(h, ov, ::ReadFile(h, out, chunk, nullptr, &ov), deadline, done);
    if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return ERROR_HANDLE_EOF;
    if (code != 0) return code;
    if (done == 0) return ERROR_HANDLE_EOF;
    out += done;
    size -= done;
  }
  return 0;
}

DWORD write_all(HANDLE h, std::string_view data, Clock::time_point deadline) {
  UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  while (!data.empty()) {
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD done = 0;
    const DWORD chunk = data.size() > 65536 ? 65536 : static_cast<DWORD>(data.size());
    const DWORD code = finish_io(h, ov, ::WriteFile(h, data.data(), chunk, nullptr, &ov), deadline, done);
    if (code != 0) return code;
    data.remove_prefix(done);
  }
  return 0;
}

ReadEnd io_end(DWORD code) {
  if (code == 0) return ReadEnd::Done;
  if (code == ERROR_TIMEOUT) return ReadEnd::TimedOut;
  const bool closed = code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA ||
                      code == ERROR_PIPE_NOT_CONNECTED;
  return closed ? ReadEnd::Incomplete : ReadEnd::Failed;
}

ExactReader reader(HANDLE h, Clock::time_point deadline) {
  return [h, deadline](char* out, std::size_t size) { return io_end(read_exact(h, out, size, deadline)); };
}

AllWriter writer(HANDLE h, Clock::time_point deadline) {
  return [h, deadline](std::string_view data, std::string& error) {
    const DWORD code = write_all(h, data, deadline);
    const ReadEnd end = io_end(code);
    if (end == ReadEnd::Failed) error = os::error_text(static_cast<int>(code));
    return end;
  };
}

// The client closed its end: it gave up waiting.
bool client_gone(HANDLE pipe) {
  DWORD available = 0;
  return !::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) &&
         ::GetLastError() == ERROR_BROKEN_PIPE;
}

// A security descriptor that admits this user alone, and nobody else.
class UserOnly {
 public:
  bool make(const std::wstring& sid) {
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
    return ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                                  nullptr) != 0;
  }
  ~UserOnly() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  SECURITY_ATTRIBUTES* attributes() {
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
    return &attributes_;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

class SingleInstance::Impl {
 public:
  SingleInstanceOptions options;
  std::vector<unsigned char> user;
  std::wstring pipe_name;
  UniqueHandle mutex;
  UniqueHandle pipe;
  UniqueHandle stop;
  std::thread thread;
  std::thread::id owner_thread;
  bool owns_mutex = false;
  bool primary = false;

  ~Impl() { release(); }

  os::Status become_primary(UserOnly& security) {
    // The first instance of the name, or the name belongs to another program.
    pipe.reset(::CreateNamedPipeW(pipe_name.c_str(),
                                  PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                  4096, 4096, 0, security.attributes()));
    if (!pipe.valid()) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY) {
        return os::fail(os::win32::narrow(pipe_name) + ": held by another program");
      }
      return win_error(os::win32::narrow(pipe_name), code);
    }
    stop.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop.valid()) return win_error("CreateEvent");
    primary = true;
    return {};
  }

  // 0 with the pipe open in `out`; else the open's error.
  DWORD try_connect(UniqueHandle& out) {
    // SECURITY_IDENTIFICATION: whoever serves the pipe cannot act as us.
    HANDLE h = ::CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    out.reset(h);
    return 0;
  }

  // True once acknowledged; false when the owner closed the connection
  // without a word (it takes no more starts).
  os::Result<bool> hand_over(const SecondStart& self, Clock::time_point deadline, UniqueHandle& conn) {
    ULONG server = 0;
    if (!::GetNamedPipeServerProcessId(conn.get(), &server)) return win_error("GetNamedPipeServerProcessId");
    if (!same_user(server, user)) return os::fail(os::win32::narrow(pipe_name) + ": owned by another user");
    return send_instance_message(self, writer(conn.get(), deadline), reader(conn.get(), deadline),
                                 options.handover_timeout);
  }

  os::Error timeout_error() const {
    return os::fail("the running instance did not answer within " +
                    std::to_string(options.handover_timeout.count()) + " ms");
  }

  void serve(const Receiver& receiver) {
    UniqueHandle connected(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    for (;;) {
      OVERLAPPED ov{};
      ov.hEvent = connected.get();
      ::ResetEvent(connected.get());
      bool ready = ::ConnectNamedPipe(pipe.get(), &ov) != 0;
      if (!ready) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_PIPE_CONNECTED) {
          ready = true;
        } else if (code == ERROR_IO_PENDING) {
          const HANDLE waits[2] = {stop.get(), connected.get()};
          const DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
          if (which != WAIT_OBJECT_0 + 1) {
            ::CancelIoEx(pipe.get(), &ov);
            DWORD ignored = 0;
            ::GetOverlappedResult(pipe.get(), &ov, &ignored, TRUE);
            return;
          }
          DWORD ignored = 0;
          ready = ::GetOverlappedResult(pipe.get(), &ov, &ignored, FALSE) != 0 ||
                  ::GetLastError() == ERROR_PIPE_CONNECTED;
        } else if (code != ERROR_NO_DATA) {
          log_instance_refusal("listener stopped: " + os::error_text(static_cast<int>(code)));
          return;
        }
      }
      if (ready) {
        if (auto start = receive()) {
          answer(receiver(std::move(*start)));
        }
      }
      ::DisconnectNamedPipe(pipe.get());
      if (::WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0) return;
    }
  }

  std::optional<SecondStart> receive() {
    ULONG client = 0;
    if (!::GetNamedPipeClientProcessId(pipe.get(), &client)) {
      log_instance_refusal("refused a connection: no client process");
      return std::nullopt;
    }
    if (!same_user(client, user)) {
      log_instance_refusal("refused a connection from another user (process " + std::to_string(client) + ")");
      return std::nullopt;
    }
    auto start = read_instance_message(reader(pipe.get(), Clock::now() + options.read_timeout));
    // It reported failure already; taking it now would act on it all the same.
    if (start && client_gone(pipe.get())) {
      log_instance_refusal("dropped a start whose sender had stopped waiting");
      return std::nullopt;
    }
    return start;
  }

  // A declined start gets no answer: the sender waits for the channel.
  void answer(Reception reception) {
    const auto byte = instance_answer(reception);
    if (!byte) return;
    const auto deadline = Clock::now() + options.read_timeout;
    write_all(pipe.get(), std::string_view(&*byte, 1), deadline);
    // Disconnecting drops what the peer has not read yet: the answer stays
    // until the peer closes, or for the read time-out (FlushFileBuffers
    // would wait for ever on a peer that never reads).
    char rest = 0;
    read_exact(pipe.get(), &rest, 1, deadline);
  }

  // No more starts; the mutex stays, so a start that comes now finds no pipe
  // and waits for it.
  void stop_listening() {
    if (thread.joinable()) {
      if (thread.get_id() == std::this_thread::get_id()) os::die("SingleInstance released from its own listener");
      ::SetEvent(stop.get());
      thread.join();
    }
    pipe.reset();
  }

  void release() {
    stop_listening();
    primary = false;
    // A mutex is released by the thread that took it; closing the last
    // handle from any other thread gives it up as well.
    if (owns_mutex && owner_thread == std::this_thread::get_id()) ::ReleaseMutex(mutex.get());
    owns_mutex = false;
    mutex.reset();
    stop.reset();
  }
};

os::Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const SingleInstanceOptions& options,
                                                                   const SecondStart& self) {
  if (!is_valid_instance_identifier(options.identifier)) {
    return os::fail("not a valid application identifier for the instance channel: " + options.identifier);
  }
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->user = token_user(::GetCurrentProcess());
  const std::wstring sid = impl->user.empty() ? std::wstring() : sid_text(impl->user);
  if (sid.empty()) return win_error("reading this process's user");
  UserOnly security;
  if (!security.make(sid)) return win_error("making the channel's security descriptor");

  const std::wstring name = os::win32::widen(options.identifier) + L"." + sid + L".instance";
  impl->pipe_name = L"\\\\.\\pipe\\" + name;
  // Global: one owner per user across all of the user's sessions, as the
  // pipe's name is. Any user may make a mutex there; ours admits us alone.
  impl->mutex.reset(::CreateMutexW(security.attributes(), FALSE, (L"Global\\" + name).c_str()));
  if (!impl->mutex.valid()) {
    // Access denied: the name is taken by an object another user made.
    return win_error("the instance mutex " + os::win32::narrow(name));
  }

  // Answering is bounded by the hand-over time; an owner that is alive but
  // takes no starts (it is ending) is waited for longer.
  auto deadline = Clock::now() + options.handover_timeout;
  const auto takeover_deadline = Clock::now() + std::max(options.takeover_timeout, options.handover_timeout);
  for (;;) {
    const DWORD waited = ::WaitForSingleObject(impl->mutex.get(), 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      impl->owns_mutex = true;
      impl->owner_thread = std::this_thread::get_id();
      if (auto owned = impl->become_primary(security); !owned) return owned.error();
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
    }
    if (waited != WAIT_TIMEOUT) return win_error("the instance mutex");
    // The owner is alive; it may not have made its pipe yet, or serves another start.
    UniqueHandle conn;
    const DWORD code = impl->try_connect(conn);
    if (code == 0) {
      auto handed = impl->hand_over(self, std::min(deadline, Clock::now() + options.handover_timeout), conn);
      if (!handed) return handed.error();
      if (*handed) {
        impl->mutex.reset();
        return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
      }
      deadline = takeover_deadline;
    } else if (code == ERROR_FILE_NOT_FOUND) {
      // Alive without a pipe: starting up or ending.
      deadline = takeover_deadline;
    } else if (code != ERROR_PIPE_BUSY) {
      if (code == ERROR_ACCESS_DENIED) return os::fail(os::win32::narrow(impl->pipe_name) + ": owned by another user");
      return win_error(os::win32::narrow(impl->pipe_name), code);
    }
    if (Clock::now() >= deadline) {
      return deadline == takeover_deadline ? ending_error(options) : impl->timeout_error();
    }
    ::Sleep(10);
  }
}

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

bool SingleInstance::is_primary() const { return impl_->primary; }

void SingleInstance::listen(Receiver receiver) {
  if (!impl_->primary || impl_->thread.joinable()) return;
  impl_->thread = std::thread([impl = impl_.get(), receiver = std::move(receiver)] { impl->serve(receiver); });
}

void SingleInstance::stop_listening() { impl_->stop_listening(); }

void SingleInstance::release() { impl_->release(); }

}  // namespace shell
