/*
 * Simulates a window system in memory: windows, web views, dialogs and trays are records in
 * containers guarded by mutex_, and no real window is opened. One thread enters run and executes
 * queued work in pump, while test threads hand work to it through post and sync and read back
 * copies of the records. Calls into the host are made with mutex_ released, because the host may
 * call straight back into the backend. init must come before anything that reaches the host, and
 * run can be entered only once. wake_ is notified whenever something changes that pump or a
 * waiting test thread may be waiting for.
 */
#include "platform/window-shell/headless/headless.hpp"

#include <cmath>

#include "platform/os/files.hpp"
#include "platform/window-shell/embedded_origin.hpp"

namespace shell::headless {

namespace {

// eval treats a script that starts with this text and ends with a closing bracket as an event for
// the page, not as plain script.
constexpr std::string_view DISPATCH_PREFIX = "window.__SHELL__.__dispatch(";

os::Error no_window(const std::string& label) { return os::fail("no window labelled \"" + label + "\""); }
os::Error no_webview(const std::string& label) { return os::fail("no web view labelled \"" + label + "\""); }

// Rounds to the nearest whole pixel, halves upwards for sizes: a width of 333 at scale 1.5 is
// 499.5 and becomes 500.
PhysicalSize physical(LogicalSize size, double scale) {
  return PhysicalSize{static_cast<std::uint32_t>(std::lround(size.width * scale)),
                      static_cast<std::uint32_t>(std::lround(size.height * scale))};
}

}  // namespace

HeadlessBackend::HeadlessBackend() = default;
HeadlessBackend::~HeadlessBackend() = default;

// ---- loop -------------------------------------------------------------------------

os::Status HeadlessBackend::init(BackendHost& host, const AppConfig&) {
  host_ = &host;
  return {};
}

// Turns the calling thread into the loop thread and returns only after quit. on_ready runs on this
// thread before the queue is served, so work posted meanwhile waits until on_ready returns or
// starts a nested pump, as ask does.
void HeadlessBackend::run(std::function<void()> on_ready) {
  {
    std::lock_guard lock(mutex_);
    // The check covers a loop that has ended as well as one still running, so a backend cannot be
    // restarted.
    if (running_ || ended_) os::die("headless loop started twice");
    loop_thread_ = std::this_thread::get_id();
    running_ = true;
  }
  // Releases test threads blocked in wait_until_running.
  wake_.notify_all();
  on_ready();
  pump([] { return false; });
  // Work that never ran is swapped out under the lock but destroyed after it is released, since
  // destroying a closure can run foreign code. It also drops the promises held by send_ipc, which
  // is how a waiting invoke learns that its call was dropped.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    running_ = false;
    dropped.swap(queue_);
  }
  wake_.notify_all();
}

// Serves the queue on the calling thread until quit, done or the deadline ends it. done is
// evaluated with mutex_ held, so it may read the guarded state directly but must not call a method
// that locks. Calls can nest: a piece of work may enter pump again through ask or run_until.
void HeadlessBackend::pump(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        // Must come before the check below: it may close a dialog and queue its callback, which
        // the check then has to see. It also gives the time at which the next held press could be
        // accepted.
        const auto next_press = press_waiting_locked();
        if (quit_ || done() || !queue_.empty()) break;
        auto until = deadline;
        // Sleeps until the earlier of the two times. With the deadline 5 s away and a press ready
        // in 1 s, the loop wakes after 1 s, accepts the press on the next round and goes on.
        if (next_press && *next_press < until) until = *next_press;
        // The largest time point means no deadline, so this waits for a notification alone.
        if (until == std::chrono::steady_clock::time_point::max()) {
          wake_.wait(lock);
        } else {
          wake_.wait_until(lock, until);
        }
        // The deadline is looked at only after a wait, so work that is already queued still runs
        // when the deadline has passed.
        if (std::chrono::steady_clock::now() >= deadline) return;
      }
      // The remaining queue is left untouched, so that an outer pump can go on with it after a
      // nested one is done.
      if (quit_ || done()) return;
      // The item leaves the queue before it runs, and it runs without the lock; a nested pump
      // therefore cannot run it twice, and the work may post or change records.
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

void HeadlessBackend::run_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
  pump(done, deadline);
}

// Taking the lock for a moment prevents a lost wake-up. A pump that has just found done() false
// holds mutex_ until it is really waiting, so the notification cannot fall between its check and
// its wait.
void HeadlessBackend::wake() {
  { std::lock_guard lock(mutex_); }
  wake_.notify_all();
}

// The flag is never reset: nested pumps and the outer one all return, and post refuses further
// work.
void HeadlessBackend::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
}

// Returns false, without running the work, once quit was called or the loop has ended. Work posted
// before run starts is kept and served later.
bool HeadlessBackend::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (ended_ || quit_) return false;
    queue_.push_back(std::move(work));
    // Counts accepted posts only; dialog answers are pushed onto the queue directly and do not
    // show up here.
    ++posted_;
  }
  wake_.notify_all();
  return true;
}

std::size_t HeadlessBackend::posted_count() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

std::vector<std::string> HeadlessBackend::load_order() const {
  std::lock_guard lock(mutex_);
  return load_order_;
}

bool HeadlessBackend::is_main_thread() const {
  std::lock_guard lock(mutex_);
  return loop_thread_ == std::this_thread::get_id();
}

void HeadlessBackend::set_bridge_script(std::string script) {
  std::lock_guard lock(mutex_);
  bridge_ = std::move(script);
}

// ---- test side ----------------------------------------------------------------------

void HeadlessBackend::wait_until_running() {
  std::unique_lock lock(mutex_);
  // An ended loop satisfies the wait too, so a run that started and quit before the test looked is
  // not reported as a failure to start.
  if (!wake_.wait_for(lock, timeout(), [&] { return running_ || ended_; })) {
    os::die("headless: the loop did not start in time");
  }
}

// Runs fn on the loop thread and returns only after it has finished, which is why callers can pass
// lambdas that refer to their own locals. On the loop thread itself fn is called directly, since
// waiting there would block the very thread that has to run it.
void HeadlessBackend::sync(std::function<void()> fn) {
  if (is_main_thread()) {
    fn();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  if (!post([fn, done] {
        fn();
        done->set_value();
      })) {
    os::die("headless: the loop has ended");
  }
  if (future.wait_for(timeout()) != std::future_status::ready) os::die("headless: the loop did not answer in time");
  future.get();
}

// Delivers the message on the loop thread and returns a future for the host's answer. If the host
// releases its callback without answering, the promise goes with it and get() throws a
// std::future_error.
std::future<IpcAnswer> HeadlessBackend::send_ipc(IpcMessage message) {
  auto answer = std::make_shared<std::promise<IpcAnswer>>();
  auto future = answer->get_future();
  // A promise can be set only once, and a second set_value would throw; the flag lets the first
  // answer win and ignores later ones.
  auto once = std::make_shared<std::once_flag>();
  bool posted = post([this, message = std::move(message), answer, once] {
    host_->on_ipc_message(message, [answer, once](bool ok, const Json& value) {
      std::call_once(*once, [&] { answer->set_value(IpcAnswer{ok, value}); });
    });
  });
  // The refused work never ran, so the promise is still unset and can be answered here.
  if (!posted) answer->set_value(IpcAnswer{false, Json("the loop has ended")});
  return future;
}

// Sends a command and blocks for the answer, so it must not be called on the loop thread, which
// has to deliver the message. Every failure to get an answer comes back as an IpcAnswer with ok
// false.
IpcAnswer HeadlessBackend::invoke(const std::string& webview, const std::string& command, const Json& args,
                                  std::optional<std::string> frame_url, bool main_frame) {
  IpcMessage message;
  message.webview_label = webview;
  // Without an explicit frame address the call appears to come from the page the web view
  // currently shows; for an unknown label the field keeps its default.
  if (frame_url) {
    message.frame_url = *frame_url;
  } else {
    std::lock_guard lock(mutex_);
    auto it = webviews_.find(webview);
    if (it != webviews_.end()) message.frame_url = it->second.url;
  }
  message.main_frame = main_frame;
  // The id can be the same for every call, because the answer is matched through its own future.
  message.body = Json{{"id", 1}, {"cmd", command}, {"args", args}}.dump();
  auto future = send_ipc(std::move(message));
  if (future.wait_for(timeout()) != std::future_status::ready) return IpcAnswer{false, Json("no answer in time")};
  try {
    return future.get();
  } catch (const std::future_error&) {
    return IpcAnswer{false, Json("the call was dropped")};
  }
}

EmbeddedResponse HeadlessBackend::fetch(const std::string& url) {
  return sync_value([&] { return host_->on_embedded_request(url); });
}

// Answers are used in the order queued, one for each new dialog. An empty optional is an answer
// too: it closes the dialog without a button.
void HeadlessBackend::queue_dialog_answer(std::optional<std::size_t> button) {
  std::lock_guard lock(mutex_);
  queued_answers_.push_back(button);
}

// Returns true only if this call closed the dialog. It returns false for an unknown id, a dialog
// already closed, or a button that the consent guard does not admit yet.
bool HeadlessBackend::answer_dialog(std::uint64_t dialog_id, std::optional<std::size_t> button) {
  bool answered = false;
  sync([&] {
    std::function<void(std::optional<std::size_t>)> callback;
    {
      std::lock_guard lock(mutex_);
      for (auto& d : dialogs_) {
        if (d.id != dialog_id || !d.open) continue;
        // Only a button press has to pass the guard; closing without a button goes through at
        // once. A refused press leaves the dialog open and is not remembered.
        if (button && d.consent && !d.consent->admits(*button, ConsentGuard::Clock::now())) continue;
        callback = close_dialog_locked(d, button);
        answered = true;
      }
    }
    wake_.notify_all();
    // Runs after the lock is released, so the callback may open another dialog or change a window.
    if (callback) callback(button);
  });
  return answered;
}

// Repeats the press every 10 ms while the guard refuses it, up to the common timeout.
bool HeadlessBackend::answer_dialog_when_ready(std::uint64_t dialog_id, std::optional<std::size_t> button) {
  const auto deadline = std::chrono::steady_clock::now() + timeout();
  while (!answer_dialog(dialog_id, button)) {
    {
      std::lock_guard lock(mutex_);
      // Tells a press that came too early, which is worth repeating, from a dialog that is closed
      // or does not exist. Ids start at 1 and follow the vector, so dialog 3 is dialogs_[2];
      // testing for 0 first keeps the subtraction from wrapping.
      if (dialog_id == 0 || dialog_id > dialogs_.size() || !dialogs_[dialog_id - 1].open) return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void HeadlessBackend::focus_dialog(std::uint64_t dialog_id, bool focused) {
  {
    std::lock_guard lock(mutex_);
    for (auto& d : dialogs_)
      if (d.id == dialog_id && d.consent) d.consent->set_focused(focused, ConsentGuard::Clock::now());
  }
  // Focus can change when a held press becomes acceptable, so the loop has to work out its waiting
  // time again.
  wake_.notify_all();
}

void HeadlessBackend::cover_dialog(std::uint64_t dialog_id, bool covered) {
  {
    std::lock_guard lock(mutex_);
    for (auto& d : dialogs_)
      if (d.id == dialog_id && d.consent) d.consent->set_covered(covered, ConsentGuard::Clock::now());
  }
  wake_.notify_all();
}

// After the timeout it returns what there is, so the caller must check the size. Closed dialogs
// stay in the list, which makes count the total shown so far and not the number open.
std::vector<DialogRecord> HeadlessBackend::wait_for_dialogs(std::size_t count) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, timeout(), [&] { return dialogs_.size() >= count; });
  return dialogs_;
}

void HeadlessBackend::click_tray_item(const std::string& tray_id, const std::string& item_id) {
  sync([&] { host_->on_tray_menu_item(tray_id, item_id); });
}

void HeadlessBackend::resize(const std::string& window, PhysicalSize size) {
  sync([&] {
    double scale;
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(window);
      if (it == windows_.end()) return;
      scale = it->second.scale_factor;
      // The record keeps logical units while the event carries the physical size as given: 500
      // pixels at scale 2 are stored as 250, and inner_size turns them back into 500.
      it->second.logical_size = LogicalSize{size.width / scale, size.height / scale};
    }
    WindowEvent event{WindowEventKind::Resized};
    event.size = size;
    host_->on_window_event(window, event);
  });
}

void HeadlessBackend::move(const std::string& window, LogicalPoint position) {
  sync([&] { (void)set_window_position(window, position); });
}

void HeadlessBackend::set_work_areas(std::vector<WorkArea> areas) {
  std::lock_guard lock(mutex_);
  work_areas_ = std::move(areas);
}

// The logical size stays as it was, so the physical size reported by inner_size changes with the
// scale: 250 logical units go from 250 to 500 pixels when the scale goes from 1 to 2. No Resized
// event is sent.
void HeadlessBackend::set_scale_factor(const std::string& window, double scale) {
  sync([&] {
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(window);
      if (it == windows_.end()) return;
      it->second.scale_factor = scale;
    }
    WindowEvent event{WindowEventKind::ScaleFactorChanged};
    event.scale_factor = scale;
    host_->on_window_event(window, event);
  });
}

// Reports to the host even if the flag already had this value, and leaves the flags of other
// windows alone; window_op with Focus reports only a change.
void HeadlessBackend::focus(const std::string& window, bool focused) {
  sync([&] {
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(window);
      if (it == windows_.end()) return;
      it->second.focused = focused;
    }
    WindowEvent event{WindowEventKind::Focused};
    event.focused = focused;
    host_->on_window_event(window, event);
  });
}

void HeadlessBackend::request_close(const std::string& window) {
  sync([&] { destroy_window(window); });
}

// Plays a navigation that starts in the page. The result is true only if the host allows it before
// on_navigation returns; a later permission still loads the page but no longer changes the result.
bool HeadlessBackend::navigation(const std::string& webview, const std::string& url, bool new_window,
                                 bool user_initiated) {
  return sync_value([&] {
    {
      std::lock_guard lock(mutex_);
      if (!webviews_.count(webview)) return false;
    }
    // Set when the answer comes at once; a held one comes later.
    auto now = std::make_shared<bool>(false);
    host_->on_navigation(webview, NavigationRequest{url, new_window, user_initiated},
                         [this, webview, url, new_window, now](bool allowed) {
                           *now = allowed;
                           // An allowed new window does not replace the page in this web view, so
                           // neither its address nor its load state changes.
                           if (!allowed || new_window) return;
                           {
                             std::lock_guard lock(mutex_);
                             auto it = webviews_.find(webview);
                             // The web view may have been closed while the host held its answer
                             // back.
                             if (it == webviews_.end()) return;
                             it->second.url = url;
                           }
                           host_->on_page_load(webview, PageLoadEvent{PageLoadState::Started, url});
                           host_->on_page_load(webview, PageLoadEvent{PageLoadState::Finished, url});
                         });
    return *now;
  });
}

void HeadlessBackend::page_load(const std::string& webview, PageLoadState state, const std::string& url) {
  sync([&] { host_->on_page_load(webview, PageLoadEvent{state, url}); });
}

// This and the other readers return copies, so a test can examine them while the loop thread goes
// on changing the originals.
std::optional<WindowRecord> HeadlessBackend::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> HeadlessBackend::windows() const {
  std::lock_guard lock(mutex_);
  return window_order_;
}

std::optional<WebViewRecord> HeadlessBackend::webview(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return std::nullopt;
  return it->second;
}

std::vector<DialogRecord> HeadlessBackend::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

std::optional<TrayRecord> HeadlessBackend::tray(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> HeadlessBackend::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::string HeadlessBackend::bridge() const {
  std::lock_guard lock(mutex_);
  return bridge_;
}

// ---- windows -------------------------------------------------------------------------

os::Status HeadlessBackend::create_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  if (windows_.count(options.label)) return os::fail("a window labelled \"" + options.label + "\" already exists");
  WindowRecord record;
  record.options = options;
  record.title = options.title;
  record.logical_size = options.inner_size;
  if (options.position) record.position = *options.position;
  record.visible = options.visible;
  // A window created hidden does not start with the focus, whatever its options ask for.
  record.focused = options.visible && options.focused;
  record.always_on_top = options.always_on_top;
  windows_[options.label] = record;
  // The map has no creation order, so the labels are kept in a second list; both must change
  // together under the lock.
  window_order_.push_back(options.label);
  return {};
}

bool HeadlessBackend::has_window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return windows_.count(label) != 0;
}

std::vector<std::string> HeadlessBackend::window_labels() const {
  std::lock_guard lock(mutex_);
  return window_order_;
}

// Closes a window in a fixed order: CloseRequested while its record can still be queried, then
// removal together with its web views, then Destroyed, and last the notice that no window is left.
// CloseRequested is only a notice here, as nothing the host returns is looked at. An unknown label
// does nothing.
void HeadlessBackend::destroy_window(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    if (!windows_.count(label)) return;
  }
  host_->on_window_event(label, WindowEvent{WindowEventKind::CloseRequested});
  bool last;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    std::erase(window_order_, label);
    for (auto it = webviews_.begin(); it != webviews_.end();) {
      if (it->second.window == label) {
        // The label is read through the iterator, so it must leave the order list before the map
        // entry is erased.
        std::erase(webview_order_, it->first);
        it = webviews_.erase(it);
      } else {
        ++it;
      }
    }
    // Decided under the same lock as the removal, so it describes the state this removal left
    // behind.
    last = windows_.empty();
  }
  host_->on_window_event(label, WindowEvent{WindowEventKind::Destroyed});
  if (last) host_->on_last_window_closed();
}

// Changes the record under the lock and saves the event, if there is one, for after the release.
// Of the operations here, only Focus and Close lead to host events.
os::Status HeadlessBackend::window_op(const std::string& label, WindowOp op) {
  std::optional<WindowEvent> event;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return no_window(label);
    auto& w = it->second;
    switch (op) {
      case WindowOp::Show: w.visible = true; break;
      case WindowOp::Hide: w.visible = false; break;
      case WindowOp::Unminimize: w.minimized = false; break;
      case WindowOp::Minimize: w.minimized = true; break;
      case WindowOp::Focus:
        // Focusing a window that already has the focus sends nothing.
        if (!w.focused) {
          w.focused = true;
          event = WindowEvent{WindowEventKind::Focused};
          event->focused = true;
        }
        break;
      case WindowOp::ToggleMaximize: w.maximized = !w.maximized; break;
      case WindowOp::StartDragging: ++w.drag_starts; break;
      // Handled after the switch, because destroy_window takes mutex_ itself.
      case WindowOp::Close: break;
    }
  }
  if (op == WindowOp::Close) destroy_window(label);
  if (event) host_->on_window_event(label, *event);
  return {};
}

os::Result<bool> HeadlessBackend::window_query(const std::string& label, WindowQuery query) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  switch (query) {
    case WindowQuery::Focused: return it->second.focused;
    case WindowQuery::Visible: return it->second.visible;
    case WindowQuery::Minimized: return it->second.minimized;
    case WindowQuery::Maximized: return it->second.maximized;
  }
  return false;
}

os::Result<PhysicalSize> HeadlessBackend::inner_size(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  return physical(it->second.logical_size, it->second.scale_factor);
}

os::Result<PhysicalPosition> HeadlessBackend::outer_position(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  const auto& w = it->second;
  // Positions can be negative, and lround rounds halves away from zero: -25 at scale 1.5 is -37.5
  // and becomes -38.
  return PhysicalPosition{static_cast<std::int32_t>(std::lround(w.position.x * w.scale_factor)),
                          static_cast<std::int32_t>(std::lround(w.position.y * w.scale_factor))};
}

os::Result<double> HeadlessBackend::scale_factor(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  return it->second.scale_factor;
}

os::Status HeadlessBackend::set_title(const std::string& label, const std::string& title) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  it->second.title = title;
  return {};
}

os::Result<std::string> HeadlessBackend::title(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  return it->second.title;
}

// Takes logical units but reports physical ones: 100 wide at scale 1.5 is sent as 150. The event
// is sent on the calling thread before this returns, even if the size is the same as before.
os::Status HeadlessBackend::set_window_size(const std::string& label, LogicalSize size) {
  WindowEvent event{WindowEventKind::Resized};
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return no_window(label);
    it->second.logical_size = size;
    event.size = physical(size, it->second.scale_factor);
  }
  host_->on_window_event(label, event);
  return {};
}

os::Status HeadlessBackend::set_window_position(const std::string& label, LogicalPoint position) {
  WindowEvent event{WindowEventKind::Moved};
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return no_window(label);
    it->second.position = position;
    event.position = PhysicalPosition{static_cast<std::int32_t>(std::lround(position.x * it->second.scale_factor)),
                                      static_cast<std::int32_t>(std::lround(position.y * it->second.scale_factor))};
  }
  host_->on_window_event(label, event);
  return {};
}

os::Result<bool> HeadlessBackend::is_fullscreen(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  return it->second.fullscreen;
}

os::Status HeadlessBackend::set_fullscreen(const std::string& label, bool on) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  it->second.fullscreen = on;
  return {};
}

std::vector<WorkArea> HeadlessBackend::monitor_work_areas() const {
  std::lock_guard lock(mutex_);
  return work_areas_;
}

void HeadlessBackend::set_primary_monitor(std::optional<MonitorInfo> monitor) {
  std::lock_guard lock(mutex_);
  primary_monitor_ = monitor;
}

std::optional<MonitorInfo> HeadlessBackend::primary_monitor() const {
  std::lock_guard lock(mutex_);
  return primary_monitor_;
}

os::Status HeadlessBackend::set_always_on_top(const std::string& label, bool on) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  it->second.always_on_top = on;
  return {};
}

// ---- web views -----------------------------------------------------------------------------

os::Status HeadlessBackend::create_webview(const std::string& window_label, const WebViewOptions& options) {
  std::lock_guard lock(mutex_);
  if (!windows_.count(window_label)) return no_window(window_label);
  if (webviews_.count(options.label)) return os::fail("a web view labelled \"" + options.label + "\" already exists");
  // As a real engine does: a persistent profile needs its folder.
  if (options.data_dir && !options.ephemeral_profile) {
    // Done before anything is stored, so a failure leaves no half-made web view behind.
    if (auto made = os::create_directories(*options.data_dir); !made) {
      return os::fail("cannot create the web profile folder " + options.data_dir->string() + ": " +
                      made.error().message);
    }
  }
  WebViewRecord record;
  record.label = options.label;
  record.window = window_label;
  record.url = options.url;
  record.position = options.position;
  record.size = options.size;
  record.background = options.background;
  record.ephemeral_profile = options.ephemeral_profile;
  record.app_interface = options.app_interface;
  if (!options.ephemeral_profile) record.data_dir = options.data_dir;
  webviews_[options.label] = std::move(record);
  webview_order_.push_back(options.label);
  // Creating a web view with an address counts as its first load, and navigate adds the label
  // again for each later one. Entries stay after the web view is closed.
  if (!options.url.empty()) load_order_.push_back(options.label);
  return {};
}

std::optional<std::string> HeadlessBackend::webview_window(const std::string& webview_label) const {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(webview_label);
  if (it == webviews_.end()) return std::nullopt;
  return it->second.window;
}

std::vector<std::string> HeadlessBackend::webview_labels(const std::string& window_label) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& label : webview_order_) {
    // at() throws for a missing label, so this relies on webview_order_ and webviews_ holding the
    // same labels.
    if (webviews_.at(label).window == window_label) out.push_back(label);
  }
  return out;
}

// Plays a navigation started by the program. Success means only that the web view exists and the
// host was asked: a refusal returns success as well and leaves the address unchanged.
os::Status HeadlessBackend::navigate(const std::string& webview_label, const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    if (!webviews_.count(webview_label)) return no_webview(webview_label);
  }
  NavigationRequest request{url, false};
  request.by_program = true;
  host_->on_navigation(webview_label, request, [this, webview_label, url](bool allowed) {
    if (!allowed) return;
    {
      std::lock_guard lock(mutex_);
      auto it = webviews_.find(webview_label);
      if (it == webviews_.end()) return;
      it->second.url = url;
      load_order_.push_back(webview_label);
    }
    // The engine reports the load later, from the loop.
    post([this, webview_label, url] {
      host_->on_page_load(webview_label, PageLoadEvent{PageLoadState::Started, url});
      host_->on_page_load(webview_label, PageLoadEvent{PageLoadState::Finished, url});
    });
  });
  return {};
}

os::Result<std::string> HeadlessBackend::webview_url(const std::string& webview_label) const {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(webview_label);
  if (it == webviews_.end()) return no_webview(webview_label);
  return it->second.url;
}

// Runs no script but records it. Text such as
// window.__SHELL__.__dispatch({"event":"saved","payload":3}) becomes an event named saved with
// payload 3; anything else is kept word for word in scripts.
os::Status HeadlessBackend::eval(const std::string& webview_label, const std::string& script) {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(webview_label);
  if (it == webviews_.end()) return no_webview(webview_label);
  std::string_view s(script);
  if (s.substr(0, DISPATCH_PREFIX.size()) == DISPATCH_PREFIX && !s.empty() && s.back() == ')') {
    // Cuts off the prefix and the final bracket. The last argument turns exceptions off, so
    // malformed JSON gives a discarded value and the text falls through to the plain scripts.
    Json message = Json::parse(s.substr(DISPATCH_PREFIX.size(), s.size() - DISPATCH_PREFIX.size() - 1), nullptr, false);
    if (!message.is_discarded() && message.is_object()) {
      it->second.events.push_back(EmittedEvent{message.value("event", ""), message.value("payload", Json())});
      return {};
    }
  }
  it->second.scripts.push_back(script);
  return {};
}

// An absent position or size keeps its old value, so the two can be set separately.
os::Status HeadlessBackend::set_webview_bounds(const std::string& webview_label, std::optional<LogicalPoint> position,
                                               std::optional<LogicalSize> size) {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(webview_label);
  if (it == webviews_.end()) return no_webview(webview_label);
  if (position) it->second.position = *position;
  if (size) it->second.size = *size;
  return {};
}

os::Status HeadlessBackend::set_webview_background(const std::string& webview_label, Rgba colour) {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(webview_label);
  if (it == webviews_.end()) return no_webview(webview_label);
  it->second.background = colour;
  return {};
}

os::Status HeadlessBackend::set_webview_visible(const std::string& webview_label, bool visible) {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(webview_label);
  if (it == webviews_.end()) return no_webview(webview_label);
  it->second.visible = visible;
  return {};
}

os::Status HeadlessBackend::close_webview(const std::string& webview_label) {
  std::lock_guard lock(mutex_);
  if (!webviews_.erase(webview_label)) return no_webview(webview_label);
  std::erase(webview_order_, webview_label);
  return {};
}

// The end of the order list is the top, which is also where create_webview puts a new web view.
os::Status HeadlessBackend::raise_webview(const std::string& webview_label) {
  std::lock_guard lock(mutex_);
  if (!webviews_.count(webview_label)) return no_webview(webview_label);
  std::erase(webview_order_, webview_label);
  webview_order_.push_back(webview_label);
  return {};
}

// Does not require the web view to exist, so a picture can be set beforehand. An empty optional
// removes it, after which webview_picture fails.
void HeadlessBackend::set_picture(const std::string& webview, std::optional<std::string> png) {
  std::lock_guard lock(mutex_);
  if (png) pictures_[webview] = std::move(*png);
  else pictures_.erase(webview);
}

os::Result<std::string> HeadlessBackend::webview_picture(const std::string& webview_label) {
  std::lock_guard lock(mutex_);
  if (!webviews_.count(webview_label)) return no_webview(webview_label);
  auto it = pictures_.find(webview_label);
  if (it == pictures_.end()) return os::fail("the web view \"" + webview_label + "\" cannot be drawn");
  return it->second;
}

os::Result<std::vector<Cookie>> HeadlessBackend::cookies_for_url(const std::string& webview_label,
                                                                 const std::string&) const {
  std::lock_guard lock(mutex_);
  if (!webviews_.count(webview_label)) return no_webview(webview_label);
  return std::vector<Cookie>{};
}

// ---- dialogs, tray, opener ---------------------------------------------------------------------

std::uint64_t HeadlessBackend::add_dialog(const MessageDialog& dialog, bool blocking) {
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = dialogs_.size() + 1;
    DialogRecord record;
    record.id = id;
    record.dialog = dialog;
    record.blocking = blocking;
    // Shown in front with the focus, as a desktop presents a new dialog.
    const auto now = ConsentGuard::Clock::now();
    record.consent = consent_guard_for(dialog);
    if (record.consent) {
      record.consent->appeared(now, {});
      record.consent->set_focused(true, now);
    }
    if (!queued_answers_.empty()) {
      const auto answer = queued_answers_.front();
      queued_answers_.pop_front();
      // A press that the guard does not admit yet is kept in waiting_press, and the dialog stays
      // open until the loop finds the press acceptable.
      if (answer && record.consent && !record.consent->admits(*answer, now)) {
        record.waiting_press = answer;
      } else {
        record.open = false;
        record.answer = answer;
      }
    }
    dialogs_.push_back(std::move(record));
  }
  // Wakes wait_for_dialogs, and also the loop, which may now have a held press to time.
  wake_.notify_all();
  return id;
}

// The caller must hold mutex_. The callback is returned and not called, so that the caller can run
// it without the lock, and it is taken out of the map so that it cannot run twice. The result is
// empty when none was registered, as for dialogs shown by ask.
std::function<void(std::optional<std::size_t>)> HeadlessBackend::close_dialog_locked(
    DialogRecord& record, std::optional<std::size_t> answer) {
  record.open = false;
  record.answer = answer;
  record.waiting_press.reset();
  std::function<void(std::optional<std::size_t>)> callback;
  if (auto it = dialog_callbacks_.find(record.id); it != dialog_callbacks_.end()) {
    callback = std::move(it->second);
    dialog_callbacks_.erase(it);
  }
  return callback;
}

// Closes every open dialog whose held press is admitted by now, and returns the earliest time at
// which another could be. The caller must hold mutex_.
std::optional<ConsentGuard::Clock::time_point> HeadlessBackend::press_waiting_locked() {
  const auto now = ConsentGuard::Clock::now();
  std::optional<ConsentGuard::Clock::time_point> next;
  for (auto& d : dialogs_) {
    if (!d.open || !d.waiting_press || !d.consent) continue;
    if (d.consent->admits(*d.waiting_press, now)) {
      const auto answer = d.waiting_press;
      auto callback = close_dialog_locked(d, answer);
      // Pushed directly because post would lock mutex_ again. No notification is needed, as pump
      // checks the queue right after this call.
      if (callback && !ended_) queue_.push_back([callback, answer] { callback(answer); });
      continue;
    }
    // A dialog without a known time adds nothing to the wait; focus_dialog and cover_dialog wake
    // the loop when its state changes.
    if (auto at = d.consent->ready_at(); at && (!next || *at < *next)) next = at;
  }
  return next;
}

void HeadlessBackend::show_message(const MessageDialog& dialog,
                                   std::function<void(std::optional<std::size_t>)> on_answer) {
  auto id = add_dialog(dialog, false);
  std::lock_guard lock(mutex_);
  const auto& record = dialogs_[id - 1];
  // A queued answer may have closed the dialog in add_dialog, or an answer may have arrived before
  // this lock was taken. No callback was registered then, so it is queued here and still runs
  // once.
  if (!record.open) {
    // Answered already: the answer still arrives later, as from a real dialog.
    auto answer = record.answer;
    if (on_answer && !ended_) queue_.push_back([on_answer, answer] { on_answer(answer); });
    wake_.notify_all();
  } else if (on_answer) {
    dialog_callbacks_[id] = std::move(on_answer);
  }
}

// Blocks its caller but keeps the loop alive by pumping on the same thread, so it belongs on the
// loop thread. Other work, including the press that answers this dialog, runs in the meantime.
std::optional<std::size_t> HeadlessBackend::ask(const MessageDialog& dialog) {
  auto id = add_dialog(dialog, true);
  // Looks the record up by index each time, because work run here may add dialogs and move the
  // vector's elements. Reading it is fine without locking, as pump holds mutex_ around the test.
  pump([&] { return !dialogs_[id - 1].open; });
  std::lock_guard lock(mutex_);
  return dialogs_[id - 1].answer;
}

os::Status HeadlessBackend::create_tray(const TrayOptions& options) {
  std::lock_guard lock(mutex_);
  // An existing tray with the same id is replaced, menu included; for windows and web views a
  // repeated label is an error.
  trays_[options.id] = TrayRecord{options.tooltip, options.menu};
  return {};
}

// Absent values leave their property alone, and an unknown tray or item is ignored. The loop does
// not stop at the first match, so all items sharing the id change.
void HeadlessBackend::set_tray_item(const std::string& tray_id, const std::string& item_id,
                                    std::optional<std::string> label, std::optional<bool> checked,
                                    std::optional<bool> enabled) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(tray_id);
  if (it == trays_.end()) return;
  for (auto& item : it->second.menu) {
    if (item.id != item_id) continue;
    if (label) item.label = *label;
    if (checked) item.checked = *checked;
    if (enabled) item.enabled = *enabled;
  }
}

void HeadlessBackend::set_tray_tooltip(const std::string& tray_id, const std::string& tooltip) {
  std::lock_guard lock(mutex_);
  if (auto it = trays_.find(tray_id); it != trays_.end()) it->second.tooltip = tooltip;
}

void HeadlessBackend::remove_tray(const std::string& tray_id) {
  std::lock_guard lock(mutex_);
  trays_.erase(tray_id);
}

// Only records the address for opened_urls and reports success; nothing is launched.
std::optional<os::Status> HeadlessBackend::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  return os::Status{};
}

}  // namespace shell::headless
