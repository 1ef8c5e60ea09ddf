/*
 * Builds both shapes from the same job, then adds the parameter, if any, as the last step.
 */
#include "relay/relay_job.h"

namespace cv::relay {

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
  // A param of 5 without a param_id becomes "value": 5.
  if (!job.param.is_null()) body[job.param_id.value_or("value")] = job.param;
  return body;
}

}  // namespace cv::relay
