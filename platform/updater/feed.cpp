/*
 * Turns the text of an update feed into an Update, or into nothing when the offered version is not
 * newer. The version is judged first; only then are the notes, the date and the platform's entry
 * read. text_member keeps absent members apart from members of the wrong type, and each caller
 * decides whether absence is an error.
 */
#include "platform/updater/feed.hpp"

#include <nlohmann/json.hpp>

#include "platform/json/strict_json.hpp"
#include "platform/os/display_text.hpp"
#include "platform/updater/semver.hpp"

namespace updater {
namespace {

using Json = nlohmann::json;

// A text member: nothing when it is absent or null; a message naming it when
// it holds another type, rather than a guess at what was meant.
os::Result<std::optional<std::string>> text_member(const Json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return os::fail(where + " \"" + key + "\" is not a text");
  return std::optional<std::string>{it->get<std::string>()};
}

}  // namespace

os::Result<std::optional<Update>> read_feed(std::string_view body, std::string_view current_version,
                                            std::string_view platform_key) {
  auto parsed = strict_json::parse(body);
  if (!parsed || !parsed->is_object()) return os::fail("the update feed is not a JSON object");
  const Json& feed = *parsed;
  const std::string feed_is = "the update feed's";

  auto version = text_member(feed, "version", feed_is);
  if (!version) return version.error();
  // The outer result says whether the member could be read, the inner optional whether it was
  // there.
  if (!*version) return os::fail("the update feed names no version");
  auto offered = parse_version_tag(**version);
  if (!offered)
    return os::fail("the update feed's version \"" + os::display_text(**version) + "\" is not a semantic version");
  auto current = parse_version_tag(current_version);
  if (!current) return os::fail("the running version \"" + std::string(current_version) + "\" is not a semantic version");
  // Leaves before the other members are looked at, so a feed with nothing newer is no error even
  // if its entry is incomplete. By precedence 1.2.0-rc.1 ranks below 1.2.0.
  if (compare_precedence(*offered, *current) <= 0) return std::optional<Update>{};

  Update update;
  update.version = **version;
  auto notes = text_member(feed, "notes", feed_is);
  if (!notes) return notes.error();
  update.notes = *notes;
  auto pub_date = text_member(feed, "pub_date", feed_is);
  if (!pub_date) return pub_date.error();
  update.pub_date = *pub_date;

  const std::string platform(platform_key);
  const Json* entry = nullptr;
  auto platforms = feed.find("platforms");
  if (platforms != feed.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return os::fail("the update feed's \"platforms\" is not an object");
    auto it = platforms->find(platform);
    if (it != platforms->end()) {
      if (!it->is_object()) return os::fail("the update feed's entry for " + platform + " is not an object");
      // Points into `parsed`, which lives until the function returns.
      entry = &*it;
    }
  }
  if (!entry) {
    // Either member at the top level is enough to use the feed itself as the entry. If the other
    // is absent, the check for both below reports it.
    if (!feed.contains("url") && !feed.contains("signature"))
      return os::fail("the update feed has no entry for " + platform);
    entry = &feed;
  }
  const std::string entry_is = "the update feed's entry for " + platform + ":";
  auto url = text_member(*entry, "url", entry_is);
  if (!url) return url.error();
  auto signature = text_member(*entry, "signature", entry_is);
  if (!signature) return signature.error();
  if (!*url || !*signature) return os::fail("the update feed's entry for " + platform + " lacks a url or a signature");
  update.url = **url;
  update.signature = **signature;
  // `feed_url` is still empty here and `relaunch` has its default, since the feed's text sets
  // neither.
  return std::optional<Update>{std::move(update)};
}

}  // namespace updater
