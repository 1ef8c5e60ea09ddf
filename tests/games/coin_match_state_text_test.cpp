#include "games/coin_match_state_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "common/json_writer.h"

namespace cv {
namespace {

CoinMatchState& new_match(CoinMatchBundle& bundle, const std::string& token) {
  CoinMatchState& m = bundle.matches[token];
  m.preset_token = token;
  m.type = "COIN_MATCH";
  m.running = true;
  m.phase = CoinMatchPhase::Active;
  m.started_at = 1'000'000;
  return m;
}

CoinMatchParticipant& bidder(CoinMatchState& m, const std::string& id, const std::string& username,
                             std::int64_t coins) {
  CoinMatchParticipant& p = m.participants[id];
  p.username = username;
  p.coins = coins;
  return p;
}

// One writer sees every step in turn, as the game host's does bid after
// bid: after each, its text (kept rows and all) must be the state written
// from scratch, for the match changed and for one left alone.
TEST(CoinMatchStateText, KeptRowsMatchAFreshStateAfterEveryChange) {
  CoinMatchBundle bundle;
  new_match(bundle, "tok");
  bidder(new_match(bundle, "other"), "9", "ninth", 9);

  struct Step {
    const char* label;
    std::function<void(CoinMatchState&)> change;
  };
  const Step steps[] = {
      {"no bidders yet", [](CoinMatchState&) {}},
      {"first bidder", [](CoinMatchState& m) { bidder(m, "1", "al", 5); }},
      {"second bidder with names and picture",
       [](CoinMatchState& m) {
         CoinMatchParticipant& p = bidder(m, "2", "bo", 3);
         p.display_name = "Bo \"the\" Bidder";
         p.avatar = "https://example/b.png";
       }},
      {"first bidder bids again", [](CoinMatchState& m) { m.participants["1"].coins += 10; }},
      {"display name appears", [](CoinMatchState& m) { m.participants["1"].display_name = "Al"; }},
      {"display name changes", [](CoinMatchState& m) { m.participants["1"].display_name = "Alan"; }},
      {"display name goes", [](CoinMatchState& m) { m.participants["1"].display_name.reset(); }},
      {"picture goes", [](CoinMatchState& m) { m.participants["2"].avatar.reset(); }},
      {"vouches counted", [](CoinMatchState& m) { m.participants["2"].vouches = -3; }},
      {"vouches change", [](CoinMatchState& m) { m.participants["2"].vouches = 4; }},
      {"vouches cleared", [](CoinMatchState& m) { m.participants["2"].vouches.reset(); }},
      {"username changes", [](CoinMatchState& m) { m.participants["2"].username = "bob"; }},
      {"text to escape and bad UTF-8",
       [](CoinMatchState& m) { bidder(m, "3\n", "c\\\x01\xff", std::numeric_limits<std::int64_t>::min()); }},
      {"match members change",
       [](CoinMatchState& m) {
         m.total_coins = 42;
         m.time_left = -1;
         m.winner = "1";
         m.current_king = "2";
         m.paused = true;
         m.frozen = true;
         m.phase = CoinMatchPhase::TieOvertime;
         m.snipe_delay_count = 2;
         m.snipe_delay_remaining = 7;
         m.ended_at = std::numeric_limits<std::uint64_t>::max();
         m.settings = {{"minBid", 2}, {"webhookOptions", {{"customMessage", "gg"}}}, {"ratio", 1.0}};
       }},
      {"reset: no bidders", [](CoinMatchState& m) { m.participants = {}; }},
      {"reset: the old second bidder bids first, unchanged",
       [](CoinMatchState& m) {
         CoinMatchParticipant& p = bidder(m, "2", "bob", 3);
         p.display_name = "Bo \"the\" Bidder";
       }},
      {"reset: the same rows again in the other order",
       [](CoinMatchState& m) {
         m.participants = {};
         bidder(m, "1", "al", 15);
         CoinMatchParticipant& p = bidder(m, "2", "bob", 3);
         p.display_name = "Bo \"the\" Bidder";
       }},
      {"reset: fewer bidders than before", [](CoinMatchState& m) {
         m.participants = {};
         bidder(m, "2", "bob", 3);
       }},
      // A row never written must not pass for one that was: everything
      // here equals a default participant under an empty id, at a place
      // no row has been kept for since the rows last shrank.
      {"a bidder with nothing set", [](CoinMatchState& m) { m.participants[""]; }},
      {"settings not an object", [](CoinMatchState& m) { m.settings = nullptr; }},
  };

  CoinMatchStateWriter writer;
  for (const Step& step : steps) {
    step.change(bundle.matches.at("tok"));
    for (const char* token : {"tok", "other"}) {
      const std::optional<std::string> text = writer.write(bundle, token);
      ASSERT_TRUE(text.has_value()) << step.label;
      EXPECT_EQ(*text, json::dump(*coin_match_state_json(bundle, token))) << step.label << " / " << token;
    }
  }
}

// The rows of a match that is gone are dropped; a match under the same
// token later is written from its own bidders.
TEST(CoinMatchStateText, GoneMatchesKeepNoRows) {
  CoinMatchBundle bundle;
  bidder(new_match(bundle, "a"), "1", "al", 5);
  bidder(new_match(bundle, "b"), "1", "al", 5);
  CoinMatchStateWriter writer;
  ASSERT_TRUE(writer.write(bundle, "a"));
  ASSERT_TRUE(writer.write(bundle, "b"));
  EXPECT_EQ(writer.kept_presets(), 2u);

  EXPECT_FALSE(writer.write(bundle, "none"));
  EXPECT_EQ(writer.kept_presets(), 2u);

  bundle.matches.erase("a");
  EXPECT_FALSE(writer.write(bundle, "a"));
  EXPECT_EQ(writer.kept_presets(), 1u);

  bundle.matches.erase("b");
  bidder(new_match(bundle, "c"), "1", "cy", 1);
  EXPECT_EQ(*writer.write(bundle, "c"), json::dump(*coin_match_state_json(bundle, "c")));
  EXPECT_EQ(writer.kept_presets(), 1u);

  bidder(new_match(bundle, "a"), "1", "al", 6);
  EXPECT_EQ(*writer.write(bundle, "a"), json::dump(*coin_match_state_json(bundle, "a")));
}

}  // namespace
}  // namespace cv
