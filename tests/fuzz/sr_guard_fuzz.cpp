// Random pairs of page syncs through the Spin Royale guard's judgement, with
// the guard record in random shape (baseline, hold, grace, pick, removals,
// restore, credits). Never a crash or undefined behaviour; a finding is never
// empty; credits stay finite and at least 0; an absorbed or accepted sync is
// counted and a finding's is not.
//
// Input: a line of setting bytes, then one JSON value whose elements (or
// itself, when not an array) are the syncs judged in turn after the first,
// which is the stored one.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_reader.h"
#include "games/spin_royale/spin_royale.h"
#include "../games/sr_preset_access.h"

namespace {

using namespace cv::sr_test;
using cv::SrPreset;

// Hands out the setting bytes in order and gives 0 once they run out, so a short line leaves the
// remaining choices off instead of being refused. The line ends at a newline, so no setting byte
// can have the value 10.
struct Bytes {
  std::string_view data;
  std::size_t at = 0;
  std::uint8_t next() { return at < data.size() ? static_cast<std::uint8_t>(data[at++]) : 0; }
  bool bit() { return next() & 1; }
};

void check_record(const cv::SrGuardRecord& r) {
  for (const auto& [user, credit] : r.credits) {
    // The finite test is needed beside the sign test: NaN < 0 is false, so NaN would pass the
    // second one alone.
    if (!std::isfinite(credit.coins) || credit.coins < 0) std::abort();
  }
  if (r.roster.size() > cv::kSrGuardMaxViewers) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  Bytes bytes{input.substr(0, newline)};
  auto parsed = cv::json::parse(input.substr(newline + 1));
  if (!parsed) return 0;
  std::vector<cv::Json> docs;
  // An empty array is taken as one sync itself, so docs has at least one element and front() and
  // back() below are valid.
  if (parsed->is_array() && !parsed->empty()) {
    for (const cv::Json& v : *parsed) docs.push_back(v);
  } else {
    docs.push_back(*parsed);
  }

  // A fixed time lets a failing input be replayed exactly. It is also far larger than the biggest
  // step back below, 255 * 200 = 51,000, so the unsigned subtractions cannot wrap.
  const std::uint64_t now = 1'700'000'000'000;
  cv::SpinRoyaleState state;
  state.guard_on = bytes.bit();
  if (bytes.bit()) slot(state, "t", &SrPreset::match).is_active = true;
  if (bytes.bit()) slot(state, "t", &SrPreset::match).settings = docs.back();
  if (bytes.bit()) slot(state, "t", &SrPreset::pending_sync) = docs.front();
  else slot(state, "t", &SrPreset::player_sync) = docs.front();
  if (bytes.bit()) slot(state, "t", &SrPreset::sync_peer) = "p";

  cv::SrGuardRecord& r = slot(state, "t", &SrPreset::guard);
  r.baselined = bytes.bit();
  if (bytes.bit()) r.hold_until = now + bytes.next();
  if (bytes.bit()) {
    // The end falls from 100 before now to 155 after it, the start from 200 before to 55 after.
    // The two are drawn apart, so the start may also come after the end.
    r.grace_end = now - 100 + bytes.next();
    r.grace_start = now - 200 + bytes.next();
    r.in_grace = bytes.bit();
  }
  r.after_result = bytes.bit();
  r.rules_changed = bytes.bit();
  r.late_findings = bytes.next() & 1;
  if (bytes.bit()) r.min_bid_history = {{now - 3000, static_cast<double>(bytes.next())}, {now, 1.5}};
  const std::vector<cv::WheelSlice> slices = cv::sr_wheel_slices(docs.front());
  for (const cv::WheelSlice& s : slices) {
    // A braced list is evaluated left to right, so these bytes are read in a fixed order whatever
    // the compiler.
    if (bytes.bit()) r.roster[s.user_id] = {now - bytes.next(), now - bytes.next(), bytes.bit(), bytes.bit()};
    if (bytes.bit()) r.credits[s.user_id].coins = bytes.next();
    if (bytes.bit()) cv::sr_guard_note_removal(state, "t", s.user_id, std::nullopt, now - bytes.next() * 200u);
  }
  // The empty test must come first: without slices the remainders below would divide by zero.
  if (!slices.empty() && bytes.bit()) {
    cv::Pick p;
    const cv::WheelSlice& landed = slices[bytes.next() % slices.size()];
    p.landed_user = landed.user_id;
    p.landed_slot = landed.id;
    const cv::WheelSlice& extra = slices[bytes.next() % slices.size()];
    if (bytes.bit()) p.extras.emplace_back(extra.user_id, extra.id);
    p.issued_ms = now - bytes.next() * 200u;
    p.result_seen = bytes.bit();
    p.ended = bytes.bit();
    p.elimination = bytes.bit();
    if (bytes.bit()) p.result_source = "p";
    r.pick = p;
    if (bytes.bit()) r.result_reported_at = now - bytes.next() * 200u;
  }
  if (bytes.bit()) {
    const std::uint64_t at = now - bytes.next() * 200u;
    slot(state, "t", &SrPreset::restore_record) = {cv::sr_sync_user_ids(docs.back()), {}, {}, at};
  }

  // A lone sync is judged against itself, since it is also the stored one; otherwise judging
  // starts at the second.
  for (std::size_t i = docs.size() > 1 ? 1 : 0; i < docs.size(); ++i) {
    const std::uint64_t counted = slot(state, "t", &SrPreset::sync_count);
    // The time is drawn from now afresh, up to 25,500 ms ahead, so a later sync may carry an
    // earlier time than the one before.
    const std::uint64_t at = now + bytes.next() * 100u;
    const std::string_view peer = bytes.bit() ? "p" : (bytes.bit() ? "q" : "");
    const std::optional<std::string> finding = cv::sr_guard_judge_sync(state, "t", docs[i], at, peer).failure();
    if (finding && finding->empty()) std::abort();
    if (slot(state, "t", &SrPreset::sync_count) != counted + (finding ? 0 : 1)) std::abort();
    check_record(slot(state, "t", &SrPreset::guard));
    if (!finding) slot(state, "t", &SrPreset::player_sync) = docs[i];
    if (bytes.bit()) {
      cv::SrSpinRequest request;
      request.missing_slot = slices.empty() ? std::string("x") : slices.front().id;
      request.sync_time_given = bytes.bit();
      request.may_retry = bytes.bit();
      std::uint64_t n = bytes.next();
      // n is captured by reference so that each draw continues from the last. Unsigned overflow
      // wraps by definition, which keeps the sequence repeatable; from 0 the first draw is 1.
      cv::sr_build_spin_request(state, "t", at, request, [&n] { return n = n * 6364136223846793005u + 1; });
    }
  }
  return 0;
}
