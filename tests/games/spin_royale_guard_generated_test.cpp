// The guard's judgement over generated rounds: random rosters, wheels, queues,
// spending, presence, picks, removals and windows, each judged through a
// few syncs. Every verdict and the record it leaves are folded into one
// digest, so any change of a finding, of its text or order, or of what the
// record keeps shows here; the finding codes reached are counted so the
// generator keeps reaching every branch.
#include "games/spin_royale/guard_judge.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "spin_royale_support.h"

namespace cv {
namespace {

using namespace sr_test;

// A counter moves by a fixed step and is then scrambled, relying on unsigned arithmetic to wrap. A
// round draws everything from one such stream, so adding, removing or reordering a single draw
// changes what is drawn after it, and with it the digest.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  // n must not be zero. Callers that draw from a container check first that it is not empty, and
  // slice_id adds one to its count.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }
};

// Ids that share a prefix, a manual entry and its viewer, a slug too short
// for a manual entry.
constexpr const char* kUsers[] = {"u1",        "u2",        "u3",       "u4",        "viewer_1", "viewer_2",
                                  "viewer_10", "viewer_11", "bob",      "manual_bob", "manual_u1", "b",
                                  "manual_b"};

// Ids that are not plain names. The values 7, true and 2.5 return as text in the roster that
// generate builds, so a slice with such an id can belong to a viewer already seen.
Json odd_user(Rng& rng) {
  switch (rng.below(10)) {
    case 0: return Json(7);
    case 1: return Json(" u1");
    case 2: return Json("u2\t");
    case 3: return Json(true);
    case 4: return Json::array({1});
    case 5: return Json::object();
    case 6: return Json(nullptr);
    case 7: return Json("");
    case 8: return Json("\xc2\xa0u3");  // a no-break space, trimmed
    default: return Json(2.5);
  }
}

Json user_value(Rng& rng) { return rng.chance(6) ? odd_user(rng) : Json(rng.pick(kUsers)); }

// Seven in ten amounts are 5, so wheels often agree; the ten oddities share the rest at 3% each.
// The text 1e400 is beyond the range of a double, while 1e15 is large but still exact.
Json coins_value(Rng& rng) {
  if (rng.chance(70)) return Json(5);
  switch (rng.below(10)) {
    case 0: return Json(10);
    case 1: return Json(0);
    case 2: return Json(-3);
    case 3: return Json(2.5);
    case 4: return Json("5");
    case 5: return Json("1e400");
    case 6: return Json("x");
    case 7: return Json(true);
    case 8: return Json(5.0000001);
    default: return Json(1e15);
  }
}

// The reference to the round's Rng keeps documents and record on one stream. next_id runs on
// across fresh and next, so a newly counted id does not repeat an earlier one; repeats come from
// the last branch of slice_id.
struct Docs {
  Rng& rng;
  int next_id = 0;

  Json slice_id() {
    if (rng.chance(92)) return Json("s" + std::to_string(++next_id));
    switch (rng.below(4)) {
      case 0: return Json(nullptr);
      case 1: return Json(++next_id);
      case 2: return Json::array({"s", ++next_id});
      default: return Json("s" + std::to_string(rng.below(next_id + 1)));  // perhaps one taken
    }
  }

  Json slice(Json user) {
    Json s = Json::object();
    if (!rng.chance(4)) s["id"] = slice_id();
    if (!rng.chance(3)) s["userId"] = std::move(user);
    if (!rng.chance(3)) s["coins"] = coins_value(rng);
    if (rng.chance(30)) s["name"] = "Viewer";
    return s;
  }

  Json queue_item() {
    Json q = Json::object();
    q["uniqueId"] = user_value(rng);
    q["coins"] = coins_value(rng);
    return q;
  }

  Json spending() {
    Json m = Json::object();
    for (int n = static_cast<int>(rng.below(4)); n > 0; --n) {
      std::string key = rng.chance(10) ? " u1" : rng.pick(kUsers);
      m[key] = rng.chance(80) ? Json(static_cast<int>(rng.below(20))) : coins_value(rng);
    }
    return m;
  }

  Json game_state() {
    Json g = Json::object();
    for (const char* flag : {"isRunning", "isSpinning", "showingWinner", "roundComplete", "hasSpun",
                             "_waitingForServerSpin", "isPaused"}) {
      if (rng.chance(25)) g[flag] = rng.chance(80) ? Json(true) : Json(rng.below(2));
    }
    return g;
  }

  Json fresh(std::uint64_t timestamp) {
    Json players = Json::array();
    for (int n = static_cast<int>(rng.below(9)); n > 0; --n) players.push_back(slice(user_value(rng)));
    Json doc = Json::object();
    doc["players"] = std::move(players);
    if (rng.chance(40)) {
      Json queue = Json::array();
      for (int n = static_cast<int>(rng.below(3)); n > 0; --n) queue.push_back(queue_item());
      doc["pendingQueue"] = std::move(queue);
    }
    if (rng.chance(70)) doc["gameState"] = game_state();
    if (rng.chance(40)) doc["grossSpent"] = spending();
    if (rng.chance(30)) doc["manualSpent"] = spending();
    if (rng.chance(90)) doc["timestamp"] = timestamp;
    return doc;
  }

  // The page's next sync: most slices kept, some gone, added, raised,
  // relabelled, or the whole wheel rebuilt with new ids.
  Json next(const Json& previous, std::uint64_t timestamp) {
    if (rng.chance(5)) return fresh(timestamp);
    // Starting from a copy carries the queue, flags and spending over when they are not drawn
    // again below. In one sync out of twenty the old timestamp stays too.
    Json doc = previous;
    const Json* old_players = lenient::member(previous, "players");
    Json players = Json::array();
    // Drawn once for the whole wheel, so a rebuild renumbers the kept slices together; otherwise a
    // slice gets a new id on its own 3% of the time.
    const bool rebuild = rng.chance(6);
    if (old_players && old_players->is_array()) {
      for (const Json& s : *old_players) {
        if (rng.chance(12)) continue;
        Json copy = s;
        if (copy.is_object()) {
          if (rebuild || rng.chance(3)) copy["id"] = slice_id();
          if (rng.chance(4)) copy["userId"] = user_value(rng);
          if (rng.chance(10)) {
            const double was = sr_json_f64_or_zero(lenient::member(copy, "coins"));
            // The steps of 1e-7 and 2e-6 either way make amounts that nearly match, beside clear
            // rises and drops. The sum is stored as a number even where the old coins were text.
            const double by[] = {1, 5, -1, 1e-7, -1e-7, 2e-6, -2e-6, 100};
            copy["coins"] = was + rng.pick(by);
          }
        }
        players.push_back(std::move(copy));
      }
    }
    // The count runs from -1 to 2, so half of these syncs add nothing, a quarter one slice and a
    // quarter two.
    for (int n = static_cast<int>(rng.below(4)) - 1; n > 0; --n) {
      // Mostly a viewer already on the wheel adds a slice.
      const Json* owner = players.empty() ? nullptr : lenient::member(players[rng.below(players.size())], "userId");
      // owner points into players, and push_back may move the elements. slice takes its user by
      // value, so the id is copied before the array grows.
      players.push_back(slice(owner && rng.chance(60) ? *owner : user_value(rng)));
    }
    if (rng.chance(10) && players.size() > 1) std::swap(players[0], players[players.size() - 1]);
    doc["players"] = std::move(players);
    if (rng.chance(25)) {
      Json queue = Json::array();
      for (int n = static_cast<int>(rng.below(3)); n > 0; --n) queue.push_back(queue_item());
      doc["pendingQueue"] = std::move(queue);
    }
    if (rng.chance(30)) doc["gameState"] = game_state();
    if (rng.chance(20)) doc["grossSpent"] = spending();
    if (rng.chance(15)) doc["manualSpent"] = spending();
    if (rng.chance(95)) doc["timestamp"] = timestamp;
    return doc;
  }
};

// One generated preset "t" and the syncs judged on it in turn.
struct Round {
  SpinRoyaleState state;
  struct Step {
    Json sync;
    std::uint64_t now;
    std::string peer;
  };
  std::vector<Step> steps;
};

// The state's layout is reached only here, so a change of it is one edit.
void arrange_state(SpinRoyaleState& state, Rng& rng, const Json& previous, const Json& next) {
  state.guard_on = rng.chance(90);
  if (rng.chance(4)) leave_alone(state, "t");
  if (rng.chance(85)) {
    SrMatch& m = sr_test::slot(state, "t", &SrPreset::match);
    m.is_active = rng.chance(85);
    Json settings = Json::object();
    const int bids[] = {0, 1, 5, 10};
    if (rng.chance(80)) settings["minBid"] = rng.pick(bids);
    if (rng.chance(30)) settings["isMultipleMode"] = true;
    if (rng.chance(30)) settings["multiEliminationEnabled"] = true;
    m.settings = std::move(settings);
  }
  // One draw settles both slots: 0 and 1 store the wheel in pending_sync and player_sync, 2 to 8
  // in player_sync alone, and 9 in neither.
  const unsigned where = static_cast<unsigned>(rng.below(10));
  if (where < 2) sr_test::slot(state, "t", &SrPreset::pending_sync) = previous;
  if (where < 9) sr_test::slot(state, "t", &SrPreset::player_sync) = previous;
  if (rng.chance(80)) sr_test::slot(state, "t", &SrPreset::sync_peer) = rng.chance(85) ? "p" : "q";
  if (rng.chance(5)) {
    std::set<std::string> ids = sr_sync_user_ids(rng.chance(50) ? next : previous);
    sr_test::slot(state, "t", &SrPreset::restore_record) = {ids, {}, {}, kNow - rng.below(40) * 1000, {}};
  }
}

// play calls this after a sync that passed, so the next step finds it as player_sync.
void store_accepted(SpinRoyaleState& state, const Json& sync) { sr_test::slot(state, "t", &SrPreset::player_sync) = sync; }

Round generate(std::uint64_t seed) {
  // The seed alone decides the round, so a round can be built again from its number. Adding 1
  // keeps seed 0 from starting the stream at zero.
  Rng rng{seed * 0x2545f4914f6cdd1du + 1};
  Docs docs{rng};
  Round round;
  const Json previous = docs.fresh(1000 + rng.below(2000));
  // Drawn separately from the timestamp of previous but in the same range, 1000 to 2999, so the
  // first judged sync can be older than the stored one, as old or newer.
  std::uint64_t ts = 1000 + rng.below(2000);
  const Json first = docs.next(previous, ts);
  arrange_state(round.state, rng, previous, first);

  SrGuardRecord& r = sr_guard_record(round.state, "t");
  r.baselined = rng.chance(88);
  // The hold ends 0 to 2 ms from now, so the exact moment of judging is among the cases. The grace
  // bounds below fall within 2 ms of now on either side and are drawn independently, so the start
  // can lie after the end.
  if (rng.chance(5)) r.hold_until = kNow + rng.below(3);
  if (rng.chance(10)) {
    r.grace_end = kNow - 2 + rng.below(5);
    r.grace_start = kNow - 2 + rng.below(5);
    r.in_grace = rng.chance(50);
  }
  r.after_result = rng.chance(20);
  r.spun_this_match = rng.chance(20);
  r.rules_changed = rng.chance(10);
  r.late_findings = rng.chance(20) ? 1 : 0;
  if (rng.chance(40)) {
    const double bids[] = {0, 1, 4, 5, 10};
    // The first bid is 2,501 to 2,503 ms old, at or just past the age that counts. A second one is
    // 0 to 2,999 ms old and can fall on either side of that age.
    r.min_bid_history = {{kNow - 2'501 - rng.below(3), rng.pick(bids)}};
    if (rng.chance(50)) r.min_bid_history.emplace_back(kNow - rng.below(3'000), rng.pick(bids));
  }
  if (rng.chance(15)) r.round_rules = Json{{"isMultipleMode", rng.chance(50)}};
  // Who the service saw: most of the wheel's viewers, some who left, some
  // who came back, a few others.
  std::set<std::string> seen = sr_sync_user_ids(previous);
  for (const char* u : kUsers) {
    if (rng.chance(95)) seen.insert(u);
  }
  for (const char* u : {"7", "true", "2.5"}) {
    if (rng.chance(70)) seen.insert(u);
  }
  for (const std::string& id : seen) {
    if (rng.chance(2)) continue;
    SrGuardRosterEntry e;
    switch (rng.below(40)) {
      case 0: e = {10, 10, false}; break;
      case 1: case 2: e = {11, 10, false}; break;
      default: e = {kNow - 60'000, 0, true}; break;
    }
    e.manual = rng.chance(15);
    e.paid = rng.chance(30);
    r.roster[id] = e;
  }
  if (seed % 500 == 499) {
    // A roster at its bound, filled with viewers between the others in byte
    // order, so some of the sync's viewers find no room.
    const std::size_t room = rng.below(4);
    // Leaves 0 to 3 free places. The names start at f100000, which sorts after bob and before
    // manual_bob, and describe knows them by their seven characters beginning with f1, so the
    // pattern must change in both places.
    for (std::size_t i = 0; r.roster.size() + room < kSrGuardMaxViewers; ++i) {
      r.roster.emplace("f" + std::to_string(100'000 + i), SrGuardRosterEntry{kNow - 60'000, 0, true});
    }
  }
  for (const char* u : kUsers) {
    if (!rng.chance(40)) continue;
    // 4 and 5 lie on either side of affording a bid of 5. An amount of 0 leaves an entry with
    // nothing in it, which is not the same as having no entry.
    const double amounts[] = {0, 1, 4, 5, 10, 50, 1e15};
    r.credits[u].coins = rng.pick(amounts);
  }
  const std::vector<WheelSlice> slices = sr_wheel_slices(previous);
  for (int n = static_cast<int>(rng.below(6)) - 3; n > 0; --n) {
    // Exactly one of the two gets a value: a removal names either a viewer or a slice. The viewer
    // drawn from kUsers may not be on the wheel at all.
    std::optional<std::string> user, slot;
    if (!slices.empty() && rng.chance(60)) {
      const WheelSlice& s = slices[rng.below(slices.size())];
      if (rng.chance(50)) user = s.user_id;
      else slot = s.id;
    } else {
      user = rng.pick(kUsers);
    }
    sr_guard_note_removal(round.state, "t", user, slot, kNow - rng.below(35) * 1000);
  }
  if (rng.chance(35)) {
    Pick p;
    if (!slices.empty() && rng.chance(90)) {
      const WheelSlice& landed = slices[rng.below(slices.size())];
      p.landed_user = landed.user_id;
      p.landed_slot = landed.id;
    } else {
      p.landed_user = rng.pick(kUsers);
      p.landed_slot = "s1";
    }
    for (int n = static_cast<int>(rng.below(4)) - 1; n > 0 && !slices.empty(); --n) {
      const WheelSlice& extra = slices[rng.below(slices.size())];
      // No generated slice has the id gone, so such an extra points at nothing. Extras may also
      // repeat each other or the landed slice.
      p.extras.emplace_back(extra.user_id, rng.chance(90) ? extra.id : std::string("gone"));
    }
    p.issued_ms = kNow - rng.below(40) * 1000;
    p.result_seen = rng.chance(70);
    p.ended = rng.chance(40);
    p.elimination = rng.chance(75);
    const char* sources[] = {"", "p", "q"};
    p.result_source = rng.pick(sources);
    r.pick = p;
    if (rng.chance(30)) r.result_reported_at = p.issued_ms + rng.below(3) * 1000;
  }

  const char* peers[] = {"p", "p", "p", "q", ""};
  std::uint64_t now = kNow;
  Json sync = first;
  for (int n = 1 + static_cast<int>(rng.below(3)); n > 0; --n) {
    round.steps.push_back({sync, now, rng.pick(peers)});
    // The clock moves 0 to 15 seconds in steps of five, while the timestamp may stand still or
    // slip back by 3. The next sync is built from this one whether or not this one will pass.
    now += rng.below(4) * 5'000;
    ts += rng.below(10) < 8 ? rng.below(3'000) : 0;
    if (rng.chance(5)) ts -= 3;
    sync = docs.next(sync, ts);
  }
  return round;
}

std::string number(double x) {
  char text[32];
  // Seventeen significant digits tell any two different finite doubles apart, so a credit that is
  // off in its last bit still changes the digest.
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

// What a judgement leaves behind, as text.
std::string describe(SpinRoyaleState& state) {
  const SrGuardRecord& r = sr_guard_record(state, "t");
  std::string text;
  // The bar after each part keeps neighbours from running together: 1 then 23 would otherwise read
  // the same as 12 then 3.
  auto add = [&](std::string_view part) { text.append(part).push_back('|'); };
  add(std::to_string(r.baselined) + std::to_string(r.holding) + std::to_string(r.in_grace) +
      std::to_string(r.baseline_judged) + std::to_string(r.after_result) + std::to_string(r.cold_boot_live));
  add(std::to_string(r.grace_end) + "," + std::to_string(r.late_findings) + "," +
      std::to_string(r.removal_notes.size()));
  if (r.pick) {
    add(r.pick->landed_user + "@" + r.pick->landed_slot);
    for (const auto& [user, slot] : r.pick->extras) add(user + "@" + slot);
  }
  add(r.absorbed_finding.value_or("-"));
  add(r.rejection.value_or("-"));
  std::uint64_t fillers_present = 0;
  std::uint64_t fillers_left = 0;
  for (const auto& [user, e] : r.roster) {
    // Fillers are summed up instead of listed, which keeps the text short. The count of those
    // present and the sum of left_at still move when one filler is marked as gone.
    if (user.size() == 7 && user[0] == 'f' && user[1] == '1') {  // the bound's fillers, summed up
      fillers_present += e.present;
      fillers_left += e.left_at;
      continue;
    }
    add(user + ":" + std::to_string(e.seen_at) + "," + std::to_string(e.left_at) + "," + std::to_string(e.present) +
        std::to_string(e.manual) + std::to_string(e.paid));
  }
  add(std::to_string(r.roster.size()) + "," + std::to_string(fillers_present) + "," + std::to_string(fillers_left));
  for (const auto& [user, credit] : r.credits) add(user + "=" + number(credit.coins));
  if (const SrPreset* preset = sr_find_preset(state, "t")) {
    if (preset->sync_count != 0) add(std::to_string(preset->sync_count));
    if (!preset->sync_peer.empty()) add(preset->sync_peer);
  }
  for (const auto& [token, finding] : state.absorbed_findings) add(token + ">" + finding);
  return text;
}

using Judge = Result<void> (*)(SpinRoyaleState&, std::string_view, const Json&, std::uint64_t, std::string_view);

// Each step's verdict and the record after it.
std::vector<std::string> play(Round round, Judge judge) {
  std::vector<std::string> out;
  for (const Round::Step& step : round.steps) {
    // An absorbed finding does not fail the judgement, so it is recognised by the list having
    // grown during the call. Both marks, for a refusal and for a stand-down, are two characters
    // long, which code_of relies on.
    const std::size_t absorbed = round.state.absorbed_findings.size();
    const std::optional<std::string> finding = judge(round.state, "t", step.sync, step.now, step.peer).failure();
    if (finding) out.push_back("! " + *finding);
    else if (round.state.absorbed_findings.size() > absorbed) out.push_back("~ " + round.state.absorbed_findings.back().second);
    else out.push_back("ok");
    // Each step yields two strings, verdict then record, and the test counts codes at the even
    // places. The record is described before the sync is stored. A refused sync is not stored, so
    // the next step still meets the earlier one.
    out.push_back(describe(round.state));
    if (!finding) store_accepted(round.state, step.sync);
  }
  return out;
}

std::uint64_t fnv1a(std::uint64_t h, std::string_view text) {
  // unsigned char keeps bytes from 0x80 up from turning negative. The extra 0xff afterwards marks
  // the end of a text, so "ab" and "c" do not hash like "a" and "bc".
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3u;
  return (h ^ 0xff) * 0x100000001b3u;
}

std::string code_of(const std::string& verdict) {
  if (verdict == "ok") return "ok";
  // In "! removal_unjustified: u1" the colon is at 21, so the 19 characters from place 2 are the
  // code. With no colon the count is huge and substr takes the rest.
  std::string code = verdict.substr(2, verdict.find(':') - 2);
  if (verdict[0] == '~') code = "absorbed " + code;
  // A text that opens with a number is filed under one code; otherwise each different number would
  // become an entry of its own in the counts.
  if (!code.empty() && code[0] >= '0' && code[0] <= '9') return std::string(sr_codes::kUnadmitted);
  if (code == sr_codes::kStalePeer) return code;
  if (verdict.find(sr_codes::kWholeWheelSwept) != std::string::npos) code += " (wiped)";
  return code;
}

std::uint64_t cases_to_run(std::uint64_t fallback) {
  const char* given = std::getenv("SR_GUARD_GENERATED_CASES");
  // Text that is not a number gives 0 rounds, and the count checks at the end of the test then
  // fail.
  return given ? std::strtoull(given, nullptr, 10) : fallback;
}

// What the judgement gave on the first 2,000 rounds before its texts were
// read as views into the sync; the two were compared verdict by verdict and
// record by record on 250,000 rounds. A change of behaviour made on purpose
// changes this: give the new value and say why.
constexpr std::uint64_t kDigest = 0xe7228e809fb13e1d;

TEST(SpinRoyaleGuardGenerated, VerdictsAndRecordsAsBefore) {
  const std::uint64_t cases = cases_to_run(2'000);
  std::map<std::string, std::uint64_t> codes;
  std::uint64_t digest = 0xcbf29ce484222325u;
  for (std::uint64_t seed = 0; seed < cases; ++seed) {
    const std::vector<std::string> out = play(generate(seed), &sr_guard_judge_sync);
    for (std::size_t i = 0; i < out.size(); i += 2) ++codes[code_of(out[i])];
    for (const std::string& line : out) digest = fnv1a(digest, line);
  }
  std::printf("%" PRIu64 " rounds, digest %016" PRIx64 "\n", cases, digest);
  for (const auto& [code, n] : codes) std::printf("  %-28s %" PRIu64 "\n", code.c_str(), n);
  // Another number of rounds gives another digest, so the comparison is skipped then. The counts
  // below are still checked, and a short run may miss a rare code and fail there.
  if (cases == 2'000) {
    EXPECT_EQ(digest, kDigest);
  }
  // The rounds reach every finding the judgement makes.
  for (const char* code : {"ok", "duplicate_slot", "unadmitted", "stale_sync", "stale_peer", "landed_kept",
                           "landed_unended", "landed_kept (wiped)", "extras_kept", "extras_unended", "relabel",
                           "coins_decreased", "removal_unjustified", "addition_uncredited",
                           "absorbed removal_unjustified", "absorbed addition_uncredited"}) {
    // The [] adds a code that was not reached with a count of 0, so the check fails instead of
    // throwing.
    EXPECT_GT(codes[code], 0u) << code;
  }
  // Every code the judgement raised is a row of the guard's table: a code
  // without one would weigh nothing in the verdict.
  for (const auto& [seen, n] : codes) {
    if (seen == "ok") continue;
    // Turns the label back into the bare code: "absorbed " is nine characters, and the cut at the
    // first space drops " (wiped)". The view points into the map's key, which stays valid as this
    // loop does not change the map.
    std::string_view code = seen;
    if (code.starts_with("absorbed ")) code.remove_prefix(9);
    code = code.substr(0, code.find(' '));
    EXPECT_TRUE(sr_codes::reason_class(code).has_value()) << seen;
  }
}

}  // namespace
}  // namespace cv
