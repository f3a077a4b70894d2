#include "src/local/poller.hpp"

#include <system_error>
#include <thread>

#include "platform/os/result.hpp"

namespace tavo {

void wait_within(std::optional<std::future<void>>& future, std::chrono::milliseconds limit) {
  if (future) (void)future->wait_for(limit);
}

void spawn_poller_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    os::die("failed to spawn thread");
  }
}

}  // namespace tavo
