#include "overlay/game_host/page_way/host_outbox.h"

#include <array>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/json_size.h"
#include "games/host_events.h"

namespace cv::overlay::game {

namespace {

// Channels whose newest event tells the host all it needs, and the kind of
// state each carries: a preset's presence is one kind for both of its events.
struct StateChannel {
  std::string_view channel;
  std::string_view kind;
};
constexpr std::array<StateChannel, 5> kStateChannels{{
    {game_events::kSpinRoyaleLeaderboard, game_events::kSpinRoyaleLeaderboard},
    {game_events::kDiscDropLeaderboardHostEvent, game_events::kDiscDropLeaderboardHostEvent},
    {game_events::kHostOverlayStatus, game_events::kHostOverlayStatus},
    {game_events::kHostOverlayConnected, "presence"},
    {game_events::kHostOverlayDisconnected, "presence"},
}};

std::size_t text_weight(const std::string& text) { return text.capacity() + 1; }

}  // namespace

std::size_t host_message_weight(const SidecarMessage& message) {
  // An entry of the queue around the message, besides what it holds.
  constexpr std::size_t kEntry = sizeof(SidecarMessage) + 64;
  return kEntry + std::visit(
                      [](const auto& m) -> std::size_t {
                        using M = std::decay_t<decltype(m)>;
                        if constexpr (std::is_same_v<M, report::Event>) {
                          return text_weight(m.channel) + json_footprint(m.data);
                        } else if constexpr (std::is_same_v<M, report::GameQueryResult>) {
                          return json_footprint(m.data);
                        } else if constexpr (std::is_same_v<M, report::CloudVouchRequest>) {
                          return text_weight(m.op) + json_footprint(m.args);
                        } else if constexpr (std::is_same_v<M, report::Log>) {
                          return text_weight(m.level) + text_weight(m.message);
                        } else if constexpr (std::is_same_v<M, report::Error>) {
                          return text_weight(m.message);
                        } else {
                          return 0;
                        }
                      },
                      message);
}

std::string host_state_key(const SidecarMessage& message) {
  const auto* event = std::get_if<report::Event>(&message);
  if (!event || !event->data.is_object()) return {};
  auto token = event->data.find("presetToken");
  if (token == event->data.end() || !token->is_string()) return {};
  for (const StateChannel& state : kStateChannels) {
    if (event->channel != state.channel) continue;
    // A page's status tells of that page alone: another page's is no newer.
    std::string key = std::string(state.kind) + "\n" + token->get<std::string>();
    if (!event->page.empty()) key.append("\n").append(event->page);
    return key;
  }
  return {};
}

HostOutbox::~HostOutbox() {
  if (budget_) budget_->give_back(bytes_);
}

HostOutbox& HostOutbox::operator=(HostOutbox&& other) noexcept {
  if (this == &other) return *this;
  if (budget_) budget_->give_back(bytes_);
  limits_ = other.limits_;
  budget_ = std::move(other.budget_);
  entries_ = std::move(other.entries_);
  by_key_ = std::move(other.by_key_);
  bytes_ = std::exchange(other.bytes_, 0);
  kept_ = std::exchange(other.kept_, 0);
  dropped_ = std::exchange(other.dropped_, Dropped{});
  read_witness_ = std::exchange(other.read_witness_, HostReadWitness{});
  return *this;
}

bool HostOutbox::has_room() const {
  return entries_.size() <= limits_.count / 2 && bytes_ <= limits_.bytes / 2;
}

std::size_t HostOutbox::push(SidecarMessage message, bool kept) {
  Entry entry;
  entry.weight = host_message_weight(message);
  entry.key = kept ? std::string() : host_state_key(message);
  entry.message = std::move(message);
  entry.kept = kept;
  const bool full = entries_.size() + 1 > limits_.count || bytes_ + entry.weight > limits_.bytes;
  if (full && !entry.key.empty()) {
    // Newer state of the same kind and preset: the queued ones are worthless.
    if (auto it = by_key_.find(entry.key); it != by_key_.end()) {
      std::deque<Iter> older = std::move(it->second);
      by_key_.erase(it);
      for (Iter old : older) {
        old->key.clear();  // its key's list is gone already
        erase(old);
        ++dropped_.superseded;
      }
    }
  }
  bytes_ += entry.weight;
  if (budget_) budget_->take(entry.weight);
  kept_ += entry.kept ? 1 : 0;
  entries_.push_back(std::move(entry));
  Iter added = std::prev(entries_.end());
  if (!added->key.empty()) by_key_[added->key].push_back(added);
  // Then the oldest that may go, never the newcomer. Only the kept ones are
  // passed over, and there are at most `limits_.kept` of them, and the
  // tallies, whose tellers each keep one on the way at a time.
  for (Iter it = entries_.begin(); over() && it != added;) {
    if (it->kept || is_tally(it->message)) {
      ++it;
      continue;
    }
    erase(it++);
    ++dropped_.oldest;
  }
  return added->weight;
}

std::optional<HostOutbox::Taken> HostOutbox::pop() {
  if (entries_.empty()) return std::nullopt;
  Iter front = entries_.begin();
  Taken taken{std::move(front->message), front->kept, front->weight};
  erase(front);
  return taken;
}

void HostOutbox::erase(Iter it) {
  if (!it->key.empty()) {
    // Taken or evicted oldest first: mostly the first of its key's list.
    auto keyed = by_key_.find(it->key);
    if (keyed != by_key_.end()) {
      auto& queued = keyed->second;
      if (!queued.empty() && queued.front() == it) {
        queued.pop_front();
      } else {
        std::erase(queued, it);
      }
      if (keyed->second.empty()) by_key_.erase(keyed);
    }
  }
  bytes_ -= it->weight;
  if (budget_) budget_->give_back(it->weight);
  kept_ -= it->kept ? 1 : 0;
  entries_.erase(it);
}

}  // namespace cv::overlay::game
