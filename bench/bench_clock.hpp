// Clocks and memory figures the benchmarks share. CPU time is steadier than wall time on
// a shared machine.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

namespace bench {

// MERROW_BENCH_SMOKE set (what `make test` runs, scripts/check-benches.py): one short pass of
// each measurement, which shows the benchmark runs through; its figures mean nothing then.
inline bool smoke() {
  static const bool on = std::getenv("MERROW_BENCH_SMOKE") != nullptr;
  return on;
}

// `n` runs (frames, rounds), or one in the smoke pass.
inline int runs(int n) { return smoke() ? 1 : n; }

inline double clock_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double clock_ns(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

inline double thread_cpu_seconds() { return clock_seconds(CLOCK_THREAD_CPUTIME_ID); }
inline double process_cpu_seconds() { return clock_seconds(CLOCK_PROCESS_CPUTIME_ID); }
inline double thread_cpu_ns() { return clock_ns(CLOCK_THREAD_CPUTIME_ID); }

// Peak resident set of this process so far (ru_maxrss is in KiB).
inline double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Median wall time of 15 runs after one warm-up, in ms; `before` (if any) runs untimed
// ahead of every run.
inline double median_ms(const std::function<void()>& run, const std::function<void()>& before = {}) {
  if (before) before();
  if (!smoke()) run();  // warm-up
  std::vector<double> t;
  for (int i = 0; i < runs(15); ++i) {
    if (before) before();
    const auto a = std::chrono::steady_clock::now();
    run();
    const auto b = std::chrono::steady_clock::now();
    t.push_back(std::chrono::duration<double, std::milli>(b - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Per-frame wall and thread CPU times; the summary is the median wall time and the 95th
// percentile of CPU time.
struct FrameTiming {
  double median_wall = 0.0;
  double p95_cpu = 0.0;
};

struct FrameSamples {
  std::vector<double> wall, cpu;
  template <class Fn>
  void run(Fn&& frame) {
    const double c0 = thread_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    frame();
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back(thread_cpu_seconds() - c0);
  }
  FrameTiming timing() {
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() * 95 / 100]};
  }
};

// `warmup` frames, then the timing of `frames` more.
template <class F>
FrameTiming sample(F&& frame, int warmup, int frames) {
  for (int i = 0; i < (smoke() ? 0 : warmup); ++i) frame();
  FrameSamples s;
  for (int i = 0; i < runs(frames); ++i) s.run(frame);
  return s.timing();
}

// Two runs compared frame by frame: `warmup` frames of each, then `frames` of each
// alternating, so both see the same machine; the timings of `a` and of `b`.
template <class A, class B>
std::pair<FrameTiming, FrameTiming> alternate(A&& a, B&& b, int warmup, int frames) {
  for (int i = 0; i < (smoke() ? 0 : warmup); ++i) {
    a();
    b();
  }
  FrameSamples sa, sb;
  for (int i = 0; i < runs(frames); ++i) {
    sa.run(a);
    sb.run(b);
  }
  return {sa.timing(), sb.timing()};
}

}  // namespace bench
