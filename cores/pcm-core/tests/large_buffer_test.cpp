#include "pcm-core/large_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pcm_core {
namespace {

// The advice must never touch contents: samples written before it (a grown buffer keeps
// its copied samples) and after it read back unchanged, whatever the alignment.
TEST(LargeBuffer, AdviceKeepsEveryByte) {
  for (const std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{4093}}) {
    std::vector<float> v;
    v.reserve(offset + kLargeBufferBytes / sizeof(float) + 1000);
    for (std::size_t i = 0; i < offset + 1000; ++i) v.push_back(static_cast<float>(i));
    advise_large_buffer(v.data() + offset, v.capacity() * sizeof(float) - offset * sizeof(float));
    while (v.size() < v.capacity()) v.push_back(static_cast<float>(v.size() % 65536));
    for (std::size_t i = 0; i < v.size(); ++i) {
      const float want = static_cast<float>(i < offset + 1000 ? i : i % 65536);
      ASSERT_EQ(v[i], want) << "offset " << offset << " index " << i;
    }
  }
}

TEST(LargeBuffer, SmallNullAndWrappingRangesAreIgnored) {
  std::vector<float> small(1024, 2.0f);
  advise_large_buffer(small.data(), small.size() * sizeof(float));
  advise_large_buffer(nullptr, kLargeBufferBytes);
  advise_large_buffer(reinterpret_cast<const void*>(UINTPTR_MAX - 4096), kLargeBufferBytes);
  for (float s : small) ASSERT_EQ(s, 2.0f);
}

}  // namespace
}  // namespace pcm_core
