/*
 * Runs a stereo reverberator one sample at a time, in a plain and an acoustic form that share the
 * Room state and differ by variant. The constructors build the lines from a RoomLayout; the update
 * functions store parameters, most of which take effect in later ticks. In room_tick the input
 * passes low cut, predelay, early taps and diffusion, then feeds eight tank lines whose outputs
 * are damped, mixed and written back. The acoustic form adds crossed reflections, three decay
 * bands, crossfaded size changes and ducking.
 */
#include "fx-core/room.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "fx-core/sample_guard.hpp"
#include "pcm-core/numeric.hpp"

namespace fx_core {
namespace {

// Slot order of Room::parameters; mapped and room_defaults list their values in this order, so a
// new slot means changing those too.
enum : std::size_t {
  kDryWet = 0,
  kPredelay,
  kDecay,
  kSize,
  kDiffusion,
  kBalance,
  kHighRatio,
  kCrossover,
  kLowCut,
  kHighCut,
  kWidth,
  kModRate,
  kModDepth
};

constexpr double kTankMs[8] = {21.48, 25.77, 31.23, 36.1, 41.65, 48.73, 55.9, 62.98};
constexpr double kDiffusionMs[6] = {2.31, 4.93, 8.17, 2.83, 5.59, 9.71};
constexpr double kEarlyMs[2][4] = {{3.7, 8.6, 16.1, 27.3}, {4.9, 10.1, 19.8, 31.7}};
constexpr float kEarlyWeight[4] = {0.57F, -0.29F, 0.22F, 0.15F};
constexpr float kAllpass[3] = {0.71F, -0.67F, 0.64F};
// Four plus and four minus signs, so a signal common to the eight lines cancels on the right;
// kTakesSum in room_tick marks the plus lines.
constexpr float kRightSign[8] = {1, -1, 1, -1, -1, 1, -1, 1};
constexpr float kTankScale = 0.35355338F;  // 1 / sqrt 8
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

float exact_one_pole(double hz, double rate) {
  const double s = std::sin(std::numbers::pi * hz / rate);
  const double u = 2.0 * s * s;
  return static_cast<float>(std::sqrt((2.0 + u) * u) - u);
}

std::array<double, kRoomParameters> mapped(std::span<const double, kAcousticRoomParameters> a) {
  // Brings the acoustic order into the plain slots: acoustic 1 is decay and 2 predelay, the
  // reverse of the enum. Entries 4, 10, 11, 16 and 17 have no slot and are stored separately by
  // the callers.
  return {a[0], a[2], a[1], a[3], a[6], a[5], a[12], a[13], a[14], a[15], a[7], a[8], a[9]};
}

HistoryBuffer line(const LineLayout& l) { return history_buffer_zeroed(l.capacity); }

void mid_side(float& l, float& r, float width) {
  const float mid = (l + r) * 0.5F;
  const float side = (l - r) * 0.5F * width;
  l = mid + side;
  r = mid - side;
}

// The test returns b exactly at full weight, where the sum could be off by rounding.
float blend(float a, float b, float w) { return w == 1.0F ? b : a + (b - a) * w; }

void set_duck(Room& r, double depth_db, double recovery_ms) {
  if (depth_db != r.cached_duck_depth) {
    // Extra divisor at full envelope: 4 dB gives 10^0.2 - 1 = 0.585, so room_tick divides by
    // 1.585, which is 4 dB down. The power and the exponential are skipped while their inputs stay
    // the same.
    r.duck_factor = static_cast<float>(std::pow(10.0, depth_db / 20.0) - 1.0);
  }
  if (recovery_ms != r.cached_duck_recovery) {
    r.duck_release = static_cast<float>(1.0 - std::exp(-1000.0 / (r.rate * recovery_ms)));
  }
  r.cached_duck_depth = depth_db;
  r.cached_duck_recovery = recovery_ms;
}

void plan_taps(const Room& r, Room::SizeTaps& taps, double size) {
  const double fs = r.rate;
  const bool acoustic = r.variant == 1;
  for (std::size_t ch = 0; ch < 2; ++ch) {
    for (std::size_t t = 0; t < 4; ++t) {
      const double at = kEarlyMs[ch][t] * fs / 1000.0;
      taps.early[4 * ch + t] = history_tap_cubic(r.early_lines[ch], at * size);
    }
    const HistoryBuffer& other = r.early_lines[1 - ch];
    const double t1 = (ch == 0 ? 7.9 : 9.1) * fs / 1000.0;
    const double t2 = (ch == 0 ? 15.6 : 20.6) * fs / 1000.0;
    taps.reflections[2 * ch] = history_tap_cubic(other, t1 * size);
    taps.reflections[2 * ch + 1] = history_tap_cubic(other, t2 * size);
  }
  for (std::size_t i = 0; i < 8; ++i) {
    // The acoustic tank uses whole samples, which lets room_tick read them without interpolation
    // and matches the rounding in the decay gains; 21.48 ms at 48 kHz and size 1 is 1031.04, so
    // 1031.
    taps.tank[i] = acoustic ? std::round(size * r.tank_base[i]) : size * r.tank_base[i];
  }
  taps.size = size;
  taps.valid = true;
}

const Room::SizeTaps& taps_at(const Room& r, Room::SizeTaps& taps, double size) {
  // While the size holds, ticks reuse the stored plan. The key holds size but not variant, so a
  // change of variant must clear valid, as acoustic_room_new does.
  if (!taps.valid || taps.size != size) plan_taps(r, taps, size);
  return taps;
}

// Four lanes of plain IEEE single-precision arithmetic (no contraction): the same sums
// as the scalar steps, lane by lane.
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

inline F4 load4(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store4(float* p, F4 v) { std::memcpy(p, &v, sizeof v); }
inline F4 splat4(float x) { return F4{x, x, x, x}; }

// `flushed` lane by lane: magnitudes below the smallest normal become +0.
inline F4 flushed4(F4 v) {
  const I4 bits = std::bit_cast<I4>(v);
  // The mask drops the sign, and the comparison sets every bit of a lane that is too small, so its
  // inverse clears that lane. A NaN compares false and passes through.
  const I4 small = std::bit_cast<F4>(bits & 0x7fffffff) < splat4(FLT_MIN);
  return std::bit_cast<F4>(bits & ~small);
}

}  // namespace

std::array<double, kRoomParameters> room_defaults() {
  return {0.25, 16, 2.1, 1, 0.78, 0.76, 0.48, 3900, 80, 10500, 1, 0.62, 0.15};
}

std::array<double, kAcousticRoomParameters> acoustic_room_defaults() {
  return {0.25, 1.5, 18, 0.92, 0.72, 0.68, 0.75, 1.18, 0.46,
          0.2,  0.82, 225, 0.55, 4100, 95, 9800, 4, 230};
}

Room room_new(const RoomLayout& layout, std::span<const double, kRoomParameters> parameters) {
  Room r;
  r.rate = layout.rate;
  r.predelay_lines = {line(layout.predelay.left), line(layout.predelay.right)};
  r.early_lines = {line(layout.early.left), line(layout.early.right)};
  for (std::size_t i = 0; i < 6 && i < layout.diffusion.lines.size(); ++i) {
    r.diffusion_lines[i] = line(layout.diffusion.lines[i]);
  }
  for (std::size_t i = 0; i < 8 && i < layout.tank.lines.size(); ++i) {
    r.tank_lines[i] = line(layout.tank.lines[i]);
  }
  for (std::size_t i = 0; i < 6; ++i) r.diffusion_delay[i] = kDiffusionMs[i] * r.rate / 1000.0;
  for (std::size_t i = 0; i < 8; ++i) r.tank_base[i] = kTankMs[i] * r.rate / 1000.0;
  for (std::size_t i = 0; i < 6; ++i) {
    r.diffusion_taps[i] = history_tap_linear(r.diffusion_delay[i]);
  }
  std::copy(parameters.begin(), parameters.end(), r.parameters.begin());
  r.predelay = r.parameters[kPredelay] * r.rate * 0.001;
  r.size = r.parameters[kSize];
  // NaN equals nothing, itself included, so the first room_update_coefficients call cannot take
  // its early return.
  r.cached_inputs.fill(kNan);
  r.reload = pcm_core::saturate_cast<std::uint64_t>(std::floor(r.rate / 2000.0));
  r.fade_frames = crossfade_frames(r.rate);
  r.predelay_fade = {r.predelay, r.predelay, r.fade_frames};
  r.size_fade = {r.size, r.size, r.fade_frames};
  room_update_coefficients(r);
  return r;
}

Room acoustic_room_new(const RoomLayout& layout,
                       std::span<const double, kAcousticRoomParameters> a) {
  const auto slots = mapped(a);
  Room r = room_new(layout, slots);
  // room_new ran before the variant was set, so the tap plans and cached inputs are voided and the
  // coefficients computed again in the three-band form. The bass values must be in place before
  // that last call.
  r.variant = 1;
  r.taps_to.valid = false;
  r.taps_from.valid = false;
  r.predelay_fade = {r.predelay, r.predelay, r.fade_frames};
  r.size_fade = {r.size, r.size, r.fade_frames};
  r.reflection_width = static_cast<float>(a[4]);
  r.bass_decay_ratio = a[10];
  r.bass_crossover = a[11];
  r.duck_attack = static_cast<float>(1.0 - std::exp(-1000.0 / (6.0 * r.rate)));
  set_duck(r, a[16], a[17]);
  r.cached_inputs.fill(kNan);
  room_update_coefficients(r);
  return r;
}

void room_update(Room& r, std::span<const double, kRoomParameters> p) {
  std::copy(p.begin(), p.end(), r.parameters.begin());
}

void acoustic_room_update(Room& r, std::span<const double, kAcousticRoomParameters> a) {
  r.parameters = mapped(a);
  r.reflection_width = static_cast<float>(a[4]);
  r.bass_decay_ratio = a[10];
  r.bass_crossover = a[11];
  set_duck(r, a[16], a[17]);
}

void room_update_coefficients(Room& r) {
  const auto& p = r.parameters;
  const bool acoustic = r.variant == 1;
  // Lists what the gains and filters depend on, with r.size as the size now in use, not its
  // target. The plain form puts 1.0 in the last two places so that the bass settings cannot
  // trigger a recompute.
  const std::array<double, 8> inputs = {p[kDecay],   r.size,      p[kHighRatio],
                                        p[kCrossover], p[kLowCut], p[kHighCut],
                                        acoustic ? r.bass_decay_ratio : 1.0,
                                        acoustic ? r.bass_crossover : 1.0};
  bool same = true;
  for (std::size_t i = 0; i < 8; ++i) same = same && inputs[i] == r.cached_inputs[i];
  if (same) return;
  r.cached_inputs = inputs;

  const double fs = r.rate;
  r.low_cut = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * p[kLowCut] / fs));
  r.high_cut = exact_one_pole(p[kHighCut], fs);
  r.crossover = exact_one_pole(p[kCrossover], fs);
  const double ln10 = std::numbers::ln10;
  if (!acoustic) {
    for (std::size_t i = 0; i < 8; ++i) {
      // One trip loses 60 dB x line time / decay: 21.48 ms at size 1 and 2.1 s gives about 0.61
      // dB, a gain of 0.932. Lines of different length thus fade at one common rate.
      const double x = -3.0 * ln10 * kTankMs[i] * r.size * 0.001 / p[kDecay];
      const double low = std::exp(x);
      const double high = std::exp(x / p[kHighRatio]);
      // Holds the difference because the tank adds it times the low-passed signal to high times
      // the full one: lows get low, highs get high.
      r.tank_low_gain[i] = static_cast<float>(low - high);
      r.tank_high_gain[i] = static_cast<float>(high);
    }
    return;
  }
  const auto split = [fs](double f) {
    const double g = std::tan(std::numbers::pi * f / fs);
    return static_cast<float>(g / (1.0 + g));
  };
  r.bass_split = split(r.bass_crossover);
  r.treble_split = split(p[kCrossover]);
  for (std::size_t i = 0; i < 8; ++i) {
    // Same rounding as the acoustic taps, so the gain fits the whole-sample delay; a ratio above 1
    // makes a band ring longer than the mid.
    const double n = std::round(kTankMs[i] * r.size * fs * 0.001);
    const double x = -3.0 * ln10 * n / fs / p[kDecay];
    r.bands.bass_gain[i] = static_cast<float>(std::exp(x / r.bass_decay_ratio));
    r.bands.mid_gain[i] = static_cast<float>(std::exp(x));
    r.bands.treble_gain[i] = static_cast<float>(std::exp(x / p[kHighRatio]));
  }
}

void clear_room_lines(Room& r) noexcept {
  const auto clear = [](HistoryBuffer& b) {
    std::fill(b.samples.begin(), b.samples.end(), 0.0F);
    b.position = 0;
  };
  for (auto& b : r.predelay_lines) clear(b);
  for (auto& b : r.early_lines) clear(b);
  for (auto& b : r.diffusion_lines) clear(b);
  for (auto& b : r.tank_lines) clear(b);
}

void room_reset(Room& r) {
  clear_room_lines(r);
  r.phase_a = 0.0;
  r.phase_b = 0.0;
  for (int c = 0; c < 2; ++c) {
    r.low_cut_state[c] = 0.0F;
    r.output_state[c] = 0.0F;
  }
  r.damping_state.fill(0.0F);
  r.predelay = r.parameters[kPredelay] * r.rate * 0.001;
  r.size = r.parameters[kSize];
  if (r.variant == 1) {
    r.predelay_fade = {r.predelay, r.predelay, r.fade_frames};
    r.size_fade = {r.size, r.size, r.fade_frames};
    r.duck_envelope = 0.0F;
    r.bands.bass_state.fill(0.0F);
    r.bands.treble_state.fill(0.0F);
  }
  // Zero makes the next tick look at the coefficients, which the new size may have made stale.
  r.countdown = 0;
}

std::pair<float, float> room_tick(Room& r, float in_l, float in_r) MERROW_NONBLOCKING {
  const auto& p = r.parameters;
  const double fs = r.rate;
  const bool acoustic = r.variant == 1;

  // 1. Predelay and size.
  float predelay_weight = 1.0F;
  float size_weight = 1.0F;
  if (!acoustic) {
    const double target = p[kPredelay] * fs / 1000.0;
    r.predelay += std::clamp(target - r.predelay, -0.45, 0.45);
    // Scaled so that the longest tank line, 62.98 ms or 3023 samples at 48 kHz, moves by at most a
    // quarter sample per tick.
    const double step = 0.25 / (62.98 * fs / 1000.0);
    r.size += std::clamp(p[kSize] - r.size, -step, step);
    r.predelay_fade.from = r.predelay_fade.to = r.predelay;
    r.size_fade.from = r.size_fade.to = r.size;
  } else {
    // The acoustic form blends two read points instead of sliding one, so a change does not bend
    // the pitch.
    predelay_weight = crossfade_step(r.predelay_fade, p[kPredelay] * fs / 1000.0, r.fade_frames);
    size_weight = crossfade_step(r.size_fade, p[kSize], r.fade_frames);
    r.size = r.size_fade.from + size_weight * (r.size_fade.to - r.size_fade.from);
  }
  const Room::SizeTaps& to = taps_at(r, r.taps_to, r.size_fade.to);
  // At full weight from is the same plan as to, so the old one is neither computed nor read.
  const Room::SizeTaps* from =
      size_weight != 1.0F ? &taps_at(r, r.taps_from, r.size_fade.from) : &to;

  // 2. Coefficients, every half millisecond at most.
  if (r.countdown == 0) {
    room_update_coefficients(r);
    // Counts this tick as well: a reload of 24, as at 48 kHz, stores 23, so the check runs on one
    // tick in 24.
    r.countdown = r.reload > 0 ? r.reload - 1 : 0;
  } else {
    --r.countdown;
  }

  // 3. Input, predelay, early reflections and diffusion per channel.
  const float inputs[2] = {finite_or_zero(in_l), finite_or_zero(in_r)};
  float early[2];
  float diffused[2];
  const auto diffusion = static_cast<float>(p[kDiffusion]);
  for (std::size_t ch = 0; ch < 2; ++ch) {
    float x = inputs[ch];
    if (r.low_cut != 0.0F) {
      r.low_cut_state[ch] = flushed(r.low_cut_state[ch] + r.low_cut * (x - r.low_cut_state[ch]));
      x -= r.low_cut_state[ch];
    } else {
      r.low_cut_state[ch] = 0.0F;
    }
    HistoryBuffer& pre = r.predelay_lines[ch];
    // The reads come before the push, so x is handed over separately.
    float pd = history_read_with_input(pre, x, r.predelay_fade.to);
    if (predelay_weight != 1.0F) {
      pd = blend(history_read_with_input(pre, x, r.predelay_fade.from), pd, predelay_weight);
    }
    history_push(pre, flushed(x));

    HistoryBuffer& e = r.early_lines[ch];
    float sum = 0.0F;
    for (std::size_t t = 0; t < 4; ++t) {
      float tap = history_read_cubic_tap(e, to.early[4 * ch + t]);
      if (size_weight != 1.0F) {
        tap = blend(history_read_cubic_tap(e, from->early[4 * ch + t]), tap, size_weight);
      }
      sum += kEarlyWeight[t] * tap;
    }
    early[ch] = sum;
    history_push(e, flushed(pd));

    float y = pd;
    for (std::size_t s = 0; s < 3; ++s) {
      HistoryBuffer& d = r.diffusion_lines[3 * ch + s];
      const float g = kAllpass[s] * diffusion;
      const float read = history_read_linear_tap(d, r.diffusion_taps[3 * ch + s]);
      // Allpass section: v feeds back g times the delayed value and the output takes g times v
      // away, so echoes get denser while the level at each frequency, interpolation aside, stays
      // the same.
      const float v = flushed(y + g * read);
      history_push(d, v);
      y = read - g * v;
    }
    diffused[ch] = pd + diffusion * (y - pd);
  }

  // 4. Tank reads with modulation and decay.
  const double advance = p[kModRate] / fs;
  const auto [sa, ca] = sine_rotor_at(r.rotor_a, r.phase_a, advance);
  const auto [sb, cb] = sine_rotor_at(r.rotor_b, r.phase_b, 1.317 * advance);
  r.phase_a += advance;
  if (r.phase_a >= 1.0) r.phase_a -= 1.0;
  r.phase_b += 1.317 * advance;
  if (r.phase_b >= 1.0) r.phase_b -= 1.0;
  const double depth = p[kModDepth] * fs / 1000.0;
  // Each rotor drives four lines a quarter turn apart, so its four offsets add up to zero, and the
  // second set drifts against the first at 1.317 times the rate.
  const double modulation[8] = {sa, -ca, -sa, ca, sb, -cb, -sb, cb};

  // Reads first (scalar: each line has its own position), then the eight lines' filters
  // side by side; every line keeps its own order of operations.
  alignas(32) float v[8];
  alignas(32) float z[8];
  if (!acoustic) {
    for (std::size_t i = 0; i < 8; ++i) {
      v[i] = history_read_linear(r.tank_lines[i], to.tank[i] + modulation[i] * depth);
    }
    for (std::size_t h = 0; h < 8; h += 4) {
      const F4 x = load4(v + h);
      F4 st = load4(r.damping_state.data() + h);
      st = flushed4(st + splat4(r.crossover) * (x - st));
      store4(r.damping_state.data() + h, st);
      store4(z + h, load4(r.tank_low_gain.data() + h) * st + load4(r.tank_high_gain.data() + h) * x);
    }
  } else {
    const auto read_all = [&](const Room::SizeTaps& taps, float* out) {
      for (std::size_t i = 0; i < 8; ++i) {
        const double o = modulation[i] * depth;
        const HistoryBuffer& t = r.tank_lines[i];
        // Without modulation the tap is a whole number, so one sample is fetched directly;
        // otherwise the cubic read handles the fraction.
        out[i] = o != 0.0 ? history_read_cubic(t, taps.tank[i] + o)
                          : history_sample(t, pcm_core::saturate_cast<std::uint64_t>(taps.tank[i]));
      }
    };
    read_all(to, v);
    if (size_weight != 1.0F) {
      alignas(32) float a[8];
      read_all(*from, a);
      for (std::size_t i = 0; i < 8; ++i) v[i] = blend(a[i], v[i], size_weight);
    }
    RoomBands& bd = r.bands;
    for (std::size_t h = 0; h < 8; h += 4) {
      const F4 x = load4(v + h);
      const F4 bass = load4(bd.bass_state.data() + h);
      const F4 vb = (x - bass) * splat4(r.bass_split);
      const F4 low_bass = bass + vb;
      // The state moves by twice vb, since low_bass is the value halfway through the step; storing
      // low_bass here would change the cutoff.
      store4(bd.bass_state.data() + h, flushed4(bass + splat4(2.0F) * vb));
      const F4 treble = load4(bd.treble_state.data() + h);
      const F4 vt = (x - treble) * splat4(r.treble_split);
      const F4 low_treble = treble + vt;
      store4(bd.treble_state.data() + h, flushed4(treble + splat4(2.0F) * vt));
      const F4 gb = load4(bd.bass_gain.data() + h);
      const F4 gm = load4(bd.mid_gain.data() + h);
      const F4 gt = load4(bd.treble_gain.data() + h);
      // Same as low_bass x gb + middle x gm + rest x gt, where middle is low_treble - low_bass and
      // rest is x - low_treble; with equal gains the split cancels out.
      store4(z + h, low_bass * (gb - gm) + low_treble * (gm - gt) + x * gt);
    }
  }
  float late[2] = {0.0F, 0.0F};
  for (std::size_t i = 0; i < 8; ++i) {
    late[0] += v[i];
    late[1] += kRightSign[i] * v[i];
  }

  // 5. Hadamard mix (fast transform: the same sums as H z) and the tank writes.
  for (std::size_t h = 1; h < 8; h <<= 1) {
    for (std::size_t i = 0; i < 8; i += 2 * h) {
      for (std::size_t j = i; j < i + h; ++j) {
        // Three passes of sums and differences grow the energy eightfold; kTankScale at the write
        // brings it back, so the mix itself neither adds nor removes energy.
        const float a = z[j];
        const float b = z[j + h];
        z[j] = a + b;
        z[j + h] = a - b;
      }
    }
  }
  const float j_in = (diffused[0] + diffused[1]) * kTankScale * 0.67F;
  const float k_in = (diffused[0] - diffused[1]) * kTankScale * 0.67F;
  constexpr bool kTakesSum[8] = {true, false, true, false, false, true, false, true};
  for (std::size_t j = 0; j < 8; ++j) {
    history_push(r.tank_lines[j], flushed(kTankScale * z[j] + (kTakesSum[j] ? j_in : k_in)));
  }

  // 6. Output.
  float late_l = late[0] * kTankScale;
  float late_r = late[1] * kTankScale;
  float early_l = early[0];
  float early_r = early[1];
  if (acoustic) {
    // Called after the channel loop, when both early lines hold this tick's push, so left and
    // right read them in the same state.
    const auto reflections = [&](std::size_t ch) {
      const HistoryBuffer& other = r.early_lines[1 - ch];
      float r1 = history_read_cubic_tap(other, to.reflections[2 * ch]);
      float r2 = history_read_cubic_tap(other, to.reflections[2 * ch + 1]);
      if (size_weight != 1.0F) {
        r1 = blend(history_read_cubic_tap(other, from->reflections[2 * ch]), r1, size_weight);
        r2 = blend(history_read_cubic_tap(other, from->reflections[2 * ch + 1]), r2, size_weight);
      }
      return 0.24F * r1 - 0.12F * r2;
    };
    early_l = 0.89F * early_l + reflections(0);
    early_r = 0.89F * early_r + reflections(1);
    if (r.reflection_width != 1.0F) mid_side(early_l, early_r, r.reflection_width);
    if (p[kWidth] != 1.0) mid_side(late_l, late_r, static_cast<float>(p[kWidth]));
  }
  const auto b = static_cast<float>(p[kBalance]);
  const float wet_in[2] = {(1.0F - b) * early_l + b * late_l, (1.0F - b) * early_r + b * late_r};
  for (std::size_t ch = 0; ch < 2; ++ch) {
    r.output_state[ch] = flushed(r.output_state[ch] + r.high_cut * (wet_in[ch] - r.output_state[ch]));
  }
  float wet_l = r.output_state[0];
  float wet_r = r.output_state[1];
  if (acoustic) {
    const float al = std::fabs(inputs[0]);
    const float level = std::max(al, std::fabs(inputs[1]));
    // Maps the level into 0..1 with half at 0.125: there a 4 dB depth settles at a gain of 1 /
    // (0.5 x 0.585 + 1) = 0.774.
    const float u = level / (0.125F + level);
    const float k = u > r.duck_envelope ? r.duck_attack : r.duck_release;
    r.duck_envelope = flushed(r.duck_envelope + k * (u - r.duck_envelope));
    const float duck = 1.0F / (r.duck_envelope * r.duck_factor + 1.0F);
    wet_l *= duck;
    wet_r *= duck;
  }
  const double m = p[kDryWet];
  // The input returns unchanged, but only after the state has advanced, so the tail is already
  // running when the mix comes up.
  if (m == 0.0) return {in_l, in_r};
  // The acoustic form has already applied width, to the late part alone.
  if (!acoustic && p[kWidth] != 1.0) mid_side(wet_l, wet_r, static_cast<float>(p[kWidth]));
  const auto mf = static_cast<float>(m);
  return {in_l * (1.0F - mf) + wet_l * mf, in_r * (1.0F - mf) + wet_r * mf};
}

}  // namespace fx_core
