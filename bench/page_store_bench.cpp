// Requests per second of the first-run page served on the embedded-page
// origin: page lookup, brotli decompression, nonces and the per-response
// Content-Security-Policy. The baseline reads the same page from a file on
// disk for every request, as serving the page folder directly would.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/window-shell/config.hpp"
#include "platform/window-shell/page_server.hpp"

#ifdef TAVO_BENCH_APP_CONTEXT
#include "src/lib/app_context.hpp"
#include "src/lib/page_store.hpp"
#else
namespace tavo_bench {
extern const shell::PageTable PAGE_STORE;
}
#endif

namespace {

constexpr const char* FIRST_RUN_URL = "shell://app.localhost/index.html";

const shell::AppConfig& config() {
#ifdef TAVO_BENCH_APP_CONTEXT
  static const shell::AppConfig CONFIG = tavo::build_context(tavo::PAGE_STORE).config;
#else
  // Tavo's policy of the embedded pages, with stand-in hosts.
  static const shell::AppConfig CONFIG = [] {
    shell::AppConfig c;
    c.csp = {{"default-src", {"'self'"}},
             {"script-src", {"'self'"}},
             {"connect-src", {"'self'", "https://service.example", "https://*.gateway.example"}},
             {"img-src", {"'self'", "data:"}},
             {"style-src", {"'self'", "'unsafe-inline'"}}};
    c.pages = tavo_bench::PAGE_STORE;
    return c;
  }();
#endif
  return CONFIG;
}

void BM_ServeFirstRunPage(benchmark::State& state) {
  const auto& c = config();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto response = shell::serve_embedded(c, FIRST_RUN_URL);
    if (response.status != 200 || response.headers.empty()) {
      state.SkipWithError("the first-run page was not served");
      break;
    }
    bytes += response.body.size();
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ServeFirstRunPage);

void BM_BaselineReadPageFile(benchmark::State& state) {
  const std::string path = std::string(TAVO_SOURCE_DIR) + "/shell/index.html";
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (body.empty()) {
      state.SkipWithError("cannot read shell/index.html");
      break;
    }
    bytes += body.size();
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_BaselineReadPageFile);

}  // namespace

BENCHMARK_MAIN();
