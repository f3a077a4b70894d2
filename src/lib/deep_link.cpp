/*
 * Takes a link apart in stages: scheme, action, query, then the one argument the action needs.
 * parse_deep_link collects the query into a map, from which a helper picks its key, trims the
 * value and checks it. The checks run on decoded text, so an escaped "%2e%2e" is seen as "..". The
 * first stage that fails returns its message, and a DeepLink is built only from an argument that
 * passed.
 */
#include "src/lib/deep_link.hpp"

#include <array>

#include "platform/os/display_text.hpp"
#include "platform/os/utf8.hpp"
#include "src/lib/text.hpp"

namespace tavo {

namespace {

constexpr std::size_t MAX_ID = 64;
constexpr std::size_t MIN_CODE = 4;
constexpr std::size_t MAX_CODE = 64;

constexpr std::array<std::string_view, 4> IMPORT_ENDINGS = {
    ".tavo-workflow", ".tavo-creation", ".tavo-skills", ".tavo-theme"};

// The value of a hex digit in either case, or -1, since 0 is itself a valid digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Neither set holds a character with a meaning in a URL or a script string. deep_link_route puts
// ids and codes into the route unencoded, so widening a set here calls for encoding there.
bool is_id_char(char c) { return text::is_ascii_alnum(c) || c == '-' || c == '_'; }
bool is_code_char(char c) { return text::is_ascii_alnum(c) || c == '-'; }

// Splits at "&" before anything is decoded, so a "%26" inside a value stays part of that value.
// Empty pieces, as in "id=a&&x=b", are skipped.
QueryMap read_query(std::string_view query) {
  QueryMap map;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto piece = query.substr(0, amp);
    if (!piece.empty()) {
      auto [key, value] = split_query_pair(piece);
      map.insert_or_assign(std::move(key), std::move(value));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return map;
}

// The trimmed value of key, or nothing when it is absent or blank.
std::string trimmed_value(const QueryMap& query, const std::string& key) {
  const auto it = query.find(key);
  if (it == query.end()) return {};
  return std::string(text::trim_white_space(it->second));
}

os::Result<std::string> require_import_path(const QueryMap& query) {
  std::string path = trimmed_value(query, "path");
  if (path.empty()) return os::fail("Import needs a path argument.");
  // A decoded line break or bidi control would forge or reorder the confirmation text.
  if (path.find("..") != std::string::npos || path.front() == '/' || os::has_display_control(path))
    return os::fail("The import path isn't allowed.");
  // The lower-cased copy serves only the comparison; "Plan.TAVO-SKILLS" passes and is returned
  // with its case kept.
  const std::string lower = text::ascii_lower(path);
  for (auto ending : IMPORT_ENDINGS)
    if (std::string_view(lower).ends_with(ending)) return path;
  return os::fail("Only .tavo-workflow, .tavo-creation, .tavo-skills or .tavo-theme files can be imported.");
}

os::Result<std::string> require_pair_code(const QueryMap& query) {
  std::string code = trimmed_value(query, "code");
  if (code.empty()) return os::fail("Pairing needs a code argument.");
  // The length is in bytes, which equals characters here because the loop accepts ASCII only.
  bool valid = code.size() >= MIN_CODE && code.size() <= MAX_CODE;
  for (char c : code) valid = valid && is_code_char(c);
  if (!valid) return os::fail("That pairing code isn't valid.");
  return code;
}

}  // namespace

std::string percent_decode_component(std::string_view in) {
  std::string bytes;
  bytes.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    // Both digits must lie inside the input. For "a%4" at i = 1, i + 2 is 3, the size, so the
    // percent sign is kept as it stands; "%41" gives 4 * 16 + 1 = 65, the letter A.
    if (c == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      // Steps over the two digits. The output isn't scanned again, so "%2541" becomes "%41" and
      // not "A".
      i += 2;
    } else if (c == '+') {
      bytes += ' ';
    } else {
      bytes += c;
    }
  }
  // Checked only once all bytes are gathered, because one character may span several escapes, as
  // in "%C3%A9".
  return os::sanitize_utf8(bytes);
}

std::pair<std::string, std::string> split_query_pair(std::string_view piece) {
  const auto eq = piece.find('=');
  if (eq == std::string_view::npos) return {percent_decode_component(piece), std::string()};
  return {percent_decode_component(piece.substr(0, eq)), percent_decode_component(piece.substr(eq + 1))};
}

os::Result<std::string> require_id(const QueryMap& query) {
  std::string id = trimmed_value(query, "id");
  if (id.empty()) return os::fail("Missing id.");
  bool valid = id.size() <= MAX_ID;
  for (char c : id) valid = valid && is_id_char(c);
  if (!valid) return os::fail("The id isn't valid.");
  return id;
}

os::Result<DeepLink> parse_deep_link(std::string_view link) {
  link = text::trim_white_space(link);
  const auto colon = link.find(':');
  if (colon == std::string_view::npos) return os::fail("That link isn't a valid URL.");
  if (colon != 4 || text::ascii_lower(link.substr(0, 4)) != "tavo")
    return os::fail("Only tavo:// links are accepted.");

  std::string_view rest = link.substr(colon + 1);
  if (rest.starts_with("//")) rest.remove_prefix(2);

  const auto question = rest.find('?');
  std::string_view path = rest.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);

  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  // Only the first path segment names the action, so "chat/extra" still means "chat".
  const std::string action = text::ascii_lower(path.substr(0, path.find('/')));
  if (action.empty()) return os::fail("The link names no action.");

  const QueryMap map = read_query(query);

  if (action == "chat" || action == "open-chat") {
    auto id = require_id(map);
    if (!id) return id.error();
    return DeepLink{DeepLinkKind::Chat, *id, "Open chat " + *id};
  }
  if (action == "project" || action == "open-project") {
    auto id = require_id(map);
    if (!id) return id.error();
    return DeepLink{DeepLinkKind::Project, *id, "Open project " + *id};
  }
  if (action == "import" || action == "import-file") {
    auto path_value = require_import_path(map);
    if (!path_value) return path_value.error();
    return DeepLink{DeepLinkKind::Import, *path_value,
                    "Import " + *path_value + " (preview only \xE2\x80\x94 triggers and cloud stay off)"};
  }
  if (action == "pair" || action == "pair-node") {
    auto code = require_pair_code(map);
    if (!code) return code.error();
    return DeepLink{DeepLinkKind::Pair, *code, "Pair a node with code " + *code};
  }
  // The action comes from the raw command line: one readable line, of a readable length.
  return os::fail("Unknown action \"" + os::display_text(action) + "\".");
}

}  // namespace tavo
