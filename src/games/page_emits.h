// Emits that several games send in the same shape: page commands, the start
// sequence of a timed match, and a winner's chat line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "games/game_emit.h"

namespace cv {

// A chat line of a match winner, shown on the winner card.
struct WinnerChatLine {
  std::string token;
  std::string server_id;
  std::string username;
  std::string display_name;
  std::string avatar;
  std::string message;
  std::uint64_t timestamp = 0;
};

// {"command": name} followed by every member of `args` (when an object).
GameEmit page_command_emit(std::string_view token, std::string_view name, const Json& args = Json::object());

// Reset the page, hand it the settings, then start it.
void append_start_emits(std::string_view token, const Json& settings, GameEmits& out);

// The line to the preset's pages, then to the host with the preset token.
void append_winner_chat_emits(const WinnerChatLine& line, GameEmits& out);

// The emits of output items through a visitor that appends to a list.
template <typename Visitor, typename Item>
GameEmits visit_emits(const Item& item) {
  GameEmits out;
  std::visit(Visitor{out}, item);
  return out;
}
template <typename Visitor, typename Item>
GameEmits visit_emits(const std::vector<Item>& items) {
  GameEmits out;
  for (const Item& item : items) std::visit(Visitor{out}, item);
  return out;
}

}  // namespace cv
