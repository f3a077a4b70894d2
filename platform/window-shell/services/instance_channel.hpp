// What the channel's backends share (not part of the interface): the framed
// message and its answer on both sides, and the log of refusals.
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

enum class ReadEnd { Done, TimedOut, Incomplete, Failed };
// Reads exactly `size` bytes into `out` before the backend's deadline;
// Incomplete when the other end closed first.
using ExactReader = std::function<ReadEnd(char* out, std::size_t size)>;

// Writes all of `data` before the backend's deadline; Incomplete when the
// other end has closed, Failed with the system's reason in `error`.
using AllWriter = std::function<ReadEnd(std::string_view data, std::string& error)>;

// The length prefix, the body and its decoding; a refusal is logged and
// gives nothing.
std::optional<SecondStart> read_instance_message(const ExactReader& read);

// A second start's side: the message, then the owner's answer. True when
// the owner took the start; false when it closed without an answer (it takes
// no more starts, and the caller waits to own the channel).
os::Result<bool> send_instance_message(const SecondStart& self, const AllWriter& write, const ExactReader& read,
                                       std::chrono::milliseconds timeout);

// The owner's side: the answer the sender reads; none for a declined start.
std::optional<char> instance_answer(Reception reception);

// A start that waited for an ending owner to give the channel up, in vain.
os::Error ending_error(const SingleInstanceOptions& options);

inline constexpr char INSTANCE_ACK = 0x06;   // taken
inline constexpr char INSTANCE_FULL = 0x15;  // the owner's queue is full

}  // namespace shell
