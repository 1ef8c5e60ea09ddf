/*
 * Counts the events dropped for each page socket and turns the counts into warning lines, both
 * logged and posted to the host. note_drops adds to the tally of the kind and, unless that tally
 * already has a teller, spawns tell_drops, which writes lines until the tally is empty. The
 * tallies belong to the game strand, so code on other threads spawns note_drops_later instead.
 */
#include "overlay/game_host/page_way/drop_notice.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "overlay/game_host/game_timers.h"
#include "overlay/game_host/notice_claim.h"
#include "overlay/game_host/page_way/host_send.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

struct DropNotice {
  std::string_view key;  // the notice key under which the kind's lines take turns
  std::string_view why;
};

DropNotice notice_of(DropKind kind) {
  switch (kind) {
    case DropKind::PageQueue:
      return {"page-queue-drops", " sent events faster than they were served; "};
    case DropKind::Relay:
      return {"page-relay-drops", " read too slowly for the events other pages relay; "};
  }
  return {};
}

PageDropTally& tally_of(OverlayServerState& state, DropKind kind) {
  return kind == DropKind::Relay ? state.relay_drops : state.page_drops;
}

asio::awaitable<void> tell_drops(StatePtr state, DropKind kind) {
  PageDropTally& tally = tally_of(*state, kind);
  // Clears the flag however the coroutine ends, even when its frame is destroyed during a sleep,
  // so that a later drop can start a new teller.
  struct Told {
    PageDropTally& tally;
    ~Told() { tally.telling = false; }
  } told{tally};
  const std::string_view key = notice_of(kind).key;
  while (!tally.empty()) {
    // The last line not yet written: what came since joins the next one.
    const std::int64_t wait = !tally.line_on_the_way.expired()
                                  ? tally.every_ms
                                  : claim_notice(*state, key, game_now(*state), tally.every_ms);
    // Nothing is taken from the tally yet, and both conditions are checked again after the sleep.
    if (wait > 0) {
      co_await game_sleep(*state, std::chrono::milliseconds(wait));
      continue;
    }
    std::string text = drop_line(kind, tally.take_line());
    spdlog::warn("{}", text);
    // Only the lifetime of this char matters: the message gets the sole strong reference, so
    // line_on_the_way expires when the message is gone, whether written or lost.
    auto on_the_way = std::make_shared<char>();
    tally.line_on_the_way = on_the_way;
    post_host(*state, report::Log{"warn", std::move(text), true, std::move(on_the_way)});
  }
}

}  // namespace

std::string drop_line(DropKind kind, const PageDropTally::Line& line) {
  const std::string why(notice_of(kind).why);
  const auto& more = line.more;
  if (line.named.size() == 1 && more.sockets == 0) {
    return "overlay: page socket " + line.named.front().socket_id + why + std::to_string(line.named.front().dropped) +
           " dropped";
  }
  if (line.named.empty()) {
    return "overlay: " + std::to_string(more.sockets) + " more page socket(s)" + why + std::to_string(more.dropped) +
           " dropped";
  }
  // With a: 3 and b: 2 named and 4 more sockets that dropped 10, the line counts 6 page sockets
  // and 15 dropped.
  std::uint64_t total = more.dropped;
  std::string each;
  for (const auto& entry : line.named) {
    total += entry.dropped;
    if (!each.empty()) each += ", ";
    each += entry.socket_id + ": " + std::to_string(entry.dropped);
  }
  if (more.sockets != 0) {
    each += ", " + std::to_string(more.sockets) + " more page socket(s): " + std::to_string(more.dropped);
  }
  return "overlay: " + std::to_string(line.named.size() + more.sockets) + " page sockets" + why +
         std::to_string(total) + " dropped (" + each + ")";
}

void note_drops(OverlayServerState& state, DropKind kind, const std::string& socket_id, std::uint64_t dropped) {
  if (dropped == 0) return;
  PageDropTally& tally = tally_of(state, kind);
  tally.add(socket_id, dropped);
  if (tally.telling) return;
  // Set before the spawn, so that another call before the task first runs does not start a second
  // teller.
  tally.telling = true;
  // A closed task group (shutdown) starts nothing.
  if (!state.tasks.spawn(tell_drops(state.shared_from_this(), kind))) tally.telling = false;
}

asio::awaitable<void> note_drops_later(StatePtr state, DropKind kind, std::string socket_id, std::uint64_t dropped) {
  note_drops(*state, kind, socket_id, dropped);
  co_return;
}

}  // namespace cv::overlay::game
