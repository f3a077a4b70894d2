#include "src/lib/deep_link_handler.hpp"

#include <string>
#include <variant>

#include "src/lib/deep_link_route.hpp"
#include "src/lib/main_window.hpp"

namespace tavo {

void handle_deep_link(shell::App& app, std::string_view link) {
  auto plan = plan_deep_link(link);
  if (auto* refusal = std::get_if<DeepLinkRefusal>(&plan)) {
    app.dialogs().show(shell::MessageDialog{std::string(REFUSAL_TITLE), refusal->message,
                                            shell::MessageKind::Warning, {}});
    return;
  }
  const auto& confirmation = std::get<DeepLinkConfirmation>(plan);
  // Consent is a deliberate press of Continue: no default button, the focus
  // starts on Cancel, and Continue only answers once the question has been
  // in front for a moment, so stray typing declines at most.
  auto answer = app.dialogs().ask(shell::MessageDialog{std::string(CONFIRM_TITLE),
                                                       confirmation.message,
                                                       shell::MessageKind::Info,
                                                       {std::string(CONTINUE_LABEL), std::string(CANCEL_LABEL)},
                                                       std::nullopt,
                                                       1,
                                                       0});
  if (answer != std::optional<std::size_t>(0)) return;  // Cancel or dismissed

  show_main_window(app);
  if (auto content = app.webview("content")) (void)content->eval(confirmation.script);
}

}  // namespace tavo
