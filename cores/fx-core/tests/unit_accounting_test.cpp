/*
 * Checks how many bytes and allocations a unit is charged for before it is built.
 * history_buffer_new turns a node tag, variant and rate into a layout, and node_storage_size adds
 * the unit's own state record to that layout's buffers. The same total has to appear on the node
 * when build_graph lays out a whole graph, and layout errors must come through unchanged.
 */
#include "fx-core/units/unit_accounting.hpp"

#include <gtest/gtest.h>

#include "fx-core/graph/graph_build.hpp"
#include "fx-core/units/resonance.hpp"
#include "fx-core/units/true_peak_limiter.hpp"
#include "fx-core/units/saturation.hpp"

namespace fx_core::unit_accounting_test {
namespace {

TEST(UnitAccounting, AnalyserStorageFollowsTheFftSize) {
  struct Case {
    std::uint64_t n;
    // The counts match the index pairs a bit reversal swaps: for 8, 1 with 4 and 3 with 6 make 2,
    // while for 2 nothing moves.
    std::uint64_t pairs;
  };
  for (const Case c : {Case{2, 0}, Case{4, 1}, Case{8, 2}, Case{256, 120}, Case{2048, 992}}) {
    const auto size = analysis_storage_size(c.n);
    ASSERT_TRUE(size.has_value()) << c.n;
    // For n = 8 this is 352 + 16 + 16 = 384 bytes. With no pairs there is no swap list to
    // allocate, so the count drops from nine to eight.
    EXPECT_EQ(size->bytes, 44 * c.n + 16 + 8 * c.pairs) << c.n;
    EXPECT_EQ(size->allocations, c.pairs > 0 ? 9U : 8U) << c.n;
  }
  // Two sizes too small, one that is not a power of two, and one that is a power of two but too
  // large.
  for (const std::uint64_t bad : {0ULL, 1ULL, 12ULL, 1ULL << 33}) {
    EXPECT_EQ(analysis_storage_size(bad).error(), LayoutError::InvalidShape) << bad;
  }
}

TEST(UnitAccounting, NodeStorageCountsStateAndBuffers) {
  const auto saturation = node_storage_size(*history_buffer_new(19, 0, 48000.0F));
  ASSERT_TRUE(saturation.has_value());
  EXPECT_EQ(saturation->allocations, 3U);
  EXPECT_EQ(node_storage_size(*history_buffer_new(29, 0, 48000.0F))->allocations, 7U);

  const UnitStorageLayout resonance = *history_buffer_new(30, 0, 48000.0F);
  const auto r = node_storage_size(resonance);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->allocations, 10U);  // eight buffers, the swap list and the state record
  EXPECT_EQ(r->bytes, analysis_storage_size(2048)->bytes + sizeof(ResonanceUnit));

  const UnitStorageLayout detune = *history_buffer_new(32, 0, 48000.0F);
  const auto d = node_storage_size(detune);
  ASSERT_TRUE(d.has_value());
  // One allocation for the state record on top of the delay lines; its size makes the byte total
  // strictly larger than the lines alone.
  EXPECT_EQ(d->allocations, 1 + detune.lines.total.allocations);
  EXPECT_GT(d->bytes, detune.lines.total.bytes);
}


// Every unit kind is accounted: its record once plus its planned lines, or the fixed totals
// of the oversampled units and the limiter; a graph's node storage is exactly that.
TEST(UnitAccounting, EveryUnitKindIsAccountedAndTheGraphSumsIt) {
  for (std::uint8_t tag = 0; tag < kNodeTagCount; ++tag) {
    if (!is_unit_node(static_cast<NodeTag>(tag))) continue;
    for (const float rate : {8000.0F, 48000.0F, 384000.0F}) {
      SCOPED_TRACE(::testing::Message() << "node tag " << int{tag} << " rate " << rate);
      // The variant here must equal the shape given to the graph node below. An expander's buffer
      // size depends on it, so a mismatch would make the two totals differ.
      const UnitStorageLayout layout = *history_buffer_new(tag, 2, rate);
      const auto size = node_storage_size(layout);
      ASSERT_TRUE(size.has_value());
      const StorageSize lines = *unit_storage_size(layout);
      switch (layout.kind) {
        case UnitKind::Saturation: EXPECT_EQ(size->allocations, 3U); break;
        case UnitKind::HarmonicDrive: EXPECT_EQ(size->allocations, 7U); break;
        // The limiter is charged as one record. Its layout already names one allocation, so the
        // default rule of lines plus one would count two.
        case UnitKind::Limiter: EXPECT_EQ(*size, (StorageSize{sizeof(TruePeakLimiter), 1})); break;
        case UnitKind::Resonance:
          EXPECT_EQ(size->allocations, analysis_storage_size(layout.resonance.length)->allocations + 1);
          break;
        default:
          EXPECT_EQ(size->allocations, lines.allocations + 1);
          EXPECT_GT(size->bytes, lines.bytes);
          break;
      }

      // The smallest graph that holds the unit: an input node feeding it, with the unit as output.
      // The unit is therefore nodes[1].
      GraphDocument d;
      GraphNode input;
      input.kind = NodeKind::of(NodeTag::Input);
      GraphNode unit;
      unit.identity = 1;
      unit.kind = NodeKind{static_cast<NodeTag>(tag), 2, 0.0F, 0};
      unit.inputs = {{1.0, 0}};
      d.nodes = {input, unit};
      d.output = 1;
      const auto built = build_graph(d, rate);
      ASSERT_TRUE(built) << display(built.error());
      EXPECT_EQ(built->nodes[1].storage, *size);
    }
  }
}

TEST(UnitAccounting, LayoutErrorsPassOn) {
  // These layouts are filled in by hand, because history_buffer_new would not hand out such
  // shapes.
  UnitStorageLayout room;
  room.kind = UnitKind::Room;  // no room layout
  EXPECT_EQ(node_storage_size(room).error(), LayoutError::InvalidShape);
  UnitStorageLayout resonance;
  resonance.kind = UnitKind::Resonance;
  // 3000 is not a power of two, so the analyser's size check refuses it and node_storage_size
  // passes that error on.
  resonance.resonance.length = 3000;
  EXPECT_EQ(node_storage_size(resonance).error(), LayoutError::InvalidShape);
}

}  // namespace
}  // namespace fx_core::unit_accounting_test
