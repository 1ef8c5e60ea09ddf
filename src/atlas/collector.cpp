/*
 * Turns studio frames into counters, path trees, queued samples and snapshots under one mutex.
 * observe_frame counts a frame, names its type and, if admission lets it through, returns a
 * ticket. record_observation later takes that ticket with the same frame, walks the payload into
 * the type's tree, and may queue a sample and renew the snapshot. The time it spends feeds back
 * into the admission of later frames. apply_want moves offered samples, or new ones built from
 * snapshots, to the outbox.
 */
#include "atlas/collector.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <unordered_set>

#include "atlas/limits.h"
#include "atlas/names.h"
#include "atlas/payload.h"
#include "atlas/redact.h"
#include "common/lenient_json.h"
#include "common/text.h"

namespace cv::atlas {

namespace {

// At the maximum the counter stays put, since wrapping would turn a huge count into zero.
std::uint64_t saturating_inc(std::uint64_t v) { return v == UINT64_MAX ? v : v + 1; }

// An empty token keeps its place between the colons, so "" and "3" give ":3" while "3" and "" give
// "3:". Only when every token is empty is the result empty, which derived_name takes to mean that
// the type has no variant.
std::string join_display_tokens(std::initializer_list<std::string> tokens) {
  bool any = false;
  for (const auto& t : tokens) any = any || !t.empty();
  if (!any) return {};
  std::string out;
  bool first = true;
  for (const auto& t : tokens) {
    if (!first) out.push_back(':');
    first = false;
    out += t;
  }
  // Tokens are ASCII, so any byte is a character boundary.
  if (out.size() > kSignatureBytes) out.resize(kSignatureBytes);
  return out;
}

// The signature that splits a raw type into display variants.
std::string display_signature(std::string_view raw, const Json& frame) {
  const Json* payload = lenient::member(frame, "payload");
  auto at = [payload](const char* a, const char* b = nullptr) {
    const Json* v = lenient::member(payload, a);
    return b ? lenient::member(v, b) : v;
  };
  const Json* dt = at("common", "displayText");
  auto dtm = [dt](const char* k) { return lenient::member(dt, k); };
  // Each inner list is a fallback chain that yields one token. With msgType 3, no subType and a
  // content key "pm_x", the signature is "3::pm_x".
  if (raw == "WebcastBarrageMessage") {
    return join_display_tokens({atlas_display_token({at("msgType")}), atlas_display_token({at("subType")}),
                                atlas_display_token({at("content", "key"), at("content", "displayType"),
                                                     at("commonBarrageContent", "key"),
                                                     at("commonBarrageContent", "displayType")})});
  }
  if (raw == "WebcastSocialMessage") {
    return join_display_tokens({atlas_display_token({at("action")}),
                                atlas_display_token({dtm("key"), dtm("displayType"), at("displayType")})});
  }
  if (raw == "WebcastMemberMessage") {
    return join_display_tokens({atlas_display_token({at("action")}), atlas_display_token({dtm("key"), dtm("displayType")})});
  }
  if (raw == "WebcastControlMessage" || raw == "WebcastLinkMicBattle") {
    return join_display_tokens({atlas_display_token({at("action")})});
  }
  if (raw == "WebcastLinkMicMethod") return join_display_tokens({atlas_display_token({at("messageType")})});
  if (raw == "WebcastRoomMessage") {
    return join_display_tokens({atlas_display_token({at("scene")}), atlas_display_token({dtm("key")})});
  }
  return join_display_tokens({atlas_display_token({dtm("key"), dtm("displayType")})});
}

// The frame's raw type: a view of its method, or a name made in `made`.
std::string_view raw_type_name(const Json& frame, std::string& made) {
  // The returned view points into the frame, into `made` or at a literal, so the caller must keep
  // both the frame and `made` alive while using it.
  const std::string_view method = lenient::text(frame, "method");
  const std::string_view type = lenient::text(frame, "type");
  // These frames are told apart by their type instead of their method. An empty type gives
  // "!studio/_".
  if (method.empty() || method == "__live" || type == "RoomStats") {
    made = "!studio/" + sanitize_marker_name(type);
    return made;
  }
  // Methods that are not well-formed names share one key, so odd text cannot fill the maps with
  // entries of its own.
  return is_frame_type_name(method) ? method : std::string_view("!invalid");
}

// Why an observation deserves a sample, if it does: the type's first walk,
// paths the type never had, or a path not sampled for a day.
std::optional<SampleReason> sample_reason(bool walked_before, const WalkScratch& walk) {
  // This test has to come first: a first walk usually creates paths too, and would otherwise be
  // reported as NewField.
  if (!walked_before) return SampleReason::NewType;
  if (!walk.created.empty()) return SampleReason::NewField;
  if (walk.refresh_node) return SampleReason::RefreshField;
  return std::nullopt;
}

// FrameCopy keeps a reference to its body, so the stand-by for an absent payload needs static
// lifetime.
const Json kNoPayload;

}  // namespace

// What a sample and a snapshot both keep of a frame. The redaction and the
// raw bytes are each read once at most, and only for a copy that is taken.
class AtlasCollector::FrameCopy {
 public:
  // Only references are stored, so the copy must not outlive the frame. Both branches of the
  // conditional are lvalues, so no temporary is bound.
  FrameCopy(const Json& frame, const Json* payload) : frame_(frame), body_(payload ? *payload : kNoPayload) {}

  const Redacted& redacted() {
    if (!redacted_) redacted_ = redact_json(body_, kRedactBudget);
    return *redacted_;
  }

  // Raw bytes bypass the JSON redaction, so they go only where nothing
  // secret could be in them.
  const std::optional<PayloadBytes>& safe_bytes() {
    // A separate flag is needed because an empty `bytes_` is also an answer: it keeps bytes that
    // were absent or refused from being read again.
    if (!bytes_read_) {
      bytes_read_ = true;
      bytes_ = read_payload_bytes(frame_);
      if (bytes_ && (bytes_->secret || !redacted().clears_raw_bytes())) bytes_.reset();
    }
    return bytes_;
  }

  // Fills what an AtlasSample and a Snapshot have in common.
  template <class Copy>
  void fill(Copy& copy, const AtlasTicket& ticket, std::string layout) {
    copy.layout = std::move(layout);
    const Redacted& r = redacted();
    // Copied, not moved, because the same FrameCopy may fill a sample first and the snapshot after
    // it.
    copy.json = r.value;
    copy.truncated = r.truncated;
    if (const auto& b = safe_bytes()) {
      copy.b64 = b->base64;
      copy.b64_truncated = b->truncated;
    }
    copy.room_id = atlas_room_id(body_);
    copy.studio_type = atlas_studio_type(frame_);
    copy.method = ticket.method;
    copy.creator = ticket.creator;
    copy.at = ticket.now;
  }

 private:
  const Json& frame_;
  const Json& body_;
  std::optional<Redacted> redacted_;
  std::optional<PayloadBytes> bytes_;
  bool bytes_read_ = false;
};

AtlasEnv default_atlas_env() {
  return AtlasEnv{
      [] {
        using namespace std::chrono;
        // A steady clock never runs backwards, so adjusting the system time cannot distort the
        // measured durations.
        return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
      },
      [] {
        std::string id = uuid_v4();
        id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
        return id;
      },
  };
}

AtlasCollector::AtlasCollector(AtlasEnv env) : env_(std::move(env)) {}

// The name is normalised before the lock is taken, which leaves only a move inside it.
void AtlasCollector::set_creator(std::string_view user_name) {
  std::string creator = creator_from_user_name(user_name);
  std::lock_guard lock(mutex_);
  creator_ = std::move(creator);
}

// Connector events share the counters and type records of frames but are never walked here. Their
// records therefore have no tree, and apply_want passes over them when asked for a refresh.
void AtlasCollector::conn_event(std::string_view event, std::uint64_t now) {
  const std::string marker = "!conn/" + sanitize_marker_name(event);
  std::lock_guard lock(mutex_);
  if (!window_start_) window_start_ = now;
  count_key(creator_, marker);
  track_type(marker, creator_, now);
}

AtlasCollector::CreatorCounts& AtlasCollector::creator_entry(const std::string& creator) {
  auto it = creators_.find(creator);
  if (it != creators_.end()) return it->second;
  // Creators already known were returned above, so this concerns new ones only. After 99 entries
  // they all share "_other", which makes 100 entries at most.
  const std::string& name = creators_.size() >= kMaxCreators ? std::string("_other") : creator;
  return creators_[name];
}

// `creator_entry` may fall back to "_other", so the count can land under a name other than
// `creator`. Only the first number of the pair is raised here; the second starts at zero.
void AtlasCollector::count_key(const std::string& creator, std::string_view name) {
  auto& frames = creator_entry(creator).frames;
  auto it = frames.find(name);
  if (it == frames.end()) {
    if (frames.size() < kMaxFrameNames) {
      frames.emplace(std::string(name), std::make_pair(std::uint64_t{1}, std::uint64_t{0}));
      return;
    }
    // With 399 names present, a new one is counted under "!overflow", the 400th entry at most.
    // Names already present keep their own counts.
    it = frames.find(std::string_view("!overflow"));
    if (it == frames.end()) {
      frames.emplace("!overflow", std::make_pair(std::uint64_t{1}, std::uint64_t{0}));
      return;
    }
  }
  it->second.first = saturating_inc(it->second.first);
}

// True means that a record exists for the name, whether old or just made. A full table refuses new
// names only.
bool AtlasCollector::track_type(std::string_view name, const std::string& creator, std::uint64_t now) {
  if (types_.find(name) != types_.end()) return true;
  if (types_.size() >= kMaxTypes) return false;
  TypeRecord record;
  record.creator = creator;
  record.first_seen = now;
  // The hourly sample window starts at the type's first sighting, not on a clock hour.
  record.hour_start = now;
  types_.emplace(std::string(name), std::move(record));
  new_types_.emplace_back(name);
  return true;
}

std::optional<std::string> AtlasCollector::derived_name(std::string_view raw, const Json& frame) {
  std::string key = display_signature(raw, frame);
  if (key.empty()) return std::nullopt;
  auto layout = layouts_.find(raw);
  if (layout == layouts_.end()) {
    // Without room for another layout entry the type is left unsplit, and its frames go on under
    // the raw name.
    if (layouts_.size() >= kMaxLayoutTypes) return std::nullopt;
    layout = layouts_.emplace(std::string(raw), TextMap<std::string>{}).first;
  }
  auto& signatures = layout->second;
  auto known = signatures.find(key);
  if (known != signatures.end()) return known->second;
  // A WebcastControlMessage with action 3 becomes "WebcastControlMessage#3". After 48 signatures
  // of one raw type, further ones all become "#_other", while those already stored keep their
  // names.
  if (signatures.size() < kMaxSignatures) {
    std::string name = std::string(raw) + "#" + key;
    // The name is built before this line because `key` is moved from here.
    signatures.emplace(std::move(key), name);
    return name;
  }
  return std::string(raw) + "#_other";
}

std::optional<AtlasTicket> AtlasCollector::observe_frame(const Json& frame, std::uint64_t now) {
  std::lock_guard lock(mutex_);
  if (!window_start_) window_start_ = now;
  std::string made;
  const std::string_view raw = raw_type_name(frame, made);
  // Counting comes before every admission test, so frames that are paused or shed still show up in
  // the totals.
  count_key(creator_, raw);
  const std::optional<std::string> variant = derived_name(raw, frame);
  // Both names are views into `variant`, `made` or the frame, valid only during this call. That is
  // why the ticket at the end takes copies.
  const std::string_view derived = variant ? std::string_view(*variant) : raw;
  // Only variants are counted here, since an unsplit type would repeat its count in `frames`. Once
  // 400 variants are present, new ones are left out.
  if (derived != raw) {
    auto& types = creator_entry(creator_).types;
    auto it = types.find(derived);
    if (it != types.end()) {
      it->second = saturating_inc(it->second);
    } else if (types.size() < kMaxCreatorTypes) {
      types.emplace(derived, 1);
    }
  }
  // track_type stands first so that a type gets its record even while paused. Without a record
  // there is no ticket, as record_observation would have nowhere to put its results.
  if (!track_type(derived, creator_, now) || paused_) return std::nullopt;

  // Admission: a token bucket per type, and a time budget per second that
  // sheds types already observed in this second.
  const std::uint64_t second = now / 1000;
  if (second != second_) {
    second_ = second;
    time_this_second_ = 0;
  }
  auto bucket = buckets_.find(derived);
  if (bucket == buckets_.end()) {
    // Emptying the whole map keeps it bounded, at the price that every type starts again with a
    // full bucket.
    if (buckets_.size() >= kMaxBuckets) buckets_.clear();
    bucket = buckets_.emplace(derived, Bucket{kBucketTokens, now, false, 0}).first;
  }
  Bucket& b = bucket->second;
  // The comparison also protects the unsigned subtraction when `now` goes backwards. A gap of 100
  // ms adds 100 * 20 / 1000 = 2 tokens, and a long silence never gives more than 50, so a type may
  // burst 50 frames and then sustain 20 per second.
  if (now > b.last_refill) {
    b.tokens = std::min(b.tokens + static_cast<double>(now - b.last_refill) * kBucketRefillPerSecond / 1000.0,
                        kBucketTokens);
    b.last_refill = now;
  }
  // Once 8 ms are spent in this second, a type already admitted in it is shed, but another type
  // still gets its first frame through. `flag` keeps a fresh bucket, whose `second` is 0, from
  // passing for one admitted in second 0.
  if (b.tokens < 1.0 || (time_this_second_ >= kTimeBudgetMsPerSecond && b.flag && b.second == second)) {
    shed_ = saturating_inc(shed_);
    return std::nullopt;
  }
  b.tokens -= 1.0;
  b.flag = true;
  b.second = second;
  return AtlasTicket{std::string(derived), std::string(raw), creator_, now};
}

// The counter keeps ids distinct within a run, and eight random digits follow it: counter 12 with
// "0a1b2c3d..." gives "s120a1b2c3d". A shorter random text is padded with zeros.
std::string AtlasCollector::new_hex_id() {
  ++sample_counter_;
  std::string hex = env_.uuid_hex();
  hex.resize(8, '0');
  return "s" + std::to_string(sample_counter_) + hex;
}

void AtlasCollector::record_observation(const AtlasTicket& ticket, const Json& frame) {
  std::lock_guard lock(mutex_);
  // The lock was released after the ticket was issued, so the pause and the type's record are
  // looked up afresh.
  if (paused_) return;
  auto it = types_.find(ticket.type);
  if (it == types_.end()) return;
  const double started = env_.elapsed_ms();
  observe(it->second, ticket, frame);
  // The measured span covers the walk, the redaction and the copies. It is added to the budget
  // that observe_frame tests, so costly payloads cause later frames to be shed.
  const double spent = std::max(0.0, env_.elapsed_ms() - started);
  time_this_second_ += spent;
  time_spent_ += spent;
}

void AtlasCollector::observe(TypeRecord& record, const AtlasTicket& ticket, const Json& frame) {
  const Json* payload = lenient::member(frame, "payload");
  const WalkScratch walk = walk_payload(record, payload, ticket.now);
  // Reads the old flag and sets it in one step. The type's first walk uses up NewType even if the
  // sample is then refused.
  const bool walked_before = std::exchange(record.walked_before, true);
  walked_ = saturating_inc(walked_);
  record.walk_count = saturating_inc(record.walk_count);
  queue_new_fields(record, ticket.type, walk.created);

  FrameCopy copy(frame, payload);
  // The limits are consulted only when there is a reason, and consulting them uses up nothing:
  // take_sample raises the counts.
  if (const std::optional<SampleReason> reason = sample_reason(walked_before, walk);
      reason && sample_allowed(record, ticket)) {
    take_sample(record, ticket, *reason, walk, copy);
  }
  // The latest snapshot, whatever happened to the sample.
  keep_snapshot(record, ticket, walk, copy);
}

WalkScratch AtlasCollector::walk_payload(TypeRecord& record, const Json* payload, std::uint64_t now) {
  // Observation numbers start at 1 and wrap back to 1, so 0 never stands for a walk.
  observation_ = observation_ == UINT64_MAX ? 1 : observation_ + 1;
  WalkScratch walk;
  walk.now = now;
  walk.observation = observation_;
  // Clamped at 0 because the subtraction is unsigned. With `now` at 90,000,000 the cutoff is
  // 3,600,000.
  walk.refresh_cutoff = now >= kRefreshAgeMs ? now - kRefreshAgeMs : 0;
  walk.budget = kVisitBudget;
  // These pointers lead to the collector's own counters, so the trees of all types draw on the
  // same totals.
  walk.nodes_created = &nodes_created_;
  walk.refused = &nodes_refused_;
  // The tree is made even when there is no payload, because the sample and snapshot steps
  // dereference it unconditionally.
  if (!record.tree) record.tree = std::make_unique<AtlasTrie>();
  if (payload) record.tree->walk(*payload, walk);
  return walk;
}

void AtlasCollector::queue_new_fields(TypeRecord& record, const std::string& type,
                                      const std::vector<std::uint32_t>& created) {
  if (created.empty()) return;
  for (std::uint32_t i : created) {
    // Paths beyond 1500 waiting ones are not queued for the report, though they remain in the
    // tree.
    if (record.pending.size() >= kMaxPending) break;
    record.pending.push_back(i);
  }
  // The map serves as a set: a type that gains paths in several walks is still listed once.
  if (new_fields_queued_.emplace(type, true).second) new_fields_.push_back(type);
}

// Every bound a sample must pass besides its size: per type per hour, and
// for all types per minute. Each window restarts whatever the answer.
bool AtlasCollector::sample_allowed(TypeRecord& record, const AtlasTicket& ticket) {
  const std::uint64_t now = ticket.now;
  // The `min` makes the difference 0 when `now` lies before the window's start, where unsigned
  // subtraction would give a huge age.
  if (now - std::min(now, record.hour_start) >= kHourMs) {
    record.hour_start = now;
    record.hour_count = 0;
  }
  // Unlike the hour, the minute follows fixed boundaries: 119,999 belongs to minute 1 and 120,000
  // to minute 2.
  if (now / 60000 != minute_) {
    minute_ = now / 60000;
    samples_this_minute_ = 0;
  }
  return record.hour_count < kSamplesPerTypeHour && samples_this_minute_ < kSamplesPerMinute &&
         is_valid_atlas_type_name(ticket.type);
}

void AtlasCollector::take_sample(TypeRecord& record, const AtlasTicket& ticket, SampleReason reason,
                                 const WalkScratch& walk, FrameCopy& copy) {
  AtlasTrie& tree = *record.tree;
  AtlasSample s;
  s.id = new_hex_id();
  s.type = ticket.type;
  s.reason = reason;
  copy.fill(s, ticket, tree.layout_id(walk.visited));
  s.paths = tree.render_paths(walk.visited);
  // sample_reason returns RefreshField only when `refresh_node` is set, so the dereference holds.
  // A path with characters outside the allowed set leaves `field` empty.
  if (reason == SampleReason::RefreshField) {
    std::string path = tree.render_path(*walk.refresh_node);
    if (is_path_text(path)) s.field = std::move(path);
  }
  s.size = copy.redacted().bytes_used + kSampleOverhead + paths_size(s.paths) +
           (s.b64 ? static_cast<std::int64_t>(s.b64->size()) : 0);
  // An oversized sample is dropped before it can evict others. This test also ends the loop below:
  // with the queue empty the byte total is 0 and the sample fits, so `front` is never called on an
  // empty queue.
  if (s.size > kSampleQueueBytes) return;

  while (samples_.size() >= kSampleQueueCount || sample_bytes_ + s.size > kSampleQueueBytes) {
    sample_bytes_ -= samples_.front().size;
    samples_.pop_front();
  }
  // The candidate names a sample that is really being queued, so it is set after the size test and
  // before `s` is moved away. A RefreshField sample leaves the earlier candidate alone.
  if (reason == SampleReason::NewType || reason == SampleReason::NewField) record.candidate = s.id;
  sample_bytes_ += s.size;
  samples_.push_back(std::move(s));
  ++record.hour_count;
  ++samples_this_minute_;
  // Paths are marked only once the sample is queued. After a refusal they keep their old time and
  // stay due for a refresh.
  for (std::uint32_t i : walk.visited) tree.node(i).last_sampled = ticket.now;
}

void AtlasCollector::keep_snapshot(TypeRecord& record, const AtlasTicket& ticket, const WalkScratch& walk,
                                   FrameCopy& copy) {
  const std::uint64_t now = ticket.now;
  // A snapshot is replaced after 30 seconds at the earliest, and a `now` before its time counts as
  // age 0.
  const bool stale = !record.latest || now - std::min(now, record.latest->at) >= kSnapshotAgeMs;
  // The limit of 200 applies to types without a snapshot; a type that has one may always try to
  // replace it.
  const bool room = record.latest || snapshots_ < kMaxSnapshots;
  if (!stale || !room) return;

  Snapshot snap;
  // At most 600 indexes are kept, but the layout id below is computed from every visited node.
  const std::size_t kept = std::min(walk.visited.size(), kMaxSnapshotIndexes);
  snap.indexes.assign(walk.visited.begin(), walk.visited.begin() + static_cast<std::ptrdiff_t>(kept));
  copy.fill(snap, ticket, record.tree->layout_id(walk.visited));
  snap.json_bytes = copy.redacted().bytes_used;
  snap.size = (snap.b64 ? static_cast<std::int64_t>(snap.b64->size()) : 0) + snap.json_bytes;
  const std::int64_t old = record.latest ? record.latest->size : 0;
  // The old snapshot's bytes are credited first: 4,190,000 in total, 10,000 old and 12,000 new
  // make 4,192,000, which fits in 4,194,304. If it does not fit, the old snapshot and the totals
  // stay unchanged.
  if (snapshot_bytes_ - old + snap.size <= kSnapshotBytes) {
    // Must precede the assignment below, after which a first snapshot could not be told from a
    // replacement.
    if (!record.latest) ++snapshots_;
    snapshot_bytes_ += snap.size - old;
    record.latest = std::move(snap);
  }
}

// Uploads and refreshes are served even while paused, and the new pause state is set last. The
// inner block releases the mutex before it is locked again, as a std::mutex cannot be locked twice
// by one thread.
void AtlasCollector::apply_want(const AtlasWish& wish) {
  {
    std::lock_guard lock(mutex_);
    const std::size_t n_up = std::min(wish.upload.size(), kWantUploads);
    // The set holds views into the strings of `wish`, which outlive it.
    std::unordered_set<std::string_view> ids(wish.upload.begin(), wish.upload.begin() + static_cast<std::ptrdiff_t>(n_up));
    std::deque<AtlasSample> kept;
    for (auto& s : samples_) {
      if (s.offered && ids.count(s.id)) {
        // Fitting works on a copy, so that a refusal leaves the queued original whole and still
        // marked as offered.
        AtlasSample released = s;
        released.offered = false;
        atlas_fit_sample(released);
        // Refused by the outbox, the sample stays queued and requestable.
        if (atlas_queue_sample(outbox_, released)) continue;
      }
      kept.push_back(std::move(s));
    }
    samples_ = std::move(kept);
    // The total is summed anew from what remains, so it matches the queue whichever samples left.
    sample_bytes_ = 0;
    for (const auto& s : samples_) sample_bytes_ += s.size;

    const std::size_t n_refresh = std::min(wish.refresh.size(), kWantRefreshes);
    for (std::size_t k = 0; k < n_refresh; ++k) {
      const std::string& name = wish.refresh[k];
      std::string id = new_hex_id();
      auto it = types_.find(name);
      // A refresh needs both a snapshot and the tree it came from, because the stored indexes mean
      // something only in that tree.
      if (it == types_.end() || !it->second.tree || !it->second.latest || !is_valid_atlas_type_name(name)) continue;
      const TypeRecord& record = it->second;
      const Snapshot& snap = *record.latest;
      AtlasSample s;
      s.id = std::move(id);
      s.type = name;
      // Method, creator and time describe the frame that was captured, not the moment of the wish.
      s.method = snap.method;
      s.creator = snap.creator;
      s.reason = SampleReason::Refresh;
      s.at = snap.at;
      s.layout = snap.layout;
      s.paths = record.tree->render_paths(snap.indexes);
      // The contents are copied, so the snapshot stays in place and can serve another refresh.
      s.json = snap.json;
      s.truncated = snap.truncated;
      s.b64 = snap.b64;
      s.b64_truncated = snap.b64_truncated;
      s.room_id = snap.room_id;
      s.studio_type = snap.studio_type;
      s.size = (s.b64 ? static_cast<std::int64_t>(s.b64->size()) : 0) + snap.json_bytes + kSampleOverhead +
               paths_size(s.paths);
      atlas_fit_sample(s);
      // Refreshes go straight to the outbox without passing through `samples_`, so they evict
      // nothing from that queue.
      atlas_queue_sample(outbox_, s);
    }
  }
  std::lock_guard lock(mutex_);
  paused_ = wish.pause;
}

std::optional<Json> AtlasCollector::report_now(std::uint64_t now) {
  std::lock_guard lock(mutex_);
  // build_report runs with the lock already held and must not take it itself.
  return build_report(now);
}

}  // namespace cv::atlas
