// The game strand explored: a scenario (a handler or task and its set-up)
// runs on an io_context the test steps one handler at a time, with every
// point where it can suspend under the test's control (each awaitable
// PageIo call, each wait of the host's timers). The explorer first runs the
// scenario to list its points, then runs it again from scratch once per
// pair (point, interfering action): at that point the scenario is held, the
// action runs to its end, then the scenario goes on and every wait it left
// is played out on a virtual clock. Each run is checked against invariants
// of the game host, never against a transcript.
//
// A failure names the scenario, the point and the action; the environment
// variable CV_EXPLORE="<scenario>/<point>/<action>" replays that run alone
// (the other runs of that scenario are skipped), with every point, emit,
// message to the host and violation printed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../../games/temp_state_dir.h"
#include "explore_cloud_waits.h"
#include "overlay/game_host/page_way/page_out.h"
#include "freshness.h"
#include "common/json.h"
#include "games/spin_royale/state.h"
#include "overlay/game_host/cloud/cloud_requests.h"
#include "overlay/game_host/connect/connect.h"
#include "overlay/game_host/game_timers.h"
#include "overlay/game_host/page_io.h"
#include "overlay/game_host/connect/presence.h"
#include "overlay/game_host/state.h"
#include "runtime/channel.h"
#include "runtime/wake.h"

namespace cv::overlay::game::explore {

namespace asio = boost::asio;

inline constexpr std::uint64_t kExploreT0 = 1'700'000'000'000ULL;

// Where the scenario may be held: the n-th point reached (counting from 1)
// once the set-up is done. Points of the interfering action and of later
// runs pass freely.
class PointGate {
 public:
  void arm(std::size_t target) {
    target_ = target;
    counting_ = true;
  }
  // `where`: the line of game code that waits there (wait_site.h).
  asio::awaitable<void> pass(std::string label, WaitSite where) {
    if (!counting_) co_return;
    labels_.push_back(std::move(label));
    sites_.push_back(where);
    const std::size_t reached = labels_.size();
    if (follow_up_ && labels_.back().starts_with(follow_up_label_)) {
      const auto follow_up = std::exchange(follow_up_, nullptr);
      co_await follow_up();
    }
    if (reached != target_) co_return;
    held_ = true;
    co_await wake_->wait(asio::use_awaitable);
  }
  bool held() const { return held_ && !released_; }
  void release() {
    released_ = true;
    wake_->notify();
  }
  const std::vector<std::string>& labels() const { return labels_; }
  // Where each point reached waits, in the order of `labels`.
  const std::vector<WaitSite>& sites() const { return sites_; }
  // The point the scenario is held at (0: none), and its label once reached.
  std::size_t target() const { return target_; }
  std::string held_label() const { return target_ != 0 && labels_.size() >= target_ ? labels_[target_ - 1] : ""; }
  // Once released, holds again at the `target`-th point counted from the
  // first (a pair's second action).
  void rearm(std::size_t target) {
    target_ = target;
    held_ = false;
    released_ = false;
    wake_ = std::make_shared<rt::Wake>();
  }
  // What an action leaves to do later in its run: `run` runs, to its end,
  // at the next point whose label opens with `label` (the scenario waits
  // there meanwhile), as another handler would that came in that wait.
  void then_at(std::string label, std::function<asio::awaitable<void>()> run) {
    follow_up_label_ = std::move(label);
    follow_up_ = std::move(run);
  }

 private:
  std::shared_ptr<rt::Wake> wake_ = std::make_shared<rt::Wake>();
  std::vector<std::string> labels_;
  std::vector<WaitSite> sites_;
  std::size_t target_ = 0;
  bool counting_ = false;
  bool held_ = false;
  bool released_ = false;
  std::string follow_up_label_;
  std::function<asio::awaitable<void>()> follow_up_;
};

// The host's waits on a virtual clock: each ends when the explorer fires
// it, the earliest first, once nothing else is ready to run.
class VirtualTimers final : public GameTimers {
 public:
  explicit VirtualTimers(PointGate& gate) : gate_(gate) {}

  asio::awaitable<void> sleep(std::chrono::milliseconds delay, WaitSite where) override {
    co_await gate_.pass("sleep " + std::to_string(delay.count()) + "ms", where);
    auto wake = std::make_shared<rt::Wake>();
    due_.push_back(Due{now_ + static_cast<std::uint64_t>(delay.count()), next_++, wake});
    co_await wake->wait(asio::use_awaitable);
  }
  // Ends the earliest wait; false when none is left.
  bool fire_next() {
    if (due_.empty()) return false;
    auto first = due_.begin();
    for (auto it = due_.begin(); it != due_.end(); ++it) {
      if (it->at < first->at || (it->at == first->at && it->order < first->order)) first = it;
    }
    now_ = first->at;
    std::shared_ptr<rt::Wake> wake = std::move(first->wake);
    due_.erase(first);
    wake->notify();
    return true;
  }
  std::uint64_t elapsed_ms() const { return now_; }

  // ---- The host's clock and its other waits ----
  // The time the game host reads follows the virtual clock.
  std::uint64_t now() override { return kExploreT0 + now_; }
  // A full host outbox, a piece of blocking work: a point like any other.
  asio::awaitable<void> wait_point(std::string label, WaitSite where) override {
    co_await gate_.pass(std::move(label), where);
  }

  // ---- Cloud replies: each request's wait is a point; `on_cloud_wait` (the
  // world's cloud) decides its answer, and its limit runs on the virtual clock.
  asio::awaitable<std::function<void()>> cloud_reply_limit(std::uint64_t id, std::string op,
                                                           std::chrono::milliseconds limit,
                                                           std::function<void()> expire, WaitSite where) override {
    co_await gate_.pass("cloud " + op, where);
    if (on_cloud_wait) on_cloud_wait(id, op);
    co_return after(limit, std::move(expire), true);
  }
  // Runs `fire` (a task `spawn` starts) once `delay` has passed on the virtual clock;
  // returns how to cancel it. A cloud limit is also ended early by
  // `expire_cloud_limits`.
  std::function<void()> after(std::chrono::milliseconds delay, std::function<void()> fire, bool cloud_limit = false) {
    auto timed = std::make_shared<Timed>(Timed{std::move(fire)});
    auto wake = std::make_shared<rt::Wake>();
    due_.push_back(Due{now_ + static_cast<std::uint64_t>(delay.count()), next_++, wake});
    if (cloud_limit) cloud_limits_.push_back(timed);
    spawn(run_timed(timed, wake));
    return [this, timed, wake] {
      timed->fire = nullptr;
      std::erase_if(due_, [&wake](const Due& due) { return due.wake == wake; });
      wake->notify();
    };
  }
  // Every cloud limit still armed ends now, as if its time had passed.
  void expire_cloud_limits() {
    for (const auto& timed : std::exchange(cloud_limits_, {})) {
      if (auto fire = std::exchange(timed->fire, nullptr)) fire();
    }
  }
  std::function<void(asio::awaitable<void>)> spawn;
  std::function<void(std::uint64_t, const std::string&)> on_cloud_wait;

 private:
  struct Timed {
    std::function<void()> fire;
  };
  static asio::awaitable<void> run_timed(std::shared_ptr<Timed> timed, std::shared_ptr<rt::Wake> wake) {
    co_await wake->wait(asio::use_awaitable);
    if (auto fire = std::exchange(timed->fire, nullptr)) fire();
  }
  std::vector<std::shared_ptr<Timed>> cloud_limits_;
  // ---- end of cloud replies

 private:
  struct Due {
    std::uint64_t at = 0;
    std::uint64_t order = 0;
    std::shared_ptr<rt::Wake> wake;
  };
  PointGate& gate_;
  std::vector<Due> due_;
  std::uint64_t now_ = 0;
  std::uint64_t next_ = 0;
};

// One emit as a socket received it. The sockets one emit reached share
// its event and payload: a run keeps every emit, and a copy per socket
// (made, then freed with the world) was a visible part of a run's cost.
struct Received {
  struct Sent {
    std::string event;
    Json payload;
  };
  std::shared_ptr<const Sent> sent;
  const std::string& event = sent->event;
  const Json& payload = sent->payload;
  bool alone = false;  // sent to this socket only
};

class ExploreWorld;

// The pages, kept on the test's one thread: rooms, live sockets, and what
// each socket received, delivered in the order the calls were made (as the
// socket strand does). Each awaitable call does its work at once, then is a
// point of the gate.
class ExplorePageIo final : public PageIo {
 public:
  ExplorePageIo(PointGate& gate, ExploreWorld& world) : gate_(gate), world_(world) {}

  asio::awaitable<void> emit_room(std::string room, std::string event, Json payload, WaitSite where) override {
    deliver(members(room), event, std::move(payload), false);
    co_await gate_.pass("emit_room " + room + " " + event, where);
  }
  asio::awaitable<void> emit_room_except(std::string room, std::string except, std::string event,
                                         Json payload, WaitSite where) override {
    std::vector<std::string> to = members(room);
    std::erase(to, except);
    deliver(to, event, std::move(payload), false);
    co_await gate_.pass("emit_room_except " + room + " " + event, where);
  }
  asio::awaitable<void> emit_all(std::string event, Json payload, WaitSite where) override {
    deliver(std::vector<std::string>(live_.begin(), live_.end()), event, std::move(payload), false);
    co_await gate_.pass("emit_all " + event, where);
  }
  asio::awaitable<void> emit_batch(PageSends sends, WaitSite where) override {
    std::string label = "emit_batch";
    for (PageSend& send : sends) {
      Json payload = take_page_send_payload(send);
      deliver(send.room ? members(*send.room) : std::vector<std::string>(live_.begin(), live_.end()), send.event,
              std::move(payload), false);
      label += " " + send.event;
    }
    co_await gate_.pass(std::move(label), where);
  }
  asio::awaitable<void> emit_all_except_room(std::string except_room, std::string event, Json payload,
                                             WaitSite where) override {
    std::vector<std::string> to;
    const std::vector<std::string> skipped = members(except_room);
    for (const std::string& id : live_) {
      if (std::find(skipped.begin(), skipped.end(), id) == skipped.end()) to.push_back(id);
    }
    deliver(to, event, std::move(payload), false);
    co_await gate_.pass("emit_all_except_room " + except_room + " " + event, where);
  }
  void emit_socket(std::string id, std::string event, Json payload) override {
    if (live_.contains(id)) deliver({id}, event, std::move(payload), true);
  }
  asio::awaitable<bool> emit_socket_checked(std::string id, std::string event, Json payload,
                                            WaitSite where) override {
    const bool live = live_.contains(id);
    if (live) deliver({id}, event, std::move(payload), true);
    co_await gate_.pass("emit_socket_checked " + id + " " + event, where);
    co_return live;
  }
  asio::awaitable<void> join(std::string id, std::string room, WaitSite where) override {
    if (live_.contains(id)) rooms_.insert({room, id});
    co_await gate_.pass("join " + room, where);
  }
  asio::awaitable<void> leave(std::string id, std::string room, WaitSite where) override {
    rooms_.erase({room, id});
    co_await gate_.pass("leave " + room, where);
  }
  asio::awaitable<void> room_join(std::string members_of, std::string room, WaitSite where) override {
    for (const std::string& id : members(members_of)) rooms_.insert({room, id});
    co_await gate_.pass("room_join " + members_of + " " + room, where);
  }
  asio::awaitable<void> room_leave(std::string members_of, std::string room, WaitSite where) override {
    for (const std::string& id : members(members_of)) rooms_.erase({room, id});
    co_await gate_.pass("room_leave " + members_of + " " + room, where);
  }
  asio::awaitable<std::size_t> room_size(std::string room, WaitSite where) override {
    const std::size_t n = members(room).size();
    co_await gate_.pass("room_size " + room, where);
    co_return n;
  }
  asio::awaitable<bool> connected(std::string id, WaitSite where) override {
    const bool live = live_.contains(id);
    co_await gate_.pass("connected " + id, where);
    co_return live;
  }
  // Past the pages' hold while `full_looks` lasts, one look each.
  asio::awaitable<std::size_t> pages_out(WaitSite where) override {
    const std::size_t bytes = full_looks > 0 ? (--full_looks, kPagesOutHoldBytes + 1) : 0;
    co_await gate_.pass("pages_out", where);
    co_return bytes;
  }
  std::size_t full_looks = 0;
  asio::awaitable<void> disconnect_all(WaitSite where) override {
    rooms_.clear();
    live_.clear();
    co_await gate_.pass("disconnect_all", where);
  }

  // The socket strand's side of a socket: it connects and joins its rooms,
  // or goes with all its rooms.
  void open(const std::string& id) { live_.insert(id); }
  void add_to_room(const std::string& id, const std::string& room) { rooms_.insert({room, id}); }
  void close(const std::string& id) {
    live_.erase(id);
    std::erase_if(rooms_, [&id](const auto& member) { return member.second == id; });
  }
  bool is_live(const std::string& id) const { return live_.contains(id); }

  std::vector<std::string> members(const std::string& room) const {
    std::vector<std::string> out;
    for (auto it = rooms_.lower_bound({room, std::string()}); it != rooms_.end() && it->first == room; ++it) {
      out.push_back(it->second);
    }
    return out;
  }
  const std::vector<Received>& received(const std::string& id) { return received_[id]; }

 private:
  void deliver(const std::vector<std::string>& to, const std::string& event, Json payload, bool alone);

  PointGate& gate_;
  ExploreWorld& world_;
  std::set<std::pair<std::string, std::string>> rooms_;  // (room, socket)
  std::set<std::string> live_;
  std::map<std::string, std::vector<Received>> received_;
};

// A page of the world: its socket, its preset, and the flag its disconnect sets.
struct ExplorePage {
  std::string id;
  std::string token;
  std::shared_ptr<PageSocket> socket;
  bool counted = false;  // connected through the host, so its presence count is checked
  // The flag a page event of this page carries.
  std::shared_ptr<const std::atomic<bool>> gone() const { return {socket, &socket->gone}; }
};

// Where each run's saves go: memory where the machine has it. A run reads
// no file back, and the fsyncs of thousands of runs' saves on a shared
// disk kept the explorer waiting.
inline std::filesystem::path explore_store_base() {
  std::error_code ec;
  const std::filesystem::path shm = "/dev/shm";
  if (std::filesystem::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0) return shm;
  return std::filesystem::temp_directory_path();
}

// One fresh host for one run.
class ExploreWorld {
 public:
  ExploreWorld()
      : pages_(std::make_shared<ExplorePageIo>(gate_, *this)), timers_(std::make_shared<VirtualTimers>(gate_)) {
    auto channel = rt::make_channel<SidecarMessage>(1 << 16);
    host_rx_ = std::move(channel.rx);
    state_ = std::make_shared<OverlayServerState>(io_.get_executor(), pages_, std::move(channel.tx),
                                                  std::make_shared<const OverlayConfig>(), kExploreT0);
    state_->timers = timers_;
    state_->reputation_lookup = false;
    // The explored cloud answers each request that waits.
    timers_->spawn = [this](asio::awaitable<void> timed) { state_->tasks.spawn(std::move(timed)); };
    timers_->on_cloud_wait = [this](std::uint64_t id, const std::string& op) { answer_cloud(id, op); };
    // A task of the game strand (a retry, a grace, a cloud task, a clean-up) that throws fails the run.
    state_->tasks.on_failure([this](std::exception_ptr failure) { task_failed(failure); });
  }
  ~ExploreWorld() {
    state_->tasks.close();
    clear_cloud_requests(*state_);
    gate_.release();
    drain();
  }
  ExploreWorld(const ExploreWorld&) = delete;
  ExploreWorld& operator=(const ExploreWorld&) = delete;

  OverlayServerState& state() { return *state_; }
  const StatePtr& ptr() { return state_; }
  ExplorePageIo& pages() { return *pages_; }
  PointGate& gate() { return gate_; }
  VirtualTimers& timers() { return *timers_; }

  // Starts `body` on the game strand; its failure is kept as a violation.
  void spawn(asio::awaitable<void> body, std::string what) {
    asio::co_spawn(state_->game, std::move(body), [this, what = std::move(what)](std::exception_ptr failure) {
      if (!failure) return;
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        violation(what + " threw: " + e.what());
      } catch (...) {
        violation(what + " threw");
      }
    });
  }
  // Runs what is ready, one handler at a time, checking after each.
  void drain() {
    io_.restart();
    for (std::size_t steps = 0; steps < 200'000 && io_.poll_one() > 0; ++steps) check_step();
  }
  // Runs what is ready, then the waits on the virtual clock in order, until
  // nothing is left (or a bound of waits, for a task that waits forever).
  void settle() {
    for (int fired = 0; fired < 512; ++fired) {
      drain();
      if (gate_.held() || !timers_->fire_next()) return;
    }
  }
  // Runs `body` to its end with the gate not counting: the scenario's set-up.
  void run(asio::awaitable<void> body, const char* what) {
    spawn(std::move(body), what);
    settle();
  }

  // A page of `token` connected and counted, as the socket strand and the connect task do it.
  // Its picks are kept under document `doc` (none: its own).
  ExplorePage& connect(const std::string& id, const std::string& token, std::string doc = {});
  ExplorePage* page(const std::string& id);
  // The socket strand's disconnect: gone at once, then the cleanup task.
  void disconnect(const std::string& id);

  // What the host was sent so far.
  const std::vector<SidecarMessage>& host_messages() {
    bool closed = false;
    while (auto m = host_rx_.try_recv(closed)) host_log_.push_back(std::move(*m));
    return host_log_;
  }

  // What each page received, in order (for a replay).
  void print_received(std::ostream& out);

  // Invariants.
  void violation(std::string what) {
    if (std::find(violations_.begin(), violations_.end(), what) == violations_.end()) violations_.push_back(std::move(what));
  }
  const std::vector<std::string>& violations() const { return violations_; }
  void on_delivered(const std::string& socket, const Received& got);
  void check_step();
  void check_settled();
  // Work decided before a host reset must not undo it: from now on, the
  // preset's champions stay empty, its Spin Royale history and pick log
  // gain nothing, and its pages get no spin.
  void note_reset(const std::string& token, bool champions);
  // Tokens the checks look at.
  std::set<std::string> tokens;

  // ---- Answers the host is owed ----
  // The host sent a command that owes it exactly one answer (a game query's id).
  void owe_answer(std::uint64_t id) { owed_answers_.insert(id); }
  // An id for a command the run sends, none used before in it: `first`, then the ids after it.
  std::uint64_t next_command_id(std::uint64_t first) { return first + commands_sent_++; }
  // Once the run settled: each owed id answered exactly once, none answered twice.
  void check_owed_answers();

  // ---- The explored cloud (explore_cloud_waits.h): what it answers; pages
  // connected with an auth of their own (a preview, a board); the check of
  // ends sent after a start.
  ExploreCloud cloud;
  void answer_cloud(std::uint64_t id, const std::string& op) {
    cloud.asked.push_back(op);
    std::optional<CloudAnswer> answer = cloud.answer_for(op);
    if (!answer) return;
    timers_->after(cloud.reply_after, [this, id, answer = std::move(*answer)]() mutable {
      complete_cloud_request(*state_, id, answer.ok, std::move(answer.data));
    });
  }
  // Ids of the cloud requests waiting now.
  std::vector<std::uint64_t> waiting_cloud_requests() const {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, slot] : state_->pending_cloud_requests) ids.push_back(id);
    return ids;
  }
  ExplorePage& connect_as(const std::string& id, ConnectAuth auth, bool preview);
  // Once settled: while a match of the game a scenario drives runs on the
  // preset (`match_runs`), none of its pages was last told a match ended or
  // its winner. An end decided before a start must not reach the pages after it.
  void check_not_told_ended(const std::string& token, bool match_runs);
  // The host reset the preset's Disc Drop match: from here on its pages are
  // shown no Disc Drop roster (a player sync, a leaderboard with players)
  // decided before it, checked once settled.
  void note_disc_drop_reset(const std::string& token);
  // Once settled, none of the preset's pages was told a match ended or its
  // winner after the host reset its Disc Drop match with no start between.
  void check_not_told_ended_since_reset(const std::string& token);
  // Once settled: each live page of `token` never told a match started
  // was sent the preset's settings as the host holds them now, last of all
  // the preset settings it got (none held, or a seed failed: nothing to check).
  void check_shows_preset_settings(const std::string& token);
  // ---- end of the explored cloud

 private:
  struct SrMark {
    std::string newest_history;
    std::size_t picks = 0;
    std::uint64_t last_pick_ms = 0;
    bool operator==(const SrMark&) const = default;
  };
  SrMark sr_mark(const std::string& token) const;

  asio::io_context io_;
  PointGate gate_;
  std::shared_ptr<ExplorePageIo> pages_;
  std::shared_ptr<VirtualTimers> timers_;
  rt::Receiver<SidecarMessage> host_rx_;
  std::vector<SidecarMessage> host_log_;
  StatePtr state_;
  testing_support::TempStateDir store_{explore_store_base()};
  std::map<std::string, ExplorePage> pages_by_id_;
  std::vector<std::string> violations_;
  std::map<std::string, SrMark> held_marks_;
  std::map<std::string, SrMark> reset_marks_;
  std::set<std::string> champions_reset_;
  // Per socket: the settings of the match it was told started, while it runs.
  std::map<std::string, Json> started_with_;
  std::set<std::uint64_t> owed_answers_;
  std::uint64_t commands_sent_ = 0;
  // Per socket: how much it had received when the host reset its preset's Disc Drop match.
  std::map<std::string, std::size_t> disc_drop_reset_at_;
  // ---- Freshness (freshness.h): each kind of document the host sends its
  // pages, numbered as the state decides it.
  FreshnessCheck freshness_;
  std::map<std::string, CoinMatchState, std::less<>> coin_match_seen_;  // each preset's match as last noted
  void note_documents(const std::string& token);
  void check_fresh(const std::string& socket, const std::string& token, const Received& got);
  void task_failed(std::exception_ptr failure);
};

inline void ExplorePageIo::deliver(const std::vector<std::string>& to, const std::string& event, Json payload,
                                   bool alone) {
  if (to.empty()) return;
  const auto sent = std::make_shared<const Received::Sent>(Received::Sent{event, std::move(payload)});
  for (const std::string& id : to) {
    Received got{.sent = sent, .alone = alone};
    world_.on_delivered(id, got);
    received_[id].push_back(std::move(got));
  }
}

// A scenario: what runs before the explored part (not explored), and the
// explored part itself, which may start tasks (they are explored too).
struct Scenario {
  std::string name;
  std::function<void(ExploreWorld&)> setup;
  std::function<asio::awaitable<void>(ExploreWorld&)> body;
  // Checks of the scenario's own, once the run has settled (none: only the world's).
  std::function<void(ExploreWorld&)> settled = nullptr;
  // The points held for the actions (none: every point), for a scenario
  // whose points are many waits of one kind: the others are listed, not held.
  std::function<bool(const std::string& label)> held_at = nullptr;
};

// An interfering action: one thing another handler of the game strand may
// do while the scenario waits.
struct Action {
  std::string name;
  std::function<asio::awaitable<void>(ExploreWorld&)> run;
  // Whether the action can take effect in the world as the point finds it
  // (none: always). A pair where it cannot is counted apart, not as passed.
  std::function<bool(ExploreWorld&)> applies = nullptr;
  // What the action needs first, run in the same run before `applies` is
  // read (none: nothing), so the action takes effect wherever it is paired
  // rather than being counted apart (a pause starts the match it pauses).
  std::function<asio::awaitable<void>(ExploreWorld&)> set_up = nullptr;
  // Run in a seeded sample of the scenario's points, not at every one (the
  // host's rarer controls), and in pairs like any other.
  bool sampled = false;
};

struct Exploration {
  std::size_t points = 0;
  std::size_t runs = 0;
  std::vector<std::string> labels;  // the points of the undisturbed run
  std::vector<WaitSite> sites;      // where each of them waits
  std::vector<std::string> failures;
  // Runs of two actions (at two points, or both at one) and of the sampled actions.
  std::size_t pair_runs = 0;
  std::size_t sampled_runs = 0;
  std::size_t effective = 0;     // runs whose action could take effect where it was held
  std::size_t inapplicable = 0;  // runs whose action found nothing to act on
};

// Runs the scenario undisturbed, then once per point and action, then a
// seeded sample of the sampled actions' runs and of pairs of actions; every
// failing run is listed (and reported to the test). A pair replays with
// CV_EXPLORE="<scenario>/<point>/<action>/<point>/<action>": the second
// point counts from the run's first point, as the failure names it.
Exploration explore(const Scenario& scenario, const std::vector<Action>& actions);
// Only the undisturbed run: the scenario's points and where each waits (the census).
Exploration explore_undisturbed(const Scenario& scenario);

}  // namespace cv::overlay::game::explore
