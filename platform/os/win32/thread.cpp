#include "platform/os/thread.hpp"

#include <windows.h>

#include "platform/os/files.hpp"

namespace os {

namespace {

DWORD WINAPI thread_main(LPVOID arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn) {
  // The size is the reserve, not the first commit.
  HANDLE thread = CreateThread(nullptr, stack_bytes, thread_main, &fn, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return fail(last_error_text());
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace os
