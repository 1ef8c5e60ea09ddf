/*
 * Handles the timing and ending of guessing rounds, one per preset token. Callers pass in the
 * current time; the functions change the round and return outputs, which the visitor turns into
 * emits. Two fields carry the clock: `started_at`, from which elapsed time is measured, and
 * `ends_at`, which pausing clears. Pausing stores the time left, resuming rebuilds both fields
 * from it, and a changed limit adjusts whichever form is in use. Manual ends and limits already
 * used up both go through end_guess_round.
 */
#include "games/guess_the_number.h"

#include <cmath>

#include "common/lenient_json.h"
#include "common/saturating.h"
#include "games/game_json.h"
#include "common/lenient_js.h"
#include "games/page_events.h"

namespace cv {

namespace {

GuessRound* find_round(GuessTheNumber& game, std::string_view token) {
  auto it = game.rounds.find(token);
  return it == game.rounds.end() ? nullptr : &it->second;
}

// In seconds; resuming and settings changes treat zero or less as no limit.
std::int64_t max_duration(const GuessRound& r) {
  return lenient::i64_or(r.settings, "maxDuration", lenient::Int::Setting);
}

std::uint64_t limit_ms(std::int64_t seconds) { return sat::to_u64(sat::mul(seconds, 1000)); }

struct EmitVisitor {
  GameEmits& out;

  void operator()(const guess::Start& s) const { append_start_emits(s.token, s.settings, out); }
  void operator()(const guess::End& e) const {
    Json payload = json_object(json_member("winner", e.winner),
                               json_member("isMaxDurationEnd", e.reason == "maxDuration"),
                               json_member("source", e.reason == "chatMatch" ? "chat" : "server"),
                               json_member("guess", e.target));
    out.push_back(game_emit_preset(e.token, game_events::kWinnerAnnouncement, std::move(payload)));
  }
  void operator()(const guess::Command& c) const { out.push_back(page_command_emit(c.token, c.name)); }
  void operator()(const guess::WinnerNotice& n) const { append_winner_chat_emits(n, out); }
};

}  // namespace

// The command goes out even without an active round. The guard covers only the state, so a second
// pause can't overwrite the stored remainder.
GuessOutputs pause_guess_round(GuessTheNumber& game, std::string_view token, std::uint64_t now) {
  GuessRound* r = find_round(game, token);
  if (r && r->active && !r->paused) {
    r->paused = true;
    // With a limit of 60 s, a start at 10000 and a pause at 25000, 60000 - 15000 leaves 45000 ms.
    if (r->ends_at) {
      r->ends_at.reset();
      r->pause_remaining_ms = sat::sub_floor0(limit_ms(max_duration(*r)), sat::sub_floor0(now, r->started_at));
    }
  }
  return {guess::Command{std::string(token), "pause"}};
}

GuessOutputs resume_guess_round(GuessTheNumber& game, std::string_view token, std::uint64_t now) {
  GuessRound* r = find_round(game, token);
  if (r && r->active && r->paused) {
    r->paused = false;
    std::int64_t max = max_duration(*r);
    if (r->pause_remaining_ms && *r->pause_remaining_ms != 0 && max > 0) {
      std::uint64_t remaining = *r->pause_remaining_ms;
      // The start moves forward so that the pause doesn't count as elapsed time. Resuming at
      // 100000 with 45000 of 60000 ms left gives a start of 85000 and an end at 145000.
      r->started_at = sat::sub_floor0(now, sat::sub_floor0(limit_ms(max), remaining));
      r->ends_at = sat::add(now, remaining);
    }
    r->pause_remaining_ms.reset();
  }
  return {guess::Command{std::string(token), "resume"}};
}

GuessOutputs update_guess_settings(GuessTheNumber& game, std::string_view token, const Json& settings,
                                   std::uint64_t now) {
  GuessRound* r = find_round(game, token);
  if (!r) return {};
  // Read before the merge, because a paused round's elapsed time is worked out from the limit its
  // remainder was taken from.
  const std::int64_t old_max = max_duration(*r);
  // A shallow merge: keys not named keep their value, and a nested object is replaced whole.
  if (r->settings.is_object() && settings.is_object()) {
    for (auto it = settings.begin(); it != settings.end(); ++it) r->settings[it.key()] = it.value();
  }
  const std::int64_t new_max = max_duration(*r);
  if (!lenient::member(settings, "maxDuration") || new_max == old_max || !r->active) return {};

  if (r->paused) {
    // A paused round keeps its clock stopped: the new limit goes into the
    // kept remainder, which resuming turns back into an end time.
    if (new_max <= 0) {
      r->pause_remaining_ms.reset();
      return {};
    }
    std::uint64_t elapsed = r->pause_remaining_ms
                                ? sat::sub_floor0(limit_ms(old_max), *r->pause_remaining_ms)
                                : sat::sub_floor0(now, r->started_at);
    // With 15000 ms elapsed, a new limit of 30 s leaves 15000 ms, while one of 10 s is used up and
    // ends the round with its leader as winner. The test also keeps the subtraction below from
    // wrapping.
    if (elapsed >= limit_ms(new_max)) return end_guess_round(game, token, "maxDuration", r->leader, now);
    r->pause_remaining_ms = limit_ms(new_max) - elapsed;
    return {};
  }

  // A running round is measured from its start again, so time already played counts against the
  // new limit.
  r->ends_at.reset();
  if (new_max > 0) {
    std::uint64_t elapsed = sat::sub_floor0(now, r->started_at);
    if (elapsed >= limit_ms(new_max)) return end_guess_round(game, token, "maxDuration", r->leader, now);
    r->ends_at = sat::add(now, limit_ms(new_max) - elapsed);
  }
  return {};
}

std::optional<std::pair<Json, bool>> guess_settings_snapshot(const GuessTheNumber& game, std::string_view token) {
  auto it = game.rounds.find(token);
  if (it == game.rounds.end()) return std::nullopt;
  return std::pair<Json, bool>{it->second.settings, it->second.active};
}

// An unknown or inactive round yields nothing, so ending a round twice gives one output. `winner`
// is a copy, so passing the round's own leader leaves the leader in place.
GuessOutputs end_guess_round(GuessTheNumber& game, std::string_view token, std::string_view reason, Json winner,
                             std::uint64_t now) {
  GuessRound* r = find_round(game, token);
  if (!r || !r->active) return {};

  Json target;
  // The number to show is the target setting in chat mode and otherwise the winner's gift count;
  // without a winner it stays null.
  if (!winner.is_null()) {
    const Json* mode = lenient::member(r->settings, "guessMode");
    if (mode && mode->is_string() && mode->get_ref<const std::string&>() == "chat") {
      target = lenient::i64_or(r->settings, "targetNumber", lenient::Int::Setting);
    } else {
      target = guess_to_number(lenient::member(winner, "giftCount"));
    }
  }

  r->ends_at.reset();
  r->active = false;
  r->ended_at = now;
  r->end_reason = std::string(reason);
  r->winner = winner;

  // One winner is remembered per preset: a newer one replaces the last, with its own 30 s.
  if (!winner.is_null()) {
    GuessLastWinner last;
    last.unique_id = sr_json_text(lenient::member(winner, "uniqueId"));
    last.user_id = sr_json_text(lenient::member(winner, "userId"));
    last.name = sr_json_text(lenient::first_non_null(winner, {"username", "nickname", "uniqueId"}));
    if (const Json* avatar = lenient::member(winner, "avatar"); avatar && avatar->is_string()) {
      last.avatar = avatar->get<std::string>();
    }
    last.expires = sat::add(now, kGuessWinnerMemoryMs);
    game.last_winners.insert_or_assign(std::string(token), std::move(last));
  }

  return {guess::End{std::string(token), std::string(reason), std::move(winner), std::move(target), now}};
}

GuessOutputs end_guess_round_manually(GuessTheNumber& game, std::string_view token, std::uint64_t now) {
  GuessRound* r = find_round(game, token);
  // Needed here too, as `r->leader` is read before end_guess_round makes its own check.
  if (!r || !r->active) return {};
  return end_guess_round(game, token, "manual", r->leader, now);
}

// Absent values, null, arrays, objects, unreadable text and the text "nan" all count as 0; " 12 "
// gives 12.
double guess_to_number(const Json* v) {
  if (v == nullptr) return 0;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    double d = parse_float_text(js_trim(v->get_ref<const std::string&>())).value_or(0);
    return std::isnan(d) ? 0 : d;
  }
  return 0;
}

Json guess_entry_from_gift(const Json& gift, bool coins_fallback) {
  std::string unique_id = sr_json_text(lenient::first_non_null(gift, {"uniqueId", "username"}));
  const Json* name_value = lenient::first_non_null(gift, {"nickname", "username"});
  std::string name = name_value ? sr_json_text(name_value) : unique_id;
  const Json* coins =
      coins_fallback ? lenient::first_non_null(gift, {"totalCoins", "coins"}) : lenient::member(gift, "totalCoins");
  // Members are built in argument order, so `nickname` copies the name before `username` moves it
  // away; the other order could leave the nickname empty.
  return json_object(json_member("userId", sr_json_text(lenient::first_non_null(gift, {"userId", "uniqueId"}))),
                     json_member("uniqueId", std::move(unique_id)),
                     json_member("nickname", name),
                     json_member("username", std::move(name)),
                     json_member("giftCount", guess_to_number(lenient::member(gift, "giftCount"))),
                     json_member("totalCoins", guess_to_number(coins)),
                     json_member_if("avatar", lenient::first_non_null(gift, {"avatar"})));
}

GameEmits guess_output_emits(const GuessOutput& item) { return visit_emits<EmitVisitor>(item); }

GameEmits guess_output_emits(const GuessOutputs& items) { return visit_emits<EmitVisitor>(items); }

}  // namespace cv
