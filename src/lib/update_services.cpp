#include "src/lib/update_services.hpp"

#include <memory>

namespace tavo {

const UpdateServices& update_services(shell::App& app) {
  auto services = app.state<UpdateServices>();
  if (!services) {
    services = std::make_shared<UpdateServices>(default_update_services());
    app.manage(services);
  }
  return *services;
}

}  // namespace tavo
