/*
 * Reads lines from a child's output and forwards Child and ElevatedProcess calls to their platform
 * Impl. read_line() takes bytes from buffer_, where scan_ marks the first unread one; fill()
 * appends more through read_chunk(), and compact() drops what was read. On an empty record,
 * default-built or moved-from, wait() stops the program and write_stdin() fails, while the other
 * calls give nothing, false or 0, or do nothing.
 */
#include "platform/os/process.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/os/detail/process.hpp"

namespace os {

// ---------------------------------------------------------------- InputPipe

std::optional<std::string> InputPipe::Impl::read_line(std::size_t max_len) {
  // One byte beyond the cap tells a cut line from one that ends in "\r".
  const std::size_t keep = max_len == SIZE_MAX ? max_len : max_len + 1;
  std::string line;
  bool dropped = false;
  // Keeps what still fits and notes whether anything was lost, so an overlong line costs no more
  // memory than the cap.
  auto take = [&](std::string_view part) {
    const std::size_t room = keep - std::min(keep, line.size());
    if (part.size() > room) dropped = true;
    line.append(part.substr(0, room));
  };
  auto finish = [&]() {
    // With max_len 3, "abc\r" fits the 4 kept bytes and becomes "abc". "ab\rcd" is cut to "ab\rc"
    // with dropped set, so no "\r" is taken for a line end, and the resize leaves "ab\r".
    if (!dropped && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > max_len) line.resize(max_len);
    return line;
  };
  bool any = false;
  for (;;) {
    const auto nl = buffer_.find('\n', scan_);
    if (nl != std::string::npos) {
      take(std::string_view(buffer_).substr(scan_, nl - scan_));
      scan_ = nl + 1;
      compact();
      return finish();
    }
    // Remembers that the line has begun, so a last line without "\n" is returned at end of file,
    // and nothing only on the call after it.
    if (scan_ < buffer_.size()) any = true;
    take(std::string_view(buffer_).substr(scan_));
    buffer_.clear();
    scan_ = 0;
    if (eof_ || !fill()) {
      if (any) return finish();
      return std::nullopt;
    }
  }
}

// Setting eof_ keeps read_line() from reading the closed pipe. Lines already in buffer_ can still
// be read.
void InputPipe::Impl::close() {
  close_pipe();
  eof_ = true;
}

// Reads more into the buffer; false at end of file or on an error.
bool InputPipe::Impl::fill() {
  char chunk[16 * 1024];
  const std::size_t n = read_chunk(chunk, sizeof chunk);
  if (n == 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(chunk, n);
  return true;
}

// Erasing moves the unread rest to the front, so it waits until more than 4096 bytes are used up
// instead of happening for every short line. A fully read buffer is just cleared.
void InputPipe::Impl::compact() {
  if (scan_ >= buffer_.size()) {
    buffer_.clear();
    scan_ = 0;
  } else if (scan_ > 4096) {
    buffer_.erase(0, scan_);
    scan_ = 0;
  }
}

InputPipe::InputPipe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, not in the header, because unique_ptr needs the complete Impl to delete it.
InputPipe::~InputPipe() = default;
InputPipe::InputPipe(InputPipe&&) noexcept = default;
InputPipe& InputPipe::operator=(InputPipe&&) noexcept = default;

std::optional<std::string> InputPipe::read_line(std::size_t max_len) {
  if (!impl_) return std::nullopt;
  return impl_->read_line(max_len);
}

void InputPipe::close() {
  if (impl_) impl_->close();
}

// -------------------------------------------------------------------- Child

Child::Child() = default;
Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::~Child() = default;
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

bool Child::valid() const { return impl_ != nullptr; }
std::int64_t Child::pid() const { return impl_ ? impl_->pid() : 0; }

std::unique_ptr<InputPipe> Child::take_stdout() { return impl_ ? impl_->take_stdout() : nullptr; }

bool Child::has_stdin() const { return impl_ && impl_->has_stdin(); }

Status Child::write_stdin(std::string_view data) {
  if (!impl_) return fail("no child process");
  return impl_->write_stdin(data);
}

void Child::close_stdin() {
  if (impl_) impl_->close_stdin();
}

std::optional<ExitStatus> Child::try_wait() {
  if (!impl_) return std::nullopt;
  return impl_->try_wait();
}

ExitStatus Child::wait() {
  if (!impl_) die("Child::wait() on an empty record");
  return impl_->wait();
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds timeout) {
  if (!impl_) return std::nullopt;
  return impl_->wait_for(timeout);
}

void Child::kill_and_wait() {
  if (impl_) impl_->kill_and_wait();
}

// ---------------------------------------------------------- ElevatedProcess

ElevatedProcess::ElevatedProcess() = default;
ElevatedProcess::ElevatedProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ElevatedProcess::~ElevatedProcess() = default;
ElevatedProcess::ElevatedProcess(ElevatedProcess&&) noexcept = default;
ElevatedProcess& ElevatedProcess::operator=(ElevatedProcess&&) noexcept = default;

bool ElevatedProcess::valid() const { return impl_ != nullptr; }
std::int64_t ElevatedProcess::pid() const { return impl_ ? impl_->pid() : 0; }

// A zero timeout makes this a look without waiting.
std::optional<int> ElevatedProcess::try_wait() { return wait_for(std::chrono::milliseconds(0)); }

std::optional<int> ElevatedProcess::wait_for(std::chrono::milliseconds timeout) {
  if (!impl_) return std::nullopt;
  return impl_->wait_for(timeout);
}

int ElevatedProcess::wait() {
  if (!impl_) die("ElevatedProcess::wait() on an empty record");
  for (;;) {
    // An empty answer does not count as an end, so the wait starts again until there is a code.
    if (auto code = wait_for(std::chrono::milliseconds::max())) return *code;
  }
}

void ElevatedProcess::terminate() {
  if (impl_) impl_->terminate();
}

}  // namespace os
