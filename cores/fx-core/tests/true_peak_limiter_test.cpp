/*
 * Checks a stereo peak limiter from the inside out: first the table and sums that estimate the
 * signal between samples, then the estimate over a sliding window of 129 frames, then whole
 * signals sent through limiter_tick. The limiter carries its state from one tick to the next, so
 * tests build their own instance and feed frames in time order. Audio comes out 384 frames after
 * it went in, so inputs run on past the event under test. Gains belong to blocks of 128 frames,
 * and some tests read them straight from the limiter's fields.
 */
#include "fx-core/units/true_peak_limiter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fx_signals.hpp"

namespace fx_core::true_peak_limiter_test {
namespace {

struct Stereo {
  std::vector<float> left, right;
};

// Calls limiter_tick once per frame and keeps the limiter's state, so a second call would carry on
// where the first ended. The length comes from the left channel; the right one must be at least as
// long. The output has the input's length, so the last 384 input frames never show in it unless
// the caller pads.
Stereo run(TruePeakLimiter& l, const std::vector<float>& left, const std::vector<float>& right) {
  Stereo out{std::vector<float>(left.size()), std::vector<float>(left.size())};
  for (std::size_t i = 0; i < left.size(); ++i) {
    std::tie(out.left[i], out.right[i]) = limiter_tick(l, left[i], right[i]);
  }
  return out;
}

std::unique_ptr<TruePeakLimiter> make(LimiterSettings s, float rate) {
  return std::make_unique<TruePeakLimiter>(limiter_new(s, rate));
}

// Rows are taps and columns are the eight phases between two frames. Phase 0 is a lone 1 at tap
// 64, the middle of 129, so it returns the centre frame unchanged.
TEST(ReconstructionTable, PhaseZeroIsTheFrameAndPhasesSumToOne) {
  const ReconstructionTable& t = reconstruction_table();
  for (std::size_t n = 0; n < kReconstructionTaps; ++n) {
    EXPECT_EQ(t.rows[n][0], n == 64 ? 1.0F : 0.0F);
  }
  // Weights that sum to 1 give a constant signal the same level between frames as on them. The
  // rows are floats, hence the small tolerance.
  for (std::size_t k = 1; k < 8; ++k) {
    double sum = 0.0;
    for (std::size_t n = 0; n < kReconstructionTaps; ++n) sum += t.rows[n][k];
    EXPECT_NEAR(sum, 1.0, 1e-6);
  }
  // The same address on a second call shows that the table is shared and not rebuilt per call.
  EXPECT_EQ(&reconstruction_table(), &t);
}

TEST(ReconstructionTable, EveryDotProductGivesTheSameSums) {
  test_support::Noise noise(17);
  std::vector<float> frames(4 * kReconstructionTaps);
  for (float& f : frames) f = noise.next() * 3.0F;
  // The start taps leave 129, 128, 65 and 1 frames to sum, so both long runs and a single leftover
  // frame are covered.
  for (const std::size_t first : {std::size_t{0}, std::size_t{1}, std::size_t{64}, std::size_t{128}}) {
    const std::size_t count = kReconstructionTaps - first;
    // Each frame is four floats and each lane is summed for eight phases, which gives 32 results,
    // found at 8 * lane + phase.
    float fast[32], plain[32];
    reconstruction_dot(frames.data(), first, count, fast);
    reconstruction_dot_portable(frames.data(), first, count, plain);
    // Compares bits, not values: even a different rounding or a zero of the other sign fails.
    EXPECT_EQ(std::memcmp(fast, plain, sizeof fast), 0) << first;
  }
  // A whole window at every split: the bounds and flags of the two plain runs' sums (up to
  // the rounding of the window's own order), and exactly the same from every form. The first
  // frames are silent, so early splits have no old part.
  std::fill(frames.begin(), frames.begin() + 4 * 20, 0.0F);
  for (std::size_t split = 1; split < kReconstructionTaps; ++split) {
    SCOPED_TRACE(split);
    float old_sums[32], new_sums[32];
    reconstruction_dot_portable(frames.data(), 0, split, old_sums);
    // The frame pointer and the first tap move on together. If only one moved, the new frames
    // would be weighed with the wrong coefficients.
    reconstruction_dot_portable(frames.data() + 4 * split, split, kReconstructionTaps - split,
                                new_sums);
    float peak[2] = {0.0F, 0.0F};
    bool any[3] = {false, false, false};
    for (int c = 0; c < 2; ++c) {
      for (int k = 0; k < 8; ++k) {
        // The window can touch three gains: p is scaled by the previous block's, q by the current
        // one's and r by the next one's. The old frames' later part and the new frames' earlier
        // part share the current gain, so they are added before the size is taken.
        const float p = old_sums[8 * c + k];
        const float q = old_sums[16 + 8 * c + k] + new_sums[8 * c + k];
        const float r = new_sums[16 + 8 * c + k];
        // Sizes are added because the three gains may differ. With p = 1 and q = -1 the plain sum
        // is 0, yet gains of 1 and 0.5 leave 0.5; the bound of 2 holds for any gains from 0 to 1.
        peak[c] = std::max(peak[c], std::fabs(p) + std::fabs(q) + std::fabs(r));
        any[0] = any[0] || p != 0.0F;
        any[1] = any[1] || q != 0.0F;
        any[2] = any[2] || r != 0.0F;
      }
    }
    const PeakEstimate fast = reconstruction_window_estimate(frames.data(), split);
    const PeakEstimate plain = reconstruction_window_estimate_portable(frames.data(), split);
    EXPECT_EQ(std::memcmp(&fast.peak_left, &plain.peak_left, 4), 0);
    EXPECT_EQ(std::memcmp(&fast.peak_right, &plain.peak_right, 4), 0);
    for (const PeakEstimate& e : {fast, plain}) {
      EXPECT_NEAR(e.peak_left, peak[0], 1e-5F * peak[0]);
      EXPECT_NEAR(e.peak_right, peak[1], 1e-5F * peak[1]);
      EXPECT_EQ(e.previous, any[0]);
      EXPECT_EQ(e.current, any[1]);
      EXPECT_EQ(e.next, any[2]);
    }
  }
}

// An impulse 64 frames before the newest frame is phase 0's sample: the bound is its size,
// on its channel, and the blocks named are those whose gains will scale its two parts.
TEST(ReconstructionEstimate, BoundsAnImpulseAndNamesTheBlocksItsPartsBelongTo) {
  struct Case {
    LimiterEntry impulse;    // (x left, x right, x left w, x right w)
    // Window frames below this index count as old. The impulse is at index 64, so 100 makes it old
    // and 10 makes it new.
    std::uint64_t old_frames;  // at the last write; the impulse sits 64 frames into the window
    float left, right;
    bool previous, current, next;
  };
  const Case cases[] = {
      {{2, 0, 0, 0}, 100, 2, 0, true, false, false},  // old, weight 0: the previous block's gain
      {{2, 0, 0, 0}, 10, 2, 0, false, true, false},   // new, weight 0: the current block's
      {{2, 0, 2, 0}, 100, 2, 0, false, true, false},  // old, weight 1: the block after it
      {{2, 0, 2, 0}, 10, 2, 0, false, false, true},   // new, weight 1: the next block's
      {{2, 0, 1, 0}, 10, 2, 0, false, true, true},    // half and half
      {{0, -3, 0, 0}, 100, 0, 3, true, false, false},  // the right channel, either sign
  };
  for (const Case& c : cases) {
    auto l = make({}, 48000.0F);
    (void)reconstruction_estimate(*l, c.impulse, 128);
    // These 63 silent frames and the one in the next call put 64 frames after the impulse, which
    // lands it on tap 64, where phase 0 has its 1.
    for (int i = 0; i < 63; ++i) (void)reconstruction_estimate(*l, {}, 128);
    const PeakEstimate e = reconstruction_estimate(*l, {}, c.old_frames);
    EXPECT_FLOAT_EQ(e.peak_left, c.left) << c.old_frames;
    EXPECT_FLOAT_EQ(e.peak_right, c.right) << c.old_frames;
    EXPECT_EQ(e.previous, c.previous) << c.impulse[2] << " " << c.old_frames;
    EXPECT_EQ(e.current, c.current) << c.impulse[2] << " " << c.old_frames;
    EXPECT_EQ(e.next, c.next) << c.impulse[2] << " " << c.old_frames;
  }
  // Once the impulse left the 129-frame window, the estimate is nothing, for no block.
  auto l = make({}, 48000.0F);
  (void)reconstruction_estimate(*l, {1, 1, 0, 0}, 128);
  PeakEstimate e;
  // It takes 129 silent writes to push the impulse out; after 128 it would still be the oldest
  // frame.
  for (std::size_t i = 0; i < kReconstructionTaps; ++i) e = reconstruction_estimate(*l, {}, 64);
  EXPECT_EQ(e.peak_left, 0.0F);
  EXPECT_EQ(e.peak_right, 0.0F);
  EXPECT_FALSE(e.previous || e.current || e.next);
}

TEST(TruePeakLimiter, LatencyIs384AndQuietSignalsPassBitForBit) {
  for (const float rate : {44100.0F, 48000.0F, 96000.0F, 192000.0F}) {
    SCOPED_TRACE(rate);
    auto l = make({}, rate);
    // Well under the -1 dBTP ceiling, with content near the top of the band.
    const std::size_t n = 6000;
    // The two sines reach at most 0.4 + 0.2 = 0.6, against a ceiling of about 0.89, so no gain
    // reduction is due and the output can equal the input bit for bit.
    std::vector<float> left = test_support::sine(n, 997.0, rate, 0.4);
    const std::vector<float> hi = test_support::sine(n, 0.31 * rate, rate, 0.2, 0.3);
    std::vector<float> right(n);
    for (std::size_t i = 0; i < n; ++i) {
      left[i] += hi[i];
      // The right channel is a scaled, inverted copy, so swapped channels would fail the
      // comparison.
      right[i] = -0.5F * left[i];
    }
    left[0] = 0.6F;  // an impulse at frame 0 marks the latency
    const Stereo out = run(*l, left, right);
    for (std::size_t i = 0; i < kLimiterLatency; ++i) {
      ASSERT_EQ(out.left[i], 0.0F);
      ASSERT_EQ(out.right[i], 0.0F);
    }
    for (std::size_t i = kLimiterLatency; i < n; ++i) {
      ASSERT_EQ(std::memcmp(&out.left[i], &left[i - kLimiterLatency], sizeof(float)), 0) << i;
      ASSERT_EQ(std::memcmp(&out.right[i], &right[i - kLimiterLatency], sizeof(float)), 0) << i;
    }
  }
}

TEST(TruePeakLimiter, SilenceStaysSilentAndLeavesEverySlotAtOne) {
  auto l = make({}, 48000.0F);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(limiter_tick(*l, 0.0F, 0.0F), std::make_pair(0.0F, 0.0F));
  }
  // Reads the stored gains directly, because silent output would look the same under any gain.
  for (const auto& slot : l->slots) {
    for (const float g : slot) EXPECT_EQ(g, 1.0F);
  }
}

TEST(TruePeakLimiter, SingleFullScaleSampleComesOutUnderTheCeiling) {
  auto l = make({}, 48000.0F);
  float peak = 0.0F;
  for (int i = 0; i < 2000; ++i) {
    const auto [a, b] = limiter_tick(*l, i == 10 ? 1.0F : 0.0F, 0.0F);
    // The sample sent at frame 10 is due at frame 394. The lower bound shows that it arrives there
    // and is only turned down, not lost.
    if (i == 10 + 384) {
      EXPECT_GT(a, 0.5F);
    }
    peak = std::max(peak, std::fabs(a));
    EXPECT_EQ(b, 0.0F);
  }
  // The limit is 0.8913 * 0.9808, about 0.874: the limiter aims below the nominal ceiling by this
  // factor, as the check of l->ceiling further down also expects.
  EXPECT_LE(peak, std::pow(10.0F, -1.0F / 20.0F) * 0.980785251F);
}

// Hard signals at +24 dB (faded in and out, see true_peak_32x): the 32-times oversampled
// output never passes the ceiling.
TEST(TruePeakLimiter, OversampledPeakNeverPassesTheCeilingOnHardSignals) {
  const float rate = 48000.0F;
  const std::size_t n = 3072;
  const double loud = std::pow(10.0, 24.0 / 20.0);
  struct Signal {
    std::string name;
    std::vector<float> left, right;
  };
  std::vector<Signal> battery;
  // Fractions of the sample rate just under one half. There the samples can miss the crests of the
  // wave, so sample values alone say little about the true peak.
  for (const double f : {0.45, 0.47, 0.49}) {
    for (const double phase : {0.0, 0.25 * std::numbers::pi, 0.5 * std::numbers::pi}) {
      battery.push_back({"sine " + std::to_string(f) + " phase " + std::to_string(phase),
                         test_support::sine(n, f * rate, rate, loud, phase),
                         test_support::sine(n, f * rate, rate, loud, phase + 1.0)});
    }
  }
  // Here the period counts the frames of one half cycle: 2 gives two low frames, then two high
  // ones.
  for (const int period : {2, 3, 8, 61}) {
    Signal s{"square " + std::to_string(period), std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i) {
      s.left[i] = (i / static_cast<std::size_t>(period)) % 2 ? static_cast<float>(loud) : static_cast<float>(-loud);
      s.right[i] = -s.left[i];
    }
    battery.push_back(std::move(s));
  }
  {
    test_support::Noise noise(7);
    Signal s{"clipped noise", std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i) {
      // Any noise value beyond 0.2 in size is clipped, so much of the signal jumps between -8 and
      // 8.
      s.left[i] = std::clamp(noise.next() * 40.0F, -8.0F, 8.0F);
      s.right[i] = std::clamp(noise.next() * 40.0F, -8.0F, 8.0F);
    }
    battery.push_back(std::move(s));
  }
  for (const int period : {1, 2, 37, 300}) {
    Signal s{"impulses " + std::to_string(period), std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; i += static_cast<std::size_t>(period)) {
      s.left[i] = static_cast<float>(loud);
      // The right impulse follows one frame later with the opposite sign. The modulo sends the one
      // after the last frame to frame 0 instead of past the end. Period 1 fills every frame and so
      // gives a constant level.
      s.right[(i + 1) % n] = static_cast<float>(-loud);
    }
    battery.push_back(std::move(s));
  }
  const double ceiling = std::pow(10.0, -1.0 / 20.0);
  for (const Signal& s : battery) {
    SCOPED_TRACE(s.name);
    auto l = make({}, rate);
    std::vector<float> left = s.left, right = s.right;
    test_support::fade_ends(left, 256);
    test_support::fade_ends(right, 256);
    left.resize(n + 1000, 0.0F);  // let the tail out
    right.resize(n + 1000, 0.0F);
    const Stereo out = run(*l, left, right);
    EXPECT_LE(test_support::true_peak_32x(out.left), ceiling);
    EXPECT_LE(test_support::true_peak_32x(out.right), ceiling);
  }
}

// Sends one frame of 3.0 into both channels and notes the left gain after the last frame of each
// block. Entry j is read after frame 128 * j + 127, and the result has blocks + 4 entries, which
// leaves room for the latency before the gain drops.
std::vector<float> block_gains_after_peak(LimiterSettings s, int blocks) {
  auto l = make(s, 48000.0F);
  std::vector<float> gains;
  for (int i = 0; i < 128 * (blocks + 4); ++i) {
    const float x = i == 0 ? 3.0F : 0.0F;
    limiter_tick(*l, x, x);
    if (i % 128 == 127) gains.push_back(l->previous_gain[0]);
  }
  return gains;
}

TEST(TruePeakLimiter, ReleaseClosesAFixedFractionOfTheGapPerBlock) {
  LimiterSettings s;
  // With no hold and no program release, the plain release is the only thing that shapes the
  // curve.
  s.hold_ms = 0.0F;
  s.program_release = 0.0F;
  s.release_ms = 75.0F;
  const std::vector<float> g = block_gains_after_peak(s, 40);
  std::size_t first = 0;
  while (first < g.size() && g[first] == 1.0F) ++first;
  ASSERT_LT(first + 20, g.size());
  EXPECT_LT(g[first], 0.3F);
  // A block lasts 128 / 48 = 2.667 ms, so each block keeps exp(-2.667 / 75), about 0.965, of the
  // distance to 1: a gap of 0.700 becomes 0.676.
  const double expected = std::exp(-(128000.0 / 48000.0) / 75.0);
  for (std::size_t i = first + 1; i < first + 20; ++i) {
    EXPECT_NEAR((1.0 - g[i]) / (1.0 - g[i - 1]), expected, 1e-4) << i;
  }
  // Hold keeps the gain for ceil(hold / block) blocks first.
  s.hold_ms = 10.0F;  // 3.75 blocks -> 4
  const std::vector<float> h = block_gains_after_peak(s, 20);
  std::size_t start = 0;
  while (h[start] == 1.0F) ++start;
  for (std::size_t i = start + 1; i <= start + 4; ++i) {
    EXPECT_EQ(h[i], h[start]) << i;
  }
  EXPECT_GT(h[start + 5], h[start]);
}

// A peak of 4.0 on the left needs a gain of about 0.874 / 4 = 0.22. With link 0 the silent right
// channel stays at 1, with link 1 it must follow the left one down.
TEST(TruePeakLimiter, TransientLinkSharesTheSmallerGain) {
  for (const float link : {0.0F, 1.0F}) {
    SCOPED_TRACE(link);
    LimiterSettings s;
    s.transient_link = link;
    auto l = make(s, 48000.0F);
    float smallest_right = 1.0F;
    for (int i = 0; i < 1200; ++i) {
      limiter_tick(*l, i == 5 ? 4.0F : 0.0F, 0.0F);
      // The smallest value is tracked on every frame, since the gain recovers before the loop
      // ends.
      smallest_right = std::min(smallest_right, l->previous_gain[1]);
    }
    if (link == 0.0F) {
      EXPECT_EQ(smallest_right, 1.0F);
    } else {
      EXPECT_LT(smallest_right, 0.3F);
    }
  }
}

TEST(TruePeakLimiter, TrimGlidesCeilingActsAtOnceAndResetKeepsSettings) {
  auto l = make({}, 48000.0F);
  LimiterSettings s;
  s.input_trim_db = -6.0F;
  s.ceiling_db = -3.0F;
  limiter_apply_settings(*l, s);
  EXPECT_FLOAT_EQ(l->ceiling, std::pow(10.0F, -3.0F / 20.0F) * 0.980785251F);
  EXPECT_EQ(l->trim, 1.0F);
  const float target = std::pow(10.0F, -6.0F / 20.0F);
  EXPECT_FLOAT_EQ(l->trim_target, target);
  // At 48000 Hz 288 frames are 6 ms, after which 1/e, about 0.37, of the way to the target is
  // left.
  for (int i = 0; i < 288; ++i) limiter_tick(*l, 0.0F, 0.0F);  // one time constant
  EXPECT_NEAR((l->trim - target) / (1.0F - target), std::exp(-1.0), 1e-3);
  for (int i = 0; i < 48000; ++i) limiter_tick(*l, 0.0F, 0.0F);
  // Exact equality: the glide has to land on its target, not just come close.
  EXPECT_EQ(l->trim, target);

  // Leaves a loud frame in the delay, which the 384 zeros after the reset show to be gone.
  limiter_tick(*l, 0.5F, 0.5F);
  limiter_reset(*l);
  EXPECT_EQ(l->counter, 0U);
  EXPECT_EQ(l->settings, sanitize_limiter_settings(s));
  for (int i = 0; i < 384; ++i) {
    ASSERT_EQ(limiter_tick(*l, 0.1F, 0.1F).first, 0.0F);
  }
  // The first 0.1 arrives on tick 385, scaled by the full trim: a glide restarted from 1 would
  // give another value.
  EXPECT_EQ(limiter_tick(*l, 0.0F, 0.0F).first, 0.1F * target);
}

TEST(TruePeakLimiter, SettingsSanitiseAndNodeOrder) {
  const LimiterSettings s = sanitize_limiter_settings(
      {std::nanf(""), 3.0F, 1.0F, 500.0F, -1.0F, INFINITY, 0.5F, 2.0F});
  EXPECT_EQ(s, (LimiterSettings{0.0F, 0.0F, 5.0F, 200.0F, 0.0F, 1.0F, 0.5F, 1.0F}));
  // The node order differs from the struct's: the sixth node value, 0.7, becomes the last field,
  // and the two after it move up one place.
  const double node[8] = {1, -2, 100, 5, 0.2, 0.7, 0.1, 0.3};
  EXPECT_EQ(limiter_settings_from_node(std::span<const double, 8>(node)),
            (LimiterSettings{1, -2, 100, 5, 0.2F, 0.1F, 0.3F, 0.7F}));
  // Non-finite input reads as silence.
  auto l = make({}, 48000.0F);
  // The loop runs 800 frames, well past the latency, so a NaN that got into the delay would have
  // come out.
  for (int i = 0; i < 800; ++i) {
    const auto [a, b] = limiter_tick(*l, NAN, INFINITY);
    ASSERT_EQ(a, 0.0F);
    ASSERT_EQ(b, 0.0F);
  }
}

}  // namespace
}  // namespace fx_core::true_peak_limiter_test
