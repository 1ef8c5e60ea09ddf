/*
 * Turns one chat line into outputs for Guess the Number and Spin Royale. For Guess the Number the
 * chat is normalised, then offered to each preset with a round or a last winner: a winner's notice
 * may come first, then the guess may end the round. For Spin Royale the line is matched against
 * the presets' open chat windows. The coroutines at the end read the host's clock and send the
 * outputs; the functions they call change game state and return without waiting.
 */
#include "overlay/game_host/live/chat_feeds.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/ascii_text.h"
#include "common/clock.h"
#include "common/lenient_js.h"
#include "common/lenient_json.h"
#include "games/game_json.h"
#include "overlay/game_host/dispatch.h"
#include "overlay/game_host/live/live_fields.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

// Seven digits reach at most 9999999, so the sum built in first_chat_number stays far inside 64
// bits.
constexpr std::size_t kMaxGuessDigits = 7;

bool word_byte(char c) { return ascii::is_alnum(c) || c == '_'; }

bool chat_mode(const GuessRound& round) {
  const Json* mode = lenient::member(round.settings, "guessMode");
  return mode && mode->is_string() && mode->get_ref<const std::string&>() == "chat";
}

std::string chat_message(const Json& chat) {
  // An empty "comment" still wins; "message" is read only when "comment" is missing or not a
  // string.
  if (auto comment = live::text(chat, "comment")) return *comment;
  return live::text(chat, "message").value_or("");
}

// The chat's text of `key` when present and not null.
std::optional<std::string> present_text(const Json& chat, std::string_view key) {
  const Json* v = lenient::member(chat, key);
  if (!v || v->is_null()) return std::nullopt;
  return sr_json_text(v);
}

Json chat_winner(const Json& chat) {
  const std::string unique_id = sr_json_text(lenient::member(chat, "uniqueId"));
  const std::string name = present_text(chat, "nickname").value_or(unique_id);
  return json_object(json_member("userId", sr_json_text(lenient::first_non_null(chat, {"userId", "uniqueId"}))),
                     json_member("uniqueId", unique_id),
                     json_member("nickname", name),
                     json_member("username", name),
                     json_member("giftCount", 0),
                     json_member("totalCoins", 0),
                     json_member_if("avatar", lenient::first_non_null(chat, {"profilePictureUrl"})));
}

// The last winner of the preset chatting within its 30 s: the line goes on
// the winner's notice. An expired winner is forgotten.
void winner_chat_line(GuessTheNumber& game, std::string_view token, const Json& chat, const std::string& username,
                      const std::string& message, std::uint64_t now, GuessOutputs& out) {
  auto it = game.last_winners.find(token);
  if (it == game.last_winners.end()) return;
  GuessLastWinner& winner = it->second;
  // A line in the very millisecond of expires still counts.
  if (winner.expires < now) {
    game.last_winners.erase(it);
    return;
  }
  // The username arrives lower-cased from guess_chat_for_preset, so only the stored id needs
  // lowering.
  if (ascii::lowered(winner.unique_id) != username) return;
  // A picture found here is kept in the winner's record, so later lines without one still show it.
  if (!winner.avatar) {
    if (auto avatar = live::text(chat, "profilePictureUrl"); avatar && !avatar->empty()) winner.avatar = *avatar;
  }
  std::string nickname = present_text(chat, "nickname").value_or(winner.name);
  out.push_back(guess::WinnerNotice{std::string(token), std::string(token), username, std::move(nickname),
                                    winner.avatar.value_or(""), message, now});
}

void chat_guess(GuessTheNumber& game, std::string_view token, const Json& chat, const std::string& message,
                std::uint64_t now, GuessOutputs& out) {
  auto it = game.rounds.find(token);
  if (it == game.rounds.end()) return;
  const GuessRound& round = it->second;
  if (!round.active || round.paused || !chat_mode(round)) return;
  const auto guess = first_chat_number(message);
  // Only the first usable number is the guess: with a target of 8, "7 or 8" is a miss.
  if (!guess || *guess != lenient::i64_or(round.settings, "targetNumber", lenient::Int::Setting)) return;
  if (lenient::flag(round.settings, "followersOnly") && !lenient::flag(chat, "isFollowing")) return;
  GuessOutputs ended = end_guess_round(game, token, "chatMatch", chat_winner(chat), now);
  out.insert(out.end(), std::make_move_iterator(ended.begin()), std::make_move_iterator(ended.end()));
}

}  // namespace

std::optional<std::int64_t> first_chat_number(std::string_view message) {
  std::size_t i = 0;
  while (i < message.size()) {
    if (!ascii::is_digit(message[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < message.size() && ascii::is_digit(message[i])) ++i;
    // In "a12 34" the run 12 is refused because a letter touches it, and the scan goes on to
    // return 34. "12345678 5" gives 5, as eight digits are too many. A minus sign is no word byte,
    // so "-5" gives 5.
    const bool free_before = start == 0 || !word_byte(message[start - 1]);
    const bool free_after = i == message.size() || !word_byte(message[i]);
    if (i - start <= kMaxGuessDigits && free_before && free_after) {
      std::int64_t n = 0;
      for (std::size_t k = start; k < i; ++k) n = n * 10 + (message[k] - '0');
      return n;
    }
  }
  return std::nullopt;
}

Json guess_chat_object(const Json& chat) {
  Json object = chat.is_object() ? chat : Json::object();
  const auto role = live::integer(object, "followRole");
  // An incoming isFollowing is overwritten. followRole may be a number or text, so "1" without
  // isFollower gives true and 0 gives false.
  object["isFollowing"] = lenient::flag(object, "isFollower") || (role && *role >= 1);
  // uniqueId falls back to userId when it is missing, not text or empty. With no usable text in
  // either, the member stays as it came.
  std::string key = live::text(object, "uniqueId").value_or("");
  if (key.empty()) key = live::text(object, "userId").value_or("");
  if (!key.empty()) object["uniqueId"] = std::move(key);
  return object;
}

GuessOutputs guess_chat_for_preset(GuessTheNumber& game, std::string_view token, const Json& chat,
                                   std::uint64_t now) {
  GuessOutputs out;
  const std::string message = chat_message(chat);
  const std::string username = ascii::lowered(live::text(chat, "uniqueId").value_or(""));
  // Runs before the guess, so the notice goes by the winner on record before this line. A chat
  // without a name skips this step, yet still goes on as a guess.
  if (!username.empty() && !message.empty()) winner_chat_line(game, token, chat, username, message, now, out);
  chat_guess(game, token, chat, message, now, out);
  return out;
}

SpinRoyaleOutputs spin_royale_chat_notices(SrHostPresets& presets, const Json& chat, std::uint64_t now) {
  SpinRoyaleOutputs out;
  const std::string message = chat_message(chat);
  std::string key = live::text(chat, "uniqueId").value_or("");
  const std::optional<std::string> user_id = live::text(chat, "userId");
  if (key.empty()) key = user_id.value_or("");
  const std::string username = ascii::lowered(key);
  if (username.empty() || message.empty()) return out;
  // Expired windows go for all presets before the matching, so the loop below meets only open
  // ones; an until equal to now is still open. A line without a name or text has returned above
  // and drops nothing.
  presets.drop_if<&SrHostPreset::chat_window>([now](const SrChatWindow& window) { return window.until < now; });
  const std::optional<std::string> nickname = live::text(chat, "nickname");
  presets.for_each<&SrHostPreset::chat_window>([&](std::string_view token, SrChatWindow& window) {
    // Equal user ids are enough, so a viewer whose name changed still matches. Otherwise the
    // lower-cased name must equal the window's name as stored.
    const bool same_id = user_id && *user_id == window.user_id;
    if (!same_id && window.username != username) return;
    if ((!window.nickname || window.nickname->empty()) && nickname) window.nickname = *nickname;
    spin_royale::WinnerNotice notice;
    notice.timestamp = now;
    notice.token = std::string(token);
    notice.server_id = std::string(token);
    notice.username = username;
    notice.display_name = nickname ? *nickname : window.name;
    notice.avatar = live::text(chat, "profilePictureUrl").value_or("");
    notice.message = message;
    out.push_back(std::move(notice));
  });
  return out;
}

asio::awaitable<void> take_spin_royale_chat(OverlayServerState& state, const Json& chat) {
  SpinRoyaleOutputs outputs = spin_royale_chat_notices(state.sr_presets, chat, game_now(state));
  if (!outputs.empty()) co_await run_spin_royale_outputs(state, std::move(outputs));
}

asio::awaitable<void> take_guess_chat(OverlayServerState& state, const Json& chat) {
  const Json object = guess_chat_object(chat);
  const std::uint64_t now = game_now(state);
  // The tokens are copied because the sends below wait, and both maps may change meanwhile. A
  // preset gone by its turn is simply not found.
  std::vector<std::string> tokens;
  {
    auto& game = state.guess_the_number;
    tokens.reserve(game.rounds.size() + game.last_winners.size());
    for (const auto& [token, round] : game.rounds) tokens.push_back(token);
    for (const auto& [token, winner] : game.last_winners) tokens.push_back(token);
  }
  // A preset can have both a round and a last winner. Rounds a and b with winners b and c give a,
  // b, c, so b takes the line once.
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  for (const std::string& token : tokens) {
    GuessOutputs outputs;
    {
      auto& game = state.guess_the_number;
      outputs = guess_chat_for_preset(game, token, object, now);
    }
    if (!outputs.empty()) co_await run_guess_outputs(state, std::move(outputs));
  }
}

}  // namespace cv::overlay::game
