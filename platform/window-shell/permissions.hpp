// The permission check every page call passes before anything in its
// arguments is read: the command key, the calling web view and its window,
// and the calling frame's real URL, against the resolved grants.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/result.hpp"
#include "platform/window-shell/config.hpp"

namespace shell {

struct CommandCaller {
  std::string_view command;
  std::string_view webview_label;
  std::string_view window_label;
  std::string_view frame_url;  // from the engine, never from the message
  bool main_frame = true;
};

// Ok when the call is admitted, else the refusal text
// "Command {command} not allowed by ACL".
os::Status check_command(const ResolvedAcl& acl, const CommandCaller& caller);

// The shell's built-in commands that only read or listen (events, app
// facts, window queries): what a program grants its pages by default.
const std::vector<std::string>& default_command_set();
// The built-in commands a permission of the shell names: "shell:default",
// or "shell:window:allow-<command>" (dashes for underscores); none for an id
// the shell does not know.
std::optional<std::vector<std::string>> shell_permission(std::string_view id);

std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

// Whether a URL is on the embedded-page origin (scheme, host, no port, no
// credentials), compared on the parsed form so that look-alike hosts fail.
bool is_embedded_origin_url(std::string_view url);

// Glob match of a whole text: "*" any run, "?" one byte, "[abc]" / "[a-z]" /
// "[!x]" one byte of a class; anything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace shell
