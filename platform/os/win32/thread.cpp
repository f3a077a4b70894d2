/*
 * Runs a function on a new thread with a chosen stack size and blocks until it has finished.
 */
#include "platform/os/thread.hpp"

#include <windows.h>

#include "platform/os/files.hpp"
#include "platform/os/win32/win.hpp"

namespace os {
namespace {

DWORD WINAPI thread_main(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn) {
  // The thread gets a pointer to the local `fn`, which stays alive because this function waits for
  // the thread; `stack_bytes` is the reserved size, not the committed one.
  win32::UniqueHandle thread(
      ::CreateThread(nullptr, stack_bytes, thread_main, &fn, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread.valid()) return fail(last_error_text());
  if (::WaitForSingleObject(thread.get(), INFINITE) != WAIT_OBJECT_0) die("joining a thread failed: " + last_error_text());
  return {};
}

}  // namespace os
