// The strict reader: one JSON value, only JSON white space around it.
#include <gtest/gtest.h>

#include <string>

#include "platform/json/strict_json.hpp"

namespace {

using namespace std::string_literals;
using strict_json::Json;

// The expected result is set by hand for each text and checked twice, once with the default
// handling of a byte-order mark and once with Bom::Refuse. The texts are std::string because
// several hold NUL bytes. The s suffix keeps what follows a NUL, where a plain literal turned into
// a string would end there and test a shorter text.
TEST(StrictJson, WhatMayFollowTheValue) {
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  } cases[] = {
      {"plain value", R"({"show":true})", true},
      {"JSON white space around it", " \t\r\n{\"show\":true} \t\r\n", true},
      {"a scalar", " 6\n", true},
      {"NUL then garbage", "{\"show\":true}\0 trailing garbage"s, false},
      {"NUL alone after the value", "{\"show\":true}\0"s, false},
      {"NUL between white space", "{\"show\":true} \0 "s, false},
      {"NUL before the value", "\0{\"show\":true}"s, false},
      {"NUL where a value starts", "[1,\0]"s, false},
      {"second value", R"({"show":true} {"show":false})", false},
      {"second scalar", "1 2", false},
      {"trailing comma after the value", R"({"show":true},)", false},
      {"trailing comma in an object", R"({"show":true,})", false},
      {"trailing comma in an array", "[1,]", false},
      {"text after the value", "{\"show\":true}\nx", false},
      {"byte-order mark", "\xEF\xBB\xBF{\"show\":true}", true},
      {"byte-order mark, then white space", "\xEF\xBB\xBF \n{\"show\":true}", true},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"show\":true}", false},
      {"byte-order mark after white space", " \xEF\xBB\xBF{\"show\":true}", false},
      {"byte-order mark after the value", "{\"show\":true}\xEF\xBB\xBF", false},
      {"byte-order mark alone", "\xEF\xBB\xBF", false},
      {"form feed", "{\"show\":true}\f", false},
      {"vertical tab", "{\"show\":true}\v", false},
      {"no-break space", "{\"show\":true}\xC2\xA0", false},
      {"line separator", "{\"show\":true}\xE2\x80\xA8", false},
      {"line comment", "{\"show\":true} // x", false},
      {"block comment", "{\"show\":true} /* x */", false},
      {"empty", "", false},
      {"white space only", " \n", false},
      {"cut off", R"({"show":tr)", false},
  };
  // The label is streamed instead of the text, since a NUL or control byte would garble the
  // failure message.
  for (const auto& c : cases) {
    auto got = strict_json::parse(c.text);
    EXPECT_EQ(got.ok(), c.accepted) << c.what;
    // The value can be read only on success, so refused texts skip this. An accepted one must give
    // the same value as Json::parse.
    if (got) {
      EXPECT_EQ(*got, Json::parse(c.text)) << c.what;
    }
    // Formats that forbid the mark take the same texts, less those that start with it.
    const bool marked = c.text.starts_with("\xEF\xBB\xBF");
    // The marked {"show":true} is accepted above and refused here. A mark after a space doesn't
    // count as marked, but that text is already expected to fail.
    EXPECT_EQ(strict_json::parse(c.text, nullptr, strict_json::Bom::Refuse).ok(), c.accepted && !marked) << c.what;
  }
}

TEST(StrictJson, AnEscapedNulInsideAStringIsText) {
  auto got = strict_json::parse(R"({"a":"x\u0000y"})");
  ASSERT_TRUE(got);
  // The s suffix makes the expected text three bytes long. Without it the comparison would stop at
  // "x".
  EXPECT_EQ(got->at("a").get<std::string>(), "x\0y"s);
  EXPECT_FALSE(strict_json::parse("{\"a\":\"x\0y\"}"s)) << "a raw NUL in a string";
}

}  // namespace
