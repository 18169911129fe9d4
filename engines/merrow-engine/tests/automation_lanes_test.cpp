/*
 * Checks that automation lanes are accepted only when each one names a valid slice of the shared
 * point list, and that each error prints a fixed text. A lane is a start index, an end index and
 * an id; the error carries the id of the lane it refuses.
 */
#include "merrow-engine/service/automation_lanes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace merrow_engine {
namespace {

TEST(AutomationLanes, CheckTable) {
  const std::vector<AutomationPoint> two = {{0, 0.25}, {64, 0.75}};
  struct Case {
    std::vector<AutomationLane> lanes;
    std::optional<std::uint32_t> refused;  // the id PointSlice carries
  };
  // Both indices are checked against the two points, with the end exclusive: 2 to 2 is an empty
  // slice and fine, while 1 to 3 reaches past the last point.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{2, 2, 5}}, std::nullopt},              // no points, at the end
      {{{0, 2, 5}, {1, 2, 6}}, std::nullopt},   // overlapping slices are fine
      {{{1, 3, 7}}, 7},                         // past the points
      {{{2, 1, 8}}, 8},                         // end before start
      {{{0, 1, 1}, {0, 3, 2}, {2, 1, 3}}, 2},   // the first bad lane wins
  };
  for (const Case& c : cases) {
    auto checked = check_automation_lanes(c.lanes, two);
    if (!c.refused) {
      ASSERT_TRUE(checked) << checked.error().diagnostic();
      EXPECT_EQ(checked->lanes, c.lanes);
      EXPECT_EQ(checked->points, two);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().tag(), RenderLaneErrorTag::PointSlice);
      EXPECT_EQ(std::get<RenderLaneError::PointSlice>(checked.error().value).id, *c.refused);
    }
  }
  auto empty = empty_automation();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, AutomationSet{});
}

TEST(AutomationLanes, DiagnosticsNameEveryVariantInTagOrder) {
  using E = RenderLaneError;
  const std::pair<E, const char*> cases[] = {
      {E{E::LaneLimit{9, 8}}, "LaneLimit { lanes: 9, maximum: 8 }"},
      {E{E::Allocation{3}}, "Allocation { lanes: 3 }"},
      {E{E::LaneOrder{4}}, "LaneOrder { id: 4 }"},
      {E{E::MissingStart{5}}, "MissingStart { id: 5 }"},
      {E{E::PointSlice{7}}, "PointSlice { id: 7 }"},
      {E{E::Offset{3, 4100, 4096}}, "Offset { id: 3, offset: 4100, frames: 4096 }"},
      {E{E::PointOrder{1, 12}}, "PointOrder { id: 1, offset: 12 }"},
      {E{E::Value{2, 13}}, "Value { id: 2, offset: 13 }"},
      {E{E::QueueUnavailable{}}, "QueueUnavailable"},
  };
  std::uint16_t tag = 0;
  for (const auto& [error, text] : cases) {
    // The tag counts up with the rows, so the table must list the variants in the order of their
    // tags, starting at 0. A variant added in the middle needs its row at the same place.
    EXPECT_EQ(static_cast<std::uint16_t>(error.tag()), tag++);
    EXPECT_EQ(error.diagnostic(), text);
  }
}

}  // namespace
}  // namespace merrow_engine
