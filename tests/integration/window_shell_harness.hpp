// Runs an App on the headless backend on its own thread, records its run
// events, and ends it when the test is done.
#pragma once

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/window-shell/headless/headless.hpp"

namespace shell::testing {

class Harness {
 public:
  std::shared_ptr<headless::HeadlessBackend> backend = std::make_shared<headless::HeadlessBackend>();
  std::unique_ptr<App> app;

  Builder builder() { return Builder(backend); }

  // Builds and starts the loop; a build error fails the test.
  void start(Builder& builder, AppConfig config, std::vector<std::string> args = {"program"}) {
    auto built = builder.build(std::move(config), std::move(args));
    if (!built) os::die("build failed: " + built.error().message);
    app = std::move(built.value());
    start_built();
  }
  void start_built() {
    loop_ = std::thread([this] {
      int code = app->run([this](App&, const RunEvent& e) {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
      });
      code_.set_value(code);
    });
    backend->wait_until_running();
    // Runs after setup, or inside the nested loop of a dialog that setup holds open.
    backend->sync([] {});
  }
  // The exit code, once the loop has ended (bounded wait).
  std::optional<int> wait_exit() {
    if (exit_.wait_for(headless::HeadlessBackend::timeout()) != std::future_status::ready) return std::nullopt;
    if (loop_.joinable()) loop_.join();
    return exit_.get();
  }
  std::vector<RunEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  ~Harness() {
    if (loop_.joinable()) {
      backend->quit();
      loop_.join();
    }
  }

 private:
  std::thread loop_;
  std::mutex mutex_;
  std::vector<RunEvent> events_;
  std::promise<int> code_;
  std::future<int> exit_ = code_.get_future();
};

}  // namespace shell::testing
