// Finding the studio page that carries the room's live feed and installing the
// page script there, and doing it again when the feed session is lost.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "studio/devtools.h"
#include "studio/studio_sinks.h"

namespace cv {

// How good a probed page's feed looks; greater is better.
struct FeedCandidate {
  int level = 0;  // 1: the live-feed service is there; 0: only a feed
  bool fresh = false;
  std::uint64_t rows = 0;
};

// The candidate a probe reply describes, or nothing for a page without a feed.
std::optional<FeedCandidate> feed_candidate(const Json& probe_reply);
// Compares level, then freshness, then rows.
bool better_candidate(const FeedCandidate& a, const FeedCandidate& b);

// Failure texts of the attach, by the bridge-restart flag.
std::string listing_failure_text(bool restart_required, const std::string& listing_error);
std::string no_target_text(bool restart_required);
inline constexpr const char* kNoFeedText = "no feed (not broadcasting?)";

Awaitable<Result<DevToolsSession>> attach_studio_feed();

// Pause before each re-attach attempt; the first goes at once.
inline constexpr std::chrono::milliseconds kReattachPauses[] = {std::chrono::milliseconds(0),
                                                                std::chrono::milliseconds(2000),
                                                                std::chrono::milliseconds(5000)};
inline constexpr std::chrono::seconds kReattachLimit{20};

std::string reattached_log_text(const std::string& reason, int attempt);

// Up to three attaches within 20 seconds; logs the success through `report`.
Awaitable<std::optional<DevToolsSession>> reattach_feed_socket(std::string reason, ReportSink report);

}  // namespace cv
