// Requests per second of `local_http` to the test backend, against libcurl
// making the same request from the same process. Both open a fresh
// connection per request (the backend answers "Connection: close" anyway) and
// send the same headers, so the figures differ only by the client.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/os/environment.hpp"
#include "platform/os/folders.hpp"
#include "src/local/local_backend.hpp"
#include "src/local/local_http.hpp"

#include "plain_request.hpp"

namespace {

constexpr const char* PATH = "/api/operator/desktop/overlay";

struct Backend {
  std::filesystem::path home;
  std::unique_ptr<tavo::LocalBackend> backend;
};

std::unique_ptr<Backend> BACKEND;

// One backend for the whole run, started the way Tavo starts it.
Backend& backend() {
  if (!BACKEND) {
    auto out = std::make_unique<Backend>();
    if (!os::get_env(std::string(tavo::BACKEND_PROGRAM_VAR))) {
      os::set_env(std::string(tavo::BACKEND_PROGRAM_VAR), TAVO_TEST_BACKEND);
    }
    out->home = os::temp_dir() / ("tavo-bench-http-" + std::to_string(os::current_pid()));
    tavo::LocalContext context;
    context.folders.local_data = out->home / "local-data";
    context.folders.roaming_data = out->home / "roaming";
    context.folders.resource = out->home;
    auto started = tavo::start_local_backend(context);
    if (!started) {
      std::fprintf(stderr, "bench_local_http: %s\n", started.error().message.c_str());
      std::exit(1);
    }
    out->backend = std::move(started).value();
    BACKEND = std::move(out);
  }
  return *BACKEND;
}

void BM_LocalHttp(benchmark::State& state) {
  auto& b = backend();
  for (auto _ : state) {
    auto answer = tavo::local_http(b.backend->port, b.backend->token, "GET", PATH, std::nullopt);
    if (!answer) {
      state.SkipWithError("local_http failed");
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocalHttp)->UseRealTime();

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void BM_BaselineLibcurl(benchmark::State& state) {
  auto& b = backend();
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(b.backend->port) + PATH;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("X-Tavo-Shell: " + b.backend->token).c_str());
  headers = curl_slist_append(headers, "X-Requested-With: tavo");
  headers = curl_slist_append(headers, "Accept:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  std::string body;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      state.SkipWithError("curl request failed");
      break;
    }
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations());
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}
BENCHMARK(BM_BaselineLibcurl)->UseRealTime();

// The least a client can do for the same request (plain_request.hpp).
void BM_BaselinePlainSocket(benchmark::State& state) {
  auto& b = backend();
  const sockaddr_in address = loopback(b.backend->port);
  const std::string request = tavo::build_local_request(b.backend->port, b.backend->token, "GET", PATH, std::nullopt);
  for (auto _ : state) {
    auto answer = plain_request(address, request);
    if (!answer || answer->compare(0, 12, "HTTP/1.1 200") != 0) {
      state.SkipWithError("plain socket request failed");
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselinePlainSocket)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (BACKEND) {
    // Stop the backend before its folder goes.
    BACKEND->backend.reset();
    std::error_code ec;
    std::filesystem::remove_all(BACKEND->home, ec);
  }
  curl_global_cleanup();
  return 0;
}
