// The host's store writers: a game's save returns once the snapshot is handed
// over, the flush puts it on disk, and a write that fails marks the game's
// state unsaved again so that its tick saves once more. Without writers the
// host writes at once, and a failed write leaves the state unsaved.
#include "overlay/game_host/store_files/save_writers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "../../../games/temp_state_dir.h"
#include "games/disc_drop.h"
#include "games/disc_drop_champions.h"
#include "games/spin_royale/history.h"
#include "games/spin_royale/saving.h"
#include "games/spin_royale/spin_royale.h"
#include "../host_fixture.h"
#include "overlay/game_host/command_loop.h"
#include "overlay/game_host/commands/control.h"
#include "overlay/game_host/spin_royale/restore_spin_royale.h"
#include "runtime/wake.h"
#include "store/store.h"

namespace cv::overlay::game::test {
namespace {

using testing_support::TempStateDir;

struct Case {
  const char* name;
  std::string_view store;
  std::function<void(OverlayServerState&)> save;  // hands a save of a dirty state to the host
  std::function<bool(OverlayServerState&)> dirty;
};

const Case kCases[] = {
    {"spin royale snapshot", kSpinRoyaleStore,
     [](OverlayServerState& s) {
       auto& sr = s.spin_royale;
       sr.persistence_on = true;
       sr.dirty = true;
       hand_save(s, *sr_save_snapshot(sr, 5'000));
     },
     [](OverlayServerState& s) { return s.spin_royale.dirty; }},
    {"spin royale history", kSpinRoyaleHistoryStore,
     [](OverlayServerState& s) {
       auto& sr = s.spin_royale;
       sr.persistence_on = true;
       sr.history_dirty = true;
       hand_save(s, *sr_save_history(sr, 5'000));
     },
     [](OverlayServerState& s) { return s.spin_royale.history_dirty; }},
    {"disc drop", kDiscDropStore,
     [](OverlayServerState& s) {
       auto& dd = s.disc_drop;
       dd.dismissed.insert("p-1");
       dd.dirty = true;
       hand_save(s, save_disc_drop_state(dd, 5'000));
     },
     [](OverlayServerState& s) { return s.disc_drop.dirty; }},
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
    fx.poll();  // the mark comes back to the game strand
    EXPECT_TRUE(c.dirty(fx.state())) << c.name;
  }
}

// With no writers (tests, the start) the save is written before the host
// goes on; one that fails leaves the game's state unsaved for its tick.
TEST(SaveWriters, WithoutWritersTheHostWritesAtOnce) {
  for (const Case& c : kCases) {
    for (bool blocked : {false, true}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(blocked ? "blocked" : "free");
      TempStateDir dir;
      if (blocked) testing_support::write_text(dir.root() / "Corvantis", "in the way");
      HostFixture fx;
      c.save(fx.state());
      EXPECT_EQ(std::filesystem::exists(dir.file(std::string(c.store))), !blocked);
      EXPECT_EQ(c.dirty(fx.state()), blocked);
    }
  }
}

// Each dashboard command that saves a game hands the save on before the host
// goes on: with no writers the file is on disk once the command ran.
TEST(SaveWriters, CommandsThatSaveAGameWriteItBeforeTheHostGoesOn) {
  struct Command {
    const char* engine;
    const char* method;
    std::string_view store;
    bool started_first;  // a match of the preset runs when the command comes
  };
  const Command commands[] = {
      {"spinRoyale", "endMatch", kSpinRoyaleStore, true},     {"spinRoyale", "reset", kSpinRoyaleStore, true},
      {"spinRoyale", "markMatchEnded", kSpinRoyaleStore, true}, {"discDrop", "startMatch", kDiscDropStore, false},
      {"discDrop", "endMatch", kDiscDropStore, true},         {"discDrop", "reset", kDiscDropStore, true},
      {"discDrop", "markMatchEnded", kDiscDropStore, true},
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(std::string(c.engine) + " " + c.method);
    TempStateDir dir;
    HostFixture fx;
    fx.state().spin_royale.persistence_on = true;
    auto control = [&](const char* method) {
      fx.run(handle_game_control(fx.state(), cmd::GameControl{c.engine, method, "p1", Json::object()}));
    };
    if (c.started_first) control("startMatch");
    std::filesystem::remove_all(dir.dir());
    control(c.method);
    EXPECT_TRUE(std::filesystem::exists(dir.file(std::string(c.store))));
  }
}

// The shutdown's last save: what changed since the tick last saved (a
// control within the second the tick waits between saves, a write that
// failed) goes to the writers whatever the tick's pace, so the flush after
// the command loop puts on disk what the host last saw.
TEST(SaveWriters, TheShutdownHandsEveryUnsavedGameToItsWriter) {
  TempStateDir dir;
  HostFixture fx;
  auto writers = install_save_writers(fx.ptr());
  OverlayServerState& state = fx.state();
  state.spin_royale.persistence_on = true;
  auto control = [&](const char* engine, const char* method, const char* token, const char* args) {
    fx.run(handle_game_control(state, cmd::GameControl{engine, method, token, Json::parse(args)}));
  };
  control("discDrop", "startMatch", "d1", "{}");  // saved at once
  writers->flush();
  control("spinRoyale", "startMatch", "s1", R"({"settings":{"countdownSeconds":60}})");
  control("discDrop", "pauseMatch", "d1", "{}");
  const Json wheel = Json::parse(R"({"players":[{"id":"s1","userId":"u1","coins":5}]})");
  ASSERT_TRUE(sr_history_record(state.spin_royale, "s1", "manual", wheel, 5'000));
  state.spin_royale.saves.take();  // its write failed: the history is left to the tick

  auto inputs_wake = std::make_shared<rt::Wake>();
  auto commands = rt::make_channel<OverlayCommand>(1, inputs_wake);
  auto events = rt::make_channel<LiveEvent>(1, inputs_wake);
  ASSERT_EQ(commands.tx.try_send(cmd::Shutdown{}), rt::TrySend::Sent);
  fx.run(run_command_loop(fx.ptr(), std::move(events.rx), std::move(commands.rx), {}));
  writers->flush();

  const auto sr = load_snapshot<SrSnapshot>(kSpinRoyaleStore);
  ASSERT_TRUE(sr);
  EXPECT_EQ(sr->matches.count("s1"), 1u);
  const auto history = load_snapshot<SrHistoryFile>(kSpinRoyaleHistoryStore);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->rings.count("s1"), 1u);
  const auto dd = load_snapshot<DdSnapshot>(kDiscDropStore);
  ASSERT_TRUE(dd);
  ASSERT_EQ(dd->matches.size(), 1u);
  EXPECT_TRUE(dd->matches[0].is_paused);
  fx.poll();
  EXPECT_FALSE(state.spin_royale.dirty);
  EXPECT_FALSE(state.spin_royale.history_dirty);
  EXPECT_FALSE(state.disc_drop.dirty);
}

// The champions boards have no tick to save them again: their writer only
// takes the file off the game strand, in the order the boards changed.
TEST(SaveWriters, ChampionsGoThroughTheirWriter) {
  TempStateDir dir;
  HostFixture fx;
  auto writers = install_save_writers(fx.ptr());
  auto& boards = fx.state().dd_champions;
  boards["p-1"] = {Champion{"u1", "Ann", std::nullopt, 2, 7}};
  hand_save(fx.state(), persist_champions(boards));
  writers->flush();
  const auto saved = load_snapshot<Snapshot>(kDiscDropChampionsStore);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->boards.size(), 1u);
  EXPECT_EQ(saved->boards[0].first, "p-1");

  boards.clear();
  hand_save(fx.state(), persist_champions(boards));
  writers->flush();
  EXPECT_FALSE(std::filesystem::exists(dir.file(std::string(kDiscDropChampionsStore))));
}

TEST(SaveWriters, ChampionsThatCannotBeWrittenAtOnceAreLogged) {
  TempStateDir dir;
  dir.appdata().set("");
  dir.home().unset();
  HostFixture fx;
  auto& boards = fx.state().dd_champions;
  boards["p-1"] = {Champion{"u1", "Ann", std::nullopt, 2, 7}};
  ::testing::internal::CaptureStderr();
  hand_save(fx.state(), persist_champions(boards));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[disc_drop] champions board could not be saved to disk\n");
}

// The host's own ways of changing presets outside the engine (the switch to
// observing drops the guard's picks; the restore at start gives restored
// wheels a guard record) are written again by the next save.
TEST(SaveWriters, TheHostsOwnChangesToPresetsAreSavedAgain) {
  HostFixture fx;
  auto& sr = fx.state().spin_royale;
  constexpr std::uint64_t kAt = 9'000;
  sr.guard_on = true;
  sr_accept_player_sync(sr, "p", Json::parse(R"({"players":[{"id":"s1","userId":"u1","coins":5}]})"), 1'000);
  ASSERT_TRUE(sr_compute_picks(sr, "p", 1'000, std::nullopt, [] { return std::uint64_t{3}; }));
  sr_snapshot_text(sr, kAt);  // every entry written
  fx.run(set_sr_guard_mode(fx.state(), false));
  EXPECT_EQ(sr_snapshot_text(sr, kAt), serialize_snapshot(sr_build_snapshot(sr, kAt))) << "the switch";

  SrSnapshot saved;
  saved.saved_at = kAt;
  saved.player_syncs["q"] = Json::parse(R"({"players":[{"id":"s2","userId":"u2","coins":1}]})");
  restore_spin_royale_from(sr, saved, std::nullopt, kAt);
  EXPECT_EQ(sr_snapshot_text(sr, kAt), serialize_snapshot(sr_build_snapshot(sr, kAt))) << "the restore";
}

}  // namespace
}  // namespace cv::overlay::game::test
