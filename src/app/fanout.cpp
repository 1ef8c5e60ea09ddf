/*
 * Passes one event to its takers and settles who they are before anything is sent, because the
 * event is moved or copied depending on that. Host lines gather in core.host_batch until
 * flush_host_batch writes or queues them. Events entering through fan_out_forwarded skip that
 * batch and the gift relay; the host hears of them here only when there is no taker.
 */
#include "app/fanout.h"

#include "app/host_io.h"
#include "common/clock.h"
#include "common/json_reader.h"
#include "common/lenient_json.h"
#include "common/text.h"

namespace cv {
namespace {

// How a drop report names live events from the studio.
constexpr std::string_view kLiveEvent = "live event";

// The id and time are made per call, so they exist only in the forwarder's copy; the overlay's has
// neither.
ForwardedEvent forwarded(std::string event_type, Json data) {
  return ForwardedEvent{std::move(event_type), uuid_v4(), std::move(data), now_ms()};
}

}  // namespace

std::optional<GiftFiring> gift_firing(const LiveEvent& event) {
  if (event.name != "gift") return std::nullopt;
  const Json& data = event.data;
  auto gift_type = lenient::to_i64(lenient::member(data, "giftType"), lenient::Int::Live);
  // Type 1 fires only on the event whose repeatEnd is truthy, so earlier events of a streak return
  // nothing. Other types skip this test.
  if (gift_type == 1 && !lenient::truthy(lenient::member(data, "repeatEnd"), lenient::Truth::GiftFlag)) {
    return std::nullopt;
  }
  auto gift_id = lenient::to_i64(lenient::member(data, "giftId"), lenient::Int::Live);
  // Checked before the cast to unsigned, where -1 would become 18446744073709551615.
  if (!gift_id || *gift_id < 0) return std::nullopt;
  std::string viewer = "a viewer";
  if (const Json* unique_id = lenient::member(data, "uniqueId");
      unique_id && unique_id->is_string() && !unique_id->get_ref<const std::string&>().empty()) {
    viewer = unique_id->get<std::string>();
  }
  return GiftFiring{static_cast<std::uint64_t>(*gift_id), std::move(viewer)};
}

boost::asio::awaitable<void> fan_out(CoreState& core, LiveEvent event) {
  auto firing = gift_firing(event);
  // An unbound gift is forgotten here, so it does not force a flush below.
  if (firing && !core.relay.binds_gift(firing->gift_id)) firing.reset();
  // A chat with this flag stops at the host, even with an overlay and a forwarder present.
  const bool self_composed = event.name == "chat" && lenient::flag(event.data, "_selfComposed");
  const bool passes_on = !self_composed && (core.overlay_events || core.forwarder);
  // The host's copy is the only one when nothing else takes the event.
  SidecarMessage to_host = passes_on ? report::TiktokEvent{event.name, event.data}
                                     : report::TiktokEvent{std::move(event.name), std::move(event.data)};
  core.host_batch.push_back(std::move(to_host));
  // What the event sets off elsewhere can reach the host by another way;
  // its own line must be out first.
  if (firing || passes_on) co_await flush_host_batch(core);
  if (firing) core.relay.fire_gift(firing->gift_id, std::move(firing->viewer));
  // Without passes_on, the name and data were already moved into the host's line, so nothing below
  // may read the event.
  if (!passes_on) co_return;
  if (core.overlay_events) {
    // Copied because the forwarder's branch moves from the original.
    LiveEvent copy = event;
    core.overlay_events->offer(std::move(copy), kLiveEvent);
  }
  if (core.forwarder) {
    ForwarderCommand command = fwd_cmd::Event{forwarded(std::move(event.name), std::move(event.data))};
    core.forwarder->offer(std::move(command), kLiveEvent);
  }
}

boost::asio::awaitable<void> flush_host_batch(CoreState& core) {
  if (core.host_batch.empty()) co_return;
  if (!core.host_output || !core.host_output->write_now(core.host_batch, core.out)) {
    // write_now only reads the batch, so after a refusal each message is still whole and can be
    // moved out. Nothing may be added to the batch while this loop is suspended, as growth would
    // invalidate its iterators.
    for (auto& message : core.host_batch) co_await to_host(core, std::move(message));
  } else {
    // Taken apart from the leaves up, which the JSON value's own destructor
    // does with an allocation of its own.
    for (auto& message : core.host_batch) {
      if (auto* event = std::get_if<report::TiktokEvent>(&message)) json::release(event->data);
    }
  }
  core.host_batch.clear();
}

boost::asio::awaitable<void> fan_out_forwarded(CoreState& core, std::string event_type, Json data) {
  if (!core.overlay_events && !core.forwarder) {
    SidecarMessage error = report::Error{"forward_event before configure; dropped"};
    co_await to_host(core, std::move(error));
    co_return;
  }
  if (core.overlay_events) {
    LiveEvent event{event_type, data};
    core.overlay_events->offer(std::move(event), "forward_event");
  }
  if (core.forwarder) {
    ForwarderCommand command = fwd_cmd::Event{forwarded(std::move(event_type), std::move(data))};
    core.forwarder->offer(std::move(command), "forward_event");
  }
}

}  // namespace cv
