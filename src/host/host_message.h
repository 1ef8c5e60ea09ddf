// Commands the host sends on standard input, one JSON object per line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/json.h"
#include "host/relay_config.h"

namespace cv {

// Every member is optional, so a setting that was not given stays distinct from one given as an
// empty string or as port 0.
struct SidecarConfig {
  std::optional<std::string> cloud_url;
  std::optional<std::string> cloud_token;
  std::optional<std::string> server_id;
  std::optional<std::string> tiktok_username;
  std::optional<std::uint16_t> overlay_port;
  std::optional<std::string> overlay_token;
  std::optional<std::string> overlays_dir;
  std::optional<std::string> overlay_key_hex;
  std::optional<std::unordered_map<std::string, std::string>> overlay_manifest;
};

namespace cmd {

struct Configure { SidecarConfig config; };
struct Connect { std::string username; };
// Having no fields, it accepts and ignores extra members in the object form; the same goes for
// EnsureSocketOpen and Shutdown.
struct Disconnect {};
struct ForwardEvent { std::string event_type; Json data; };
struct SetLive { bool is_live = false; std::optional<std::string> room_id; };
struct EmitCloud { std::string event; Json data; };
struct ResolveConflict { std::string action; };
struct EnsureSocketOpen {};
struct StreamerbotAck { std::uint64_t req_id = 0; bool ok = false; };
struct CloudVouchResult { std::uint64_t id = 0; bool ok = false; Json data; };
struct SetSrGuard { bool enforce = false; };
struct OverlayBroadcast { std::string method; Json args; };
// The schema requires `token` here, unlike in GameQuery; only `args` may be left out.
struct GameControl { std::string engine; std::string method; std::string token; Json args; };
// `token` is optional because a query need not name one, and an absent token can be told from an
// empty one.
struct GameQuery {
  std::uint64_t id = 0;
  std::string engine;
  std::string method;
  std::optional<std::string> token;
  Json args;
};
struct ChatSend { std::uint64_t id = 0; std::string text; };
struct ProbeNative { std::uint64_t id = 0; };
struct RelayConfigure { RelayGames games; };
// The first three members are required. `param_id` and `param` may be left out, and they have the
// same types as in Binding.
struct RelayFire {
  std::uint64_t id = 0;
  std::string game_id;
  std::string effect_id;
  std::optional<std::string> param_id;
  Json param;
};
struct RelayProbe { std::uint64_t id = 0; std::string game_id; };
// `form` is the only member a line may leave out; `fields` must be present even when there is
// nothing to put in it.
struct ModAction {
  std::uint64_t id = 0;
  std::string path;
  Json fields;
  std::string method;
  bool form = false;
};
struct WebcastFetch { std::uint64_t id = 0; std::string kind; std::optional<std::int64_t> rank_type; };
// Only `id` and `op` are required. The schema does not tie `adam_id` or `action` to a particular
// `op`, so a line without them still parses.
struct AppleMusic {
  std::uint64_t id = 0;
  std::string op;
  std::optional<std::string> adam_id;
  std::optional<std::string> action;
};
// No member is required, so a line with just the tag is a valid command.
struct AtlasWant {
  std::vector<std::string> upload;
  std::vector<std::string> refresh;
  bool pause = false;
};
struct Ping { std::uint64_t id = 0; };
struct Shutdown {};

}  // namespace cmd

// In wire declaration order; the index is the command's position in the tag list.
using HostMessage = std::variant<
    cmd::Configure, cmd::Connect, cmd::Disconnect, cmd::ForwardEvent, cmd::SetLive,
    cmd::EmitCloud, cmd::ResolveConflict, cmd::EnsureSocketOpen, cmd::StreamerbotAck,
    cmd::CloudVouchResult, cmd::SetSrGuard, cmd::OverlayBroadcast, cmd::GameControl,
    cmd::GameQuery, cmd::ChatSend, cmd::ProbeNative, cmd::RelayConfigure, cmd::RelayFire,
    cmd::RelayProbe, cmd::ModAction, cmd::WebcastFetch, cmd::AppleMusic, cmd::AtlasWant,
    cmd::Ping, cmd::Shutdown>;

// A parsed command, or the one-line description of why the line is not one.
struct HostParse {
  // Empty exactly when parsing failed, so test this member to tell the two outcomes apart.
  std::optional<HostMessage> message;
  // Left empty on success.
  std::string error;
};

// Reads one trimmed, non-empty input line.
HostParse deserialize_host_message(std::string_view line);

// The wire name ("ping", "emit_cloud") of the command at `index` in HostMessage.
std::string_view host_message_type(std::size_t index);

}  // namespace cv
