#include "sync-core/cancel_token.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sync_core {
namespace {

TEST(CancelToken, CancelSetsTheFlagOnceForEveryClone) {
  const CancelToken token = cancel_token_new();
  const CancelToken clone = token;
  const CancelToken other = cancel_token_new();
  EXPECT_FALSE(is_cancelled(token));
  EXPECT_TRUE(cancel(clone));
  EXPECT_TRUE(is_cancelled(token));
  EXPECT_FALSE(cancel(token));
  EXPECT_FALSE(cancel(clone));
  EXPECT_FALSE(is_cancelled(other));
  EXPECT_FALSE(is_cancelled(CancelToken{}));
}

TEST(CancelToken, RegisteredCallbacksRunExactlyOnce) {
  const CancelToken token = cancel_token_new();
  int a = 0, b = 0;
  CancelRegistration ra = on_cancel(token, [&] { ++a; });
  CancelRegistration rb = on_cancel(token, [&] { ++b; });
  EXPECT_TRUE(ra.active());
  EXPECT_EQ(a + b, 0);
  EXPECT_TRUE(cancel(token));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  EXPECT_FALSE(cancel(token));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
}

TEST(CancelToken, RegistrationIdsCountFromOne) {
  const CancelToken token = cancel_token_new();
  const CancelRegistration r1 = on_cancel(token, [] {});
  { const CancelRegistration r2 = on_cancel(token, [] {}); EXPECT_EQ(r2.id(), 2u); }
  const CancelRegistration r3 = on_cancel(token, [] {});
  EXPECT_EQ(r1.id(), 1u);
  EXPECT_EQ(r3.id(), 3u);
  // A second token has its own counter.
  const CancelToken fresh = cancel_token_new();
  EXPECT_EQ(on_cancel(fresh, [] {}).id(), 1u);
}

TEST(CancelToken, OnCancelAfterCancelRunsAtOnceAndIsInactive) {
  const CancelToken token = cancel_token_new();
  cancel(token);
  int runs = 0;
  {
    CancelRegistration late = on_cancel(token, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(late.active());
    EXPECT_EQ(late.id(), 0u);
  }  // dropping it does nothing
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(cancel(token));
  EXPECT_EQ(runs, 1);
}

TEST(CancelToken, DroppedRegistrationNeverRuns) {
  const CancelToken token = cancel_token_new();
  int dropped = 0, kept = 0, reassigned = 0;
  { CancelRegistration r = on_cancel(token, [&] { ++dropped; }); }
  CancelRegistration holder = on_cancel(token, [&] { ++reassigned; });
  holder = on_cancel(token, [&] { ++kept; });  // assignment withdraws the old callback
  CancelRegistration moved = std::move(holder);
  EXPECT_FALSE(holder.active());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(moved.active());
  cancel(token);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(reassigned, 0);
  EXPECT_EQ(kept, 1);
}

TEST(CancelToken, CallbacksMayUseTheTokenWithoutDeadlock) {
  const CancelToken token = cancel_token_new();
  int inner = 0;
  bool cancel_again = true;
  auto dropped_inside = std::make_shared<CancelRegistration>();
  std::vector<CancelRegistration> late;
  CancelRegistration outer = on_cancel(token, [&] {
    cancel_again = cancel(token);                          // already cancelled: false
    late.push_back(on_cancel(token, [&] { ++inner; }));  // runs at once
    *dropped_inside = CancelRegistration();              // drop a registration of this token
  });
  *dropped_inside = on_cancel(token, [] {});
  // Callbacks whose captures drop a registration of the same token when released: one
  // released by a withdrawal, one by cancel after its call.
  auto held_a = std::make_shared<CancelRegistration>(on_cancel(token, [] {}));
  auto held_b = std::make_shared<CancelRegistration>(on_cancel(token, [] {}));
  {
    CancelRegistration withdrawn = on_cancel(token, [held_a] {});
    held_a.reset();
  }
  CancelRegistration releasing = on_cancel(token, [held_b] {});
  held_b.reset();

  EXPECT_TRUE(cancel(token));
  EXPECT_FALSE(cancel_again);
  EXPECT_EQ(inner, 1);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_FALSE(late[0].active());
}

TEST(CancelToken, RegistrationDoesNotKeepTheTokenAlive) {
  auto capture = std::make_shared<int>(0);
  CancelRegistration reg;
  {
    const CancelToken token = cancel_token_new();
    reg = on_cancel(token, [capture] { ++*capture; });
    EXPECT_EQ(capture.use_count(), 2);
  }
  // The state (and the callback it held) went with the last token handle.
  EXPECT_EQ(capture.use_count(), 1);
  EXPECT_TRUE(reg.active());
  reg = CancelRegistration();  // withdrawing from a state that is gone is harmless
  EXPECT_EQ(*capture, 0);
}

TEST(CancelToken, AThrowingCallbackDoesNotStopTheOthers) {
  const CancelToken token = cancel_token_new();
  int runs = 0;
  CancelRegistration r1 = on_cancel(token, [&] { ++runs; throw std::runtime_error("first"); });
  CancelRegistration r2 = on_cancel(token, [&] { ++runs; });
  CancelRegistration r3 = on_cancel(token, [&] { ++runs; });
  EXPECT_THROW(cancel(token), std::runtime_error);
  EXPECT_EQ(runs, 3);
  EXPECT_TRUE(is_cancelled(token));
  EXPECT_FALSE(cancel(token));
  EXPECT_EQ(runs, 3);
}

// Several threads register and drop while another cancels. What the contract guarantees:
// no callback runs twice; a registration still held when cancel returned ran exactly once;
// one made after cancel ran during on_cancel; one whose drop finished before the flag was
// set never runs. A drop that races with cancel may go either way.
TEST(CancelToken, ContendedRegistrationsRunAtMostOnce) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 1500;
  constexpr int kRounds = 8;
  enum Fate : unsigned char { Held, Inline, Withdrawn, Racy };

  for (int round = 0; round < kRounds; ++round) {
    const CancelToken token = cancel_token_new();
    std::vector<std::atomic<int>> runs(kThreads * kPerThread);
    std::vector<Fate> fate(runs.size());
    std::vector<std::vector<CancelRegistration>> held(kThreads);
    std::atomic<int> progress{0};
    std::atomic<bool> cancelled_by_us{false};

    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          const std::size_t slot = static_cast<std::size_t>(t * kPerThread + i);
          CancelRegistration reg = on_cancel(token, [&runs, slot] {
            runs[slot].fetch_add(1, std::memory_order_relaxed);
          });
          if (!reg.active()) {
            fate[slot] = Inline;
            EXPECT_EQ(runs[slot].load(), 1);
          } else if (i % 3 == 0) {
            fate[slot] = Held;
            held[static_cast<std::size_t>(t)].push_back(std::move(reg));
          } else {
            reg = CancelRegistration();
            // Not cancelled after the drop: the entry was gone before cancel emptied the map.
            fate[slot] = is_cancelled(token) ? Racy : Withdrawn;
          }
          progress.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    std::thread canceller([&] {
      const int target = (round + 1) * kThreads * kPerThread / (kRounds + 1);
      while (progress.load(std::memory_order_relaxed) < target) std::this_thread::yield();
      cancelled_by_us = cancel(token);
    });
    canceller.join();
    for (std::thread& w : workers) w.join();
    EXPECT_TRUE(cancelled_by_us.load());

    int counts[4] = {};
    for (std::size_t s = 0; s < runs.size(); ++s) {
      const int n = runs[s].load();
      ++counts[fate[s]];
      switch (fate[s]) {
        case Held:
        case Inline: ASSERT_EQ(n, 1) << "slot " << s << " round " << round; break;
        case Withdrawn: ASSERT_EQ(n, 0) << "slot " << s << " round " << round; break;
        case Racy: ASSERT_LE(n, 1) << "slot " << s << " round " << round; break;
      }
    }
    held.clear();  // dropping after the cancel changes nothing
    for (std::size_t s = 0; s < runs.size(); ++s) ASSERT_LE(runs[s].load(), 1);
    EXPECT_GT(counts[Held], 0);
    EXPECT_GT(counts[Withdrawn] + counts[Racy] + counts[Inline], 0);
  }
}

}  // namespace
}  // namespace sync_core
