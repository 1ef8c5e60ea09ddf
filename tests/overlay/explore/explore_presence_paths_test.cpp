// Presence explored on the paths the join and leave scenarios leave: the
// last page of a preset leaving (its grace, then the host told), an entries
// view's pushes, the second one deferred by the debounce, and the page that
// holds a document's picks leaving while other pages of it stay.
#include <gtest/gtest.h>

#include "catalogue.h"
#include "common/lenient_json.h"
#include "explorer.h"
#include "games/host_events.h"
#include "overlay/game_host/connect/presence.h"
#include "overlay/game_host/spin_royale/sr_guard.h"

namespace cv::overlay::game::explore {
namespace {

const std::string kAloneToken = "alone";

// The host's last word on the preset's presence agrees with its count once
// everything settled: told "disconnected" only while no page is counted.
void check_host_presence(ExploreWorld& world, const std::string& token) {
  std::optional<std::string> last;
  for (const SidecarMessage& message : world.host_messages()) {
    const auto* event = std::get_if<report::Event>(&message);
    if (!event) continue;
    const bool connected = event->channel == game_events::kHostOverlayConnected;
    if (!connected && event->channel != game_events::kHostOverlayDisconnected) continue;
    if (lenient::member_or_null(event->data, "presetToken") == Json(token)) last = event->channel;
  }
  std::uint64_t counted = 0;
  if (auto it = world.state().overlay_counts.find(token); it != world.state().overlay_counts.end()) counted = it->second;
  if (counted != 0 && last == std::string(game_events::kHostOverlayDisconnected)) {
    world.violation("the host was told preset " + token + " has no page while " + std::to_string(counted) + " are counted");
  }
  if (counted == 0 && last == std::string(game_events::kHostOverlayConnected)) {
    world.violation("the host still thinks preset " + token + " has a page while none is counted");
  }
}

TEST(ExplorePresencePaths, TheLastPageLeaves) {
  Scenario scenario{"presence-last-leaves",
                    [](ExploreWorld& world) {
                      world.connect("p1", kAloneToken);
                      world.settle();
                    },
                    [](ExploreWorld& world) -> asio::awaitable<void> {
                      world.disconnect("p1");
                      co_return;
                    },
                    [](ExploreWorld& world) { check_host_presence(world, kAloneToken); }};
  expect_explored(scenario, interfering_actions(kAloneToken, "p1"));
}

TEST(ExplorePresencePaths, AnEntriesViewsPushesDebounced) {
  Scenario scenario{"presence-entries-pushes",
                    [](ExploreWorld& world) {
                      world.connect("p1", kAloneToken);
                      world.pages().open("view");
                      world.pages().add_to_room("view", sr_entries_room(kAloneToken));
                      world.state().sr_entries_presets.insert_or_assign(kAloneToken, 1);
                      world.settle();
                    },
                    [](ExploreWorld& world) -> asio::awaitable<void> {
                      co_await push_sr_entries(world.ptr(), kAloneToken);
                      co_await push_sr_entries(world.ptr(), kAloneToken);
                    }};
  expect_explored(scenario, interfering_actions(kAloneToken, "p1"));
}

// Two more pages of the leaving holder's document: its picks go to one
// that is still live, while another of them may take the board meanwhile.
const std::string kDocToken = "pdoc";
// The page of the document whose claim of the board was admitted last in
// this run (none: no action claimed).
std::string g_doc_claimant;

void claim_as(ExploreWorld& world, const std::string& id) {
  g_doc_claimant.clear();
  world.run(page_event(world, id, std::string("spinRoyale:playerSync"), explore_wheel({0, 1}, 100)), "the claim");
  if (sr_holder_socket(world.state(), kDocToken) == id) g_doc_claimant = id;
}

// The document's picks, unless released, are held by a live page; the last
// admitted claimant, while live, holds them.
void check_claimant_holds(ExploreWorld& world) {
  const SrPickHolder* holder = world.state().sr_presets.find<&SrHostPreset::pick_holder>(kDocToken);
  if (holder && !holder->released && !world.pages().is_live(holder->holder_socket)) {
    world.violation("the picks of preset " + kDocToken + " went to page " + holder->holder_socket + ", which has left");
  }
  if (g_doc_claimant.empty() || !world.pages().is_live(g_doc_claimant)) return;
  if (!holder || holder->holder_socket != g_doc_claimant || holder->released) {
    world.violation("page " + g_doc_claimant + " took the board last, yet " +
                    (holder ? "page " + holder->holder_socket + (holder->released ? " (released)" : "") : "no page") +
                    " holds the picks");
  }
}

TEST(ExplorePresencePaths, TheHolderOfADocumentsPicksLeaves) {
  Scenario scenario{"presence-document-holder-leaves",
                    [](ExploreWorld& world) {
                      for (const char* id : {"d1", "d2", "d3"}) world.connect(id, kDocToken, "doc");
                      world.settle();
                      claim_as(world, "d1");
                    },
                    [](ExploreWorld& world) -> asio::awaitable<void> {
                      world.disconnect("d1");
                      co_return;
                    },
                    check_claimant_holds};
  std::vector<Action> actions = interfering_actions(kDocToken, "d2");
  for (const char* id : {"d2", "d3"}) {
    actions.push_back(Action{std::string("page ") + id + " of the document takes the board",
                             [id](ExploreWorld& world) -> asio::awaitable<void> {
                               Json wheel = explore_wheel(std::vector<int>{0, 1}, 200);
                               co_await page_event(world, id, std::string("spinRoyale:playerSync"), std::move(wheel));
                               if (sr_holder_socket(world.state(), kDocToken) == id) g_doc_claimant = id;
                             }});
  }
  expect_explored(scenario, actions);
}

}  // namespace
}  // namespace cv::overlay::game::explore
