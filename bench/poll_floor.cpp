// The least that Local Mode's three pollers can cost: the same requests at
// the same intervals, each on a fresh plain socket closed by the backend,
// the answer read whole and parsed, and nothing else (no windows, no
// main-thread work). Floor (c) of two_views.c runs these beside its views.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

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

timeval seconds(int s) { return timeval{s, 0}; }

// One request; the parsed answer, or a discarded value when anything failed.
nlohmann::json request(const sockaddr_in& address, const std::string& text) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nlohmann::json::value_t::discarded;
  // Linux applies the send limit to connect: the 2 s connect and 3 s read limits.
  timeval connect_limit = seconds(2), read_limit = seconds(3);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &connect_limit, sizeof connect_limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);
  std::string answer;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  char buffer[8192];
  while (ok) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) ok = false;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto end = answer.find("\r\n\r\n");
  auto space = answer.find(' ');
  if (!ok || end == std::string::npos || space == std::string::npos || space + 1 >= end || answer[space + 1] != '2') {
    return nlohmann::json::value_t::discarded;
  }
  return nlohmann::json::parse(answer.begin() + static_cast<std::ptrdiff_t>(end + 4), answer.end(), nullptr, false);
}

void poll_for_ever(Poll poll, std::uint16_t port, std::string token) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
