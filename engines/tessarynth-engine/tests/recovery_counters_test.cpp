// Every checked invariant of the engine broken on purpose: the call returns, the rack is the
// safe one (the broken change is skipped, the others still apply), and the invariant's
// counter moves by exactly one. Runs alike with and without assertions.
#include <gtest/gtest.h>

#include <string_view>

#include "rack_values.hpp"
#include "sync-core/checked.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"

namespace tessarynth_engine {
namespace {

using RecoveryCountersK = ModuleKind;

// Each recipe holds a single change, and that change is broken, so the resulting rack must equal
// the default one.
TEST(RecoveryCounters, EachBrokenInvariantKeepsTheRackAndCountsOnce) {
  struct Case {
    std::string_view recipe;
    // The invariant's text is also the key of its counter, so rewording the check means rewording
    // it here.
    std::string_view invariant;
  };
  const Case cases[] = {
      {"compressor:on", "a factory voice names a module of the rack"},
      {"comp", "a factory voice names a module of the rack"},
      {"gate=on:x", "a factory voice names a module of the rack"},
      {"comp:knee2=3", "a factory voice names a control of its module"},
      {"comp:style=Tube", "a factory voice names an option the module lacks"},
      {"comp:ratio=4x", "a factory voice value reads as a number"},
      {"master=loud", "a factory voice value reads as a number"},
      {"master", "a factory voice value reads as a number"},
  };
  const RackState defaults = default_rack_state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipe);
    // The counters keep counting for the whole process, so the test compares differences and not
    // absolute values.
    const std::uint64_t before = sync_core::check_failure_count(c.invariant);
    EXPECT_TRUE(rack_states_identical(rack_from_voice_recipe(c.recipe), defaults));
    EXPECT_EQ(sync_core::check_failure_count(c.invariant) - before, 1u);
  }
}

TEST(RecoveryCounters, ABrokenChangeIsSkippedAndTheRestApplies) {
  const std::uint64_t before = sync_core::check_failure_count("a factory voice names an option the module lacks");
  // Four changes separated by `|`, the second of them broken. The equalizer and master changes
  // come after it, so they show that reading goes on past the failure.
  const RackState rack = rack_from_voice_recipe("gate:on|comp:style=Tube|eq:hpf=100|master=-1.5");
  EXPECT_EQ(sync_core::check_failure_count("a factory voice names an option the module lacks") - before, 1u);
  EXPECT_TRUE(module_enabled(rack, RecoveryCountersK::Gate));
  EXPECT_EQ(test::value_of(rack, RecoveryCountersK::Eq, "hpf"), 100.0F);
  // Compared with a fresh default rack, so the test does not depend on which style is the default.
  EXPECT_EQ(test::value_of(rack, RecoveryCountersK::Comp, "style"),
            test::value_of(default_rack_state(), RecoveryCountersK::Comp, "style"));
  EXPECT_EQ(rack.master.level_db, -1.5F);
}

TEST(RecoveryCounters, AnUnknownControlKeyChangesNothing) {
  const std::uint64_t before = sync_core::check_failure_count("unknown control key");
  RackState rack = default_rack_state();
  // `ratio` is a control of other modules but not of the gate. The setter returns nothing the test
  // could check, so the counter is the sign that the key was refused.
  set_module_value_by_key(rack, RecoveryCountersK::Gate, "ratio", 4.0F);
  EXPECT_TRUE(rack_states_identical(rack, default_rack_state()));
  EXPECT_EQ(sync_core::check_failure_count("unknown control key") - before, 1u);
}

TEST(RecoveryCounters, TheFactoryVoicesBreakNoInvariant) {
  // The total covers every invariant, so a broken recipe counts here whichever check it trips,
  // even where the voice still builds.
  const std::uint64_t before = sync_core::check_failure_total();
  for (const std::string_view name : factory_voice_names()) {
    EXPECT_TRUE(build_factory_voice(name).has_value()) << name;
  }
  EXPECT_EQ(sync_core::check_failure_total(), before);
}

}  // namespace
}  // namespace tessarynth_engine
