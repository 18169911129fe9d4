// Runtime CPU dispatch by function multiversioning.
//
// MERROW_TARGET_CLONES("avx2", "default") before a function definition builds one copy
// per target and lets an ifunc resolver pick one when the library is loaded. Under
// ThreadSanitizer the macro expands to nothing and the function is built once, plainly:
// the resolver runs from the dynamic loader before the sanitizer's runtime is set up,
// and an instrumented resolver crashes the program there.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define MERROW_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MERROW_THREAD_SANITIZER 1
#endif
#endif

#if defined(MERROW_THREAD_SANITIZER)
#define MERROW_TARGET_CLONES(...)
#else
#define MERROW_TARGET_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#endif
