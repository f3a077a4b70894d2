#include "src/lib/shell_state.hpp"

#include <mutex>

#include "src/lib/safe_mode.hpp"
#include "src/local/local_windows.hpp"

namespace tavo {

namespace {

// Waits on the main thread with its loop running. The reader thread may wake
// it after the App is gone, so it reaches the App only while a wait is on.
class MainLoopWait final : public ReadyWait {
 public:
  explicit MainLoopWait(shell::App& app) : app_(&app) {}

  End wait(const std::function<bool()>& arrived, std::chrono::milliseconds limit) override {
    {
      std::lock_guard lock(mutex_);
      ++waiting_;
    }
    const shell::WaitEnd end = app_->wait_on_main(arrived, limit);
    {
      std::lock_guard lock(mutex_);
      --waiting_;
    }
    switch (end) {
      case shell::WaitEnd::Done: return End::Arrived;
      case shell::WaitEnd::TimedOut: return End::TimedOut;
      case shell::WaitEnd::Exiting: break;
    }
    return End::Abandoned;
  }

  void wake() override {
    std::lock_guard lock(mutex_);
    if (waiting_ > 0) app_->wake_main();
  }

 private:
  shell::App* app_;
  std::mutex mutex_;
  int waiting_ = 0;
};

}  // namespace

os::AppFolders app_folders(const shell::App& app) {
  const auto& paths = app.paths();
  return os::AppFolders{paths.local_data, paths.roaming_data, paths.resource};
}

LocalModeState& local_mode(shell::App& app) {
  auto state = app.state<LocalModeState>();
  if (!state) {
    state = std::make_shared<LocalModeState>();
    state->context.folders = app_folders(app);
    app.manage(state);
    install_local_windows(app, *state);
  }
  if (!state->context.ready_wait) state->context.ready_wait = std::make_shared<MainLoopWait>(app);
  return *state;
}

os::Result<std::string> start_local(shell::App& app) {
  LocalModeState& state = local_mode(app);
  // Safe mode is settled before the first backend can start; read it at
  // every start rather than when the state was made.
  state.context.safe_mode = SAFE_MODE.load();
  return start_local(state);
}

void stop_local_children(shell::App& app) {
  if (auto state = app.state<LocalModeState>()) stop_local_children(*state);
}

}  // namespace tavo
