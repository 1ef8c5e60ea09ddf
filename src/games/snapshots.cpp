// Writers and strict readers of the snapshot types, both driven by one field
// list per type. Spin Royale's family reads every absent field as empty;
// Disc Drop's and the champions' have required fields.
#include "games/snapshots.h"

#include <tuple>
#include <type_traits>
#include <utility>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "games/snapshot_fields.h"
#include "games/snapshot_reader.h"

namespace cv {

// ---- The field lists ----

namespace snapshot_fields {

template <>
struct FieldList<BoardChoice> {
  // The text is the key in the file and the pointer is the member it fills. Renaming a member
  // leaves saved files readable, but changing a key makes the reader look for a name that older
  // files don't have.
  static constexpr std::tuple fields{
      required("themeId", &BoardChoice::theme_id),
      required("presetToken", &BoardChoice::preset_token),
      optional("params", &BoardChoice::params),
      optional("updatedAt", &BoardChoice::updated_at),
  };
};

// Spin Royale's family reads every absent field as empty.

template <>
struct FieldList<SrMatchSnapshot> {
  static constexpr std::tuple fields{
      optional("settings", &SrMatchSnapshot::settings),
      optional("is_active", &SrMatchSnapshot::is_active),
      optional("is_paused", &SrMatchSnapshot::is_paused),
      optional("time_left", &SrMatchSnapshot::time_left),
      optional("participant_count", &SrMatchSnapshot::participant_count),
  };
};

template <>
struct FieldList<Credit> {
  static constexpr std::tuple fields{
      optional("coins", &Credit::coins),
      optional("max_single", &Credit::max_single),
      optional("gift_total", &Credit::gift_total),
      optional("manual_total", &Credit::manual_total),
      optional("gifts", &Credit::gifts),
  };
};

template <>
struct FieldList<Pick> {
  static constexpr std::tuple fields{
      optional("landed_user", &Pick::landed_user),
      optional("landed_slot", &Pick::landed_slot),
      optional("extras", &Pick::extras),
      optional("issued_ms", &Pick::issued_ms),
      optional("result_seen", &Pick::result_seen),
      optional("ended", &Pick::ended),
      optional("elimination", &Pick::elimination),
      optional("result_source", &Pick::result_source),
  };
};

template <>
struct FieldList<GuardSnapshot> {
  static constexpr std::tuple fields{
      optional("credits", &GuardSnapshot::credits),
      optional("pick", &GuardSnapshot::pick),
      optional("last_pick", &GuardSnapshot::last_pick),
      optional("instant_winner", &GuardSnapshot::instant_winner),
      optional("after_result", &GuardSnapshot::after_result),
      optional("cold_boot_live", &GuardSnapshot::cold_boot_live),
      optional("min_instant_win", &GuardSnapshot::min_instant_win),
      optional("max_min_bid", &GuardSnapshot::max_min_bid),
      optional("instant_history", &GuardSnapshot::instant_history),
      optional("min_bid_history", &GuardSnapshot::min_bid_history),
      optional("round_rules", &GuardSnapshot::round_rules),
      optional("baseline_judged", &GuardSnapshot::baseline_judged),
      optional("spun_this_match", &GuardSnapshot::spun_this_match),
  };
};

template <>
struct FieldList<SrSnapshot> {
  // The position of these fields matters beyond the order of writing: serialize_sr_snapshot
  // fetches their names by index. The static_assert on kSrSnapshotFields has to change together
  // with this list.
  static constexpr std::tuple fields{
      optional("matches", &SrSnapshot::matches),
      optional("player_syncs", &SrSnapshot::player_syncs),
      optional("player_syncs_prev", &SrSnapshot::player_syncs_prev),
      optional("saved_at", &SrSnapshot::saved_at),
      optional("guard", &SrSnapshot::guard),
  };
};

template <>
struct FieldList<SrHistoryEntry> {
  static constexpr std::tuple fields{
      optional("id", &SrHistoryEntry::id),
      optional("at", &SrHistoryEntry::at),
      optional("reason", &SrHistoryEntry::reason),
      optional("players", &SrHistoryEntry::players),
      optional("entries", &SrHistoryEntry::entries),
      optional("coins", &SrHistoryEntry::coins),
      optional("snapshot", &SrHistoryEntry::snapshot),
  };
};

template <>
struct FieldList<SrHistoryFile> {
  // serialize_sr_history takes these two names by index, 0 for the rings and 1 for the time.
  static constexpr std::tuple fields{
      optional("rings", &SrHistoryFile::rings),
      optional("saved_at", &SrHistoryFile::saved_at),
  };
};

// Disc Drop's and the champions' fields are mostly required, so a file
// missing one restores nothing rather than half a match.

template <>
struct FieldList<DdMatchSnapshot> {
  // buyback_ends_at is the one field here that a file may leave out; without any of the others the
  // match is refused, and with it the whole file.
  static constexpr std::tuple fields{
      required("token", &DdMatchSnapshot::token),
      required("settings", &DdMatchSnapshot::settings),
      required("is_active", &DdMatchSnapshot::is_active),
      required("is_paused", &DdMatchSnapshot::is_paused),
      required("phase", &DdMatchSnapshot::phase),
      required("round", &DdMatchSnapshot::round),
      required("time_left", &DdMatchSnapshot::time_left),
      required("join_time_left", &DdMatchSnapshot::join_time_left),
      required("entries", &DdMatchSnapshot::entries),
      required("eliminated_this_round", &DdMatchSnapshot::eliminated_this_round),
      required("slot_layout", &DdMatchSnapshot::slot_layout),
      required("ball_assignments", &DdMatchSnapshot::ball_assignments),
      optional("buyback_ends_at", &DdMatchSnapshot::buyback_ends_at),
      required("participant_count", &DdMatchSnapshot::participant_count),
      required("started_at", &DdMatchSnapshot::started_at),
  };
};

template <>
struct FieldList<DdSnapshot> {
  // A file without dismissed is still read, while one without ball_syncs is refused.
  static constexpr std::tuple fields{
      required("version", &DdSnapshot::version),
      required("saved_at", &DdSnapshot::saved_at),
      required("matches", &DdSnapshot::matches),
      required("ball_syncs", &DdSnapshot::ball_syncs),
      optional("dismissed", &DdSnapshot::dismissed),
  };
};

template <>
struct FieldList<Champion> {
  static constexpr std::tuple fields{
      required("userId", &Champion::user_id),
      required("name", &Champion::name),
      optional("avatar", &Champion::avatar),
      required("wins", &Champion::wins),
      required("lastWonAt", &Champion::last_won_at),
  };
};

template <>
struct FieldList<Snapshot> {
  static constexpr std::tuple fields{
      required("version", &Snapshot::version),
      required("boards", &Snapshot::boards),
  };
};

}  // namespace snapshot_fields

// A board choice's params must be an object even when absent from the file.
Result<void> valid(const BoardChoice& choice) {
  // Runs once the fields are read. read_record calls valid unqualified, so this overload is found
  // through the argument's namespace and, not being a template, is preferred to the generic one
  // that accepts everything. A choice whose params are the list [] fails here. The message already
  // has a backtick in it, so an enclosing record passes it on without putting its own field name
  // in front.
  if (choice.params.is_object()) return {};
  return Failure{"field `params`: expected an object"};
}

// ---- Writers ----

Json serialize_pick_field(const std::optional<Pick>& pick) { return snapshot_fields::write(pick); }

Json to_json(const Champion& champion) { return snapshot_fields::write(champion); }
Json to_json(const BoardLinks& links) { return snapshot_fields::write(links); }
Json to_json(const SrSnapshot& snapshot) { return snapshot_fields::write(snapshot); }
Json to_json(const SrHistoryFile& history) { return snapshot_fields::write(history); }
Json to_json(const DdSnapshot& snapshot) { return snapshot_fields::write(snapshot); }
Json to_json(const Snapshot& snapshot) { return snapshot_fields::write(snapshot); }

template <typename T>
std::string serialize_snapshot(const T& snapshot) {
  // Builds the whole JSON tree before any text is made. The entry functions below avoid that for
  // the Spin Royale files, turning one token's value into text at a time.
  return json::dump(to_json(snapshot));
}

// The template's body is in this source file, so other files can link only against the types
// instantiated here. A new snapshot type needs a to_json overload and a line in this list.
template std::string serialize_snapshot(const BoardLinks&);
template std::string serialize_snapshot(const SrSnapshot&);
template std::string serialize_snapshot(const SrHistoryFile&);
template std::string serialize_snapshot(const DdSnapshot&);
template std::string serialize_snapshot(const Snapshot&);

// ---- The Spin Royale files from their entries ----

namespace {

// The token is escaped as a JSON string, so a quote inside it can't end the key early. The token
// ab gives "ab": with the colon included.
std::string entry_key(std::string_view token) {
  std::string out;
  json::write_string(token, out);
  out += ':';
  return out;
}

// Gives one member of an object without braces or a comma around it, such as "ab":{...};
// put_object supplies those when it joins the entries.
template <typename T>
std::string entry_text(std::string_view token, const T& value) {
  std::string out = entry_key(token);
  json::write(snapshot_fields::write(value), out);
  return out;
}

// The names and order of the files' members come from their field lists.
template <typename T, std::size_t I>
constexpr std::string_view field_name() {
  // The index is a position in the field list, checked at compile time to exist. That it stands
  // for the intended member is ensured by the static_asserts below.
  return std::get<I>(snapshot_fields::FieldList<T>::fields).key;
}

constexpr auto& kSrSnapshotFields = snapshot_fields::FieldList<SrSnapshot>::fields;
// serialize_sr_snapshot writes its members by hand, so the compiler wouldn't otherwise notice a
// changed list. A sixth field would be missing from the assembled file, and two swapped fields
// would put entries under the wrong name; either one stops the build here instead.
static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(kSrSnapshotFields)>> == 5 &&
              std::get<0>(kSrSnapshotFields).member == &SrSnapshot::matches &&
              std::get<1>(kSrSnapshotFields).member == &SrSnapshot::player_syncs &&
              std::get<2>(kSrSnapshotFields).member == &SrSnapshot::player_syncs_prev &&
              std::get<3>(kSrSnapshotFields).member == &SrSnapshot::saved_at &&
              std::get<4>(kSrSnapshotFields).member == &SrSnapshot::guard);
constexpr auto& kSrHistoryFields = snapshot_fields::FieldList<SrHistoryFile>::fields;
// The same guard for serialize_sr_history, which writes exactly these two members.
static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(kSrHistoryFields)>> == 2 &&
              std::get<0>(kSrHistoryFields).member == &SrHistoryFile::rings &&
              std::get<1>(kSrHistoryFields).member == &SrHistoryFile::saved_at);

// `"name":` then, for an object of entries, `{entry,...}`, the pieces of
// entries moved into the text as they are and the rest gathered in
// `framing`, which becomes a piece before the first of them and at the end.
void put_name(std::string_view name, std::string& framing) {
  // Appends to what framing already holds, so the end of one member and the name of the next can
  // share a piece.
  json::write_string(name, framing);
  framing += ':';
}

void put_framing(std::string& framing, StoreText& out) {
  // Nothing gathered means no piece, so the text gets no empty ones.
  if (framing.empty()) return;
  // The exchange leaves framing a known empty string to gather into again; after a plain move its
  // content would be unspecified.
  out.add(make_store_piece(std::exchange(framing, std::string())));
}

// Takes the pieces out of entries, so the vector is used up afterwards. For matches with entries a
// and b, where framing starts as {, the pieces added are {"matches":{ then a, a comma and b, and
// framing is left holding the closing brace.
void put_object(std::string_view name, std::vector<StorePiecePtr>& entries, std::string& framing,
                StoreText& out) {
  // Shared by every save: every piece between two of entries is this one.
  static const StorePiecePtr kComma = make_store_piece(",");
  put_name(name, framing);
  framing += '{';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) {
      // Can go straight to out because the first entry has already emptied framing, and nothing is
      // gathered there again until the loop ends.
      out.add(kComma);
    } else {
      // What has been gathered precedes the first entry in the file, so it must become a piece
      // before that entry is added.
      put_framing(framing, out);
    }
    out.add(std::move(entries[i]));
  }
  // Stays in framing to be joined by whatever follows. With no entries nothing was flushed, so the
  // member is just {} within the surrounding text.
  framing += '}';
}

}  // namespace

std::string sr_snapshot_entry(std::string_view token, const SrMatchSnapshot& match) {
  return entry_text(token, match);
}

// A player sync is already JSON, so it is written directly; going through entry_text would copy
// the whole value first, since the writer for Json returns a copy.
std::string sr_snapshot_entry(std::string_view token, const Json& player_sync) {
  std::string out = entry_key(token);
  json::write(player_sync, out);
  return out;
}

std::string sr_snapshot_entry(std::string_view token, const GuardSnapshot& guard) {
  return entry_text(token, guard);
}

// The ring becomes a list under its token, in the order of the vector.
std::string sr_history_entry(std::string_view token, const std::vector<SrHistoryEntry>& ring) {
  return entry_text(token, ring);
}

// The entries come by value because put_object moves their pieces out; a caller that needs them
// for the next save passes a copy. The members must follow the field list's order, as the names
// are picked by index. With no entries at all and saved_at 5, the text is one piece:
// {"matches":{},"player_syncs":{},"player_syncs_prev":{},"saved_at":5,"guard":{}}.
StoreText serialize_sr_snapshot(SrSnapshotEntries entries, std::uint64_t saved_at) {
  StoreText out;
  std::string framing = "{";
  put_object(field_name<SrSnapshot, 0>(), entries.matches, framing, out);
  framing += ',';
  put_object(field_name<SrSnapshot, 1>(), entries.player_syncs, framing, out);
  framing += ',';
  put_object(field_name<SrSnapshot, 2>(), entries.player_syncs_prev, framing, out);
  framing += ',';
  put_name(field_name<SrSnapshot, 3>(), framing);
  // The time goes into framing and not into an entry, so a new time leaves the entries' pieces as
  // they were.
  json::write(snapshot_fields::write(saved_at), framing);
  framing += ',';
  put_object(field_name<SrSnapshot, 4>(), entries.guard, framing, out);
  framing += '}';
  // The text since the last entry, with at least the final brace, is still in framing; without
  // this flush the file would be cut short.
  put_framing(framing, out);
  return out;
}

// Two rings and saved_at 9 give five pieces: {"rings":{ then the first ring, a comma, the second
// ring and },"saved_at":9}.
StoreText serialize_sr_history(std::vector<StorePiecePtr> rings, std::uint64_t saved_at) {
  StoreText out;
  std::string framing = "{";
  put_object(field_name<SrHistoryFile, 0>(), rings, framing, out);
  framing += ',';
  put_name(field_name<SrHistoryFile, 1>(), framing);
  json::write(snapshot_fields::write(saved_at), framing);
  framing += '}';
  put_framing(framing, out);
  return out;
}

// ---- Readers ----

namespace {

template <typename T>
Result<T> parse_typed(std::string_view text) {
  // Duplicates are kept so that a typed record can refuse a field named twice; collapsing them
  // while parsing would hide the repeat. Free-form fields collapse their own when they are read.
  json::Reader reader(text, json::Duplicates::Keep);
  Json value;
  if (!reader.read_document(value)) return Failure{reader.error().text()};
  // Filled step by step by the reader, so after a failure it may be half read. It is local and
  // dropped then, and the caller gets the error text alone.
  T out{};
  if (Result<void> read = snapshot_read::read(value, out); !read) return Failure{read.error()};
  return out;
}

}  // namespace

Result<BoardLinks> parse_board_links(std::string_view text) {
  return parse_typed<BoardLinks>(text);
}

Result<SrSnapshot> parse_spin_royale_snapshot(std::string_view text) {
  return parse_typed<SrSnapshot>(text);
}

Result<SrHistoryFile> parse_spin_royale_history(std::string_view text) {
  return parse_typed<SrHistoryFile>(text);
}

Result<DdSnapshot> parse_disc_drop_snapshot(std::string_view text) {
  return parse_typed<DdSnapshot>(text);
}

Result<Snapshot> parse_disc_drop_champions(std::string_view text) {
  return parse_typed<Snapshot>(text);
}

// Lets generic code choose the parser by snapshot type; the result is the same as from the named
// function for that type.
template <typename T>
Result<T> parse_snapshot(std::string_view text) {
  return parse_typed<T>(text);
}

// These match the types serialize_snapshot is instantiated for, so what can be written by type can
// also be read by type. A type added to one list belongs in the other too.
template Result<BoardLinks> parse_snapshot(std::string_view);
template Result<SrSnapshot> parse_snapshot(std::string_view);
template Result<SrHistoryFile> parse_snapshot(std::string_view);
template Result<DdSnapshot> parse_snapshot(std::string_view);
template Result<Snapshot> parse_snapshot(std::string_view);

}  // namespace cv
