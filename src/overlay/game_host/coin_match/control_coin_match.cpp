// Game controls of Coin Match: the records and their changed list beside the
// local overlay bookkeeping (pending endings, winner cards, qualified
// bidders, vouch keywords). Never waits.
#include <algorithm>
#include <utility>

#include "common/ascii_text.h"
#include "common/lenient_json.h"
#include "common/saturating.h"
#include "common/text.h"
#include "overlay/game_host/commands/control_games.h"

namespace cv::overlay::game {

namespace {

constexpr std::string_view kCoinMatchType = "COIN_MATCH";
constexpr std::string_view kDefaultVouchKeyword = "vouch";
// The limits are in bytes, which equal letters because only ASCII letters are let through.
constexpr std::size_t kVouchKeywordMinBytes = 2;
constexpr std::size_t kVouchKeywordMaxBytes = 32;

// `set_timer` and `update_settings` leave such a match alone, while `add_time` brings it back to
// play.
bool closing(const CoinMatchState& m) { return m.phase == CoinMatchPhase::Ending || m.phase == CoinMatchPhase::Ended; }

// The match clock of "countdown": a non-negative JSON integer, else 0.
std::int64_t countdown_seconds(const Json& settings) {
  // 90 gives 90, while -5, 90.5 and the string "90" give 0.
  const Json* v = lenient::member(settings, "countdown");
  if (!v || !v->is_number_integer()) return 0;
  // Unsigned values take their own path so that one beyond the signed range isn't read as
  // negative.
  if (v->is_number_unsigned()) return sat::to_i64(v->get<std::uint64_t>());
  return std::max<std::int64_t>(0, v->get<std::int64_t>());
}

template <typename Map>
void forget(Map& map, std::string_view token) {
  // Erases through the iterator because a standard map's `erase` takes no string_view key before
  // C++23.
  if (auto it = map.find(token); it != map.end()) map.erase(it);
}

// Running matches of the Coin Match type: the ones the batch controls reach.
std::vector<std::string> running_coin_matches(const CoinMatchBundle& bundle) {
  // The tokens are copied out, so an operation may change the matches while the list is walked.
  std::vector<std::string> tokens;
  for (const auto& [token, m] : bundle.matches) {
    if (m.running && m.type == kCoinMatchType) tokens.push_back(token);
  }
  return tokens;
}

// Takes a picture of the state as it is now, so call it after the match's fields are set.
coin_match::FullState started(const CoinMatchBundle& bundle, std::string_view token, const Json& settings) {
  return coin_match::FullState{std::string(token), settings, coin_match_state_json(bundle, token)};
}

CoinMatchOutputs start(CoinMatchBundle& bundle, LocalOverlayState& local, const ControlFrame& f) {
  // An ending still pending from the preset's last match must not carry over into the new one; its
  // card and qualified bidders go for the same reason.
  forget(local.coin.pending_endings, f.token);
  forget(local.coin.winner_cards, f.token);
  forget(local.qualified_bidders, f.token);
  local.coin_match_started_at = f.now;
  // An existing record is reused and keeps its token and type; only a new one gets them here. The
  // fields of play below are set either way, so nothing of the last round shows.
  auto [it, created] = bundle.matches.try_emplace(std::string(f.token));
  CoinMatchState& m = it->second;
  if (created) {
    m.preset_token = std::string(f.token);
    m.type = std::string(kCoinMatchType);
  }
  m.settings = f.settings;
  m.time_left = countdown_seconds(f.settings);
  m.snipe_delay_count = 0;
  m.snipe_delay_remaining = 0;
  m.tie_round = 0;
  m.total_coins = 0;
  m.running = true;
  m.paused = false;
  m.frozen = false;
  m.phase = CoinMatchPhase::Active;
  m.started_at = f.now;
  m.ended_at = 0;
  m.winner.reset();
  m.participants = {};
  bundle.changed.push_back(std::string(f.token));
  return {started(bundle, f.token, f.settings)};
}

CoinMatchOutputs reset(CoinMatchBundle& bundle, LocalOverlayState& local, const ControlFrame& f) {
  forget(local.coin.pending_endings, f.token);
  forget(local.qualified_bidders, f.token);
  // The record and its settings stay, only the play is cleared. The output below is returned even
  // for a preset without a match.
  if (auto it = bundle.matches.find(f.token); it != bundle.matches.end()) {
    CoinMatchState& m = it->second;
    m.time_left = 0;
    m.running = false;
    m.paused = false;
    m.frozen = false;
    m.phase = CoinMatchPhase::Idle;
    m.winner.reset();
    m.ended_at = 0;
    m.participants = {};
    m.snipe_delay_count = 0;
    m.snipe_delay_remaining = 0;
    m.tie_round = 0;
    bundle.changed.push_back(std::string(f.token));
  }
  return {coin_match::PresetOnly{std::string(f.token)}};
}

// Only a restart of an ended match has outputs; every other case changes the
// clock quietly and leaves the state push to the changed list.
CoinMatchOutputs add_time(CoinMatchBundle& bundle, LocalOverlayState& local, const ControlFrame& f) {
  auto it = bundle.matches.find(f.token);
  if (it == bundle.matches.end()) return {};
  CoinMatchState& m = it->second;
  // Has to run before the switch, which moves the match out of the phase tested here.
  if (closing(m)) forget(local.coin.pending_endings, f.token);
  CoinMatchOutputs out;
  switch (m.phase) {
    case CoinMatchPhase::Idle:
      break;
    case CoinMatchPhase::Ending:
      // More time reopens a match that is about to end, which then gets its seconds like an active
      // one.
      m.phase = CoinMatchPhase::Active;
      [[fallthrough]];
    case CoinMatchPhase::Active:
    case CoinMatchPhase::TieOvertime:
      // Seconds may be negative: 10 left and -25 gives 0, not -15.
      m.time_left = std::max<std::int64_t>(0, sat::add(m.time_left, f.seconds));
      m.frozen = false;
      break;
    case CoinMatchPhase::SnipeDelay:
      // Both clocks move, so the main time agrees with the longer or shorter delay.
      m.snipe_delay_remaining = std::max<std::int64_t>(0, sat::add(m.snipe_delay_remaining, f.seconds));
      m.time_left = std::max<std::int64_t>(0, sat::add(m.time_left, f.seconds));
      break;
    case CoinMatchPhase::Ended:
      m.running = true;
      m.frozen = false;
      m.phase = CoinMatchPhase::Active;
      // The clock starts from the given seconds alone, as the time of the ended match no longer
      // counts. Participants and their coins stay, so bidding goes on from the old totals.
      m.time_left = std::max<std::int64_t>(f.seconds, 0);
      m.ended_at = 0;
      m.snipe_delay_count = 0;
      m.snipe_delay_remaining = 0;
      m.tie_round = 0;
      m.winner.reset();
      local.coin_match_started_at = f.now;
      // Built after all the fields above, since both outputs show the match as running again.
      if (!m.settings.is_null()) out.push_back(started(bundle, f.token, m.settings));
      if (auto state = coin_match_state_output(bundle, f.token, std::nullopt, f.now)) out.push_back(std::move(*state));
      break;
  }
  bundle.changed.push_back(std::string(f.token));
  return out;
}

void set_timer(CoinMatchBundle& bundle, const ControlFrame& f) {
  auto it = bundle.matches.find(f.token);
  if (it == bundle.matches.end() || closing(it->second)) return;
  // Replaces the time instead of adding to it. A match that isn't running keeps its time and only
  // gets a state push.
  if (it->second.running) it->second.time_left = std::max<std::int64_t>(f.seconds, 0);
  bundle.changed.push_back(std::string(f.token));
}

void update_settings(CoinMatchBundle& bundle, const ControlFrame& f) {
  auto it = bundle.matches.find(f.token);
  if (it == bundle.matches.end() || closing(it->second)) return;
  Json& settings = it->second.settings;
  if (settings.is_object() && f.settings.is_object()) {
    // Merges the top level only: members not given keep their value, and a nested object is
    // replaced whole. The running clock isn't touched, even by a new "countdown".
    for (auto member = f.settings.begin(); member != f.settings.end(); ++member) settings[member.key()] = member.value();
  }
  bundle.changed.push_back(std::string(f.token));
}

// Runs `op` on each running match and joins the outputs in the order of the tokens.
CoinMatchOutputs for_running(CoinMatchBundle& bundle, auto op) {
  CoinMatchOutputs out;
  for (const std::string& token : running_coin_matches(bundle)) {
    for (auto& item : op(token)) out.push_back(std::move(item));
  }
  return out;
}

// Only a to z is allowed because `message_carries_vouch` strips other characters from the ends of
// a word; a keyword like "ok1" could never match there.
bool is_keyword_text(std::string_view word) {
  if (word.size() < kVouchKeywordMinBytes || word.size() > kVouchKeywordMaxBytes) return false;
  return std::all_of(word.begin(), word.end(), ascii::is_lower);
}

}  // namespace

// Words are trimmed, lowered and kept once: "Legit", " LEGIT " and "ok1" give "vouch", "legit".
// The default goes first unless it was given, in which case it keeps its place. The list is
// therefore never empty.
std::vector<std::string> vouch_keywords_from(const Json& args) {
  std::vector<std::string> keywords;
  const Json* given = lenient::member(args, "keywords");
  if (given && given->is_array()) {
    std::size_t cursor = 0;
    while (auto text = lenient::next_text(*given, cursor)) {
      std::string word = ascii::lowered(trim_unicode(*text));
      if (is_keyword_text(word) && std::find(keywords.begin(), keywords.end(), word) == keywords.end()) {
        keywords.push_back(std::move(word));
      }
    }
  }
  if (std::find(keywords.begin(), keywords.end(), kDefaultVouchKeyword) == keywords.end()) {
    keywords.insert(keywords.begin(), std::string(kDefaultVouchKeyword));
  }
  return keywords;
}

// An unknown method changes nothing and returns no outputs. The timer and settings controls return
// none either; their effect reaches the pages through the changed list.
CoinMatchOutputs coin_match_control(CoinMatchBundle& bundle, LocalOverlayState& local, const ControlFrame& f) {
  const std::string_view method = f.method;
  if (method == "startMatch") return start(bundle, local, f);
  if (method == "pauseMatch") return pause_coin_match(bundle, f.token, f.now);
  if (method == "resumeMatch") return resume_coin_match(bundle, f.token, f.now);
  if (method == "endMatch") return end_coin_match_manually(local.coin, bundle, f.token, f.now);
  if (is_reset_method(method)) return reset(bundle, local, f);
  if (method == "addTime") return add_time(bundle, local, f);
  if (method == "setTimer") {
    set_timer(bundle, f);
  } else if (method == "endAll") {
    return for_running(bundle, [&](const std::string& t) { return end_coin_match_manually(local.coin, bundle, t, f.now); });
  } else if (method == "pauseAll") {
    return for_running(bundle, [&](const std::string& t) { return pause_coin_match(bundle, t, f.now); });
  } else if (method == "resumeAll") {
    return for_running(bundle, [&](const std::string& t) { return resume_coin_match(bundle, t, f.now); });
  } else if (method == "updateSettings") {
    update_settings(bundle, f);
  } else if (method == "setVouchKeywords") {
    // Replaces the whole list, so words from an earlier call are gone unless they are sent again.
    local.chat_vouch_keywords = vouch_keywords_from(f.args);
  }
  return {};
}

}  // namespace cv::overlay::game
