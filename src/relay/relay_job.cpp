#include "relay/relay_job.h"

#include <atomic>

namespace cv::relay {

namespace {
std::atomic<std::uint64_t> g_next_request_id{1};
}  // namespace

std::uint64_t next_request_id() { return g_next_request_id.fetch_add(1, std::memory_order_relaxed); }

Json build_relay_request(const RelayJob& job, const std::string& protocol) {
  Json body = Json::object();
  if (protocol == "tcp") {
    body["type"] = "effect";
    body["requestId"] = job.request_id;
    body["effectId"] = job.effect_id;
    body["username"] = job.username;
  } else {
    body["Action"] = job.effect_id;
  }
  if (!job.param.is_null()) body[job.param_id.value_or("value")] = job.param;
  return body;
}

namespace test_hooks {
void reset_request_ids() { g_next_request_id.store(1); }
}  // namespace test_hooks

}  // namespace cv::relay
