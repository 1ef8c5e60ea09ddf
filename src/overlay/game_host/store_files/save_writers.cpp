#include "overlay/game_host/store_files/save_writers.h"

#include <boost/asio/post.hpp>

#include <string>
#include <utility>

#include "games/disc_drop.h"
#include "games/disc_drop_champions.h"
#include "games/quoted_text.h"
#include "games/spin_royale/history.h"
#include "games/spin_royale/saving.h"
#include "runtime/blocking.h"
#include "store/kept_mac.h"
#include "store/store.h"

namespace cv::overlay::game {
namespace {

void post_to_pool(std::function<void()> job) { rt::post_blocking(std::move(job)); }

// What a file's writer keeps from one write to the next.
struct WriterKept {
  QuotedText quoted;
  KeptMac mac;
};

// A file's writer escapes again only what changed since its last whole text
// (a pieced one comes with its pieces' escaped forms), and signs again only
// from the first piece that changed since its last pieced text: one write
// runs at a time, so what it keeps is never shared.
StoreWriter::Write write_to(std::string_view store_name) {
  return [name = std::string(store_name), kept = std::make_shared<WriterKept>()](const StoreWriter::Payload& payload) {
    return payload ? save_store_text(name, *payload, kept->quoted, kept->mac) : clear_snapshot(name);
  };
}

// Runs on a pool thread: the mark itself is posted to the game strand,
// which owns the state. The state may be gone by then (a write that fails
// after the shutdown has nobody left to tell).
template <typename Mark>
StoreWriter::OnFailure mark_unsaved(const StatePtr& state, Mark mark) {
  return [weak = std::weak_ptr<OverlayServerState>(state), mark] {
    auto alive = weak.lock();
    if (!alive) return;
    auto& game = alive->game;
    boost::asio::post(game, [weak, mark] {
      if (auto still = weak.lock()) mark(*still);
    });
  };
}

// The writer of the store file, when the state has writers.
std::shared_ptr<StoreWriter> writer_of(const SaveWriters* writers, std::string_view store) {
  if (!writers) return nullptr;
  if (store == kSpinRoyaleStore) return writers->spin_royale;
  if (store == kSpinRoyaleHistoryStore) return writers->spin_royale_history;
  if (store == kDiscDropStore) return writers->disc_drop;
  if (store == kDiscDropChampionsStore) return writers->champions;
  return nullptr;
}

}  // namespace

void SaveWriters::flush() {
  spin_royale->flush();
  spin_royale_history->flush();
  disc_drop->flush();
  champions->flush();
}

std::shared_ptr<SaveWriters> install_save_writers(const StatePtr& state) {
  auto writers = std::make_shared<SaveWriters>();
  writers->spin_royale = StoreWriter::make(write_to(kSpinRoyaleStore), post_to_pool,
                                           mark_unsaved(state, [](OverlayServerState& s) {
                                             sr_note_unsaved(s.spin_royale, kSpinRoyaleStore);
                                           }));
  writers->spin_royale_history = StoreWriter::make(write_to(kSpinRoyaleHistoryStore), post_to_pool,
                                                   mark_unsaved(state, [](OverlayServerState& s) {
                                                     sr_note_unsaved(s.spin_royale, kSpinRoyaleHistoryStore);
                                                   }));
  writers->disc_drop = StoreWriter::make(write_to(kDiscDropStore), post_to_pool,
                                         mark_unsaved(state, [](OverlayServerState& s) {
                                           dd_note_unsaved(s.disc_drop);
                                         }));

  writers->champions = StoreWriter::make(write_to(kDiscDropChampionsStore), post_to_pool,
                                         [] { report_champions_unsaved(); });
  state->save_writers = writers;
  return writers;
}

void hand_save(OverlayServerState& state, StoreSave save) {
  const std::shared_ptr<StoreWriter> writer = writer_of(state.save_writers.get(), save.store);
  if (writer) {
    writer->submit(std::move(save.text));
  } else if (!save_now(save)) {
    if (save.store == kDiscDropChampionsStore) report_champions_unsaved();
    return;
  }
  sr_note_saved(state.spin_royale, save);
  dd_note_saved(state.disc_drop, save);
}

void hand_saves(OverlayServerState& state) {
  for (StoreSave& save : state.spin_royale.saves.take()) hand_save(state, std::move(save));
  for (StoreSave& save : state.disc_drop.saves.take()) hand_save(state, std::move(save));
}

void hand_unsaved(OverlayServerState& state, std::uint64_t now) {
  auto& sr = state.spin_royale;
  if (sr.dirty) sr.saves.put(sr_save_snapshot(sr, now));
  if (sr.history_dirty) sr.saves.put(sr_save_history(sr, now));
  auto& dd = state.disc_drop;
  if (dd.dirty) dd.saves.put(save_disc_drop_state(dd, now));
  hand_saves(state);
}

}  // namespace cv::overlay::game
