/*
 * Turns a child's raw output into checked lines and sorts them by their leading marker.
 * read_output_line supplies the text, and the two classifiers then look at one line at a time
 * without keeping any state between lines.
 */
#include "src/local/child_output.hpp"

#include "platform/os/display_text.hpp"
#include "platform/os/process.hpp"
#include "platform/os/utf8.hpp"
#include "src/mode/trim.hpp"

namespace tavo {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Drops an incomplete last character, which the length cut may leave.
std::string_view without_cut_character(std::string_view line) {
  std::size_t i = line.size();
  std::size_t back = 0;
  // Steps back over at most three continuation bytes, the most a UTF-8 character can have, to
  // reach its lead byte.
  while (i > 0 && back < 3 && is_continuation(static_cast<unsigned char>(line[i - 1]))) {
    --i;
    ++back;
  }
  if (i == 0) return line;
  auto lead = static_cast<unsigned char>(line[i - 1]);
  std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // With E2 80 left of a three-byte character, back is 1 and need is 3, so both bytes go. With E2
  // 80 A6 whole, back is 2 and nothing is dropped.
  if (need > back + 1) return line.substr(0, i - 1);
  return line;
}

}  // namespace

std::optional<std::string> read_output_line(os::InputPipe& pipe) {
  auto line = pipe.read_line(MAX_OUTPUT_LINE);
  if (!line) return std::nullopt;
  std::string_view checked = *line;
  if (line->size() >= MAX_OUTPUT_LINE) checked = without_cut_character(checked);
  if (!os::is_valid_utf8(checked)) return std::nullopt;
  // The shortened view serves only the check; the returned line can still end in part of a
  // character.
  return line;
}

std::string shown_line(std::string_view line) { return os::display_text(line, MAX_SHOWN_LINE); }

ReadyLine parse_ready_line(std::string_view line) {
  if (line.substr(0, READY_PREFIX.size()) != READY_PREFIX) return {};
  std::string_view number = trim_unicode_space(line.substr(READY_PREFIX.size()));
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return {ReadyLine::Bad};
  std::uint32_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return {ReadyLine::Bad};
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so value never passes 655359 and cannot overflow, however long the
    // number. "65536" fails at its last digit.
    if (value > 65535) return {ReadyLine::Bad};
  }
  // No listening socket has port 0: the Local Mode address would reach nothing.
  if (value == 0) return {ReadyLine::Bad};
  return {ReadyLine::Port, static_cast<std::uint16_t>(value)};
}

NodeLine classify_node_line(std::string_view line) {
  constexpr std::string_view ready = "TAVO_WORKSPACE_READY";
  constexpr std::string_view changed = "TAVO_WORKSPACE_CONNECTION_CHANGED";
  constexpr std::string_view error = "TAVO_WORKSPACE_ERROR";
  // Ready must match the whole line, while the other two markers may have more text after them.
  if (line == ready) return NodeLine::Ready;
  if (line.substr(0, changed.size()) == changed) return NodeLine::Changed;
  if (line.substr(0, error.size()) == error) return NodeLine::Error;
  return NodeLine::Other;
}

}  // namespace tavo
