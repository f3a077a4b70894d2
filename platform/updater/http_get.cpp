#include "platform/updater/http_get.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace updater {
namespace {

void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) os::die("libcurl could not be initialised");
  });
}

struct Sink {
  std::string* body;
  std::size_t max_bytes;
  bool over = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  if (sink->body->size() + n > sink->max_bytes) {
    sink->over = true;
    return 0;  // aborts the transfer
  }
  sink->body->append(data, n);
  return n;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, which, &out, flags) != CURLUE_OK) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

struct Easy {
  CURL* h = curl_easy_init();
  ~Easy() { curl_easy_cleanup(h); }
};

struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_slist_free_all(list); }
};

bool is_tchar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool is_valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

bool is_valid_header_value(std::string_view value) {
  auto vchar = [](unsigned char c) { return (c >= 0x21 && c <= 0x7E) || c >= 0x80; };
  for (unsigned char c : value)
    if (!vchar(c) && c != ' ' && c != '\t') return false;
  if (!value.empty() && (!vchar(static_cast<unsigned char>(value.front())) ||
                         !vchar(static_cast<unsigned char>(value.back()))))
    return false;
  return true;
}

std::optional<std::string> scheme_of(const std::string& url) {
  CurlUrl u;
  if (curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = u.part(CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  return lower(*scheme);
}

std::optional<std::string> origin_of(const std::string& url) {
  CurlUrl u;
  if (curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = u.part(CURLUPART_SCHEME);
  auto host = u.part(CURLUPART_HOST);
  auto port = u.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return lower(*scheme) + "://" + lower(*host) + ":" + *port;
}

os::Result<HttpAnswer> http_get(const HttpGet& request) {
  ensure_curl();
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    if (scheme_of(url) != std::optional<std::string>("https"))
      return os::fail("refused to fetch " + url + ": only https addresses are allowed");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return os::fail("the request to " + url + " timed out");

    Easy easy;
    if (!easy.h) return os::fail("could not start an HTTP request");
    HttpAnswer answer;
    Sink sink{&answer.body, request.max_bytes};
    char error[CURL_ERROR_SIZE] = {0};
    Slist headers;
    // Extra headers only on the first hop: a redirect may lead anywhere.
    if (hop == 0) {
      for (const auto& [name, value] : request.headers)
        headers.list = curl_slist_append(headers.list, (name + ": " + value).c_str());
    }
    CURL* h = easy.h;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->string().c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (headers.list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

    CURLcode rc = curl_easy_perform(h);
    if (sink.over || rc == CURLE_FILESIZE_EXCEEDED)
      return os::fail("the answer from " + url + " is larger than the limit of " + std::to_string(request.max_bytes) +
                      " bytes");
    if (rc != CURLE_OK) {
      std::string why = error[0] ? error : curl_easy_strerror(rc);
      return os::fail("the request to " + url + " failed: " + why);
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (answer.status >= 300 && answer.status < 400 && location) {
      if (hop >= request.max_redirects) return os::fail("too many redirects from " + request.url);
      url = location;
      continue;
    }
    answer.url = url;
    return answer;
  }
}

}  // namespace updater
