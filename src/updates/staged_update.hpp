// The staged update: a downloaded, verified installer waiting to be
// installed, the pre-update backup of Local Mode data, and the one way to
// install it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/result.hpp"
#include "platform/updater/feed.hpp"
#include "platform/window-shell/app.hpp"

namespace updates {

struct StagedUpdate {
  updater::Update description;
  std::string installer;  // the verified bytes
};

// At most one staged update; the lock is held only to read, replace or take.
struct StagedUpdateSlot {
  std::mutex mutex;
  std::optional<StagedUpdate> update;

  void store(StagedUpdate staged);
  std::optional<StagedUpdate> take();
  std::optional<std::string> version();
};
extern StagedUpdateSlot STAGED_UPDATE;

// The staged version, or nothing.
std::optional<std::string> update_ready();

// Backs up, stops the Local Mode processes and installs the staged update.
// False when Tavo goes on without it: nothing staged, a failed backup, or a
// failed install without `restart`. With `restart` a failed install restarts
// Tavo once the user has dismissed its notice, and the answer is true, as a
// restart follows.
bool apply_staged_update(shell::App& app, bool restart);

// Asks the managed local backend for a backup; no backend: nothing to do.
os::Status backup_local_data(shell::App& app);
// The outcome of the backend's 2xx answer body.
os::Status backup_answer(std::string_view body);

inline constexpr std::string_view BACKUP_UNAVAILABLE = "Could not create a pre-update backup of local data.";

}  // namespace updates
