// The stall watch sees a thread kept off the CPU and not one that sleeps, and the silences of a
// recording are the machine's only where such a stall covers them.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "pulse-server/pulse_server.hpp"

namespace pulse_server {
namespace {

using namespace std::chrono_literals;

// Runs the calling thread on one CPU only.
bool pin_to(std::size_t cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

std::size_t first_allowed_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) return cpu;
  }
  return 0;
}

// A busy thread under SCHED_IDLE shares one CPU with a busy thread at normal priority for a
// second: it waits for the CPU nearly all that time, and the wait is seen once it ends. A
// thread blocked on a condition waits for no CPU.
TEST(StallWatch, SeesAThreadKeptOffTheCpuAndNotOneThatSleeps) {
  const std::size_t cpu = first_allowed_cpu();
  std::atomic<bool> stop{false};
  std::atomic<bool> hog_started{false};
  std::mutex mutex;
  std::condition_variable never;
  bool wake = false;
  std::vector<StallWatch::Stall> stalls;
  bool sees = false;
  {
    StallWatch watch({{::getpid(), {"starved", "sleeper"}}});
    std::thread sleeper([&] {
      ::pthread_setname_np(::pthread_self(), "sleeper");
      std::unique_lock lock(mutex);
      never.wait(lock, [&] { return wake; });
    });
    std::thread starved([&] {
      ::pthread_setname_np(::pthread_self(), "starved");
      (void)pin_to(cpu);
      sched_param none{};
      (void)::sched_setscheduler(0, SCHED_IDLE, &none);
      while (!hog_started.load()) std::this_thread::yield();
      volatile unsigned spin = 0;
      while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
    });
    std::thread hog([&] {
      (void)pin_to(cpu);
      hog_started = true;
      const auto until = std::chrono::steady_clock::now() + 1s;
      volatile unsigned spin = 0;
      while (std::chrono::steady_clock::now() < until) spin = spin + 1;
    });
    hog.join();
    // Waited for, not slept on: the starved thread runs again and its wait is told.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      stalls = watch.stalls();
      if (std::any_of(stalls.begin(), stalls.end(), [](const auto& s) { return s.seconds >= 0.1; })) break;
      std::this_thread::sleep_for(20ms);
    }
    sees = watch.sees_stalls();
    stop = true;
    starved.join();
    {
      const std::lock_guard lock(mutex);
      wake = true;
    }
    never.notify_all();
    sleeper.join();
  }
  if (!sees) GTEST_SKIP() << "this kernel keeps no schedstat";
  double longest = 0.0;
  for (const auto& s : stalls) {
    EXPECT_EQ(s.thread, "starved") << "a thread asleep waits for no CPU";
    longest = std::max(longest, s.seconds);
  }
  EXPECT_GE(longest, 0.1) << "the starved thread's wait was not seen";
}

// Stalls on the watch's clock, silences on the recording's, which began 0.5 s into the watch;
// a stall covers a silence to within 50 ms.
TEST(StallWatch, SilencesAreTheMachinesOnlyWhereAStallOverlapsAndCoversThem) {
  const std::vector<StallWatch::Stall> stalls = {{2.5, 0.300, "audio callback"},
                                                  {10.5, 0.300, "audio callback"},
                                                  {20.5, 0.030, "null-sink"},
                                                  {30.5, 0.150, "audio callback"},
                                                  {30.655, 0.150, "threaded-ml"},
                                                  {40.5, 0.100, "audio callback"},
                                                  {40.7, 0.100, "pulseaudio"},
                                                  {50.5, 0.500, "threaded-ml"}};
  const Judging judging{0.5, 0.050, 100.0};
  const struct {
    const char* what;
    Silence silence;
    bool machines;
  } cases[] = {
      {"a stall covering it", {2.0, 0.280}, true},
      {"a stall covering it, the silence ending as the buffers refill", {2.1, 0.230}, true},
      {"a stall as long, a second and more before it", {3.7, 0.300}, false},
      {"a stall as long, just before it", {2.4, 0.200}, false},
      {"a stall as long, just after it", {1.8, 0.150}, false},
      {"a stall covering its start only", {10.2, 0.300}, false},
      {"a short stall inside a long silence", {20.0, 0.200}, false},
      {"two threads stalled one after the other", {30.0, 0.300}, true},
      {"two stalls apart, each too short", {40.0, 0.300}, false},
      {"the same stall on the recording's clock, were the clocks one", {50.5, 0.450}, false},
      {"no stall near it", {70.0, 0.200}, false},
  };
  for (const auto& c : cases) {
    const SilenceVerdict verdict = judge_silences(std::vector<Silence>{c.silence}, stalls, judging);
    EXPECT_EQ(verdict.machines.size(), c.machines ? 1u : 0u) << c.what << verdict.listed;
    EXPECT_EQ(verdict.programs.size(), c.machines ? 0u : 1u) << c.what << verdict.listed;
    EXPECT_EQ(verdict.passed(), c.machines) << c.what << verdict.listed;
  }
}

// Silences each covered by a stall fail once they add up to more than a small share of the take.
TEST(StallWatch, TheMachinesSilencesFailOnceTheyAddUpToMoreThanASmallShare) {
  std::vector<StallWatch::Stall> stalls;
  std::vector<Silence> silences;
  for (int i = 0; i < 8; ++i) {
    stalls.push_back({1.0 + i, 0.060, "audio callback"});
    silences.push_back({1.0 + i, 0.050});
  }
  const double share = 8 * 0.050;  // seconds
  const SilenceVerdict within = judge_silences(silences, stalls, {0.0, 0.050, share / kMachinesShare + 1.0});
  EXPECT_EQ(within.machines.size(), 8u) << within.listed;
  EXPECT_TRUE(within.passed()) << within.listed;
  const SilenceVerdict beyond = judge_silences(silences, stalls, {0.0, 0.050, share / kMachinesShare - 1.0});
  EXPECT_EQ(beyond.machines.size(), 8u) << beyond.listed;
  EXPECT_NEAR(beyond.machines_seconds, share, 1e-9);
  EXPECT_FALSE(beyond.passed()) << beyond.listed;
}

}  // namespace
}  // namespace pulse_server
