/*
 * Drives guess rounds through start, pause, resume, settings changes and ending, and checks the
 * round state and the outputs each call returns. A helper builds a running round under the token
 * "tok"; the tests then pass later clock values into the calls by hand, so no test waits on a real
 * clock. Times are in milliseconds, while the maxDuration setting is in seconds. The later tests
 * take single steps on their own: turning outputs into emits, building an entry from a gift, and
 * converting loose JSON to a number.
 */
#include "games/guess_the_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/json_writer.h"
#include "common/lenient_json.h"

namespace cv {
namespace {

using json::dump;

// Well above zero, so a test can also pass a clock value that lies before the start of the round.
constexpr std::uint64_t kStart = 1'000'000;

// A running round started at kStart, with its time limit armed the way the
// overlay server starts one.
GuessTheNumber running_round(Json settings) {
  GuessTheNumber game;
  GuessRound& r = game.rounds["tok"];
  // Read before the settings are moved into the round below; after the move there would be nothing
  // dependable left to read.
  std::int64_t max = lenient::i64_or(settings, "maxDuration", lenient::Int::Setting);
  r.settings = std::move(settings);
  r.active = true;
  r.started_at = kStart;
  // Seconds are capped at 1,000,000 before the conversion to milliseconds, so an enormous setting
  // cannot overflow the product. A limit of 60 gives kStart + 60,000; zero or less leaves ends_at
  // unset, meaning no limit.
  if (max > 0) r.ends_at = kStart + static_cast<std::uint64_t>(std::min<std::int64_t>(max, 1'000'000)) * 1000;
  r.leader = {{"userId", "u1"}, {"uniqueId", "lead"}, {"giftCount", 7}};
  return game;
}

// The returned reference points into the given outputs, so they must be held in a variable that
// outlives it. The size check does not stop the test, but at() and std::get throw on an empty list
// or another kind of output.
const guess::End& only_end(const GuessOutputs& out) {
  EXPECT_EQ(out.size(), 1u);
  return std::get<guess::End>(out.at(0));
}

TEST(GuessTheNumber, PauseKeepsTheRemainingLimitAndResumeRearmsIt) {
  auto game = running_round({{"maxDuration", 60}});
  auto paused = pause_guess_round(game, "tok", kStart + 20'000);
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(std::get<guess::Command>(paused[0]).name, "pause");
  GuessRound& r = game.rounds["tok"];
  EXPECT_FALSE(r.ends_at.has_value());
  EXPECT_EQ(r.pause_remaining_ms, 40'000u);

  // The pause lasts 480 seconds, far longer than the limit, yet the 40 seconds left at the pause
  // are granted in full. started_at moves to t - 20,000, so the elapsed time still reads 20
  // seconds and a later limit change is measured correctly.
  const std::uint64_t t = kStart + 500'000;
  auto resumed = resume_guess_round(game, "tok", t);
  EXPECT_EQ(std::get<guess::Command>(resumed.at(0)).name, "resume");
  EXPECT_EQ(r.ends_at, t + 40'000);
  EXPECT_EQ(r.started_at, t - 20'000);
  EXPECT_FALSE(r.pause_remaining_ms.has_value());
  EXPECT_FALSE(r.paused);
}

// With no limit there is no remainder to store, and resuming leaves started_at where it was
// instead of shifting it by the pause.
TEST(GuessTheNumber, RoundWithoutLimitStaysWithoutOne) {
  auto game = running_round(Json::object());
  pause_guess_round(game, "tok", kStart + 5'000);
  EXPECT_FALSE(game.rounds["tok"].pause_remaining_ms.has_value());
  resume_guess_round(game, "tok", kStart + 9'000);
  EXPECT_FALSE(game.rounds["tok"].ends_at.has_value());
  EXPECT_EQ(game.rounds["tok"].started_at, kStart);
}

// The command goes out even for a token that has no round.
TEST(GuessTheNumber, PauseAndResumeAlwaysCommandThePage) {
  GuessTheNumber game;
  EXPECT_EQ(pause_guess_round(game, "none", 1).size(), 1u);
  EXPECT_EQ(resume_guess_round(game, "none", 1).size(), 1u);
  auto running = running_round({{"maxDuration", 60}});
  EXPECT_EQ(resume_guess_round(running, "tok", 1).size(), 1u);  // not paused: nothing changes
  EXPECT_EQ(running.rounds["tok"].ends_at, kStart + 60'000);
}

// A new limit counts from the start of the round, not from the change. Raising 120 to 300 after 45
// seconds leaves 255 seconds, so the end lies at kStart + 300,000. Lowering it to 30 ends the
// round at once, with the leader as winner. A value that truncates to the old limit, or an update
// without the key, leaves the deadline alone, and zero or a negative value removes it.
TEST(GuessTheNumber, ChangingTheLimitOfARunningRound) {
  struct Case {
    const char* label;
    std::int64_t from;
    Json update;
    std::uint64_t after_ms;
    bool ends;
    // Compared only when the round goes on; a row that ends the round leaves it empty.
    std::optional<std::uint64_t> ends_at;
  };
  const Case cases[] = {
      {"lowered below elapsed", 120, {{"maxDuration", 30}}, 45'000, true, std::nullopt},
      {"raised", 120, {{"maxDuration", 300}}, 45'000, false, kStart + 45'000 + 255'000},
      {"unchanged", 120, {{"maxDuration", 120}}, 45'000, false, kStart + 120'000},
      {"float truncated, same", 120, {{"maxDuration", 120.9}}, 45'000, false, kStart + 120'000},
      {"other keys only", 120, {{"guessMode", "chat"}}, 45'000, false, kStart + 120'000},
      {"removed", 120, {{"maxDuration", 0}}, 45'000, false, std::nullopt},
      {"huge", 120, {{"maxDuration", 1e300}}, 45'000, false,
       kStart + static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())},
      {"negative", 120, {{"maxDuration", -5}}, 45'000, false, std::nullopt},
  };
  for (const Case& c : cases) {
    auto game = running_round({{"maxDuration", c.from}});
    auto out = update_guess_settings(game, "tok", c.update, kStart + c.after_ms);
    const GuessRound& r = game.rounds["tok"];
    if (c.ends) {
      const auto& end = only_end(out);
      EXPECT_EQ(end.reason, "maxDuration") << c.label;
      EXPECT_EQ(end.winner["uniqueId"], "lead") << c.label;
      EXPECT_FALSE(r.active) << c.label;
    } else {
      EXPECT_TRUE(out.empty()) << c.label;
      EXPECT_EQ(r.ends_at, c.ends_at) << c.label;
    }
  }
}

TEST(GuessTheNumber, ChangingTheLimitWhilePausedKeepsTheClockStopped) {
  auto game = running_round({{"maxDuration", 60}});
  pause_guess_round(game, "tok", kStart + 20'000);
  GuessRound& r = game.rounds["tok"];

  // Elapsed time stays frozen at the 20 seconds reached when pausing, so a limit of 30 leaves 10
  // seconds although the clock has moved on by 900.
  EXPECT_TRUE(update_guess_settings(game, "tok", {{"maxDuration", 30}}, kStart + 900'000).empty());
  EXPECT_FALSE(r.ends_at.has_value());
  EXPECT_EQ(r.pause_remaining_ms, 10'000u);

  resume_guess_round(game, "tok", kStart + 1'000'000);
  EXPECT_EQ(r.ends_at, kStart + 1'010'000);

  pause_guess_round(game, "tok", kStart + 1'005'000);
  // The second stretch adds 5 seconds, making 25 elapsed across both. A limit of 20 is already
  // used up, so the round ends while still paused.
  auto out = update_guess_settings(game, "tok", {{"maxDuration", 20}}, kStart + 2'000'000);
  EXPECT_EQ(only_end(out).reason, "maxDuration");
}

// The stored remainder must go along with the limit, or resuming would arm a deadline from it
// again.
TEST(GuessTheNumber, RemovingTheLimitWhilePausedResumesWithoutOne) {
  auto game = running_round({{"maxDuration", 60}});
  pause_guess_round(game, "tok", kStart + 20'000);
  update_guess_settings(game, "tok", {{"maxDuration", 0}}, kStart + 30'000);
  resume_guess_round(game, "tok", kStart + 40'000);
  EXPECT_FALSE(game.rounds["tok"].ends_at.has_value());
  EXPECT_TRUE(game.rounds["tok"].active);
}

// Chat mode reports targetNumber, or 0 when it is absent; otherwise the winner's giftCount is
// converted to a floating-point number, so "17" becomes 17.0. Without a winner the guess is null
// even if a target is set. Comparing text tells 0 from 0.0.
TEST(GuessTheNumber, EndingReportsTheGuessByMode) {
  const std::tuple<const char*, Json, Json, const char*> cases[] = {
      {"chat mode", {{"guessMode", "chat"}, {"targetNumber", 42}}, {{"giftCount", 3}}, "42"},
      {"chat mode, no target", {{"guessMode", "chat"}}, {{"giftCount", 3}}, "0"},
      {"gift mode", {{"guessMode", "gift"}}, {{"giftCount", "17"}}, "17.0"},
      {"no mode", Json::object(), {{"giftCount", 2.5}}, "2.5"},
      {"no winner", {{"guessMode", "chat"}, {"targetNumber", 42}}, nullptr, "null"},
      {"odd winner", Json::object(), Json("someone"), "0.0"},
  };
  for (const auto& [label, settings, winner, guess_text] : cases) {
    auto game = running_round(settings);
    auto out = end_guess_round(game, "tok", "instantWin", winner, 5);
    const auto& end = only_end(out);
    EXPECT_EQ(dump(end.target), guess_text) << label;
    EXPECT_EQ(end.winner, winner) << label;
    EXPECT_EQ(game.rounds["tok"].end_reason, "instantWin") << label;
    // Ending is accepted once; a repeat yields no output, so one round cannot announce two
    // winners.
    EXPECT_TRUE(end_guess_round(game, "tok", "manual", nullptr, 6).empty()) << label;
  }
}

TEST(GuessTheNumber, WinnerIsRememberedForItsNextGift) {
  auto game = running_round(Json::object());
  // The numeric userId is stored as text, and the null username gives way to the nickname. The
  // memory expires 30 seconds after the end: 10,000 + 30,000 = 40,000.
  Json winner = {{"uniqueId", "uq"}, {"userId", 99}, {"username", nullptr}, {"nickname", "Nick"}, {"avatar", "a.png"}};
  end_guess_round(game, "tok", "chatMatch", winner, 10'000);
  const GuessLastWinner& last = game.last_winners.at("tok");
  EXPECT_EQ(last.unique_id, "uq");
  EXPECT_EQ(last.user_id, "99");
  EXPECT_EQ(last.name, "Nick");
  EXPECT_EQ(last.avatar, "a.png");
  EXPECT_EQ(last.expires, 40'000u);

  auto other = running_round(Json::object());
  end_guess_round(other, "tok", "manual", nullptr, 10'000);
  EXPECT_TRUE(other.last_winners.empty());
}

TEST(GuessTheNumber, ManualEndUsesTheLeader) {
  auto game = running_round(Json::object());
  EXPECT_TRUE(end_guess_round_manually(game, "none", 1).empty());
  auto out = end_guess_round_manually(game, "tok", 1);
  EXPECT_EQ(only_end(out).reason, "manual");
  EXPECT_EQ(only_end(out).winner["userId"], "u1");
  EXPECT_TRUE(end_guess_round_manually(game, "tok", 2).empty());
}

TEST(GuessTheNumber, EndEmits) {
  const std::tuple<const char*, Json, const char*> cases[] = {
      {"maxDuration", nullptr, R"({"winner":null,"isMaxDurationEnd":true,"source":"server","guess":null})"},
      {"chatMatch", {{"u", 1}}, R"({"winner":{"u":1},"isMaxDurationEnd":false,"source":"chat","guess":5})"},
      {"instantWin", {{"u", 1}}, R"({"winner":{"u":1},"isMaxDurationEnd":false,"source":"server","guess":5})"},
  };
  for (const auto& [reason, winner, payload] : cases) {
    // Mirrors what ending a round produces: no winner goes with a null target.
    Json target = winner.is_null() ? Json(nullptr) : Json(5);
    auto emits = guess_output_emits(guess::End{"tok", reason, winner, target, 1});
    ASSERT_EQ(emits.size(), 1u);
    EXPECT_EQ(emits[0].preset_token, "tok");
    EXPECT_EQ(emits[0].event, "overlay:winnerAnnouncement");
    EXPECT_EQ(dump(emits[0].payload), payload) << reason;
  }
}

// The host's emit has no preset token to address it, so the token travels inside its payload
// instead.
TEST(GuessTheNumber, WinnerNoticeGoesToPageAndHost) {
  auto emits = guess_output_emits(guess::WinnerNotice{"tok", "srv", "al", "Al", "a.png", "hi", 9});
  ASSERT_EQ(emits.size(), 2u);
  EXPECT_EQ(emits[0].event, "overlay:winnerChat");
  EXPECT_EQ(dump(emits[0].payload),
            R"({"serverId":"srv","username":"al","displayName":"Al","avatar":"a.png","message":"hi","timestamp":9})");
  EXPECT_FALSE(emits[1].preset_token.has_value());
  EXPECT_EQ(emits[1].event, "winner-chat-message");
  EXPECT_EQ(dump(emits[1].payload), R"({"presetToken":"tok","serverId":"srv","username":"al","displayName":"Al",)"
                                    R"("avatar":"a.png","message":"hi","timestamp":9})");
}

// The flag lets coins stand in for a missing or null totalCoins; without it the total is 0.0. A
// missing userId falls back to uniqueId but not to username, hence the empty userId in the last
// row. A null avatar is left out of the entry.
TEST(GuessTheNumber, EntryFromGift) {
  const std::tuple<Json, bool, const char*> cases[] = {
      {{{"userId", "1"}, {"uniqueId", "uq"}, {"nickname", "N"}, {"giftCount", 3}, {"totalCoins", "15"},
        {"avatar", "p"}},
       false,
       R"({"userId":"1","uniqueId":"uq","nickname":"N","username":"N","giftCount":3.0,"totalCoins":15.0,"avatar":"p"})"},
      {{{"userId", nullptr}, {"uniqueId", "uq"}, {"coins", 4}}, true,
       R"({"userId":"uq","uniqueId":"uq","nickname":"uq","username":"uq","giftCount":0.0,"totalCoins":4.0})"},
      {{{"uniqueId", "uq"}, {"coins", 4}}, false,
       R"({"userId":"uq","uniqueId":"uq","nickname":"uq","username":"uq","giftCount":0.0,"totalCoins":0.0})"},
      {{{"username", "us"}, {"giftCount", "x"}, {"totalCoins", nullptr}, {"coins", "2"}, {"avatar", nullptr}}, true,
       R"({"userId":"","uniqueId":"us","nickname":"us","username":"us","giftCount":0.0,"totalCoins":2.0})"},
  };
  for (const auto& [gift, fallback, want] : cases) {
    EXPECT_EQ(dump(guess_entry_from_gift(gift, fallback)), want) << gift.dump();
  }
}

// Text is trimmed and parsed, with unreadable text and "NaN" giving 0, while an overflowing number
// passes through as infinity, so callers must cope with that.
TEST(GuessTheNumber, ToNumber) {
  const std::pair<Json, double> cases[] = {
      {true, 1},          {false, 0},        {12, 12},          {Json(" 2.5 "), 2.5}, {Json("abc"), 0},
      {Json("NaN"), 0},   {nullptr, 0},      {Json::array(), 0}, {Json::object(), 0},
      {Json("1e999"), std::numeric_limits<double>::infinity()},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(guess_to_number(&v), want) << v.dump();
  // A null pointer, as opposed to a JSON null, also counts as 0.
  EXPECT_EQ(guess_to_number(nullptr), 0);
}

TEST(GuessTheNumber, ExtremeClockValuesNeverWrap) {
  const std::uint64_t far = std::numeric_limits<std::uint64_t>::max() - 5;
  auto game = running_round({{"maxDuration", 1e300}});
  pause_guess_round(game, "tok", kStart + 1);
  // The clock is 5 below the largest value and far more than 5 milliseconds remain. The sum must
  // stop at the maximum, since a wrapped deadline would lie in the past.
  resume_guess_round(game, "tok", far);
  EXPECT_EQ(game.rounds["tok"].ends_at, std::numeric_limits<std::uint64_t>::max());
  // A clock that went backwards counts no elapsed time.
  auto back = running_round({{"maxDuration", 60}});
  // Here now is 0 and the start 1,000,000. Unsigned subtraction would wrap to a huge elapsed time,
  // and ends_at minus now would give 1,060,000, more than the whole limit.
  pause_guess_round(back, "tok", 0);
  EXPECT_EQ(back.rounds["tok"].pause_remaining_ms, 60'000u);
}

}  // namespace
}  // namespace cv
