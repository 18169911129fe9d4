#include "pitch-core/contour/yin_estimator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "fft-core/real_fft.hpp"

namespace pitch_core {
namespace {

// How much shallower than the dips at its multiples a dip may be and still be the period.
constexpr double kOctaveTolerance = 0.1;

}  // namespace

struct YinEstimator::State {
  std::size_t window = 0;  // W
  std::size_t lags = 0;    // L = W / 2
  YinDifferenceMethod method = YinDifferenceMethod::Direct;

  std::vector<float> difference;  // d, L values
  std::vector<double> cumulative;  // d(1) + ... + d(tau), L values
  std::vector<double> prefix;     // running energy: prefix[i] = x0^2 + ... + x(i-1)^2

  // Direct sum.
  std::vector<double> accumulator;

  // FFT. A half of the window is transformed in the first L places of `half` (the rest
  // stays zero): A is the spectrum of the first half, B' that of the second half so placed;
  // the second half in its own place has B[m] = (-1)^m B'[m], since it sits L = W/2 later.
  std::shared_ptr<const fft_core::ForwardFft> forward;
  std::shared_ptr<const fft_core::InverseFft> inverse;
  fft_core::FftScratch scratch;
  fft_core::AlignedVector<float> half;
  fft_core::AlignedVector<float> correlation;
  fft_core::AlignedVector<fft_core::Complex> product;  // A first, then the correlation spectrum
  fft_core::AlignedVector<fft_core::Complex> second;   // B'

  // B' of recent windows of one signal, keyed by the signal sample its half starts at: a
  // later window whose first half is that stretch takes it as its A.
  struct KnownHalf {
    std::int64_t start = 0;
    bool valid = false;
    fft_core::AlignedVector<fft_core::Complex> bins;
  };
  // Windows sharing a half are W/2 samples apart: 8 hops of 256 for W = 4096.
  static constexpr std::size_t kKnownHalves = 8;
  std::vector<KnownHalf> known;
  std::size_t next_known = 0;

  bool plan_fft() {
    auto f = fft_core::plan_forward_fft(window);
    auto i = fft_core::plan_inverse_fft(window);
    if (!f || !i) return false;
    forward = std::move(*f);
    inverse = std::move(*i);
    scratch = fft_core::FftScratch(window);
    half.assign(window, 0.0f);
    correlation.assign(window, 0.0f);
    product.assign(forward->bins(), {});
    second.assign(forward->bins(), {});
    known.resize(kKnownHalves);
    for (KnownHalf& k : known) k.bins.assign(forward->bins(), {});
    return true;
  }

  void forget_signal() noexcept {
    for (KnownHalf& k : known) k.valid = false;
  }

  // prefix[i] = x0^2 + ... + x(i-1)^2. The window is summed as four blocks side by side
  // (four independent add chains instead of one), then the blocks are joined.
  void fill_prefix(std::span<const float> x) {
    const float* const s = x.data();
    double* const p = prefix.data();
    const std::size_t q = window / 4;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    p[0] = 0.0;
    for (std::size_t i = 0; i < q; ++i) {
      const double v0 = s[i], v1 = s[q + i], v2 = s[2 * q + i], v3 = s[3 * q + i];
      s0 += v0 * v0;
      s1 += v1 * v1;
      s2 += v2 * v2;
      s3 += v3 * v3;
      p[i + 1] = s0;
      p[q + i + 1] = s1;
      p[2 * q + i + 1] = s2;
      p[3 * q + i + 1] = s3;
    }
    const double o1 = s0, o2 = s0 + s1, o3 = s0 + s1 + s2;
    for (std::size_t i = q + 1; i <= 2 * q; ++i) p[i] += o1;
    for (std::size_t i = 2 * q + 1; i <= 3 * q; ++i) p[i] += o2;
    for (std::size_t i = 3 * q + 1; i <= 4 * q; ++i) p[i] += o3;
    for (std::size_t i = 4 * q; i < window; ++i) {
      const double v = s[i];
      p[i + 1] = p[i] + v * v;
    }
  }

  void direct_difference(std::span<const float> x) {
    const std::size_t l = lags;
    const std::size_t back = window - l;  // start of the last L samples
    std::fill(accumulator.begin(), accumulator.end(), 0.0);
    double* const acc = accumulator.data();
    const float* const s = x.data();
    // Lags in the inner loop: independent sums, each in the order of j.
    for (std::size_t j = 0; j < l; ++j) {
      const double a = s[j];
      const float* const ahead = s + j;
      for (std::size_t tau = 0; tau < l; ++tau) {
        const double diff = a - static_cast<double>(ahead[tau]);
        acc[tau] += diff * diff;
      }
    }
    for (std::size_t j = 0; j < l; ++j) {
      const double a = s[back + j];
      const float* const behind = s + back + j;
      for (std::size_t tau = 0; tau < l; ++tau) {
        const double diff = a - static_cast<double>(*(behind - tau));
        acc[tau] += diff * diff;
      }
    }
    for (std::size_t tau = 0; tau < l; ++tau) difference[tau] = static_cast<float>(acc[tau]);
  }

  // Transforms L samples from `from` placed at the start of `half` into `out`.
  void transform_half(const float* from, fft_core::AlignedVector<fft_core::Complex>& out) {
    std::copy(from, from + lags, half.begin());
    // Sizes were fixed at planning, so the transform cannot fail.
    (void)forward->run(half, out, scratch);
  }

  // `start`: the window's first sample in its signal, when it is cut from one.
  void fft_difference(std::span<const float> x, std::optional<std::int64_t> start) {
    const std::size_t l = lags;  // W is even here: the halves are [0, L) and [L, W)
    const fft_core::Complex* a = nullptr;
    if (start) {
      for (const KnownHalf& k : known) {
        if (k.valid && k.start == *start) a = k.bins.data();
      }
    }
    if (a == nullptr) {
      transform_half(x.data(), product);
      a = product.data();
    }
    transform_half(x.data() + l, second);

    // The forward correlation sum_j a[j] x[j + tau] is IFFT(conj(A) X) and the backward
    // one sum_j b[j] x[j - tau] is IFFT(conj(X) B), X = A + B; their sum is
    // IFFT(|A|^2 + |B|^2 + 2 conj(A) B), and conj(A) B = (-1)^m conj(A) B'.
    // std::complex<float> arrays may be read as (re, im) float pairs.
    const float* const af = reinterpret_cast<const float*>(a);
    const float* const bf = reinterpret_cast<const float*>(second.data());
    float* const out = reinterpret_cast<float*>(product.data());
    const std::size_t bins = product.size();
    for (std::size_t m = 0; m < bins; ++m) {
      const std::size_t k = 2 * m;
      const float ar = af[k], ai = af[k + 1], br = bf[k], bi = bf[k + 1];
      const float twice = m % 2 == 0 ? 2.0f : -2.0f;
      out[k] = ar * ar + ai * ai + br * br + bi * bi + twice * (ar * br + ai * bi);
      out[k + 1] = twice * (ar * bi - ai * br);
    }
    (void)inverse->run(product, correlation, scratch);

    if (start) {
      KnownHalf& slot = known[next_known];
      next_known = (next_known + 1) % known.size();
      slot.bins.swap(second);
      slot.start = *start + static_cast<std::int64_t>(l);
      slot.valid = true;
    }

    const double* const p = prefix.data();
    const double scale = 1.0 / static_cast<double>(window);
    const double fixed = (p[l] - p[0]) + (p[window] - p[window - l]);
    difference[0] = 0.0f;
    for (std::size_t tau = 1; tau < l; ++tau) {
      const double energy =
          fixed + (p[tau + l] - p[tau]) + (p[window - tau] - p[window - l - tau]);
      const double d = energy - 2.0 * scale * static_cast<double>(correlation[tau]);
      difference[tau] = static_cast<float>(std::max(d, 0.0));
    }
  }

  // Needs `prefix` filled for `x`.
  void compute(std::span<const float> x, std::optional<std::int64_t> start) {
    if (method == YinDifferenceMethod::Fft) {
      fft_difference(x, start);
    } else {
      direct_difference(x);
    }
  }
};

YinEstimator::YinEstimator(std::size_t window_length)
    : YinEstimator(window_length, YinDifferenceMethod::Fft) {}

YinEstimator::YinEstimator(std::size_t window_length, YinDifferenceMethod method)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.window = window_length;
  s.lags = window_length / 2;
  s.difference.assign(s.lags, 0.0f);
  s.cumulative.assign(s.lags, 0.0);
  s.prefix.assign(window_length + 1, 0.0);
  s.method = YinDifferenceMethod::Direct;
  if (method == YinDifferenceMethod::Fft && window_length % 2 == 0 && s.plan_fft()) {
    s.method = YinDifferenceMethod::Fft;
  } else {
    s.accumulator.assign(s.lags, 0.0);
  }
}

YinEstimator::~YinEstimator() = default;
YinEstimator::YinEstimator(YinEstimator&&) noexcept = default;
YinEstimator& YinEstimator::operator=(YinEstimator&&) noexcept = default;

std::size_t YinEstimator::window_length() const noexcept { return state_->window; }

YinDifferenceMethod YinEstimator::method() const noexcept { return state_->method; }

std::span<const float> YinEstimator::difference(std::span<const float> window) {
  State& s = *state_;
  if (s.window < 2 || window.size() != s.window) return {};
  s.fill_prefix(window);
  s.compute(window, std::nullopt);
  return s.difference;
}

void YinEstimator::forget_signal() noexcept { state_->forget_signal(); }

std::optional<YinEstimate> YinEstimator::estimate(std::span<const float> window,
                                                  std::uint32_t sample_rate,
                                                  float power_threshold,
                                                  float clarity_threshold, float lowest_hz) {
  return estimate_at(window, std::nullopt, sample_rate, power_threshold, clarity_threshold,
                     lowest_hz);
}

std::optional<YinEstimate> YinEstimator::estimate_in_signal(std::span<const float> window,
                                                            std::int64_t start,
                                                            std::uint32_t sample_rate,
                                                            float power_threshold,
                                                            float clarity_threshold,
                                                            float lowest_hz) {
  return estimate_at(window, start, sample_rate, power_threshold, clarity_threshold, lowest_hz);
}

std::optional<YinEstimate> YinEstimator::estimate_at(std::span<const float> window,
                                                     std::optional<std::int64_t> start,
                                                     std::uint32_t sample_rate,
                                                     float power_threshold,
                                                     float clarity_threshold,
                                                     float lowest_hz) {
  State& s = *state_;
  if (s.window < 2 || window.size() != s.window || sample_rate == 0) return std::nullopt;

  s.fill_prefix(window);
  const double power = s.prefix[s.window];
  if (!(power >= power_threshold)) return std::nullopt;

  s.compute(window, start);
  const float* const d = s.difference.data();
  const std::size_t l = s.lags;

  // Cumulative-mean normalisation, computed only as far as the first stretch below the
  // threshold reaches.
  const double threshold = 1.0 - static_cast<double>(clarity_threshold);
  double running = 0.0;
  std::size_t best = 0;
  double best_value = 0.0;
  bool ended = false;
  for (std::size_t tau = 1; tau < l; ++tau) {
    running += d[tau];
    const double scaled = static_cast<double>(d[tau]) * static_cast<double>(tau);
    // d'(tau) < threshold, tested without a division on the lags outside the stretch.
    const bool below = running > 0.0 ? scaled < threshold * running : 1.0 < threshold;
    if (below) {
      const double normalised = running > 0.0 ? scaled / running : 1.0;
      if (best == 0 || normalised < best_value) {
        best = tau;
        best_value = normalised;
      }
    } else if (best != 0) {
      ended = true;
      break;
    }
  }
  if (best == 0 || !ended) return std::nullopt;  // no stretch, or it reaches the last lag

  // Sub-multiple check: a formant on harmonic k dips d' below the threshold at 1/k of the
  // period. The dip at the period, a multiple of that lag, is then far deeper, while a true
  // period's dips at its multiples are about as deep (or shallower, as the pitch moves over
  // the longer lags). The lag stays only when its dip is nearly as deep as the deepest one
  // near any of its multiples; otherwise the first multiple that nearly is takes over, or a
  // shorter lag dividing that multiple which is as deep (a lag of 2/3 of the period has its
  // deep multiple at twice the period, whose half is the period).
  double* const cumulative = s.cumulative.data();
  cumulative[0] = 0.0;
  for (std::size_t tau = 1; tau < l; ++tau) cumulative[tau] = cumulative[tau - 1] + d[tau];
  const auto normalised_at = [&](std::size_t tau) {
    return cumulative[tau] > 0.0
               ? static_cast<double>(d[tau]) * static_cast<double>(tau) / cumulative[tau]
               : 1.0;
  };
  // The deepest d' within `reach` of `centre`: its lag, or 0 when the search leaves the lags.
  const auto deepest_near = [&](std::size_t centre, std::size_t reach, double& value) {
    if (centre < reach + 1 || centre + reach + 1 >= l) return std::size_t{0};
    std::size_t at = 0;
    for (std::size_t tau = centre - reach; tau <= centre + reach; ++tau) {
      const double v = normalised_at(tau);
      if (at == 0 || v < value) {
        at = tau;
        value = v;
      }
    }
    return at;
  };
  // Twice the lag is always looked at (as far as the window reaches); further multiples only
  // down to the lowest frequency asked for.
  const std::size_t longest =
      lowest_hz > 0.0f ? static_cast<std::size_t>(static_cast<double>(sample_rate) /
                                                   static_cast<double>(lowest_hz))
                       : l;
  for (;;) {
    const std::size_t reach = std::max<std::size_t>(best / 4, 1);
    const auto multiples = [&](auto&& visit) {
      for (std::size_t k = 2;; ++k) {
        const std::size_t centre = k * best;
        if (k > 2 && centre > longest) return;
        double v = 0.0;
        const std::size_t at = deepest_near(centre, reach, v);
        if (at == 0) return;
        if (visit(k, at, v)) return;
      }
    };
    double deepest = best_value;
    multiples([&](std::size_t, std::size_t, double v) {
      deepest = std::min(deepest, v);
      return false;
    });
    if (best_value <= deepest + kOctaveTolerance) break;
    std::size_t k_found = 0;
    std::size_t next = 0;
    double next_value = 0.0;
    multiples([&](std::size_t k, std::size_t at, double v) {
      if (v > deepest + kOctaveTolerance) return false;
      k_found = k;
      next = at;
      next_value = v;
      return true;
    });
    // Shorter lags dividing the multiple, shortest first; each still longer than `best`.
    for (std::size_t j = k_found - 1; j >= 2; --j) {
      const std::size_t centre = (next + j / 2) / j;
      double v = 0.0;
      const std::size_t at = deepest_near(centre, std::max<std::size_t>(centre / (4 * j), 1), v);
      if (at > best && v <= next_value + kOctaveTolerance) {
        next = at;
        next_value = v;
        break;
      }
    }
    best = next;
    best_value = next_value;
  }

  // The stretch ended before the last lag, and the octave check stays two lags short of it,
  // so best + 1 < L.
  double lag = static_cast<double>(best);
  const double left = d[best - 1];
  const double centre = d[best];
  const double right = d[best + 1];
  const double curvature = left - 2.0 * centre + right;
  if (curvature > 0.0) {
    const double shift = std::clamp((left - right) / (2.0 * curvature), -1.0, 1.0);
    if (lag + shift > 0.0) lag += shift;
  }

  YinEstimate e;
  e.frequency_hz = static_cast<float>(static_cast<double>(sample_rate) / lag);
  e.clarity = static_cast<float>(std::clamp(1.0 - best_value, 0.0, 1.0));
  return e;
}

std::optional<float> estimate_window_pitch(std::optional<YinEstimator>& state,
                                           std::span<const float> window,
                                           std::uint32_t sample_rate,
                                           const YinEstimatorSettings& settings,
                                           std::optional<std::int64_t> signal_start) {
  if (window.size() < 2 || sample_rate == 0) return std::nullopt;
  if (!state || state->window_length() != window.size()) state.emplace(window.size());
  const auto e =
      signal_start
          ? state->estimate_in_signal(window, *signal_start, sample_rate,
                                      settings.power_threshold, settings.clarity_threshold,
                                      settings.min_hz)
          : state->estimate(window, sample_rate, settings.power_threshold,
                            settings.clarity_threshold, settings.min_hz);
  if (!e || !(e->frequency_hz >= settings.min_hz && e->frequency_hz <= settings.max_hz)) {
    return std::nullopt;
  }
  return e->frequency_hz;
}

}  // namespace pitch_core
