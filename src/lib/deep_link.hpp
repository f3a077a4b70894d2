// Parsing of "tavo://<action>?<query>" links given on the command line: one of
// four actions with its single checked argument and the line the user is asked
// to confirm, or a short message saying why the link is refused. No side
// effects; safe on any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/os/result.hpp"

namespace tavo {

enum class DeepLinkKind { Chat, Project, Import, Pair };

struct DeepLink {
  DeepLinkKind kind;
  std::string value;  // the id, import path or pairing code, trimmed, case kept
  std::string label;  // one line for the confirmation dialog

  bool operator==(const DeepLink&) const = default;
};

// Decoded query pairs by key; a repeated key keeps its last value.
using QueryMap = std::map<std::string, std::string>;

os::Result<DeepLink> parse_deep_link(std::string_view link);

// The "id" of a chat or project link: trimmed, 1 to 64 of A-Z a-z 0-9 - _.
os::Result<std::string> require_id(const QueryMap& query);

// Splits one piece of the query at its first "=" and decodes both sides.
std::pair<std::string, std::string> split_query_pair(std::string_view piece);

// One pass: valid "%XX" escapes become bytes, "+" becomes a space, anything
// else stays; the bytes are then read as UTF-8 with U+FFFD for invalid input.
std::string percent_decode_component(std::string_view bytes);

}  // namespace tavo
