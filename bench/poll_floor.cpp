// The least that Local Mode's three pollers can cost: the same requests at
// the same intervals, each on a fresh plain socket closed by the backend,
// the answer read whole and parsed, and nothing else (no windows, no
// main-thread work). Floor (c) of two_views.c runs these beside its views.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "plain_request.hpp"

namespace {

struct Poll {
  const char* path;
  std::chrono::milliseconds interval;
};

constexpr Poll POLLS[] = {
    {"/api/operator/desktop/overlay", std::chrono::milliseconds(1000)},
    {"/api/workspaces/preview/windows", std::chrono::milliseconds(1000)},
    {"/api/browser-sidecar/shell/windows", std::chrono::milliseconds(250)},
};

// The answers are looked at, as the pollers do, and the compiler may not drop that.
std::atomic<unsigned> OBJECTS{0};

// One request; the parsed answer, or a discarded value when anything failed.
nlohmann::json request(const sockaddr_in& address, const std::string& text) {
  auto answer = plain_request(address, text);
  if (!answer) return nlohmann::json::value_t::discarded;
  auto end = answer->find("\r\n\r\n");
  auto space = answer->find(' ');
  if (end == std::string::npos || space == std::string::npos || space + 1 >= end || (*answer)[space + 1] != '2') {
    return nlohmann::json::value_t::discarded;
  }
  return nlohmann::json::parse(answer->begin() + static_cast<std::ptrdiff_t>(end + 4), answer->end(), nullptr, false);
}

void poll_for_ever(Poll poll, std::uint16_t port, std::string token) {
  const sockaddr_in address = loopback(port);
  const std::string text = std::string("GET ") + poll.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nX-Tavo-Shell: " + token +
                           "\r\nX-Requested-With: tavo\r\nContent-Type: application/json\r\n"
                           "Content-Length: 0\r\nConnection: close\r\n\r\n";
  for (;;) {
    if (request(address, text).is_object()) OBJECTS.fetch_add(1, std::memory_order_relaxed);
    std::this_thread::sleep_for(poll.interval);
  }
}

}  // namespace

extern "C" void start_poll_floor(unsigned port, const char* token) {
  for (const Poll& poll : POLLS) {
    std::thread(poll_for_ever, poll, static_cast<std::uint16_t>(port), std::string(token)).detach();
  }
}
