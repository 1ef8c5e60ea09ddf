// The Spin Royale hold against whatever else the host does while a verdict
// waits: a host channel with no room, a room move the socket strand has not
// made yet, and in those gaps the switch to observe or a new round on the
// dashboard's word. However they interleave, a preset ends held only in
// enforce mode, and pages end in "sr:q" only while their preset is held.
#include <gtest/gtest.h>

#include <functional>

#include "../../../games/temp_state_dir.h"
#include "../forwarding_page_io.h"
#include "../host_sent.h"
#include "../host_start_time.h"
#include "overlay/game_host/command_loop.h"
#include "overlay/game_host/commands/control.h"
#include "overlay/game_host/spin_royale/sr_guard.h"
#include "runtime/wake.h"

namespace cv::overlay::game::test {
namespace {

// The recording PageIo whose room_join, while gated, waits for open().
class GatedPageIo final : public ForwardingPageIo {
 public:
  using ForwardingPageIo::ForwardingPageIo;

  void gate() { gated_ = true; }
  void open() {
    gated_ = false;
    wake_->notify();
  }
  bool waiting() const { return waiting_; }

  asio::awaitable<void> room_join(std::string members_of, std::string room, WaitSite) override {
    if (gated_) {
      waiting_ = true;
      co_await wake_->wait(asio::use_awaitable);
      waiting_ = false;
    }
    co_await inner_->room_join(std::move(members_of), std::move(room));
  }

 private:
  std::shared_ptr<rt::Wake> wake_ = std::make_shared<rt::Wake>();
  bool gated_ = false;
  bool waiting_ = false;
};

// A host with the guard in force, two pages of preset "tok" and a gated
// room move.
class HoldRaceHost {
 public:
  // A host channel of one message, so a test can fill it and hold every send.
  HoldRaceHost()
      : host(kT0, 1, [this](std::shared_ptr<RecordingPageIo> inner) {
          gated = std::make_shared<GatedPageIo>(std::move(inner));
          return gated;
        }) {
    state().spin_royale.guard_on = true;
    for (const char* id : {"a", "b"}) {
      host.pages().connect(id);
      host.run(state().pages->join(id, preset_room("tok")));
    }
  }

  OverlayServerState& state() { return host.state(); }

  void fill_host_channel() {
    SidecarMessage filler = report::Log{"info", "filler"};
    ASSERT_EQ(state().host_tx.try_send(std::move(filler)), rt::TrySend::Sent);
  }

  // Takes the host's messages as they come until nothing is left to run.
  void drain() {
    for (int round = 0; round < 64; ++round) {
      host.poll();
      if (host.host_messages().empty()) {
        host.poll();
        if (host.host_messages().empty()) return;
      }
    }
  }

  // The last pause state the preset's pages were told, if any.
  std::optional<bool> last_paused(const std::vector<PageEmit>& emits) {
    std::optional<bool> last;
    for (const PageEmit& e : emits) {
      if (e.target == "room:preset:tok" && e.event == "spinRoyale:paused") last = e.payload.at("paused").get<bool>();
    }
    return last;
  }

  testing_support::TempStateDir dir;
  std::shared_ptr<GatedPageIo> gated;
  HostFixture host;
};

class SrHoldRace : public ::testing::Test, public HoldRaceHost {};

// The verdict decided to hold, then waited for the host channel; the switch
// to observe came in that wait. Observing holds nothing.
TEST_F(SrHoldRace, ObserveWhileTheVerdictWaitsForTheHost) {
  fill_host_channel();
  host.spawn(sr_guard_reject(state(), "tok", "x", "pick_spared: a", kT0));
  host.poll();
  host.spawn(set_sr_guard_mode(state(), false));
  host.poll();
  drain();

  EXPECT_FALSE(is_preset_quarantined(state(), "tok"));
  EXPECT_TRUE(host.pages().members("sr:q").empty());
  const std::vector<PageEmit> emits = host.pages().take();
  EXPECT_NE(last_paused(emits), std::optional<bool>(true));
}

// The hold was decided and its pages were on their way into "sr:q" when
// something lifted it: a new round on the dashboard's word, or the switch to
// observe. The pages end free.
TEST_F(SrHoldRace, ALiftWhileThePagesMoveIntoTheHeldRoom) {
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>(OverlayServerState&)> lift;
  };
  const Case cases[] = {
      {"a new round on the dashboard's word",
       [](OverlayServerState& state) {
         Json args = Json{{"settings", {{"countdownSeconds", 90}, {"minParticipants", 2}}}};
         return handle_game_control(state, cmd::GameControl{"spinRoyale", "startMatch", "tok", args});
       }},
      {"the switch to observe", [](OverlayServerState& state) { return set_sr_guard_mode(state, false); }},
  };
  for (const Case& c : cases) {
    HoldRaceHost race;  // a host of its own per case
    race.gated->gate();
    race.host.spawn(sr_guard_reject(race.state(), "tok", "x", "pick_spared: a", kT0));
    race.drain();
    ASSERT_TRUE(race.gated->waiting()) << c.name;

    race.host.spawn(c.lift(race.state()));
    race.drain();
    race.gated->open();
    race.drain();

    EXPECT_FALSE(is_preset_quarantined(race.state(), "tok")) << c.name;
    EXPECT_TRUE(race.host.pages().members("sr:q").empty()) << c.name;
    EXPECT_EQ(race.last_paused(race.host.pages().take()), std::optional<bool>(false)) << c.name;
  }
}

// Without interference the hold still lands whole: held, every page in
// "sr:q", told to pause.
TEST_F(SrHoldRace, AHoldLeftAloneLands) {
  fill_host_channel();
  gated->gate();
  host.spawn(sr_guard_reject(state(), "tok", "x", "pick_spared: a", kT0));
  drain();
  gated->open();
  drain();

  EXPECT_TRUE(is_preset_quarantined(state(), "tok"));
  EXPECT_EQ(host.pages().members("sr:q"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(last_paused(host.pages().take()), std::optional<bool>(true));
}

}  // namespace
}  // namespace cv::overlay::game::test
