/*
 * Performs one HTTPS request with libcurl and reports the answer or the kind of failure. fetch_hop
 * sets up a fresh handle and runs it. During the transfer libcurl calls read_header for the header
 * lines and write_body for pieces of the body, and both work on one Sink, which must outlive the
 * transfer. Header lines come first, so write_body already knows whether the body is encoded.
 * Afterwards fetch_hop reads the Sink's flags before the result code.
 */
#include "platform/updater/http_hop.hpp"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

#include "platform/updater/body_buffer.hpp"

namespace updater {
namespace {

void ensure_curl() {
  // libcurl's global set-up must run once, before any handle is made, even when several threads
  // fetch at the same time.
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) os::die("libcurl could not be initialised");
  });
}

struct Sink {
  BodyBuffer body;
  CURL* easy;
  bool sized = false;
  bool encoded = false;  // the declared length is then not the body's
  bool over = false;
};

std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  std::string line(data, n);
  // Header names are case-insensitive, so the line is lowered before it is matched.
  for (auto& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (line.rfind("content-encoding:", 0) == 0 && line.find("identity") == std::string::npos) sink->encoded = true;
  return n;
}

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  // The body comes in pieces; the declared length is looked up at the first one only. It stays -1
  // when the server gave none.
  if (!sink->sized) {
    sink->sized = true;
    curl_off_t declared = -1;
    if (!sink->encoded && curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
        declared >= 0) {
      sink->body.expect(static_cast<std::uint64_t>(declared));
    }
  }
  if (!sink->body.append(std::string_view(data, n))) {
    sink->over = true;
    // Taking fewer bytes than offered makes libcurl stop with a write error; `over` records the
    // real cause.
    return 0;  // aborts the transfer
  }
  return n;
}

struct Easy {
  CURL* h = curl_easy_init();
  ~Easy() { curl_easy_cleanup(h); }
};

// libcurl does not copy a header list, so it has to stay alive until the transfer is done.
struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_slist_free_all(list); }
};

}  // namespace

os::Result<HopAnswer, HopError> fetch_hop(const Hop& hop) {
  ensure_curl();
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(hop.deadline - std::chrono::steady_clock::now());
  // A remainder under one millisecond is cut to 0 and fails here too. Passed on, 0 would tell
  // libcurl to use no time limit.
  if (left.count() <= 0) return HopError{HopFailure::TimedOut, {}};
  Easy easy;
  if (!easy.h) return HopError{HopFailure::Other, "could not start an HTTP request"};
  HopAnswer answer;
  Sink sink{BodyBuffer(answer.body, hop.max_bytes), easy.h};
  char error[CURL_ERROR_SIZE] = {0};
  Slist headers;
  for (const auto& [name, value] : hop.headers)
    headers.list = curl_slist_append(headers.list, (name + ": " + value).c_str());
  CURL* h = easy.h;
  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // With following off, libcurl only reports the redirect target, which is read after the
  // transfer.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (hop.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, hop.ca_file->string().c_str());
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(hop.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  // Stops early when the declared length is already over the cap. write_body still has to count,
  // as a length may be absent or describe the encoded body.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(hop.max_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, read_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (!hop.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, hop.user_agent.c_str());
  if (headers.list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

  CURLcode rc = curl_easy_perform(h);
  // Must come before the general check, where an aborted write would pass for an ordinary
  // transport error.
  if (sink.over || rc == CURLE_FILESIZE_EXCEEDED) return HopError{HopFailure::TooLarge, {}};
  if (rc == CURLE_OPERATION_TIMEDOUT) return HopError{HopFailure::TimedOut, {}};
  if (rc != CURLE_OK) return HopError{HopFailure::Other, error[0] ? error : curl_easy_strerror(rc)};
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  char* location = nullptr;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
  if (location) answer.location = location;
  return answer;
}

}  // namespace updater
