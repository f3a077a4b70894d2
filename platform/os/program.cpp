/*
 * Forwards Program calls to the platform's Impl. A record without one, default-built or
 * moved-from, reports pid 0 and no exit code, ignores terminate() and fails wait() with code 0.
 */
#include "platform/os/program.hpp"

#include "platform/os/detail/program.hpp"

namespace os {

Program::Program() = default;
Program::Program(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Program::~Program() = default;
Program::Program(Program&&) noexcept = default;
Program& Program::operator=(Program&&) noexcept = default;

bool Program::valid() const { return impl_ != nullptr; }
std::int64_t Program::pid() const { return impl_ ? impl_->pid() : 0; }
std::optional<std::uint32_t> Program::try_wait() { return impl_ ? impl_->try_wait() : std::nullopt; }
Result<std::uint32_t, OsError> Program::wait() {
  if (!impl_) return OsError{0, "no program"};
  // Blocks until the program ends or the wait fails.
  return impl_->wait();
}
void Program::terminate() {
  if (impl_) impl_->terminate();
}

}  // namespace os
