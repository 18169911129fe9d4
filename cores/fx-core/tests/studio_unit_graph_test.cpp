/*
 * Tests the helpers behind the studio units' graphs without building a graph. The applier works on
 * a plain vector of node parameters plus a list of remembered values, and the meters read a unit
 * through a pointer, so the tests make those pieces by hand. The applier test depends on call
 * order, since each call updates the remembered list that the next one compares with. The meter
 * tests run a fresh unit on a loud tone for every case, so no state carries over.
 */
#include "fx-core/graph/studio_unit_graph.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fx-core/units/dynamic_eq.hpp"
#include "fx-core/units/resonance.hpp"
#include "fx_signals.hpp"

namespace fx_core::studio_unit_graph_test {
namespace {

// A resonance node's parameters at 48 kHz (the detection bounds capped at 0.42 x rate).
std::vector<NodeParameter> resonance_node() {
  std::vector<NodeParameter> node;
  for (const PhysicalParameterDescriptor& d : resonance_descriptors()) {
    // At 48 kHz the cap is 0.42 x 48000 = 20160. It only bites where the descriptor's own maximum
    // is higher.
    const double max = d.id == 166 || d.id == 167 ? std::min(d.maximum, 0.42 * 48000.0) : d.maximum;
    node.push_back({d.default_value, d.default_value, 1.0, d.minimum, max, d.id, d.integer});
  }
  return node;
}

// The graph descriptors and the unit each carry a list of defaults. They must agree exactly and in
// the same order, or a new graph would start with other settings than a new unit.
TEST(StudioUnitGraph, DescriptorsMatchTheUnitsDefaults) {
  ASSERT_EQ(resonance_descriptors().size(), kResonanceParameters);
  for (std::size_t i = 0; i < kResonanceParameters; ++i) {
    EXPECT_EQ(resonance_descriptors()[i].default_value, resonance_defaults()[i]) << i;
  }
  EXPECT_EQ(stereo_detune_descriptors().size(), 17U);
  EXPECT_EQ(stereo_detune_descriptors()[16].label, "Voice input");
  EXPECT_TRUE(stereo_detune_descriptors()[16].integer);
}

TEST(StudioUnitGraph, ApplierStoresChangedValuesOnce) {
  auto node = resonance_node();
  std::vector<float> remembered(11);
  studio_remembered_defaults(resonance_descriptors(), remembered);
  std::vector<float> values(remembered);
  EXPECT_FALSE(studio_apply_parameters(node, resonance_descriptors(), remembered, values));

  values[1] = 30000.0F;   // above the node's domain: stored clamped
  values[10] = 0.6F;      // integer: rounded
  values[2] = NAN;        // not stored, but remembered
  EXPECT_TRUE(studio_apply_parameters(node, resonance_descriptors(), remembered, values));
  // The 30000 sent is limited by the node's own maximum, while the remembered list keeps 30000,
  // which is why the repeat below counts as unchanged.
  EXPECT_EQ(node[1].target, 12500.0);
  EXPECT_EQ(node[10].target, 1.0);
  // Still the default: skipping the NaN leaves the earlier target in place.
  EXPECT_EQ(node[2].target, 10.0);
  // The same values again, NaN included: nothing changes.
  EXPECT_FALSE(studio_apply_parameters(node, resonance_descriptors(), remembered, values));
}

TEST(StudioUnitGraph, DynamicEqMeterReadsTheCutOnly) {
  // A null pointer stands for having no such unit and reads as zero.
  EXPECT_EQ(dynamic_eq_meter(nullptr), 0.0F);
  std::vector<double> params;
  for (const PhysicalParameterDescriptor& d : dynamic_eq_descriptors()) params.push_back(d.default_value);
  struct Case {
    double range, listen;
    bool reads;
  };
  for (const Case c : {Case{-6.0, 0.0, true}, Case{6.0, 0.0, false}, Case{-6.0, 1.0, false}}) {
    params[3] = c.range;
    params[12] = c.listen;
    // The settings go in at construction, so there is no parameter change to wait for before the
    // tone starts.
    DynamicEq eq = dynamic_eq_new(48000.0F, params);
    for (const float x : test_support::sine(24000, 2800.0, 48000.0, 0.9)) dynamic_eq_tick(eq, x, x);
    const float meter = dynamic_eq_meter(&eq);
    if (c.reads) {
      EXPECT_GT(meter, 0.5F);
      EXPECT_LE(meter, 6.0F);
    } else {
      EXPECT_EQ(meter, 0.0F);
    }
  }
}

TEST(StudioUnitGraph, ResonanceMeterReadsTheNotches) {
  EXPECT_EQ(resonance_suppressor_meter(nullptr)[0], std::make_pair(0.0F, 0.0F));
  // The layout depends on the sample rate and not on the mix, so one serves both units.
  const auto layout = history_buffer_new(30, 0, 48000.0F)->resonance;
  for (const double mix : {1.0, 0.0}) {
    auto p = resonance_defaults();
    p[9] = mix;
    ResonanceUnit unit = *resonance_new(layout, p);
    for (const float x : test_support::sine(24000, 3000.0, 48000.0, 1.0)) resonance_tick(unit, x, x);
    const auto meter = resonance_suppressor_meter(&unit);
    if (mix == 0.0) {
      for (const auto& pair : meter) EXPECT_EQ(pair, std::make_pair(0.0F, 0.0F));
    } else {
      EXPECT_NEAR(meter[0].first, 3000.0F, 12.0F);
      EXPECT_NEAR(meter[0].second, 10.0F, 0.1F);
      // A single tone must not spill into a second notch entry.
      EXPECT_EQ(meter[1], std::make_pair(0.0F, 0.0F));
    }
  }
}

}  // namespace
}  // namespace fx_core::studio_unit_graph_test
