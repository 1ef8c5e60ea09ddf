// The connect steps without sockets: what the auth payload says, the
// initial emits of a page and a preview in order, and the restore of the
// games a preset is playing.
#include "overlay/game_host/connect/connect.h"

#include <gtest/gtest.h>

#include "games/disc_drop.h"
#include "../host_fixture.h"
#include "../../../games/sr_preset_access.h"

namespace cv::overlay::game::test {

using namespace cv::sr_test;
namespace {

TEST(ConnectAuth, ReadsEachMemberLeniently) {
  struct Case {
    const char* auth;
    std::string token;
    bool entries_view;
    bool preview;
    std::optional<std::string> board;
    std::uint64_t sr_picks;
  };
  // A member of the wrong type counts as absent and never fails the connect. presetToken wins over
  // token only when it is a non-empty string, so "" and 7 both fall through to "b". Flags need a
  // real true, the view must match in case, and a board name is normalized or dropped. srPicks
  // takes non-negative integers only: 2.0 parses as a floating-point number and gives 0.
  const Case cases[] = {
      {R"({})", "", false, false, std::nullopt, 0},
      {R"({"presetToken":"a","token":"b"})", "a", false, false, std::nullopt, 0},
      {R"({"presetToken":"","token":"b"})", "b", false, false, std::nullopt, 0},
      {R"({"presetToken":7,"token":"b"})", "b", false, false, std::nullopt, 0},
      {R"({"token":["b"]})", "", false, false, std::nullopt, 0},
      {R"({"view":"sr-entries","token":"t"})", "t", true, false, std::nullopt, 0},
      {R"({"view":"SR-ENTRIES"})", "", false, false, std::nullopt, 0},
      {R"({"dashboardPreview":true})", "", false, true, std::nullopt, 0},
      {R"({"dashboardPreview":"true"})", "", false, false, std::nullopt, 0},
      {R"({"dashboardPreview":1})", "", false, false, std::nullopt, 0},
      {R"({"board":"spin-royale"})", "", false, false, "SPIN_ROYALE", 0},
      {R"({"board":"no such game"})", "", false, false, std::nullopt, 0},
      {R"({"srPicks":2})", "", false, false, std::nullopt, 2},
      {R"({"srPicks":-1})", "", false, false, std::nullopt, 0},
      {R"({"srPicks":1.5})", "", false, false, std::nullopt, 0},
      {R"({"srPicks":2.0})", "", false, false, std::nullopt, 0},
      {R"({"srPicks":"2"})", "", false, false, std::nullopt, 0},
      {R"("not an object")", "", false, false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    // The last case parses to a JSON string, not an object, and must read as all defaults instead
    // of throwing on member access.
    const ConnectAuth auth = read_connect_auth(Json::parse(c.auth));
    EXPECT_EQ(auth.token, c.token) << c.auth;
    EXPECT_EQ(auth.entries_view, c.entries_view) << c.auth;
    EXPECT_EQ(auth.preview, c.preview) << c.auth;
    EXPECT_EQ(auth.board, c.board) << c.auth;
    EXPECT_EQ(auth.sr_picks, c.sr_picks) << c.auth;
  }
}

// Builds an expected emit to the one socket the fixtures use. Its target prefix tells it apart
// from a broadcast such as "room:preset:p", which matters where the same event goes out both ways.
PageEmit to_socket(const std::string& event, Json payload) { return PageEmit{"socket:s1", event, std::move(payload)}; }

Json initial_state() {
  return Json::parse(R"({"topGifters":[],"topLikers":[],"topGiftWeekly":[],"topGiftDaily":[]})");
}

// Drives the whole connect sequence against a fake set of pages and then looks at the emits, the
// rooms joined and the reports to the host. The state lives as long as the fixture, so a test that
// connects twice sees what the first connect left behind.
class Connect : public ::testing::Test {
 protected:
  // Nobody answers cloud requests here: the reputation lookup has tests of its own.
  Connect() { host.state().reputation_lookup = false; }

  // Runs the connect steps of socket "s1" and returns what it was sent.
  std::vector<PageEmit> connect(const std::string& auth_text) {
    const ConnectAuth auth = read_connect_auth(Json::parse(auth_text));
    auto page = std::make_shared<PageSocket>("s1", auth.token, auth.preview);
    // The socket is registered before the steps run, because they join it to rooms and emit to it
    // by this id.
    host.pages().connect("s1");
    host.run(connect_overlay_page(host.ptr(), page, auth));
    auto emits = host.pages().take();
    // The card's time stamp is the clock's.
    for (PageEmit& emit : emits) {
      // Zeroing the stamp lets the snapshot be compared whole with the constant card below, which
      // also holds 0.
      if (emit.event == "tiktokCard:snapshot") emit.payload["timestamp"] = 0;
    }
    return emits;
  }
  std::size_t room_size(const std::string& room) {
    std::size_t size = 0;
    // Room membership is read through a coroutine, so it has to run on the host's loop. The lambda
    // captures by reference and its closure is gone after this statement, so run() must finish the
    // coroutine before it returns.
    host.run([&]() -> asio::awaitable<void> { size = co_await host.state().pages->room_size(room); }());
    return size;
  }
  HostFixture host;
  const Json card = Json::parse(
      R"({"username":"","nickname":"","profilePictureUrl":"","verified":false,"followerCount":0,)"
      R"("followingCount":0,"viewerCount":0,"likeCount":0,"streamTitle":"","isLive":false,"timestamp":0,)"
      R"("lastFollower":null})");
};

TEST_F(Connect, APageGetsItsCountTheCardAndTheInitialState) {
  const auto emits = connect(R"({"presetToken":"p","board":"coin-match"})");
  // The new count goes to the preset's room first and then to the socket itself, so the page hears
  // it twice. The comparison covers order as well as content, and initialState has to come last.
  EXPECT_EQ(emits, (std::vector<PageEmit>{
                       {"room:preset:p", "preset:obsOverlayCount", Json{{"count", 1}}},
                       to_socket("preset:obsOverlayCount", Json{{"count", 1}}),
                       to_socket("tiktokCard:snapshot", card),
                       to_socket("overlay:initialState", initial_state()),
                   }));
  for (const char* room : {"preset:p", "board:COIN_MATCH", "tiktokcard"}) EXPECT_EQ(room_size(room), 1u) << room;
  EXPECT_EQ(room_size("preset:p:preview"), 0u);
}

TEST_F(Connect, APreviewIsNotCountedAndGetsNoCard) {
  const auto emits = connect(R"({"presetToken":"p","dashboardPreview":true,"board":"coin-match"})");
  // The preview is told the current count, 0, without adding to it, and there is no room broadcast
  // since nothing changed.
  EXPECT_EQ(emits, (std::vector<PageEmit>{
                       to_socket("preset:obsOverlayCount", Json{{"count", 0}}),
                       to_socket("overlay:initialState", initial_state()),
                   }));
  // A preview joins the preset's room, so it still receives what is sent there, plus a room of its
  // own. The board it names is ignored: it enters neither the board room nor the card room.
  for (const char* room : {"preset:p", "preset:p:preview"}) EXPECT_EQ(room_size(room), 1u) << room;
  for (const char* room : {"board:COIN_MATCH", "tiktokcard"}) EXPECT_EQ(room_size(room), 0u) << room;
  EXPECT_TRUE(host.state().overlay_counts.empty());
}

TEST_F(Connect, APageWithoutATokenGetsOnlyTheCardAndTheInitialState) {
  // Without a token there is no preset to count or restore, so no count is emitted, and the host
  // gets no connect report either.
  EXPECT_EQ(connect(R"({})"), (std::vector<PageEmit>{to_socket("tiktokCard:snapshot", card),
                                                     to_socket("overlay:initialState", initial_state())}));
  EXPECT_TRUE(host.host_messages().empty());
}

TEST_F(Connect, CachedSettingsQuarantineAndPicksPause) {
  host.state().preset_settings.emplace("p", Json::parse(R"({"settings":{"a":1}})"));
  // Being held depends on the entry being there, not on its time: a held_at of 0 still makes the
  // page of "q" start paused.
  host.state().sr_presets.put<&SrHostPreset::held_at>("q", 0);
  // Keeps only the events this test is about, dropping the room broadcasts and the count, card and
  // initial state that the tests above already pin down.
  auto events = [](const std::vector<PageEmit>& emits) {
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& e : emits) {
      if (e.target == "socket:s1" && e.event != "tiktokCard:snapshot" && e.event != "overlay:initialState" &&
          e.event != "preset:obsOverlayCount") {
        out.emplace_back(e.event, e.payload);
      }
    }
    return out;
  };
  using Events = std::vector<std::pair<std::string, Json>>;
  // Cached settings are sent with a customization member even when the cache holds none; it is
  // then null.
  EXPECT_EQ(events(connect(R"({"presetToken":"p","dashboardPreview":true})")),
            (Events{{"overlay:settings", Json::parse(R"({"settings":{"a":1},"customization":null})")}}));
  EXPECT_EQ(events(connect(R"({"presetToken":"q"})")), (Events{{"spinRoyale:paused", Json{{"paused", true}}}}));
  EXPECT_EQ(room_size("sr:q"), 1u);
  // A page that names a picks protocol is told the pause state even when it is false. A page that
  // names none hears about it only when the preset is held, so the same preset "r" sends nothing
  // in the next line.
  EXPECT_EQ(events(connect(R"({"presetToken":"r","srPicks":1})")), (Events{{"spinRoyale:paused", Json{{"paused", false}}}}));
  EXPECT_EQ(events(connect(R"({"presetToken":"r"})")), Events{});
}

// With the guard on, a page that declares protocol 2 is just told that the server picks. A page
// with protocol 1, or none, is told and made to reload, but only if a wheel is running. Only the
// page that names no protocol is also watched and later reported. Previews are left out of all
// this.
TEST_F(Connect, TheGuardInForceTellsPagesOfEachPicksProtocol) {
  struct Case {
    const char* name;
    const char* auth;
    bool guard_on;
    bool stored_wheel;  // the engine holds a running wheel of the preset
    std::vector<std::string> guard_events;
    bool watched;  // a silent-holder check started
  };
  const Case cases[] = {
      {"a picks-aware page", R"({"presetToken":"p","srPicks":2})", true, false, {"spinRoyale:serverPicks"}, false},
      {"the guard off", R"({"presetToken":"p","srPicks":2})", false, true, {}, false},
      {"an old page without a wheel", R"({"presetToken":"p","srPicks":1})", true, false, {}, false},
      {"an old page with a wheel", R"({"presetToken":"p","srPicks":1})", true, true,
       {"spinRoyale:serverPicks", "overlay:reload"}, false},
      {"a page that never names its protocol", R"({"presetToken":"p"})", true, true,
       {"spinRoyale:serverPicks", "overlay:reload"}, true},
      {"a preview", R"({"presetToken":"p","dashboardPreview":true})", true, true, {}, false},
  };
  for (const Case& c : cases) {
    // Each case gets its own host, so a wheel, a guard flag or a pending check from one case
    // cannot reach the next.
    HostFixture fresh;
    HostFixture& h = fresh;
    h.state().reputation_lookup = false;
    h.state().silent_holder_delay_ms = 1;
    {
      auto& sr = h.state().spin_royale;
      sr.guard_on = c.guard_on;
      if (c.stored_wheel) {
        // The stored sync is what makes the wheel count as running here: it has a player and
        // isRunning is true. No match record is set up.
        slot(sr, "p", &SrPreset::player_sync) =
            Json::parse(R"({"players":[{"id":"u1"}],"gameState":{"isRunning":true}})");
      }
    }
    const ConnectAuth auth = read_connect_auth(Json::parse(c.auth));
    auto page = std::make_shared<PageSocket>("s1", auth.token, auth.preview);
    h.pages().connect("s1");
    h.run(connect_overlay_page(h.ptr(), page, auth));
    std::vector<std::string> guard_events;
    for (const PageEmit& e : h.pages().take()) {
      if (e.target == "socket:s1" && (e.event == "spinRoyale:serverPicks" || e.event == "overlay:reload")) {
        guard_events.push_back(e.event);
      }
    }
    EXPECT_EQ(guard_events, c.guard_events) << c.name;
    // The silent page is reported once its (shortened) delay has passed.
    std::size_t tamper = 0;
    // Other reports, such as the one for the connect itself, share this queue, so only events on
    // the tamper channel are counted. The count must be exactly one for a watched page, which also
    // catches a doubled check.
    for (const SidecarMessage& m : h.host_messages()) {
      if (const auto* e = std::get_if<report::Event>(&m); e && e->channel == "overlay-tamper") ++tamper;
    }
    EXPECT_EQ(tamper, c.watched ? 1u : 0u) << c.name;
  }
}

// The picks key comes from the page's srDoc, trimmed and prefixed with "d:", so "  doc-1 " gives
// "d:doc-1". A blank, overlong or non-string srDoc falls back to "s:" and the socket id. The
// legacy mark is separate: it is set when srPicks is missing or 1, and not for 2 or 3. A preview
// gets neither.
TEST_F(Connect, SpinRoyalePicksKeyAndLegacyMark) {
  struct Case {
    std::string auth;
    std::optional<std::string> picks_key;  // none: no entry
    bool legacy;
  };
  // 65 characters is already too long for a document key, so this value must be refused whole and
  // not cut short.
  const std::string long_doc(65, 'd');
  const Case cases[] = {
      {R"({"presetToken":"p","srDoc":"  doc-1 "})", "d:doc-1", true},
      {R"({"presetToken":"p","srPicks":2,"srDoc":"   "})", "s:s1", false},
      {R"({"presetToken":"p","srPicks":1,"srDoc":")" + long_doc + R"("})", "s:s1", true},
      {R"({"presetToken":"p","srPicks":3,"srDoc":7})", "s:s1", false},
      {R"({"presetToken":"p","dashboardPreview":true})", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Every case connects under the same socket id, so entries left by the previous one would hide
    // a missing write.
    host.state().sr_socket_keys.clear();
    host.state().sr_legacy_sockets.clear();
    connect(c.auth);
    auto& keys = host.state().sr_socket_keys;
    auto it = keys.find("s1");
    EXPECT_EQ(it == keys.end() ? std::nullopt : std::optional<std::string>(it->second.picks_key), c.picks_key)
        << c.auth;
    if (it != keys.end()) {
      EXPECT_EQ(it->second.preset_token, "p");
    }
    EXPECT_EQ(host.state().sr_legacy_sockets.contains("s1"), c.legacy) << c.auth;
  }
}

TEST_F(Connect, ASocketGoneBeforeItsConnectStepsLeavesNoSpinRoyaleKeys) {
  const ConnectAuth auth = read_connect_auth(Json::parse(R"({"presetToken":"p"})"));
  auto page = std::make_shared<PageSocket>("s1", auth.token, auth.preview);
  // The page is marked gone before the steps start, as when a socket closes while its connect is
  // still queued. The steps must look at this flag before they store anything under the socket's
  // id, or entries for a closed socket would stay in both maps.
  page->gone.store(true);
  host.run(connect_overlay_page(host.ptr(), page, auth));
  EXPECT_TRUE(host.state().sr_socket_keys.empty());
  EXPECT_TRUE(host.state().sr_legacy_sockets.empty());
}

// The wheel needs its match settings, the active flag and the stored player list to be restored.
// The list goes to the page as playerSync, and the host gets a leaderboard event after the connect
// report.
TEST_F(Connect, AWheelIsRestoredWithTheHostsLeaderboard) {
  {
    auto& sr = host.state().spin_royale;
    slot(sr, "p", &SrPreset::match).settings = Json{{"countdownSeconds", 60}};
    slot(sr, "p", &SrPreset::match).is_active = true;
    slot(sr, "p", &SrPreset::player_sync) =
        Json::parse(R"({"players":[{"id":"c1","userId":"u1","name":"Ann","coins":5}]})");
    slot(sr, "p", &SrPreset::tracked) = true;
  }
  std::vector<std::string> events;
  for (const PageEmit& e : connect(R"({"presetToken":"p"})")) {
    // The room broadcast of the count is skipped, so preset:obsOverlayCount shows up once in the
    // expected list although it is emitted twice.
    if (e.target == "socket:s1") events.push_back(e.event);
  }
  // The wheel's running round counts as restored: no cached settings follow.
  EXPECT_EQ(events, (std::vector<std::string>{"preset:obsOverlayCount", "overlay:settings", "spinRoyale:playerSync",
                                              "tiktokCard:snapshot", "overlay:initialState"}));
  std::vector<std::string> channels;
  for (SidecarMessage& m : host.host_messages()) {
    if (auto* e = std::get_if<report::Event>(&m)) channels.push_back(e->channel);
  }
  EXPECT_EQ(channels, (std::vector<std::string>{"overlay-connected", "spin-royale-leaderboard"}));
}

class Restore : public ::testing::Test {
 protected:
  // Calls the restore step directly, without a connect, so the emits are the restored games'
  // alone. The returned flag says whether anything was restored.
  std::vector<PageEmit> restore(bool expect_restored) {
    EXPECT_EQ(restore_running_games(host.state(), "s1", "p"), expect_restored);
    return host.pages().take();
  }
  HostFixture host;
};

TEST_F(Restore, NothingRunningSendsNothing) {
  host.state().throne_king.matches["p"].match_active = false;
  // The type alone is not enough: running keeps its default of false, so the record is passed
  // over, as is the inactive throne match.
  host.state().coin_match.matches["p"].type = "COIN_MATCH";  // not running
  EXPECT_TRUE(restore(false).empty());
}

TEST_F(Restore, ARunningCoinMatchIsTheOnlyGameRestored) {
  {
    auto& coin = host.state().coin_match;
    auto& match = coin.matches["p"];
    match.running = true;
    match.type = "COIN_MATCH";
    match.settings = Json::parse(R"({"countdown":60,"minBid":5})");
  }
  {
    auto& tk = host.state().throne_king;
    // The throne match is active as well, yet it must add no emits: a running coin match ends the
    // restore.
    tk.matches["p"].match_active = true;
  }
  const auto emits = restore(true);
  ASSERT_EQ(emits.size(), 2u);
  // The two emits treat the settings differently. overlay:settings leaves out the countdown and
  // keeps minBid, while restoreMatch carries the full settings beside the match state.
  EXPECT_EQ(emits[0], to_socket("overlay:settings", Json::parse(R"({"settings":{"minBid":5}})")));
  EXPECT_EQ(emits[1].event, "overlay:restoreMatch");
  EXPECT_EQ(emits[1].payload["presetToken"], "p");
  EXPECT_EQ(emits[1].payload["settings"], Json::parse(R"({"countdown":60,"minBid":5})"));
  EXPECT_TRUE(emits[1].payload["state"].is_object());
}

// Without a coin match, every active game is restored, each as a settings emit followed by a start
// command. The champions go out between the guess round and Disc Drop, and the Disc Drop
// leaderboard closes the sequence.
TEST_F(Restore, ThroneGuessChampionsAndDiscDropInOrder) {
  auto& state = host.state();
  state.throne_king.matches["p"].match_active = true;
  state.throne_king.matches["p"].settings = Json{{"game", "throne"}};
  state.guess_the_number.rounds["p"].active = true;
  state.guess_the_number.rounds["p"].settings = Json{{"game", "guess"}};
  state.dd_champions.emplace("p", ChampionBoard{Champion{"u1", "Ann", std::nullopt, 3, 1}});
  {
    auto& dd = state.disc_drop;
    dd.matches["p"].is_active = true;
    dd.matches["p"].settings = Json{{"game", "dd"}};
    // Stores the roster as a page would have reported it. The start command's hydration and the
    // leaderboard's playerCount of 1 both come from this sync, not from the match record.
    store_disc_drop_player_sync(
        dd, "p",
        Json::parse(R"({"gameState":{"phase":"DROP","round":2},"players":[{"userId":"u1","entries":1}],"pendingQueue":[]})"));
  }
  const auto emits = restore(true);
  std::vector<std::string> names;
  for (const auto& e : emits) names.push_back(e.event);
  EXPECT_EQ(names, (std::vector<std::string>{"overlay:settings", "overlay:control", "overlay:settings", "overlay:control",
                                             "discDrop:champions", "overlay:settings", "overlay:control",
                                             "discDrop:leaderboard"}));
  EXPECT_EQ(emits[1].payload, Json::parse(R"({"command":"start","settings":{"game":"throne"}})"));
  EXPECT_EQ(emits[3].payload, Json::parse(R"({"command":"start","settings":{"game":"guess"}})"));
  EXPECT_EQ(emits[4].payload["champions"].size(), 1u);
  // Comparing the dumped text fixes the member order too. The hydration is flat: phase and round
  // are lifted out of gameState and stand next to players and pendingQueue.
  EXPECT_EQ(emits[6].payload.dump(),
            R"({"command":"start","settings":{"game":"dd"},"hydration":{"phase":"DROP","round":2,)"
            R"("players":[{"userId":"u1","entries":1}],"pendingQueue":[]}})");
  EXPECT_EQ(emits[7].payload["playerCount"], 1);
}

TEST_F(Restore, AnInactiveOrSettinglessGameIsNotRestored) {
  auto& state = host.state();
  state.throne_king.matches["p"].match_active = true;
  // An active match whose settings are not an object is skipped entirely, so no start command goes
  // out with settings the page could not use.
  state.throne_king.matches["p"].settings = Json::array();  // not an object
  state.dd_champions.emplace("p", ChampionBoard{});           // an empty board shows nothing
  state.disc_drop.matches["p"].is_active = false;
  EXPECT_TRUE(restore(false).empty());
}

// A page is served from the game state alone: a host channel with no room
// holds up none of its connect steps.
TEST(ConnectWhileTheHostDoesNotRead, APageOfANewPresetGetsItsInitialState) {
  HostFixture host(1'700'000'000'000ULL, 1);
  host.state().reputation_lookup = false;
  SidecarMessage filler = report::Log{"info", "filler"};
  // The filler uses up the room in the host channel. If it were not accepted, the test would no
  // longer show a full channel, so it stops here.
  ASSERT_EQ(host.state().host_tx.try_send(std::move(filler)), rt::TrySend::Sent);
  auto page = std::make_shared<PageSocket>("s1", "fresh", false);
  host.pages().connect("s1");
  // Spawned and polled instead of run, because the steps may still be waiting to report to the
  // host, whose channel nobody empties here.
  host.spawn(connect_overlay_page(host.ptr(), page, read_connect_auth(Json{{"presetToken", "fresh"}})));
  host.poll();
  const std::vector<PageEmit> emits = host.pages().take();
  ASSERT_FALSE(emits.empty());
  // The initial state is the last emit of a connect, so seeing it at the end shows that no earlier
  // step was held up by the full channel.
  EXPECT_EQ(emits.back().event, "overlay:initialState");
}

}  // namespace
}  // namespace cv::overlay::game::test
