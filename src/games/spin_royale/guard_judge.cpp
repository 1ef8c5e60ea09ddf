#include "games/spin_royale/guard_judge.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/lenient_json.h"
#include "common/saturating.h"
#include "games/spin_royale/coerce.h"
#include "games/spin_royale/guard_codes.h"
#include "games/spin_royale/guard_round.h"
#include "games/spin_royale/guard_wheel.h"
#include "games/spin_royale/sync_doc.h"

namespace cv {
namespace {

namespace codes = sr_codes;

constexpr double kEps = 1e-6;
constexpr std::uint64_t kRestoreExcuseMs = 30'000;  // a restore excuses its viewers this long
constexpr std::uint64_t kLatePickMs = 20'000;
constexpr std::uint64_t kBidSettledMs = 2'501;  // a minimum bid older than this is in force
constexpr std::string_view kManualPrefix = "manual_";

double at_least_zero(double x) { return x > 0 ? x : 0; }

std::string join(std::initializer_list<std::string_view> parts) {
  std::string text;
  std::size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  text.reserve(size);
  for (std::string_view p : parts) text.append(p);
  return text;
}

// A wheel's slices with the position of each id's first slice.
struct Wheel {
  std::vector<WheelSlice> slices;
  std::unordered_map<std::string_view, std::size_t> first;
  const WheelSlice* duplicate = nullptr;

  explicit Wheel(const Json* doc) {
    if (!doc) return;
    slices = sr_wheel_slices(*doc);
    first.reserve(slices.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
      if (!first.emplace(slices[i].id, i).second && !duplicate) duplicate = &slices[i];
    }
  }
  bool has(std::string_view id) const { return first.contains(id); }
  std::uint64_t slices_of(std::string_view user) const {
    return static_cast<std::uint64_t>(
        std::count_if(slices.begin(), slices.end(), [&](const WheelSlice& s) { return s.user_id == user; }));
  }
};

void count_sync(SpinRoyaleState& state, std::string_view token, std::string_view peer) {
  SrPreset& preset = sr_preset(state, token);
  preset.sync_count = sat::add(preset.sync_count, std::uint64_t{1});
  if (!peer.empty()) preset.sync_peer = std::string(peer);
}

// The smallest minimum bid among the one in force 2.5 s ago and those set since.
double min_bid_in_force(const SrGuardRecord& r, std::uint64_t now) {
  const TimedAmounts& history = r.min_bid_history;
  std::size_t from = 0;
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (sat::sub_floor0(now, history[i].first) >= kBidSettledMs) from = i;
  }
  double bid = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = from; i < history.size(); ++i) {
    if (std::isnan(bid) || history[i].second < bid) bid = history[i].second;
  }
  return std::isnan(bid) ? 1 : std::max(bid, 1.0);
}

struct UserAmounts {
  double increased = 0;
  double decreased = 0;
  double manual = 0;
  std::uint64_t added = 0;
};

class Judgement {
 public:
  Judgement(SpinRoyaleState& state, std::string_view token, const Json& sync, std::uint64_t now, std::string_view peer)
      : state_(state), token_(token), sync_(sync), now_(now), peer_(peer), active_(sr_guard_active(state, token)) {
    if (active_) {
      if (const SrPreset* preset = sr_find_preset(state, token); preset && preset->pending_sync) {
        previous_ = &*preset->pending_sync;
      }
    }
    if (!previous_) previous_ = sr_stored_sync(state, token);
  }

  std::optional<std::string> run();

 private:
  std::optional<std::string> first_sight();
  std::optional<std::string> newcomers(const SrRestoreRecord* restore) const;
  std::optional<std::string> stale_sync() const;
  std::optional<std::string> pick_checks(const Wheel& before, const Wheel& after);
  std::optional<std::string> pick_finding(bool landed_kind, bool late, bool unended, const std::string& user,
                                          bool swept);
  std::optional<std::string> wrong_elimination(const Pick& p, const Wheel& before, const Wheel& after) const;
  std::optional<std::string> compare(const Wheel& before, const Wheel& after);
  std::optional<std::string> report(std::string finding, const Wheel& after);
  std::optional<std::string> accept();

  const std::optional<std::string>& recorded_peer() {
    if (!recorded_peer_loaded_) {
      if (const SrPreset* preset = sr_find_preset(state_, token_); preset && !preset->sync_peer.empty()) {
        recorded_peer_ = preset->sync_peer;
      }
      recorded_peer_loaded_ = true;
    }
    return recorded_peer_;
  }

  SpinRoyaleState& state_;
  std::string_view token_;
  const Json& sync_;
  std::uint64_t now_;
  std::string_view peer_;
  bool active_;
  const Json* previous_ = nullptr;
  SrGuardRecord* r_ = nullptr;
  std::set<std::string> ids_;
  std::optional<std::string> recorded_peer_;
  bool recorded_peer_loaded_ = false;
  bool multiple_ = false;
  bool multi_elimination_ = false;
  bool engaged_ = false;
  // Set by the comparison when it accepts: credit changes and whether the pick was used up.
  std::vector<std::pair<std::string, double>> credit_changes_;
  bool pick_consumed_ = false;
  std::optional<std::string> absorbed_;
};

std::optional<std::string> Judgement::run() {
  Wheel after(&sync_);
  if (active_ && after.duplicate) return join({codes::kDuplicateSlot, ": ", after.duplicate->id});

  r_ = &sr_guard_record(state_, token_);
  ids_ = sr_sync_user_ids(sync_);
  {
    const Json settings = sr_effective_settings(state_, token_);
    multiple_ = lenient::flag(settings, "isMultipleMode");
    multi_elimination_ = lenient::flag(settings, "multiEliminationEnabled");
  }
  engaged_ = sr_guard_engaged(state_, token_);

  if (!r_->baselined) return first_sight();
  if (now_ < r_->hold_until) {
    sr_guard_update_presence(*r_, ids_, now_);
    r_->holding = true;
    r_->baseline_judged = false;
    sr_guard_absorb_sync(*r_, previous_, sync_, false);
    count_sync(state_, token_, peer_);
    return std::nullopt;
  }

  const SrRestoreRecord* restore = nullptr;
  if (const SrPreset* preset = sr_find_preset(state_, token_);
      preset && preset->restore_record && sat::sub_floor0(now_, preset->restore_record->at_ms) <= kRestoreExcuseMs) {
    restore = &*preset->restore_record;
  }
  if (auto found = newcomers(restore)) return found;
  if (auto found = stale_sync()) return found;

  if (!active_ || !previous_ || now_ < r_->grace_end || restore) {
    r_->baseline_judged = false;
    sr_guard_absorb_sync(*r_, previous_, sync_, !previous_ || r_->in_grace);
    if (now_ < r_->grace_end && sr_page_u64(sr_json_f64(lenient::member(sync_, "timestamp"))) >= r_->grace_start) {
      r_->grace_end = 0;  // the page has caught up with the new round
    }
    return accept();
  }

  sr_guard_prune_removals(*r_, now_);
  const Wheel before(previous_);
  if (r_->pick) {
    if (auto found = pick_checks(before, after)) return found;
  }
  if (auto found = compare(before, after)) return report(std::move(*found), after);

  r_->baseline_judged = true;
  if (sr_player_count(sync_) == 0) r_->after_result = false;
  for (const auto& [user, change] : credit_changes_) {
    auto credit = r_->credits.find(user);
    if (credit == r_->credits.end()) {
      if (r_->credits.size() >= kSrGuardMaxViewers) continue;
      credit = r_->credits.emplace(user, Credit{}).first;
    }
    // A page's "1e400" must not make an endless credit.
    credit->second.coins = std::min(at_least_zero(credit->second.coins + change), std::numeric_limits<double>::max());
  }
  if (pick_consumed_) r_->pick.reset();
  return accept();
}

std::optional<std::string> Judgement::first_sight() {
  const std::set<std::string> manual = sr_manual_spent(sync_);
  const std::set<std::string> paid = sr_spent_totals(sync_);
  for (const std::string& id : ids_) {
    auto it = r_->roster.find(id);
    if (it == r_->roster.end()) {
      if (r_->roster.size() >= kSrGuardMaxViewers) continue;
      it = r_->roster.emplace(id, SrGuardRosterEntry{}).first;
    }
    it->second.seen_at = now_;
    it->second.present = true;
    it->second.manual |= manual.contains(id);
    it->second.paid |= paid.contains(id);
  }
  r_->baselined = true;
  r_->holding = false;
  r_->cold_boot_live = sr_game_state_flag(&sync_, "hasSpun") && !sr_game_state_flag(&sync_, "roundComplete") &&
                       sr_player_count(sync_) > 0;
  r_->baseline_judged = false;
  sr_guard_absorb_sync(*r_, nullptr, sync_, true);
  count_sync(state_, token_, peer_);
  return std::nullopt;
}

// Viewers the service never saw enter, or saw leave and not come back.
std::optional<std::string> Judgement::newcomers(const SrRestoreRecord* restore) const {
  std::vector<std::string_view> found;  // ids_ is ordered, so these are in byte order
  for (const std::string& id : ids_) {
    if (restore && restore->user_ids.contains(id)) continue;
    auto it = r_->roster.find(id);
    if (it == r_->roster.end() || (!it->second.present && it->second.seen_at <= it->second.left_at)) {
      found.push_back(id);
    }
  }
  if (found.empty()) return std::nullopt;
  std::string text = join({std::to_string(found.size()), " ", codes::kNewcomers, ": "});
  for (std::size_t i = 0; i < found.size() && i < 3; ++i) {
    if (i > 0) text += ", ";
    text += found[i];
  }
  if (found.size() > 3) text += ", …";
  return text;
}

// The page that sent the last counted sync sends one older than it.
std::optional<std::string> Judgement::stale_sync() const {
  if (!active_ || !previous_ || peer_.empty()) return std::nullopt;
  const SrPreset* preset = sr_find_preset(state_, token_);
  if (!preset || preset->sync_peer.empty() || preset->sync_peer != peer_) return std::nullopt;
  const double ts = sr_json_f64(lenient::member(sync_, "timestamp"));
  if (!(ts > 0) || !(ts + 1 < sr_json_f64(lenient::member(*previous_, "timestamp")))) return std::nullopt;
  return join({codes::kStaleSync, ": ", std::to_string(sr_page_u64(ts))});
}

std::optional<std::string> Judgement::pick_finding(bool landed_kind, bool late, bool unended,
                                                   const std::string& user, bool swept) {
  // The first finding of a pick the page may not have ended yet is absorbed
  // (a page that healed a stuck spin does this once); any later one is not.
  const bool forgiven = landed_kind ? late : unended;
  std::string_view code = landed_kind ? (late ? codes::kLandedUnended : codes::kLandedKept)
                                      : (unended ? codes::kExtrasUnended : codes::kExtrasKept);
  std::string text = swept ? join({code, ": ", user, " (", codes::kWholeWheelSwept, ")"}) : join({code, ": ", user});
  if (forgiven) {
    r_->late_findings = r_->late_findings == std::numeric_limits<std::uint32_t>::max() ? r_->late_findings
                                                                                       : r_->late_findings + 1;
    if (!r_->absorbed_finding) r_->absorbed_finding = text;
  } else if (!r_->rejection) {
    r_->rejection = text;
  }
  return text;
}

std::optional<std::string> Judgement::pick_checks(const Wheel& before, const Wheel& after) {
  const Pick p = *r_->pick;
  const bool source_ok = peer_.empty() || p.result_source.empty() || p.result_source == peer_;
  const bool landed_before = before.has(p.landed_slot);
  const bool landed_after = after.has(p.landed_slot);
  const bool landed_kept = landed_before && landed_after;
  const bool landed_not_removed = !landed_before || landed_after;
  const bool unended = r_->late_findings == 0 && !p.ended;
  const bool late = unended && sat::sub_floor0(now_, p.issued_ms) >= kLatePickMs;

  if (landed_kept && p.result_seen && p.elimination) {
    const Json* game = lenient::member(sync_, "gameState");
    auto is_true = [&](std::string_view key) { return lenient::flag(game ? *game : Json(), key); };
    const std::string landed_user = sr_json_text_field(p.landed_user);
    const std::uint64_t c0 = before.slices_of(landed_user);
    const std::uint64_t c1 = after.slices_of(landed_user);
    bool fires;
    if (is_true("roundComplete")) {
      fires = c1 >= c0;
    } else {
      fires = is_true("isRunning") && !is_true("isSpinning") && !is_true("showingWinner") &&
              !is_true("_waitingForServerSpin") && c1 >= c0;
    }
    if (fires && source_ok) return pick_finding(true, late, unended, p.landed_user, false);
  }

  // A dashboard removal after the pick, before its result, explains the landed slice leaving.
  const bool landed_excused = std::any_of(r_->removal_notes.begin(), r_->removal_notes.end(), [&](const auto& n) {
    if (n.at_ms < p.issued_ms) return false;
    if (r_->result_reported_at != 0 && n.at_ms >= r_->result_reported_at) return false;
    return n.slot ? *n.slot == p.landed_slot : n.user == p.landed_user;
  });
  if (source_ok && multi_elimination_ && !landed_not_removed && !landed_excused) {
    for (const auto& [user, slot] : p.extras) {
      if (before.has(slot) && after.has(slot)) return pick_finding(false, late, unended, user, false);
    }
  }

  if (p.result_seen && source_ok && p.elimination && !r_->rules_changed) {
    if (auto user = wrong_elimination(p, before, after)) {
      const bool landed_kind = user->empty();
      return pick_finding(landed_kind, late, unended, landed_kind ? p.landed_user : *user, true);
    }
  }
  return std::nullopt;
}

// A wheel whose slices were all replaced after an elimination: someone the
// pick did not name lost nothing, yet the landed user (or a picked extra's
// user) did not lose its slices either. Gives "" for the landed user, else
// the extra's user.
std::optional<std::string> Judgement::wrong_elimination(const Pick& p, const Wheel& before,
                                                        const Wheel& after) const {
  if (after.slices.empty() || !before.has(p.landed_slot)) return std::nullopt;
  for (const WheelSlice& s : before.slices) {
    if (after.has(s.id)) return std::nullopt;
  }
  std::set<std::string_view> noted;
  for (const SrGuardRemovalNote& note : r_->removal_notes) {
    if (note.user) noted.insert(*note.user);
    if (note.slot) {
      for (const WheelSlice& s : before.slices) {
        if (s.id == *note.slot) noted.insert(s.user_id);
      }
    }
  }
  std::vector<std::pair<std::string, std::uint64_t>> picked{{sr_json_text_field(p.landed_user), 1}};
  if (multi_elimination_) {
    for (const auto& [user, slot] : p.extras) {
      auto it = before.first.find(slot);
      if (it == before.first.end()) continue;
      const std::string& owner = before.slices[it->second].user_id;
      auto listed = std::find_if(picked.begin(), picked.end(), [&](const auto& e) { return e.first == owner; });
      if (listed != picked.end()) ++listed->second;
      else picked.emplace_back(owner, 1);
    }
  }
  auto is_picked = [&](std::string_view user) {
    return std::any_of(picked.begin(), picked.end(), [&](const auto& e) { return e.first == user; });
  };
  auto lost = [&](std::string_view user) {
    return sat::sub_floor0(before.slices_of(user), after.slices_of(user));
  };
  const bool survivor = std::any_of(before.slices.begin(), before.slices.end(), [&](const WheelSlice& s) {
    return !is_picked(s.user_id) && !noted.contains(s.user_id) && after.slices_of(s.user_id) >= before.slices_of(s.user_id);
  });
  if (!survivor) return std::nullopt;
  if (lost(picked.front().first) == 0) return std::string();
  for (const auto& [user, count] : picked) {
    if (lost(user) < count) return user;
  }
  return std::nullopt;
}

// Previous and new wheel side by side: every change must be explained by the
// pick, a dashboard removal, a manual claim or credited coins.
std::optional<std::string> Judgement::compare(const Wheel& before, const Wheel& after) {
  const double unit = min_bid_in_force(*r_, now_);
  const bool both = !before.slices.empty() && !after.slices.empty();
  const bool none_kept = std::none_of(before.slices.begin(), before.slices.end(),
                                      [&](const WheelSlice& s) { return after.has(s.id); });
  const SrCoinsByUser queued_before = sync_coins_by_user(*previous_);
  const SrCoinsByUser queued_after = sync_coins_by_user(sync_);

  if (both && (none_kept || !engaged_)) {
    const std::vector<SrSliceGroup> g0 = sr_slice_groups(before.slices, queued_before);
    const std::vector<SrSliceGroup> g1 = sr_slice_groups(after.slices, queued_after);
    // A wheel rebuilt with new ids but the same shares.
    if (none_kept && g0 == g1) return std::nullopt;
    if (!engaged_) {
      auto same_coins = [](const SrSliceGroup& a, const SrSliceGroup& b) {
        return a.user == b.user && a.coins_milli == b.coins_milli && a.queued_milli == b.queued_milli;
      };
      auto not_above = [](const SrSliceGroup& old_g, const SrSliceGroup& new_g) {
        return old_g.user == new_g.user && new_g.coins_milli <= old_g.coins_milli &&
               new_g.queued_milli <= old_g.queued_milli;
      };
      const bool same = std::equal(g0.begin(), g0.end(), g1.begin(), g1.end(), same_coins);
      const bool shrunk_after_result =
          r_->after_result && none_kept && std::equal(g0.begin(), g0.end(), g1.begin(), g1.end(), not_above);
      if (same || shrunk_after_result) {
        std::set<std::string_view> owners;
        bool ok = true;
        for (const WheelSlice& s : after.slices) {
          if (!(s.coins >= unit - kEps) || (!multiple_ && !owners.insert(s.user_id).second)) {
            ok = false;
            break;
          }
        }
        if (ok) return std::nullopt;
      }
    }
  }

  std::map<std::string, UserAmounts, std::less<>> amounts;
  struct PickEntry {
    std::string_view user, slot;
    bool landed;
    bool open = true;
  };
  std::vector<PickEntry> entries;
  if (r_->pick) {
    entries.push_back({r_->pick->landed_user, r_->pick->landed_slot, true});
    for (const auto& [user, slot] : r_->pick->extras) entries.push_back({user, slot, false});
  }
  const bool all_removals_justified = r_->after_result && after.slices.empty();
  std::optional<std::string> unjustified;
  for (const WheelSlice& s : before.slices) {
    if (after.has(s.id)) continue;
    auto open_entry = [&](auto&& matches) {
      return std::find_if(entries.begin(), entries.end(), [&](const PickEntry& e) { return e.open && matches(e); });
    };
    auto e = open_entry([&](const PickEntry& e) { return e.slot == s.id; });
    if (e == entries.end()) {
      e = open_entry([&](const PickEntry& e) { return e.user == s.user_id && !before.has(e.slot); });
    }
    if (e != entries.end()) {
      e->open = false;
      if (e->landed) pick_consumed_ = true;
      continue;
    }
    if (all_removals_justified) continue;
    const bool noted = std::any_of(r_->removal_notes.begin(), r_->removal_notes.end(), [&](const auto& n) {
      return (n.user && *n.user == s.user_id) || (n.slot && *n.slot == s.id);
    });
    if (noted) {
      amounts[s.user_id].decreased += at_least_zero(s.coins);
      continue;
    }
    if (auto owner = manual_player_suffix(s.user_id)) {
      const bool on_wheel = std::any_of(after.slices.begin(), after.slices.end(),
                                        [&](const WheelSlice& n) { return n.user_id == *owner; });
      if (on_wheel) {
        amounts[*owner].manual += at_least_zero(s.coins);
        continue;
      }
    }
    if (!unjustified) unjustified = join({codes::kRemovalUnjustified, ": ", s.user_id});
  }

  for (const WheelSlice& o : before.slices) {
    auto it = after.first.find(o.id);
    if (it == after.first.end()) continue;
    const WheelSlice& n = after.slices[it->second];
    if (o.user_id != n.user_id) {
      if (manual_player_suffix(o.user_id) != n.user_id) {
        return join({codes::kRelabel, ": ", o.user_id, " -> ", n.user_id});
      }
      amounts[n.user_id].manual += at_least_zero(o.coins);
    }
    if (n.coins + kEps < o.coins) return join({codes::kCoinsDecreased, ": ", n.user_id});
    if (n.coins > o.coins + kEps) amounts[n.user_id].increased += n.coins - o.coins;
  }
  if (unjustified) return unjustified;

  for (const WheelSlice& n : after.slices) {
    if (before.has(n.id)) continue;
    UserAmounts& a = amounts[n.user_id];
    a.increased += multiple_ ? unit : std::max(n.coins, unit);
    ++a.added;
  }
  {
    auto b = queued_before.begin();
    auto a = queued_after.begin();
    auto change = [&](const std::string& user, double old_q, double new_q) {
      if (new_q - old_q > kEps) amounts[user].increased += new_q - old_q;
      else if (new_q - old_q < -kEps) amounts[user].decreased += old_q - new_q;
    };
    while (b != queued_before.end() || a != queued_after.end()) {
      if (a == queued_after.end() || (b != queued_before.end() && b->first < a->first)) {
        change(b->first, b->second, 0);
        ++b;
      } else if (b == queued_before.end() || a->first < b->first) {
        change(a->first, 0, a->second);
        ++a;
      } else {
        change(a->first, b->second, a->second);
        ++a;
        ++b;
      }
    }
  }

  for (const auto& [user, a] : amounts) {
    auto credit = r_->credits.find(user);
    const double available = a.manual + a.decreased + (credit == r_->credits.end() ? 0 : credit->second.coins);
    bool uncredited;
    if (!multiple_) {
      uncredited = a.increased > available + kEps;
    } else {
      const std::uint64_t slices_covered = sr_page_u64(std::ceil(available / unit - kEps));
      uncredited = a.added > slices_covered || a.increased - unit * static_cast<double>(a.added) > available + kEps;
    }
    if (uncredited) return join({codes::kAdditionUncredited, ": ", user});
    const double spend = at_least_zero(a.increased - a.decreased - a.manual);
    const double refund = at_least_zero(a.decreased - a.increased);
    if (std::fabs(refund - spend) > kEps) credit_changes_.emplace_back(user, refund - spend);
  }
  return std::nullopt;
}

std::optional<std::string> Judgement::report(std::string finding, const Wheel& after) {
  const std::optional<std::string>& recorded = recorded_peer();
  if (!peer_.empty() && (!recorded || *recorded != peer_)) return join({codes::kStalePeer, ": ", finding});
  const std::string_view code = std::string_view(finding).substr(0, finding.find(':'));
  if (code == codes::kCoinsDecreased || code == codes::kRelabel) {
    if (!r_->rejection) r_->rejection = finding;
    return finding;
  }
  if (code == codes::kDuplicateSlot || r_->rejection) return finding;

  // A change the service cannot verify but that an honest page can produce
  // (a gift the live feed missed, a roll while the page was offline): taken,
  // and reported as a stand-down.
  r_->baseline_judged = false;
  sr_guard_absorb_sync(*r_, previous_, sync_, false);
  if (r_->pick && !after.has(r_->pick->landed_slot)) r_->pick.reset();
  if (!r_->absorbed_finding) r_->absorbed_finding = finding;
  absorbed_ = std::move(finding);
  return accept();
}

std::optional<std::string> Judgement::accept() {
  sr_guard_update_presence(*r_, ids_, now_);
  for (const auto& [user, paid] : sr_gross_spent_entries(sync_)) {
    if (auto it = r_->roster.find(user); it != r_->roster.end()) it->second.paid = paid;
  }
  for (const std::string& id : sr_manual_spent(sync_)) {
    if (!is_short_slug(id)) continue;
    const std::string manual_id = join({kManualPrefix, id});
    if (ids_.contains(manual_id)) continue;
    auto manual = r_->roster.find(manual_id);
    if (manual == r_->roster.end() || !manual->second.manual) continue;
    if (auto it = r_->roster.find(id); it != r_->roster.end()) it->second.manual = true;
  }
  r_->holding = false;
  count_sync(state_, token_, peer_);
  if (absorbed_) {
    auto& queue = state_.absorbed_findings;
    if (queue.size() >= kSrAbsorbedFindingsLength) queue.erase(queue.begin());
    queue.emplace_back(std::string(token_), std::move(*absorbed_));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> sr_guard_judge_sync(SpinRoyaleState& state, std::string_view token, const Json& sync,
                                               std::uint64_t now, std::string_view peer) {
  return Judgement(state, token, sync, now, peer).run();
}

void sr_guard_absorb_sync(SrGuardRecord& record, const Json* previous, const Json& sync, bool from_empty) {
  const SrCoinsByUser now_coins = sr_total_coins_by_user(sync);
  const SrCoinsByUser before = from_empty || !previous ? SrCoinsByUser{} : sr_total_coins_by_user(*previous);
  for (const auto& [user, coins] : now_coins) {
    auto b = before.find(user);
    const double grown = coins - (b == before.end() ? 0 : b->second);
    if (!(grown > kEps)) continue;
    if (auto credit = record.credits.find(user); credit != record.credits.end()) {
      credit->second.coins = at_least_zero(credit->second.coins - grown);
    }
  }
  record.in_grace = false;
}

void sr_guard_update_presence(SrGuardRecord& record, const std::set<std::string>& ids, std::uint64_t now) {
  for (auto& [user, entry] : record.roster) {
    const bool here = ids.contains(user);
    if (entry.present && !here) entry.left_at = now;
    entry.present = here;
  }
  for (const std::string& id : ids) {
    auto it = record.roster.find(id);
    if (it == record.roster.end()) {
      if (record.roster.size() >= kSrGuardMaxViewers) continue;
      it = record.roster.emplace(id, SrGuardRosterEntry{}).first;
    }
    it->second.present = true;
  }
}

}  // namespace cv
