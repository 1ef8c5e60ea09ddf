/*
 * Follows one battle per host, from the event that opens it to the recorded win, loss or draw. The
 * opening event builds a fresh state in engine.battles; armies events then update its scores,
 * teams and end time, and either a finished status or a punish-finish event closes it. Both later
 * kinds are ignored unless the host has a battle still running, so one battle is counted once. The
 * match key must be current before a result is recorded, because the tally of wins and losses in
 * engine.match_records is tied to it. Handlers return the host's state for output, or nothing.
 */
#include "games/battle_score.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <set>

#include "common/lenient_js.h"
#include "common/lenient_json.h"
#include "common/saturating.h"
#include "games/game_json.h"
#include "games/page_events.h"

namespace cv {

namespace {

// The battleStatus at which an armies event also closes the battle.
constexpr std::int64_t kStatusFinished = 2;

// Compares byte by byte. The casts matter because std::tolower is undefined for negative char
// values, which UTF-8 bytes can be.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A key whose text comes out empty counts as absent, so the next spelling is tried.
std::string first_text(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    std::string t = sr_json_text(lenient::member(object, key));
    if (!t.empty()) return t;
  }
  return {};
}

// Gives null for a null object, a missing key and a value of another type alike, so callers need a
// single check before looping.
const Json* array_member(const Json* object, std::string_view key) {
  const Json* v = object ? lenient::member(*object, key) : nullptr;
  return v && v->is_array() ? v : nullptr;
}

// An army member's id, falling back to "userIdStr" as it stands.
std::string army_member_id(const Json& user) {
  // battle_user_id tries "userIdStr" too but refuses "0", so the fallback matters for a member
  // whose only id is "0": it is kept here.
  std::string id = battle_user_id(user);
  return id.empty() ? sr_json_text(lenient::member(user, "userIdStr")) : id;
}

std::string pick_text(const std::string& preferred, const std::string& fallback) {
  return preferred.empty() ? fallback : preferred;
}

// Names, pictures and display ids are kept when a later source lacks them.
void merge_user(BattleUser& stored, const BattleUser& update) {
  // The update wins wherever it has text. The id is not touched, so callers set it on entries they
  // have just created.
  stored.display_id = pick_text(update.display_id, stored.display_id);
  stored.nickname = pick_text(update.nickname, stored.nickname);
  stored.avatar = pick_text(update.avatar, stored.avatar);
}

// Never negative: an end that has passed gives 0.
std::int64_t remaining_until(std::int64_t end, std::int64_t now) { return std::max<std::int64_t>(0, sat::sub(end, now)); }

// One party of a battle as an armies event describes it. build_sides keeps only sides with at
// least one member, and the code that picks the host's side relies on that.
struct Side {
  std::string key;
  std::vector<std::string> members;
  std::int64_t score = 0;
};

bool lists_member(const Side& side, std::string_view id) {
  return std::find(side.members.begin(), side.members.end(), id) != side.members.end();
}

// Collects the sides from up to three places. "teamArmies" comes first; an object "battleItems"
// adds the people the armies did not cover; an array "battleItems" is read only when nothing else
// gave a side. The order matters, since the second step checks against what the first one found.
std::vector<Side> build_sides(const Json& data) {
  std::vector<Side> sides;
  std::set<std::string, std::less<>> anchors;
  if (const Json* armies = array_member(&data, "teamArmies")) {
    for (const Json& army : *armies) {
      Side side;
      if (const Json* users = array_member(&army, "teamUsers")) {
        for (const Json& u : *users) {
          std::string id = army_member_id(u);
          if (!id.empty()) side.members.push_back(std::move(id));
        }
      }
      side.score = battle_to_i64(lenient::first_non_null(army, {"teamTotalScore", "totalScore"}));
      std::string anchor = sr_json_text(lenient::member(lenient::member(army, "userArmies"), "anchorIdStr"));
      if (!anchor.empty()) {
        // Remembered so that the battleItems pass below does not add the same anchor again as a
        // side of its own.
        anchors.insert(anchor);
        // An army that lists no users still counts, with its anchor as the one member.
        if (side.members.empty()) side.members.push_back(anchor);
      }
      if (side.members.empty()) continue;
      side.key = sr_json_text(lenient::member(army, "teamId"));
      // Numbered by the sides kept so far, not by position in the event: if the first army is
      // skipped, the second becomes "team-0".
      if (side.key.empty()) side.key = "team-" + std::to_string(sides.size());
      sides.push_back(std::move(side));
    }
  }

  const Json* items = lenient::member(data, "battleItems");
  if (items && items->is_object()) {
    // Fixes the number of army sides before the loop appends more. Object keys are distinct, so
    // the sides added here need no check against each other.
    const std::size_t army_sides = sides.size();
    for (auto it = items->begin(); it != items->end(); ++it) {
      const std::string& key = it.key();
      if (key.empty() || anchors.count(key)) continue;
      // Someone already in an army must not face it as a separate side. With an army of 7 and 8
      // and items 7, 8 and 9, only "anchor-9" is added.
      if (std::any_of(sides.begin(), sides.begin() + static_cast<std::ptrdiff_t>(army_sides),
                      [&](const Side& s) { return lists_member(s, key); })) {
        continue;
      }
      sides.push_back(Side{"anchor-" + key, {key}, battle_to_i64(lenient::member(it.value(), "hostScore"))});
    }
  }

  // Here each group is a side with its own points. Groups without a usable user id are dropped
  // and, as above, use up no number.
  if (sides.empty() && items && items->is_array()) {
    for (const Json& item : *items) {
      const Json* groups = array_member(&item, "battleGroups");
      if (!groups) continue;
      for (const Json& group : *groups) {
        Side side;
        if (const Json* users = array_member(&group, "users")) {
          for (const Json& u : *users) {
            std::string id = battle_user_id(u);
            if (!id.empty()) side.members.push_back(std::move(id));
          }
        }
        if (side.members.empty()) continue;
        side.key = "group-" + std::to_string(sides.size());
        side.score = battle_to_i64(lenient::member(group, "points"));
        sides.push_back(std::move(side));
      }
    }
  }
  return sides;
}

// An unknown id still yields a user with just that id, so no team member disappears for want of
// details.
BattleUser record_of(const OrderedMap<BattleUser>& records, const std::string& id) {
  if (const BattleUser* u = records.find(id)) return *u;
  return BattleUser{id, {}, {}, {}};
}

}  // namespace

// Reads a number leniently: null, empty text, unreadable text, arrays and objects all give 0. The
// fraction is cut off and huge values are clamped, so 12.9 gives 12 and 1e30 the largest i64.
// Values pass through a double, which holds whole numbers exactly up to 2^53.
std::int64_t battle_to_i64(const Json* v) {
  if (v == nullptr) return 0;
  double d = 0;
  if (v->is_string()) {
    const std::string& text = v->get_ref<const std::string&>();
    if (text.empty()) return 0;
    // NaN marks unreadable text and is turned into 0 below.
    d = parse_float_text(text).value_or(std::nan(""));
  } else if (v->is_number()) {
    d = v->get<double>();
  } else if (v->is_boolean()) {
    d = v->get<bool>() ? 1 : 0;
  }
  if (d == 0 || std::isnan(d)) return 0;
  return sat::trunc_i64(d);
}

// Empty text counts as missing, for the fallback as well.
std::string string_or_fallback(std::string_view text, std::optional<std::string_view> fallback) {
  if (!text.empty()) return std::string(text);
  if (fallback && !fallback->empty()) return std::string(*fallback);
  return {};
}

// The first usable key wins. "0" counts as no id, so {"userId": "0", "id": "42"} gives "42".
// Callers must be ready for an empty result.
std::string battle_user_id(const Json& user) {
  for (std::string_view key : {"userId", "user_id", "id", "userIdStr"}) {
    std::string t = sr_json_text(lenient::member(user, key));
    if (!t.empty() && t != "0") return t;
  }
  return {};
}

BattleUser battle_user_fields(const Json& user) {
  BattleUser u;
  u.id = battle_user_id(user);
  u.display_id = first_text(user, {"uniqueId", "displayId", "unique_id"});
  // A user without a nickname shows the display id instead, so merging later sees that text as a
  // real nickname.
  u.nickname = string_or_fallback(first_text(user, {"nickname", "nickName", "nick_name"}), u.display_id);
  if (user.is_null()) return u;
  // A direct URL that is not null settles the picture, and the nested forms are not looked at.
  if (const Json* url = lenient::member(user, "profilePictureUrl"); url && !url->is_null()) {
    u.avatar = sr_json_text(url);
    return u;
  }
  const Json* picture = lenient::first_non_null(user, {"avatarThumb", "profilePicture"});
  if (picture && picture->is_object()) {
    for (std::string_view key : {"url", "urlList", "url_list"}) {
      const Json* list = lenient::member(*picture, key);
      // An empty list is passed over for the next spelling; otherwise the first entry is used.
      if (list && list->is_array() && !list->empty()) {
        u.avatar = sr_json_text(list->front());
        break;
      }
    }
  } else if (picture && picture->is_string()) {
    u.avatar = picture->get<std::string>();
  }
  return u;
}

// Returns start, end and total length in milliseconds, 0 standing for unknown. Durations arrive in
// seconds: start 1000000, duration 300 and extra 30 give a total of 330000 and, with no end
// stated, an end of 1330000. The arithmetic saturates, so extreme input cannot wrap.
std::tuple<std::int64_t, std::int64_t, std::int64_t> battle_timing(const Json* settings) {
  if (!settings || !settings->is_object()) return {0, 0, 0};
  const std::int64_t start = battle_to_i64(lenient::member(*settings, "startTimeMs"));
  const std::int64_t end0 = battle_to_i64(lenient::member(*settings, "endTimeMs"));
  const std::int64_t duration = battle_to_i64(lenient::member(*settings, "duration"));
  const std::int64_t extra = battle_to_i64(lenient::member(*settings, "extraDurationSecond"));
  const std::int64_t total = sat::mul(sat::add(duration, extra), 1000);
  std::int64_t end = 0;
  if (end0 != 0) {
    // A stated end is taken to exclude the extra time: 1300000 with 30 extra seconds becomes
    // 1330000. Zero or negative extra leaves it as it is.
    end = extra > 0 ? sat::add(end0, sat::mul(extra, 1000)) : end0;
  } else if (start != 0 && total != 0) {
    end = sat::add(start, total);
  }
  return {start, end, total};
}

// Gathers the details of everyone named in the armies, keyed by id. An earlier source takes
// precedence: the first "teamArmies" entry for an id stands, and "battleItems" can only fill its
// blanks or add new people.
OrderedMap<BattleUser> parse_battle_armies(const Json& data) {
  OrderedMap<BattleUser> users;
  if (const Json* armies = array_member(&data, "teamArmies")) {
    for (const Json& army : *armies) {
      const Json* members = array_member(&army, "teamUsers");
      if (!members) continue;
      for (const Json& u : *members) {
        std::string id = army_member_id(u);
        if (id.empty() || users.find(id)) continue;
        BattleUser fields = battle_user_fields(u);
        fields.id = id;
        users.insert_or_assign(id, std::move(fields));
      }
    }
  }
  const Json* items = lenient::member(data, "battleItems");
  if (items && items->is_object()) {
    for (const auto& [key, value] : items->items()) {
      const Json* army = array_member(&value, "userArmy");
      if (!army) continue;
      for (const Json& u : *army) {
        std::string id = battle_user_id(u);
        if (id.empty()) continue;
        // Creates the entry when the id is new. The preference below is the reverse of merge_user:
        // text already stored stays, and the fresh text fills gaps.
        BattleUser& stored = users[id];
        BattleUser fresh = battle_user_fields(u);
        stored.id = id;
        stored.display_id = pick_text(stored.display_id, fresh.display_id);
        stored.nickname = pick_text(stored.nickname, fresh.nickname);
        stored.avatar = pick_text(stored.avatar, fresh.avatar);
      }
    }
  }
  return users;
}

// Builds a key that names the set of opponents and loads the host's tally against them. It reads
// state.opponent_team, so it has to run again whenever that team changes.
void update_battle_match_key(BattleScoreEngine& engine, std::string_view host, BattleState& state) {
  std::vector<std::string> names;
  for (const BattleUser& u : state.opponent_team) {
    std::string name = u.id.empty() ? u.display_id : u.id;
    if (!name.empty()) names.push_back(std::move(name));
  }
  // Sorting makes the key independent of the order in which opponents were listed. The sort is by
  // text, so 9 and 12 give "12|9" either way round.
  std::sort(names.begin(), names.end());
  std::string key;
  for (const std::string& name : names) {
    if (!key.empty()) key += '|';
    key += name;
  }
  state.match_key = std::move(key);
  auto it = engine.match_records.find(host);
  // A tally carries over only while the opponents are the same; against anyone else the state
  // starts at 0 and 0.
  if (it != engine.match_records.end() && it->second.match_key == state.match_key) {
    state.wins = it->second.wins;
    state.losses = it->second.losses;
  } else {
    state.wins = 0;
    state.losses = 0;
  }
}

// Sets the host's hold to the grace period past `t`, but never earlier than now, which matters
// when `t` is long past. It replaces any earlier hold, so the time can also move back.
void hold_battle_until(BattleScoreEngine& engine, std::string_view host, std::int64_t t, std::uint64_t now) {
  engine.hold_until.insert_or_assign(std::string(host),
                                     std::max(sat::add(t, kBattleHoldGraceMs), sat::to_i64(now)));
}

BattleOutput battle_state_output(BattleScoreEngine& engine, std::string_view host, std::uint64_t now) {
  auto it = engine.battles.find(host);
  if (it == engine.battles.end()) return std::nullopt;
  // Stamped before the state is handed out, so the output carries the time of this update.
  it->second.updated_at = sat::to_i64(now);
  return BattleOutputItem{std::string(host), it->second};
}

// Closes the host's battle with the scores held in the state, so those must be final before the
// call. The callers check in_battle first; this function does not, and a second call would count
// the battle again.
BattleOutput record_battle_result(BattleScoreEngine& engine, std::string_view host, std::uint64_t now) {
  auto it = engine.battles.find(host);
  if (it == engine.battles.end()) return std::nullopt;
  BattleState& s = it->second;
  const char* result = s.self_score > s.opponent_score ? "win" : s.self_score < s.opponent_score ? "loss" : "draw";
  s.result = result;
  s.remaining_ms = 0;
  // From here on, armies and punish-finish events for this battle are ignored.
  s.in_battle = false;
  s.ended = true;
  s.ended_at = sat::to_i64(now);
  // Without a host name the state is closed, but nothing is counted or returned.
  if (!s.host_username || s.host_username->empty()) return std::nullopt;

  // With no opponent known there is nothing to tie a tally to, so the result is not counted.
  if (!s.match_key.empty()) {
    BattleMatchRecord record{s.match_key, 0, 0};
    // Continues the stored tally against the same opponents, otherwise starts a new one. A win
    // turns 2 and 1 into 3 and 1; against new opponents it gives 1 and 0. A draw changes neither
    // number.
    if (auto r = engine.match_records.find(host); r != engine.match_records.end() && r->second.match_key == s.match_key) {
      record = r->second;
    }
    if (s.result == "win") record.wins = sat::add(record.wins, std::int64_t{1});
    if (s.result == "loss") record.losses = sat::add(record.losses, std::int64_t{1});
    s.wins = record.wins;
    s.losses = record.losses;
    // Each host has one record, so a tally against new opponents replaces the previous one.
    engine.match_records.insert_or_assign(std::string(host), std::move(record));
  }
  // The battle is over, so the hold set for its expected end no longer applies.
  if (auto h = engine.hold_until.find(host); h != engine.hold_until.end()) engine.hold_until.erase(h);
  return battle_state_output(engine, host, now);
}

// Opens a battle, replacing whatever state the host had. Users come from "battleUsers" and are
// then completed from "anchorInfo"; the one whose display id matches the host name becomes the
// host, and the others become the opponents.
BattleOutput battle_on_link_mic_battle(BattleScoreEngine& engine, const Json& data, std::uint64_t now) {
  const std::string host = sr_json_text(lenient::member(data, "_hostUsername"));
  const std::int64_t now_i = sat::to_i64(now);

  OrderedMap<BattleUser> users;
  if (const Json* list = array_member(&data, "battleUsers")) {
    for (const Json& u : *list) {
      BattleUser r = battle_user_fields(u);
      if (r.id.empty()) continue;
      std::string id = r.id;  // the key must not come from the record being moved in
      users.insert_or_assign(id, std::move(r));
    }
  }
  const Json* anchors = lenient::member(data, "anchorInfo");
  if (anchors && anchors->is_object()) {
    for (const auto& [key, v] : anchors->items()) {
      const Json* inner = lenient::member(v, "user");
      // The details may sit in a nested "user" or in the entry itself.
      BattleUser r = battle_user_fields(inner && !inner->is_null() ? *inner : v);
      if (r.id.empty()) continue;
      BattleUser& stored = users[r.id];
      stored.id = r.id;
      // Where both sources have text, the anchor's replaces the one from battleUsers.
      merge_user(stored, r);
    }
  }

  // Points into `users`, so nothing may be added to or removed from that map while it is in use.
  const BattleUser* host_user = nullptr;
  for (const auto& [id, u] : users) {
    if (equals_ignoring_case(u.display_id, host)) {
      host_user = &u;
      break;
    }
  }
  // Empty when no user matches the host; everyone then lands in the opponent team below.
  const std::string host_id = host_user ? host_user->id : std::string();

  auto [start, end, total] = battle_timing(lenient::member(data, "battleSetting"));
  (void)total;
  // A missing start becomes the present time, and a missing end is the start plus the default
  // length, so the state has both.
  const std::int64_t battle_start = start != 0 ? start : now_i;
  const std::int64_t battle_end = end != 0 ? end : sat::add(battle_start, kBattleDefaultLengthMs);

  BattleState s;
  s.in_battle = true;
  s.active = true;
  s.host_username = host;
  s.host_user_id = host_id;
  if (host_user) {
    s.host_team.push_back(*host_user);
    s.host_nickname = host_user->nickname;
    s.host_avatar = host_user->avatar;
  }
  for (const auto& [id, u] : users) {
    if (!id.empty() && id != host_id) s.opponent_team.push_back(u);
  }
  if (!s.opponent_team.empty()) {
    s.opponent_nickname = s.opponent_team.front().nickname;
    s.opponent_avatar = s.opponent_team.front().avatar;
  }
  s.start_ms = battle_start;
  s.end_ms = battle_end;
  // Taken from the times actually used, defaults included, rather than from the total in the
  // settings.
  s.duration_ms = sat::sub(battle_end, battle_start);
  s.remaining_ms = remaining_until(battle_end, now_i);

  // Must come before the state is moved into the engine on the next line.
  update_battle_match_key(engine, host, s);
  engine.battles.insert_or_assign(host, std::move(s));
  hold_battle_until(engine, host, battle_end, now);
  return battle_state_output(engine, host, now);
}

// Applies new scores and teams to a running battle, and closes it when the status says finished.
// The state is edited in place through a reference into engine.battles.
BattleOutput battle_on_link_mic_armies(BattleScoreEngine& engine, const Json& data, std::uint64_t now) {
  const std::string host = sr_json_text(lenient::member(data, "_hostUsername"));
  auto it = engine.battles.find(host);
  if (it == engine.battles.end() || !it->second.in_battle) return std::nullopt;
  BattleState& s = it->second;
  const std::int64_t status = battle_to_i64(lenient::member(data, "battleStatus"));
  const std::int64_t now_i = sat::to_i64(now);

  std::vector<Side> sides = build_sides(data);
  // Without sides there is nothing to update, but a finished status still closes the battle with
  // the scores already held.
  if (sides.empty()) return status == kStatusFinished ? record_battle_result(engine, host, now) : std::nullopt;

  // Everyone known so far, refreshed with what the armies say about them.
  OrderedMap<BattleUser> records;
  // The teams are rebuilt further down from ids alone, so known names and pictures are saved here
  // first. An armies event that lacks them then does not blank them.
  for (const BattleUser& u : s.host_team) records.insert_or_assign(u.id, u);
  for (const BattleUser& u : s.opponent_team) records.insert_or_assign(u.id, u);
  for (const auto& [id, fresh] : parse_battle_armies(data)) {
    BattleUser& stored = records[id];
    stored.id = id;
    merge_user(stored, fresh);
  }

  const std::string host_id = s.host_user_id.value_or("");
  std::size_t host_index = 0;
  // When no side lists the host, the first one is taken as the host's. build_sides returned at
  // least one, so front() is valid.
  std::vector<std::string> host_members = sides.front().members;
  for (std::size_t i = 0; i < sides.size(); ++i) {
    if (!lists_member(sides[i], host_id)) continue;
    host_index = i;
    // The host goes first and the rest keep their order: members 5, 7 and 9 with host 7 become 7,
    // 5, 9.
    host_members = {host_id};
    for (const std::string& m : sides[i].members) {
      if (m != host_id) host_members.push_back(m);
    }
    break;
  }
  const std::int64_t self_score = sides[host_index].score;

  // Holds pointers into `sides`, which must not change from here on.
  std::vector<const Side*> others;
  for (std::size_t i = 0; i < sides.size(); ++i) {
    if (i != host_index) others.push_back(&sides[i]);
  }
  // Ordering by key keeps the opponents, and so the one whose name is shown, from depending on the
  // order in the event. Keys compare as text, so "10" comes before "9".
  std::stable_sort(others.begin(), others.end(), [](const Side* a, const Side* b) { return a->key < b->key; });
  std::vector<BattleUser> opponents;
  std::optional<std::int64_t> opponent_score;
  for (const Side* side : others) {
    for (const std::string& m : side->members) opponents.push_back(record_of(records, m));
    // The strongest opposing side counts, not the sum: 300 and 500 give 500. Starting from an
    // empty optional lets the first side set the value, even a negative one.
    opponent_score = std::max(opponent_score.value_or(side->score), side->score);
  }

  // A finishing event may carry only zeros. If the state holds 120 to 80, overwriting it would
  // turn a win into a draw, so the earlier scores stay.
  const bool keep_scores = status == kStatusFinished && self_score == 0 && opponent_score.value_or(0) == 0 &&
                           (s.self_score > 0 || s.opponent_score > 0);
  if (!keep_scores) {
    s.self_score = self_score;
    s.opponent_score = opponent_score.value_or(0);
  }

  s.teams.clear();
  // The index is the side's position in this event, before the sort by key.
  for (std::size_t i = 0; i < sides.size(); ++i) s.teams.push_back({i, sides[i].score});
  if (!host_members.empty()) {
    s.host_team.clear();
    for (const std::string& m : host_members) s.host_team.push_back(record_of(records, m));
  }
  // Opponents that this event no longer lists drop out of the team.
  s.opponent_team = std::move(opponents);

  if (!s.host_team.empty()) {
    // Falls back to the first team member when the host's id is not among them.
    const BattleUser* named = &s.host_team.front();
    for (const BattleUser& u : s.host_team) {
      if (u.id == host_id) {
        named = &u;
        break;
      }
    }
    // Keeps the name already shown when the event brings none.
    s.host_nickname = pick_text(named->nickname, s.host_nickname);
    s.host_avatar = pick_text(named->avatar, s.host_avatar);
  }
  if (!s.opponent_team.empty()) {
    s.opponent_nickname = pick_text(s.opponent_team.front().nickname, s.opponent_nickname);
    s.opponent_avatar = pick_text(s.opponent_team.front().avatar, s.opponent_avatar);
  }

  // The key is "battleSettings" here but "battleSetting" in the opening event.
  auto [start, end, total] = battle_timing(lenient::member(data, "battleSettings"));
  // An end of 0 means the event gave no usable timing: the stored end stays, and just the
  // remaining time is worked out anew.
  if (end != 0) {
    if (start != 0) s.start_ms = start;
    s.end_ms = end;
    if (total != 0) s.duration_ms = total;
    s.remaining_ms = remaining_until(end, now_i);
    // The hold follows the end, so extra time extends it too.
    hold_battle_until(engine, host, end, now);
  } else {
    s.remaining_ms = remaining_until(s.end_ms, now_i);
  }

  // The opponents may have changed, and record_battle_result files the result under this key, so
  // it is refreshed first.
  update_battle_match_key(engine, host, s);
  return status == kStatusFinished ? record_battle_result(engine, host, now) : battle_state_output(engine, host, now);
}

BattleOutput battle_on_punish_finish(BattleScoreEngine& engine, const Json& data, std::uint64_t now) {
  const std::string host = sr_json_text(lenient::member(data, "_hostUsername"));
  auto it = engine.battles.find(host);
  // If an armies event has already closed the battle, this one changes nothing and the result is
  // not counted twice.
  if (it == engine.battles.end() || !it->second.in_battle) return std::nullopt;
  return record_battle_result(engine, host, now);
}

namespace {

Json users_json(const std::vector<BattleUser>& users) {
  Json list = Json::array();
  for (const BattleUser& u : users) {
    list.push_back(json_object(json_member("userId", u.id),
                               json_member("uniqueId", u.display_id),
                               json_member("nickname", u.nickname),
                               json_member("avatar", u.avatar)));
  }
  return list;
}

}  // namespace

// Turns the state into the object sent out. Host name, host id and result go through
// json_text_or_null because they may be unset.
Json battle_state_json(const BattleState& s) {
  Json teams = Json::array();
  for (const BattleTeamScore& t : s.teams) {
    // "members" is always an empty list here; the people are in "hostTeam" and "opponentTeam".
    teams.push_back(json_object(json_member("teamIndex", t.team_index),
                                json_member("totalScore", t.total_score),
                                json_member("members", Json::array())));
  }
  return json_object(json_member("isInBattle", s.in_battle),
                     json_member("hostUsername", json_text_or_null(s.host_username)),
                     json_member("hostUserId", json_text_or_null(s.host_user_id)),
                     json_member("battleStartMs", s.start_ms),
                     json_member("battleEndMs", s.end_ms),
                     json_member("battleDurationMs", s.duration_ms),
                     json_member("battleRemainingMs", s.remaining_ms),
                     json_member("selfScore", s.self_score),
                     json_member("opponentScore", s.opponent_score),
                     json_member("teams", std::move(teams)),
                     json_member("result", json_text_or_null(s.result)),
                     json_member("endedAt", s.ended_at),
                     json_member("battleActive", s.active),
                     json_member("battleEnded", s.ended),
                     json_member("hostTeam", users_json(s.host_team)),
                     json_member("opponentTeam", users_json(s.opponent_team)),
                     json_member("hostNickname", s.host_nickname),
                     json_member("hostAvatar", s.host_avatar),
                     json_member("opponentNickname", s.opponent_nickname),
                     json_member("opponentAvatar", s.opponent_avatar),
                     json_member("wins", s.wins),
                     json_member("losses", s.losses),
                     json_member("matchKey", s.match_key),
                     json_member("updatedAt", s.updated_at));
}

GameEmit battle_update_emit(const BattleOutputItem& item) {
  return game_emit_host(game_events::kBattleUpdate, battle_state_json(item.state));
}

}  // namespace cv
