// A page's connect explored on the paths the presence scenarios leave: a
// dashboard preview, a board page, a page of a held preset (which must end in
// the held room exactly while the hold lasts), a page whose preset runs Coin
// Match (restored from the host's state), and a page whose connect asks the
// cloud for its reputation.
#include <gtest/gtest.h>

#include "catalogue.h"
#include "common/clock.h"
#include "explore_live.h"
#include "explorer.h"
#include "common/lenient_json.h"
#include "games/page_events.h"
#include "overlay/game_host/presence.h"
#include "overlay/game_host/sr_guard.h"
#include "overlay/game_host/sr_reasons.h"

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

}  // namespace
}  // namespace cv::overlay::game::explore
