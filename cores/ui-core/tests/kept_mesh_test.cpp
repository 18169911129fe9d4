#include "../src/kept_mesh.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

struct IndexCase {
  std::string name;
  std::vector<std::uint32_t> indices;  // as the draw list holds them, `base` added
  std::uint32_t base = 0;
};

std::vector<std::uint32_t> strip(std::size_t n, std::uint32_t from) {
  std::vector<std::uint32_t> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(from + static_cast<std::uint32_t>(i / 3 + i % 3));
  return v;
}

std::vector<IndexCase> index_cases() {
  std::vector<IndexCase> cases{
      {"empty", {}},
      {"one", {0}},
      // Differences of +-127 fit; +-128 (the escape byte's own value) and beyond escape.
      {"limits of the byte", {127, 0, 127, 255, 127, 0, 128, 0, 129, 1, 130, 2, 3}},
      {"a first index that escapes", {128, 129, 130}},
      {"a first index far away", {65535, 0, 65535, 65534}},
      {"the list's base taken off", {1000, 1001, 1002, 1130, 1001}, 1000},
  };
  // Escapes on both sides of checkpoint boundaries, runs of 16 with and without escapes
  // (the bulk reader takes sixteen at once).
  std::vector<std::uint32_t> around;
  for (std::size_t i = 0; i < 1100; ++i) {
    const bool jump = i % 256 == 0 || i % 256 == 255 || i % 256 == 1 || i == 700;
    around.push_back(jump ? static_cast<std::uint32_t>(5000 + i * 7) : static_cast<std::uint32_t>(i % 250));
  }
  cases.push_back({"escapes at checkpoints", around});
  for (const std::size_t n : {255u, 256u, 257u, 512u, 513u})
    cases.push_back({"a strip of " + std::to_string(n), strip(n, 7)});
  // Over 65,536 vertices: escapes take the whole 32 bits.
  std::vector<std::uint32_t> big = strip(600, 65400);
  big.insert(big.begin() + 300, {0, 70000, 200000, 1, 0xfffffffeu, 65535, 65536});
  cases.push_back({"over 65,536 vertices", big, 0});
  std::mt19937 rng(7);
  const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  std::vector<std::uint32_t> mixed;
  std::uint32_t at = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::uint32_t r = below(100);
    at = r < 85 ? at + below(9) : r < 95 ? below(60000) : at + 100 + below(200);
    at = std::min(at, 65535u) - (r < 85 && at >= 4 ? 4u : 0u);
    mixed.push_back(at);
  }
  cases.push_back({"random, mostly near", mixed});
  return cases;
}

ui_core::KeptMesh encoded(const IndexCase& c) {
  ui_core::KeptMesh m;
  const ui_core::IndexEncoding how = ui_core::measure_indices(c.indices.data(), c.indices.size(), c.base);
  ui_core::encode_indices(m, c.indices.data(), c.indices.size(), c.base, how);
  EXPECT_EQ(m.index_bytes.size(), how.bytes) << "measured as encoded";
  EXPECT_EQ(m.index_count(), c.indices.size());
  return m;
}

TEST(KeptIndices, ReadBackFromEveryStartExactly) {
  for (const IndexCase& c : index_cases()) {
    SCOPED_TRACE(c.name);
    const ui_core::KeptMesh m = encoded(c);
    std::vector<std::uint32_t> want;
    for (const std::uint32_t v : c.indices) want.push_back(v - c.base + 3);
    // Every start, the rest of the run at once (bulk) and one at a time.
    for (std::size_t first = 0; first <= want.size(); ++first) {
      std::vector<std::uint32_t> got(want.size() - first);
      ui_core::KeptIndexReader(m, first).read(got.size(), 3, got.data());
      ASSERT_TRUE(std::equal(got.begin(), got.end(), want.begin() + static_cast<std::ptrdiff_t>(first)))
          << "from " << first;
      ui_core::KeptIndexReader one(m, first);
      for (std::size_t i = first; i < want.size(); ++i)
        ASSERT_EQ(one.next() + 3, want[i]) << "from " << first << " at " << i;
    }
    // Short parts in turn, as a renderer uploading a part at a time reads them.
    for (const std::size_t part : {1u, 5u, 16u, 17u, 300u}) {
      std::vector<std::uint32_t> got;
      for (std::size_t at = 0; at < want.size(); at += part) {
        const std::size_t n = std::min(part, want.size() - at);
        got.resize(at + n);
        ui_core::KeptIndexReader(m, at).read(n, 3, got.data() + at);
      }
      ASSERT_EQ(got, want) << "parts of " << part;
    }
  }
}

TEST(KeptIndices, TakeAboutAByteEachAndEscapeOnlyWhatDoesNotFit) {
  const std::vector<std::uint32_t> near = strip(3000, 0);
  EXPECT_EQ(ui_core::measure_indices(near.data(), near.size(), 0).bytes, near.size());
  // An escape takes the byte and the index: 2 bytes while every index fits in 16 bits, else 4.
  const std::vector<std::uint32_t> far{0, 1000, 0, 65535};
  EXPECT_EQ(ui_core::measure_indices(far.data(), far.size(), 0).bytes, 4 + 3 * 2u);
  const std::vector<std::uint32_t> beyond{0, 1000, 0, 65536};
  const ui_core::IndexEncoding wide = ui_core::measure_indices(beyond.data(), beyond.size(), 0);
  EXPECT_TRUE(wide.long_escapes);
  EXPECT_EQ(wide.bytes, 4 + 3 * 4u);
  ui_core::KeptMesh m;
  ui_core::encode_indices(m, near.data(), near.size(), 0, ui_core::measure_indices(near.data(), near.size(), 0));
  EXPECT_EQ(m.checkpoints.size(), (near.size() - 1) / ui_core::kIndexStride);
}

}  // namespace
