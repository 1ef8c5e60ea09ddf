/*
 * Gives read_avatar_settings a lookup backed by a map instead of the real environment, then
 * compares the settings and warnings it returns. Unset or empty values fall back to the built-in
 * ones silently, unusable ones with a warning. The last test hands the settings on to
 * avatar_source_check, to show that configured hosts decide which sources are accepted.
 */
#include "overlay/http/avatar_settings.h"

#include <gtest/gtest.h>

#include <map>

namespace cv::overlay::avatar {
namespace {

// In hosts and referer, nullopt is a variable that is not set and "" one that is set to nothing.
struct Case {
  const char* name;
  std::optional<std::string> hosts;
  std::optional<std::string> referer;
  std::vector<std::string> want_hosts;  // empty: the built-in list
  std::string want_referer;             // empty: the built-in referer
  std::vector<std::string> want_warnings;
};

// Host entries are split at commas, trimmed, lower-cased and given a leading dot if they lack one,
// so example.org is stored as .example.org. Bad entries are dropped with a warning while a good
// one remains; if none does, the built-in list returns and only the other warning is given.
TEST(AvatarSettings, ReadFromEnvironment) {
  const std::string bad_hosts = "[overlay] CORVANTIS_AVATAR_HOSTS: entries that are not host names were ignored";
  const std::string no_hosts = "[overlay] CORVANTIS_AVATAR_HOSTS names no host; using the built-in avatar hosts";
  const std::string bad_referer =
      "[overlay] CORVANTIS_AVATAR_REFERER is not an https:// address; using the built-in referer";
  // The referer is taken or refused whole: spaces around a host entry are trimmed, but one leading
  // space rejects a referer.
  const Case cases[] = {
      {"unset", std::nullopt, std::nullopt, {}, "", {}},
      {"empty", "", "", {}, "", {}},
      {"blank hosts", " \t ", std::nullopt, {}, "", {}},
      {"only empty entries", " , ,, ", std::nullopt, {}, "", {}},
      {"list with spaces and empty entries", " .cdn.example , ,.IMG.Example.net,, ", std::nullopt,
       {".cdn.example", ".img.example.net"}, "", {}},
      {"entry without its dot", "example.org", std::nullopt, {".example.org"}, "", {}},
      {"bad entries beside a good one", ".ok.example,ev il.com,..x.com,x.com.,a/b,\n", std::nullopt, {".ok.example"}, "",
       {bad_hosts}},
      {"no good entry", "*,.", std::nullopt, {}, "", {no_hosts}},
      {"referer", std::nullopt, "https://studio.example/live?x=1", {}, "https://studio.example/live?x=1", {}},
      {"referer with upper-case scheme", std::nullopt, "HTTPS://example.com/", {}, "HTTPS://example.com/", {}},
      {"plain http referer", std::nullopt, "http://example.com/", {}, "", {bad_referer}},
      {"referer with a line break", std::nullopt, "https://example.com/\r\nX-Evil: 1", {}, "", {bad_referer}},
      {"referer with a tab", std::nullopt, "https://example.com/\t", {}, "", {bad_referer}},
      {"referer with DEL", std::nullopt, "https://example.com/\x7f", {}, "", {bad_referer}},
      {"referer with a space", std::nullopt, " https://example.com/", {}, "", {bad_referer}},
      {"referer without a host", std::nullopt, "https:///path", {}, "", {bad_referer}},
      {"bare scheme", std::nullopt, "https://", {}, "", {bad_referer}},
      {"not a url", std::nullopt, "www.example.com", {}, "", {bad_referer}},
      {"both bad", "%", "ftp://example.com/", {}, "", {no_hosts, bad_referer}},
  };
  const AvatarSettings built_in;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both names are present in each case, with nullopt for unset, because vars.at throws on a
    // name the map lacks.
    std::map<std::string, std::optional<std::string>> vars{{kAvatarHostsVariable, c.hosts},
                                                           {kAvatarRefererVariable, c.referer}};
    auto reading = read_avatar_settings([&vars](const char* name) { return vars.at(name); });
    EXPECT_EQ(reading.settings.allowed_suffixes, c.want_hosts.empty() ? built_in.allowed_suffixes : c.want_hosts);
    EXPECT_EQ(reading.settings.referer, c.want_referer.empty() ? built_in.referer : c.want_referer);
    EXPECT_EQ(reading.warnings, c.want_warnings);
    // Neither variable may change the timeout.
    EXPECT_EQ(reading.settings.timeout_ms, built_in.timeout_ms);
  }
}

// The hosts read from the environment decide what the proxy fetches.
TEST(AvatarSettings, ConfiguredHostsGateTheSource) {
  std::map<std::string, std::optional<std::string>> vars{{kAvatarHostsVariable, "images.example"},
                                                         {kAvatarRefererVariable, std::nullopt}};
  auto settings = read_avatar_settings([&vars](const char* name) { return vars.at(name); }).settings;
  auto accepted = [&settings](const char* src) {
    return std::holds_alternative<std::string>(avatar_source_check(settings, std::string_view(src)));
  };
  // The entry images.example is matched as .images.example: a.images.example ends in it,
  // badimages.example lacks the dot, and the bare name has nothing before it.
  EXPECT_TRUE(accepted("https://a.images.example/p.png"));
  EXPECT_FALSE(accepted("https://badimages.example/p.png"));
  EXPECT_FALSE(accepted("https://images.example/p.png"));
  // A configured list replaces the built-in one instead of adding to it, so a host accepted by
  // default is refused here.
  EXPECT_FALSE(accepted("https://p16.tiktokcdn.com/p.png"));
}

}  // namespace
}  // namespace cv::overlay::avatar
