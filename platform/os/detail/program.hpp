// What each system's half of the OS layer provides behind os::Program (not
// part of the interface).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/os/program.hpp"

namespace os {

// A started program; destroying it leaves the program running.
class Program::Impl {
 public:
  virtual ~Impl() = default;
  virtual std::int64_t pid() const = 0;
  virtual std::optional<std::uint32_t> try_wait() = 0;
  virtual Result<std::uint32_t, OsError> wait() = 0;
  virtual void terminate() = 0;
};

}  // namespace os
