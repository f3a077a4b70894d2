/*
 * Starts a helper process and talks to it over its pipes: one line of words goes out and one line
 * of JSON comes back. A reader thread moves the helper's output into a queue, and command() takes
 * the next line from there as the answer to what it has just written, so commands run one at a
 * time. The item methods check the id, send their words through command() and turn the JSON into a
 * status, properties or menu entries. Once a write fails or an answer stays out, broken_ makes
 * later commands fail at once.
 */
#include "tests/gui/tray_host.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <optional>
#include <thread>

namespace tray_test {

// The host's answers, one JSON text a line, gathered by a reader thread so
// that every wait for one is bounded.
struct TrayHost::Lines {
  // Guards queue and ended, which the reader thread writes and next() reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;
  // Set when the helper's output ends, so that a waiting next() returns at once instead of sitting
  // out its timeout.
  bool ended = false;
  std::thread reader;

  // Gives nullopt both on a timeout and at the end of the output. Lines queued before the end are
  // still handed out, because the queue is looked at first.
  std::optional<std::string> next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, timeout, [&] { return !queue.empty() || ended; });
    if (queue.empty()) return std::nullopt;
    std::string line = std::move(queue.front());
    queue.pop_front();
    return line;
  }
};

namespace {

os::Result<Json> parse_answer(const std::optional<std::string>& line, const std::string& what) {
  if (!line) return os::fail("the tray host gave no answer to " + what);
  // With the last argument false a syntax error throws nothing and yields a discarded value. That
  // is no object, so the next check turns it into a failure.
  Json answer = Json::parse(*line, nullptr, false);
  if (!answer.is_object() || !answer.contains("ok")) return os::fail("the tray host's answer is not JSON: " + *line);
  if (!answer["ok"].get<bool>()) return os::fail(answer.value("error", std::string("failed")));
  return answer;
}

// The host's commands are words: an id with blanks would shift them.
os::Status check_id(const std::string& id) {
  if (id.empty() || id.find_first_of(" \t\r\n") != std::string::npos) {
    return os::fail("the tray host cannot name an item \"" + id + "\": its ids are single words");
  }
  return {};
}

// Keys left out of the JSON get defaults: a standard, enabled, visible entry with toggle state -1.
// Submenus are converted by recursion, to whatever depth they have.
MenuEntry to_entry(const Json& j) {
  MenuEntry e;
  e.id = j.value("id", 0);
  e.type = j.value("type", std::string("standard"));
  e.label = j.value("label", std::string());
  e.enabled = j.value("enabled", true);
  e.visible = j.value("visible", true);
  e.toggle_type = j.value("toggle-type", std::string());
  e.toggle_state = j.value("toggle-state", -1);
  for (const Json& child : j.value("children", Json::array())) e.children.push_back(to_entry(child));
  return e;
}

}  // namespace

os::Result<std::unique_ptr<TrayHost>> TrayHost::start(bool watcher) {
  std::unique_ptr<TrayHost> host(new TrayHost());
  os::ProcessOptions options;
  options.program = TAVO_SNI_HOST;
  options.args = {watcher ? "--private-bus" : "--bus-only"};
  options.stdin_mode = os::StdinMode::Pipe;
  auto child = os::Child::start(options);
  if (!child) return os::fail("cannot start the tray host: " + child.error().message);
  host->child_ = std::move(child.value());

  auto lines = std::make_shared<Lines>();
  std::shared_ptr<os::InputPipe> out = host->child_.take_stdout();
  // The thread shares ownership of the queue and the pipe. It blocks in read_line() without the
  // lock, so next() can take lines meanwhile.
  lines->reader = std::thread([lines, out] {
    while (auto line = out->read_line()) {
      std::lock_guard lock(lines->mutex);
      lines->queue.push_back(std::move(*line));
      lines->changed.notify_all();
    }
    std::lock_guard lock(lines->mutex);
    lines->ended = true;
    lines->changed.notify_all();
  });
  // Stored before the first wait, so that a failure return below runs a destructor that can still
  // join the reader.
  host->lines_ = lines;

  // The helper speaks first. Its greeting has to leave the queue here, or it would be taken for
  // the answer to the first command.
  auto ready = parse_answer(lines->next(15s), "its start");
  if (!ready) return ready.error();
  host->address_ = ready.value().value("bus", std::string());
  if (host->address_.empty()) return os::fail("the tray host named no bus");
  // Has to come before g_bus_get_sync(), which reads the address when it first connects.
  setenv("DBUS_SESSION_BUS_ADDRESS", host->address_.c_str(), 1);

  // The shared session connection would end this process with SIGTERM when
  // the bus goes away at the end of the test.
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return os::fail("cannot reach the tray host's bus: " + text);
  }
  g_dbus_connection_set_exit_on_close(session, FALSE);
  // This reference is the host's own; the destructor gives it back.
  host->session_ = session;
  return host;
}

// The child has to end before the join: the reader leaves its loop only when the child's output
// ends. The checks also cover a host whose start() failed half way.
TrayHost::~TrayHost() {
  if (child_.valid()) {
    (void)child_.write_stdin("quit\n");
    child_.close_stdin();
    if (!child_.wait_for(5s)) child_.kill_and_wait();
  }
  if (lines_ && lines_->reader.joinable()) lines_->reader.join();
  if (session_) g_object_unref(static_cast<GDBusConnection*>(session_));
}

os::Result<Json> TrayHost::command(const std::string& line, std::chrono::milliseconds timeout) {
  // Held from the write until the answer is in, so two threads cannot take each other's answers.
  std::lock_guard lock(command_mutex_);
  if (broken_) return os::fail("the tray host stopped answering earlier");
  // A newline inside would make two commands with two answers, and the second answer would be read
  // by the next call.
  if (line.find('\n') != std::string::npos) return os::fail("a host command is one line");
  if (auto written = child_.write_stdin(line + "\n"); !written) {
    broken_ = true;
    return os::fail("cannot write to the tray host: " + written.error().message);
  }
  auto answer = lines_->next(timeout);
  // A late answer would be taken for the next command's.
  if (!answer) broken_ = true;
  // An answer with ok false is a failure too, but it leaves broken_ alone, since commands and
  // answers still match.
  return parse_answer(answer, "\"" + line + "\"");
}

os::Status TrayHost::wait_item(const std::string& id, std::chrono::milliseconds timeout) {
  if (auto ok = check_id(id); !ok) return ok;
  // The helper gets the timeout itself and this side waits 5 s longer, 15 s for a timeout of 10 s.
  // The helper can then report its own timeout before command() gives up and marks the host
  // broken.
  auto answer = command("wait-item " + id + " " + std::to_string(timeout.count()), timeout + 5s);
  if (!answer) return answer.error();
  return {};
}

os::Status TrayHost::wait_gone(const std::string& id, std::chrono::milliseconds timeout) {
  if (auto ok = check_id(id); !ok) return ok;
  auto answer = command("wait-gone " + id + " " + std::to_string(timeout.count()), timeout + 5s);
  if (!answer) return answer.error();
  return {};
}

os::Result<Json> TrayHost::properties(const std::string& id) {
  if (auto ok = check_id(id); !ok) return ok.error();
  auto answer = command("props " + id);
  if (!answer) return answer.error();
  return answer.value()["props"];
}

os::Result<std::vector<MenuEntry>> TrayHost::menu(const std::string& id) {
  if (auto ok = check_id(id); !ok) return ok.error();
  auto answer = command("menu " + id);
  if (!answer) return answer.error();
  std::vector<MenuEntry> entries;
  for (const Json& j : answer.value()["menu"]) entries.push_back(to_entry(j));
  return entries;
}

os::Result<std::vector<MenuEntry>> TrayHost::wait_menu(const std::string& id,
                                                       const std::function<bool(const std::vector<MenuEntry>&)>& done,
                                                       std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto entries = menu(id);
    if (!entries) return entries.error();
    if (done(entries.value())) return entries;
    // Checked after a read, so the menu is read at least once even with a timeout of zero.
    if (std::chrono::steady_clock::now() > deadline) {
      return os::fail("the menu did not change as expected; it reads:\n" + describe(entries.value()));
    }
    std::this_thread::sleep_for(20ms);
  }
}

os::Status TrayHost::click(const std::string& id, int menu_id) {
  if (auto ok = check_id(id); !ok) return ok;
  auto answer = command("click " + id + " " + std::to_string(menu_id));
  if (!answer) return answer.error();
  return {};
}

os::Status TrayHost::click_label(const std::string& id, const std::string& label) {
  auto entries = menu(id);
  if (!entries) return entries.error();
  const MenuEntry* found = nullptr;
  for (const MenuEntry& e : entries.value()) {
    if (e.label != label) continue;
    if (found) return os::fail("two menu entries read \"" + label + "\"");
    // Points into entries, which stays unchanged until the click. The loop goes on after a match
    // to find a second entry with the same label.
    found = &e;
  }
  if (!found) return os::fail("no menu entry reads \"" + label + "\"; the menu:\n" + describe(entries.value()));
  return click(id, found->id);
}

// Writes lines such as: 4 "Sound" checkmark=1 disabled. Entries of submenus are left out.
std::string describe(const std::vector<MenuEntry>& menu) {
  std::string text;
  for (const MenuEntry& e : menu) {
    text += "  " + std::to_string(e.id) + " " + (e.type == "separator" ? std::string("---") : "\"" + e.label + "\"");
    if (!e.toggle_type.empty()) text += " " + e.toggle_type + "=" + std::to_string(e.toggle_state);
    if (!e.enabled) text += " disabled";
    if (!e.visible) text += " hidden";
    text += "\n";
  }
  return text;
}

}  // namespace tray_test
