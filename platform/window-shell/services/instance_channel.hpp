// What the channel's backends share (not part of the interface): the reading
// of one framed message and the log of refusals.
#pragma once

#include <cstddef>
#include <functional>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window-shell/services/single_instance.hpp"

namespace shell {

void log_instance_refusal(const std::string& text);

enum class ReadEnd { Done, TimedOut, Incomplete };
// Reads exactly `size` bytes into `out` before the backend's deadline.
using ExactReader = std::function<ReadEnd(char* out, std::size_t size)>;

// Writes all of `data` before the backend's deadline; on Incomplete, `error`
// holds the system's reason.
using AllWriter = std::function<ReadEnd(std::string_view data, std::string& error)>;

// The length prefix, the body and its decoding; a refusal is logged and
// gives nothing.
std::optional<SecondStart> read_instance_message(const ExactReader& read);

// A second start's side: the message, then the owner's acknowledgement.
os::Status send_instance_message(const SecondStart& self, const AllWriter& write, const ExactReader& read,
                                 std::chrono::milliseconds timeout);

inline constexpr char INSTANCE_ACK = 0x06;

}  // namespace shell
