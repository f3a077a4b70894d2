/*
 * Checks local_http from both ends: the exact bytes it sends, the answers it accepts or turns into
 * nullopt, and the time limits that end a call. RawServer plays the other side on its own thread
 * for one connection, so a test can send broken, slow or never-ending answers and then read what
 * arrived. The last test uses the real test backend instead, with its token check, its script and
 * its request log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "local_fixture.hpp"
#include "platform/os/net.hpp"
#include "src/local/local_http.hpp"

namespace tavo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Short waits: the fast paths are what these tests look at.
const LocalHttpLimits SHORT{std::chrono::milliseconds(500), std::chrono::milliseconds(500)};

// A listener that answers one connection with fixed bytes and hands back
// what it received.
class RawServer {
 public:
  // With a trickle interval the answer goes out one byte at a time, as long
  // as the client keeps the connection.
  RawServer(std::string answer, bool close_after, std::chrono::milliseconds trickle = 0ms) {
    // Port 0 lets the system pick a free port, so tests don't collide over a fixed one.
    auto bound = os::TcpListener::bind("127.0.0.1", 0);
    if (!bound) os::die("bind: " + bound.error().message);
    listener_ = std::move(bound).value();
    // Kept apart from the listener, which belongs to the thread from here on.
    port_ = listener_.port();
    // Started last, when the members it uses are ready.
    thread_ = std::thread([this, answer = std::move(answer), close_after, trickle] {
      auto accepted = listener_.accept(5s);
      // The promise is fulfilled even when no client came, or received() would wait forever.
      if (!accepted) return received_.set_value("");
      os::TcpStream stream = std::move(accepted).value();
      std::string got;
      char buffer[4096];
      // The request ends with its header block; the bodies here are small and sent with it.
      while (got.find("\r\n\r\n") == std::string::npos || !body_complete(got)) {
        auto n = stream.read_some(buffer, sizeof buffer, 2s);
        // A time-out, an error or the client's close ends the reading, and what has arrived so far
        // is still handed back.
        if (!n || *n == 0) break;
        got.append(buffer, *n);
      }
      // Set before the answer goes out, so received() doesn't depend on how the answer ends.
      received_.set_value(got);
      if (trickle == 0ms) {
        (void)stream.write_all(answer);
      } else {
        for (char c : answer) {
          std::unique_lock lock(mutex_);
          // Serves as the pause between bytes and as the way out: the destructor can end a long
          // trickle without waiting for the remaining bytes.
          if (stop_.wait_for(lock, trickle, [&] { return stopping_; })) return;
          // Writing under the lock would hold up the destructor, which needs it to set the flag.
          lock.unlock();
          if (!stream.write_all(std::string_view(&c, 1))) return;
        }
      }
      if (close_after) {
        stream.close();
      } else {
        std::this_thread::sleep_for(1s);  // longer than the client's read time-out
      }
    });
  }
  ~RawServer() {
    {
      // Setting the flag under the lock keeps the thread from missing the wake-up between its
      // check and its wait.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_.notify_all();
    // The thread uses the members, so it must end before they go. This can take the full second of
    // a connection kept open.
    thread_.join();
  }

  std::uint16_t port() const { return port_; }
  // Call it once per server: a promise gives out its future a single time, and a second call
  // throws.
  std::string received() { return received_.get_future().get(); }

 private:
  // Needs a complete header block, which the caller's loop checks first. A Content-Length found
  // behind that block is body text and doesn't count.
  static bool body_complete(const std::string& got) {
    auto head_end = got.find("\r\n\r\n");
    auto pos = got.find("Content-Length: ");
    if (pos == std::string::npos || pos > head_end) return true;
    // 16 is the length of "Content-Length: ". With a length of 2 the request is complete at
    // head_end + 4 + 2 bytes, the 4 being the blank line's "\r\n\r\n".
    std::size_t length = std::stoul(got.substr(pos + 16));
    return got.size() >= head_end + 4 + length;
  }

  os::TcpListener listener_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::promise<std::string> received_;
  std::thread thread_;
};

TEST(LocalHttpWire, RequestBytesAsSent) {
  const std::string token(64, 'd');
  RawServer server("HTTP/1.1 200 OK\r\n\r\n{\"name\":\"tavo-local-1\"}", true);
  auto body = local_http(server.port(), token, "POST", "/api/local/backups", std::string_view("{}"), SHORT);
  // The answer names no length, so its body runs until the server closes.
  EXPECT_EQ(body, "{\"name\":\"tavo-local-1\"}");
  EXPECT_EQ(server.received(),
            "POST /api/local/backups HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
            "X-Tavo-Shell: " + token + "\r\n"
            "X-Requested-With: tavo\r\n"
            "Content-Type: application/json\r\n"
            "Content-Length: 2\r\n"
            "Connection: close\r\n"
            "\r\n{}");
}

TEST(LocalHttpWire, Answers) {
  // One byte more than the default cap, which SHORT leaves as it is.
  std::string huge = "HTTP/1.1 200 OK\r\n\r\n" + std::string(LocalHttpLimits{}.max_body + 1, 'a');
  std::string endless_header = "HTTP/1.1 200 OK\r\n" + std::string(200 * 1024, 'h');
  // want is the body, or nullopt for a failed call. An empty body, as with 204, is a success and
  // differs from nullopt. The chunked case comes back with its chunk sizes in place, and the
  // kept-open one fails although its length is reached, because the client reads until the close.
  struct Case {
    const char* name;
    std::string answer;
    bool close_after;
    std::optional<std::string> want;
  } cases[] = {
      {"200 closed", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"ok\":true}", true, "{\"ok\":true}"},
      {"204 closed", "HTTP/1.1 204 No Content\r\n\r\n", true, ""},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", true,
       "2\r\n{}\r\n0\r\n\r\n"},
      {"500", "HTTP/1.1 500 Oops\r\n\r\n{}", true, std::nullopt},
      {"garbage", "hello there\r\n\r\n{}", true, std::nullopt},
      {"closed without answer", "", true, std::nullopt},
      {"complete but kept open", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", false, std::nullopt},
      {"body over the cap", huge, true, std::nullopt},
      {"header block without end", endless_header, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.answer, c.close_after);
    EXPECT_EQ(local_http(server.port(), "t", "GET", "/x", std::nullopt, SHORT), c.want);
    // The request went out whole in each case, so a nullopt comes from the answer.
    EXPECT_THAT(server.received(), ::testing::StartsWith("GET /x HTTP/1.1\r\n"));
  }
}

TEST(LocalHttpWire, NoListenerOrNoAnswerReturns) {
  std::uint16_t free_port = 0;
  {
    auto bound = os::TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(bound);
    // The listener closes at the end of this block, which leaves a port number that nobody listens
    // on.
    free_port = bound->port();
  }
  EXPECT_EQ(local_http(free_port, "t", "GET", "/", std::nullopt, SHORT), std::nullopt);

  // Accepted by the system but never answered; the default limits still end the call.
  auto bound = os::TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(bound);
  EXPECT_EQ(local_http(bound->port(), "t", "GET", "/", std::nullopt), std::nullopt);
}

TEST(LocalHttpWire, SlowAnswersEndAtTheDeadline) {
  using Clock = std::chrono::steady_clock;
  // 19 bytes of head and 11 of body, 30 in all. At 5 ms a byte that takes about 150 ms, at 100 ms
  // about 3 seconds, well past the limit of one second.
  const std::string answer = "HTTP/1.1 200 OK\r\n\r\n{\"ok\":true}";
  struct Case {
    const char* name;
    std::chrono::milliseconds trickle;  // between bytes, each well inside the read time-out
    std::optional<std::string> want;
  } cases[] = {
      {"complete before the deadline", 5ms, "{\"ok\":true}"},
      {"still trickling at the deadline", 100ms, std::nullopt},
  };
  const LocalHttpLimits limits{500ms, 1s, 1s};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(answer, true, c.trickle);
    auto began = Clock::now();
    EXPECT_EQ(local_http(server.port(), "t", "GET", "/x", std::nullopt, limits), c.want);
    // The extra 500 ms allows for a slow machine and is still far below the 3 seconds of the full
    // trickle.
    EXPECT_LT(Clock::now() - began, limits.deadline + 500ms);
  }
}

TEST(LocalHttpWire, ConnectGivesUpAtItsTimeOut) {
  // A listener that never accepts: once its queue is full the stack drops
  // further handshakes, and only the connect time-out ends the call.
  auto bound = os::TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(bound);
  // Keeps the connections open, so that they go on filling the queue.
  std::vector<os::TcpStream> held;
  bool full = false;
  for (int i = 0; i < 1000 && !full; ++i) {
    auto stream = os::TcpStream::connect("127.0.0.1", bound->port(), 100ms);
    // Only a connect time-out shows a full queue; after another error the loop tries again.
    if (stream) held.push_back(std::move(stream).value());
    else full = stream.error().kind == os::NetErrorKind::ConnectTimeout;
  }
  if (!full) GTEST_SKIP() << "this system refuses instead of dropping handshakes";
  const LocalHttpLimits limits{300ms, 3s, 5s};
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(local_http(bound->port(), "t", "GET", "/", std::nullopt, limits), std::nullopt);
  // Below the 3 and 5 second limits, so only the 300 ms one can have ended the call in time.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
}

class LocalHttpBackend : public LocalFixture {};

TEST_F(LocalHttpBackend, EndpointsTokenAndScript) {
  auto script = dir_ / "script.json";
  // Set before the start, since the child gets its environment then. The file itself doesn't exist
  // yet, so the first requests get the built-in answers.
  os::set_env("TAVO_TEST_BACKEND_SCRIPT", script.string());
  auto started = start_local_backend(context_);
  ASSERT_TRUE(started) << started.error().message;
  const LocalBackend& b = **started;
  auto get = [&](const std::string& path) { return local_http(b.port, b.token, "GET", path, std::nullopt); };

  EXPECT_EQ(get("/api/operator/desktop/overlay"), "{\"show\":false}");
  EXPECT_EQ(local_http(b.port, b.token, "POST", "/api/local/backups", std::string_view("{}")),
            "{\"name\":\"tavo-local-backup.zip\"}");
  std::string wrong = b.token;
  // Changes one digit to another valid one, so the wrong token keeps its length and form.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  EXPECT_EQ(local_http(b.port, wrong, "GET", "/api/operator/desktop/overlay", std::nullopt), std::nullopt);
  EXPECT_EQ(get("/api/no/such/path"), std::nullopt);

  // The script is read on every request.
  ASSERT_TRUE(os::write_file_atomic(script, R"({"GET /api/operator/desktop/overlay": {"json": {"show": true}},
      "GET /api/workspaces/preview/windows": {"status": 500, "text": "down"}})"));
  EXPECT_EQ(get("/api/operator/desktop/overlay"), "{\"show\":true}");
  // A scripted status of 500 gives nullopt, and its text is dropped.
  EXPECT_EQ(get("/api/workspaces/preview/windows"), std::nullopt);

  auto requests = log_entries("request");
  ASSERT_FALSE(requests.empty());
  const json& first = requests.front();
  EXPECT_EQ(first["method"], "GET");
  EXPECT_EQ(first["path"], "/api/operator/desktop/overlay");
  EXPECT_EQ(first["headers"].value("X-Tavo-Shell", ""), b.token);
  EXPECT_EQ(first["headers"].value("X-Requested-With", ""), "tavo");
  // The log keeps the order of the calls, so the second entry is the POST above.
  EXPECT_EQ(requests[1]["body"], "{}");
}

}  // namespace
}  // namespace tavo::testing
