/*
 * Exercises the rack state: the ordered chain of module kinds, the per-module values and enabled
 * flags, and the master section. Most tests start from the default rack, change it through the
 * chain and module functions, and then compare the order as a plain vector. The chain and the
 * module values are separate stores, so a module keeps its values and flag while it is out of the
 * chain, and several tests depend on that. Others write fields directly to create states the
 * functions would not produce.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tessarynth-engine/domain/rack_state.hpp"

#include "rack_values.hpp"

namespace tessarynth_engine {
namespace {

using RackStateK = ModuleKind;

// Copies the occupied slots into a vector, so that two orders can be compared and printed by the
// test framework.
std::vector<RackStateK> chain_of(const RackState& rack) {
  const auto slots = rack_chain_slots(rack.chain);
  return {slots.begin(), slots.end()};
}

// Replaces only the chain; the module values and flags are still those of the default rack.
RackState rack_state_with_chain(std::vector<RackStateK> kinds) {
  RackState rack = default_rack_state();
  rack.chain = rack_chain_from_kinds(kinds);
  return rack;
}

TEST(RackState, DefaultRack) {
  const RackState rack = default_rack_state();
  std::vector<RackStateK> vocal;
  // The default chain is the first 16 kinds of the catalog in catalog order. The kinds from index
  // 16 on are the studio units, which start outside it.
  for (std::size_t k = 0; k < 16; ++k) vocal.push_back(kind_at(k));
  EXPECT_EQ(chain_of(rack), vocal);
  std::vector<RackStateK> enabled;
  // Goes over all modules, not just the chain, so a studio unit enabled by mistake would appear in
  // the list.
  for (std::size_t k = 0; k < kModuleCount; ++k) {
    if (rack.modules[k].enabled) enabled.push_back(kind_at(k));
  }
  EXPECT_EQ(enabled, (std::vector<RackStateK>{RackStateK::DeEsser, RackStateK::Comp, RackStateK::Preamp, RackStateK::Eq, RackStateK::Exciter, RackStateK::Reverb}));
  EXPECT_EQ(rack.master.level_db, 0.0F);
  EXPECT_TRUE(rack.master.limiter);
  EXPECT_EQ(rack.master.guard, fx_core::PeakGuardSettings{});
  EXPECT_EQ(rack_enabled_count(rack), 6U);
  EXPECT_EQ(test::value_of(rack, RackStateK::Comp, "ratio"), 3.8F);
  EXPECT_EQ(module_values(rack, RackStateK::Gate).values[5], 0.0F);  // past the gate's five
  EXPECT_EQ(modules_not_in_chain(rack),
            (std::vector<RackStateK>{RackStateK::DynamicEq, RackStateK::Expander, RackStateK::AcousticRoom, RackStateK::ResonanceSuppressor, RackStateK::StereoDetune}));
}

TEST(RackState, AddPlacesStudioUnitsAfterTheirAnchors) {
  RackState rack = default_rack_state();
  EXPECT_TRUE(rack_add_module(rack, RackStateK::DynamicEq));
  // A studio unit is inserted next to a related module instead of at the end, and what follows
  // moves up by one.
  EXPECT_EQ(chain_of(rack)[7], RackStateK::DynamicEq);
  EXPECT_TRUE(module_enabled(rack, RackStateK::DynamicEq));
  module_values(rack, RackStateK::DynamicEq).enabled = false;
  // The result tells whether the chain changed, not whether anything did: this call returns false
  // and still switches the module on.
  EXPECT_FALSE(rack_add_module(rack, RackStateK::DynamicEq));
  EXPECT_TRUE(module_enabled(rack, RackStateK::DynamicEq));  // adding a present module re-enables it

  EXPECT_TRUE(rack_add_module(rack, RackStateK::ResonanceSuppressor));
  EXPECT_EQ(chain_of(rack).back(), RackStateK::ResonanceSuppressor);
  EXPECT_TRUE(rack_add_module(rack, RackStateK::AcousticRoom));
  // The anchor's position is looked up after the insertion because earlier adds have already
  // shifted the indices.
  EXPECT_EQ(chain_of(rack)[*rack_chain_index(rack.chain, RackStateK::Reverb) + 1], RackStateK::AcousticRoom);
  EXPECT_TRUE(rack_add_module(rack, RackStateK::StereoDetune));
  EXPECT_EQ(chain_of(rack)[*rack_chain_index(rack.chain, RackStateK::Doubler) + 1], RackStateK::StereoDetune);

  // With its anchor gone from the chain, the expander falls back to the end.
  RackState no_gate = default_rack_state();
  ASSERT_TRUE(rack_remove_module(no_gate, RackStateK::Gate));
  EXPECT_TRUE(rack_add_module(no_gate, RackStateK::Expander));
  EXPECT_EQ(chain_of(no_gate).back(), RackStateK::Expander);
}

TEST(RackState, FullChainRefusesAddsButReenables) {
  RackState rack = default_rack_state();
  // The five adds bring the chain from 16 to 21, one slot for each kind, which is its capacity.
  for (std::size_t k = 16; k < kModuleCount; ++k) ASSERT_TRUE(rack_add_module(rack, kind_at(k)));
  ASSERT_EQ(rack_chain_len(rack.chain), 21U);
  module_values(rack, RackStateK::Gate).enabled = false;
  EXPECT_FALSE(rack_add_module(rack, RackStateK::Gate));
  EXPECT_TRUE(module_enabled(rack, RackStateK::Gate));

  rack.chain.len = 200;  // a stored length past 21 reads as 21
  EXPECT_EQ(rack_chain_len(rack.chain), 21U);
  // The push must compare against the clamped length; trusting the raw 200 would put the write far
  // outside the slots.
  EXPECT_FALSE(rack_chain_push(rack.chain, RackStateK::Gate));
}

TEST(RackState, RemoveKeepsValuesAndAddRestoresThem) {
  RackState rack = default_rack_state();
  set_module_value_by_key(rack, RackStateK::Reverb, "mix", 0.5F);
  EXPECT_TRUE(rack_remove_module(rack, RackStateK::Reverb));
  // Removing also switches the module off, so a module outside the chain does not stay enabled by
  // accident. Its values are left alone, which is what lets the later add bring back the 0.5.
  EXPECT_FALSE(module_enabled(rack, RackStateK::Reverb));
  EXPECT_FALSE(rack_chain_contains(rack.chain, RackStateK::Reverb));
  EXPECT_EQ(rack_chain_len(rack.chain), 15U);
  EXPECT_FALSE(rack_remove_module(rack, RackStateK::Reverb));
  EXPECT_TRUE(rack_add_module(rack, RackStateK::Reverb));
  EXPECT_EQ(test::value_of(rack, RackStateK::Reverb, "mix"), 0.5F);
  // The old position is not remembered: the module comes back at the end.
  EXPECT_EQ(chain_of(rack).back(), RackStateK::Reverb);
}

// `target` is the index the module has after the move, counted with the module already taken out
// of its old slot. `moved` is false when the order stays the same.
struct MoveCase {
  RackStateK kind;
  std::size_t target;
  bool moved;
  std::vector<RackStateK> result;
};

TEST(RackState, MoveAndSwap) {
  const RackStateK A = RackStateK::Gate, B = RackStateK::Pitch, C = RackStateK::DeEsser, D = RackStateK::DeHarsh;
  // Moving A to 2 gives B, C, A, D. A target of 9 is past the end and means the last slot. A
  // module already at its target and one that is not in the chain both report false.
  const MoveCase cases[] = {
      {A, 2, true, {B, C, A, D}},
      {D, 0, true, {D, A, B, C}},
      {A, 9, true, {B, C, D, A}},
      {B, 1, false, {A, B, C, D}},
      {RackStateK::Reverb, 0, false, {A, B, C, D}},
  };
  for (const auto& c : cases) {
    RackState rack = rack_state_with_chain({A, B, C, D});
    EXPECT_EQ(rack_move_module(rack, c.kind, c.target), c.moved);
    EXPECT_EQ(chain_of(rack), c.result);
  }
  RackState rack = rack_state_with_chain({A, B, C, D});
  EXPECT_TRUE(rack_swap_modules(rack, A, D));
  EXPECT_EQ(chain_of(rack), (std::vector<RackStateK>{D, B, C, A}));
  // Swapping a module with itself, or with one outside the chain, is refused and leaves the order
  // from the first swap.
  EXPECT_FALSE(rack_swap_modules(rack, A, A));
  EXPECT_FALSE(rack_swap_modules(rack, A, RackStateK::Reverb));
  EXPECT_EQ(chain_of(rack), (std::vector<RackStateK>{D, B, C, A}));
}

TEST(RackState, SanitizingDropsDuplicatesAndClamps) {
  RackState rack = default_rack_state();
  // Writing the slot directly gets round the duplicate check of the chain functions. Dropping one
  // gate takes the length from 16 to 15 and moves the compressor from index 4 to 3.
  rack.chain.kinds[3] = RackStateK::Gate;  // gate twice
  module_values(rack, RackStateK::Gate).values[0] = 999.0F;
  // NaN compares false with both limits, so a clamp alone would let it through. It is replaced by
  // a fixed value instead: 60 for the release, and 0 for the master level below. Finite values go
  // to the nearest limit, as 999 does to -18.
  module_values(rack, RackStateK::Delay).values[5] = NAN;
  rack.master.level_db = 40.0F;
  rack.master.guard.ceiling_db = -30.0F;
  rack.master.guard.release_ms = NAN;
  sanitize_rack_state(rack);
  EXPECT_EQ(rack_chain_len(rack.chain), 15U);
  EXPECT_EQ(chain_of(rack)[3], RackStateK::Comp);
  EXPECT_EQ(module_values(rack, RackStateK::Gate).values[0], -18.0F);
  EXPECT_EQ(module_values(rack, RackStateK::Delay).values[5], 1.0F);
  EXPECT_EQ(rack.master.level_db, 12.0F);
  EXPECT_EQ(rack.master.guard.ceiling_db, -18.0F);
  EXPECT_EQ(rack.master.guard.release_ms, 60.0F);
  rack.master.level_db = NAN;
  sanitize_rack_state(rack);
  EXPECT_EQ(rack.master.level_db, 0.0F);
}

TEST(RackState, StudioUnitsInUse) {
  // The rack is reset between the cases so that each shows one sufficient reason on its own: a
  // changed value, the enabled flag, or a place in the chain.
  RackState rack = default_rack_state();
  EXPECT_TRUE(module_in_use(rack, RackStateK::Gate));
  EXPECT_FALSE(module_in_use(rack, RackStateK::DynamicEq));
  // `-0.0F == 0.0F` is true, so this passes only if values are compared by their bits.
  module_values(rack, RackStateK::DynamicEq).values[2] = -0.0F;  // default 0.0: a different bit pattern
  EXPECT_TRUE(module_in_use(rack, RackStateK::DynamicEq));
  rack = default_rack_state();
  module_values(rack, RackStateK::Expander).enabled = true;
  EXPECT_TRUE(module_in_use(rack, RackStateK::Expander));
  rack = default_rack_state();
  rack_add_module(rack, RackStateK::StereoDetune);
  module_values(rack, RackStateK::StereoDetune).enabled = false;
  EXPECT_TRUE(module_in_use(rack, RackStateK::StereoDetune));
}

TEST(RackState, KeyAccess) {
  RackState rack = default_rack_state();
  const ModuleDescriptor& gate = module_descriptor(RackStateK::Gate);
  EXPECT_FALSE(module_parameter_by_key(module_values(rack, RackStateK::Gate), gate, "ratio"));
  EXPECT_FALSE(set_rack_parameter_by_key(module_values(rack, RackStateK::Gate), gate, "ratio", 1.0F));
  // A stepped control is rounded to the nearest whole number: 1.6 is stored as 2, where cutting
  // off the fraction would give 1.
  EXPECT_TRUE(set_rack_parameter_by_key(module_values(rack, RackStateK::Gate), gate, "mode", 1.6F));
  EXPECT_EQ(module_parameter_by_key(module_values(rack, RackStateK::Gate), gate, "mode"), 2.0F);
  // Building a chain from kinds drops repeats, so both sides hold a single gate.
  EXPECT_TRUE(rack_chain_eq(rack_chain_from_kinds(std::vector<RackStateK>{RackStateK::Gate, RackStateK::Gate}), rack_chain_from_kinds(std::vector<RackStateK>{RackStateK::Gate})));
}

}  // namespace
}  // namespace tessarynth_engine
