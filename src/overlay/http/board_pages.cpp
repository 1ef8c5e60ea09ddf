/*
 * Serves the page of a game's board: the bundled overlay of the chosen theme with its parameters
 * and the game's key written into the HTML. BoardLinks keeps the choices under one mutex and hands
 * out copies, so pages are built without holding the lock. overlay_board_page checks token, host
 * and game in that order, looks up the choice and passes the HTML through the render steps. From
 * the choice on, anything absent or failing leads to a waiting page that reloads every five
 * seconds, so the source recovers once a usable choice is set.
 */
#include "overlay/http/board_pages.h"

#include <array>
#include <utility>
#include <variant>

#include "common/ascii_text.h"
#include "overlay/http/http_responses.h"
#include "overlay/http/overlay_files.h"
#include "overlay/http/render.h"

namespace cv::overlay::board {

namespace {

// Has static storage, so the key views and row pointers that the look-ups below return stay valid
// for the whole run.
constexpr std::array<BoardGame, 2> kGames = {{
    {"SPIN_ROYALE", "spin-royale", "spin-royale-", "Spin Royale"},
    {"COIN_MATCH", "coin-match", "coin-match-", "Live Auction"},
}};

constexpr std::string_view kEntriesView = "entries";
constexpr std::string_view kEntriesOverlay = "sr-entries";

// Names a choice's own params cannot set. "view" is here because board_page_params never writes
// it: a stored one would otherwise reach a theme page.
constexpr std::array<std::string_view, 11> kReservedParams = {
    "token",          "apiUrl",           "preset", "dt",    "webVerified", "hasDesktopAccess",
    "hasVouchAccess", "desktopPreview", "dashboardPreview", "board", "view"};

constexpr std::string_view kWaitingHead =
    "<!doctype html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"5\"><title>Corvantis "
    "board</title><style>html,body{margin:0;height:100%;background:transparent}body{display:flex;align-items:center;"
    "justify-content:center;font:600 22px/1.4 system-ui,sans-serif;color:#fff;text-shadow:0 2px 6px "
    "rgba(0,0,0,.8);text-align:center;padding:5%;box-sizing:border-box}</style></head><body>Choose a ";
constexpr std::string_view kWaitingTail =
    " board in the Corvantis app. This source switches to it on its own.</body></html>";

// Adds the board's game to the auth of every socket.io connection the page
// opens, whether the page's client factory is there already or set later.
constexpr std::string_view kBoardWrapper =
    "<script data-no-bundle>(function(game){try{"
    "var wrap=function(f){if(typeof f!=='function'||f.__cvBoard)return f;"
    "var w=function(a,b){var one=arguments.length<2&&a!==null&&typeof a==='object';"
    "var opts=one?a:b;if(!opts||typeof opts!=='object')opts={};"
    "var old=opts.auth;"
    "if(typeof old==='function'){opts.auth=function(cb){return old(function(d){"
    "d=(d&&typeof d==='object')?d:{};d.board=game;cb(d);});};}"
    "else{var n={};if(old&&typeof old==='object'){for(var k in old){"
    "if(Object.prototype.hasOwnProperty.call(old,k))n[k]=old[k];}}n.board=game;opts.auth=n;}"
    "return one?f(opts):f(a,opts);};"
    "try{Object.getOwnPropertyNames(f).forEach(function(p){try{w[p]=f[p];}catch(e){}});"
    "for(var p in f){try{w[p]=f[p];}catch(e){}}}catch(e){}"
    "w.__cvBoard=true;return w;};"
    "var cur=wrap(window.io);"
    "Object.defineProperty(window,'io',{configurable:true,enumerable:true,"
    "get:function(){return cur;},set:function(v){cur=wrap(v);}});"
    "window.__CV_BOARD__=game;"
    "}catch(e){}})('__GAME__');</script>";

net::HttpResponse html_page(std::string html) {
  net::HttpResponse r(200, std::string(overlay::http::kHtmlContentType), std::move(html));
  // A cached copy would keep showing the old board after the choice changes; board pages also
  // carry the overlay token.
  r.set_header("cache-control", "no-store");
  return r;
}

net::HttpResponse waiting_page(std::string_view key, std::uint16_t port) {
  std::string styled = overlay::render::inject_transparent_style(waiting_page_html(key));
  auto html = overlay::render::inject_proxy_guard(std::move(styled), port);
  // Without the guard the page is not sent at all; a 500 goes out instead.
  if (!html) return overlay::http::status_text_response(500);
  return html_page(std::move(*html));
}

}  // namespace

// Returns a copy, so the caller can go on using it while another thread sets a new choice.
std::optional<BoardChoice> BoardLinks::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = choices_.find(std::string(key));
  if (it == choices_.end()) return std::nullopt;
  return it->second;
}

// Stores under the key as given. overlay_board_page looks up the canonical form, so a choice filed
// under "coin-match" instead of "COIN_MATCH" would not be found.
void BoardLinks::set(std::string key, BoardChoice choice) {
  std::lock_guard lock(mutex_);
  choices_[std::move(key)] = std::move(choice);
}

BoardLinks::Map BoardLinks::snapshot() const {
  std::lock_guard lock(mutex_);
  return choices_;
}

// Swaps the whole map and the flag under one lock; keys absent from `choices` are gone afterwards.
void BoardLinks::replace(Map choices, bool persist) {
  std::lock_guard lock(mutex_);
  choices_ = std::move(choices);
  persist_ = persist;
}

bool BoardLinks::persist() const {
  std::lock_guard lock(mutex_);
  return persist_;
}

// Takes the key or the slug in any case: " coin-match.html" is trimmed, loses its suffix and gives
// "COIN_MATCH".
std::optional<std::string_view> canonical_game_key(std::string_view text) {
  text = overlay::files::strip_html_suffix(ascii::trim(text));
  for (const auto& game : kGames) {
    if (ascii::iequals(text, game.key) || ascii::iequals(text, game.slug)) return game.key;
  }
  return std::nullopt;
}

// Matches the key exactly, so text from outside goes through canonical_game_key first.
const BoardGame* board_game_lookup(std::string_view key) {
  for (const auto& game : kGames) {
    if (game.key == key) return &game;
  }
  return nullptr;
}

// The id becomes part of the name given to load_bundled_overlay, so dots, slashes and capitals are
// refused. It may not begin with "-", and 48 characters is the longest accepted.
bool valid_theme_id(std::string_view text) {
  if (text.empty() || text.size() > 48 || !(ascii::is_digit(text[0]) || ascii::is_lower(text[0]))) return false;
  for (char c : text) {
    if (!ascii::is_digit(c) && !ascii::is_lower(c) && c != '-') return false;
  }
  return true;
}

bool valid_preset_token(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    if (!ascii::is_digit(c) && !ascii::is_lower(c) && !ascii::is_upper(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// "COIN_MATCH" with "gold" gives "coin-match-gold". An unknown key or a malformed id gives
// nothing, which the page answers by waiting.
std::optional<std::string> theme_overlay_name(std::string_view key, std::string_view theme_id) {
  const BoardGame* game = board_game_lookup(key);
  if (!game || !valid_theme_id(theme_id)) return std::nullopt;
  return std::string(game->theme_prefix) + std::string(theme_id);
}

std::string board_room(std::string_view key) { return "board:" + std::string(key); }

// The preset token goes in twice, as token and as preset, while dt carries the overlay token. The
// choice's own params are added around these; params that are not an object are ignored.
Json board_page_params(std::uint16_t port, std::string_view overlay_token, std::string_view key,
                       const BoardChoice& choice) {
  Json params = Json::object();
  params["token"] = choice.preset_token;
  params["apiUrl"] = "http://127.0.0.1:" + std::to_string(port);
  params["preset"] = choice.preset_token;
  params["dt"] = std::string(overlay_token);
  params["webVerified"] = true;
  params["hasDesktopAccess"] = true;
  params["hasVouchAccess"] = true;
  params["desktopPreview"] = false;
  params["dashboardPreview"] = "false";
  if (choice.params.is_object()) {
    for (const auto& [name, value] : choice.params.items()) {
      bool reserved = false;
      for (std::string_view r : kReservedParams) reserved = reserved || name == r;
      if (!reserved) params[name] = value;
    }
  }
  params["board"] = std::string(key);
  return params;
}

// Reads the game that the injected wrapper adds to the socket.io auth. A missing, non-string or
// unknown value gives nothing.
std::optional<std::string_view> board_key_from_auth(const Json& auth) {
  if (!auth.is_object()) return std::nullopt;
  auto it = auth.find("board");
  if (it == auth.end() || !it->is_string()) return std::nullopt;
  return canonical_game_key(it->get_ref<const std::string&>());
}

std::string waiting_page_html(std::string_view key) {
  const BoardGame* game = board_game_lookup(key);
  std::string html(kWaitingHead);
  html += game ? game->title : std::string_view("this game");
  html += kWaitingTail;
  return html;
}

net::HttpResponse overlay_board_page(const OverlayConfig& assets, std::uint16_t port, const BoardLinks& links,
                                     std::string_view game, const net::HttpRequest& request) {
  // The token comes first, so a caller without it learns nothing about the host check or which
  // games exist.
  if (!overlay::http::query_token_ok(request, "k", assets.overlay_token)) {
    return overlay::http::json_error(401, "unauthorized");
  }
  if (!overlay::http::host_names_server_port(request, port)) return overlay::http::overlay_refusal_page();
  auto key = canonical_game_key(game);
  if (!key) return overlay::http::json_error(404, "unknown game");
  auto view = net::query_param(request.query(), "view");
  // For any other game view=entries is ignored and the theme page is served. The entries page
  // needs a stored choice too, as its parameters come from it.
  bool entries = view && *key == "SPIN_ROYALE" && *view == kEntriesView;

  auto choice = links.get(*key);
  if (!choice) return waiting_page(*key, port);
  std::optional<std::string> name =
      entries ? std::optional<std::string>(kEntriesOverlay) : theme_overlay_name(*key, choice->theme_id);
  if (!name) return waiting_page(*key, port);
  auto loaded = overlay::files::load_bundled_overlay(assets, *name);
  auto* page = std::get_if<std::string>(&loaded);
  if (!page) return waiting_page(*key, port);

  Json params = board_page_params(port, assets.overlay_token, *key, *choice);
  // Has to follow board_page_params, which drops a stored "view".
  if (entries) params["view"] = std::string(kEntriesView);
  std::string html = overlay::render::inject_transparent_style(std::move(*page));
  auto with_params = overlay::render::inject_overlay_params(std::move(html), params);
  if (!with_params) return waiting_page(*key, port);
  auto guarded = overlay::render::inject_proxy_guard(std::move(*with_params), port);
  if (!guarded) return waiting_page(*key, port);
  std::string wrapper(kBoardWrapper);
  // 8 is the length of the placeholder. The key comes from kGames, not from the request, so it
  // holds no quote that could end the script's string.
  wrapper.replace(wrapper.find("__GAME__"), 8, *key);
  auto wrapped = overlay::render::insert_before_head_end(std::move(*guarded), wrapper);
  if (!wrapped) return waiting_page(*key, port);
  return html_page(std::move(*wrapped));
}

}  // namespace cv::overlay::board
