/*
 * Cuts a signal into overlapping windowed frames, lets a callback or a gain table act on their
 * bins, and rebuilds the signal by overlap-add. The loops check the whole signal before the first
 * frame; two of them then analyse, change and synthesise frame by frame, while stft_for_each_frame
 * stops at analysis. frame_span does the clipping for both directions, so they agree on which
 * window entry belongs to a position. Every frame that overlaps the output range has to be
 * synthesised or added as skipped before stft_normalise divides by the energy.
 */
#include "fft-core/stft.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "pcm-core/numeric.hpp"

namespace fft_core {

namespace {

// Rounds up without forming x + d - 1, which could wrap for a large x: ceil_div(7, 4) = 1 + 1 = 2.
std::size_t ceil_div(std::size_t x, std::size_t d) noexcept { return x / d + (x % d != 0); }

// True for an empty signal. The loops rely on this check because one NaN would spread to every bin
// of each frame that covers it with a nonzero weight.
bool all_finite(std::span<const float> signal) noexcept {
  return std::all_of(signal.begin(), signal.end(), [](float x) { return std::isfinite(x); });
}

// Positions [first, last) of the frame centred at c that fall inside [lo, hi), and the
// window index of `first`.
struct FrameSpan {
  std::size_t first;
  std::size_t last;
  std::size_t window_first;
};

// With c = 2, half = 4 and the range [0, 5), start is clamped to 0, last is min(6, 5) = 5 and
// window_first is 0 + 4 - 2 = 2, so the five samples use window entries 2 to 6.
FrameSpan frame_span(std::size_t c, std::size_t half, std::size_t lo, std::size_t hi) noexcept {
  const std::size_t start = c >= half ? c - half : 0;  // c - N/2 clamped at 0
  const std::size_t first = std::max(start, lo);
  const std::size_t last = std::min(pcm_core::saturating_add(c, half), hi);
  // A frame wholly outside the range gives an empty span, and the callers' loops then do nothing.
  if (first >= last) return {first, first, 0};
  // Window index first - c + N/2, computed without going below zero.
  const std::size_t window_first = first + half - c;
  return {first, last, window_first};
}

// Index of the last frame of a whole-signal loop over n >= 1 samples.
std::size_t last_frame(std::size_t n, std::size_t hop) noexcept { return ceil_div(n - 1, hop); }

}  // namespace

std::string StftError::display() const {
  switch (kind) {
    case StftErrorKind::InvalidGeometry:
      return "invalid STFT geometry";
    case StftErrorKind::NonFiniteInput:
      return "STFT input contains a nonfinite value";
    case StftErrorKind::Cancelled:
      return "STFT cancelled";
    case StftErrorKind::Fft:
      return "FFT failed: " + fft_text;
  }
  return "invalid STFT geometry";
}

std::expected<StftPlan, StftError> stft_plan_new(std::size_t frame_size, std::size_t hop) {
  // The upper limit on the hop keeps the energy above zero. window[0] is 0, but at a hop of N/2
  // the first position of a frame is the centre of the frame before it, where the window is 1.
  if (frame_size % 2 != 0 || frame_size < kMinEvenFftSize || frame_size > kMaxEvenFftSize ||
      hop < 1 || hop > frame_size / 2) {
    return std::unexpected(StftError(StftErrorKind::InvalidGeometry));
  }
  StftPlan plan;
  plan.window.resize(frame_size);
  const double n = static_cast<double>(frame_size);
  for (std::size_t i = 0; i < frame_size; ++i) {
    // Dividing by N, not N - 1, makes the window periodic, so squared entries N/2 apart add up to
    // 1. For N = 4 the entries are 0, 0.707, 1 and 0.707.
    plan.window[i] = static_cast<float>(std::sin((static_cast<double>(i) * std::numbers::pi) / n));
  }
  // Both transforms come from the process-wide cache, so a further plan of the same size shares
  // them and computes only its own window.
  auto forward = plan_forward_fft(frame_size);
  if (!forward) return std::unexpected(StftError::fft(forward.error()));
  auto inverse = plan_inverse_fft(frame_size);
  if (!inverse) return std::unexpected(StftError::fft(inverse.error()));
  plan.forward = std::move(*forward);
  plan.inverse = std::move(*inverse);
  plan.hop = hop;
  return plan;
}

StftForwardWorkspace::StftForwardWorkspace(const StftPlan& plan)
    : plan_(&plan),
      time_(plan.frame_size()),
      spectrum_(plan.bins()),
      scratch_(plan.forward->make_scratch()) {}

StftForwardWorkspace stft_forward_workspace(const StftPlan& plan) {
  return StftForwardWorkspace(plan);
}

std::expected<std::span<Complex>, StftError> stft_analyse_frame(StftForwardWorkspace& workspace,
                                                                std::span<const float> signal,
                                                                std::size_t centre) noexcept {
  const StftPlan& plan = *workspace.plan_;
  const std::size_t half = plan.frame_size() / 2;
  // The buffer still holds the previous frame, and the loop below writes only positions inside the
  // signal. Without the clear, frames at either end would pick up old samples.
  std::fill(workspace.time_.begin(), workspace.time_.end(), 0.0f);
  const FrameSpan s = frame_span(centre, half, 0, signal.size());
  for (std::size_t i = s.first, w = s.window_first; i < s.last; ++i, ++w) {
    workspace.time_[w] = signal[i] * plan.window[w];
  }
  auto ran = plan.forward->run(workspace.time_, workspace.spectrum_, workspace.scratch_);
  if (!ran) return std::unexpected(StftError::fft(ran.error()));
  return std::span<Complex>(workspace.spectrum_);
}

// The b >= a tests keep b - a from wrapping to a huge length when the range is reversed.
StftInverseWorkspace::StftInverseWorkspace(const StftPlan& plan, std::size_t a, std::size_t b)
    : plan_(&plan),
      scratch_(plan.inverse->make_scratch()),
      time_(plan.frame_size()),
      output_(b >= a ? b - a : 0, 0.0f),
      energy_(b >= a ? b - a : 0, 0.0f),
      a_(a),
      b_(b) {}

StftInverseWorkspace stft_inverse_workspace(const StftPlan& plan, std::size_t a, std::size_t b) {
  return StftInverseWorkspace(plan, a, b);
}

std::expected<void, StftError> stft_synthesise_frame(StftInverseWorkspace& workspace,
                                                     std::size_t centre,
                                                     std::span<const Complex> spectrum) noexcept {
  const StftPlan& plan = *workspace.plan_;
  if (spectrum.size() != plan.bins()) {
    return std::unexpected(StftError(StftErrorKind::InvalidGeometry));
  }
  // Checked before anything is added: a bad bin would spread through the inverse transform over
  // the frame, and the accumulators would carry it to the end of the run.
  for (const Complex& bin : spectrum) {
    if (!std::isfinite(bin.real()) || !std::isfinite(bin.imag())) {
      return std::unexpected(StftError(StftErrorKind::NonFiniteInput));
    }
  }
  auto ran = plan.inverse->run(spectrum, workspace.time_, workspace.scratch_);
  if (!ran) return std::unexpected(StftError::fft(ran.error()));

  // FFTW's inverse returns N times the frame, so 1/N is applied here.
  const float scale = 1.0f / static_cast<float>(plan.frame_size());
  const FrameSpan s = frame_span(centre, plan.frame_size() / 2, workspace.a_, workspace.b_);
  for (std::size_t i = s.first, w = s.window_first; i < s.last; ++i, ++w) {
    const float x = plan.window[w];
    // For an unchanged frame, time_ already carries the window once, so this second factor makes
    // the weight x squared, the same amount that goes into the energy. A sample of 0.5 at x = 0.6
    // adds 0.18 to the output and 0.36 to the energy, and 0.18 / 0.36 is 0.5 again.
    const float contribution = (workspace.time_[w] * scale) * x;
    workspace.output_[i - workspace.a_] += contribution;
    workspace.energy_[i - workspace.a_] += x * x;
  }
  return {};
}

// Counting the energy without any output keeps the neighbouring frames from being scaled up to
// fill the gap. Where two frames weigh 0.36 and 0.64 and the first is skipped, a sample of 1 comes
// out as 0.64 / 1.
void stft_add_skipped_frame(StftInverseWorkspace& workspace, std::size_t centre) noexcept {
  const StftPlan& plan = *workspace.plan_;
  const FrameSpan s = frame_span(centre, plan.frame_size() / 2, workspace.a_, workspace.b_);
  for (std::size_t i = s.first, w = s.window_first; i < s.last; ++i, ++w) {
    const float x = plan.window[w];
    workspace.energy_[i - workspace.a_] += x * x;
  }
}

std::vector<float> stft_normalise(StftInverseWorkspace&& workspace) noexcept {
  std::vector<float> output = std::move(workspace.output_);
  // A slot that no frame reached would be 0 / 0, which is NaN, so the caller must have added all
  // frames overlapping the range.
  for (std::size_t j = 0; j < output.size(); ++j) output[j] = output[j] / workspace.energy_[j];
  return output;
}

std::expected<std::vector<float>, StftError> fft_stft_process(const StftPlan& plan,
                                                              std::span<const float> signal,
                                                              std::size_t a, std::size_t b,
                                                              const StopCheck& stop_check,
                                                              const FrameHook& frame_hook) {
  const std::size_t n = signal.size();
  if (b < a || b > n) return std::unexpected(StftError(StftErrorKind::InvalidGeometry));
  // The check covers the whole signal, so a bad sample far outside [a, b) also fails the call,
  // even when the range is empty.
  if (!all_finite(signal)) return std::unexpected(StftError(StftErrorKind::NonFiniteInput));
  if (a == b) return std::vector<float>{};

  const std::size_t half = plan.frame_size() / 2;
  const std::size_t hop = plan.hop;
  // Frames overlapping [a, b): the first whose last position reaches a, up to the last
  // whose first position is below b, and never past the frame whose centre reaches n - 1.
  const std::size_t k0 = ceil_div(a + 1 > half ? a + 1 - half : 0, hop);
  // For N = 8, hop = 4, n = 20 and the range [10, 14), k0 is ceil(7 / 4) = 2 and k1 is min(ceil(18
  // / 4), 5 + 1) = 5. Frames 2 to 4 run: frame 2 covers positions 4 to 11, and frame 4 begins at
  // 12.
  const std::size_t k1 =
      std::min(ceil_div(pcm_core::saturating_add(b, half), hop), last_frame(n, hop) + 1);

  StftForwardWorkspace analysis = stft_forward_workspace(plan);
  StftInverseWorkspace synthesis = stft_inverse_workspace(plan, a, b);

  for (std::size_t k = k0; k < k1; ++k) {
    const std::size_t c = k * hop;
    // Asked ahead of the hook, so a cancelled run makes no further decide or process call; the
    // partial output is dropped.
    if (stop_check && stop_check()) {
      return std::unexpected(StftError(StftErrorKind::Cancelled));
    }
    FrameAction action = FrameAction::Process;
    if (frame_hook.decide) {
      auto decided = frame_hook.decide(c);
      if (!decided) return std::unexpected(std::move(decided.error()));
      action = *decided;
    }
    if (action == FrameAction::Skip) {
      stft_add_skipped_frame(synthesis, c);
      continue;
    }
    auto bins = stft_analyse_frame(analysis, signal, c);
    if (!bins) return std::unexpected(std::move(bins.error()));
    // The bins are a view into the analysis workspace, so what process writes there is what the
    // synthesis below reads, without a copy.
    if (frame_hook.process) {
      auto processed = frame_hook.process(c, *bins);
      if (!processed) return std::unexpected(std::move(processed.error()));
    }
    auto added = stft_synthesise_frame(synthesis, c, *bins);
    if (!added) return std::unexpected(std::move(added.error()));
  }
  return stft_normalise(std::move(synthesis));
}

std::expected<void, StftError> stft_for_each_frame(const StftPlan& plan,
                                                   std::span<const float> signal,
                                                   const FrameConsumer& consumer) {
  if (!all_finite(signal)) return std::unexpected(StftError(StftErrorKind::NonFiniteInput));
  // Must come before last_frame, whose n - 1 would wrap for an empty signal.
  if (signal.empty()) return {};

  StftForwardWorkspace analysis = stft_forward_workspace(plan);
  // Rounding up puts the last centre on or past the last sample: n = 10 with hop 4 gives ceil(9 /
  // 4) = 3, centre 12.
  const std::size_t last = last_frame(signal.size(), plan.hop);
  for (std::size_t k = 0; k <= last; ++k) {
    auto bins = stft_analyse_frame(analysis, signal, k * plan.hop);
    if (!bins) return std::unexpected(std::move(bins.error()));
    if (consumer) {
      auto consumed = consumer(k, *bins);
      if (!consumed) return std::unexpected(std::move(consumed.error()));
    }
  }
  return {};
}

std::expected<std::vector<float>, StftError> stft_apply_frame_gains(
    const StftPlan& plan, std::span<const float> signal, std::span<const std::vector<float>> gains,
    std::size_t gain_step) {
  if (!all_finite(signal)) return std::unexpected(StftError(StftErrorKind::NonFiniteInput));
  // A zero step would divide by zero; the client always passes the hop.
  if (gain_step == 0) return std::unexpected(StftError(StftErrorKind::InvalidGeometry));

  const std::size_t n = signal.size();
  StftInverseWorkspace synthesis = stft_inverse_workspace(plan, 0, n);
  // The accumulators are empty here, so this returns an empty vector and keeps last_frame from
  // seeing n = 0. The gain_step test above still applies to an empty signal.
  if (n == 0) return stft_normalise(std::move(synthesis));

  StftForwardWorkspace analysis = stft_forward_workspace(plan);
  const std::size_t f = plan.bins();
  const std::size_t last = last_frame(n, plan.hop);
  for (std::size_t k = 0; k <= last; ++k) {
    const std::size_t c = k * plan.hop;
    auto bins = stft_analyse_frame(analysis, signal, c);
    if (!bins) return std::unexpected(std::move(bins.error()));
    // With gain_step equal to the hop, e is k. A step of twice the hop would make frames 0 and 1
    // share entry 0, and frames 2 and 3 entry 1.
    const std::size_t e = c / gain_step;
    // The list length is not checked up front: a list that is too short fails only when the loop
    // reaches the first frame without an entry, and the work done until then is discarded.
    if (e >= gains.size()) return std::unexpected(StftError(StftErrorKind::InvalidGeometry));
    const std::vector<float>& g = gains[e];
    std::span<Complex> s = *bins;
    // The smaller count keeps a long gain array from writing past the bins.
    const std::size_t count = std::min(f, g.size());
    for (std::size_t j = 0; j < count; ++j) s[j] = Complex(s[j].real() * g[j], s[j].imag() * g[j]);
    // A real frame of even size has no imaginary part in bins 0 and N/2, so clearing both keeps
    // the spectrum one that a real frame can have.
    s[0].imag(0.0f);
    s[f - 1].imag(0.0f);
    auto added = stft_synthesise_frame(synthesis, c, s);
    if (!added) return std::unexpected(std::move(added.error()));
  }
  return stft_normalise(std::move(synthesis));
}

}  // namespace fft_core
