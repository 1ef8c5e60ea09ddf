// Collects what studio code hands to the core, as the lines the service would
// write: live events as "tiktok_event", reports as themselves.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "host/sidecar_message.h"
#include "studio/studio_sinks.h"

namespace cv::test {

class Recorder {
 public:
  LiveSink live_sink() {
    return [this](LiveEvent e) -> boost::asio::awaitable<bool> {
      add(serialize(report::TiktokEvent{e.name, e.data}));
      return answer(live_open_);
    };
  }
  ReportSink report_sink() {
    return [this](SidecarMessage m) -> boost::asio::awaitable<void> {
      add(serialize(m));
      return done();
    };
  }
  void add(std::string line) {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }
  // The core's live-event channel went away.
  void close_live() { live_open_ = false; }

 private:
  // The sinks are plain lambdas returning these: g++ 12 mishandles by-value
  // class parameters of coroutine lambdas.
  static boost::asio::awaitable<bool> answer(bool open) { co_return open; }
  static boost::asio::awaitable<void> done() { co_return; }

  std::mutex mutex_;
  std::vector<std::string> lines_;
  bool live_open_ = true;
};

}  // namespace cv::test
