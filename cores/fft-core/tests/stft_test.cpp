/*
 * Checks the short-time Fourier transform from its parts up to its loops: error texts, plan
 * geometry and window, analysis and synthesis of single frames, then the loops over a range, over
 * a whole signal and with per-frame gains. The transform tests build a plan, feed it seeded noise
 * or a constant, and compare the output with the input or the visited frames with a list worked
 * out separately. Hooks decide per frame whether it is processed and may change its bins in place.
 * RecordingHook logs those calls, which lets a test tell a refusal before the first frame from a
 * stop in the middle of a run.
 */
#include "fft-core/stft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <tuple>
#include <vector>

#include "test_signals.hpp"

namespace fft_core {
namespace {

// Meant for geometries the calling test needs to be valid; a refusal is reported with its n/hop.
// EXPECT is used because the ASSERT macros return without a value and so do not compile in a
// function that returns one.
StftPlan make_plan(std::size_t n, std::size_t hop) {
  auto plan = stft_plan_new(n, hop);
  EXPECT_TRUE(plan.has_value()) << n << "/" << hop;
  // The dereferenced plan is an object inside the expected, so without the move the return would
  // copy it.
  return std::move(*plan);
}

// Hook that records the centres it is asked about and processes every frame unchanged.
struct RecordingHook {
  // Centres in the order asked. Entries add up over all runs that share one recorder, so a single
  // check at the end can cover several calls.
  std::vector<std::size_t> decided;
  std::size_t processed = 0;
  // The answer given for each frame. It is read at call time, so a test may set it before or after
  // calling hook().
  FrameAction action = FrameAction::Process;

  // Both callbacks capture this, so the recorder must stay alive and in place until the run that
  // uses the hook has returned.
  FrameHook hook() {
    return FrameHook{[this](std::size_t c) -> std::expected<FrameAction, StftError> {
                       decided.push_back(c);
                       return action;
                     },
                     [this](std::size_t, std::span<Complex>) -> std::expected<void, StftError> {
                       ++processed;
                       return {};
                     }};
  }
};

TEST(StftErrorText, DisplayTexts) {
  EXPECT_EQ(StftError(StftErrorKind::InvalidGeometry).display(), "invalid STFT geometry");
  EXPECT_EQ(StftError(StftErrorKind::NonFiniteInput).display(),
            "STFT input contains a nonfinite value");
  EXPECT_EQ(StftError(StftErrorKind::Cancelled).display(), "STFT cancelled");
  EXPECT_EQ(StftError(StftErrorKind::Fft, "plan missing").display(), "FFT failed: plan missing");
  // The factory turns the error of the FFT layer into the same "FFT failed: " form, with that
  // error's own text as the detail.
  EXPECT_EQ(StftError::fft(FftError{FftErrorKind::PlanFailed, 8}).display(),
            "FFT failed: could not plan a transform of size 8");
}

// The accepted geometries are even frame sizes from 4 to 65536 with a hop from 1 to half the
// frame. The refused cases each step just over a limit: 5 is odd, 2 is too small, 65538 is even
// but too large, and hop 5 exceeds 8 / 2 = 4.
TEST(StftPlanNew, GeometryTable) {
  struct Case {
    std::size_t n;
    std::size_t hop;
    bool ok;
  };
  for (const Case c :
       {Case{4, 2, true}, Case{65536, 32768, true}, Case{8, 1, true}, Case{8, 4, true},
        Case{5, 1, false}, Case{2, 1, false}, Case{65538, 1, false}, Case{8, 0, false},
        Case{8, 5, false}, Case{0, 0, false}}) {
    // Adds the geometry to any failure message below, since the loop would otherwise hide which
    // case failed.
    SCOPED_TRACE(testing::Message() << c.n << "/" << c.hop);
    auto plan = stft_plan_new(c.n, c.hop);
    ASSERT_EQ(plan.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(plan->frame_size(), c.n);
      // A real signal needs only the bins from DC to Nyquist, for example 8 / 2 + 1 = 5 bins for a
      // frame of 8.
      EXPECT_EQ(plan->bins(), c.n / 2 + 1);
      EXPECT_EQ(plan->hop, c.hop);
      EXPECT_EQ(plan->forward->size(), c.n);
      EXPECT_EQ(plan->inverse->size(), c.n);
    } else {
      EXPECT_EQ(plan.error().kind, StftErrorKind::InvalidGeometry);
    }
  }
}

// Value w is sin(pi * w / 8). The window is periodic, not symmetric: it starts at 0, peaks at w =
// 4 and ends at sin(pi / 8) without a closing 0. The sines are taken in double and rounded once to
// float, and the comparison is bit for bit, so a window computed in float could fail.
TEST(StftPlanNew, PeriodicSineWindowOfEight) {
  const double pi = std::numbers::pi;
  const std::vector<float> want = {
      0.0f,
      static_cast<float>(std::sin(pi / 8)),
      static_cast<float>(std::sin(pi / 4)),
      static_cast<float>(std::sin(3 * pi / 8)),
      1.0f,
      static_cast<float>(std::sin(3 * pi / 8)),
      static_cast<float>(std::sin(pi / 4)),
      static_cast<float>(std::sin(pi / 8)),
  };
  EXPECT_TRUE(fft_core_test::same_bits(make_plan(8, 4).window, want));
}

// The DC bin of a frame over a signal of ones is the sum of the window values whose
// positions lie inside the signal: it pins the window index and the zero padding.
TEST(StftAnalyseFrame, WindowsTheFrameAndZeroPadsBothEnds) {
  const StftPlan plan = make_plan(8, 2);
  const std::vector<float> ones(10, 1.0f);
  StftForwardWorkspace ws = stft_forward_workspace(plan);
  // A frame centred at c covers the positions c - 4 to c + 3, and window value w falls on position
  // c - 4 + w. At centre 9 these are 5 to 12, of which 5 to 9 lie in the ten samples, which leaves
  // window values 0 to 4.
  auto dc_at = [&](std::size_t centre) {
    auto bins = stft_analyse_frame(ws, ones, centre);
    EXPECT_TRUE(bins.has_value());
    return (*bins)[0].real();
  };
  auto window_sum = [&](std::size_t from, std::size_t to) {
    float s = 0.0f;
    for (std::size_t w = from; w < to; ++w) s += plan.window[w];
    return s;
  };
  EXPECT_NEAR(dc_at(0), window_sum(4, 8), 1e-6f);                   // positions 0..3 only
  EXPECT_NEAR(dc_at(4), window_sum(0, 8), 1e-6f);                   // whole frame inside
  EXPECT_NEAR(dc_at(9), window_sum(0, 5), 1e-6f);                   // positions 5..9 only
  EXPECT_NEAR(dc_at(12), window_sum(0, 2), 1e-6f);                  // positions 8 and 9 only
  EXPECT_EQ(dc_at(14), 0.0f);                                       // frame starts at the end
  // Adding half a frame to this centre would wrap round to a small position and wrongly pick up
  // samples from the start.
  EXPECT_EQ(dc_at(std::numeric_limits<std::size_t>::max()), 0.0f);  // no overflow
}

// A refused spectrum must leave the accumulators untouched. Two workspaces take the same good
// frame, one of them also takes three bad calls, and the normalised results must then agree bit
// for bit.
TEST(StftSynthesiseFrame, NonFiniteOrWrongSizedSpectrumAddsNothing) {
  const StftPlan plan = make_plan(16, 4);
  const std::vector<float> x = fft_core_test::noise(32, 5);
  StftForwardWorkspace fw = stft_forward_workspace(plan);
  const std::span<const Complex> analysed = *stft_analyse_frame(fw, x, 8);
  // An owned copy of the analysed spectrum, from which a damaged version is made while the good
  // one stays available.
  const std::vector<Complex> bins(analysed.begin(), analysed.end());
  std::vector<Complex> bad = bins;
  bad[3] = Complex(0.0f, std::numeric_limits<float>::infinity());

  // The output range 0..16 is exactly the span of the single frame of 16 centred at 8.
  StftInverseWorkspace clean = stft_inverse_workspace(plan, 0, 16);
  ASSERT_TRUE(stft_synthesise_frame(clean, 8, bins).has_value());
  StftInverseWorkspace dirty = stft_inverse_workspace(plan, 0, 16);
  ASSERT_TRUE(stft_synthesise_frame(dirty, 8, bins).has_value());
  EXPECT_EQ(stft_synthesise_frame(dirty, 8, bad).error().kind, StftErrorKind::NonFiniteInput);
  // The infinity sat in an imaginary part and this NaN sits in a real part, so both components and
  // both kinds of nonfinite value are covered.
  bad[3] = Complex(std::numeric_limits<float>::quiet_NaN(), 0.0f);
  EXPECT_EQ(stft_synthesise_frame(dirty, 8, bad).error().kind, StftErrorKind::NonFiniteInput);
  // A frame of 16 has 9 bins, so 8 is one too few. All the values are finite, which leaves the
  // size as the only reason to refuse.
  EXPECT_EQ(stft_synthesise_frame(dirty, 8, std::span(bins).first(8)).error().kind,
            StftErrorKind::InvalidGeometry);
  // Slot 0 (position 0) gets no frame here, so both hold the same 0/0 there.
  EXPECT_TRUE(
      fft_core_test::same_bits(stft_normalise(std::move(dirty)), stft_normalise(std::move(clean))));
}

// Unchanged spectra reproduce the input at the start, the end and inside the signal.
// Tolerances are absolute for a unit-amplitude signal. At hop 1 every sample sums 512
// frames in the 32-bit accumulators, whose rounding alone reaches about 1.3e-6; larger hops
// stay below 4e-7.
struct RoundTripCase {
  // With frames of 512, a sample away from the signal's ends lies under 512 / hop frames: 512, 4
  // or 2 for the hops used below.
  std::size_t hop;
  float tolerance;
};

class StftRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(StftRoundTrip, UnchangedSpectraReturnTheInputRange) {
  const std::size_t hop = GetParam().hop;
  const float tolerance = GetParam().tolerance;
  const StftPlan plan = make_plan(512, hop);
  // The last sample, 3000, is not a multiple of 128 or 256, so the final frame is centred past the
  // end. At hop 128 it is frame 24 at centre 3072, and the samples after its predecessor's centre
  // still need it.
  const std::size_t n = 3001;
  const std::vector<float> x = fft_core_test::noise(n, 42);
  // The ranges are the start, the end, a stretch inside, a single sample and the whole signal.
  // Only the range is returned, so output index 0 stands for position a.
  for (const auto& [a, b] : std::vector<std::pair<std::size_t, std::size_t>>{
           {0, 700}, {n - 700, n}, {1500, 2100}, {1234, 1235}, {0, n}}) {
    SCOPED_TRACE(testing::Message() << "range " << a << ".." << b);
    RecordingHook rec;
    auto out = fft_stft_process(plan, x, a, b, {}, rec.hook());
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), b - a);
    EXPECT_LE(fft_core_test::max_abs_diff(*out, std::span(x).subspan(a, b - a)), tolerance);
    // The recorder answers Process each time, so each centre asked about must also reach the
    // second callback.
    EXPECT_EQ(rec.processed, rec.decided.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Hops, StftRoundTrip,
                         testing::Values(RoundTripCase{1, 2e-6f}, RoundTripCase{128, 1e-6f},
                                         RoundTripCase{256, 1e-6f}),
                         [](const testing::TestParamInfo<RoundTripCase>& param_info) {
                           // Test names may hold only letters, digits and underscores, hence
                           // "hop128" with no separator.
                           return "hop" + std::to_string(param_info.param.hop);
                         });

TEST(StftProcess, EmptyHookProcessesEveryFrameUnchanged) {
  const StftPlan plan = make_plan(64, 16);
  const std::vector<float> x = fft_core_test::noise(500, 1);
  // Both callbacks and the stop function are left empty. An empty decide callback counts as
  // Process, and an empty process callback leaves the bins as analysed.
  auto out = fft_stft_process(plan, x, 100, 400, {}, {});
  ASSERT_TRUE(out.has_value());
  EXPECT_LE(fft_core_test::max_abs_diff(*out, std::span(x).subspan(100, 300)), 1e-6f);
}

TEST(StftProcess, SkippingEveryFrameGivesZerosWithoutATransform) {
  const StftPlan plan = make_plan(512, 128);
  const std::vector<float> x = fft_core_test::noise(2000, 2);
  RecordingHook rec;
  rec.action = FrameAction::Skip;
  auto out = fft_stft_process(plan, x, 0, 2000, {}, rec.hook());
  ASSERT_TRUE(out.has_value());
  // Exact equality, not a tolerance: with no frame adding anything, the sums stay at zero and
  // dividing them by the weights must give zero.
  EXPECT_EQ(*out, std::vector<float>(2000, 0.0f));
  EXPECT_FALSE(rec.decided.empty());
  // The skip answer must keep the second callback from being called, although the frames were
  // asked about.
  EXPECT_EQ(rec.processed, 0u);
}

// A skipped frame must weigh exactly like a processed frame whose spectrum became zero.
TEST(StftProcess, SkippedFrameCountsAsAZeroChange) {
  const StftPlan plan = make_plan(64, 16);
  const std::vector<float> x = fft_core_test::noise(400, 3);
  // Picks every second frame by its index: centre 48 is frame 48 / 16 = 3 and is dropped, centre
  // 32 is frame 2 and is kept.
  auto odd = [&](std::size_t c) { return (c / plan.hop) % 2 == 1; };
  FrameHook skip_odd{[&](std::size_t c) -> std::expected<FrameAction, StftError> {
                       return odd(c) ? FrameAction::Skip : FrameAction::Process;
                     },
                     {}};
  FrameHook zero_odd{{},
                     [&](std::size_t c, std::span<Complex> bins) -> std::expected<void, StftError> {
                       if (odd(c)) std::fill(bins.begin(), bins.end(), Complex(0.0f, 0.0f));
                       return {};
                     }};
  auto skipped = fft_stft_process(plan, x, 30, 370, {}, skip_odd);
  auto zeroed = fft_stft_process(plan, x, 30, 370, {}, zero_odd);
  ASSERT_TRUE(skipped.has_value());
  ASSERT_TRUE(zeroed.has_value());
  // One run never adds the odd frames, the other adds their zero spectra; equal bits mean that
  // both divide by the same weights.
  EXPECT_TRUE(fft_core_test::same_bits(*skipped, *zeroed));
  // Guards against both runs being wrong in the same way. If the dropped frames were left out of
  // the weights, the even frames alone, still overlapping by half, would rebuild the input and
  // this difference would be near zero.
  EXPECT_GT(fft_core_test::max_abs_diff(*skipped, std::span(x).subspan(30, 340)), 0.1f);
}

TEST(StftProcess, ChangedSpectraReachTheOutput) {
  const StftPlan plan = make_plan(128, 32);
  const std::vector<float> x = fft_core_test::noise(1000, 4);
  FrameHook twice{{}, [](std::size_t, std::span<Complex> bins) -> std::expected<void, StftError> {
                    for (Complex& b : bins) b *= 2.0f;
                    return {};
                  }};
  auto out = fft_stft_process(plan, x, 0, 1000, {}, twice);
  ASSERT_TRUE(out.has_value());
  std::vector<float> want(x);
  for (float& v : want) v *= 2.0f;
  // The transform is linear, so doubling each bin doubles each sample. The tolerance is twice that
  // of the unchanged case because the amplitude is doubled too.
  EXPECT_LE(fft_core_test::max_abs_diff(*out, want), 2e-6f);
}

TEST(StftProcess, HookErrorsEndTheRun) {
  const StftPlan plan = make_plan(32, 8);
  const std::vector<float> x = fft_core_test::noise(200, 5);
  // Carries a text of its own, so comparing whole errors shows that the hook's error comes back
  // unchanged, not replaced by a general one.
  const StftError custom(StftErrorKind::Fft, "client failure");
  std::size_t asked = 0;
  FrameHook fail_decide{
      [&](std::size_t) -> std::expected<FrameAction, StftError> {
        // The first branch is wrapped in the full expected type because an unexpected and a
        // FrameAction have no common type for the conditional operator.
        return ++asked == 3 ? std::expected<FrameAction, StftError>(std::unexpected(custom))
                            : FrameAction::Process;
      },
      {}};
  EXPECT_EQ(fft_stft_process(plan, x, 0, 200, {}, fail_decide).error(), custom);
  // No further frame is asked about once the third answer was an error.
  EXPECT_EQ(asked, 3u);

  FrameHook fail_process{{},
                         [&](std::size_t, std::span<Complex>) -> std::expected<void, StftError> {
                           return std::unexpected(custom);
                         }};
  EXPECT_EQ(fft_stft_process(plan, x, 0, 200, {}, fail_process).error(), custom);

  // The input is finite here and the hook itself brings in the NaN, so the bins must be checked
  // again after the process callback.
  FrameHook nan_process{{},
                        [](std::size_t, std::span<Complex> bins) -> std::expected<void, StftError> {
                          bins[1] = Complex(std::nanf(""), 0.0f);
                          return {};
                        }};
  EXPECT_EQ(fft_stft_process(plan, x, 0, 200, {}, nan_process).error().kind,
            StftErrorKind::NonFiniteInput);
}

TEST(StftProcess, StopAtTheThirdFrameCancelsAfterTwoFrames) {
  const StftPlan plan = make_plan(64, 16);
  const std::vector<float> x = fft_core_test::noise(1000, 6);
  std::size_t checks = 0;
  RecordingHook rec;
  auto out = fft_stft_process(
      plan, x, 0, 1000, [&] { return ++checks == 3; }, rec.hook());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, StftErrorKind::Cancelled);
  EXPECT_EQ(out.error().display(), "STFT cancelled");
  EXPECT_EQ(rec.decided.size(), 2u);
  EXPECT_EQ(rec.processed, 2u);
}

TEST(StftProcess, RangeAndInputChecks) {
  const StftPlan plan = make_plan(16, 4);
  const std::vector<float> empty;
  RecordingHook rec;
  // An empty range is valid, even on an empty signal, and gives an empty result without visiting a
  // frame.
  auto none = fft_stft_process(plan, empty, 0, 0, {}, rec.hook());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  std::vector<float> x = fft_core_test::noise(50, 7);
  auto point = fft_stft_process(plan, x, 20, 20, {}, rec.hook());
  ASSERT_TRUE(point.has_value());
  EXPECT_TRUE(point->empty());
  EXPECT_TRUE(rec.decided.empty());

  // The end may equal the length, 50, but not pass it. The next two calls cover a reversed range
  // and a range on an empty signal.
  EXPECT_EQ(fft_stft_process(plan, x, 0, 51, {}, rec.hook()).error().kind,
            StftErrorKind::InvalidGeometry);
  EXPECT_EQ(fft_stft_process(plan, x, 30, 29, {}, rec.hook()).error().kind,
            StftErrorKind::InvalidGeometry);
  EXPECT_EQ(fft_stft_process(plan, empty, 0, 1, {}, rec.hook()).error().kind,
            StftErrorKind::InvalidGeometry);

  // The whole signal is scanned, not only the range, and before any frame.
  x[45] = std::nanf("");
  EXPECT_EQ(fft_stft_process(plan, x, 0, 10, {}, rec.hook()).error().kind,
            StftErrorKind::NonFiniteInput);
  // An empty range does not skip the scan, so the NaN at 45 is still reported.
  EXPECT_EQ(fft_stft_process(plan, x, 3, 3, {}, rec.hook()).error().kind,
            StftErrorKind::NonFiniteInput);
  x[45] = -std::numeric_limits<float>::infinity();
  EXPECT_EQ(fft_stft_process(plan, x, 0, 10, {}, rec.hook()).error().kind,
            StftErrorKind::NonFiniteInput);
  // One recorder served all the calls above, so this single check shows that none of them reached
  // a frame.
  EXPECT_TRUE(rec.decided.empty());
}

// The range loop must visit exactly the frames whose span meets [a, b), and none past the
// first frame whose centre reaches the last sample. Checked against a brute-force scan.
TEST(StftProcess, VisitsExactlyTheFramesOverlappingTheRange) {
  // The fixed seed makes the trials the same on each run, so a reported failure can be repeated.
  std::mt19937 rng(99);
  // Hops 3, 5 and 7 do not divide their frame size, so the overlap is uneven and rounding mistakes
  // in the first or last frame would show.
  const std::vector<std::pair<std::size_t, std::size_t>> geometries = {
      {4, 1}, {4, 2}, {8, 3}, {8, 4}, {16, 5}, {16, 8}, {32, 7}};
  for (const auto& [n_frame, hop] : geometries) {
    const StftPlan plan = make_plan(n_frame, hop);
    const long half = static_cast<long>(n_frame / 2);
    for (int trial = 0; trial < 60; ++trial) {
      const std::size_t n = 1 + rng() % 60;
      std::size_t a = rng() % (n + 1);
      std::size_t b = rng() % (n + 1);
      if (a > b) std::swap(a, b);
      // Empty ranges visit no frame at all, which the scan below does not model.
      if (a == b) continue;
      // This is (n - 1) / hop rounded up: the first frame whose centre reaches the last sample.
      // With hop 3, n = 7 gives 8 / 3 = 2 (centre 6) and n = 8 gives 9 / 3 = 3 (centre 9).
      const std::size_t last = (n - 1 + hop - 1) / hop;
      std::vector<std::size_t> want;
      for (std::size_t k = 0; k <= last; ++k) {
        const long c = static_cast<long>(k * hop);
        // Frame positions run from c - half to c + half - 1 and range positions from a to b - 1,
        // and they meet when each starts no later than the other ends. Signed values are needed
        // because the first frames start below zero: centre 0 with a frame of 8 starts at -4.
        if (c - half <= static_cast<long>(b) - 1 && c + half - 1 >= static_cast<long>(a)) {
          want.push_back(k * hop);
        }
      }
      RecordingHook rec;
      const std::vector<float> x(n, 0.5f);
      auto out = fft_stft_process(plan, x, a, b, {}, rec.hook());
      ASSERT_TRUE(out.has_value());
      // Comparing the lists also fixes the order of the visits and rules out a frame visited
      // twice.
      EXPECT_EQ(rec.decided, want)
          << "N " << n_frame << " hop " << hop << " n " << n << " range " << a << ".." << b;
      // Every covered position got energy: the constant comes back.
      EXPECT_LE(fft_core_test::max_abs_diff(*out, std::vector<float>(b - a, 0.5f)), 1e-6f);
    }
  }
}

TEST(StftFrames, WholeSignalLoopsVisitFramesUpToTheLastSample) {
  const std::size_t hop = 3;
  const StftPlan plan = make_plan(8, hop);
  // The lengths 1, 6, 7 and 8 lie around a frame centre. With 7 samples the last one sits exactly
  // on centre 6, so frames 0 to 2 suffice; an eighth sample brings in frame 3.
  for (const auto& [n, want] : std::vector<std::pair<std::size_t, std::vector<std::size_t>>>{
           {1, {0}}, {2 * hop + 1, {0, 1, 2}}, {2 * hop, {0, 1, 2}}, {2 * hop + 2, {0, 1, 2, 3}}}) {
    SCOPED_TRACE(n);
    const std::vector<float> x = fft_core_test::noise(n, 8);
    std::vector<std::size_t> seen;
    auto each = stft_for_each_frame(
        plan, x,
        [&](std::size_t k, std::span<const Complex> bins) -> std::expected<void, StftError> {
          EXPECT_EQ(bins.size(), plan.bins());
          seen.push_back(k);
          return {};
        });
    ASSERT_TRUE(each.has_value());
    EXPECT_EQ(seen, want);

    // The gain loop needs one entry per frame, and no more.
    const std::vector<std::vector<float>> ones(want.size(), std::vector<float>(plan.bins(), 1.0f));
    EXPECT_TRUE(stft_apply_frame_gains(plan, x, ones, hop).has_value());
    // One entry short is refused. For n = 1 that means no entries at all.
    EXPECT_EQ(
        stft_apply_frame_gains(plan, x, std::span(ones).first(want.size() - 1), hop).error().kind,
        StftErrorKind::InvalidGeometry);

    RecordingHook rec;
    ASSERT_TRUE(fft_stft_process(plan, x, 0, n, {}, rec.hook()).has_value());
    std::vector<std::size_t> centres;
    // The whole-signal loop hands out frame indices and the hook gets centres, so the indices are
    // scaled by the hop before comparing.
    for (std::size_t k : want) centres.push_back(k * hop);
    EXPECT_EQ(rec.decided, centres);
  }
}

TEST(StftForEachFrame, BinsMatchTheAnalysedFrames) {
  const StftPlan plan = make_plan(32, 8);
  const std::vector<float> x = fft_core_test::noise(100, 9);
  StftForwardWorkspace ws = stft_forward_workspace(plan);
  std::size_t calls = 0;
  auto each = stft_for_each_frame(
      plan, x, [&](std::size_t k, std::span<const Complex> bins) -> std::expected<void, StftError> {
        auto direct = stft_analyse_frame(ws, x, k * plan.hop);
        // Exact equality, since both routes must do the same arithmetic on the same samples.
        EXPECT_TRUE(std::equal(bins.begin(), bins.end(), direct->begin(), direct->end())) << k;
        ++calls;
        return {};
      });
  ASSERT_TRUE(each.has_value());
  EXPECT_EQ(calls, 14u);  // frames 0 to ceil(99 / 8) = 13
}

TEST(StftForEachFrame, EmptyNonFiniteAndConsumerFailure) {
  const StftPlan plan = make_plan(16, 4);
  std::size_t calls = 0;
  FrameConsumer count = [&](std::size_t,
                            std::span<const Complex>) -> std::expected<void, StftError> {
    ++calls;
    return {};
  };
  // An empty signal is a success without a single call, not an error.
  EXPECT_TRUE(stft_for_each_frame(plan, std::vector<float>{}, count).has_value());
  std::vector<float> x = fft_core_test::noise(40, 10);
  // The bad value is the very last sample, so a count of zero shows that the whole signal is
  // scanned before the first frame is handed out.
  x[39] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(stft_for_each_frame(plan, x, count).error().kind, StftErrorKind::NonFiniteInput);
  EXPECT_EQ(calls, 0u);

  x[39] = 0.0f;
  auto fail = stft_for_each_frame(
      plan, x, [&](std::size_t k, std::span<const Complex>) -> std::expected<void, StftError> {
        ++calls;
        if (k == 2) return std::unexpected(StftError(StftErrorKind::Cancelled));
        return {};
      });
  EXPECT_EQ(fail.error().kind, StftErrorKind::Cancelled);
  // Frames 0, 1 and 2 were delivered; the failure at frame 2 ends the loop and its error is passed
  // on.
  EXPECT_EQ(calls, 3u);
}

TEST(StftApplyFrameGains, OnesZerosAndChecks) {
  const StftPlan plan = make_plan(64, 16);
  const std::size_t n = 500;
  const std::vector<float> x = fft_core_test::noise(n, 12);
  // The last frame's index is 499 / 16 rounded up, 32, so there are 33 frames counting frame 0.
  const std::size_t frames = (n - 1 + plan.hop - 1) / plan.hop + 1;

  const std::vector<std::vector<float>> ones(frames, std::vector<float>(plan.bins(), 1.0f));
  auto same = stft_apply_frame_gains(plan, x, ones, plan.hop);
  ASSERT_TRUE(same.has_value());
  ASSERT_EQ(same->size(), n);
  EXPECT_LE(fft_core_test::max_abs_diff(*same, x), 1e-6f);

  const std::vector<std::vector<float>> zeros(frames, std::vector<float>(plan.bins(), 0.0f));
  auto silent = stft_apply_frame_gains(plan, x, zeros, plan.hop);
  ASSERT_TRUE(silent.has_value());
  EXPECT_EQ(*silent, std::vector<float>(n, 0.0f));

  // Arrays shorter than F leave the bins past their end alone; empty ones keep everything.
  const std::vector<std::vector<float>> empties(frames);
  auto kept = stft_apply_frame_gains(plan, x, empties, plan.hop);
  ASSERT_TRUE(kept.has_value());
  EXPECT_LE(fft_core_test::max_abs_diff(*kept, x), 1e-6f);

  // A step of twice the hop makes frames share entries, so half as many suffice.
  EXPECT_TRUE(stft_apply_frame_gains(plan, x, std::span(ones).first((frames + 1) / 2), 2 * plan.hop)
                  .has_value());
  // A step of zero has no entry to map a centre to, so it is refused even with enough gains.
  EXPECT_EQ(stft_apply_frame_gains(plan, x, ones, 0).error().kind, StftErrorKind::InvalidGeometry);
  EXPECT_EQ(
      stft_apply_frame_gains(plan, x, std::span(ones).first(frames - 1), plan.hop).error().kind,
      StftErrorKind::InvalidGeometry);

  auto nan_gain = ones;
  nan_gain[3][5] = std::nanf("");
  EXPECT_EQ(stft_apply_frame_gains(plan, x, nan_gain, plan.hop).error().kind,
            StftErrorKind::NonFiniteInput);
  std::vector<float> bad = x;
  bad[0] = std::nanf("");
  EXPECT_EQ(stft_apply_frame_gains(plan, bad, ones, plan.hop).error().kind,
            StftErrorKind::NonFiniteInput);
  // An empty signal has no frames and so needs no gains.
  auto empty = stft_apply_frame_gains(plan, std::vector<float>{}, {}, plan.hop);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace fft_core
