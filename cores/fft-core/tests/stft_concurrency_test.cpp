// One shared plan serving several runs at once must give the bits of a single run.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "fft-core/stft.hpp"
#include "test_signals.hpp"

namespace fft_core {
namespace {

// The hook is built anew in each call and keeps no state between frames, so concurrent runs share
// only the plan and the signal. The signal must hold at least 100 samples, or the unsigned size()
// - 100 wraps around.
std::expected<std::vector<float>, StftError> tilt_run(const StftPlan& plan,
                                                      std::span<const float> signal) {
  // A per-bin tilt and a skip of every fourth frame: both paths of the loop run.
  FrameHook hook{[&](std::size_t c) -> std::expected<FrameAction, StftError> {
                   // With a hop of 256, c from 768 to 1023 gives 3 and is skipped, and 1024 starts
                   // the next group of four.
                   return (c / plan.hop) % 4 == 3 ? FrameAction::Skip : FrameAction::Process;
                 },
                 [](std::size_t, std::span<Complex> bins) -> std::expected<void, StftError> {
                   for (std::size_t j = 0; j < bins.size(); ++j) {
                     // The gain depends on the bin alone, from 1 at bin 0 to 0.5 at bin 100, so
                     // the order of runs cannot affect it.
                     bins[j] *= 1.0f / (1.0f + 0.01f * static_cast<float>(j));
                   }
                   return {};
                 }};
  return fft_stft_process(plan, signal, 100, signal.size() - 100, {}, hook);
}

TEST(StftConcurrency, SharedPlanOnFourThreadsGivesTheSingleThreadBits) {
  const auto plan = stft_plan_new(1024, 256);
  ASSERT_TRUE(plan.has_value());
  const std::vector<float> x = fft_core_test::noise(48000, 21);
  const auto reference = tilt_run(*plan, x);
  ASSERT_TRUE(reference.has_value());

  constexpr int kThreads = 4;
  // Sized before any thread starts, so each one writes its own element without a lock or a
  // reallocation. The initial error makes a slot that was never filled fail the check below.
  std::vector<std::expected<std::vector<float>, StftError>> results(
      kThreads, std::unexpected(StftError(StftErrorKind::Cancelled)));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it; the other captures are references and stay
    // valid until the join.
    threads.emplace_back([&, t] { results[static_cast<std::size_t>(t)] = tilt_run(*plan, x); });
  }
  for (std::thread& t : threads) t.join();

  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(fft_core_test::same_bits(*r, *reference));
  }
}

// Planning races with running: threads ask the cache for sizes while others transform.
TEST(StftConcurrency, PlanningWhileOtherThreadsRun) {
  const auto plan = stft_plan_new(512, 128);
  ASSERT_TRUE(plan.has_value());
  const std::vector<float> x = fft_core_test::noise(8000, 22);
  const auto reference = tilt_run(*plan, x);
  ASSERT_TRUE(reference.has_value());

  // int, not bool: vector<bool> packs its elements into shared words, so writes from different
  // threads would race.
  std::vector<int> ok(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      bool good = true;
      // Starts of 4, 6, 8 and 10 with a step of 8 give each even size from 4 to 198 to exactly one
      // thread, so the threads ask for different sizes.
      for (std::size_t size = 4 + 2 * static_cast<std::size_t>(t); size < 200; size += 8) {
        good = good && stft_plan_new(size, size / 2).has_value();
        const auto run = tilt_run(*plan, x);
        // has_value() is tested before the dereference, and one failure keeps good false to the
        // end.
        good = good && run.has_value() && fft_core_test::same_bits(*run, *reference);
      }
      ok[static_cast<std::size_t>(t)] = good ? 1 : 0;
    });
  }
  for (std::thread& t : threads) t.join();
  // Read only after the joins, which make the threads' writes visible here.
  EXPECT_EQ(ok, std::vector<int>(4, 1));
}

}  // namespace
}  // namespace fft_core
