// Two-thread stress of the swap channel and the mailbox: an engine thread publishes a
// rising sequence while an audio thread, inside an allocation-guarded section, takes and
// retires. The audio side must only ever see rising, intact values, end on the last one,
// neither allocate nor free, and every box must be freed exactly once.
//
// MERROW_STRESS_OPS sets the number of publications (default 10^7, 10^6 under a
// sanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "alloc-guard/alloc_guard.hpp"
#include "sync-core/mailbox.hpp"
#include "sync-core/spsc_ring.hpp"
#include "tracked.hpp"

namespace sync_core {
namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kDefaultOps = 1'000'000;
#else
constexpr std::uint64_t kDefaultOps = 10'000'000;
#endif

std::uint64_t stress_ops() {
  if (const char* text = std::getenv("MERROW_STRESS_OPS")) {
    const unsigned long long n = std::strtoull(text, nullptr, 10);
    if (n > 0) return n;
  }
  return kDefaultOps;
}

// What the audio thread found; checked on the test thread, since gtest allocates.
struct AudioReport {
  std::uint64_t applied = 0;
  std::uint64_t last = 0;
  std::uint64_t out_of_order = 0;
  std::uint64_t torn = 0;
};

TEST(SpscRingStress, EngineAndAudioThreads) {
  const std::uint64_t ops = stress_ops();
  const std::int64_t live_before = test_support::tracked_live();
  const std::uint64_t violations_before = alloc_guard::audio_section_violations();
  {
    auto made = swap_channel_new<test_support::Tracked>(8);
    ASSERT_TRUE(made);
    SpscRing<test_support::Tracked> engine = std::move(made->engine);
    std::optional<RetireHandle<test_support::Tracked>> audio_side(std::move(made->audio));

    std::atomic<bool> audio_done{false};
    AudioReport report;
    std::thread audio([&] {
      alloc_guard::AudioSection section;
      RetireHandle<test_support::Tracked>& handle = *audio_side;
      while (report.last != ops) {
        handle.service([&](test_support::Tracked& box) {
          if (!box.intact()) ++report.torn;
          if (box.value <= report.last) ++report.out_of_order;
          report.last = box.value;
          ++report.applied;
        });
      }
      audio_done.store(true, std::memory_order_release);
    });

    for (std::uint64_t v = 1; v <= ops; ++v)
      engine.publish(std::make_unique<test_support::Tracked>(v));
    while (!audio_done.load(std::memory_order_acquire)) engine.drain_retired_ring();
    audio.join();
    audio_side.reset();  // teardown may free a parked value: not in the audio section
    engine.drain_retired_ring();
    EXPECT_EQ(engine.retired_waiting(), 0u);

    EXPECT_EQ(report.last, ops);
    EXPECT_EQ(report.out_of_order, 0u);
    EXPECT_EQ(report.torn, 0u);
    EXPECT_GT(report.applied, 0u);
    std::printf("[ ring ] %llu publications, %llu taken by the audio thread\n",
                static_cast<unsigned long long>(ops),
                static_cast<unsigned long long>(report.applied));
  }
  EXPECT_EQ(alloc_guard::audio_section_violations(), violations_before);
  EXPECT_EQ(test_support::tracked_live(), live_before);
}

TEST(MailboxStress, EngineAndAudioThreads) {
  const std::uint64_t ops = stress_ops();
  const std::int64_t live_before = test_support::tracked_live();
  const std::uint64_t violations_before = alloc_guard::audio_section_violations();
  {
    // Two slots, so the audio side regularly finds every slot in use.
    auto made = mailbox_new<test_support::Tracked>(2);
    ASSERT_TRUE(made);
    MailboxPublisher<test_support::Tracked> publisher = std::move(made->publisher);
    std::optional<MailboxConsumer<test_support::Tracked>> consumer_side(std::move(made->consumer));

    std::atomic<bool> audio_done{false};
    AudioReport report;
    std::thread audio([&] {
      alloc_guard::AudioSection section;
      MailboxConsumer<test_support::Tracked>& consumer = *consumer_side;
      while (report.last != ops) {
        // Alternate the holding pattern with take-and-give-back-at-once.
        if ((report.applied & 1U) == 0) {
          if (!consumer.refresh()) continue;
          const test_support::Tracked& box = *consumer.current();
          if (!box.intact()) ++report.torn;
          if (box.value <= report.last) ++report.out_of_order;
          report.last = box.value;
        } else {
          std::optional<Lease<test_support::Tracked>> lease = consumer.take_lease();
          if (!lease) continue;
          const test_support::Tracked& box = lease->value();
          if (!box.intact()) ++report.torn;
          if (box.value <= report.last) ++report.out_of_order;
          report.last = box.value;
        }
        ++report.applied;
      }
      consumer_side.reset();  // closes and gives back: still no free on this thread
      audio_done.store(true, std::memory_order_release);
    });

    std::uint64_t refused = 0;
    for (std::uint64_t v = 1; v <= ops; ++v) {
      if (!publisher.publish(std::make_unique<test_support::Tracked>(v))) ++refused;
    }
    while (!audio_done.load(std::memory_order_acquire)) publisher.mailbox_reclaim();
    audio.join();
    publisher.mailbox_reclaim();
    const auto after_close = publisher.publish(std::make_unique<test_support::Tracked>(ops + 1));
    EXPECT_FALSE(after_close);

    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(report.last, ops);
    EXPECT_EQ(report.out_of_order, 0u);
    EXPECT_EQ(report.torn, 0u);
    for (std::size_t k = 0; k < publisher.slot_count(); ++k) {
      EXPECT_FALSE(publisher.slot(k).in_use) << k;
    }
    std::printf("[ mailbox ] %llu publications, %llu taken by the audio thread\n",
                static_cast<unsigned long long>(ops),
                static_cast<unsigned long long>(report.applied));
  }
  EXPECT_EQ(alloc_guard::audio_section_violations(), violations_before);
  EXPECT_EQ(test_support::tracked_live(), live_before);
}

}  // namespace
}  // namespace sync_core
