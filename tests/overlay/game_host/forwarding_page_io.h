// A PageIo that hands every call to the recording one: a test overrides
// only the calls whose timing it wants to control.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "host_fixture.h"

namespace cv::overlay::game::test {

// Passes each PageIo call on to a RecordingPageIo, so emits, room members and live sockets stay in
// one object whichever wrapper a test uses. The overrides return the inner awaitable instead of
// being coroutines, so a subclass can wait before or after the base call without changing what is
// recorded. HostFixture takes such a wrapper through its PageIoWrap argument and keeps the same
// recorder for reading the results.
class ForwardingPageIo : public PageIo {
 public:
  explicit ForwardingPageIo(std::shared_ptr<RecordingPageIo> inner) : inner_(std::move(inner)) {}

  // The caller's WaitSite is dropped; the inner call fills in its own default. Nothing is recorded
  // until the returned awaitable is awaited, and the moved strings live in the inner coroutine
  // until then.
  asio::awaitable<void> emit_room(std::string room, std::string event, Json payload, WaitSite) override {
    return inner_->emit_room(std::move(room), std::move(event), std::move(payload));
  }
  asio::awaitable<void> emit_room_except(std::string room, std::string except, std::string event,
                                         Json payload, WaitSite) override {
    return inner_->emit_room_except(std::move(room), std::move(except), std::move(event), std::move(payload));
  }
  asio::awaitable<void> emit_all(std::string event, Json payload, WaitSite) override {
    return inner_->emit_all(std::move(event), std::move(payload));
  }
  asio::awaitable<void> emit_all_except_room(std::string except_room, std::string event, Json payload,
                                             WaitSite) override {
    return inner_->emit_all_except_room(std::move(except_room), std::move(event), std::move(payload));
  }
  asio::awaitable<void> emit_batch(PageSends sends, WaitSite) override { return inner_->emit_batch(std::move(sends)); }
  // Records before it returns: with no awaitable, an override cannot suspend here.
  void emit_socket(std::string id, std::string event, Json payload) override {
    inner_->emit_socket(std::move(id), std::move(event), std::move(payload));
  }
  asio::awaitable<bool> emit_socket_checked(std::string id, std::string event, Json payload, WaitSite) override {
    return inner_->emit_socket_checked(std::move(id), std::move(event), std::move(payload));
  }
  asio::awaitable<void> join(std::string id, std::string room, WaitSite) override {
    return inner_->join(std::move(id), std::move(room));
  }
  asio::awaitable<void> leave(std::string id, std::string room, WaitSite) override {
    return inner_->leave(std::move(id), std::move(room));
  }
  asio::awaitable<void> room_join(std::string members_of, std::string room, WaitSite) override {
    return inner_->room_join(std::move(members_of), std::move(room));
  }
  asio::awaitable<void> room_leave(std::string members_of, std::string room, WaitSite) override {
    return inner_->room_leave(std::move(members_of), std::move(room));
  }
  asio::awaitable<std::size_t> room_size(std::string room, WaitSite) override {
    return inner_->room_size(std::move(room));
  }
  asio::awaitable<bool> connected(std::string id, WaitSite) override { return inner_->connected(std::move(id)); }
  asio::awaitable<void> disconnect_all(WaitSite) override { return inner_->disconnect_all(); }

 protected:
  // Typed as the recorder, not as PageIo, because the calls above rely on the WaitSite defaults
  // its overrides declare.
  std::shared_ptr<RecordingPageIo> inner_;
};

}  // namespace cv::overlay::game::test
