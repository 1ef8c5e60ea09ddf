// The host's record of a Spin Royale preset: its parts come and go on their
// own, reads never make one, and the record goes with its last part.
#include "overlay/game_host/spin_royale/sr_host_preset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv::overlay::game::test {
namespace {

TEST(SrHostPresets, ARecordLivesFromItsFirstPartToItsLast) {
  SrHostPresets presets;
  EXPECT_EQ(presets.find<&SrHostPreset::held_at>("p"), nullptr);
  EXPECT_FALSE(presets.has<&SrHostPreset::pick_holder>("p"));
  EXPECT_FALSE(presets.drop<&SrHostPreset::held_at>("p"));
  EXPECT_EQ(presets.size(), 0u) << "reads make no record";

  presets.put<&SrHostPreset::held_at>("p", 5);
  ++presets.get_or_add<&SrHostPreset::hold_count>("p");
  presets.put<&SrHostPreset::held_at>("q", 7);
  EXPECT_EQ(presets.size(), 2u);
  EXPECT_EQ(presets.count<&SrHostPreset::held_at>(), 2u);
  EXPECT_EQ(presets.count<&SrHostPreset::hold_count>(), 1u);
  EXPECT_EQ(*presets.find<&SrHostPreset::hold_count>("p"), 1u);

  EXPECT_TRUE(presets.drop<&SrHostPreset::held_at>("p"));
  EXPECT_EQ(presets.size(), 2u) << "p keeps its count";
  EXPECT_TRUE(presets.drop<&SrHostPreset::hold_count>("p"));
  EXPECT_EQ(presets.size(), 1u);
  EXPECT_EQ(presets.count<&SrHostPreset::held_at>(), 1u);
}

TEST(SrHostPresets, APartIsVisitedAndDroppedAcrossPresetsInTokenOrder) {
  SrHostPresets presets;
  for (const char* token : {"c", "a", "b"}) presets.put<&SrHostPreset::activity_until>(token, token[0] == 'b' ? 1 : 9);
  presets.put<&SrHostPreset::page_seen>("a", 3);
  presets.drop_if<&SrHostPreset::activity_until>([](std::uint64_t until) { return until < 5; });
  std::vector<std::string> left;
  presets.for_each<&SrHostPreset::activity_until>(
      [&left](std::string_view token, std::uint64_t) { left.emplace_back(token); });
  EXPECT_EQ(left, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(presets.size(), 2u);

  // The page bound forgets what page events noted; a hold stays.
  presets.put<&SrHostPreset::held_at>("c", 1);
  presets.forget_page_notes("a");
  presets.forget_page_notes("c");
  EXPECT_EQ(presets.size(), 1u);
  EXPECT_TRUE(presets.has<&SrHostPreset::held_at>("c"));
  presets.drop_all<&SrHostPreset::held_at>();
  EXPECT_EQ(presets.size(), 0u);
}

}  // namespace
}  // namespace cv::overlay::game::test
