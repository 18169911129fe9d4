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

TEST(StallWatch, SilencesAreTheMachinesOnlyWhereAStallCoversThem) {
  const std::vector<StallWatch::Stall> stalls = {{2.0, 0.080, "null-sink"},
                                                  {10.0, 0.030, "audio callback"},
                                                  {30.0, 0.050, "audio callback"},
                                                  {30.06, 0.050, "threaded-ml"},
                                                  {40.0, 0.040, "audio callback"},
                                                  {40.5, 0.040, "threaded-ml"}};
  const struct {
    const char* what;
    Silence silence;
    bool machines;
  } cases[] = {
      {"a stall as long, just before", {2.6, 0.074}, true},
      {"a stall as long, a little after (the recording starts late)", {1.0, 0.050}, true},
      {"a stall too short for it", {10.2, 0.074}, false},
      {"no stall near it", {20.0, 0.030}, false},
      {"two threads stalled one after the other", {30.3, 0.100}, true},
      {"two stalls apart, each too short", {40.3, 0.070}, false},
  };
  for (const auto& c : cases) {
    const SilenceVerdict verdict = judge_silences(std::vector<Silence>{c.silence}, stalls);
    EXPECT_EQ(verdict.machines.size(), c.machines ? 1u : 0u) << c.what << verdict.listed;
    EXPECT_EQ(verdict.programs.size(), c.machines ? 0u : 1u) << c.what << verdict.listed;
  }
}

}  // namespace
}  // namespace pulse_server
