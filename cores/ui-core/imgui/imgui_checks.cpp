// The IM_ASSERT handler: count and keep the last failure, log the first few, never abort.
#include "ui_imconfig.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "imgui_checks_state.hpp"

namespace ui_core::imgui_checks {
namespace {
std::atomic<std::uint64_t> g_failures{0};
std::mutex g_last_mutex;
std::string g_last;
constexpr std::uint64_t kLoggedFailures = 8;
}  // namespace

void record_failure(const char* expression, const char* file, int line) noexcept {
  const std::uint64_t n = g_failures.fetch_add(1, std::memory_order_relaxed) + 1;
  try {
    std::string text = std::string(file ? file : "?") + ":" + std::to_string(line) + ": " +
                       (expression ? expression : "?");
    if (n <= kLoggedFailures) std::fprintf(stderr, "ui-core: ImGui check failed: %s\n", text.c_str());
    const std::lock_guard lock(g_last_mutex);
    g_last = std::move(text);
  } catch (...) {
    // Out of memory while describing a failure: the count is kept.
  }
}

std::uint64_t failure_count() noexcept { return g_failures.load(std::memory_order_relaxed); }

std::string last_failure() {
  const std::lock_guard lock(g_last_mutex);
  return g_last;
}

}  // namespace ui_core::imgui_checks
