/*
 * Shapes page commands, start sequences and winner chat lines into JSON payloads, each wrapped as
 * an emit for a preset's pages or for the host. The start sequence builds on the page command, and
 * both append functions add at the end of the caller's list, so emits already there stay ahead.
 */
#include "games/page_emits.h"

#include "games/game_json.h"
#include "games/host_events.h"
#include "games/page_events.h"

namespace cv {

GameEmit page_command_emit(std::string_view token, std::string_view name, const Json& args) {
  Json payload = json_object_with_room(1 + (args.is_object() ? args.size() : 0));
  payload["command"] = name;
  if (args.is_object()) {
    // Copied after the name is set, so a "command" member inside args would replace it.
    for (auto it = args.begin(); it != args.end(); ++it) payload[it.key()] = it.value();
  }
  return game_emit_preset(token, game_events::kOverlayControl, std::move(payload));
}

void append_start_emits(std::string_view token, const Json& settings, GameEmits& out) {
  out.push_back(page_command_emit(token, "reset"));
  out.push_back(game_emit_preset(token, game_events::kOverlaySettings, Json{{"settings", settings}}));
  out.push_back(page_command_emit(token, "start", Json{{"settings", settings}}));
}

void append_winner_chat_emits(const WinnerChatLine& line, GameEmits& out) {
  Json payload = json_object(json_member("serverId", line.server_id),
                             json_member("username", line.username),
                             json_member("displayName", line.display_name),
                             json_member("avatar", line.avatar),
                             json_member("message", line.message),
                             json_member("timestamp", line.timestamp));
  // The host's copy is filled from payload before payload is moved into the pages' emit below;
  // swapping those steps would read a moved-from object.
  Json host = json_object_with_room(1 + payload.size());
  host["presetToken"] = line.token;
  for (auto it = payload.begin(); it != payload.end(); ++it) host[it.key()] = it.value();
  out.push_back(game_emit_preset(line.token, game_events::kWinnerChat, std::move(payload)));
  out.push_back(game_emit_host(game_events::kHostWinnerChat, std::move(host)));
}

}  // namespace cv
