// What Tavo reads from its children's standard output: lines, the backend's
// ready line and the workspace node's status lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace os {
class InputPipe;
}

namespace tavo {

// Longer lines are cut to this many bytes; the rest of such a line is dropped.
inline constexpr std::size_t MAX_OUTPUT_LINE = 64 * 1024;
// How many characters of a child's line a message shows.
inline constexpr std::size_t MAX_SHOWN_LINE = 200;

// The next line, without its line feed and one carriage return before it.
// Nothing at the end of the output, on a read error, or at a line that is not
// UTF-8 (a character split by the length cut does not count).
std::optional<std::string> read_output_line(os::InputPipe& pipe);

// A child's line as a message may show it: controls written as escapes, at
// most MAX_SHOWN_LINE characters, a longer one cut and marked with "…".
std::string shown_line(std::string_view line);

inline constexpr std::string_view READY_PREFIX = "TAVO_LOCAL_READY ";

struct ReadyLine {
  enum Kind { Other, Port, Bad };
  Kind kind = Other;
  std::uint16_t port = 0;
};

// Other: not the ready line. Port: the ready line with a usable port. Bad:
// the ready line with anything but a port from 1 to 65535 after the prefix.
ReadyLine parse_ready_line(std::string_view line);

enum class NodeLine { Ready, Changed, Error, Other };

NodeLine classify_node_line(std::string_view line);

}  // namespace tavo
