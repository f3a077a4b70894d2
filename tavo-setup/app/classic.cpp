#include "tavo-setup/app/classic.hpp"

#include "platform/os/environment.hpp"
#include "tavo-setup/app/installer.hpp"
#include "tavo-setup/app/registry.hpp"

namespace tavo_setup {

bool wizard_wanted(SetupSystem& system) {
  return os::get_env(FORCE_UI_VARIABLE).has_value() || webview_runtime_present(system);
}

int run_classic_installer(SetupSystem& system, const Payload& payload) {
  auto prepared = prepare_installer(system, payload);
  if (!prepared) {
    system.show_error(SETUP_TITLE, prepared.error().message);
    return 1;
  }
  auto started = system.start(StartRequest{prepared->path, {}, {}, false, &prepared->file});
  std::optional<std::uint32_t> code;
  std::string failure;
  if (!started) {
    failure = "Couldn't start the installer: " + os::describe(started.error());
  } else {
    auto waited = started.value()->wait();
    if (waited) code = waited.value();
    else failure = "Couldn't start the installer: " + os::describe(waited.error());
  }
  // Held until the installer has ended: it reads its own file as it works.
  // Our folder is where the file is now, even if someone renamed it.
  const auto folder = prepared->file.current_path().parent_path();
  prepared->file.release();
  remove_installer_folder_soon(folder);
  if (!failure.empty()) {
    system.show_error(SETUP_TITLE, failure);
    return 1;
  }
  // 2 is the user's Cancel; the installer has said everything else itself.
  return *code == 0 || *code == CLASSIC_CANCELED ? 0 : static_cast<int>(*code);
}

}  // namespace tavo_setup
