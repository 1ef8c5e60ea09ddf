// Board selection through game_query: the checks, what is stored, when open
// board pages are told to reload, and the board page and store file that
// follow the choice.
#include "overlay/game_host/commands/board_selection.h"

#include <gtest/gtest.h>

#include "../../../games/temp_state_dir.h"
#include "../../http/overlay_fixture.h"
#include "../host_fixture.h"
#include "overlay/game_host/commands/query.h"
#include "store/store.h"

namespace cv::overlay::game::test {
namespace {

// Drives board selection against a temporary overlay folder holding two boards, gold for
// coin-match and neon for spin-royale. A choice goes in through set, which runs the coroutine on
// the host fixture, and comes back through get, which reads what the state's board_links now hold.
// Page traffic is checked on the side through reloads. The tests share no state, since gtest
// builds a new fixture for each, but inside one test the steps build on each other: stored choices
// stay and recorded page events pile up until taken.
class BoardSelectionTest : public ::testing::Test {
 protected:
  BoardSelectionTest() {
    folder_.add_encrypted("coin-match-gold.html.enc", "<html><head></head><body>gold board</body></html>");
    folder_.add_encrypted("spin-royale-neon.html.enc", "<html><head></head><body>neon board</body></html>");
    host_.state().assets = std::make_shared<const OverlayConfig>(folder_.config());
  }

  // The lambda captures nothing and gets its inputs as parameters, which live in the coroutine's
  // own frame. The answer comes back through a reference to a local, so the run has to finish the
  // coroutine before the return.
  Json set(const std::string& args) {
    Json answer;
    host_.run([](OverlayServerState& state, Json args, Json& out) -> asio::awaitable<void> {
      out = co_await set_active_board(state, std::move(args));
    }(host_.state(), Json::parse(args), answer));
    return answer;
  }
  // Taking the page events also empties the record, so each call sees only what was sent since the
  // one before. Events other than reloads are dropped along the way.
  std::vector<PageEmit> reloads() {
    std::vector<PageEmit> out;
    for (auto& e : host_.pages().take()) {
      if (e.event == "overlay:reload") out.push_back(std::move(e));
    }
    return out;
  }
  // The game can be named in two ways: by gameType in the arguments, or by the token with the
  // arguments left empty.
  Json get(const std::string& args, std::optional<std::string> token = std::nullopt) {
    return get_active_board(host_.state(), token, Json::parse(args));
  }

  // Members are destroyed in reverse order, so the folder outlives the host whose assets were
  // built from it.
  cv::testing::OverlayFolder folder_;
  HostFixture host_;
};

TEST_F(BoardSelectionTest, ChoosingTwiceReloadsOnce) {
  const std::string args = R"({"gameType":"coin-match","themeId":"gold","presetToken":"p1","params":{"a":"1"}})";
  EXPECT_EQ(set(args), Json::parse(R"({"ok":true,"changed":true,"gameType":"COIN_MATCH","themeId":"gold",)"
                                   R"("persisted":false})"));
  // The room and the payload carry the normalised COIN_MATCH, although the request said
  // coin-match.
  EXPECT_EQ(reloads(), (std::vector<PageEmit>{{"room:board:COIN_MATCH", "overlay:reload",
                                               Json::parse(R"({"reason":"board-changed","gameType":"COIN_MATCH",)"
                                                           R"("themeId":"gold"})")}}));
  // Kept to show that the repeat below leaves the stored entry alone, not merely that no page is
  // told.
  const std::uint64_t first_at = host_.state().board_links->get("COIN_MATCH")->updated_at;

  EXPECT_EQ(set(args)["changed"], false);
  EXPECT_TRUE(reloads().empty());
  EXPECT_EQ(host_.state().board_links->get("COIN_MATCH")->updated_at, first_at);  // nothing stored

  // New params alone are stored but change nothing the page must reload for.
  Json params_only = set(R"({"gameType":"COIN_MATCH","themeId":"gold","presetToken":"p1","params":{"a":"2"}})");
  EXPECT_EQ(params_only["ok"], true);
  EXPECT_EQ(params_only["changed"], false);
  EXPECT_TRUE(reloads().empty());
  EXPECT_EQ(get(R"({"gameType":"coin-match"})")["params"], Json::parse(R"({"a":"2"})"));

  // Another preset is a change.
  EXPECT_EQ(set(R"({"gameType":"COIN_MATCH","themeId":"gold","presetToken":"p2","params":{"a":"2"}})")["changed"],
            true);
  // Only the preset differs from the stored choice here (p1 to p2, params still a=2), so this one
  // reload comes from the preset alone.
  EXPECT_EQ(reloads().size(), 1u);
}

TEST_F(BoardSelectionTest, ThemeIdsAreNormalised) {
  // Spaces, letter case, the .html ending and the game's own prefix all go: "
  // Spin-Royale-NEON.Html " ends as neon. The preset token loses only its spaces and keeps its
  // capital A.
  Json answer = set(R"({"gameType":" Spin-Royale.html ","themeId":"  Spin-Royale-NEON.Html ","presetToken":" p_1-A "})");
  EXPECT_EQ(answer, Json::parse(R"({"ok":true,"changed":true,"gameType":"SPIN_ROYALE","themeId":"neon",)"
                                R"("persisted":false})"));
  // The time of the choice can't be known beforehand, so the expected text takes it from the
  // stored entry. The game is named by token here, with an underscore instead of a hyphen.
  EXPECT_EQ(get(R"({})", "spin_royale"), Json::parse(R"({"gameType":"SPIN_ROYALE","themeId":"neon",)"
                                                     R"("presetToken":"p_1-A","params":{},"updatedAt":)" +
                                                     std::to_string(host_.state().board_links->get("SPIN_ROYALE")
                                                                        ->updated_at) +
                                                     "}"));
}

TEST_F(BoardSelectionTest, RefusalsChangeNothing) {
  // Each case spoils one field and keeps the others valid, so the code in the answer points at
  // that field. A gameType that isn't text is reported as an empty name, "coin-match-.html" has
  // nothing left once prefix and ending are gone, and neon is installed, but for spin-royale only.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"gameType":"throne-king","themeId":"gold","presetToken":"p1"})",
       R"({"ok":false,"code":"unknown_game","error":"Unknown game throne-king"})"},
      {R"({"gameType":7,"themeId":"gold","presetToken":"p1"})",
       R"({"ok":false,"code":"unknown_game","error":"Unknown game "})"},
      {R"({"gameType":"coin-match","themeId":"gold_2","presetToken":"p1"})",
       R"({"ok":false,"code":"invalid_theme","error":"Invalid board gold_2"})"},
      {R"({"gameType":"coin-match","themeId":"coin-match-.html","presetToken":"p1"})",
       R"({"ok":false,"code":"invalid_theme","error":"Invalid board coin-match-.html"})"},
      {R"({"gameType":"coin-match","themeId":"gold","presetToken":"p.1"})",
       R"({"ok":false,"code":"invalid_preset","error":"Missing or invalid preset token"})"},
      {R"({"gameType":"coin-match","themeId":"gold"})",
       R"({"ok":false,"code":"invalid_preset","error":"Missing or invalid preset token"})"},
      {R"({"gameType":"coin-match","themeId":"neon","presetToken":"p1"})",
       R"({"ok":false,"code":"unknown_theme","error":"Board coin-match-neon is not installed"})"},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(set(args), Json::parse(expected));
  }
  // One check after the loop covers all the cases, because they share a host and nothing is taken
  // or cleared between them.
  EXPECT_TRUE(reloads().empty());
  EXPECT_TRUE(host_.state().board_links->snapshot().empty());
}

TEST_F(BoardSelectionTest, AnEmptyManifestHasNoBoards) {
  // A config without files is not the same as a null one: here both boards that the fixture
  // installed are refused as unknown.
  host_.state().assets = std::make_shared<const OverlayConfig>();
  EXPECT_EQ(set(R"({"gameType":"coin-match","themeId":"gold","presetToken":"p1"})"),
            Json::parse(R"({"ok":false,"code":"unknown_theme","error":"Board coin-match-gold is not installed"})"));
  EXPECT_EQ(set(R"({"gameType":"spin-royale","themeId":"neon","presetToken":"p1"})")["code"], "unknown_theme");
  // Without a bundle at all nothing can be checked against it.
  host_.state().assets = nullptr;
  EXPECT_EQ(set(R"({"gameType":"spin-royale","themeId":"any","presetToken":"p1"})")["ok"], true);
}

// Text passes as it is, numbers and booleans become text, and null, objects and arrays are
// dropped. A refused entry doesn't fail the request: the answer is still ok and the remaining
// entries are stored.
TEST_F(BoardSelectionTest, ParamsAreFilteredToText) {
  Json params = Json::object();
  params["color"] = "red";
  params["Size_2"] = 12;
  params["ratio"] = 1.5;
  params["on"] = true;
  params["off"] = false;
  params[std::string(64, 'k')] = "longest key";
  params[std::string(65, 'k')] = "dropped: key too long";
  params["2d"] = "dropped: starts with a digit";
  params["_x"] = "dropped: starts with _";
  params["a-b"] = "dropped: hyphen";
  params["board"] = "dropped: the page's own";
  params["view"] = "dropped: the page's own";
  params["nested"] = Json::object();
  params["list"] = Json::array();
  params["none"] = nullptr;
  params["max"] = std::string(2048, 'v');
  params["over"] = std::string(2049, 'v');
  // The é is one character in two bytes, so this value passes only if the limit of 2048 counts
  // characters, while 2049 plain letters above are too many.
  params["wide"] = "\xC3\xA9" + std::string(2047, 'v');  // 2048 characters, 2049 bytes
  Json args = Json::parse(R"({"gameType":"coin-match","themeId":"gold","presetToken":"p1"})");
  args["params"] = params;
  ASSERT_EQ(set(args.dump())["ok"], true);

  Json expected = Json::object();
  expected["color"] = "red";
  expected["Size_2"] = "12";
  expected["ratio"] = "1.5";
  expected["on"] = "true";
  expected["off"] = "false";
  expected[std::string(64, 'k')] = "longest key";
  expected["max"] = std::string(2048, 'v');
  expected["wide"] = "\xC3\xA9" + std::string(2047, 'v');
  EXPECT_EQ(get(R"({"gameType":"COIN_MATCH"})")["params"], expected);

  // Only the first 64 entries are looked at.
  Json many = Json::object();
  // All 70 keys and values are valid on their own, so only the cap can bring them down to 64.
  for (int i = 0; i < 70; ++i) many["k" + std::to_string(i)] = i;
  args["params"] = many;
  set(args.dump());
  // Also shows that new params replace the old ones: merged with the eight kept above, there would
  // be 72.
  EXPECT_EQ(get(R"({"gameType":"COIN_MATCH"})")["params"].size(), 64u);
}

TEST_F(BoardSelectionTest, TheBoardPageShowsTheChoice) {
  // Renders afresh on each call from the links as they are then, so the same request can be
  // compared before and after the choice.
  auto page = [this] {
    net::HttpRequest request;
    request.method = "GET";
    request.target = "/overlay/board/coin-match?k=secret-token";
    request.headers = {{"host", "127.0.0.1:4321"}};
    return board::overlay_board_page(*host_.state().assets, 4321, *host_.state().board_links, "coin-match", request)
        .body;
  };
  // With no choice stored yet, the page asks for one instead of failing.
  EXPECT_NE(page().find("Choose a Live Auction board"), std::string::npos);
  set(R"({"gameType":"coin-match","themeId":"gold","presetToken":"p9"})");
  const std::string body = page();
  EXPECT_NE(body.find("gold board"), std::string::npos);
  EXPECT_NE(body.find(R"("preset":"p9")"), std::string::npos);
}

TEST_F(BoardSelectionTest, APersistedChoiceSurvivesARestart) {
  testing_support::TempStateDir store;
  // The true turns on keeping choices in the store. Without it the answers say persisted false, as
  // in the tests above.
  host_.state().board_links->replace({}, true);
  Json answer = set(R"({"gameType":"spin-royale","themeId":"neon","presetToken":"p1","params":{"c":"x"}})");
  EXPECT_EQ(answer["persisted"], true);
  EXPECT_EQ(set(R"({"gameType":"spin-royale","themeId":"neon","presetToken":"p1","params":{"c":"x"}})")["persisted"],
            true);  // unchanged: the flag says the store keeps it

  // Nothing is flushed or waited for in between, so the choice has to be readable from the store
  // once set has returned.
  auto loaded = load_snapshot<cv::BoardLinks>(kBoardLinksStore);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, host_.state().board_links->snapshot());

  // The next server starts from the file.
  HostFixture next;
  // The snapshot is moved from here, so the comparison with the first host's links has to come
  // before.
  next.state().board_links->replace(std::move(*loaded), true);
  Json choice = get_active_board(next.state(), std::nullopt, Json::parse(R"({"gameType":"SPIN_ROYALE"})"));
  EXPECT_EQ(choice["themeId"], "neon");
  EXPECT_EQ(choice["presetToken"], "p1");
  EXPECT_EQ(choice["params"], Json::parse(R"({"c":"x"})"));
}

TEST_F(BoardSelectionTest, QueriesReachTheBoards) {
  // Goes through the general query entry, so the answer arrives as a message to the host and not
  // as a return value.
  host_.run(handle_game_query(host_.state(), cmd::GameQuery{1, "overlayServer", "setActiveBoard", std::nullopt,
                                                            Json::parse(R"({"gameType":"coin-match",)"
                                                                        R"("themeId":"gold","presetToken":"p1"})")}));
  // Names the game by the query's token with empty arguments, and depends on the choice made by
  // the first query.
  host_.run(handle_game_query(host_.state(),
                              cmd::GameQuery{2, "overlayServer", "getActiveBoard", "coin-match", Json::object()}));
  auto messages = host_.host_messages();
  // Has to stop the test on a wrong count, since the lines below index both messages.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(std::get<report::GameQueryResult>(messages[0]).data["changed"], true);
  EXPECT_EQ(std::get<report::GameQueryResult>(messages[1]).data["themeId"], "gold");
  EXPECT_EQ(reloads().size(), 1u);
}

}  // namespace
}  // namespace cv::overlay::game::test
