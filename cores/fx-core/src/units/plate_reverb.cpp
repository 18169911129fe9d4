/*
 * Computes a plate reverb: a predelay, four input allpasses and a tank of four delay lines that
 * feed one another through damping, DC removal and modulated allpasses. A layout is sized for the
 * sample rate first, then checked and turned into zeroed ring buffers by the build step. If the
 * layout is refused, the rings stay empty and the tick returns just the scaled dry signal. Setters
 * store targets or coefficients that the next tick picks up; diffusion glides while the reverb
 * runs and jumps before its first tick or after a reset.
 */
#include "fx-core/units/plate_reverb.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "fx-core/primitives/sample_guard.hpp"
#include "pcm-core/numeric.hpp"

namespace fx_core {
namespace {

constexpr float kTwoPi = 2.0F * std::numbers::pi_v<float>;
// The four tank lines start a sixth of a turn apart, so their delays do not sway together.
constexpr std::array<float, 4> kLfoStart = {0.0F, std::numbers::pi_v<float> / 3.0F,
                                            2.0F * std::numbers::pi_v<float> / 3.0F,
                                            std::numbers::pi_v<float>};

float clamp_rate(float rate) {
  // A non-finite rate falls back to 48000; others are kept between 8000 and 384000.
  return std::isfinite(rate) ? std::clamp(rate, 8000.0F, 384000.0F) : 48000.0F;
}

// A 48 kHz sample count scaled to `rate`, halves away from zero, at least 1.
std::uint64_t scaled(double n, double rate) {
  // For example 147 at 44100 Hz is 135.06 and becomes 135. The lower bound of 1 keeps a ring from
  // being empty.
  return std::max<std::uint64_t>(
      pcm_core::saturate_cast<std::uint64_t>(std::round(n * rate / 48000.0)), 1);
}

float damping_coefficient(float damping, float rate) {
  // Damping 0 puts the cutoff at 11000 Hz, 0.4 at 7200 Hz, and values near 1 approach 1500 Hz.
  const float cutoff = (1.0F - damping) * 9500.0F + 1500.0F;
  return 1.0F - std::exp(-kTwoPi * cutoff / rate);
}

float allpass(DattorroRing& ring, float x, float g) {
  // The slot about to be overwritten holds the oldest sample, so the ring length is the delay.
  // With g = 0.5 a single 1 gives -0.5 now, stores 0.75, and that 0.75 comes out one ring length
  // later.
  const float d = ring.samples[ring.index];
  const float y = d - g * x;
  ring.samples[ring.index] = flushed(x + g * y);
  if (++ring.index == ring.samples.size()) ring.index = 0;
  return y;
}

// The modulated read offset round((sin(phase) + 1) / 2 x depth), halves away from zero.
// The sine comes from a polynomial (error below 1e-7) unless the scaled value lies near a
// rounding boundary, where the library sine decides, so the offset is always the one the
// library gives. The scaled value moves at most depth / 2 per radian: the offset holds
// for phases closer to this one than its distance to the nearest boundary allows.
DattorroReverb::LfoOffset lfo_offset(float phase, float depth, std::uint64_t limit) {
  constexpr double pi = std::numbers::pi;
  double x = static_cast<double>(phase);
  // Folds the phase into -pi/2..pi/2, where the short series is accurate, without changing the
  // sine. For example 5pi/4 becomes -3pi/4 and then -pi/4, and both ends have sine -0.707.
  if (x > pi) x -= 2.0 * pi;
  if (x > 0.5 * pi) x = pi - x;
  if (x < -0.5 * pi) x = -pi - x;
  const double x2 = x * x;
  const double sine =
      x * (1.0 + x2 * (-1.0 / 6 + x2 * (1.0 / 120 + x2 * (-1.0 / 5040 + x2 * (1.0 / 362880 +
                                                                                x2 * (-1.0 / 39916800))))));
  // Rounding half away from zero of a value >= 0 is the whole part of value + 1/2.
  const double shifted = (sine + 1.0) * 0.5 * static_cast<double>(depth) + 0.5;
  const double margin = 1e-4 * (1.0 + static_cast<double>(depth));
  // Also keeps the integer cast in range; NaN fails both tests and goes to the library path.
  if (shifted >= 0.0 && shifted < 1e9) {
    const auto whole = static_cast<std::int64_t>(shifted);
    const double fraction = shifted - static_cast<double>(whole);
    const double room = std::min(fraction, 1.0 - fraction) - margin;
    if (room > 0.0) {
      // The tiny floor avoids dividing by zero when depth is 0.
      const double slope = std::max(0.5 * static_cast<double>(depth), 1e-30);
      return {static_cast<double>(phase), room / slope,
              std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(whole))};
    }
  }
  const float exact = std::round((std::sin(phase) + 1.0F) * 0.5F * depth);
  // No distance is below a radius of -1, so the tick works the offset out again on the next frame.
  return {static_cast<double>(phase), -1.0,
          std::min<std::uint64_t>(limit, pcm_core::saturate_cast<std::uint64_t>(exact))};
}

void clear(DattorroRing& ring) {
  std::fill(ring.samples.begin(), ring.samples.end(), 0.0F);
  ring.index = 0;
}

DattorroRing ring_of(std::uint64_t samples) {
  return {std::vector<float>(static_cast<std::size_t>(samples), 0.0F), 0};
}

bool ring_fits(std::uint64_t samples) { return samples > 0 && samples < kMaxLineSamples; }

// What tick relies on: every ring holds a sample, and a modulated read at base + depth
// stays inside its buffer.
bool layout_runs(const DattorroLayout& layout) {
  if (!ring_fits(layout.predelay)) return false;
  for (const std::uint64_t n : layout.output_allpass) {
    if (!ring_fits(n)) return false;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (!ring_fits(layout.input_allpass[i]) || !ring_fits(layout.tank[i]) ||
        !ring_fits(layout.modulated_buffer[i])) {
      return false;
    }
    const std::uint64_t buffer = layout.modulated_buffer[i];
    // The first test must come first: the subtraction is unsigned and would wrap if the base
    // exceeded the buffer.
    if (layout.modulated_base[i] >= buffer ||
        buffer - layout.modulated_base[i] <= layout.modulation_depth) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::expected<DattorroLayout, LayoutError> dattorro_storage_layout(float rate_hz) {
  DattorroLayout layout;
  layout.rate = clamp_rate(rate_hz);
  const double rate = layout.rate;
  const double input[] = {147, 112, 384, 282};
  const double base[] = {142, 107, 379, 277};
  const double tank[] = {672, 4453, 1800, 3720};
  const float lfo[] = {0.00053F, 0.00089F, 0.00101F, 0.00121F};
  layout.modulation_depth = scaled(4, rate);
  for (std::size_t i = 0; i < 4; ++i) {
    layout.input_allpass[i] = scaled(input[i], rate);
    layout.modulated_base[i] = scaled(base[i], rate);
    // One more than the deepest read, so base + depth still lies inside. At 48 kHz the first is
    // 142 + 4 + 1 = 147.
    layout.modulated_buffer[i] = layout.modulated_base[i] + layout.modulation_depth + 1;
    layout.tank[i] = scaled(tank[i], rate);
    // Radians per sample, scaled so that the sway keeps its speed in hertz: 0.00053 at 48 kHz is
    // about 4 Hz, and 96 kHz halves the step.
    layout.lfo_increment[i] = (48000.0F / layout.rate) * lfo[i];
  }
  layout.output_allpass = {scaled(677, rate), scaled(913, rate)};
  const auto whole_rate = pcm_core::saturate_cast<std::uint64_t>(layout.rate);
  // Room for the longest predelay of 200 ms plus a scaled reserve: 3072 + 9600 = 12672 samples at
  // 48 kHz.
  layout.predelay = scaled(3072, rate) + whole_rate * 200 / 1000;

  StorageSize groups[3];
  const std::array<std::uint64_t, 4>* lines[3] = {&layout.input_allpass, &layout.modulated_buffer,
                                                  &layout.tank};
  for (std::size_t g = 0; g < 3; ++g) {
    const auto& l = *lines[g];
    for (const std::uint64_t n : l) {
      // Checked before the size is computed from n, so an oversized line is reported as an
      // overflow.
      if (n >= kMaxLineSamples) return std::unexpected(LayoutError::CapacityOverflow);
    }
    auto sum = storage_layout_add(
        {f32_ring_size(l[0]), f32_ring_size(l[1]), f32_ring_size(l[2]), f32_ring_size(l[3])});
    if (!sum) return std::unexpected(sum.error());
    groups[g] = *sum;
  }
  const std::uint64_t a = layout.output_allpass[0];
  const std::uint64_t b = layout.output_allpass[1];
  if (layout.predelay >= kMaxLineSamples || a >= kMaxLineSamples || b >= kMaxLineSamples) {
    return std::unexpected(LayoutError::CapacityOverflow);
  }
  // Left and right have their own pair of output rings, hence 8 bytes for each sample of a + b and
  // two buffers per length.
  const StorageSize outputs{8 * (a + b), 2 * (std::uint64_t{a > 0} + std::uint64_t{b > 0})};
  auto total = storage_layout_add(
      {f32_ring_size(layout.predelay), groups[0], groups[1], groups[2], outputs});
  if (!total) return std::unexpected(total.error());
  layout.storage = *total;
  return layout;
}

DattorroReverb dattorro_reverb_build(const DattorroLayout& layout) {
  DattorroReverb r;
  // Clamped again because the layout may not come from dattorro_storage_layout; the refused one
  // below carries the caller's raw rate.
  r.rate = clamp_rate(layout.rate);
  r.layout_refused = !layout_runs(layout);
  for (std::size_t i = 0; i < 4; ++i) r.lfo_phase[i] = kLfoStart[i];
  if (!r.layout_refused) {
    r.predelay = ring_of(layout.predelay);
    for (std::size_t i = 0; i < 4; ++i) {
      r.input_allpass[i] = ring_of(layout.input_allpass[i]);
      r.tank[i] = ring_of(layout.tank[i]);
      r.modulated[i] = ring_of(layout.modulated_buffer[i]);
      r.modulated_base[i] = layout.modulated_base[i];
      r.lfo_increment[i] = layout.lfo_increment[i];
    }
    // Rings 0 and 1 serve the left output, 2 and 3 the right, with equal lengths.
    r.output_allpass = {ring_of(layout.output_allpass[0]), ring_of(layout.output_allpass[1]),
                        ring_of(layout.output_allpass[0]), ring_of(layout.output_allpass[1])};
    r.modulation_depth = layout.modulation_depth;
  }
  r.input_coefficient = {0.75F, 0.75F, 0.625F, 0.625F};
  r.wet = wet_filter_pair_new(static_cast<double>(r.rate));
  r.damping = 0.4F;
  r.damping_coefficient = damping_coefficient(r.damping, r.rate);
  // A 25 Hz low-pass coefficient. The tick subtracts this slow signal, which removes DC from the
  // loop.
  r.dc_coefficient = 1.0F - std::exp(-kTwoPi * 25.0F / r.rate);
  // An 18 ms time constant in samples, 864 at 48 kHz, for gliding to a new diffusion.
  const float t = 0.018F * std::max(r.rate, 1.0F);
  r.diffusion_coefficient = t > 0x1p-23F ? 1.0F - std::exp(-1.0F / t) : 1.0F;
  return r;
}

DattorroReverb dattorro_reverb_new(float rate_hz) {
  auto layout = dattorro_storage_layout(rate_hz);
  if (layout) return dattorro_reverb_build(*layout);
  static std::atomic<bool> reported{false};
  // exchange lets one thread print the message once per process. Relaxed order is enough, as the
  // flag guards no other data.
  if (!reported.exchange(true, std::memory_order_relaxed)) {
    std::fputs("plate reverb: no addressable storage layout; the wet signal is muted\n", stderr);
  }
  // Carries nothing but the rate and counts on layout_runs turning it down, which gives a reverb
  // that passes dry sound.
  DattorroLayout refused;
  refused.rate = rate_hz;
  return dattorro_reverb_build(refused);
}

void dattorro_reset(DattorroReverb& r) {
  // Lets the next diffusion change jump instead of glide. Decay, damping, predelay time and mix
  // are kept, and cached LFO offsets may stay because each is checked against the phase before
  // use.
  r.running = false;
  if (std::isfinite(r.input_diffusion_target)) r.input_diffusion = r.input_diffusion_target;
  if (std::isfinite(r.tank_diffusion_target)) r.tank_diffusion = r.tank_diffusion_target;
  wet_filter_snap(r.wet);
  clear(r.predelay);
  for (std::size_t i = 0; i < 4; ++i) {
    clear(r.input_allpass[i]);
    clear(r.tank[i]);
    clear(r.modulated[i]);
    clear(r.output_allpass[i]);
    r.damping_state[i] = 0.0F;
    r.dc_state[i] = 0.0F;
    r.lfo_phase[i] = kLfoStart[i];
  }
}

std::pair<float, float> dattorro_tick(DattorroReverb& r, float left,
                                      float right) MERROW_NONBLOCKING {
  r.running = true;
  // Must come before any ring access, since a refused reverb has empty rings.
  if (r.layout_refused) return {left * (1.0F - r.mix), right * (1.0F - r.mix)};

  // Pre-delay: h = 0 reads the sample just written.
  auto& pre = r.predelay;
  const std::size_t pre_len = pre.samples.size();
  // The rack calls the reverb directly: a non-finite input would ring in the tank forever.
  pre.samples[pre.index] = (finite_or_zero(left) + finite_or_zero(right)) * 0.5F;
  // Milliseconds to whole samples: 20 ms at 48 kHz is 960. The cap keeps the read inside the ring.
  const std::size_t h = std::min<std::size_t>(
      pcm_core::saturate_cast<std::size_t>(std::trunc(r.predelay_ms * r.rate / 1000.0F)),
      pre_len - 1);
  // h < length and index < length: one conditional subtraction wraps, no division.
  std::size_t at = pre.index + pre_len - h;
  if (at >= pre_len) at -= pre_len;
  float x = pre.samples[at];
  if (++pre.index == pre_len) pre.index = 0;

  // Glides toward the target, so a change while sound is playing does not step the allpass
  // coefficients.
  r.input_diffusion += (r.input_diffusion_target - r.input_diffusion) * r.diffusion_coefficient;
  const float scale[4] = {0.75F, 0.75F, 0.625F, 0.625F};
  for (std::size_t i = 0; i < 4; ++i) {
    r.input_coefficient[i] = scale[i] * r.input_diffusion;
    x = allpass(r.input_allpass[i], x, r.input_coefficient[i]);
  }
  const float w = x;

  r.tank_diffusion += (r.tank_diffusion_target - r.tank_diffusion) * r.diffusion_coefficient;
  r.modulated_coefficient = 0.618F * r.tank_diffusion;
  const float g = r.modulated_coefficient;
  const float depth = static_cast<float>(r.modulation_depth);

  float y[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& line = r.tank[i];
    // The oldest sample of the line. The slot is refilled in the second loop below, after the four
    // outputs are known.
    const float t = line.samples[line.index];
    r.damping_state[i] = flushed(r.damping_state[i] + (t - r.damping_state[i]) * r.damping_coefficient);
    r.dc_state[i] = flushed(r.dc_state[i] + (r.damping_state[i] - r.dc_state[i]) * r.dc_coefficient);
    // Low-passed signal minus its own slow average: treble is damped first, then DC is taken out.
    const float s = r.damping_state[i] - r.dc_state[i];

    DattorroReverb::LfoOffset& lfo = r.lfo_offsets[i];
    // The negated comparison also recalculates for a NaN, for the radius of -1 and after the phase
    // has wrapped, which moves it far from the anchor.
    if (!(std::fabs(static_cast<double>(r.lfo_phase[i]) - lfo.anchor) < lfo.radius)) {
      lfo = lfo_offset(r.lfo_phase[i], depth, r.modulation_depth);
    }
    const std::uint64_t offset = lfo.offset;
    r.lfo_phase[i] += r.lfo_increment[i];
    // One subtraction is enough, because an increment stays far below a full turn even at the
    // lowest rate.
    if (r.lfo_phase[i] > kTwoPi) r.lfo_phase[i] -= kTwoPi;

    auto& ap = r.modulated[i];
    const std::size_t len = ap.samples.size();
    // The layout keeps base + depth below the length (layout_runs).
    std::size_t at_d = ap.index + len - static_cast<std::size_t>(r.modulated_base[i] + offset);
    if (at_d >= len) at_d -= len;
    const float d = ap.samples[at_d];
    // Same structure as allpass(), but the read point moves with the LFO instead of sitting at the
    // ring's end.
    y[i] = d - g * s;
    ap.samples[ap.index] = flushed(g * y[i] + s);
    if (++ap.index == len) ap.index = 0;
  }

  // Needs all four outputs, so it cannot be merged into the loop above. Half the sum minus a
  // line's own output mixes the lines without changing their energy: outputs 1, 0, 0, 0 return
  // -0.5, 0.5, 0.5, 0.5, whose squares again add to 1. Loss in this step therefore comes from
  // decay.
  const float half = 0.5F * (y[0] + y[1] + y[2] + y[3]);
  for (std::size_t i = 0; i < 4; ++i) {
    auto& line = r.tank[i];
    float in = (half - y[i]) * r.decay;
    // The input enters one line of each output pair: 0 feeds the left sum, 2 the right.
    if (i == 0 || i == 2) in += w;
    line.samples[line.index] = flushed(in);
    if (++line.index == line.samples.size()) line.index = 0;
  }

  const float wet_l =
      allpass(r.output_allpass[1], allpass(r.output_allpass[0], 0.7F * (y[0] + y[1]), 0.5F), 0.5F);
  const float wet_r =
      allpass(r.output_allpass[3], allpass(r.output_allpass[2], 0.7F * (y[2] + y[3]), 0.5F), 0.5F);
  const auto [fl, fr] = wet_filter_tick(r.wet, wet_l, wet_r);
  return {fl * r.mix + left * (1.0F - r.mix), fr * r.mix + right * (1.0F - r.mix)};
}

void dattorro_set_decay(DattorroReverb& r, float value) {
  // Staying below 1 makes the tank lose energy on each pass. A non-finite value keeps the old
  // setting.
  if (std::isfinite(value)) r.decay = std::clamp(value, 0.0F, 0.999F);
}

void dattorro_set_damping(DattorroReverb& r, float value) {
  if (std::isfinite(value)) r.damping = std::clamp(value, 0.0F, 0.999F);
  r.damping_coefficient = damping_coefficient(r.damping, r.rate);
}

void dattorro_set_predelay(DattorroReverb& r, float ms) {
  // The 200 ms limit matches the room reserved in dattorro_storage_layout; raising it here alone
  // would be cut to the ring length.
  if (std::isfinite(ms)) r.predelay_ms = std::clamp(ms, 0.0F, 200.0F);
}

void dattorro_set_level(DattorroReverb& r, float mix) {
  if (std::isfinite(mix)) r.mix = std::clamp(mix, 0.0F, 1.0F);
}

void dattorro_set_diffusion_density(DattorroReverb& r, float input, float tank) {
  // Only NaN is ignored; an infinity clamps to 0 or 1, so the targets stay finite.
  if (!std::isnan(input)) r.input_diffusion_target = std::clamp(input, 0.0F, 1.0F);
  if (!std::isnan(tank)) r.tank_diffusion_target = std::clamp(tank, 0.0F, 1.0F);
  // Nothing has sounded yet, so the current values can take the targets without a glide.
  if (!r.running) {
    r.input_diffusion = r.input_diffusion_target;
    r.tank_diffusion = r.tank_diffusion_target;
  }
}

void dattorro_set_wet_filters(DattorroReverb& r, double low_cut_hz, double high_cut_hz,
                              double width) {
  set_smoothed_cutoff(r.wet, r.wet.started, low_cut_hz, high_cut_hz);
  if (std::isfinite(width)) {
    r.wet.width_target = std::clamp(width, 0.0, 2.0);
    // Before the wet filters start, the width takes its target directly, as the cutoff call above
    // is told through the same flag.
    if (!r.wet.started) r.wet.width = r.wet.width_target;
  }
}

}  // namespace fx_core
