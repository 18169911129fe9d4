#include "fx-core/unit_accounting.hpp"

#include <gtest/gtest.h>

#include "fx-core/resonance.hpp"
#include "fx-core/saturation.hpp"

namespace fx_core {
namespace {

TEST(UnitAccounting, AnalyserStorageFollowsTheFftSize) {
  struct Case {
    std::uint64_t n;
    std::uint64_t pairs;
  };
  for (const Case c : {Case{2, 0}, Case{4, 1}, Case{8, 2}, Case{256, 120}, Case{2048, 992}}) {
    const auto size = analysis_storage_size(c.n);
    ASSERT_TRUE(size.has_value()) << c.n;
    EXPECT_EQ(size->bytes, 44 * c.n + 16 + 8 * c.pairs) << c.n;
    EXPECT_EQ(size->allocations, c.pairs > 0 ? 9U : 8U) << c.n;
  }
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
  EXPECT_EQ(d->allocations, 1 + detune.lines.total.allocations);
  EXPECT_GT(d->bytes, detune.lines.total.bytes);
}

}  // namespace
}  // namespace fx_core
