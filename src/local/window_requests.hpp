// What the local backend's window answers mean: the strict JSON reading they
// share, and the rules that turn the overlay, sidecar-dock and preview
// answers into requests the window code can trust. No window is touched here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/url/url.hpp"

namespace tavo {

using Json = nlohmann::json;

// One JSON document; only blanks may follow it and nesting stops at 128
// levels. Nothing for anything else.
std::optional<Json> parse_backend_json(std::string_view body);

// ---- operator overlay ----

inline constexpr double OVERLAY_WIDTH = 460;
inline constexpr double OVERLAY_HEIGHT = 44;
inline constexpr double OVERLAY_TOP = 8;
inline constexpr double OVERLAY_FALLBACK_X = 200;

// Only the boolean true of a top-level "show" asks for the overlay.
bool overlay_wanted(const Json& answer);

struct PrimaryMonitor {
  std::uint32_t width = 0;  // physical pixels
  double scale_factor = 1;
};
// Left edge that centres the overlay on the primary monitor, in logical pixels.
double overlay_x(std::optional<PrimaryMonitor> monitor);

// {"visible":true} / {"visible":false}
std::string overlay_report_body(bool visible);

// ---- browser sidecar dock ----

inline constexpr double TITLE_BAR_HEIGHT = 36;
inline constexpr double DOCK_MIN_EXTENT = 40;
// Larger geometry than any screen gets clamped before it reaches the window shell.
inline constexpr double DOCK_MAX_EXTENT = 16384;

struct DockRequest {
  url::Url url;
  std::string url_text;  // the normalised form, stored and compared
  double x = 0, y = 0, w = 0, h = 0;
};

// http(s) with a host, or about:blank; never a page on the shell's own origin.
bool dock_url_allowed(const url::Url& url);
bool dock_url_allowed(std::string_view url);

// The dock a parsed answer describes, with its geometry clamped; none when it
// describes no dock.
std::optional<DockRequest> dock_request(const Json& answer);

// ---- preview windows ----

inline constexpr double PREVIEW_WIDTH = 1100;
inline constexpr double PREVIEW_HEIGHT = 760;
inline constexpr double PREVIEW_MIN_WIDTH = 320;
inline constexpr double PREVIEW_MIN_HEIGHT = 240;
inline constexpr std::string_view PREVIEW_LABEL_PREFIX = "preview-";

struct PreviewItem {
  std::string id;  // 32 hexadecimal digits, case as listed
  url::Url url;
  std::uint16_t port = 0;
};

// about: pages, or http://127.0.0.1 on exactly this port.
bool preview_url_allowed(const url::Url& url, std::uint16_t preview_port);
bool preview_url_allowed(std::string_view url, std::uint16_t preview_port);

std::optional<PreviewItem> valid_preview_item(const Json& entry);
// The valid entries of "windows" in list order; empty when there is no such array.
std::vector<PreviewItem> preview_items(const Json& answer);

bool is_preview_id(std::string_view id);
std::string preview_label(std::string_view id);
std::string preview_title(std::uint16_t port);
std::string preview_report_path(std::string_view id);
// {"state":"opened"} / {"state":"closed"}
std::string preview_report_body(bool opened);

}  // namespace tavo
