/*
 * Translates the output items of the match operations into emits for the overlay page and the
 * host. Each item is handed to the Emitter overload for its type, which appends to one shared
 * list, so the order of the pushes is the order of the messages. The overloads work from the item
 * alone and never look at the game state, so an item has to carry everything its message needs.
 */
#include "games/spin_royale/emits.h"

#include "games/game_json.h"
#include "games/host_events.h"
#include "games/page_emits.h"
#include "games/page_events.h"
#include "games/spin_royale/spins.h"

namespace cv {
namespace {

namespace sr = spin_royale;

// The settings sit under their own key, which leaves room for a caller to put further arguments
// beside them.
Json settings_payload(const Json& settings) {
  Json payload = json_object(json_member("settings", settings));
  return payload;
}

GameEmit settings_emit(const std::string& token, const Json& settings) {
  return game_emit_preset(token, game_events::kOverlaySettings, settings_payload(settings));
}

struct Emitter {
  GameEmits& out;

  void operator()(const sr::StartFresh& item) {
    // The reset has to come first: sent after the start, it would clear the round just begun. The
    // settings go ahead of the start so that they are there when the round opens.
    out.push_back(page_command_emit(item.token, "reset", Json{{"preserveManualPlayers", true}}));
    out.push_back(settings_emit(item.token, item.settings));
    out.push_back(page_command_emit(item.token, "start", settings_payload(item.settings)));
  }
  void operator()(const sr::StartKeepRoster& item) {
    out.push_back(settings_emit(item.token, item.settings));
    Json args = settings_payload(item.settings);
    // Placed beside the settings, not inside them, and with no reset before it, so the players
    // stay on the wheel.
    args["keepPlayers"] = true;
    out.push_back(page_command_emit(item.token, "start", args));
  }
  void operator()(const sr::StartAnotherRound& item) {
    out.push_back(settings_emit(item.token, item.settings));
    out.push_back(page_command_emit(item.token, "startAnotherRound", settings_payload(item.settings)));
  }
  void operator()(const sr::Paused& item) { out.push_back(page_command_emit(item.token, "pause")); }
  void operator()(const sr::Resumed& item) { out.push_back(page_command_emit(item.token, "resume")); }
  void operator()(const sr::ServerSpin& item) {
    out.push_back(game_emit_preset(item.token,
                                   game_events::kOverlayControl,
                                   sr_spin_command(item.timestamp, item.picks, item.rotation)));
  }
  void operator()(const sr::Command& item) { out.push_back(page_command_emit(item.token, item.name, item.args)); }
  // Goes to the host only; sr_reset returns a separate reset command for the page. Lists are empty
  // and counts 0 rather than left out, so the old board's values are all replaced.
  void operator()(const sr::RosterCleared& item) {
    Json board = json_object(json_member("presetToken", item.token),
                             json_member("players", Json::array()),
                             json_member("totalPlayers", 0),
                             json_member("playerCount", 0),
                             json_member("totalCoins", 0),
                             json_member("paidCoins", 0),
                             json_member("queuePlayers", Json::array()),
                             json_member("queueCount", 0));
    out.push_back(game_emit_host(game_events::kSpinRoyaleLeaderboard, std::move(board)));
  }
  void operator()(const sr::WinnerNotice& item) {
    Json line = json_object(json_member("serverId", item.server_id),
                            json_member("username", json_text_or_null(item.username)),
                            json_member("displayName", json_text_or_null(item.display_name)),
                            json_member("avatar", item.avatar),
                            json_member("message", json_text_or_null(item.message)),
                            json_member("timestamp", item.timestamp));
    // The host's event is not addressed to a preset, so the token travels in the body. Room is
    // made for it and the six fields of the line, seven in all.
    Json host = json_object_with_room(1 + line.size());
    host["presetToken"] = item.token;
    // The fields are copied before line is moved into the preset's emit below; after that move it
    // could no longer be read.
    for (auto it = line.begin(); it != line.end(); ++it) host[it.key()] = it.value();
    out.push_back(game_emit_preset(item.token, game_events::kWinnerChat, std::move(line)));
    out.push_back(game_emit_host(game_events::kHostWinnerChat, std::move(host)));
  }
  // Sends nothing; the overload exists so that this item type can be visited like the others.
  void operator()(const sr::NotifyMatchEnd&) {}
};

}  // namespace

GameEmits spin_royale_output_emits(const SpinRoyaleOutput& item) { return visit_emits<Emitter>(item); }
GameEmits spin_royale_output_emits(const SpinRoyaleOutputs& items) { return visit_emits<Emitter>(items); }

}  // namespace cv
