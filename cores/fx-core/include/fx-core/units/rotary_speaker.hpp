// The rotary speaker (graph unit kind 20): a geometric model of a two-rotor cabinet heard
// through two microphones. Each channel is split at a crossover; the low band feeds the
// drum rotor, the high band the horn. Each rotor accelerates or decelerates toward the
// selected speed (slow, fast, stop). Sound leaves the rotor's tip, so each microphone hears
// it delayed by the tip-to-microphone distance at the time it left the tip (the doppler
// shift), louder the closer the tip and the more it faces the microphone. The bands are
// weighted by a drum/horn balance, summed, low-passed by a cabinet high cut, trimmed and
// mixed with the dry signal.
//
// Parameters (18, node order): "Rotor speed" 0 slow / 1 fast / 2 stop, "Drum / horn
// balance" -1..1, "Doppler" 0..1, "Dry/wet" 0..1, horn slow 0.1..2.5 Hz, horn fast 2.5..12
// Hz, horn acceleration and deceleration ms 30..6000, drum slow, drum fast, drum
// acceleration and deceleration ms 30..8000, "Cabinet crossover" Hz 250..2400, "Mic
// distance" m 0.28..2.4, "Mic angle" degrees 0..180, "Directivity" 0..1, "Cabinet high cut"
// Hz 1600..20000 (at most 0.45 x rate), "Wet trim" dB -18..12. Values outside are clamped;
// values that are not finite take the default. Input that is not finite is processed as
// silence.
//
// Storage: eight lines of 7.49271137026239 ms (2.57 m of sound at 343 m/s): per channel a
// drum and a horn audio line, per rotor a direction cosine and sine line.
//
// Threads: built once (allocates the lines); update, tick and reset run on the audio thread
// and neither allocate nor wait.
#pragma once

#include <array>
#include <span>
#include <utility>

#include "fx-core/primitives/svf_filter.hpp"
#include "fx-core/primitives/unit_storage.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kRotarySpeakerParameters = 18;

struct Rotor {
  HistoryBuffer cos_line;
  HistoryBuffer sin_line;
  double phase = 0.0;
  double speed = 0.0;
  double target_speed = 0.0;
  double acceleration = 1.0;
  double deceleration = 1.0;
  double radius = 0.0;
  double minimum_gain = 1.0;
  double angle_factor = 0.0;
  double phase_offset = 0.0;
};

struct RotaryChannel {
  HistoryBuffer drum_line;
  HistoryBuffer horn_line;
  SvfFilter split[2];
  float cabinet_state = 0.0F;
};

struct RotarySpeaker {
  RotaryChannel channel[2];
  Rotor drum;
  Rotor horn;
  double mic[2][2] = {{1.0, 0.0}, {1.0, 0.0}};
  std::array<double, kRotarySpeakerParameters> cached{};
  float rate = 48000.0F;
  float trim = 1.0F;
  float cabinet = 1.0F;
  double max_delay = 2.0;  // longest cubic read the audio lines allow, samples
};

std::array<double, kRotarySpeakerParameters> rotary_speaker_defaults();

// Lines from the layout's rotary group (four capacities, used for both groups), rate from
// the layout; parameters applied, then reset (rotors at their selected speed).
RotarySpeaker rotary_speaker_new(const UnitStorageLayout& layout,
                                 std::span<const double, kRotarySpeakerParameters> parameters);
void rotary_speaker_update(RotarySpeaker& rotary,
                           std::span<const double, kRotarySpeakerParameters> parameters);
std::pair<float, float> rotary_speaker_tick(RotarySpeaker& rotary, float left,
                                            float right) MERROW_NONBLOCKING;
void rotary_speaker_reset(RotarySpeaker& rotary) MERROW_NONBLOCKING;

}  // namespace fx_core
