/*
 * Dirties a master section with a loud burst, resets it, and compares its next output bit for bit
 * with a new section in both guard modes. The signal runs through the gain stage and then the
 * dynamics stage, in place. A second test covers a reset with an unusable level target.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fx-core/units/master_section.hpp"

namespace fx_core {
namespace {

std::vector<float> burst() {
  std::vector<float> x(2048);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 1.4F * std::sin(0.05F * static_cast<float>(i));
  return x;
}

TEST(MasterSectionReset, RestartsLikeAFreshSection) {
  for (const GuardMode mode : {GuardMode::Live, GuardMode::TruePeak}) {
    PeakGuardSettings settings;
    settings.mode = mode;
    MasterSection used = master_section_new(48000.0F);
    MasterSection fresh = master_section_new(48000.0F);
    master_guard_configure(used, true, settings, 0.5F);
    master_guard_configure(fresh, true, settings, 0.5F);
    // Reset jumps the level straight to its target, while configuring alone leaves a ramp, so the
    // new section needs its level set by hand to match.
    fresh.level = 0.5F;
    std::vector<float> l = burst();
    std::vector<float> r = burst();
    master_gain_process(used, l, r);
    master_dynamics_process(used, l, r, false);
    master_section_reset(used);
    EXPECT_EQ(used.level, 0.5F);
    EXPECT_EQ(used.guard.gain, 1.0F);
    std::vector<float> a = burst();
    std::vector<float> b = burst();
    std::vector<float> c = burst();
    std::vector<float> d = burst();
    master_gain_process(used, a, b);
    master_dynamics_process(used, a, b, false);
    master_gain_process(fresh, c, d);
    master_dynamics_process(fresh, c, d, false);
    EXPECT_EQ(a, c);
    EXPECT_EQ(b, d);
  }
}

TEST(MasterSectionReset, NanTargetKeepsTheCurrentLevel) {
  MasterSection m = master_section_new(48000.0F);
  m.level = 0.25F;
  // Copying this target during reset would put NaN into the level.
  m.level_target = std::numeric_limits<float>::quiet_NaN();
  master_section_reset(m);
  EXPECT_EQ(m.level, 0.25F);
}

}  // namespace
}  // namespace fx_core
