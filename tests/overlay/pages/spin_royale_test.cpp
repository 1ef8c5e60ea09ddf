// Spin Royale page events with the guard not in force: counts, syncs kept
// and relayed, round and match ends in the history and the winner notes,
// spin requests answered at once, the restore result completing once, the
// page-patched notice, sockets ignored or gone, and the bound on presets a
// page can invent.
#include <gtest/gtest.h>

#include "../../games/temp_state_dir.h"
#include "common/clock.h"
#include "games/spin_royale/spin_royale.h"
#include "overlay/pages/page_document.h"
#include "overlay/game_host/connect/presence.h"
#include "overlay/pages/spin_royale/frame.h"
#include "page_fixture.h"
#include "../../games/sr_preset_access.h"

namespace cv::overlay::pages::test {

using namespace cv::sr_test;
namespace {

// One cell per user, numbered from 0: wheel(2) gives c0/u0 with 10 coins and c1/u1 with 11. The
// timestamp is fixed at 1000, so syncs sent one after another in these tests differ in their
// players and not in their age. wheel(0) still carries an empty array, not a null.
Json wheel(int players, Json game_state = Json::object()) {
  Json list = Json::array();
  for (int i = 0; i < players; ++i) {
    list.push_back({{"id", "c" + std::to_string(i)}, {"userId", "u" + std::to_string(i)},
                    {"name", "n" + std::to_string(i)}, {"coins", 10 + i}});
  }
  return {{"players", list}, {"timestamp", 1000}, {"gameState", std::move(game_state)}};
}

// What came out since the last take(), split by where it went. Host messages of kinds other than
// these three are dropped by take(), so an empty Captured does not prove that the host channel
// stayed silent.
struct Captured {
  std::vector<PageEmit> pages;
  std::vector<HostEvent> host;
  std::vector<report::CloudVouchRequest> cloud;
  std::vector<report::Log> logs;
};

class SrPages : public ::testing::Test {
 protected:
  // The parts of an event's origin that a test may vary. The defaults stand for a board page,
  // still connected, of the fixture's usual preset; the socket is not among them, as send() uses
  // the same one for each event.
  struct From {
    bool preview = false;
    std::shared_ptr<std::atomic<bool>> gone = nullptr;
    std::string token = std::string(kToken);
  };

  // Runs the event through routed() to its end and then drains both outputs. A result therefore
  // belongs to this event alone, provided that nothing was left undrained before the call.
  Captured send(PageHandler handler, std::string name, Json payload, From from) {
    PageEvent event{from.token, std::string(kSocket), from.preview, std::move(name), std::move(payload), from.gone};
    host.run(routed(host.state(), handler, std::move(event)));
    return take();
  }
  // A separate overload, because a From{} default argument would need the member initializers of
  // From before the enclosing class is complete, which compilers reject.
  Captured send(PageHandler handler, std::string name, Json payload) {
    return send(handler, std::move(name), std::move(payload), From{});
  }
  // Reading empties both queues, so a second call returns only what came in between. A message
  // holds one kind at a time, so at most one of the three branches applies to it.
  Captured take() {
    Captured out;
    out.pages = host.pages().take();
    for (SidecarMessage& m : host.host_messages()) {
      if (auto* e = std::get_if<report::Event>(&m)) out.host.push_back({e->channel, e->data});
      if (auto* r = std::get_if<report::CloudVouchRequest>(&m)) out.cloud.push_back(std::move(*r));
      if (auto* l = std::get_if<report::Log>(&m)) out.logs.push_back(std::move(*l));
    }
    return out;
  }
  SpinRoyaleState* sr() { return &host.state().spin_royale; }
  // The reasons in stored order. A preset that does not exist gives the same empty list as one
  // without entries, so an empty result does not tell the two apart.
  std::vector<std::string> history_reasons(std::string_view token = kToken) {
    std::vector<std::string> out;
    auto s = sr();
    if (const SrPreset* preset = sr_find_preset(*s, token)) {
      for (const auto& entry : preset->history) out.push_back(entry.reason);
    }
    return out;
  }

  // Declared before the host, so it is created first and destroyed last: the temporary state
  // directory exists for the host's whole life.
  testing_support::TempStateDir store;
  PageFixture host;
};

// The first report arrives while the preset has no match and must not create one. Once slot() has
// made the record, 4.7 is cut down to 4.
TEST_F(SrPages, ParticipantsCountOnlyAMatch) {
  send(on_sr_participants, "spinRoyale:participants", {{"count", 4.7}});
  EXPECT_TRUE(none(*sr(), &SrPreset::match));
  slot(*sr(), "tok", &SrPreset::match);
  send(on_sr_participants, "spinRoyale:participants:update", {{"count", 4.7}});
  EXPECT_EQ(get(*sr(), "tok", &SrPreset::match).participant_count, 4);
  // A number sent as text is not parsed. It counts as 0 and overwrites the 4 stored before,
  // instead of leaving the old count in place.
  send(on_sr_participants, "spinRoyale:participants", {{"count", "9"}});
  EXPECT_EQ(get(*sr(), "tok", &SrPreset::match).participant_count, 0);
  EXPECT_TRUE(host.state().sr_reporting_sockets.contains("s1"));
}

TEST_F(SrPages, PlayerSyncIsStoredAndRelayed) {
  // Puts a viewer in the preset's entries room, which is the target of the third emit checked
  // below.
  host.run(host.state().pages->join("view", game::sr_entries_room("tok")));
  slot(*sr(), "tok", &SrPreset::match);
  const Json doc = wheel(3);
  Captured sent = send(on_sr_player_sync, "spinRoyale:playerSync", doc);
  ASSERT_EQ(sent.pages.size(), 3u);
  EXPECT_EQ(sent.pages[0].target, kPreviews);
  EXPECT_EQ(sent.pages[0].event, "spinRoyale:leaderboard");
  EXPECT_EQ(sent.pages[1], (PageEmit{kPreviews, "spinRoyale:playerSync", doc}));
  EXPECT_EQ(sent.pages[2].target, "room:srentries:tok");
  EXPECT_EQ(sent.pages[2].payload["totals"]["players"], 3);
  ASSERT_EQ(sent.host.size(), 1u);
  EXPECT_EQ(sent.host[0].channel, "spin-royale-leaderboard");
  // The host gets the very leaderboard document that the previews get, so the two views cannot
  // drift apart.
  EXPECT_EQ(sent.host[0].data, sent.pages[0].payload);
  {
    auto s = sr();
    EXPECT_EQ(get(*s, "tok", &SrPreset::player_sync), doc);
    EXPECT_TRUE(has(*s, "tok", &SrPreset::tracked));
    EXPECT_EQ(get(*s, "tok", &SrPreset::match).participant_count, 3);
    EXPECT_TRUE(s->dirty);
  }

  // An emptied wheel keeps the last roster aside.
  send(on_sr_player_sync, "spinRoyale:playerSync", wheel(0));
  EXPECT_EQ(get(*sr(), "tok", &SrPreset::player_sync_prev), doc);
}

TEST_F(SrPages, OversizedOrHeldSyncIsDropped) {
  Json big = wheel(1);
  // The padding alone is as long as the limit, so the rest of the document pushes the whole over
  // it. This is sent before the hold is set, so that each of the two drops has a single cause.
  big["pad"] = std::string(kMaxPageDocumentBytes, 'x');
  EXPECT_TRUE(send(on_sr_player_sync, "spinRoyale:playerSync", big).pages.empty());
  // A hold time of 0 still holds the preset: what counts is that the part is present, not its
  // value.
  host.state().sr_presets.put<&game::SrHostPreset::held_at>("tok", 0);
  EXPECT_TRUE(send(on_sr_player_sync, "spinRoyale:playerSync", wheel(1)).pages.empty());
  EXPECT_TRUE(none(*sr(), &SrPreset::player_sync));
}

// A round end writes no history itself; it leaves a mark that the next sync turns into an entry.
// Here the sync of two players writes "result" and uses up the mark, so the sync of one player
// adds nothing.
TEST_F(SrPages, OneResultEntryPerRoundEnd) {
  send(on_sr_player_sync, "spinRoyale:playerSync", wheel(3));
  Captured sent = send(on_sr_round_ended, "spinRoyale:roundEnded", {{"winner", {{"userId", "u1"}}}});
  ASSERT_EQ(sent.pages.size(), 1u);
  EXPECT_EQ(sent.pages[0].target, kPreviews);
  EXPECT_EQ(sent.pages[0].event, "spinRoyale:roundEnded");
  const Json round_end = {{"presetToken", "tok"}, {"data", {{"winner", {{"userId", "u1"}}}}}};
  EXPECT_EQ(sent.host, (std::vector<HostEvent>{{"overlay-round-ended", round_end}}));
  EXPECT_TRUE(history_reasons().empty());

  send(on_sr_player_sync, "spinRoyale:playerSync", wheel(2));
  send(on_sr_player_sync, "spinRoyale:playerSync", wheel(1));
  EXPECT_EQ(history_reasons(), std::vector<std::string>{"result"});

  // A round end reported too long before the next sync records nothing.
  slot(*sr(), "tok", &SrPreset::round_ended_at) = now_ms() - 12'000;
  send(on_sr_player_sync, "spinRoyale:playerSync", wheel(4));
  EXPECT_EQ(history_reasons(), std::vector<std::string>{"result"});
  // The stale mark is removed as well, not just skipped, so no later sync can act on it.
  EXPECT_FALSE(has(*sr(), "tok", &SrPreset::round_ended_at));
}

// An instant round end is written to the history at once and leaves no mark, so the next sync has
// nothing to turn into a second entry for the same round.
TEST_F(SrPages, InstantRoundEndGoesToTheHistory) {
  send(on_sr_player_sync, "spinRoyale:playerSync", wheel(2));
  send(on_sr_round_ended, "spinRoyale:roundEnded", {{"isInstant", true}, {"winner", {{"userId", "u0"}}}});
  EXPECT_EQ(history_reasons(), std::vector<std::string>{"instantWin"});
  EXPECT_FALSE(has(*sr(), "tok", &SrPreset::round_ended_at));
}

// The separate instantWin event writes the same history entry as an instant round end, but it also
// makes the match inactive and sends nothing to pages or host.
TEST_F(SrPages, InstantWinEndsTheMatch) {
  slot(*sr(), "tok", &SrPreset::match).is_active = true;
  send(on_sr_player_sync, "spinRoyale:playerSync", wheel(2));
  Captured sent = send(on_sr_instant_win, "spinRoyale:instantWin", {{"winner", {{"userId", "u0"}}}});
  EXPECT_TRUE(sent.pages.empty());
  EXPECT_TRUE(sent.host.empty());
  EXPECT_EQ(history_reasons(), std::vector<std::string>{"instantWin"});
  EXPECT_FALSE(get(*sr(), "tok", &SrPreset::match).is_active);
}

TEST_F(SrPages, MatchEndRemembersTheWinnerAndTellsTheCloud) {
  // The handler reads the clock itself, at or after this moment, so the deadlines below can only
  // be checked as lower bounds.
  const std::uint64_t before = now_ms();
  Captured sent = send(on_sr_match_end, "spinRoyale:matchEnd",
                       {{"winnerUserId", 77}, {"winnerUsername", " BoB "}, {"winnerCoins", 900.7},
                        {"winnerNickname", "Bobby"}, {"winnerAvatar", "b.png"}});
  EXPECT_TRUE(sent.pages.empty());
  EXPECT_TRUE(sent.host.empty());
  ASSERT_EQ(sent.cloud.size(), 1u);
  EXPECT_EQ(sent.cloud[0].op, "notifyMatchEnd");
  EXPECT_EQ(sent.cloud[0].id, std::nullopt);
  // The cloud gets the user name as the page sent it, spaces and capitals included, while the
  // winner note below keeps it trimmed and in lower case as "bob". The numeric id 77 becomes text,
  // 900.7 coins become 900, and fields the page left out go as 0, false or an empty string.
  const Json notice = {{"matchType", "SPIN_ROYALE"}, {"winnerTiktokUserId", "77"},
                       {"winnerTiktokUsername", " BoB "}, {"winnerCoins", 900},
                       {"secondPlaceCoins", 0}, {"uniqueGiftersCount", 0},
                       {"isTie", false}, {"tiktokUsername", ""}};
  EXPECT_EQ(sent.cloud[0].args, notice);
  {
    auto s = sr();
    const RecentWinner& w = get(*s, "tok", &SrPreset::recent_winner);
    EXPECT_EQ(w.user_id, "77");
    EXPECT_EQ(w.username, "bob");
    EXPECT_EQ(w.display_name, "Bobby");
    EXPECT_EQ(w.avatar, "b.png");
    EXPECT_GE(w.until, before + 303'000);
    EXPECT_GE(get(*s, "tok", &SrPreset::round_ended_at), before);
  }
  {
    const game::SrHostPresets& presets = host.state().sr_presets;
    // The activity deadline lies 90 s beyond the winner note's: 393 s against 303 s after the
    // match end.
    EXPECT_GE(part_at<&game::SrHostPreset::activity_until>(presets, "tok"), before + 393'000);
    const game::SrChatWindow& chat = part_at<&game::SrHostPreset::chat_window>(presets, "tok");
    EXPECT_EQ(chat.username, "bob");
    EXPECT_EQ(chat.user_id, "77");
    // The chat window and the winner note must share one deadline, so that both lapse together.
    EXPECT_EQ(chat.until, get(*sr(), "tok", &SrPreset::recent_winner).until);
  }

  // Without a user name: the round mark only. With notices off: no cloud notice.
  EXPECT_TRUE(send(on_sr_match_end, "spinRoyale:matchEnd", {{"winnerUserId", "9"}}).cloud.empty());
  host.state().sr_match_end_notices = false;
  EXPECT_TRUE(send(on_sr_match_end, "spinRoyale:matchEnd", {{"winnerUsername", "amy"}}).cloud.empty());
  // With no winnerUserId in the report, the user name serves as the id. It also shows that
  // switching the notices off stops only the cloud message: the winner is still remembered.
  EXPECT_EQ(get(*sr(), "tok", &SrPreset::recent_winner).user_id, "amy");
}

TEST_F(SrPages, SpinRequestIsAnsweredAtOnce) {
  // With the guard off the payload has no say. A syncAt far ahead of any sync and a missing cell
  // would make a guarded request wait, yet here it is answered just like a null payload, and
  // without any wheel having been synced.
  for (const Json& payload : {Json{{"players", 3}, {"syncAt", 5e12}, {"missing", "c1"}}, Json(nullptr)}) {
    Captured sent = send(on_sr_spin_request, "spinRoyale:spinRequest", payload);
    ASSERT_EQ(sent.pages.size(), 1u) << payload;
    const PageEmit& e = sent.pages[0];
    EXPECT_EQ(e.target, "socket:s1");
    EXPECT_EQ(e.event, "overlay:control");
    // Three of the four keys are checked below, which leaves no room for both winnerUserId and
    // winnerSliceId: a plain answer carries no pick.
    EXPECT_EQ(e.payload.size(), 4u);
    EXPECT_EQ(e.payload["command"], "spin");
    EXPECT_EQ(e.payload["serverAuthoritative"], true);
    const double rotation = e.payload["targetRotation"].get<double>();
    // 3600 is 10 × 360 and the range is 360 wide, so the target is ten full turns plus less than
    // one more.
    EXPECT_GE(rotation, 3600.0);
    EXPECT_LT(rotation, 3960.0);
  }
}

TEST_F(SrPages, SpinReportsAndTheirRelays) {
  send(on_sr_player_sync, "spinRoyale:playerSync", wheel(2));
  const Json report = {{"winnerId", "u1"}, {"winnerSliceId", "c1"}};
  Captured sent = send(on_sr_spin, "spinRoyale:spin", report);
  EXPECT_EQ(sent.pages, (std::vector<PageEmit>{{kPreviews, "spinRoyale:spin", report}}));
  EXPECT_EQ(history_reasons(), std::vector<std::string>{"spin"});

  // The same handler serves several event names. A timer tick is relayed like a spin but must not
  // add to the history, which stays at one entry.
  sent = send(on_sr_spin, "spinRoyale:timerTick", {{"t", 3}});
  EXPECT_EQ(sent.pages, (std::vector<PageEmit>{{kPreviews, "spinRoyale:timerTick", {{"t", 3}}}}));
  EXPECT_EQ(history_reasons().size(), 1u);

  // A preview's reports are not read at all.
  sent = send(on_sr_spin, "spinRoyale:newCharacterUnlock", {{"c", 1}}, From{.preview = true});
  EXPECT_TRUE(sent.pages.empty());
}

TEST_F(SrPages, RestoreResultCompletesOnce) {
  // Puts a fresh restore in place of the old record. Each refusal below needs its own, because a
  // completed restore takes no further report.
  auto pend = [&](std::string id) {
    slot(*sr(), "tok", &SrPreset::restore_record) = SrRestoreRecord{{"u0"}, {}, {}, 1, std::move(id)};
  };
  pend("h1");
  send(on_sr_player_sync, "spinRoyale:playerSync", wheel(2));
  // A report on another restore leaves it pending.
  EXPECT_TRUE(send(on_sr_restore_result, "spinRoyale:restoreResult", {{"historyId", "h0"}, {"ok", true}}).host.empty());
  Captured sent = send(on_sr_restore_result, "spinRoyale:restoreResult", {{"historyId", "h1"}, {"ok", true}});
  EXPECT_EQ(sent.host, (std::vector<HostEvent>{{"spin-royale-restore-result",
                                                {{"presetToken", "tok"}, {"ok", true}, {"historyId", "h1"}}}}));
  {
    auto s = sr();
    EXPECT_FALSE(get(*s, "tok", &SrPreset::restore_record).pending);
    EXPECT_EQ(get(*s, "tok", &SrPreset::match).participant_count, 2);
    EXPECT_FALSE(get(*s, "tok", &SrPreset::match).is_active);
  }
  // The restore is no longer pending, so a repeated success is swallowed. The missing historyId is
  // not the cause: the refusals below name none either and are matched to the pending restore.
  EXPECT_TRUE(send(on_sr_restore_result, "spinRoyale:restoreResult", {{"ok", true}}).host.empty());

  struct Refusal {
    Json payload;
    Json code;
    Json message;
  };
  // Only a boolean true is a success, so the text "true" is a refusal with the default code and
  // message. A message of blanks gives way to the error field, an empty code becomes "refused",
  // and 300 characters are cut to 200.
  const Refusal refusals[] = {
      {{{"ok", "true"}}, "refused", "Restore refused"},
      {{{"code", "busy"}, {"message", "   "}, {"error", "spinning"}}, "busy", "spinning"},
      {{{"code", ""}, {"message", std::string(300, 'm')}}, "refused", std::string(200, 'm')},
  };
  for (const Refusal& r : refusals) {
    pend("h2");
    sent = send(on_sr_restore_result, "spinRoyale:restoreResult", r.payload);
    const Json data = {{"presetToken", "tok"}, {"ok", false}, {"historyId", "h2"},
                       {"code", r.code},       {"message", r.message}, {"error", r.message}};
    EXPECT_EQ(sent.host, (std::vector<HostEvent>{{"spin-royale-restore-result", data}})) << r.payload;
    // Answered, but kept for its window like a restore the page took.
    EXPECT_FALSE(get(*sr(), "tok", &SrPreset::restore_record).pending);
  }
}

// The result completes the restore once, so its one host event waits for
// room in a full host channel instead of being dropped.
TEST(SrRestoreResult, WaitsForRoomInTheHostChannel) {
  testing_support::TempStateDir store;
  PageFixture host(1);
  slot(host.state().spin_royale, "tok", &SrPreset::restore_record) = SrRestoreRecord{{"u0"}, {}, {}, 1, "h1"};
  SidecarMessage filler = report::Log{"info", "filler"};
  ASSERT_EQ(host.state().host_tx.try_send(std::move(filler)), rt::TrySend::Sent);
  PageEvent event{"tok", "s1", false, "spinRoyale:restoreResult", {{"historyId", "h1"}, {"ok", true}}};
  // Spawned and polled, not run to its end, because the event cannot go out until this test itself
  // takes the filler from the channel.
  host.spawn(on_sr_restore_result(host.state(), std::move(event)));
  host.poll();
  // Taking the filler makes room; the waiting event follows it.
  std::vector<HostEvent> events;
  // One round takes the filler and lets the waiting send through, the next reads the event, and
  // the last would reveal a duplicate.
  for (int round = 0; round < 3; ++round) {
    for (HostEvent& e : host.host_events()) events.push_back(std::move(e));
    host.poll();
  }
  EXPECT_EQ(events, (std::vector<HostEvent>{{"spin-royale-restore-result",
                                             {{"presetToken", "tok"}, {"ok", true}, {"historyId", "h1"}}}}));
  EXPECT_FALSE(get(host.state().spin_royale, "tok", &SrPreset::restore_record).pending);
}

TEST_F(SrPages, PagePatchedNotice) {
  // "bad-id" is dropped for its hyphen and 7 for not being text. Of the 22 ids left only the first
  // 12 are reported: hook_a, hookB and f0 to f9.
  Json findings = Json::array({"hook_a", "bad-id", 7, "hookB"});
  for (int i = 0; i < 20; ++i) findings.push_back("f" + std::to_string(i));
  Captured sent = send(on_sr_page_patched, "spinRoyale:wasPatched", {{"f", findings}});
  ASSERT_EQ(sent.host.size(), 1u);
  const std::string reason = sent.host[0].data["reason"];
  EXPECT_EQ(reason, "patched code: hook_a,hookB,f0,f1,f2,f3,f4,f5,f6,f7,f8,f9");
  EXPECT_EQ(sent.host[0].data, Json({{"game", "spinRoyale"}, {"event", "spinRoyale:wasPatched"},
                                     {"presetToken", "tok"}, {"code", "page_patched"}, {"reason", reason}}));
  ASSERT_EQ(sent.logs.size(), 1u);
  EXPECT_EQ(sent.logs[0].level, "warn");
  // Once a minute per preset; previews and reports without findings never.
  EXPECT_TRUE(send(on_sr_page_patched, "spinRoyale:wasPatched", {{"f", findings}}).host.empty());
  // Moves the last notice back by 61 s, past the one-minute limit, without waiting. The preview's
  // report and the one whose only id is invalid must not restart that minute, or the final report
  // would be silenced too.
  host.state().notice_keys.at("sr-page-patched:tok") -= 61'000;
  EXPECT_TRUE(send(on_sr_page_patched, "spinRoyale:wasPatched", {{"f", findings}}, From{.preview = true}).host.empty());
  EXPECT_TRUE(send(on_sr_page_patched, "spinRoyale:wasPatched", {{"f", {"x-y"}}}).host.empty());
  EXPECT_EQ(send(on_sr_page_patched, "spinRoyale:wasPatched", {{"f", findings}}).host.size(), 1u);
}

TEST_F(SrPages, HeldPresetsAndGoneSockets) {
  host.state().sr_presets.put<&game::SrHostPreset::held_at>("tok", 0);
  slot(*sr(), "tok", &SrPreset::match);
  Captured sent = send(on_sr_round_ended, "spinRoyale:roundEnded", {{"winner", {{"userId", "u"}}}});
  EXPECT_TRUE(sent.pages.empty());
  EXPECT_TRUE(sent.host.empty());
  EXPECT_TRUE(send(on_sr_spin_request, "spinRoyale:spinRequest", nullptr).pages.empty());
  EXPECT_TRUE(none(*sr(), &SrPreset::round_ended_at));
  // Held events still mark the socket as reporting, but only while it is connected.
  EXPECT_TRUE(host.state().sr_reporting_sockets.contains("s1"));
  host.state().sr_reporting_sockets.clear();
  send(on_sr_participants, "spinRoyale:participants", {{"count", 1}},
       From{.gone = std::make_shared<std::atomic<bool>>(true)});
  EXPECT_TRUE(host.state().sr_reporting_sockets.empty());
}

TEST_F(SrPages, InventedPresetsStayWithinTheBound) {
  // The board claim admits a page for its own preset only: each invented
  // preset is a page that connected under that token.
  auto connected_as = [](State& state, const std::string& token) {
    // Binds the one socket to another preset, replacing its former binding. It has to be done
    // before each preset's events.
    state.sr_socket_keys.insert_or_assign(std::string(kSocket), game::SrSocketKey{token, "d:page"});
  };
  // Having a match is what makes this preset the host's own and not one a page invented.
  slot(*sr(), "real", &SrPreset::match);
  connected_as(host.state(), "real");
  send(on_sr_player_sync, "spinRoyale:playerSync", wheel(2), From{.token = "real"});
  ASSERT_TRUE(host.run_to_end(
      [connected_as](State& state) -> boost::asio::awaitable<void> {
        auto event = [](const std::string& token, std::string name, Json payload) {
          return PageEvent{token, std::string(kSocket), false, std::move(name), std::move(payload)};
        };
        // The user name is needed here: a match end without one leaves only the round mark, and
        // the winner notes would never be put to the test.
        Json winner = Json::object();
        winner["winnerUsername"] = "w";
        for (int i = 0; i < 10'000; ++i) {
          const std::string token = "fake" + std::to_string(i);
          connected_as(state, token);
          // The round end comes first so that the sync finds a mark to act on; the match end then
          // leaves a winner note and a new mark.
          co_await routed(state, on_sr_round_ended, event(token, "spinRoyale:roundEnded", Json::object()));
          co_await routed(state, on_sr_player_sync, event(token, "spinRoyale:playerSync", wheel(1)));
          co_await routed(state, on_sr_match_end, event(token, "spinRoyale:matchEnd", winner));
        }
      }(host.state()),
      std::chrono::minutes(5)));
  {
    auto s = sr();
    for (std::size_t size : {count_of(*s, &SrPreset::player_sync), count_of(*s, &SrPreset::tracked),
                             count_of(*s, &SrPreset::history), count_of(*s, &SrPreset::round_ended_at),
                             count_of(*s, &SrPreset::recent_winner), count_of(*s, &SrPreset::player_sync_prev),
                             s->presets.size()}) {
      // The bound is for presets made by pages. "real" belongs to the host and comes on top, hence
      // the extra one.
      EXPECT_LE(size, kSrMaxPagePresets + 1);
    }
    // The preset the host runs a match for keeps its wheel.
    EXPECT_TRUE(has(*s, "real", &SrPreset::player_sync));
    // Room is made at the cost of earlier invented presets, not of the one that has just arrived.
    EXPECT_TRUE(has(*s, "fake9999", &SrPreset::player_sync));
  }
  const game::SrHostPresets& presets = host.state().sr_presets;
  // The host keeps its own record per preset, apart from the page state above, and it must stay
  // bounded under the same flood.
  EXPECT_LE(presets.count<&game::SrHostPreset::page_seen>(), kSrMaxPagePresets + 1);
  EXPECT_LE(presets.count<&game::SrHostPreset::activity_until>(), kSrMaxPagePresets + 1);
  EXPECT_LE(presets.count<&game::SrHostPreset::chat_window>(), kSrMaxPagePresets + 1);
}

TEST_F(SrPages, HostPresetsBeyondTheBoundLeaveRoomForInventedOnes) {
  // More presets of the host's own than the bound of page-made presets:
  // only the invented ones count against it, so a handful of them keep
  // their wheels (and events of known presets never pay for a pass).
  auto connected_as = [this](const std::string& token) {
    host.state().sr_socket_keys.insert_or_assign(std::string(kSocket), game::SrSocketKey{token, "d:page"});
  };
  for (std::size_t i = 0; i < kSrMaxPagePresets + 44; ++i) {
    const std::string token = "host" + std::to_string(i);
    // The match must exist before the sync, so that the preset already counts as the host's when
    // its wheel is stored.
    slot(*sr(), token, &SrPreset::match);
    connected_as(token);
    send(on_sr_player_sync, "spinRoyale:playerSync", wheel(1), From{.token = token});
  }
  for (int i = 0; i < 10; ++i) {
    const std::string token = "page" + std::to_string(i);
    connected_as(token);
    send(on_sr_player_sync, "spinRoyale:playerSync", wheel(1), From{.token = token});
  }
  auto s = sr();
  // If the host's presets counted, the bound would already be exceeded by 44 and these ten wheels
  // would be pushed out.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(has(*s, "page" + std::to_string(i), &SrPreset::player_sync)) << i;
  EXPECT_TRUE(has(*s, "host0", &SrPreset::player_sync));
}

}  // namespace
}  // namespace cv::overlay::pages::test
