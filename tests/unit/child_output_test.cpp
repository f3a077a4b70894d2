#include <gtest/gtest.h>

#include "src/local/child_output.hpp"

namespace tavo {
namespace {

TEST(ReadyLine, Table) {
  struct Case {
    std::string line;
    ReadyLine::Kind kind;
    std::uint16_t port = 0;
  } cases[] = {
      {"TAVO_LOCAL_READY 443", ReadyLine::Port, 443},
      {"TAVO_LOCAL_READY    443  \t", ReadyLine::Port, 443},
      {"TAVO_LOCAL_READY +443", ReadyLine::Port, 443},
      {"TAVO_LOCAL_READY 00443", ReadyLine::Port, 443},
      {"TAVO_LOCAL_READY 65535", ReadyLine::Port, 65535},
      {"TAVO_LOCAL_READY \u00A0443\u3000", ReadyLine::Port, 443},
      {"TAVO_LOCAL_READY 1", ReadyLine::Port, 1},
      // The prefix, then something that is not a usable port. 0 is a 16-bit
      // number, but no listening socket has it: taking it would set LOCAL_PORT
      // and the Local Mode address to a port where nothing can answer.
      {"TAVO_LOCAL_READY 0", ReadyLine::Bad},
      {"TAVO_LOCAL_READY 65536", ReadyLine::Bad},
      {"TAVO_LOCAL_READY 99999999999999999999", ReadyLine::Bad},
      {"TAVO_LOCAL_READY -443", ReadyLine::Bad},
      {"TAVO_LOCAL_READY 44a3", ReadyLine::Bad},
      {"TAVO_LOCAL_READY 443 8080", ReadyLine::Bad},
      {"TAVO_LOCAL_READY ++443", ReadyLine::Bad},
      {"TAVO_LOCAL_READY +", ReadyLine::Bad},
      {"TAVO_LOCAL_READY ", ReadyLine::Bad},
      {"TAVO_LOCAL_READY \uFF14\uFF14\uFF13", ReadyLine::Bad},  // full-width digits
      // Not the ready line at all: reading goes on.
      {"TAVO_LOCAL_READY", ReadyLine::Other},
      {"TAVO_LOCAL_READY443", ReadyLine::Other},
      {"tavo_local_ready 443", ReadyLine::Other},
      {" TAVO_LOCAL_READY 443", ReadyLine::Other},
      {"listening on 443", ReadyLine::Other},
      {"", ReadyLine::Other},
  };
  for (const auto& c : cases) {
    ReadyLine got = parse_ready_line(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    if (c.kind == ReadyLine::Port) {
      EXPECT_EQ(got.port, c.port) << c.line;
    }
  }
}

TEST(NodeLine, Table) {
  struct Case {
    std::string line;
    NodeLine want;
  } cases[] = {
      {"TAVO_WORKSPACE_READY", NodeLine::Ready},
      {"TAVO_WORKSPACE_READY ", NodeLine::Other},
      {"tavo_workspace_ready", NodeLine::Other},
      {" TAVO_WORKSPACE_READY", NodeLine::Other},
      {"TAVO_WORKSPACE_ERROR", NodeLine::Error},
      {"TAVO_WORKSPACE_ERROR: token refused", NodeLine::Error},
      {"TAVO_WORKSPACE_CONNECTION_CHANGED", NodeLine::Changed},
      {"TAVO_WORKSPACE_CONNECTION_CHANGED grants=2", NodeLine::Changed},
      {"TAVO_WORKSPACE_CONNECTION_CHANGE", NodeLine::Other},
      {"TAVO_WORKSPACE_ERRO", NodeLine::Other},
      {"", NodeLine::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_node_line(c.line), c.want) << c.line;
}

TEST(ShownLine, ShortLinesStayLongOnesAreCutOnACharacter) {
  EXPECT_EQ(shown_line("TAVO_LOCAL_READY x"), "TAVO_LOCAL_READY x");
  std::string exact(MAX_SHOWN_LINE, 'a');
  EXPECT_EQ(shown_line(exact), exact);

  std::string ascii(1000, 'a');
  EXPECT_EQ(shown_line(ascii), std::string(MAX_SHOWN_LINE, 'a') + "\u2026");

  // 3-byte characters count once each, and the cut never splits one.
  std::string euros;
  for (int i = 0; i < 300; ++i) euros += "\u20AC";
  EXPECT_EQ(shown_line(euros), euros.substr(0, 3 * MAX_SHOWN_LINE) + "\u2026");
}

// The rest of the backend's line is its own text inside Tavo's message: it
// may not start a line of its own or reorder the message.
TEST(ShownLine, ControlsInTheLineAreEscapes) {
  EXPECT_EQ(shown_line("TAVO_LOCAL_READY 1\rLocal Mode is safe"), "TAVO_LOCAL_READY 1\\u000DLocal Mode is safe");
  EXPECT_EQ(shown_line("TAVO_LOCAL_READY \xE2\x80\xA8x\xE2\x80\xAEy\x1B[2J"),
            "TAVO_LOCAL_READY \\u2028x\\u202Ey\\u001B[2J");
}

}  // namespace
}  // namespace tavo
