#include "overlay/game_host/socket_page_io.h"

#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "net/send_batch.h"
#include "runtime/wake.h"

namespace cv::overlay::game {
namespace {

namespace asio = boost::asio;

using engineio::Delivery;

Json one_argument(Json payload) {
  Json args = Json::array();
  args.push_back(std::move(payload));
  return args;
}

class SocketPageIo final : public PageIo {
 public:
  SocketPageIo(std::weak_ptr<void> owner, net::Strand& strand, sio::Server& server,
               std::shared_ptr<MissedRelays> missed)
      : owner_(std::move(owner)), strand_(strand), server_(server), nsp_(server.of("/")), missed_(std::move(missed)) {}

  asio::awaitable<void> emit_room(std::string room, std::string event, Json payload, WaitSite) override {
    std::function<void()> work = [this, room = std::move(room), event = std::move(event), payload = std::move(payload)]() mutable {
      nsp_.to(std::move(room)).delivery(Delivery::Must).emit(event, one_argument(std::move(payload)));
    };
    co_await ahead(std::move(work));
  }

  asio::awaitable<void> emit_room_except(std::string room, std::string except_socket, std::string event,
                                         Json payload, WaitSite) override {
    std::function<void()> work = [this, room = std::move(room), except = std::move(except_socket), event = std::move(event),
                        payload = std::move(payload)]() mutable {
      nsp_.to(std::move(room))
          .except_socket(std::move(except))
          .delivery(Delivery::Droppable)
          .on_missed([missed = missed_](const sio::Socket& page) { missed->add(page.id()); })
          .emit(event, one_argument(std::move(payload)));
    };
    co_await ahead(std::move(work));
  }

  asio::awaitable<void> emit_all(std::string event, Json payload, WaitSite) override {
    std::function<void()> work = [this, event = std::move(event), payload = std::move(payload)]() mutable {
      nsp_.all().delivery(Delivery::Must).emit(event, one_argument(std::move(payload)));
    };
    co_await ahead(std::move(work));
  }

  asio::awaitable<void> emit_all_except_room(std::string except_room, std::string event, Json payload,
                                             WaitSite) override {
    std::function<void()> work = [this, room = std::move(except_room), event = std::move(event),
                                  payload = std::move(payload)]() mutable {
      nsp_.except(std::move(room)).emit(event, one_argument(std::move(payload)));
    };
    co_await ahead(std::move(work));
  }

  asio::awaitable<void> emit_batch(PageSends sends, WaitSite) override {
    if (sends.empty()) co_return;
    std::vector<std::function<void()>> works;
    works.reserve(sends.size());
    for (PageSend& send : sends) {
      works.emplace_back([this, send = std::move(send)]() mutable {
        sio::Broadcast targets = send.room ? nsp_.to(std::move(*send.room)) : nsp_.all();
        targets.delivery(Delivery::Must);
        if (send.written) {
          targets.emit_written(send.event, *send.written);
        } else {
          targets.emit(send.event, one_argument(std::move(send.payload)));
        }
      });
    }
    co_await ahead(works);
  }

  void emit_socket(std::string socket_id, std::string event, Json payload) override {
    enqueue([this, id = std::move(socket_id), event = std::move(event), payload = std::move(payload)]() mutable {
      if (auto socket = nsp_.socket(id)) socket->emit(event, one_argument(std::move(payload)), Delivery::Must);
    });
  }

  asio::awaitable<bool> emit_socket_checked(std::string socket_id, std::string event, Json payload, WaitSite) override {
    auto sent = std::make_shared<bool>(false);
    std::function<void()> work = [this, sent, id = std::move(socket_id), event = std::move(event),
                        payload = std::move(payload)]() mutable {
      auto socket = nsp_.socket(id);
      *sent = socket && socket->connected() && socket->emit(event, one_argument(std::move(payload)), Delivery::Must);
    };
    co_await on_strand(std::move(work));
    co_return *sent;
  }

  asio::awaitable<void> join(std::string socket_id, std::string room, WaitSite) override {
    std::function<void()> work = [this, id = std::move(socket_id), room = std::move(room)] {
      if (auto socket = nsp_.socket(id)) socket->join(room);
    };
    co_await on_strand(std::move(work));
  }

  asio::awaitable<void> leave(std::string socket_id, std::string room, WaitSite) override {
    std::function<void()> work = [this, id = std::move(socket_id), room = std::move(room)] {
      if (auto socket = nsp_.socket(id)) socket->leave(room);
    };
    co_await on_strand(std::move(work));
  }

  asio::awaitable<void> room_join(std::string members_of, std::string room, WaitSite) override {
    std::function<void()> work = [this, from = std::move(members_of), room = std::move(room)]() mutable {
      nsp_.to(std::move(from)).join(room);
    };
    co_await on_strand(std::move(work));
  }

  asio::awaitable<void> room_leave(std::string members_of, std::string room, WaitSite) override {
    std::function<void()> work = [this, from = std::move(members_of), room = std::move(room)]() mutable {
      nsp_.to(std::move(from)).leave(room);
    };
    co_await on_strand(std::move(work));
  }

  asio::awaitable<std::size_t> room_size(std::string room, WaitSite) override {
    auto size = std::make_shared<std::size_t>(0);
    std::function<void()> work = [this, size, room = std::move(room)] { *size = nsp_.room_size(room); };
    co_await on_strand(std::move(work));
    co_return *size;
  }

  asio::awaitable<bool> connected(std::string socket_id, WaitSite) override {
    auto live = std::make_shared<bool>(false);
    std::function<void()> work = [this, live, id = std::move(socket_id)] {
      auto socket = nsp_.socket(id);
      *live = socket && socket->connected();
    };
    co_await on_strand(std::move(work));
    co_return *live;
  }

  asio::awaitable<std::size_t> pages_out(WaitSite) override {
    auto bytes = std::make_shared<std::size_t>(0);
    std::function<void()> work = [this, bytes] { *bytes = server_.buffered_total()->load(); };
    co_await on_strand(std::move(work));
    co_return *bytes;
  }

  asio::awaitable<void> disconnect_all(WaitSite) override {
    // Each page gets the namespace's disconnect packet, behind whatever was
    // emitted to it before, so it sees a server disconnect rather than a
    // lost transport; then its connection closes once that has gone out.
    std::function<void()> work = [this] { server_.close(); };
    co_await on_strand(std::move(work));
  }

 private:
  // Queues `works`, in order, behind everything handed over before. The
  // strand runs what has queued up in one turn, which starts once the
  // caller's handler on the game strand has returned (the game strand takes
  // every live event that is waiting in one handler), so the emits of one
  // burst of live events reach each socket together and go out in one
  // write; and queueing costs the caller no round trip through threads busy
  // with the sends. Returns how much is queued, `works` included; 0 when the
  // server has gone.
  std::size_t enqueue(std::span<std::function<void()>> works) {
    auto keep = owner_.lock();
    if (!keep) return 0;
    bool start = false;
    std::size_t queued = 0;
    {
      std::lock_guard lock(mu_);
      for (auto& work : works) queue_.push_back(std::move(work));
      queued_ += works.size();
      queued = queued_;
      start = !std::exchange(draining_, true);
    }
    // A drain that is posted or running holds the server and takes it.
    if (start) strand_.defer([this, keep = std::move(keep)] { drain(); });
    return queued;
  }

  // Strand.
  void drain() {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) {
          draining_ = false;
          return;
        }
        // Both vectors keep their capacity: a burst queues without allocating.
        std::swap(queue_, running_);
      }
      {
        // The sockets this work writes to go to the writers once it has
        // all run: a page gets the frames of every emit here in one write,
        // not one write per emit that happened to find its writer idle.
        net::SendBatch batch(net::SendBatch::Kind::WholeTurn);
        for (auto& work : running_) work();
      }
      const std::size_t ran = running_.size();
      running_.clear();
      std::lock_guard lock(mu_);
      queued_ -= ran;
    }
  }

  std::size_t enqueue(std::function<void()> work) { return enqueue(std::span(&work, 1)); }

  // Emits: the caller goes on at once while fewer than kEmitsAhead are
  // queued, and otherwise once the strand has run what was queued before,
  // so the host never runs far ahead of the sockets. The caller keeps
  // `works` alive until this returns.
  asio::awaitable<void> ahead(std::span<std::function<void()>> works) {
    if (enqueue(works) >= kEmitsAhead) {
      std::function<void()> behind_them = [] {};
      co_await on_strand(std::move(behind_them));
    }
  }

  asio::awaitable<void> ahead(std::function<void()> work) { co_await ahead(std::span(&work, 1)); }

  // Runs `work` behind everything queued before and resumes once it has
  // run. `work` owns everything it touches: an aborted caller leaves before
  // it runs.
  asio::awaitable<void> on_strand(std::function<void()> work) {
    auto wake = std::make_shared<rt::Wake>();
    const std::size_t queued = enqueue([work = std::move(work), wake] {
      work();
      wake->notify();
    });
    if (queued == 0) co_return;  // the server has gone: nothing left to reach
    co_await wake->wait(asio::use_awaitable);
  }

  // Emits queued before their caller waits for the strand to run them.
  static constexpr std::size_t kEmitsAhead = 64;

  std::weak_ptr<void> owner_;  // the endpoint: strand and server live as long as it does
  net::Strand& strand_;
  sio::Server& server_;
  sio::Namespace& nsp_;
  const std::shared_ptr<MissedRelays> missed_;
  std::mutex mu_;
  std::vector<std::function<void()>> queue_;    // mu_: handed over, not yet taken by the strand
  std::size_t queued_ = 0;                      // mu_: handed over and not yet run
  bool draining_ = false;                       // mu_: a drain is posted or running
  std::vector<std::function<void()>> running_;  // strand: the batch being run
};

}  // namespace

std::shared_ptr<PageIo> make_socket_page_io(std::weak_ptr<void> owner, net::Strand& strand, sio::Server& server,
                                            std::shared_ptr<MissedRelays> missed) {
  return std::make_shared<SocketPageIo>(std::move(owner), strand, server, std::move(missed));
}

}  // namespace cv::overlay::game
