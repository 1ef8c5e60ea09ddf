// Coin Match, a live auction: viewers bid with gifts during a timed match and
// the highest total wins. The overlay server runs the clock and counts bids;
// this engine keeps the standings, pauses, ends matches and builds results.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "games/ordered_map.h"
#include "games/page_emits.h"

namespace cv {

enum class CoinMatchPhase : std::uint8_t { Idle = 0, Active = 1, SnipeDelay = 2, Ending = 3, Ended = 4, TieOvertime = 5 };

std::string_view coin_match_phase_name(CoinMatchPhase phase);

struct CoinMatchParticipant {
  std::optional<std::int64_t> vouches;
  std::string username;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar;
  std::int64_t coins = 0;
  bool operator==(const CoinMatchParticipant&) const = default;
};

struct CoinMatchState {
  std::string preset_token;
  std::string type;  // board type text
  OrderedMap<CoinMatchParticipant> participants;  // by participant id, in order of first bid
  std::optional<std::string> winner;
  std::optional<std::string> current_king;
  Json settings = Json::object();  // "minBid", "tieOvertime", "snipeDelayMaxCount", "webhookEnabled", ...
  std::uint64_t started_at = 0;
  std::uint64_t ended_at = 0;
  std::int64_t total_coins = 0;
  std::int64_t time_left = 0;  // seconds
  std::int64_t snipe_delay_count = 0;
  std::int64_t snipe_delay_remaining = 0;  // seconds
  std::int64_t tie_round = 0;
  bool running = false;
  bool paused = false;
  bool frozen = false;  // bids no longer count
  CoinMatchPhase phase = CoinMatchPhase::Idle;
};

// The records by preset token, and the presets whose record changed (to be
// saved and sent again by the overlay server).
struct CoinMatchBundle {
  std::map<std::string, CoinMatchState, std::less<>> matches;
  std::vector<std::string> changed;
};

struct CoinMatchStanding {
  std::string id;
  std::string username;
  std::int64_t coins = 0;
};

struct CoinMatchStandings {
  std::vector<CoinMatchStanding> tie;  // the leaders, ordered by name, when several share the top
  std::optional<CoinMatchStanding> winner;
  bool is_tie = false;
  bool no_qualified_winner = false;  // bids were made, none reached the minimum
};

struct CoinMatchResultEntry {
  std::string id;
  std::string username;
  std::string display;  // display name, else username
  std::optional<std::string> avatar;
  std::int64_t coins = 0;
};

struct CoinMatchResult {
  std::vector<CoinMatchResultEntry> tied;
  std::vector<CoinMatchResultEntry> top;  // at most 5
  std::optional<CoinMatchResultEntry> winner;
  std::int64_t total_coins = 0;
  std::int64_t min_bid = 0;
  bool is_tie = false;
  bool no_qualified_winner = false;
};

// Bookkeeping the overlay server keeps beside the records.
struct CoinMatchSideState {
  struct PendingEnding {
    bool from_tie_overtime = false;
    std::uint64_t finish_at = 0;
  };
  struct WinnerCard {
    CoinMatchResultEntry winner;
    std::uint64_t card_until = 0;
    std::uint64_t window_until = 0;
    std::int64_t coins = 0;
  };
  std::optional<std::string> streamer_username;
  std::map<std::string, PendingEnding, std::less<>> pending_endings;
  std::map<std::string, WinnerCard, std::less<>> winner_cards;
  std::uint64_t last_tie_overtime_at = 0;
  // Set: the winner card travels only inside the match-end notice.
  // Clear: it also goes out as its own winner-card output.
  bool card_in_notice_only = false;
};

inline constexpr std::uint64_t kCoinMatchEndingDelayMs = 300;
inline constexpr std::uint64_t kCoinMatchCardMs = 3'000;
inline constexpr std::uint64_t kCoinMatchCardKeptMs = 30'000;
inline constexpr std::uint64_t kCoinMatchVouchWindowMs = 303'000;
inline constexpr std::int64_t kCoinMatchMaxTieRounds = 999;
inline constexpr std::size_t kCoinMatchTopCount = 5;

namespace coin_match {
struct FullState {
  std::string token;
  Json settings;
  std::optional<Json> state;  // the coin_match_state_json object
};
struct PresetOnly {
  std::string token;
};
struct Paused {
  std::string token;
};
struct Resumed {
  std::string token;
};
struct State {
  std::string token;
  std::optional<CoinMatchResult> match_result;
  std::int64_t time_left = 0;
  std::int64_t main_time_left = 0;  // 0 during a snipe delay
  std::int64_t snipe_delay_count = 0;
  std::int64_t snipe_delay_remaining = 0;
  std::uint64_t snipe_delay_max_count = 1;
  std::uint64_t server_time = 0;
  bool paused = false;
  CoinMatchPhase phase = CoinMatchPhase::Idle;
};
struct Bid {
  std::string token;
  std::string user_id;
  std::string username;
  std::string unique_id;
  std::string nickname;
  std::string display_name;
  std::optional<std::string> avatar;
  std::optional<std::string> avatar_signed;
  std::optional<std::string> bid_sound_url;
  std::int64_t delta_coins = 0;
  std::int64_t total_coins = 0;
  std::uint64_t timestamp = 0;
  bool qualified_now = false;
};
struct Result {
  std::string token;
  CoinMatchResult result;
  std::uint64_t timestamp = 0;
};
struct TieOvertime {
  std::string token;
  std::vector<CoinMatchStanding> tied;
  std::int64_t seconds = 0;
  std::int64_t round = 0;
  std::int64_t tied_coins = 0;
};
using ChatLine = WinnerChatLine;
struct PointsAwarded {
  std::string token;
  std::string username;
  std::string nickname;
  std::string avatar;
  std::int64_t points_awarded = 0;
};
struct WinnerCard {
  std::string token;
  std::string winner_username;
  std::string winner_display;
  std::string card_expires_at;    // ISO time
  std::string window_expires_at;  // ISO time
  std::string match_id;
  std::uint64_t card_duration_ms = kCoinMatchCardMs;
  std::uint64_t window_duration_ms = kCoinMatchVouchWindowMs;
};
// Performed by the overlay server's runner: no emits.
struct ChatVouchRequest {
  std::string streamer_username;
  std::string chatter_user_id;
  std::string chatter_username;
  std::optional<std::string> chatter_nickname;
  std::optional<std::string> chatter_avatar;
  std::string comment;
};
struct VouchCountsRequest {
  std::string token;
  std::string participant_key;
  std::string username;
};
struct NotifyMatchEnd {
  std::string token;
  Json end_record;
  std::optional<WinnerCard> card;
  bool send = false;
};
struct DispatchWebhook {
  std::string token;
  Json request;
};
}  // namespace coin_match

using CoinMatchOutput =
    std::variant<coin_match::FullState, coin_match::PresetOnly, coin_match::Paused, coin_match::Resumed,
                 coin_match::State, coin_match::Bid, coin_match::Result, coin_match::TieOvertime,
                 coin_match::ChatLine, coin_match::PointsAwarded, coin_match::WinnerCard,
                 coin_match::ChatVouchRequest, coin_match::VouchCountsRequest, coin_match::NotifyMatchEnd,
                 coin_match::DispatchWebhook>;
using CoinMatchOutputs = std::vector<CoinMatchOutput>;

// The minimum bid of the settings; 0 when there is none (1 or less counts as none).
std::int64_t coin_match_min_bid(const Json& settings);

// True when `a` sorts before `b`: '_' then '.' then digits then lower-case
// letters then everything else by code point; a prefix comes first.
bool compare_usernames(std::string_view a, std::string_view b);

CoinMatchStandings rank_coin_match_participants(std::vector<CoinMatchStanding> entries);
CoinMatchStandings coin_match_standings(const CoinMatchBundle& bundle, std::string_view token);

CoinMatchOutputs pause_coin_match(CoinMatchBundle& bundle, std::string_view token, std::uint64_t now);
CoinMatchOutputs resume_coin_match(CoinMatchBundle& bundle, std::string_view token, std::uint64_t now);

// The clock has run out and the standings are decided: finish shortly.
void begin_coin_match_ending(CoinMatchSideState& side, CoinMatchBundle& bundle, std::string_view token,
                             std::uint64_t now);
// Ends the match, or starts a tie overtime round when the settings ask for one.
CoinMatchOutputs finish_coin_match(CoinMatchSideState& side, CoinMatchBundle& bundle, std::string_view token,
                                   std::uint64_t now, bool manual);
CoinMatchOutputs end_coin_match_manually(CoinMatchSideState& side, CoinMatchBundle& bundle, std::string_view token,
                                         std::uint64_t now);

std::optional<CoinMatchOutput> coin_match_state_output(const CoinMatchBundle& bundle, std::string_view token,
                                                       std::optional<CoinMatchResult> result, std::uint64_t now);
std::optional<Json> coin_match_state_json(const CoinMatchBundle& bundle, std::string_view token);

// What the preset listing reads of the overlay server's board records.
struct BoardRecord {
  std::string preset_token;
  std::string game_type;
  bool enabled = false;
};

// The tokens of the enabled Coin Match boards, in the order given.
std::vector<std::string> coin_match_preset_tokens(std::span<const BoardRecord> boards);

}  // namespace cv
