/*
 * Reports a refused thread as false, for callers that can go on without it, and ends the program
 * when a poller can't start.
 */
#include "src/local/poller.hpp"

#include <system_error>
#include <thread>

#include "platform/os/result.hpp"

namespace tavo {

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
