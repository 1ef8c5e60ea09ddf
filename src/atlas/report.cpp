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

struct ReportParts {
  std::uint64_t window_start = 0;
  std::uint64_t window_end = 0;
  Json creators = Json::object();
  Json walk = Json::object();
  Json new_types = Json::array();
  Json new_fields = Json::array();
  Json offers = Json::array();
};

Json write_atlas_report(const ReportParts& parts, const Json* presence, const std::vector<AtlasSample>& samples) {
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
  if (presence) r["presence"] = *presence;
  if (!parts.offers.empty()) r["offers"] = parts.offers;
  if (!samples.empty()) {
    Json list = Json::array();
    for (const auto& s : samples) list.push_back(sample_json(s));
    r["samples"] = std::move(list);
  }
  return r;
}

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
      total += json_size_estimate(sample["json"]) + 300;
    }
  }
  return total;
}

double cpu_ms(double ms) { return std::round(ms * 1000.0) / 1000.0; }

}  // namespace

std::optional<Json> AtlasCollector::build_report(std::uint64_t now) {
  const std::uint64_t g = generation_ = sat::add(generation_, std::uint64_t{1});

  // Offers expire three reports after they were made.
  std::erase_if(samples_, [g](const AtlasSample& s) { return s.offered && s.offered_generation + kOfferReports <= g; });
  sample_bytes_ = 0;
  for (const auto& s : samples_) sample_bytes_ += s.size;

  ReportParts parts;
  bool any_frames = false;
  for (auto& [creator, counts] : std::exchange(creators_, {})) {
    const std::string name = is_creator_name(creator) ? creator : "_unknown";
    Json& entry = parts.creators[name];
    if (!entry.contains("frames")) entry["frames"] = Json::object();
    Json& frames = entry["frames"];
    std::vector<std::pair<std::string, std::pair<std::uint64_t, std::uint64_t>>> sorted(counts.frames.begin(), counts.frames.end());
    // "!overflow" last, so the names before it fill the report's places.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      const bool ao = a.first == "!overflow", bo = b.first == "!overflow";
      return ao != bo ? bo : a.first < b.first;
    });
    for (const auto& [key, value] : sorted) {
      std::string out = is_frame_type_name(key) ? key : "!invalid";
      if (!frames.contains(out) && frames.size() > kMaxFrameNames - 1) out = "!overflow";
      Json& slot = frames[out];
      if (slot.is_null()) slot = Json::array({std::uint64_t{0}, std::uint64_t{0}});
      slot[0] = sat::add(slot[0].get<std::uint64_t>(), value.first);
      slot[1] = sat::add(slot[1].get<std::uint64_t>(), value.second);
      any_frames = true;
    }
    if (!counts.types.empty()) {
      if (!entry.contains("types")) entry["types"] = Json::object();
      Json& types = entry["types"];
      std::vector<std::pair<std::string, std::uint64_t>> sorted_types(counts.types.begin(), counts.types.end());
      std::sort(sorted_types.begin(), sorted_types.end());
      for (const auto& [key, count] : sorted_types) {
        if (!is_valid_atlas_type_name(key)) continue;
        if (!types.contains(key) && types.size() >= kMaxCreatorTypes) continue;
        Json& slot = types[key];
        slot = sat::add(slot.is_null() ? 0 : slot.get<std::uint64_t>(), count);
      }
    }
  }

  if (!paused_) {
    for (std::size_t n = 0; n < kNewTypesPerReport && !new_types_.empty(); ++n) {
      std::string name = std::move(new_types_.front());
      new_types_.pop_front();
      auto it = types_.find(name);
      if (it == types_.end() || !is_valid_atlas_type_name(name)) continue;
      parts.new_types.push_back({{"type", name},
                                 {"creator", is_creator_name(it->second.creator) ? it->second.creator : "_unknown"},
                                 {"at", it->second.first_seen}});
    }
  }

  std::size_t budget = kNewFieldPathsPerReport;
  std::deque<std::string> still_queued;
  for (auto& name : new_fields_) {
    if (budget == 0) {
      still_queued.push_back(std::move(name));
      continue;
    }
    auto it = types_.find(name);
    bool remove = it == types_.end();
    if (!remove) {
      TypeRecord& record = it->second;
      Json paths = Json::array();
      std::size_t consumed = 0;
      if (!record.tree) {
        consumed = record.pending.size();
      } else {
        for (; consumed < record.pending.size() && budget > 0; ++consumed) {
          std::string path = record.tree->render_path(record.pending[consumed]);
          if (!is_path_text(path)) continue;
          paths.push_back(std::move(path));
          --budget;
        }
      }
      record.pending.erase(record.pending.begin(), record.pending.begin() + static_cast<std::ptrdiff_t>(consumed));
      remove = record.pending.empty();
      if (!paths.empty() && is_valid_atlas_type_name(name)) {
        Json entry = {{"type", name}, {"paths", std::move(paths)}};
        if (record.candidate) entry["candidate"] = *record.candidate;
        parts.new_fields.push_back(std::move(entry));
      }
    }
    if (remove) {
      new_fields_queued_.erase(name);
    } else {
      still_queued.push_back(std::move(name));
    }
  }
  new_fields_ = std::move(still_queued);

  std::optional<Json> presence;
  if (g % kPresenceEvery == 0) {
    std::vector<std::pair<const std::string*, TypeRecord*>> walked;
    for (auto& [name, record] : types_) {
      if (record.walk_count > 0 && record.tree && is_valid_atlas_type_name(name)) walked.emplace_back(&name, &record);
    }
    std::sort(walked.begin(), walked.end(), [](const auto& a, const auto& b) {
      return a.second->walk_count != b.second->walk_count ? a.second->walk_count > b.second->walk_count
                                                            : *a.first < *b.first;
    });
    if (walked.size() > kPresenceTypes) walked.resize(kPresenceTypes);
    Json table = Json::object();
    for (const auto& [name, record] : walked) {
      const AtlasTrie& tree = *record->tree;
      std::vector<std::uint32_t> seen;
      for (std::uint32_t i : tree.presence_candidates()) {
        if (tree.node(i).visits > 0) seen.push_back(i);
      }
      std::stable_sort(seen.begin(), seen.end(),
                       [&tree](std::uint32_t a, std::uint32_t b) { return tree.node(a).visits > tree.node(b).visits; });
      if (seen.size() > kPresenceFields) seen.resize(kPresenceFields);
      Json fields = Json::object();
      for (std::uint32_t i : seen) {
        std::string path = tree.render_path(i);
        if (is_path_text(path)) fields[path] = tree.node(i).visits;
      }
      table[*name] = {{"walked", record->walk_count}, {"fields", std::move(fields)}};
    }
    for (auto& [name, record] : types_) {
      record.walk_count = 0;
      if (!record.tree) continue;
      for (std::uint32_t i : record.tree->presence_candidates()) record.tree->node(i).visits = 0;
    }
    if (!table.empty()) presence = std::move(table);
  }

  for (auto& s : samples_) {
    if (parts.offers.size() == kOffersPerReport) break;
    if (s.offered) continue;
    s.offered = true;
    s.offered_generation = g;
    Json offer = {{"id", s.id}, {"type", s.type}, {"reason", s.reason}, {"size", s.size}};
    if (s.field) offer["field"] = *s.field;
    parts.offers.push_back(std::move(offer));
  }

  std::vector<AtlasSample> included;
  {
    std::int64_t bytes = 0;
    std::deque<AtlasSample> stay;
    for (auto& s : outbox_.samples) {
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
  }

  parts.walk = {{"walked", walked_}, {"shedBudget", shed_}, {"shedRing", 0}, {"unparsed", 0}, {"cpuMs", cpu_ms(time_spent_)}};
  parts.window_start = window_start_.value_or(now);
  const bool idle = walked_ == 0 && shed_ == 0;
  window_start_ = now;
  walked_ = shed_ = 0;
  time_spent_ = 0;

  if (idle && !any_frames && parts.new_types.empty() && parts.new_fields.empty() && !presence &&
      parts.offers.empty() && included.empty()) {
    return std::nullopt;
  }

  parts.window_end = std::max(now, parts.window_start);
  Json report = write_atlas_report(parts, presence ? &*presence : nullptr, included);
  if (presence && estimate_report_size(report) > kReportBytes) {
    presence.reset();
    report = write_atlas_report(parts, nullptr, included);
  }
  std::vector<AtlasSample> removed;
  while (!included.empty() && estimate_report_size(report) > kReportBytes) {
    auto lowest = included.begin();
    for (auto it = included.begin(); it != included.end(); ++it) {
      if (atlas_sample_class(*it) < atlas_sample_class(*lowest)) lowest = it;
    }
    removed.push_back(std::move(*lowest));
    included.erase(lowest);
    report = write_atlas_report(parts, presence ? &*presence : nullptr, included);
  }
  for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
    outbox_.bytes += it->size;
    outbox_.samples.push_front(std::move(*it));
  }
  return report;
}

}  // namespace cv::atlas
