/*
 * Runs a function on a pthread with a chosen stack size and joins it before returning.
 */
#include "platform/os/thread.hpp"

#include <pthread.h>

#include <cstring>

#include "platform/os/files.hpp"

namespace os {

namespace {

void* thread_main(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(error_text(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // fn is this call's own parameter; the join below keeps it alive while the thread uses it. A
  // refused stack size skips the creation.
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &fn);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(error_text(rc));
  if (int join = pthread_join(thread, nullptr); join != 0) die("joining a thread failed: " + error_text(join));
  return {};
}

}  // namespace os
