// The cloud forwarder: one task that owns the link's state and waits on its
// commands, the current socket's events and its own timers at once, so it
// keeps taking commands and queueing events while it backs off. Each
// connection is a socket task of its own, aborted when the link reconnects.
#include "cloud/forwarder.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/event_queue.h"
#include "cloud/signed_event.h"
#include "common/clock.h"
#include "common/json_size.h"
#include "common/record_size.h"
#include "host/drop_report.h"
#include "common/saturating.h"
#include "runtime/task.h"

namespace cv {

namespace asio = boost::asio;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::array<std::string_view, 4> kNotices = {"vouchReceived", "vouchAvailable", "admin:popup",
                                                      "scammerAlert:sound"};
constexpr std::string_view kAutoNack = "auto-NACK'd unanswered streamerbot:doAction ack (host timeout)";

bool is_notice(std::string_view name) {
  for (auto notice : kNotices) {
    if (name == notice) return true;
  }
  return false;
}

struct PendingAck {
  std::uint64_t ack_id = 0;
  std::uint64_t at_ms = 0;
};

// What lives and dies with one connection.
struct Connection {
  rt::TaskHandle task;
  CloudInboxReader events;
  rt::Sender<CloudOutbound> out;
  bool connected = false;  // the namespace connect was accepted
  bool api_ready = false;
  std::optional<cloud::EventSigner> signer;  // under the session secret, when it decoded
  std::string key_error;                      // why it did not
  std::map<std::uint64_t, PendingAck> pending;  // by request id: the oldest first
  // Signed events handed to the writer, and what became of them: written
  // (as the connection last told), of which `told` are counted forwarded,
  // or dropped by the channel's byte bound.
  std::uint64_t handed = 0;
  CloudWritten written;
  std::uint64_t told = 0;
  std::uint64_t evicted = 0;
  Clock::time_point next_activity;
  Clock::time_point next_watchdog;

  ~Connection() { task.abort(); }
};

struct SocketGone {};
struct CommandsGone {};
struct ActivityTick {};
struct WatchdogTick {};
struct BackoffOver {};
using Item = std::variant<CloudSocketEvent, ForwarderCommand, SocketGone, CommandsGone, ActivityTick, WatchdogTick,
                          BackoffOver, CloudWritten>;
constexpr std::size_t kSources = 5;

// Events taken from the command channel for one flush: they go out as one
// write, with one count to the host once written.
constexpr std::size_t kMaxEventsPerFlush = kMaxFramesPerWrite;

// The executor under the task's strand, where the socket task gets a strand
// of its own.
asio::any_io_executor pool_of(const asio::any_io_executor& ex) {
  if (auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) return strand->get_inner_executor();
  return ex;
}

// What waits for a connection's writer, by footprint: a link that does not
// keep up loses its oldest values, counted, rather than hold ever more.
std::size_t weigh_outbound(const CloudOutbound& value) {
  if (const auto* event = std::get_if<cloud_out::Signed>(&value)) {
    return sizeof(CloudOutbound) + string_heap_footprint(event->frame);
  }
  return std::visit([](const auto& r) { return record_footprint(r) - sizeof(r) + sizeof(CloudOutbound); }, value);
}

constexpr std::string_view kSignedKind = "signed events";

// How many signed events `kinds`, a count of dropped values, holds.
std::uint64_t signed_in(const std::vector<rt::DroppedKind>& kinds) {
  for (const auto& k : kinds) {
    if (k.kind == kSignedKind) return k.count;
  }
  return 0;
}

std::string_view outbound_kind(const CloudOutbound& value) {
  if (std::holds_alternative<cloud_out::Emit>(value)) return "emit";
  if (std::holds_alternative<cloud_out::Ack>(value)) return "ack";
  return kSignedKind;
}

rt::ByteBound<CloudOutbound> outbound_bound() {
  return {kCloudOutboundBytes, &weigh_outbound, nullptr, &outbound_kind};
}

Json object_of(std::initializer_list<std::pair<const char*, Json>> members) {
  Json out = Json::object();
  for (const auto& [key, value] : members) out[key] = value;
  return out;
}

class Forwarder {
 public:
  Forwarder(ForwarderConfig config, rt::Receiver<ForwarderCommand> commands, rt::Sender<SidecarMessage> host,
            std::optional<rt::Sender<LiveEvent>> overlay, ForwarderTiming timing, asio::any_io_executor ex)
      : config_(std::move(config)),
        commands_(std::move(commands)),
        host_(std::move(host)),
        overlay_(std::move(overlay)),
        timing_(std::move(timing)),
        pool_(pool_of(ex)),
        timer_(ex),
        wake_(commands_.wake()),
        backoff_(timing_.first_backoff) {}

  asio::awaitable<void> run() {
    if (!wake_) co_return;
    connect();
    for (;;) {
      auto item = poll();
      if (!item) {
        co_await sleep();
        continue;
      }
      if (!co_await handle(std::move(*item))) co_return;
    }
  }

 private:
  // The next ready item, taking the sources in turn so none starves the rest.
  std::optional<Item> poll() {
    if (held_) return std::exchange(held_, std::nullopt);
    const auto now = Clock::now();
    for (std::size_t k = 0; k < kSources; ++k) {
      const std::size_t source = (next_source_ + k) % kSources;
      if (auto item = poll_source(source, now)) {
        next_source_ = (source + 1) % kSources;
        return item;
      }
    }
    return std::nullopt;
  }

  std::optional<Item> poll_source(std::size_t source, Clock::time_point now) {
    bool closed = false;
    switch (source) {
      case 0:
        if (!conn_) return std::nullopt;
        if (auto written = conn_->events.take_written()) return Item(*written);
        if (auto event = conn_->events.take(closed)) return Item(std::move(*event));
        if (closed) return Item(SocketGone{});
        return std::nullopt;
      case 1:
        if (auto command = commands_.try_recv(closed)) return Item(std::move(*command));
        if (closed) return Item(CommandsGone{});
        return std::nullopt;
      case 2:
        // Periodic: a late tick comes at once, and missed ones follow.
        if (!conn_ || now < conn_->next_activity) return std::nullopt;
        conn_->next_activity += timing_.activity_period;
        return Item(ActivityTick{});
      case 3:
        if (!conn_ || now < conn_->next_watchdog) return std::nullopt;
        conn_->next_watchdog += timing_.watchdog_period;
        return Item(WatchdogTick{});
      default:
        if (!backoff_until_ || now < *backoff_until_) return std::nullopt;
        backoff_until_.reset();
        return Item(BackoffOver{});
    }
  }

  // Waits for a channel to wake the task or the nearest timer to come due.
  asio::awaitable<void> sleep() {
    std::optional<Clock::time_point> due = backoff_until_;
    if (conn_) {
      for (auto at : {conn_->next_activity, conn_->next_watchdog}) {
        if (!due || at < *due) due = at;
      }
    }
    if (due) {
      timer_.expires_at(*due);
      timer_.async_wait([wake = wake_](boost::system::error_code ec) {
        if (!ec) wake->notify();
      });
    }
    boost::system::error_code ec;
    co_await wake_->wait(asio::redirect_error(asio::use_awaitable, ec));
    if (due) timer_.cancel();
    if (ec) throw boost::system::system_error(ec);
  }

  // False once the task is to end.
  asio::awaitable<bool> handle(Item item) {
    switch (item.index()) {
      case 0: {
        co_await report_dropped();
        auto& event = std::get<CloudSocketEvent>(item);
        if (std::holds_alternative<cloud_in::Closed>(event)) co_return co_await reconnect();
        if (std::holds_alternative<cloud_in::Connected>(event)) {
          co_await on_connected();
        } else {
          co_await on_cloud_event(std::get<cloud_in::Event>(std::move(event)));
        }
        co_return true;
      }
      case 1: co_return co_await on_command(std::get<ForwarderCommand>(std::move(item)));
      case 2: co_return co_await reconnect();
      case 3:
        stopping_ = true;
        co_return co_await reconnect();
      case 4:
        if (conn_->api_ready) co_await emit("dashboard:activity", Json());
        co_return true;
      case 5: co_await watchdog(); co_return true;
      case 6:
        connect();
        co_return true;
      default:
        conn_->written = std::get<CloudWritten>(item);
        co_await count_forwarded(conn_->written.through_flush);
        co_return true;
    }
  }

  void connect() {
    auto events = make_cloud_inbox(timing_.inbox, wake_);
    auto outbound = rt::make_channel<CloudOutbound>(kCloudChannelCapacity, nullptr, outbound_bound());
    conn_.emplace();
    conn_->events = std::move(events.reader);
    conn_->out = std::move(outbound.tx);
    Json auth = object_of({{"sessionToken", config_.cloud_token}});
    conn_->task = rt::spawn(pool_, run_cloud_socket(cloud::endpoint_url(config_.cloud_url, config_.path),
                                                    std::move(auth), std::move(events.writer), std::move(outbound.rx),
                                                    host_, timing_.socket));
    const auto now = Clock::now();
    conn_->next_activity = now + timing_.activity_period;
    conn_->next_watchdog = now + timing_.watchdog_period;
  }

  // Cloud events that the connection dropped, the oldest first, while this
  // task was slow to take them (most often: the host was not reading).
  asio::awaitable<void> report_dropped() {
    const auto dropped = conn_->events.take_dropped();
    if (dropped.events == 0) co_return;
    co_await tally("warn", "dropped " + std::to_string(dropped.events) + " cloud event(s), " +
                             std::to_string(dropped.bytes >> 10) +
                             " KiB, the oldest first: they came faster than the host took them");
  }

  // The cloud events the connection read that this task had not taken yet:
  // a reconnect that the link did not ask for (a new configure, the end)
  // lets them go with the connection.
  asio::awaitable<void> report_left() {
    const auto left = conn_->events.close();
    if (left.events == 0) co_return;
    const std::array<rt::DroppedKind, 1> kinds = {rt::DroppedKind{"event", left.events}};
    SidecarMessage line =
        drop_report(left.events, kinds, "the host", "the cloud link reconnected before they were handed on");
    co_await host_.send(std::move(line));
  }

  // Counts the connection's signed events written through `upto` as
  // forwarded, and tells the host the new total.
  asio::awaitable<void> count_forwarded(std::uint64_t upto) {
    if (upto <= conn_->told) co_return;
    forwarded_total_ += upto - conn_->told;
    conn_->told = upto;
    SidecarMessage report = report::EventsForwarded{forwarded_total_};
    co_await host_.send(std::move(report));
  }

  // The values for the cloud that the connection never wrote go with it:
  // those still in the channel, and the signed events the writer held or
  // was writing when the connection ended (or that found it gone).
  asio::awaitable<void> report_unsent() {
    auto unsent = conn_->out.take_unreceived(&drop_kinds_);
    const std::uint64_t accounted = conn_->written.events + conn_->evicted + signed_in(drop_kinds_);
    if (const auto lost = sat::sub_floor0(conn_->handed, accounted); lost > 0) {
      unsent += lost;
      add_signed(drop_kinds_, lost);
    }
    if (unsent == 0) co_return;
    SidecarMessage line =
        drop_report(unsent, drop_kinds_, "the cloud", "the cloud link reconnected before they were sent");
    co_await host_.send(std::move(line));
  }

  // Aborts the socket task and waits until it has gone (its inbox writer
  // goes with it, waking this task).
  asio::awaitable<void> end_socket_task() {
    conn_->task.abort();
    while (!conn_->events.writer_closed()) {
      boost::system::error_code ec;
      co_await wake_->wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) throw boost::system::system_error(ec);
    }
  }

  // Ends the connection; false when the task is to end instead of waiting.
  asio::awaitable<bool> reconnect() {
    if (conn_) {
      // The socket task ends first: its writer may still write what it
      // holds, and what it writes after the count would be told unsent
      // though the cloud got it.
      co_await end_socket_task();
      // What the connection wrote is forwarded, whether or not a flush
      // ended there; the rest is told unsent below.
      if (auto written = conn_->events.take_written()) conn_->written = *written;
      co_await count_forwarded(conn_->written.events);
      co_await report_dropped();
      co_await report_left();
      co_await report_unsent();
    }
    conn_.reset();
    co_await status(false, false);
    if (stopping_) co_return false;
    backoff_until_ = Clock::now() + backoff_;
    if (timing_.on_backoff) timing_.on_backoff(backoff_);
    backoff_ = next_backoff(backoff_, timing_.max_backoff);
    co_return true;
  }

  asio::awaitable<void> on_connected() {
    backoff_ = timing_.first_backoff;
    conn_->connected = true;
    co_await status(true, false);
    Json register_data = object_of({{"serverId", config_.server_id}});
    co_await emit("desktop:register", std::move(register_data));
    co_await emit_connect(false);
    co_await release_held();
  }

  // The host's emits that waited for this connection, in the order given.
  asio::awaitable<void> release_held() {
    if (const auto dropped = held_emits_.take_dropped(); dropped > 0) {
      co_await tally("warn", "dropped " + std::to_string(dropped) +
                               " host emit(s) held for the cloud while it was away, the oldest first");
    }
    while (auto held = held_emits_.pop()) co_await emit(std::move(held->event), std::move(held->data));
  }

  asio::awaitable<void> on_cloud_event(cloud_in::Event event) {
    if (event.name == "desktop:connected") {
      co_await on_session(event.data);
      co_return;
    }
    if (overlay_ && is_notice(event.name)) {
      LiveEvent notice{event.name, event.data};
      co_await overlay_->send(std::move(notice));
      co_await report_channel_drops(*overlay_, "the overlay server");
    }
    if (event.name == "session:conflictResolved") co_await emit_connect(false);
    std::optional<std::uint64_t> req_id;
    if (event.ack_id && conn_) {
      if (conn_->pending.size() >= kMaxPendingAcks) co_await nack(conn_->pending.begin()->first);
      req_id = ++ack_counter_;
      conn_->pending[*req_id] = PendingAck{*event.ack_id, now_ms()};
    }
    SidecarMessage to_host = report::Event{std::move(event.name), std::move(event.data), req_id};
    co_await host_.send(std::move(to_host));
  }

  asio::awaitable<void> on_session(const Json& data) {
    conn_->signer.reset();
    conn_->key_error.clear();
    std::optional<std::string> secret;
    if (data.is_object()) {
      if (auto it = data.find("sessionSecret"); it != data.end() && it->is_string()) secret = it->get<std::string>();
    }
    conn_->api_ready = secret.has_value();
    if (secret) {
      if (auto key = cloud::decode_secret(*secret, &conn_->key_error)) {
        conn_->signer.emplace(*key, config_.server_id, config_.username);
      }
    }
    co_await log("info", std::string("desktop:connected (sessionSecret=") + (conn_->api_ready ? "ok" : "MISSING") + ")");
    co_await status(true, conn_->api_ready);
    if (conn_->api_ready) {
      co_await emit("dashboard:activity", Json());
      conn_->next_activity = Clock::now() + timing_.activity_period;
    }
    co_await emit_stream_state();
    co_await flush();
  }

  asio::awaitable<bool> on_command(ForwarderCommand command) {
    switch (command.index()) {
      case 0: {
        auto& c = std::get<fwd_cmd::SetLive>(command);
        is_live_ = c.is_live;
        if (c.room_id) {
          room_id_ = std::move(c.room_id);
        } else if (!is_live_) {
          room_id_.reset();
        }
        if (conn_ && conn_->api_ready) co_await emit_stream_state();
        co_return true;
      }
      case 1: {
        auto& c = std::get<fwd_cmd::EmitCloud>(command);
        co_await emit_for_host(std::move(c.event), std::move(c.data));
        co_return true;
      }
      case 2:
        if (std::get<fwd_cmd::ResolveConflict>(command).action == "takeover") {
          Json data = connect_data(true);
          co_await emit_for_host("desktop:connect", std::move(data));
        } else {
          Json data = object_of({{"immediate", true}});
          co_await emit_for_host("desktop:disconnect", std::move(data));
        }
        co_return true;
      case 3: co_return true;  // the link keeps itself open
      case 4: {
        const auto& c = std::get<fwd_cmd::StreamerbotAck>(command);
        if (!conn_) co_return true;
        auto it = conn_->pending.find(c.req_id);
        if (it == conn_->pending.end()) co_return true;  // answered, timed out, or of an earlier connection
        const auto ack_id = it->second.ack_id;
        conn_->pending.erase(it);
        co_await ack(ack_id, c.ok);
        co_return true;
      }
      case 5: co_return co_await reconfigure(std::get<fwd_cmd::Reconfigure>(std::move(command)));
      default:
        queue_.push(std::move(std::get<fwd_cmd::Event>(command).event));
        if (conn_ && conn_->api_ready) {
          take_waiting_events();
          co_await flush();
        }
        co_return true;
    }
  }

  // Queues the events that wait right behind the one just queued, so one
  // flush sends them all. The first other command stops the run and is
  // handled next, so the cloud still sees everything in the order sent.
  void take_waiting_events() {
    for (std::size_t taken = 1; taken < kMaxEventsPerFlush; ++taken) {
      bool closed = false;
      auto command = commands_.try_recv(closed);
      if (!command) return;
      if (auto* event = std::get_if<fwd_cmd::Event>(&*command)) {
        queue_.push(std::move(event->event));
        continue;
      }
      held_.emplace(std::move(*command));
      return;
    }
  }

  asio::awaitable<bool> reconfigure(fwd_cmd::Reconfigure c) {
    if (c.cloud_url == config_.cloud_url && c.cloud_token == config_.cloud_token &&
        c.server_id == config_.server_id && c.username == config_.username) {
      co_return true;
    }
    config_.cloud_url = std::move(c.cloud_url);
    config_.cloud_token = std::move(c.cloud_token);
    config_.server_id = std::move(c.server_id);
    config_.username = std::move(c.username);
    co_await log("info", "forwarder reconfigured (server_id=" + config_.server_id + ", user=" + config_.username +
                             "); reconnecting");
    backoff_ = timing_.reconfigure_backoff;
    co_return co_await reconnect();
  }

  // Signs and hands on what is queued, in order, the last event marked as
  // the flush's end: the host hears the count once the connection has
  // written them (count_forwarded).
  asio::awaitable<void> flush() {
    if (!conn_ || !conn_->api_ready || queue_.empty()) co_return;
    const std::uint64_t now = now_ms();
    std::uint64_t stale = 0;
    std::vector<std::string> frames;
    for (auto& event : queue_.take_all()) {
      if (event.ts_ms != 0 && sat::sub_floor0(now, event.ts_ms) > kStaleEventMs) {
        ++stale;
        continue;
      }
      if (!conn_->signer) {
        SidecarMessage error = report::Error{"sign failed: bad session secret hex: " + conn_->key_error};
        co_await host_.send(std::move(error));
        continue;
      }
      frames.push_back(conn_->signer->frame(event.event_type, event.data, event.event_id));
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
      CloudOutbound event = cloud_out::Signed{std::move(frames[i]), i + 1 == frames.size()};
      ++conn_->handed;
      co_await to_socket(std::move(event));
    }
    if (stale > 0) co_await tally("info", "dropped " + std::to_string(stale) + " stale queued event(s) on flush");
  }

  asio::awaitable<void> watchdog() {
    const std::uint64_t now = now_ms();
    std::vector<std::uint64_t> late;
    for (const auto& [req_id, pending] : conn_->pending) {
      if (pending.at_ms != 0 && sat::sub_floor0(now, pending.at_ms) > timing_.ack_timeout_ms) late.push_back(req_id);
    }
    for (auto req_id : late) co_await nack(req_id);
  }

  // Answers the cloud for the host, which let the request go unanswered.
  asio::awaitable<void> nack(std::uint64_t req_id) {
    auto it = conn_->pending.find(req_id);
    const auto ack_id = it->second.ack_id;
    conn_->pending.erase(it);
    co_await ack(ack_id, false);
    co_await log("warn", std::string(kAutoNack));
  }

  asio::awaitable<void> ack(std::uint64_t ack_id, bool ok) {
    if (!conn_) co_return;
    CloudOutbound value = cloud_out::Ack{ack_id, object_of({{"ok", ok}})};
    co_await to_socket(std::move(value));
  }

  // Without a connection the emit is dropped, as one to a socket task that
  // has ended would be.
  asio::awaitable<void> emit(std::string event, Json data) {
    if (!conn_) co_return;
    CloudOutbound value = cloud_out::Emit{std::move(event), std::move(data)};
    co_await to_socket(std::move(value));
  }

  asio::awaitable<void> to_socket(CloudOutbound value) {
    co_await conn_->out.send(std::move(value));
    if (!conn_) co_return;
    co_await report_channel_drops(conn_->out, "the cloud");
    conn_->evicted += signed_in(drop_kinds_);
  }

  static void add_signed(std::vector<rt::DroppedKind>& kinds, std::uint64_t count) {
    for (auto& k : kinds) {
      if (k.kind == kSignedKind) {
        k.count += count;
        return;
      }
    }
    kinds.push_back(rt::DroppedKind{kSignedKind, count});
  }

  // What a channel's byte bound let go of what this task sent on it (its
  // receiver never reports).
  template <typename T>
  asio::awaitable<void> report_channel_drops(const rt::Sender<T>& channel, std::string_view whom) {
    const auto dropped = channel.take_dropped(&drop_kinds_);
    if (dropped == 0) co_return;
    SidecarMessage line = drop_report(dropped, drop_kinds_, whom, "it was not keeping up");
    co_await host_.send(std::move(line));
  }

  // An emit the host asked for reaches the cloud whatever the link's state:
  // until a namespace is connected it is held for the next one, since the
  // server closes a link that sends an event before its namespace connect.
  asio::awaitable<void> emit_for_host(std::string event, Json data) {
    if (conn_ && conn_->connected) {
      co_await emit(std::move(event), std::move(data));
      co_return;
    }
    const std::size_t bytes = sizeof(cloud_out::Emit) + event.size() + json_footprint(data);
    held_emits_.push(cloud_out::Emit{std::move(event), std::move(data)}, bytes);
  }

  Json connect_data(bool force) const {
    return object_of({{"serverId", config_.server_id},
                      {"tiktokUsername", config_.username},
                      {"forceConnect", force},
                      {"sessionCheckOnly", false}});
  }

  asio::awaitable<void> emit_connect(bool force) {
    Json data = connect_data(force);
    co_await emit("desktop:connect", std::move(data));
  }

  asio::awaitable<void> emit_stream_state() {
    Json data = object_of({{"serverId", config_.server_id},
                           {"tiktokUsername", config_.username},
                           {"isLive", is_live_},
                           {"roomId", room_id_ ? Json(*room_id_) : Json()}});
    co_await emit("desktop:streamState", std::move(data));
  }

  asio::awaitable<void> status(bool connected, bool api_ready) {
    SidecarMessage message = report::ForwarderStatus{connected, api_ready, queue_.size()};
    co_await host_.send(std::move(message));
  }

  asio::awaitable<void> log(const char* level, std::string message) {
    SidecarMessage line = report::Log{level, std::move(message)};
    co_await host_.send(std::move(line));
  }

  // A line that tells of what was dropped: the host channel never drops it.
  asio::awaitable<void> tally(const char* level, std::string message) {
    SidecarMessage line = report::Log{level, std::move(message), true};
    co_await host_.send(std::move(line));
  }

  ForwarderConfig config_;
  rt::Receiver<ForwarderCommand> commands_;
  rt::Sender<SidecarMessage> host_;
  std::optional<rt::Sender<LiveEvent>> overlay_;
  ForwarderTiming timing_;
  asio::any_io_executor pool_;
  asio::steady_timer timer_;
  std::shared_ptr<rt::Wake> wake_;

  cloud::BoundedQueue<ForwardedEvent> queue_{kForwarderQueueCap};
  cloud::NewestWithin<cloud_out::Emit> held_emits_{kHeldEmitCap, kHeldEmitBytes};
  std::optional<std::string> room_id_;
  bool is_live_ = false;
  milliseconds backoff_;
  std::uint64_t ack_counter_ = 0;  // never reset, so request ids stay unique across connections
  std::uint64_t forwarded_total_ = 0;
  bool stopping_ = false;
  std::optional<Connection> conn_;
  std::optional<Clock::time_point> backoff_until_;
  std::size_t next_source_ = 0;
  std::optional<Item> held_;  // taken while gathering events; handled next
  std::vector<rt::DroppedKind> drop_kinds_;
};

}  // namespace

asio::awaitable<void> run_forwarder(ForwarderConfig config, rt::Receiver<ForwarderCommand> commands,
                                    rt::Sender<SidecarMessage> out,
                                    std::optional<rt::Sender<LiveEvent>> overlay_events, ForwarderTiming timing) {
  Forwarder forwarder(std::move(config), std::move(commands), std::move(out), std::move(overlay_events),
                      std::move(timing), co_await asio::this_coro::executor);
  co_await forwarder.run();
}

}  // namespace cv
