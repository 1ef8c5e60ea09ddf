// The explored cloud: how the host answers the game host's cloud requests in
// an explored run. Each request's wait is a point of the explorer ("cloud
// <op>"); once past it, the answer of its op comes a short while later on the
// virtual clock, or, for an op answered with nothing, the request's own limit
// ends the wait. The catalogue's cloud actions answer, refuse or time out
// whatever waits at the moment they run.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace cv::overlay::game::explore {

struct CloudAnswer {
  bool ok = true;
  Json data;
};

struct ExploreCloud {
  // By op; an op not listed gets its usual answer (`usual_cloud_answer`), an
  // op listed with nothing is never answered.
  std::map<std::string, std::optional<CloudAnswer>> answers;
  std::chrono::milliseconds reply_after{20};
  std::vector<std::string> asked;  // the ops of the requests that waited, in order

  std::optional<CloudAnswer> answer_for(const std::string& op) const {
    auto it = answers.find(op);
    return it != answers.end() ? it->second : usual_cloud_answer(op);
  }

  // What the cloud says to each op when all is well.
  static CloudAnswer usual_cloud_answer(const std::string& op) {
    if (op == "getReputation") {
      return {true, Json{{"score", 7}, {"tier", "TRUSTED"}, {"totalVouches", 3}, {"uniqueVouchers", 2},
                         {"vouchBadgesEnabled", true}}};
    }
    if (op == "getPresetSettings") return {true, Json{{"settings", {{"countdownSeconds", 15}}}, {"customization", nullptr}}};
    if (op == "getVouchCounts") return {true, Json{{"totalVouches", 4}}};
    if (op == "processChatVouch") return {true, Json{{"ok", true}, {"counts", Json::object()}}};
    if (op == "notifyMatchEnd") {
      return {true, Json{{"ok", true}, {"eligible", true}, {"proofCode", "P-1"}, {"coinMatchCard", {{"id", "card"}}}}};
    }
    return {true, Json::object()};
  }
};

}  // namespace cv::overlay::game::explore
