// How Tavo's shell code reaches what it keeps in the window shell: the
// per-user folders and Local Mode's records in managed state.
#pragma once

#include <memory>

#include "platform/os/folders.hpp"
#include "platform/os/result.hpp"
#include "platform/window-shell/app.hpp"
#include "src/local/local_mode.hpp"

namespace tavo {

// The application identifier's folders as the window shell resolved them.
os::AppFolders app_folders(const shell::App& app);

// Local Mode's managed state, made on first use from the application's
// folders, with the pollers of Local Mode's windows. Its starts wait for a
// child's answer with the windows running (App::wait_on_main).
LocalModeState& local_mode(shell::App& app);

// The Local Mode address of a reused or newly started backend, or the
// message for the user. Answers only when the start has ended; while it
// waits the windows keep drawing and closing, other page commands wait, and
// closing Tavo gives the start up at once and ends the child. The backend
// runs in safe mode when SAFE_MODE is on.
os::Result<std::string> start_local(shell::App& app);

// Stops the workspace node, the connection's backend and the managed
// backend, in that order. The records stay in managed state.
void stop_local_children(shell::App& app);

}  // namespace tavo
