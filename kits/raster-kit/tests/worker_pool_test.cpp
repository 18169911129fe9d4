// The renderer's worker pool: every index of a fan-out runs exactly once, on the pool's
// named threads and the caller's, and the caller gets control back only when all are done.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "raster-kit/worker_pool.hpp"

namespace raster_kit {
namespace {

TEST(WorkerPool, EveryIndexOnceOnAnyPool) {
  for (std::size_t workers : {0u, 1u, 3u}) {
    WorkerPool pool(workers, "raster-pool-test");
    EXPECT_EQ(pool.concurrency(), workers + 1);
    for (std::size_t n : {0u, 1u, 2u, 7u, 64u, 1000u}) {
      std::vector<std::atomic<int>> hits(n);
      pool.parallel_for(n, [&](std::size_t i) { hits[i].fetch_add(1, std::memory_order_relaxed); });
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 1) << workers << " workers, index " << i << " of " << n;
    }
  }
}

TEST(WorkerPool, FanOutsSpreadOverTheNamedWorkersAndJoinBeforeReturning) {
  WorkerPool pool(3, "raster-pool-test");
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mutex;
  std::set<std::string> names;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  for (int round = 0; round < 200 && threads.size() < 2; ++round) {
    pool.parallel_for(16, [&](std::size_t) {
      running.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      const std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
      if (std::this_thread::get_id() != caller) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        names.insert(name);
      }
      running.fetch_sub(1);
    });
    EXPECT_EQ(running.load(), 0);
  }
  EXPECT_GE(threads.size(), 2u);
  EXPECT_EQ(names, std::set<std::string>{"raster-pool-tes"});  // the kernel keeps 15 bytes
}

}  // namespace
}  // namespace raster_kit
