#include "studio/native_probe.h"

#include "common/lenient_json.h"
#include "studio/frame_normalizer.h"
#include "studio/page_scripts.h"

namespace cv {

namespace {

constexpr std::int64_t kFreshAgeMs = 120000;

std::optional<std::int64_t> integer(const Json& o, std::string_view key) {
  return lenient::to_i64(lenient::member(o, key), lenient::Int::Exact);
}

}  // namespace

bool native_feed_usable(const Json& reply) {
  if (!reply.is_object()) return false;
  auto feed = reply.find("feed");
  if (feed == reply.end() || !feed->is_boolean() || !feed->get<bool>()) return false;
  auto rows = integer(reply, "rows");
  auto age = integer(reply, "age");
  return rows && *rows > 0 && age && *age >= 0 && *age < kFreshAgeMs;
}

Awaitable<report::NativeProbe> probe_native(std::uint64_t id) {
  report::NativeProbe out;
  out.id = id;
  auto targets = co_await find_page_target();
  if (!targets) co_return out;
  const auto script = native_probe_script();
  for (const auto& url : *targets) {
    auto session = co_await cdp_ws_connect(url);
    if (!session) continue;
    auto reply = co_await cdp_evaluate(*session, script);
    if (!reply) continue;
    if (native_feed_usable(*reply)) out.available = true;
    if (!out.room_id && reply->is_object()) {
      auto rid = reply->find("rid");
      if (rid != reply->end() && rid->is_string() && studio_room_id_valid(rid->get_ref<const std::string&>())) {
        out.room_id = rid->get<std::string>();
      }
    }
    if (out.available && out.room_id) break;
  }
  co_return out;
}

}  // namespace cv
