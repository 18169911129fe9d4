/*
 * Exercises a channel that carries boxes from an engine to an audio side and back. The engine
 * publishes into one pending place; the audio side applies the box in a service pass and retires
 * it to a ring, which the engine drains and frees. When the ring is full or its lock is taken, the
 * spent box is parked in an overflow place and retried later. The tests run both sides on one
 * thread and take the lock by hand to force these cases. The last two check the allocation guard
 * that the other tests rely on.
 */
#include <cstdlib>
#include "sync-core/spsc_ring.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "tracked.hpp"

namespace sync_core {
namespace {

// A channel plus the live-count baseline, so every test can check that nothing leaked.
struct RingFixture : ::testing::Test {
  void SetUp() override { live_before = test_support::tracked_live(); }
  void TearDown() override {
    // Boxes left pending or in the ring are freed with the channel, so it has to go before the
    // count is compared.
    channel.reset();
    EXPECT_EQ(test_support::tracked_live(), live_before) << "a box leaked or was freed twice";
  }
  SwapChannel<test_support::Tracked>& make(std::size_t capacity = 8) {
    auto made = swap_channel_new<test_support::Tracked>(capacity);
    EXPECT_TRUE(made.has_value());
    channel.emplace(std::move(*made));
    return *channel;
  }
  static std::unique_ptr<test_support::Tracked> box(std::uint64_t v) {
    return std::make_unique<test_support::Tracked>(v);
  }
  // The value the audio side applies in one pass, or nullopt.
  static std::optional<std::uint64_t> pass(RetireHandle<test_support::Tracked>& audio) {
    std::optional<std::uint64_t> seen;
    // The callback copies the number out because the box is retired once it has been applied. If
    // nothing is taken the callback does not run and seen stays empty.
    audio.service([&](test_support::Tracked& t) { seen = t.value; });
    return seen;
  }

  std::int64_t live_before = 0;
  std::optional<SwapChannel<test_support::Tracked>> channel;
};

TEST(SpscRingCapacity, OnlyPowersOfTwoUpTo65536) {
  struct Case {
    std::size_t capacity;
    bool ok;
  };
  // 3 and 12 fail for not being powers of two; 131072 is one, but lies above the limit of 65536.
  for (const Case c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{3, false},
                       Case{8, true}, Case{12, false}, Case{65536, true}, Case{65537, false},
                       Case{131072, false}}) {
    auto made = swap_channel_new<int>(c.capacity);
    EXPECT_EQ(made.has_value(), c.ok) << c.capacity;
    if (made) {
      EXPECT_EQ(made->engine.capacity(), c.capacity);
    }
    if (!made) {
      EXPECT_EQ(made.error().kind, SyncErrorKind::RingCapacity);
      EXPECT_EQ(made.error().display(),
                "ring capacity must be a power of two from 1 to 65536, got " +
                    std::to_string(c.capacity));
    }
  }
}

TEST(SpscRingCapacity, FixedCapacityChannelsAreBuilt) {
  // The capacity is a template argument and the channel comes back directly, with no error to
  // unwrap.
  EXPECT_EQ((swap_channel_fixed<int, 1>().engine.capacity()), 1u);
  EXPECT_EQ((swap_channel_fixed<int, 8>().engine.capacity()), 8u);
  EXPECT_EQ((swap_channel_fixed<int, 65536>().engine.capacity()), 65536u);
}

TEST_F(RingFixture, SecondPublishFreesTheUntakenFirst) {
  auto& [engine, audio] = make();
  engine.publish(box(1));
  engine.publish(box(2));
  // Box 1 was freed by the second publish. Box 2 is then applied and moves to the ring, where it
  // stays alive until the drain.
  EXPECT_EQ(test_support::tracked_live(), live_before + 1);
  EXPECT_EQ(pass(audio), 2u);
  EXPECT_EQ(pass(audio), std::nullopt);
  EXPECT_EQ(engine.retired_waiting(), 1u);
  EXPECT_EQ(engine.drain_retired_ring(), 1u);
  EXPECT_EQ(test_support::tracked_live(), live_before);
}

TEST_F(RingFixture, NullPublishWithdrawsThePendingValue) {
  auto& [engine, audio] = make();
  engine.publish(box(1));
  // Publishing null replaces box 1 with nothing and frees it, as the audio side never took it.
  engine.publish(nullptr);
  EXPECT_FALSE(engine.has_pending());
  EXPECT_EQ(test_support::tracked_live(), live_before);
  EXPECT_EQ(pass(audio), std::nullopt);
}

TEST_F(RingFixture, LockHeldByEngineParksTheSpentValueUntilTheNextPass) {
  auto& [engine, audio] = make();
  engine.publish(box(1));
  // The test takes the lock itself to stand in for an engine interrupted halfway through a drain.
  ASSERT_TRUE(detail::ring_try_lock(engine.block()));  // engine mid-drain

  EXPECT_EQ(pass(audio), 1u);
  EXPECT_TRUE(audio.parked());
  EXPECT_TRUE(engine.overflow());
  // The value was applied all the same; only its retirement is delayed, so it sits in overflow and
  // not in the ring.
  EXPECT_EQ(engine.retired_waiting(), 0u);

  // Publishing while the lock is held skips draining; the parked value blocks the take.
  engine.publish(box(2));
  // A value taken now could not be retired, since the overflow place is occupied. It stays pending
  // instead of being applied.
  EXPECT_EQ(pass(audio), std::nullopt);
  EXPECT_TRUE(engine.has_pending());
  EXPECT_TRUE(audio.parked());

  detail::ring_unlock(engine.block());
  EXPECT_EQ(pass(audio), 2u);  // flushes 1, then takes and retires 2
  EXPECT_FALSE(audio.parked());
  EXPECT_FALSE(engine.overflow());
  EXPECT_EQ(engine.retired_waiting(), 2u);
  EXPECT_EQ(engine.drain_retired_ring(), 2u);
}

TEST_F(RingFixture, NinthRetirementWithoutDrainWaitsInOverflow) {
  auto& [engine, audio] = make(8);
  // Each push hands over ownership of a raw pointer. Eight of them fill the ring exactly, so the
  // ninth has to park.
  for (std::uint64_t v = 1; v <= 8; ++v) audio.spsc_ring_push(new test_support::Tracked(v));
  EXPECT_FALSE(audio.parked());
  audio.spsc_ring_push(new test_support::Tracked(9));
  EXPECT_TRUE(audio.parked());
  EXPECT_TRUE(engine.overflow());
  EXPECT_EQ(engine.retired_waiting(), 8u);

  EXPECT_FALSE(audio.flush_overflow());  // still full
  EXPECT_EQ(engine.drain_retired_ring(), 8u);
  // The flush works only once the drain has made room. It moves box 9 into the ring, and the next
  // drain frees that one box.
  EXPECT_TRUE(audio.flush_overflow());
  EXPECT_FALSE(engine.overflow());
  EXPECT_EQ(engine.drain_retired_ring(), 1u);
}

TEST_F(RingFixture, IndicesKeepCountingPastTheCapacity) {
  auto& [engine, audio] = make(2);
  for (std::uint64_t v = 1; v <= 7; ++v) {
    engine.publish(box(v));
    EXPECT_EQ(pass(audio), v);
  }
  // The index counts pushes and is not wrapped to the capacity: after seven values in a ring of
  // two it reads 7, not 1.
  EXPECT_EQ(engine.block().write_index.load(), 7u);
  // Each publish drained the value retired before it, so only box 7 is left.
  EXPECT_EQ(engine.drain_retired_ring(), 1u);
  EXPECT_EQ(engine.block().read_index.load(), 7u);
}

TEST_F(RingFixture, DrainOnEmptyRingReleasesTheLock) {
  auto& [engine, audio] = make();
  EXPECT_EQ(engine.drain_retired_ring(), 0u);
  // The lock is taken even when there is nothing to drain, so the empty path has to release it
  // too; otherwise later retirements would be parked.
  EXPECT_EQ(engine.block().locked.load(), 0u);
  (void)audio;
}

TEST_F(RingFixture, DrainReturnsAtOnceWhileTheAudioSideHoldsTheLock) {
  auto& [engine, audio] = make();
  audio.spsc_ring_push(new test_support::Tracked(1));
  ASSERT_TRUE(detail::ring_try_lock(audio.block()));
  // The drain does not wait for the lock. Zero here means that it was busy, not that the ring was
  // empty.
  EXPECT_EQ(engine.drain_retired_ring(), 0u);
  EXPECT_EQ(engine.retired_waiting(), 1u);
  EXPECT_EQ(engine.block().locked.load(), 1u);  // not released on the holder's behalf
  detail::ring_unlock(audio.block());
  EXPECT_EQ(engine.drain_retired_ring(), 1u);
}

TEST_F(RingFixture, TearingDownTheAudioSideWithAFreeSlotHandsTheValueToTheRing) {
  auto& [engine, audio] = make();
  // Holding the lock forces the box into overflow although the ring has room. It is released
  // before the teardown so that the final flush can succeed.
  ASSERT_TRUE(detail::ring_try_lock(engine.block()));
  audio.spsc_ring_push(new test_support::Tracked(1));
  ASSERT_TRUE(audio.parked());
  detail::ring_unlock(engine.block());
  { RetireHandle<test_support::Tracked> gone = std::move(audio); }
  EXPECT_FALSE(engine.overflow());
  EXPECT_EQ(engine.retired_waiting(), 1u);
  EXPECT_EQ(test_support::tracked_live(), live_before + 1);  // freed by the engine, not by the drop
  EXPECT_EQ(engine.drain_retired_ring(), 1u);
}

TEST_F(RingFixture, TearingDownTheAudioSideWithAFullRingFreesTheValueOnTheSpot) {
  auto& [engine, audio] = make(1);
  // Box 1 fills the single place and box 2 is parked. The teardown cannot move box 2, so it frees
  // it, and box 1 stays in the ring for the fixture to clean up.
  audio.spsc_ring_push(new test_support::Tracked(1));
  audio.spsc_ring_push(new test_support::Tracked(2));
  ASSERT_TRUE(audio.parked());
  { RetireHandle<test_support::Tracked> gone = std::move(audio); }
  EXPECT_FALSE(engine.overflow());
  EXPECT_EQ(engine.retired_waiting(), 1u);
  EXPECT_EQ(test_support::tracked_live(), live_before + 1);
}

TEST_F(RingFixture, DroppingTheRingFreesPendingAndRetiredValues) {
  // Runs both orders of destruction, because either handle may be the last to let go of the shared
  // block.
  for (const bool engine_last : {false, true}) {
    auto& [engine, audio] = make();
    for (std::uint64_t v = 1; v <= 3; ++v) audio.spsc_ring_push(new test_support::Tracked(v));
    ASSERT_TRUE(detail::ring_try_lock(engine.block()));  // keep publish from draining
    engine.publish(box(4));
    detail::ring_unlock(engine.block());
    // Three retired boxes and one pending.
    ASSERT_EQ(test_support::tracked_live(), live_before + 4);
    if (engine_last) {
      RetireHandle<test_support::Tracked> drop_first = std::move(audio);
    } else {
      SpscRing<test_support::Tracked> drop_first = std::move(engine);
    }
    // Dropping the first handle frees nothing: no box is parked, and the other handle still keeps
    // the block alive.
    EXPECT_EQ(test_support::tracked_live(), live_before + 4);
    channel.reset();
    EXPECT_EQ(test_support::tracked_live(), live_before) << "engine last: " << engine_last;
  }
}

TEST_F(RingFixture, AudioSideNeitherAllocatesNorFrees) {
  auto& [engine, audio] = make(2);
  const std::uint64_t before = alloc_guard::audio_section_violations();
  for (std::uint64_t v = 1; v <= 6; ++v) {
    engine.publish(box(v));
    // The lock stays held from the passes for 3 until after the publish of 5. Box 3 is parked, 4
    // stays untaken and is replaced by 5, and once the lock is free a pass flushes 3 and takes 5.
    if (v == 3) {
      ASSERT_TRUE(detail::ring_try_lock(engine.block()));
    }
    if (v == 5) detail::ring_unlock(engine.block());
    // Opened last in the loop body, so the engine's publish and the gtest check are not counted.
    alloc_guard::AudioSection section;
    pass(audio);  // covers take, retire, park (lock held or ring full) and flush
    pass(audio);
  }
  EXPECT_EQ(alloc_guard::audio_section_violations(), before);
  engine.drain_retired_ring();
}

TEST(AllocGuard, CountsAllocationsAndFreesInsideTheSection) {
  // Direct operator calls: a new-expression pair may be elided by the optimiser.
  const std::uint64_t before = alloc_guard::audio_section_violations();
  void* p = ::operator new(16);
  {
    alloc_guard::AudioSection section;
    ::operator delete(p);
    p = ::operator new(16);
  }
  // Only the delete and the new inside the braces count. The first allocation and the last free
  // lie outside the section.
  EXPECT_EQ(alloc_guard::audio_section_violations(), before + 2);
  ::operator delete(p);
  EXPECT_EQ(alloc_guard::audio_section_violations(), before + 2);
}

TEST(AllocGuard, CountsTheCAllocatorInsideTheSection) {
  if (!alloc_guard::wraps_malloc())
    GTEST_SKIP() << "the sanitizer runtime owns malloc in this build";
  // volatile: the optimiser may drop a malloc/free pair whose result is unused.
  void* volatile outside = std::malloc(8);
  const std::uint64_t before = alloc_guard::audio_section_violations();
  {
    alloc_guard::AudioSection section;
    void* volatile p = std::malloc(32);
    p = std::realloc(p, 64);
    std::free(p);
    // What matters is where the call happens, so freeing a block allocated outside still counts.
    std::free(outside);
  }
  // One each for malloc and realloc, and two for the frees.
  EXPECT_EQ(alloc_guard::audio_section_violations(), before + 4);
}

}  // namespace
}  // namespace sync_core
