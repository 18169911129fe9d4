// Every checked invariant of fx-core broken on purpose: the call returns, its output is the
// safe one, and the invariant's counter moves by exactly one. Runs alike with and without
// assertions (the dev and release-tests presets).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string_view>
#include <vector>

#include "fx-core/formant/formant_block.hpp"
#include "fx-core/primitives/unit_storage.hpp"
#include "fx-core/units/studio_compressor.hpp"
#include "sync-core/checked.hpp"

namespace fx_core {
namespace {

// Writes 1, 2, 3 and so on, never 0. After 40 writes into 16 slots no initial zero is left, so a
// cubic read that returns 0.0 gave the safe value and not a stored sample.
HistoryBuffer line_of(std::uint64_t capacity, int writes) {
  HistoryBuffer b = history_buffer_zeroed(capacity);
  for (int i = 1; i <= writes; ++i) history_push(b, static_cast<float>(i));
  return b;
}

// A stereo interleaved output of 4 frames at positions [10, 14), filled with 9s.
pcm_core::AudioBuffer nines() {
  pcm_core::AudioBuffer out;
  out.layout = pcm_core::ChannelLayout::stereo();
  out.samples.assign(8, 9.0F);
  out.sample_rate = 48000;
  return out;
}

// The formant results hold 1s, so even one stored sample would change a 9 and be noticed here.
bool all_nines(const pcm_core::AudioBuffer& b) {
  for (float x : b.samples) {
    if (x != 9.0F) return false;
  }
  return true;
}

// The invariant text is the key under which failures are counted, so it must match the string used
// by the checked code exactly; several cases may share one.
struct RecoveryCase {
  std::string_view name;
  std::string_view invariant;
  std::function<bool()> break_it;  // true when the output is the safe one
};

// Each case breaks one condition and leaves the others valid, so that a single counter moves. For
// the kept range [8, 12) the result does cover those frames, but the output starts at 10. With the
// output of 6 samples both ranges agree, yet 4 stereo frames need 8. In the last case the ranges
// fit, but 2 result frames cannot fill the 4 kept ones. The short compressor list must leave its
// input unchanged and count once, however many values are absent.
TEST(RecoveryCounters, EachBrokenInvariantGivesTheSafeOutputAndCountsOnce) {
  const RecoveryCase cases[] = {
      {"history read past the capacity", "history read outside its buffer",
       [] { return history_sample(line_of(8, 3), 12) == 0.0F; }},
      {"cubic read next to the write slot", "history read outside its buffer",
       [] { return history_read_cubic(line_of(16, 40), 1.5) == 0.0F; }},
      {"cubic read at NaN", "history read outside its buffer",
       [] { return history_read_cubic(line_of(16, 40), std::nan("")) == 0.0F; }},
      {"push into a line without samples", "history read outside its buffer",
       [] {
         HistoryBuffer empty = history_buffer_zeroed(0);
         history_push(empty, 1.0F);
         return empty.samples.empty();
       }},
      {"compressor node from a short list", "compressor node values: index out of range",
       [] {
         const double few[3] = {-20, 4, 10};
         auto node = compressor_node_new(few, 48000.0F);
         return compressor_node_tick(node, 0.5F, -0.25F) == std::make_pair(0.5F, -0.25F);
       }},
      {"formant keep range before the output", "formant block ranges fit the output",
       [] {
         auto out = nines();
         const FormantBlockResult result{{std::vector<float>(8, 1.0F), std::vector<float>(8, 1.0F)}};
         store_formant_block(out, result, 10, 14, 8, 12, 8);
         return all_nines(out);
       }},
      {"formant output of the wrong size", "formant block ranges fit the output",
       [] {
         auto out = nines();
         out.samples.resize(6, 9.0F);
         const FormantBlockResult result{{std::vector<float>(8, 1.0F), std::vector<float>(8, 1.0F)}};
         store_formant_block(out, result, 10, 14, 10, 14, 10);
         return all_nines(out);
       }},
      {"formant result shorter than the kept range", "formant block result covers the kept range",
       [] {
         auto out = nines();
         const FormantBlockResult result{{std::vector<float>(2, 1.0F), std::vector<float>(2, 1.0F)}};
         store_formant_block(out, result, 10, 14, 10, 14, 10);
         return all_nines(out);
       }},
  };
  for (const RecoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Counters are never reset between cases and several rows share an invariant, so only the
    // difference across the call is meaningful. The objects are built inside the call, which means
    // that a failure during construction counts as well.
    const std::uint64_t before = sync_core::check_failure_count(c.invariant);
    EXPECT_TRUE(c.break_it());
    EXPECT_EQ(sync_core::check_failure_count(c.invariant) - before, 1u);
  }
}

}  // namespace
}  // namespace fx_core
