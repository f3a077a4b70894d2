/*
 * Installs a terminate handler that reports the escaped exception in one line and ends through
 * die().
 */
#include "platform/os/uncaught.hpp"

#include <exception>
#include <string>
#include <utility>

#include "platform/os/result.hpp"

namespace os {
namespace {

std::string& program_name() {
  static std::string name;
  return name;
}

[[noreturn]] void stop() {
  std::string what = "terminated without an exception";
  // Null when std::terminate was reached without an exception, as when a joinable std::thread is
  // destroyed; the default text then stays.
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "an exception of unknown type";
    }
  }
  // One line, whatever the text holds.
  for (char& c : what) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  die(program_name() + " stopped: " + what);
}

}  // namespace

void stop_on_uncaught_exceptions(std::string program) {
  // Set before the handler, which reads it.
  program_name() = std::move(program);
  std::set_terminate(stop);
}

}  // namespace os
