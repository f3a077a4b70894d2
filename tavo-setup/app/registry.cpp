/*
 * Learns about existing installs by running reg and reading its printed output, and ranks their
 * versions against the carried installer. A query's text is cut into lines, the lines into values,
 * and the values of one key block are matched by display name. Fields in which reg lost characters
 * are then read again directly from the registry. Missing values become empty strings, which the
 * version comparison treats as an install of unknown age.
 */
#include "tavo-setup/app/registry.hpp"

#include "platform/os/utf8.hpp"
#include "tavo-setup/app/payload.hpp"

namespace tavo_setup {

namespace {

// Length of a white-space character (White_Space property) at the start of s, or 0.
std::size_t space_at_start(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Space, and tab through carriage return.
  if (b(0) == ' ' || (b(0) >= 0x09 && b(0) <= 0x0D)) return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (b(0) == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
    // The upper bound in the condition also lets bytes below 0x80 through, which cannot continue a
    // UTF-8 sequence; this test keeps them out.
    return b(2) >= 0x80 ? 3 : 0;
  }
  if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

// Tries the last one, two and three bytes, and the whole suffix must be one space character. A
// letter encoded as C3 85 is therefore not cut, though C2 85 is.
std::size_t space_at_end(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (space_at_start(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

// Registry value names ignore case, so the lookup does too; only ASCII letters are folded.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The first match wins. An absent value and an empty one look the same to the caller.
std::string value_of(const std::vector<RegValue>& values, std::string_view name) {
  for (const auto& v : values) {
    if (ascii_iequal(v.name, name)) return v.data;
  }
  return {};
}

constexpr std::string_view FOUR_SPACES = "    ";

}  // namespace

std::string trim_unicode_space(std::string_view text) {
  while (std::size_t n = space_at_start(text)) text.remove_prefix(n);
  while (std::size_t n = space_at_end(text)) text.remove_suffix(n);
  return std::string(text);
}

namespace {

// Strips all quotes at both ends and keeps inner ones; a text of nothing but quotes becomes empty.
std::string without_quotes(std::string text) {
  const std::size_t first = text.find_first_not_of('"');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of('"') - first + 1);
}

// reg prints "?" for a character the console's code page cannot show; the
// registry itself still holds the real text.
void read_lost_characters(SetupSystem& system, const std::string& key, ExistingInstall& entry) {
  const std::pair<std::string*, const char*> fields[] = {
      {&entry.version, "DisplayVersion"}, {&entry.location, "InstallLocation"}, {&entry.uninstall, "UninstallString"}};
  for (const auto& [field, name] : fields) {
    // A question mark that really belongs to the text only costs a second reading. If that reading
    // fails, the printed text stays.
    if (field->find('?') == std::string::npos) continue;
    auto text = system.registry_text(key, name);
    if (!text) continue;
    *field = trim_unicode_space(*text);
    // Treated as in match_uninstall_entry: the location loses its quotes, the uninstall command
    // keeps them.
    if (field == &entry.location) *field = without_quotes(*field);
  }
}

}  // namespace

// The display name must match exactly, case included, unlike the names of the values.
std::optional<ExistingInstall> match_uninstall_entry(std::string_view scope, const std::vector<RegValue>& values) {
  if (value_of(values, "DisplayName") != PRODUCT_NAME) return std::nullopt;
  return ExistingInstall{value_of(values, "DisplayVersion"), without_quotes(value_of(values, "InstallLocation")),
                         value_of(values, "UninstallString"), std::string(scope)};
}

std::optional<ExistingInstall> parse_uninstall_query(std::string_view output, std::string_view scope) {
  std::vector<RegValue> values;
  std::optional<ExistingInstall> result;
  auto handle_line = [&](std::string_view line) {
    if (line.size() >= 5 && line.substr(0, 5) == "HKEY_") {
      // A new key line closes the block before it. At the first key line there are no values yet,
      // so nothing matches; once an entry is found, later blocks cannot replace it.
      if (!result) result = match_uninstall_entry(scope, values);
      values.clear();
      return;
    }
    if (line.size() < 4 || line.substr(0, 4) != FOUR_SPACES) return;
    std::string_view rest = line.substr(4);
    // For "    DisplayVersion    REG_SZ    18.0.0" the indent is already gone, so a is 14, the
    // type starts at 18, b is 24 and the data starts at 28.
    const std::size_t a = rest.find(FOUR_SPACES);
    if (a == std::string_view::npos) return;
    const std::size_t b = rest.find(FOUR_SPACES, a + 4);
    if (b == std::string_view::npos) return;
    const std::string_view type = rest.substr(a + 4, b - a - 4);
    // Without a type in the middle column the line is not a value, for instance when a name itself
    // holds four spaces.
    if (type.size() < 4 || type.substr(0, 4) != "REG_") return;
    values.push_back(RegValue{trim_unicode_space(rest.substr(0, a)), trim_unicode_space(rest.substr(b + 4))});
  };
  while (!output.empty()) {
    std::size_t nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    handle_line(line);
    if (nl == std::string_view::npos) break;
    output.remove_prefix(nl + 1);
  }
  // The last block has no key line after it and is matched here.
  if (!result) result = match_uninstall_entry(scope, values);
  return result;
}

std::optional<ExistingInstall> find_existing_install(SetupSystem& system) {
  // The current user's root comes first, so an entry there hides one for all users.
  for (const auto& root : UNINSTALL_ROOTS) {
    const std::string key = std::string(root.key) + "\\" + std::string(PRODUCT_NAME);
    auto out = system.run_system_program(SystemProgram::Reg, {"query", key});
    if (!out) return std::nullopt;  // reg is not there: nothing can be known
    // A failed query prints no key block, so its exit code adds nothing.
    if (auto entry = parse_uninstall_query(os::sanitize_utf8(out->stdout_bytes), root.scope)) {
      read_lost_characters(system, key, *entry);
      return entry;
    }
  }
  return std::nullopt;
}

// One registration with a usable version is enough, wherever it is found.
bool webview_runtime_present(SetupSystem& system) {
  for (const auto prefix : WEBVIEW_CLIENT_KEYS) {
    const std::string key = std::string(prefix) + std::string(WEBVIEW_CLIENT_ID);
    auto out = system.run_system_program(SystemProgram::Reg, {"query", key, "/v", "pv"});
    // Here the exit code counts: reg fails when the key or its "pv" value is absent.
    if (!out || out->exit_code != 0) continue;
    // A runtime that was removed leaves its key with version 0.0.0.0.
    if (os::sanitize_utf8(out->stdout_bytes).find("0.0.0.0") != std::string::npos) continue;
    return true;
  }
  return false;
}

// Yields one number per piece, and 0 for a piece that is empty, not a number or too large. "18..1"
// gives 18, 0, 1, and "18." gives 18, 0. An empty text still yields a single 0.
std::optional<std::uint64_t> next_version_piece(VersionPieces& state) {
  if (state.done) return std::nullopt;
  const std::size_t dot = state.text.find('.', state.pos);
  std::string_view piece = state.text.substr(state.pos, dot == std::string_view::npos ? std::string_view::npos
                                                                                      : dot - state.pos);
  if (dot == std::string_view::npos) {
    // The last piece has no dot to move past, so this flag is what ends the walk.
    state.done = true;
  } else {
    state.pos = dot + 1;
  }
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because the unsigned product would wrap round unnoticed.
    if (value > (UINT64_MAX - digit) / 10) return 0;  // 2^64 or more
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::uint64_t> parse_version(std::string_view text) {
  std::vector<std::uint64_t> out;
  VersionPieces state{text};
  while (auto piece = next_version_piece(state)) out.push_back(*piece);
  return out;
}

std::string install_mode(const std::optional<std::string>& version) {
  if (!version) return "install";
  if (version->empty()) return "upgrade";
  const auto have = parse_version(*version);
  const auto ours = parse_version(PAYLOAD_VERSION);
  // Lexicographic on the numbers: a shorter list that is a prefix is older.
  if (have < ours) return "upgrade";
  if (have == ours) return "reinstall";
  return "downgrade";
}

}  // namespace tavo_setup
