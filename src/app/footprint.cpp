#include "app/footprint.h"

#include <optional>
#include <string>
#include <variant>

namespace cv {
namespace {

// Deeper than any value the reader builds; past it a node counts alone.
constexpr int kMaxDepth = 256;

std::size_t text(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

std::size_t walk(const Json& value, int depth) {
  std::size_t n = sizeof(Json);
  if (depth > kMaxDepth) return n;
  switch (value.type()) {
    case Json::value_t::string: return n + sizeof(std::string) + text(value.get_ref<const std::string&>());
    case Json::value_t::array:
      for (const auto& item : value) n += walk(item, depth + 1);
      return n + sizeof(Json::array_t);
    case Json::value_t::object:
      for (auto it = value.begin(); it != value.end(); ++it) {
        n += sizeof(std::string) + text(it.key()) + walk(it.value(), depth + 1);
      }
      return n + sizeof(Json::object_t);
    case Json::value_t::binary: return n + value.get_binary().size();
    default: return n;
  }
}

// The members that can be large, by name, whichever record holds them.
template <typename R>
std::size_t members(const R& r) {
  std::size_t n = sizeof(R);
  auto add = [&n](const auto& member) {
    using M = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<M, Json>) n += walk(member, 0);
    if constexpr (std::is_same_v<M, std::string>) n += text(member);
  };
  if constexpr (requires { r.data; }) add(r.data);
  if constexpr (requires { r.args; }) add(r.args);
  if constexpr (requires { r.report; }) add(r.report);
  if constexpr (requires { r.message; }) add(r.message);
  if constexpr (requires { r.channel; }) add(r.channel);
  if constexpr (requires { r.method; }) add(r.method);
  if constexpr (requires { r.name; }) add(r.name);
  if constexpr (requires { r.event; }) add(r.event);
  if constexpr (requires { r.event.event_type; }) n += walk(r.event.data, 0) + text(r.event.event_type);
  return n;
}

}  // namespace

std::size_t footprint(const Json& value) { return walk(value, 0); }

std::size_t footprint(const SidecarMessage& message) {
  return std::visit([](const auto& r) { return members(r); }, message);
}

std::size_t footprint(const ForwarderCommand& command) {
  return std::visit([](const auto& r) { return members(r); }, command);
}

std::size_t footprint(const OverlayCommand& command) {
  return std::visit([](const auto& r) { return members(r); }, command);
}

std::size_t footprint(const LiveEvent& event) { return members(event); }

}  // namespace cv
