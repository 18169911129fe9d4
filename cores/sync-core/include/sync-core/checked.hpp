// Checked invariants for code a host loads. A broken invariant is counted, listed for a log
// written later off the audio thread, and answered with a safe value: nothing here aborts,
// allocates, locks or waits, and it does the same with or without assertions, so the
// recovery users run is the recovery the tests run.
//
//   MERROW_CHECK_OR_RETURN(at < size, "history read outside its buffer", 0.0F);
//   MERROW_CHECK_OR_RETURN(fits, "formant block ranges fit the output");  // void function
//   MERROW_CHECK_FAILED("a factory voice names an option the module lacks");  // then recover
//
// The text names the invariant and keys its counter: sites that share a text share one
// count, so a text says one thing. It must be a string literal.
//
// Threads: any. A failure costs one atomic add, and on the invariant's first failure a
// lock-free push onto the list that `log_check_failures` and `check_failure_count` read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "sync-core/nonblocking.hpp"

namespace sync_core {

// One invariant's counter. Lives as long as the program (or the plug-in module).
struct CheckSite {
  const char* what;
  std::atomic<std::uint64_t> failures{0};
  std::atomic<std::uint64_t> logged{0};
  std::atomic<bool> listed{false};
  CheckSite* next = nullptr;  // written once, before the site is published
};

// Counts one failure of `site`. Real-time safe.
void check_failed(CheckSite& site) noexcept MERROW_NONBLOCKING;

// Failures of the invariant `what` so far in this process (0 when it never failed).
std::uint64_t check_failure_count(std::string_view what) noexcept;
// Failures of every invariant so far.
std::uint64_t check_failure_total() noexcept;

// Off the audio thread: one line per invariant broken since the last call,
// "<prefix>: invariant broken N times (M in all): <what>". Returns the number of lines.
std::size_t log_check_failures(std::FILE* out, std::string_view prefix) noexcept;

namespace detail {

template <std::size_t N>
struct CheckText {
  char text[N];
  constexpr CheckText(const char (&s)[N]) noexcept {  // NOLINT: implicit from the literal
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

// One counter per text, shared by every site that names it; constant-initialised, so no
// guard runs on first use.
template <CheckText what>
inline constinit CheckSite check_site{what.text};

}  // namespace detail

}  // namespace sync_core

// Counts a failure of the invariant `what`; the caller then recovers.
#define MERROW_CHECK_FAILED(what) ::sync_core::check_failed(::sync_core::detail::check_site<what>)

// When `cond` is false: counts a failure of `what` and returns the safe value that follows
// (nothing for a void function).
#define MERROW_CHECK_OR_RETURN(cond, what, ...) \
  do {                                          \
    if (!(cond)) [[unlikely]] {                 \
      MERROW_CHECK_FAILED(what);                \
      return __VA_ARGS__;                       \
    }                                           \
  } while (false)
