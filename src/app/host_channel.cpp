#include "app/host_channel.h"

#include <memory>

#include "app/footprint.h"

namespace cv {

namespace {

// What the byte bound never drops: answers, requests, tallies and state.
bool never_thinned(const SidecarMessage& message) { return !is_stream(message); }

}  // namespace

rt::ChannelPair<SidecarMessage> make_host_channel(HostChannelBounds bounds) {
  constexpr auto weigh = static_cast<std::size_t (*)(const SidecarMessage&)>(&footprint);
  return rt::make_channel<SidecarMessage>(
      bounds.lines, nullptr,
      rt::ByteBound<SidecarMessage>{bounds.bytes, weigh, &never_thinned, &message_type,
                                    std::make_shared<rt::ByteBudget>(bounds.path_bytes)});
}

}  // namespace cv
