#include "overlay/game_host/save_writers.h"

#include <boost/asio/post.hpp>

#include <string>
#include <utility>

#include "games/disc_drop_champions.h"
#include "games/kept_mac.h"
#include "games/quoted_text.h"
#include "games/store.h"
#include "runtime/blocking.h"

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
                                             s.spin_royale.dirty = true;
                                           }));
  writers->spin_royale_history = StoreWriter::make(write_to(kSpinRoyaleHistoryStore), post_to_pool,
                                                   mark_unsaved(state, [](OverlayServerState& s) {
                                                     s.spin_royale.history_dirty = true;
                                                   }));
  writers->disc_drop = StoreWriter::make(write_to(kDiscDropStore), post_to_pool,
                                         mark_unsaved(state, [](OverlayServerState& s) {
                                           s.disc_drop.dirty = true;
                                         }));

  writers->champions = StoreWriter::make(write_to(kDiscDropChampionsStore), post_to_pool,
                                         [] { report_champions_unsaved(); });

  // Each sink holds its writers; only the store files named here are queued.
  state->spin_royale.save_sink = [writers](std::string_view store_name,
                                                   std::optional<StoreText> payload) {
    if (store_name == kSpinRoyaleStore) {
      writers->spin_royale->submit(std::move(payload));
      return true;
    }
    if (store_name == kSpinRoyaleHistoryStore) {
      writers->spin_royale_history->submit(std::move(payload));
      return true;
    }
    return save_through({}, store_name, std::move(payload));
  };
  state->disc_drop.save_sink = [writers](std::string_view store_name, std::optional<StoreText> payload) {
    if (store_name == kDiscDropStore) {
      writers->disc_drop->submit(std::move(payload));
      return true;
    }
    return save_through({}, store_name, std::move(payload));
  };
  state->dd_champions_sink = [writers](std::string_view store_name, std::optional<StoreText> payload) {
    if (store_name == kDiscDropChampionsStore) {
      writers->champions->submit(std::move(payload));
      return true;
    }
    return save_through({}, store_name, std::move(payload));
  };
  return writers;
}

}  // namespace cv::overlay::game
