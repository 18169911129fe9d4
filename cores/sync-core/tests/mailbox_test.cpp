/*
 * Drives a mailbox through its whole cycle: the publisher sets one pending box, the consumer takes
 * it as a lease on a numbered slot, a returned lease parks its box in that slot, and a reclaim on
 * the publisher's side frees the box and the slot. The tests play both sides on one thread, so
 * each step can be checked in a fixed order. Fixture tests compare the count of live boxes with
 * the one taken at the start, which exposes leaks and double frees. A few tests work on the
 * underlying block directly to reach states the handles do not produce.
 */
#include "sync-core/mailbox.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "alloc-guard/alloc_guard.hpp"
#include "tracked.hpp"

namespace sync_core {
namespace {

struct MailboxFixture : ::testing::Test {
  void SetUp() override { live_before = test_support::tracked_live(); }
  void TearDown() override {
    // The pair goes first, because boxes still pending or parked are freed only with the mailbox;
    // counting before that would report them as leaks.
    pair.reset();
    EXPECT_EQ(test_support::tracked_live(), live_before) << "a box leaked or was freed twice";
  }
  // The returned reference points into the fixture's optional. Another call destroys the previous
  // pair, so bindings made from it must not be used after that.
  MailboxPair<test_support::Tracked>& make(std::size_t slots) {
    auto made = mailbox_new<test_support::Tracked>(slots);
    EXPECT_TRUE(made.has_value());
    pair.emplace(std::move(*made));
    return *pair;
  }
  static std::unique_ptr<test_support::Tracked> box(std::uint64_t v) {
    return std::make_unique<test_support::Tracked>(v);
  }
  // Must be called only after make(), since it reads through the optional without a check.
  bool any_slot_in_use() const {
    for (std::size_t k = 0; k < pair->publisher.slot_count(); ++k) {
      if (pair->publisher.slot(k).in_use) return true;
    }
    return false;
  }

  std::int64_t live_before = 0;
  std::optional<MailboxPair<test_support::Tracked>> pair;
};

TEST(MailboxSlots, OneToSixtyFour) {
  // Covers both ends of the range and their neighbours: 1 and 64 pass, 0 and 65 are refused.
  for (const std::size_t n : {0u, 1u, 2u, 63u, 64u, 65u, 1000u}) {
    auto made = mailbox_new<int>(n);
    const bool ok = n >= 1 && n <= 64;
    EXPECT_EQ(made.has_value(), ok) << n;
    if (made) {
      EXPECT_EQ(made->publisher.slot_count(), n);
    }
    if (!made) {
      EXPECT_EQ(made.error().kind, SyncErrorKind::MailboxSlots);
      EXPECT_EQ(made.error().display(), "mailbox slot count must be from 1 to 64, got " +
                                            std::to_string(n));
    }
  }
}

TEST_F(MailboxFixture, SecondPublishFreesTheUntakenFirst) {
  auto& [publisher, consumer] = make(4);
  ASSERT_TRUE(publisher.publish(box(1)));
  ASSERT_TRUE(publisher.publish(box(2)));
  // Only box 2 is alive: the second publish replaced box 1 before anyone took it.
  EXPECT_EQ(test_support::tracked_live(), live_before + 1);
  std::optional<Lease<test_support::Tracked>> lease = consumer.take_lease();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->value().value, 2u);
  EXPECT_EQ(lease->slot(), 0u);
  // The release bit is 1 shifted by the slot number, so slot 0 gives 1.
  EXPECT_EQ(lease->release_bit(), 1u);
  EXPECT_FALSE(consumer.take_lease());
}

TEST_F(MailboxFixture, TakeWithNothingPendingLeavesEverySlotFree) {
  auto& [publisher, consumer] = make(3);
  EXPECT_FALSE(consumer.take_lease());
  // A slot reserved by a failed take would be lost, as no lease exists to give it back.
  EXPECT_FALSE(any_slot_in_use());
  EXPECT_FALSE(publisher.has_pending());
}

TEST_F(MailboxFixture, FullMailboxKeepsTheValuePendingUntilReclaimFreesASlot) {
  auto& [publisher, consumer] = make(2);
  ASSERT_TRUE(publisher.publish(box(1)));
  std::optional<Lease<test_support::Tracked>> a = consumer.take_lease();
  ASSERT_TRUE(publisher.publish(box(2)));
  std::optional<Lease<test_support::Tracked>> b = consumer.take_lease();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->slot(), 1u);

  // Both slots are leased, so box 3 has to wait. It is published before lease a is dropped because
  // a publish also reclaims, which would free slot 0 too early for the checks below.
  ASSERT_TRUE(publisher.publish(box(3)));
  EXPECT_FALSE(consumer.take_lease());
  EXPECT_TRUE(publisher.has_pending());

  a.reset();  // given back, but its slot stays in use until the engine reclaims it
  EXPECT_FALSE(consumer.take_lease());
  EXPECT_EQ(publisher.mailbox_reclaim(), 1u);
  std::optional<Lease<test_support::Tracked>> c = consumer.take_lease();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->value().value, 3u);
  // The reclaim freed slot 0 while b still holds slot 1, so the new lease lands in 0.
  EXPECT_EQ(c->slot(), 0u);
}

TEST_F(MailboxFixture, DroppedLeaseParksItsValueInItsOwnSlot) {
  auto& [publisher, consumer] = make(4);
  ASSERT_TRUE(publisher.publish(box(1)));
  std::optional<Lease<test_support::Tracked>> first = consumer.take_lease();
  ASSERT_TRUE(publisher.publish(box(2)));
  std::optional<Lease<test_support::Tracked>> second = consumer.take_lease();
  ASSERT_TRUE(second);
  ASSERT_EQ(second->slot(), 1u);
  // Slot 1 gives the bit 1 << 1 = 2.
  EXPECT_EQ(second->release_bit(), 2u);

  second.reset();
  // Giving back only marks the slot: box 2 stays alive there, still in use, with its release bit
  // stored. With box 1 on lease, two boxes are live until the reclaim.
  const MailboxSlotView parked = publisher.slot(1);
  EXPECT_TRUE(parked.in_use);
  EXPECT_TRUE(parked.retired);
  EXPECT_EQ(parked.release_bits, 2u);
  EXPECT_FALSE(publisher.slot(0).retired);
  EXPECT_EQ(test_support::tracked_live(), live_before + 2);

  EXPECT_EQ(publisher.mailbox_reclaim(), 1u);
  EXPECT_EQ(test_support::tracked_live(), live_before + 1);
  EXPECT_FALSE(publisher.slot(1).in_use);
  EXPECT_FALSE(publisher.slot(1).retired);
  EXPECT_TRUE(publisher.slot(0).in_use);  // the held lease keeps its slot
  EXPECT_EQ(publisher.mailbox_reclaim(), 0u);
}

TEST_F(MailboxFixture, ReclaimFreesEverySlotNamedInTheReleaseBits) {
  // A give-back may release more than its own slot; reclaim honours every bit.
  auto block = detail::mailbox_block_new(
      4, [](void* p) noexcept { delete static_cast<test_support::Tracked*>(p); });
  // The slots are marked by hand, as no consumer exists to take them.
  for (const std::size_t k : {0u, 2u, 3u}) block->slots[k].in_use.store(1);
  // The mask 0b101 names slots 0 and 2, while the box is parked in slot 0. Slot 3 is not named and
  // has to stay in use.
  detail::mailbox_give_back(*block, 0, 0b101, new test_support::Tracked(1));
  // The result counts freed boxes, not freed slots: one box here, although two slots open up.
  EXPECT_EQ(detail::mailbox_reclaim(*block), 1u);
  EXPECT_EQ(block->slots[0].in_use.load(), 0u);
  EXPECT_EQ(block->slots[2].in_use.load(), 0u);
  EXPECT_EQ(block->slots[3].in_use.load(), 1u);
  EXPECT_EQ(test_support::tracked_live(), live_before);
}

TEST_F(MailboxFixture, ClosedMailboxRefusesValuesButStillReclaims) {
  auto& [publisher, consumer] = make(2);
  ASSERT_TRUE(publisher.publish(box(1)));
  std::optional<Lease<test_support::Tracked>> held = consumer.take_lease();
  ASSERT_TRUE(held);
  ASSERT_TRUE(publisher.publish(box(2)));
  // The consumer now has slot 1 as its current lease, while held keeps slot 0, so closing returns
  // one lease and leaves the other alone.
  consumer.refresh();  // current lease on 2
  { MailboxConsumer<test_support::Tracked> gone = std::move(consumer); }
  EXPECT_TRUE(publisher.closed());
  EXPECT_TRUE(publisher.slot(1).retired);  // the consumer's current lease was given back

  // Boxes 1 and 2 are live at this point. The next line creates box 3 and frees it on refusal, and
  // the same publish reclaims box 2, which leaves one fewer.
  const std::int64_t live = test_support::tracked_live();
  const auto refused = publisher.publish(box(3));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SyncErrorKind::Closed);
  EXPECT_EQ(refused.error().display(), "the output has closed");
  EXPECT_EQ(test_support::tracked_live(),
            live - 1);  // the refused box is freed and 2 was reclaimed

  EXPECT_EQ(held->value().value, 1u);  // a lease outlives the consumer handle
  // Returning a lease still works after the close: box 1 is parked in slot 0 and the publisher
  // reclaims it.
  held.reset();
  EXPECT_EQ(publisher.mailbox_reclaim(), 1u);
  EXPECT_EQ(test_support::tracked_live(), live_before);
}

// Two slots are enough for any number of values: a refresh fills the free slot and returns the
// other, and the following publish reclaims that one. With v = 3, publishing frees slot 0, which
// box 1 left behind.
TEST_F(MailboxFixture, RefreshHoldsTheNewestValueAndGivesBackThePrevious) {
  auto& [publisher, consumer] = make(2);
  EXPECT_EQ(consumer.current(), nullptr);
  EXPECT_FALSE(consumer.refresh());
  for (std::uint64_t v = 1; v <= 5; ++v) {
    ASSERT_TRUE(publisher.publish(box(v)));  // reclaims the value given back last pass
    ASSERT_TRUE(consumer.refresh());
    EXPECT_EQ(consumer.current()->value, v);
    EXPECT_FALSE(consumer.refresh());  // nothing new: keeps the current value
    EXPECT_EQ(consumer.current()->value, v);
  }
}

TEST_F(MailboxFixture, WhoeverDropsTheLastReferenceFreesPendingAndRetired) {
  for (const int last : {0, 1, 2}) {  // publisher, consumer, or an outliving lease
    auto& [publisher, consumer] = make(4);
    ASSERT_TRUE(publisher.publish(box(1)));
    std::optional<Lease<test_support::Tracked>> retired = consumer.take_lease();
    ASSERT_TRUE(publisher.publish(box(2)));
    std::optional<Lease<test_support::Tracked>> outliving = consumer.take_lease();
    ASSERT_TRUE(publisher.publish(box(3)));  // stays pending
    // Dropped after the last publish on purpose, since a later publish would reclaim box 1. The
    // three live boxes are then 1 parked, 2 on lease and 3 pending.
    retired.reset();
    ASSERT_EQ(test_support::tracked_live(), live_before + 3);
    if (last == 0) {
      outliving.reset();
      // Moving the handle into a local destroys it at the end of this branch, so the reset below
      // leaves the publisher as the last holder. The next branch does the same the other way
      // round.
      MailboxConsumer<test_support::Tracked> first = std::move(consumer);
    } else if (last == 1) {
      outliving.reset();
      MailboxPublisher<test_support::Tracked> first = std::move(publisher);
    }
    pair.reset();
    // Both handles are gone, yet the lease keeps the shared block alive with all three boxes in
    // it.
    if (last == 2) {
      EXPECT_EQ(test_support::tracked_live(), live_before + 3);
      // By design the audio side's lease holds the last reference here: the teardown free
      // runs in its destructor, outside the real-time give-back.
      outliving.reset();
    }
    EXPECT_EQ(test_support::tracked_live(), live_before) << "last: " << last;
  }
}

TEST_F(MailboxFixture, AudioSideNeitherAllocatesNorFrees) {
  auto& [publisher, consumer] = make(2);
  const std::uint64_t before = alloc_guard::audio_section_violations();
  std::optional<Lease<test_support::Tracked>> swap;
  for (std::uint64_t v = 1; v <= 8; ++v) {
    ASSERT_TRUE(publisher.publish(box(v)));
    // Opened after the publish, which allocates a box and may free old ones; only the consumer's
    // calls are measured. No gtest check runs while it is open, because gtest allocates too.
    alloc_guard::AudioSection section;
    consumer.refresh();               // holding pattern: the previous lease goes back
    swap = consumer.take_lease();     // usually nothing pending
    swap.reset();
  }
  {
    alloc_guard::AudioSection section;
    MailboxConsumer<test_support::Tracked> gone = std::move(consumer);  // closing frees nothing
  }
  EXPECT_EQ(alloc_guard::audio_section_violations(), before);
  // The box the consumer gave back on closing is freed here, outside the section.
  publisher.mailbox_reclaim();
}

// Only a corrupted lease names a slot outside the mailbox: its value is parked, not
// written past the slots, and the engine's next reclaim frees it.
TEST_F(MailboxFixture, AGiveBackOutsideTheSlotsIsFreedByTheNextReclaim) {
  auto block = detail::mailbox_block_new(
      2, [](void* b) noexcept { delete static_cast<test_support::Tracked*>(b); });
  // With two slots the valid indexes are 0 and 1, so 2 is the first one outside.
  detail::mailbox_give_back(*block, 2, std::uint64_t{1} << 2, new test_support::Tracked(5));
  detail::mailbox_give_back(*block, 64, 0, nullptr);  // nothing parked over the first
  // Box 5 is still alive, so the null give-back neither replaced nor freed it.
  EXPECT_EQ(test_support::tracked_live(), live_before + 1);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(block->slots[k].retired.load(), nullptr);
    EXPECT_EQ(block->slots[k].release_bits.load(), 0u);
  }
  EXPECT_EQ(detail::mailbox_reclaim(*block), 1u);
  EXPECT_EQ(test_support::tracked_live(), live_before);
  EXPECT_EQ(detail::mailbox_reclaim(*block), 0u);

  // One still parked at teardown goes with the mailbox.
  detail::mailbox_give_back(*block, 9, 0, new test_support::Tracked(6));
  block.reset();
  EXPECT_EQ(test_support::tracked_live(), live_before);
}

TEST_F(MailboxFixture, AGivenBackLeaseReadsADefaultValueAndIsCounted) {
  auto made = mailbox_new<std::uint64_t>(1);
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->publisher.publish(std::make_unique<std::uint64_t>(7)));
  std::optional<Lease<std::uint64_t>> lease = made->consumer.take_lease();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->value(), 7u);
  // Giving back by hand leaves the lease object in place but inactive, so it can still be asked
  // for its value.
  lease->give_back();
  EXPECT_FALSE(lease->active());
  const std::uint64_t before = check_failure_count("active lease value");
  // The box with 7 is parked by now and may be freed at any reclaim, so the read yields a default
  // 0 instead and adds one to the failure counter.
  EXPECT_EQ(lease->value(), 0u);
  EXPECT_EQ(check_failure_count("active lease value") - before, 1u);
  EXPECT_EQ(made->publisher.mailbox_reclaim(), 1u);
}

}  // namespace
}  // namespace sync_core
