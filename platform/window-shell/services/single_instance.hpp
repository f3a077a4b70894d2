// One running instance per user and application identifier. The first start
// owns a per-user channel; a later start hands its arguments and working
// folder over that channel and ends. POSIX: a Unix socket in a private folder
// of the user's runtime folder, guarded by a lock file; Win32: a named pipe
// guarded by a mutex, both named for the user.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/result.hpp"

namespace shell {

// What a second start delivers: its arguments (program path first) and its
// working folder.
struct SecondStart {
  std::vector<std::string> args;
  std::string working_dir;
};

// Largest message body a running instance accepts; longer ones are refused.
inline constexpr std::size_t MAX_INSTANCE_MESSAGE = 1024 * 1024;

// The wire form: a 4-byte big-endian length, then a JSON object
// {"args":[…],"cwd":"…"}. Invalid UTF-8 is replaced, never sent raw.
std::string encode_instance_message(const SecondStart& start);
// Reads a message body (without the length prefix). Anything but the exact
// shape above is an error.
os::Result<SecondStart> decode_instance_message(std::string_view body);

struct SingleInstanceOptions {
  // Names the channel; letters, digits, '.', '-' and '_' only.
  std::string identifier;
  // How long a second start waits for the running instance to accept and
  // acknowledge its message.
  std::chrono::milliseconds handover_timeout{5000};
  // How long a start waits while the owner is alive but takes no starts (it
  // is ending): once it has gone, this start becomes the owner.
  std::chrono::milliseconds takeover_timeout{60000};
  // How long the running instance waits for a connected peer's message.
  std::chrono::milliseconds read_timeout{2000};
  // Folder of the channel; none: <runtime folder>/<identifier>. POSIX only.
  std::optional<std::filesystem::path> folder;
};

// What the running instance does with a start it has read.
enum class Reception {
  Taken,     // in its queue: the sender is acknowledged and ends
  Full,      // its queue is full: the sender is told so and fails
  Declined,  // it takes no more starts (it is ending): the sender gets no
             // answer and waits to own the channel itself
};

class SingleInstance {
 public:
  class Impl;
  using Receiver = std::function<Reception(SecondStart)>;

  // Claims the channel. When another process of this user owns it, `self` is
  // handed to that process and the result is a SingleInstance with
  // is_primary() false; the caller then ends. Failure: the folder cannot be
  // made safe, the owner's queue is full, or the owner did not acknowledge
  // in time (nor, when it was ending, give the channel up in time).
  static os::Result<std::unique_ptr<SingleInstance>> claim(const SingleInstanceOptions& options,
                                                            const SecondStart& self);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool is_primary() const;
  // The primary starts listening; `receiver` is called on the listener
  // thread, once per accepted message, and its reception is the sender's
  // answer. It must not wait for anything: senders wait on it in turn.
  // Refused peers and bad messages are logged to standard error; a sender
  // that has given up by the time its message is read is not offered.
  void listen(Receiver receiver);
  // Takes no more starts but keeps the channel: a start that comes now waits
  // until release() and then owns it.
  void stop_listening();
  // Stops listening and gives the channel up (before a restart, so that the
  // new process becomes the owner). Also done by the destructor.
  void release();

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The identifier rule of the channel name, shared by the backends.
bool is_valid_instance_identifier(std::string_view identifier);

}  // namespace shell
