/*
 * Parses URL text, optionally against a base URL, into the fields of a Url and builds the string
 * forms back from them. The parser decodes and cleans its input once, then runs a state machine
 * over the code points, in which a state may step the position back so that the next state sees
 * the same character again. Components are stored already percent-encoded, so href and the getters
 * only join strings. The scheme has to be stored before the host and path are read, because
 * whether it is special decides how backslashes, hosts and empty paths are treated. Invalid input
 * gives an empty optional.
 */
#include "platform/url/url.hpp"

#include <string>

#include "platform/url/codec.hpp"
#include "platform/url/host.hpp"

namespace url {

namespace {

// Stands for the end of input and lies outside the Unicode range, so it equals no real character.
// The encode-set predicates do match it, which is why states test for it before encoding.
constexpr char32_t END = 0xFFFFFFFF;

// Takes a char32_t, so callers that hold a char cast it to unsigned char first; a negative char
// would otherwise widen to a huge value.
bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t to_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Percent-encode sets, as predicates on ASCII code points; every code point
// above U+007E is in all of them.
bool in_c0_set(char32_t c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(char32_t c) {
  return in_c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(char32_t c) {
  return in_c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(char32_t c) { return in_query_set(c) || c == '\''; }
bool in_path_set(char32_t c) {
  return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(char32_t c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

// A character outside the set is at most U+007E and fits one char. None of the sets contains '%',
// so escapes already in the input pass through unchanged and are not encoded twice. Non-ASCII is
// escaped byte by byte in UTF-8: é becomes "%C3%A9".
template <class Set>
void append_encoded(std::string& out, char32_t c, Set in_set) {
  if (!in_set(c)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  if (c < 0x80) {
    detail::append_percent_byte(out, static_cast<unsigned char>(c));
    return;
  }
  std::string bytes;
  detail::append_utf8(bytes, c);
  for (char b : bytes) detail::append_percent_byte(out, static_cast<unsigned char>(b));
}

// Both "C:" and "C|" qualify; the path state rewrites the second form to the first, which is the
// only one the normalized check accepts.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}
// Escaped dots count as dots, in either letter case, so "%2E%2e" climbs a directory just as ".."
// does.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

// Holds the state of one parse. run() moves its result out, so an instance serves for a single
// run, and the base is kept by pointer and must stay alive until run() returns.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : base_(base) {
    std::u32string decoded = detail::decode_utf8(input);
    size_t begin = 0, end = decoded.size();
    while (begin < end && decoded[begin] <= 0x20) ++begin;
    while (end > begin && decoded[end - 1] <= 0x20) --end;
    // Trimming covers the two ends only, but tabs and line breaks are dropped wherever they occur:
    // "ht\ntp:" reads as "http:". Spaces inside stay and are left to the states.
    in_.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
      char32_t c = decoded[i];
      if (c != '\t' && c != '\n' && c != '\r') in_.push_back(c);
    }
  }

  std::optional<Url> run();

 private:
  // Works for positions outside the input as well, so states can look ahead without checking the
  // length.
  char32_t at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<size_t>(i) < in_.size() ? in_[static_cast<size_t>(i)] : END;
  }
  // The code points after the current one.
  bool remaining_starts_with(char32_t c) const { return at(p_ + 1) == c; }
  // Whether the input from `i` on starts with a Windows drive letter.
  bool starts_with_drive_letter(std::ptrdiff_t i) const {
    // The letter and its ':' or '|' must be followed by the end or a delimiter: "C:/x" qualifies,
    // "C:x" does not.
    if (!is_alpha(at(i))) return false;
    char32_t second = at(i + 1);
    if (second != ':' && second != '|') return false;
    char32_t third = at(i + 2);
    return third == END || third == '/' || third == '\\' || third == '?' || third == '#';
  }
  // Removes the last segment, except that a file path consisting of just a normalized drive letter
  // keeps it, so ".." cannot climb out of "C:". An empty path stays empty.
  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
      return;
    if (!path.empty()) path.pop_back();
  }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_kind_ = base_->host_kind_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }
  // Relies on scheme_ being set, since a non-special scheme makes the host opaque. On failure url_
  // is left untouched.
  bool set_host(std::string_view text) {
    auto host = detail::parse_host(text, !url_.is_special());
    if (!host) return false;
    url_.host_kind_ = host->kind;
    url_.host_ = std::move(host->serialized);
    return true;
  }

  const Url* base_;
  std::u32string in_;
  // Signed because states step it back before the loop's increment, which can take it to -1 for a
  // moment.
  std::ptrdiff_t p_ = 0;
  Url url_;
};

// Handles one code point, or the end marker, per turn. `--p_` in a state cancels the loop's
// increment, so the next state receives the same character. `buffer` collects the current
// component and must be emptied when that component is finished, with one exception in the file
// host state.
std::optional<Url> Parser::run() {
  State state = State::SchemeStart;
  std::string buffer;
  size_t buffer_cps = 0;  // code points in buffer, for the authority rewind
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(in_.size());

  for (p_ = 0;; ++p_) {
    const char32_t c = at(p_);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer.push_back(static_cast<char>(to_lower(c)));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p_;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(static_cast<char>(to_lower(c)));
        } else if (c == ':') {
          url_.scheme_ = std::move(buffer);
          // The content of a moved-from string is unspecified, so it is cleared before the next
          // use.
          buffer.clear();
          if (url_.scheme_ == "file") {
            state = State::File;
          } else if (url_.is_special() && base_ && base_->scheme_ == url_.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url_.is_special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::PathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path_ = true;
            // An opaque path is kept as exactly one string, which the opaque path state appends to
            // through index 0.
            url_.path_.assign(1, std::string());
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // No scheme after all, as in "foo/bar": the loop's increment brings the position back to
          // 0, and the whole input is read as a relative reference.
          p_ = -1;
        }
        break;

      case State::NoScheme:
        // Without a base a relative reference cannot be resolved, and against a base with an
        // opaque path, such as "mailto:x", only a fragment can be.
        if (!base_ || (base_->opaque_path_ && c != '#')) return std::nullopt;
        if (base_->opaque_path_ && c == '#') {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = true;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          // An engaged but empty optional records that the '#' was there; the fragment state then
          // dereferences it to append. The query is handled the same way.
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (base_->scheme_ != "file") {
          state = State::Relative;
          --p_;
        } else {
          state = State::File;
          --p_;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::Relative;
          --p_;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::Relative:
        url_.scheme_ = base_->scheme_;
        if (c == '/' || (url_.is_special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != END) {
            // A new path drops the base's query and last segment: "c" against "/a/b?q" gives
            // "/a/c". An empty reference keeps path and query, "?x" replaces only the query, and
            // the base's fragment is never taken over.
            url_.query_.reset();
            shorten_path();
            state = State::Path;
            --p_;
          }
        }
        break;

      case State::RelativeSlash:
        if (url_.is_special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // The path begins with a slash, so only the authority comes from the base and path_
          // stays empty.
          copy_authority_from_base();
          state = State::Path;
          --p_;
        }
        break;

      case State::SpecialAuthoritySlashes:
        // The slashes are optional for special schemes: "http:h" without a matching base still
        // continues to the authority, and the next state skips further slashes and backslashes.
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/'))
          ++p_;
        else
          --p_;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p_;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) {
            // An earlier '@' turns out to belong to the credentials, so it is put back in escaped
            // form: "a@b@h" has the user name "a%40b" and the host "h".
            buffer.insert(0, "%40");
          }
          at_sign_seen = true;
          // The buffer holds raw UTF-8 here; every non-ASCII byte is encoded.
          for (char b : buffer) {
            auto u = static_cast<unsigned char>(b);
            // Only the first ':' separates user name and password; later ones are escaped into the
            // password. The flag outlives this loop because another '@' may bring more text.
            if (u == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            std::string& target = password_token_seen ? url_.password_ : url_.username_;
            if (u >= 0x80)
              detail::append_percent_byte(target, u);
            else
              append_encoded(target, u, in_userinfo_set);
          }
          buffer.clear();
          buffer_cps = 0;
        } else if (c == END || c == '/' || c == '?' || c == '#' || (url_.is_special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // What was collected since the last '@' is the host, so go back to its first character
          // and read it again in the host state. The step counts code points, not the buffer's
          // UTF-8 bytes: for "host" it is 4 + 1, the extra one making up for the loop's increment.
          p_ -= static_cast<std::ptrdiff_t>(buffer_cps) + 1;
          buffer.clear();
          buffer_cps = 0;
          state = State::Host;
        } else {
          detail::append_utf8(buffer, c);
          ++buffer_cps;
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          if (!set_host(buffer)) return std::nullopt;
          buffer.clear();
          state = State::Port;
        } else if (c == END || c == '/' || c == '?' || c == '#' || (url_.is_special() && c == '\\')) {
          --p_;
          // Only non-special URLs may have an empty host, which set_host stores with the kind
          // Empty.
          if (url_.is_special() && buffer.empty()) return std::nullopt;
          if (!set_host(buffer)) return std::nullopt;
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          detail::append_utf8(buffer, c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          // Leading zeros are allowed, so keep only the value, capped.
          if (buffer.empty()) buffer = "0";
          // The value is checked after each digit, so the buffer never exceeds five digits and
          // std::stoul cannot go out of range. "00080" gives 80.
          unsigned long v = std::stoul(buffer) * 10 + (c - '0');
          if (v > 65535) return std::nullopt;
          buffer = std::to_string(v);
        } else if (c == END || c == '/' || c == '?' || c == '#' || (url_.is_special() && c == '\\')) {
          // An empty buffer means a colon without digits, which is accepted and leaves the port
          // unset.
          if (!buffer.empty()) {
            auto port = static_cast<std::uint16_t>(std::stoul(buffer));
            if (default_port(url_.scheme_) == port)
              url_.port_.reset();
            else
              url_.port_ = port;
            buffer.clear();
          }
          state = State::PathStart;
          --p_;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url_.scheme_ = "file";
        // A file URL always has a host, even if empty, so that href writes the "//".
        url_.host_kind_ = HostKind::Empty;
        url_.host_.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_kind_ = base_->host_kind_;
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != END) {
            // A reference that starts with a drive letter replaces the whole base path; any other
            // loses only its last segment.
            url_.query_.reset();
            if (!starts_with_drive_letter(p_))
              shorten_path();
            else
              url_.path_.clear();
            state = State::Path;
            --p_;
          }
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_kind_ = base_->host_kind_;
            url_.host_ = base_->host_;
            if (!starts_with_drive_letter(p_) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_[0]))
              url_.path_.push_back(base_->path_[0]);
          }
          state = State::Path;
          --p_;
        }
        break;

      case State::FileHost:
        if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (is_windows_drive_letter(buffer)) {
            // The buffer is kept and becomes the first path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url_.host_kind_ = HostKind::Empty;
            url_.host_.clear();
            state = State::PathStart;
          } else {
            if (!set_host(buffer)) return std::nullopt;
            // Compared after host parsing, so "LOCALHOST" is matched too; both are stored as an
            // empty host.
            if (url_.host_ == "localhost") {
              url_.host_kind_ = HostKind::Empty;
              url_.host_.clear();
            }
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          detail::append_utf8(buffer, c);
        }
        break;

      case State::PathStart:
        if (url_.is_special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != END) {
          state = State::Path;
          if (c != '/') --p_;
        }
        break;

      case State::Path:
        if (c == END || c == '/' || (url_.is_special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url_.is_special() && c == '\\');
          // Dot segments are resolved as they are read. When one comes last, an empty segment is
          // added to keep the trailing slash: "/a/b/.." ends as "a" and "", written "/a/".
          if (is_double_dot(buffer)) {
            shorten_path();
            if (!slash) url_.path_.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url_.path_.emplace_back();
          } else {
            // Only the first segment of a file path can be a drive letter; "C|" is stored as "C:"
            // so that shorten_path recognises it.
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url_.path_.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, c, in_path_set);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url_.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != END) {
          append_encoded(url_.path_[0], c, in_c0_set);
        }
        break;

      case State::Query:
        if (c == '#') {
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != END) {
          if (url_.is_special())
            append_encoded(*url_.query_, c, in_special_query_set);
          else
            append_encoded(*url_.query_, c, in_query_set);
        }
        break;

      case State::Fragment:
        if (c != END) append_encoded(*url_.fragment_, c, in_fragment_set);
        break;
    }
    // Tested after the switch so that the end marker itself gets processed. A state that steps
    // back at the end makes the test false, and the next state sees the marker as well; that is
    // how an input ending in its host still gets its path.
    if (p_ >= n) break;
  }
  return std::move(url_);
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  return Parser(input, base).run();
}

std::optional<Url> parse(std::string_view input, std::string_view base) {
  auto parsed_base = parse(base);
  if (!parsed_base) return std::nullopt;
  // The pointer to this local is used only during the call; the parser copies the base's fields
  // that it needs.
  return parse(input, &*parsed_base);
}

std::string Url::pathname() const {
  // An opaque path is returned as stored, without the leading slash that each segment of a normal
  // path gets.
  if (opaque_path_) return path_.empty() ? std::string() : path_[0];
  std::string out;
  for (const auto& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme_;
  out.push_back(':');
  if (host_kind_ != HostKind::None) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += host_;
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "//" at the path's start from reading as an authority.
    out += "/.";
  }
  out += pathname();
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  return out;
}

std::string Url::origin() const {
  // A blob URL carries another URL as its path and takes that URL's origin, but only for http and
  // https; other inner schemes, or a path that does not parse, give "null".
  if (scheme_ == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
      scheme_ == "ftp") {
    std::string out = scheme_ + "://" + host_;
    if (port_) out += ":" + std::to_string(*port_);
    return out;
  }
  return "null";
}

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::host() const {
  if (host_kind_ == HostKind::None) return {};
  // port_ is unset for a default port, so that port never appears here, in port() or in the
  // origin.
  if (!port_) return host_;
  return host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const { return host_; }

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::search() const {
  // A missing query and an empty one look the same to the caller; hash() treats the fragment
  // likewise.
  if (!query_ || query_->empty()) return {};
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return "#" + *fragment_;
}

}  // namespace url
