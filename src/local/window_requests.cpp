#include "src/local/window_requests.hpp"

#include <algorithm>
#include <cmath>

#include "platform/json/strict_json.hpp"
#include "platform/window-shell/embedded_origin.hpp"

namespace tavo {

namespace {

constexpr std::size_t MAX_NESTING = 128;

// nlohmann's parser has no depth limit of its own.
bool nesting_within_limit(std::string_view body) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : body) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_NESTING) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The window shell serves its own pages on this host; a backend-chosen page
// there would run with the embedded pages' grants.
bool on_embedded_host(const url::Url& url) {
  std::string host = url.hostname();
  if (!host.empty() && host.back() == '.') host.pop_back();
  return host == shell::EMBEDDED_HOST;
}

}  // namespace

std::optional<Json> parse_backend_json(std::string_view body) {
  if (!nesting_within_limit(body)) return std::nullopt;
  auto value = strict_json::parse(body);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

bool overlay_wanted(const Json& answer) {
  if (!answer.is_object()) return false;
  auto show = answer.find("show");
  return show != answer.end() && show->is_boolean() && show->get<bool>();
}

double overlay_x(std::optional<PrimaryMonitor> monitor) {
  if (!monitor) return OVERLAY_FALLBACK_X;
  double x = (static_cast<double>(monitor->width) / monitor->scale_factor - OVERLAY_WIDTH) * 0.5;
  // A scale of zero would put the window at infinity.
  if (!std::isfinite(x)) return 0;
  return std::max(0.0, x);
}

std::string overlay_report_body(bool visible) { return visible ? R"({"visible":true})" : R"({"visible":false})"; }

bool dock_url_allowed(const url::Url& url) {
  const std::string& scheme = url.scheme();
  if (scheme == "http" || scheme == "https") {
    return url.host_kind() != url::HostKind::None && !on_embedded_host(url);
  }
  if (scheme == "about") return url.href() == "about:blank" || url.pathname() == "blank";
  return false;
}

bool dock_url_allowed(std::string_view text) {
  auto parsed = url::parse(text);
  return parsed && dock_url_allowed(*parsed);
}

std::optional<DockRequest> dock_request(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto dock_it = answer.find("dock");
  if (dock_it == answer.end() || !dock_it->is_object()) return std::nullopt;
  const Json& dock = *dock_it;

  auto visible = dock.find("visible");
  if (visible == dock.end() || !visible->is_boolean() || !visible->get<bool>()) return std::nullopt;
  if (auto mode = dock.find("mode"); mode != dock.end() && mode->is_string() && mode->get<std::string>() != "inline") {
    return std::nullopt;
  }
  auto url_it = dock.find("url");
  if (url_it == dock.end() || !url_it->is_string()) return std::nullopt;
  auto parsed = url::parse(url_it->get<std::string>());
  if (!parsed || !dock_url_allowed(*parsed)) return std::nullopt;

  double geometry[4];
  const char* keys[4] = {"x", "y", "w", "h"};
  for (int i = 0; i < 4; ++i) {
    auto it = dock.find(keys[i]);
    if (it == dock.end() || !it->is_number()) return std::nullopt;
    geometry[i] = it->get<double>();
  }
  if (!(geometry[2] >= DOCK_MIN_EXTENT) || !(geometry[3] >= DOCK_MIN_EXTENT)) return std::nullopt;

  DockRequest request{*parsed, parsed->href()};
  request.x = std::clamp(geometry[0], -DOCK_MAX_EXTENT, DOCK_MAX_EXTENT);
  request.y = std::clamp(geometry[1], -DOCK_MAX_EXTENT, DOCK_MAX_EXTENT);
  request.w = std::min(geometry[2], DOCK_MAX_EXTENT);
  request.h = std::min(geometry[3], DOCK_MAX_EXTENT);
  return request;
}

bool preview_url_allowed(const url::Url& url, std::uint16_t preview_port) {
  if (url.scheme() == "about") return true;
  return url.scheme() == "http" && url.host_kind() == url::HostKind::IPv4 && url.hostname() == "127.0.0.1" &&
         url.port_number() == preview_port;
}

bool preview_url_allowed(std::string_view text, std::uint16_t preview_port) {
  auto parsed = url::parse(text);
  return parsed && preview_url_allowed(*parsed, preview_port);
}

bool is_preview_id(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), is_hex_digit);
}

std::optional<PreviewItem> valid_preview_item(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto id = entry.find("id");
  if (id == entry.end() || !id->is_string() || !is_preview_id(id->get_ref<const std::string&>())) return std::nullopt;

  auto port = entry.find("port");
  if (port == entry.end() || !port->is_number_integer()) return std::nullopt;
  std::uint64_t port_value;
  if (port->is_number_unsigned()) {
    port_value = port->get<std::uint64_t>();
  } else {
    std::int64_t signed_value = port->get<std::int64_t>();
    if (signed_value < 0) return std::nullopt;
    port_value = static_cast<std::uint64_t>(signed_value);
  }
  if (port_value > 65535) return std::nullopt;

  auto url_it = entry.find("url");
  if (url_it == entry.end() || !url_it->is_string()) return std::nullopt;
  auto parsed = url::parse(url_it->get<std::string>());
  auto item_port = static_cast<std::uint16_t>(port_value);
  // about: pages pass the navigation rule but are no preview.
  if (!parsed || parsed->scheme() != "http" || !preview_url_allowed(*parsed, item_port)) return std::nullopt;
  return PreviewItem{id->get<std::string>(), *parsed, item_port};
}

std::vector<PreviewItem> preview_items(const Json& answer) {
  std::vector<PreviewItem> items;
  if (!answer.is_object()) return items;
  auto windows = answer.find("windows");
  if (windows == answer.end() || !windows->is_array()) return items;
  for (const auto& entry : *windows) {
    if (auto item = valid_preview_item(entry)) items.push_back(std::move(*item));
  }
  return items;
}

std::string preview_label(std::string_view id) { return std::string(PREVIEW_LABEL_PREFIX) + std::string(id); }

std::string preview_title(std::uint16_t port) {
  return "Tavo preview \u00B7 127.0.0.1:" + std::to_string(port);
}

std::string preview_report_path(std::string_view id) {
  return "/api/workspaces/preview/windows/" + std::string(id);
}

std::string preview_report_body(bool opened) {
  return opened ? R"({"state":"opened"})" : R"({"state":"closed"})";
}

}  // namespace tavo
