// Reading JSON that comes from outside the program: a backend's answer, a
// file on disk, a message from another process. The whole input must be one
// JSON value with nothing around it but JSON white space (space, tab, line
// feed, carriage return), and at most one byte-order mark at the very start
// where the format allows it.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/os/result.hpp"

namespace strict_json {

using Json = nlohmann::json;

// A UTF-8 byte-order mark before the value: editors on Windows save one.
enum class Bom { Skip, Refuse };

// `watch` sees every parse event, for formats with rules of their own (a key
// that must not repeat, say). It must return true: the library turns a
// dropped top-level value into null.
os::Result<Json> parse(std::string_view text, const Json::parser_callback_t& watch = nullptr, Bom bom = Bom::Skip);

}  // namespace strict_json
