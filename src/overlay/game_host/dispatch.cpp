// Game outputs reach the pages and the host only through here: the engines
// hand back items, the runners turn each item into emits (the engines'
// builders) plus the few side effects the host performs itself, and
// dispatch_game_outputs decides each emit, in order, and hands the pages
// theirs in one batch.
#include "overlay/game_host/dispatch.h"

#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/ascii_text.h"
#include "common/clock.h"
#include "common/saturating.h"
#include "games/coin_match_emits.h"
#include "games/disc_drop_champions.h"
#include "games/game_json.h"
#include "games/page_events.h"
#include "games/spin_royale/emits.h"
#include "games/spin_royale/spins.h"
#include "overlay/game_host/cloud/cloud_requests.h"
#include "overlay/game_host/page_way/host_send.h"
#include "overlay/game_host/store_files/save_writers.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

// A chat voucher stays "recent" this long; older entries are pruned once the
// map grows past kChatVoucherPruneAbove. Entries come only from winners who
// vouch within their card's window, so the map stays small in practice.
constexpr std::uint64_t kChatVoucherRecentMs = 5'000;
constexpr std::size_t kChatVoucherPruneAbove = 256;

constexpr std::string_view kWebhookNotice = "dispatchWebhook";
constexpr std::string_view kMatchEndNotice = "notifyMatchEnd";


// Decides each emit now, in order: a held preset's emits go nowhere, battle
// updates are for every page whichever preset it shows, and the host's go
// to the host at once. The pages' emits are added to `pages`.
void add_game_outputs(OverlayServerState& state, GameEmits emits, PageSends& pages) {
  for (GameEmit& emit : emits) {
    if (emit.preset_token) {
      if (is_preset_quarantined(state, *emit.preset_token)) continue;
      pages.push_back(PageSend{preset_room(*emit.preset_token), std::move(emit.event), std::move(emit.payload)});
    } else if (emit.event == game_events::kBattleUpdate) {
      pages.push_back(PageSend{std::nullopt, std::move(emit.event), std::move(emit.payload)});
    } else {
      relay_host_event(state, std::move(emit.event), std::move(emit.payload));
    }
  }
}

// The engines' outputs, item by item in order, go to the pages in one batch
// that waits at most once: they were decided together, so nothing another
// handler runs meanwhile (a host's start of the next match) may land between
// them, and an end decided before that start never reaches the pages after it.
template <typename Items, typename Builder>
asio::awaitable<void> dispatch_each(OverlayServerState& state, const Items& items, Builder build) {
  if (items.empty()) co_return;
  PageSends pages;
  for (const auto& item : items) add_game_outputs(state, build(item), pages);
  co_await state.pages->emit_batch(std::move(pages));
}

void note_chat_voucher(OverlayServerState& state, std::string_view username, std::uint64_t now) {
  auto& vouchers = state.recent_chat_vouchers;
  vouchers[ascii::lowered(username)] = now;
  if (vouchers.size() <= kChatVoucherPruneAbove) return;
  std::erase_if(vouchers, [now](const auto& entry) { return sat::sub_floor0(now, entry.second) > kChatVoucherRecentMs; });
}

Json chat_vouch_args(const coin_match::ChatVouchRequest& request) {
  return json_object(json_member("tiktokUsername", request.streamer_username),
                     json_member("chatterTiktokUserId", request.chatter_user_id),
                     json_member("chatterTiktokUsername", request.chatter_username),
                     json_member("chatterNickname", json_text_or_null(request.chatter_nickname)),
                     json_member("chatterAvatar", json_text_or_null(request.chatter_avatar)),
                     json_member("comment", request.comment));
}

// Tasks outlive the runner's caller, so they hold the state themselves. A
// state that no shared handle owns (never the case in the server) starts none.
void spawn_with_state(OverlayServerState& state, auto make_task) {
  if (StatePtr self = state.weak_from_this().lock()) state.tasks.spawn(make_task(std::move(self)));
}

// Never waits: the emits join the run's batch.
void add_coin_match_item(OverlayServerState& state, const CoinMatchOutput& item, PageSends& pages) {
  if (const auto* request = std::get_if<coin_match::ChatVouchRequest>(&item)) {
    Json args = chat_vouch_args(*request);
    spawn_with_state(state, [&](StatePtr self) {
      return handle_process_chat_vouch(std::move(self), std::move(args), request->chatter_user_id,
                                       request->chatter_username);
    });
  } else if (const auto* counts = std::get_if<coin_match::VouchCountsRequest>(&item)) {
    spawn_with_state(state, [&](StatePtr self) {
      return handle_get_vouch_counts(std::move(self), counts->username, counts->token, counts->participant_key);
    });
  } else if (const auto* notice = std::get_if<coin_match::NotifyMatchEnd>(&item)) {
    if (!notice->send) return;
    if (notice->card) state.latest_winner_cards.insert_or_assign(notice->card->token, notice->card->match_id);
    spawn_with_state(state, [&](StatePtr self) {
      return notify_match_end_with_winner_card(std::move(self), notice->end_record, notice->card);
    });
  } else if (const auto* webhook = std::get_if<coin_match::DispatchWebhook>(&item)) {
    post_cloud_vouch_notify(state, std::string(kWebhookNotice), webhook->request);
  } else {
    if (const auto* vouch = std::get_if<coin_match::PointsAwarded>(&item)) {
      note_chat_voucher(state, vouch->username, game_now(state));
    }
    add_game_outputs(state, coin_match_output_emits(item), pages);
  }
}

// The champions board learns of a match end when the engine decides it.
void credit_disc_drop_champion(OverlayServerState& state, const DiscDropOutput& item, std::uint64_t now) {
  std::optional<std::string> winner = champion_winner(item);
  if (!winner) return;
  const std::string& token = std::get<DiscDropOutput::Emit>(item.item).token;
  std::optional<Json> sync = disc_drop_player_sync_for(state.disc_drop, token);
  credit_champion(state.dd_champions, token, *winner, sync, now);
  hand_save(state, persist_champions(state.dd_champions));
}

// A reset preset refuses its page's player syncs for a moment, so a page
// still showing the old roster cannot bring it back. Expired holds mean
// nothing and are dropped on every insert.
void hold_disc_drop_syncs(OverlayServerState& state, const DiscDropOutput& item, std::uint64_t now) {
  std::optional<std::uint64_t> until = disc_drop_sync_hold_until(item, now);
  if (!until) return;
  const auto& token = std::get<DiscDropOutput::Command>(item.item).token;
  auto& marks = state.dd_sync_marks;
  std::erase_if(marks, [now](const auto& entry) { return entry.second <= now; });
  marks.insert_or_assign(token, *until);
}

}  // namespace

asio::awaitable<void> dispatch_game_outputs(OverlayServerState& state, GameEmits emits) {
  PageSends pages;
  add_game_outputs(state, std::move(emits), pages);
  co_await state.pages->emit_batch(std::move(pages));
}

asio::awaitable<void> broadcast_battle_update(OverlayServerState& state, std::vector<BattleOutputItem> items) {
  co_await dispatch_each(state, items, [](const BattleOutputItem& item) { return GameEmits{battle_update_emit(item)}; });
}

// The state pushes follow from the items: the pages get both in one batch,
// so a page that saw a match start sees its state before anything else.
asio::awaitable<void> run_coin_match_outputs(OverlayServerState& state, CoinMatchOutputs outputs) {
  PageSends pages;
  for (const CoinMatchOutput& item : outputs) add_coin_match_item(state, item, pages);
  add_overlay_state(state, pages);
  co_await state.pages->emit_batch(std::move(pages));
}

asio::awaitable<void> run_throne_king_outputs(OverlayServerState& state, ThroneKingOutputs outputs) {
  co_await dispatch_each(state, outputs, [](const ThroneKingOutput& item) { return throne_king_output_emits(item); });
}

asio::awaitable<void> run_guess_outputs(OverlayServerState& state, GuessOutputs outputs) {
  co_await dispatch_each(state, outputs, [](const GuessOutput& item) { return guess_output_emits(item); });
}

namespace {

const std::string& disc_drop_item_token(const DiscDropOutput& item) {
  return std::visit([](const auto& alternative) -> const std::string& { return alternative.token; }, item.item);
}

std::optional<std::uint64_t> disc_drop_match_opened(const DiscDropState& game, std::string_view token) {
  auto it = game.matches.find(token);
  if (it == game.matches.end()) return std::nullopt;
  return it->second.opened;
}

}  // namespace

DecidedDiscDrop decide_disc_drop_outputs(OverlayServerState& state, DiscDropOutputs outputs) {
  DecidedDiscDrop decided;
  decided.now = game_now(state);
  for (const DiscDropOutput& item : outputs) {
    credit_disc_drop_champion(state, item, decided.now);
    hold_disc_drop_syncs(state, item, decided.now);
    const std::string& token = disc_drop_item_token(item);
    decided.matches.try_emplace(token, disc_drop_match_opened(state.disc_drop, token));
  }
  decided.outputs = std::move(outputs);
  return decided;
}

// All items go in one batch: no wait between them lets a host start land
// between a match's end and its winner.
asio::awaitable<void> send_disc_drop_outputs(OverlayServerState& state, DecidedDiscDrop decided) {
  PageSends pages;
  for (const DiscDropOutput& item : decided.outputs) {
    const std::string& token = disc_drop_item_token(item);
    if (auto it = decided.matches.find(token);
        it != decided.matches.end() && it->second != disc_drop_match_opened(state.disc_drop, token)) {
      continue;  // the host started this preset's match anew, or reset it, since
    }
    // The pages hear of the champions before the match end, as the board
    // stands now.
    GameEmits emits;
    if (champion_winner(item)) {
      emits.push_back(game_emit_preset(token, game_events::kDiscDropChampionsEvent, champions_json(state.dd_champions, token)));
    }
    GameEmits own = disc_drop_output_emits(item, decided.now);
    emits.insert(emits.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    add_game_outputs(state, std::move(emits), pages);
  }
  if (!pages.empty()) co_await state.pages->emit_batch(std::move(pages));
}

asio::awaitable<void> run_disc_drop_outputs(OverlayServerState& state, DiscDropOutputs outputs) {
  co_await send_disc_drop_outputs(state, decide_disc_drop_outputs(state, std::move(outputs)));
}

namespace {

// A server spin carrying the guard's pick: the guard notes which holder
// socket the pick went to, so it can tell that page's answer from another's.
void note_sent_pick(OverlayServerState& state, const std::string& token) {
  std::string holder;
  {
    const SrPickHolder* held = state.sr_presets.find<&SrHostPreset::pick_holder>(token);
    if (!held || held->released) return;
    holder = held->holder_socket;
  }
  if (holder.empty()) return;
  auto& sr = state.spin_royale;
  if (!sr_guard_active(sr, token)) return;
  SrGuardRecord* record = sr_find_guard(sr, token);
  if (!record || !record->pick || record->pick->result_seen) return;
  const std::uint64_t now = game_now(state);
  record->sent_to = SrSentTo{std::move(holder), record->pick->landed_slot, now, now, false};
}

}  // namespace

asio::awaitable<void> run_spin_royale_outputs(OverlayServerState& state, SpinRoyaleOutputs outputs) {
  for (SpinRoyaleOutput& item : outputs) {
    if (auto* notice = std::get_if<spin_royale::NotifyMatchEnd>(&item)) {
      // Nobody answers a match-end notice: the cloud only learns of the end.
      if (!notice->send) continue;
      post_cloud_vouch_notify(state, std::string(kMatchEndNotice), std::move(notice->payload));
      continue;
    }
    if (auto* spin = std::get_if<spin_royale::ServerSpin>(&item); spin && spin->picks) {
      // A page that asked while this waited (the holds lifted first, or the
      // items before it went out) may have been sent a newer pick: this
      // older one must not follow it.
      if (spin->pick_stamp != sr_pick_stamp(state.spin_royale, spin->token)) continue;
      note_sent_pick(state, spin->token);
    }
    co_await dispatch_game_outputs(state, spin_royale_output_emits(item));
  }
}

}  // namespace cv::overlay::game
