// A thread with a stack of a chosen size, run to its end before the caller
// goes on. std::thread cannot set the stack size.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/os/result.hpp"

namespace os {

// Runs fn on a new thread whose stack is `stack_bytes` and waits for it.
// Fails with the system's message when the thread cannot be created; then
// fn has not run.
Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn);

}  // namespace os
