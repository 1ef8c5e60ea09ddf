// The Spin Royale guard on the host without sockets: how findings add up to
// a held preset, the merged notices, the board claim between copies of one
// board, the legacy mark, stand-down reports, releases and the guard mode.
#include "overlay/game_host/spin_royale/sr_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/clock.h"
#include "games/spin_royale/spin_royale.h"
#include "overlay/game_host/commands/broadcasts.h"
#include "overlay/game_host/command_loop.h"
#include "overlay/game_host/connect/connect.h"
#include "overlay/game_host/dispatch.h"
#include "overlay/game_host/spin_royale/restore_spin_royale.h"
#include "overlay/game_host/spin_royale/sr_reasons.h"
#include "../host_sent.h"
#include "../host_start_time.h"
#include "../../../games/sr_preset_access.h"

namespace cv::overlay::game::test {

using namespace cv::sr_test;
namespace {

// Keeps the order in which the messages were sent and joins level and text with one space, so a
// test can compare a whole line such as "warn Spin Royale guard rejected: ...". Messages of other
// kinds are skipped.
std::vector<std::string> log_lines(const std::vector<SidecarMessage>& messages) {
  std::vector<std::string> lines;
  for (const auto& m : messages) {
    if (const auto* log = std::get_if<report::Log>(&m)) lines.push_back(log->level + " " + log->message);
  }
  return lines;
}

// Keeps sending order, which the callers depend on when they index the result: the finding's event
// is expected first and the event of the hold it caused last.
std::vector<HostEvent> host_events(const std::vector<SidecarMessage>& messages, std::string_view channel) {
  std::vector<HostEvent> events;
  for (const auto& m : messages) {
    if (const auto* e = std::get_if<report::Event>(&m); e && e->channel == channel) {
      events.push_back(HostEvent{e->channel, e->data});
    }
  }
  return events;
}

// Writes the flag straight into the state. Unlike set_sr_guard_mode it releases nothing and sends
// nothing, so a test starts with no traffic of its own making.
void set_guard(OverlayServerState& state, bool on) { state.spin_royale.guard_on = on; }

// The two numbers together name the episode a finding belongs to, and a notice carries them as
// "judged:stamp", so 2 and 1 read "2:1". A change in either one makes the next finding count as
// part of another episode.
void set_episode(OverlayServerState& state, const std::string& token, std::uint64_t judged, std::uint64_t stamp) {
  auto& sr = state.spin_royale;
  slot(sr, token, &SrPreset::sync_count) = judged;
  sr_guard_record(sr, token).last_pick_stamp = stamp;
}

TEST(SrReasons, TheTableAndItsSets) {
  EXPECT_EQ(sr_codes::kReasonTable.size(), 31u);
  struct Case {
    std::string_view code;
    bool cut_off;
    bool counted;
  };
  // Three kinds of code appear here: cut off and counted, cut off but not counted, and neither. A
  // counted finding adds up toward a hold, while a code that is merely cut off never holds a
  // preset. A code missing from the table falls in the last kind.
  const Case cases[] = {
      {"relabel", true, true},          {"pick_spared", true, true},       {"landed_unended", true, false},
      {"winner_mismatch", true, false}, {"quarantined", true, false},      {"spin_mismatch", true, false},
      {"spin_unpicked", false, false},  {"peer_socket", false, false},     {"legacy", false, false},
      {"page_patched", false, false},   {"stale_sync", false, false},      {"no_such_code", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sr_cut_off_code(c.code), c.cut_off) << c.code;
    EXPECT_EQ(sr_counted_code(c.code), c.counted) << c.code;
  }
  // The cases above only sample the table. This sum runs over all its rows, so a code that becomes
  // counted without a case of its own still fails the test.
  std::size_t counted = 0;
  for (const sr_codes::ReasonRow& row : sr_codes::kReasonTable) counted += sr_counted_code(row.code);
  EXPECT_EQ(counted, 6u) << "class 0 without the page's own report";
}

TEST(SrReasons, ReasonCode) {
  // The code is the trimmed text before the first colon, at most 40 characters. A reason that
  // starts with a number becomes "unadmitted" whatever follows it. The limit counts characters,
  // not bytes: 39 x and one two-byte letter are kept whole, and the letter after them is dropped.
  // Since the first colon decides, a "legacy: " prefix hides the code behind it.
  const std::pair<std::string, std::string> cases[] = {
      {"relabel: c1 a vs b", "relabel"},
      {"  \t 12 viewers_not_admitted: a, b", "unadmitted"},
      {"   3: x", "unadmitted"},
      {"  no colon at all  ", "no colon at all"},
      {"", ""},
      {std::string(45, 'x') + ": y", std::string(40, 'x')},
      {std::string(39, 'x') + "\u00e9\u00e9: y", std::string(39, 'x') + "\u00e9"},
      {"legacy: relabel: c1", "legacy"},
  };
  for (const auto& [reason, code] : cases) EXPECT_EQ(reason_code(reason), code) << reason;
}

// One finding handed to the verdict.
struct Finding {
  // The part before the first colon is the code the verdict weighs. The detail after it does not
  // make a finding distinct: "relabel: c1" and "relabel: c9" are one problem within an episode.
  std::string reason;
  // Left at their defaults, judged and stamp put all findings of a case into the same episode
  // "1:1". A case that needs a second episode changes one of them.
  std::uint64_t judged = 1;
  std::uint64_t stamp = 1;
};

TEST(SrGuardVerdict, FindingsAddUpToAHold) {
  struct Case {
    const char* name;
    std::vector<Finding> findings;
    bool enforce;
    // Holds the preset went through before the case starts. With one or more of them a single
    // counted finding is enough to hold, where a fresh preset needs two.
    std::uint32_t prior_holds;
    bool held;
    std::uint32_t reports;  // distinct problems noted
  };
  // The rows separate being weighed from being counted. A winner and a result mismatch in one
  // episode make one report, and in two episodes two, yet neither row holds, because mismatches
  // are not counted codes. A relabel and a coins_decreased in one episode are two counted reports
  // and do hold.
  const Case cases[] = {
      {"one counted finding on a fresh preset: notice only", {{"relabel: c1"}}, true, 0, false, 1},
      {"two counted findings of one episode", {{"relabel: c1"}, {"coins_decreased: c2"}}, true, 0, true, 2},
      {"the same finding twice in one episode counts once", {{"relabel: c1"}, {"relabel: c9"}}, true, 0, false, 1},
      {"the same finding in another episode", {{"relabel: c1"}, {"relabel: c1", 2, 1}}, true, 0, true, 2},
      {"a new pick is another episode", {{"relabel: c1"}, {"relabel: c1", 1, 7}}, true, 0, true, 2},
      {"one counted finding after an earlier hold", {{"relabel: c1"}}, true, 1, true, 1},
      {"a mismatch pair counts once per episode",
       {{"winner_mismatch: a vs b"}, {"result_mismatch: a vs b"}},
       true,
       1,
       false,
       1},
      {"mismatches of two episodes", {{"winner_mismatch: a"}, {"result_mismatch: a", 2, 1}}, true, 0, false, 2},
      {"a spared pick holds at once", {{"pick_spared: u1"}}, true, 0, true, 1},
      {"a cut-off-only finding alone never holds", {{"landed_unended: u1"}, {"extras_unended: u2"}}, true, 1, false, 2},
      {"the cut-off itself is only noted", {{"quarantined: board cut off"}}, true, 1, false, 0},
      {"the page's own report is only noted", {{"page_patched: a"}, {"page_patched: b", 2}}, true, 0, false, 0},
      {"a stand-down is never weighed", {{"spin_unpicked: x"}, {"spin_unpicked: y", 2}}, true, 0, false, 0},
      {"a spin landed elsewhere is weighed but not counted", {{"spin_mismatch: x"}}, true, 1, false, 1},
      {"a legacy page's findings are never weighed", {{"legacy: relabel: c1"}, {"legacy: coins_decreased: c"}}, true,
       1, false, 0},
      {"observing never holds", {{"relabel: c1"}, {"coins_decreased: c2"}, {"pick_spared: u"}}, false, 1, false, 0},
  };
  for (const Case& c : cases) {
    HostFixture host;
    auto& state = host.state();
    set_guard(state, c.enforce);
    // Zero leaves the part unset, so the fresh cases also cover a preset that has no hold count
    // stored at all.
    if (c.prior_holds) state.sr_presets.put<&SrHostPreset::hold_count>("tok", c.prior_holds);
    // The preset needs a page in its room, or a hold would have nobody to move into "sr:q" and the
    // membership check below would prove nothing.
    host.pages().connect("a");
    host.run(state.pages->join("a", preset_room("tok")));
    std::uint64_t now = kT0;
    for (const Finding& f : c.findings) {
      // The verdict reads the episode from the state and not from an argument, so it has to be set
      // before each finding is handed over.
      set_episode(state, "tok", f.judged, f.stamp);
      host.run(sr_guard_reject(state, "tok", "spinRoyale:playerSync", f.reason, now));
      // Notices of one preset and code merge within 5 s. A step shorter than that would swallow
      // the second event in the cases that repeat a code, and the event count below would no
      // longer match the findings.
      now += 10'000;
    }
    EXPECT_EQ(is_preset_quarantined(state, "tok"), c.held) << c.name;
    {
      // A preset whose findings were never weighed has no notes at all, so a null pointer counts
      // as zero reports. Observing ends the same way, even with counted findings.
      const SrRejectNotes* notes = state.sr_presets.find<&SrHostPreset::reject_notes>("tok");
      EXPECT_EQ(notes ? notes->reports : 0u, c.reports) << c.name;
    }
    const auto messages = host.host_messages();
    const auto tamper = host_events(messages, "overlay-tamper");
    // Every finding is told (10 s apart here), and a hold once more.
    ASSERT_EQ(tamper.size(), c.findings.size() + (c.held ? 1 : 0)) << c.name;
    EXPECT_EQ(tamper[0].data["code"], reason_code(c.findings[0].reason)) << c.name;
    // The first finding in each case keeps the default stamp of 1, hence the fixed ":1".
    EXPECT_EQ(tamper[0].data["episode"], std::to_string(c.findings[0].judged) + ":1") << c.name;
    const auto emits = host.pages().take();
    if (c.held) {
      // The hold is told after the finding that caused it. The whole object is compared, so an
      // added field fails here; unlike a finding's event, this one carries no "episode".
      EXPECT_EQ(tamper.back().data, Json::parse(R"({"game":"spinRoyale","event":"quarantine","presetToken":"tok",)"
                                                R"("code":"quarantined","reason":"quarantined: board cut off"})"))
          << c.name;
      EXPECT_EQ(host.pages().members("sr:q"), std::vector<std::string>{"a"}) << c.name;
      // The pause is addressed to the preset's own room and not to "sr:q", which pages of other
      // held presets share.
      EXPECT_EQ(emits, (std::vector<PageEmit>{{"room:preset:tok", "spinRoyale:paused", Json{{"paused", true}}}}))
          << c.name;
      // A hold adds one to what was there: a fresh preset ends at 1, and one with an earlier hold
      // at 2.
      EXPECT_EQ(part_at<&SrHostPreset::hold_count>(state.sr_presets, "tok"), c.prior_holds + 1) << c.name;
    } else {
      // A finding that does not lead to a hold is told to the host alone. The pages get no message
      // and stay out of the held room.
      EXPECT_TRUE(host.pages().members("sr:q").empty()) << c.name;
      EXPECT_TRUE(emits.empty()) << c.name;
    }
  }
}

// Either finding would hold a fresh preset by itself. The second comes after the merge window, so
// it is still told, but it must not raise hold_count or send another hold event.
TEST(SrGuardVerdict, AHeldPresetIsNotHeldTwice) {
  HostFixture host;
  auto& state = host.state();
  set_guard(state, true);
  host.run(sr_guard_reject(state, "tok", "x", "pick_spared: a", kT0));
  host.run(sr_guard_reject(state, "tok", "x", "pick_spared: b", kT0 + 10'000));
  EXPECT_EQ(part_at<&SrHostPreset::hold_count>(state.sr_presets, "tok"), 1u);
  EXPECT_EQ(host_events(host.host_messages(), "overlay-tamper").size(), 3u) << "two findings, one hold";
}

// A spared pick is used because it would hold an ordinary preset at once. Here it leaves neither a
// hold nor notes behind, so such findings cannot add up later either.
TEST(SrGuardVerdict, AnEmptyTokenOrAnExcludedPresetIsOnlyTold) {
  HostFixture host;
  auto& state = host.state();
  set_guard(state, true);
  slot(state.spin_royale, "old", &SrPreset::excluded) = true;
  host.run(sr_guard_reject(state, "", "x", "pick_spared: a", kT0));
  host.run(sr_guard_reject(state, "old", "x", "pick_spared: a", kT0));
  EXPECT_EQ(state.sr_presets.count<&SrHostPreset::held_at>(), 0u);
  EXPECT_EQ(state.sr_presets.count<&SrHostPreset::reject_notes>(), 0u);
  EXPECT_EQ(host_events(host.host_messages(), "overlay-tamper").size(), 2u);
}

TEST(SrGuardVerdict, NoticesOfOnePresetAndCodeAreMergedOverFiveSeconds) {
  struct Case {
    std::uint64_t gap;
    std::string second_reason;
    std::size_t notices;
  };
  // The window is open at its end: a gap of 4,999 ms is merged into the first notice, while
  // exactly 5,000 ms gives a new one.
  const Case cases[] = {
      {4'999, "relabel: c2", 1},
      {5'000, "relabel: c2", 2},
      {0, "coins_decreased: c2", 2},  // another code has a notice of its own
  };
  for (const Case& c : cases) {
    HostFixture host;
    auto& state = host.state();
    host.run(sr_guard_reject(state, "preset-token-1", "spinRoyale:spinReport", "relabel: c1", kT0));
    host.run(sr_guard_reject(state, "preset-token-1", "spinRoyale:spinReport", c.second_reason, kT0 + c.gap));
    const auto messages = host.host_messages();
    // For rejections the event and the log line are merged together, so both counts must agree.
    // Stand-downs differ: there the event is sent even when the line is merged.
    EXPECT_EQ(host_events(messages, "overlay-tamper").size(), c.notices) << c.gap;
    const auto lines = log_lines(messages);
    ASSERT_EQ(lines.size(), c.notices) << c.gap;
    // Log lines show an ellipsis and the last six characters of the token, so "preset-token-1"
    // appears as "oken-1". The events carry the token in full.
    EXPECT_EQ(lines[0], "warn Spin Royale guard rejected: spinRoyale:spinReport \u2026oken-1: relabel: c1");
  }
}

TEST(SrGuardRelease, ReleaseLiftsTheHoldAndUnpauses) {
  HostFixture host;
  auto& state = host.state();
  set_guard(state, true);
  for (const char* id : {"a", "b"}) host.run(state.pages->join(id, preset_room("tok")));
  host.run(state.pages->join("c", preset_room("other")));
  host.run(sr_guard_reject(state, "tok", "x", "pick_spared: a", kT0));
  host.run(sr_guard_reject(state, "other", "x", "pick_spared: a", kT0));
  // Pages of all held presets share the one room "sr:q", so a release has to pick out the pages of
  // its own preset and leave "c" where it is.
  EXPECT_EQ(host.pages().members("sr:q"), (std::vector<std::string>{"a", "b", "c"}));
  // Takes away what the two holds sent, so that the comparison further down sees the messages of
  // the releases alone.
  host.pages().take();

  host.run(release_quarantine(state, "tok"));
  EXPECT_EQ(host.pages().members("sr:q"), std::vector<std::string>{"c"});
  EXPECT_FALSE(is_preset_quarantined(state, "tok"));
  // The notes go with the release, so findings from before it no longer add up with later ones.
  // The hold count stays and lowers the bar for the next hold.
  EXPECT_FALSE(state.sr_presets.has<&SrHostPreset::reject_notes>("tok"));
  EXPECT_EQ(part_at<&SrHostPreset::hold_count>(state.sr_presets, "tok"), 1u) << "holds are never forgotten";
  // A preset that was not held is told all the same.
  host.run(release_quarantine(state, "free"));
  EXPECT_EQ(host.pages().take(), (std::vector<PageEmit>{
                                     {"room:preset:tok", "spinRoyale:paused", Json{{"paused", false}}},
                                     {"room:preset:free", "spinRoyale:paused", Json{{"paused", false}}},
                                 }));

  // Released once, one counted finding holds it again.
  host.run(sr_guard_reject(state, "tok", "x", "relabel: c1", kT0 + 60'000));
  // The notes were cleared, so this relabel is the preset's first report again. It holds because
  // hold_count is 1; on a preset never held it would be a notice and no more.
  EXPECT_TRUE(is_preset_quarantined(state, "tok"));
}

TEST(SrGuardMode, ObservingReleasesEveryPresetAndStopsServerPicks) {
  HostFixture host;
  auto& state = host.state();
  set_guard(state, true);
  for (const char* token : {"p1", "p2"}) {
    host.run(state.pages->join(std::string(token) + "-page", preset_room(token)));
    host.run(sr_guard_reject(state, token, "x", "pick_spared: a", kT0));
  }
  // One counted finding leaves "p3" with notes but no hold. Observing must clear those notes as
  // well, yet "p3" gets no unpause message because it was never paused.
  host.run(sr_guard_reject(state, "p3", "x", "relabel: a", kT0));
  host.pages().take();
  // Called for its effect: it empties the host's messages gathered so far.
  host.host_messages();

  // Setting the mode already in force must do nothing. If it ran the release anyway, "p1" and "p2"
  // would be freed here.
  host.run(set_sr_guard_mode(state, true));
  EXPECT_TRUE(host.pages().take().empty()) << "unchanged: nothing released";
  host.run(set_sr_guard_mode(state, false));
  EXPECT_EQ(state.sr_presets.count<&SrHostPreset::held_at>(), 0u);
  EXPECT_EQ(state.sr_presets.count<&SrHostPreset::reject_notes>(), 0u);
  EXPECT_TRUE(host.pages().members("sr:q").empty());
  // The order is part of the check: each held preset is unpaused first, and then all pages are
  // told that server picks are off.
  EXPECT_EQ(host.pages().take(), (std::vector<PageEmit>{
                                     {"room:preset:p1", "spinRoyale:paused", Json{{"paused", false}}},
                                     {"room:preset:p2", "spinRoyale:paused", Json{{"paused", false}}},
                                     {"all", "spinRoyale:serverPicks", Json{{"enabled", false}}},
                                 }));
  host.run(set_sr_guard_mode(state, true));
  EXPECT_TRUE(host.pages().take().empty()) << "enforcing sends nothing";
}

// The bounds on what pages can make the guard keep. A page holding the
// overlay token may invent any number of presets; the bounds then give up
// the least recently active invented preset, never one of the host's own.
class SrGuardBounds : public ::testing::Test {
 protected:
  // Room for every message of a few thousand verdicts.
  SrGuardBounds() : host(kT0, 1 << 16) { set_guard(state(), true); }

  OverlayServerState& state() { return host.state(); }

  // A preset the host runs a match for.
  void host_preset(const std::string& token) { slot(state().spin_royale, token, &SrPreset::match); }

  // `count` invented presets, each given one finding at a time of its own
  // (the first the oldest); their tokens sort in the reverse order.
  std::vector<std::string> invent(int count, const std::string& reason, std::uint64_t from) {
    std::vector<std::string> tokens;
    // Counting down from 99,999 keeps five digits for the counts used here, so text order equals
    // number order: the oldest is "inv99999" and sorts last. An eviction that went by token order
    // instead of by age would drop the wrong preset and be caught.
    for (int i = 0; i < count; ++i) tokens.push_back("inv" + std::to_string(99'999 - i));
    // The coroutine takes its values as parameters and captures nothing. Parameters live in the
    // coroutine's own frame across each wait, while captures would live in the temporary lambda.
    host.run([](OverlayServerState& s, std::vector<std::string> all, std::string why,
                std::uint64_t t) -> asio::awaitable<void> {
      // Each finding is stamped one millisecond after the one before, so preset i is active at
      // from + i and no two tie for the oldest.
      for (const std::string& token : all) co_await sr_guard_reject(s, token, "x", why, t++);
    }(state(), tokens, reason, from),
             std::chrono::minutes(2));
    return tokens;
  }

  HostFixture host;
};

TEST_F(SrGuardBounds, AQuarantineFullOfInventedPresetsStillHoldsARealOne) {
  // "a-real" sorts before every invented token; it was held and released once.
  host_preset("a-real");
  // This leaves "a-real" with one hold on record, older than anything the invented presets do, so
  // a cleanup by age alone would forget it first.
  host.run(sr_guard_reject(state(), "a-real", "x", "pick_spared: a", kT0));
  host.run(release_quarantine(state(), "a-real"));
  // A spared pick holds at once, so each invented preset takes one place and 4,096 of them fill
  // the quarantine exactly.
  const std::vector<std::string> invented = invent(4096, "pick_spared: a", kT0 + 1);
  ASSERT_EQ(state().sr_presets.count<&SrHostPreset::held_at>(), 4096u);
  EXPECT_EQ(part_at<&SrHostPreset::hold_count>(state().sr_presets, "a-real"), 1u)
      << "a real preset's holds are never forgotten";
  host.pages().take();

  // The invented presets were held between kT0 + 1 and kT0 + 4,096, so at kT0 + 10,000 this hold
  // is the newest.
  host.run(sr_guard_reject(state(), "a-real", "x", "pick_spared: b", kT0 + 10'000));
  EXPECT_TRUE(is_preset_quarantined(state(), "a-real"));
  // The count is the same as before because one hold went out for the one that came in.
  EXPECT_EQ(state().sr_presets.count<&SrHostPreset::held_at>(), 4096u);
  // The least recently held invented preset made room, and its pages play on.
  EXPECT_FALSE(is_preset_quarantined(state(), invented.front()));
  EXPECT_TRUE(is_preset_quarantined(state(), invented.back()));
  // The preset that made room has to be told to play on, or its pages would stay paused with no
  // hold left to lift. The list also has the pause of "a-real", so the unpause is searched for and
  // not compared whole.
  const std::vector<PageEmit> emits = host.pages().take();
  EXPECT_NE(std::find(emits.begin(), emits.end(),
                      PageEmit{"room:" + preset_room(invented.front()), "spinRoyale:paused", Json{{"paused", false}}}),
            emits.end());
}

TEST_F(SrGuardBounds, WhenNothingCanMakeRoomTheHoldNotMadeIsReported) {
  // Held earlier, every one of them a preset of the host's.
  for (int i = 0; i < 4096; ++i) {
    const std::string token = "real" + std::to_string(i);
    host_preset(token);
    // Writes the hold directly, without a verdict, so no page is moved and no event is sent while
    // the 4,096 places are filled.
    state().sr_presets.put<&SrHostPreset::held_at>(token, kT0);
  }
  ASSERT_EQ(state().sr_presets.count<&SrHostPreset::held_at>(), 4096u);
  host.host_messages();

  // One more preset of the host's finds no room among them.
  host_preset("other-token");
  // The finding would hold at once, but all places belong to presets with a match, and those are
  // not given up. The new hold fails rather than releasing one of them.
  host.run(sr_guard_reject(state(), "other-token", "x", "pick_spared: a", kT0 + 10'000));
  EXPECT_FALSE(is_preset_quarantined(state(), "other-token"));
  EXPECT_EQ(state().sr_presets.count<&SrHostPreset::held_at>(), 4096u) << "no host preset is released for it";
  const auto messages = host.host_messages();
  const auto tamper = host_events(messages, "overlay-tamper");
  ASSERT_EQ(tamper.size(), 2u) << "the finding, then the hold that could not be made";
  // The failed hold is sent under the same event name and code as a real one, so the host hears
  // about it even though the preset is not held.
  EXPECT_EQ(tamper[1].data["event"], "quarantine");
  EXPECT_EQ(tamper[1].data["presetToken"], "other-token");
  EXPECT_EQ(tamper[1].data["code"], "quarantined");
  const auto lines = log_lines(messages);
  // One line is for the finding and one for the hold that was not made. The second must be a
  // warning that names the preset by the last six characters of its token, here "-token".
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("warn ")) << lines[1];
  EXPECT_NE(lines[1].find("\u2026-token"), std::string::npos) << lines[1];
}

TEST_F(SrGuardBounds, TheNotesCapForgetsTheOldestInventedPreset) {
  // "tok" sorts before every invented token; its first counted finding is
  // the oldest note of all.
  host_preset("tok");
  host.run(sr_guard_reject(state(), "tok", "x", "relabel: c1", kT0));
  // With the note of "tok" that makes 1,025 presets with notes against a cap of 1,024, so at least
  // one has to go. By age it would be "tok", but as a host preset it is passed over for the first
  // invented one.
  const std::vector<std::string> invented = invent(1024, "relabel: c1", kT0 + 1);
  EXPECT_LE(state().sr_presets.count<&SrHostPreset::reject_notes>(), 1024u);
  EXPECT_TRUE(state().sr_presets.has<&SrHostPreset::reject_notes>("tok"));
  EXPECT_FALSE(state().sr_presets.has<&SrHostPreset::reject_notes>(invented.front()));
  EXPECT_TRUE(state().sr_presets.has<&SrHostPreset::reject_notes>(invented.back()));
  // One counted finding on a fresh preset is not enough to hold, so these presets compete for note
  // places and not for holds.
  EXPECT_EQ(state().sr_presets.count<&SrHostPreset::held_at>(), 0u);

  // Its second counted finding adds up with the first.
  host.run(sr_guard_reject(state(), "tok", "x", "coins_decreased: c2", kT0 + 10'000));
  // This works only if the first note survived the crowding out. Without it the second finding
  // would be the first of a fresh preset and would merely be noted.
  EXPECT_TRUE(is_preset_quarantined(state(), "tok"));
}

// The claim of preset "p" by socket "s", with the given keys and holder.
class SrClaim : public ::testing::Test {
 protected:
  void key(const std::string& socket, const std::string& token, const std::string& picks_key) {
    host.state().sr_socket_keys.insert_or_assign(socket, SrSocketKey{token, picks_key});
  }
  // No release time means the holder is still connected; a value is the time in milliseconds at
  // which it let go. The record is always put on preset "p", the one claim() asks for.
  void holder(const std::string& picks_key, const std::string& socket, std::optional<std::uint64_t> released) {
    host.state().sr_presets.put<&SrHostPreset::pick_holder>("p", SrPickHolder{picks_key, socket, released});
  }
  BoardClaim claim(const std::string& socket) { return sr_claim_board(host.state(), "p", socket); }
  // Gives "none" when nobody holds the picks, so a failed comparison prints a readable value in
  // place of an empty optional.
  std::string holder_socket() { return sr_holder_socket(host.state(), "p").value_or("none"); }

  HostFixture host;
};

TEST_F(SrClaim, TheFirstPageOfAPresetTakesItsPicks) {
  key("s1", "p", "d:doc");
  // A sync report and two board copies are left from before the claim. A new holder must not be
  // compared with them, so the checks below expect the report and one of the copies to be gone.
  host.state().sr_sync_reports.emplace("s1", Json::object());
  host.state().sr_board_copies.emplace("s1", SrBoardCopy{});
  host.state().sr_board_copies.emplace("s2", SrBoardCopy{});
  EXPECT_EQ(claim("s1"), BoardClaim::Admitted);
  const SrPickHolder h = part_at<&SrHostPreset::pick_holder>(host.state().sr_presets, "p");
  EXPECT_EQ(h.picks_key, "d:doc");
  EXPECT_EQ(h.holder_socket, "s1");
  EXPECT_FALSE(h.released);
  EXPECT_TRUE(host.state().sr_sync_reports.empty());
  EXPECT_EQ(host.state().sr_board_copies.size(), 1u);
}

// "s1" has no key at all, and the key of "s2" belongs to preset "q". A refused claim must not
// leave a holder record behind, or it would block the rightful page.
TEST_F(SrClaim, ASocketWithoutKeysOrOfAnotherPresetIsRefused) {
  key("s2", "q", "d:doc");
  EXPECT_EQ(claim("s1"), BoardClaim::Refused);
  EXPECT_EQ(claim("s2"), BoardClaim::Refused);
  EXPECT_EQ(host.state().sr_presets.count<&SrHostPreset::pick_holder>(), 0u);
}

// The holder is still connected here, which would refuse another document. An equal picks key is
// enough to take over without waiting, and it works in both directions.
TEST_F(SrClaim, TheSameDocumentTakesOverAndBack) {
  key("old", "p", "d:doc");
  key("new", "p", "d:doc");
  holder("d:doc", "old", std::nullopt);
  EXPECT_EQ(claim("new"), BoardClaim::Admitted);
  EXPECT_EQ(holder_socket(), "new");
  EXPECT_EQ(claim("old"), BoardClaim::Admitted);
  EXPECT_EQ(holder_socket(), "old");
}

TEST(SrClaimOfAnotherDocument, WaitsForTheHolderAndItsRelease) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> released_ago;  // none: the holder is connected
    bool other_reporting;                        // a page of the holder's document has been reporting
    BoardClaim claim;
  };
  // A connected holder keeps other documents out. After its release the picks are kept for its own
  // document for 15 s, but only while a page of that document is reporting: at 10 s that page
  // decides the outcome, at 15 s it no longer matters.
  const Case cases[] = {
      {"the holder is connected", std::nullopt, false, BoardClaim::Refused},
      {"released lately, another document reporting", 10'000, true, BoardClaim::Refused},
      {"released lately, nobody else reporting", 10'000, false, BoardClaim::Admitted},
      {"released 15 s ago, another document reporting", 15'000, true, BoardClaim::Admitted},
      {"released a minute ago", 60'000, true, BoardClaim::Admitted},
  };
  for (const Case& c : cases) {
    HostFixture host;
    auto& state = host.state();
    state.sr_socket_keys.emplace("mine", SrSocketKey{"p", "d:mine"});
    state.sr_socket_keys.emplace("theirs", SrSocketKey{"p", "d:theirs"});
    if (c.other_reporting) state.sr_reporting_sockets.insert("theirs");
    std::optional<std::uint64_t> released;
    // The claim takes no time argument, so the release is set back from the real clock. Time
    // passing during the test only makes it older, which keeps the 15 s case past its limit and
    // leaves the 10 s case 5 s to spare.
    if (c.released_ago) released = now_ms() - *c.released_ago;
    state.sr_presets.put<&SrHostPreset::pick_holder>("p", SrPickHolder{"d:theirs", "gone", released});
    EXPECT_EQ(sr_claim_board(state, "p", "mine"), c.claim) << c.name;
    EXPECT_EQ(sr_holder_socket(state, "p"), c.claim == BoardClaim::Admitted ? "mine" : "gone") << c.name;
  }
}

TEST(SrLegacyMark, MarksPagesOfTheOldProtocolUntilReloadedTwice) {
  struct Case {
    const char* name;
    bool legacy;
    std::vector<std::uint64_t> marks_ago;
    bool marked;
  };
  // Both conditions are needed to lose the mark: two reloads, and enough time since the first.
  // Reloads 20 s and 1 s ago clear it, while 10 s and 1 s ago do not, nor does a single reload 20
  // s ago.
  const Case cases[] = {
      {"a current page", false, {}, false},
      {"a legacy page never reloaded", true, {}, true},
      {"reloaded once", true, {20'000}, true},
      {"reloaded twice, the first 20 s ago", true, {20'000, 1'000}, false},
      {"reloaded twice, the first 10 s ago", true, {10'000, 1'000}, true},
  };
  for (const Case& c : cases) {
    HostFixture host;
    auto& state = host.state();
    if (c.legacy) state.sr_legacy_sockets.insert("s1");
    // A socket never reloaded gets no entry, so the lookup is tested with the key absent and not
    // with an empty list.
    if (!c.marks_ago.empty()) {
      std::vector<std::uint64_t> marks;
      for (std::uint64_t ago : c.marks_ago) marks.push_back(now_ms() - ago);
      state.sr_reload_marks.emplace("s1", std::move(marks));
    }
    EXPECT_EQ(mark_legacy_reason(state, "s1", "relabel: c1"), c.marked ? "legacy: relabel: c1" : "relabel: c1")
        << c.name;
  }
}

TEST(SrReloadNote, KeepsTheFirstTwoReloadsOfASocket) {
  HostFixture host;
  auto& state = host.state();
  for (std::uint64_t i = 0; i < 3; ++i) host.run(note_reload(state, "s1", "tok", kT0 + i));
  // The third reload is pushed but not recorded. The first mark has to stay, because the legacy
  // check measures from it; keeping the latest two would restart that wait with each reload.
  EXPECT_EQ(state.sr_reload_marks.at("s1"), (std::vector<std::uint64_t>{kT0, kT0 + 1}));
  EXPECT_EQ(host.pages().take().size(), 6u) << "three reloads pushed, each with the server picks first";
  // The preset's reload limit refuses the fifth within ten minutes: nothing is marked then.
  host.run(note_reload(state, "s2", "tok", kT0 + 3));
  host.run(note_reload(state, "s3", "tok", kT0 + 4));
  // The limit belongs to the preset and the marks to the socket. "s3" was never reloaded before,
  // yet it is refused because "s1" used three of the four and "s2" the last.
  EXPECT_FALSE(state.sr_reload_marks.contains("s3"));
}

TEST(SrStanddown, TheLogLineIsMergedTheEventAlwaysSent) {
  struct Case {
    std::optional<std::int64_t> last_line_ago;
    std::size_t lines;
  };
  const Case cases[] = {{std::nullopt, 1}, {3'000, 0}, {6'000, 1}};
  for (const Case& c : cases) {
    HostFixture host;
    auto& state = host.state();
    if (c.last_line_ago) {
      // The key is built from the prefix, the token and the code, so lines merge per preset and
      // code. An entry 3 s old suppresses the line and one 6 s old does not.
      state.notice_keys.emplace("sr-standdown:preset-1:spin_unpicked",
                                        now_ms() - static_cast<std::uint64_t>(*c.last_line_ago));
    }
    host.run(sr_guard_standdown(state, "preset-1", "spinRoyale:spin", "spin_unpicked: fallback roll"));
    const auto messages = host.host_messages();
    const auto lines = log_lines(messages);
    ASSERT_EQ(lines.size(), c.lines);
    if (c.lines) EXPECT_EQ(lines[0], "info Guard stood down, accepted spinRoyale:spin \u2026eset-1: spin_unpicked: fallback roll");
    // Expected in all three cases, also when the log line was merged, and with the full token
    // where the line shows its last six characters.
    EXPECT_EQ(host_events(messages, "sr-guard-standdown"),
              (std::vector<HostEvent>{{"sr-guard-standdown",
                                       Json::parse(R"({"game":"spinRoyale","event":"spinRoyale:spin",)"
                                                   R"("presetToken":"preset-1","code":"spin_unpicked",)"
                                                   R"("reason":"spin_unpicked: fallback roll"})")}}));
  }
}

TEST(SrStanddown, TheDrainReportsTheQueueInOrderAndEmptiesIt) {
  HostFixture host;
  auto& state = host.state();
  state.spin_royale.absorbed_findings = {{"a", "removal_unjustified: c1"}, {"b", "spin_unpicked: x"},
                                                 {"a", "removal_unjustified: c2"}};
  // The queue holds just a token and a reason for each finding. The event name comes from this
  // argument and is put on each report.
  host.run(drain_standdowns(state, "spinRoyale:playerSync"));
  EXPECT_TRUE(state.spin_royale.absorbed_findings.empty());
  const auto messages = host.host_messages();
  const auto events = host_events(messages, "sr-guard-standdown");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].data["reason"], "removal_unjustified: c2");
  EXPECT_EQ(events[2].data["event"], "spinRoyale:playerSync");
  // Three findings give three events but two lines: one for "a", one for "b", and none for the
  // second finding of "a", which has the same code as the first.
  EXPECT_EQ(log_lines(messages).size(), 2u) << "the second of preset a's code is merged";
}

TEST(SrSilentHolder, APageSilentAfterTheDelayIsReportedNotHeld) {
  struct Case {
    const char* name;
    bool connected;
    bool reported;
    bool told;
  };
  const Case cases[] = {
      {"silent and connected", true, false, true},
      {"reported meanwhile", true, true, false},
      {"gone meanwhile", false, false, false},
  };
  for (const Case& c : cases) {
    HostFixture host;
    auto& state = host.state();
    set_guard(state, true);
    // One millisecond lets the task run through its real wait without slowing the test.
    state.silent_holder_delay_ms = 1;
    // With three earlier holds a single counted finding would hold the preset at once. That it
    // stays free shows that "peer_socket" is told without being counted.
    state.sr_presets.put<&SrHostPreset::hold_count>("tok", 3);
    if (c.connected) host.pages().connect("s1");
    if (c.reported) state.sr_reporting_sockets.insert("s1");
    host.run(silent_token_holder_task(host.ptr(), "tok", "s1"));
    const auto tamper = host_events(host.host_messages(), "overlay-tamper");
    ASSERT_EQ(tamper.size(), c.told ? 1u : 0u) << c.name;
    if (c.told) EXPECT_EQ(tamper[0].data["reason"], "peer_socket: silent token holder");
    EXPECT_FALSE(is_preset_quarantined(state, "tok")) << c.name;
  }
}

TEST(SrGuardSteps, AServerSpinNotesWhichHolderItsPickWentTo) {
  struct Case {
    const char* name;
    bool holder_released;
    bool result_seen;
    bool guard_on;
    bool noted;
  };
  const Case cases[] = {
      {"a pick for the holder", false, false, true, true},
      {"the holder has left", true, false, true, false},
      {"the pick's result is in", false, true, true, false},
      {"guard off", false, false, false, false},
  };
  for (const Case& c : cases) {
    HostFixture host;
    auto& state = host.state();
    set_guard(state, c.guard_on);
    // It is the presence of a release time, not its value, that says the holder has left, so 1
    // serves as well as any other.
    state.sr_presets.put<&SrHostPreset::pick_holder>(
        "tok", SrPickHolder{"d:doc", "s1", c.holder_released ? std::optional<std::uint64_t>(1) : std::nullopt});
    Pick pick;
    pick.landed_slot = "c7";
    pick.result_seen = c.result_seen;
    // The same pick is put in the guard's record and in the outgoing spin, so the record matches
    // what is being sent.
    sr_guard_record(state.spin_royale, "tok").pick = pick;
    SpinRoyaleOutputs outputs;
    outputs.push_back(spin_royale::ServerSpin{90, 5, pick, "tok"});
    host.run(run_spin_royale_outputs(state, std::move(outputs)));
    auto& sr = state.spin_royale;
    // The note is made when the spin goes out. It needs the guard on, a holder that has not left
    // and a result not yet seen; each of the other cases breaks one of these.
    const auto& sent = sr_guard_record(sr, "tok").sent_to;
    ASSERT_EQ(sent.has_value(), c.noted) << c.name;
    if (sent) {
      EXPECT_EQ(sent->requester, "s1");
      EXPECT_EQ(sent->slot, "c7");
      // The server started this spin itself, so there is no earlier request to time and both
      // stamps must be the same.
      EXPECT_EQ(sent->requested_at, sent->sent_at);
    }
  }
}

TEST(SrGuardSteps, RestoredWheelsCountTheirViewersAsRestored) {
  SrSnapshot snapshot;
  snapshot.saved_at = kT0;
  snapshot.player_syncs["tok"] = Json::parse(R"({"players":[{"id":"u1","coins":5}],"pendingQueue":[]})");
  SpinRoyaleState sr = sr_new_state(kT0);
  // Restoring 10 ms after the save keeps the two times apart, so the check on at_ms can tell the
  // restore time from saved_at.
  restore_spin_royale_from(sr, snapshot, std::nullopt, kT0 + 10);
  ASSERT_TRUE(has(sr, "tok", &SrPreset::restore_record));
  const SrRestoreRecord& record = get(sr, "tok", &SrPreset::restore_record);
  EXPECT_EQ(record.at_ms, kT0 + 10);
  EXPECT_FALSE(record.pending) << "no page answer is awaited";
  // The ids are worked out from the restored wheel, so the record has to cover the viewers now on
  // it.
  EXPECT_EQ(record.user_ids, sr_sync_user_ids(get(sr, "tok", &SrPreset::player_sync)));
  EXPECT_TRUE(has(sr, "tok", &SrPreset::guard));
}

// Many sockets of two documents connect, claim the board and disconnect at
// once on several threads: no lock order inverts (the run ends), and no
// socket gone through its cleanup is left holding or keyed.
TEST(SrClaimStorm, ClaimsAndDisconnectsOnManyThreads) {
  HostFixture host;
  auto& state = host.state();
  constexpr int kSockets = 400;
  std::vector<std::shared_ptr<PageSocket>> pages;
  for (int i = 0; i < kSockets; ++i) {
    const std::string id = "s" + std::to_string(i);
    pages.push_back(std::make_shared<PageSocket>(id, "p", false));
    host.pages().connect(id);
    // Odd sockets belong to one document and even ones to the other, so takeovers within a
    // document and refusals between documents both happen during the run.
    state.sr_socket_keys.emplace(id, SrSocketKey{"p", i % 2 ? "d:one" : "d:two"});
  }
  // The coroutines run on four threads at once, so a plain counter would be a data race.
  std::atomic<int> admitted{0};
  // The page and the index are captured by value because the loop moves on before the coroutines
  // run. The rest is captured by reference and stays valid because the threads are joined before
  // this test returns.
  for (int i = 0; i < kSockets; ++i) {
    asio::co_spawn(
        host.state().game,
        [&, page = pages[i], i]() -> asio::awaitable<void> {
          for (int round = 0; round < 3; ++round) {
            if (sr_claim_board(state, "p", page->id) == BoardClaim::Admitted) ++admitted;
            state.sr_reporting_sockets.insert(page->id);
            // Posting back to its own executor gives up the thread between rounds, so claims and
            // disconnects of other sockets can come in between.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          }
          // Sockets whose number divides by three stay connected, 134 of the 400. The other 266 go
          // through the whole cleanup while claims are still being made.
          if (i % 3 != 0) {
            // The page is marked gone and taken out of the pages before its cleanup runs, so the
            // cleanup finds it already disconnected.
            page->gone.store(true);
            host.pages().disconnect(page->id);
            co_await on_overlay_disconnect(host.ptr(), page);
          }
        },
        asio::detached);
  }
  std::vector<std::thread> threads;
  // run() returns once no work is left, so the joins below finish only when all the coroutines
  // have. Two locks taken in opposite orders would show as a test that hangs here.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { host.io().run(); });
  for (auto& t : threads) t.join();
  // A context that ran out of work counts as stopped and would return at once from a later run, so
  // it is made ready again.
  host.io().restart();

  EXPECT_GT(admitted.load(), 0);
  const auto keys = state.sr_socket_keys;
  for (int i = 0; i < kSockets; ++i) {
    // A key left behind by a departed socket would let it pass as a page of the preset. The key of
    // a page still connected must not be swept away with the others.
    EXPECT_EQ(keys.contains(pages[i]->id), i % 3 == 0) << pages[i]->id;
  }
  const SrPickHolder h = part_at<&SrHostPreset::pick_holder>(state.sr_presets, "p");
  // The holder is a page still there, or the picks were released.
  EXPECT_TRUE(h.released || keys.contains(h.holder_socket)) << h.holder_socket;
}

}  // namespace
}  // namespace cv::overlay::game::test
