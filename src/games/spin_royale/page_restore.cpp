/*
 * Builds what a wheel page is given back, working on copies so the stored sync stays as it was.
 * With a match, the stored document is filled out and overlaid with the match's clock and flags.
 * Without one, only a tracked, idle, non-empty wheel that the guard isn't holding is returned,
 * along with the rules found in its gameState. The unrestorable check runs the same builder, so
 * the two cannot disagree.
 */
#include "games/spin_royale/page_restore.h"

#include <algorithm>

#include "common/lenient_json.h"
#include "games/spin_royale/coerce.h"
#include "games/spin_royale/guard_round.h"
#include "games/spin_royale/sync_doc.h"

namespace cv {
namespace {

constexpr std::string_view kRuleFlags[] = {"isEliminationMode", "isMultipleMode", "isProportional", "inverseMode"};
constexpr std::string_view kRuleNumbers[] = {"maxEntriesPerPlayer", "maxTotalPlayers"};

// The stored document as a page restores it: a players array, the restored
// mark, the time now and a gameState object.
Json hydrated(const Json* stored, std::uint64_t now) {
  Json doc = stored && stored->is_object() ? *stored : Json::object();
  if (!doc.contains("players") || !doc["players"].is_array()) doc["players"] = Json::array();
  doc["hydrated"] = true;
  doc["timestamp"] = now;
  if (!doc.contains("gameState") || !doc["gameState"].is_object()) doc["gameState"] = Json::object();
  return doc;
}

std::optional<bool> bool_member(const Json& object, std::string_view key) {
  const Json* v = lenient::member(object, key);
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

void lay_match_over(const SpinRoyaleState& state, std::string_view token, const SrMatch& m, Json& doc) {
  Json& game = doc["gameState"];
  const SrGuardRecord* r = sr_find_guard(state, token);
  // Once the result has been seen, the extra slots of the guard's pick go to the page as pending
  // cuts, so a reload in between does not lose them.
  if (sr_guard_active(state, token) && r && r->pick && r->pick->result_seen && !r->pick->extras.empty()) {
    Json cuts = Json::array();
    for (const auto& [user, slot] : r->pick->extras) cuts.push_back(slot);
    game["pendingExtraCutSliceIds"] = std::move(cuts);
  }
  const std::int64_t clock = std::max<std::int64_t>(m.time_left, 0);
  if (m.is_active) {
    game["isRunning"] = true;
    game["isPaused"] = m.is_paused;
    game["timeLeft"] = clock;
    return;
  }
  // Read before isPaused and isRunning are filled in below, so the phase comes from the values the
  // page stored.
  const int phase = sr_sync_phase(doc);
  const bool round_on = phase == kSrPhaseRunning || phase == kSrPhasePaused;
  const std::optional<bool> page = bool_member(game, "isPaused");
  const SrPreset* preset = sr_find_preset(state, token);
  // For an inactive match, the preset's own pause state wins while a round is on. Otherwise a page
  // value of true stands, and a missing one takes the match's. A page value of false with the
  // match paused becomes true in a running or paused round, but stays false in an idle one.
  if (preset && preset->pause_state && round_on) {
    game["isPaused"] = *preset->pause_state;
  } else if (page ? *page : m.is_paused) {
    game["isPaused"] = true;
  } else {
    game["isPaused"] = round_on && m.is_paused;
  }
  // Values the page stored with the right type are kept; the match only fills the gaps.
  if (!bool_member(game, "isRunning")) game["isRunning"] = false;
  if (const Json* left = lenient::member(game, "timeLeft"); !left || !left->is_number()) game["timeLeft"] = clock;
}

// The round's mode rules as the page had them, or null.
Json active_rules(const Json& doc) {
  const Json* rules = lenient::member(lenient::member(doc, "gameState"), "activeRules");
  Json out = Json::object();
  for (std::string_view key : kRuleFlags) {
    if (const Json* v = lenient::member(rules, key); v && v->is_boolean()) out[std::string(key)] = *v;
  }
  for (std::string_view key : kRuleNumbers) {
    if (const Json* v = lenient::member(rules, key); v && v->is_number()) out[std::string(key)] = *v;
  }
  return out.empty() ? Json(nullptr) : out;
}

}  // namespace

std::optional<std::pair<Json, Json>> sr_write_game_state(const SpinRoyaleState& state, std::string_view token,
                                                         std::uint64_t now) {
  const Json* stored = sr_stored_sync(state, token);
  if (const SrMatch* m = sr_find_match(state, token)) {
    // Without settings to apply, nothing is restored, even if a roster is stored.
    if (!m->settings.is_object()) return std::nullopt;
    Json doc = hydrated(stored, now);
    lay_match_over(state, token, *m, doc);
    return std::pair{m->settings, std::move(doc)};
  }
  // The test for a stored sync has to come first: the preset is dereferenced on the strength of
  // it.
  if (!stored || !sr_find_preset(state, token)->tracked || sr_guard_holding(state, token, now)) return std::nullopt;
  if (sr_sync_is_empty(*stored) || sr_sync_phase(*stored) != kSrPhaseIdle) return std::nullopt;
  Json doc = hydrated(stored, now);
  doc["gameState"]["isRunning"] = false;
  doc["gameState"]["isPaused"] = false;
  return std::pair{active_rules(*stored), std::move(doc)};
}

bool sr_idle_sync_unrestorable(const SpinRoyaleState& state, std::string_view token, std::uint64_t now) {
  const Json* stored = sr_stored_sync(state, token);
  return stored && !sr_sync_is_empty(*stored) && sr_sync_phase(*stored) == kSrPhaseIdle &&
         !sr_write_game_state(state, token, now);
}

}  // namespace cv
