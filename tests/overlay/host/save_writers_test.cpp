// The host's store writers: a game's save returns once the snapshot is handed
// over, the flush puts it on disk, and a write that fails marks the game's
// state unsaved again so that its tick saves once more.
#include "overlay/host/save_writers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "../../games/temp_state_dir.h"
#include "games/disc_drop.h"
#include "games/spin_royale/history.h"
#include "games/spin_royale/saving.h"
#include "games/store.h"
#include "host_fixture.h"

namespace cv::overlay::host::test {
namespace {

using testing_support::TempStateDir;

struct Case {
  const char* name;
  std::string_view store;
  std::function<void(OverlayServerState&)> save;  // leaves the state saved at once
  std::function<bool(OverlayServerState&)> dirty;
};

const Case kCases[] = {
    {"spin royale snapshot", kSpinRoyaleStore,
     [](OverlayServerState& s) {
       auto sr = s.spin_royale.lock();
       sr->persistence_on = true;
       sr->dirty = true;
       sr_save_snapshot(*sr, 5'000);
     },
     [](OverlayServerState& s) { return s.spin_royale.lock()->dirty; }},
    {"spin royale history", kSpinRoyaleHistoryStore,
     [](OverlayServerState& s) {
       auto sr = s.spin_royale.lock();
       sr->persistence_on = true;
       sr->history_dirty = true;
       sr_save_history(*sr, 5'000);
     },
     [](OverlayServerState& s) { return s.spin_royale.lock()->history_dirty; }},
    {"disc drop", kDiscDropStore,
     [](OverlayServerState& s) {
       auto dd = s.disc_drop.lock();
       dd->dismissed.insert("p-1");
       dd->dirty = true;
       save_disc_drop_state(*dd, 5'000);
     },
     [](OverlayServerState& s) { return s.disc_drop.lock()->dirty; }},
};

TEST(SaveWriters, TheFlushPutsTheHandedSnapshotOnDisk) {
  for (const Case& c : kCases) {
    TempStateDir dir;
    HostFixture fx;
    auto writers = install_save_writers(fx.ptr());
    c.save(fx.state());
    EXPECT_FALSE(c.dirty(fx.state())) << c.name;
    writers->flush();
    EXPECT_TRUE(std::filesystem::exists(dir.file(std::string(c.store)))) << c.name;
    EXPECT_FALSE(c.dirty(fx.state())) << c.name;
  }
}

TEST(SaveWriters, AFailedWriteLeavesTheGameUnsaved) {
  for (const Case& c : kCases) {
    TempStateDir dir;
    // A plain file where the state folder's parent belongs: no save can succeed.
    testing_support::write_text(dir.root() / "Corvantis", "in the way");
    HostFixture fx;
    auto writers = install_save_writers(fx.ptr());
    c.save(fx.state());
    writers->flush();
    EXPECT_TRUE(c.dirty(fx.state())) << c.name;
  }
}

}  // namespace
}  // namespace cv::overlay::host::test
