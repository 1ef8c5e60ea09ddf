// What the Spin Royale page handlers tell the host waits its turn behind
// what the host outbox already holds while the host is not reading: it is
// neither lost to a full host channel nor sent ahead of older messages.
#include <gtest/gtest.h>

#include "../../games/temp_state_dir.h"
#include "overlay/game_host/page_way/host_send.h"
#include "overlay/game_host/state.h"
#include "page_fixture.h"

namespace cv::overlay::pages::test {
namespace {

struct Case {
  const char* name;
  PageHandler handler;
  const char* event;
  Json payload;
};

// The kinds of host message, in the order the host got them.
std::vector<std::string> kinds_of(std::vector<SidecarMessage> messages) {
  std::vector<std::string> out;
  for (const SidecarMessage& m : messages) {
    if (const auto* log = std::get_if<report::Log>(&m)) {
      out.push_back(log->message == "queued" || log->message == "filler" ? log->message : "log");
    } else if (const auto* event = std::get_if<report::Event>(&m)) {
      out.push_back("event:" + event->channel);
    } else if (std::holds_alternative<report::CloudVouchRequest>(m)) {
      out.push_back("cloud");
    } else {
      out.push_back("other");
    }
  }
  return out;
}

TEST(SrHostOrder, ReportsQueueBehindTheOutbox) {
  const Case cases[] = {
      {"page patched", on_sr_page_patched, "spinRoyale:wasPatched", {{"f", Json::array({"hook_a"})}}},
      {"match end", on_sr_match_end, "spinRoyale:matchEnd", {{"winnerUserId", 7}, {"winnerUsername", "amy"}}},
  };
  const std::vector<std::vector<std::string>> expected = {
      {"filler", "queued", "log", "event:overlay-tamper"},
      {"filler", "queued", "cloud"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    testing_support::TempStateDir store;
    PageFixture host(1);  // a host channel of one, already full
    host.state().sr_match_end_notices = true;
    SidecarMessage filler = report::Log{"info", "filler"};
    ASSERT_EQ(host.state().host_tx.try_send(std::move(filler)), rt::TrySend::Sent);
    game::post_host(host.state(), report::Log{"info", "queued"});
    ASSERT_EQ(host.state().host_outbox.size(), 1u);
    PageEvent event{std::string(kToken), std::string(kSocket), false, c.event, c.payload};
    host.spawn(routed(host.state(), c.handler, std::move(event)));
    host.poll();
    // The host reads again, one message at a time.
    std::vector<SidecarMessage> got;
    for (int round = 0; round < 8; ++round) {
      for (SidecarMessage& m : host.host_messages()) got.push_back(std::move(m));
      host.poll();
    }
    EXPECT_EQ(kinds_of(std::move(got)), expected[i]);
  }
}

}  // namespace
}  // namespace cv::overlay::pages::test
