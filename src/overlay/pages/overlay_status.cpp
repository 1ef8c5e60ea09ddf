// Events any overlay page may send: sounds it played and its status, passed
// on to the preset's other pages and to the host. The host side never waits,
// so a page that floods these cannot hold anything else up.
#include <type_traits>

#include "common/json_size.h"
#include "games/host_events.h"
#include "games/page_events.h"
#include "overlay/game_host/page_way/host_send.h"
#include "overlay/pages/handlers.h"

namespace cv::overlay::pages {

namespace {

constexpr std::string_view kHostAudioAlert = "overlay-audio-alert";
constexpr std::string_view kHostSoundEffect = "overlay-sound-effect";
constexpr std::string_view kPageStatusUpdate = "preset:statusUpdate";

using game::preset_room;

Json tagged(std::string_view token, const Json& payload) {
  return Json{{"presetToken", std::string(token)}, {"data", payload}};
}

// {key: token}, then the payload's members in its order; a member under the
// same key replaces the token where it stands. The members of a payload
// given as no longer needed are moved, not copied.
template <class Payload>
Json with_members(std::string_view key, std::string_view token, Payload&& payload) {
  Json out = Json::object();
  out[std::string(key)] = std::string(token);
  if (payload.is_object()) {
    for (auto it = payload.begin(); it != payload.end(); ++it) {
      if constexpr (std::is_lvalue_reference_v<Payload>) {
        out[it.key()] = it.value();
      } else {
        out[it.key()] = std::move(it.value());
      }
    }
  }
  return out;
}

}  // namespace

Handler on_overlay_audio_alert(State& state, PageEvent event) {
  game::relay_host_event(state, std::string(kHostAudioAlert), tagged(event.token, event.payload),
                         std::move(event.on_the_way));
  co_return;
}

Handler on_overlay_sound_effect(State& state, PageEvent event) {
  Json host_data = tagged(event.token, event.payload);
  // Both copies wait for the pages' emit: they draw on the way to the
  // host's budget meanwhile, as the event they came from did.
  const rt::BudgetCharge waiting(*state.budget, json_footprint(event.payload) + json_footprint(host_data));
  co_await state.pages->emit_room_except(preset_room(event.token), event.socket_id, std::string(game_events::kOverlaySoundEffect),
                                         std::move(event.payload));
  game::relay_host_event(state, std::string(kHostSoundEffect), std::move(host_data), std::move(event.on_the_way));
}

Handler on_overlay_status(State& state, PageEvent event) {
  Json update = with_members("presetId", event.token, event.payload);
  Json status = with_members("presetToken", event.token, std::move(event.payload));
  const rt::BudgetCharge waiting(*state.budget, json_footprint(update) + json_footprint(status));
  co_await state.pages->emit_room_except(preset_room(event.token), event.socket_id, std::string(kPageStatusUpdate),
                                         std::move(update));
  // Named by its page, so a queue that keeps only the newest status keeps
  // every page's own.
  report::Event line{std::string(game_events::kHostOverlayStatus), std::move(status), std::nullopt,
                     std::move(event.on_the_way)};
  line.page = std::move(event.socket_id);
  game::post_host(state, std::move(line));
}

}  // namespace cv::overlay::pages
