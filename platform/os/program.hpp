// Programs we start but do not own: an installer, an uninstaller, a program
// handed over to the user. They get our standard streams and environment
// (plus additions) and run on when the record is dropped, unlike os::Child,
// whose program ends with its record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/os_error.hpp"
#include "platform/os/result.hpp"

namespace os {

class HeldFile;

struct ProgramOptions {
  std::filesystem::path program;  // full path; no search path is used
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env_add;  // set or replace
  // wait() also waits for the programs it starts, for an uninstaller that
  // reruns itself from a temporary copy and ends at once. Windows only (a
  // job object that does not end them when we end); elsewhere wait() waits
  // for the program alone.
  bool wait_for_descendants = false;
  // When set, `program` is this held file and nothing else may start: on
  // Windows the new process is checked to run it before it runs (the start
  // fails otherwise); on POSIX it is started from the held descriptor.
  const HeldFile* image = nullptr;
};

class Program {
 public:
  class Impl;
  static Result<Program, OsError> start(const ProgramOptions& options);

  Program();
  ~Program();  // leaves the program running
  Program(Program&&) noexcept;
  Program& operator=(Program&&) noexcept;

  bool valid() const;
  std::int64_t pid() const;
  // The exit code once it has ended (128 + the signal number when a signal
  // ended it); nothing while it runs. Never waits.
  std::optional<std::uint32_t> try_wait();
  Result<std::uint32_t, OsError> wait();
  // Ends it without waiting; failures are ignored.
  void terminate();

 private:
  explicit Program(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace os
