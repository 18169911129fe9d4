#include "fx-core/units/stereo_chorus.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "fx-core/primitives/sample_guard.hpp"
#include "fx-core/units/stereo_delay.hpp"
#include "pcm-core/cpu_dispatch.hpp"
#include "pcm-core/numeric.hpp"
#include "primitives/cubic_lanes.hpp"
#include "primitives/modulation_lfo.hpp"

namespace fx_core {
namespace {

constexpr double kVoiceOffset[4] = {0.0, 0.5, 0.25, 0.75};
constexpr double kTapMultiplier[4] = {0.0, 1.0, 1.0 / 3.0, 2.0 / 3.0};

// `smoothed_step`, inlined: the chorus steps a dozen glides per frame. A glide resting on a
// nonzero target stays exactly there (current + c x 0), so that step is skipped; zeros take
// the full step, which may turn a -0 into +0.
[[gnu::always_inline]] inline void glide_step(SmoothedValue& v) noexcept {
  if (v.current == v.target && v.current != 0.0) return;
  if (v.coefficient == 1.0) {
    v.current = v.target;
    return;
  }
  const double diff = v.target - v.current;
  v.current = std::isfinite(diff) ? v.current + v.coefficient * diff
                                  : v.coefficient * v.target + (1.0 - v.coefficient) * v.current;
}

// A step leaves the glide exactly as it is: current equals the target and is not -0 (a step
// turns -0 into +0). Then a snapping step leaves it too.
[[gnu::always_inline]] inline bool at_rest(const SmoothedValue& v) noexcept {
  return v.current == v.target && !(v.current == 0.0 && std::signbit(v.current));
}

// A glide that lands exactly on a target of 0, so a faded-out voice or mix is skipped.
[[gnu::always_inline]] inline void snapping_step(SmoothedValue& v) noexcept {
  glide_step(v);
  if (v.target == 0.0 && std::fabs(v.current) < 1e-9) v.current = 0.0;
}

void set_glide(SmoothedValue& v, double value, bool started) noexcept {
  if (!std::isfinite(value)) return;
  v.target = value;
  if (!started) v.current = value;
}

double oscillator_hz(const StereoChorusSettings& s, double tempo) noexcept {
  if (s.cycle_beats > 0.0) return std::clamp(tempo / (s.cycle_beats * 60.0), 0.02, 12.0);
  return s.rate;
}

// 0.5 + 0.5 sin, blended toward a triangle in phase with it, for four voices at once.
[[gnu::always_inline]] inline void voice_oscillators(const lfo::F64x4& x, double blend,
                                                     lfo::F64x4& out) noexcept {
  lfo::F64x4 sine;
  lfo::sin_cycles_lanes(x, sine);
  const lfo::F64x4 s = 0.5 + 0.5 * sine;
  if (blend == 0.0) {
    out = s;
    return;
  }
  const lfo::F64x4 y = x + 0.25;
  lfo::F64x4 whole;
  lfo::nearest_whole_lanes(y, whole);
  lfo::F64x4 distance;
  lfo::abs_lanes(y - whole, distance);
  const lfo::F64x4 t = 2.0 * distance;
  out = s + (t - s) * blend;
}

// The four voices' oscillators, left and right, at a key: phases p and q, phase spread,
// right phase, blend, drift. phi = offset x spread + p + drift sign x drift x sin/cos 2 pi q.
[[gnu::always_inline]] inline void voice_oscillators(const ChorusVoiceKey& k, double ds, double dc,
                                                     lfo::F64x4& left, lfo::F64x4& right) noexcept {
  using lfo::F64x4;
  const double drift = k.drift;
  const F64x4 drift_by_voice = {ds * drift, dc * drift, -ds * drift, -dc * drift};
  const F64x4 offsets = {kVoiceOffset[0], kVoiceOffset[1], kVoiceOffset[2], kVoiceOffset[3]};
  const F64x4 phi = offsets * k.phase_spread + k.phase + drift_by_voice;
  voice_oscillators(phi, k.blend, left);
  const F64x4 shifted = phi + k.right_phase;
  voice_oscillators(shifted, k.blend, right);
}

[[gnu::always_inline]] inline void voice_oscillators(const ChorusVoiceKey& k, lfo::F64x4& left,
                                                     lfo::F64x4& right) noexcept {
  const lfo::F64x2 drift_sc = lfo::sin_cycles(lfo::F64x2{k.drift_phase, k.drift_phase + 0.25});
  voice_oscillators(k, drift_sc[0], drift_sc[1], left, right);
}

// The read delays of the four voices (tap + base + oscillator x excursion), kept within
// 2 .. the longest read the lines allow.
[[gnu::always_inline]] inline void voice_delays(const ChorusDelayPair& pair, const lfo::F64x4& o,
                                                double excursion, double max_delay,
                                                lfo::F64x4& d) noexcept {
  const lfo::F64x4 multipliers = {kTapMultiplier[0], kTapMultiplier[1], kTapMultiplier[2],
                                  kTapMultiplier[3]};
  d = multipliers * pair.tap + pair.base + o * excursion;
  d = d < 2.0 ? lfo::F64x4{} + 2.0 : d;  // std::clamp's order
  d = max_delay < d ? lfo::F64x4{} + max_delay : d;
}

// The Catmull-Rom reads at four delays: whole parts and fractions worked out together,
// each read then `history_read_cubic_tap` (equal to `history_read_cubic` at that delay).
struct VoiceTaps {
  lfo::I32x4 whole;
  float fraction[4];
  bool inside;  // every delay within 2 .. capacity - 3
};

[[gnu::always_inline]] inline VoiceTaps voice_taps(const lfo::F64x4& d, bool lines_fit) noexcept {
  using F32x4 = float __attribute__((vector_size(16)));
  VoiceTaps taps;
  // The clamp keeps a number within 2 .. max_delay, which lines of 5 samples or more hold
  // and int32 addresses (`reads_in_lanes`).
  // The clamped delays are finite or NaN, so their sum is a number only when all are.
  const double total = (d[0] + d[1]) + (d[2] + d[3]);
  taps.inside = lines_fit && total == total;
  if (!taps.inside) return taps;
  const lfo::I32x4 n = __builtin_convertvector(d, lfo::I32x4);
  const F32x4 t = __builtin_convertvector(d - __builtin_convertvector(n, lfo::F64x4), F32x4);
  taps.whole = n;
  std::memcpy(taps.fraction, &t, sizeof t);
  return taps;
}

// The read delays of the next kAheadFrames frames, from the key of the next frame: each
// frame's phases advance as the ticks advance them, so every entry holds the very delays
// the tick of its frame would work out.
[[gnu::always_inline]] inline void fill_ahead(StereoChorus& c, const ChorusVoiceKey& next) noexcept {
  constexpr std::size_t kFrames = StereoChorus::kAheadFrames;
  double phase[kFrames];
  lfo::F64x4 drift_at[kFrames / 2];
  double p = next.phase;
  double q = next.drift_phase;
  const double increment = c.increment.current;
  for (std::size_t j = 0; j < kFrames; j += 2) {
    phase[j] = p;
    const double q0 = q;
    p = lfo::advance(p, increment);
    q = lfo::advance(q, 0.17 / c.rate);
    phase[j + 1] = p;
    drift_at[j / 2] = lfo::F64x4{q0, q0 + 0.25, q, q + 0.25};
    p = lfo::advance(p, increment);
    q = lfo::advance(q, 0.17 / c.rate);
  }
  for (std::size_t h = 0; h < kFrames / 2; ++h) {
    lfo::F64x4 sc;
    lfo::sin_cycles_lanes(drift_at[h], sc);
    for (std::size_t i = 0; i < 2; ++i) {
      const std::size_t j = 2 * h + i;
      ChorusVoiceKey key = next;
      key.phase = phase[j];
      lfo::F64x4 ol;
      lfo::F64x4 orr;
      voice_oscillators(key, sc[2 * i], sc[2 * i + 1], ol, orr);
      lfo::F64x4 dl;
      lfo::F64x4 dr;
      voice_delays(next.pair, ol, next.excursion, c.max_delay, dl);
      voice_delays(next.pair, orr, next.excursion, c.max_delay, dr);
      std::memcpy(c.ahead[j], &dl, sizeof dl);
      std::memcpy(c.ahead[j] + 4, &dr, sizeof dr);
    }
  }
  c.ahead_count = kFrames;
  c.ahead_next = 0;
}

[[gnu::always_inline]] inline float tap_read(const HistoryBuffer& line, const VoiceTaps& taps,
                                             unsigned v, double d) noexcept {
  if (!taps.inside) [[unlikely]] return history_read_cubic(line, d);
  return history_read_cubic_tap(
      line, HistoryTap{static_cast<std::uint64_t>(taps.whole[v]), taps.fraction[v], true});
}

// The Catmull-Rom reads of the four voices from one line, voices in lanes: each lane takes
// `history_read_cubic_tap`'s steps in their order. False, with nothing read, when a voice
// is outside the line or its neighbours wrap around the line's end.
[[gnu::always_inline]] inline bool voice_reads(const HistoryBuffer& line, const VoiceTaps& taps,
                                               __m128& out) noexcept {
  const std::uint64_t capacity = line.samples.size();
  const std::uint64_t position = line.position;
  if (!taps.inside || position >= capacity) return false;
  // The whole parts are 2 .. capacity - 3, in int32 lanes.
  alignas(16) std::int32_t newest[4];
  if (!newest_neighbours(static_cast<std::int32_t>(position), static_cast<std::int32_t>(capacity),
                         reinterpret_cast<__m128i>(taps.whole), newest)) {
    return false;
  }
  out = cubic_reads(line.samples.data(), newest, _mm_loadu_ps(taps.fraction));
  return true;
}

void clear_line(HistoryBuffer& b) noexcept {
  std::fill(b.samples.begin(), b.samples.end(), 0.0F);
  b.position = 0;
}

}  // namespace

StereoChorusSettings stereo_chorus_settings_sanitize(const StereoChorusSettings& in) {
  const StereoChorusSettings d;
  StereoChorusSettings s;
  s.rate = lfo::sane(in.rate, 0.02, 12.0, d.rate);
  s.cycle_beats = lfo::sane(in.cycle_beats, 0.0, 16.0, d.cycle_beats);
  s.base_delay = lfo::sane(in.base_delay, 2.0, 48.0, d.base_delay);
  s.excursion = lfo::sane(in.excursion, 0.0, 12.0, d.excursion);
  s.tap_spread = lfo::sane(in.tap_spread, 0.0, 18.0, d.tap_spread);
  s.phase_spread = lfo::sane(in.phase_spread, 0.0, 1.0, d.phase_spread);
  s.right_phase = lfo::sane(in.right_phase, 0.0, 180.0, d.right_phase);
  s.blend = lfo::sane(in.blend, 0.0, 1.0, d.blend);
  s.drift = lfo::sane(in.drift, 0.0, 1.0, d.drift);
  s.wet_low_cut = lfo::sane(in.wet_low_cut, 0.0, 2400.0, d.wet_low_cut);
  s.wet_high_cut = lfo::sane(in.wet_high_cut, 0.0, 20000.0, d.wet_high_cut);
  s.wet_width = lfo::sane(in.wet_width, 0.0, 2.0, d.wet_width);
  s.wet_gain_db = lfo::sane(in.wet_gain_db, -18.0, 12.0, d.wet_gain_db);
  s.dry_wet = lfo::sane(in.dry_wet, 0.0, 1.0, d.dry_wet);
  s.voices = std::clamp<std::uint8_t>(in.voices, 1, 4);
  return s;
}

StereoChorusSettings stereo_chorus_settings_from_node(
    std::span<const double, kStereoChorusParameters> v) {
  StereoChorusSettings s;
  s.voices = pcm_core::saturate_cast<std::uint8_t>(v[0]);
  s.rate = v[1];
  s.excursion = v[2];
  s.base_delay = v[3];
  s.tap_spread = v[4];
  s.phase_spread = v[5];
  s.right_phase = v[6];
  s.blend = v[7];
  s.drift = v[8];
  s.wet_low_cut = v[9];
  s.wet_high_cut = v[10];
  s.wet_width = v[11];
  s.wet_gain_db = v[12];
  s.dry_wet = v[13];
  s.cycle_beats = v[14];
  return s;
}

StereoChorus stereo_chorus_new(const StereoHistoryLayout& layout,
                               const StereoChorusSettings& settings) {
  StereoChorus c;
  c.left = history_buffer_zeroed(layout.left.capacity);
  c.right = history_buffer_zeroed(layout.right.capacity);
  c.rate = std::isfinite(layout.rate) && layout.rate > 0.0 ? layout.rate : 48000.0;
  c.fade_length = crossfade_frames(c.rate);
  c.fade_position = c.fade_length;
  c.settings = stereo_chorus_settings_sanitize(settings);
  const double c18 = smoothing_coefficient(0.018, c.rate);
  for (SmoothedValue* g : {&c.voice_gain[0], &c.voice_gain[1], &c.voice_gain[2], &c.voice_gain[3],
                           &c.increment, &c.excursion, &c.phase_spread, &c.right_phase, &c.blend,
                           &c.drift, &c.dry_wet, &c.wet_gain}) {
    *g = {0.0, 0.0, c18};
  }
  c.wet = wet_filter_pair_new(static_cast<double>(static_cast<float>(c.rate)));
  // Cubic reads need two samples on the new side and three on the old; a line too short
  // for the longest delay is read no further than it reaches.
  const auto shortest = static_cast<double>(std::min(c.left.samples.size(), c.right.samples.size()));
  c.max_delay = std::max(shortest - 3.0, 2.0);
  c.reads_in_lanes = c.left.samples.size() >= 5 && c.right.samples.size() >= 5 &&
                     std::max(c.left.samples.size(), c.right.samples.size()) < 2147483647 &&
                     c.max_delay < 2147483647.0;
  stereo_chorus_apply(c);
  return c;
}

void stereo_chorus_update(StereoChorus& c, const StereoChorusSettings& settings) {
  const StereoChorusSettings s = stereo_chorus_settings_sanitize(settings);
  if (s == c.settings) return;
  c.settings = s;
  stereo_chorus_apply(c);
}

void stereo_chorus_apply(StereoChorus& c) {
  const StereoChorusSettings& s = c.settings;
  c.glides_resting = false;
  const bool started = c.started;
  const double spm = c.rate * 0.001;
  set_glide(c.increment, oscillator_hz(s, c.tempo) / c.rate, started);
  const ChorusDelayPair pair{s.base_delay * spm, s.tap_spread * spm};
  c.target_pair = pair;
  if (!started) {
    c.current_pair = pair;
    c.previous_pair = pair;
    c.fade_position = c.fade_length;
  }
  set_glide(c.excursion, s.excursion * spm, started);
  set_glide(c.phase_spread, s.phase_spread, started);
  set_glide(c.right_phase, s.right_phase / 360.0, started);
  set_glide(c.blend, s.blend, started);
  set_glide(c.drift, s.drift * 0.055, started);
  for (unsigned k = 0; k < 4; ++k) set_glide(c.voice_gain[k], s.voices > k ? 1.0 : 0.0, started);
  set_glide(c.dry_wet, s.dry_wet, started);
  set_glide(c.wet_gain, std::pow(10.0, s.wet_gain_db * 0.05), started);
  set_smoothed_cutoff(c.wet, c.wet.started, s.wet_low_cut, s.wet_high_cut);
  if (std::isfinite(s.wet_width)) {
    const double w = std::clamp(s.wet_width, 0.0, 2.0);
    c.wet.width_target = w;
    if (!c.wet.started) c.wet.width = w;
  }
}

void stereo_chorus_tempo_changed(StereoChorus& c, double tempo) MERROW_NONBLOCKING {
  if (!(tempo > 0.0) || !std::isfinite(tempo) || tempo == c.tempo) return;
  c.tempo = tempo;
  const double increment = oscillator_hz(c.settings, tempo) / c.rate;
  set_glide(c.increment, increment, c.started);
  c.glides_resting = false;
}

MERROW_TARGET_CLONES("avx2", "default")
std::pair<float, float> stereo_chorus_tick(StereoChorus& c, bool enabled, float left,
                                           float right) MERROW_NONBLOCKING {
  c.started = true;
  // Delays worked out ahead hold only while nothing moved since they were worked out.
  bool ahead = c.glides_resting && c.ahead_next < c.ahead_count;
  bool ahead_taken = false;
  // Each glide moves only itself, so all step first. Once a frame finds every one at rest
  // the steps are skipped until a target moves (apply, tempo).
  if (!c.glides_resting) {
    bool resting = true;
    for (SmoothedValue* g : {&c.increment, &c.excursion, &c.phase_spread, &c.right_phase, &c.blend,
                             &c.drift, &c.wet_gain}) {
      resting = resting && at_rest(*g);
      glide_step(*g);
    }
    for (SmoothedValue* g : {&c.voice_gain[0], &c.voice_gain[1], &c.voice_gain[2], &c.voice_gain[3],
                             &c.dry_wet}) {
      resting = resting && at_rest(*g);
      snapping_step(*g);
    }
    c.glides_resting = resting;
    // Each voice's share of the wet sum, g / (sum of the gains), as the gains now stand.
    const double total = c.voice_gain[0].current + c.voice_gain[1].current +
                         c.voice_gain[2].current + c.voice_gain[3].current;
    for (unsigned v = 0; v < 4; ++v) {
      const double g = c.voice_gain[v].current;
      c.voice_share[v] = g == 0.0 ? 0.0F : static_cast<float>(g / total);
    }
  }
  const double p = c.phase;
  const double q = c.drift_phase;
  c.phase = lfo::advance(p, c.increment.current);
  c.drift_phase = lfo::advance(q, 0.17 / c.rate);
  const float m = enabled ? static_cast<float>(c.dry_wet.current) : 0.0F;

  float w = 1.0F;
  if (c.fade_position == c.fade_length && !(c.target_pair == c.current_pair)) {
    c.previous_pair = c.current_pair;
    c.current_pair = c.target_pair;
    c.fade_position = 0;
    ahead = false;
  }
  if (c.fade_position < c.fade_length) {
    w = crossfade_weight(c.fade_position, c.fade_length);
    ++c.fade_position;
  }

  float sum_l = 0.0F;
  float sum_r = 0.0F;
  if (m != 0.0F) {
    // The four voices' oscillators and delays in four lanes; each lane runs the scalar
    // steps in their order, and voices without gain are then not read.
    using lfo::F64x4;
    const double excursion = c.excursion.current;
    const double max_delay = c.max_delay;
    const ChorusVoiceKey key{p,          q,         c.phase_spread.current, c.right_phase.current,
                             c.blend.current, c.drift.current, excursion, c.current_pair};
    const bool lines_fit = c.reads_in_lanes;
    if (w == 1.0F) {
      F64x4 dl;
      F64x4 dr;
      if (ahead) {
        std::memcpy(&dl, c.ahead[c.ahead_next], sizeof dl);
        std::memcpy(&dr, c.ahead[c.ahead_next] + 4, sizeof dr);
        ++c.ahead_next;
        ahead_taken = true;
      } else {
        F64x4 ol;
        F64x4 orr;
        voice_oscillators(key, ol, orr);
        voice_delays(c.current_pair, ol, excursion, max_delay, dl);
        voice_delays(c.current_pair, orr, excursion, max_delay, dr);
      }
      const VoiceTaps tl = voice_taps(dl, lines_fit);
      const VoiceTaps tr = voice_taps(dr, lines_fit);
      __m128 rl;
      __m128 rr;
      if (voice_reads(c.left, tl, rl) && voice_reads(c.right, tr, rr)) [[likely]] {
        // Voice by voice in order, left and right side by side. A voice without gain (its
        // share is 0) adds +0, which leaves a sum that started at +0 as skipping it would.
        const __m128 share = _mm_loadu_ps(c.voice_share);
        const __m128 live = _mm_cmpneq_ps(share, _mm_setzero_ps());
        const __m128 pl = _mm_and_ps(_mm_mul_ps(rl, share), live);
        const __m128 pr = _mm_and_ps(_mm_mul_ps(rr, share), live);
        const __m128 sum = add_in_order(_mm_setzero_ps(), pl, pr);
        sum_l = _mm_cvtss_f32(sum);
        sum_r = _mm_cvtss_f32(_mm_shuffle_ps(sum, sum, 1));
      } else {
        for (unsigned v = 0; v < 4; ++v) {
          const double g = c.voice_gain[v].current;
          if (g == 0.0) continue;
          const float l = tap_read(c.left, tl, v, dl[v]);
          const float r = tap_read(c.right, tr, v, dr[v]);
          const float share = c.voice_share[v];
          sum_l += l * share;
          sum_r += r * share;
        }
      }
    } else {
      // A delay crossfade: the reads at the current and the previous pair, mixed by weight.
      F64x4 ol;
      F64x4 orr;
      voice_oscillators(key, ol, orr);
      F64x4 dl;
      voice_delays(c.current_pair, ol, excursion, max_delay, dl);
      F64x4 dr;
      voice_delays(c.current_pair, orr, excursion, max_delay, dr);
      F64x4 pl;
      voice_delays(c.previous_pair, ol, excursion, max_delay, pl);
      F64x4 pr;
      voice_delays(c.previous_pair, orr, excursion, max_delay, pr);
      const VoiceTaps tl = voice_taps(dl, lines_fit);
      const VoiceTaps tr = voice_taps(dr, lines_fit);
      const VoiceTaps ql = voice_taps(pl, lines_fit);
      const VoiceTaps qr = voice_taps(pr, lines_fit);
      for (unsigned v = 0; v < 4; ++v) {
        const double g = c.voice_gain[v].current;
        if (g == 0.0) continue;
        float l = tap_read(c.left, tl, v, dl[v]);
        float r = tap_read(c.right, tr, v, dr[v]);
        const float lo = tap_read(c.left, ql, v, pl[v]);
        const float ro = tap_read(c.right, qr, v, pr[v]);
        l = lo + (l - lo) * w;
        r = ro + (r - ro) * w;
        const float share = c.voice_share[v];
        sum_l += l * share;
        sum_r += r * share;
      }
    }
    if (!ahead_taken) c.ahead_count = 0;
    if (c.glides_resting && w == 1.0F && c.ahead_next >= c.ahead_count) {
      // The glides stay put, so the next frames' delays are known now: worked out together
      // they leave those frames' critical paths.
      ChorusVoiceKey next = key;
      next.phase = c.phase;
      next.drift_phase = c.drift_phase;
      fill_ahead(c, next);
    }
  } else {
    c.ahead_count = 0;
  }
  history_push(c.left, flushed(finite_or_zero(left)));
  history_push(c.right, flushed(finite_or_zero(right)));
  const auto [wl, wr] = wet_filter_tick(c.wet, sum_l, sum_r);
  if (m == 0.0F) return {left, right};
  const auto gain = static_cast<float>(c.wet_gain.current);
  const float ol = wl * gain;
  const float orr = wr * gain;
  if (m == 1.0F) return {ol, orr};
  return {left + (ol - left) * m, right + (orr - right) * m};
}

void stereo_chorus_reset(StereoChorus& c) MERROW_NONBLOCKING {
  clear_line(c.left);
  clear_line(c.right);
  c.phase = 0.0;
  c.drift_phase = 0.0;
  wet_filter_snap(c.wet);
  c.started = false;
  stereo_chorus_apply(c);
}

ChorusEngine chorus_engine_new(float rate_hz) {
  const float r = std::isfinite(rate_hz) ? std::clamp(rate_hz, 8000.0F, 384000.0F) : 48000.0F;
  // The clamped rate keeps 78 ms far below any capacity limit.
  const auto layout = stereo_history_layout(78.0, r);
  ChorusEngine e{{0.0, 0.0, smoothing_coefficient(0.012, r)},
                 stereo_chorus_new(layout.value_or(StereoHistoryLayout{}), StereoChorusSettings{}),
                 false};
  return e;
}

void chorus_update_enabled(ChorusEngine& e, bool enabled, const StereoChorusSettings& settings) {
  stereo_chorus_update(e.chorus, settings);
  const double w = enabled ? 1.0 : 0.0;
  if (!e.running) e.mix.current = w;
  e.mix.target = w;
}

std::pair<float, float> chorus_engine_tick(ChorusEngine& e, float dry_left, float dry_right,
                                           float in_left, float in_right) MERROW_NONBLOCKING {
  e.running = true;
  snapping_step(e.mix);
  const auto h = static_cast<float>(e.mix.current);
  const auto [cl, cr] = stereo_chorus_tick(e.chorus, h != 0.0F, dry_left, dry_right);
  if (h == 0.0F) return {in_left, in_right};
  if (h == 1.0F) return {cl, cr};
  return {in_left + (cl - in_left) * h, in_right + (cr - in_right) * h};
}

void chorus_engine_clear(ChorusEngine& e) MERROW_NONBLOCKING {
  e.running = false;
  stereo_chorus_reset(e.chorus);
  smoothed_snap(e.mix);
}

void chorus_clamp_width(float& width, float value) {
  if (std::isnan(value)) return;  // keeps the stored width
  width = value < 0.0F ? 0.0F : (value > 2.0F ? 2.0F : value);
}

}  // namespace fx_core
