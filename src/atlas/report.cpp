// The atlas report: one window of observation, built under the collector's
// lock, with its sections shed (presence, then low-class samples) until its
// estimated size fits.
#include <algorithm>
#include <cmath>

#include "atlas/collector.h"
#include "atlas/limits.h"
#include "atlas/names.h"
#include "atlas/redact.h"
#include "common/saturating.h"

namespace cv::atlas {

namespace {

std::int64_t units(std::string_view s) { return static_cast<std::int64_t>(utf16_length(s)); }

// The sections are held apart from the finished JSON because taking them empties the collector.
// fit_report can then write the report again and again from the same parts.
struct ReportParts {
  std::uint64_t window_start = 0;
  std::uint64_t window_end = 0;
  Json creators = Json::object();
  Json walk = Json::object();
  Json new_types = Json::array();
  Json new_fields = Json::array();
  Json offers = Json::array();
  std::optional<Json> presence;  // every few reports, and the first to go when the report is too big
};

// The sections "presence", "offers" and "samples" are left out when there is nothing in them, so
// estimate_report_size looks them up with find. The others are always written, and it indexes them
// directly.
Json write_atlas_report(const ReportParts& parts, const std::vector<AtlasSample>& samples) {
  Json r = Json::object();
  r["v"] = 1;
  r["path"] = "studio";
  r["producer"] = kProducer;
  r["windowStart"] = parts.window_start;
  r["windowEnd"] = parts.window_end;
  r["creators"] = parts.creators;
  r["walk"] = parts.walk;
  r["newTypes"] = parts.new_types;
  r["newFields"] = parts.new_fields;
  if (parts.presence) r["presence"] = *parts.presence;
  if (!parts.offers.empty()) r["offers"] = parts.offers;
  if (!samples.empty()) {
    Json list = Json::array();
    for (const auto& s : samples) list.push_back(sample_json(s));
    r["samples"] = std::move(list);
  }
  return r;
}

// An estimate from text lengths and flat charges, not a serialised length. One creator "ab" with a
// single frame name "x" gives 200 + (2 + 20) + (1 + 24) = 247. A new section needs its charge
// here, or fit_report will not see its weight.
std::int64_t estimate_report_size(const Json& report) {
  std::int64_t total = 200;
  for (auto c = report["creators"].begin(); c != report["creators"].end(); ++c) {
    total += units(c.key()) + 20;
    const Json& entry = c.value();
    for (auto f = entry["frames"].begin(); f != entry["frames"].end(); ++f) total += units(f.key()) + 24;
    if (auto t = entry.find("types"); t != entry.end()) {
      for (auto it = t->begin(); it != t->end(); ++it) total += units(it.key()) + 12;
    }
  }
  for (const Json& t : report["newTypes"]) total += 60 + units(t["type"].get_ref<const std::string&>());
  for (const Json& f : report["newFields"]) {
    for (const Json& p : f["paths"]) total += units(p.get_ref<const std::string&>()) + 3;
  }
  if (auto p = report.find("presence"); p != report.end()) {
    for (const Json& type : *p) {
      for (auto it = type["fields"].begin(); it != type["fields"].end(); ++it) total += units(it.key()) + 12;
    }
  }
  if (auto o = report.find("offers"); o != report.end()) total += 120 * static_cast<std::int64_t>(o->size());
  if (auto s = report.find("samples"); s != report.end()) {
    for (const Json& sample : *s) {
      for (const Json& p : sample["paths"]) total += units(p.get_ref<const std::string&>()) + 3;
      if (auto b = sample.find("b64"); b != sample.end()) total += units(b->get_ref<const std::string&>());
      // json_size_estimate stops soon after its cap, so for a very large sample this adds a lower
      // bound.
      total += json_size_estimate(sample["json"]) + 300;
    }
  }
  return total;
}

// Rounds to three decimals: 1.23456 becomes 1234.56, then 1235, then 1.235.
double cpu_ms(double ms) { return std::round(ms * 1000.0) / 1000.0; }

// One creator's frame counts added to its entry under names the report
// accepts; true when there was any.
bool add_frame_counts(Json& entry, const auto& counts) {
  // Created even when there are no counts, because estimate_report_size reads "frames" of every
  // creator without a check.
  if (!entry.contains("frames")) entry["frames"] = Json::object();
  Json& frames = entry["frames"];
  std::vector<std::pair<std::string, std::pair<std::uint64_t, std::uint64_t>>> sorted(counts.begin(), counts.end());
  // "!overflow" last, so the names before it fill the report's places.
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    const bool ao = a.first == "!overflow", bo = b.first == "!overflow";
    // When just one of the two is "!overflow", the answer is true only if that one is b, which
    // puts it behind every other name.
    return ao != bo ? bo : a.first < b.first;
  });
  for (const auto& [key, value] : sorted) {
    std::string out = is_frame_type_name(key) ? key : "!invalid";
    if (!frames.contains(out) && frames.size() > kMaxFrameNames - 1) out = "!overflow";
    Json& slot = frames[out];
    // Indexing a missing name inserts null, which becomes a pair of zeros before anything is
    // added. Names folded into "!invalid" share one slot, so counts are summed, not assigned.
    if (slot.is_null()) slot = Json::array({std::uint64_t{0}, std::uint64_t{0}});
    slot[0] = sat::add(slot[0].get<std::uint64_t>(), value.first);
    slot[1] = sat::add(slot[1].get<std::uint64_t>(), value.second);
  }
  return !sorted.empty();
}

// One creator's counts of display variants, those with a valid name.
void add_type_counts(Json& entry, const auto& counts) {
  if (counts.empty()) return;
  if (!entry.contains("types")) entry["types"] = Json::object();
  Json& types = entry["types"];
  std::vector<std::pair<std::string, std::uint64_t>> sorted(counts.begin(), counts.end());
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [key, count] : sorted) {
    if (!is_valid_atlas_type_name(key)) continue;
    if (!types.contains(key) && types.size() >= kMaxCreatorTypes) continue;
    Json& slot = types[key];
    slot = sat::add(slot.is_null() ? 0 : slot.get<std::uint64_t>(), count);
  }
}

// The report within its size estimate: the presence goes first, then the
// samples of the lowest class, each added to `shed` as it goes.
Json fit_report(ReportParts& parts, std::vector<AtlasSample>& included, std::vector<AtlasSample>& shed) {
  Json report = write_atlas_report(parts, included);
  // The presence goes as a whole and is not put back: take_presence has already reset the counts
  // it was made from.
  if (parts.presence && estimate_report_size(report) > kReportBytes) {
    parts.presence.reset();
    report = write_atlas_report(parts, included);
  }
  while (!included.empty() && estimate_report_size(report) > kReportBytes) {
    auto lowest = included.begin();
    for (auto it = included.begin(); it != included.end(); ++it) {
      // The strict comparison keeps the first of equals, so within a class the sample nearest the
      // front is shed first.
      if (atlas_sample_class(*it) < atlas_sample_class(*lowest)) lowest = it;
    }
    shed.push_back(std::move(*lowest));
    included.erase(lowest);
    // Written anew after each removal, since the estimate reads the finished JSON. Once no sample
    // is left the loop ends and the report goes out whatever its size.
    report = write_atlas_report(parts, included);
  }
  return report;
}

}  // namespace

std::optional<Json> AtlasCollector::build_report(std::uint64_t now) {
  // Advances on every call, even one that returns nothing, so offer expiry and the presence rhythm
  // count calls and not reports sent.
  const std::uint64_t g = generation_ = sat::add(generation_, std::uint64_t{1});
  expire_offers(g);

  ReportParts parts;
  const bool any_frames = take_creator_counts(parts.creators);
  // While paused, new types wait for a report after it.
  if (!paused_) parts.new_types = take_new_types();
  parts.new_fields = take_new_fields();
  // On the other calls the visit counts are left alone and go on adding up until the next
  // presence.
  if (g % kPresenceEvery == 0) parts.presence = take_presence();
  parts.offers = offer_samples(g);
  std::vector<AtlasSample> included = take_outbox_samples();

  // Must be read before take_walk_counts, which sets both counters to zero.
  const bool idle = walked_ == 0 && shed_ == 0;
  parts.walk = take_walk_counts();
  parts.window_start = window_start_.value_or(now);
  // Moved on before the early return below, so a window with nothing to report is closed too and
  // does not stretch the next one.
  window_start_ = now;
  if (idle && !any_frames && parts.new_types.empty() && parts.new_fields.empty() && !parts.presence &&
      parts.offers.empty() && included.empty()) {
    return std::nullopt;
  }

  // Keeps the end from falling before the start if the clock steps back: a start of 100 and a now
  // of 90 give an end of 100.
  parts.window_end = std::max(now, parts.window_start);
  std::vector<AtlasSample> shed;
  Json report = fit_report(parts, included, shed);
  // What the report had no room for goes out first next time.
  for (auto it = shed.rbegin(); it != shed.rend(); ++it) {
    // Going backwards with push_front keeps the shed order: A, B return as A, B ahead of the
    // samples that stayed. The bytes are added because take_outbox_samples counted only those that
    // stayed.
    outbox_.bytes += it->size;
    outbox_.samples.push_front(std::move(*it));
  }
  return report;
}

// Offers expire three reports after they were made.
void AtlasCollector::expire_offers(std::uint64_t generation) {
  std::erase_if(samples_, [generation](const AtlasSample& s) {
    // With a life of three reports, an offer made in generation 5 is kept through 6 and 7 and
    // removed at the start of 8. Samples not yet offered do not expire here.
    return s.offered && s.offered_generation + kOfferReports <= generation;
  });
  sample_bytes_ = 0;
  for (const auto& s : samples_) sample_bytes_ += s.size;
}

bool AtlasCollector::take_creator_counts(Json& creators) {
  bool any_frames = false;
  // The exchange leaves creators_ empty, so the next window starts from nothing.
  for (auto& [creator, counts] : std::exchange(creators_, {})) {
    // Several creators may land on "_unknown", which is why the helpers add to an existing entry
    // instead of replacing it.
    Json& entry = creators[is_creator_name(creator) ? creator : "_unknown"];
    // The call stands left of the || so that it runs for every creator; the other way round,
    // counts would be skipped after the first true.
    any_frames = add_frame_counts(entry, counts.frames) || any_frames;
    add_type_counts(entry, counts.types);
  }
  return any_frames;
}

Json AtlasCollector::take_new_types() {
  Json list = Json::array();
  // n counts names taken off the queue, so one that is skipped below still uses up a place.
  for (std::size_t n = 0; n < kNewTypesPerReport && !new_types_.empty(); ++n) {
    std::string name = std::move(new_types_.front());
    new_types_.pop_front();
    auto it = types_.find(name);
    if (it == types_.end() || !is_valid_atlas_type_name(name)) continue;
    list.push_back({{"type", name},
                    {"creator", is_creator_name(it->second.creator) ? it->second.creator : "_unknown"},
                    {"at", it->second.first_seen}});
  }
  return list;
}

Json AtlasCollector::take_new_fields() {
  Json list = Json::array();
  // One budget for all types. With 10 places, A with 7 paths and B with 6, all of A and 3 of B go
  // out, and B stays queued ahead of the untouched types.
  std::size_t budget = kNewFieldPathsPerReport;
  std::deque<std::string> still_queued;
  for (auto& name : new_fields_) {
    if (budget == 0) {
      still_queued.push_back(std::move(name));
      continue;
    }
    auto it = types_.find(name);
    if (it != types_.end() && take_pending_paths(name, it->second, budget, list)) {
      still_queued.push_back(std::move(name));
    } else {
      // Erased only when the name leaves the queue, so the set keeps matching what new_fields_
      // holds.
      new_fields_queued_.erase(name);
    }
  }
  new_fields_ = std::move(still_queued);
  return list;
}

bool AtlasCollector::take_pending_paths(const std::string& name, TypeRecord& record, std::size_t& budget, Json& list) {
  Json paths = Json::array();
  std::size_t consumed = 0;
  if (!record.tree) {
    // Pending entries are nodes of the tree; without one they cannot be rendered, so all are
    // dropped and the type leaves the queue.
    consumed = record.pending.size();
  } else {
    for (; consumed < record.pending.size() && budget > 0; ++consumed) {
      std::string path = record.tree->render_path(record.pending[consumed]);
      // A path that fails the test is used up all the same but costs no budget.
      if (!is_path_text(path)) continue;
      paths.push_back(std::move(path));
      --budget;
    }
  }
  // Erases by entries consumed, not paths written, so refused paths do not come back next time.
  record.pending.erase(record.pending.begin(), record.pending.begin() + static_cast<std::ptrdiff_t>(consumed));
  if (!paths.empty() && is_valid_atlas_type_name(name)) {
    Json entry = {{"type", name}, {"paths", std::move(paths)}};
    if (record.candidate) entry["candidate"] = *record.candidate;
    list.push_back(std::move(entry));
  }
  return !record.pending.empty();
}

std::optional<Json> AtlasCollector::take_presence() {
  // Pointers into types_, which hold because nothing is inserted or erased while they are in use.
  std::vector<std::pair<const std::string*, TypeRecord*>> walked;
  for (auto& [name, record] : types_) {
    if (record.walk_count > 0 && record.tree && is_valid_atlas_type_name(name)) walked.emplace_back(&name, &record);
  }
  std::sort(walked.begin(), walked.end(), [](const auto& a, const auto& b) {
    // Ties are settled by name, so the cut below does not depend on the order of types_.
    return a.second->walk_count != b.second->walk_count ? a.second->walk_count > b.second->walk_count
                                                          : *a.first < *b.first;
  });
  if (walked.size() > kPresenceTypes) walked.resize(kPresenceTypes);
  Json table = Json::object();
  for (const auto& [name, record] : walked) {
    table[*name] = {{"walked", record->walk_count}, {"fields", presence_fields(*record->tree)}};
  }

  // Each presence counts from the one before.
  for (auto& [name, record] : types_) {
    // Reset for every type, also those cut from the table, and only after presence_fields has read
    // the visits.
    record.walk_count = 0;
    if (!record.tree) continue;
    for (std::uint32_t i : record.tree->presence_candidates()) record.tree->node(i).visits = 0;
  }
  if (table.empty()) return std::nullopt;
  return table;
}

// The type's most visited shallow paths, with their visits.
Json AtlasCollector::presence_fields(const AtlasTrie& tree) {
  std::vector<std::uint32_t> seen;
  for (std::uint32_t i : tree.presence_candidates()) {
    if (tree.node(i).visits > 0) seen.push_back(i);
  }
  // Stable, so paths with equal visits keep the order of presence_candidates.
  std::stable_sort(seen.begin(), seen.end(),
                   [&tree](std::uint32_t a, std::uint32_t b) { return tree.node(a).visits > tree.node(b).visits; });
  // Cut before the paths are tested, so a refused path leaves its place empty.
  if (seen.size() > kPresenceFields) seen.resize(kPresenceFields);
  Json fields = Json::object();
  for (std::uint32_t i : seen) {
    std::string path = tree.render_path(i);
    if (is_path_text(path)) fields[path] = tree.node(i).visits;
  }
  return fields;
}

Json AtlasCollector::offer_samples(std::uint64_t generation) {
  Json offers = Json::array();
  for (auto& s : samples_) {
    if (offers.size() == kOffersPerReport) break;
    if (s.offered) continue;
    // Marked at once, so a sample is offered a single time; those beyond kOffersPerReport stay
    // unmarked for a later report.
    s.offered = true;
    s.offered_generation = generation;
    Json offer = {{"id", s.id}, {"type", s.type}, {"reason", sample_reason_name(s.reason)}, {"size", s.size}};
    if (s.field) offer["field"] = *s.field;
    offers.push_back(std::move(offer));
  }
  return offers;
}

// The oldest samples the host asked for, as many as a report carries.
std::vector<AtlasSample> AtlasCollector::take_outbox_samples() {
  std::vector<AtlasSample> included;
  std::int64_t bytes = 0;
  std::deque<AtlasSample> stay;
  for (auto& s : outbox_.samples) {
    // A sample that does not fit is passed over, not a stop: with room for 100 bytes, sizes 60,
    // 50, 30 send 60 and 30 and keep 50.
    if (included.size() < kSamplesPerReport && bytes + s.size <= kReportSampleBytes) {
      bytes += s.size;
      included.push_back(std::move(s));
    } else {
      stay.push_back(std::move(s));
    }
  }
  outbox_.samples = std::move(stay);
  outbox_.bytes = 0;
  for (const auto& s : outbox_.samples) outbox_.bytes += s.size;
  return included;
}

Json AtlasCollector::take_walk_counts() {
  Json walk = {{"walked", walked_},
               {"shedBudget", shed_},
               {"shedRing", 0},
               {"unparsed", 0},
               {"cpuMs", cpu_ms(time_spent_)}};
  // Zeroed only after the values were copied into `walk`, so each report covers its own window.
  walked_ = shed_ = 0;
  time_spent_ = 0;
  return walk;
}

}  // namespace cv::atlas
