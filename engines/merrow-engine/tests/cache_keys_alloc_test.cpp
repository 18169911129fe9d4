// Hashing a large input keeps no more memory than hashing a small one: the key text is
// streamed, never held. Measured with a counting replacement of the global allocator (left
// out under AddressSanitizer, which owns the allocator there).
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "merrow-engine/document/cache_keys.hpp"
#include "merrow-engine/document/note_analysis_json.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define MERROW_COUNTING_ALLOCATOR 0
#else
#define MERROW_COUNTING_ALLOCATOR 1
#endif

#if MERROW_COUNTING_ALLOCATOR
namespace {

std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

}  // namespace

// libstdc++ routes the array, nothrow and sized forms through these two.
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const auto held = static_cast<std::int64_t>(malloc_usable_size(p));
  const auto now = g_live.fetch_add(held, std::memory_order_relaxed) + held;
  std::int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

// This operator new takes its blocks from malloc, so free is the right release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
#pragma GCC diagnostic pop

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#endif

namespace merrow_engine {
namespace {

#if MERROW_COUNTING_ALLOCATOR
pitch_core::NoteSequence long_sequence(std::uint64_t count) {
  pitch_core::NoteSequence s;
  s.rate = 48000;
  s.source_frames = count * 1000;
  s.next_id = count + 1;
  s.notes.resize(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    pitch_core::Note& n = s.notes[i];
    n.id = pitch_core::NoteId{i + 1};
    n.range = {i * 1000, i * 1000 + 800};
    n.center = 110.0f + static_cast<float>(i % 331) * 1.25f;
    n.confidence = 0.75f;
    n.source_curve = {{i * 1000, n.center}, {i * 1000 + 400, std::nullopt}};
    n.expression.drift_cents = 1.5f;
    n.expression.vibrato = pitch_core::Vibrato{i * 1000 + 100, 5.25f, 20.0f};
  }
  return s;
}

// The most memory held at once while the digest is made, above what was held before.
std::int64_t peak_while_digesting(const pitch_core::NoteSequence& seq) {
  const std::int64_t before = g_live.load();
  g_peak.store(before);
  auto digest = digest_note_sequence(seq);
  EXPECT_TRUE(digest);
  return g_peak.load() - before;
}
#endif

TEST(CacheKeysMemory, NoteSequenceDigestHoldsNothingThatGrowsWithTheInput) {
#if !MERROW_COUNTING_ALLOCATOR
  GTEST_SKIP() << "the allocator is AddressSanitizer's here";
#else
  const auto small = long_sequence(1000);
  const auto large = long_sequence(100000);
  const std::int64_t small_peak = peak_while_digesting(small);
  const std::int64_t large_peak = peak_while_digesting(large);
  // The compact text of the large sequence is about 20 MB; the hasher's working set is the
  // hasher and one note's text.
  EXPECT_LE(large_peak, small_peak + 256) << "small " << small_peak << ", large " << large_peak;
  EXPECT_LT(large_peak, 16 * 1024);
  // The hook itself works: holding the text does show.
  const std::int64_t before = g_live.load();
  g_peak.store(before);
  {
    project_core::JsonWriter w(project_core::JsonStyle::Compact);
    write_json(w, large);
    auto text = std::move(w).finish();
    ASSERT_TRUE(text);
    EXPECT_GT(text->size(), 10'000'000U);
  }
  EXPECT_GT(g_peak.load() - before, 10'000'000);
#endif
}

}  // namespace
}  // namespace merrow_engine

#undef MERROW_COUNTING_ALLOCATOR
