#include "platform/window-shell/permissions.hpp"

#include "platform/url/url.hpp"
#include "platform/window-shell/embedded_origin.hpp"

namespace shell {

namespace {

// Matches one "[...]" class at pattern[p] against c; returns the index after
// the class, or npos when the class is not closed (then "[" is literal).
std::size_t match_class(std::string_view pattern, std::size_t p, char c, bool& matched) {
  std::size_t i = p + 1;
  bool negate = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negate = true;
    ++i;
  }
  bool hit = false;
  bool first = true;
  while (i < pattern.size() && (pattern[i] != ']' || first)) {
    first = false;
    char lo = pattern[i];
    char hi = lo;
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      hi = pattern[i + 2];
      i += 3;
    } else {
      ++i;
    }
    auto uc = static_cast<unsigned char>(c);
    if (uc >= static_cast<unsigned char>(lo) && uc <= static_cast<unsigned char>(hi)) hit = true;
  }
  if (i >= pattern.size()) return std::string_view::npos;
  matched = hit != negate;
  return i + 1;
}

bool grant_matches(const Grant& grant, bool local, const CommandCaller& caller) {
  if (local) {
    if (!grant.local) return false;
  } else {
    if (grant.local) return false;
    bool url_hit = false;
    for (const auto& pattern : grant.remote_urls) {
      if (glob_match(pattern, caller.frame_url)) {
        url_hit = true;
        break;
      }
    }
    if (!url_hit) return false;
  }
  // Web view labels first; either match admits.
  for (const auto& pattern : grant.webviews) {
    if (glob_match(pattern, caller.webview_label)) return true;
  }
  for (const auto& pattern : grant.windows) {
    if (glob_match(pattern, caller.window_label)) return true;
  }
  return false;
}

bool any_grant_matches(const std::map<std::string, std::vector<Grant>>& grants, bool local,
                       const CommandCaller& caller) {
  auto it = grants.find(std::string(caller.command));
  if (it == grants.end()) return false;
  for (const auto& grant : it->second) {
    if (grant_matches(grant, local, caller)) return true;
  }
  return false;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star_p = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = p++;
      star_t = t;
      continue;
    }
    if (p < pattern.size()) {
      char pc = pattern[p];
      if (pc == '?') {
        ++p;
        ++t;
        continue;
      }
      if (pc == '[') {
        bool matched = false;
        std::size_t next = match_class(pattern, p, text[t], matched);
        if (next != std::string_view::npos) {
          if (matched) {
            p = next;
            ++t;
            continue;
          }
        } else if (text[t] == '[') {
          ++p;
          ++t;
          continue;
        }
      } else if (pc == text[t]) {
        ++p;
        ++t;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p + 1;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_embedded_origin_url(std::string_view text) {
  auto u = url::parse(text);
  if (!u) return false;
  return u->scheme() == EMBEDDED_SCHEME && u->hostname() == EMBEDDED_HOST && !u->port_number() &&
         u->username().empty() && u->password().empty();
}

const std::vector<std::string>& default_command_set() {
  static const std::vector<std::string> SET = {
      "plugin:event|listen",       "plugin:event|unlisten",        "plugin:event|emit",
      "plugin:app|version",        "plugin:app|name",              "plugin:app|identifier",
      "plugin:window|is_maximized", "plugin:window|is_minimized",  "plugin:window|is_focused",
      "plugin:window|is_visible",  "plugin:window|is_resizable",   "plugin:window|is_decorated",
      "plugin:window|is_always_on_top", "plugin:window|inner_size", "plugin:window|outer_position",
      "plugin:window|scale_factor", "plugin:window|title",
  };
  return SET;
}

std::optional<std::vector<std::string>> shell_permission(std::string_view id) {
  if (id == "shell:default") return default_command_set();
  constexpr std::string_view WINDOW_ALLOW = "shell:window:allow-";
  if (id.substr(0, WINDOW_ALLOW.size()) != WINDOW_ALLOW) return std::nullopt;
  std::string name(id.substr(WINDOW_ALLOW.size()));
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  static const char* const KNOWN[] = {"close", "minimize", "toggle_maximize", "internal_toggle_maximize",
                                      "start_dragging"};
  for (const char* known : KNOWN) {
    if (name == known) return std::vector<std::string>{"plugin:window|" + name};
  }
  return std::nullopt;
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

os::Status check_command(const ResolvedAcl& acl, const CommandCaller& caller) {
  // A sub-frame may be another origin inside an embedded page: it never
  // speaks for its parent.
  if (!caller.main_frame) return os::fail(not_allowed_text(caller.command));
  bool local = is_embedded_origin_url(caller.frame_url);
  if (any_grant_matches(acl.denied, local, caller)) return os::fail(not_allowed_text(caller.command));
  if (!any_grant_matches(acl.allowed, local, caller)) return os::fail(not_allowed_text(caller.command));
  return {};
}

}  // namespace shell
