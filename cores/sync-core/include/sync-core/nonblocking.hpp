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
