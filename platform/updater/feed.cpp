#include "platform/updater/feed.hpp"

#include <nlohmann/json.hpp>

#include "platform/json/strict_json.hpp"
#include "platform/updater/semver.hpp"

namespace updater {
namespace {

std::optional<std::string> string_member(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

os::Result<std::optional<Update>> read_feed(std::string_view body, std::string_view current_version,
                                            std::string_view platform_key) {
  auto parsed = strict_json::parse(body);
  if (!parsed || !parsed->is_object()) return os::fail("the update feed is not a JSON object");
  const nlohmann::json& feed = *parsed;

  auto version = string_member(feed, "version");
  if (!version) return os::fail("the update feed names no version");
  auto offered = parse_version_tag(*version);
  if (!offered) return os::fail("the update feed's version \"" + *version + "\" is not a semantic version");
  auto current = parse_version_tag(current_version);
  if (!current) return os::fail("the running version \"" + std::string(current_version) + "\" is not a semantic version");
  if (compare_precedence(*offered, *current) <= 0) return std::optional<Update>{};

  Update update;
  update.version = *version;
  update.notes = string_member(feed, "notes");
  update.pub_date = string_member(feed, "pub_date");

  const nlohmann::json* entry = nullptr;
  auto platforms = feed.find("platforms");
  if (platforms != feed.end() && platforms->is_object()) {
    auto it = platforms->find(std::string(platform_key));
    if (it != platforms->end()) {
      if (!it->is_object()) return os::fail("the update feed's entry for " + std::string(platform_key) + " is not an object");
      entry = &*it;
    }
  }
  if (!entry) {
    if (!feed.contains("url") && !feed.contains("signature"))
      return os::fail("the update feed has no entry for " + std::string(platform_key));
    entry = &feed;
  }
  auto url = string_member(*entry, "url");
  auto signature = string_member(*entry, "signature");
  if (!url || !signature) return os::fail("the update feed's entry for " + std::string(platform_key) + " lacks a url or a signature");
  update.url = *url;
  update.signature = *signature;
  return std::optional<Update>{std::move(update)};
}

}  // namespace updater
