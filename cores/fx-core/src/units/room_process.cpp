// The room's block path: runs of frames in which the predelay, the size and the coefficients
// hold go through the lines a run at a time, stage by stage, with the very samples the frame
// tick gives; other frames go through `room_tick`.
#include "fx-core/units/room.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "fx-core/primitives/sample_guard.hpp"
#include "pcm-core/cpu_dispatch.hpp"
#include "room_internal.hpp"

namespace fx_core {

namespace {

constexpr std::size_t kRoomRun = 64;

// Copies that the compiler keeps as vector moves: small bounded memcpy calls become string
// instructions whose start-up costs more than these runs.
[[gnu::always_inline]] inline void copy_floats(float* out, const float* in, std::size_t count) {
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) room_internal::store4(out + k, room_internal::load4(in + k));
  for (; k < count; ++k) out[k] = in[k];
}

// The samples from (write position - back) on, `count` of them, oldest first: in place when
// they do not wrap, else copied to `scratch`. back <= capacity.
[[gnu::always_inline]] inline const float* ring_view(const HistoryBuffer& b, std::uint64_t back,
                                                     std::size_t count, float* scratch) {
  const std::size_t capacity = b.samples.size();
  const auto pos = static_cast<std::size_t>(b.position);
  const auto k = static_cast<std::size_t>(back);
  const std::size_t start = pos >= k ? pos - k : pos + capacity - k;
  const float* s = b.samples.data();
  if (start + count <= capacity) return s + start;
  const std::size_t first = capacity - start;
  copy_floats(scratch, s + start, first);
  copy_floats(scratch + first, s, count - first);
  return scratch;
}

// `count` pushes at once; count <= capacity.
[[gnu::always_inline]] inline void ring_push(HistoryBuffer& b, const float* in,
                                             std::size_t count) {
  const std::size_t capacity = b.samples.size();
  const auto pos = static_cast<std::size_t>(b.position);
  const std::size_t first = std::min(count, capacity - pos);
  copy_floats(b.samples.data() + pos, in, first);
  copy_floats(b.samples.data(), in + first, count - first);
  const std::size_t end = pos + count;
  b.position = end >= capacity ? end - capacity : end;
}

// The linear reads of frames 0..m-1 at a fixed tap (whole >= m, whole + 1 <= capacity).
[[gnu::always_inline]] inline void read_linear_run(const HistoryBuffer& b, HistoryTap tap,
                                                   std::size_t m, float* out) {
  alignas(32) float scratch[kRoomRun + 1];
  const float* s = ring_view(b, tap.whole + 1, m + 1, scratch);
  const float t = tap.fraction;
  for (std::size_t f = 0; f < m; ++f) out[f] = s[f + 1] + (s[f] - s[f + 1]) * t;
}

// The cubic reads of frames 0..m-1 at a fixed inside tap (whole >= m + after + 1), taken
// `after` pushes into each frame.
[[gnu::always_inline]] inline void read_cubic_run(const HistoryBuffer& b, HistoryTap tap,
                                                  std::size_t after, std::size_t m, float* out) {
  alignas(32) float scratch[kRoomRun + 3];
  const float* s = ring_view(b, tap.whole + 2 - after, m + 3, scratch);
  const float t = tap.fraction;
  for (std::size_t f = 0; f < m; ++f) {
    const float y2 = s[f];
    const float y1 = s[f + 1];
    const float y0 = s[f + 2];
    const float ym1 = s[f + 3];
    const float c1 = 0.5F * (y1 - ym1);
    const float c2 = ym1 - 2.5F * y0 + 2.0F * y1 - 0.5F * y2;
    const float c3 = 0.5F * (y2 - ym1) + 1.5F * (y0 - y1);
    out[f] = ((c3 * t + c2) * t + c1) * t + y0;
  }
}

// Whether the next frame leaves the predelay, the size and their crossfades as they are.
bool settled(const Room& r) {
  const auto& p = r.parameters;
  const double predelay = p[room_internal::kPredelay] * r.rate / 1000.0;
  if (r.variant == 0) {
    return r.predelay == predelay && r.size == p[room_internal::kSize] &&
           r.predelay_fade.to == predelay && r.size_fade.to == r.size;
  }
  return r.predelay_fade.counter == r.fade_frames && r.predelay_fade.to == predelay &&
         r.size_fade.counter == r.fade_frames && r.size_fade.to == p[room_internal::kSize];
}

// The longest run whose reads all precede it (0: none).
std::size_t safe_run(const Room& r, const Room::SizeTaps& to) {
  const bool acoustic = r.variant == 1;
  std::uint64_t run = kRoomRun;
  for (std::size_t i = 0; i < 8; ++i) {
    if (!to.early[i].inside || to.early[i].whole < 2) return 0;
    run = std::min(run, to.early[i].whole - 1);
  }
  if (acoustic) {
    for (const HistoryTap& t : to.reflections) {
      if (!t.inside || t.whole < 3) return 0;
      run = std::min(run, t.whole - 2);
    }
  }
  for (std::size_t i = 0; i < 6; ++i) {
    const HistoryTap& t = r.diffusion_taps[i];
    if (t.whole + 1 > r.diffusion_lines[i].samples.size()) return 0;
    run = std::min(run, t.whole);
  }
  // Sines and cosines of the rotor stay within 1 by far less than this margin.
  const double reach =
      std::fabs(r.parameters[room_internal::kModDepth] * r.rate / 1000.0) * (1.0 + 1e-9) + 1e-9;
  for (std::size_t i = 0; i < 8; ++i) {
    const double lo = to.tank[i] - reach;
    const double hi = to.tank[i] + reach;
    const auto capacity = static_cast<double>(r.tank_lines[i].samples.size());
    // The run indexes tank lines in 32 bits.
    if (!(lo >= 3.0 && hi + 3.0 <= capacity && capacity < 1073741824.0)) return 0;
    const auto whole = static_cast<std::uint64_t>(lo);
    run = std::min(run, acoustic ? whole - 1 : whole);
  }
  return static_cast<std::size_t>(run);
}

// What the stages of a run hand each other.
struct RunBuffers {
  alignas(32) float inputs[2][kRoomRun];
  alignas(32) float early[2][kRoomRun];
  alignas(32) float reflected[2][kRoomRun];
  alignas(32) float diffused[2][kRoomRun];
  alignas(32) float reads[kRoomRun][8];     // frame-major, for the filters
  alignas(32) float lines[8][kRoomRun];     // line-major, for the output sums
  alignas(32) float late[2][kRoomRun];
};

#define ROOM_CLONES MERROW_TARGET_CLONES("avx2", "default")

// Input, low cut, predelay, early reflections and diffusion of both channels.
ROOM_CLONES void run_input(Room& r, const float* io_l, const float* io_r, std::size_t m,
                           const Room::SizeTaps& to, RunBuffers& rb) {
  const auto& p = r.parameters;
  const bool acoustic = r.variant == 1;
  alignas(32) float x[2][kRoomRun];
  // The two channels' low cuts side by side: each is a chain of dependent steps.
  {
    float state[2] = {r.low_cut_state[0], r.low_cut_state[1]};
    const float* io[2] = {io_l, io_r};
    const float k = r.low_cut;
    for (std::size_t f = 0; f < m; ++f) {
      for (std::size_t ch = 0; ch < 2; ++ch) {
        float v = finite_or_zero(io[ch][f]);
        rb.inputs[ch][f] = v;
        if (k != 0.0F) {
          state[ch] = flushed(state[ch] + k * (v - state[ch]));
          v -= state[ch];
        } else {
          state[ch] = 0.0F;
        }
        x[ch][f] = v;
      }
    }
    r.low_cut_state[0] = state[0];
    r.low_cut_state[1] = state[1];
  }

  alignas(32) float pd[kRoomRun];
  alignas(32) float y[kRoomRun];
  alignas(32) float tap[kRoomRun];
  alignas(32) float v[kRoomRun];
  const auto diffusion = static_cast<float>(p[room_internal::kDiffusion]);
  for (std::size_t ch = 0; ch < 2; ++ch) {
    HistoryBuffer& pre = r.predelay_lines[ch];
    const double delay = r.predelay_fade.to;
    const HistoryTap pre_tap = history_tap_linear(delay);
    for (std::size_t f = 0; f < m; ++f) v[f] = flushed(x[ch][f]);
    if (delay >= 1.0 && pre_tap.whole >= m && pre_tap.whole + 1 <= pre.samples.size()) {
      read_linear_run(pre, pre_tap, m, pd);
      ring_push(pre, v, m);
    } else {
      // A predelay shorter than the run reads the run's own samples.
      for (std::size_t f = 0; f < m; ++f) {
        pd[f] = history_read_with_input(pre, x[ch][f], delay);
        history_push(pre, v[f]);
      }
    }

    HistoryBuffer& e = r.early_lines[ch];
    read_cubic_run(e, to.early[4 * ch], 0, m, tap);
    for (std::size_t f = 0; f < m; ++f)
      rb.early[ch][f] = 0.0F + room_internal::kEarlyWeight[0] * tap[f];
    for (std::size_t t = 1; t < 4; ++t) {
      read_cubic_run(e, to.early[4 * ch + t], 0, m, tap);
      for (std::size_t f = 0; f < m; ++f)
        rb.early[ch][f] += room_internal::kEarlyWeight[t] * tap[f];
    }
    if (acoustic) {
      // The other channel's reflections read this line after the frame's push.
      const std::size_t other = 1 - ch;
      read_cubic_run(e, to.reflections[2 * other], 1, m, tap);
      read_cubic_run(e, to.reflections[2 * other + 1], 1, m, v);
      for (std::size_t f = 0; f < m; ++f) rb.reflected[other][f] = 0.24F * tap[f] - 0.12F * v[f];
    }
    for (std::size_t f = 0; f < m; ++f) v[f] = flushed(pd[f]);
    ring_push(e, v, m);

    for (std::size_t f = 0; f < m; ++f) y[f] = pd[f];
    for (std::size_t s = 0; s < 3; ++s) {
      HistoryBuffer& d = r.diffusion_lines[3 * ch + s];
      const float g = room_internal::kAllpass[s] * diffusion;
      read_linear_run(d, r.diffusion_taps[3 * ch + s], m, tap);
      for (std::size_t f = 0; f < m; ++f) {
        v[f] = flushed(y[f] + g * tap[f]);
        y[f] = tap[f] - g * v[f];
      }
      ring_push(d, v, m);
    }
    for (std::size_t f = 0; f < m; ++f) rb.diffused[ch][f] = pd[f] + diffusion * (y[f] - pd[f]);
  }
}

// Tank reads of the whole run; the modulation frame by frame.
ROOM_CLONES void run_tank_reads(Room& r, std::size_t m, const Room::SizeTaps& to,
                                RunBuffers& rb) {
  const auto& p = r.parameters;
  const double fs = r.rate;
  const bool acoustic = r.variant == 1;
  const double advance = p[room_internal::kModRate] / fs;
  const double depth = p[room_internal::kModDepth] * fs / 1000.0;
  alignas(32) double offsets[8][kRoomRun];
  bool still = false;  // some read without modulation
  for (std::size_t f = 0; f < m; ++f) {
    const auto [sa, ca] = sine_rotor_at(r.rotor_a, r.phase_a, advance);
    const auto [sb, cb] = sine_rotor_at(r.rotor_b, r.phase_b, 1.317 * advance);
    r.phase_a += advance;
    if (r.phase_a >= 1.0) r.phase_a -= 1.0;
    r.phase_b += 1.317 * advance;
    if (r.phase_b >= 1.0) r.phase_b -= 1.0;
    // (-x) * depth is -(x * depth) exactly: four products serve the eight lines.
    const double pa = sa * depth;
    const double qa = ca * depth;
    const double pb = sb * depth;
    const double qb = cb * depth;
    offsets[0][f] = pa;
    offsets[1][f] = -qa;
    offsets[2][f] = -pa;
    offsets[3][f] = qa;
    offsets[4][f] = pb;
    offsets[5][f] = -qb;
    offsets[6][f] = -pb;
    offsets[7][f] = qb;
    still = still || pa == 0.0 || qa == 0.0 || pb == 0.0 || qb == 0.0;
  }
  alignas(32) std::int32_t index[kRoomRun];
  alignas(32) float fraction[kRoomRun];
  for (std::size_t i = 0; i < 8; ++i) {
    const HistoryBuffer& line = r.tank_lines[i];
    const float* s = line.samples.data();
    const auto capacity = static_cast<std::int32_t>(line.samples.size());
    const auto pos = static_cast<std::int32_t>(line.position);
    const double base = to.tank[i];
    const double* o = offsets[i];
    // Whole part and fraction of each delay, and the ring index of its sample before wrap.
    std::int32_t lowest = pos;
    std::int32_t highest = -capacity;
    for (std::size_t f = 0; f < m; ++f) {
      const double delay = base + o[f];
      const auto n = static_cast<std::int32_t>(delay);
      fraction[f] = static_cast<float>(delay - static_cast<double>(n));
      const std::int32_t k = pos + static_cast<std::int32_t>(f) - n;
      index[f] = k;
      lowest = std::min(lowest, k);
      highest = std::max(highest, k);
    }
    // Mostly every neighbour of the run lies on the same side of the wrap: one offset then
    // places them all.
    const float* line_start = nullptr;
    if (lowest - 2 >= 0) {
      line_start = s;
    } else if (highest + 1 < 0 && lowest + capacity - 2 >= 0) {
      line_start = s + capacity;
    }
    const auto wrapped = [capacity](std::int32_t k) {
      return k < 0 ? k + capacity : k >= capacity ? k - capacity : k;
    };
    float* out = rb.lines[i];
    if (!acoustic) {
      // The two neighbours of each read, older first, as they lie in the line.
      alignas(32) float y[kRoomRun][2];
      if (line_start != nullptr) {
        for (std::size_t f = 0; f < m; ++f) std::memcpy(y[f], line_start + index[f] - 1, 8);
      } else {
        for (std::size_t f = 0; f < m; ++f) {
          y[f][0] = s[wrapped(index[f] - 1)];
          y[f][1] = s[wrapped(index[f])];
        }
      }
      for (std::size_t f = 0; f < m; ++f) {
        const float s0 = y[f][1];
        const float s1 = y[f][0];
        out[f] = s0 + (s1 - s0) * fraction[f];
      }
    } else {
      // The four neighbours of each read, oldest first, as they lie in the line.
      alignas(32) float y[kRoomRun][4];
      if (line_start != nullptr) {
        for (std::size_t f = 0; f < m; ++f)
          room_internal::store4(y[f], room_internal::load4(line_start + index[f] - 2));
      } else {
        for (std::size_t f = 0; f < m; ++f) {
          for (std::int32_t j = 0; j < 4; ++j) y[f][j] = s[wrapped(index[f] - 2 + j)];
        }
      }
      for (std::size_t f = 0; f < m; ++f) {
        const float t = fraction[f];
        const float y2 = y[f][0];
        const float y1 = y[f][1];
        const float y0 = y[f][2];
        const float ym1 = y[f][3];
        const float c1 = 0.5F * (y1 - ym1);
        const float c2 = ym1 - 2.5F * y0 + 2.0F * y1 - 0.5F * y2;
        const float c3 = 0.5F * (y2 - ym1) + 1.5F * (y0 - y1);
        out[f] = ((c3 * t + c2) * t + c1) * t + y0;
      }
      // No modulation reads the sample at the rounded delay itself, which is y0.
      if (still) {
        for (std::size_t f = 0; f < m; ++f) {
          if (o[f] == 0.0) out[f] = y[f][2];
        }
      }
    }
    for (std::size_t f = 0; f < m; ++f) rb.reads[f][i] = out[f];
  }
}

// Filters (frame by frame, the eight lines side by side), then mix and writes over the run.
ROOM_CLONES void run_tank_mix(Room& r, std::size_t m, RunBuffers& rb) {
  const bool acoustic = r.variant == 1;
  alignas(32) float z[8][kRoomRun];
  // The eight lines' filter states stay in registers over the run (the stores of the run's
  // own arrays could otherwise alias them and force a round trip through memory per frame).
  using F8 = float __attribute__((vector_size(32)));
  using I8 = std::int32_t __attribute__((vector_size(32)));
  F8 low_bound;
  for (std::size_t j = 0; j < 8; ++j) low_bound[j] = FLT_MIN;
  // Vector casts reinterpret the bits (as bit_cast, without a call whose 32-byte return the
  // portable build could not pass in a register).
#define ROOM_FLUSHED8(v) (F8)((I8)(v) & ~((F8)((I8)(v) & 0x7fffffff) < low_bound))
  if (!acoustic) {
    F8 st, low, high, c;
    std::memcpy(&st, r.damping_state.data(), sizeof st);
    std::memcpy(&low, r.tank_low_gain.data(), sizeof low);
    std::memcpy(&high, r.tank_high_gain.data(), sizeof high);
    for (std::size_t j = 0; j < 8; ++j) c[j] = r.crossover;
    for (std::size_t f = 0; f < m; ++f) {
      F8 x;
      std::memcpy(&x, rb.reads[f], sizeof x);
      const F8 next = st + c * (x - st);
      st = ROOM_FLUSHED8(next);
      const F8 zf = low * st + high * x;
      for (std::size_t j = 0; j < 8; ++j) z[j][f] = zf[j];
    }
    std::memcpy(r.damping_state.data(), &st, sizeof st);
  } else {
    RoomBands& bd = r.bands;
    F8 bass, treble, gb, gm, gt, bass_split, treble_split, two;
    std::memcpy(&bass, bd.bass_state.data(), sizeof bass);
    std::memcpy(&treble, bd.treble_state.data(), sizeof treble);
    std::memcpy(&gb, bd.bass_gain.data(), sizeof gb);
    std::memcpy(&gm, bd.mid_gain.data(), sizeof gm);
    std::memcpy(&gt, bd.treble_gain.data(), sizeof gt);
    for (std::size_t j = 0; j < 8; ++j) {
      bass_split[j] = r.bass_split;
      treble_split[j] = r.treble_split;
      two[j] = 2.0F;
    }
    for (std::size_t f = 0; f < m; ++f) {
      F8 x;
      std::memcpy(&x, rb.reads[f], sizeof x);
      const F8 vb = (x - bass) * bass_split;
      const F8 low_bass = bass + vb;
      const F8 next_bass = bass + two * vb;
      bass = ROOM_FLUSHED8(next_bass);
      const F8 vt = (x - treble) * treble_split;
      const F8 low_treble = treble + vt;
      const F8 next_treble = treble + two * vt;
      treble = ROOM_FLUSHED8(next_treble);
      const F8 zf = low_bass * (gb - gm) + low_treble * (gm - gt) + x * gt;
      for (std::size_t j = 0; j < 8; ++j) z[j][f] = zf[j];
    }
    std::memcpy(bd.bass_state.data(), &bass, sizeof bass);
    std::memcpy(bd.treble_state.data(), &treble, sizeof treble);
  }
#undef ROOM_FLUSHED8
  for (std::size_t f = 0; f < m; ++f) {
    float sum_l = 0.0F;
    float sum_r = 0.0F;
    for (std::size_t i = 0; i < 8; ++i) {
      sum_l += rb.lines[i][f];
      sum_r += room_internal::kRightSign[i] * rb.lines[i][f];
    }
    rb.late[0][f] = sum_l;
    rb.late[1][f] = sum_r;
  }
  // The fast Hadamard transform, each butterfly over the whole run.
  for (std::size_t h = 1; h < 8; h <<= 1) {
    for (std::size_t i = 0; i < 8; i += 2 * h) {
      for (std::size_t j = i; j < i + h; ++j) {
        float* za = z[j];
        float* zb = z[j + h];
        for (std::size_t f = 0; f < m; ++f) {
          const float a = za[f];
          const float b = zb[f];
          za[f] = a + b;
          zb[f] = a - b;
        }
      }
    }
  }
  alignas(32) float sum_in[kRoomRun];
  alignas(32) float difference_in[kRoomRun];
  for (std::size_t f = 0; f < m; ++f) {
    sum_in[f] = (rb.diffused[0][f] + rb.diffused[1][f]) * room_internal::kTankScale * 0.67F;
    difference_in[f] = (rb.diffused[0][f] - rb.diffused[1][f]) * room_internal::kTankScale * 0.67F;
  }
  alignas(32) float w[kRoomRun];
  for (std::size_t j = 0; j < 8; ++j) {
    const float* in = room_internal::kTakesSum[j] ? sum_in : difference_in;
    for (std::size_t f = 0; f < m; ++f) w[f] = flushed(room_internal::kTankScale * z[j][f] + in[f]);
    ring_push(r.tank_lines[j], w, m);
  }
}

// Early and late mixed, filtered, ducked and mixed with the dry input: the steps without
// state over the whole run, the filters and the envelope frame by frame.
ROOM_CLONES void run_output(Room& r, float* io_l, float* io_r, std::size_t m,
                            const RunBuffers& rb) {
  const auto& p = r.parameters;
  const bool acoustic = r.variant == 1;
  const auto b = static_cast<float>(p[room_internal::kBalance]);
  const double mix = p[room_internal::kDryWet];
  const auto mf = static_cast<float>(mix);
  const auto width = static_cast<float>(p[room_internal::kWidth]);
  const bool late_width = acoustic && p[room_internal::kWidth] != 1.0;
  const bool early_width = acoustic && r.reflection_width != 1.0F;
  const float reflection_width = r.reflection_width;
  alignas(32) float wet[2][kRoomRun];
  for (std::size_t f = 0; f < m; ++f) {
    float late_l = rb.late[0][f] * room_internal::kTankScale;
    float late_r = rb.late[1][f] * room_internal::kTankScale;
    float early_l = rb.early[0][f];
    float early_r = rb.early[1][f];
    if (acoustic) {
      early_l = 0.89F * early_l + rb.reflected[0][f];
      early_r = 0.89F * early_r + rb.reflected[1][f];
    }
    if (early_width) room_internal::mid_side(early_l, early_r, reflection_width);
    if (late_width) room_internal::mid_side(late_l, late_r, width);
    wet[0][f] = (1.0F - b) * early_l + b * late_l;
    wet[1][f] = (1.0F - b) * early_r + b * late_r;
  }
  {
    float state[2] = {r.output_state[0], r.output_state[1]};
    const float k = r.high_cut;
    for (std::size_t f = 0; f < m; ++f) {
      for (std::size_t ch = 0; ch < 2; ++ch) {
        state[ch] = flushed(state[ch] + k * (wet[ch][f] - state[ch]));
        wet[ch][f] = state[ch];
      }
    }
    r.output_state[0] = state[0];
    r.output_state[1] = state[1];
  }
  if (acoustic) {
    alignas(32) float level[kRoomRun];
    for (std::size_t f = 0; f < m; ++f) {
      const float l = std::max(std::fabs(rb.inputs[0][f]), std::fabs(rb.inputs[1][f]));
      level[f] = l / (0.125F + l);
    }
    float envelope = r.duck_envelope;
    for (std::size_t f = 0; f < m; ++f) {
      const float u = level[f];
      const float k = u > envelope ? r.duck_attack : r.duck_release;
      envelope = flushed(envelope + k * (u - envelope));
      level[f] = envelope;
    }
    r.duck_envelope = envelope;
    for (std::size_t f = 0; f < m; ++f) {
      const float duck = 1.0F / (level[f] * r.duck_factor + 1.0F);
      wet[0][f] *= duck;
      wet[1][f] *= duck;
    }
  }
  if (mix == 0.0) return;
  const bool final_width = !acoustic && p[room_internal::kWidth] != 1.0;
  for (std::size_t f = 0; f < m; ++f) {
    float wet_l = wet[0][f];
    float wet_r = wet[1][f];
    if (final_width) room_internal::mid_side(wet_l, wet_r, width);
    io_l[f] = io_l[f] * (1.0F - mf) + wet_l * mf;
    io_r[f] = io_r[f] * (1.0F - mf) + wet_r * mf;
  }
}

// Frames 0..m-1 of a settled room with constant coefficients, stage by stage; each channel
// and each line keeps the order of operations of `room_tick`.
void room_run(Room& r, float* io_l, float* io_r, std::size_t m, const Room::SizeTaps& to) {
  RunBuffers rb;
  run_input(r, io_l, io_r, m, to, rb);
  run_tank_reads(r, m, to, rb);
  run_tank_mix(r, m, rb);
  run_output(r, io_l, io_r, m, rb);
}

}  // namespace

void room_process(Room& r, float* left, float* right, std::size_t n) MERROW_NONBLOCKING {
  std::size_t f = 0;
  while (f < n) {
    std::size_t run = 0;
    const Room::SizeTaps* to = nullptr;
    if (settled(r)) {
      if (r.variant == 0) {
        r.predelay_fade.from = r.predelay_fade.to = r.predelay;
        r.size_fade.from = r.size_fade.to = r.size;
      } else {
        r.size = r.size_fade.from + 1.0F * (r.size_fade.to - r.size_fade.from);
      }
      to = &room_internal::taps_at(r, r.taps_to, r.size_fade.to);
      run = safe_run(r, *to);
    }
    if (run == 0) {
      const auto [l, rr] = room_tick(r, left[f], right[f]);
      left[f] = l;
      right[f] = rr;
      ++f;
      continue;
    }
    // The coefficient countdown of the run's first frame; the frames up to its next zero
    // share the coefficients.
    room_internal::count_down_coefficients(r);
    std::size_t m = std::min(n - f, run);
    if (room_internal::coefficients_current(r)) {
      // The refreshes within the run change nothing: only the countdown moves on.
      const std::uint64_t steps = m - 1;
      if (steps <= r.countdown) {
        r.countdown -= steps;
      } else if (r.reload > 0) {
        r.countdown = r.reload - 1 - (steps - r.countdown - 1) % r.reload;
      } else {
        r.countdown = 0;
      }
    } else {
      m = static_cast<std::size_t>(std::min<std::uint64_t>(m, r.countdown + 1));
      r.countdown -= m - 1;
    }
    room_run(r, left + f, right + f, m, *to);
    f += m;
  }
}

}  // namespace fx_core

#undef ROOM_CLONES
