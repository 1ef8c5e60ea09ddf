#include "overlay/game_host/connect/presence.h"

#include <boost/asio/post.hpp>

#include <limits>
#include <vector>

#include "common/clock.h"
#include "games/host_events.h"
#include "games/page_events.h"
#include "overlay/game_host/page_way/host_send.h"
#include "overlay/game_host/spin_royale/sr_entries.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

// Above this many debounce records, the idle ones (nothing pending, last push
// older than the throttle) are dropped: they behave as no record does.
constexpr std::size_t kSrEntriesDebounceCap = 1024;

Json count_payload(std::uint32_t count) {
  Json payload = Json::object();
  payload["count"] = count;
  return payload;
}

Json preset_payload(std::string_view token) {
  Json payload = Json::object();
  payload["presetToken"] = token;
  return payload;
}


asio::awaitable<void> emit_sr_entries(OverlayServerState& state, std::string token) {
  if (token.empty() || state.shutting_down.load()) co_return;
  std::string room = sr_entries_room(token);
  if (co_await state.pages->room_size(room) == 0) co_return;
  Json payload = sr_board_payload(state, token, game_now(state));
  co_await state.pages->emit_room(std::move(room), std::string(game_events::kSrEntries), std::move(payload));
}

asio::awaitable<void> delayed_sr_entries_push(StatePtr state, std::string token, std::uint64_t delay_ms) {
  co_await game_sleep(*state, std::chrono::milliseconds(delay_ms));
  {
    auto& debounce = state->sr_entries_debounce;
    auto& record = debounce[token];
    record.last_push = game_now(*state);
    record.pending = false;
  }
  co_await emit_sr_entries(*state, std::move(token));
}

asio::awaitable<void> overlay_disconnect_grace(StatePtr state, std::string token, std::uint64_t number) {
  co_await game_sleep(*state, kDisconnectGrace);
  {
    // A newer grace may have replaced this one while its wait was ending:
    // its entry stays, and so does its say.
    auto& graces = state->disconnect_grace_tasks;
    auto it = graces.find(token);
    if (it == graces.end() || it->second.number != number) co_return;
    graces.erase(it);
  }
  {
    auto& counts = state->overlay_counts;
    auto it = counts.find(token);
    if (it != counts.end() && it->second != 0) co_return;
  }
  relay_host_event(*state, std::string(game_events::kHostOverlayDisconnected), preset_payload(token));
  co_await refresh_sr_entries_views(state, std::nullopt);
}

// Tokens of `tokens` whose entries room has no socket left.
asio::awaitable<std::vector<std::string>> tokens_without_views(OverlayServerState& state,
                                                               const ByKey<std::uint64_t>& tokens) {
  std::vector<std::string> empty;
  for (const auto& [token, added] : tokens) {
    if (token.empty() || co_await state.pages->room_size(sr_entries_room(token)) == 0) empty.push_back(token);
  }
  co_return empty;
}

// Forgets the presets the look found without views, except those added
// again while it waited: their view may have come since.
void forget_viewless(OverlayServerState& state, const ByKey<std::uint64_t>& looked_at,
                     const std::vector<std::string>& gone) {
  auto& presets = state.sr_entries_presets;
  for (const std::string& t : gone) {
    auto now = presets.find(t);
    auto then = looked_at.find(t);
    if (now != presets.end() && then != looked_at.end() && now->second == then->second) presets.erase(now);
  }
}

asio::awaitable<void> erase_socket_keys(OverlayServerState& state, const std::string& socket_id) {
  state.sr_legacy_sockets.erase(socket_id);
  state.sr_reload_marks.erase(socket_id);
  state.sr_reporting_sockets.erase(socket_id);
  state.sr_sync_reports.erase(socket_id);
  state.sr_board_copies.erase(socket_id);

  std::optional<SrSocketKey> left;
  std::vector<std::string> same_document;
  {
    auto& keys = state.sr_socket_keys;
    auto it = keys.find(socket_id);
    if (it == keys.end()) co_return;
    left = std::move(it->second);
    keys.erase(it);
    for (const auto& [other, key] : keys) {
      if (key.preset_token == left->preset_token && key.picks_key == left->picks_key) same_document.push_back(other);
    }
  }
  {
    const SrPickHolder* holder = state.sr_presets.find<&SrHostPreset::pick_holder>(left->preset_token);
    if (!holder || holder->picks_key != left->picks_key || holder->holder_socket != socket_id) co_return;
  }
  // The page that held the preset's picks hands them to another live page
  // of the same document; without one they are released now. A page whose
  // socket has already gone is passed over.
  std::vector<std::string> live;
  for (std::string& other : same_document) {
    if (co_await state.pages->connected(other)) live.push_back(std::move(other));
  }
  SrPickHolder* holder = state.sr_presets.find<&SrHostPreset::pick_holder>(left->preset_token);
  if (!holder || holder->picks_key != left->picks_key || holder->holder_socket != socket_id) co_return;
  {
    // An heir still holding its keys has not run its own cleanup yet, which
    // then finds it the holder and hands on in turn.
    auto& keys = state.sr_socket_keys;
    for (std::string& heir : live) {
      if (keys.find(heir) != keys.end()) {
        holder->holder_socket = std::move(heir);
        co_return;
      }
    }
  }
  holder->released = game_now(state);
}

}  // namespace

std::string preview_room(std::string_view token) { return "preset:" + std::string(token) + ":preview"; }
std::string sr_entries_room(std::string_view token) { return "srentries:" + std::string(token); }

asio::awaitable<void> overlay_join(StatePtr state, std::shared_ptr<PageSocket> page) {
  const std::string& token = page->token;
  rt::TaskHandle grace;
  {
    auto& tasks = state->disconnect_grace_tasks;
    if (auto it = tasks.find(token); it != tasks.end()) {
      grace = std::move(it->second.task);
      tasks.erase(it);
    }
  }
  grace.abort();

  std::uint32_t old = 0;
  {
    auto& counts = state->overlay_counts;
    std::uint32_t& count = counts[token];
    old = count;
    if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
  }
  page->presence_counted.store(true);

  // The count goes out with the change, before anything waits: a page
  // counted later sends its newer count after this one.
  if (old == 0) relay_host_event(*state, std::string(game_events::kHostOverlayConnected), preset_payload(token));
  co_await state->pages->emit_room(preset_room(token), std::string(game_events::kPresetOverlayCount), count_payload(old + 1));
  if (old == 0) co_await refresh_sr_entries_views(state, std::nullopt);

  // A socket that left before it was counted found nothing to uncount.
  if (page->gone.load() && page->presence_counted.exchange(false)) co_await overlay_leave(state, token);
}

namespace {

// The host hears of a preset's last page leaving only once the grace has
// passed with no page back; a newer grace replaces an older one.
void start_disconnect_grace(const StatePtr& state, const std::string& token) {
  const std::uint64_t number = ++state->disconnect_graces_started;
  rt::TaskHandle grace = state->tasks.spawn(overlay_disconnect_grace(state, token, number));
  if (!grace) return;  // shutting down
  auto [it, fresh] = state->disconnect_grace_tasks.try_emplace(token, DisconnectGrace{grace, number});
  if (!fresh) std::exchange(it->second, DisconnectGrace{std::move(grace), number}).task.abort();
}

}  // namespace

asio::awaitable<void> overlay_leave(StatePtr state, std::string token) {
  if (state->shutting_down.load()) co_return;
  std::uint32_t left = 0;
  {
    auto& counts = state->overlay_counts;
    auto it = counts.find(token);
    if (it != counts.end() && it->second >= 2) {
      left = --it->second;
    } else if (it != counts.end()) {
      counts.erase(it);
    }
  }
  // The last page of the preset starts its grace with the count, before
  // anything waits.
  if (left == 0) start_disconnect_grace(state, token);
  co_await state->pages->emit_room(preset_room(token), std::string(game_events::kPresetOverlayCount), count_payload(left));
}

asio::awaitable<void> on_overlay_disconnect(StatePtr state, std::shared_ptr<PageSocket> page) {
  assert_on_game_strand(*state);
  co_await erase_socket_keys(*state, page->id);
  if (page->presence_counted.exchange(false)) co_await overlay_leave(state, page->token);
}

asio::awaitable<void> add_sr_entries_preset(StatePtr state, std::string token) {
  ByKey<std::uint64_t> known;
  {
    auto& presets = state->sr_entries_presets;
    presets.insert_or_assign(std::move(token), ++state->sr_entries_adds);
    if (presets.size() <= kSrEntriesPresetsCap) co_return;
    known = presets;
  }
  std::vector<std::string> gone = co_await tokens_without_views(*state, known);
  forget_viewless(*state, known, gone);
}

asio::awaitable<void> refresh_sr_entries_views(StatePtr state, std::optional<std::string> except) {
  const ByKey<std::uint64_t> known = state->sr_entries_presets;
  std::vector<std::string> gone = co_await tokens_without_views(*state, known);
  std::vector<std::string> refresh;
  {
    auto& presets = state->sr_entries_presets;
    if (state->shutting_down.load()) {
      presets.clear();
      co_return;
    }
    forget_viewless(*state, known, gone);
    for (const auto& [t, added] : presets) {
      if (!except || t != *except) refresh.push_back(t);
    }
  }
  for (std::string& t : refresh) co_await push_sr_entries(state, std::move(t));
}

asio::awaitable<void> push_sr_entries(StatePtr state, std::string token) {
  if (token.empty() || state->shutting_down.load()) co_return;
  if (co_await state->pages->room_size(sr_entries_room(token)) == 0) co_return;
  const std::uint64_t now = game_now(*state);
  {
    auto& debounce = state->sr_entries_debounce;
    if (debounce.size() > kSrEntriesDebounceCap) {
      std::erase_if(debounce, [now](const auto& entry) {
        const SrEntriesDebounce& r = entry.second;
        return !r.pending && (!r.last_push || now - std::min(now, *r.last_push) >= kSrEntriesPushEveryMs);
      });
    }
    SrEntriesDebounce& record = debounce[token];
    if (record.pending) co_return;
    if (record.last_push) {
      const std::uint64_t elapsed = now - std::min(now, *record.last_push);
      if (elapsed < kSrEntriesPushEveryMs) {
        record.pending = true;
        state->tasks.spawn(delayed_sr_entries_push(state, token, kSrEntriesPushEveryMs - elapsed));
        co_return;
      }
    }
    record.last_push = now;
  }
  co_await emit_sr_entries(*state, std::move(token));
}

}  // namespace cv::overlay::game
