// Presence of the overlay pages without sockets: counts and the host's
// connected event, a socket that leaves while it is being counted, the
// grace task a reconnect aborts, shutdown, what a leaving socket clears,
// and the bounded entries-view bookkeeping.
#include "overlay/game_host/connect/presence.h"

#include <gtest/gtest.h>

#include "../forwarding_page_io.h"
#include "../host_fixture.h"
#include "runtime/wake.h"

namespace cv::overlay::game::test {
namespace {

std::shared_ptr<PageSocket> page(const std::string& id, const std::string& token = "p") {
  return std::make_shared<PageSocket>(id, token, false);
}

PageEmit count_emit(std::uint32_t count, const std::string& token = "p") {
  return PageEmit{"room:preset:" + token, "preset:obsOverlayCount", Json{{"count", count}}};
}

// The channels of the host events sent so far, with their preset token.
std::vector<std::pair<std::string, Json>> host_events(HostFixture& host) {
  std::vector<std::pair<std::string, Json>> out;
  for (auto& message : host.host_messages()) {
    if (auto* event = std::get_if<report::Event>(&message)) out.emplace_back(event->channel, event->data);
  }
  return out;
}

bool grace_pending(OverlayServerState& state, const std::string& token) {
  return state.disconnect_grace_tasks.count(token) > 0;
}

TEST(Presence, CountsPagesAndTellsTheHostOfTheFirstOnly) {
  HostFixture host;
  const StatePtr& state = host.ptr();
  auto a = page("a");
  auto b = page("b");
  auto c = page("c");
  bool grace_after_last_left = false;
  host.run([&]() -> asio::awaitable<void> {
    co_await overlay_join(state, a);
    co_await overlay_join(state, b);
    b->gone = true;
    co_await on_overlay_disconnect(state, b);
    a->gone = true;
    co_await on_overlay_disconnect(state, a);
    grace_after_last_left = grace_pending(*state, "p");
    // A page back within the grace: the grace task is aborted.
    co_await overlay_join(state, c);
  }());
  EXPECT_TRUE(grace_after_last_left);
  EXPECT_FALSE(grace_pending(*state, "p"));
  EXPECT_EQ(host.pages().take(),
            (std::vector<PageEmit>{count_emit(1), count_emit(2), count_emit(1), count_emit(0), count_emit(1)}));
  const auto events = host_events(host);
  ASSERT_EQ(events.size(), 2u);
  for (const auto& [channel, data] : events) {
    EXPECT_EQ(channel, "overlay-connected");
    EXPECT_EQ(data, (Json{{"presetToken", "p"}}));
  }
  EXPECT_EQ(state->overlay_counts.at("p"), 1u);
  EXPECT_FALSE(a->presence_counted);
  EXPECT_TRUE(c->presence_counted);
}

TEST(Presence, ASocketGoneBeforeItWasCountedIsUncountedOnce) {
  HostFixture host;
  const StatePtr& state = host.ptr();
  auto a = page("a");
  host.run([&]() -> asio::awaitable<void> {
    // The disconnect's work ran first and found nothing counted.
    a->gone = true;
    co_await on_overlay_disconnect(state, a);
    co_await overlay_join(state, a);
    co_await on_overlay_disconnect(state, a);  // a second look changes nothing
    state->tasks.close();                      // the grace task is not waited for
  }());
  EXPECT_TRUE(state->overlay_counts.empty());
  EXPECT_EQ(host.pages().take(), (std::vector<PageEmit>{count_emit(1), count_emit(0)}));
}

TEST(Presence, LeavingDuringShutdownChangesNothing) {
  HostFixture host;
  const StatePtr& state = host.ptr();
  auto a = page("a");
  host.run([&]() -> asio::awaitable<void> {
    co_await overlay_join(state, a);
    state->shutting_down = true;
    co_await on_overlay_disconnect(state, a);
  }());
  EXPECT_EQ(state->overlay_counts.at("p"), 1u);
  EXPECT_FALSE(grace_pending(*state, "p"));
  EXPECT_EQ(host.pages().take(), (std::vector<PageEmit>{count_emit(1)}));
}

// Waits that end when the test says: each sleep waits for its own wake.
class HandHeldTimers final : public GameTimers {
 public:
  asio::awaitable<void> sleep(std::chrono::milliseconds, WaitSite) override {
    auto wake = std::make_shared<rt::Wake>();
    wakes.push_back(wake);
    co_await wake->wait(asio::use_awaitable);
  }
  std::vector<std::shared_ptr<rt::Wake>> wakes;
};

// The older grace's wait had already ended (its resumption queued) when a
// page came back and left again: the older task must not take the newer
// grace's entry with it, or the next page back could not stop the newer one.
TEST(Presence, AnEndedGraceLeavesANewerGraceInPlace) {
  HostFixture host;
  const StatePtr& state = host.ptr();
  auto timers = std::make_shared<HandHeldTimers>();
  state->timers = timers;
  auto a = page("a");
  auto b = page("b");
  host.run_to_end([&]() -> asio::awaitable<void> {
    co_await overlay_join(state, a);
    a->gone = true;
    co_await on_overlay_disconnect(state, a);
  }(), std::chrono::milliseconds(2000));
  ASSERT_EQ(timers->wakes.size(), 1u);
  host.run_to_end([&]() -> asio::awaitable<void> {
    timers->wakes[0]->notify();  // the older grace's wait ends...
    co_await overlay_join(state, b);  // ...and before it runs on, b comes and goes
    b->gone = true;
    co_await on_overlay_disconnect(state, b);
  }(), std::chrono::milliseconds(2000));
  ASSERT_EQ(timers->wakes.size(), 2u);
  EXPECT_TRUE(grace_pending(*state, "p")) << "the newer grace lost its entry";
  state->tasks.close();
}

TEST(Presence, DisconnectClearsTheSocketsSpinRoyaleRecordsAndHandsThePicksOver) {
  struct Case {
    const char* name;
    SrPickHolder holder;            // of preset "p" before the leave
    bool other_page_same_key;       // socket "s2" shows the same document
    bool other_page_live;           // and its socket is still connected
    std::string holder_after;
    bool released;
  };
  const Case cases[] = {
      {"holder leaves, another page of its document takes over", {"d:doc", "s1", 5}, true, true, "s2", false},
      {"holder leaves alone: the picks are released", {"d:doc", "s1", std::nullopt}, false, false, "s1", true},
      {"the other page of its document has gone too: released", {"d:doc", "s1", std::nullopt}, true, false, "s1",
       true},
      {"another socket holds the picks", {"d:doc", "s9", std::nullopt}, true, true, "s9", false},
      {"the holder shows another document", {"d:other", "s1", std::nullopt}, true, true, "s1", false},
  };
  for (const Case& c : cases) {
    HostFixture host;
    auto& state = host.state();
    state.sr_legacy_sockets.insert("s1");
    state.sr_reload_marks.emplace("s1", std::vector<std::uint64_t>{1});
    state.sr_reporting_sockets.insert("s1");
    state.sr_sync_reports.emplace("s1", Json::object());
    state.sr_board_copies.emplace("s1", SrBoardCopy{});
    state.sr_socket_keys.emplace("s1", SrSocketKey{"p", "d:doc"});
    state.sr_socket_keys.emplace("s3", SrSocketKey{"q", "d:doc"});  // same document, other preset
    if (c.other_page_same_key) state.sr_socket_keys.emplace("s2", SrSocketKey{"p", "d:doc"});
    if (c.other_page_live) host.pages().connect("s2");
    state.sr_presets.put<&SrHostPreset::pick_holder>("p", c.holder);

    auto leaving = std::make_shared<PageSocket>("s1", "p", false);
    host.run(on_overlay_disconnect(host.ptr(), leaving));

    EXPECT_TRUE(state.sr_legacy_sockets.empty()) << c.name;
    EXPECT_TRUE(state.sr_reload_marks.empty()) << c.name;
    EXPECT_TRUE(state.sr_reporting_sockets.empty()) << c.name;
    EXPECT_TRUE(state.sr_sync_reports.empty()) << c.name;
    EXPECT_TRUE(state.sr_board_copies.empty()) << c.name;
    EXPECT_EQ(state.sr_socket_keys.count("s1"), 0u) << c.name;
    const SrPickHolder after = part_at<&SrHostPreset::pick_holder>(state.sr_presets, "p");
    EXPECT_EQ(after.holder_socket, c.holder_after) << c.name;
    if (c.released) {
      EXPECT_GT(after.released.value_or(0), 0u) << c.name;
    } else {
      EXPECT_EQ(after.released, c.holder.released) << c.name;
    }
    // The socket was never counted: nothing to uncount, nothing emitted.
    EXPECT_TRUE(host.pages().take().empty()) << c.name;
  }
}

TEST(SrEntriesViews, PresetsWithoutViewsAreForgottenAndTheSetIsBounded) {
  HostFixture host;
  const StatePtr& state = host.ptr();
  host.run([&]() -> asio::awaitable<void> {
    co_await state->pages->join("v1", sr_entries_room("kept"));
    co_await add_sr_entries_preset(state, "kept");
    co_await add_sr_entries_preset(state, "gone");
    co_await refresh_sr_entries_views(state, std::nullopt);
  }());
  EXPECT_EQ(state->sr_entries_presets.size(), 1u);
  EXPECT_TRUE(state->sr_entries_presets.contains("kept"));

  host.run([&]() -> asio::awaitable<void> {
    for (std::size_t i = 0; i < kSrEntriesPresetsCap + 1; ++i) co_await add_sr_entries_preset(state, "t" + std::to_string(i));
  }());
  EXPECT_LE(state->sr_entries_presets.size(), kSrEntriesPresetsCap);
  EXPECT_EQ(state->sr_entries_presets.count("kept"), 1u);
}

// Room sizes read when asked, as the socket strand does, but handed back to
// the game strand only once the test opens the gate.
class LateRoomSizes final : public ForwardingPageIo {
 public:
  using ForwardingPageIo::ForwardingPageIo;

  void gate() { gated_ = true; }
  void open() {
    gated_ = false;
    for (auto& wake : std::exchange(waiting_, {})) wake->notify();
  }

  asio::awaitable<std::size_t> room_size(std::string room, WaitSite) override {
    const std::size_t size = co_await inner_->room_size(std::move(room));
    if (gated_) {
      auto wake = waiting_.emplace_back(std::make_shared<rt::Wake>());
      co_await wake->wait(asio::use_awaitable);
    }
    co_return size;
  }

 private:
  bool gated_ = false;
  std::vector<std::shared_ptr<rt::Wake>> waiting_;
};

// A view of a preset joined while the bound's look at the views was on its
// way back: the preset it came for stays known.
TEST(SrEntriesViews, AViewThatCameDuringTheLookIsKept) {
  std::shared_ptr<LateRoomSizes> late;
  HostFixture host(1'700'000'000'000ULL, 1024, [&late](std::shared_ptr<RecordingPageIo> inner) {
    late = std::make_shared<LateRoomSizes>(std::move(inner));
    return late;
  });
  const StatePtr& state = host.ptr();
  host.run([&]() -> asio::awaitable<void> {
    for (std::size_t i = 0; i < kSrEntriesPresetsCap; ++i) {
      const std::string token = "t" + std::to_string(1000 + i);
      co_await state->pages->join("v" + token, sr_entries_room(token));
      co_await add_sr_entries_preset(state, token);
    }
  }());
  ASSERT_EQ(state->sr_entries_presets.size(), kSrEntriesPresetsCap);
  // "a" has no view when the bound looks; its view comes while the answer
  // is on its way.
  late->gate();
  host.spawn(add_sr_entries_preset(state, "a"));
  host.poll();
  host.run(state->pages->join("va", sr_entries_room("a")));
  host.spawn(add_sr_entries_preset(state, "a"));
  host.poll();
  late->open();
  host.poll();
  late->open();
  host.poll();
  EXPECT_TRUE(state->sr_entries_presets.contains("a"));
  EXPECT_LE(state->sr_entries_presets.size(), kSrEntriesPresetsCap + 1);
}

TEST(SrEntriesViews, PushesAreThrottledPerPreset) {
  HostFixture host;
  const StatePtr& state = host.ptr();
  host.run([&]() -> asio::awaitable<void> {
    co_await push_sr_entries(state, "p");  // no view: nothing recorded
    co_await state->pages->join("v1", sr_entries_room("p"));
    co_await push_sr_entries(state, "p");
    co_await push_sr_entries(state, "p");  // too soon: sent late
    co_await push_sr_entries(state, "p");  // one late push is enough
    state->tasks.close();
  }());
  auto& debounce = state->sr_entries_debounce;
  ASSERT_EQ(debounce.size(), 1u);
  EXPECT_TRUE(debounce.at("p").pending);
  EXPECT_TRUE(debounce.at("p").last_push.has_value());
}

}  // namespace
}  // namespace cv::overlay::game::test
