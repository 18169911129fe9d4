/*
 * Checks how renders share one pool of worker threads and fall back to running on the calling
 * thread when they can't have it. acquire() answers Locked to the render that takes the busy flag,
 * InPool to work already inside that render, and Sequential otherwise; the flag stays taken while
 * the access object lives. render_blocks() builds on this by cutting a frame range at block
 * boundaries, running the pieces through a driver and joining them in order, so the number of
 * driver calls reveals which path was taken. render_fork_join() does the same for a lead task and
 * a voice task, with a fixed order of precedence for their errors.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <latch>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "merrow-engine/context/render_pool.hpp"
#include "sync-core/named_thread.hpp"

namespace merrow_engine {
namespace {

// 2^30 bytes, far more than the small buffers here need, so the memory ceiling plays no part
// except in the test that sets its own.
constexpr std::uint64_t kCeiling = 1ull << 30;

// The count follows the report between 1 and 6: 4 stays 4, 16 is cut to 6, and both 0 and no
// report give 1.
TEST(RenderPool, ThreadCountFollowsTheReportedParallelism) {
  EXPECT_EQ(render_pool_thread_count(4), 4u);
  EXPECT_EQ(render_pool_thread_count(16), 6u);
  EXPECT_EQ(render_pool_thread_count(6), 6u);
  EXPECT_EQ(render_pool_thread_count(1), 1u);
  EXPECT_EQ(render_pool_thread_count(std::nullopt), 1u);
  EXPECT_EQ(render_pool_thread_count(0), 1u);
  EXPECT_EQ(RenderPool(kCeiling, 4).threads(), 4u);
  EXPECT_EQ(RenderPool(kCeiling, 16).threads(), 6u);
}

TEST(RenderPool, WithoutAReportEveryRenderIsSequential) {
  RenderPool pool(kCeiling, std::nullopt);
  EXPECT_EQ(pool.acquire().kind(), PoolAccess::Kind::Sequential);
  // A sequential answer must not start the worker threads.
  EXPECT_FALSE(pool.built());
}

TEST(RenderPool, ThreadsCarryTheirNamesInTheKernel) {
  RenderPool pool(kCeiling, 16);
  { auto access = pool.acquire(); }
  // The scope above acquires the pool and releases it at once, so names are read with the flag
  // free. "pitch-render-5" has 14 characters, within the 15 that Linux keeps for a thread name.
  const auto names = pool.thread_os_names();
  ASSERT_EQ(names.size(), 6u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], "pitch-render-" + std::to_string(i));
    EXPECT_EQ(names[i], sync_core::os_thread_name(render_thread_name(i)));
  }
  EXPECT_EQ(render_thread_name(5), "pitch-render-5");
}

TEST(RenderPool, JobsRunOnNamedPoolThreadsAndTheCaller) {
  RenderPool pool(kCeiling, 4);
  auto access = pool.acquire();
  ASSERT_EQ(access.kind(), PoolAccess::Kind::Locked);
  std::mutex mutex;
  std::set<std::string> names;
  std::atomic<int> done{0};
  ASSERT_TRUE(pool.run_indexed(64, [&](std::size_t) {
    // Gives other threads a chance to pick up jobs. Nothing below demands that they do, since the
    // scheduler decides.
    std::this_thread::yield();
    std::lock_guard lock(mutex);
    names.insert(std::string(sync_core::current_thread_name()));
    done.fetch_add(1);
  }));
  EXPECT_EQ(done.load(), 64);
  for (const auto& name : names) {
    if (name.empty()) continue;  // the caller
    EXPECT_EQ(name.rfind("pitch-render-", 0), 0u) << name;
  }
}

TEST(RenderPool, NestedWorkRunsInPoolWithoutTheBusyFlag) {
  RenderPool pool(kCeiling, 4);
  auto outer = pool.acquire();
  ASSERT_EQ(outer.kind(), PoolAccess::Kind::Locked);
  // The holder never re-enters its own flag.
  EXPECT_EQ(pool.acquire().kind(), PoolAccess::Kind::InPool);
  std::atomic<int> in_pool{0};
  std::atomic<int> inner_jobs{0};
  // The 8 outer jobs each see InPool, whether a worker or the caller runs them, and each runs 4
  // inner jobs, which makes 32. Nested work that waited for the busy flag would hang here, as the
  // outer render holds it throughout.
  ASSERT_TRUE(pool.run_indexed(8, [&](std::size_t) {
    auto nested = pool.acquire();
    if (nested.kind() == PoolAccess::Kind::InPool) in_pool.fetch_add(1);
    pool.run_indexed(4, [&](std::size_t) { inner_jobs.fetch_add(1); });
  }));
  EXPECT_EQ(in_pool.load(), 8);
  EXPECT_EQ(inner_jobs.load(), 32);
}

TEST(RenderPool, OfTwoConcurrentRendersExactlyOneGetsThePool) {
  RenderPool pool(kCeiling, 4);
  // Repeated to give the race many chances. The barrier makes both threads ask at nearly the same
  // moment; the latch can be used only once, so it is made anew in each round.
  for (int round = 0; round < 20; ++round) {
    std::barrier start(2);
    // Without this latch one render could finish and release the pool before the other asked, and
    // both would count as Locked.
    std::latch both_acquired(2);
    std::atomic<int> locked{0};
    std::atomic<int> sequential{0};
    auto render = [&] {
      start.arrive_and_wait();
      auto access = pool.acquire();
      (access.kind() == PoolAccess::Kind::Locked ? locked : sequential).fetch_add(1);
      both_acquired.arrive_and_wait();  // hold the access until the other has asked
      std::atomic<int> jobs{0};
      pool.run_indexed(access.parallel() ? 16 : 0, [&](std::size_t) { jobs.fetch_add(1); });
    };
    std::thread a(render);
    std::thread b(render);
    a.join();
    b.join();
    EXPECT_EQ(locked.load(), 1);
    EXPECT_EQ(sequential.load(), 1);
  }
  EXPECT_EQ(pool.acquire().kind(), PoolAccess::Kind::Locked);  // released after use
}

TEST(RenderBlocks, PiecesStartAndEndOnBlockBoundaries) {
  // 9 blocks of 10 frames touched by [105, 187); 6 threads, divisor 2: min(12, 4) = 4 jobs.
  EXPECT_EQ(render_block_bounds(105, 187, 10, 4),
            (std::vector<std::uint64_t>{105, 120, 140, 160, 187}));
  // Ten blocks over three jobs don't divide evenly: the cuts fall after blocks 3 and 6, and the
  // last piece takes the remaining four.
  EXPECT_EQ(render_block_bounds(0, 100, 10, 3), (std::vector<std::uint64_t>{0, 30, 60, 100}));
}

// Each sample holds its own frame number, so a lost, repeated or misplaced piece shows up in the
// joined buffer. `calls` is captured by reference and must outlive the driver; it is atomic
// because pieces may run on several threads.
BlockDriver ramp_driver(std::atomic<int>& calls, std::uint64_t length, std::uint64_t divisor) {
  BlockDriver driver;
  driver.block_length = length;
  driver.divisor = divisor;
  driver.channels = 1;
  driver.render = [&calls](std::uint64_t start, std::uint64_t end)
      -> std::expected<pcm_core::AudioBuffer, EngineError> {
    calls.fetch_add(1);
    pcm_core::AudioBuffer out;
    out.sample_rate = 48000;
    for (std::uint64_t f = start; f < end; ++f) out.samples.push_back(static_cast<float>(f));
    return out;
  };
  return driver;
}

TEST(RenderBlocks, ParallelPiecesJoinToTheSequentialResult) {
  RenderPool pool(kCeiling, 6);
  std::atomic<int> calls{0};
  const BlockDriver driver = ramp_driver(calls, 10, 2);
  auto joined = render_blocks(pool, driver, 105, 187, sync_core::CancelToken{});
  ASSERT_TRUE(joined.has_value());
  // The range touches 9 blocks, and 9 / 2 allows 4 jobs, fewer than the 12 that six threads would
  // take. The joined length is 187 - 105 = 82 frames.
  EXPECT_EQ(calls.load(), 4);
  ASSERT_EQ(joined->samples.size(), 82u);
  for (std::size_t i = 0; i < joined->samples.size(); ++i) {
    EXPECT_EQ(joined->samples[i], static_cast<float>(105 + i));
  }
}

TEST(RenderBlocks, SequentialWhenTooFewBlocksTheCeilingOrABusyPool) {
  std::atomic<int> calls{0};
  RenderPool pool(kCeiling, 6);
  // 3 blocks under divisor 2: one job.
  ASSERT_TRUE(render_blocks(pool, ramp_driver(calls, 10, 2), 0, 30, {}).has_value());
  // exchange(0) reads the count and clears it for the next part.
  EXPECT_EQ(calls.exchange(0), 1);
  // The working set (100 frames x 8 bytes) over the memory ceiling.
  RenderPool tight(799, 6);
  ASSERT_TRUE(render_blocks(tight, ramp_driver(calls, 10, 2), 0, 100, {}).has_value());
  EXPECT_EQ(calls.exchange(0), 1);
  // The busy flag held by another thread.
  std::latch held(1), done(1);
  // The holder must be a separate thread: on this one, a second acquire() would answer InPool
  // instead of finding the pool busy.
  std::thread holder([&] {
    auto access = pool.acquire();
    held.count_down();
    done.wait();
  });
  held.wait();
  ASSERT_TRUE(render_blocks(pool, ramp_driver(calls, 10, 2), 0, 100, {}).has_value());
  EXPECT_EQ(calls.exchange(0), 1);
  // Must come before join(), as the holder waits on this latch and would otherwise never end.
  done.count_down();
  holder.join();
}

TEST(RenderBlocks, FailuresInPieceOrderAndWorkerFailures) {
  RenderPool pool(kCeiling, 6);
  BlockDriver driver;
  driver.block_length = 10;
  // With divisor 1 the 10 blocks become 10 pieces, starting at 0, 10 and so on to 90. Those from
  // 50 up fail, and the error reported must be that of piece 50, whichever thread fails first.
  driver.divisor = 1;
  driver.render = [](std::uint64_t start, std::uint64_t) -> std::expected<pcm_core::AudioBuffer, EngineError> {
    if (start >= 50) return std::unexpected(EngineError::invalid_input("piece " + std::to_string(start)));
    pcm_core::AudioBuffer out;
    out.sample_rate = 48000;
    out.samples.assign(10, 0.0f);
    return out;
  };
  auto failed = render_blocks(pool, driver, 0, 100, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "invalid input: piece 50");

  // An exception in a piece must come back as an Io error with a fixed text; the "boom" isn't
  // passed on.
  driver.render = [](std::uint64_t start, std::uint64_t) -> std::expected<pcm_core::AudioBuffer, EngineError> {
    if (start >= 50) throw std::runtime_error("boom");
    return pcm_core::AudioBuffer{};
  };
  auto thrown = render_blocks(pool, driver, 0, 100, {});
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error().kind, EngineErrorKind::Io);
  EXPECT_EQ(thrown.error().display(), "audio rendering worker failed");

  sync_core::CancelToken cancelled;
  // Cancelled before the render starts, with the throwing driver still in place, so the result
  // also shows that cancellation is reported rather than a worker failure.
  cancel(cancelled);
  auto stopped = render_blocks(pool, driver, 0, 100, cancelled);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, EngineErrorKind::Cancelled);
}

TEST(RenderForkJoin, LeadFailureWinsAndSequentialSkipsTheVoices) {
  // Runs once with four threads and once without a report, which forces the sequential path.
  for (std::optional<std::size_t> parallelism : {std::optional<std::size_t>(4), std::optional<std::size_t>()}) {
    RenderPool pool(kCeiling, parallelism);
    std::atomic<int> voices{0};
    auto fail_lead = [] { return std::expected<void, EngineError>(std::unexpected(EngineError::invalid_input("lead"))); };
    auto fail_voice = [&] {
      voices.fetch_add(1);
      return std::expected<void, EngineError>(std::unexpected(EngineError::invalid_input("voice")));
    };
    auto both = render_fork_join(pool, fail_lead, fail_voice, {});
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error().display(), "invalid input: lead");
    // In sequence the lead runs first and its failure ends the work. In parallel the voice task
    // may already have started, so its count isn't checked there.
    if (!parallelism) {
      EXPECT_EQ(voices.load(), 0);
    }
    auto ok = [] { return std::expected<void, EngineError>(); };
    auto voice_only = render_fork_join(pool, ok, fail_voice, {});
    ASSERT_FALSE(voice_only.has_value());
    EXPECT_EQ(voice_only.error().display(), "invalid input: voice");
    EXPECT_TRUE(render_fork_join(pool, ok, ok, {}).has_value());
  }
}

}  // namespace
}  // namespace merrow_engine
