// The studio connector: reads the live messages the page script reports over
// the feed session, keeps the feed alive, tracks whether the stream is live,
// and turns each message into live events for the core.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "studio/atlas_hook.h"
#include "studio/devtools.h"
#include "studio/frame_normalizer.h"
#include "studio/studio_sinks.h"

namespace cv {

// Time as the loop sees it; tests drive it by hand.
class ConnectorClock {
 public:
  virtual ~ConnectorClock() = default;
  virtual SteadyClock::time_point now() = 0;
  virtual std::uint64_t wall_ms() = 0;
  virtual Awaitable<void> sleep(std::chrono::milliseconds duration) = 0;
};

// The feed session and the studio as the loop uses them.
class FeedLink {
 public:
  virtual ~FeedLink() = default;
  virtual Awaitable<ReadOutcome> read(std::chrono::milliseconds max_wait) = 0;
  virtual Awaitable<Result<Json>> evaluate(std::string script) = 0;
  // A request whose reply nobody waits for; false when it could not be sent.
  virtual Awaitable<bool> send_unanswered(std::string method, Json params) = 0;
  // A fresh attach or a re-attach; on success the link reads from the new session.
  virtual Awaitable<bool> attach_fresh() = 0;
  virtual Awaitable<bool> reattach(std::string reason) = 0;
  virtual Awaitable<Result<std::string>> version_document() = 0;
};

// Error texts the loop ends with.
inline constexpr const char* kNoLiveEvents = "no live events (helper not broadcasting this stream)";
inline constexpr const char* kNotBroadcasting = "helper is not broadcasting this stream";
inline constexpr const char* kFeedClosedEarly =
    "feed closed before any events (helper not broadcasting this stream)";
inline constexpr const char* kReaderStarved = "reader starved";
std::string reattach_failed_text(const std::string& reason);
std::string connect_failed_text(const std::string& user_name, const std::string& failure);

struct StudioVersion {
  std::string studio;  // "unknown" when not found
  std::string bridge;
};
// Reads the endpoint's version document (or its fetch error).
StudioVersion studio_version_from(const Result<std::string>& version_document);

struct ConnectorDeps {
  FeedLink& feed;
  ConnectorClock& clock;
  FrameNormalizer& normalizer;
  AtlasHook& atlas;
  LiveSink live;
  ReportSink report;
};

// Runs until the feed ends in an orderly way (success) or fails (the text).
Awaitable<Result<bool>> run_studio_connector(std::string user_name, ConnectorDeps deps);

// The whole connector for one `connect`: attach, the loop, the closing atlas
// report and the failure report. Cancelling it stops it at its next wait.
Awaitable<void> connector_task(std::string user_name, LiveSink live, ReportSink report);

}  // namespace cv
