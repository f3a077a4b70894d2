#include "src/lib/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "platform/os/environment.hpp"
#include "platform/os/result.hpp"
#include "platform/os/thread.hpp"
#include "platform/window-shell/gtk/gtk_backend.hpp"
#include "src/lib/app_context.hpp"
#include "src/lib/main_window.hpp"
#include "src/lib/page_store.hpp"
#include "src/lib/setup_app.hpp"

namespace tavo {

int start_program(int argc, char** argv) { run(os::process_args(argc, argv)); }

void run(std::vector<std::string> args) {
  shell::Builder builder = make_builder(shell::make_gtk_backend());

  // The configuration is one large record: it is built on a thread with a
  // stack of its own rather than on the main thread's.
  std::optional<AppContext> context;
  std::optional<std::string> failure;
  auto started = os::run_on_thread_with_stack(CONTEXT_STACK_BYTES, [&] {
    try {
      context.emplace(build_context(PAGE_STORE));
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
  });
  if (!started) os::die("unable to create thread with 8MiB stack: " + started.error().message);
  if (!context) os::die("Tavo's generated configuration failed while it was being created: " + failure.value_or(""));

  auto app = builder.build(std::move(context->config), std::move(args));
  if (!app) os::die("error while building Tavo: " + app.error().message);
  const int code = (*app)->run(on_run_event);
  // The exit hook has stopped the children by now. The update and polling
  // threads are detached and hold the App: destroying it, or running static
  // destructors under them, would pull their state away mid-call. End here.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace tavo
