// The rooms' design: defaults, construction, the graph's parameter writes and the derived
// decay, filter and band coefficients. The frame tick is room_tick.cpp, the block path
// room_process.cpp and the reset room_reset.cpp.
#include "fx-core/units/room.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "pcm-core/decibel.hpp"
#include "pcm-core/numeric.hpp"
#include "primitives/one_pole.hpp"
#include "room_internal.hpp"

namespace fx_core {

namespace {

// Delay times in ms at size 1.
constexpr double kTankMs[8] = {21.48, 25.77, 31.23, 36.1, 41.65, 48.73, 55.9, 62.98};
constexpr double kDiffusionMs[6] = {2.31, 4.93, 8.17, 2.83, 5.59, 9.71};
constexpr double kEarlyMs[2][4] = {{3.7, 8.6, 16.1, 27.3}, {4.9, 10.1, 19.8, 31.7}};
constexpr double kRoomNan = std::numeric_limits<double>::quiet_NaN();

// Corner frequencies are held below Nyquist as the graph holds its parameters: above it the
// sine folds back and the treble split's tangent turns negative, an unstable filter.
double below_nyquist(double hz, double rate) { return std::min(hz, 0.45 * rate); }

float exact_one_pole(double hz, double rate) {
  return static_cast<float>(one_pole::exact(below_nyquist(hz, rate), rate));
}

// Reorders the acoustic parameters into the shared slots, for example a[2] into slot 1 and a[1]
// into slot 2. Entries 4, 10, 11, 16 and 17 have no slot here, so the callers read them
// separately.
std::array<double, kRoomParameters> mapped(std::span<const double, kAcousticRoomParameters> a) {
  return {a[0], a[2], a[1], a[3], a[6], a[5], a[12], a[13], a[14], a[15], a[7], a[8], a[9]};
}

HistoryBuffer line(const LineLayout& l) { return history_buffer_zeroed(l.capacity); }

// Converts a value again only when it has changed. The stored factor is the gain minus 1, so a
// depth of 0 dB stores 0.
void set_duck(Room& r, double depth_db, double recovery_ms) {
  if (depth_db != r.cached_duck_depth) {
    r.duck_factor = static_cast<float>(pcm_core::db_to_gain(depth_db) - 1.0);
  }
  if (recovery_ms != r.cached_duck_recovery) {
    r.duck_release = static_cast<float>(one_pole::time(recovery_ms, r.rate));
  }
  r.cached_duck_depth = depth_db;
  r.cached_duck_recovery = recovery_ms;
}

}  // namespace

namespace room_internal {

// Turns a size into read positions for all the lines. The first early tap, 3.7 ms at 48000 Hz, is
// 177.6 frames at size 1 and 88.8 at size 0.5.
void plan_taps(const Room& r, Room::SizeTaps& taps, double size) {
  const double fs = r.rate;
  const bool acoustic = r.variant == 1;
  for (std::size_t ch = 0; ch < 2; ++ch) {
    for (std::size_t t = 0; t < 4; ++t) {
      const double at = kEarlyMs[ch][t] * fs / 1000.0;
      taps.early[4 * ch + t] = history_tap_cubic(r.early_lines[ch], at * size);
    }
    // The reflections read the opposite channel's line, which crosses the two sides.
    const HistoryBuffer& other = r.early_lines[1 - ch];
    const double t1 = (ch == 0 ? 7.9 : 9.1) * fs / 1000.0;
    const double t2 = (ch == 0 ? 15.6 : 20.6) * fs / 1000.0;
    taps.reflections[2 * ch] = history_tap_cubic(other, t1 * size);
    taps.reflections[2 * ch + 1] = history_tap_cubic(other, t2 * size);
  }
  for (std::size_t i = 0; i < 8; ++i) {
    // The acoustic room reads whole frames, so 1031.04 becomes 1031. Its decay gains below round
    // the same way and must stay in step.
    taps.tank[i] = acoustic ? std::round(size * r.tank_base[i]) : size * r.tank_base[i];
  }
  taps.size = size;
  taps.valid = true;
}

}  // namespace room_internal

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
  // The second bound leaves the remaining lines untouched when the layout supplies fewer than six.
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
  // Milliseconds to frames: 16 ms at 48000 Hz is 768.
  r.predelay = r.parameters[room_internal::kPredelay] * r.rate * 0.001;
  r.size = r.parameters[room_internal::kSize];
  r.cached_inputs.fill(kRoomNan);
  r.reload = pcm_core::saturate_cast<std::uint64_t>(std::floor(r.rate / 2000.0));
  r.fade_frames = crossfade_frames(r.rate);
  // Both ends of the fade are equal, so a new room starts settled.
  r.predelay_fade = {r.predelay, r.predelay, r.fade_frames};
  r.size_fade = {r.size, r.size, r.fade_frames};
  room_update_coefficients(r);
  return r;
}

// Builds a plain room first and then switches the variant. The coefficients and taps made before
// the switch follow the plain rules, so both are invalidated and the coefficients computed again
// at the end.
Room acoustic_room_new(const RoomLayout& layout,
                       std::span<const double, kAcousticRoomParameters> a) {
  const auto slots = mapped(a);
  Room r = room_new(layout, slots);
  r.variant = 1;
  r.taps_to.valid = false;
  r.taps_from.valid = false;
  r.predelay_fade = {r.predelay, r.predelay, r.fade_frames};
  r.size_fade = {r.size, r.size, r.fade_frames};
  r.reflection_width = static_cast<float>(a[4]);
  r.bass_decay_ratio = a[10];
  r.bass_crossover = a[11];
  r.duck_attack = static_cast<float>(one_pole::time(6.0, r.rate));
  set_duck(r, a[16], a[17]);
  r.cached_inputs.fill(kRoomNan);
  room_update_coefficients(r);
  return r;
}

// Stores the values and nothing else; derived coefficients change when room_update_coefficients
// next runs.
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

// Works from r.size, not the size parameter, so the decay gains belong to the size currently in
// effect. Nothing is recomputed while the inputs match the cached ones.
void room_update_coefficients(Room& r) {
  const auto& p = r.parameters;
  const bool acoustic = r.variant == 1;
  if (room_internal::coefficients_current(r)) return;
  r.cached_inputs = room_internal::coefficient_inputs(r);

  const double fs = r.rate;
  r.low_cut = static_cast<float>(one_pole::frequency(p[room_internal::kLowCut], fs));
  r.high_cut = exact_one_pole(p[room_internal::kHighCut], fs);
  r.crossover = exact_one_pole(p[room_internal::kCrossover], fs);
  const double ln10 = std::numbers::ln10;
  if (!acoustic) {
    for (std::size_t i = 0; i < 8; ++i) {
      // Since -3 ln 10 is ln 0.001, the signal falls by 60 dB over the decay time. A 48.73 ms line
      // at size 1 with a 2 s decay gives x = -0.168 and a gain of about 0.845 per pass.
      const double x = -3.0 * ln10 * kTankMs[i] * r.size * 0.001 / p[room_internal::kDecay];
      const double low = std::exp(x);
      // The ratio scales the decay time of the highs: 0.5 squares the gain, 0.845 becoming about
      // 0.714.
      const double high = std::exp(x / p[room_internal::kHighRatio]);
      // Holds the difference, so that the two stored gains add up to the full low gain.
      r.tank_low_gain[i] = static_cast<float>(low - high);
      r.tank_high_gain[i] = static_cast<float>(high);
    }
    return;
  }
  const auto split = [fs](double f) {
    // The tangent warps the corner for the discrete filter. At a quarter of the sample rate g is 1
    // and the coefficient 0.5.
    const double g = std::tan(std::numbers::pi * below_nyquist(f, fs) / fs);
    return static_cast<float>(g / (1.0 + g));
  };
  r.bass_split = split(r.bass_crossover);
  r.treble_split = split(p[room_internal::kCrossover]);
  for (std::size_t i = 0; i < 8; ++i) {
    // Uses the rounded frame count the tank really reads, so the decay time stays right after
    // rounding.
    const double n = std::round(kTankMs[i] * r.size * fs * 0.001);
    const double x = -3.0 * ln10 * n / fs / p[room_internal::kDecay];
    // A bass ratio above 1 makes the lows ring longer than the mids, one below 1 shorter.
    r.bands.bass_gain[i] = static_cast<float>(std::exp(x / r.bass_decay_ratio));
    r.bands.mid_gain[i] = static_cast<float>(std::exp(x));
    r.bands.treble_gain[i] = static_cast<float>(std::exp(x / p[room_internal::kHighRatio]));
  }
}

}  // namespace fx_core
