// Child processes: started by full path with an argument vector (never through
// a shell or a search path), with an environment derived from ours, and owned
// by a record that stops the child when it is destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/os_error.hpp"
#include "platform/os/result.hpp"

namespace os {

enum class StdinMode { Null, Pipe };

struct ProcessOptions {
  std::filesystem::path program;            // full path; no search path is used
  std::vector<std::string> args;            // arguments after the program name
  std::optional<std::filesystem::path> working_dir;
  std::vector<std::pair<std::string, std::string>> env_add;  // set or replace
  std::vector<std::string> env_remove;      // removed from what the child inherits
  StdinMode stdin_mode = StdinMode::Null;
  bool capture_stdout = true;               // else inherited
  // The child is killed when this process ends in any way, a crash included
  // (on Windows every child is, through its job). What the child starts in
  // turn is never ended with it, on either system. On Linux this follows the
  // starting thread: start such children from a thread that lives as long as
  // the process.
  bool end_with_parent = false;
  bool null_stderr = false;                 // standard error to the null device, else inherited
};

struct ExitStatus {
  int code = 0;          // exit code, or the signal number when signalled;
                         // -1 when someone else collected the child's status
  bool signalled = false;
};

// The read end of a child's standard output. It can be moved to a reader
// thread; it reports end of file once the child has closed its end (which a
// kill does).
class InputPipe {
 public:
  class Impl;
  explicit InputPipe(std::unique_ptr<Impl> impl);
  ~InputPipe();
  InputPipe(InputPipe&&) noexcept;
  InputPipe& operator=(InputPipe&&) noexcept;

  // One line without its "\n" (a trailing "\r" is removed too); nothing at end
  // of file or on a read error. A line longer than max_len is cut to max_len
  // bytes and the rest of it is read and dropped.
  std::optional<std::string> read_line(std::size_t max_len = 64 * 1024);
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

class Child {
 public:
  class Impl;
  static Result<Child> start(const ProcessOptions& options);

  Child();
  ~Child();  // kill_and_wait() when still running
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;

  bool valid() const;
  std::int64_t pid() const;

  // Standard output, once; empty when it was not captured or already taken.
  std::unique_ptr<InputPipe> take_stdout();

  // Whether the child's standard input is a pipe of ours that is still open.
  bool has_stdin() const;
  Status write_stdin(std::string_view data);
  void close_stdin();

  // The exit status once the child has ended; nothing while it runs.
  std::optional<ExitStatus> try_wait();
  ExitStatus wait();
  // Waits at most `timeout`; nothing when the child still runs.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
  // Kills the child (when it still runs) and reaps it.
  void kill_and_wait();

 private:
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether a process with this id still exists (used by tests to see that a
// child is gone).
bool process_exists(std::int64_t pid);

// A program started with administrator rights after the user agreed (Windows'
// elevation prompt). Its streams are not ours, it is not in our job, and
// dropping the record leaves it running; terminate() stops it.
class ElevatedProcess {
 public:
  class Impl;
  ElevatedProcess();
  explicit ElevatedProcess(std::unique_ptr<Impl> impl);
  ~ElevatedProcess();
  ElevatedProcess(ElevatedProcess&&) noexcept;
  ElevatedProcess& operator=(ElevatedProcess&&) noexcept;

  bool valid() const;
  std::int64_t pid() const;
  // The exit code once it has ended; nothing while it runs (or when the wait
  // itself fails).
  std::optional<int> try_wait();
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  int wait();
  // Ends it with exit code 1 without waiting; failures are ignored.
  void terminate();

 private:
  std::unique_ptr<Impl> impl_;
};

class HeldFile;

// Starts `program` elevated with `args` (quoted for its command line), in a
// hidden window. Fails when the user refuses, and on systems without
// elevation. With `image`, `program` is that held file: every folder on its
// path is held while it starts, and a process that turns out to run another
// file is ended at once and the start fails. An elevated start cannot be
// suspended, so when this process already has the rights it would give, the
// program is started directly, suspended, and runs only once it is checked.
// A failure the system reported carries its code; one of ours (a held file
// that could not be kept in place or turned out not to be what started) has
// the code 0.
Result<ElevatedProcess, OsError> start_elevated(const std::filesystem::path& program,
                                                const std::vector<std::string>& args, const HeldFile* image = nullptr);


}  // namespace os
