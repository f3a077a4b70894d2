// What the GTK backend's tests on the X display share: a small host that plays
// the window shell's core (it grants two commands to pages of the embedded
// origin, serves a few pages and records what the backend reports), a minimal
// main-world bridge, and a loopback HTTP server for a second origin.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "platform/window-shell/backend.hpp"
#include "platform/window-shell/embedded_origin.hpp"
#include "platform/window-shell/gtk/gtk_backend.hpp"

namespace shell::gtk_test {

// The main-world half of the bridge, as small as the tests need: invoke()
// over the two DOM events, and __dispatch() for events sent to the page.
inline constexpr const char* TEST_BRIDGE = R"JS((function () {
  if (window.__SHELL__) return;
  var next = 1, waiting = {};
  document.addEventListener('__shell_ipc_reply', function (e) {
    var r = JSON.parse(e.detail);
    var w = waiting[r.id];
    if (!w) return;
    delete waiting[r.id];
    r.ok ? w.resolve(r.value) : w.reject(r.value);
  });
  window.__SHELL__ = {
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        var id = next++;
        waiting[id] = {resolve: resolve, reject: reject};
        document.dispatchEvent(new CustomEvent('__shell_ipc',
            {detail: JSON.stringify({id: id, cmd: cmd, args: args || {}})}));
      });
    },
    __dispatch: function (e) { window.__SHELL__.invoke('report', {event: e}); }
  };
})();)JS";

inline void pump_until(const std::function<bool()>& done, int timeout_ms = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Runs the loop for a while, for something that must not happen.
inline void pump_for(int ms) {
  pump_until([] { return false; }, ms);
}

// One loopback HTTP server: a second origin for frames, cookies and answers
// of other kinds than a page. It counts the requests for each path.
class TinyHttp {
 public:
  struct Answer {
    std::string type = "text/html";
    std::string body;
    std::string headers;  // extra header lines, each ending in CRLF
  };

  explicit TinyHttp(std::map<std::string, std::string> pages) {
    for (auto& [path, html] : pages) answers_[path] = Answer{"text/html", std::move(html), ""};
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0) std::abort();
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  TinyHttp(std::map<std::string, std::string> pages, std::map<std::string, Answer> answers)
      : TinyHttp(std::move(pages)) {
    std::lock_guard lock(mutex_);
    for (auto& [path, answer] : answers) answers_[path] = std::move(answer);
  }
  ~TinyHttp() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = asked_.find(path);
    return it == asked_.end() ? 0 : it->second;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      timeval tv{2, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, std::size_t(n));
      }
      std::string path = request.substr(request.find(' ') + 1);
      path = path.substr(0, path.find(' '));
      Answer answer{"text/plain", "not found", ""};
      bool found = false;
      {
        std::lock_guard lock(mutex_);
        ++asked_[path];
        if (auto it = answers_.find(path); it != answers_.end()) {
          answer = it->second;
          found = true;
        }
      }
      std::string head = std::string("HTTP/1.1 ") + (found ? "200 OK" : "404 Not Found") +
                         "\r\nContent-Type: " + answer.type + "\r\nConnection: close\r\n"
                         "Set-Cookie: visited=" + path.substr(1) + "; Path=/\r\n" + answer.headers +
                         "Content-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
      std::string out = head + answer.body;
      send(c, out.data(), out.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> asked_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Host : BackendHost {
  Backend* backend = nullptr;
  std::map<std::string, std::string> pages;  // path → HTML on the embedded origin
  std::vector<std::string> embedded_requests;
  std::vector<std::pair<std::string, WindowEvent>> window_events;
  std::vector<std::pair<std::string, NavigationRequest>> navigations;
  std::vector<std::pair<std::string, PageLoadEvent>> loads;
  std::vector<IpcMessage> messages;
  std::vector<Json> reports;
  int last_window_closed = 0;
  std::function<bool(const NavigationRequest&)> allow = [](const NavigationRequest& r) {
    return r.url.find("denied") == std::string::npos;
  };
  // Lays the window's web views out again on resize, as the program would.
  std::function<void(const std::string&, const WindowEvent&)> on_event;

  void on_window_event(const std::string& label, const WindowEvent& event) override {
    window_events.emplace_back(label, event);
    if (on_event) on_event(label, event);
  }
  void on_navigation(const std::string& label, const NavigationRequest& request, NavigationAnswer answer) override {
    navigations.emplace_back(label, request);
    answer(allow(request));
  }
  void on_page_load(const std::string& label, const PageLoadEvent& event) override { loads.emplace_back(label, event); }
  void on_ipc_message(const IpcMessage& m, IpcReply reply) override {
    messages.push_back(m);
    Json call = Json::parse(m.body, nullptr, false);
    std::string cmd = call.is_object() && call.contains("cmd") && call["cmd"].is_string() ? call["cmd"].get<std::string>() : "";
    bool local = m.frame_url.rfind(std::string(EMBEDDED_ORIGIN) + "/", 0) == 0;
    if (!m.main_frame || !local || (cmd != "greet" && cmd != "report")) {
      reply(false, "Command " + cmd + " not allowed by ACL");
      return;
    }
    if (cmd == "report") {
      reports.push_back(call["args"]);
      reply(true, nullptr);
      return;
    }
    // Answer later, from another thread, as a slow command would.
    std::string name = call["args"].value("name", "");
    std::thread([reply, name] { reply(true, Json{{"hello", name}}); }).detach();
  }
  EmbeddedResponse on_embedded_request(const std::string& url) override {
    embedded_requests.push_back(url);
    std::string path = url.substr(EMBEDDED_ORIGIN.size());
    auto it = pages.find(path);
    EmbeddedResponse r;
    r.mime = "text/html";
    if (it == pages.end()) {
      r.status = 404;
      r.body = "missing";
    } else {
      r.body = it->second;
      r.headers = {{"Content-Security-Policy", "default-src 'self' 'unsafe-inline' http://127.0.0.1:* data:"}};
    }
    return r;
  }
  void on_tray_menu_item(const std::string&, const std::string&) override {}
  void on_tray_icon_event(const std::string&, const TrayIconEvent&) override {}
  void on_last_window_closed() override { ++last_window_closed; }

  bool loaded(const std::string& label, const std::string& url_part) const {
    for (const auto& [l, e] : loads)
      if (l == label && e.state == PageLoadState::Finished && e.url.find(url_part) != std::string::npos) return true;
    return false;
  }
  const Json* report_with(const std::string& key) const {
    for (const Json& r : reports)
      if (r.is_object() && r.contains(key)) return &r;
    return nullptr;
  }
};

// One GTK backend for a whole test suite, with its host and the test
// bridge. Both stay until the process ends: windows call back to the last.
struct SuiteBackend {
  Host* host = nullptr;
  Backend* backend = nullptr;
};
inline os::Result<SuiteBackend> start_suite_backend(const std::string& identifier) {
  auto* host = new Host();
  auto* holder = new std::shared_ptr<Backend>(make_gtk_backend());
  host->backend = holder->get();
  AppConfig config;
  config.identity.identifier = identifier;
  if (auto started = host->backend->init(*host, config); !started) return started.error();
  host->backend->set_bridge_script(TEST_BRIDGE);
  return SuiteBackend{host, host->backend};
}

inline std::string page(const std::string& colour, const std::string& script = "") {
  return "<!doctype html><html><head><style>html,body{margin:0;height:100%;background:" + colour +
         "}</style></head><body><script>" + script + "</script></body></html>";
}

}  // namespace shell::gtk_test
