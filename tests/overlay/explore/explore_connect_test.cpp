// A page's connect explored on the paths the presence scenarios leave: a
// dashboard preview, a board page, a page of a held preset (which must end in
// the held room exactly while the hold lasts), a page whose preset runs Coin
// Match (restored from the host's state), and a page whose connect asks the
// cloud for its reputation; and an entries view's connect past the cap of
// known presets.
#include <gtest/gtest.h>

#include "catalogue.h"
#include "common/clock.h"
#include "explore_live.h"
#include "explorer.h"
#include "common/lenient_json.h"
#include "games/page_events.h"
#include "overlay/game_host/connect/connect.h"
#include "overlay/game_host/connect/presence.h"
#include "overlay/game_host/spin_royale/sr_guard.h"
#include "overlay/game_host/spin_royale/sr_reasons.h"

namespace cv::overlay::game::explore {
namespace {

const std::string kConnectToken = "con";

struct ConnectRow {
  const char* scenario;
  std::string token;
  std::function<void(ExploreWorld&)> setup;
  std::function<void(ConnectAuth&)> auth;
  bool preview = false;
};

void nothing_more(ExploreWorld&) {}

// The first page, and the preset held by a finding of the guard.
void held_preset(ExploreWorld& world) {
  world.state().spin_royale.guard_on = true;
  world.connect("p1", kConnectToken);
  world.settle();
  world.run(sr_guard_reject(world.state(), kConnectToken, "spinRoyale:spin", std::string(kSrHoldAtOnce) + ": u9 vs u1",
                            now_ms()),
            "the hold");
}

// The hold lifted while the new page joins the held room: the connect finds
// it free again and takes the page out, a wait every action meets there.
void held_then_lifted_in_the_join(ExploreWorld& world) {
  held_preset(world);
  world.gate().then_at("join " + std::string(kSrHeldRoom), [&world]() -> asio::awaitable<void> {
    co_await release_quarantine(world.state(), kConnectToken);
  });
}

std::vector<ConnectRow> connect_rows() {
  return {
      {"connect-preview", kConnectToken, nothing_more, [](ConnectAuth&) {}, true},
      {"connect-board", kConnectToken, nothing_more, [](ConnectAuth& auth) { auth.board = "spinRoyale"; }},
      {"connect-held", kConnectToken, held_preset, [](ConnectAuth&) {}},
      {"connect-held-lifted-meanwhile", kConnectToken, held_then_lifted_in_the_join, [](ConnectAuth&) {}},
      {"connect-coin-match", kCmToken, coin_match_and_pages, [](ConnectAuth&) {}},
      {"connect-reputation", kConnectToken,
       [](ExploreWorld& world) { world.state().reputation_lookup = true; }, [](ConnectAuth&) {}},
  };
}

// A page in a held preset's room exactly while the hold lasts, and last
// told it is paused exactly then too (when it was told at all).
void check_held_room(ExploreWorld& world, const std::string& token) {
  const bool held = is_preset_quarantined(world.state(), token);
  for (const std::string& id : world.pages().members(preset_room(token))) {
    const std::vector<std::string> in_held = world.pages().members(std::string(kSrHeldRoom));
    const bool in = std::find(in_held.begin(), in_held.end(), id) != in_held.end();
    if (in != held) {
      world.violation("page " + id + (in ? " sits in the held room of a free preset " : " is outside the held room of held preset ") + token);
    }
    std::optional<bool> paused;
    for (const Received& got : world.pages().received(id)) {
      if (got.event != game_events::kSrPaused) continue;
      const Json* flag = lenient::member(got.payload, "paused");
      if (flag && flag->is_boolean()) paused = flag->get<bool>();
    }
    if (paused && *paused != held) {
      world.violation("page " + id + " was last told paused:" + (*paused ? "true" : "false") + " while preset " + token +
                      (held ? " is held" : " is free"));
    }
  }
}

TEST(ExploreConnect, EachPathOfAPageConnect) {
  for (const ConnectRow& row : connect_rows()) {
    Scenario scenario{row.scenario, row.setup,
                      [&row](ExploreWorld& world) -> asio::awaitable<void> {
                        ConnectAuth auth;
                        auth.token = row.token;
                        auth.sr_picks = 2;
                        auth.sr_doc = "new";
                        row.auth(auth);
                        world.connect_as("new", std::move(auth), row.preview);
                        co_return;
                      },
                      [&row](ExploreWorld& world) { check_held_room(world, row.token); }};
    expect_explored(scenario, interfering_actions(row.token, "new"));
  }
}

// An entries view past the cap: the connect looks at every known preset's
// views before it forgets those with none, and a view that connects during
// the look keeps its preset.
const std::string kViewedPrefix = "v";

void entries_presets_at_the_cap(ExploreWorld& world) {
  auto& presets = world.state().sr_entries_presets;
  world.pages().open("views");
  for (std::size_t i = 0; i + 2 < kSrEntriesPresetsCap; ++i) {
    const std::string token = kViewedPrefix + std::to_string(i);
    world.pages().add_to_room("views", sr_entries_room(token));
    presets.insert_or_assign(token, ++world.state().sr_entries_adds);
  }
  // Two presets whose views have gone.
  for (const char* token : {"x1", "x2"}) presets.insert_or_assign(token, ++world.state().sr_entries_adds);
}

asio::awaitable<void> an_entries_view_connects(ExploreWorld& world, std::string socket, std::string token) {
  world.pages().open(socket);
  world.pages().add_to_room(socket, sr_entries_room(token));
  co_await connect_entries_view(world.ptr(), std::move(socket), std::move(token));
}

// Every preset with an entries view is still known once the look settles.
void check_viewed_presets_known(ExploreWorld& world) {
  for (const char* token : {"x1", "x2", "new"}) {
    if (!world.pages().members(sr_entries_room(token)).empty() && !world.state().sr_entries_presets.contains(token)) {
      world.violation(std::string("preset ") + token + " has an entries view but was forgotten");
    }
  }
}

TEST(ExploreConnect, AnEntriesViewPastTheCap) {
  Scenario scenario{"connect-entries-view-past-the-cap", entries_presets_at_the_cap,
                    [](ExploreWorld& world) { return an_entries_view_connects(world, "ev", "new"); },
                    check_viewed_presets_known,
                    // The look's waits at presets that keep their views are alike: held
                    // only where a preset without one, or the new one, is looked at.
                    [](const std::string& label) { return !label.starts_with("room_size " + sr_entries_room(kViewedPrefix)); }};
  // What acts on the known presets and their views: another view, a page, a
  // hold, a settings broadcast (each look past the cap waits at every preset,
  // so the list stays short).
  std::vector<Action> actions;
  for (Action& action : interfering_actions("new", "ev")) {
    const std::string& name = action.name;
    if (name == "a page connects" || name == "a rejected page event holds the preset" || name == "a settings broadcast") {
      actions.push_back(std::move(action));
    }
  }
  actions.push_back(Action{"an entries view of x1 connects",
                           [](ExploreWorld& world) { return an_entries_view_connects(world, "ev1", "x1"); }});
  expect_explored(scenario, actions);
}

}  // namespace
}  // namespace cv::overlay::game::explore
