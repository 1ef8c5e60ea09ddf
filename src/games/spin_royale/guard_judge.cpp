#include "games/spin_royale/guard_judge.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "common/lenient_json.h"
#include "common/saturating.h"
#include "games/spin_royale/coerce.h"
#include "games/spin_royale/guard_codes.h"
#include "games/spin_royale/guard_round.h"
#include "games/spin_royale/guard_sync_read.h"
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

using Wheel = SrSyncRead;
using Ids = std::vector<std::string_view>;

std::int64_t thousandths(double coins) { return sr_page_i64(std::round(coins * 1000)); }

// The viewer a dashboard slice was added for: "manual_{slug}" gives the slug; empty when none.
std::string_view manual_owner(std::string_view id) {
  if (!id.starts_with(kManualPrefix)) return {};
  const std::string_view rest = id.substr(kManualPrefix.size());
  return is_short_slug(rest) ? rest : std::string_view{};
}

// One user's share of a wheel: slices, and coins and queued coins in thousandths.
struct Group {
  std::string_view user;
  std::uint64_t slices = 0;
  std::int64_t coins_milli = 0;
  std::int64_t queued_milli = 0;
  auto operator<=>(const Group&) const = default;
};

std::vector<Group> slice_groups(const Wheel& wheel) {
  struct Sum {
    std::uint64_t slices = 0;
    double coins = 0;
  };
  std::map<std::string_view, Sum> by_user;
  for (const SrSliceView& slice : wheel.slices()) {
    Sum& sum = by_user[slice.user_id];
    ++sum.slices;
    sum.coins += slice.coins;
  }
  const std::map<std::string_view, double>& queued = wheel.queued();
  std::vector<Group> groups;
  groups.reserve(by_user.size() + queued.size());
  for (const auto& [user, sum] : by_user) {
    auto q = queued.find(user);
    groups.push_back({user, sum.slices, thousandths(sum.coins), q == queued.end() ? 0 : thousandths(q->second)});
  }
  for (const auto& [user, coins] : queued) {
    if (!by_user.contains(user)) groups.push_back({user, 0, 0, thousandths(coins)});
  }
  std::sort(groups.begin(), groups.end());
  return groups;
}

// Coins that appeared on the wheel or in the queue use up the users' credits.
void absorb_sync(SrGuardRecord& record, const Wheel* previous, const Wheel& sync, bool from_empty) {
  const std::map<std::string_view, double> now_coins = sync.total_coins();
  const std::map<std::string_view, double> before =
      from_empty || !previous ? std::map<std::string_view, double>{} : previous->total_coins();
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

// Who is on the wheel now (`ids` in byte order, as the roster); those who
// left get their leaving time. Gives each id's roster entry, nullptr where
// the roster is full. One walk over both, in order.
std::vector<SrGuardRosterEntry*> update_presence(SrGuardRecord& record, const Ids& ids, std::uint64_t now) {
  std::vector<SrGuardRosterEntry*> entries(ids.size(), nullptr);
  auto& roster = record.roster;
  auto it = roster.begin();
  std::size_t i = 0;
  while (it != roster.end() || i < ids.size()) {
    const int order = i == ids.size() ? -1 : it == roster.end() ? 1 : std::string_view(it->first).compare(ids[i]);
    if (order < 0) {  // gone from the wheel
      if (it->second.present) it->second.left_at = now;
      it->second.present = false;
      ++it;
    } else if (order > 0) {  // new to the roster
      if (roster.size() < kSrGuardMaxViewers) {
        auto added = roster.emplace_hint(it, std::string(ids[i]), SrGuardRosterEntry{});
        added->second.present = true;
        entries[i] = &added->second;
      }
      ++i;
    } else {
      it->second.present = true;
      entries[i] = &it->second;
      ++it;
      ++i;
    }
  }
  return entries;
}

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

// Per user, what a comparison of two wheels found.
using Amounts = std::map<std::string_view, UserAmounts>;

// Where each slice of the previous wheel is on the new one, looked up once.
struct SliceMoves {
  std::vector<std::uint32_t> kept_at;  // by previous position; kNone: gone
  // By new position: a slice with an id of the previous wheel, the one
  // kept_at names, as a new wheel with two slices under one id is never compared.
  std::vector<bool> was_before;
  bool none_kept = true;
};

SliceMoves slice_moves(const Wheel& before, const Wheel& after) {
  const std::vector<SrSliceView>& old_slices = before.slices();
  SliceMoves moves;
  moves.kept_at.resize(old_slices.size());
  moves.was_before.resize(after.slices().size(), false);
  for (std::size_t i = 0; i < old_slices.size(); ++i) {
    moves.kept_at[i] = after.position(old_slices[i].id);
    if (moves.kept_at[i] == ViewIndex::kNone) continue;
    moves.was_before[moves.kept_at[i]] = true;
    moves.none_kept = false;
  }
  return moves;
}

// A slice on both wheels keeps its viewer (unless it was that viewer's
// manual entry) and never loses coins; coins it gained are counted.
std::optional<std::string> compare_kept(const Wheel& before, const Wheel& after,
                                        const std::vector<std::uint32_t>& kept_at, Amounts& amounts) {
  const std::vector<SrSliceView>& old_slices = before.slices();
  for (std::size_t i = 0; i < old_slices.size(); ++i) {
    if (kept_at[i] == ViewIndex::kNone) continue;
    const SrSliceView& o = old_slices[i];
    const SrSliceView& n = after.slices()[kept_at[i]];
    if (o.user_id != n.user_id) {
      if (const std::string_view owner = manual_owner(o.user_id); owner.empty() || owner != n.user_id) {
        return join({codes::kRelabel, ": ", o.user_id, " -> ", n.user_id});
      }
      amounts[n.user_id].manual += at_least_zero(o.coins);
    }
    if (n.coins + kEps < o.coins) return join({codes::kCoinsDecreased, ": ", n.user_id});
    if (n.coins > o.coins + kEps) amounts[n.user_id].increased += n.coins - o.coins;
  }
  return std::nullopt;
}

// The queued coins of each user, before against after, one walk over both.
void count_queue_changes(const std::map<std::string_view, double>& before,
                         const std::map<std::string_view, double>& after, Amounts& amounts) {
  auto change = [&](std::string_view user, double old_q, double new_q) {
    if (new_q - old_q > kEps) amounts[user].increased += new_q - old_q;
    else if (new_q - old_q < -kEps) amounts[user].decreased += old_q - new_q;
  };
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    if (a == after.end() || (b != before.end() && b->first < a->first)) {
      change(b->first, b->second, 0);
      ++b;
    } else if (b == before.end() || a->first < b->first) {
      change(a->first, 0, a->second);
      ++a;
    } else {
      change(a->first, b->second, a->second);
      ++a;
      ++b;
    }
  }
}

class Judgement {
 public:
  Judgement(SpinRoyaleState& state, std::string_view token, const Json& sync, std::uint64_t now, std::string_view peer)
      : state_(state),
        token_(token),
        sync_(sync),
        now_(now),
        peer_(peer),
        active_(sr_guard_active(state, token)),
        previous_(active_ ? sr_current_sync(state, token) : sr_stored_sync(state, token)),
        after_(&sync) {}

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
  bool passes_whole(const Wheel& before, const Wheel& after, bool none_kept, double unit) const;
  std::optional<std::string> explain_removals(const Wheel& before, const Wheel& after,
                                              const std::vector<std::uint32_t>& kept_at, Amounts& amounts);
  void count_additions(const Wheel& before, const Wheel& after, const std::vector<bool>& was_before, double unit,
                       Amounts& amounts) const;
  std::optional<std::string> settle_credits(const Amounts& amounts, double unit);
  std::optional<std::string> report(std::string finding, const Wheel& before, const Wheel& after);
  // Credits used up by coins that appeared since the previous sync (since nothing when `from_empty`).
  void absorb(bool from_empty);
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
  const Wheel after_;
  SrGuardRecord* r_ = nullptr;
  Ids ids_;  // of the sync's viewers, in byte order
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
  if (active_ && after_.duplicate()) return join({codes::kDuplicateSlot, ": ", after_.duplicate()->id});

  r_ = &sr_guard_record(state_, token_);
  ids_ = after_.user_ids();
  {
    const Json settings = sr_effective_settings(state_, token_);
    multiple_ = lenient::flag(settings, "isMultipleMode");
    multi_elimination_ = lenient::flag(settings, "multiEliminationEnabled");
  }
  engaged_ = sr_guard_engaged(state_, token_);

  if (!r_->baselined) return first_sight();
  if (now_ < r_->hold_until) {
    update_presence(*r_, ids_, now_);
    r_->holding = true;
    r_->baseline_judged = false;
    absorb(false);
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
    absorb(!previous_ || r_->in_grace);
    if (now_ < r_->grace_end && sr_page_u64(sr_json_f64(lenient::member(sync_, "timestamp"))) >= r_->grace_start) {
      r_->grace_end = 0;  // the page has caught up with the new round
    }
    return accept();
  }

  sr_guard_prune_removals(*r_, now_);
  const Wheel before(previous_);
  if (r_->pick) {
    if (auto found = pick_checks(before, after_)) return found;
  }
  if (auto found = compare(before, after_)) return report(std::move(*found), before, after_);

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
  auto it = r_->roster.begin();
  for (std::string_view id : ids_) {
    while (it != r_->roster.end() && std::string_view(it->first) < id) ++it;
    if (it == r_->roster.end() || it->first != id) {
      if (r_->roster.size() >= kSrGuardMaxViewers) continue;
      it = r_->roster.emplace_hint(it, std::string(id), SrGuardRosterEntry{});
    }
    it->second.seen_at = now_;
    it->second.present = true;
    it->second.manual |= manual.contains(it->first);
    it->second.paid |= paid.contains(it->first);
  }
  r_->baselined = true;
  r_->holding = false;
  r_->cold_boot_live = sr_game_state_flag(&sync_, "hasSpun") && !sr_game_state_flag(&sync_, "roundComplete") &&
                       sr_player_count(sync_) > 0;
  r_->baseline_judged = false;
  absorb_sync(*r_, nullptr, after_, true);
  count_sync(state_, token_, peer_);
  return std::nullopt;
}

// Viewers the service never saw enter, or saw leave and not come back.
std::optional<std::string> Judgement::newcomers(const SrRestoreRecord* restore) const {
  std::vector<std::string_view> found;  // ids_ is ordered, so these are in byte order
  auto it = r_->roster.begin();
  for (std::string_view id : ids_) {
    if (restore && restore->user_ids.contains(std::string(id))) continue;
    while (it != r_->roster.end() && std::string_view(it->first) < id) ++it;
    if (it == r_->roster.end() || it->first != id ||
        (!it->second.present && it->second.seen_at <= it->second.left_at)) {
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
  if (after.slices().empty() || !before.has(p.landed_slot)) return std::nullopt;
  for (const SrSliceView& s : before.slices()) {
    if (after.has(s.id)) return std::nullopt;
  }
  std::set<std::string_view> noted;
  for (const SrGuardRemovalNote& note : r_->removal_notes) {
    if (note.user) noted.insert(*note.user);
    if (note.slot) {
      for (const SrSliceView& s : before.slices()) {
        if (s.id == *note.slot) noted.insert(s.user_id);
      }
    }
  }
  std::vector<std::pair<std::string, std::uint64_t>> picked{{sr_json_text_field(p.landed_user), 1}};
  if (multi_elimination_) {
    for (const auto& [user, slot] : p.extras) {
      const SrSliceView* slice = before.slice(slot);
      if (!slice) continue;
      const std::string_view owner = slice->user_id;
      auto listed = std::find_if(picked.begin(), picked.end(), [&](const auto& e) { return e.first == owner; });
      if (listed != picked.end()) ++listed->second;
      else picked.emplace_back(std::string(owner), 1);
    }
  }
  auto is_picked = [&](std::string_view user) {
    return std::any_of(picked.begin(), picked.end(), [&](const auto& e) { return e.first == user; });
  };
  auto lost = [&](std::string_view user) {
    return sat::sub_floor0(before.slices_of(user), after.slices_of(user));
  };
  const bool survivor = std::any_of(before.slices().begin(), before.slices().end(), [&](const SrSliceView& s) {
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
  const SliceMoves moves = slice_moves(before, after);
  if (passes_whole(before, after, moves.none_kept, unit)) return std::nullopt;

  Amounts amounts;
  // A kept slice relabelled or with fewer coins is named before a removal
  // nothing explains.
  const std::optional<std::string> unjustified = explain_removals(before, after, moves.kept_at, amounts);
  if (auto found = compare_kept(before, after, moves.kept_at, amounts)) return found;
  if (unjustified) return unjustified;
  count_additions(before, after, moves.was_before, unit, amounts);
  count_queue_changes(before.queued(), after.queued(), amounts);
  return settle_credits(amounts, unit);
}

// A wheel rebuilt with new ids but the same shares, or, while the guard is
// not engaged, one with the same coins (or, after a result, no more) in
// slices that each meet the minimum bid: taken without a slice by slice look.
bool Judgement::passes_whole(const Wheel& before, const Wheel& after, bool none_kept, double unit) const {
  if (before.slices().empty() || after.slices().empty() || (!none_kept && engaged_)) return false;
  const std::vector<Group> g0 = slice_groups(before);
  const std::vector<Group> g1 = slice_groups(after);
  if (none_kept && g0 == g1) return true;
  if (engaged_) return false;
  auto same_coins = [](const Group& a, const Group& b) {
    return a.user == b.user && a.coins_milli == b.coins_milli && a.queued_milli == b.queued_milli;
  };
  auto not_above = [](const Group& old_g, const Group& new_g) {
    return old_g.user == new_g.user && new_g.coins_milli <= old_g.coins_milli &&
           new_g.queued_milli <= old_g.queued_milli;
  };
  const bool same = std::equal(g0.begin(), g0.end(), g1.begin(), g1.end(), same_coins);
  const bool shrunk_after_result =
      r_->after_result && none_kept && std::equal(g0.begin(), g0.end(), g1.begin(), g1.end(), not_above);
  if (!same && !shrunk_after_result) return false;
  std::set<std::string_view> owners;
  for (const SrSliceView& s : after.slices()) {
    if (!(s.coins >= unit - kEps) || (!multiple_ && !owners.insert(s.user_id).second)) return false;
  }
  return true;
}

// Each slice gone from the wheel: taken by the pick, removed on the
// dashboard (its coins given back), or a manual entry its viewer claimed.
// Gives the first removal none of these explains.
std::optional<std::string> Judgement::explain_removals(const Wheel& before, const Wheel& after,
                                                       const std::vector<std::uint32_t>& kept_at, Amounts& amounts) {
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
  const bool all_removals_justified = r_->after_result && after.slices().empty();
  const std::vector<SrSliceView>& old_slices = before.slices();
  std::optional<std::string> unjustified;
  for (std::size_t i = 0; i < old_slices.size(); ++i) {
    const SrSliceView& s = old_slices[i];
    if (kept_at[i] != ViewIndex::kNone) continue;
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
    if (const std::string_view owner = manual_owner(s.user_id); !owner.empty()) {
      const bool on_wheel = std::any_of(after.slices().begin(), after.slices().end(),
                                        [&](const SrSliceView& n) { return n.user_id == owner; });
      if (on_wheel) {
        amounts[owner].manual += at_least_zero(s.coins);
        continue;
      }
    }
    if (!unjustified) unjustified = join({codes::kRemovalUnjustified, ": ", s.user_id});
  }
  return unjustified;
}

// Slices added to the new wheel, each worth at least the minimum bid.
void Judgement::count_additions(const Wheel& before, const Wheel& after, const std::vector<bool>& was_before,
                                double unit, Amounts& amounts) const {
  const bool ids_unique = !after.duplicate();
  for (std::size_t j = 0; j < after.slices().size(); ++j) {
    const SrSliceView& n = after.slices()[j];
    if (ids_unique ? was_before[j] : before.has(n.id)) continue;
    UserAmounts& a = amounts[n.user_id];
    a.increased += multiple_ ? unit : std::max(n.coins, unit);
    ++a.added;
  }
}

// Every user's coins added must be covered by what was given back, moved
// from a manual entry or credited; what is left changes the credits.
std::optional<std::string> Judgement::settle_credits(const Amounts& amounts, double unit) {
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
    if (std::fabs(refund - spend) > kEps) credit_changes_.emplace_back(std::string(user), refund - spend);
  }
  return std::nullopt;
}

std::optional<std::string> Judgement::report(std::string finding, const Wheel& before, const Wheel& after) {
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
  absorb_sync(*r_, &before, after, false);
  if (r_->pick && !after.has(r_->pick->landed_slot)) r_->pick.reset();
  if (!r_->absorbed_finding) r_->absorbed_finding = finding;
  absorbed_ = std::move(finding);
  return accept();
}

void Judgement::absorb(bool from_empty) {
  if (from_empty || !previous_) return absorb_sync(*r_, nullptr, after_, true);
  const Wheel before(previous_);
  absorb_sync(*r_, &before, after_, false);
}

std::optional<std::string> Judgement::accept() {
  const std::vector<SrGuardRosterEntry*> entries = update_presence(*r_, ids_, now_);
  ViewIndex id_at(ids_.size());
  for (std::size_t i = 0; i < ids_.size(); ++i) id_at.emplace(ids_[i], static_cast<std::uint32_t>(i));
  auto roster_entry = [&](std::string_view user) -> SrGuardRosterEntry* {
    if (const std::uint32_t i = id_at.find(user); i != ViewIndex::kNone) return entries[i];
    auto it = r_->roster.find(user);
    return it == r_->roster.end() ? nullptr : &it->second;
  };

  // The page's word on who paid real coins, in the order of its keys.
  const SrSyncSpending spending(sync_);
  if (const Json* gross = spending.gross()) {
    for (const auto& [key, value] : gross->get_ref<const Json::object_t&>()) {
      const bool paid = spending.manual_for(key) < json_f64_finite_or_zero(&value);
      if (SrGuardRosterEntry* e = roster_entry(sr_trim_view(key))) e->paid = paid;
    }
  }

  // A viewer whose manual entry the service saw is manual too: the candidates
  // are the sync's viewers and the manual spending's keys, in byte order.
  Ids manual_keys;
  if (const Json* manual = spending.manual()) {
    for (const auto& [key, value] : manual->get_ref<const Json::object_t&>()) manual_keys.push_back(sr_trim_view(key));
    std::sort(manual_keys.begin(), manual_keys.end());
  }
  auto mark = [&](std::string_view id) {
    if (!is_short_slug(id)) return;
    const double m = spending.manual_for(id);
    if (!((m > 0 || id.starts_with(kManualPrefix)) && m >= spending.gross_for(id))) return;
    const std::string manual_id = join({kManualPrefix, id});
    if (id_at.find(manual_id) != ViewIndex::kNone) return;
    auto manual = r_->roster.find(manual_id);
    if (manual == r_->roster.end() || !manual->second.manual) return;
    if (SrGuardRosterEntry* e = roster_entry(id)) e->manual = true;
  };
  auto id = ids_.begin();
  auto key = manual_keys.begin();
  std::string_view last;
  bool any = false;
  while (id != ids_.end() || key != manual_keys.end()) {
    std::string_view next;
    if (key == manual_keys.end() || (id != ids_.end() && *id <= *key)) next = *id++;
    else next = *key++;
    if (any && next == last) continue;
    any = true;
    last = next;
    mark(next);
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

Result<void> sr_guard_judge_sync(SpinRoyaleState& state, std::string_view token, const Json& sync, std::uint64_t now,
                                 std::string_view peer) {
  return ok_unless(Judgement(state, token, sync, now, peer).run());
}

}  // namespace cv
