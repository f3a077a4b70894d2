// The page's calls, handed to the nine commands.
#include <algorithm>

#include "platform/os/display_text.hpp"
#include "platform/window-shell/app.hpp"
#include "tavo-setup/app/commands.hpp"

namespace tavo_setup {

namespace {

// Reads a required boolean. A missing key and a wrong type give different messages, and nothing is
// converted: 1, "true" and null are all refused, the last as "invalid type: null, expected a
// boolean".
os::Result<bool> bool_arg(const shell::Invoke& call, const std::string& key) {
  if (!call.args.is_object() || !call.args.contains(key)) {
    return os::fail(shell::invalid_args_text(call.command, key,
                                             "command " + call.command + " missing required key " + key));
  }
  const auto& v = call.args.at(key);
  if (!v.is_boolean()) {
    return os::fail(shell::invalid_args_text(call.command, key,
                                             std::string("invalid type: ") + v.type_name() + ", expected a boolean"));
  }
  return v.get<bool>();
}

// Turns a command's result into the one reply its call gets: the value as JSON, or the error's
// message as text.
void answer(shell::Invoke& call, const Answer& result) {
  if (result) call.responder->resolve(shell::Json(result.value()));
  // The page shows it as it is; paths and the system's texts in it are outside text.
  else call.responder->reject(os::display_text(result.error().message, os::DISPLAY_PATH_LIMIT));
}

}  // namespace

// False means that the name is not one of these commands and nothing was answered. True means that
// the call was answered, with an error or a value.
bool setup_invoke_handler(shell::App& shell_app, shell::Invoke& call) {
  static const char* const NAMES[] = {"defaults", "express", "prereqs", "install", "progress",
                                      "cancel",   "cleanup", "launch",  "quit"};
  const std::string& name = call.command;
  // Because of this check the final else below can only be "quit". A new command needs both its
  // name here and its own branch, or it would close the wizard.
  if (std::find(std::begin(NAMES), std::end(NAMES), name) == std::end(NAMES)) return false;
  auto app = shell_app.state<App>();
  if (!app) os::die("the setup state is not managed");

  if (name == "defaults") {
    answer(call, defaults(*app));
  } else if (name == "express") {
    call.responder->resolve(shell::Json(express(shell_app.args())));
  } else if (name == "prereqs") {
    auto scope = shell::string_arg(call, "scope");
    if (!scope) call.responder->reject(scope.error().message);
    else answer(call, prereqs(*app, scope.value()));
  } else if (name == "install") {
    auto scope = shell::string_arg(call, "scope");
    auto shortcut = bool_arg(call, "desktopShortcut");
    // With both arguments bad, only the scope is reported, as a call may be answered just once.
    if (!scope) call.responder->reject(scope.error().message);
    else if (!shortcut) call.responder->reject(shortcut.error().message);
    else answer(call, install(*app, scope.value(), shortcut.value()));
  } else if (name == "progress") {
    answer(call, progress(*app));
  } else if (name == "cancel") {
    answer(call, cancel(*app));
  } else if (name == "cleanup") {
    answer(call, cleanup(*app));
  } else if (name == "launch") {
    auto result = launch(*app);
    answer(call, result);
    // The answer goes out before the exit. After a failed launch the wizard stays open, so the
    // page can show why.
    if (result) shell_app.exit(0);
  } else {  // quit: the installer, if any, runs on
    quit_tidy(*app);
    call.responder->resolve(nullptr);
    shell_app.exit(0);
  }
  return true;
}

}  // namespace tavo_setup
