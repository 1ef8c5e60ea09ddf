#include "games/page_emits.h"

#include "games/event_names.h"
#include "games/game_json.h"

namespace cv {

GameEmit page_command_emit(std::string_view token, std::string_view name, const Json& args) {
  Json payload = json_object(1 + (args.is_object() ? args.size() : 0));
  payload["command"] = name;
  if (args.is_object()) {
    for (auto it = args.begin(); it != args.end(); ++it) payload[it.key()] = it.value();
  }
  return game_emit_preset(token, events::kOverlayControl, std::move(payload));
}

void append_start_emits(std::string_view token, const Json& settings, GameEmits& out) {
  out.push_back(page_command_emit(token, "reset"));
  out.push_back(game_emit_preset(token, events::kOverlaySettings, Json{{"settings", settings}}));
  out.push_back(page_command_emit(token, "start", Json{{"settings", settings}}));
}

void append_winner_chat_emits(const WinnerChatLine& line, GameEmits& out) {
  Json payload = json_object(6);
  payload["serverId"] = line.server_id;
  payload["username"] = line.username;
  payload["displayName"] = line.display_name;
  payload["avatar"] = line.avatar;
  payload["message"] = line.message;
  payload["timestamp"] = line.timestamp;
  Json host = json_object(7);
  host["presetToken"] = line.token;
  for (auto it = payload.begin(); it != payload.end(); ++it) host[it.key()] = it.value();
  out.push_back(game_emit_preset(line.token, events::kWinnerChat, std::move(payload)));
  out.push_back(game_emit_host(events::kHostWinnerChat, std::move(host)));
}

}  // namespace cv
