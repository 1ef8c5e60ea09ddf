#include "app/fanout.h"

#include <charconv>
#include <limits>

#include "common/clock.h"
#include "common/json_helpers.h"
#include "common/text.h"

namespace cv {
namespace {

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

ForwardedEvent forwarded(std::string event_type, Json data) {
  return ForwardedEvent{std::move(event_type), uuid_v4(), std::move(data), now_ms()};
}

}  // namespace

std::optional<std::int64_t> json_as_i64(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto u = value->get<std::uint64_t>();
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    return u > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) return saturating_i64(value->get<double>());
  if (value->is_string()) {
    std::string_view s = value->get_ref<const std::string&>();
    // Trimmed of white space; an optional sign, then digits only.
    s = trim_unicode(s);
    if (!s.empty() && s.front() == '+') {
      s.remove_prefix(1);
      if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
    }
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

bool json_truthy(const Json* value) {
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>() != 0;
  if (value->is_number_unsigned()) {
    auto u = value->get<std::uint64_t>();
    return u != 0 && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  if (value->is_string()) {
    const auto& s = value->get_ref<const std::string&>();
    if (s == "1") return true;
    if (s.size() != 4) return false;
    const char* t = "true";
    for (std::size_t i = 0; i < 4; ++i) {
      char c = s[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != t[i]) return false;
    }
    return true;
  }
  return false;
}

std::optional<GiftFiring> gift_firing(const LiveEvent& event) {
  if (event.name != "gift") return std::nullopt;
  const Json& data = event.data;
  auto gift_type = json_as_i64(member(data, "giftType"));
  if (gift_type == 1 && !json_truthy(member(data, "repeatEnd"))) return std::nullopt;
  auto gift_id = json_as_i64(member(data, "giftId"));
  if (!gift_id || *gift_id < 0) return std::nullopt;
  std::string viewer = "a viewer";
  if (const Json* unique_id = member(data, "uniqueId");
      unique_id && unique_id->is_string() && !unique_id->get_ref<const std::string&>().empty()) {
    viewer = unique_id->get<std::string>();
  }
  return GiftFiring{static_cast<std::uint64_t>(*gift_id), std::move(viewer)};
}

boost::asio::awaitable<void> fan_out(CoreState& core, LiveEvent event) {
  SidecarMessage to_host = report::TiktokEvent{event.name, event.data};
  co_await core.out.send(std::move(to_host));
  if (auto firing = gift_firing(event)) core.relay.fire_gift(firing->gift_id, std::move(firing->viewer));
  if (event.name == "chat") {
    const Json* self = member(event.data, "_selfComposed");
    if (self && self->is_boolean() && self->get<bool>()) co_return;
  }
  if (core.overlay_events) {
    LiveEvent copy = event;
    co_await core.overlay_events->send(std::move(copy));
  }
  if (core.forwarder) {
    ForwarderCommand command = fwd_cmd::Event{forwarded(std::move(event.name), std::move(event.data))};
    co_await core.forwarder->send(std::move(command));
  }
}

boost::asio::awaitable<void> fan_out_forwarded(CoreState& core, std::string event_type, Json data) {
  if (!core.overlay_events && !core.forwarder) {
    SidecarMessage error = report::Error{"forward_event before configure; dropped"};
    co_await core.out.send(std::move(error));
    co_return;
  }
  if (core.overlay_events) {
    LiveEvent event{event_type, data};
    co_await core.overlay_events->send(std::move(event));
  }
  if (core.forwarder) {
    ForwarderCommand command = fwd_cmd::Event{forwarded(std::move(event_type), std::move(data))};
    co_await core.forwarder->send(std::move(command));
  }
}

}  // namespace cv
