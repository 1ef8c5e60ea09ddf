// Sounds and status a page reports: relayed to the preset's other pages
// (never back to the sender) and to the host, which never makes the page wait.
#include <gtest/gtest.h>

#include "../game_host/forwarding_page_io.h"
#include "page_fixture.h"

namespace cv::overlay::pages::test {
namespace {

// The two expected copies are separate because each side has its own leading id: "presetId" for
// the pages, "presetToken" for the host.
struct StatusCase {
  const char* name;
  Json payload;
  Json to_pages;
  Json to_host;
};

class OverlayStatus : public ::testing::TestWithParam<StatusCase> {};

// Whole lists are compared, so the test also fails on a second emit, a second host event or
// another target room than the one that leaves the sender out.
TEST_P(OverlayStatus, LeadsWithTheTokenUnlessThePayloadNamesItsOwn) {
  const StatusCase& c = GetParam();
  PageFixture host;
  host.send(on_overlay_status, "overlay:status", c.payload);
  EXPECT_EQ(host.pages().take(), (std::vector<PageEmit>{{kOthers, "preset:statusUpdate", c.to_pages}}));
  EXPECT_EQ(host.host_events(), (std::vector<HostEvent>{{"overlay-status", c.to_host}}));
}

// Each copy treats only its own id key as special. With both ids in the payload, the pages' copy
// leads with "p1" and carries "presetToken" along as an ordinary member, and the host's copy does
// the reverse. Text, an array or null has no members to add, so the id stands alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverlayStatus,
    ::testing::Values(
        StatusCase{"Members", Json{{"visible", true}, {"scene", "a"}},
                   Json{{"presetId", "tok"}, {"visible", true}, {"scene", "a"}},
                   Json{{"presetToken", "tok"}, {"visible", true}, {"scene", "a"}}},
        StatusCase{"OwnIdsReplaceInPlace", Json{{"scene", "a"}, {"presetToken", "p2"}, {"presetId", "p1"}},
                   Json{{"presetId", "p1"}, {"scene", "a"}, {"presetToken", "p2"}},
                   Json{{"presetToken", "p2"}, {"scene", "a"}, {"presetId", "p1"}}},
        StatusCase{"Text", Json("ready"), Json{{"presetId", "tok"}}, Json{{"presetToken", "tok"}}},
        StatusCase{"Array", Json::array({1, 2}), Json{{"presetId", "tok"}}, Json{{"presetToken", "tok"}}},
        StatusCase{"Null", Json(nullptr), Json{{"presetId", "tok"}}, Json{{"presetToken", "tok"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares the dumped text, because the order of the keys is what counts here. The payload has z,
// presetId, a. The pages' copy moves its own id to the front and keeps z before a; the host's copy
// puts the token first and leaves presetId in its place between z and a.
TEST(OverlayPages, DumpedKeyOrderFollowsThePayload) {
  PageFixture host;
  host.send(on_overlay_status, "overlay:status", Json{{"z", 1}, {"presetId", "p"}, {"a", 2}});
  auto emits = host.pages().take();
  ASSERT_EQ(emits.size(), 1u);
  EXPECT_EQ(emits[0].payload.dump(), R"({"presetId":"p","z":1,"a":2})");
  auto events = host.host_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data.dump(), R"({"presetToken":"tok","z":1,"presetId":"p","a":2})");
}

// The pages get the payload as it came, while the host gets it whole under "data" beside the
// token, so no member of the payload can collide with "presetToken".
TEST(OverlayPages, SoundEffectGoesToTheOtherPagesAndTheHost) {
  PageFixture host;
  const Json sound = {{"sound", "gong"}, {"volume", 0.5}};
  host.send(on_overlay_sound_effect, "overlay:soundEffect", sound);
  EXPECT_EQ(host.pages().take(), (std::vector<PageEmit>{{kOthers, "overlay:soundEffect", sound}}));
  EXPECT_EQ(host.host_events(),
            (std::vector<HostEvent>{{"overlay-sound-effect", Json{{"presetToken", "tok"}, {"data", sound}}}}));
}

// The payload is an array to show that the alert is wrapped as it is, whatever its type.
TEST(OverlayPages, AudioAlertGoesToTheHostOnly) {
  PageFixture host;
  host.send(on_overlay_audio_alert, "overlay:audioAlert", Json::array({"a"}));
  EXPECT_TRUE(host.pages().take().empty());
  EXPECT_EQ(host.host_events(), (std::vector<HostEvent>{{"overlay-audio-alert",
                                                          Json{{"presetToken", "tok"}, {"data", Json::array({"a"})}}}}));
}

TEST(OverlayPages, AFullHostChannelNeverHoldsThePageUp) {
  // A capacity of 1 fills the way to the host with the first message, so the other fourteen meet a
  // full channel.
  game::test::HostFixture host(1'700'000'000'000ULL, 1);
  bool done = false;
  auto flood = [&]() -> boost::asio::awaitable<void> {
    for (int i = 0; i < 5; ++i) {
      PageEvent status{"tok", "s1", false, "overlay:status", Json{{"i", i}}};
      co_await on_overlay_status(host.state(), std::move(status));
      PageEvent sound{"tok", "s1", false, "overlay:soundEffect", Json{{"i", i}}};
      co_await on_overlay_sound_effect(host.state(), std::move(sound));
      PageEvent alert{"tok", "s1", false, "overlay:audioAlert", Json{{"i", i}}};
      co_await on_overlay_audio_alert(host.state(), std::move(alert));
    }
    // Reached only when all fifteen handler calls have returned. A handler that waited for room
    // would leave it false, as nobody reads the channel during the run.
    done = true;
  };
  host.run(flood());
  EXPECT_TRUE(done);
  // Five statuses and five sounds; the alerts add nothing, as they go to no page.
  EXPECT_EQ(host.pages().take().size(), 10u);
  // What the channel had no room for waited for the host, in order.
  std::vector<std::string> channels;
  // Each pass takes what the channel holds, then polls so that waiting messages can move up into
  // the freed room. At one message a pass, fifteen need fifteen passes, and twenty leave some to
  // spare.
  for (int round = 0; round < 20; ++round) {
    for (SidecarMessage& m : host.host_messages()) channels.push_back(std::get<report::Event>(m).channel);
    host.poll();
  }
  // Three events in each of five turns make 15, so none was dropped. Index 14 is the alert of the
  // last turn (4 * 3 + 2), which shows that the order held to the end.
  ASSERT_EQ(channels.size(), 15u);
  EXPECT_EQ(channels[0], "overlay-status");
  EXPECT_EQ(channels[1], "overlay-sound-effect");
  EXPECT_EQ(channels[14], "overlay-audio-alert");
}

// Reads the budget of the way to the host when the pages' emit starts.
class BudgetAtEmitPageIo final : public game::test::ForwardingPageIo {
 public:
  using ForwardingPageIo::ForwardingPageIo;
  // The budget is sampled before forwarding, at the moment the handler still holds both its
  // copies. Sampling after the emit could miss the charge.
  boost::asio::awaitable<void> emit_room_except(std::string room, std::string except, std::string event,
                                                Json payload, game::WaitSite where) override {
    if (state) seen = state->budget->used();
    return ForwardingPageIo::emit_room_except(std::move(room), std::move(except), std::move(event),
                                              std::move(payload), where);
  }
  // Not owned, and null until the test sets it: this object is made while the host fixture is
  // still being constructed, when there is no state to point at yet.
  game::OverlayServerState* state = nullptr;
  std::size_t seen = 0;
};

// What a relayed event's handler holds while the pages' emit runs (the
// pages' copy and the host's) draws on the way to the host's budget, as the
// queued event it came from did; the charge goes back with the handler.
TEST(OverlayPages, CopiesWaitingForThePagesEmitDrawOnTheBudget) {
  using Relay = Handler (*)(State&, PageEvent);
  for (const Relay relay : {Relay{on_overlay_status}, Relay{on_overlay_sound_effect}}) {
    // Declared before the host because the factory passed to its constructor fills it in. The
    // shared pointer lets the test read `seen` after the fixture has taken the same object as its
    // page output.
    std::shared_ptr<BudgetAtEmitPageIo> io;
    game::test::HostFixture host(1'700'000'000'000ULL, 1024, [&](std::shared_ptr<game::test::RecordingPageIo> inner) {
      io = std::make_shared<BudgetAtEmitPageIo>(std::move(inner));
      return io;
    });
    io->state = &host.state();
    // The budget is 48 MiB, far above the 200 KB needed here, so the charge is never what stops
    // the event. It is replaced before `before` is read, so both readings come from the same
    // budget.
    host.state().budget = std::make_shared<rt::ByteBudget>(std::size_t{48} << 20);
    const std::size_t before = host.state().budget->used();
    PageEvent event{"tok", "s1", false, "e", Json{{"s", std::string(100'000, 'x')}}};
    host.run(relay(host.state(), std::move(event)));
    // Each copy holds a string of 100,000 characters, so the pages' copy and the host's together
    // must add at least 200,000 bytes.
    EXPECT_GE(io->seen, before + 200'000) << "two copies of 100 KB wait for the emit";
    // The margin of 150,000 lies between one copy and two: one may still be charged once the
    // handler is done, but not both.
    EXPECT_LT(host.state().budget->used(), before + 150'000);
  }
}

}  // namespace
}  // namespace cv::overlay::pages::test
