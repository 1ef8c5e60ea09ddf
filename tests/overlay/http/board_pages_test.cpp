/*
 * Checks how a game board's page is chosen and served, from the name in the URL to the finished
 * HTML. The BoardNames tests call the helpers directly, while BoardRouteTest sends requests
 * through a router built over a folder of encrypted pages. The fixture shares one BoardLinks with
 * the routes, so a choice set by a test counts from the next request on. Without a choice that can
 * be shown, the route answers with a waiting page that reloads itself.
 */
#include "overlay/http/board_pages.h"

#include <gtest/gtest.h>

#include "common/json_writer.h"
#include "overlay/http/content_routes.h"
#include "overlay_fixture.h"
#include "waiting_exchange.h"

namespace cv::overlay::board {
namespace {

using testing::header_or_empty;
using testing::run_request;

// A game key is trimmed, read without regard to case, with - as _, and loses one .html ending;
// with two, what remains still has a dot and matches no game. throne-king is well formed but not a
// known game.
TEST(BoardNames, KeysThemesAndTokens) {
  const std::vector<std::pair<const char*, std::optional<std::string_view>>> keys = {
      {"spin-royale", "SPIN_ROYALE"}, {"SPIN_ROYALE", "SPIN_ROYALE"}, {"Spin-Royale.html", "SPIN_ROYALE"},
      {"Spin_Royale", "SPIN_ROYALE"}, {" coin-match.html ", "COIN_MATCH"}, {"coin_match", "COIN_MATCH"},
      {"throne-king", std::nullopt},  {"", std::nullopt},              {"spin-royale.html.html", std::nullopt},
  };
  for (const auto& [text, key] : keys) EXPECT_EQ(canonical_game_key(text), key) << text;

  // Theme ids may have 48 characters but not 49, and take no capitals or underscores. Preset
  // tokens allow both, but no dot, and 129 characters are too many.
  EXPECT_TRUE(valid_theme_id("neon-2"));
  EXPECT_TRUE(valid_theme_id(std::string(48, 'a')));
  for (const char* bad : {"Neon", "", "-neon", "ne_on", "ne on"}) EXPECT_FALSE(valid_theme_id(bad)) << bad;
  EXPECT_FALSE(valid_theme_id(std::string(49, 'a')));
  EXPECT_TRUE(valid_preset_token("Ab_-9"));
  EXPECT_FALSE(valid_preset_token("a.b"));
  EXPECT_FALSE(valid_preset_token(std::string(129, 'a')));
  EXPECT_EQ(theme_overlay_name("SPIN_ROYALE", "neon"), "spin-royale-neon");
  EXPECT_EQ(theme_overlay_name("COIN_MATCH", "gold"), "coin-match-gold");
  EXPECT_FALSE(theme_overlay_name("spin-royale", "neon"));  // exact keys only
  EXPECT_FALSE(theme_overlay_name("SPIN_ROYALE", "Neon"));
  EXPECT_EQ(board_room("COIN_MATCH"), "board:COIN_MATCH");

  // The name in the auth data follows the same spelling rules as one in the URL. A board that is
  // not a string, or data that is not an object, gives no key.
  EXPECT_EQ(board_key_from_auth(Json::parse(R"({"board":"coin-match"})")), "COIN_MATCH");
  EXPECT_FALSE(board_key_from_auth(Json::parse(R"({"board":7})")));
  EXPECT_FALSE(board_key_from_auth(Json::parse(R"("spin-royale")")));
}

TEST(BoardNames, PageParamsKeepTheirOwnValues) {
  // Of the choice's own parameters only color gets through: board and dt give way to the page's
  // values, and view is dropped. token holds the chosen preset, while dt holds the token passed
  // in. The dumped text is compared, so the order of the keys counts too.
  BoardChoice choice{"neon", "preset1", Json::parse(R"({"board":"X","dt":"stolen","color":"red","view":"v"})"), 1};
  EXPECT_EQ(json::dump(board_page_params(4321, "tok", "SPIN_ROYALE", choice)),
            R"({"token":"preset1","apiUrl":"http://127.0.0.1:4321","preset":"preset1","dt":"tok",)"
            R"("webVerified":true,"hasDesktopAccess":true,"hasVouchAccess":true,"desktopPreview":false,)"
            R"("dashboardPreview":"false","color":"red","board":"SPIN_ROYALE"})");
}

TEST(BoardNames, WaitingPageText) {
  std::string html = waiting_page_html("COIN_MATCH");
  // The title is counted once on top of 488 bytes for the rest of the page, so a change in the
  // length of the fixed text fails here.
  EXPECT_EQ(html.size(), 488u + std::string_view("Live Auction").size());
  EXPECT_NE(html.find("Choose a Live Auction board"), std::string::npos);
  // An unknown key falls back to the words "this game" instead of failing.
  EXPECT_NE(waiting_page_html("NOPE").find("Choose a this game board"), std::string::npos);
}

class BoardRouteTest : public ::testing::Test {
 protected:
  // Page names are what theme_overlay_name builds: SPIN_ROYALE with neon gives spin-royale-neon.
  // The nohead page lacks the tag in front of which the scripts are put, and sr-entries serves the
  // entries view.
  BoardRouteTest() {
    folder_.add_encrypted("spin-royale-neon.html.enc", "<html><head></head><body>neon</body></html>");
    folder_.add_encrypted("coin-match-gold.html.enc", "<html><head></head><body>gold</body></html>");
    folder_.add_encrypted("sr-entries.html.enc", "<html><head></head><body>entries</body></html>");
    folder_.add_encrypted("coin-match-nohead.html.enc", "<html><body>nohead</body></html>");
    ContentRouteState state;
    state.assets = std::make_shared<const OverlayConfig>(folder_.config());
    state.port = 4321;
    state.board_links = links_;
    state.avatar = std::make_shared<const overlay::avatar::AvatarSettings>();
    add_content_routes(router_, std::move(state));
  }
  // The default host carries the port given to the routes; the same address without the port is
  // answered with 403.
  net::HttpResponse get(const std::string& target, std::string host = "127.0.0.1:4321") {
    return run_request(router_, target, {{"host", std::move(host)}});
  }
  // A waiting page has status 200 just like a real board, so it is recognised by its five-second
  // refresh tag.
  static bool waiting(const net::HttpResponse& r) {
    return r.status == 200 && r.body.find("http-equiv=\"refresh\" content=\"5\"") != std::string::npos;
  }

  testing::OverlayFolder folder_;
  std::shared_ptr<BoardLinks> links_ = std::make_shared<BoardLinks>();
  net::Router router_;
};

// The token must arrive exactly once and under the name k: sent as t, or twice, it counts as
// unauthorized. With a good token and host, an unknown game gets 404, while a known one without a
// choice gets the waiting page.
TEST_F(BoardRouteTest, RefusalsAndWaitingPage) {
  EXPECT_EQ(get("/overlay/board/coin-match?t=secret-token").body, "{\"error\":\"unauthorized\"}");
  EXPECT_EQ(get("/overlay/board/coin-match?k=secret-token&k=secret-token").status, 401u);
  EXPECT_EQ(get("/overlay/board/coin-match?k=secret-token", "127.0.0.1").status, 403u);
  auto unknown = get("/overlay/board/throne-king?k=secret-token");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, "{\"error\":\"unknown game\"}");

  auto r = get("/overlay/board/coin-match?k=secret-token");
  ASSERT_TRUE(waiting(r));
  EXPECT_NE(r.body.find("Choose a Live Auction board"), std::string::npos);
  EXPECT_NE(r.body.find("<head><style>html{color-scheme:dark}"), std::string::npos);
  EXPECT_NE(r.body.find("})('4321');</script></head>"), std::string::npos);
  EXPECT_EQ(header_or_empty(r, "cache-control"), "no-store");
  EXPECT_EQ(header_or_empty(r, "content-type"), "text/html; charset=utf-8");

  // A choice that can't be shown is treated as no choice, not as an error: the waiting page keeps
  // reloading, so a later good choice appears without anyone touching the browser.
  links_->set("SPIN_ROYALE", BoardChoice{"Neon", "p1", Json::object(), 1});
  EXPECT_TRUE(waiting(get("/overlay/board/spin-royale?k=secret-token")));  // theme rule
  links_->set("SPIN_ROYALE", BoardChoice{"missing", "p1", Json::object(), 1});
  EXPECT_TRUE(waiting(get("/overlay/board/spin-royale?k=secret-token")));  // no such page
  links_->set("COIN_MATCH", BoardChoice{"nohead", "p1", Json::object(), 1});
  EXPECT_TRUE(waiting(get("/overlay/board/coin-match?k=secret-token")));  // page without </head>
}

TEST_F(BoardRouteTest, ChosenPageWithParamsGuardAndWrapper) {
  links_->set("SPIN_ROYALE", BoardChoice{"neon", "p1", Json::parse(R"({"color":"red","board":"x"})"), 1});
  // The choice is stored once under SPIN_ROYALE, and each of these spellings must lead to it.
  for (const char* game : {"spin-royale", "SPIN_ROYALE", "Spin-Royale.html"}) {
    auto r = get(std::string("/overlay/board/") + game + "?k=secret-token");
    ASSERT_EQ(r.status, 200u) << game;
    EXPECT_NE(r.body.find("<body>neon</body>"), std::string::npos) << game;
  }
  auto r = get("/overlay/board/spin-royale?k=secret-token");
  // Scripts run in the order they stand in, so the parameters must come first, then the guard,
  // then the wrapper for the game, which ends right before the closing head tag.
  auto params_at = r.body.find("window.__OVERLAY_PARAMS__ = {\"token\":\"p1\"");
  auto guard_at = r.body.find("(function(port)");
  auto wrapper_at = r.body.find("})('SPIN_ROYALE');</script></head>");
  ASSERT_NE(params_at, std::string::npos);
  EXPECT_LT(params_at, guard_at);
  EXPECT_LT(guard_at, wrapper_at);
  // The choice carries board x, but the page must be told the key of the board it was opened as.
  EXPECT_NE(r.body.find("\"color\":\"red\",\"board\":\"SPIN_ROYALE\"}"), std::string::npos);
  EXPECT_EQ(r.body.find("\"view\""), std::string::npos);
  EXPECT_EQ(header_or_empty(r, "cache-control"), "no-store");

  // For this game, view=entries serves the sr-entries page in place of the chosen theme and adds
  // view to the parameters.
  auto entries = get("/overlay/board/spin-royale?k=secret-token&view=entries");
  EXPECT_NE(entries.body.find("<body>entries</body>"), std::string::npos);
  EXPECT_NE(entries.body.find("\"board\":\"SPIN_ROYALE\",\"view\":\"entries\"}"), std::string::npos);

  // For COIN_MATCH the same query changes nothing: the chosen theme is served, and view stays out
  // of the parameters.
  links_->set("COIN_MATCH", BoardChoice{"gold", "p2", Json::object(), 1});
  auto coin = get("/overlay/board/coin-match?k=secret-token&view=entries");
  EXPECT_NE(coin.body.find("<body>gold</body>"), std::string::npos);
  EXPECT_EQ(coin.body.find("\"view\""), std::string::npos);
}

}  // namespace
}  // namespace cv::overlay::board
