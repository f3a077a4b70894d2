#include "src/local/poller.hpp"

#include <system_error>
#include <thread>

#include "platform/os/result.hpp"

namespace tavo {

void wait_within(std::optional<std::future<void>>& future, std::chrono::milliseconds limit) {
  if (future) (void)future->wait_for(limit);
}

bool run_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void spawn_poller_thread(std::function<void()> body) {
  if (!run_detached(std::move(body))) os::die("failed to spawn thread");
}

}  // namespace tavo
