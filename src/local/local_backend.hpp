// Supervision of the local backend program: finding it, starting it with its
// environment and a fresh token, waiting for its ready line, and stopping it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/folders.hpp"
#include "platform/os/process.hpp"
#include "platform/os/result.hpp"
#include "src/local/one_shot.hpp"

namespace tavo {

// How a start waits for its child's first answer. Without one the calling
// thread blocks; the program's main thread keeps its windows running instead.
class ReadyWait {
 public:
  enum class End { Arrived, TimedOut, Abandoned };
  virtual ~ReadyWait() = default;
  // Until `arrived` holds or `limit` passes; Abandoned when the program is
  // closing meanwhile.
  virtual End wait(const std::function<bool()>& arrived, std::chrono::milliseconds limit) = 0;
  // From the reader's thread once the answer is there, also after wait()
  // has returned.
  virtual void wake() = 0;
};

// The message of a start given up because the program is closing.
inline constexpr std::string_view START_ABANDONED = "Tavo is closing.";

// What a start needs of the application.
struct LocalContext {
  os::AppFolders folders;  // an empty local_data: the folder could not be determined
  bool safe_mode = false;  // the shell's SAFE_MODE
  // How long a start waits for a child's ready line (the backend's, and the
  // workspace node's).
  std::chrono::milliseconds ready_timeout = std::chrono::seconds(60);
  std::shared_ptr<ReadyWait> ready_wait;  // none: block the calling thread
};

// Hands the channel to the context's way of waiting; call before its sender starts.
template <class T>
void watch_channel(const LocalContext& context, OneShot<T>& channel) {
  if (auto wait = context.ready_wait) channel.on_change([wait] { wait->wake(); });
}

// The reader's first answer, or none after the ready time-out; `abandoned`
// when the program is closing and nothing came.
template <class T>
std::optional<T> wait_for_answer(const LocalContext& context, OneShot<T>& channel, bool& abandoned) {
  abandoned = false;
  if (!context.ready_wait) return channel.wait_for(context.ready_timeout);
  const auto end = context.ready_wait->wait([&] { return channel.settled(); }, context.ready_timeout);
  auto answer = channel.peek();
  abandoned = !answer && end == ReadyWait::End::Abandoned;
  return answer;
}

// A running local backend. It owns its child and stops it when destroyed; a
// stopped record is never restarted.
struct LocalBackend {
  std::string token;  // 64 lower-case hex characters
  std::mutex child_mutex;
  std::optional<os::Child> child;  // empty after the first stop
  std::uint16_t port = 0;

  LocalBackend() = default;
  LocalBackend(const LocalBackend&) = delete;
  LocalBackend& operator=(const LocalBackend&) = delete;
  ~LocalBackend();
};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view BACKEND_PROGRAM_VAR = "TAVO_LOCAL_BACKEND";
inline constexpr std::string_view LOCAL_DATA_FOLDER = "local";

// The path in TAVO_LOCAL_BACKEND when it names an existing entry, else the
// program in the resource folder when it exists. Asked afresh at every call.
std::optional<std::filesystem::path> find_backend_program(const os::AppFolders& folders);

// 64 lower-case hexadecimal characters from the OS random source.
std::string new_token();

// The Local Mode data folder, the backend's working folder.
std::filesystem::path local_data_folder(const os::AppFolders& folders);

// The changes to Tavo's own environment that the backend gets, as the
// variables to set and the variables to remove.
struct EnvChanges {
  EnvPairs set;
  std::vector<std::string> remove;
};
EnvChanges backend_environment(std::int64_t parent_pid, const std::string& token,
                               const std::filesystem::path& data_folder, const EnvPairs& extra,
                               bool safe_mode);

// Starts the backend and blocks until it is ready, has failed or the ready
// time-out has passed. A failure leaves no child running.
os::Result<std::unique_ptr<LocalBackend>> start_local_backend(const LocalContext& context,
                                                              const EnvPairs& extra = {});

// The reader thread's body: sends the port from the ready line, or a message.
// A bad line's message holds the whole line; the starter masks the token in it
// and shortens it before anyone sees it.
void read_ready_line(std::unique_ptr<os::InputPipe> pipe, OneShotPtr<os::Result<std::uint16_t>> sender);

// Kills the child and waits for it; does nothing when it was stopped already.
void stop_local_backend(LocalBackend& backend);

// Kills a child held in a slot and waits for it; shared by the backend and the
// workspace node.
void stop_child_slot(std::mutex& mutex, std::optional<os::Child>& slot);

}  // namespace tavo
