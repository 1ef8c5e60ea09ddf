// Game output dispatch: where each emit goes, and what the runners do
// besides emitting (chat voucher bookkeeping, winner cards, the Disc Drop
// champions credit and sync hold).
#include "overlay/game_host/dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "../../games/temp_state_dir.h"
#include "common/clock.h"
#include "forwarding_page_io.h"
#include "host_fixture.h"
#include "host_sent.h"
#include "overlay/game_host/commands/control.h"
#include "overlay/game_host/tick/tick.h"
#include "runtime/wake.h"

namespace cv::overlay::game::test {
namespace {

using testing_support::TempStateDir;

// The fixture collects page emits and host events in separate lists, so order is checked within
// each list and not between the two.
TEST(GameDispatch, PresetEmitsSkipQuarantinedPresetsWhileBattleUpdatesReachEveryPage) {
  HostFixture host;
  // A hold stamped 0 still counts: the preset's emit below is missing from the expected pages.
  host.state().sr_presets.put<&SrHostPreset::held_at>("held", 0);
  GameEmits emits;
  emits.push_back(game_emit_preset("p1", "overlay:control", Json{{"command", "pause"}}));
  emits.push_back(game_emit_preset("held", "overlay:control", Json{{"command", "pause"}}));
  emits.push_back(game_emit_host("battleUpdate", Json{{"isInBattle", true}}));
  // Only the exact name goes to the pages; any other spelling is the host's.
  emits.push_back(game_emit_host("BattleUpdate", Json{{"n", 1}}));
  emits.push_back(game_emit_host("match-ended", Json{{"presetToken", "p1"}}));
  emits.push_back(game_emit_preset("p1", "overlay:sync", Json{{"n", 2}}));

  Sent sent = run_and_take(host, dispatch_game_outputs(host.state(), std::move(emits)));

  const std::vector<PageEmit> pages{
      {"room:preset:p1", "overlay:control", Json{{"command", "pause"}}},
      {"all", "battleUpdate", Json{{"isInBattle", true}}},
      {"room:preset:p1", "overlay:sync", Json{{"n", 2}}},
  };
  const std::vector<HostEvent> to_host{{"BattleUpdate", Json{{"n", 1}}}, {"match-ended", Json{{"presetToken", "p1"}}}};
  EXPECT_EQ(sent.pages, pages);
  EXPECT_EQ(sent.host, to_host);
}

// Pages whose emit queue is full: the next emit call's emits are taken, as
// the socket strand's queue takes them, and its caller then waits until
// drain(), as it waits for the strand to catch up. Later calls pass.
class FullPageQueue final : public ForwardingPageIo {
 public:
  using ForwardingPageIo::ForwardingPageIo;

  // Arms one call only; the first emit that goes through uses it up.
  void fill() { full_ = true; }
  void drain() { wake_->notify(); }
  bool waiting() const { return waiting_; }

  asio::awaitable<void> emit_room(std::string room, std::string event, Json payload, WaitSite) override {
    // The emit is recorded before the wait, so the recorded order is the order in which the queue
    // took the emits, not the order in which the callers resumed.
    co_await inner_->emit_room(std::move(room), std::move(event), std::move(payload));
    co_await behind_the_queue();
  }
  asio::awaitable<void> emit_all(std::string event, Json payload, WaitSite) override {
    co_await inner_->emit_all(std::move(event), std::move(payload));
    co_await behind_the_queue();
  }
  asio::awaitable<void> emit_batch(PageSends sends, WaitSite) override {
    // An empty batch puts nothing in the queue, so it must return before it could use up the armed
    // wait.
    if (sends.empty()) co_return;
    co_await inner_->emit_batch(std::move(sends));
    co_await behind_the_queue();
  }

 private:
  asio::awaitable<void> behind_the_queue() {
    // The flag is cleared before suspending, not after. Calls made during the wait therefore pass
    // straight through, which is what gives a tick the chance to land between two emits of a
    // waiting runner.
    if (!std::exchange(full_, false)) co_return;
    waiting_ = true;
    co_await wake_->wait(asio::use_awaitable);
    waiting_ = false;
  }

  std::shared_ptr<rt::Wake> wake_ = std::make_shared<rt::Wake>();
  bool full_ = false;
  bool waiting_ = false;
};

DiscDropOutput match_end(std::string token, Json payload) {
  return DiscDropOutput{DiscDropOutput::Emit{std::move(payload), std::move(token), "discDrop:matchEnd"}};
}

// An item's emits are one decision: while its runner waits for a full page
// queue, a tick that runs meanwhile (a Coin Match clock of its own to send)
// lands after all of them, never between two.
TEST(GameDispatch, AnItemsEmitsReachThePagesTogetherWhenThePageQueueIsFull) {
  struct Case {
    std::string name;
    std::function<asio::awaitable<void>(OverlayServerState&)> run;
    // What the item itself must deliver, in this order and ahead of everything the tick sends.
    std::vector<std::string> item_events;
  };
  const std::vector<Case> cases{
      {"coin match start",
       [](OverlayServerState& s) {
         return handle_game_control(s, cmd::GameControl{"coinMatch", "startMatch", "cm", Json{{"settings", {{"countdown", 30}}}}});
       },
       {"overlay:reset", "overlay:matchStarted", "overlay:state"}},
      {"disc drop match end with its champion",
       [](OverlayServerState& s) {
         // The match end names its winner only by id; the last ball sync holds the player list
         // that turns "u1" into a named champion.
         s.disc_drop.ball_syncs["p1"] = Json{{"players", Json::array({Json{{"playerId", "u1"}, {"name", "Ann"}}})}};
         return run_disc_drop_outputs(s, DiscDropOutputs{match_end("p1", Json{{"winnerId", "u1"}})});
       },
       {"discDrop:champions", "discDrop:matchEnd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Crediting a champion writes a file, so each case gets a temporary state directory that
    // outlives its host.
    TempStateDir dir;
    // The fixture's clock and the tick share this one reading, and the tick runs at one second
    // past it.
    const std::uint64_t t0 = now_ms();
    std::shared_ptr<FullPageQueue> queue;
    // The fixture calls this while it is being built, which is how queue is set before the lines
    // below use it. The recording pages stay underneath, so host.pages() still sees every emit.
    HostFixture host(t0, 1024, [&queue](std::shared_ptr<RecordingPageIo> inner) {
      queue = std::make_shared<FullPageQueue>(std::move(inner));
      return queue;
    });
    {
      // A running match with 30 seconds left gives the tick something to send. Its token differs
      // from those of the items, so neither case changes this match.
      CoinMatchState& ticking = host.state().coin_match.matches["ticking"];
      ticking.preset_token = "ticking";
      ticking.type = "COIN_MATCH";
      ticking.running = true;
      ticking.phase = CoinMatchPhase::Active;
      ticking.time_left = 30;
    }
    queue->fill();
    // The item has to be spawned before the tick: the first to emit meets the full queue, and it
    // must be the item that waits while the tick runs.
    host.spawn(c.run(host.state()));
    host.spawn(run_tick_pass(host.state(), t0 + 1'000));
    host.poll();
    // Without this the test could pass with no wait at all, and so without ever giving the tick
    // its chance to cut in.
    ASSERT_TRUE(queue->waiting());
    queue->drain();
    host.poll();

    const std::vector<std::string> names = event_names(host.pages().take());
    const std::size_t n = c.item_events.size();
    // Strictly more, because names[n] is read below and has to be an emit of the tick.
    ASSERT_GT(names.size(), n) << "the tick sent nothing";
    // If the match start sent its three events in separate calls, the first would be taken, the
    // runner would wait, and the tick's overlay:sync would land at index 1 instead of 3.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + n), c.item_events);
    EXPECT_EQ(names[n], "overlay:sync");  // the tick's clock, once the item's emits were all in
  }
}

// Both items belong to the same host, yet neither replaces the other: the pages get the score of 5
// and then the score of 7.
TEST(GameDispatch, BattleUpdatesGoToEveryPageInOrder) {
  HostFixture host;
  std::vector<BattleOutputItem> items(2);
  items[0].host = "streamer";
  items[0].state.self_score = 5;
  items[1].host = "streamer";
  items[1].state.self_score = 7;
  Sent sent = run_and_take(host, broadcast_battle_update(host.state(), items));
  ASSERT_EQ(sent.pages.size(), 2u);
  EXPECT_EQ(sent.pages[0], (PageEmit{"all", "battleUpdate", battle_state_json(items[0].state)}));
  EXPECT_EQ(sent.pages[1], (PageEmit{"all", "battleUpdate", battle_state_json(items[1].state)}));
  EXPECT_TRUE(sent.host.empty());
}

coin_match::PointsAwarded vouch(std::string token, std::string username) {
  return coin_match::PointsAwarded{std::move(token), std::move(username), "Nick", "", 1};
}

// Passing the bound is not enough to lose a voucher, it must also be older than five seconds. The
// first 257 are all fresh, so all stay. After the ageing, the next vouch makes 258 and drops the
// 256 old ones, leaving two.
TEST(CoinMatchRunner, ChatVouchersAreKeptForFiveSecondsOncePastTheirBound) {
  HostFixture host;
  CoinMatchOutputs outputs;
  for (int i = 0; i < 257; ++i) outputs.push_back(vouch("p1", "user" + std::to_string(i)));
  Sent sent = run_and_take(host, run_coin_match_outputs(host.state(), std::move(outputs)));
  EXPECT_EQ(sent.pages.size(), 257u);
  EXPECT_EQ(sent.pages.front().target, "room:preset:p1");
  EXPECT_EQ(sent.pages.front().event, "overlay:vouch");
  EXPECT_EQ(host.state().recent_chat_vouchers.size(), 257u);

  // Age them all past the window but one: the next vouch prunes the old ones.
  {
    auto& vouchers = host.state().recent_chat_vouchers;
    // The runner stamps and prunes by the real clock, so the ages are set against it. Each lies a
    // full second from the five-second limit, 6,000 ms being too old and 4,000 recent enough,
    // which leaves room for the time the run takes.
    const std::uint64_t now = now_ms();
    for (auto& [name, at] : vouchers) at = now - 6'000;
    vouchers["user0"] = now - 4'000;
  }
  outputs.clear();
  outputs.push_back(vouch("p1", "Late_User"));
  run_and_take(host, run_coin_match_outputs(host.state(), std::move(outputs)));
  auto& vouchers = host.state().recent_chat_vouchers;
  EXPECT_EQ(vouchers.size(), 2u);
  EXPECT_TRUE(vouchers.count("user0"));
  EXPECT_TRUE(vouchers.count("late_user"));  // stored lower-case, as the cloud notices look it up
}

TEST(CoinMatchRunner, BelowTheBoundOldVouchersStay) {
  HostFixture host;
  // A stamp of 1 ms after the epoch is far past the window, so only the small number of entries
  // can explain why it stays.
  host.state().recent_chat_vouchers["old"] = 1;
  CoinMatchOutputs outputs{vouch("p1", "new")};
  run_and_take(host, run_coin_match_outputs(host.state(), std::move(outputs)));
  EXPECT_EQ(host.state().recent_chat_vouchers.size(), 2u);
}

TEST(CoinMatchRunner, MatchEndNoticeRecordsTheWinnerCardOnlyWhenItIsSent) {
  HostFixture host;
  // Keeps any wait for a cloud reply to 10 ms, so the run ends soon even when no answer comes.
  host.state().cloud_reply_limit = std::chrono::milliseconds(10);
  coin_match::WinnerCard card;
  card.token = "p1";
  card.match_id = "m-2";
  // The last field says whether the notice is sent. When it is false the card is dropped with it,
  // although one is given.
  CoinMatchOutputs quiet{coin_match::NotifyMatchEnd{"p1", Json{{"n", 0}}, card, false}};
  Sent out = run_and_take(host, run_coin_match_outputs(host.state(), std::move(quiet)));
  EXPECT_TRUE(host.state().latest_winner_cards.empty());
  EXPECT_TRUE(out.cloud.empty());

  // The second notice has no card: it still goes to the cloud but records nothing, hence two
  // requests and one card below.
  CoinMatchOutputs sent{coin_match::NotifyMatchEnd{"p1", Json{{"n", 1}}, card, true},
                        coin_match::NotifyMatchEnd{"p2", Json{{"n", 2}}, std::nullopt, true}};
  out = run_and_take(host, run_coin_match_outputs(host.state(), std::move(sent)));
  {
    auto& cards = host.state().latest_winner_cards;
    ASSERT_EQ(cards.size(), 1u);
    // Only the match id is kept, under the preset's token, so a later card for the same preset
    // would take the same key.
    EXPECT_EQ(cards.at("p1"), "m-2");
  }
  EXPECT_TRUE(out.pages.empty());
  ASSERT_EQ(out.cloud.size(), 2u);
  for (const auto& request : out.cloud) EXPECT_EQ(request.op, "notifyMatchEnd");
}

// The pause and the resume stand at the two ends of the list with three cloud items between them.
// They must reach the pages in that order, and the cloud items must put nothing on the pages.
TEST(CoinMatchRunner, EmittingItemsKeepTheirOrderAndRunnerItemsBecomeCloudRequests) {
  HostFixture host;
  host.state().cloud_reply_limit = std::chrono::milliseconds(10);
  CoinMatchOutputs outputs{coin_match::Paused{"p1"},
                           coin_match::VouchCountsRequest{"p1", "u1", "ann"},
                           coin_match::ChatVouchRequest{"me", "u2", "bob", std::nullopt, "b.png", "vouch!"},
                           coin_match::DispatchWebhook{"p1", Json{{"url", "x"}}},
                           coin_match::Resumed{"p1"}};
  Sent sent = run_and_take(host, run_coin_match_outputs(host.state(), std::move(outputs)));
  const std::vector<PageEmit> pages{{"room:preset:p1", "overlay:control", Json{{"command", "pause"}}},
                                    {"room:preset:p1", "overlay:control", Json{{"command", "resume"}}}};
  EXPECT_EQ(sent.pages, pages);
  EXPECT_TRUE(sent.host.empty());

  // Keyed by op, so the checks do not depend on the order in which the requests reach the host.
  std::map<std::string, report::CloudVouchRequest> by_op;
  for (auto& request : sent.cloud) by_op.emplace(request.op, request);
  ASSERT_EQ(by_op.size(), 3u);
  // The single name is sent as a list, and neither the preset token nor the user id goes along.
  EXPECT_EQ(by_op.at("getVouchCounts").args, (Json{{"usernames", {"ann"}}}));
  // The missing nickname is sent as an explicit null rather than left out, so the request has the
  // same keys for every chatter.
  EXPECT_EQ(by_op.at("processChatVouch").args,
            (Json{{"tiktokUsername", "me"}, {"chatterTiktokUserId", "u2"}, {"chatterTiktokUsername", "bob"},
                  {"chatterNickname", nullptr}, {"chatterAvatar", "b.png"}, {"comment", "vouch!"}}));
  EXPECT_EQ(by_op.at("dispatchWebhook").args, (Json{{"url", "x"}}));
  EXPECT_FALSE(by_op.at("dispatchWebhook").id);  // a notice: no reply expected
}

TEST(CoinMatchRunner, ChangedPresetsGetTheirStateAfterTheItemsEvenWithoutItems) {
  HostFixture host;
  {
    auto& coin = host.state().coin_match;
    coin.matches["p1"].preset_token = "p1";
    // With an empty output list, this entry is the only reason for an emit. The runner must
    // therefore look at the changed presets even when it has no item to run.
    coin.changed.push_back("p1");
  }
  Sent sent = run_and_take(host, run_coin_match_outputs(host.state(), {}), false);
  ASSERT_EQ(sent.pages.size(), 1u);
  EXPECT_EQ(sent.pages[0].target, "room:preset:p1");
  EXPECT_EQ(sent.pages[0].event, "overlay:state");
}

TEST(DiscDropRunner, MatchEndCreditsTheChampionBeforeThePagesHearOfIt) {
  TempStateDir dir;
  HostFixture host;
  // The match end below carries only the winner's id, so the name "Ann" in the champions payload
  // can come from nowhere but this sync.
  host.state().disc_drop.ball_syncs["p1"] =
      Json{{"players", Json::array({Json{{"playerId", "u1"}, {"name", "Ann"}, {"avatar", "a.png"}}})}};
  DiscDropOutputs outputs{match_end("p1", Json{{"winnerId", "u1"}})};
  Sent sent = run_and_take(host, run_disc_drop_outputs(host.state(), std::move(outputs)));

  ASSERT_EQ(event_names(sent.pages), (std::vector<std::string>{"discDrop:champions", "discDrop:matchEnd"}));
  const Json& champions = sent.pages[0].payload["champions"];
  ASSERT_EQ(champions.size(), 1u);
  EXPECT_EQ(champions[0]["name"], "Ann");
  EXPECT_EQ(champions[0]["wins"], 1);
  EXPECT_EQ(sent.pages[1].payload, (Json{{"winnerId", "u1"}}));
  EXPECT_EQ(host.state().dd_champions.at("p1").size(), 1u);
  // The credit is kept on disk as well as in dd_champions, in the directory that the test has
  // redirected.
  EXPECT_TRUE(std::filesystem::exists(dir.file("disc-drop-champions")));
}

// An empty winner id and a missing one are treated alike: the match end still goes out, with no
// champions event before it and no entry made for the preset.
TEST(DiscDropRunner, MatchEndWithoutWinnerCreditsNobody) {
  TempStateDir dir;
  HostFixture host;
  DiscDropOutputs outputs{match_end("p1", Json{{"winnerId", ""}}), match_end("p1", Json::object())};
  Sent sent = run_and_take(host, run_disc_drop_outputs(host.state(), std::move(outputs)));
  EXPECT_EQ(event_names(sent.pages), (std::vector<std::string>{"discDrop:matchEnd", "discDrop:matchEnd"}));
  EXPECT_TRUE(host.state().dd_champions.empty());
}

// A mark holds the time at which its hold ends. A reset sets it 800 ms ahead and clears out marks
// whose time has passed, while an "end" command is sent to the pages without leaving a mark.
TEST(DiscDropRunner, ResetCommandHoldsThePresetsSyncsAndDropsExpiredHolds) {
  HostFixture host;
  {
    auto& marks = host.state().dd_sync_marks;
    marks["expired"] = 1;
    marks["later"] = now_ms() + 60'000;
  }
  DiscDropOutputs outputs{DiscDropOutput{DiscDropOutput::Command{Json::object(), "p1", "reset"}},
                          DiscDropOutput{DiscDropOutput::Command{Json::object(), "p2", "end"}}};
  // The runner reads the clock itself, somewhere between these two readings, so the mark can only
  // be checked as a range. With readings of 1,000 and 1,004 it would have to lie from 1,800 to
  // 1,804.
  const std::uint64_t before = now_ms();
  Sent sent = run_and_take(host, run_disc_drop_outputs(host.state(), std::move(outputs)));
  const std::uint64_t after = now_ms();

  const std::vector<PageEmit> pages{{"room:preset:p1", "overlay:control", Json{{"command", "reset"}}},
                                    {"room:preset:p2", "overlay:control", Json{{"command", "end"}}}};
  EXPECT_EQ(sent.pages, pages);
  auto& marks = host.state().dd_sync_marks;
  EXPECT_FALSE(marks.count("expired"));
  EXPECT_TRUE(marks.count("later"));
  EXPECT_FALSE(marks.count("p2"));
  ASSERT_TRUE(marks.count("p1"));
  EXPECT_GE(marks.at("p1"), before + 800);
  EXPECT_LE(marks.at("p1"), after + 800);
}

}  // namespace
}  // namespace cv::overlay::game::test
