/*
 * Runs a game-host scenario many times from scratch, holding it at one of its waits while another
 * action runs, and turns each broken rule into a failure text that names how to replay it. An
 * undisturbed run lists the points; explore then holds each point for each unsampled action, and
 * adds seeded samples of the sampled actions and of pairs. A run builds its own ExploreWorld,
 * whose checks fire as an emit is delivered, after each handler stepped, and once more when the
 * run has settled. These checks rest on marks and indexes the world noted earlier in the same run,
 * so a reset must be noted when it happens.
 */
#include "explorer.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>
#include <tuple>

#include "common/lenient_json.h"
#include "games/page_events.h"
#include "games/spin_royale/spin_royale.h"
#include "overlay/game_host/connect/connect.h"
#include "overlay/game_host/connect/presence.h"

namespace cv::overlay::game::explore {

namespace {

// Empty for an emit that is not an overlay control, or whose command is missing or not a string,
// so callers can compare the result with a command name without testing the event first.
std::string command_of(const Received& got) {
  if (got.event != game_events::kOverlayControl || !got.payload.is_object()) return {};
  const Json* command = lenient::member(got.payload, "command");
  return command && command->is_string() ? command->get<std::string>() : std::string();
}

const Json& settings_of(const Json& payload) { return lenient::member_or_null(payload, "settings"); }

// Whether `settings` are those of the Coin Match running on the preset now (a
// page's restore of it sends them without the match clock).
bool coin_match_settings_now(const OverlayServerState& state, const std::string& token, const Json& settings) {
  auto it = state.coin_match.matches.find(token);
  if (it == state.coin_match.matches.end() || !it->second.running || !it->second.settings.is_object()) return false;
  // Works on a copy because the countdown must go before the comparison and the live match has to
  // keep it. Settings that still carry a countdown therefore do not compare equal.
  Json now = it->second.settings;
  now.erase("countdown");
  return settings == now;
}

// A page's connect sends each running game's settings: a Spin Royale match
// running beside the one the page was last told started is no stale source.
bool sr_match_settings_now(const OverlayServerState& state, const std::string& token, const Json& settings) {
  const SrMatch* match = sr_find_match(state.spin_royale, token);
  return match && match->settings == settings;
}

// "scenario/point/action" from CV_EXPLORE, when it names this scenario.
struct Replay {
  // For a pair, the action keeps everything after the second slash, and replayed_pair splits it
  // later. "s/3/b/5/c" gives point 3 and action "b/5/c".
  std::size_t point = 0;
  std::string action;
};
std::optional<Replay> replay_of(const std::string& scenario) {
  const char* named = std::getenv("CV_EXPLORE");
  if (!named) return std::nullopt;
  std::string text = named;
  const std::size_t first = text.find('/');
  const std::size_t second = first == std::string::npos ? std::string::npos : text.find('/', first + 1);
  // A value with fewer than two slashes, or one naming another scenario, means no replay, so this
  // scenario is then explored in full.
  if (second == std::string::npos || text.substr(0, first) != scenario) return std::nullopt;
  // strtoull stops at the slash after the digits, so the point needs no cutting out. Text that is
  // not a number gives point 0, which explore never visits since its points start at 1.
  return Replay{static_cast<std::size_t>(std::strtoull(text.c_str() + first + 1, nullptr, 10)),
                text.substr(second + 1)};
}

}  // namespace

ExplorePage& ExploreWorld::connect(const std::string& id, const std::string& token, std::string doc) {
  ConnectAuth auth;
  auth.token = token;
  auth.sr_picks = 2;
  auth.sr_doc = doc.empty() ? id : doc;
  return connect_as(id, std::move(auth), false);
}

ExplorePage& ExploreWorld::connect_as(const std::string& id, ConnectAuth auth, bool preview) {
  // Copied before auth is moved into the connect task below; the page and the checks still need
  // the token.
  const std::string token = auth.token;
  ExplorePage& page = pages_by_id_[id];
  // Connecting an id again replaces its entry with a new socket, while the emits already received
  // under that id stay. A preview is not counted, so check_settled leaves its presence count
  // alone.
  page = ExplorePage{id, token, std::make_shared<PageSocket>(id, token, preview), !preview};
  tokens.insert(token);
  // The socket must be live before the connect task runs: a join or an emit to an id that is not
  // live does nothing.
  pages_->open(id);
  spawn(connect_overlay_page(state_, page.socket, std::move(auth)), "the connect of " + id);
  return page;
}

ExplorePage* ExploreWorld::page(const std::string& id) {
  auto it = pages_by_id_.find(id);
  return it == pages_by_id_.end() ? nullptr : &it->second;
}

void ExploreWorld::disconnect(const std::string& id) {
  ExplorePage* left = page(id);
  // A second disconnect of the same page does nothing, so the cleanup task is started once per
  // socket.
  if (!left || left->socket->gone.load()) return;
  left->socket->gone.store(true);
  left->counted = false;
  pages_->close(id);
  // Goes through the host's own task set and not through spawn, so an exception in the cleanup
  // arrives at task_failed.
  state_->tasks.spawn(on_overlay_disconnect(state_, left->socket));
}

void ExploreWorld::print_received(std::ostream& out) {
  for (const auto& [id, page] : pages_by_id_) {
    for (const Received& got : pages_->received(id)) {
      out << "  " << id << (got.alone ? " got alone " : " got ") << got.event << " " << got.payload.dump() << "\n";
    }
  }
}

// Called by deliver for each receiving socket before the emit is added to that socket's received
// list. The host's state is read as it stands at delivery, so the hold and match checks judge that
// moment and not the end of the run.
void ExploreWorld::on_delivered(const std::string& socket, const Received& got) {
  const ExplorePage* to = page(socket);
  if (!to) return;
  const std::string& token = to->token;
  check_fresh(socket, token, got);
  const std::string command = command_of(got);
  // A held preset's pages get no spin, and no pick.
  if (command == "spin" && is_preset_quarantined(*state_, token)) {
    violation("a spin command reached page " + socket + " of held preset " + token);
  }
  // Nor does a reset preset's page get a spin decided before the reset.
  if (command == "spin" && reset_marks_.contains(token)) {
    violation("a spin decided before the reset of " + token + " reached page " + socket);
  }
  // No page gets settings older than the match it was told started.
  const bool running = preset_has_active_game(*state_, token);
  // A start sets the settings the page is held to, and so do settings sent to more than this
  // socket alone while a game runs. Only settings sent to the page alone are compared with them.
  // For example, a start with A followed by a lone B is a violation, unless B belongs to a match
  // running on the preset now.
  if (command == "start" || (got.event == game_events::kOverlaySettings && !got.alone && running)) {
    started_with_[socket] = settings_of(got.payload);
  } else if (command == "end" || command == "reset" || command == "stop") {
    started_with_.erase(socket);
  } else if (got.event == game_events::kOverlaySettings && got.alone && running) {
    auto it = started_with_.find(socket);
    if (it != started_with_.end() && settings_of(got.payload) != it->second &&
        !coin_match_settings_now(*state_, token, settings_of(got.payload)) &&
        !sr_match_settings_now(*state_, token, settings_of(got.payload))) {
      violation("page " + socket + " got settings other than its running match's, after the match's start");
    }
  }
}

// A cheap fingerprint for noticing additions. A preset that does not exist gives the same mark as
// one with an empty history and pick log. The last pick's time is kept beside the size, so a log
// that drops an old pick as it takes a new one still compares as changed.
ExploreWorld::SrMark ExploreWorld::sr_mark(const std::string& token) const {
  SrMark mark;
  const SrPreset* preset = sr_find_preset(state_->spin_royale, token);
  if (!preset) return mark;
  if (!preset->history.empty()) mark.newest_history = preset->history.front().id;
  mark.picks = preset->pick_log.size();
  if (!preset->pick_log.empty()) mark.last_pick_ms = preset->pick_log.back().pick.issued_ms;
  return mark;
}

// Runs after each handler that drain steps, so a change is caught at the step that made it even if
// a later handler would hide it again. It has to stay cheap for that reason.
void ExploreWorld::check_step() {
  for (const std::string& token : tokens) {
    note_documents(token);
    // While held, the preset's history and pick log gain nothing.
    if (is_preset_quarantined(*state_, token)) {
      // The first step that sees the preset held takes the baseline; later steps compare with it.
      // After a violation the baseline moves on, so one gain is not found again at each following
      // step.
      auto [it, fresh] = held_marks_.try_emplace(token, sr_mark(token));
      if (!fresh && !(sr_mark(token) == it->second)) {
        violation("the history or pick log of held preset " + token + " gained an entry");
        it->second = sr_mark(token);
      }
    } else {
      // Forgetting the mark lets the preset gain entries between holds, and the next hold starts
      // from a new baseline.
      held_marks_.erase(token);
    }
    // Unlike a hold's mark, this one is not dropped here: after a reset the history and pick log
    // must stay as they were for the rest of the run.
    if (auto it = reset_marks_.find(token); it != reset_marks_.end() && !(sr_mark(token) == it->second)) {
      violation("work decided before the reset of " + token + " added to its history or pick log");
      it->second = sr_mark(token);
    }
    if (champions_reset_.contains(token)) {
      auto board = state_->dd_champions.find(token);
      if (board != state_->dd_champions.end() && !board->second.empty()) {
        violation("a champion of " + token + " decided before the champions' reset came back");
      }
    }
  }
}

// Only the last word counts: an end followed by a start passes, a start followed by an end or a
// winner does not. A page told neither is not judged. The caller decides whether a match runs,
// since that depends on the game the scenario drives.
void ExploreWorld::check_not_told_ended(const std::string& token, bool match_runs) {
  if (!match_runs) return;
  for (const auto& [id, page] : pages_by_id_) {
    if (page.token != token || !pages_->is_live(id)) continue;
    std::string last;
    for (const Received& got : pages_->received(id)) {
      const std::string command = command_of(got);
      if (command == "start" || command == "end" || command == "stop") last = command;
      if (got.event == "overlay:winnerAnnouncement" || got.event == "discDrop:matchEnd") last = "a winner";
    }
    if (!last.empty() && last != "start") {
      violation("page " + id + " was last told its match ended ('" + last + "') while the match runs on preset " + token);
    }
  }
}

void ExploreWorld::note_disc_drop_reset(const std::string& token) {
  for (const auto& [id, page] : pages_by_id_) {
    // The received size doubles as the index of the first emit after the reset: with 12 emits
    // received, checking starts at index 12. Pages that connect later get no entry, and a second
    // reset moves the index forward.
    if (page.token == token && pages_->is_live(id)) disc_drop_reset_at_[id] = pages_->received(id).size();
  }
}

void ExploreWorld::check_not_told_ended_since_reset(const std::string& token) {
  for (const auto& [id, from] : disc_drop_reset_at_) {
    const ExplorePage* to = page(id);
    if (!to || to->token != token || !pages_->is_live(id)) continue;
    const std::vector<Received>& got = pages_->received(id);
    for (std::size_t i = from; i < got.size(); ++i) {
      const std::string command = command_of(got[i]);
      // From a start on, an end or a winner may belong to the new match, so the rest of this
      // page's emits is not looked at.
      if (command == "start") break;
      if (command == "end" || command == "stop" || got[i].event == game_events::kWinnerAnnouncement ||
          got[i].event == game_events::kDiscDropMatchEndEvent) {
        violation("page " + id + " was told a match ended ('" + got[i].event + " " + command +
                  "') after the host reset its Disc Drop match");
      }
    }
  }
}

// Must be called at the moment of the reset, because the mark is what later steps compare with.
// Taken later, it would already include the late additions it is meant to reveal.
void ExploreWorld::note_reset(const std::string& token, bool champions) {
  if (champions) {
    champions_reset_.insert(token);
  } else {
    reset_marks_[token] = sr_mark(token);
  }
}

// Meaningful only after settle has played out the waits: it compares the last thing each page was
// told with the host's final state, and these may differ for a while during a run.
void ExploreWorld::check_settled() {
  check_step();
  // A page told of its preset's hold was last told it as the hold stands.
  for (const auto& [id, page] : pages_by_id_) {
    if (!pages_->is_live(id)) continue;
    // Stays empty for a page that was never told of a hold, and such a page is not checked.
    // Otherwise the last boolean told wins.
    std::optional<bool> paused;
    for (const Received& got : pages_->received(id)) {
      const Json* told = got.event == game_events::kSrPaused ? lenient::member(got.payload, "paused") : nullptr;
      if (told && told->is_boolean()) paused = told->get<bool>();
    }
    if (paused && *paused != is_preset_quarantined(*state_, page.token)) {
      violation("page " + id + " was last told paused:" + (*paused ? "true" : "false") + " while its preset is " +
                (*paused ? "not held" : "held"));
    }
  }
  // No roster decided before a Disc Drop reset reaches a page after it.
  for (const auto& [id, from] : disc_drop_reset_at_) {
    const std::vector<Received>& got = pages_->received(id);
    for (std::size_t i = from; i < got.size(); ++i) {
      const Json& players = lenient::member_or_null(got[i].payload, "players");
      // A player sync counts as a roster whatever it holds, a leaderboard only when it lists
      // players, so sending an empty board to clear the page is allowed.
      const bool roster = got[i].event == game_events::kDiscDropPlayerSync ||
                          (got[i].event == game_events::kDiscDropLeaderboardEvent && players.is_array() && !players.empty());
      if (roster) violation("page " + id + " was shown a Disc Drop roster from before the host reset the match");
    }
  }
  // Once the sends have settled, each counted page shows the host's count.
  for (const auto& [id, page] : pages_by_id_) {
    if (!page.counted || !pages_->is_live(id)) continue;
    std::optional<std::uint64_t> shown;
    for (const Received& got : pages_->received(id)) {
      if (got.event != game_events::kPresetOverlayCount) continue;
      const Json* count = lenient::member(got.payload, "count");
      if (count && count->is_number_unsigned()) shown = count->get<std::uint64_t>();
    }
    std::uint64_t counted = 0;
    if (auto it = state_->overlay_counts.find(page.token); it != state_->overlay_counts.end()) counted = it->second;
    // An empty optional never equals a number, so a counted page that was shown no count fails
    // even when the host counts 0. A preset without an entry in overlay_counts is taken as 0.
    if (shown != counted) {
      violation("page " + id + " shows a presence count of " + (shown ? std::to_string(*shown) : "none") +
                " while the host counts " + std::to_string(counted));
    }
  }
}

// Owed ids must have exactly one answer, so both none and two are reported. Other ids may go
// unanswered but not be answered twice; owed ones are left out of that second loop because the
// first has already reported them.
void ExploreWorld::check_owed_answers() {
  std::map<std::uint64_t, std::size_t> answers;
  for (const SidecarMessage& message : host_messages()) {
    if (const auto* answer = std::get_if<report::GameQueryResult>(&message)) ++answers[answer->id];
  }
  for (std::uint64_t id : owed_answers_) {
    const std::size_t n = answers.contains(id) ? answers[id] : 0;
    if (n != 1) violation("the host's command " + std::to_string(id) + " got " + std::to_string(n) + " answers");
  }
  for (const auto& [id, n] : answers) {
    if (n > 1 && !owed_answers_.contains(id)) {
      violation("the host got " + std::to_string(n) + " answers to command " + std::to_string(id));
    }
  }
}

namespace {

// Holds copies of what the world recorded, because the world is destroyed when the run returns.
struct RunOutcome {
  std::vector<std::string> labels;
  std::vector<WaitSite> sites;
  std::vector<std::string> violations;
  bool reached = false;
  std::size_t released_at = 0;  // points counted when the held scenario went on
  bool applied = false;         // each action found something to act on where it ran
};

// A run once settled: the world's checks and the scenario's, and in a
// replay what the pages and the host were sent.
RunOutcome finish_run(ExploreWorld& world, const Scenario& scenario, RunOutcome out, bool verbose) {
  // The world's checks and the scenario's own come before the violations are copied out; anything
  // found after the copy would be lost to the caller.
  world.check_settled();
  world.check_owed_answers();
  if (scenario.settled) scenario.settled(world);
  out.labels = world.gate().labels();
  out.sites = world.gate().sites();
  out.violations = world.violations();
  if (verbose) {
    world.print_received(std::cout);
    for (const SidecarMessage& sent : world.host_messages()) std::cout << "  host got " << serialize(sent) << "\n";
    for (std::size_t i = 0; i < out.labels.size(); ++i) std::cout << "  point " << i + 1 << ": " << out.labels[i] << "\n";
    for (const std::string& v : out.violations) std::cout << "  violation: " << v << "\n";
  }
  return out;
}

// The set-up is drained before applies is asked, so the answer reflects the world it left. The
// scenario stays held meanwhile, and the virtual clock does not move, since drain fires no timers.
bool applies_here(const Action& action, ExploreWorld& world) {
  if (action.set_up) {
    world.spawn(action.set_up(world), action.name + " (set-up)");
    world.drain();
  }
  return !action.applies || action.applies(world);
}

// One run from scratch; held at `point` (0: never) while `action` runs.
RunOutcome run_once(const Scenario& scenario, std::size_t point, const Action* action, bool verbose) {
  RunOutcome out;
  ExploreWorld world;
  scenario.setup(world);
  // Armed after the set-up, so the set-up's waits are not counted and point 1 is the first wait of
  // the body. Reached points count from 1, so target 0 lists them all and holds none.
  world.gate().arm(point);
  world.spawn(scenario.body(world), scenario.name);
  world.settle();
  // settle returns early once the scenario is held. If the point never came, the run has already
  // played out and reached stays false, which the caller reports.
  if (action && world.gate().held()) {
    out.reached = true;
    out.applied = applies_here(*action, world);
    // The action runs even when it does not apply; applied only decides how the run is counted.
    world.spawn(action->run(world), action->name);
    world.drain();
    // Points passed by the action are counted too. Held at point 3 with an action that passes two
    // more, this is 5, so the first point after the release is 6.
    out.released_at = world.gate().labels().size();
    world.gate().release();
    world.settle();
  }
  return finish_run(world, scenario, std::move(out), verbose);
}

std::string describe(const Scenario& scenario, std::size_t point, const std::string& label, const std::string& action,
                     const std::vector<std::string>& violations) {
  std::ostringstream text;
  text << "scenario '" << scenario.name << "', point " << point << " (" << label << "), action '" << action << "':";
  for (const std::string& v : violations) text << "\n    " << v;
  text << "\n  replay: CV_EXPLORE='" << scenario.name << "/" << point << "/" << action << "'";
  return text.str();
}

// ---- Pairs of actions and the sampled actions ----

// Per scenario: how many pairs run, and how many runs of the sampled actions.
// Each scenario draws its own from a seed of its name, so one scenario's
// many points never crowd out another's runs, and every run replays.
constexpr std::size_t kPairsPerScenario = 16;
// An upper limit: fewer run when there are fewer combinations, or when held_at rejects a drawn
// point.
constexpr std::size_t kSampledPerScenario = 8;

// Two actions: the first at `first`, the second at `second` (the same point:
// both while it is held, the first to its end; a later point: counted from
// the run's first point, after the first action's run went on).
struct PairRun {
  std::size_t first = 0;
  const Action* first_action = nullptr;
  std::size_t second = 0;
  const Action* second_action = nullptr;
  // Identifies actions by address, so the vector of actions must neither move nor change while
  // pairs are in use.
  auto key() const { return std::tuple(first, first_action, second, second_action); }
};

// A single run that held: where a pair's second point may be.
struct HeldRun {
  std::size_t point = 0;
  const Action* action = nullptr;
  std::size_t released_at = 0;
  std::size_t points = 0;
};

// Stable across builds and platforms, unlike std::hash.
std::uint64_t seed_of(const std::string& name) {
  // 64-bit FNV-1a, with the product wrapping as unsigned arithmetic does. Reading the name as
  // unsigned char keeps the result the same where plain char is signed.
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ULL;
  return h;
}

const Action* action_named(const std::vector<Action>& actions, const std::string& name) {
  auto it = std::find_if(actions.begin(), actions.end(), [&](const Action& a) { return a.name == name; });
  return it == actions.end() ? nullptr : &*it;
}

// A name without a space is returned whole, since find then gives npos.
std::string first_word(const std::string& name) { return name.substr(0, name.find(' ')); }

// Half of the second actions share the first's leading word (its game, the
// guard, a page): a start then an end, a hold's guard then the hold.
std::vector<PairRun> sample_pairs(const std::string& scenario, const std::vector<HeldRun>& held,
                                  const std::vector<Action>& actions) {
  std::vector<PairRun> pairs;
  if (held.empty() || actions.empty()) return pairs;
  // The generator's sequence is fixed by the standard, and taking remainders avoids the library
  // distributions, whose results may differ between implementations. Changing the order of the
  // draws below, or the list of actions, changes which pairs are picked.
  std::mt19937_64 rng(seed_of(scenario));
  std::set<decltype(PairRun{}.key())> seen;
  // Duplicates are dropped, so the draws are bounded: with few held runs there may be fewer
  // distinct pairs than wanted, and the loop still ends after 128 draws.
  for (std::size_t draw = 0; draw < 8 * kPairsPerScenario && pairs.size() < kPairsPerScenario; ++draw) {
    const HeldRun& from = held[rng() % held.size()];
    PairRun pair{from.point, from.action, from.point, nullptr};
    const std::size_t later = from.points > from.released_at ? from.points - from.released_at : 0;
    // A later point lies after the first action's release. With released_at 5 and 9 points in all,
    // later is 4 and the second point falls in 6 to 9. That range comes from the single run, which
    // is why each pair's first half must be a run that held.
    if (later > 0 && rng() % 2 == 0) pair.second = from.released_at + 1 + rng() % later;
    std::vector<const Action*> kin;
    for (const Action& a : actions) {
      if (&a != from.action && first_word(a.name) == first_word(from.action->name)) kin.push_back(&a);
    }
    // The wider choice covers all actions, the first one and the sampled ones included, so an
    // action can be paired with itself.
    pair.second_action = !kin.empty() && rng() % 2 == 0 ? kin[rng() % kin.size()] : &actions[rng() % actions.size()];
    if (seen.insert(pair.key()).second) pairs.push_back(pair);
  }
  return pairs;
}

// The sampled actions' runs: distinct (point, action), drawn from the seed.
std::vector<std::pair<std::size_t, const Action*>> sample_singles(const std::string& scenario, std::size_t points,
                                                                  const std::vector<Action>& actions) {
  std::vector<const Action*> sampled;
  for (const Action& a : actions) {
    if (a.sampled) sampled.push_back(&a);
  }
  std::vector<std::pair<std::size_t, const Action*>> runs;
  // Each combination of point and action is one number below this product. Zero returns early,
  // which also keeps the remainder below from dividing by zero.
  const std::size_t space = points * sampled.size();
  if (space == 0) return runs;
  std::mt19937_64 rng(seed_of(scenario) ^ 0x5eedULL);
  std::set<std::size_t> chosen;
  while (chosen.size() < std::min(space, kSampledPerScenario)) chosen.insert(rng() % space);
  // Undoes that numbering: with 3 sampled actions, 7 becomes point 3 and the second action. The
  // set is ordered, so runs come out by ascending point.
  for (std::size_t i : chosen) runs.emplace_back(i / sampled.size() + 1, sampled[i % sampled.size()]);
  return runs;
}

// One run from scratch with two actions.
RunOutcome run_pair(const Scenario& scenario, const PairRun& pair, bool verbose) {
  RunOutcome out;
  ExploreWorld world;
  scenario.setup(world);
  world.gate().arm(pair.first);
  world.spawn(scenario.body(world), scenario.name);
  world.settle();
  if (world.gate().held()) {
    out.applied = applies_here(*pair.first_action, world);
    world.spawn(pair.first_action->run(world), pair.first_action->name);
    world.drain();
    // For the same point the scenario simply stays held, and the second action follows once the
    // first has been drained.
    if (pair.second != pair.first) {
      // Release comes before rearm because rearm installs a new wake: in the other order the
      // notice would go to the new one and the scenario would stay on the old. The labels are
      // kept, so the second point still counts from the run's first.
      world.gate().release();
      world.gate().rearm(pair.second);
      world.settle();
    }
    if (world.gate().held()) {
      out.reached = true;
      // The second's set-up runs whether or not the first applied.
      out.applied = applies_here(*pair.second_action, world) && out.applied;
      world.spawn(pair.second_action->run(world), pair.second_action->name);
      world.drain();
      world.gate().release();
      world.settle();
    }
  }
  return finish_run(world, scenario, std::move(out), verbose);
}

// A pair named by a replay's "<action>/<point>/<action>" after its first point.
std::optional<PairRun> replayed_pair(const Replay& replay, const std::vector<Action>& actions) {
  // Splits "b/5/c" into first action b, second point 5 and second action c. A single action's name
  // has no slash and gives nothing, as does an action that is not in the list.
  const std::size_t slash = replay.action.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::size_t next = replay.action.find('/', slash + 1);
  if (next == std::string::npos) return std::nullopt;
  PairRun pair{replay.point, action_named(actions, replay.action.substr(0, slash)),
               static_cast<std::size_t>(std::strtoull(replay.action.c_str() + slash + 1, nullptr, 10)),
               action_named(actions, replay.action.substr(next + 1))};
  if (!pair.first_action || !pair.second_action) return std::nullopt;
  return pair;
}

void run_pairs(const Scenario& scenario, const std::vector<PairRun>& pairs, bool verbose, Exploration& result) {
  for (const PairRun& pair : pairs) {
    if (verbose) {
      std::cout << "replaying " << scenario.name << "/" << pair.first << "/" << pair.first_action->name << "/"
                << pair.second << "/" << pair.second_action->name << "\n";
    }
    const RunOutcome run = run_pair(scenario, pair, verbose);
    ++result.runs;
    ++result.pair_runs;
    ++(run.applied ? result.effective : result.inapplicable);
    std::vector<std::string> violations = run.violations;
    // Both points were seen in an earlier run with the same first action, so missing one means the
    // scenario took another course this time, and that alone fails the pair.
    if (!run.reached) violations.push_back("the points were not reached again: the scenario is not deterministic");
    if (violations.empty()) continue;
    // A point beyond those reached has no label in this run and is printed as a question mark.
    auto label = [&](std::size_t point) { return point <= run.labels.size() ? run.labels[point - 1] : "?"; };
    std::ostringstream text;
    text << "scenario '" << scenario.name << "', point " << pair.first << " (" << label(pair.first) << "), action '"
         << pair.first_action->name << "', then point " << pair.second << " (" << label(pair.second)
         << "), action '" << pair.second_action->name << "':";
    for (const std::string& v : violations) text << "\n    " << v;
    text << "\n  replay: CV_EXPLORE='" << scenario.name << "/" << pair.first << "/" << pair.first_action->name << "/"
         << pair.second << "/" << pair.second_action->name << "'";
    result.failures.push_back(text.str());
  }
}

}  // namespace

Exploration explore_undisturbed(const Scenario& scenario) {
  Exploration result;
  // Violations found with no action at all are failures too, reported as point 0.
  const RunOutcome plain = run_once(scenario, 0, nullptr, false);
  result.labels = plain.labels;
  result.sites = plain.sites;
  result.points = plain.labels.size();
  ++result.runs;
  if (!plain.violations.empty()) {
    result.failures.push_back(describe(scenario, 0, "undisturbed", "none", plain.violations));
  }
  return result;
}

Exploration explore(const Scenario& scenario, const std::vector<Action>& actions) {
  const std::optional<Replay> replay = replay_of(scenario.name);
  Exploration result = explore_undisturbed(scenario);
  // Refers into result, so the labels must stay untouched while the loops below use them.
  const std::vector<std::string>& plain_labels = result.labels;
  std::vector<HeldRun> held;
  for (std::size_t point = 1; point <= result.points; ++point) {
    if (scenario.held_at && !scenario.held_at(plain_labels[point - 1])) continue;
    for (const Action& action : actions) {
      // A pair's replay has slashes in its action, so it matches no plain action name here and is
      // run after the loop.
      if (replay && (replay->point != point || replay->action != action.name)) continue;
      // Sampled actions wait for sample_singles, except in a replay, which can name one directly.
      if (action.sampled && !replay) continue;
      if (replay) std::cout << "replaying " << scenario.name << "/" << point << "/" << action.name << "\n";
      const RunOutcome run = run_once(scenario, point, &action, replay.has_value());
      ++result.runs;
      ++(run.applied ? result.effective : result.inapplicable);
      std::vector<std::string> violations = run.violations;
      if (!run.reached) violations.push_back("the point was not reached again: the scenario is not deterministic");
      if (!violations.empty()) {
        result.failures.push_back(describe(scenario, point, plain_labels[point - 1], action.name, violations));
      }
      // Runs with violations are kept as well; a pair only needs to know that the point was
      // reached and how many points followed.
      if (run.reached) held.push_back(HeldRun{point, &action, run.released_at, run.labels.size()});
    }
  }
  if (replay) {
    if (std::optional<PairRun> pair = replayed_pair(*replay, actions)) run_pairs(scenario, {*pair}, true, result);
    // A replay ends here, so no sampled runs mix with its printed output.
    return result;
  }
  for (const auto& [point, action] : sample_singles(scenario.name, result.points, actions)) {
    if (scenario.held_at && !scenario.held_at(plain_labels[point - 1])) continue;
    const RunOutcome run = run_once(scenario, point, action, false);
    ++result.runs;
    ++result.sampled_runs;
    ++(run.applied ? result.effective : result.inapplicable);
    std::vector<std::string> violations = run.violations;
    if (!run.reached) violations.push_back("the point was not reached again: the scenario is not deterministic");
    if (!violations.empty()) {
      result.failures.push_back(describe(scenario, point, plain_labels[point - 1], action->name, violations));
    }
  }
  // Pairs where the scenario waits twice or more.
  if (result.points >= 2) run_pairs(scenario, sample_pairs(scenario.name, held, actions), false, result);
  return result;
}

}  // namespace cv::overlay::game::explore

namespace cv::overlay::game::explore {

void ExploreWorld::task_failed(std::exception_ptr failure) {
  try {
    // Rethrowing is the only way to read the message inside an exception_ptr. Recording it as a
    // violation lets the run go on to its other checks.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    violation(std::string("a task of the game strand threw: ") + e.what());
  } catch (...) {
    violation("a task of the game strand threw");
  }
}

}  // namespace cv::overlay::game::explore
