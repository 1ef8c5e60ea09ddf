/*
 * Checks a coin match from its settings and standings through pause, overtime and finish to the
 * events sent out. Most tests build a bundle with one match under "tok" and call a match function,
 * which changes the bundle and returns an ordered list of typed outputs. coin_match_output_emits
 * then turns an output into named events with JSON payloads. CoinMatchSideState is passed along
 * with the bundle and keeps what lies outside the match itself, such as pending endings and winner
 * cards, so a test that makes several calls depends on their order.
 */
#include "games/coin_match.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/json_writer.h"
#include "common/saturating.h"
#include "games/coin_match_emits.h"

namespace cv {
namespace {

using json::dump;

// A short form of a participant. The optional members come last with defaults, so a test can list
// just id, username and coins.
struct Bidder {
  std::string id;
  std::string username;
  std::int64_t coins;
  std::optional<std::string> display_name = std::nullopt;
  std::optional<std::string> avatar = std::nullopt;
};

// Builds a running, active match under the token "tok", started at 1,000,000 ms. Participants are
// keyed by id, so ids should differ: a repeated id would overwrite the first bidder while the
// total still counted both.
CoinMatchBundle match_with(std::vector<Bidder> bidders, Json settings = Json::object()) {
  CoinMatchBundle bundle;
  CoinMatchState& m = bundle.matches["tok"];
  m.preset_token = "tok";
  m.type = "COIN_MATCH";
  m.settings = std::move(settings);
  m.running = true;
  m.phase = CoinMatchPhase::Active;
  m.started_at = 1'000'000;
  for (const Bidder& b : bidders) {
    CoinMatchParticipant& p = m.participants[b.id];
    p.username = b.username;
    p.coins = b.coins;
    p.display_name = b.display_name;
    p.avatar = b.avatar;
    // A saturating sum is needed because one test gives two bidders the largest 64-bit amount, and
    // plain signed overflow would be undefined.
    m.total_coins = sat::add(m.total_coins, b.coins);
  }
  return bundle;
}

// Fetches an output and checks its kind: std::get throws when the item at that place is another
// type, so a bare call with the result unused is still a check. EXPECT_LT does not stop the test,
// but at() then throws instead of reading past the end. The reference points into the list, so it
// must not be used after that list is assigned again.
template <typename T>
const T& item_at(const CoinMatchOutputs& out, std::size_t i) {
  EXPECT_LT(i, out.size());
  return std::get<T>(out.at(i));
}

// A minimum of 1 or less means no minimum and gives 0. Fractions are cut, so 25.9 gives 25. Text
// is read as a number, even inside an array of one element. "Infinity" gives 0, yet the finite
// 1e300 stops at the largest 64-bit value. Settings that are not an object give 0.
TEST(CoinMatch, MinimumBid) {
  const std::pair<Json, std::int64_t> cases[] = {
      {{{"minBid", 1}}, 0},        {{{"minBid", 0.5}}, 0},     {{{"minBid", "abc"}}, 0},
      {{{"minBid", "25"}}, 25},    {{{"minBid", 25.9}}, 25},   {{{"minBid", 2}}, 2},
      {Json::object(), 0},         {{{"minBid", nullptr}}, 0}, {{{"minBid", Json::array({"30"})}}, 30},
      {{{"minBid", "Infinity"}}, 0}, {{{"minBid", 1e300}}, std::numeric_limits<std::int64_t>::max()},
      {{{"minBid", -50}}, 0},      {Json("minBid"), 0},
  };
  for (const auto& [settings, want] : cases) EXPECT_EQ(coin_match_min_bid(settings), want) << settings.dump();
}

// Underscore sorts first, then the dot, digits, small letters and capitals, so "z" comes before
// "A", which plain byte order would reverse.
TEST(CoinMatch, UsernameCollation) {
  // Each name sorts before the next.
  const char* ordered[] = {"", "_", "_a", ".", "0", "9", "a", "a_", "ab", "b", "z", "A", "Z", "~", "\xC3\xA9"};
  // Each neighbouring pair is tried both ways round, since a comparison that held in both
  // directions would be unusable for sorting.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_TRUE(compare_usernames(ordered[i], ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_FALSE(compare_usernames(ordered[i + 1], ordered[i])) << ordered[i + 1] << " !< " << ordered[i];
  }
  // A sort needs a strict order, so a name must not come before itself. That holds for a byte that
  // is not valid UTF-8 too.
  EXPECT_FALSE(compare_usernames("same", "same"));
  EXPECT_FALSE(compare_usernames("\xFF", "\xFF"));
}

// no_qualified_winner is set only in the case where coins were bid but nobody reached the minimum;
// no bids at all, or bids of zero coins, leave it false. Tied bidders are listed by username and
// not by id, so "_amy" with id 2 comes before "zed" with id 1. Bidders below the minimum take no
// part in a tie.
TEST(CoinMatch, Standings) {
  struct Case {
    const char* label;
    std::vector<Bidder> bidders;
    Json settings;
    std::optional<std::string> winner;
    std::vector<std::string> tie;
    bool no_qualified;
  };
  const Case cases[] = {
      {"no bids", {}, {{"minBid", 25}}, std::nullopt, {}, false},
      {"none reach the minimum", {{"a", "a", 10}, {"b", "b", 20}}, {{"minBid", 25}}, std::nullopt, {}, true},
      {"zero coins only", {{"a", "a", 0}}, {{"minBid", 25}}, std::nullopt, {}, false},
      {"one qualifies", {{"a", "a", 10}, {"b", "b", 30}}, {{"minBid", 25}}, "b", {}, false},
      {"no minimum", {{"a", "a", 10}, {"b", "b", 5}}, Json::object(), "a", {}, false},
      {"tie by name", {{"1", "zed", 50}, {"2", "_amy", 50}, {"3", "bob", 30}}, Json::object(), std::nullopt,
       {"2", "1"}, false},
      {"tie among qualified", {{"1", "Bo", 40}, {"2", "al", 40}, {"3", "x", 10}}, {{"minBid", 20}}, std::nullopt,
       {"2", "1"}, false},
  };
  for (const Case& c : cases) {
    auto bundle = match_with(c.bidders, c.settings);
    CoinMatchStandings s = coin_match_standings(bundle, "tok");
    // The winner may be absent, so it is reduced to an optional id before comparing.
    EXPECT_EQ(s.winner ? std::optional<std::string>(s.winner->id) : std::nullopt, c.winner) << c.label;
    std::vector<std::string> tie;
    for (const auto& e : s.tie) tie.push_back(e.id);
    EXPECT_EQ(tie, c.tie) << c.label;
    EXPECT_EQ(s.is_tie, !c.tie.empty()) << c.label;
    EXPECT_EQ(s.no_qualified_winner, c.no_qualified) << c.label;
  }
  // A token without a match gives empty standings and not an error.
  EXPECT_FALSE(coin_match_standings(CoinMatchBundle{}, "tok").is_tie);
}

TEST(CoinMatch, PauseAndResumeOfARunningMatch) {
  auto bundle = match_with({});
  // The outputs come as state first, command second, and the time passed in is carried through as
  // server_time.
  auto out = pause_coin_match(bundle, "tok", 55);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(item_at<coin_match::State>(out, 0).paused);
  EXPECT_EQ(item_at<coin_match::State>(out, 0).server_time, 55u);
  item_at<coin_match::Paused>(out, 1);
  EXPECT_TRUE(bundle.matches["tok"].paused);
  EXPECT_EQ(bundle.changed, std::vector<std::string>{"tok"});

  out = resume_coin_match(bundle, "tok", 56);
  EXPECT_FALSE(bundle.matches["tok"].paused);
  item_at<coin_match::Resumed>(out, 1);
  // Pausing had already noted the token as changed. Resuming must not list it a second time.
  EXPECT_EQ(bundle.changed.size(), 1u);

  // An ending match keeps running to its end; the page still hears the command.
  bundle.matches["tok"].phase = CoinMatchPhase::Ending;
  // Two outputs still come back, but the paused flag stays false.
  out = pause_coin_match(bundle, "tok", 57);
  EXPECT_EQ(out.size(), 2u);
  EXPECT_FALSE(bundle.matches["tok"].paused);

  // Without a match there is no state to send, so the command is the only output and nothing is
  // marked as changed.
  CoinMatchBundle empty;
  out = pause_coin_match(empty, "tok", 1);
  ASSERT_EQ(out.size(), 1u);
  item_at<coin_match::Paused>(out, 0);
  EXPECT_TRUE(empty.changed.empty());
}

// Ending takes two steps: this call sets the phase and notes when to finish, 300 ms later (1,000 +
// 300 = 1,300), and finish_coin_match completes it. The phase is overwritten with Ending, so
// from_tie_overtime has to remember that the match came out of overtime.
TEST(CoinMatch, BeginEndingSchedulesTheFinish) {
  auto bundle = match_with({});
  CoinMatchSideState side;
  bundle.matches["tok"].phase = CoinMatchPhase::TieOvertime;
  begin_coin_match_ending(side, bundle, "tok", 1'000);
  EXPECT_EQ(bundle.matches["tok"].phase, CoinMatchPhase::Ending);
  ASSERT_TRUE(side.pending_endings.count("tok"));
  EXPECT_TRUE(side.pending_endings["tok"].from_tie_overtime);
  EXPECT_EQ(side.pending_endings["tok"].finish_at, 1'300u);
  // Finishing removes the pending entry.
  finish_coin_match(side, bundle, "tok", 1'300, false);
  EXPECT_FALSE(side.pending_endings.count("tok"));
}

TEST(CoinMatch, TieStartsOvertimeUntilTheCap) {
  auto bundle = match_with({{"1", "bo", 50}, {"2", "al", 50}}, {{"tieOvertime", 30}});
  CoinMatchSideState side;
  // Two bidders share 50 coins and tieOvertime is set, so finishing starts round 1 of overtime
  // instead of giving a result. The match stays running and unfrozen, with 30 seconds on its
  // clock.
  auto out = finish_coin_match(side, bundle, "tok", 5'000, false);
  ASSERT_EQ(out.size(), 2u);
  const auto& tie = item_at<coin_match::TieOvertime>(out, 0);
  EXPECT_EQ(tie.seconds, 30);
  EXPECT_EQ(tie.round, 1);
  EXPECT_EQ(tie.tied_coins, 50);
  ASSERT_EQ(tie.tied.size(), 2u);
  // The tied list is in username order, so "al" with id 2 comes first.
  EXPECT_EQ(tie.tied[0].username, "al");
  EXPECT_EQ(item_at<coin_match::State>(out, 1).phase, CoinMatchPhase::TieOvertime);
  const CoinMatchState& m = bundle.matches["tok"];
  EXPECT_EQ(m.time_left, 30);
  EXPECT_FALSE(m.frozen);
  EXPECT_TRUE(m.running);
  EXPECT_EQ(side.last_tie_overtime_at, 5'000u);

  // Sets the round to the cap. The next finish still finds a tie but starts no further round: the
  // match ends with a tie result, no winner and no winner card.
  bundle.matches["tok"].tie_round = 999;
  out = finish_coin_match(side, bundle, "tok", 6'000, false);
  ASSERT_EQ(out.size(), 2u);
  const auto& result = item_at<coin_match::Result>(out, 1).result;
  EXPECT_TRUE(result.is_tie);
  EXPECT_FALSE(result.winner.has_value());
  EXPECT_EQ(result.tied.size(), 2u);
  EXPECT_EQ(bundle.matches["tok"].phase, CoinMatchPhase::Ended);
  EXPECT_FALSE(bundle.matches["tok"].winner.has_value());
  EXPECT_TRUE(side.winner_cards.empty());
}

// A manual end goes straight to the result, even for a tie with overtime configured. After that,
// an ordinary finish returns nothing because the match has ended, while a second manual end sends
// state and result again.
TEST(CoinMatch, ManualEndSkipsOvertimeAndMayRepeat) {
  auto bundle = match_with({{"1", "bo", 50}, {"2", "al", 50}}, {{"tieOvertime", 30}});
  bundle.matches["tok"].phase = CoinMatchPhase::TieOvertime;
  CoinMatchSideState side;
  auto out = end_coin_match_manually(side, bundle, "tok", 10);
  item_at<coin_match::Result>(out, 1);
  EXPECT_EQ(bundle.matches["tok"].phase, CoinMatchPhase::Ended);
  EXPECT_TRUE(finish_coin_match(side, bundle, "tok", 11, false).empty());
  EXPECT_EQ(end_coin_match_manually(side, bundle, "tok", 12).size(), 2u);

  // With settings that are not an object, even a manual end gives no output, just as for an
  // unknown token.
  bundle.matches["tok"].settings = nullptr;
  EXPECT_TRUE(end_coin_match_manually(side, bundle, "tok", 13).empty());
  EXPECT_TRUE(end_coin_match_manually(side, bundle, "none", 13).empty());
}

TEST(CoinMatch, WinnerEndsWithResultNoticeAndCard) {
  std::vector<Bidder> bidders;
  // Seven bidders with 0 to 60 coins, so the total is 10 * (0 + 1 + ... + 6) = 210. The last one
  // wins, and the top list of five ends at id2.
  for (int i = 0; i < 7; ++i) bidders.push_back({"id" + std::to_string(i), "User" + std::to_string(i), 10 * i});
  bidders[6].display_name = "Sixth Star";
  bidders[6].avatar = "six.png";
  auto bundle = match_with(bidders, {{"minBid", 1}});
  // A snipe delay was used, which the end record reports as endedInSnipe.
  bundle.matches["tok"].snipe_delay_count = 1;
  CoinMatchSideState side;
  side.streamer_username = "streamer";
  // This is midnight UTC on 29 February 2000, so the card's dates below also test a leap day.
  const std::uint64_t now = 951'782'400'000;
  auto out = finish_coin_match(side, bundle, "tok", now, false);
  // The four outputs are the state, the result, the end notice and the winner card, in that order.
  ASSERT_EQ(out.size(), 4u);

  const CoinMatchResult& result = item_at<coin_match::State>(out, 0).match_result.value();
  EXPECT_EQ(result.top.size(), 5u);
  EXPECT_EQ(result.top[0].id, "id6");
  EXPECT_EQ(result.top[4].id, "id2");
  EXPECT_EQ(result.winner->display, "Sixth Star");
  EXPECT_EQ(result.total_coins, 210);
  EXPECT_EQ(item_at<coin_match::Result>(out, 1).timestamp, now);

  const auto& notice = item_at<coin_match::NotifyMatchEnd>(out, 2);
  // The notice is not marked for sending here, though it carries the card. The next test sets
  // card_in_notice_only and finds it marked.
  EXPECT_FALSE(notice.send);
  // The winner's name is in small letters in winnerTiktokUsername but keeps its capital in the
  // participants list. That list has all seven bidders, with no cut at five, and includes the one
  // with zero coins. The match id is built from the finish time.
  EXPECT_EQ(dump(notice.end_record),
            R"({"matchType":"COIN_MATCH","winnerTiktokUserId":"id6","winnerTiktokUsername":"user6","winnerCoins":60,)"
            R"("secondPlaceCoins":50,"uniqueGiftersCount":7,"isTie":false,"tiktokUsername":"streamer",)"
            R"("matchId":"local_951782400000","themeKey":"classic","endedInSnipe":true,"endedInOvertime":false,)"
            R"("participants":[{"userId":"id6","username":"User6","coinsThisMatch":60},)"
            R"({"userId":"id5","username":"User5","coinsThisMatch":50},)"
            R"({"userId":"id4","username":"User4","coinsThisMatch":40},)"
            R"({"userId":"id3","username":"User3","coinsThisMatch":30},)"
            R"({"userId":"id2","username":"User2","coinsThisMatch":20},)"
            R"({"userId":"id1","username":"User1","coinsThisMatch":10},)"
            R"({"userId":"id0","username":"User0","coinsThisMatch":0}],)"
            R"("runnerUp":{"userId":"id5","username":"User5","coinsThisMatch":50}})");
  ASSERT_TRUE(notice.card.has_value());

  auto card_emits = coin_match_output_emits(out[3]);
  ASSERT_EQ(card_emits.size(), 1u);
  EXPECT_EQ(card_emits[0].event, "vouchAvailable");
  // The window is the 3,000 ms card time plus five minutes, 303,000 ms in all. winnerUsername
  // carries the participant's id, and winnerNickname the display name.
  EXPECT_EQ(dump(card_emits[0].payload),
            R"({"winnerUsername":"id6","winnerNickname":"Sixth Star","cardDurationMs":3000,"windowDurationMs":303000,)"
            R"("cardExpiresAt":"2000-02-29T00:00:03.000Z","expiresAt":"2000-02-29T00:05:03.000Z",)"
            R"("matchId":"local_951782400000"})");

  const auto& card = side.winner_cards.at("tok");
  // The stored card lasts 30,000 ms, longer than the 3,000 announced in the event, while both use
  // the same window of 303,000.
  EXPECT_EQ(card.card_until, now + 30'000);
  EXPECT_EQ(card.window_until, now + 303'000);
  EXPECT_EQ(card.coins, 60);
  const CoinMatchState& m = bundle.matches["tok"];
  EXPECT_EQ(m.winner, "id6");
  EXPECT_FALSE(m.running);
  EXPECT_TRUE(m.frozen);
  EXPECT_EQ(m.ended_at, now);
}

// With the flag set there is no separate card output, so three items remain, and the card can be
// found only in the notice.
TEST(CoinMatch, CardFlagKeepsTheCardInsideTheNotice) {
  auto bundle = match_with({{"1", "Solo", 5}});
  CoinMatchSideState side;
  side.card_in_notice_only = true;
  auto out = finish_coin_match(side, bundle, "tok", 1, false);
  ASSERT_EQ(out.size(), 3u);
  const auto& notice = item_at<coin_match::NotifyMatchEnd>(out, 2);
  EXPECT_TRUE(notice.send);
  EXPECT_EQ(notice.card->winner_display, "Solo");  // no display name: the username
  // A lone bidder has no runner-up, which is written as null with 0 coins for second place.
  EXPECT_EQ(notice.end_record["runnerUp"], nullptr);
  EXPECT_EQ(notice.end_record["secondPlaceCoins"], 0);
  // The streamer's name was not set, so it is written as empty text.
  EXPECT_EQ(notice.end_record["tiktokUsername"], "");
  // The notice produces no page event of its own.
  EXPECT_TRUE(coin_match_output_emits(out[2]).empty());
}

// The webhook needs three things: webhookEnabled as a real boolean, webhookUrl as text that is not
// empty, and a single winner. The text "true" does not count as the flag.
TEST(CoinMatch, WebhookOnlyForAClearWinnerWhenEnabled) {
  const Json on = {{"webhookEnabled", true}, {"webhookUrl", "https://hooks.example/x"}};
  struct Case {
    const char* label;
    std::vector<Bidder> bidders;
    Json settings;
    bool sent;
  };
  const Case cases[] = {
      {"enabled", {{"1", "a", 5}}, on, true},
      {"flag as text", {{"1", "a", 5}}, {{"webhookEnabled", "true"}, {"webhookUrl", "https://h"}}, false},
      {"empty address", {{"1", "a", 5}}, {{"webhookEnabled", true}, {"webhookUrl", ""}}, false},
      {"address not text", {{"1", "a", 5}}, {{"webhookEnabled", true}, {"webhookUrl", 5}}, false},
      {"tie", {{"1", "a", 5}, {"2", "b", 5}}, on, false},
      {"no bids", {}, on, false},
  };
  for (const Case& c : cases) {
    auto bundle = match_with(c.bidders, c.settings);
    CoinMatchSideState side;
    auto out = finish_coin_match(side, bundle, "tok", 2'000'000, true);
    // The request is expected as the last output. The empty test must come first, because back()
    // on an empty list is undefined.
    bool sent = !out.empty() && std::holds_alternative<coin_match::DispatchWebhook>(out.back());
    EXPECT_EQ(sent, c.sent) << c.label;
  }
}

TEST(CoinMatch, WebhookRequest) {
  // Option values that are not booleans fall back to their defaults: "no" for sendWinner gives
  // true, and so does not switch it off. The options left out become false.
  Json settings = {{"webhookEnabled", true},
                   {"webhookUrl", "https://hooks.example/x"},
                   {"webhookOptions", {{"sendTop3", true}, {"customMessage", "gg"}, {"sendWinner", "no"}}}};
  auto bundle = match_with({{"1", "al", 9, "Al", "a.png"}, {"2", "bo", 4}}, settings);
  CoinMatchSideState side;
  side.streamer_username = "me";
  // The match lasted 1,500 ms, which rounds up to the 2 seconds in the request.
  auto out = finish_coin_match(side, bundle, "tok", 1'000'000 + 1'500, false);
  const auto& hook = item_at<coin_match::DispatchWebhook>(out, out.size() - 1);
  // The second bidder has no display name, so the username stands in, and its missing avatar is
  // sent as null.
  EXPECT_EQ(dump(hook.request),
            R"({"webhookUrl":"https://hooks.example/x","webhookOptions":{"sendWinner":true,"sendTop3":true,)"
            R"("sendMatchStats":false,"sendTimestamp":false,"customMessage":"gg"},)"
            R"("winner":{"username":"al","displayName":"Al","avatar":"a.png","coins":9,"rank":1},)"
            R"("top3":[{"username":"al","displayName":"Al","avatar":"a.png","coins":9,"rank":1},)"
            R"({"username":"bo","displayName":"bo","avatar":null,"coins":4,"rank":2}],"isTie":false,)"
            R"("stats":{"totalParticipants":2,"totalCoins":13,"durationSeconds":2},"matchEndedAtMs":1001500,)"
            R"("tiktokUsername":"me"})");

  // Start times against a finish at 1,000,000. 998,501 leaves 1,499 ms and rounds down to 1, and
  // 998,500 leaves 1,500 and rounds up to 2. A start of 0 counts as not set and gives 0, and so
  // does a start after the finish, where an unsigned difference would wrap.
  const std::pair<std::uint64_t, int> durations[] = {
      {0, 0}, {998'501, 1}, {998'500, 2}, {1'000'000, 0}, {1'000'001, 0}};
  for (auto [started_at, seconds] : durations) {
    auto b = match_with({{"1", "al", 9}}, settings);
    b.matches["tok"].started_at = started_at;
    CoinMatchSideState s;
    auto o = finish_coin_match(s, b, "tok", 1'000'000, false);
    EXPECT_EQ(item_at<coin_match::DispatchWebhook>(o, o.size() - 1).request["stats"]["durationSeconds"], seconds)
        << started_at;
  }
}

TEST(CoinMatch, StateJson) {
  auto bundle = match_with({{"1", "al", 9, "Al", "a.png"}, {"2", "bo", 4}}, {{"minBid", 2}});
  bundle.matches["tok"].participants["2"].vouches = -3;
  bundle.matches["tok"].current_king = "1";
  EXPECT_FALSE(coin_match_state_json(bundle, "none").has_value());
  // Fields without a value are treated differently: an unset display name or avatar is left out,
  // as for bidder 2, but unset vouches are written as null, as for bidder 1. Vouches may be
  // negative.
  EXPECT_EQ(dump(*coin_match_state_json(bundle, "tok")),
            R"({"presetToken":"tok","type":"COIN_MATCH","isActive":true,"isPaused":false,"startedAt":1000000,)"
            R"("endedAt":0,"winner":null,"totalCoins":13,"currentKing":"1","participants":{)"
            R"("1":{"username":"al","displayName":"Al","coins":9,"vouches":null,"avatar":"a.png"},)"
            R"("2":{"username":"bo","coins":4,"vouches":-3}},"settings":{"minBid":2},"timeLeft":0,)"
            R"("phase":"active","snipeDelayCount":0,"snipeDelayRemaining":0,"frozen":false})");
}

// A board needs both the matching type and the enabled flag. The tokens keep the order of the
// boards.
TEST(CoinMatch, PresetTokensOfEnabledBoards) {
  const BoardRecord boards[] = {
      {"a", "COIN_MATCH", true}, {"b", "COIN_MATCH", false}, {"c", "SPIN_ROYALE", true}, {"d", "COIN_MATCH", true}};
  EXPECT_EQ(coin_match_preset_tokens(boards), (std::vector<std::string>{"a", "d"}));
}

TEST(CoinMatchEmits, StateItems) {
  auto bundle = match_with({});
  CoinMatchState& m = bundle.matches["tok"];
  // During the snipe delay the main clock is reported as 0, although time_left is still 12. Once
  // the phase is active again, the same 12 appears as mainTimeLeft.
  m.time_left = 12;
  m.phase = CoinMatchPhase::SnipeDelay;
  m.snipe_delay_remaining = 4;
  // A negative maximum is raised to 0. The part below with empty settings shows the default of 1.
  m.settings = {{"snipeDelayMaxCount", -2}};
  auto emits = coin_match_output_emits(*coin_match_state_output(bundle, "tok", std::nullopt, 99));
  ASSERT_EQ(emits.size(), 1u);
  EXPECT_EQ(emits[0].event, "overlay:sync");
  EXPECT_EQ(dump(emits[0].payload),
            R"({"presetToken":"tok","timeLeft":12,"mainTimeLeft":0,"phase":"snipeDelay","snipeDelayCount":0,)"
            R"("snipeDelayRemaining":4,"snipeDelayMaxCount":0,"serverTime":99,"isPaused":false})");

  m.phase = CoinMatchPhase::Active;
  m.settings = Json::object();
  CoinMatchResult result;
  result.winner = CoinMatchResultEntry{"1", "al", "Al", std::nullopt, 9};
  result.top = {*result.winner};
  result.total_coins = 9;
  result.min_bid = 5;
  emits = coin_match_output_emits(*coin_match_state_output(bundle, "tok", result, 99));
  EXPECT_EQ(emits[0].payload["mainTimeLeft"], 12);
  EXPECT_EQ(emits[0].payload["snipeDelayMaxCount"], 1);
  // The two lists name people differently: the winner has "al" as username and "Al" as
  // displayName, while a top participant has the display name under username and "al" under
  // uniqueId.
  EXPECT_EQ(dump(emits[0].payload["matchResult"]),
            R"({"winner":{"userId":"1","username":"al","coins":9,"avatar":null,"displayName":"Al"},"isTie":false,)"
            R"("tiedParticipants":[],"topParticipants":[{"userId":"1","username":"Al","uniqueId":"al","avatar":null,)"
            R"("totalCoins":9}],"totalCoins":9,"noQualifiedWinner":false,"minBid":5})");

  // The same result goes out under another event name when sent as an announcement, with the
  // timestamp given here.
  emits = coin_match_output_emits(coin_match::Result{"tok", result, 7});
  EXPECT_EQ(emits[0].event, "overlay:winnerAnnouncement");
  EXPECT_EQ(emits[0].payload["timestamp"], 7);
  EXPECT_EQ(emits[0].payload["matchResult"]["minBid"], 5);
}

TEST(CoinMatchEmits, FullState) {
  // The reset comes before the start event, so a page that handles them in order clears the old
  // match first. With no state the countdown comes from the settings, and participants and total
  // are empty.
  auto emits = coin_match_output_emits(coin_match::FullState{"tok", {{"countdown", 90}}, std::nullopt});
  ASSERT_EQ(emits.size(), 2u);
  EXPECT_EQ(emits[0].event, "overlay:reset");
  EXPECT_EQ(dump(emits[0].payload), R"({"presetToken":"tok"})");
  EXPECT_EQ(emits[1].event, "overlay:matchStarted");
  EXPECT_EQ(dump(emits[1].payload),
            R"({"presetToken":"tok","settings":{"countdown":90},"state":null,"countdown":90,"participants":[],)"
            R"("totalCoins":0})");

  // With neither a state nor a countdown setting the countdown is 60.
  emits = coin_match_output_emits(coin_match::FullState{"tok", Json::object(), std::nullopt});
  EXPECT_EQ(emits[1].payload["countdown"], 60);

  auto bundle = match_with({{"1", "al", 9, "Al", "a.png"}, {"2", "bo", 4}});
  bundle.matches["tok"].time_left = 33;
  Json state = *coin_match_state_json(bundle, "tok");
  emits = coin_match_output_emits(coin_match::FullState{"tok", {{"countdown", 90}}, state});
  // When there is a state, its remaining time wins over the configured 90.
  EXPECT_EQ(emits[1].payload["countdown"], 33);
  EXPECT_EQ(emits[1].payload["totalCoins"], 13);
  // The row's uniqueId is the participant's id, and its nickname is the username even where a
  // display name exists. A missing avatar becomes empty text here, not null.
  EXPECT_EQ(dump(emits[1].payload["participants"]),
            R"([{"uniqueId":"1","nickname":"al","username":"al","avatar":"a.png","coins":9,"totalCoins":9},)"
            R"({"uniqueId":"2","nickname":"bo","username":"bo","avatar":"","coins":4,"totalCoins":4}])");
  // A participant without any fields still gives a full row, with null names and zero coins.
  EXPECT_EQ(dump(coin_match_participant_row("x", Json::object())),
            R"({"uniqueId":"x","nickname":null,"username":null,"avatar":"","coins":0,"totalCoins":0})");
}

// Pairs each output with the text of the events it should make, one line per event: the token (or
// "host" when the event has none), the event name and the payload. A chat line makes two events,
// one for the page and one for the host. The requests, the end notice and the webhook expect empty
// text, because they make no events.
TEST(CoinMatchEmits, PageAndHostItems) {
  struct Case {
    CoinMatchOutput item;
    const char* emits;
  };
  const Case cases[] = {
      {coin_match::PresetOnly{"tok"}, "tok overlay:reset {\"presetToken\":\"tok\"}\n"},
      {coin_match::Paused{"tok"}, "tok overlay:control {\"command\":\"pause\"}\n"},
      {coin_match::Resumed{"tok"}, "tok overlay:control {\"command\":\"resume\"}\n"},
      {coin_match::Bid{"tok", "1", "al", "al", "Al", "Al", std::nullopt, std::nullopt, std::nullopt, 5, 15, 3, true},
       "tok overlay:giftReceived {\"presetToken\":\"tok\",\"userId\":\"1\",\"username\":\"al\",\"uniqueId\":\"al\","
       "\"nickname\":\"Al\",\"displayName\":\"Al\",\"avatar\":null,\"avatarSigned\":null,\"deltaCoins\":5,"
       "\"totalCoins\":15,\"timestamp\":3,\"qualifiedNow\":true,\"bidSoundUrl\":null}\n"},
      {coin_match::TieOvertime{"tok", {{"1", "al", 5}, {"2", "bo", 5}}, 30, 2, 5},
       "tok overlay:tieOvertime {\"presetToken\":\"tok\",\"seconds\":30,\"round\":2,\"tiedParticipants\":["
       "{\"userId\":\"1\",\"username\":\"al\",\"coins\":5},{\"userId\":\"2\",\"username\":\"bo\",\"coins\":5}],"
       "\"tiedCoins\":5}\n"},
      {coin_match::ChatLine{"tok", "s", "al", "Al", "p", "hi", 4},
       "tok overlay:winnerChat {\"serverId\":\"s\",\"username\":\"al\",\"displayName\":\"Al\",\"avatar\":\"p\","
       "\"message\":\"hi\",\"timestamp\":4}\n"
       "host winner-chat-message {\"presetToken\":\"tok\",\"serverId\":\"s\",\"username\":\"al\",\"displayName\":"
       "\"Al\",\"avatar\":\"p\",\"message\":\"hi\",\"timestamp\":4}\n"},
      {coin_match::PointsAwarded{"tok", "al", "Al", "p", 1},
       "tok overlay:vouch {\"from\":{\"username\":\"al\",\"nickname\":\"Al\",\"avatar\":\"p\"},\"pointsAwarded\":1}\n"},
      {coin_match::ChatVouchRequest{"me", "1", "al", std::nullopt, std::nullopt, "legit"}, ""},
      {coin_match::VouchCountsRequest{"tok", "1", "al"}, ""},
      {coin_match::NotifyMatchEnd{"tok", Json::object(), std::nullopt, true}, ""},
      {coin_match::DispatchWebhook{"tok", Json::object()}, ""},
  };
  for (const Case& c : cases) {
    std::string got;
    for (const GameEmit& e : coin_match_output_emits(c.item)) {
      got += e.preset_token.value_or("host") + " " + e.event + " " + dump(e.payload) + "\n";
    }
    // The index in the variant tells which kind of output failed, since the cases have no labels.
    EXPECT_EQ(got, c.emits) << "kind " << c.item.index();
  }
}

// Both bidders hold the largest 64-bit amount. The minimum of "1e300" stops at that same value, so
// both still qualify and tie. The overtime seconds stop there too, and the negative snipe limit
// becomes 0.
TEST(CoinMatch, ExtremeSettingsNeverWrap) {
  auto bundle = match_with({{"1", "a", std::numeric_limits<std::int64_t>::max()}, {"2", "b", std::numeric_limits<std::int64_t>::max()}},
                           {{"tieOvertime", 1e300}, {"minBid", "1e300"}, {"snipeDelayMaxCount", -1e300}});
  CoinMatchSideState side;
  // With now at the largest unsigned value, any time worked out by adding to it would wrap unless
  // the sum is limited.
  auto out = finish_coin_match(side, bundle, "tok", std::numeric_limits<std::uint64_t>::max(), false);
  const auto& tie = item_at<coin_match::TieOvertime>(out, 0);
  EXPECT_EQ(tie.seconds, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(item_at<coin_match::State>(out, 1).snipe_delay_max_count, 0u);
  // The same values must also survive the manual end, which skips overtime and reports the tie.
  out = end_coin_match_manually(side, bundle, "tok", std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(item_at<coin_match::Result>(out, 1).result.is_tie);
}

}  // namespace
}  // namespace cv
