// What each system's half of the OS layer provides behind os::InputPipe,
// os::Child and os::ElevatedProcess (not part of the interface); the public
// classes forward to these once, in the portable sources.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/process.hpp"

namespace os {

// Splits what the pipe gives into lines; each system supplies the reads.
class InputPipe::Impl {
 public:
  virtual ~Impl() = default;
  std::optional<std::string> read_line(std::size_t max_len);
  void close();

 protected:
  // At most `size` bytes into `chunk`, waiting for at least one; 0 at end of
  // file, on an error and once closed.
  virtual std::size_t read_chunk(char* chunk, std::size_t size) = 0;
  virtual void close_pipe() = 0;

 private:
  bool fill();
  void compact();

  std::string buffer_;
  std::size_t scan_ = 0;  // start of the unread part of buffer_
  bool eof_ = false;
};

// A started child; destroying it kills and reaps the child.
class Child::Impl {
 public:
  virtual ~Impl() = default;
  virtual std::int64_t pid() const = 0;
  virtual std::unique_ptr<InputPipe> take_stdout() = 0;
  virtual bool has_stdin() = 0;
  virtual Status write_stdin(std::string_view data) = 0;
  virtual void close_stdin() = 0;
  virtual std::optional<ExitStatus> try_wait() = 0;
  virtual ExitStatus wait() = 0;
  virtual std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout) = 0;
  virtual void kill_and_wait() = 0;
};

class ElevatedProcess::Impl {
 public:
  virtual ~Impl() = default;
  virtual std::int64_t pid() const = 0;
  // The exit code once it has ended within `timeout`; nothing otherwise.
  virtual std::optional<int> wait_for(std::chrono::milliseconds timeout) = 0;
  virtual void terminate() = 0;
};

}  // namespace os
