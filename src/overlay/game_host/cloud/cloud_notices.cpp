/*
 * Turns a named cloud notice into events for overlay pages. take_cloud_notice picks the handler by
 * name: vouch notices go through deliver_notice, which walks the audience table and passes the
 * payload on unchanged, while the popup and the alert are rebuilt field by field before they go to
 * the connected presets. A received vouch can also produce a reputation event, sent before the
 * notice itself. The handlers keep no state of their own; they read the game state for the clock,
 * recent chat vouchers and open preset windows.
 */
#include "overlay/game_host/cloud/cloud_notices.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/ascii_text.h"
#include "common/clock.h"
#include "common/lenient_json.h"
#include "common/saturating.h"
#include "common/text.h"
#include "overlay/game_host/cloud/cloud_requests.h"
#include "overlay/game_host/live/live_fields.h"
#include "overlay/game_host/page_way/host_send.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kVouchReceived = "vouchReceived";
constexpr std::string_view kVouchAvailable = "vouchAvailable";
constexpr std::string_view kAdminPopup = "admin:popup";
constexpr std::string_view kScammerAlert = "scammerAlert:sound";
constexpr std::string_view kReputationEvent = "reputation";

constexpr std::size_t kPopupChars = 200;
// A requested duration is held in this range: 500 becomes 2000 and 60000 becomes 30000. A missing
// one takes the default below.
constexpr std::int64_t kPopupMinMs = 2'000;
constexpr std::int64_t kPopupMaxMs = 30'000;
constexpr std::int64_t kPopupDefaultMs = 8'000;
constexpr std::size_t kAlertChars = 300;
constexpr std::size_t kVoiceChars = 64;
constexpr std::string_view kDefaultVoice = "en-US-AriaNeural";

// Who sees a vouch notice, in this order.
struct VouchAudience {
  std::string_view name;
  std::vector<std::string> (*presets)(OverlayServerState&, std::uint64_t);
  // Read for vouchAvailable alone; a received vouch is judged by the next flag instead.
  bool for_vouch_available;
  bool skipped_after_chat_vouch;
};

// With these rows vouchAvailable reaches spin-royale alone. vouchReceived reaches both, or just
// spin-royale when the voucher was seen in chat a moment ago.
const std::array<VouchAudience, 2> kVouchAudiences{{
    {"coin-match", coin_match_vouch_presets, false, true},
    {"spin-royale", spin_royale_vouch_presets, true, false},
}};


asio::awaitable<void> deliver_notice(OverlayServerState& state, std::string_view event, const Json& payload,
                                     std::uint64_t at, bool recent_chat_vouch) {
  std::string parts;
  for (const VouchAudience& audience : kVouchAudiences) {
    if (!parts.empty()) parts += ' ';
    const bool used = event == kVouchAvailable ? audience.for_vouch_available
                                               : !(audience.skipped_after_chat_vouch && recent_chat_vouch);
    if (!used) {
      parts += std::string(audience.name) + ":skip";
      continue;
    }
    // The tokens are a separate list, so the preset tables may change while the sends below are
    // suspended.
    const std::vector<std::string> presets = audience.presets(state, at);
    // Counts the presets listed, quarantined ones included; a log line may end in "coin-match:skip
    // spin-royale:2".
    parts += std::string(audience.name) + ":" + std::to_string(presets.size());
    for (const std::string& token : presets) {
      if (is_preset_quarantined(state, token)) continue;
      co_await state.pages->emit_room(preset_room(token), std::string(event), payload);
    }
  }
  SidecarMessage log = report::Log{"info", "[OverlayServer] ☁️ cloud " + std::string(event) + " → " + parts};
  co_await send_host(state, std::move(log));
}

// The window's end is exclusive: a vouch stored at 10000 is recent at 14999 but not at 15000. The
// name is looked up as given, so callers pass it lowercased.
bool recently_vouched_in_chat(OverlayServerState& state, const std::string& voucher, std::uint64_t now) {
  auto& recent = state.recent_chat_vouchers;
  auto it = recent.find(voucher);
  return it != recent.end() && sat::sub_floor0(now, it->second) < kRecentChatVouchMs;
}

asio::awaitable<void> vouch_received(OverlayServerState& state, const Json& data) {
  const Json* total = lenient::member(data, "totalVouches");
  // Reputation needs just a numeric total, so it is sent even when the notice names no voucher and
  // the function stops further down.
  if (total && total->is_number()) {
    const Json* score = lenient::member(data, "newScore");
    const Json* tier = lenient::member(data, "newTier");
    Json reputation = Json::object();
    reputation["score"] = score && score->is_number() ? *score : Json(0);
    reputation["tier"] = tier && tier->is_string() ? *tier : Json("NEW");
    reputation["totalVouches"] = *total;
    reputation["uniqueVouchers"] = 0;
    co_await emit_to_connected_presets(state, kReputationEvent, std::move(reputation));
  }
  const Json* from = lenient::member(lenient::member(data, "from"), "username");
  if (!from || !from->is_string() || from->get_ref<const std::string&>().empty()) co_return;
  const std::string voucher = ascii::lowered(from->get_ref<const std::string&>());
  const std::uint64_t now = game_now(state);
  const bool recent = recently_vouched_in_chat(state, voucher, now);
  co_await deliver_notice(state, kVouchReceived, data, now, recent);
}

asio::awaitable<void> admin_popup(OverlayServerState& state, const Json& data) {
  co_await show_admin_popup(state, live::text(data, "text").value_or(""), live::integer(data, "durationMs"));
}

asio::awaitable<void> scammer_alert(OverlayServerState& state, const Json& data) {
  const std::string text = live::cut_chars(trim_unicode(live::text(data, "text").value_or("")), kAlertChars);
  if (text.empty()) co_return;
  const auto voice = live::text(data, "voice");
  const Json* volume = lenient::member(data, "volume");
  double level = volume && volume->is_number() ? volume->get<double>() : 1.0;
  // The NaN test must come first: comparisons with NaN are false, so std::clamp would hand it
  // through. Otherwise 1.7 becomes 1 and -0.5 becomes 0.
  level = std::isnan(level) ? 1.0 : std::clamp(level, 0.0, 1.0);
  Json alert = Json::object();
  alert["text"] = text;
  alert["voice"] = voice ? live::cut_chars(*voice, kVoiceChars) : std::string(kDefaultVoice);
  alert["volume"] = level;
  co_await emit_to_connected_presets(state, kScammerAlert, std::move(alert));
}

}  // namespace

asio::awaitable<void> show_admin_popup(OverlayServerState& state, std::string text,
                                       std::optional<std::int64_t> duration_ms) {
  // Trimming comes before cutting, so leading blanks do not use up the character limit.
  std::string shown = live::cut_chars(trim_unicode(text), kPopupChars);
  if (shown.empty()) co_return;
  Json popup = Json::object();
  popup["text"] = std::move(shown);
  popup["durationMs"] = duration_ms ? std::clamp(*duration_ms, kPopupMinMs, kPopupMaxMs) : kPopupDefaultMs;
  co_await emit_to_connected_presets(state, kAdminPopup, std::move(popup));
}

// Keep these names in step with the branches of take_cloud_notice: a name accepted here without a
// branch there would be dropped silently.
bool is_cloud_notice(std::string_view name) {
  return name == kVouchReceived || name == kVouchAvailable || name == kAdminPopup || name == kScammerAlert;
}

// Spin Royale's vouch window opens at its match end.
std::vector<std::string> spin_royale_vouch_presets(OverlayServerState& state, std::uint64_t at) {
  std::vector<std::string> tokens;
  state.sr_presets.for_each<&SrHostPreset::activity_until>([&](std::string_view token, std::uint64_t until) {
    // Inclusive: a window that ends exactly at `at` still counts as open.
    if (until >= at) tokens.emplace_back(token);
  });
  return tokens;
}

asio::awaitable<void> take_cloud_notice(OverlayServerState& state, std::string_view name, const Json& data) {
  if (name == kVouchReceived) {
    co_await vouch_received(state, data);
  } else if (name == kVouchAvailable) {
    // The recency argument has no effect for this event, hence the plain false.
    co_await deliver_notice(state, kVouchAvailable, data, game_now(state), false);
  } else if (name == kAdminPopup) {
    co_await admin_popup(state, data);
  } else if (name == kScammerAlert) {
    co_await scammer_alert(state, data);
  }
}

}  // namespace cv::overlay::game
