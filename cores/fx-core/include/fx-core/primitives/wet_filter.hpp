// The wet filter pair: a gliding low cut (one-pole high-pass) and high cut (one-pole
// low-pass) followed by a gliding stereo width, used on the wet path of the reverbs and
// on the compressor's key signal.
//
// Each stage has a coefficient and an enable amount that glide toward their targets, so
// cutoff changes and switching a stage on or off never click; a stage switched off is
// bypassed once its enable has faded out. Cutoffs in Hz; width 1 is unchanged, 0 is mono.
//
// Threads: plain values owned by one thread; the tick neither allocates nor waits.
#pragma once

#include <cmath>
#include <utility>

#include "sync-core/nonblocking.hpp"

namespace fx_core {

struct SmoothedFilterStage {
  double coefficient = 0.0;  // G = g / (1 + g) of the zero-delay one-pole
  double coefficient_target = 0.0;
  double enable = 0.0;  // 0 bypassed .. 1 fully filtered
  double enable_target = 0.0;
  double glide = 1.0;  // per-sample glide coefficient of coefficient and enable
  double state[2] = {0.0, 0.0};
};

struct WetFilterPair {
  double rate = 48000.0;  // at least 8000
  SmoothedFilterStage low_cut;
  SmoothedFilterStage high_cut;
  double width = 1.0;
  double width_target = 1.0;
  double width_glide = 1.0;
  bool started = false;
};

// Both stages off, width 1, every glide the 12 ms coefficient at max(rate, 8000) Hz
// (48000 when not finite).
WetFilterPair wet_filter_pair_new(double rate_hz);

// For each stage a positive finite cutoff sets the coefficient target for
// clamp(fc, 10, 0.45 x rate) and the enable target 1; anything else sets the enable target
// 0 and keeps the coefficient. When `started` is false both take effect at once and the
// stage states clear.
void set_smoothed_cutoff(WetFilterPair& pair, bool started, double low_cut_hz, double high_cut_hz);

namespace wet_filter_detail {

using Lanes = double __attribute__((vector_size(16)));  // left, right

// |s| < 1e-24 per lane by the sign-cleared bits; NaN is kept.
[[gnu::always_inline]] inline auto below_floor(const Lanes& s) noexcept {
  using Bits = decltype(Lanes{} < Lanes{});
  Bits bits;
  __builtin_memcpy(&bits, &s, sizeof bits);
  bits &= Bits{} + 0x7fffffffffffffff;
  Lanes magnitude;
  __builtin_memcpy(&magnitude, &bits, sizeof magnitude);
  return magnitude < 1e-24;
}

// One step of a stage on both channels, each lane taking the scalar steps in their order.
[[gnu::always_inline]] inline void stage_tick(SmoothedFilterStage& stage, Lanes& x,
                                              bool highpass) noexcept {
  // A glide on its target stays there (the values are never -0), so its step is skipped.
  if (stage.enable != stage.enable_target || stage.coefficient != stage.coefficient_target) {
    stage.enable += stage.glide * (stage.enable_target - stage.enable);
    stage.coefficient += stage.glide * (stage.coefficient_target - stage.coefficient);
  }
  if (stage.enable_target == 0.0 && stage.enable <= 1e-10) {
    stage.state[0] = stage.state[1] = 0.0;
    stage.enable = stage.enable_target = 0.0;
    return;
  }
  Lanes s = {stage.state[0], stage.state[1]};
  const Lanes v = (x - s) * stage.coefficient;
  const Lanes y = s + v;
  s = y + v;
  s = below_floor(s) ? Lanes{} : s;
  stage.state[0] = s[0];
  stage.state[1] = s[1];
  const Lanes out = highpass ? x - y : y;
  x = x + stage.enable * (out - x);
}

}  // namespace wet_filter_detail

// One step of a stage on a stereo pair in place (high-pass output in high-pass mode).
inline void smoothed_filter_tick(SmoothedFilterStage& stage, double& left, double& right,
                                 bool highpass) MERROW_NONBLOCKING {
  wet_filter_detail::Lanes x = {left, right};
  wet_filter_detail::stage_tick(stage, x, highpass);
  left = x[0];
  right = x[1];
}

// Sets the started flag, runs low cut then high cut, then applies the gliding width.
[[gnu::always_inline]] inline std::pair<float, float> wet_filter_tick(WetFilterPair& pair, float left,
                                               float right) MERROW_NONBLOCKING {
  pair.started = true;
  wet_filter_detail::Lanes x = {static_cast<double>(left), static_cast<double>(right)};
  wet_filter_detail::stage_tick(pair.low_cut, x, true);
  wet_filter_detail::stage_tick(pair.high_cut, x, false);
  double l = x[0];
  double r = x[1];
  // A width on its target stays there; only the sign of a zero could change, which no use
  // of the width tells apart.
  if (pair.width != pair.width_target) {
    const double diff = pair.width_target - pair.width;
    pair.width = std::isfinite(diff)
                     ? pair.width + pair.width_glide * diff
                     : pair.width_glide * pair.width_target + (1.0 - pair.width_glide) * pair.width;
  }
  if (pair.width != 1.0) {
    if (pair.width == 0.0) {
      l = r = (l + r) / 2.0;
    } else {
      const double side = (pair.width - 1.0) * (l - r) / 2.0;
      l += side;
      r -= side;
    }
  }
  return {static_cast<float>(l), static_cast<float>(r)};
}

// The pair's smoothed values jump to their targets, states clear, started is cleared.
void wet_filter_snap(WetFilterPair& pair);

}  // namespace fx_core
