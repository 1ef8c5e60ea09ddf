// A PageIo that does its work on a thread of its own, as the socket strand
// does in the service: every call hops there and the caller resumes on the
// game strand once it has run. Under ThreadSanitizer this checks the one
// hand-off between the two. The recording PageIo behind it keeps what the
// pages got, for the test to read.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "host_fixture.h"
#include "runtime/wake.h"

namespace cv::overlay::game::test {

// Puts an io_context with a single thread of its own between the caller and the recording PageIo.
// An awaitable call packs its arguments and the matching inner call into a function and hands it
// to `hop`, which spawns it on that context and waits on a wake until it has ended. Calls with a
// result bring it back in a shared value, while `emit_socket` and `post` queue their work and
// return at once. The wait sites are not passed on to the inner calls.
class ThreadedPageIo final : public PageIo {
 public:
  // `net_` is built before the work guard that takes its executor, and the guard before the
  // thread, so `run()` finds work from the start and does not return while the queue is empty.
  explicit ThreadedPageIo(std::shared_ptr<RecordingPageIo> inner)
      : inner_(std::move(inner)), work_(net_.get_executor()), thread_([this] { net_.run(); }) {}
  // Has to run on another thread than the pages' own, since a thread cannot join itself.
  ~ThreadedPageIo() override {
    work_.reset();
    // `stop()` does not drain the queue: what was posted and has not started stays unrun and is
    // destroyed with `net_`.
    net_.stop();
    // The thread is inside `net_.run()`, so it must have left before the members are destroyed;
    // destroying a thread that is still joinable would also terminate the program.
    thread_.join();
  }

  // Runs `fn` on the pages' thread, not waiting for it.
  void post(std::function<void()> fn) { asio::post(net_, std::move(fn)); }

  asio::awaitable<void> emit_room(std::string room, std::string event, Json payload, WaitSite) override {
    // The arguments are moved into the closure, as the inner call is made later and on the other
    // thread. The closure then moves them out again, hence `mutable`, so each such function is
    // good for one call.
    std::function<asio::awaitable<void>()> work = [this, room = std::move(room), event = std::move(event),
                                                   payload = std::move(payload)]() mutable {
      return inner_->emit_room(std::move(room), std::move(event), std::move(payload));
    };
    co_await hop(std::move(work));
  }
  asio::awaitable<void> emit_room_except(std::string room, std::string except, std::string event,
                                         Json payload, WaitSite) override {
    std::function<asio::awaitable<void>()> work = [this, room = std::move(room), except = std::move(except),
                                                   event = std::move(event), payload = std::move(payload)]() mutable {
      return inner_->emit_room_except(std::move(room), std::move(except), std::move(event), std::move(payload));
    };
    co_await hop(std::move(work));
  }
  asio::awaitable<void> emit_all(std::string event, Json payload, WaitSite) override {
    std::function<asio::awaitable<void>()> work = [this, event = std::move(event), payload = std::move(payload)]() mutable {
      return inner_->emit_all(std::move(event), std::move(payload));
    };
    co_await hop(std::move(work));
  }
  asio::awaitable<void> emit_all_except_room(std::string except_room, std::string event, Json payload,
                                             WaitSite) override {
    std::function<asio::awaitable<void>()> work = [this, room = std::move(except_room), event = std::move(event),
                                                   payload = std::move(payload)]() mutable {
      return inner_->emit_all_except_room(std::move(room), std::move(event), std::move(payload));
    };
    co_await hop(std::move(work));
  }
  asio::awaitable<void> emit_batch(PageSends sends, WaitSite) override {
    std::function<asio::awaitable<void>()> work = [this, sends = std::move(sends)]() mutable {
      return inner_->emit_batch(std::move(sends));
    };
    co_await hop(std::move(work));
  }
  // Nobody waits for this one, so the handler holds its own share of the recorder instead of going
  // through `this`.
  void emit_socket(std::string id, std::string event, Json payload) override {
    post([inner = inner_, id = std::move(id), event = std::move(event), payload = std::move(payload)]() mutable {
      inner->emit_socket(std::move(id), std::move(event), std::move(payload));
    });
  }
  asio::awaitable<bool> emit_socket_checked(std::string id, std::string event, Json payload, WaitSite) override {
    // Shared between this frame and the closure: if the caller is aborted, the pages' thread still
    // has a place to write to.
    auto sent = std::make_shared<bool>(false);
    // Unlike the plain forwards, this closure is a coroutine itself and uses its captures after it
    // has suspended, so the closure must live until it ends; the body in `hop` holds it that long.
    std::function<asio::awaitable<void>()> work = [this, sent, id = std::move(id), event = std::move(event),
                                                   payload = std::move(payload)]() mutable -> asio::awaitable<void> {
      *sent = co_await inner_->emit_socket_checked(std::move(id), std::move(event), std::move(payload));
    };
    co_await hop(std::move(work));
    // Read after `hop` has returned, which comes after the write in `work`.
    co_return *sent;
  }
  asio::awaitable<void> join(std::string id, std::string room, WaitSite) override {
    std::function<asio::awaitable<void>()> work = [this, id = std::move(id), room = std::move(room)]() mutable {
      return inner_->join(std::move(id), std::move(room));
    };
    co_await hop(std::move(work));
  }
  asio::awaitable<void> leave(std::string id, std::string room, WaitSite) override {
    std::function<asio::awaitable<void>()> work = [this, id = std::move(id), room = std::move(room)]() mutable {
      return inner_->leave(std::move(id), std::move(room));
    };
    co_await hop(std::move(work));
  }
  asio::awaitable<void> room_join(std::string members_of, std::string room, WaitSite) override {
    std::function<asio::awaitable<void>()> work = [this, from = std::move(members_of), room = std::move(room)]() mutable {
      return inner_->room_join(std::move(from), std::move(room));
    };
    co_await hop(std::move(work));
  }
  asio::awaitable<void> room_leave(std::string members_of, std::string room, WaitSite) override {
    std::function<asio::awaitable<void>()> work = [this, from = std::move(members_of), room = std::move(room)]() mutable {
      return inner_->room_leave(std::move(from), std::move(room));
    };
    co_await hop(std::move(work));
  }
  asio::awaitable<std::size_t> room_size(std::string room, WaitSite) override {
    // Carried back the same way as the flag in `emit_socket_checked`.
    auto size = std::make_shared<std::size_t>(0);
    std::function<asio::awaitable<void>()> work = [this, size, room = std::move(room)]() mutable -> asio::awaitable<void> {
      *size = co_await inner_->room_size(std::move(room));
    };
    co_await hop(std::move(work));
    co_return *size;
  }
  asio::awaitable<bool> connected(std::string id, WaitSite) override {
    auto live = std::make_shared<bool>(false);
    std::function<asio::awaitable<void>()> work = [this, live, id = std::move(id)]() mutable -> asio::awaitable<void> {
      *live = co_await inner_->connected(std::move(id));
    };
    co_await hop(std::move(work));
    co_return *live;
  }
  asio::awaitable<void> disconnect_all(WaitSite) override {
    std::function<asio::awaitable<void>()> work = [this] { return inner_->disconnect_all(); };
    co_await hop(std::move(work));
  }

 private:
  // Runs `work` on the pages' thread and resumes once it has ended; `work`
  // owns what it touches, so an aborted caller may leave before it runs.
  asio::awaitable<void> hop(std::function<asio::awaitable<void>()> work) {
    // Owned by the waiting frame and the spawned body alike, so `notify()` has a live object even
    // when the waiter is already gone.
    auto wake = std::make_shared<rt::Wake>();
    auto body = [work = std::move(work), wake]() -> asio::awaitable<void> {
      co_await work();
      // Comes after the inner call has ended, not after it has started, so the caller goes on with
      // the emit or the join already recorded.
      wake->notify();
    };
    asio::co_spawn(net_, std::move(body), asio::detached);
    co_await wake->wait(asio::use_awaitable);
  }

  std::shared_ptr<RecordingPageIo> inner_;
  // Declared before `work_` and `thread_`, which both use it: members are built in this order and
  // destroyed in reverse.
  asio::io_context net_;
  // Keeps `run()` from returning between two calls, when nothing is queued.
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  // Last, so that the members its function uses exist when the thread starts.
  std::thread thread_;
};

}  // namespace cv::overlay::game::test
