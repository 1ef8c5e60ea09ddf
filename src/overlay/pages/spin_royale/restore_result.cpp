// The page's answer to a board put back from the history: the pending
// restore completes once, its players keep their restored coins when the
// page took it, and the host learns the outcome. The restore record itself
// stays for its window, so the guard keeps excusing the viewers it brought
// back whenever the page reports.
#include <algorithm>
#include <optional>
#include <utility>

#include "common/clock.h"
#include "common/lenient_json.h"
#include "games/spin_royale/spin_royale.h"
#include "overlay/game_host/page_way/host_send.h"
#include "overlay/pages/spin_royale/frame.h"

namespace cv::overlay::pages {

namespace {

constexpr std::string_view kHostRestoreResult = "spin-royale-restore-result";
constexpr std::string_view kDefaultCode = "refused";
constexpr std::string_view kDefaultMessage = "Restore refused";
constexpr std::size_t kMaxMessageChars = 200;
// Presets whose restored viewers the host keeps; the least recently restored goes first.
constexpr std::size_t kMaxRestoredPresets = 256;

const std::string* string_field(const Json& payload, std::string_view key) {
  const Json* v = lenient::member(payload, key);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// The first `chars` characters of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t chars) {
  std::size_t end = 0;
  for (std::size_t n = 0; end < text.size() && n < chars; ++n) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

std::string refusal_message(const Json& payload) {
  for (std::string_view key : {"message", "error"}) {
    const std::string* text = string_field(payload, key);
    if (text && !sr_json_text_field(*text).empty()) return first_chars(*text, kMaxMessageChars);
  }
  return std::string(kDefaultMessage);
}

void note_restored_viewers(State& state, const std::string& token, const SrRestoreRecord& restore,
                           std::uint64_t now) {
  constexpr auto kRestored = &game::SrHostPreset::restored;
  game::SrHostPresets& presets = state.sr_presets;
  if (!presets.has<kRestored>(token) && presets.count<kRestored>() >= kMaxRestoredPresets) {
    auto latest = [](const game::SrRestoredBoard& board) {
      std::uint64_t at = 0;
      for (const auto& [user, credit] : board.viewers) at = std::max(at, credit.at);
      return at;
    };
    std::optional<std::pair<std::uint64_t, std::string>> oldest;
    presets.for_each<kRestored>([&](std::string_view key, const game::SrRestoredBoard& board) {
      const std::uint64_t at = latest(board);
      if (!oldest || at < oldest->first) oldest.emplace(at, key);
    });
    presets.drop<kRestored>(oldest->second);
  }
  game::SrRestoredBoard& board = presets.get_or_add<kRestored>(token);
  for (const std::string& user : restore.user_ids) {
    if (board.viewers.size() >= kSrGuardMaxViewers && !board.viewers.contains(user)) continue;
    board.viewers.insert_or_assign(user, game::SrRestoredCredit{now, restore.manual.contains(user), restore.paid.contains(user)});
  }
  board.history_restored = true;
}

}  // namespace

Handler on_sr_restore_result(State& state, PageEvent event) {
  Json data = Json::object();
  const std::uint64_t now = game_now(state);
  std::optional<SrRestoreRecord> taken;
  {
    auto& sr = state.spin_royale;
    SrPreset* preset = sr_find_preset(sr, event.token);
    if (!preset || !preset->restore_record || !preset->restore_record->pending) co_return;
    SrRestoreRecord& record = *preset->restore_record;
    if (const std::string* id = string_field(event.payload, "historyId"); id && *id != record.history_id) {
      co_return;  // about another restore
    }
    // Reported once; the record's window runs on from the restore itself.
    record.pending = false;
    const bool ok = lenient::flag(event.payload, "ok");
    data["presetToken"] = event.token;
    data["ok"] = ok;
    data["historyId"] = record.history_id;
    if (ok) {
      taken = record;
      if (!sr_find_match(sr, event.token)) {
        const Json* tracked = sr_sync_if_tracked(sr, event.token);
        SrMatch match;
        match.settings = Json::object();
        match.participant_count = static_cast<std::int64_t>(tracked ? sr_players_len(*tracked).value_or(0) : 0);
        preset->match = std::move(match);
      }
      sr.dirty = true;
    } else {
      const std::string* code = string_field(event.payload, "code");
      const std::string message = refusal_message(event.payload);
      data["code"] = code && !code->empty() ? *code : std::string(kDefaultCode);
      data["message"] = message;
      data["error"] = message;
    }
  }
  if (taken) note_restored_viewers(state, event.token, *taken, now);
  // The restore is complete and will not be reported again: its one event
  // is never dropped on its way to the host.
  co_await game::answer_host_event(state, std::string(kHostRestoreResult), std::move(data));
}

}  // namespace cv::overlay::pages
