/*
 * Builds the state's JSON text by appending keys and values in a fixed order, reusing participant
 * rows from earlier calls. A write finds the match, brings its kept rows up to date by comparing
 * them with the participants, then joins them between the other members. The kept rows are shared
 * by all calls on one writer and change during a write. Key order here must follow
 * coin_match_state_json, or the two outputs stop being equal.
 */
#include "games/coin_match_state_text.h"

#include <charconv>

#include "common/json_writer.h"

namespace cv {

namespace {

template <typename Int>
void put_integer(Int value, std::string& out) {
  // The longest 64-bit value takes 20 characters, sign included, so to_chars cannot run out of
  // room and its error code needs no check.
  char text[24];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void put_bool(bool value, std::string& out) { out.append(value ? "true" : "false"); }

void put_text_or_null(const std::optional<std::string>& text, std::string& out) {
  if (text) {
    json::write_string(*text, out);
  } else {
    out.append("null");
  }
}

// One member of the state's "participants" object, key included; the
// members and their order are those coin_match_state_json gives a row.
std::string row_text(const std::string& id, const CoinMatchParticipant& p) {
  std::string out;
  // The 112 covers keys, quotes, punctuation and two numbers of 20 characters, 107 in all; escaped
  // characters can still make the text grow.
  out.reserve(id.size() + p.username.size() + (p.display_name ? p.display_name->size() : 0) +
              (p.avatar ? p.avatar->size() : 0) + 112);
  json::write_string(id, out);
  out.append(":{\"username\":");
  json::write_string(p.username, out);
  if (p.display_name) {
    out.append(",\"displayName\":");
    json::write_string(*p.display_name, out);
  }
  out.append(",\"coins\":");
  put_integer(p.coins, out);
  // Missing vouches are written as null, whereas a missing display name or avatar drops its key.
  out.append(",\"vouches\":");
  if (p.vouches) {
    put_integer(*p.vouches, out);
  } else {
    out.append("null");
  }
  if (p.avatar) {
    out.append(",\"avatar\":");
    json::write_string(*p.avatar, out);
  }
  out.push_back('}');
  return out;
}

// Room for the members around the rows, beyond the texts they carry.
constexpr std::size_t kFixedRoom = 512;

}  // namespace

void CoinMatchStateWriter::forget_gone(const CoinMatchBundle& bundle) {
  std::erase_if(kept_, [&](const auto& entry) { return !bundle.matches.contains(entry.first); });
}

std::optional<std::string> CoinMatchStateWriter::write(const CoinMatchBundle& bundle, std::string_view token) {
  const auto match = bundle.matches.find(token);
  if (match == bundle.matches.end()) {
    forget_gone(bundle);
    return std::nullopt;
  }
  const CoinMatchState& m = match->second;
  auto kept = kept_.find(token);
  if (kept == kept_.end()) {
    // The sweep runs only for a missing match or a token new to the writer, so repeated writes of
    // a known match skip it.
    forget_gone(bundle);
    kept = kept_.emplace(std::string(token), Rows{}).first;
  }

  // Row i is participant i's while its id and every field are as written;
  // a reset match gets its first bidders' rows written again.
  Rows& rows = kept->second;
  // Shrinking drops the rows past the last participant; growing adds rows with empty text, which
  // the loop below takes as not yet written.
  rows.resize(m.participants.size());
  std::size_t row_bytes = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [id, p] = m.participants.at_index(i);
    Row& row = rows[i];
    if (row.text.empty() || row.id != id || row.written_from != p) {
      row.text = row_text(id, p);
      row.id = id;
      row.written_from = p;
    }
    // The extra byte is for the comma between rows.
    row_bytes += row.text.size() + 1;
  }

  std::string out;
  out.reserve(row_bytes + m.preset_token.size() + m.type.size() + kFixedRoom);
  out.append("{\"presetToken\":");
  json::write_string(m.preset_token, out);
  out.append(",\"type\":");
  json::write_string(m.type, out);
  out.append(",\"isActive\":");
  put_bool(m.running, out);
  out.append(",\"isPaused\":");
  put_bool(m.paused, out);
  out.append(",\"startedAt\":");
  put_integer(m.started_at, out);
  out.append(",\"endedAt\":");
  put_integer(m.ended_at, out);
  out.append(",\"winner\":");
  put_text_or_null(m.winner, out);
  out.append(",\"totalCoins\":");
  put_integer(m.total_coins, out);
  out.append(",\"currentKing\":");
  put_text_or_null(m.current_king, out);
  out.append(",\"participants\":{");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i != 0) out.push_back(',');
    out.append(rows[i].text);
  }
  out.append("},\"settings\":");
  json::write(m.settings, out);
  out.append(",\"timeLeft\":");
  put_integer(m.time_left, out);
  out.append(",\"phase\":");
  json::write_string(coin_match_phase_name(m.phase), out);
  out.append(",\"snipeDelayCount\":");
  put_integer(m.snipe_delay_count, out);
  out.append(",\"snipeDelayRemaining\":");
  put_integer(m.snipe_delay_remaining, out);
  out.append(",\"frozen\":");
  put_bool(m.frozen, out);
  out.push_back('}');
  return out;
}

}  // namespace cv
