/*
 * Performs one HTTPS GET through WinHTTP and returns its status with either the body or the
 * redirect target, which it leaves for the caller to follow. fetch_hop opens session, connection
 * and request in that order, then sends, receives and reads the body in chunks. One deadline
 * covers the exchange: arm gives each blocking step from the send onward only the time that
 * remains, and failure reports an error that arrives after the deadline as a timeout. Certificate
 * trouble travels separately: on_status collects flags while a call blocks, and failure turns them
 * into text.
 */
#include "platform/updater/http_hop.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>

#include "platform/updater/body_buffer.hpp"
#include "platform/url/url.hpp"

namespace updater {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one WinHTTP handle. Copying is deleted because two owners would close it twice. The locals
// in fetch_hop unwind in reverse, so the request closes before its connection and the connection
// before the session.
struct Internet {
  HINTERNET h = nullptr;
  explicit Internet(HINTERNET handle) : h(handle) {}
  ~Internet() {
    if (h) ::WinHttpCloseHandle(h);
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
};

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  // The first call only measures, the second converts. With an explicit length, n counts no
  // terminator, so the result has no stray null at its end. Empty input returns earlier because
  // the API rejects a length of zero.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// WinHTTP's own codes are described by winhttp.dll, not by the system table.
std::string winhttp_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // The module's table is searched before the system's, so ordinary Win32 codes find a text too.
  // No insert arguments are passed, hence placeholders such as %1 must stay as they are.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                             nullptr);
  std::string text;
  if (n > 0 && buffer) {
    text = narrow(std::wstring_view(buffer, n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  }
  if (buffer) ::LocalFree(buffer);
  if (text.empty()) {
    // Systems without WinHTTP's message table (wine) still get a clear text.
    switch (code) {
      case ERROR_WINHTTP_CANNOT_CONNECT: text = "could not connect to the server"; break;
      case ERROR_WINHTTP_NAME_NOT_RESOLVED: text = "the server name could not be resolved"; break;
      case ERROR_WINHTTP_CONNECTION_ERROR: text = "the connection to the server was reset"; break;
      case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: text = "the server's answer is not valid HTTP"; break;
      case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: text = "the secure channel could not be set up"; break;
      case ERROR_WINHTTP_SECURE_FAILURE: text = "the server's certificate was refused"; break;
      default: text = "WinHTTP error"; break;
    }
  }
  return text + " (os error " + std::to_string(code) + ")";
}

// Why the system refused the server's certificate, from the flags WinHTTP
// reports before it fails the request with ERROR_WINHTTP_SECURE_FAILURE.
std::string certificate_problem(DWORD flags) {
  // Several flags can be set at once and the first match wins: an untrusted issuer together with a
  // wrong host name reports only the issuer. With none of them set, the general text at the end is
  // used.
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return "the server's certificate is not issued by a trusted authority";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return "the server's certificate is not for this host";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return "the server's certificate has expired or is not yet valid";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "the server's certificate is revoked";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) return "the server's certificate could not be checked for revocation";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) return "the server's certificate is not valid";
  return "the secure connection failed (certificate or TLS error)";
}

// The context is the address of secure_flags in fetch_hop, handed over with the send. Flags are
// ORed in, so a further notice adds to the earlier ones.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context && info && length >= sizeof(DWORD))
    *reinterpret_cast<DWORD*>(context) |= *static_cast<DWORD*>(info);
}

HopError failure(DWORD code, DWORD secure_flags, Clock::time_point deadline) {
  // A blocking step armed with what was left ends at the deadline, whatever
  // code it then reports (wine passes on the socket's own).
  if (Clock::now() >= deadline) return {HopFailure::TimedOut, {}};
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return {HopFailure::TimedOut, {}};
    // Only these codes use the collected flags, which is why steps other than send and receive can
    // pass 0.
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return {HopFailure::Other, certificate_problem(secure_flags) + ": " + winhttp_error_text(code)};
    default: return {HopFailure::Other, winhttp_error_text(code)};
  }
}

// Milliseconds to the deadline for one blocking call, rounded up so that a
// step that runs out ends at or after it; 0 would mean no limit.
int left_ms(Clock::time_point deadline) {
  // With 2.4 ms left the cast gives 2 and the result is 3. The lower clamp covers a deadline that
  // passes between the check in arm and this line; the upper one keeps the value within an int.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count() + 1;
  return static_cast<int>(std::clamp<long long>(left, 1, 0x7FFFFFFF));
}

// Every blocking step may take only what is left of the whole request.
bool arm(HINTERNET request, const Hop& hop) {
  if (Clock::now() >= hop.deadline) return false;
  const int left = left_ms(hop.deadline);
  // With about 4,000 ms left, a connect timeout of 10,000 shrinks to what is left; with 60,000
  // left it stays 10,000. A configured 0 is raised to 1, since WinHTTP takes 0 as unlimited.
  const int connect = static_cast<int>(std::min<long long>(left, std::max<long long>(hop.connect_timeout.count(), 1)));
  return ::WinHttpSetTimeouts(request, left, connect, left, left) != 0;
}

std::optional<std::wstring> query_header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  // The measuring call is expected to fail this way; a header that is absent gives another error
  // and so nullopt.
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  // Sizes are in bytes, and only the measuring call counts the terminator: for "120" it reports 8,
  // the second call 6, which leaves 3 characters.
  value.resize(size / sizeof(wchar_t));
  return value;
}

// The last argument, 0, makes the session synchronous. fetch_hop depends on that: its send,
// receive and read calls must block until they are done.
HINTERNET open_session(const std::wstring& agent) {
  // The system's proxy settings; older systems and wine lack the automatic kind.
  HINTERNET s = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
  if (!s) s = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  return s;
}

}  // namespace

os::Result<HopAnswer, HopError> fetch_hop(const Hop& hop) {
  // WinHTTP trusts the system's store only; another CA file would mean
  // checking certificates ourselves, which is not done.
  if (hop.ca_file) return HopError{HopFailure::Other, "a separate CA file is not supported here; the system's certificate store is used"};
  auto target = url::parse(hop.url);
  if (!target || target->scheme() != "https" || target->hostname().empty())
    return HopError{HopFailure::Other, "the address does not parse"};
  std::string host = target->hostname();
  // An IPv6 literal loses its brackets: "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  const INTERNET_PORT port = target->port_number().value_or(INTERNET_DEFAULT_HTTPS_PORT);
  const std::wstring object = widen(target->pathname() + target->search());

  Internet session(open_session(widen(hop.user_agent)));
  if (!session.h) return failure(::GetLastError(), 0, hop.deadline);
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(session.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  Internet connection(::WinHttpConnect(session.h, widen(host).c_str(), port, 0));
  if (!connection.h) return failure(::GetLastError(), 0, hop.deadline);
  // Escaping is disabled because the path and query come already encoded from the URL parser; a
  // second pass could alter them.
  Internet request(::WinHttpOpenRequest(connection.h, L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE));
  if (!request.h) return failure(::GetLastError(), 0, hop.deadline);
  // Redirects are ours to follow, and no cookie jar of WinHTTP's may add to
  // or carry on from what the caller sends.
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
  if (!::WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features))
    return failure(::GetLastError(), 0, hop.deadline);
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  ::WinHttpSetOption(request.h, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);

  std::wstring extra;
  // Builds one block with a line per header, each ended by CRLF, so that a single call adds them
  // all.
  for (const auto& [name, value] : hop.headers) extra += widen(name) + L": " + widen(value) + L"\r\n";
  if (!extra.empty() &&
      !::WinHttpAddRequestHeaders(request.h, extra.c_str(), static_cast<DWORD>(extra.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return failure(::GetLastError(), 0, hop.deadline);

  // Must stay alive through send and receive, as on_status writes to it. The callback is
  // registered before the send because the TLS handshake happens there.
  DWORD secure_flags = 0;
  ::WinHttpSetStatusCallback(request.h, on_status, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
  if (!arm(request.h, hop)) return HopError{HopFailure::TimedOut, {}};
  if (!::WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            reinterpret_cast<DWORD_PTR>(&secure_flags)))
    return failure(::GetLastError(), secure_flags, hop.deadline);
  // Armed again because the send has used up part of the time; the old limits would let this step
  // run past the deadline.
  if (!arm(request.h, hop)) return HopError{HopFailure::TimedOut, {}};
  if (!::WinHttpReceiveResponse(request.h, nullptr)) return failure(::GetLastError(), secure_flags, hop.deadline);

  HopAnswer answer;
  DWORD status = 0, size = sizeof status;
  if (!::WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return failure(::GetLastError(), 0, hop.deadline);
  answer.status = static_cast<long>(status);
  // A redirect with a Location returns without reading its body. A 3xx without one is read like
  // any other answer.
  if (status >= 300 && status < 400) {
    if (auto location = query_header(request.h, WINHTTP_QUERY_LOCATION)) {
      answer.location = narrow(*location);
      return answer;
    }
  }

  std::optional<std::uint64_t> expected;
  if (auto length = query_header(request.h, WINHTTP_QUERY_CONTENT_LENGTH)) {
    std::string digits = narrow(*length);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole text must be a number that fits 64 bits. "12a" or an overflowing value leaves
    // expected empty, and then only max_bytes limits the body.
    if (ec == std::errc() && end == digits.data() + digits.size()) expected = n;
  }
  // Refuses an announced oversize before reading any of it; a length equal to max_bytes still
  // passes.
  if (expected && *expected > hop.max_bytes) return HopError{HopFailure::TooLarge, {}};
  BodyBuffer body(answer.body, hop.max_bytes);
  if (expected) body.expect(*expected);

  char chunk[64 * 1024];
  for (;;) {
    // Arming before each read keeps a server that trickles bytes from stretching the request
    // beyond its deadline.
    if (!arm(request.h, hop)) return HopError{HopFailure::TimedOut, {}};
    DWORD got = 0;
    if (!::WinHttpReadData(request.h, chunk, sizeof chunk, &got)) return failure(::GetLastError(), 0, hop.deadline);
    if (got == 0) break;
    if (!body.append(std::string_view(chunk, got))) return HopError{HopFailure::TooLarge, {}};
  }
  // A read of 0 bytes also ends a body that was cut short: 1,000 announced and 600 received is an
  // error here, not a short success.
  if (expected && answer.body.size() != *expected)
    return HopError{HopFailure::Other, "the connection closed before the whole answer arrived"};
  return answer;
}

}  // namespace updater
