/*
 * Records broken invariants so that a failing check neither locks nor allocates. On its first
 * failure a site pushes itself onto a global linked list, and from then on it only raises its own
 * counter. The reporting functions walk that list from the head and add up or print the counters;
 * as sites stay listed, a walk needs no lock.
 */
#include "sync-core/checked.hpp"

#include <cinttypes>

namespace sync_core {
namespace {

// Every invariant that has failed at least once, newest first. Sites are never removed.
constinit std::atomic<CheckSite*> g_failed_sites{nullptr};

}  // namespace

void check_failed(CheckSite& site) noexcept MERROW_NONBLOCKING {
  site.failures.fetch_add(1, std::memory_order_relaxed);
  // Only the first failure gets past here: pushing a listed site again would overwrite its `next`
  // and break the list.
  if (site.listed.exchange(true, std::memory_order_acq_rel)) return;
  CheckSite* head = g_failed_sites.load(std::memory_order_relaxed);
  do {
    // Set again on each try, because a failed exchange reloads `head`.
    site.next = head;
  } while (!g_failed_sites.compare_exchange_weak(head, &site, std::memory_order_release,
                                                 std::memory_order_relaxed));
}

std::uint64_t check_failure_count(std::string_view what) noexcept {
  std::uint64_t count = 0;
  for (CheckSite* s = g_failed_sites.load(std::memory_order_acquire); s != nullptr; s = s->next) {
    if (std::string_view(s->what) == what) count += s->failures.load(std::memory_order_relaxed);
  }
  return count;
}

std::uint64_t check_failure_total() noexcept {
  std::uint64_t count = 0;
  for (CheckSite* s = g_failed_sites.load(std::memory_order_acquire); s != nullptr; s = s->next) {
    count += s->failures.load(std::memory_order_relaxed);
  }
  return count;
}

std::size_t log_check_failures(std::FILE* out, std::string_view prefix) noexcept {
  std::size_t lines = 0;
  for (CheckSite* s = g_failed_sites.load(std::memory_order_acquire); s != nullptr; s = s->next) {
    const std::uint64_t total = s->failures.load(std::memory_order_relaxed);
    // Leaves only what is new since the last report: with 5 logged before and 8 now, the line says
    // 3 times (8 in all).
    const std::uint64_t before = s->logged.exchange(total, std::memory_order_relaxed);
    if (total <= before) continue;
    if (out != nullptr) {
      std::fprintf(out, "%.*s: invariant broken %" PRIu64 " times (%" PRIu64 " in all): %s\n",
                   static_cast<int>(prefix.size()), prefix.data(), total - before, total, s->what);
    }
    ++lines;
  }
  return lines;
}

}  // namespace sync_core
