/*
 * Builds the card JSON from the profile in the state and emits it to one fixed room, and rations
 * page reloads with a sliding window of timestamps per preset. The reload push first prunes the
 * shared marks, then drops the preset's expired ones, and only then decides whether to send. The
 * clock-free overloads read the game clock and pass it on. The two settings readers touch no
 * state.
 */
#include "overlay/game_host/connect/profile_card.h"

#include <algorithm>
#include <limits>

#include "common/clock.h"
#include "games/page_events.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kCardRoom = "tiktokcard";

// An empty list yields 0, so a preset without marks sorts as the oldest when room is made.
std::uint64_t newest(const std::vector<std::uint64_t>& marks) {
  return marks.empty() ? 0 : *std::max_element(marks.begin(), marks.end());
}

// A mark later than now counts as age 0: the min keeps the unsigned subtraction from wrapping to a
// huge age.
bool stale(const std::vector<std::uint64_t>& marks, std::uint64_t now) {
  return marks.empty() || now - std::min(now, newest(marks)) >= kReloadWindowMs;
}

void prune_reload_marks(ByKey<std::vector<std::uint64_t>>& marks, std::uint64_t now) {
  if (marks.size() <= kReloadPruneAbove) return;
  std::erase_if(marks, [now](const auto& entry) { return stale(entry.second, now); });
  // Fresh presets beyond the cap: the one reloaded longest ago goes first.
  while (marks.size() > kReloadPresetsCap) {
    // Each eviction scans the whole map again, which is bearable because it happens only when over
    // 4096 presets are still fresh.
    auto oldest = std::min_element(marks.begin(), marks.end(),
                                   [](const auto& a, const auto& b) { return newest(a.second) < newest(b.second); });
    marks.erase(oldest);
  }
}

}  // namespace

Json profile_card_json(const ProfileCard& card, std::uint64_t now) {
  // Signed, so an update stamped after now gives a negative age and still counts as recent.
  const auto age = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(card.updated_at);
  const bool live = card.has_data && card.updated_at >= 1 && age <= kCardLiveWindowMs;
  Json out = Json::object();
  out["username"] = card.unique_id;
  out["nickname"] = card.nickname;
  out["profilePictureUrl"] = card.avatar_url;
  out["verified"] = card.verified;
  out["followerCount"] = card.follower_count;
  out["followingCount"] = card.following_count;
  out["viewerCount"] = card.viewer_count;
  out["likeCount"] = card.like_count;
  out["streamTitle"] = "";
  out["isLive"] = live;
  out["timestamp"] = now;
  out["lastFollower"] = card.last_follower ? *card.last_follower : Json(nullptr);
  return out;
}

Json profile_card_json(OverlayServerState& state) {
  ProfileCard card = state.profile_card;
  return profile_card_json(card, game_now(state));
}

asio::awaitable<void> emit_tiktok_card_snapshot(OverlayServerState& state) {
  Json card = profile_card_json(state);
  co_await state.pages->emit_room(std::string(kCardRoom), std::string(game_events::kProfileCardSnapshot), std::move(card));
}

bool push_overlay_reload(OverlayServerState& state, const std::string& socket_id, std::string_view token,
                         std::uint64_t now) {
  {
    auto& marks = state.overlay_reload_marks;
    // Must run before the reference below is taken, since pruning may erase this very preset's
    // entry.
    prune_reload_marks(marks, now);
    auto& list = marks[std::string(token)];
    // With marks at 0, 100000, 200000 and 300000, a push at 500000 is refused; at 600000 the first
    // mark is exactly one window old and drops out, so a push goes through.
    std::erase_if(list, [now](std::uint64_t at) { return now - std::min(now, at) >= kReloadWindowMs; });
    // A refused push leaves no mark, so repeated tries don't lengthen the wait.
    if (list.size() >= kReloadsPerWindow) return false;
    list.push_back(now);
  }
  state.pages->emit_socket(socket_id, std::string(game_events::kSrServerPicks), Json{{"enabled", true}});
  state.pages->emit_socket(socket_id, std::string(game_events::kOverlayReload), Json{{"reason", "update"}});
  return true;
}

bool push_overlay_reload(OverlayServerState& state, const std::string& socket_id, std::string_view token) {
  return push_overlay_reload(state, socket_id, token, game_now(state));
}

Json settings_without_countdown(const Json& settings) {
  Json copy = settings;
  // Erasing by key throws on JSON that isn't an object, so other values are returned as they came.
  if (copy.is_object()) copy.erase("countdown");
  return copy;
}

bool json_truthy(const Json* value) {
  if (!value) return false;
  switch (value->type()) {
    case Json::value_t::boolean:
      return value->get<bool>();
    case Json::value_t::number_integer:
      return value->get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value->get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value->get<double>() != 0;
    case Json::value_t::string:
      return !value->get_ref<const std::string&>().empty();
    default:
      return false;
  }
}

}  // namespace cv::overlay::game
