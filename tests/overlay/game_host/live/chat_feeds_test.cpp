// Guess the Number from chat: the number a message holds, rounds won in chat
// (followers only where asked), and the last winner's chat lines.
#include "overlay/game_host/live/chat_feeds.h"

#include <gtest/gtest.h>

#include "../host_fixture.h"
#include "overlay/game_host/live/live_intake.h"

namespace cv::overlay::game::test {
namespace {

// Checks what a chat message can do in two games. For Guess the Number, first_chat_number reads a
// number from the text, guess_chat_object prepares the raw chat, and guess_chat_for_preset ends a
// round or reports a line from the last winner. Spin Royale's winner lines are checked against a
// chat window kept per preset. State carries over between calls within a test, as a win leaves a
// last winner and an expired record is erased. Each game's last test goes through HostFixture to
// see what is sent out.
TEST(FirstChatNumber, StandsAlone) {
  struct Case {
    const char* message;
    std::optional<std::int64_t> number;
  };
  // A run of up to seven digits counts when no ASCII letter, digit or underscore touches it. In
  // "12345678 42" the eight-digit run is skipped and 42 is found; in "a1 2b 3" only the 3 stands
  // alone. The "é" does not block a number, and the dot in "42.5" ends it at 42.
  const std::vector<Case> cases = {
      {"it is 42!", 42},     {"42", 42},          {"#42#", 42},      {"a42", std::nullopt}, {"42b", std::nullopt},
      {"4_2", std::nullopt}, {"x_42", std::nullopt}, {"12345678 42", 42}, {"4242", 4242},      {"1234567", 1234567},
      {"", std::nullopt},    {"no digits", std::nullopt}, {"a1 2b 3", 3}, {"0", 0},          {"007", 7},
      {"é42", 42},           {"42.5", 42}};
  for (const Case& c : cases) EXPECT_EQ(first_chat_number(c.message), c.number) << c.message;
}

TEST(GuessChatObject, FollowingAndChatterKey) {
  struct Case {
    const char* chat;
    bool following;
    const char* unique_id;
  };
  // isFollower counts only as a real boolean, so the string "true" is not following, while
  // followRole is accepted as a number or as text. An empty uniqueId gives way to the userId.
  const std::vector<Case> cases = {
      {R"({"uniqueId":"Amy","isFollower":true})", true, "Amy"},
      {R"({"uniqueId":"Amy","isFollower":"true"})", false, "Amy"},
      {R"({"userId":"77","followRole":1})", true, "77"},
      {R"({"uniqueId":"","userId":"77","followRole":"2"})", true, "77"},
      {R"({"uniqueId":"Amy","followRole":0,"isFollower":false})", false, "Amy"},
  };
  for (const Case& c : cases) {
    Json object = guess_chat_object(Json::parse(c.chat));
    EXPECT_EQ(object["isFollowing"], c.following) << c.chat;
    EXPECT_EQ(object["uniqueId"], c.unique_id) << c.chat;
  }
  // A chat that is not an object still yields one, with no uniqueId in it.
  EXPECT_EQ(guess_chat_object(Json("text")), Json::parse(R"({"isFollowing":false})"));
}

class GuessChat : public ::testing::Test {
 protected:
  GuessChat() {
    GuessRound round;
    round.active = true;
    // The fraction is dropped before comparing: a guess of 42 wins here, which rounding to 43
    // would prevent.
    round.settings = Json::parse(R"({"guessMode":"chat","targetNumber":42.9})");
    game_.rounds["p1"] = round;
  }
  GuessOutputs chat(const char* message, const char* extra = "{}", std::uint64_t at = 0) {
    Json c = Json::parse(R"({"uniqueId":"Viewer","userId":"v1","nickname":"Vee","profilePictureUrl":"pic"})");
    c["comment"] = message;
    // items() refers to the object it is called on, so the parsed extra needs a name that lives
    // through the loop. Its fields replace the defaults set above.
    const Json more = Json::parse(extra);
    for (auto& [k, v] : more.items()) c[k] = v;
    return guess_chat_for_preset(game_, "p1", guess_chat_object(c), kT0 + at);
  }
  // Each TEST_F gets a new fixture object, so a round ended in one test is active again in the
  // next.
  GuessTheNumber game_;
};

TEST_F(GuessChat, TheRightNumberWins) {
  // Neither miss ends the round: 4242 is a different number and "a42" holds none, so the third
  // message can still win.
  EXPECT_TRUE(chat("4242").empty());
  EXPECT_TRUE(chat("a42").empty());
  auto out = chat("12345678 42");
  ASSERT_EQ(out.size(), 1u);
  auto* end = std::get_if<guess::End>(&out[0]);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->reason, "chatMatch");
  // Here username repeats the nickname, not the uniqueId, and the gift totals are zero because the
  // round was won by chat.
  EXPECT_EQ(end->winner, Json::parse(R"({"userId":"v1","uniqueId":"Viewer","nickname":"Vee","username":"Vee",
                                          "giftCount":0,"totalCoins":0,"avatar":"pic"})"));
  EXPECT_FALSE(game_.rounds["p1"].active);
  // The round has ended; the winner's next line goes on the winner's notice.
  out = chat("42");
  ASSERT_EQ(out.size(), 1u);
  // The notice carries the name in lower case, while the winner in the End output above kept
  // "Viewer".
  EXPECT_EQ(std::get<guess::WinnerNotice>(out[0]).username, "viewer");
}

TEST_F(GuessChat, RoundsThatTakeNoChatGuess) {
  struct Case {
    const char* name;
    std::function<void(GuessRound&)> set;
  };
  const std::vector<Case> cases = {
      {"paused", [](GuessRound& r) { r.paused = true; }},
      {"inactive", [](GuessRound& r) { r.active = false; }},
      {"gift mode", [](GuessRound& r) { r.settings["guessMode"] = "gift"; }},
      {"followers only", [](GuessRound& r) { r.settings["followersOnly"] = true; }},
  };
  for (const Case& c : cases) {
    // Each case alters the shared round, so it is put back afterwards. Otherwise the pause from
    // the first case would block the later ones too and hide whether their own setting works.
    GuessRound saved = game_.rounds["p1"];
    c.set(game_.rounds["p1"]);
    EXPECT_TRUE(chat("42!", R"({"isFollower":false,"followRole":0})").empty()) << c.name;
    game_.rounds["p1"] = saved;
  }
  game_.rounds["p1"].settings["followersOnly"] = true;
  // The same setting lets a follower win, so the empty result above came from the viewer not
  // following.
  EXPECT_EQ(chat("42!", R"({"followRole":1})").size(), 1u);
}

TEST_F(GuessChat, ANumberWinsWithoutAUserName) {
  // With no uniqueId or userId the guess still counts, and the winner's fields are empty strings
  // rather than missing.
  Json c = Json::parse(R"({"comment":"42"})");
  auto out = guess_chat_for_preset(game_, "p1", guess_chat_object(c), kT0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<guess::End>(out[0]).winner["userId"], "");
  EXPECT_EQ(std::get<guess::End>(out[0]).winner["nickname"], "");
}

TEST_F(GuessChat, TheLastWinnersChatLines) {
  // The record has no avatar and runs out 30 seconds after kT0. The "gg" below holds no number, so
  // the active round plays no part.
  game_.last_winners["p1"] = GuessLastWinner{"bob", "b1", "Bobby", std::nullopt, kT0 + 30'000};
  Json c = Json::parse(R"({"uniqueId":"BoB","comment":"gg","profilePictureUrl":"bob.png"})");
  // The second pass shows that a line does not use up the winner's record.
  for (int i = 0; i < 2; ++i) {
    auto out = guess_chat_for_preset(game_, "p1", guess_chat_object(c), kT0 + 1'000);
    ASSERT_EQ(out.size(), 1u);
    auto line = std::get<guess::WinnerNotice>(out[0]);
    EXPECT_EQ(line.token, "p1");
    EXPECT_EQ(line.server_id, "p1");
    EXPECT_EQ(line.username, "bob");
    // The chat has no nickname, so the stored one is used; a nickname in the chat takes precedence
    // further down.
    EXPECT_EQ(line.display_name, "Bobby");
    EXPECT_EQ(line.avatar, "bob.png");
    EXPECT_EQ(line.message, "gg");
  }
  c["nickname"] = "B";
  EXPECT_EQ(std::get<guess::WinnerNotice>(guess_chat_for_preset(game_, "p1", guess_chat_object(c), kT0)[0]).display_name,
            "B");
  c["uniqueId"] = "alice";
  // Another chatter gets no notice, and the unexpired record stays.
  EXPECT_TRUE(guess_chat_for_preset(game_, "p1", guess_chat_object(c), kT0).empty());
  EXPECT_EQ(game_.last_winners.size(), 1u);

  c["uniqueId"] = "bob";
  // One millisecond past the expiry, even the matching name gives no notice.
  EXPECT_TRUE(guess_chat_for_preset(game_, "p1", guess_chat_object(c), kT0 + 30'001).empty());
  EXPECT_TRUE(game_.last_winners.empty()) << "an expired winner is forgotten";
}

TEST(GuessChatIntake, EveryPresetGetsTheChatLine) {
  HostFixture host(kT0);
  {
    auto& game = host.state().guess_the_number;
    // p2 is added first, yet the emits are expected with p1 first, so their order must not depend
    // on insertion.
    for (const char* token : {"p2", "p1"}) {
      GuessRound round;
      round.active = true;
      round.settings = Json::parse(R"({"guessMode":"chat","targetNumber":7})");
      game.rounds[token] = round;
    }
    // This expiry lies far before kT0. The chatter is "v", not "x", so the record must be erased
    // without its winner writing anything.
    game.last_winners["p3"] = GuessLastWinner{"x", "", "X", std::nullopt, 1};
  }
  host.run(handle_live_event(host.state(), LiveEvent{"chat", Json::parse(R"({"uniqueId":"v","comment":"7"})")}));
  auto& game = host.state().guess_the_number;
  EXPECT_FALSE(game.rounds["p1"].active);
  EXPECT_FALSE(game.rounds["p2"].active);
  EXPECT_TRUE(game.last_winners.contains("p1"));
  EXPECT_FALSE(game.last_winners.contains("p3")) << "expired";
  std::vector<std::string> events;
  for (const PageEmit& e : host.pages().take()) events.push_back(e.target + " " + e.event);
  EXPECT_EQ(events, (std::vector<std::string>{"room:preset:p1 overlay:winnerAnnouncement",
                                              "room:preset:p2 overlay:winnerAnnouncement"}))
      << "presets in order; the chat itself is not relayed";
}

}  // namespace
}  // namespace cv::overlay::game::test

namespace cv::overlay::game::test {
namespace {

// Spin Royale: the last winner's chat lines within the window its match end opened.
TEST(SpinRoyaleChat, TheWinnersLinesWithinTheWindow) {
  SrHostPresets presets;
  // One window stays open for 1,000 ms after kT0 and the other ended 1 ms before it. Both name
  // bob, so only the expiry explains why one notice comes back.
  presets.put<&SrHostPreset::chat_window>("p", SrChatWindow{"bob", "77", "Bobby", std::nullopt, kT0 + 1000});
  presets.put<&SrHostPreset::chat_window>("old", SrChatWindow{"bob", "77", "Bob", std::nullopt, kT0 - 1});
  // Writes each notice as "token/server_id username display_name: message". The presets are
  // captured by reference, so windows forgotten in one call stay gone in the next.
  auto notices = [&](const char* chat, std::uint64_t now = kT0) {
    std::vector<std::string> out;
    for (const SpinRoyaleOutput& item : spin_royale_chat_notices(presets, Json::parse(chat), now)) {
      const auto& n = std::get<spin_royale::WinnerNotice>(item);
      out.push_back(n.token + "/" + n.server_id + " " + n.username.value_or("") + " " + n.display_name.value_or("") +
                    ": " + n.message.value_or(""));
    }
    return out;
  };
  using Lines = std::vector<std::string>;
  EXPECT_EQ(notices(R"({"uniqueId":"BoB","comment":"hi"})"), (Lines{"p/p bob Bobby: hi"}));
  EXPECT_FALSE(presets.has<&SrHostPreset::chat_window>("old"));  // expired: forgotten
  // The same user id under another name; "message" when there is no "comment".
  EXPECT_EQ(notices(R"({"uniqueId":"robert","userId":"77","nickname":"Rob","message":"yo"})"),
            (Lines{"p/p robert Rob: yo"}));
  // The nickname from the matching chat is written back, replacing "Bobby" in the window.
  EXPECT_EQ(part_at<&SrHostPreset::chat_window>(presets, "p").nickname, "Rob");
  EXPECT_TRUE(notices(R"({"uniqueId":"amy","comment":"hi"})").empty());
  // An empty message or a chat without a sender gives no notice, even while the window is open.
  EXPECT_TRUE(notices(R"({"uniqueId":"bob","comment":""})").empty());
  EXPECT_TRUE(notices(R"({"comment":"hi"})").empty());
  // At 1,001 ms the window of "p" is over, and this call removes the last record as well.
  EXPECT_TRUE(notices(R"({"uniqueId":"bob","comment":"late"})", kT0 + 1001).empty());
  EXPECT_EQ(presets.count<&SrHostPreset::chat_window>(), 0u);
  EXPECT_EQ(presets.size(), 0u) << "the records go with their last part";
}

TEST(SpinRoyaleChat, NoticesReachTheOverlayAndTheHost) {
  HostFixture host;
  // The largest 64-bit value as the end keeps the window open whatever time the host's clock
  // gives.
  host.state().sr_presets.put<&SrHostPreset::chat_window>("p", SrChatWindow{"bob", "77", "Bobby", std::nullopt, ~0ULL});
  host.run(take_spin_royale_chat(host.state(), Json::parse(R"({"uniqueId":"bob","comment":"thanks"})")));
  const std::vector<PageEmit> emits = host.pages().take();
  ASSERT_EQ(emits.size(), 1u);
  EXPECT_EQ(emits[0].target, "room:preset:p");
  EXPECT_EQ(emits[0].payload["message"], "thanks");
  std::size_t host_events = 0;
  // Adds one for each message that is an Event, so other kinds in the channel do not affect the
  // count.
  for (SidecarMessage& m : host.host_messages()) host_events += std::holds_alternative<report::Event>(m);
  EXPECT_EQ(host_events, 1u);
}

}  // namespace
}  // namespace cv::overlay::game::test
