// URL parsing throughput (URLs per second) on a mix of real-world URLs,
// against a naive baseline: the RFC 3986 appendix B regular expression run with
// std::regex, which only splits a URL into its five parts and checks nothing.
#include <benchmark/benchmark.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/url/url.hpp"

namespace {

const std::vector<std::string> URLS = {
    "https://www.example.com/",
    "https://www.example.com/search?q=weather+forecast&hl=en&source=hp",
    "http://localhost:8080/api/v1/items/42?expand=owner",
    "https://user:secret@git.example.org:8443/group/project.git",
    "https://cdn.example.net/assets/app.3f9a1c.js#L120",
    "http://127.0.0.1:52431/?local=8d5c0e6b2f7a49a1",
    "https://example.com/a/b/../c/./d/%7Euser/index.html",
    "https://EXAMPLE.com:443/Path With Spaces/?x=\"y\"",
    "http://[2001:db8::1]:8080/status",
    "http://0x7f.1/",
    "https://b\xC3\xBC" "cher.example/kategorie/romane",
    "mailto:someone@example.com?subject=Hello",
    "file:///C:/Users/someone/Documents/report.pdf",
    "tavo://open?workspace=alpha&page=settings",
    "data:text/plain;base64,SGVsbG8sIFdvcmxkIQ==",
    "wss://socket.example.com/live?token=abc.def.ghi",
};

void BM_UrlParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& u : URLS) {
      auto parsed = url::parse(u);
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * URLS.size()));
}
BENCHMARK(BM_UrlParse);

void BM_UrlParseAndSerialize(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& u : URLS) {
      auto parsed = url::parse(u);
      if (parsed) {
        std::string href = parsed->href();
        benchmark::DoNotOptimize(href);
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * URLS.size()));
}
BENCHMARK(BM_UrlParseAndSerialize);

// A host of 256 KiB in two-byte labels ("é.é.…"): the domain conversion must
// stay linear in the number of labels.
void BM_UrlParseLongInternationalName(benchmark::State& state) {
  std::string input = "http://";
  while (input.size() < (256 << 10)) input += "\xC3\xA9.";
  input += "com/";
  for (auto _ : state) {
    auto parsed = url::parse(input);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_UrlParseLongInternationalName)->Unit(benchmark::kMillisecond);

void BM_BaselineRfc3986Regex(benchmark::State& state) {
  static const std::regex SPLIT(R"(^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?)");
  for (auto _ : state) {
    for (const auto& u : URLS) {
      std::smatch m;
      bool ok = std::regex_match(u, m, SPLIT);
      benchmark::DoNotOptimize(ok);
      benchmark::DoNotOptimize(m);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * URLS.size()));
}
BENCHMARK(BM_BaselineRfc3986Regex);

}  // namespace

BENCHMARK_MAIN();
