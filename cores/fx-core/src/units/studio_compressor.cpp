/*
 * Compresses stereo audio: a filtered key feeds a blend of peak and RMS detection, its level
 * drives gain records in decibels, and the node layer mixes the result with its input. One linked
 * record follows the louder channel, and two per-channel records join in while the link is below
 * 1. Smoothed settings hold a target and a current value, and the started flag decides whether a
 * setter snaps or glides. Block processing ticks frame by frame until the glides have settled,
 * then handles runs stage by stage with the same arithmetic.
 */
#include "fx-core/units/studio_compressor.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <optional>

#include "pcm-core/decibel.hpp"
#include "pcm-core/numeric.hpp"
#include "sync-core/checked.hpp"
#include "primitives/one_pole.hpp"

namespace fx_core {
namespace {

double studio_compressor_ms_coefficient(double ms, double rate) { return one_pole::time_expm1(ms, rate); }

// Infinity becomes 0 as well, not the nearer limit, so an infinite hold means none.
float studio_compressor_sanitized(float v, float lo, float hi) {
  return std::isfinite(v) ? std::clamp(v, lo, hi) : 0.0F;
}

// A NaN field makes options differ even from themselves, so they are applied again on each call.
// listen is left out and compared by the caller.
bool same_numbers(const CompressorDetectorOptions& a, const CompressorDetectorOptions& b) {
  return a.key_low_cut_hz == b.key_low_cut_hz && a.key_high_cut_hz == b.key_high_cut_hz &&
         a.rms_ms == b.rms_ms && a.rms_blend == b.rms_blend && a.range_db == b.range_db &&
         a.hold_ms == b.hold_ms && a.program == b.program && a.stereo_link == b.stereo_link;
}

// Copies only the moving state, so a per-channel record carries on from the linked reduction and
// the gain does not jump as the link opens.
void seed(DynamicsRecord& channel, const DynamicsRecord& linked) {
  channel.envelope_db = linked.envelope_db;
  channel.program_state = linked.program_state;
  channel.hold_counter = linked.hold_counter;
}

}  // namespace

// Per-sample step that covers 1 - 1/e of the distance in the given time. 0.012 s at 48000 Hz is
// 576 samples, giving about 0.00173. A zero, negative, NaN or infinite product gives 1, an
// immediate jump; expm1 keeps precision for long times.
double smoothing_coefficient(double seconds, double rate_hz) {
  const double x = seconds * std::max(rate_hz, 1.0);
  if (!(x > 2.220446049250313e-16) || std::isinf(x)) return 1.0;
  return -std::expm1(-1.0 / x);
}


void smoothed_snap(SmoothedValue& v) {
  if (std::isfinite(v.target)) v.current = v.target;
}

// Starts fully linked, in stereo and not listening. The smoothed values set here begin with
// current equal to target, so they stay still until a setter moves them.
StudioCompressor studio_compressor_new(DynamicsSettings settings, float rate_hz) {
  StudioCompressor c;
  const float rate = std::isfinite(rate_hz) ? std::clamp(rate_hz, 8000.0F, 384000.0F) : 48000.0F;
  c.rate = rate;
  c.key = wet_filter_pair_new(c.rate);
  const double rms = studio_compressor_ms_coefficient(12.0, c.rate);
  c.rms = {rms, rms, smoothing_coefficient(0.012, c.rate)};
  c.blend = {0.0, 0.0, smoothing_coefficient(0.012, c.rate)};
  // Each record gets a fresh copy, so whatever dynamics_configure does to its argument cannot
  // reach the next record.
  DynamicsSettings copy = settings;
  c.linked = dynamics_configure(copy, rate);
  copy = settings;
  c.left = dynamics_configure(copy, rate);
  copy = settings;
  c.right = dynamics_configure(copy, rate);
  c.link = {1.0, 1.0, smoothing_coefficient(0.016, c.rate)};
  c.listen = {0.0, 0.0, smoothing_coefficient(0.008, c.rate)};
  c.channels = {1.0, 1.0, smoothing_coefficient(0.012, c.rate)};
  return c;
}

void studio_compressor_set_dynamics(StudioCompressor& c, float threshold_db, float ratio,
                                    float attack_ms, float release_ms, float knee_db,
                                    float makeup_db) {
  const DynamicsSettings& s = c.linked.settings;
  if (threshold_db == s.threshold_db && ratio == s.ratio && attack_ms == s.attack_ms &&
      release_ms == s.release_ms && knee_db == s.knee_db && makeup_db == s.makeup_db) {
    return;
  }
  for (DynamicsRecord* r : {&c.linked, &c.left, &c.right}) {
    multiband_band_settings(*r, threshold_db, ratio, attack_ms, release_ms, knee_db, makeup_db);
  }
}

void studio_compressor_set_detector(StudioCompressor& c, const CompressorDetectorOptions& o) {
  // options_applied lets the first call through even if the options equal the stored ones.
  if (c.options_applied && same_numbers(o, c.options) && o.listen == c.options.listen) return;
  c.options = o;
  c.options_applied = true;

  set_smoothed_cutoff(c.key, c.started, o.key_low_cut_hz, o.key_high_cut_hz);

  const double rms_ms = std::isfinite(o.rms_ms) ? std::clamp<double>(o.rms_ms, 1.0, 80.0) : 12.0;
  const double rms = studio_compressor_ms_coefficient(rms_ms, c.rate);
  if (std::isfinite(rms)) c.rms.target = rms;
  // NaN keeps the old target, while infinities clamp to 0 or 1.
  if (!std::isnan(o.rms_blend)) c.blend.target = std::clamp<double>(o.rms_blend, 0.0, 1.0);
  if (!c.started) {
    smoothed_snap(c.rms);
    smoothed_snap(c.blend);
  }
  if (!std::isnan(o.stereo_link)) c.link.target = std::clamp<double>(o.stereo_link, 0.0, 1.0);
  c.listen.target = o.listen ? 1.0 : 0.0;
  if (!c.started) {
    smoothed_snap(c.link);
    smoothed_snap(c.listen);
  }

  const double hold_seconds = static_cast<double>(studio_compressor_sanitized(o.hold_ms, 0.0F, 500.0F)) / 1000.0;
  const float range = studio_compressor_sanitized(o.range_db, 0.0F, 72.0F);
  const float program = studio_compressor_sanitized(o.program, 0.0F, 1.0F);
  for (DynamicsRecord* r : {&c.linked, &c.left, &c.right}) {
    // 10 ms at 48000 Hz gives 480 frames. Capping the running counter below makes a shorter hold
    // take effect at once.
    r->hold_length = pcm_core::saturate_cast<std::uint64_t>(
        std::round(static_cast<double>(r->sample_rate) * hold_seconds));
    r->hold_counter = std::min(r->hold_counter, r->hold_length);
    r->range_db = range;
    r->program_amount = program;
  }
}

void studio_compressor_set_channels(StudioCompressor& c, bool stereo) {
  c.channels.target = stereo ? 1.0 : 0.0;
  if (!c.started) c.channels.current = c.channels.target;
}

CompressorFrame studio_compressor_tick(StudioCompressor& c, float left,
                                       float right) MERROW_NONBLOCKING {
  c.started = true;
  CompressorFrame frame;

  smoothed_step(c.channels);
  const float width = static_cast<float>(c.channels.current);
  // Width 1 leaves the samples bit for bit and 0 gives both the same mean. Between them, 0.5 turns
  // 1 and 0 into 0.75 and 0.25.
  if (width != 1.0F) {
    const float m = (left + right) / 2.0F;
    if (width == 0.0F) {
      left = right = m;
    } else {
      left = m + (left - m) * width;
      right = m + (right - m) * width;
    }
  }
  frame.input[0] = left;
  frame.input[1] = right;

  // Detector front: nonfinite input reads as silence.
  double k[2] = {std::isfinite(left) ? left : 0.0, std::isfinite(right) ? right : 0.0};
  smoothed_filter_tick(c.key.low_cut, k[0], k[1], true);
  smoothed_filter_tick(c.key.high_cut, k[0], k[1], false);
  smoothed_step(c.rms);
  smoothed_step(c.blend);
  float d[2];
  for (int ch = 0; ch < 2; ++ch) {
    c.mean_square[ch] += c.rms.current * (k[ch] * k[ch] - c.mean_square[ch]);
    if (c.mean_square[ch] < 1e-24) c.mean_square[ch] = 0.0;
    const double peak = std::fabs(k[ch]);
    // At blend 0 the root is skipped. With peak 1, mean square 0.49 and blend 0.5 the detector
    // reads 0.85.
    const double detector = c.blend.current == 0.0
                                ? peak
                                : peak + c.blend.current * (std::sqrt(c.mean_square[ch]) - peak);
    d[ch] = static_cast<float>(detector);
    frame.key[ch] = static_cast<float>(k[ch]);
  }

  // Read before the step, because only the frame that leaves full link may seed; seeding later
  // would overwrite the channels' own envelopes. The limit below is about where the link, narrowed
  // to float, stops being 1.
  const bool was_linked = static_cast<float>(c.link.current) == 1.0F;
  smoothed_step(c.link);
  if (was_linked && c.link.current < 0.99999997) {
    seed(c.left, c.linked);
    seed(c.right, c.linked);
  }
  const double s = c.link.current;

  // A NaN on one side leaves the other in charge; std::max alone would depend on the argument
  // order.
  const float v = std::isnan(d[0]) ? d[1] : std::isnan(d[1]) ? d[0] : std::max(d[0], d[1]);
  // Stepped at any link amount, so the linked envelope is current when the link closes again. Its
  // makeup serves both channels.
  dynamics_record_step(c.linked, v);
  const float makeup = c.linked.makeup_gain;
  // 10^0 is 1: no reduction needs no power.
  const auto gain_of = [](float db) { return db == 0.0F ? 1.0F : pcm_core::db_to_gain(db); };
  if (static_cast<float>(s) == 1.0F) {
    const float g = gain_of(c.linked.envelope_db) * makeup;
    frame.gain[0] = frame.gain[1] = g;
    c.meter_db = c.linked.envelope_db;
  } else {
    dynamics_record_step(c.left, d[0]);
    dynamics_record_step(c.right, d[1]);
    const auto sf = static_cast<float>(s);
    // Blends in decibels, not in gain: -6 and a linked -10 at link 0.5 give -8. The meter then
    // shows the deeper reduction of the two and passes over a NaN on one side.
    const float gl = c.left.envelope_db + sf * (c.linked.envelope_db - c.left.envelope_db);
    const float gr = c.right.envelope_db + sf * (c.linked.envelope_db - c.right.envelope_db);
    c.meter_db = std::isnan(gl) ? gr : std::min(gl, gr);
    frame.gain[0] = gain_of(gl) * makeup;
    frame.gain[1] = gain_of(gr) * makeup;
  }

  smoothed_step(c.listen);
  // The glide only approaches 0, so it is finished here; compressor_resting needs current and
  // target to be equal.
  if (c.listen.target == 0.0 && c.listen.current < 1e-8) c.listen.current = c.listen.target = 0.0;
  frame.listen = static_cast<float>(c.listen.current);
  return frame;
}

// Settings and targets stay. Clearing started makes later setters snap until the next tick, and
// the smoothed values jump to their targets so no old movement is left.
void studio_compressor_reset(StudioCompressor& c) {
  c.started = false;
  for (DynamicsRecord* r : {&c.linked, &c.left, &c.right}) {
    r->envelope_db = 0.0F;
    r->program_state = 0.0F;
    r->hold_counter = 0;
  }
  smoothed_snap(c.rms);
  smoothed_snap(c.blend);
  wet_filter_snap(c.key);
  c.mean_square[0] = c.mean_square[1] = 0.0;
  smoothed_snap(c.link);
  smoothed_snap(c.listen);
  smoothed_snap(c.channels);
  c.meter_db = 0.0F;
}

namespace {

// A shorter list is a graph bug, never user input: it is counted and gets nothing.
std::optional<std::array<float, kCompressorNodeValueCount>> narrow_values(
    std::span<const double> values) {
  MERROW_CHECK_OR_RETURN(values.size() >= kCompressorNodeValueCount,
                         "compressor node values: index out of range", std::nullopt);
  std::array<float, kCompressorNodeValueCount> v{};
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(values[i]);
  return v;
}

// Entries 0 to 5 are dynamics, 6 is the mix, 7 to 14 are detector numbers and 15 is a switch that
// is on from 0.5.
CompressorDetectorOptions node_options(const std::array<float, kCompressorNodeValueCount>& v) {
  return {v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15] >= 0.5F};
}

// Compares bits over from..to, both included, so an unchanged NaN counts as equal and does not
// reapply settings each time; 0 and -0 count as different.
bool bits_differ(const std::array<float, kCompressorNodeValueCount>& a,
                 const std::array<float, kCompressorNodeValueCount>& b, std::size_t from,
                 std::size_t to) {
  for (std::size_t i = from; i <= to; ++i) {
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return true;
  }
  return false;
}

}  // namespace

CompressorNode compressor_node_new(std::span<const double> values, float rate_hz) {
  const auto narrowed = narrow_values(values);
  if (!narrowed) {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true, std::memory_order_relaxed)) {
      std::fputs("compressor node values: index out of range; the node passes its input\n",
                 stderr);
    }
    // With mix and listen both 0, the node tick hands back its input.
    return CompressorNode{{}, studio_compressor_new(DynamicsSettings{}, rate_hz), 0.0F};
  }
  const auto& v = *narrowed;
  CompressorNode node{v, studio_compressor_new({v[0], v[1], v[2], v[3], v[4], v[5]}, rate_hz),
                      v[6]};
  studio_compressor_set_detector(node.compressor, node_options(v));
  return node;
}

// A short list leaves the node as it was. The cache is replaced only after both comparisons, and
// mix takes effect at the next frame without a glide.
void compressor_node_update(CompressorNode& node, std::span<const double> values) {
  const auto narrowed = narrow_values(values);
  if (!narrowed) return;
  const auto& v = *narrowed;
  if (bits_differ(v, node.cache, 0, 5)) {
    studio_compressor_set_dynamics(node.compressor, v[0], v[1], v[2], v[3], v[4], v[5]);
  }
  if (bits_differ(v, node.cache, 7, 15)) {
    studio_compressor_set_detector(node.compressor, node_options(v));
  }
  node.cache = v;
  node.mix = v[6];
}

std::pair<float, float> compressor_node_tick(CompressorNode& node, float left,
                                             float right) MERROW_NONBLOCKING {
  const CompressorFrame f = studio_compressor_tick(node.compressor, left, right);
  const float in[2] = {left, right};
  float out[2];
  for (int c = 0; c < 2; ++c) {
    const float wet = in[c] * f.gain[c];
    const float mixed = node.mix == 0.0F   ? in[c]
                        : node.mix == 1.0F ? wet
                                           : in[c] * (1.0F - node.mix) + wet * node.mix;
    // Written as a weighted sum so listen 1 gives exactly the key and 0 exactly the mix.
    out[c] = mixed * (1.0F - f.listen) + f.key[c] * f.listen;
  }
  return {out[0], out[1]};
}

namespace {

// Longest run and the size of node_run's stack buffers, so m must not exceed it.
constexpr std::size_t kCompressorRun = 64;

// Adding a zero step to -0 can turn it into +0, so a negative zero is not at rest even though it
// equals its target.
bool resting(const SmoothedValue& v) {
  return v.current == v.target && !std::signbit(v.current) && !std::signbit(v.target);
}

bool filter_off(const SmoothedFilterStage& stage) {
  return stage.enable_target == 0.0 && stage.enable == 0.0;
}

// Whether the next frames leave every glide and the link as they are, so that a frame is
// the key, the detector, the linked record and its gain.
bool compressor_resting(const StudioCompressor& c) {
  // Width 1 and link 1 let node_run leave out the width step and both per-channel records; settled
  // values let it read each one once per run.
  return resting(c.channels) && c.channels.current == 1.0 && resting(c.rms) &&
         resting(c.blend) && resting(c.link) && c.link.current == 1.0 && resting(c.listen) &&
         c.listen.target == 0.0 && filter_off(c.key.low_cut) && filter_off(c.key.high_cut);
}

// The key stage of an off filter: the glides move on, the state stays clear.
void filter_rest_step(SmoothedFilterStage& stage) {
  // The coefficient keeps gliding, so a filter switched on later starts from the cutoff that has
  // been reached by then, not from an old one.
  stage.enable += stage.glide * (stage.enable_target - stage.enable);
  stage.coefficient += stage.glide * (stage.coefficient_target - stage.coefficient);
  stage.state[0] = stage.state[1] = 0.0;
  stage.enable = stage.enable_target = 0.0;
}

// Frames 0..m-1 of a resting compressor node, stage by stage; each frame keeps the order
// of operations of `studio_compressor_tick` and `compressor_node_tick`.
void node_run(CompressorNode& node, float* left, float* right, std::size_t m) {
  StudioCompressor& c = node.compressor;
  c.started = true;
  alignas(32) float detector[kCompressorRun];
  alignas(32) float key[2][kCompressorRun];
  const double rms = c.rms.current;
  const double blend = c.blend.current;
  for (std::size_t f = 0; f < m; ++f) {
    const double k[2] = {std::isfinite(left[f]) ? left[f] : 0.0,
                         std::isfinite(right[f]) ? right[f] : 0.0};
    filter_rest_step(c.key.low_cut);
    filter_rest_step(c.key.high_cut);
    float d[2];
    for (int ch = 0; ch < 2; ++ch) {
      c.mean_square[ch] += rms * (k[ch] * k[ch] - c.mean_square[ch]);
      if (c.mean_square[ch] < 1e-24) c.mean_square[ch] = 0.0;
      const double peak = std::fabs(k[ch]);
      const double value =
          blend == 0.0 ? peak : peak + blend * (std::sqrt(c.mean_square[ch]) - peak);
      d[ch] = static_cast<float>(value);
      key[ch][f] = static_cast<float>(k[ch]);
    }
    detector[f] = std::isnan(d[0]) ? d[1] : std::isnan(d[1]) ? d[0] : std::max(d[0], d[1]);
  }
  // The reductions do not depend on each other: their logarithms overlap.
  alignas(32) float envelope[kCompressorRun];
  // Reductions are worked out for the whole run first; the second loop then passes them through
  // dynamics_follow in frame order, and the meter keeps the last result.
  for (std::size_t f = 0; f < m; ++f) envelope[f] = dynamics_reduction(c.linked, detector[f]);
  for (std::size_t f = 0; f < m; ++f) envelope[f] = dynamics_follow(c.linked, envelope[f]);
  c.meter_db = envelope[m - 1];
  const float makeup = c.linked.makeup_gain;
  const float listen = static_cast<float>(c.listen.current);
  const float mix = node.mix;
  for (std::size_t f = 0; f < m; ++f) {
    const float db = envelope[f];
    const float g = (db == 0.0F ? 1.0F : pcm_core::db_to_gain(db)) * makeup;
    float* io[2] = {left + f, right + f};
    for (std::size_t ch = 0; ch < 2; ++ch) {
      const float in = *io[ch];
      const float wet = in * g;
      const float mixed = mix == 0.0F ? in : mix == 1.0F ? wet : in * (1.0F - mix) + wet * mix;
      *io[ch] = mixed * (1.0F - listen) + key[ch][f] * listen;
    }
  }
}

}  // namespace

// Works in place. A run changes none of the conditions in compressor_resting, so one check per run
// is enough: 150 resting frames go as 64, 64 and 22. While something glides, frames go one at a
// time and the check is repeated after each, so the switch to runs can come mid-block.
void compressor_node_process(CompressorNode& node, float* left, float* right,
                             std::size_t n) MERROW_NONBLOCKING {
  std::size_t f = 0;
  while (f < n) {
    if (!compressor_resting(node.compressor)) {
      const auto [l, r] = compressor_node_tick(node, left[f], right[f]);
      left[f] = l;
      right[f] = r;
      ++f;
      continue;
    }
    const std::size_t m = std::min(n - f, kCompressorRun);
    node_run(node, left + f, right + f, m);
    f += m;
  }
}

}  // namespace fx_core
