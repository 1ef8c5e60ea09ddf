// The atlas collector: bounded statistics of the studio's live messages per
// creator and type, a path tree per type, queued redacted samples and one
// recent snapshot per type, reported to the host about once a minute.
// Every operation takes the collector's lock for its own duration only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "atlas/sample.h"
#include "atlas/trie.h"
#include "common/json.h"

namespace cv::atlas {

// What the collector asks of the world, injectable so every limit can be
// tested without waiting.
struct AtlasEnv {
  // A monotonic reading in milliseconds, for the observation time budget.
  std::function<double()> elapsed_ms;
  // 32 lower-case hexadecimal digits of a random version-4 UUID.
  std::function<std::string()> uuid_hex;
};
AtlasEnv default_atlas_env();

// An admitted frame, as the front end named it.
struct AtlasTicket {
  std::string type;
  std::string method;
  std::string creator;
  std::uint64_t now = 0;
};

struct AtlasWish {
  std::vector<std::string> upload;
  std::vector<std::string> refresh;
  bool pause = false;
};

class AtlasCollector {
 public:
  explicit AtlasCollector(AtlasEnv env = default_atlas_env());

  void set_creator(std::string_view user_name);
  void conn_event(std::string_view event, std::uint64_t now);
  std::optional<AtlasTicket> observe_frame(const Json& frame, std::uint64_t now);
  // The observation proper, once the caller is done with the frame it admitted.
  void record_observation(const AtlasTicket& ticket, const Json& frame);
  void apply_want(const AtlasWish& wish);
  std::optional<Json> report_now(std::uint64_t now);

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  template <class V>
  using TextMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

  struct CreatorCounts {
    TextMap<std::pair<std::uint64_t, std::uint64_t>> frames;
    TextMap<std::uint64_t> types;
  };
  struct Snapshot {
    std::vector<std::uint32_t> indexes;
    std::string layout;
    Json json;
    bool truncated = false;
    std::int64_t json_bytes = 0;
    std::optional<std::string> b64;
    bool b64_truncated = false;
    std::optional<std::string> room_id, studio_type;
    std::string method, creator;
    std::uint64_t at = 0;
    std::int64_t size = 0;
  };
  struct TypeRecord {
    std::string creator;
    std::uint64_t first_seen = 0;
    std::unique_ptr<AtlasTrie> tree;
    std::vector<std::uint32_t> pending;
    std::optional<std::string> candidate;
    std::optional<Snapshot> latest;
    bool walked_before = false;
    std::uint64_t walk_count = 0;
    std::uint64_t hour_start = 0;
    std::uint32_t hour_count = 0;
  };
  struct Bucket {
    double tokens = 0;
    std::uint64_t last_refill = 0;
    bool flag = false;
    std::uint64_t second = 0;
  };

  CreatorCounts& creator_entry(const std::string& creator);
  void count_key(const std::string& creator, std::string_view name);
  bool track_type(std::string_view name, const std::string& creator, std::uint64_t now);
  // The display variant's name, when the frame's type is split into variants.
  std::optional<std::string> derived_name(std::string_view raw, const Json& frame);
  std::string new_hex_id();

  // The observation's steps (collector.cpp).
  class FrameCopy;
  void observe(TypeRecord& record, const AtlasTicket& ticket, const Json& frame);
  WalkScratch walk_payload(TypeRecord& record, const Json* payload, std::uint64_t now);
  // Paths the walk created wait for the report's "newFields".
  void queue_new_fields(TypeRecord& record, const std::string& type, const std::vector<std::uint32_t>& created);
  bool sample_allowed(TypeRecord& record, const AtlasTicket& ticket);
  void take_sample(TypeRecord& record, const AtlasTicket& ticket, SampleReason reason, const WalkScratch& walk,
                   FrameCopy& copy);
  void keep_snapshot(TypeRecord& record, const AtlasTicket& ticket, const WalkScratch& walk, FrameCopy& copy);

  // The report's steps (report.cpp), each taking its part out of the
  // collector for the window that ends.
  std::optional<Json> build_report(std::uint64_t now);
  void expire_offers(std::uint64_t generation);
  // True when any frame was counted.
  bool take_creator_counts(Json& creators);
  Json take_new_types();
  Json take_new_fields();
  // Adds the type's next new paths within `budget` to `list`; true while some are left.
  bool take_pending_paths(const std::string& name, TypeRecord& record, std::size_t& budget, Json& list);
  std::optional<Json> take_presence();
  static Json presence_fields(const AtlasTrie& tree);
  Json offer_samples(std::uint64_t generation);
  std::vector<AtlasSample> take_outbox_samples();
  Json take_walk_counts();

  AtlasEnv env_;
  std::mutex mutex_;

  std::optional<std::uint64_t> window_start_;
  std::string creator_ = "_unknown";
  std::deque<std::string> new_types_;
  std::deque<std::string> new_fields_;
  TextMap<bool> new_fields_queued_;
  std::deque<AtlasSample> samples_;
  std::int64_t sample_bytes_ = 0;
  Outbox outbox_;
  std::map<std::string, CreatorCounts> creators_;
  TextMap<TypeRecord> types_;
  TextMap<TextMap<std::string>> layouts_;
  TextMap<Bucket> buckets_;
  std::uint64_t walked_ = 0;
  std::uint64_t shed_ = 0;
  double time_spent_ = 0;
  std::uint64_t second_ = 0;
  double time_this_second_ = 0;
  std::uint64_t minute_ = 0;
  std::uint32_t samples_this_minute_ = 0;
  std::uint64_t snapshots_ = 0;
  std::int64_t snapshot_bytes_ = 0;
  std::uint64_t nodes_created_ = 0;
  std::uint64_t nodes_refused_ = 0;
  std::uint64_t generation_ = 0;
  std::uint64_t sample_counter_ = 0;
  std::uint64_t observation_ = 0;
  bool paused_ = false;
};

}  // namespace cv::atlas
