#include "app/dispatch.h"


#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

#include "atlas/atlas.h"
#include "cloud/signed_event.h"
#include "common/hex.h"
#include "runtime/blocking.h"
#include "app/fanout.h"
#include "overlay/overlay_server.h"
#include "studio/studio.h"

namespace cv {
namespace {

constexpr std::size_t kOverlayEventCapacity = 512;
constexpr std::size_t kOverlayCommandCapacity = 256;
constexpr std::size_t kForwarderCapacity = 512;
// What may wait for a stalled component besides its channel: as much again,
// and no more than this many bytes.
constexpr std::size_t kBacklogBytes = 16 * 1024 * 1024;
// What the live events (the cloud's notices among them) that wait for the
// overlay server may weigh, by footprint; past it the oldest go, counted.
constexpr std::size_t kOverlayEventBytes = 16 * 1024 * 1024;

std::size_t weigh_live_event(const LiveEvent& event) { return footprint(event); }
std::string_view live_event_kind(const LiveEvent&) { return "live event"; }

SidecarMessage info(std::string message) { return report::Log{"info", std::move(message)}; }

// Runs `body`, then notifies `ended`, also when the body fails or its task
// is dropped.
boost::asio::awaitable<void> notify_at_end(boost::asio::awaitable<void> body, std::shared_ptr<rt::Wake> ended) {
  struct Notify {
    std::shared_ptr<rt::Wake> wake;
    ~Notify() { wake->notify(); }
  } notify{std::move(ended)};
  co_await std::move(body);
}

// A byte shown as a quoted character, escaped the way error texts show them.
std::string quoted_char(unsigned char b) {
  switch (b) {
    case '\t': return "'\\t'";
    case '\r': return "'\\r'";
    case '\n': return "'\\n'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\0': return "'\\0'";
    default: break;
  }
  if (b < 0x20 || (b >= 0x7f && b <= 0x9f) || b == 0xad) {
    std::string s = "'\\u{";
    if (b >= 0x10) s.push_back(hex::kLowerDigits[b >> 4]);
    s.push_back(hex::kLowerDigits[b & 0xF]);
    return s + "}'";
  }
  std::string s = "'";
  if (b < 0x80) {
    s.push_back(static_cast<char>(b));
  } else {  // the byte as the code point of the same value, in UTF-8
    s.push_back(static_cast<char>(0xC0 | (b >> 6)));
    s.push_back(static_cast<char>(0x80 | (b & 0x3F)));
  }
  return s + "'";
}

boost::asio::awaitable<void> configure(CoreState& core, SidecarConfig config) {
  co_await to_host(core, info(configured_line(config)));

  if (!core.overlay_events && config.overlay_token && config.overlays_dir && config.overlay_key_hex) {
    OverlayKey key = decode_overlay_key(*config.overlay_key_hex);
    if (!key.key) {
      SidecarMessage error = report::Error{"overlay assets init failed: " + key.error};
      co_await to_host(core, std::move(error));
    } else {
      auto wake = std::make_shared<rt::Wake>();  // the server waits on both at once
      auto events = rt::make_channel<LiveEvent>(
          kOverlayEventCapacity, wake,
          rt::ByteBound<LiveEvent>{kOverlayEventBytes, &weigh_live_event, nullptr, &live_event_kind});
      auto commands = rt::make_channel<OverlayCommand>(kOverlayCommandCapacity, wake);
      // The remembered guard mode is the new server's first command.
      if (core.remembered_sr_guard) {
        commands.tx.try_send(overlay::cmd::SetSrGuard{*core.remembered_sr_guard});
      }
      OverlayConfig overlay;
      overlay.overlay_token = *config.overlay_token;
      if (config.overlay_port && *config.overlay_port != 0) overlay.port = config.overlay_port;
      overlay.overlays_dir = *config.overlays_dir;
      overlay.key = *key.key;
      if (config.overlay_manifest) overlay.manifest = std::move(*config.overlay_manifest);
      core.overlay_events.emplace(std::move(events.tx), core.ex, core.out, "overlay server",
                                  LinkLimits{kOverlayEventCapacity, kBacklogBytes});
      core.overlay_commands.emplace(std::move(commands.tx), core.ex, core.out, "overlay server",
                                    LinkLimits{kOverlayCommandCapacity, kBacklogBytes});
      core.overlay_ended = std::make_shared<rt::Wake>();
      rt::spawn(core.services_ex(), notify_at_end(run_overlay_server(std::move(overlay), std::move(events.rx),
                                                                     std::move(commands.rx), core.out),
                                                  core.overlay_ended));
    }
  }

  if (config.cloud_url && config.cloud_token && config.server_id && config.tiktok_username) {
    if (core.forwarder) {
      ForwarderCommand command = fwd_cmd::Reconfigure{*config.cloud_url, *config.cloud_token,
                                                      *config.server_id, *config.tiktok_username};
      core.forwarder->offer(std::move(command), "configure");
    } else {
      auto commands = rt::make_channel<ForwarderCommand>(kForwarderCapacity);
      core.forwarder.emplace(std::move(commands.tx), core.ex, core.out, "cloud forwarder",
                             LinkLimits{kForwarderCapacity, kBacklogBytes});
      ForwarderConfig fc{*config.cloud_url, *config.cloud_token, *config.server_id,
                         *config.tiktok_username};
      std::optional<rt::Sender<LiveEvent>> notices;
      if (core.overlay_events) notices = core.overlay_events->sender();
      // The start line goes first: the forwarder's own first lines (a failed
      // connect, say) must not reach the host before it.
      co_await to_host(core, info("cloud forwarder started"));
      rt::spawn(core.services_ex(), run_forwarder(std::move(fc), std::move(commands.rx), core.out,
                                                  std::move(notices)));
    }
  }
}

// Whether `T` is one of the alternatives of the variant `V`.
template <typename T, typename V>
struct is_alternative : std::false_type {};
template <typename T, typename... Ts>
struct is_alternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};
template <typename T, typename V>
inline constexpr bool is_alternative_v = is_alternative<T, V>::value;

// The position of the host command `T` in HostMessage.
template <typename T, typename... Ts>
constexpr std::size_t index_in(const std::variant<Ts...>*) {
  std::size_t i = 0;
  (void)((std::is_same_v<T, Ts> || (++i, false)) || ...);
  return i;
}
template <typename T>
inline constexpr std::size_t kHostIndex = index_in<T>(static_cast<const HostMessage*>(nullptr));

// A host command that travels on unchanged, to a component that may not run.
template <typename Wrapped, typename Command>
boost::asio::awaitable<void> forward(std::optional<ComponentLink<Wrapped>>& to, Command c) {
  if (!to) co_return;
  const std::string_view what = host_message_type(kHostIndex<Command>);
  Wrapped command = std::move(c);
  to->offer(std::move(command), what);
  co_return;
}

// Answered on the blocking pool, where the platform's player would be asked;
// the answer goes out from this task, so no pool thread waits for room.
boost::asio::awaitable<void> apple_music(std::uint64_t id, rt::Sender<SidecarMessage> out) {
  auto ask = [id] {
    return SidecarMessage(report::AppleMusicResult{id, false, "not_installed", "Apple Music control is Windows-only",
                                                   nullptr});
  };
  SidecarMessage answer = co_await rt::run_blocking(ask);
  co_await out.send(std::move(answer));
}

struct Dispatcher {
  CoreState& core;

  boost::asio::awaitable<void> operator()(cmd::Configure c) { co_await configure(core, std::move(c.config)); }

  boost::asio::awaitable<void> operator()(cmd::Connect c) {
    if (core.connector) {
      core.connector->abort();
      core.connector.reset();
    }
    studio::clear_captured_base_params();
    core.connector = rt::spawn(core.ex, studio::connector_task(c.username, core.connector_tx));
    // Events the old connector already queued still follow this line: they
    // were received, and every connector's events share the one channel.
    co_await to_host(core, info("connecting to @" + c.username));
  }

  boost::asio::awaitable<void> operator()(cmd::Disconnect) {
    if (!core.connector) co_return;
    core.connector->abort();
    core.connector.reset();
    co_await to_host(core, info("tiktok connector stopped"));
  }

  boost::asio::awaitable<void> operator()(cmd::ForwardEvent c) {
    co_await fan_out_forwarded(core, std::move(c.event_type), std::move(c.data));
  }
  template <typename C>
    requires is_alternative_v<C, ForwarderCommand>
  boost::asio::awaitable<void> operator()(C c) {
    return forward(core.forwarder, std::move(c));
  }
  template <typename C>
    requires is_alternative_v<C, OverlayCommand>
  boost::asio::awaitable<void> operator()(C c) {
    return forward(core.overlay_commands, std::move(c));
  }
  boost::asio::awaitable<void> operator()(cmd::SetSrGuard c) {
    core.remembered_sr_guard = c.enforce;
    return forward(core.overlay_commands, c);
  }

  boost::asio::awaitable<void> operator()(cmd::GameQuery c) {
    const auto id = c.id;
    if (core.overlay_commands) {
      OverlayCommand query = std::move(c);
      // One that waits in the link and finds the server gone is answered there.
      const Handed handed = core.overlay_commands->offer(std::move(query), "game_query");
      if (handed == Handed::Sent || handed == Handed::Queued) co_return;
      // The server has ended: from now on the overlay side is not running.
      if (handed == Handed::Closed) core.overlay_commands.reset();
      // Refused, past what the link keeps for a server that takes nothing,
      // it is answered as the server's absence is.
    }
    SidecarMessage answer = report::GameQueryResult{id, nullptr};
    co_await to_host(core, std::move(answer));
  }

  boost::asio::awaitable<void> operator()(cmd::ChatSend c) {
    rt::spawn(core.ex, studio::chat_send_task(c.id, std::move(c.text), core.out));
    co_return;
  }
  boost::asio::awaitable<void> operator()(cmd::ProbeNative c) {
    rt::spawn(core.ex, studio::probe_native_task(c.id, core.out));
    co_return;
  }
  boost::asio::awaitable<void> operator()(cmd::RelayConfigure c) {
    core.relay.configure(std::move(c.games));
    co_return;
  }
  boost::asio::awaitable<void> operator()(cmd::RelayFire c) {
    // The relay answers what it takes; a fire it cannot take is answered here.
    if (auto refused = core.relay.fire(std::move(c))) {
      SidecarMessage answer = std::move(*refused);
      co_await to_host(core, std::move(answer));
    }
  }
  boost::asio::awaitable<void> operator()(cmd::RelayProbe c) {
    if (auto unanswered = core.relay.probe(std::move(c))) {
      SidecarMessage answer = std::move(*unanswered);
      co_await to_host(core, std::move(answer));
    }
  }
  boost::asio::awaitable<void> operator()(cmd::ModAction c) {
    rt::spawn(core.ex, studio::mod_action_task(std::move(c), core.out));
    co_return;
  }
  boost::asio::awaitable<void> operator()(cmd::WebcastFetch c) {
    rt::spawn(core.ex, studio::webcast_fetch_task(std::move(c), core.out));
    co_return;
  }
  boost::asio::awaitable<void> operator()(cmd::AppleMusic c) {
    rt::spawn(core.ex, apple_music(c.id, core.out));
    co_return;
  }
  boost::asio::awaitable<void> operator()(cmd::AtlasWant c) {
    atlas::apply_atlas_want(c);
    co_return;
  }
  boost::asio::awaitable<void> operator()(cmd::Ping c) {
    SidecarMessage pong = report::Pong{c.id};
    co_await to_host(core, std::move(pong));
  }
  boost::asio::awaitable<void> operator()(cmd::Shutdown) {
    if (core.ending) core.ending->begin_drain();
    co_await to_host(core, info("shutdown requested; exiting"));
    core.stop = true;
  }
};

}  // namespace

OverlayKey decode_overlay_key(std::string_view hex) {
  if (hex.size() % 2 != 0) return {std::nullopt, "overlay key not hex: Odd number of digits"};
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex::digit_value(hex[i]);
    if (hi < 0) {
      return {std::nullopt, "overlay key not hex: Invalid character " +
                                quoted_char(static_cast<unsigned char>(hex[i])) + " at position " +
                                std::to_string(i)};
    }
    int lo = hex::digit_value(hex[i + 1]);
    if (lo < 0) {
      return {std::nullopt, "overlay key not hex: Invalid character " +
                                quoted_char(static_cast<unsigned char>(hex[i + 1])) + " at position " +
                                std::to_string(i + 1)};
    }
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  if (bytes.size() != 32) {
    return {std::nullopt,
            "overlay key must be 32 bytes (64 hex chars), got " + std::to_string(bytes.size())};
  }
  std::array<std::uint8_t, 32> key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return {key, {}};
}

std::string configured_line(const SidecarConfig& config) {
  auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("<none>"); };
  std::string port = config.overlay_port ? "Some(" + std::to_string(*config.overlay_port) + ")" : "None";
  // An address may carry credentials in its user-info or query.
  std::string cloud_url = config.cloud_url ? cloud::url_for_log(*config.cloud_url) : "<none>";
  return "configured (cloud_url=" + cloud_url + ", server_id=" + text(config.server_id) +
         ", user=" + text(config.tiktok_username) + ", overlay_port=" + port + ")";
}

boost::asio::awaitable<void> dispatch(CoreState& core, HostMessage message) {
  Dispatcher dispatcher{core};
  co_await std::visit(dispatcher, std::move(message));
}

}  // namespace cv
