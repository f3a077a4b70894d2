/*
 * Carries a link from raw text to all the caller needs for its dialog and its script.
 * plan_deep_link parses first, so the route is built only from a link that passed. Everything is
 * ready before the user is asked, and consent merely releases a finished script.
 */
#include "src/lib/deep_link_route.hpp"

#include <nlohmann/json.hpp>

#include "src/lib/text.hpp"

namespace tavo {

std::string percent_encode_component(std::string_view in) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    if (text::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_') {
      out += c;
    } else {
      // Where char is signed, a byte from 0x80 up is negative and would index outside HEX without
      // this cast.
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 0x0F];
    }
  }
  return out;
}

std::string deep_link_route(const DeepLink& link) {
  switch (link.kind) {
    case DeepLinkKind::Chat: return "#/c/" + link.value;
    case DeepLinkKind::Project: return "#/projects/" + link.value;
    case DeepLinkKind::Import: return "#/import?path=" + percent_encode_component(link.value);
    case DeepLinkKind::Pair: return "#/settings?pair=" + link.value;
  }
  os::die("deep_link_route: unknown link kind");
}

std::string route_script(std::string_view route) {
  std::string json;
  try {
    // Dumping as JSON adds the quotes and escapes that keep the route a single string in the
    // script.
    json = nlohmann::json(std::string(route)).dump();
  } catch (const nlohmann::json::exception&) {
    json = "\"#/\"";  // not UTF-8
  }
  return "window.location.hash = " + json;
}

std::string confirmation_message(const DeepLink& link) {
  return link.label + "\n\n" + std::string(CONFIRM_NOTICE);
}

DeepLinkPlan plan_deep_link(std::string_view text) {
  auto link = parse_deep_link(text);
  if (!link) return DeepLinkRefusal{link.error().message};
  std::string message = confirmation_message(*link);
  std::string script = route_script(deep_link_route(*link));
  // The link is moved last, after message and script have been made from it.
  return DeepLinkConfirmation{std::move(*link), std::move(message), std::move(script)};
}

}  // namespace tavo
