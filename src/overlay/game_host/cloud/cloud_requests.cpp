// The request broker between the game host and the cloud (through the host),
// and the short tasks built on it. A request's slot sits in
// `pending_cloud_requests` until its reply, its time-out or the shutdown,
// whichever comes first, takes it out; the slot's fields are the game
// strand's like the map. Page connects share one request where they ask the
// same thing.
#include "overlay/game_host/cloud/cloud_requests.h"

#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdio>
#include <vector>

#include "common/ascii_text.h"
#include "common/lenient_json.h"
#include "games/coin_match_emits.h"
#include "games/page_events.h"
#include "overlay/game_host/dispatch.h"
#include "overlay/game_host/game_timers.h"
#include "overlay/game_host/page_way/host_send.h"
#include "runtime/wake.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

// One request that waits for its answer. The pending map and the waiting coroutine share
// ownership, so the map entry can go while the waiter still reads the reply or the socket list.
struct CloudReplySlot {
  std::string op;
  std::string key;                   // the preset token of a settings seed
  std::vector<std::string> sockets;  // pages that share this request's answer
  // Stays empty when the shutdown sets `done`; await_slot tells a closed request from an answered
  // one by this.
  std::optional<CloudVouchReply> reply;
  bool done = false;  // a reply came, or the shutdown cleared the slot
  // Shared apart from the slot, like `wake`, so that the time-out callback can own both and stay
  // valid if it fires after the slot is gone.
  std::shared_ptr<std::atomic<bool>> timed_out = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<rt::Wake> wake = std::make_shared<rt::Wake>();
};

namespace {

constexpr std::string_view kGetReputation = "getReputation";
constexpr std::string_view kGetPresetSettings = "getPresetSettings";
constexpr std::string_view kGetVouchCounts = "getVouchCounts";
constexpr std::string_view kNotifyMatchEnd = "notifyMatchEnd";
constexpr std::string_view kProcessChatVouch = "processChatVouch";

constexpr std::string_view kReputationEvent = "reputation";
constexpr std::string_view kTrustScoreEvent = "trustScore";
constexpr std::string_view kVouchBadgesEvent = "vouchBadgesToggled";
constexpr std::string_view kWinnerCardEvent = "overlay:winnerCard";
constexpr std::string_view kVouchAvailableEvent = "vouchAvailable";

// These are copied onto vouchAvailable payloads, and removed from a match-end reply when a newer
// card has taken the preset's place.
constexpr std::array<std::string_view, 4> kProofFields = {"proofCode", "proofUrl", "proofQrSvg", "proofShortCode"};

// Requests wait at most 90 s each, so these bound what a flood of page
// connects or chat vouches can hold at once.
constexpr std::size_t kMaxPendingRequests = 4096;
// Counted over all presets. Seeds can thus fill at most 1024 of the 4096 pending places and leave
// the rest to other requests.
constexpr std::size_t kMaxSettingsSeeds = 1024;
// A page that finds a shared request this full does not join it but tries to start another for the
// same key.
constexpr std::size_t kMaxSharedSockets = 4096;
// Settings seeds are cached for later pages of the preset; past this many
// presets a seed is still sent but no longer cached.
constexpr std::size_t kMaxCachedSettings = 4096;

using PendingMap = std::map<std::uint64_t, std::shared_ptr<CloudReplySlot>>;


// Closed covers a shutdown before or during the wait, and also a request that got no slot because
// too many were pending.
enum class Outcome { Reply, TimedOut, Closed };

// `reply` has meaning only with Outcome::Reply. A default-built value reads as Closed, which the
// early exits rely on.
struct Waited {
  Outcome outcome = Outcome::Closed;
  CloudVouchReply reply;
};

// Takes the slot out of the pending map when its waiter leaves for any reason
// (time-out, abort): a late reply then finds nothing.
struct ForgetOnExit {
  OverlayServerState& state;
  std::uint64_t id;
  // Erasing by id does nothing if complete_cloud_request or the shutdown has already removed the
  // entry, so every exit can run this.
  ~ForgetOnExit() { state.pending_cloud_requests.erase(id); }
};

struct Registered {
  std::shared_ptr<CloudReplySlot> slot;
  std::uint64_t id = 0;
};

// A fresh slot under a fresh id; nothing when too many requests wait.
std::optional<Registered> register_slot(OverlayServerState& state, PendingMap& pending, std::string_view op,
                                        std::string key = {}) {
  // A refusal happens before an id is drawn or the map is touched, so the caller has nothing to
  // undo.
  if (pending.size() >= kMaxPendingRequests) return std::nullopt;
  auto slot = std::make_shared<CloudReplySlot>();
  slot->op = std::string(op);
  slot->key = std::move(key);
  const std::uint64_t id = state.next_cloud_request_id++;
  pending.emplace(id, slot);
  return Registered{std::move(slot), id};
}

asio::awaitable<void> send_request(OverlayServerState& state, std::uint64_t id, std::string_view op, Json args,
                                   WaitSite where = WaitSite::current()) {
  // A request waits for its reply: losing it would only cost the wait.
  SidecarMessage request = report::CloudVouchRequest{id, std::string(op), std::move(args)};
  co_await answer_host(state, std::move(request), where);
}

// Waits for the slot's reply, at most `limit`.
asio::awaitable<Waited> await_slot(OverlayServerState& state, Registered request, std::chrono::milliseconds limit,
                                   WaitSite where = WaitSite::current()) {
  // Stands ahead of the first suspension so that the entry also goes if arming the limit throws or
  // the coroutine is destroyed while it waits. `request` is held by value, which keeps the slot
  // alive after the map has dropped it.
  ForgetOnExit forget{state, request.id};
  CloudReplySlot& slot = *request.slot;
  // Captures the flag and the wake rather than the slot. The flag is set before the notify, so the
  // woken waiter finds it.
  std::function<void()> expire = [flag = slot.timed_out, wake = slot.wake] {
    flag->store(true);
    wake->notify();
  };
  std::function<void()> cancel_limit =
      co_await arm_cloud_reply_limit(state, request.id, slot.op, limit, std::move(expire), where);
  // The loop waits before it looks, so it depends on Wake keeping a notify that came while the
  // request was still being sent or the limit armed. A wake with neither flag set simply waits
  // again.
  for (;;) {
    co_await slot.wake->wait(asio::use_awaitable);
    // Tested before the time-out, so a reply that arrives together with the limit still wins.
    // `done` without a reply is the shutdown and ends as Closed.
    if (slot.done) {
      cancel_limit();
      if (!slot.reply) co_return Waited{};
      co_return Waited{Outcome::Reply, std::move(*slot.reply)};
    }
    if (slot.timed_out->load()) co_return Waited{Outcome::TimedOut, {}};
  }
}

asio::awaitable<Waited> request_and_wait(OverlayServerState& state, std::string_view op, Json args,
                                         std::chrono::milliseconds limit, WaitSite where) {
  // A slot added after clear_cloud_requests has run would not be woken by it and could hold its
  // caller for the whole limit.
  if (state.shutting_down.load()) co_return Waited{};
  std::optional<Registered> request;
  {
    auto& pending = state.pending_cloud_requests;
    request = register_slot(state, pending, op);
  }
  if (!request) co_return Waited{};
  // The slot is in the map before the request leaves, because complete_cloud_request ignores an id
  // it cannot find and the reply may come while this send is suspended.
  co_await send_request(state, request->id, op, std::move(args), where);
  co_return co_await await_slot(state, std::move(*request), limit, where);
}

// The pages that shared a request. Called once its slot has left the pending
// map, so no page can join any more.
std::vector<std::string> take_sockets(CloudReplySlot& slot) { return std::exchange(slot.sockets, {}); }

// Three results are possible: `started` is set and the page must send and wait, `refused` is true,
// or neither, which means the page joined a request already under way.
struct Flight {
  std::optional<Registered> started;  // this page starts the request
  bool refused = false;               // too many requests of the kind in flight
};

// Joins the page to a request in flight for the same op and key, or starts
// one. A page that joined has nothing more to do: the starter answers it.
Flight join_or_start(OverlayServerState& state, std::string_view op, const std::string& key,
                     const std::string& socket_id, std::size_t max_flights) {
  auto& pending = state.pending_cloud_requests;
  std::size_t flights = 0;
  // Joining is tried before the limit applies. With 1024 seeds in flight, a page whose preset
  // already has one still joins it, while a page of a new preset is refused. The search and the
  // registration run without a suspension point, so on the game strand two pages cannot both miss
  // each other and start twice.
  for (auto& [id, slot] : pending) {
    if (slot->op != op || slot->done) continue;
    ++flights;
    if (slot->key == key && slot->sockets.size() < kMaxSharedSockets) {
      slot->sockets.push_back(socket_id);
      return Flight{};
    }
  }
  if (flights >= max_flights) return Flight{std::nullopt, true};
  auto request = register_slot(state, pending, op, key);
  // The limit over all kinds of request may be reached even when this kind is below its own.
  if (!request) return Flight{std::nullopt, true};
  // The starter enters its own socket too, so the answer loop treats it like the pages that join
  // later.
  request->slot->sockets.push_back(socket_id);
  return Flight{std::move(request), false};
}

// Returns a reference into `data` or to `fallback`, so both must outlive its use. That is why the
// payload builders keep their defaults in static constants.
const Json& member_or(const Json& data, std::string_view key, const Json& fallback) {
  const Json* value = lenient::member(data, key);
  return value ? *value : fallback;
}

// The reputation as the pages show it; a missing key takes its default, any
// value that is there is copied as it is.
Json reputation_payload(const Json& data) {
  static const Json kZero = 0;
  static const Json kNew = "NEW";
  Json out = Json::object();
  out["score"] = member_or(data, "score", kZero);
  out["tier"] = member_or(data, "tier", kNew);
  out["totalVouches"] = member_or(data, "totalVouches", kZero);
  out["uniqueVouchers"] = member_or(data, "uniqueVouchers", kZero);
  return out;
}

Json vouch_badges_payload(const Json& data) {
  static const Json kZero = 0;
  const Json* enabled = lenient::member(data, "vouchBadgesEnabled");
  Json out = Json::object();
  // Only an explicit false turns the badges off. A missing key, a null or the string "false" all
  // leave them enabled.
  out["enabled"] = !(enabled && enabled->is_boolean() && !enabled->get<bool>());
  out["totalVouches"] = member_or(data, "totalVouches", kZero);
  return out;
}

bool json_true(const Json& data, std::string_view key) { return lenient::flag(data, key); }

// Writes the line to stderr and to the host's log.
asio::awaitable<void> overlay_log(OverlayServerState& state, std::string_view level, const std::string& message) {
  std::string line = "[OverlayServer] " + message;
  std::fprintf(stderr, "%s\n", line.c_str());
  SidecarMessage log = report::Log{std::string(level), std::move(line)};
  co_await send_host(state, std::move(log));
}

// Measured on the steady clock, so a change of the system time during the wait cannot distort the
// result.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

std::string seed_failed_line(std::string_view short_token, std::uint64_t elapsed, std::string_view why) {
  return "❌ saved-settings seed failed preset=" + std::string(short_token) + "… after " + std::to_string(elapsed) +
         " ms: " + std::string(why);
}

std::string seeded_line(std::string_view short_token, std::uint64_t elapsed, std::string_view outcome) {
  return "saved settings for preset=" + std::string(short_token) + "… in " + std::to_string(elapsed) +
         " ms: " + std::string(outcome);
}

// Gives the reason for the log, or nothing when the reply can be used. The outcome is judged
// first, since the reply data means something only after Outcome::Reply.
std::optional<std::string> settings_failure(const Waited& waited, std::chrono::milliseconds limit) {
  switch (waited.outcome) {
    case Outcome::Closed: return "reply channel closed";
    case Outcome::TimedOut:
      // The cast drops fractions: a limit of 90000 ms reads "90 s", one of 1500 ms reads "1 s".
      return "no reply in " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
    case Outcome::Reply: break;
  }
  const Json& data = waited.reply.data;
  if (!waited.reply.ok) {
    const Json* error = lenient::member(data, "error");
    return error && error->is_string() ? error->get<std::string>() : std::string("host refused");
  }
  const Json* settings = lenient::member(data, "settings");
  if (!settings || !settings->is_object()) return "reply has no settings object";
  return std::nullopt;
}

// The preset's cached settings, seeding the cache when it has none.
std::pair<Json, bool> cached_or_seeded(OverlayServerState& state, const std::string& token, const Json& seed) {
  // The first pair stored for a preset wins; a later seed does not replace it. The flag is true
  // when the caller's seed was used, which includes the case where the cache was full and did not
  // store it. The pair is returned as a copy, so the caller may suspend while the cache changes.
  auto& cache = state.preset_settings;
  auto it = cache.find(token);
  if (it != cache.end()) return {it->second, false};
  if (cache.size() < kMaxCachedSettings) cache.emplace(token, seed);
  return {seed, true};
}

// Sets the vouch count of a participant of a running Coin Match and marks the
// preset for an overlay:state push. False when the preset has no such match.
bool note_vouches(CoinMatchBundle& coin, const std::string& token, const std::string& participant_key,
                  const std::string& username, std::int64_t count) {
  auto it = coin.matches.find(token);
  if (it == coin.matches.end()) return false;
  CoinMatchState& match = it->second;
  if (match.phase == CoinMatchPhase::Ending || match.phase == CoinMatchPhase::Ended) return false;
  // The key is tried first and the name is a slower second search. An empty name skips it, so it
  // cannot match a participant without a name.
  CoinMatchParticipant* participant = match.participants.find(participant_key);
  if (!participant && !username.empty()) {
    for (auto& [key, p] : match.participants) {
      if (p.username == username) {
        participant = &p;
        break;
      }
    }
  }
  if (participant) participant->vouches = count;
  // Marked even when no participant was found; the push itself happens later, in
  // add_overlay_state.
  coin.changed.push_back(token);
  return true;
}

}  // namespace

asio::awaitable<void> emit_to_connected_presets(OverlayServerState& state, std::string_view event, Json payload) {
  // The tokens are copied out first because each send can suspend, and pages that connect or leave
  // meanwhile may change the counts under an open iteration.
  std::vector<std::string> tokens;
  {
    auto& counts = state.overlay_counts;
    for (const auto& [token, n] : counts) {
      if (n != 0) tokens.push_back(token);
    }
  }
  for (const auto& token : tokens) co_await state.pages->emit_room(preset_room(token), std::string(event), payload);
}

void complete_cloud_request(OverlayServerState& state, std::uint64_t id, bool ok, Json data) {
  std::shared_ptr<rt::Wake> wake;
  {
    auto& pending = state.pending_cloud_requests;
    auto it = pending.find(id);
    // A reply that comes after the time-out or the shutdown, or a second one for the same id, ends
    // here.
    if (it == pending.end()) return;
    CloudReplySlot& slot = *it->second;
    slot.reply = CloudVouchReply{std::move(data), ok};
    slot.done = true;
    // The wake is copied out because erasing the entry may release the slot. With the entry gone,
    // no further page can join a request that is already answered.
    wake = slot.wake;
    pending.erase(it);
  }
  wake->notify();
}

// Sets `done` without a reply, so each waiter ends as Closed. The wakes are collected and fired
// after the map is empty, so a waiter that resumes and erases its id cannot disturb the loop.
void clear_cloud_requests(OverlayServerState& state) {
  std::vector<std::shared_ptr<rt::Wake>> wakes;
  {
    auto& pending = state.pending_cloud_requests;
    for (auto& [id, slot] : pending) {
      slot->done = true;
      wakes.push_back(slot->wake);
    }
    pending.clear();
  }
  for (auto& wake : wakes) wake->notify();
}

// Empty on time-out, on shutdown or when no slot was free. A refusal from the host is still
// returned, with `ok` false, so callers must test both. `op` is an owned string because the steps
// below hold views of it across suspensions.
asio::awaitable<std::optional<CloudVouchReply>> cloud_request(OverlayServerState& state, std::string op, Json args,
                                                              std::chrono::milliseconds limit, WaitSite where) {
  Waited waited = co_await request_and_wait(state, op, std::move(args), limit, where);
  if (waited.outcome != Outcome::Reply) co_return std::nullopt;
  co_return std::move(waited.reply);
}

// Sent without an id, so no slot is registered and no answer can be matched to it.
void post_cloud_vouch_notify(OverlayServerState& state, std::string op, Json args) {
  post_host(state, report::CloudVouchRequest{std::nullopt, std::move(op), std::move(args)});
}

asio::awaitable<void> fetch_reputation(StatePtr state, std::string socket_id) {
  if (state->shutting_down.load()) co_return;
  // The key is empty because the request names no preset: pages of all presets share one answer.
  // The limit equals the overall one, so reputation has no tighter bound of its own.
  Flight flight = join_or_start(*state, kGetReputation, {}, socket_id, kMaxPendingRequests);
  if (!flight.started) co_return;
  auto& request = flight.started;
  // Kept because `request` is moved into the wait, while the list of pages that joined is read
  // after it.
  auto slot = request->slot;
  co_await send_request(*state, request->id, kGetReputation, Json::object());
  Waited waited = co_await await_slot(*state, std::move(*request), state->cloud_reply_limit);

  const bool answered = waited.outcome == Outcome::Reply && waited.reply.ok && waited.reply.data.is_object();
  // Without a usable answer the payload is built from null, so the pages still get their
  // reputation and trust score events.
  const Json& data = answered ? waited.reply.data : lenient::kNull;
  Json reputation = reputation_payload(data);
  Json badges = answered ? vouch_badges_payload(data) : Json();
  for (const auto& socket : take_sockets(*slot)) {
    // Badges go out only with a real answer, since vouch_badges_payload would read missing data as
    // enabled.
    if (answered) state->pages->emit_socket(socket, std::string(kVouchBadgesEvent), badges);
    state->pages->emit_socket(socket, std::string(kReputationEvent), reputation);
    state->pages->emit_socket(socket, std::string(kTrustScoreEvent), reputation);
  }
}

asio::awaitable<void> handle_get_preset_settings(StatePtr state, std::string token, std::string socket_id) {
  const auto started = std::chrono::steady_clock::now();
  // Log lines carry at most the first eight characters of the token; a shorter token is used
  // whole.
  const std::string short_token = token.substr(0, 8);
  if (state->shutting_down.load()) co_return;
  Flight flight = join_or_start(*state, kGetPresetSettings, token, socket_id, kMaxSettingsSeeds);
  if (flight.refused) {
    co_await overlay_log(*state, "error", seed_failed_line(short_token, 0, "too many seeds in flight"));
  }
  if (!flight.started) co_return;
  auto& request = flight.started;
  auto slot = request->slot;
  Json args = Json::object();
  args["presetToken"] = token;
  co_await send_request(*state, request->id, kGetPresetSettings, std::move(args));
  const auto limit = state->cloud_settings_limit;
  Waited waited = co_await await_slot(*state, std::move(*request), limit);
  const std::uint64_t elapsed = elapsed_ms(started);
  const std::vector<std::string> sockets = take_sockets(*slot);

  // One failure is logged once for the whole group, and no page that shared the request is sent
  // settings.
  if (auto failure = settings_failure(waited, limit)) {
    co_await overlay_log(*state, "error", seed_failed_line(short_token, elapsed, *failure));
    co_return;
  }
  Json seed = Json::object();
  // settings_failure has already made sure this member exists and is an object; indexing a missing
  // key here would insert a null.
  seed["settings"] = waited.reply.data["settings"];
  seed["customization"] = member_or(waited.reply.data, "customization", lenient::kNull);
  for (const auto& socket : sockets) {
    // Looked at again before each page: a match started while the pages
    // before it were sent holds the settings for the rest.
    if (preset_has_active_game(*state, token)) {
      co_await overlay_log(*state, "info", seeded_line(short_token, elapsed, "not sent, a match holds the settings"));
      co_return;
    }
    // Looked up anew for each page. If three pages share a request and the cache has room, the
    // first stores the seed and the others normally find it there. A pair cached while the request
    // was under way is sent in place of the reply.
    auto [entry, seeded] = cached_or_seeded(*state, token, seed);
    bool sent = co_await state->pages->emit_socket_checked(socket, std::string(game_events::kOverlaySettings), std::move(entry));
    const std::string outcome = std::string(seeded ? "seeded" : "the cache already had a pair") +
                                ", sent=" + (sent ? "true" : "false");
    co_await overlay_log(*state, "info", seeded_line(short_token, elapsed, outcome));
  }
}

asio::awaitable<void> handle_get_vouch_counts(StatePtr state, std::string username, std::string token,
                                              std::string participant_key) {
  Json args = Json::object();
  args["usernames"] = Json::array({username});
  auto reply = co_await cloud_request(*state, std::string(kGetVouchCounts), std::move(args), state->cloud_reply_limit);
  if (!reply || !reply->ok || !reply->data.is_object() || reply->data.empty()) co_return;
  const Json* total = lenient::member(reply->data, "totalVouches");
  // Only an integer JSON number is taken: 3 counts, while 3.0 and "3" do not. Zero or less leaves
  // the participant's count as it is.
  auto count = lenient::to_i64(total && total->is_number_integer() ? total : nullptr, lenient::Int::Exact);
  if (!count || *count <= 0) co_return;
  {
    auto& coin = state->coin_match;
    // No name is passed, so the participant is found by key alone.
    note_vouches(coin, token, participant_key, {}, *count);
  }
  co_await emit_overlay_state(*state);
}

// Works in two steps after the reply: the chatter's new count is written into running matches,
// then, if the vouch was accepted, the reputation is fetched again and sent to the connected
// presets.
asio::awaitable<void> handle_process_chat_vouch(StatePtr state, Json args, std::string chatter_id,
                                                std::string chatter_username) {
  auto reply = co_await cloud_request(*state, std::string(kProcessChatVouch), std::move(args),
                                      state->cloud_reply_limit);
  if (!reply || !reply->ok) co_return;
  const Json& data = reply->data;

  // The counts are looked up under the name exactly as given, whereas the winner cards below are
  // compared with its lowercased form.
  const Json* entry = lenient::member(lenient::member(data, "counts"), chatter_username);
  const Json* total = lenient::member(entry, "totalVouches");
  if (total && total->is_number_integer()) {
    if (auto count = lenient::to_i64(total, lenient::Int::Exact)) {
      const std::string chatter_lower = ascii::lowered(chatter_username);
      {
        auto& coin = state->coin_match;
        auto& local = state->local_overlay;
        for (const auto& [token, card] : local.coin.winner_cards) {
          // The empty test keeps a chatter without an id from matching a card whose winner has
          // none either.
          const bool names_chatter = (!chatter_id.empty() && card.winner.id == chatter_id) ||
                                     card.winner.username == chatter_lower;
          if (names_chatter) note_vouches(coin, token, card.winner.id, card.winner.username, *count);
        }
      }
      // Pushed after the loop, so winner_cards is not being iterated across a suspension and all
      // presets marked go out in one batch.
      co_await emit_overlay_state(*state);
    }
  }

  // This is the flag inside the data, apart from the reply's own `ok` tested above. A count that
  // came with it has been applied either way.
  if (!json_true(data, "ok")) co_return;
  auto reputation =
      co_await cloud_request(*state, std::string(kGetReputation), Json::object(), state->cloud_reply_limit);
  if (!reputation || !reputation->ok || !reputation->data.is_object()) co_return;
  co_await emit_to_connected_presets(*state, kReputationEvent, reputation_payload(reputation->data));
}

// Collects the usable fields once, then writes them over same-named keys in matching emits. A
// value of the wrong type, such as a null proofUrl, is left out, so whatever the payload already
// holds under that key stays.
void add_winner_card_proof(GameEmits& emits, const Json& data) {
  Json fields = Json::object();
  if (const Json* eligible = lenient::member(data, "eligible"); eligible && eligible->is_boolean()) {
    fields["eligible"] = *eligible;
  }
  for (std::string_view key : kProofFields) {
    if (const Json* value = lenient::member(data, key); value && value->is_string()) fields[std::string(key)] = *value;
  }
  for (GameEmit& emit : emits) {
    if (!emit.preset_token || emit.event != kVouchAvailableEvent || !emit.payload.is_object()) continue;
    for (const auto& [key, value] : fields.items()) emit.payload[key] = value;
  }
}

asio::awaitable<void> notify_match_end_with_winner_card(StatePtr state, Json match_end,
                                                        std::optional<coin_match::WinnerCard> card) {
  auto reply =
      co_await cloud_request(*state, std::string(kNotifyMatchEnd), std::move(match_end), state->cloud_reply_limit);
  if (!reply) co_return;
  Json& data = reply->data;
  if (card && data.is_object()) {
    bool newer_card = false;
    {
      auto& latest = state->latest_winner_cards;
      auto it = latest.find(card->token);
      // Checked after the wait, because another match of the same preset may have stored its card
      // meanwhile. If the preset now holds match B and this card is from match A, the proof fields
      // are dropped so that A's proof is not shown with B's card; `eligible` is kept.
      newer_card = it != latest.end() && it->second != card->match_id;
    }
    if (newer_card) {
      for (std::string_view key : kProofFields) data.erase(std::string(key));
    }
  }
  if (!reply->ok) co_return;

  // The card's emits are built again from the card, so the proof travels on the usual
  // vouchAvailable event. This needs the data's own ok; the winner card below needs only the
  // reply's.
  if (card && json_true(data, "ok")) {
    GameEmits emits = coin_match_output_emits(CoinMatchOutput{*card});
    add_winner_card_proof(emits, data);
    co_await dispatch_game_outputs(*state, std::move(emits));
  }
  const Json* winner_card = lenient::member(data, "coinMatchCard");
  if (card && winner_card && !winner_card->is_null()) {
    co_await state->pages->emit_room(preset_room(card->token), std::string(kWinnerCardEvent), *winner_card);
  }
}

void add_overlay_state(OverlayServerState& state, PageSends& pages) {
  auto& coin = state.coin_match;
  // Takes the whole list and leaves it empty, so a preset marked after this point waits for the
  // next push.
  std::vector<std::string> changed = std::exchange(coin.changed, {});
  KeySet seen;
  for (auto& token : changed) {
    // A preset marked several times is written once: marks A, B, A give pages for A, then B.
    if (!seen.insert(token).second) continue;
    if (auto text = state.coin_match_state_text.write(coin, token)) {
      // The state is already text, so the Json field stays empty.
      pages.push_back(PageSend{preset_room(token), std::string(game_events::kOverlayState), Json(), std::move(*text)});
    }
  }
}

// All changed presets are gathered before the first suspension and then leave as one batch.
asio::awaitable<void> emit_overlay_state(OverlayServerState& state) {
  PageSends pages;
  add_overlay_state(state, pages);
  co_await state.pages->emit_batch(std::move(pages));
}

}  // namespace cv::overlay::game
