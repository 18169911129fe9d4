/*
 * Splits each input channel into a low and a high band and plays them through two turning sources,
 * a drum and a horn, heard by one microphone per channel. A frame first steps both rotors, which
 * record their direction in history lines. `rotor_path` then looks back along those lines for the
 * distance each source had when the sound now arriving left it. That distance sets the read delay
 * and level of the band's line; the summed bands pass a one-pole cabinet filter, a trim and the
 * dry/wet mix. Update must run before a tick, which reads several cached parameters directly.
 */
#include "fx-core/units/rotary_speaker.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fx-core/primitives/sample_guard.hpp"
#include "pcm-core/decibel.hpp"
#include "primitives/modulation_lfo.hpp"
#include "pcm-core/numeric.hpp"
#include "primitives/one_pole.hpp"

namespace fx_core {
namespace {

// Defaults and limits share one index order, which update and tick also use for `p[...]`; moving a
// parameter means changing all three tables and those indices together.
constexpr std::array<double, kRotarySpeakerParameters> kRotaryDefaults = {
    0, 0, 1, 1, 0.88, 6.65, 270, 480, 0.68, 5.95, 1250, 1900, 800, 0.62, 100, 0.82, 14000, 0};
constexpr double kRotaryLo[kRotarySpeakerParameters] = {0,   -1, 0,  0,   0.1,  2.5, 30, 30,   0.1,
                                                        2.5, 30, 30, 250, 0.28, 0,   0,  1600, -18};
constexpr double kRotaryHi[kRotarySpeakerParameters] = {
    255, 1, 1, 1, 2.5, 12, 6000, 6000, 2.5, 12, 8000, 8000, 2400, 2.4, 180, 1, 20000, 12};
constexpr double kSpeedOfSound = 343.0;

std::array<double, kRotarySpeakerParameters> rotary_speaker_sanitized(
    std::span<const double, kRotarySpeakerParameters> in, double rate) {
  std::array<double, kRotarySpeakerParameters> p{};
  for (std::size_t i = 0; i < p.size(); ++i) {
    double hi = kRotaryHi[i];
    // Both cutoffs also stay within 0.45 of the rate: at 32 kHz index 16 stops at 14400, not
    // 20000.
    if (i == 12 || i == 16) hi = std::min(hi, 0.45 * rate);
    p[i] = lfo::sane(in[i], kRotaryLo[i], hi, kRotaryDefaults[i]);
  }
  return p;
}

void clear_line(HistoryBuffer& b) noexcept {
  std::fill(b.samples.begin(), b.samples.end(), 0.0F);
  b.position = 0;
}

// After `ms`, 10 % of a speed change remains.
double speed_coefficient(double ms, double rate) {
  // 2302.585 is 1000 ln 10, so ms x rate / 1000 steps leave exp(-ln 10) = 0.1. For 270 ms at 48
  // kHz that is 12960 steps with a coefficient near 0.000178.
  return 1.0 - std::exp(-2302.5850929940457 / (ms * rate));
}

struct Path {
  double delay = 0.0;  // samples
  double gain = 1.0;
};

// The delay depends on where the rotor was when the sound left it, which depends on the delay.
// Starting from the centre distance, three rounds look up the direction at the current guess and
// refine it. `e` must be a unit vector, or `u` is no cosine.
[[gnu::always_inline]] inline Path rotor_path(const Rotor& rotor, const double e[2], double distance, double spm,
                double max_tau) noexcept {
  const double r = rotor.radius;
  const double a = distance;
  double tau = a * spm;
  double u = 0.0;
  double g = a;
  for (int round = 0; round < 3; ++round) {
    // history_read_stereo_linear, inlined: both direction lines one sample further back.
    const double at = std::min(tau, max_tau) + 1.0;
    const double c = history_read_linear(rotor.cos_line, at);
    const double s = history_read_linear(rotor.sin_line, at);
    u = std::clamp(c * e[0] + s * e[1], -1.0, 1.0);
    // Law of cosines between microphone and rotor tip: a = 0.62 and r = 0.17 give 0.45 m at u = 1
    // and 0.79 m at u = -1. Distances start at 0.28 and radii end at 0.17, so `g` stays above 0
    // for the division below.
    g = std::sqrt(a * a + r * r - 2.0 * a * r * u);
    if (round < 2) tau = g * spm;
  }
  // Cosine between the rotor's outward direction and the line to the microphone, mapped to 0 .. 1.
  // Squared, it runs the gain from `minimum_gain` (facing away) to 1 (facing the microphone).
  const double facing = ((a * u - r) / g + 1.0) * 0.5;
  return {g * spm, (1.0 - rotor.minimum_gain) * facing * facing + rotor.minimum_gain};
}

void step_rotor(Rotor& rotor, double rate) noexcept {
  const double d = rotor.target_speed - rotor.speed;
  // The exponential glide would only creep toward its target, so the last 1e-8 is a jump.
  if (std::fabs(d) >= 1e-8) {
    rotor.speed += d * (d < 0.0 ? rotor.deceleration : rotor.acceleration);
  } else {
    rotor.speed = rotor.target_speed;
  }
  const double q = rotor.phase;
  rotor.phase = lfo::advance(q, rotor.speed / rate);
  const double cycles = (q + rotor.phase_offset) * (rotor.angle_factor / (2.0 * std::numbers::pi));
  history_push(rotor.cos_line, flushed(static_cast<float>(lfo::cos_cycles(cycles))));
  history_push(rotor.sin_line, flushed(static_cast<float>(lfo::sin_cycles(cycles))));
}

}  // namespace

std::array<double, kRotarySpeakerParameters> rotary_speaker_defaults() { return kRotaryDefaults; }

RotarySpeaker rotary_speaker_new(const UnitStorageLayout& layout,
                                 std::span<const double, kRotarySpeakerParameters> parameters) {
  RotarySpeaker rs;
  rs.rate = lfo::unit_rate(layout.rate);
  // The four capacities serve twice, for the band lines and for the direction lines; an entry
  // absent from the layout counts as 0.
  const auto capacity = [&](std::size_t i) -> std::uint64_t {
    return i < layout.rotary.lines.size() ? layout.rotary.lines[i].capacity : 0;
  };
  rs.channel[0].drum_line = history_buffer_zeroed(capacity(0));
  rs.channel[0].horn_line = history_buffer_zeroed(capacity(1));
  rs.channel[1].drum_line = history_buffer_zeroed(capacity(2));
  rs.channel[1].horn_line = history_buffer_zeroed(capacity(3));
  rs.drum.cos_line = history_buffer_zeroed(capacity(0));
  rs.drum.sin_line = history_buffer_zeroed(capacity(1));
  rs.horn.cos_line = history_buffer_zeroed(capacity(2));
  rs.horn.sin_line = history_buffer_zeroed(capacity(3));
  std::uint64_t shortest = ~std::uint64_t{0};
  for (std::size_t i = 0; i < 4; ++i) shortest = std::min(shortest, capacity(i));
  // Leaves room for the cubic read's neighbours. The floor of 2 keeps the tick's clamp range from
  // inverting on very short lines.
  rs.max_delay = std::max(static_cast<double>(shortest) - 3.0, 2.0);
  for (RotaryChannel& c : rs.channel) {
    c.split[0] = filter_new_for_rate(rs.rate);
    c.split[1] = filter_new_for_rate(rs.rate);
  }
  rs.drum.radius = 0.14;
  rs.drum.minimum_gain = 0.62;
  // The negative factor turns the drum against the horn. With its offset it starts at -0.25
  // cycles.
  rs.drum.angle_factor = -2.0 * std::numbers::pi;
  rs.drum.phase_offset = 0.25;
  rs.horn.radius = 0.17;
  rs.horn.minimum_gain = 0.24;
  rs.horn.angle_factor = 2.0 * std::numbers::pi;
  rs.horn.phase_offset = 0.0;
  // NaN equals nothing, so the first update sees each parameter as changed and derives all
  // coefficients. Reset has to follow it, because it copies the target speeds that update sets.
  rs.cached.fill(std::nan(""));
  rotary_speaker_update(rs, parameters);
  rotary_speaker_reset(rs);
  return rs;
}

void rotary_speaker_update(RotarySpeaker& rs,
                           std::span<const double, kRotarySpeakerParameters> parameters) {
  const double rate = rs.rate;
  const auto p = rotary_speaker_sanitized(parameters, rate);
  const auto& c = rs.cached;
  const auto changed = [&](std::size_t i) { return !(p[i] == c[i]); };
  const auto mode = pcm_core::saturate_cast<std::uint8_t>(p[0]);
  // Mode 1 takes the fast speeds and mode 2 stops both rotors; other values fall back to the slow
  // speeds. Only targets change here, and `step_rotor` glides to them.
  if (mode == 1) {
    rs.drum.target_speed = p[9];
    rs.horn.target_speed = p[5];
  } else if (mode == 2) {
    rs.drum.target_speed = 0.0;
    rs.horn.target_speed = 0.0;
  } else {
    rs.drum.target_speed = p[8];
    rs.horn.target_speed = p[4];
  }
  if (changed(10) || changed(11)) {
    rs.drum.acceleration = speed_coefficient(p[10], rate);
    rs.drum.deceleration = speed_coefficient(p[11], rate);
  }
  if (changed(6) || changed(7)) {
    rs.horn.acceleration = speed_coefficient(p[6], rate);
    rs.horn.deceleration = speed_coefficient(p[7], rate);
  }
  if (changed(12)) {
    for (RotaryChannel& ch : rs.channel) {
      for (SvfFilter& f : ch.split) filter_set_frequency_q(f, p[12], 0.7071067811865476);
    }
  }
  if (changed(14)) {
    // Half the angle goes to each side: 100 degrees puts the microphones at -50 and +50, as unit
    // vectors.
    const double h = p[14] * std::numbers::pi / 180.0 * 0.5;
    rs.mic[0][0] = std::cos(h);
    rs.mic[0][1] = -std::sin(h);
    rs.mic[1][0] = std::cos(h);
    rs.mic[1][1] = std::sin(h);
  }
  if (changed(16)) {
    rs.cabinet = static_cast<float>(one_pole::exact(p[16], rate));
  }
  if (changed(17)) rs.trim = static_cast<float>(pcm_core::db_to_gain(p[17]));
  // Stored last, since `changed` compares against the old values through a reference.
  rs.cached = p;
}

std::pair<float, float> rotary_speaker_tick(RotarySpeaker& rs, float left,
                                            float right) MERROW_NONBLOCKING {
  const double rate = rs.rate;
  step_rotor(rs.drum, rate);
  step_rotor(rs.horn, rate);
  const auto& p = rs.cached;
  const double spm = rate / kSpeedOfSound;
  const double distance = p[13];
  const double base = distance * spm;
  const double doppler = p[2];
  const double directivity = p[15];
  // Balance only ever attenuates: 0.5 halves the drum and leaves the horn at 1, -1 silences the
  // horn.
  const double w_drum = 1.0 - std::max(p[1], 0.0);
  const double w_horn = 1.0 + std::min(p[1], 0.0);
  const double max_tau = rs.max_delay;
  const float in[2] = {left, right};
  float wet[2];
  for (int ch = 0; ch < 2; ++ch) {
    RotaryChannel& c = rs.channel[ch];
    const BandSplit bands = band_split_tick(c.split[0], c.split[1], finite_or_zero(in[ch]));
    const Path pd = rotor_path(rs.drum, rs.mic[ch], distance, spm, max_tau);
    const Path ph = rotor_path(rs.horn, rs.mic[ch], distance, spm, max_tau);
    const auto read = [&](const HistoryBuffer& line, double t) noexcept {
      // Scales the delay's swing around the resting distance: 0 holds it at `base`, 1 gives the
      // full pitch movement.
      return history_read_cubic(line, std::clamp(base + (t - base) * doppler, 2.0, rs.max_delay));
    };
    const float drum = read(c.drum_line, pd.delay);
    // Pushed after the read; the other way round each delay would be one sample shorter.
    history_push(c.drum_line, flushed(static_cast<float>(bands.low)));
    const float horn = read(c.horn_line, ph.delay);
    history_push(c.horn_line, flushed(static_cast<float>(bands.high)));
    // `base / delay` is the 1/distance law, equal to 1 at the centre distance. Directivity 0
    // removes the facing gain, 1 applies it fully.
    const auto gd = static_cast<float>((1.0 + directivity * (pd.gain - 1.0)) * w_drum * base / pd.delay);
    const auto gh = static_cast<float>((1.0 + directivity * (ph.gain - 1.0)) * w_horn * base / ph.delay);
    const float sum = drum * gd + horn * gh;
    c.cabinet_state = flushed(c.cabinet_state + (sum - c.cabinet_state) * rs.cabinet);
    wet[ch] = c.cabinet_state * rs.trim;
  }
  const auto m = static_cast<float>(p[3]);
  // Tested only here so that rotors, lines and filters keep running while the mix is 0.
  if (m == 0.0F) return {left, right};
  return {m * wet[0] + (1.0F - m) * left, m * wet[1] + (1.0F - m) * right};
}

// Clears the sound but keeps coefficients and targets. Rotors restart at full target speed, with
// no spin-up. Zeroed direction lines read as u = 0, which still gives a finite distance until they
// fill.
void rotary_speaker_reset(RotarySpeaker& rs) MERROW_NONBLOCKING {
  for (RotaryChannel& c : rs.channel) {
    for (SvfFilter& f : c.split) f.ic1 = f.ic2 = 0.0;
    clear_line(c.drum_line);
    clear_line(c.horn_line);
    c.cabinet_state = 0.0F;
  }
  for (Rotor* r : {&rs.drum, &rs.horn}) {
    clear_line(r->cos_line);
    clear_line(r->sin_line);
    r->phase = 0.0;
    r->speed = r->target_speed;
  }
}

}  // namespace fx_core
