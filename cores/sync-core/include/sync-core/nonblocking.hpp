// MERROW_NONBLOCKING marks a function that runs on the audio thread: it never allocates,
// frees, locks, waits or makes a system call that may block, and neither does anything it
// calls. Under clang it is the `nonblocking` function effect, which RealtimeSanitizer (the
// rtsan preset) checks at run time for every call made while such a function runs; for
// other compilers it is empty.
//
// It goes after the parameter list, const and noexcept, on the declaration and on an
// out-of-line definition:
//   void mix_output_block(MixerState& state, std::span<float> left,
//                         std::span<float> right) noexcept MERROW_NONBLOCKING;
#pragma once

#if defined(__clang__) && defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define MERROW_NONBLOCKING [[clang::nonblocking]]
#endif
#endif

#ifndef MERROW_NONBLOCKING
#define MERROW_NONBLOCKING
#endif

// A failed assertion inside a marked function: the process stops with the assertion's own
// text, so under RealtimeSanitizer the checks are switched off first (the failure message
// itself allocates). Only for builds with assertions; without them it does nothing.
#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
#include <sanitizer/rtsan_interface.h>
#define MERROW_RT_SANITIZER_OFF() __rtsan_disable()
#endif
#endif
#ifndef MERROW_RT_SANITIZER_OFF
#define MERROW_RT_SANITIZER_OFF() ((void)0)
#endif

#ifdef NDEBUG
#define MERROW_NONBLOCKING_ASSERT_FAIL(text) ((void)0)
#else
#include <cassert>
#define MERROW_NONBLOCKING_ASSERT_FAIL(text) (MERROW_RT_SANITIZER_OFF(), assert(false && text))
#endif
