/*
 * Sets the targets and glide speeds of a low cut, a high cut and a stereo width.
 * set_smoothed_cutoff moves the cutoff targets, and the current values follow at once if the
 * caller passes started as false; wet_filter_snap makes them jump at any time.
 */
#include "fx-core/primitives/wet_filter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace fx_core {
namespace {

void set_stage(SmoothedFilterStage& stage, bool started, double cutoff, double rate) {
  if (cutoff > 0.0 && std::isfinite(cutoff)) {
    const double g =
        std::tan(std::numbers::pi * std::min(std::max(cutoff, 10.0), 0.45 * rate) / rate);
    stage.coefficient_target = g / (1.0 + g);
    stage.enable_target = 1.0;
  } else {
    // The coefficient target stays as it was, so the stage fades out at its old cutoff.
    stage.enable_target = 0.0;
  }
  if (!started) {
    stage.coefficient = stage.coefficient_target;
    stage.enable = stage.enable_target;
    stage.state[0] = stage.state[1] = 0.0;
  }
}

}  // namespace

WetFilterPair wet_filter_pair_new(double rate_hz) {
  WetFilterPair pair;
  pair.rate = std::isfinite(rate_hz) ? std::max(rate_hz, 8000.0) : 48000.0;
  // Share of the remaining distance covered per sample, for a 12 ms time constant.
  const double glide = -std::expm1(-1.0 / (0.012 * pair.rate));
  pair.low_cut.glide = glide;
  pair.high_cut.glide = glide;
  pair.width_glide = glide;
  return pair;
}

void set_smoothed_cutoff(WetFilterPair& pair, bool started, double low_cut_hz, double high_cut_hz) {
  set_stage(pair.low_cut, started, low_cut_hz, pair.rate);
  set_stage(pair.high_cut, started, high_cut_hz, pair.rate);
}

void wet_filter_snap(WetFilterPair& pair) {
  for (SmoothedFilterStage* stage : {&pair.low_cut, &pair.high_cut}) {
    stage->coefficient = stage->coefficient_target;
    stage->enable = stage->enable_target;
    stage->state[0] = stage->state[1] = 0.0;
  }
  pair.width = pair.width_target;
  pair.started = false;
}

}  // namespace fx_core
