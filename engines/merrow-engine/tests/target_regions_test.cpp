/*
 * Runs a table of project rules and region lists through validate_clip_target_regions and compares
 * each outcome with an exact error text, so a changed wording fails as surely as a changed rule.
 */
#include "merrow-engine/document/target_regions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace merrow_engine {
namespace {

TEST(TargetRegionChecks, OrderSpansShiftAndSourceLength) {
  const harmony_core::TargetRules rules = harmony_core::default_target_rules();
  harmony_core::TargetRules wide = rules;
  wide.max_shift_semitones = 200.0;
  struct Case {
    harmony_core::TargetRules project;
    std::vector<harmony_core::TargetRegion> regions;
    std::string error;  // empty: passes
  };
  // Spans are half-open and the source length is 1000: a start of 100 after an end of 100 passes
  // while 99 overlaps, and an end of 1000 passes while 1001 does not. The shift of 200 is refused
  // both in the project rules and in a region's own rules.
  const std::vector<Case> cases = {
      {rules, {}, ""},
      {rules, {{0, 100, rules}, {100, 200, rules}}, ""},
      {rules, {{0, 100, rules}, {100, 1000, rules}}, ""},
      {rules, {{0, 100, rules}, {99, 200, rules}},
       "invalid project: invalid melody targets: notes and local rules need ordered disjoint spans"},
      {rules, {{100, 200, rules}, {0, 100, rules}},
       "invalid project: invalid melody targets: notes and local rules need ordered disjoint spans"},
      {rules, {{5, 5, rules}},
       "invalid project: invalid melody targets: local rules need a nonempty span"},
      {rules, {{0, 1001, rules}},
       "invalid project: local tuning rules extend past the audio asset"},
      {wide, {},
       "invalid project: invalid melody targets: maximum shift must be in 0..=127 semitones"},
      {rules, {{0, 10, wide}},
       "invalid project: invalid melody targets: maximum shift must be in 0..=127 semitones"},
  };
  for (const Case& c : cases) {
    auto r = validate_clip_target_regions(c.project, c.regions, 1000);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().display();
    } else {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

}  // namespace
}  // namespace merrow_engine
