// One frame of the rooms, stage by stage: sizes, input, tank, output. The stages are inlined
// into `room_tick`; each keeps the order of operations the block path (room_process.cpp)
// matches sample for sample.
#include "fx-core/units/room.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "fx-core/primitives/sample_guard.hpp"
#include "pcm-core/numeric.hpp"
#include "room_internal.hpp"

namespace fx_core {

namespace {

float blend(float a, float b, float w) { return w == 1.0F ? b : a + (b - a) * w; }

// The frame's predelay and size: crossfade weights (1 when none runs) and the read
// positions at the crossfade's two sizes (`from` is `to` when the size stands).
struct FrameSizes {
  float predelay_weight = 1.0F;
  float size_weight = 1.0F;
  const Room::SizeTaps* to = nullptr;
  const Room::SizeTaps* from = nullptr;
};

// The room slews its predelay and size toward their targets; the acoustic room crossfades
// between the old and the new ones.
[[gnu::always_inline]] inline FrameSizes step_sizes(Room& r) {
  const auto& p = r.parameters;
  const double fs = r.rate;
  FrameSizes s;
  if (r.variant != 1) {
    const double target = p[room_internal::kPredelay] * fs / 1000.0;
    r.predelay += std::clamp(target - r.predelay, -0.45, 0.45);
    const double step = 0.25 / (62.98 * fs / 1000.0);
    r.size += std::clamp(p[room_internal::kSize] - r.size, -step, step);
    r.predelay_fade.from = r.predelay_fade.to = r.predelay;
    r.size_fade.from = r.size_fade.to = r.size;
  } else {
    s.predelay_weight =
        crossfade_step(r.predelay_fade, p[room_internal::kPredelay] * fs / 1000.0, r.fade_frames);
    s.size_weight = crossfade_step(r.size_fade, p[room_internal::kSize], r.fade_frames);
    r.size = r.size_fade.from + s.size_weight * (r.size_fade.to - r.size_fade.from);
  }
  s.to = &room_internal::taps_at(r, r.taps_to, r.size_fade.to);
  s.from = s.size_weight != 1.0F ? &room_internal::taps_at(r, r.taps_from, r.size_fade.from) : s.to;
  return s;
}

// The input's low cut on channel `ch` (switched off, its state rests at 0).
[[gnu::always_inline]] inline float low_cut_step(Room& r, std::size_t ch, float x) {
  if (r.low_cut != 0.0F) {
    r.low_cut_state[ch] = flushed(r.low_cut_state[ch] + r.low_cut * (x - r.low_cut_state[ch]));
    x -= r.low_cut_state[ch];
  } else {
    r.low_cut_state[ch] = 0.0F;
  }
  return x;
}

// The predelayed sample of channel `ch` (blended across a predelay crossfade); x goes in.
[[gnu::always_inline]] inline float predelay_step(Room& r, std::size_t ch, float x,
                                                  const FrameSizes& s) {
  HistoryBuffer& pre = r.predelay_lines[ch];
  float pd = history_read_with_input(pre, x, r.predelay_fade.to);
  if (s.predelay_weight != 1.0F) {
    pd = blend(history_read_with_input(pre, x, r.predelay_fade.from), pd, s.predelay_weight);
  }
  history_push(pre, flushed(x));
  return pd;
}

// The four early reflections of channel `ch`, weighted and summed; the predelayed sample
// goes into the early line after the reads.
[[gnu::always_inline]] inline float early_step(Room& r, std::size_t ch, float pd, const FrameSizes& s) {
  HistoryBuffer& e = r.early_lines[ch];
  float sum = 0.0F;
  for (std::size_t t = 0; t < 4; ++t) {
    float tap = history_read_cubic_tap(e, s.to->early[4 * ch + t]);
    if (s.size_weight != 1.0F) {
      tap = blend(history_read_cubic_tap(e, s.from->early[4 * ch + t]), tap, s.size_weight);
    }
    sum += room_internal::kEarlyWeight[t] * tap;
  }
  history_push(e, flushed(pd));
  return sum;
}

// Three allpass diffusers in series on channel `ch`, mixed with the predelayed sample by
// the diffusion amount.
[[gnu::always_inline]] inline float diffusion_step(Room& r, std::size_t ch, float pd, float diffusion) {
  float y = pd;
  for (std::size_t s = 0; s < 3; ++s) {
    HistoryBuffer& d = r.diffusion_lines[3 * ch + s];
    const float g = room_internal::kAllpass[s] * diffusion;
    const float read = history_read_linear_tap(d, r.diffusion_taps[3 * ch + s]);
    const float v = flushed(y + g * read);
    history_push(d, v);
    y = read - g * v;
  }
  return pd + diffusion * (y - pd);
}

// The eight tank lines' modulation offsets in samples (two slow quadrature pairs); the
// phases move on a frame.
[[gnu::always_inline]] inline void modulation_step(Room& r, double (&offset)[8]) {
  const auto& p = r.parameters;
  const double fs = r.rate;
  const double advance = p[room_internal::kModRate] / fs;
  const auto [sa, ca] = sine_rotor_at(r.rotor_a, r.phase_a, advance);
  const auto [sb, cb] = sine_rotor_at(r.rotor_b, r.phase_b, 1.317 * advance);
  r.phase_a += advance;
  if (r.phase_a >= 1.0) r.phase_a -= 1.0;
  r.phase_b += 1.317 * advance;
  if (r.phase_b >= 1.0) r.phase_b -= 1.0;
  const double depth = p[room_internal::kModDepth] * fs / 1000.0;
  const double modulation[8] = {sa, -ca, -sa, ca, sb, -cb, -sb, cb};
  for (std::size_t i = 0; i < 8; ++i) offset[i] = modulation[i] * depth;
}

// The tank reads (scalar: each line has its own position). The room reads linearly; the
// acoustic room cubically (the sample itself without modulation), blended across a size
// crossfade.
[[gnu::always_inline]] inline void tank_reads(const Room& r, const FrameSizes& s,
                                              const double (&offset)[8], float* v) {
  if (r.variant != 1) {
    for (std::size_t i = 0; i < 8; ++i) {
      v[i] = history_read_linear(r.tank_lines[i], s.to->tank[i] + offset[i]);
    }
    return;
  }
  const auto read_all = [&](const Room::SizeTaps& taps, float* out) {
    for (std::size_t i = 0; i < 8; ++i) {
      const double o = offset[i];
      const HistoryBuffer& t = r.tank_lines[i];
      out[i] = o != 0.0 ? history_read_cubic(t, taps.tank[i] + o)
                        : history_sample(t, pcm_core::saturate_cast<std::uint64_t>(taps.tank[i]));
    }
  };
  read_all(*s.to, v);
  if (s.size_weight != 1.0F) {
    alignas(32) float a[8];
    read_all(*s.from, a);
    for (std::size_t i = 0; i < 8; ++i) v[i] = blend(a[i], v[i], s.size_weight);
  }
}

// The decay filters of the eight reads side by side, each line in its own order of
// operations: the room's damping one-pole, the acoustic room's three bands.
[[gnu::always_inline]] inline void tank_filters(Room& r, const float* v, float* z) {
  if (r.variant != 1) {
    for (std::size_t h = 0; h < 8; h += 4) {
      const room_internal::F4 x = room_internal::load4(v + h);
      room_internal::F4 st = room_internal::load4(r.damping_state.data() + h);
      st = room_internal::flushed4(st + room_internal::splat4(r.crossover) * (x - st));
      room_internal::store4(r.damping_state.data() + h, st);
      room_internal::store4(z + h, room_internal::load4(r.tank_low_gain.data() + h) * st +
                                       room_internal::load4(r.tank_high_gain.data() + h) * x);
    }
    return;
  }
  RoomBands& bd = r.bands;
  for (std::size_t h = 0; h < 8; h += 4) {
    const room_internal::F4 x = room_internal::load4(v + h);
    const room_internal::F4 bass = room_internal::load4(bd.bass_state.data() + h);
    const room_internal::F4 vb = (x - bass) * room_internal::splat4(r.bass_split);
    const room_internal::F4 low_bass = bass + vb;
    room_internal::store4(bd.bass_state.data() + h,
                          room_internal::flushed4(bass + room_internal::splat4(2.0F) * vb));
    const room_internal::F4 treble = room_internal::load4(bd.treble_state.data() + h);
    const room_internal::F4 vt = (x - treble) * room_internal::splat4(r.treble_split);
    const room_internal::F4 low_treble = treble + vt;
    room_internal::store4(bd.treble_state.data() + h,
                          room_internal::flushed4(treble + room_internal::splat4(2.0F) * vt));
    const room_internal::F4 gb = room_internal::load4(bd.bass_gain.data() + h);
    const room_internal::F4 gm = room_internal::load4(bd.mid_gain.data() + h);
    const room_internal::F4 gt = room_internal::load4(bd.treble_gain.data() + h);
    room_internal::store4(z + h, low_bass * (gb - gm) + low_treble * (gm - gt) + x * gt);
  }
}

// The late sound of both channels from the unfiltered reads, before the tank scale.
[[gnu::always_inline]] inline void late_sums(const float* v, float (&late)[2]) {
  late[0] = 0.0F;
  late[1] = 0.0F;
  for (std::size_t i = 0; i < 8; ++i) {
    late[0] += v[i];
    late[1] += room_internal::kRightSign[i] * v[i];
  }
}

// The 8 x 8 Hadamard mix as the fast transform (the same sums as H z), then each line takes
// its share of the diffused input.
[[gnu::always_inline]] inline void tank_writes(Room& r, float* z, const float (&diffused)[2]) {
  for (std::size_t h = 1; h < 8; h <<= 1) {
    for (std::size_t i = 0; i < 8; i += 2 * h) {
      for (std::size_t j = i; j < i + h; ++j) {
        const float a = z[j];
        const float b = z[j + h];
        z[j] = a + b;
        z[j + h] = a - b;
      }
    }
  }
  const float j_in = (diffused[0] + diffused[1]) * room_internal::kTankScale * 0.67F;
  const float k_in = (diffused[0] - diffused[1]) * room_internal::kTankScale * 0.67F;
  for (std::size_t j = 0; j < 8; ++j) {
    history_push(r.tank_lines[j], flushed(room_internal::kTankScale * z[j] +
                                          (room_internal::kTakesSum[j] ? j_in : k_in)));
  }
}

// Early and late sound at the balance. The acoustic room adds the other channel's two
// reflections to the early sound and gives early and late sound their own widths.
[[gnu::always_inline]] inline void wet_input(const Room& r, const FrameSizes& s, const float (&early)[2],
                                             const float (&late)[2], float (&wet_in)[2]) {
  const auto& p = r.parameters;
  float late_l = late[0] * room_internal::kTankScale;
  float late_r = late[1] * room_internal::kTankScale;
  float early_l = early[0];
  float early_r = early[1];
  if (r.variant == 1) {
    const auto reflections = [&](std::size_t ch) {
      const HistoryBuffer& other = r.early_lines[1 - ch];
      float r1 = history_read_cubic_tap(other, s.to->reflections[2 * ch]);
      float r2 = history_read_cubic_tap(other, s.to->reflections[2 * ch + 1]);
      if (s.size_weight != 1.0F) {
        r1 = blend(history_read_cubic_tap(other, s.from->reflections[2 * ch]), r1, s.size_weight);
        r2 = blend(history_read_cubic_tap(other, s.from->reflections[2 * ch + 1]), r2, s.size_weight);
      }
      return 0.24F * r1 - 0.12F * r2;
    };
    early_l = 0.89F * early_l + reflections(0);
    early_r = 0.89F * early_r + reflections(1);
    if (r.reflection_width != 1.0F) room_internal::mid_side(early_l, early_r, r.reflection_width);
    if (p[room_internal::kWidth] != 1.0)
      room_internal::mid_side(late_l, late_r, static_cast<float>(p[room_internal::kWidth]));
  }
  const auto b = static_cast<float>(p[room_internal::kBalance]);
  wet_in[0] = (1.0F - b) * early_l + b * late_l;
  wet_in[1] = (1.0F - b) * early_r + b * late_r;
}

// The output high cut of both channels; the filtered pair is the wet sound.
[[gnu::always_inline]] inline void high_cut_step(Room& r, const float (&wet_in)[2]) {
  for (std::size_t ch = 0; ch < 2; ++ch) {
    r.output_state[ch] = flushed(r.output_state[ch] + r.high_cut * (wet_in[ch] - r.output_state[ch]));
  }
}

// The acoustic room's ducking gain: an envelope of the louder input channel, attacking fast
// and recovering at the set time, scales the wet sound down by up to the depth.
[[gnu::always_inline]] inline float duck_step(Room& r, const float (&inputs)[2]) {
  const float al = std::fabs(inputs[0]);
  const float level = std::max(al, std::fabs(inputs[1]));
  const float u = level / (0.125F + level);
  const float k = u > r.duck_envelope ? r.duck_attack : r.duck_release;
  r.duck_envelope = flushed(r.duck_envelope + k * (u - r.duck_envelope));
  return 1.0F / (r.duck_envelope * r.duck_factor + 1.0F);
}

}  // namespace

std::pair<float, float> room_tick(Room& r, float in_l, float in_r) MERROW_NONBLOCKING {
  const auto& p = r.parameters;
  const bool acoustic = r.variant == 1;

  const FrameSizes sizes = step_sizes(r);
  room_internal::count_down_coefficients(r);

  // Input, predelay, early reflections and diffusion per channel.
  const float inputs[2] = {finite_or_zero(in_l), finite_or_zero(in_r)};
  float early[2];
  float diffused[2];
  const auto diffusion = static_cast<float>(p[room_internal::kDiffusion]);
  for (std::size_t ch = 0; ch < 2; ++ch) {
    const float x = low_cut_step(r, ch, inputs[ch]);
    const float pd = predelay_step(r, ch, x, sizes);
    early[ch] = early_step(r, ch, pd, sizes);
    diffused[ch] = diffusion_step(r, ch, pd, diffusion);
  }

  // The tank: modulated reads, decay filters, the late sound, the mix and the writes.
  double offset[8];
  modulation_step(r, offset);
  alignas(32) float v[8];
  alignas(32) float z[8];
  tank_reads(r, sizes, offset, v);
  tank_filters(r, v, z);
  float late[2];
  late_sums(v, late);
  tank_writes(r, z, diffused);

  // Output: balance, high cut, ducking, width and the dry/wet mix.
  float wet_in[2];
  wet_input(r, sizes, early, late, wet_in);
  high_cut_step(r, wet_in);
  float wet_l = r.output_state[0];
  float wet_r = r.output_state[1];
  if (acoustic) {
    const float duck = duck_step(r, inputs);
    wet_l *= duck;
    wet_r *= duck;
  }
  const double m = p[room_internal::kDryWet];
  if (m == 0.0) return {in_l, in_r};
  if (!acoustic && p[room_internal::kWidth] != 1.0)
    room_internal::mid_side(wet_l, wet_r, static_cast<float>(p[room_internal::kWidth]));
  const auto mf = static_cast<float>(m);
  return {in_l * (1.0F - mf) + wet_l * mf, in_r * (1.0F - mf) + wet_r * mf};
}

}  // namespace fx_core
