// Every bound of the atlas in one place: the observer must never slow the
// connector down or grow without bound, and these numbers are what ensure it.
// Lengths of texts (names, keys, cuts, size estimates, markers, tokens) count
// UTF-16 code units, the way the host's scripts count them, and a cut never
// splits a surrogate pair.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cv::atlas {

inline constexpr const char* kProducer = "sidecar/0.1.0";

// Collector maps.
inline constexpr std::size_t kMaxCreators = 99;
inline constexpr std::size_t kMaxFrameNames = 399;
inline constexpr std::size_t kMaxCreatorTypes = 400;
inline constexpr std::size_t kMaxTypes = 400;
inline constexpr std::size_t kMaxLayoutTypes = 400;
inline constexpr std::size_t kMaxSignatures = 48;
inline constexpr std::size_t kMaxBuckets = 1000;

// Admission: a token bucket per type and a time budget per second.
inline constexpr double kBucketTokens = 50.0;
inline constexpr double kBucketRefillPerSecond = 20.0;
inline constexpr double kTimeBudgetMsPerSecond = 8.0;

// The path walk.
inline constexpr std::uint32_t kVisitBudget = 20'000;
inline constexpr std::size_t kMaxObjectEntries = 512;
inline constexpr std::size_t kMaxArrayElements = 8;
inline constexpr std::uint32_t kMaxChildren = 256;
inline constexpr std::uint8_t kMaxWalkDepth = 7;  // children of deeper nodes are not walked
inline constexpr std::size_t kMaxTreeNodes = 1500;  // besides the root
inline constexpr std::uint64_t kMaxNodesPerRun = 150'000;
inline constexpr std::size_t kMaxPending = 1500;
inline constexpr std::size_t kMaxSnapshotIndexes = 600;
inline constexpr std::size_t kMaxRenderedPaths = 600;
inline constexpr std::size_t kMaxPathComponents = 64;
inline constexpr std::size_t kMaxKeyUnits = 48;
inline constexpr std::size_t kHexKeyMinUnits = 16;

// Samples and snapshots.
inline constexpr std::uint64_t kRefreshAgeMs = 86'400'000;
inline constexpr std::uint64_t kHourMs = 3'600'000;
inline constexpr std::uint32_t kSamplesPerTypeHour = 12;
inline constexpr std::uint32_t kSamplesPerMinute = 60;
inline constexpr std::size_t kSampleQueueCount = 16;
inline constexpr std::int64_t kSampleQueueBytes = 524'288;
inline constexpr std::int64_t kRedactBudget = 65'536;
inline constexpr std::int64_t kSampleOverhead = 300;
inline constexpr std::size_t kMaxSnapshots = 200;
inline constexpr std::int64_t kSnapshotBytes = 4'194'304;
inline constexpr std::uint64_t kSnapshotAgeMs = 30'000;
inline constexpr std::size_t kMaxPayloadBytes = 73'728;

// Redaction.
inline constexpr std::size_t kRedactStringUnits = 512;
inline constexpr int kRedactMaxDepth = 32;
inline constexpr std::size_t kRedactArrayElements = 50;
inline constexpr std::size_t kRedactObjectEntries = 2000;

// Display tokens and names.
inline constexpr std::size_t kTokenUnits = 64;
inline constexpr std::size_t kRewrittenTokenUnits = 63;
inline constexpr std::size_t kTokenReadUnits = 512;
inline constexpr std::size_t kSignatureBytes = 160;
inline constexpr std::size_t kMarkerUnits = 40;
inline constexpr std::size_t kCreatorUnits = 100;

// Outbox and reports.
inline constexpr std::size_t kOutboxCount = 8;
inline constexpr std::int64_t kOutboxBytes = 491'520;
inline constexpr std::int64_t kFittedSampleBytes = 65'536;
inline constexpr std::int64_t kFitPathUnits = 16'381;
inline constexpr std::int64_t kFitJsonSlack = 1024;
inline constexpr int kFitAttempts = 4;
inline constexpr std::size_t kSamplesPerReport = 2;
inline constexpr std::int64_t kReportSampleBytes = 65'536;
inline constexpr std::int64_t kReportBytes = 593'920;
inline constexpr std::size_t kNewTypesPerReport = 200;
inline constexpr std::size_t kNewFieldPathsPerReport = 1000;
inline constexpr std::size_t kPresenceTypes = 100;
inline constexpr std::size_t kPresenceFields = 64;
inline constexpr std::uint64_t kPresenceEvery = 5;
inline constexpr std::size_t kOffersPerReport = 32;
inline constexpr std::uint64_t kOfferReports = 3;
inline constexpr std::int64_t kSizeEstimateCap = 69'632;
inline constexpr std::uint64_t kSizeEstimateValues = 200'000;

// The host's wishes.
inline constexpr std::size_t kWantUploads = 32;
inline constexpr std::size_t kWantRefreshes = 8;

}  // namespace cv::atlas
