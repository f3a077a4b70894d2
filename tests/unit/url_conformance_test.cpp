// Runs every case of the web-platform-tests URL file kept in tests/conformance through the parser.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/url/url.hpp"

namespace {

// The path starts from the build's source folder macro, not from the directory the test is run in.
const std::string DATA_FILE = std::string(TAVO_SOURCE_DIR) + "/tests/conformance/urltestdata.json";

// The file holds JavaScript strings: a lone surrogate escape becomes U+FFFD, as
// it does when a browser hands the string to its URL parser.
std::string replace_lone_surrogates(const std::string& text) {
  auto hex4 = [&](size_t at) -> long {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    try {
      size_t used = 0;
      long v = std::stol(text.substr(at + 2, 4), &used, 16);
      // stol stops quietly at the first character that is no hex digit, so "12G4" would pass as
      // 0x12 without this test.
      return used == 4 ? v : -1;
    } catch (...) {
      return -1;
    }
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    long v = hex4(i);
    if (v < 0) {
      out.push_back(text[i++]);
      continue;
    }
    if (v >= 0xD800 && v <= 0xDBFF) {
      long low = hex4(i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
        continue;
      }
    }
    // A surrogate that gets here has no partner. The replacement is written as an escape because
    // the text is still unparsed JSON.
    if (v >= 0xD800 && v <= 0xDFFF)
      out += "\\uFFFD";
    else
      out.append(text, i, 6);
    i += 6;
  }
  return out;
}

// An unknown name yields a marker text, which shows up as a mismatch rather than passing
// unnoticed.
std::string attribute(const url::Url& u, const std::string& name) {
  if (name == "href") return u.href();
  if (name == "origin") return u.origin();
  if (name == "protocol") return u.protocol();
  if (name == "username") return u.username();
  if (name == "password") return u.password();
  if (name == "host") return u.host();
  if (name == "hostname") return u.hostname();
  if (name == "port") return u.port();
  if (name == "pathname") return u.pathname();
  if (name == "search") return u.search();
  if (name == "hash") return u.hash();
  if (name == "searchParams")
    return url::serialize_form_urlencoded(url::parse_form_urlencoded(u.query().value_or("")));
  return "<unknown attribute " + name + ">";
}

const char* const ATTRIBUTES[] = {"href",     "origin",   "protocol", "username",
                                  "password", "host",     "hostname", "port",
                                  "pathname", "search",   "hash",     "searchParams"};

TEST(UrlConformance, EveryCaseOfTheDataFile) {
  std::ifstream file(DATA_FILE, std::ios::binary);
  ASSERT_TRUE(file) << "conformance data missing: " << DATA_FILE;
  std::stringstream raw;
  raw << file.rdbuf();
  // The replacement has to come first, since nlohmann's parser rejects lone surrogate escapes.
  nlohmann::json cases = nlohmann::json::parse(replace_lone_surrogates(raw.str()));
  ASSERT_TRUE(cases.is_array());

  int total = 0, passed = 0;
  std::ostringstream failures;
  for (const auto& c : cases) {
    // Entries that are not objects hold no case and stay out of the total.
    if (!c.is_object()) continue;
    ++total;
    const std::string input = c.at("input").get<std::string>();
    std::optional<url::Url> parsed;
    // A null base is treated like an absent one.
    if (c.contains("base") && c.at("base").is_string()) {
      auto base = url::parse(c.at("base").get<std::string>());
      if (base) parsed = url::parse(input, &*base);
      // A base that fails to parse makes the whole parse fail.
    } else {
      parsed = url::parse(input);
    }
    std::string problem;
    if (c.value("failure", false)) {
      if (parsed) problem = "parsed as " + parsed->href() + ", expected failure";
    } else if (!parsed) {
      problem = "failed, expected " + c.value("href", std::string());
    } else {
      // A case is compared only on the attributes it lists, and its mismatches are gathered into
      // one report.
      for (const char* name : ATTRIBUTES) {
        if (!c.contains(name)) continue;
        std::string want = c.at(name).get<std::string>();
        std::string got = attribute(*parsed, name);
        if (got != want) problem += std::string(name) + ": got \"" + got + "\", want \"" + want + "\"; ";
      }
    }
    if (problem.empty())
      ++passed;
    else
      failures << "  input " << nlohmann::json(input).dump() << " base "
               << (c.contains("base") ? c.at("base").dump() : "null") << ": " << problem << "\n";
  }
  std::cout << "URL conformance: " << passed << " of " << total << " cases passed\n";
  // With no cases, 0 of 0 would satisfy the next check.
  EXPECT_GT(total, 0);
  EXPECT_EQ(passed, total) << "failing cases:\n" << failures.str();
}

}  // namespace
