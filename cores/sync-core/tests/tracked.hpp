// A boxed test value that counts live instances and carries a check word, so a freed or
// torn box shows up as a wrong check rather than passing silently.
#pragma once

#include <atomic>
#include <cstdint>

namespace sync_core::test_support {

inline std::atomic<std::int64_t> g_tracked_live{0};

struct Tracked {
  Tracked() noexcept : Tracked(0) {}
  explicit Tracked(std::uint64_t v) noexcept : value(v), check(v * 0x9E3779B97F4A7C15ULL) {
    g_tracked_live.fetch_add(1, std::memory_order_relaxed);
  }
  ~Tracked() {
    check = 0;
    g_tracked_live.fetch_sub(1, std::memory_order_relaxed);
  }
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;

  bool intact() const noexcept { return check == value * 0x9E3779B97F4A7C15ULL; }

  std::uint64_t value;
  std::uint64_t check;
};

inline std::int64_t tracked_live() noexcept {
  return g_tracked_live.load(std::memory_order_relaxed);
}

}  // namespace sync_core::test_support
