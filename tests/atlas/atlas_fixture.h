// A collector with an injected stopwatch and sample ids, and short ways to
// feed it frames and read its reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "atlas/collector.h"
#include "common/json.h"
#include "common/json_reader.h"

namespace cv::atlas::test {

inline Json parse(std::string_view text) {
  auto v = json::parse(text);
  if (!v) throw std::runtime_error("bad test JSON");
  return *v;
}

inline Json frame(std::string method, Json payload) {
  return Json{{"method", method}, {"type", method}, {"payload", std::move(payload)}};
}

class AtlasFixture : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kT0 = 1'700'000'000'000;

  AtlasFixture()
      : collector_(AtlasEnv{[this] { return clock_ms_ += step_ms_; },
                            [this] {
                              char buf[33];
                              std::snprintf(buf, sizeof buf, "%08x%024x", ++uuids_, 0);
                              return std::string(buf);
                            }}) {}

  // Front end and observation, as the connector does them; true when admitted.
  bool observe(const Json& f, std::uint64_t now) {
    auto ticket = collector_.observe_frame(f, now);
    if (!ticket) return false;
    collector_.record_observation(*ticket, f);
    return true;
  }

  Json report(std::uint64_t now) {
    auto r = collector_.report_now(now);
    if (!r) {
      ADD_FAILURE() << "no report";
      return Json::object();
    }
    return *r;
  }

  std::vector<std::string> offered_ids(const Json& r) {
    std::vector<std::string> ids;
    if (r.contains("offers")) {
      for (const Json& o : r["offers"]) ids.push_back(o["id"]);
    }
    return ids;
  }

  AtlasCollector collector_;
  double clock_ms_ = 0;
  // Observation time each observation costs, as the stopwatch sees it.
  double step_ms_ = 0;
  unsigned uuids_ = 0;
};

}  // namespace cv::atlas::test
