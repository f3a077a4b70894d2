#include "platform/window-shell/services/desktop_services.hpp"

#include <system_error>

#include "platform/os/folders.hpp"
#include "platform/os/utf8.hpp"
#include "platform/window-shell/core.hpp"
#include "platform/window-shell/services/autostart_entry.hpp"
#include "platform/window-shell/services/single_instance.hpp"
#include "platform/window-shell/services/window_state_service.hpp"

namespace shell {
namespace {

class DesktopAutostart final : public AutostartService {
 public:
  explicit DesktopAutostart(AutostartOptions options) : entry_(std::move(options)) {}
  os::Result<bool> is_enabled() const override { return entry_.is_enabled(); }
  os::Status enable() override { return entry_.enable(); }
  os::Status disable() override { return entry_.disable(); }

 private:
  AutostartEntry entry_;
};

std::string working_folder() {
  std::error_code ec;
  auto folder = std::filesystem::current_path(ec);
  return ec ? std::string() : os::path_to_utf8(folder);
}

os::Status start_single_instance(App& app, SecondInstanceHandler handler) {
  SingleInstanceOptions options;
  options.identifier = app.config().identity.identifier;
  auto claimed = SingleInstance::claim(options, SecondStart{app.args(), working_folder()});
  if (!claimed) return claimed.error();
  auto& core = app.core();
  if (!(*claimed)->is_primary()) {
    // Handed over: this start ends before any window exists.
    core.handed_over = true;
    return {};
  }
  core.instance = std::move(*claimed);
  App* target = &app;
  auto queue = core.starts;
  // The listener only queues: it answers at once, whatever the main thread
  // is doing, and a start that cannot be queued is told so.
  core.instance->listen([target, queue, handler = std::move(handler)](SecondStart start) {
    const Reception reception = queue->offer(std::move(start));
    if (reception != Reception::Taken) return reception;
    // One run per start taken, each taking the oldest: they run in order,
    // and under the hold rule (setup or a blocking dialog has the main thread).
    (void)target->post_to_main([target, queue, handler] {
      auto next = queue->take();
      if (next && handler) handler(*target, std::move(next->args), std::move(next->working_dir));
    });
    return Reception::Taken;
  });
  return {};
}

os::Status start_window_state(App& app, const WindowStateOptions& options) {
#ifdef _WIN32
  // A backslash separates too, and a colon names a drive or a file's stream.
  constexpr const char* SEPARATORS = "/\\:";
#else
  constexpr const char* SEPARATORS = "/";
#endif
  if (options.file_name.empty() || options.file_name.find_first_of(SEPARATORS) != std::string::npos ||
      options.file_name == "." || options.file_name == "..") {
    return os::fail("not a file name for the window state: " + options.file_name);
  }
  app.core().window_state = std::make_shared<WindowStateService>(app.backend(), options, app.paths().roaming_data);
  return {};
}

os::Result<std::shared_ptr<AutostartService>> start_autostart(App& app, const std::vector<std::string>& launch_args) {
  const auto& identity = app.config().identity;
  if (!is_valid_instance_identifier(identity.identifier)) {
    return os::fail("not a valid application identifier for the autostart entry: " + identity.identifier);
  }
  AutostartOptions options{identity.identifier, identity.product_name, os::executable_path(), launch_args, {}};
  return std::shared_ptr<AutostartService>(std::make_shared<DesktopAutostart>(std::move(options)));
}

}  // namespace

ServiceHooks desktop_service_hooks() {
  ServiceHooks hooks;
  hooks.single_instance = start_single_instance;
  hooks.window_state = start_window_state;
  hooks.autostart = start_autostart;
  return hooks;
}

}  // namespace shell
