// A page's message to the window shell, as the engine hands it over: the
// JSON body of a call from the embedded page. Every message is answered,
// nothing throws on the main thread, a rejection is a text, and what a
// command accepted is what the page sent.
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/json/strict_json.hpp"
#include "platform/os/utf8.hpp"
#include "platform/window-shell/app.hpp"
#include "platform/window-shell/headless/headless.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using shell::Json;

// One application on the headless backend, its loop on a thread; made anew
// now and then so that what pages leave behind (listeners, events) stays small.
class Shell {
 public:
  Shell() {
    shell::AppConfig config;
    config.identity = {"Fuzz", "1.0.0", "org.example.fuzz"};
    // Closing would end the loop; everything else a page may ask for is granted.
    for (const char* cmd : {"text", "echo", "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
                            "plugin:app|version", "plugin:window|title", "plugin:window|inner_size",
                            "plugin:window|is_maximized", "plugin:window|minimize", "plugin:window|toggle_maximize",
                            "plugin:window|start_dragging", "plugin:window|scale_factor"}) {
      config.acl.allowed[cmd] = {shell::Grant{true, {}, {"main"}, {}}};
    }
    auto built = shell::Builder(backend)
                     .command_handler([](shell::App&, shell::Invoke& call) {
                       if (call.command == "text") {
                         auto text = shell::string_arg(call, "name");
                         if (!text) call.responder->reject(text.error().message);
                         else call.responder->resolve(Json(*text));
                         return true;
                       }
                       if (call.command == "echo") {
                         call.responder->resolve(call.args);
                         return true;
                       }
                       return false;
                     })
                     .setup([](shell::App& app) -> os::Status {
                       shell::WindowOptions main;
                       main.label = "main";
                       auto window = app.create_window(main);
                       if (!window) return window.error();
                       shell::WebViewOptions view;
                       view.label = "main";
                       view.url = "index.html";
                       if (auto made = window->add_webview(view); !made) return made.error();
                       return {};
                     })
                     .build(std::move(config), {"fuzz"});
    FUZZ_CHECK(built);
    app = std::move(built.value());
    loop = std::thread([this] { app->run([](shell::App&, const shell::RunEvent&) {}); });
    backend->wait_until_running();
    backend->sync([] {});
    page = backend->webview("main")->url;
  }
  ~Shell() {
    backend->quit();
    loop.join();
  }

  std::shared_ptr<shell::headless::HeadlessBackend> backend = std::make_shared<shell::headless::HeadlessBackend>();
  std::unique_ptr<shell::App> app;
  std::thread loop;
  std::string page;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::unique_ptr<Shell> shell_app;
  static std::size_t calls = 0;
  if (!shell_app || ++calls % 20000 == 0) {
    shell_app.reset();
    shell_app = std::make_unique<Shell>();
  }
  const std::string body(reinterpret_cast<const char*>(data), size);
  auto future = shell_app->backend->send_ipc(shell::IpcMessage{"main", shell_app->page, true, body});
  FUZZ_CHECK(future.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
  const auto answer = future.get();
  if (!answer.ok) {
    FUZZ_CHECK(answer.value.is_string());
    FUZZ_CHECK(os::is_valid_utf8(answer.value.get_ref<const std::string&>()));
    return 0;
  }
  // Answered: the message was a call, and the command had what it needs.
  auto sent = strict_json::parse(body);
  FUZZ_CHECK(sent && sent->is_object() && sent->at("cmd").is_string());
  const std::string& cmd = sent->at("cmd").get_ref<const std::string&>();
  const Json args = sent->contains("args") ? sent->at("args") : Json();
  if (cmd == "text") FUZZ_CHECK(args.at("name").is_string() && answer.value == args.at("name"));
  if (cmd == "echo") FUZZ_CHECK(answer.value == args);
  if (cmd == "plugin:event|listen") {
    FUZZ_CHECK(args.at("handler").is_number_unsigned() && answer.value == args.at("handler"));
  }
  // The answer goes back to the page as JSON text.
  FUZZ_CHECK(!answer.value.dump(-1, ' ', false, Json::error_handler_t::strict).empty());
  return 0;
}
