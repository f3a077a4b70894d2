// Loopback TCP: the round trip, and which failure is reported when.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/os/net.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/os/files.hpp"
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;
using os::NetErrorKind;
using ::testing::HasSubstr;

os::TcpListener listen_any() {
  // Port 0 has the system pick a free port, so parallel runs do not collide; callers ask port()
  // for the number.
  auto listener = os::TcpListener::bind("127.0.0.1", 0);
  if (!listener) ADD_FAILURE() << listener.error().message;
  return std::move(listener).value();
}

// Collects what the peer sends until it closes its sending side, which shows as a read of 0 bytes.
// With at most 7 bytes a time, an 18-byte request needs three reads or more. The 5 s limit applies
// to each read, not to the whole stream.
std::string read_to_end(os::TcpStream& stream) {
  std::string out;
  char buffer[7];  // small, to exercise several reads
  for (;;) {
    auto n = stream.read_some(buffer, sizeof buffer, 5s);
    if (!n) {
      ADD_FAILURE() << n.error().message;
      return out;
    }
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

TEST(Net, RoundTrip) {
  auto listener = listen_any();
  ASSERT_NE(listener.port(), 0);
  // Connecting before accept() works on one thread, because the kernel completes the handshake
  // while the connection waits in the listener's queue.
  auto client = os::TcpStream::connect("127.0.0.1", listener.port(), 2s);
  ASSERT_TRUE(client) << client.error().message;
  auto server = listener.accept(2s);
  ASSERT_TRUE(server) << server.error().message;

  ASSERT_TRUE(client->write_all("GET / HTTP/1.1\r\n\r\n"));
  // Closing just the sending half gives the server its end of stream, while the client can still
  // receive the answer below.
  client->shutdown_write();
  EXPECT_EQ(read_to_end(*server), "GET / HTTP/1.1\r\n\r\n");

  const std::string big(1 << 20, 'z');  // more than the socket buffers hold
  std::string received;
  // The reader has to run alongside the write: with nobody draining the socket, write_all would
  // stall once the buffers are full.
  auto reader = std::async(std::launch::async, [&] { received = read_to_end(*client); });
  ASSERT_TRUE(server->write_all(big));
  // The close is what ends read_to_end in the reader, so it has to come before get(). get() in
  // turn makes sure that `received` is complete before it is compared.
  server->close();
  reader.get();
  EXPECT_EQ(received, big);
}

TEST(Net, InvalidArgumentsFailAtOnce) {
  auto listener = listen_any();
  struct Case {
    const char* name;
    std::string host;
    std::uint16_t port;
    std::chrono::milliseconds timeout;
  };
  // Apart from the port-zero case, each case uses the live listener's port, so a connection would
  // be possible if the bad argument were let through. "localhost" is refused because the host must
  // be a numeric address.
  const std::vector<Case> cases = {
      {"port zero", "127.0.0.1", 0, 1s},
      {"zero time-out", "127.0.0.1", listener.port(), 0ms},
      {"negative time-out", "127.0.0.1", listener.port(), -5ms},
      {"host name", "localhost", listener.port(), 1s},
      {"not an address", "127.0.0.1.5", listener.port(), 1s},
  };
  for (const auto& c : cases) {
    auto stream = os::TcpStream::connect(c.host, c.port, c.timeout);
    ASSERT_FALSE(stream.ok()) << c.name;
    EXPECT_EQ(stream.error().kind, NetErrorKind::InvalidArgument) << c.name;
  }

  auto client = os::TcpStream::connect("127.0.0.1", listener.port(), 2s);
  ASSERT_TRUE(client);
  char byte;
  auto read = client->read_some(&byte, 1, 0ms);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, NetErrorKind::InvalidArgument);
  EXPECT_EQ(listener.accept(0ms).error().kind, NetErrorKind::InvalidArgument);
}

TEST(Net, ClosedPortIsConnectFailed) {
  std::uint16_t port;
  {
    // Binding and closing again yields a port number that was free a moment ago and has no
    // listener any more.
    auto listener = listen_any();
    port = listener.port();
  }
  auto stream = os::TcpStream::connect("127.0.0.1", port, 2s);
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error().kind, NetErrorKind::ConnectFailed);
#ifdef _WIN32
  EXPECT_THAT(stream.error().message, HasSubstr(os::error_text(WSAECONNREFUSED)));
#else
  EXPECT_THAT(stream.error().message, HasSubstr("Connection refused"));
#endif
}

TEST(Net, SilentPeerIsReadTimeout) {
  auto listener = listen_any();  // connected by the kernel, never accepted
  auto client = os::TcpStream::connect("127.0.0.1", listener.port(), 2s);
  ASSERT_TRUE(client);
  char buffer[16];
  auto read = client->read_some(buffer, sizeof buffer, 30ms);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, NetErrorKind::ReadTimeout);
}

#ifdef _WIN32
using RawSocket = SOCKET;
// SOCKET is an unsigned type on Windows, so the `>= 0` test used on POSIX would hold for a failed
// socket too.
bool raw_valid(RawSocket s) { return s != INVALID_SOCKET; }
void close_raw(RawSocket s) { ::closesocket(s); }
#else
using RawSocket = int;
bool raw_valid(RawSocket s) { return s >= 0; }
void close_raw(RawSocket s) { ::close(s); }
#endif

TEST(Net, FullBacklogIsConnectTimeout) {
  // A listener with the smallest backlog that never accepts: once its queue is
  // full the stack drops further handshakes and connect() has to time out.
  // (Windows itself refuses instead; wine and Linux drop.)
  ASSERT_TRUE(os::TcpListener::bind("127.0.0.1", 0));  // starts the socket library
  // A raw socket is used because the backlog has to be set by hand through listen().
  RawSocket fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_TRUE(raw_valid(fd));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t length = sizeof address;
  // The address was bound with port 0, so the port the system chose has to be read back before
  // anyone can connect.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t port = ntohs(address.sin_port);

  std::vector<os::TcpStream> held;
  bool timed_out = false;
  // How many connections fit a backlog of 0 depends on the system, so up to 16 are tried, and the
  // loop ends at the first that does not get through.
  for (int i = 0; i < 16 && !timed_out; ++i) {
    auto stream = os::TcpStream::connect("127.0.0.1", port, 100ms);
    if (stream) {
      held.push_back(std::move(stream).value());
    } else {
      EXPECT_EQ(stream.error().kind, NetErrorKind::ConnectTimeout) << stream.error().message;
      timed_out = true;
    }
  }
  EXPECT_TRUE(timed_out);
  close_raw(fd);
}

// On POSIX, writing to a connection the peer has reset raises SIGPIPE, which by default ends the
// process. Getting WriteFailed back means that the signal was held off.
TEST(Net, WritingToAClosedPeerFailsWithoutKillingUs) {
  auto listener = listen_any();
  auto client = os::TcpStream::connect("127.0.0.1", listener.port(), 2s);
  ASSERT_TRUE(client);
  listener.accept(2s)->close();
  // The first write may still be accepted; the reset makes a later one fail.
  bool failed = false;
  // The pause after each write gives the peer's reset time to arrive; the bound of 200 keeps the
  // test finite if no write fails.
  for (int i = 0; i < 200 && !failed; ++i) {
    auto result = client->write_all(std::string(4096, 'q'));
    if (!result) {
      EXPECT_EQ(result.error().kind, NetErrorKind::WriteFailed);
      failed = true;
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(failed);
}

}  // namespace
