// The configure step refuses trusted domains that would trust far more than
// the maker's own sites: a public suffix as the maker's or the gateway's
// domain, and a maker's domain the service host is not part of.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string output;
};

// A command line built from the test's own values only.
Outcome run(const std::string& command) {
  Outcome r;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return r;
}

// CMake wraps its messages; the test reads them as one line.
std::string unwrapped(std::string text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == '\n' || c == ' ') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

TEST(TrustedDomains, RefusesPublicSuffixesAndAMakerDomainAboveNothing) {
  const struct {
    std::string service, gateway, maker;
    bool defaulted;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"app.tavo.example", "gateway.tavo.example", "tavo.example", true, ""},
      {"app.tavo.co.uk", "gw.tavo.co.uk", "tavo.co.uk", true, ""},
      {"tavo.co.uk", "gw.tavo.co.uk", "co.uk", true,
       "TAVO_MAKER_DOMAIN \"co.uk\" (TAVO_SERVICE_HOST \"tavo.co.uk\" without its first label) is a public suffix: "
       "Tavo would trust every site registered under it. Set TAVO_MAKER_DOMAIN to the maker's own domain."},
      // a wildcard rule of the list, and its exception
      {"app.tavo.ck", "gw.tavo.example", "tavo.ck", true, "TAVO_MAKER_DOMAIN \"tavo.ck\" (TAVO_SERVICE_HOST"},
      {"app.www.ck", "gw.tavo.example", "www.ck", true, ""},
      // the list's private part: names where anyone can get a site
      {"tavo.github.io", "gw.tavo.example", "github.io", false,
       "TAVO_MAKER_DOMAIN \"github.io\" is a public suffix: Tavo would trust every site registered under it."},
      {"app.tavo.example", "co.uk", "tavo.example", true,
       "TAVO_GATEWAY_DOMAIN \"co.uk\" is a public suffix: Tavo would trust every site registered under it. "
       "Set TAVO_GATEWAY_DOMAIN to the gateway's own domain."},
      {"app.tavo.example", "herokuapp.com", "tavo.example", true, "TAVO_GATEWAY_DOMAIN \"herokuapp.com\" is a public"},
      {"app.tavo.example", "gw.tavo.example", "other.example", false,
       "TAVO_SERVICE_HOST \"app.tavo.example\" does not lie below TAVO_MAKER_DOMAIN \"other.example\"."},
      {"eviltavo.example", "gw.tavo.example", "tavo.example", false,
       "TAVO_SERVICE_HOST \"eviltavo.example\" does not lie below"},
      {"tavo.example", "gw.tavo.example", "tavo.example", false, "TAVO_SERVICE_HOST \"tavo.example\" does not lie below"},
  };
  const std::string checker = TAVO_BINARY_DIR "/public-suffix-check/public-suffix-check";
  ASSERT_TRUE(fs::exists(checker)) << checker;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service + " / " + c.gateway + " / " + c.maker);
    const Outcome r = run(std::string(TAVO_CMAKE) + " -DCHECKER=" + checker + " -DSERVICE=" + c.service +
                      " -DGATEWAY=" + c.gateway + " -DMAKER=" + c.maker + " -DDEFAULTED=" +
                      (c.defaulted ? "TRUE" : "FALSE") + " -P " TAVO_SOURCE_DIR "/cmake/TrustedDomains.cmake");
    if (c.refusal.empty()) {
      EXPECT_EQ(r.status, 0) << r.output;
    } else {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(unwrapped(r.output).find(c.refusal), std::string::npos) << r.output;
    }
  }
}

// The whole configure step, with only the service host set.
TEST(TrustedDomains, ConfigureStopsForAServiceHostRightBelowAPublicSuffix) {
  char pattern[] = "/tmp/tavo-configure-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const Outcome r = run(std::string(TAVO_CMAKE) + " -S " TAVO_SOURCE_DIR " -B " + dir.string() +
                    " -DTAVO_SERVICE_HOST=tavo.co.uk -DTAVO_BUILD_BENCH=OFF");
  fs::remove_all(dir);
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_NE(unwrapped(r.output).find("TAVO_MAKER_DOMAIN \"co.uk\" (TAVO_SERVICE_HOST \"tavo.co.uk\" without its "
                                     "first label) is a public suffix"),
            std::string::npos)
      << r.output;
}

}  // namespace
