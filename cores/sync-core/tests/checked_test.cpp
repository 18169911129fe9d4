// The checked-invariant macros: the safe value comes back, each text keeps one counter, the
// log reports only what is new, and counting neither allocates nor loses a failure across
// threads. The same in builds with and without assertions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "sync-core/checked.hpp"

namespace sync_core {
namespace {

// The fallback of -1 is not among the values stored here, so a returned -1 can only come from the
// failed check.
float read_at(const std::vector<float>& v, std::size_t at) {
  MERROW_CHECK_OR_RETURN(at < v.size(), "checked test: read inside", -1.0F);
  return v[at];
}

void store_at(std::vector<float>& v, std::size_t at, float x) {
  MERROW_CHECK_OR_RETURN(at < v.size(), "checked test: store inside");
  v[at] = x;
}

// A second site of the same invariant as read_at.
float read_back(const std::vector<float>& v, std::size_t from_end) {
  // The check has to come before the index arithmetic: with two elements and from_end 5, the
  // unsigned 2 - 1 - 5 would wrap to a huge index.
  MERROW_CHECK_OR_RETURN(from_end < v.size(), "checked test: read inside", -1.0F);
  return v[v.size() - 1 - from_end];
}

std::string logged(std::string_view prefix) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  log_check_failures(out, prefix);
  // The stream's buffer and size are final only after the close, so the string is built
  // afterwards; the buffer then belongs to the caller and is released with free.
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  return s;
}

TEST(Checked, BrokenInvariantsReturnTheSafeValueAndCountOncePerFailure) {
  // The total covers all texts in the process, so it is compared with a baseline. The three
  // failures below are read_at(v, 2), read_back(v, 5) and store_at(v, 9).
  const std::uint64_t total = check_failure_total();
  std::vector<float> v{1.0F, 2.0F};
  EXPECT_EQ(read_at(v, 1), 2.0F);
  // This count is absolute, so it holds only if nothing earlier in the process has broken the same
  // text.
  EXPECT_EQ(check_failure_count("checked test: read inside"), 0u);

  EXPECT_EQ(read_at(v, 2), -1.0F);
  EXPECT_EQ(check_failure_count("checked test: read inside"), 1u);
  EXPECT_EQ(read_back(v, 5), -1.0F);  // same text, same counter
  EXPECT_EQ(check_failure_count("checked test: read inside"), 2u);

  store_at(v, 9, 7.0F);
  EXPECT_EQ(v, (std::vector<float>{1.0F, 2.0F}));
  EXPECT_EQ(check_failure_count("checked test: store inside"), 1u);
  EXPECT_EQ(check_failure_count("checked test: never broken"), 0u);
  EXPECT_EQ(check_failure_total(), total + 3);
}

TEST(Checked, TheLogNamesEachNewlyBrokenInvariantOnce) {
  logged("drain");  // whatever earlier tests left
  std::vector<float> v(1);
  read_at(v, 3);
  read_at(v, 4);
  // Two failures of one text make one line with the count 2. A store failure from an earlier test
  // was already reported by the drain call, so it must not show up again.
  const std::string first = logged("tessarynth");
  EXPECT_NE(first.find("tessarynth: invariant broken 2 times"), std::string::npos) << first;
  EXPECT_NE(first.find(": checked test: read inside\n"), std::string::npos) << first;
  EXPECT_EQ(first.find("store inside"), std::string::npos) << first;
  EXPECT_EQ(logged("tessarynth"), "");
  store_at(v, 2, 1.0F);
  // The number is what was added since the previous log, not the running count.
  EXPECT_NE(logged("x").find("x: invariant broken 1 times"), std::string::npos);
}

TEST(Checked, CountingIsExactAcrossThreadsAndNeverAllocates) {
  const std::uint64_t before = check_failure_count("checked test: store inside");
  const std::uint64_t violations = alloc_guard::audio_section_violations();
  constexpr int kThreads = 4;
  constexpr int kEach = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      alloc_guard::AudioSection section;
      // A default-constructed vector owns no storage, so creating it inside the section allocates
      // nothing, and index 0 is already out of range.
      std::vector<float> none;
      for (int i = 0; i < kEach; ++i) store_at(none, 0, 1.0F);
    });
  }
  for (auto& t : threads) t.join();
  // Four threads of 10000 failures must add exactly 40000; a lost update would leave the count
  // short.
  EXPECT_EQ(check_failure_count("checked test: store inside"), before + kThreads * kEach);
  EXPECT_EQ(alloc_guard::audio_section_violations(), violations);
}

}  // namespace
}  // namespace sync_core
