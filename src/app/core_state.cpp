#include "app/core_state.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace cv {

boost::asio::awaitable<bool> to_host(CoreState& core, SidecarMessage message) {
  using namespace boost::asio::experimental::awaitable_operators;
  switch (core.out.try_send_keeping(message)) {
    case rt::TrySend::Sent: co_return true;
    case rt::TrySend::Closed: co_return false;  // counted by the channel
    case rt::TrySend::Full: break;
  }
  if (!core.ending) co_return co_await core.out.send(std::move(message));
  // The host is not reading: once the service is ending, what finds no
  // room is dropped rather than waited for.
  if (core.ending->given_up()) {
    ++core.unsent;
    co_return false;
  }
  auto send = core.out.send(std::move(message));
  auto ended = core.ending->wait();
  auto outcome = co_await (std::move(send) || std::move(ended));
  if (outcome.index() == 0) co_return std::get<0>(outcome);  // a refusal is counted by the channel
  ++core.unsent;
  co_return false;
}

}  // namespace cv
