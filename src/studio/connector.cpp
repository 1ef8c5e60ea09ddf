#include "studio/connector.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "common/json_reader.h"
#include "common/lenient_json.h"
#include "studio/page_scripts.h"

namespace cv {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kFrameWait{10000};
// A read that only takes what has already arrived.
constexpr milliseconds kNoWait{0};
constexpr std::int64_t kRecheckSecs = 60;
constexpr std::int64_t kAtlasReportSecs = 60;
constexpr std::int64_t kStartDeadlineSecs = 45;
constexpr std::int64_t kSilenceBeforeEventsSecs = 45;
constexpr std::int64_t kSilenceAfterEventsSecs = 200;
constexpr std::int64_t kStreamEndSilenceMs = 120000;
constexpr std::int64_t kNotLiveGraceSecs = 5;
constexpr std::int64_t kReattachLivenessGraceSecs = 30;
constexpr milliseconds kReloadSettle{400};

std::int64_t whole_secs(SteadyClock::duration d) { return duration_cast<seconds>(d).count(); }
std::int64_t whole_ms(SteadyClock::duration d) { return duration_cast<milliseconds>(d).count(); }

using lenient::member;

std::string without_leading_ats(const std::string& name) {
  return name.substr(std::min(name.find_first_not_of('@'), name.size()));
}

bool carries_host_name(const std::string& event_name) {
  return event_name == "linkMicBattle" || event_name == "linkMicArmies" ||
         event_name == "linkMicBattlePunishFinish";
}

enum class Liveness { NotReported, Live, NotLive };

// Completes an atlas observation on every way out of a frame's handling,
// while the frame is still alive.
class ObservationGuard {
 public:
  ObservationGuard(AtlasHook& atlas, AtlasTicket ticket, const Json& frame)
      : atlas_(atlas), ticket_(std::move(ticket)), frame_(frame) {}
  ~ObservationGuard() {
    if (ticket_) atlas_.record_observation(std::move(ticket_), frame_);
  }
  ObservationGuard(const ObservationGuard&) = delete;
  ObservationGuard& operator=(const ObservationGuard&) = delete;

 private:
  AtlasHook& atlas_;
  AtlasTicket ticket_;
  const Json& frame_;
};

class DetachGuard {
 public:
  DetachGuard(AtlasHook& atlas, ConnectorClock& clock) : atlas_(atlas), clock_(clock) {}
  ~DetachGuard() { atlas_.conn_event("detach", clock_.wall_ms()); }
  DetachGuard(const DetachGuard&) = delete;
  DetachGuard& operator=(const DetachGuard&) = delete;

 private:
  AtlasHook& atlas_;
  ConnectorClock& clock_;
};

// What handling one frame or one read asks the loop to do next.
using Step = std::optional<Result<bool>>;
const Step kGoOn = std::nullopt;
Step end_ok() { return Result<bool>(true); }
Step end_with(std::string text) { return Result<bool>(Failure{std::move(text)}); }

class ConnectorLoop {
 public:
  ConnectorLoop(std::string user_name, ConnectorDeps deps)
      : user_(std::move(user_name)), host_name_(without_leading_ats(user_)), d_(std::move(deps)) {}

  Awaitable<Result<bool>> run() {
    version_ = studio_version_from(co_await d_.feed.version_document());
    SidecarMessage started = report::Log{
        "info", "connector started for @" + user_ + " (LIVE Studio " + version_.studio + "; bridge " + version_.bridge + ")"};
    co_await send(started);
    start_ = last_protocol_ = last_page_frame_ = last_recheck_ = last_atlas_ = d_.clock.now();
    d_.atlas.set_creator(user_);
    d_.atlas.conn_event("attach", d_.clock.wall_ms());
    DetachGuard detach(d_.atlas, d_.clock);

    for (;;) {
      if (auto step = co_await pass()) {
        // What the last frames gave goes out before the loop's ending is reported.
        (void)co_await flush();
        co_return std::move(*step);
      }
    }
  }

 private:
  // One read and what it brings. Runs once a frame: what it rarely needs
  // lives in coroutines of its own, which keeps this one's frame small
  // enough for the runtime to recycle instead of allocating it every time.
  Awaitable<Step> pass() {
    auto now = d_.clock.now();
    if (chores_due(now)) {
      if (auto step = co_await chores(now)) co_return step;
    }
    if (!events_seen_ && whole_secs(now - start_) >= kStartDeadlineSecs) co_return end_with(kNoLiveEvents);

    // Events are handed on in batches: while frames keep arriving their
    // events are gathered, and they go out together before the loop would
    // wait or do anything else, so a burst of frames costs the core one
    // wake-up instead of one per frame.
    auto outcome = co_await d_.feed.read(pending_.empty() ? kFrameWait : kNoWait);
    if (outcome.kind != ReadOutcome::Kind::Value) {
      if (!pending_.empty()) {
        if (!co_await flush()) co_return end_ok();
        // Nothing had arrived: the next pass waits for the next frame.
        if (outcome.kind == ReadOutcome::Kind::TimedOut) co_return kGoOn;
      }
      co_return co_await read_ended(outcome.kind, std::move(outcome.error));
    }
    now = d_.clock.now();
    if (outcome.binding) {
      last_protocol_ = now;
      if (outcome.binding->name != binding_) co_return kGoOn;
      auto frame = json::parse(outcome.binding->payload);
      if (!frame) co_return kGoOn;
      auto step = co_await handle_frame(*frame);
      json::release(*frame);
      co_return step;
    }
    // Binding calls whose name or payload is not text end up here, and are
    // only a sign of life.
    const Json* method = member(outcome.value, "method");
    if (!method || !method->is_string()) co_return kGoOn;  // replies to our own requests
    last_protocol_ = now;
    if (method->get_ref<const std::string&>() == "Runtime.executionContextsCleared") co_return co_await page_reloaded();
    co_return kGoOn;
  }

  bool chores_due(SteadyClock::time_point now) const {
    return whole_secs(now - last_recheck_) >= kRecheckSecs || whole_secs(now - last_atlas_) >= kAtlasReportSecs ||
           (events_seen_ && live_ && !stream_end_ && whole_ms(now - last_page_frame_) >= kStreamEndSilenceMs);
  }

  // The binding and script rechecks, the atlas report and a stream's end
  // after long silence, each when its time has come.
  Awaitable<Step> chores(SteadyClock::time_point now) {
    if (whole_secs(now - last_recheck_) >= kRecheckSecs) {
      last_recheck_ = now;
      co_await send_rechecks();
    }
    if (whole_secs(now - last_atlas_) >= kAtlasReportSecs) {
      last_atlas_ = now;
      if (auto r = d_.atlas.report_now(d_.clock.wall_ms())) {
        SidecarMessage atlas = report::AtlasReport{std::move(*r)};
        co_await send(atlas);
      }
    }
    if (events_seen_ && live_ && !stream_end_ && whole_ms(now - last_page_frame_) >= kStreamEndSilenceMs) {
      if (!co_await end_stream()) co_return end_ok();
    }
    co_return kGoOn;
  }

  // A read that brought no message: silence, or the feed's end.
  Awaitable<Step> read_ended(ReadOutcome::Kind kind, std::string error) {
    const auto now = d_.clock.now();
    const std::int64_t silence_limit = events_seen_ ? kSilenceAfterEventsSecs : kSilenceBeforeEventsSecs;
    switch (kind) {
      case ReadOutcome::Kind::TimedOut:
        if (whole_secs(now - last_protocol_) < silence_limit) co_return kGoOn;
        last_protocol_ = now;
        if (!events_seen_) co_return end_with(kNoLiveEvents);
        co_return co_await silence_probe();
      case ReadOutcome::Kind::Closed:
        if (!events_seen_) co_return end_with(kFeedClosedEarly);
        co_await send_state(false);
        co_return end_ok();
      case ReadOutcome::Kind::Error:
        if (!events_seen_) co_return end_with(error);
        if (co_await d_.feed.reattach(error)) {
          restart_after_reattach();
          co_return kGoOn;
        }
        co_return end_with(reattach_failed_text(error));
      case ReadOutcome::Kind::Value:
        break;
    }
    co_return kGoOn;
  }

  // The page reloaded: give it a moment, then hook the new page. What the
  // old page gave does not wait for that.
  Awaitable<Step> page_reloaded() {
    if (!co_await flush()) co_return end_ok();
    co_await d_.clock.sleep(kReloadSettle);
    // Held in a variable: g++ 12 builds this coroutine wrongly when the
    // result is discarded with a cast (it traps on resuming).
    auto installed = co_await d_.feed.evaluate(page_script());
    (void)installed;
    co_return kGoOn;
  }

  Awaitable<void> send_rechecks() {
    Json binding = Json::object();
    binding["name"] = binding_;
    if (!co_await d_.feed.send_unanswered(std::string("Runtime.") + "addBinding", std::move(binding))) co_return;
    Json eval = Json::object();
    eval["expression"] = recheck_script();
    (void)co_await d_.feed.send_unanswered(std::string("Runtime.") + "evaluate", std::move(eval));
  }

  Awaitable<Step> silence_probe() {
    auto stop = co_await d_.feed.evaluate(stop_script());
    if (stop && stop->is_boolean() && stop->get<bool>()) {
      if (co_await d_.feed.attach_fresh()) last_reattach_ = d_.clock.now();
      co_return kGoOn;
    }
    if (!stop) {
      if (co_await d_.feed.reattach(stop.error())) {
        restart_after_reattach();
        co_return kGoOn;
      }
      co_return end_with(kReaderStarved);
    }
    auto installed = co_await d_.feed.evaluate(page_script());
    if (installed) co_return kGoOn;
    if (co_await d_.feed.reattach(installed.error())) {
      restart_after_reattach();
      co_return kGoOn;
    }
    co_return end_with(reattach_failed_text(installed.error()));
  }

  void restart_after_reattach() {
    auto now = d_.clock.now();
    last_reattach_ = now;
    last_protocol_ = now;
    last_page_frame_ = now;
  }

  Awaitable<Step> handle_frame(const Json& frame) {
    const auto wall = d_.clock.wall_ms();
    ObservationGuard observation(d_.atlas, d_.atlas.observe_frame(frame, wall), frame);
    const auto now = d_.clock.now();
    last_page_frame_ = now;
    const std::string_view method = lenient::text(frame, "method");
    const Json* payload = member(frame, "payload");

    if (method == "WebcastRoomUserSeqMessage") live_ = true;
    if (method == "__live") {
      if (lenient::flag(payload, "live")) {
        last_reattach_.reset();
        liveness_ = Liveness::Live;
        if (stream_end_) {
          co_await send_state(true);
          stream_end_ = false;
        }
        live_ = true;
      } else if (events_seen_) {
        if (last_reattach_ && whole_secs(now - *last_reattach_) < kReattachLivenessGraceSecs) co_return kGoOn;
        liveness_ = Liveness::NotLive;
        if (!stream_end_) {
          if (!co_await end_stream()) co_return end_ok();
          co_await send_state(false);
        }
        co_return kGoOn;
      } else {
        liveness_ = Liveness::NotLive;
        if (whole_secs(now - start_) >= kNotLiveGraceSecs) co_return end_with(kNotBroadcasting);
        co_return kGoOn;
      }
    }
    if (liveness_ == Liveness::NotLive) co_return kGoOn;

    const Json* common = payload ? member(*payload, "common") : nullptr;
    const Json* room = common ? member(*common, "roomId") : nullptr;
    if (room && room->is_string() && studio_room_id_valid(room->get_ref<const std::string&>()) &&
        room->get_ref<const std::string&>() != room_id_.value_or(std::string())) {
      room_id_ = room->get<std::string>();
      co_await send_state(true);
      events_seen_ = true;
    } else if (!events_seen_) {
      co_await send_state(true);
      events_seen_ = true;
    }
    if (method == "__live" && lenient::flag(payload, "live") && lenient::flag(payload, "hooked")) {
      SidecarMessage liveness = report::TiktokLiveness{};
      co_await send(liveness);
    }

    auto events = d_.normalizer.normalize(frame, wall);
    for (auto& event : events) {
      if (carries_host_name(event.name) && event.data.is_object()) event.data["_hostUsername"] = host_name_;
      pending_.push_back(std::move(event));
    }
    if (pending_.size() >= kMaxPending && !co_await flush()) co_return end_ok();
    co_return kGoOn;
  }

  // Hands the gathered events on, in order; false when the core no longer
  // listens (the rest are dropped).
  Awaitable<bool> flush() {
    bool open = true;
    for (std::size_t i = 0; i < pending_.size() && open; ++i) open = co_await d_.live(std::move(pending_[i]));
    pending_.clear();
    co_return open;
  }

  // The synthesised end of a stream; false when the core no longer listens.
  Awaitable<bool> end_stream() {
    stream_end_ = true;
    d_.normalizer.reset_room();
    pending_.push_back(LiveEvent{"streamEnd", Json::object()});
    co_return co_await flush();
  }

  Awaitable<void> send_state(bool connected) {
    report::TiktokState state;
    state.connected = connected;
    state.studio_version = version_.studio;
    state.username = user_;
    state.room_id = room_id_;
    SidecarMessage message = std::move(state);
    co_await send(message);
  }

  // Messages reach here built and named: g++ 12 corrupts a coroutine argument
  // that an implicit conversion creates inside the co_await expression. The
  // events gathered so far go first, so a report never overtakes them.
  Awaitable<void> send(SidecarMessage& message) {
    (void)co_await flush();
    co_await d_.report(std::move(message));
  }

  const std::string user_;
  const std::string host_name_;
  ConnectorDeps d_;
  const std::string binding_ = feed_binding_name();
  StudioVersion version_;
  std::optional<std::string> room_id_;
  bool events_seen_ = false;
  bool live_ = false;
  Liveness liveness_ = Liveness::NotReported;
  bool stream_end_ = false;
  SteadyClock::time_point start_, last_protocol_, last_page_frame_, last_recheck_, last_atlas_;
  std::optional<SteadyClock::time_point> last_reattach_;
  // Events of the frames handled since the last hand-off; a long burst is
  // handed on in slices of this many, so the core sees the first ones soon.
  static constexpr std::size_t kMaxPending = 256;
  LiveEvents pending_;
};

}  // namespace

std::string reattach_failed_text(const std::string& reason) {
  return "feed socket lost, re-attach failed (" + reason + ")";
}

std::string connect_failed_text(const std::string& user_name, const std::string& failure) {
  return "tiktok connect failed for @" + user_name + ": " + failure;
}

StudioVersion studio_version_from(const Result<std::string>& document) {
  if (!document) return {"unknown", "no /json/version: " + document.error()};
  Json v = json::parse(*document).value_or(Json(nullptr));
  StudioVersion out;
  std::string browser = std::string(lenient::text(v, "Browser"));
  out.bridge = browser.empty() ? "no Browser field" : browser;
  std::string agent = std::string(lenient::text(v, "User-Agent"));
  std::transform(agent.begin(), agent.end(), agent.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string version;
  if (auto at = agent.find("studio/"); at != std::string::npos) {
    for (std::size_t i = at + 7; i < agent.size(); ++i) {
      char c = agent[i];
      if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') break;
      version.push_back(c);
    }
  }
  out.studio = version.empty() ? "unknown" : version;
  return out;
}

Awaitable<Result<bool>> run_studio_connector(std::string user_name, ConnectorDeps deps) {
  ConnectorLoop loop(std::move(user_name), std::move(deps));
  co_return co_await loop.run();
}

}  // namespace cv
