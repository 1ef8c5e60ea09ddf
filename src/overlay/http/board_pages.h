// Board pages: one fixed browser-source address per game that shows the
// themed overlay the streamer last chose for it, or a self-reloading
// waiting notice, with the game added to every socket.io handshake.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "games/snapshots.h"
#include "net/http_message.h"
#include "overlay/overlay_command.h"

namespace cv::overlay::board {

struct BoardGame {
  std::string_view key;
  std::string_view slug;
  std::string_view theme_prefix;
  std::string_view title;
};

// The same record the "board-links" store file keeps.
using BoardChoice = cv::BoardChoice;

// Canonical game key -> the streamer's choice, shared by the board pages and
// the game host. Its mutex is the board-links lock of the host's lock order;
// with persistence on, the host saves every change it makes.
class BoardLinks {
 public:
  using Map = cv::BoardLinks;

  BoardLinks() = default;
  BoardLinks(Map choices, bool persist) : choices_(std::move(choices)), persist_(persist) {}

  std::optional<BoardChoice> get(std::string_view key) const;
  void set(std::string key, BoardChoice choice);
  Map snapshot() const;
  void replace(Map choices, bool persist);
  bool persist() const;

  // Runs `fn(map, persist)` under the lock; `fn` must not wait.
  template <typename F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(choices_, persist_);
  }

 private:
  mutable std::mutex mutex_;
  Map choices_;
  bool persist_ = false;
};

std::optional<std::string_view> canonical_game_key(std::string_view text);
const BoardGame* board_game_lookup(std::string_view key);
bool valid_theme_id(std::string_view text);
bool valid_preset_token(std::string_view text);
std::optional<std::string> theme_overlay_name(std::string_view key, std::string_view theme_id);
std::string board_room(std::string_view key);
Json board_page_params(std::uint16_t port, std::string_view overlay_token, std::string_view key,
                       const BoardChoice& choice);
// The `board` string of a socket's authentication data, as a game key.
std::optional<std::string_view> board_key_from_auth(const Json& auth);

std::string waiting_page_html(std::string_view key);

// Blocking (reads and decrypts the page): run it on the blocking pool.
net::HttpResponse overlay_board_page(const OverlayConfig& assets, std::uint16_t port, const BoardLinks& links,
                                     std::string_view game, const net::HttpRequest& request);

}  // namespace cv::overlay::board
