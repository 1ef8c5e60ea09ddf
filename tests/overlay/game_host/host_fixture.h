// A game host state without sockets: page emits are recorded instead of
// sent, and host messages land in a channel the test reads. Drive the
// host's coroutines with run(), which starts them on the game strand of the
// fixture's io_context.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/game_host/cloud/cloud_requests.h"
#include "overlay/game_host/page_io.h"
#include "overlay/game_host/state.h"
#include "host_start_time.h"
#include "runtime/channel.h"

namespace cv::overlay::game::test {

namespace asio = boost::asio;

// One emit as a page would see it: where it went, the event and its payload.
struct PageEmit {
  // "room:<room>", "room:<room>-<except socket>", "all", "all-<except room>" or "socket:<id>"
  std::string target;
  std::string event;
  Json payload;
  bool operator==(const PageEmit&) const = default;
};

class RecordingPageIo final : public PageIo {
 public:
  // Called through this type too (the forwarding fakes): the site defaults here as in PageIo.
  asio::awaitable<void> emit_room(std::string room, std::string event, Json payload,
                                  WaitSite = WaitSite::current()) override {
    record("room:" + room, std::move(event), std::move(payload));
    co_return;
  }
  asio::awaitable<void> emit_room_except(std::string room, std::string except, std::string event,
                                         Json payload, WaitSite = WaitSite::current()) override {
    record("room:" + room + "-" + except, std::move(event), std::move(payload));
    co_return;
  }
  asio::awaitable<void> emit_all(std::string event, Json payload, WaitSite = WaitSite::current()) override {
    record("all", std::move(event), std::move(payload));
    co_return;
  }
  asio::awaitable<void> emit_all_except_room(std::string except_room, std::string event, Json payload,
                                             WaitSite = WaitSite::current()) override {
    record("all-" + except_room, std::move(event), std::move(payload));
    co_return;
  }
  asio::awaitable<void> emit_batch(PageSends sends, WaitSite = WaitSite::current()) override {
    for (PageSend& send : sends) {
      Json payload = take_page_send_payload(send);
      record(send.room ? "room:" + *send.room : "all", std::move(send.event), std::move(payload));
    }
    co_return;
  }
  void emit_socket(std::string id, std::string event, Json payload) override {
    record("socket:" + id, std::move(event), std::move(payload));
  }
  asio::awaitable<bool> emit_socket_checked(std::string id, std::string event, Json payload,
                                            WaitSite = WaitSite::current()) override {
    const bool live = is_connected(id);
    if (live) record("socket:" + id, std::move(event), std::move(payload));
    co_return live;
  }
  asio::awaitable<void> join(std::string id, std::string room, WaitSite = WaitSite::current()) override {
    std::lock_guard lock(mutex_);
    rooms_.insert({room, id});
    co_return;
  }
  asio::awaitable<void> leave(std::string id, std::string room, WaitSite = WaitSite::current()) override {
    std::lock_guard lock(mutex_);
    rooms_.erase({room, id});
    co_return;
  }
  asio::awaitable<void> room_join(std::string members_of, std::string room, WaitSite = WaitSite::current()) override {
    std::lock_guard lock(mutex_);
    for (const std::string& id : members_locked(members_of)) rooms_.insert({room, id});
    co_return;
  }
  asio::awaitable<void> room_leave(std::string members_of, std::string room, WaitSite = WaitSite::current()) override {
    std::lock_guard lock(mutex_);
    for (const std::string& id : members_locked(members_of)) rooms_.erase({room, id});
    co_return;
  }
  asio::awaitable<std::size_t> room_size(std::string room, WaitSite = WaitSite::current()) override {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [r, id] : rooms_) n += (r == room);
    co_return n;
  }
  asio::awaitable<bool> connected(std::string id, WaitSite = WaitSite::current()) override {
    co_return is_connected(id);
  }
  asio::awaitable<void> disconnect_all(WaitSite = WaitSite::current()) override {
    std::lock_guard lock(mutex_);
    rooms_.clear();
    live_.clear();
    co_return;
  }

  // Sockets count as connected once connect() named them.
  void connect(const std::string& id) {
    std::lock_guard lock(mutex_);
    live_.insert(id);
  }
  void disconnect(const std::string& id) {
    std::lock_guard lock(mutex_);
    live_.erase(id);
  }
  // The sockets in `room`, in id order.
  std::vector<std::string> members(const std::string& room) {
    std::lock_guard lock(mutex_);
    return members_locked(room);
  }
  std::vector<PageEmit> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(emits_, {});
  }

 private:
  void record(std::string target, std::string event, Json payload) {
    std::lock_guard lock(mutex_);
    emits_.push_back(PageEmit{std::move(target), std::move(event), std::move(payload)});
  }
  std::vector<std::string> members_locked(const std::string& room) const {
    std::vector<std::string> out;
    for (auto it = rooms_.lower_bound({room, std::string()}); it != rooms_.end() && it->first == room; ++it) {
      out.push_back(it->second);
    }
    return out;
  }
  bool is_connected(const std::string& id) {
    std::lock_guard lock(mutex_);
    return live_.count(id) > 0;
  }

  std::mutex mutex_;
  std::vector<PageEmit> emits_;
  std::set<std::pair<std::string, std::string>> rooms_;  // (room, socket)
  std::set<std::string> live_;
};

// Puts a PageIo of the test's own in front of the recording one.
using PageIoWrap = std::function<std::shared_ptr<PageIo>(std::shared_ptr<RecordingPageIo>)>;

class HostFixture {
 public:
  explicit HostFixture(std::uint64_t now = kT0, std::size_t host_capacity = 1024,
                       const PageIoWrap& wrap = nullptr, rt::ByteBound<SidecarMessage> host_bound = {})
      : pages_(std::make_shared<RecordingPageIo>()) {
    auto channel = rt::make_channel<SidecarMessage>(host_capacity, nullptr, std::move(host_bound));
    host_rx_ = std::move(channel.rx);
    std::shared_ptr<PageIo> io = wrap ? wrap(pages_) : pages_;
    state_ = std::make_shared<OverlayServerState>(io_.get_executor(), std::move(io), std::move(channel.tx),
                                                  std::make_shared<const OverlayConfig>(), now);
  }

  // What a shutdown does: every task stops and every cloud request wakes, so
  // no task outlives the test holding the state.
  ~HostFixture() {
    state_->tasks.close();
    clear_cloud_requests(*state_);
    io_.restart();
    io_.run_for(std::chrono::milliseconds(200));
  }

  OverlayServerState& state() { return *state_; }
  const StatePtr& ptr() { return state_; }
  RecordingPageIo& pages() { return *pages_; }
  asio::io_context& io() { return io_; }

  // Runs `body` on the game strand to its end (and whatever it spawned, up to `limit`).
  void run(asio::awaitable<void> body, std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    const bool none_waiting = no_save_waiting();
    asio::co_spawn(state_->game, std::move(body), asio::detached);
    io_.restart();
    io_.run_for(limit);
    if (none_waiting) expect_saves_handed_on();
  }

  // Runs `body` on the game strand until it returns (at most `limit`), then
  // only what is ready: for bodies that leave waits behind (a host channel
  // nobody reads), which would keep run() busy to its limit. False when
  // `body` did not return in time.
  bool run_to_end(asio::awaitable<void> body, std::chrono::milliseconds limit) {
    bool done = false;
    asio::co_spawn(state_->game, std::move(body), [&done](std::exception_ptr failure) {
      done = true;
      if (failure) std::rethrow_exception(failure);
    });
    io_.restart();
    const auto until = std::chrono::steady_clock::now() + limit;
    const bool none_waiting = no_save_waiting();
    while (!done && io_.run_one_until(until) > 0) {
    }
    io_.poll();
    if (none_waiting) expect_saves_handed_on();
    return done;
  }

  // The host hands on every save an engine call leaves in its game's state
  // before it goes on, so none may be waiting once the host's work ran
  // (unless the test itself called the engine directly beforehand).
  bool no_save_waiting() const { return state_->spin_royale.saves.empty() && state_->disc_drop.saves.empty(); }
  void expect_saves_handed_on() const {
    EXPECT_TRUE(no_save_waiting()) << "an engine's save was left in the game's state, never handed to the store";
  }

  // Starts `body` without running it; poll() runs what is ready.
  void spawn(asio::awaitable<void> body) { asio::co_spawn(state_->game, std::move(body), asio::detached); }
  void poll() {
    io_.restart();
    io_.poll();
  }

  // Every host message sent so far.
  std::vector<SidecarMessage> host_messages() {
    std::vector<SidecarMessage> out;
    bool closed = false;
    while (auto m = host_rx_.try_recv(closed)) out.push_back(std::move(*m));
    return out;
  }

 private:
  asio::io_context io_;
  std::shared_ptr<RecordingPageIo> pages_;
  rt::Receiver<SidecarMessage> host_rx_;
  StatePtr state_;
};

// A preset's part of the host's records, read as std::map::at reads: a
// missing one throws.
template <auto Part>
const auto& part_at(const SrHostPresets& presets, std::string_view token) {
  const auto* part = presets.find<Part>(token);
  if (!part) throw std::out_of_range("the preset has no such part");
  return *part;
}

}  // namespace cv::overlay::game::test
