#include "overlay/host/socket_page_io.h"

#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <functional>
#include <utility>

#include "runtime/wake.h"

namespace cv::overlay::host {
namespace {

namespace asio = boost::asio;

Json one_argument(Json payload) {
  Json args = Json::array();
  args.push_back(std::move(payload));
  return args;
}

class SocketPageIo final : public PageIo {
 public:
  SocketPageIo(std::weak_ptr<void> owner, net::Strand& strand, sio::Server& server)
      : owner_(std::move(owner)), strand_(strand), server_(server), nsp_(server.of("/")) {}

  asio::awaitable<void> emit_room(std::string room, std::string event, Json payload) override {
    std::function<void()> work = [this, room = std::move(room), event = std::move(event), payload = std::move(payload)]() mutable {
      nsp_.to(std::move(room)).emit(event, one_argument(std::move(payload)));
    };
    co_await on_strand(std::move(work));
  }

  asio::awaitable<void> emit_room_except(std::string room, std::string except_socket, std::string event,
                                         Json payload) override {
    std::function<void()> work = [this, room = std::move(room), except = std::move(except_socket), event = std::move(event),
                        payload = std::move(payload)]() mutable {
      nsp_.to(std::move(room)).except_socket(std::move(except)).emit(event, one_argument(std::move(payload)));
    };
    co_await on_strand(std::move(work));
  }

  asio::awaitable<void> emit_all(std::string event, Json payload) override {
    std::function<void()> work = [this, event = std::move(event), payload = std::move(payload)]() mutable {
      nsp_.emit(event, one_argument(std::move(payload)));
    };
    co_await on_strand(std::move(work));
  }

  asio::awaitable<void> emit_all_except_room(std::string except_room, std::string event, Json payload) override {
    // The live relays: waiting for the strand to run each one cost a round
    // trip through threads busy with the earlier relays' sends, one gift at
    // a time, and a gift storm outran that with CPU to spare. A few queued
    // ahead share one round trip; the strand keeps them in order.
    auto keep = owner_.lock();
    if (!keep) co_return;
    queued_relays_.fetch_add(1, std::memory_order_relaxed);
    strand_.post([this, keep = std::move(keep), room = std::move(except_room), event = std::move(event),
                  payload = std::move(payload)]() mutable {
      queued_relays_.fetch_sub(1, std::memory_order_relaxed);
      nsp_.except(std::move(room)).emit(event, one_argument(std::move(payload)));
    });
    if (queued_relays_.load(std::memory_order_relaxed) >= kRelaysAhead) {
      std::function<void()> behind_them = [] {};
      co_await on_strand(std::move(behind_them));
    }
  }

  void emit_socket(std::string socket_id, std::string event, Json payload) override {
    auto keep = owner_.lock();
    if (!keep) return;
    strand_.post([this, keep = std::move(keep), id = std::move(socket_id), event = std::move(event),
                  payload = std::move(payload)]() mutable {
      if (auto socket = nsp_.socket(id)) socket->emit(event, one_argument(std::move(payload)));
    });
  }

  asio::awaitable<bool> emit_socket_checked(std::string socket_id, std::string event, Json payload) override {
    auto sent = std::make_shared<bool>(false);
    std::function<void()> work = [this, sent, id = std::move(socket_id), event = std::move(event),
                        payload = std::move(payload)]() mutable {
      auto socket = nsp_.socket(id);
      *sent = socket && socket->connected() && socket->emit(event, one_argument(std::move(payload)));
    };
    co_await on_strand(std::move(work));
    co_return *sent;
  }

  asio::awaitable<void> join(std::string socket_id, std::string room) override {
    std::function<void()> work = [this, id = std::move(socket_id), room = std::move(room)] {
      if (auto socket = nsp_.socket(id)) socket->join(room);
    };
    co_await on_strand(std::move(work));
  }

  asio::awaitable<void> leave(std::string socket_id, std::string room) override {
    std::function<void()> work = [this, id = std::move(socket_id), room = std::move(room)] {
      if (auto socket = nsp_.socket(id)) socket->leave(room);
    };
    co_await on_strand(std::move(work));
  }

  asio::awaitable<void> room_join(std::string members_of, std::string room) override {
    std::function<void()> work = [this, from = std::move(members_of), room = std::move(room)]() mutable {
      nsp_.to(std::move(from)).join(room);
    };
    co_await on_strand(std::move(work));
  }

  asio::awaitable<void> room_leave(std::string members_of, std::string room) override {
    std::function<void()> work = [this, from = std::move(members_of), room = std::move(room)]() mutable {
      nsp_.to(std::move(from)).leave(room);
    };
    co_await on_strand(std::move(work));
  }

  asio::awaitable<std::size_t> room_size(std::string room) override {
    auto size = std::make_shared<std::size_t>(0);
    std::function<void()> work = [this, size, room = std::move(room)] { *size = nsp_.room_size(room); };
    co_await on_strand(std::move(work));
    co_return *size;
  }

  asio::awaitable<bool> connected(std::string socket_id) override {
    auto live = std::make_shared<bool>(false);
    std::function<void()> work = [this, live, id = std::move(socket_id)] {
      auto socket = nsp_.socket(id);
      *live = socket && socket->connected();
    };
    co_await on_strand(std::move(work));
    co_return *live;
  }

  asio::awaitable<void> disconnect_all() override {
    // Each page gets the namespace's disconnect packet, behind whatever was
    // emitted to it before, so it sees a server disconnect rather than a
    // lost transport; then its connection closes once that has gone out.
    std::function<void()> work = [this] { server_.close(); };
    co_await on_strand(std::move(work));
  }

 private:
  // Runs `work` on the strand and resumes once it has run. `work` owns
  // everything it touches: an aborted caller leaves before it runs.
  asio::awaitable<void> on_strand(std::function<void()> work) {
    auto keep = owner_.lock();
    if (!keep) co_return;  // the server has gone: nothing left to reach
    auto wake = std::make_shared<rt::Wake>();
    strand_.post([keep = std::move(keep), work = std::move(work), wake] {
      work();
      wake->notify();
    });
    co_await wake->wait(asio::use_awaitable);
  }

  // Relays queued on the strand before their caller waits for them to run.
  static constexpr int kRelaysAhead = 4;

  std::weak_ptr<void> owner_;  // the endpoint: strand and server live as long as it does
  net::Strand& strand_;
  sio::Server& server_;
  sio::Namespace& nsp_;
  std::atomic<int> queued_relays_{0};
};

}  // namespace

std::shared_ptr<PageIo> make_socket_page_io(std::weak_ptr<void> owner, net::Strand& strand, sio::Server& server) {
  return std::make_shared<SocketPageIo>(std::move(owner), strand, server);
}

}  // namespace cv::overlay::host
