// The window shell's application on the headless backend: assembly, the run
// loop, page calls through the permission check, the shell's own commands,
// events, the blocking-dialog rule and the opener.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/os/process.hpp"
#include "platform/os/utf8.hpp"
#include "platform/window-shell/bridge.hpp"
#include "platform/window-shell/core.hpp"
#include "tests/integration/window_shell_harness.hpp"

namespace shell {
namespace {

using testing::Harness;
using namespace std::chrono_literals;

// The address a view's "index.html" or "/index.html" resolves to on the embedded origin. Tests
// pass it as the frame URL of raw messages and compare it with what a view reports as its URL.
constexpr const char* PAGE = "shell://app.localhost/index.html";

// A grant names windows, web views or both. A window label covers the views inside that window,
// while a web view label covers just that one view. The leading true goes with pages of the
// embedded origin: the same grant refuses a call whose frame URL is on another host.
Grant local(std::vector<std::string> windows, std::vector<std::string> webviews) {
  return Grant{true, {}, std::move(windows), std::move(webviews)};
}

AppConfig bare_config() {
  AppConfig config;
  config.identity = {"Sample", "1.2.3", "org.example.sample"};
  return config;
}

// Grants are split on purpose. Some go to the window "main" and so to both of its views, others to
// one view by name. "ghost" and "plugin:window|set_title" are granted although nothing implements
// them, so a test can tell "not found" from "not allowed by ACL".
AppConfig call_config() {
  AppConfig config = bare_config();
  auto& a = config.acl.allowed;
  for (const char* cmd : {"echo", "ghost", "name_arg", "quit", "plugin:event|listen", "plugin:event|unlisten",
                          "plugin:event|emit", "plugin:app|version", "plugin:window|title",
                          "plugin:window|inner_size", "plugin:window|set_title", "plugin:window|is_maximized"}) {
    a[cmd] = {local({"main"}, {})};
  }
  // Granted by view, so "titlebar" is refused these although it sits in the same window as
  // "content".
  for (const char* cmd : {"counter", "ask", "consent"}) a[cmd] = {local({}, {"content"})};
  for (const char* cmd : {"plugin:window|close", "plugin:window|minimize", "plugin:window|toggle_maximize",
                          "plugin:window|internal_toggle_maximize", "plugin:window|start_dragging"}) {
    a[cmd] = {local({}, {"titlebar"})};
  }
  return config;
}

// Builds the layout the other tests rely on: "main" holding "titlebar" and "content", and "other"
// holding "side". It stops at the first failure and returns that error, which makes it usable
// directly as a setup function.
os::Status open_main(App& app) {
  WindowOptions main;
  main.label = "main";
  main.title = "Main";
  auto window = app.create_window(main);
  if (!window) return window.error();
  for (const char* label : {"titlebar", "content"}) {
    WebViewOptions view;
    view.label = label;
    view.url = std::string(label) + ".html";
    if (auto made = window->add_webview(view); !made) return made.error();
  }
  // The second window keeps the application running when "main" closes. Its view loads the same
  // page as PAGE but appears in no grant, so a refusal there comes from the label and not from the
  // address.
  WindowOptions other;
  other.label = "other";
  auto second = app.create_window(other);
  if (!second) return second.error();
  WebViewOptions side;
  side.label = "side";
  side.url = "index.html";
  if (auto made = second->add_webview(side); !made) return made.error();
  return {};
}

// State the program hands to the application and commands look up by type.
struct Counter {
  int value = 0;
};

// The program under test: a handful of commands and a record of what ran.
struct Program {
  // The record is written by handlers while the loop runs and read from the test's thread, so both
  // sides take this lock.
  std::mutex mutex;
  std::vector<std::string> ran;
  void note(std::string what) {
    std::lock_guard lock(mutex);
    ran.push_back(std::move(what));
  }
  // Returns a copy, so the caller can compare it at leisure while handlers go on adding entries.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return ran;
  }

  // The returned function captures this, so the Program must outlive the application that holds
  // it. Returning false means the command is not one of the program's, and the shell then answers
  // "Command ... not found"; a handled command returns true after resolving or rejecting.
  CommandHandler handler() {
    return [this](App& app, Invoke& call) {
      if (call.command == "echo") {
        // Noted before the answer is sent, so a test that has waited for the answer is sure to
        // find the entry.
        note("echo " + call.args.dump());
        call.responder->resolve(call.args);
      } else if (call.command == "name_arg") {
        // A missing key, a null and a wrong type each give their own error text, which goes to the
        // page unchanged.
        auto name = string_arg(call, "name");
        if (!name) call.responder->reject(name.error().message);
        else call.responder->resolve(Json("hello " + name.value()));
      } else if (call.command == "counter") {
        // The lookup gives null when no Counter is managed, so a test must call manage() before it
        // invokes this command.
        auto counter = app.state<Counter>();
        call.responder->resolve(Json(++counter->value));
      } else if (call.command == "ask") {
        // ask() does not return until the user has answered, so "asked" marks the moment the
        // command resumes. The answer is a button's index, 1 for "No", and a dismissed dialog has
        // no index and becomes a JSON null.
        auto answer = app.dialogs().ask(MessageDialog{"Question", "Go on?", MessageKind::Info, {"Yes", "No"}});
        note("asked");
        call.responder->resolve(answer ? Json(*answer) : Json());
      } else if (call.command == "consent") {
        MessageDialog question{"Consent", "Go on?", MessageKind::Info, {"Continue", "Cancel"}};
        // Button 0, "Continue", is the one held back by the delay; "Cancel" is not. The default of
        // 300 ms has to match DELAY in the test that measures it, since that test sends no
        // delay_ms.
        question.accept_button = 0;
        question.accept_delay = std::chrono::milliseconds(call.args.value("delay_ms", 300));
        auto answer = app.dialogs().ask(question);
        call.responder->resolve(answer ? Json(*answer) : Json());
      } else if (call.command == "quit") {
        app.exit(call.args.value("code", 0));
        app.exit(99);  // a second request changes nothing
        call.responder->resolve(nullptr);
      } else {
        return false;
      }
      return true;
    };
  }
};

// A running application with the usual services and windows. The program is declared before the
// harness because members are destroyed in reverse order: the handler's pointer to it stays valid
// until the harness is gone.
struct Started {
  Program program;
  Harness h;
  explicit Started(std::function<void(Builder&)> more = {}) {
    auto b = h.builder();
    b.command_handler(program.handler()).opener().dialogs().setup(open_main);
    // Runs after the default registrations and before the start, so a test can still add to the
    // builder, such as a launcher of its own.
    if (more) more(b);
    h.start(b, call_config());
  }
};

// ---- assembly and the loop -------------------------------------------------------

TEST(Assembly, ServicesInitialiseInRegistrationOrderAndAFailureStopsTheBuild) {
  // Each hook appends to this list, so it shows the order in which services were initialised.
  // Services without a hook here, such as the opener and the dialogs, can be seen in the core's
  // service list instead.
  std::vector<std::string> calls;
  ServiceHooks hooks;
  hooks.single_instance = [&](App&, SecondInstanceHandler) -> os::Status { calls.push_back("single-instance"); return {}; };
  hooks.window_state = [&](App&, const WindowStateOptions& o) -> os::Status {
    calls.push_back("window-state " + o.file_name);
    return {};
  };
  hooks.updater = [&](App&) -> os::Status { calls.push_back("updater"); return {}; };
  hooks.autostart = [&](App&, const std::vector<std::string>& args) -> os::Result<std::shared_ptr<AutostartService>> {
    calls.push_back("autostart " + args.at(0));
    return std::shared_ptr<AutostartService>();
  };
  // Takes the builder by value so that both builds below register the same sequence. Hooked and
  // unhooked services are mixed, which shows that the order is that of registration and not one
  // group before the other.
  auto register_all = [](Builder b) {
    return b.single_instance([](App&, std::vector<std::string>, std::string) {})
        .window_state()
        .opener()
        .command_handler([](App&, Invoke&) { return false; })
        .dialogs()
        .updater()
        .autostart({"--hidden"})
        .setup([](App&) -> os::Status { return {}; });
  };
  auto built = register_all(Builder(std::make_shared<headless::HeadlessBackend>()).service_hooks(hooks))
                   .build(bare_config(), {"program"});
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(calls, (std::vector<std::string>{"single-instance", "window-state .window-state.json", "updater",
                                             "autostart --hidden"}));
  EXPECT_EQ(built.value()->core().services,
            (std::vector<std::string>{"single-instance", "window-state", "opener", "command-handler", "dialogs",
                                      "updater", "autostart", "setup"}));

  // The hooks hold the list by reference, so it must be emptied or the second build's entries
  // would follow those of the first.
  calls.clear();
  hooks.updater = [&](App&) -> os::Status { return os::fail("endpoint must use https"); };
  auto failed = register_all(Builder(std::make_shared<headless::HeadlessBackend>()).service_hooks(hooks))
                    .build(bare_config(), {"program"});
  ASSERT_FALSE(failed.ok());
  // The build puts the failing service's name in front of the error, so "endpoint must use https"
  // arrives as "updater: endpoint must use https".
  EXPECT_EQ(failed.error().message, "updater: endpoint must use https");
  // No "autostart" entry: the service registered after the failing one was not started.
  EXPECT_EQ(calls, (std::vector<std::string>{"single-instance", "window-state .window-state.json"}));
}

TEST(Loop, SetupRunsBeforeAnyOtherEventEvenWhileItWaitsOnADialog) {
  Program program;
  Harness h;
  auto b = h.builder();
  // Setup is made to stop halfway inside a dialog. That leaves a window of time in which posted
  // work and a page call are both pending, and neither may run before "setup end".
  b.command_handler(program.handler()).setup([&](App& app) -> os::Status {
    program.note("setup start");
    if (auto s = open_main(app); !s) return s;
    app.dialogs().ask(MessageDialog{"Setup", "Wait", MessageKind::Info, {}});
    program.note("setup end");
    return {};
  });
  // Built and started in two steps here, unlike in the other tests, because work has to be posted
  // between them.
  auto built = b.build(call_config(), {"program"});
  ASSERT_TRUE(built.ok());
  h.app = std::move(built.value());
  auto posted = h.app->post_to_main([&] { program.note("posted"); });  // before the loop runs
  h.start_built();
  // Once the dialog is up, setup is known to be inside ask(), so the page call below arrives while
  // setup is unfinished.
  h.backend->wait_for_dialogs(1);
  auto call = h.backend->send_ipc(IpcMessage{"content", PAGE, true, R"({"id":1,"cmd":"echo","args":{"n":1}})"});
  // An empty sync is used as a barrier: when it returns, what was sent before it has reached the
  // shell. Without it, the checks below could pass merely because the message had not arrived yet.
  h.backend->sync([] {});
  EXPECT_EQ(program.seen(), (std::vector<std::string>{"setup start"}));
  // Even Ready is withheld until setup has returned.
  EXPECT_TRUE(h.events().empty());
  h.backend->answer_dialog(1, 0);
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  posted.get();
  // Both held items ran after setup and in the order they were made: the post came before the loop
  // started, the echo during the dialog.
  EXPECT_EQ(program.seen(), (std::vector<std::string>{"setup start", "setup end", "posted", "echo {\"n\":1}"}));
  ASSERT_FALSE(h.events().empty());
  EXPECT_EQ(h.events()[0].kind, RunEventKind::Ready);
}

// A window declared in the configuration gets a web view under the window's own label, so both are
// looked up as "main". Both must exist before setup runs, as setup here reads the view's URL and
// changes the window's title.
TEST(Loop, DeclaredWindowsExistWithTheirWebViewWhenSetupRuns) {
  AppConfig config = call_config();
  WindowDeclaration declared;
  declared.window.label = "main";
  declared.window.title = "Declared";
  declared.window.inner_size = {640, 400};
  declared.window.resizable = false;
  declared.window.background = Rgba{15, 14, 19, 255};
  declared.url = "index.html";
  config.windows.push_back(declared);

  Harness h;
  std::string seen_in_setup;
  auto b = h.builder();
  b.setup([&](App& app) -> os::Status {
    auto window = app.window("main");
    if (!window) return os::fail("no main window in setup");
    auto view = window->webview("main");
    // The fallback text keeps a missing view apart from one whose URL could not be read, which
    // leaves the string empty.
    seen_in_setup = view ? view->url().value_or("") : "no web view";
    return window->set_title("Retitled");
  });
  h.start(b, config);

  EXPECT_EQ(seen_in_setup, PAGE);
  auto window = h.backend->window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, "Retitled");
  EXPECT_FALSE(window->options.resizable);
  auto view = h.backend->webview("main");
  ASSERT_TRUE(view);
  // The view fills the window, so it takes the declared inner size of 640 by 400.
  EXPECT_EQ(view->size.width, 640);
  EXPECT_EQ(view->size.height, 400);
  ASSERT_TRUE(view->background);
  // The window's background is passed on to the view; 19 is the third component of the declared
  // colour.
  EXPECT_EQ(view->background->b, 19);

  // The web view follows the window.
  h.backend->resize("main", PhysicalSize{800, 500});
  view = h.backend->webview("main");
  EXPECT_EQ(view->size.width, 800);
  EXPECT_EQ(view->size.height, 500);
  // and the page in it may call what its window is granted
  EXPECT_TRUE(h.backend->invoke("main", "plugin:app|version").ok);
}

TEST(LoopDeathTest, SetupErrorStopsTheProgramWith101) {
  // With this style GoogleTest runs the statement in a freshly started copy of the test program,
  // so it does not depend on threads left in a forked process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement ends in _Exit(0), so if the build fails or run() returns, the process leaves
  // with 0 and the check for 101 fails. The message is matched against what the process wrote to
  // stderr.
  EXPECT_EXIT(
      {
        auto app = Builder(std::make_shared<headless::HeadlessBackend>())
                       .setup([](App&) -> os::Status { return os::fail("no main window"); })
                       .build(bare_config(), {"program"});
        if (app) (void)app.value()->run([](App&, const RunEvent&) {});
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(101), "Failed to setup app: no main window");
}

TEST(Loop, ExitCodeAndRunEventsWithOneFinalExit) {
  Started s;
  // The command asks for exit 7, then for 99, and resolves after both. The first code wins, and
  // the page still gets its answer although the exit was requested before it.
  auto answer = s.h.backend->invoke("content", "quit", {{"code", 7}});
  EXPECT_TRUE(answer.ok);
  ASSERT_EQ(s.h.wait_exit(), 7);
  auto events = s.h.events();
  // The size check matters as much as the kinds: a second exit request must not produce a second
  // ExitRequested or Exit.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, RunEventKind::Ready);
  EXPECT_EQ(events[1].kind, RunEventKind::ExitRequested);
  EXPECT_EQ(events[1].exit_code, 7);
  EXPECT_EQ(events[2].kind, RunEventKind::Exit);
  EXPECT_EQ(events[2].exit_code, 7);
}

TEST(Loop, ClosingTheLastWindowExits) {
  Started s;
  std::vector<WindowEventKind> seen;
  // The listener is attached on the loop's own thread through sync, and the vector it writes to is
  // read after the loop has ended.
  s.h.backend->sync([&] {
    s.h.app->window("main")->on_event([&](const WindowEvent& e) { seen.push_back(e.kind); });
  });
  s.h.backend->request_close("other");
  // Waits until the close has been handled; otherwise the check for a single event could run
  // before any exit event had a chance to appear.
  s.h.backend->sync([] {});
  EXPECT_EQ(s.h.events().size(), 1u);  // Ready only: one window is left
  s.h.backend->request_close("main");
  ASSERT_EQ(s.h.wait_exit(), 0);
  EXPECT_EQ(seen, (std::vector<WindowEventKind>{WindowEventKind::CloseRequested, WindowEventKind::Destroyed}));
  auto events = s.h.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].kind, RunEventKind::ExitRequested);
  // Nobody called exit(), so the request carries no code, and the program ends with 0.
  EXPECT_FALSE(events[1].exit_code.has_value());
  EXPECT_EQ(events[2].kind, RunEventKind::Exit);
}

TEST(Loop, PostToMainAnswersAndBreaksOnceTheLoopHasEnded) {
  Started s;
  // The result of the posted function comes back through the future.
  EXPECT_EQ(s.h.app->post_to_main([] { return 41 + 1; }).get(), 42);

  // A worker that keeps posting while the loop ends must come back.
  auto worker = std::async(std::launch::async, [&] {
    int answered = 0;
    for (;;) {
      auto f = s.h.app->post_to_main([] { return 1; });
      try {
        answered += f.get();
      } catch (const std::future_error& e) {
        return e.code() == std::future_errc::broken_promise;
      }
      if (answered == 20) s.h.app->exit(0);
    }
  });
  ASSERT_EQ(worker.wait_for(10s), std::future_status::ready) << "a worker hung on post_to_main";
  EXPECT_TRUE(worker.get());
  ASSERT_EQ(s.h.wait_exit(), 0);
  // A post made after the loop has ended must also fail at get(), not leave a future that never
  // becomes ready.
  auto late = s.h.app->post_to_main([] { return 1; });
  EXPECT_THROW(late.get(), std::future_error);
}

TEST(Loop, RestartStartsTheProgramAgainWithItsArguments) {
  // The process id in the name keeps test programs running at the same time from sharing a
  // directory.
  auto dir = std::filesystem::temp_directory_path() / ("shell-restart-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto marker = dir / "runs.txt";
  os::ProcessOptions options;
  options.program = os::path_from_utf8(SHELL_RESTART_FIXTURE);
  options.args = {marker.string()};
  options.capture_stdout = false;
  auto child = os::Child::start(options);
  ASSERT_TRUE(child.ok()) << child.error().message;
  // This waits for the first process. The restarted one is a different process that this handle
  // does not cover, so its run has to be seen through the marker file.
  auto status = child->wait_for(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  std::vector<std::string> lines;
  // Polls for up to 500 rounds of 20 ms, about ten seconds. The file is read again from the start
  // each time, so the list is cleared first or the first line would be counted once per round.
  for (int i = 0; i < 500 && lines.size() < 2; ++i) {
    std::this_thread::sleep_for(20ms);
    lines.clear();
    std::ifstream in(marker);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 2u) << "the restarted program did not run";
  EXPECT_NE(lines[0], lines[1]);  // two processes
  std::filesystem::remove_all(dir);
}

TEST(State, ManagedStateIsSharedWithCommands) {
  Started s;
  // The test keeps its own pointer to the same object the commands change, so the two calls that
  // answer 1 and 2 leave its value at 2 as well.
  auto counter = std::make_shared<Counter>();
  s.h.app->manage(counter);
  EXPECT_EQ(s.h.app->state<Counter>(), counter);
  // Asking for a type that was never managed gives null, as does asking after unmanage().
  EXPECT_EQ(s.h.app->state<std::string>(), nullptr);
  EXPECT_EQ(s.h.backend->invoke("content", "counter").value, 1);
  EXPECT_EQ(s.h.backend->invoke("content", "counter").value, 2);
  EXPECT_EQ(counter->value, 2);
  s.h.app->unmanage<Counter>();
  EXPECT_EQ(s.h.app->state<Counter>(), nullptr);
}

// ---- page calls ------------------------------------------------------------------------

TEST(PageCalls, CheckedBeforeTheProgramSeesThem) {
  Started s;
  // One call and its expected outcome: who sends it, from which address and frame, and either the
  // value it resolves to or the text it is rejected with.
  struct Case {
    const char* webview;
    std::string frame_url;
    bool main_frame;
    const char* command;
    Json args;
    bool ok;
    Json value;
  };
  const std::string acl = " not allowed by ACL";
  // The refused echo calls each differ from the admitted ones in one respect: the view's label, a
  // subframe, or a foreign origin. "Echo" shows that command names are matched by case. Every echo
  // has its own argument, so the program's record tells exactly which calls got through.
  std::vector<Case> cases{
      {"content", PAGE, true, "echo", {{"a", 1}}, true, {{"a", 1}}},
      {"titlebar", "shell://app.localhost/titlebar.html", true, "echo", {{"b", 2}}, true, {{"b", 2}}},
      {"side", PAGE, true, "echo", {{"c", 3}}, false, "Command echo" + acl},
      {"content", PAGE, false, "echo", {{"d", 4}}, false, "Command echo" + acl},
      {"content", "https://hosted.example/app", true, "echo", {{"e", 5}}, false, "Command echo" + acl},
      {"content", PAGE, true, "Echo", {}, false, "Command Echo" + acl},
      {"titlebar", PAGE, true, "counter", {}, false, "Command counter" + acl},
      {"content", PAGE, true, "ghost", {}, false, "Command ghost not found"},
      {"content", PAGE, true, "plugin:window|set_title", {{"title", "x"}}, false,
       "Command plugin:window|set_title not found"},
      {"content", PAGE, true, "plugin:window|close", {}, false, "Command plugin:window|close" + acl},
      {"content", PAGE, true, "name_arg", Json::object(), false,
       "invalid args `name` for command `name_arg`: command name_arg missing required key name"},
      {"content", PAGE, true, "name_arg", {{"name", nullptr}}, false,
       "invalid args `name` for command `name_arg`: invalid type: null, expected a string"},
      {"content", PAGE, true, "name_arg", {{"name", 5}}, false,
       "invalid args `name` for command `name_arg`: invalid type: number, expected a string"},
      {"content", PAGE, true, "name_arg", {{"name", "Ada"}, {"extra", true}}, true, "hello Ada"},
      {"content", PAGE, true, "plugin:app|version", {}, true, "1.2.3"},
      {"content", PAGE, true, "plugin:window|title", {}, true, "Main"},
      {"content", PAGE, true, "plugin:window|inner_size", {}, true, {{"width", 800}, {"height", 600}}},
  };
  for (const auto& c : cases) {
    // For a rejected call the answer's value is the error text, so one comparison serves both
    // outcomes.
    auto answer = s.h.backend->invoke(c.webview, c.command, c.args, c.frame_url, c.main_frame);
    EXPECT_EQ(answer.ok, c.ok) << c.command << " from " << c.webview;
    EXPECT_EQ(answer.value, c.value) << c.command << " from " << c.webview;
  }
  // Only the two admitted echo calls reached the program.
  EXPECT_EQ(s.program.seen(), (std::vector<std::string>{"echo {\"a\":1}", "echo {\"b\":2}"}));
}

TEST(PageCalls, BadMessagesAreRefused) {
  Started s;
  struct Raw {
    const char* webview;
    std::string body;
    const char* text;
  };
  // The padding alone is as long as the limit, so with the JSON around it the message is certainly
  // over it.
  std::string huge = R"({"id":1,"cmd":"echo","args":{"x":")" + std::string(MAX_IPC_MESSAGE, 'a') + "\"}}";
  // All but the last fail before any permission is looked at. The body with a NUL in it starts
  // with a valid call, so it would be accepted if parsing stopped at the NUL; the whole length
  // counts. The last parses but comes from a label no view has, and so meets no grant.
  for (const Raw& r : std::vector<Raw>{
           {"content", "{not json", "invalid IPC message"},
           {"content", R"([1,2])", "invalid IPC message"},
           {"content", R"({"id":1,"cmd":7})", "invalid IPC message"},
           {"content", std::string(R"({"id":1,"cmd":"echo"})") + '\0' + "garbage", "invalid IPC message"},
           {"content", huge, "IPC message too large"},
           {"nobody", R"({"id":1,"cmd":"echo"})", "Command echo not allowed by ACL"},
       }) {
    auto answer = s.h.backend->send_ipc(IpcMessage{r.webview, PAGE, true, r.body}).get();
    EXPECT_FALSE(answer.ok);
    // The failure text is cut to 40 characters because one of the bodies is larger than the
    // message limit.
    EXPECT_EQ(answer.value, r.text) << r.body.substr(0, 40);
  }
  // "echo" is granted to "content", so an empty record shows that the malformed and oversized
  // bodies were stopped before the handler.
  EXPECT_TRUE(s.program.seen().empty());
}

TEST(PageCalls, WindowCommandsActOnTheCallersOwnWindow) {
  Started s;
  auto& b = *s.h.backend;
  // A page naming another window still moves its own.
  EXPECT_TRUE(b.invoke("titlebar", "plugin:window|toggle_maximize", {{"label", "other"}}).ok);
  EXPECT_TRUE(b.window("main")->maximized);
  EXPECT_FALSE(b.window("other")->maximized);
  // Asked from the other view: the grant is for the window "main", and both views see the state of
  // that one window.
  EXPECT_EQ(b.invoke("content", "plugin:window|is_maximized").value, true);
  // Toggles the same state as the command above, so the window goes from maximized back to normal.
  EXPECT_TRUE(b.invoke("titlebar", "plugin:window|internal_toggle_maximize").ok);
  EXPECT_FALSE(b.window("main")->maximized);
  EXPECT_TRUE(b.invoke("titlebar", "plugin:window|start_dragging").ok);
  EXPECT_EQ(b.window("main")->drag_starts, 1);
  EXPECT_TRUE(b.invoke("titlebar", "plugin:window|minimize").ok);
  EXPECT_TRUE(b.window("main")->minimized);
  auto closed = b.invoke("titlebar", "plugin:window|close");
  EXPECT_TRUE(closed.ok);
  b.sync([] {});  // the close itself runs after the call was answered
  EXPECT_FALSE(b.window("main").has_value());
  EXPECT_TRUE(b.window("other").has_value());
}

// ---- events ------------------------------------------------------------------------------

TEST(Events, DeliveredToListeningPagesOnly) {
  Started s;
  auto& b = *s.h.backend;
  // The page picks the handler number and gets it back as the answer; the same number is what it
  // later passes as eventId to stop listening.
  ASSERT_EQ(b.invoke("content", "plugin:event|listen", {{"event", "app://page"}, {"handler", 3}}).value, 3);
  ASSERT_TRUE(b.invoke("content", "plugin:event|listen", {{"event", "shell://resized"}, {"handler", 4}}).ok);
  ASSERT_TRUE(b.invoke("titlebar", "plugin:event|listen", {{"event", "shell://focus"}, {"handler", 1}}).ok);
  EXPECT_EQ(b.invoke("content", "plugin:event|listen", {{"event", "bad name!"}, {"handler", 1}}).value,
            "invalid args `event` for command `plugin:event|listen`: Event name must include only alphanumeric "
            "characters, `-`, `/`, `:`, `.` and `_`.");

  // Both views are sent the event, but "titlebar" has not asked for it, so its copy is dropped.
  // The two window events below are likewise split by who listens: the resize goes to "content",
  // the focus to "titlebar".
  b.sync([&] {
    (void)s.h.app->webview("content")->emit("app://page", {{"signingIn", false}});
    (void)s.h.app->webview("titlebar")->emit("app://page", {{"signingIn", true}});
  });
  b.resize("main", {1024, 700});
  b.focus("main", true);
  auto content = b.webview("content")->events;
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(content[0].event, "app://page");
  EXPECT_EQ(content[0].payload, (Json{{"signingIn", false}}));
  EXPECT_EQ(content[1].event, "shell://resized");
  EXPECT_EQ(content[1].payload, (Json{{"width", 1024}, {"height", 700}}));
  auto titlebar = b.webview("titlebar")->events;
  ASSERT_EQ(titlebar.size(), 1u);
  EXPECT_EQ(titlebar[0].event, "shell://focus");
  EXPECT_EQ(titlebar[0].payload, true);

  // Unlisten, and a new document, each stop deliveries.
  EXPECT_TRUE(b.invoke("content", "plugin:event|unlisten", {{"event", "app://page"}, {"eventId", 3}}).ok);
  b.page_load("content", PageLoadState::Started, PAGE);
  b.sync([&] { (void)s.h.app->webview("content")->emit("app://page", {}); });
  b.resize("main", {800, 600});
  EXPECT_EQ(b.webview("content")->events.size(), 2u);
}

TEST(Events, PageEmitsReachProgramListeners) {
  Started s;
  std::vector<PageEmit> got;
  // The listener writes to the vector while the call is being handled, so it is filled by the time
  // invoke() returns.
  s.h.backend->sync([&] { s.h.app->listen("picked", [&](App&, const PageEmit& e) { got.push_back(e); }); });
  EXPECT_TRUE(s.h.backend->invoke("content", "plugin:event|emit", {{"event", "picked"}, {"payload", {1, 2}}}).ok);
  // An emit without a program listener still succeeds; it simply reaches nobody, which is why one
  // entry is expected.
  EXPECT_TRUE(s.h.backend->invoke("content", "plugin:event|emit", {{"event", "other"}, {"payload", 0}}).ok);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, Json({1, 2}));
  EXPECT_EQ(got[0].webview_label, "content");
  EXPECT_EQ(got[0].window_label, "main");
}

// ---- the blocking dialog ---------------------------------------------------------------------

TEST(BlockingDialog, HoldsPageCallsAndPostedWorkUntilAnswered) {
  Started s;
  auto& b = *s.h.backend;
  auto asked = b.send_ipc(IpcMessage{"content", PAGE, true, R"({"id":1,"cmd":"ask"})"});
  auto dialogs = b.wait_for_dialogs(1);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_TRUE(dialogs[0].blocking);
  EXPECT_EQ(dialogs[0].dialog.buttons, (std::vector<std::string>{"Yes", "No"}));

  // A call, a post and another call are sent in turn. They take different routes into the shell
  // but must come out in this order, so the record below checks one common queue and not two.
  auto first = b.send_ipc(IpcMessage{"content", PAGE, true, R"({"id":2,"cmd":"echo","args":1})"});
  auto posted = s.h.app->post_to_main([&] { s.program.note("posted"); });
  auto third = b.send_ipc(IpcMessage{"content", PAGE, true, R"({"id":3,"cmd":"echo","args":3})"});
  b.sync([] {});  // all three have reached the shell by now
  EXPECT_NE(first.wait_for(0s), std::future_status::ready);
  EXPECT_NE(posted.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(s.program.seen().empty());

  // Index 1 is "No", the value the waiting command then resolves with.
  b.answer_dialog(dialogs[0].id, 1);
  EXPECT_EQ(asked.get().value, 1);
  // Waiting for the last item is enough: the items run in order, so the first call and the post
  // are done by then.
  EXPECT_EQ(third.get().value, 3);
  EXPECT_EQ(s.program.seen(), (std::vector<std::string>{"asked", "echo 1", "posted", "echo 3"}));
}

TEST(BlockingDialog, QueuedAnswersAndNonBlockingMessages) {
  Started s;
  auto& b = *s.h.backend;
  // Stored ahead of time and used by the next dialog, so the call can be awaited directly even
  // though the command blocks on its question.
  b.queue_dialog_answer(0);
  EXPECT_EQ(b.invoke("content", "ask").value, 0);
  b.queue_dialog_answer(std::nullopt);  // dismissed
  EXPECT_EQ(b.invoke("content", "ask").value, nullptr);

  std::promise<std::optional<std::size_t>> answered;
  // show() returns without waiting, so this sync ends while the dialog is still open. The answer
  // arrives later through the callback.
  b.sync([&] {
    s.h.app->dialogs().show(MessageDialog{"Note", "Saved", MessageKind::Warning, {}},
                            [&](std::optional<std::size_t> a) { answered.set_value(a); });
  });
  // The count includes dialogs that were already answered: the two questions above are the first
  // and second, and this message is the third, at index 2.
  auto shown = b.wait_for_dialogs(3);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_FALSE(shown[2].blocking);
  EXPECT_EQ(shown[2].dialog.kind, MessageKind::Warning);
  b.answer_dialog(shown[2].id, 0);
  auto f = answered.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), 0u);
}

// The accepting button answers only once the dialog has been in front for
// its delay without a break; the window manager's focus and cover restart
// it, Cancel answers at once, and a queued press waits for the button.
TEST(BlockingDialog, AnAcceptingButtonAnswersOnlyAfterItsDelayInFront) {
  Started s;
  auto& b = *s.h.backend;
  constexpr auto DELAY = 300ms;
  using Clock = std::chrono::steady_clock;
  // Sends the command and waits until n dialogs in all have been shown, then returns the pending
  // call with the id of the newest. The caller must therefore raise n by one each time.
  auto ask = [&](std::size_t n) {
    auto call = b.send_ipc(IpcMessage{"content", PAGE, true, R"({"id":1,"cmd":"consent","args":{}})"});
    return std::pair{std::move(call), b.wait_for_dialogs(n).at(n - 1).id};
  };
  // Taken before the call is sent, so the measured time covers the whole delay whenever the dialog
  // appeared.
  auto since = Clock::now();
  auto [first, id] = ask(1);
  // answer_dialog() returns false when the press was not accepted; the dialog stays open and can
  // be answered later.
  EXPECT_FALSE(b.answer_dialog(id, 0)) << "Continue answered at once";
  ASSERT_TRUE(b.answer_dialog_when_ready(id, 0));
  EXPECT_GE(Clock::now() - since, DELAY);
  EXPECT_EQ(first.get().value, 0);

  struct Case {
    const char* name;
    std::function<void(std::uint64_t)> interrupt, resume;
  } cases[] = {
      {"focus lost", [&](std::uint64_t d) { b.focus_dialog(d, false); }, [&](std::uint64_t d) { b.focus_dialog(d, true); }},
      {"covered", [&](std::uint64_t d) { b.cover_dialog(d, true); }, [&](std::uint64_t d) { b.cover_dialog(d, false); }},
  };
  std::size_t shown = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [call, d] = ask(++shown);
    c.interrupt(d);
    // Longer than the delay, here 400 ms against 300. Continue would be ready by now if time spent
    // without focus or covered were counted.
    std::this_thread::sleep_for(DELAY + 100ms);
    EXPECT_FALSE(b.answer_dialog(d, 0)) << "Continue answered while interrupted";
    c.resume(d);
    since = Clock::now();
    EXPECT_FALSE(b.answer_dialog(d, 0)) << "Continue answered at once after the interruption";
    ASSERT_TRUE(b.answer_dialog_when_ready(d, 0));
    EXPECT_GE(Clock::now() - since, DELAY);
    EXPECT_EQ(call.get().value, 0);
  }

  auto [cancelled, d] = ask(++shown);
  EXPECT_TRUE(b.answer_dialog(d, 1)) << "Cancel waited";
  EXPECT_EQ(cancelled.get().value, 1);

  b.queue_dialog_answer(0);
  // The queued answer is already there when the dialog opens, so the elapsed time shows that it
  // was kept until the button became ready.
  since = Clock::now();
  EXPECT_EQ(b.invoke("content", "consent").value, 0);
  EXPECT_GE(Clock::now() - since, DELAY) << "the queued press did not wait for Continue";
}

// While a question is open, what pages send is checked for size at once and
// held only within a bound; the rest is refused at once, not kept.
TEST(BlockingDialog, PageMessagesAreBoundedWhileHeld) {
  // Slightly under the limit for a single message, so these pass the size check and are refused
  // for their total alone.
  const std::size_t near_max = MAX_IPC_MESSAGE - 64;
  struct Case {
    const char* name;
    std::size_t body_size;  // of each message
    std::size_t sent;
    std::size_t held;       // the rest is refused at once
    const char* refusal;
  } cases[] = {
      {"too large to hold", MAX_IPC_MESSAGE + 1, 20, 0, "IPC message too large"},
      {"more messages than are held", 64, MAX_HELD_PAGE_ITEMS + 10, MAX_HELD_PAGE_ITEMS,
       "IPC message refused: too many are waiting"},
      {"more bytes than are held", near_max, 12, MAX_HELD_PAGE_BYTES / near_max,
       "IPC message refused: too many are waiting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started s;
    auto& b = *s.h.backend;
    auto asked = b.send_ipc(IpcMessage{"content", PAGE, true, R"({"id":1,"cmd":"ask"})"});
    auto dialogs = b.wait_for_dialogs(1);
    ASSERT_EQ(dialogs.size(), 1u);
    std::vector<std::future<headless::IpcAnswer>> answers;
    for (std::size_t i = 0; i < c.sent; ++i) {
      std::string body = R"({"id":2,"cmd":"echo","args":{"n":)" + std::to_string(i) + R"(,"pad":")";
      // Pads the message to the exact size; the 3 stands for the closing quote and two braces. For
      // a size of 64 and i = 0 the text so far has 42 characters, so 64 - 42 - 3 = 19 letters are
      // added. The size must exceed that opening part, or the unsigned subtraction would wrap.
      body += std::string(c.body_size - body.size() - 3, 'a') + "\"}}";
      ASSERT_EQ(body.size(), c.body_size);
      answers.push_back(b.send_ipc(IpcMessage{"content", PAGE, true, std::move(body)}));
    }
    b.sync([] {});  // every message has reached the shell
    std::size_t waiting = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      // With the dialog still open, a future that is ready can only be a refusal, and one that is
      // not belongs to a held message.
      if (answers[i].wait_for(0s) != std::future_status::ready) {
        ++waiting;
        continue;
      }
      // get() also makes the future invalid, which the loop after the answer uses to skip the
      // refused messages.
      auto refused = answers[i].get();
      EXPECT_FALSE(refused.ok);
      EXPECT_EQ(refused.value, c.refusal) << "message " << i;
    }
    EXPECT_EQ(waiting, c.held);
    EXPECT_EQ(s.program.seen(), std::vector<std::string>{});

    // Once answered, the held ones run, in the order they came.
    b.answer_dialog(dialogs[0].id, 0);
    EXPECT_EQ(asked.get().value, 0);
    std::size_t echoed = 0;
    for (auto& answer : answers) {
      if (!answer.valid()) continue;
      auto got = answer.get();
      ASSERT_TRUE(got.ok) << got.value;
      // Messages are refused once the bound is reached, so the held ones are the earliest,
      // numbered from 0 without gaps. The running count therefore checks both which were kept and
      // their order.
      EXPECT_EQ(got.value["n"], echoed++);
    }
    EXPECT_EQ(echoed, c.held);
    // The extra entry is "asked", noted by the command that opened the dialog.
    EXPECT_EQ(s.program.seen().size(), c.held + 1);
  }
}

// The engine's navigations and page loads wait too: a hook may hand a URL to
// another program, which must not happen while the user is being asked.
TEST(BlockingDialog, NavigationsAndPageLoadsWaitForTheAnswer) {
  Program program;
  std::vector<std::string> seen;
  Harness h;
  auto b = h.builder();
  b.command_handler(program.handler()).dialogs().setup([&](App& app) -> os::Status {
    if (auto status = open_main(app); !status) return status;
    WindowOptions w;
    w.label = "hooked";
    auto window = app.create_window(w);
    if (!window) return window.error();
    WebViewOptions v;
    v.label = "hooked";
    v.url = "index.html";
    // Records the request before deciding, so the list shows when the hook really ran. The test
    // steers the decision through the address: one containing "allowed" is let through.
    v.on_navigation = [&](const NavigationRequest& r) {
      seen.push_back((r.new_window ? "new " : "nav ") + r.url);
      return r.url.find("allowed") != std::string::npos;
    };
    v.on_page_load = [&](const PageLoadEvent& e) {
      seen.push_back((e.state == PageLoadState::Started ? "started " : "finished ") + e.url);
    };
    return window->add_webview(v).ok() ? os::Status{} : os::fail("no web view");
  });
  h.start(b, call_config());
  auto& be = *h.backend;
  auto asked = be.send_ipc(IpcMessage{"content", PAGE, true, R"({"id":1,"cmd":"ask"})"});
  auto dialogs = be.wait_for_dialogs(1);
  ASSERT_EQ(dialogs.size(), 1u);

  // The engine needs an answer now, while the hook may not run yet. So the navigation is turned
  // down for the moment and kept; if the hook later agrees, the shell starts it itself.
  EXPECT_FALSE(be.navigation("hooked", "https://example.org/allowed")) << "decided while the question is open";
  EXPECT_FALSE(be.navigation("hooked", "https://example.org/popup", true));
  EXPECT_FALSE(be.navigation("hooked", "https://example.org/refused"));
  be.page_load("hooked", PageLoadState::Finished, "https://example.org/earlier");
  EXPECT_EQ(seen, std::vector<std::string>{});
  // Nothing has moved: the hook was not called and the view still shows its first page.
  EXPECT_EQ(be.webview("hooked")->url, PAGE);
  // The program's own navigation is decided at once; its load waits.
  be.sync([&] { (void)h.app->webview("hooked")->navigate("https://example.org/allowed-by-program"); });
  EXPECT_EQ(seen, std::vector<std::string>{"nav https://example.org/allowed-by-program"});
  EXPECT_EQ(be.webview("hooked")->url, "https://example.org/allowed-by-program");
  // Emptied so that the final comparison holds just what had been waiting for the answer.
  seen.clear();

  be.answer_dialog(dialogs[0].id, 0);
  EXPECT_EQ(asked.get().value, 0);
  be.sync([] {});
  // In the order they came; the allowed page's own load comes after them.
  EXPECT_EQ(seen, (std::vector<std::string>{"nav https://example.org/allowed", "new https://example.org/popup",
                                            "nav https://example.org/refused", "finished https://example.org/earlier",
                                            "started https://example.org/allowed-by-program",
                                            "finished https://example.org/allowed-by-program",
                                            "started https://example.org/allowed",
                                            "finished https://example.org/allowed"}));
  // The page's allowed navigation is carried out after the answer, later than the program's own,
  // so its address is the one that remains.
  EXPECT_EQ(be.webview("hooked")->url, "https://example.org/allowed");
}

// ---- engine hooks ----------------------------------------------------------------------------

TEST(Engine, NavigationAndPageLoadHooks) {
  std::vector<std::string> seen;
  Harness h;
  auto b = h.builder();
  b.setup([&](App& app) -> os::Status {
    WindowOptions w;
    w.label = "main";
    auto window = app.create_window(w);
    WebViewOptions v;
    v.label = "content";
    v.url = "/index.html";
    v.on_navigation = [&](const NavigationRequest& r) {
      seen.push_back((r.new_window ? "new " : "nav ") + r.url);
      // A prefix test: rfind with position 0 can match at the start alone. The slash at the end of
      // the prefix matters, since without it a longer host name beginning the same way would pass.
      return r.url.rfind("shell://app.localhost/", 0) == 0;
    };
    v.on_page_load = [&](const PageLoadEvent& e) {
      seen.push_back((e.state == PageLoadState::Started ? "started " : "finished ") + e.url);
    };
    return window->add_webview(v).ok() ? os::Status{} : os::fail("no web view");
  });
  h.start(b, bare_config());
  auto& be = *h.backend;
  EXPECT_EQ(be.webview("content")->url, PAGE);  // relative page on the embedded origin
  EXPECT_FALSE(be.navigation("content", "https://evil.example/"));
  EXPECT_TRUE(be.navigation("content", "https://evil.example/popup", true) == false);
  EXPECT_TRUE(be.navigation("content", "shell://app.localhost/titlebar.html"));
  EXPECT_EQ(be.webview("content")->url, "shell://app.localhost/titlebar.html");
  // The two refused navigations leave no page load events. The view's first page does not appear
  // either: the list begins with the first navigation made by the test.
  EXPECT_EQ(seen, (std::vector<std::string>{"nav https://evil.example/", "new https://evil.example/popup",
                                            "nav shell://app.localhost/titlebar.html",
                                            "started shell://app.localhost/titlebar.html",
                                            "finished shell://app.localhost/titlebar.html"}));
  EXPECT_NE(be.bridge().find("__SHELL__"), std::string::npos);
}

// Pages get the bridge only when the configuration asks for it.
TEST(Bridge, InjectedOnlyWhenConfigured) {
  // Each setting gets a fresh harness, and the marker must be present for one and absent for the
  // other.
  for (bool global : {true, false}) {
    Harness h;
    auto b = h.builder();
    auto config = bare_config();
    config.global_bridge = global;
    h.start(b, std::move(config));
    EXPECT_EQ(h.backend->bridge().find("__SHELL__") != std::string::npos, global) << global;
  }
}

// ---- opener and tray ----------------------------------------------------------------------------

TEST(Opener, OpensWebAndMailLinksOnly) {
  Started s;
  auto opener = s.h.app->opener();
  EXPECT_TRUE(opener.open_url("https://example.com/a b").ok());
  EXPECT_TRUE(opener.open_url("mailto:someone@example.com").ok());
  // Each of these must fail with the address quoted as it was given, and none may show up in the
  // list of opened addresses below.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "tavo://chat/1", "ftp://x/", "not a url",
                              "--help"}) {
    auto status = opener.open_url(refused);
    ASSERT_FALSE(status.ok()) << refused;
    EXPECT_EQ(status.error().message, std::string("Not allowed to open url ") + refused);
  }
  // The opener passes on the parsed form of an address and not the text it was given, so the space
  // in "a b" becomes %20.
  EXPECT_EQ(s.h.backend->opened_urls(),
            (std::vector<std::string>{"https://example.com/a%20b", "mailto:someone@example.com"}));

  std::vector<std::string> launched;
  // With a launcher registered, accepted addresses go to it. It gets the normalised form too:
  // scheme and host in lower case, and a slash for the empty path.
  Started custom([&](Builder& b) {
    b.launcher([&](const std::string& url) -> os::Status {
      launched.push_back(url);
      return {};
    });
  });
  EXPECT_TRUE(custom.h.app->opener().open_url("HTTP://Example.COM").ok());
  EXPECT_EQ(launched, (std::vector<std::string>{"http://example.com/"}));

  // No opener is registered on this builder, so even an ordinary https address is refused.
  Harness bare;
  auto b = bare.builder();
  bare.start(b, bare_config());
  EXPECT_FALSE(bare.app->opener().open_url("https://example.com/").ok());
}

TEST(Tray, MenuClicksAndRelabelFromAnyThread) {
  Started s;
  std::vector<std::string> clicked;
  s.h.backend->sync([&] {
    TrayOptions tray;
    tray.id = "main";
    tray.tooltip = "Sample";
    tray.menu = {{"open", "Open"}, {"-", ""}, {"auto", "Start at login", true, false}};
    tray.on_menu_item = [&](App&, const std::string& id) { clicked.push_back(id); };
    // ASSERT leaves just this lambda, not the test, so the code after the sync still runs if
    // creating the tray fails.
    ASSERT_TRUE(s.h.app->tray().create(tray).ok());
  });
  s.h.backend->click_tray_item("main", "auto");
  EXPECT_EQ(clicked, (std::vector<std::string>{"auto"}));
  // Looking up an item gives a handle that can be used later; an id that is not in the menu gives
  // none.
  auto item = s.h.app->tray().item("main", "open");
  ASSERT_TRUE(item.has_value());
  EXPECT_FALSE(s.h.app->tray().item("main", "missing").has_value());
  // The thread is joined before the sync, so the relabel has been requested by then, and the sync
  // lets the loop carry it out before the menu is read.
  std::thread([&] { item->set_label("Open again"); }).join();
  s.h.backend->sync([] {});
  EXPECT_EQ(s.h.backend->tray("main")->menu[0].label, "Open again");
}

}  // namespace
}  // namespace shell
