// YIN pitch estimator: the pitch of one window of samples (de Cheveigné and Kawahara).
//
// For a window of W samples and lags tau = 0 .. W/2 - 1 (L = W/2 lags):
// 1. A window whose squared samples sum to less than the power threshold has no pitch.
// 2. The squared-difference function d(tau) compares the window with itself tau samples
//    apart over both halves: the first L samples against the L samples tau later, plus
//    the last L samples against the L samples tau earlier. d(0) = 0. Summing both halves
//    centres the estimate on the window's centre; the first half alone describes an
//    instant up to W/4 earlier (16 ms at W = 1024), which would put a moving pitch late.
// 3. Cumulative-mean normalisation d'(tau) = d(tau) x tau / (d(1) + ... + d(tau)), 1 at
//    lag 0; the first stretch of lags with d' below 1 - clarity threshold is found and
//    its deepest lag taken (the first one on a tie). No stretch, or one that reaches the
//    last lag: no pitch. Sub-multiple check: the deepest d' within a quarter of the lag
//    around each multiple of it (twice the lag, and further multiples up to the lowest
//    frequency given) is found; while one of those is more than 0.1 below d' at the lag,
//    the first multiple within 0.1 of the deepest is taken instead, or the shortest lag
//    dividing it (longer than the old one) whose dip is within 0.1 of it. A formant on
//    harmonic k dips d' at 1/k of the period; a true period's dips at its multiples are
//    about as deep as its own.
// 4. The lag is refined by a parabola through d at it and its two neighbours (d rather
//    than d', whose slope would bias the vertex); the pitch is sample rate / refined lag,
//    the clarity 1 - d' at the chosen lag.
//
// d is computed either as a direct sum (64-bit accumulators) or through the real FFT:
// d(tau) = e(tau) - 2 r(tau), where r, the two halves' cross-correlations with the window,
// comes from the halves' spectra (each half zero-padded to W) and one inverse transform of
// size W, and e, the matching energies, from running sums. Both agree to rounding. The
// FFT is 15 to 100 times faster for every W the detector uses (512 up); the direct sum
// serves the sizes the FFT does not plan (odd, below 4, above 65536).
//
// Threads: an estimator owns its buffers; use one per thread. Calls never allocate after
// construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace pitch_core {

enum class YinDifferenceMethod : std::uint8_t { Direct, Fft };

struct YinEstimate {
  float frequency_hz = 0.0f;
  float clarity = 0.0f;  // 1 - d' at the chosen lag, 0..=1
};

class YinEstimator {
 public:
  // An estimator for windows of `window_length` samples using the FFT where it can
  // (even lengths 4..=65536) and the direct sum otherwise.
  explicit YinEstimator(std::size_t window_length);
  // The same with the difference method forced; Fft falls back to Direct where no
  // transform of that size can be planned (see `method()`).
  YinEstimator(std::size_t window_length, YinDifferenceMethod method);
  ~YinEstimator();
  YinEstimator(YinEstimator&&) noexcept;
  YinEstimator& operator=(YinEstimator&&) noexcept;
  YinEstimator(const YinEstimator&) = delete;
  YinEstimator& operator=(const YinEstimator&) = delete;

  std::size_t window_length() const noexcept;
  // The method actually in use.
  YinDifferenceMethod method() const noexcept;

  // d(tau) for tau = 0 .. W/2 - 1 (empty for W below 2, or a window of another length).
  // The span views the estimator's buffer until the next call.
  std::span<const float> difference(std::span<const float> window);

  // The window's pitch at `sample_rate` Hz, or nothing (steps 1 to 4 above). Nothing as
  // well for W below 2, a window of another length or a sample rate of 0. `lowest_hz`
  // bounds the multiples the sub-multiple check looks at beyond twice the lag (0: as far
  // as the window reaches).
  std::optional<YinEstimate> estimate(std::span<const float> window, std::uint32_t sample_rate,
                                      float power_threshold, float clarity_threshold,
                                      float lowest_hz = 0.0f);

  // The same for a window cut from one longer signal at its sample `start` (places beyond
  // the signal count as zeros of it). A window whose first half is the second half of one
  // of the last 8 windows so given reuses that half's transform: windows W/2 apart share a
  // half, so with W = 1024 and a hop of 256 every window after the second saves one of its
  // three transforms. Results are identical to `estimate`. Call `forget_signal()` before
  // windows of another signal.
  std::optional<YinEstimate> estimate_in_signal(std::span<const float> window,
                                                std::int64_t start, std::uint32_t sample_rate,
                                                float power_threshold, float clarity_threshold,
                                                float lowest_hz = 0.0f);
  void forget_signal() noexcept;

 private:
  std::optional<YinEstimate> estimate_at(std::span<const float> window,
                                         std::optional<std::int64_t> start,
                                         std::uint32_t sample_rate, float power_threshold,
                                         float clarity_threshold, float lowest_hz);

  struct State;
  std::unique_ptr<State> state_;
};

struct YinEstimatorSettings {
  float min_hz = 0.0f;
  float max_hz = 0.0f;
  float power_threshold = 0.0f;    // sum of the window's squared samples
  float clarity_threshold = 0.0f;  // d' must fall below 1 - this
};

// The window's pitch in Hz, kept only when min_hz <= pitch <= max_hz. `state` holds the
// estimator between calls: it is made when empty or built for another window length.
// Nothing when the window is shorter than 2 samples or the sample rate is 0. With
// `signal_start` the window is one cut from a longer signal at that sample
// (YinEstimator::estimate_in_signal); the answer is the same either way.
std::optional<float> estimate_window_pitch(std::optional<YinEstimator>& state,
                                           std::span<const float> window,
                                           std::uint32_t sample_rate,
                                           const YinEstimatorSettings& settings,
                                           std::optional<std::int64_t> signal_start = std::nullopt);

}  // namespace pitch_core
