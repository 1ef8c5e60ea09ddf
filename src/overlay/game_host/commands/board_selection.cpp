// The host's choice of board per game: checked against the board rules and
// the installed overlay files, stored in the board links the board pages read,
// saved on the blocking pool when persistence is on, and announced to open
// board pages.
#include "overlay/game_host/commands/board_selection.h"

#include <array>
#include <cstddef>

#include "common/ascii_text.h"
#include "common/clock.h"
#include "common/lenient_json.h"
#include "common/text.h"
#include "games/page_events.h"
#include "overlay/game_host/game_blocking.h"
#include "overlay/http/overlay_files.h"
#include "store/store.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kReloadReason = "board-changed";

constexpr std::size_t kMaxParams = 64;
constexpr std::size_t kMaxParamKey = 64;
// Counted in characters by utf8_length, while the key limit above is in bytes.
constexpr std::size_t kMaxParamValue = 2048;

// The page's own parameters: a stored choice never overrides them.
constexpr std::array<std::string_view, 11> kReservedParams = {
    "token",          "apiUrl",         "preset",        "dt",               "webVerified", "hasDesktopAccess",
    "hasVouchAccess", "desktopPreview", "dashboardPreview", "board",         "view"};

Json failure(std::string_view code, std::string message) {
  Json out = Json::object();
  out["ok"] = false;
  out["code"] = code;
  out["error"] = std::move(message);
  return out;
}

// Counts each byte that is not a continuation byte (10xxxxxx), so the two bytes C3 A9 count as one
// character. The text is not checked for being valid UTF-8.
std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool valid_param_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxParamKey) return false;
  // Lowered first so one test takes a letter of either case: "Size" passes, "2col" and "_x" do
  // not.
  if (!ascii::is_lower(ascii::to_lower(key[0]))) return false;
  for (char c : key) {
    if (!ascii::is_alnum(c) && c != '_') return false;
  }
  for (std::string_view reserved : kReservedParams) {
    if (key == reserved) return false;
  }
  return true;
}

// Gives booleans as "true" or "false" and numbers as their JSON text, so 5 becomes "5". Null,
// arrays, objects and text over the limit give nothing; long text is refused, not cut.
std::optional<std::string> param_text(const Json& value) {
  std::string text;
  if (value.is_string()) text = value.get<std::string>();
  else if (value.is_boolean()) text = value.get<bool>() ? "true" : "false";
  else if (value.is_number()) text = value.dump();
  else return std::nullopt;
  if (utf8_length(text) > kMaxParamValue) return std::nullopt;
  return text;
}

// The params the host gave, as text, filtered: at most 64 entries are looked
// at, in order.
Json board_params(const Json& args) {
  Json out = Json::object();
  const Json* given = lenient::member(args, "params");
  if (!given || !given->is_object()) return out;
  std::size_t seen = 0;
  for (const auto& [key, value] : given->items()) {
    // Refused entries count as well: the 65th entry ends the loop even if none before it was kept.
    if (seen++ == kMaxParams) break;
    if (!valid_param_key(key)) continue;
    if (auto text = param_text(value)) out[key] = std::move(*text);
  }
  return out;
}

// "Spin-Royale-Neon.HTML" -> "neon" for the game whose prefix is "spin-royale-".
std::string theme_from(std::string_view given, const board::BoardGame& game) {
  // The suffix is compared in lower case, so lowering comes first. A bare "Neon" has neither
  // suffix nor prefix and ends as "neon".
  std::string theme = ascii::lowered(trim_unicode(given));
  constexpr std::string_view suffix = ".html";
  if (theme.size() >= suffix.size() && theme.compare(theme.size() - suffix.size(), suffix.size(), suffix) == 0) {
    theme.resize(theme.size() - suffix.size());
  }
  if (theme.starts_with(game.theme_prefix)) theme.erase(0, game.theme_prefix.size());
  return theme;
}

// Turns game and theme into the page's name and looks for its ".html.enc" entry in the manifest; a
// name the overlay rules refuse counts as not installed.
bool theme_installed(const OverlayConfig& assets, std::string_view key, std::string_view theme) {
  auto name = board::theme_overlay_name(key, theme);
  if (!name) return false;
  std::string page(files::strip_html_suffix(*name));
  if (!files::is_valid_overlay_name(page)) return false;
  return assets.manifest.count(page + ".html.enc") > 0;
}

// Carries the result of select_board to set_active_board. The save member is set only when the
// links were updated and persistence is on, and a failure leaves everything but the answer at its
// default, so nothing is written or announced.
struct Selection {
  Json answer;
  // The board links to save, taken as they stood after the change.
  std::optional<cv::BoardLinks> save;
  bool changed = false;
  std::string game;
  std::string theme;
};

// Makes its checks first and returns on the first failure, before the board links are touched.
Selection select_board(OverlayServerState& state, const Json& args) {
  Selection out;
  const std::string_view given_game = lenient::text(args, "gameType");
  const std::string_view given_theme = lenient::text(args, "themeId");
  auto key = board::canonical_game_key(trim_unicode(given_game));
  const board::BoardGame* game = key ? board::board_game_lookup(*key) : nullptr;
  if (!game) {
    out.answer = failure("unknown_game", "Unknown game " + std::string(given_game));
    return out;
  }
  std::string theme = theme_from(given_theme, *game);
  if (!board::valid_theme_id(theme)) {
    out.answer = failure("invalid_theme", "Invalid board " + std::string(given_theme));
    return out;
  }
  std::string token(trim_unicode(lenient::text(args, "presetToken")));
  if (!board::valid_preset_token(token)) {
    out.answer = failure("invalid_preset", "Missing or invalid preset token");
    return out;
  }
  if (state.assets && !theme_installed(*state.assets, game->key, theme)) {
    std::string page(files::strip_html_suffix(board::theme_overlay_name(game->key, theme).value_or("")));
    out.answer = failure("unknown_theme", "Board " + page + " is not installed");
    return out;
  }
  Json params = board_params(args);

  const std::uint64_t now = game_now(state);
  std::string key_text(game->key);
  bool persisted = false;
  state.board_links->with([&](board::BoardLinks::Map& links, bool persist) {
    auto it = links.find(key_text);
    // The same choice again writes nothing and keeps its old time; persisted then tells only
    // whether persistence is on.
    if (it != links.end() && it->second.theme_id == theme && it->second.preset_token == token &&
        it->second.params == params) {
      persisted = persist;
      return;
    }
    // Worked out before the entry is overwritten. A change of params alone is stored and saved but
    // does not count as changed, so open pages get no reload.
    out.changed = it == links.end() || it->second.theme_id != theme || it->second.preset_token != token;
    links[key_text] = BoardChoice{theme, token, std::move(params), now};
    // The whole map is copied here, inside the callback, so the write can happen later without
    // holding the links.
    if (persist) out.save = links;
  });

  out.answer = Json::object();
  out.answer["ok"] = true;
  out.answer["changed"] = out.changed;
  out.answer["gameType"] = key_text;
  out.answer["themeId"] = theme;
  // Still false for a new choice; set_active_board replaces it once the save has ended.
  out.answer["persisted"] = persisted;
  out.game = std::move(key_text);
  out.theme = std::move(theme);
  return out;
}

}  // namespace

asio::awaitable<Json> set_active_board(OverlayServerState& state, Json args) {
  Selection selection = select_board(state, args);
  if (selection.save) {
    // Written on the blocking pool, never under the board links' lock; the
    // command loop answers one query at a time, so two saves keep their order.
    auto write = [links = std::move(*selection.save)] { return save_board_links(links); };
    // A failed save does not undo the choice: it stays in the links, the reload still goes out if
    // one is due, and the answer carries persisted as false.
    const bool persisted = co_await game_blocking(state, "save board links", std::move(write));
    selection.answer["persisted"] = persisted;
  }
  if (selection.changed) {
    Json reload = Json::object();
    reload["reason"] = kReloadReason;
    reload["gameType"] = selection.game;
    reload["themeId"] = selection.theme;
    co_await state.pages->emit_room(board::board_room(selection.game), std::string(game_events::kOverlayReload),
                                    std::move(reload));
  }
  // A member is not moved on return by itself, so the explicit move spares a copy of the JSON.
  co_return std::move(selection.answer);
}

// A gameType string comes first; without one, the token is read as the game's name. An unknown
// game or a game with no stored choice gives a null JSON.
Json get_active_board(OverlayServerState& state, const std::optional<std::string>& token, const Json& args) {
  const Json* given = lenient::member(args, "gameType");
  std::string_view name;
  if (given && given->is_string()) name = given->get_ref<const std::string&>();
  else if (token) name = *token;
  auto key = board::canonical_game_key(name);
  if (!key) return Json();
  auto choice = state.board_links->get(*key);
  if (!choice) return Json();
  Json out = Json::object();
  out["gameType"] = std::string(*key);
  out["themeId"] = choice->theme_id;
  out["presetToken"] = choice->preset_token;
  out["params"] = choice->params;
  out["updatedAt"] = choice->updated_at;
  return out;
}

}  // namespace cv::overlay::game
