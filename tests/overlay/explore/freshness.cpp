#include "freshness.h"

#include <algorithm>

#include "common/lenient_json.h"
#include "explorer.h"
#include "games/page_events.h"
#include "overlay/game_host/profile_card.h"

namespace cv::overlay::game::explore {

void FreshnessCheck::note_decided(const std::string& kind, const std::string& token, const Json& document) {
  std::vector<Decided>& versions = decided_[{kind, token}];
  if (!versions.empty() && versions.back().document == document) return;
  versions.push_back(Decided{next_version_++, document});
}

std::optional<std::string> FreshnessCheck::on_received(const std::string& page, const std::string& token,
                                                       const std::string& kind, const Json& document) {
  auto decided = decided_.find({kind, token});
  if (decided == decided_.end()) return std::nullopt;
  std::optional<std::uint64_t> oldest;
  std::uint64_t newest = 0;
  for (const Decided& d : decided->second) {
    if (d.document != document) continue;
    if (!oldest) oldest = d.version;
    newest = d.version;
  }
  if (!oldest) return std::nullopt;
  std::uint64_t& held = held_[{kind, page}];
  if (newest < held) {
    return "page " + page + " got " + kind + " of version " + std::to_string(newest) + " after version " +
           std::to_string(held) + ": " + document.dump();
  }
  held = std::max(held, *oldest);
  return std::nullopt;
}

// ---- The kinds the world checks ----

namespace {

constexpr const char* kSettingsKind = "settings";
constexpr const char* kCountKind = "the presence count";

// Settings as a page shows them: the countdown is the match clock's, not the preset's.
Json shown_settings(const Json& entry) {
  Json shown = Json::object();
  shown["settings"] = settings_without_countdown(lenient::member_or_null(entry, "settings"));
  shown["customization"] = lenient::member_or_null(entry, "customization");
  return shown;
}

}  // namespace

void ExploreWorld::note_documents(const std::string& token) {
  if (auto it = state_->preset_settings.find(token); it != state_->preset_settings.end()) {
    freshness_.note_decided(kSettingsKind, token, shown_settings(it->second));
  }
  std::uint64_t count = 0;
  if (auto it = state_->overlay_counts.find(token); it != state_->overlay_counts.end()) count = it->second;
  freshness_.note_decided(kCountKind, token, Json(count));
}

void ExploreWorld::check_fresh(const std::string& socket, const std::string& token, const Received& got) {
  note_documents(token);
  std::optional<std::string> stale;
  // The preset's settings carry its customization; a match's own settings do not.
  if (got.event == game_events::kOverlaySettings && got.payload.is_object() && got.payload.contains("customization")) {
    stale = freshness_.on_received(socket, token, kSettingsKind, shown_settings(got.payload));
  } else if (got.event == game_events::kPresetOverlayCount) {
    const Json* count = lenient::member(got.payload, "count");
    if (count && count->is_number_unsigned()) stale = freshness_.on_received(socket, token, kCountKind, *count);
  }
  if (stale) violation(*stale);
}

void ExploreWorld::check_shows_preset_settings(const std::string& token) {
  auto held = state_->preset_settings.find(token);
  if (held == state_->preset_settings.end() || preset_has_active_game(*state_, token)) return;
  // A seed the cloud refused or let time out leaves its pages as they were.
  for (const SidecarMessage& message : host_messages()) {
    const auto* log = std::get_if<report::Log>(&message);
    if (log && log->message.find("seed failed") != std::string::npos) return;
  }
  const Json now = shown_settings(held->second);
  for (const auto& [id, page] : pages_by_id_) {
    if (page.token != token || !pages_->is_live(id)) continue;
    std::optional<Json> last;
    bool told_started = false;
    for (const Received& got : pages_->received(id)) {
      const Json* command = got.event == game_events::kOverlayControl ? lenient::member(got.payload, "command") : nullptr;
      told_started |= command && *command == Json("start");
      if (got.event == game_events::kOverlaySettings && got.payload.is_object() && got.payload.contains("customization")) {
        last = shown_settings(got.payload);
      }
    }
    if (!told_started && last != now) {
      violation("page " + id + " does not show the settings the host holds for " + token +
                (last ? ": it shows " + last->dump() : ": it got none"));
    }
  }
}

}  // namespace cv::overlay::game::explore
