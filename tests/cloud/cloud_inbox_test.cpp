#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/cloud_inbox.h"

namespace cv {
namespace {

CloudSocketEvent event(int i, std::size_t pad = 0) {
  Json data = Json::object();
  data["i"] = i;
  if (pad > 0) data["pad"] = std::string(pad, 'x');
  return cloud_in::Event{"e", std::move(data), std::nullopt};
}

// What the reader takes, as text: "connected", "closed", or the event's i.
std::vector<std::string> take_all(CloudInboxReader& reader, bool& closed) {
  std::vector<std::string> out;
  while (auto value = reader.take(closed)) {
    if (std::holds_alternative<cloud_in::Connected>(*value)) {
      out.push_back("connected");
    } else if (auto* e = std::get_if<cloud_in::Event>(&*value)) {
      out.push_back(std::to_string(e->data["i"].get<int>()));
    } else {
      out.push_back("closed");
    }
  }
  return out;
}

TEST(CloudInbox, KeepsTheNewestEventsWithinItsCountAndBytesButNeverTheConnectOrTheClose) {
  struct Case {
    const char* name;
    CloudInboxLimits limits;
    std::vector<std::size_t> pads;  // one event each, i = 0, 1, ...
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"within both", {8, 1u << 20}, {0, 0, 0}, {"connected", "0", "1", "2", "closed"}},
      {"by count", {2, 1u << 20}, {0, 0, 0, 0}, {"connected", "2", "3", "closed"}},
      {"by bytes", {100, 35'000}, {10'000, 10'000, 10'000, 10'000, 10'000}, {"connected", "2", "3", "4", "closed"}},
      {"one event over the whole budget stays alone", {100, 35'000}, {10'000, 10'000, 50'000},
       {"connected", "2", "closed"}},
      {"the oldest goes, not the largest", {100, 35'000}, {10'000, 0, 10'000, 20'000},
       {"connected", "1", "2", "3", "closed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [writer, reader] = make_cloud_inbox(c.limits);
    writer.put(cloud_in::Connected());
    for (std::size_t i = 0; i < c.pads.size(); ++i) writer.put(event(static_cast<int>(i), c.pads[i]));
    writer.put(cloud_in::Closed());
    EXPECT_LE(reader.bytes(), std::max<std::size_t>(c.limits.max_bytes, 60'000));
    const auto dropped = reader.take_dropped();
    EXPECT_EQ(dropped.events, c.pads.size() + 2 - c.kept.size());
    EXPECT_EQ(dropped.events == 0, dropped.bytes == 0);
    EXPECT_EQ(reader.take_dropped().events, 0u);  // reported once
    bool closed = true;
    EXPECT_EQ(take_all(reader, closed), c.kept);
    EXPECT_FALSE(closed);  // the writer is still there
    EXPECT_EQ(reader.bytes(), 0u);
  }
}

TEST(CloudInbox, ClosesForTheReaderOnceDrainedAndDropsWhatComesAfterTheReader) {
  auto inbox = make_cloud_inbox({});
  auto writer = std::make_unique<CloudInboxWriter>(std::move(inbox.writer));
  writer->put(event(1));
  writer.reset();
  bool closed = true;
  auto value = inbox.reader.take(closed);
  EXPECT_TRUE(value && !closed);
  EXPECT_FALSE(inbox.reader.take(closed));
  EXPECT_TRUE(closed);

  auto [writer2, reader2] = make_cloud_inbox({});
  { CloudInboxReader gone = std::move(reader2); }
  writer2.put(event(2, 1000));  // nobody to take it: nothing kept, nothing counted
}

// The count of signed events written rides beside the events: a full inbox
// never drops it, the reader sees it once per change, and once the reader
// has gone nothing more is counted.
TEST(CloudInbox, CountsWrittenEventsBesideWhatItDrops) {
  auto [writer, reader] = make_cloud_inbox({1, 1u << 20});
  EXPECT_FALSE(reader.take_written());
  writer.wrote(40, false);
  writer.put(event(0));
  writer.put(event(1));  // the first goes for it
  writer.wrote(24, true);
  writer.wrote(3, false);
  auto written = reader.take_written();
  ASSERT_TRUE(written);
  EXPECT_EQ(written->events, 67u);
  EXPECT_EQ(written->through_flush, 64u);
  EXPECT_FALSE(reader.take_written());
  EXPECT_EQ(reader.take_dropped().events, 1u);

  reader.close();
  writer.wrote(5, true);
  EXPECT_FALSE(reader.take_written());
}

}  // namespace
}  // namespace cv
