// Envelope filter (auto-wah): the level of a band-limited sidechain sweeps the cutoff of a
// resonant state-variable filter between a base cutoff and a number of octaves above it.
//
// A detector per channel blends a decaying peak (8 ms) and an RMS average, then follows with
// attack and release; the stereo link blends in the louder channel. The envelope, normalised
// by the sensitivity and shaped toward a smoothstep, gives a position 0..1 on a logarithmic
// sweep (reversed by "Sweep direction" 1). The wet signal morphs from low-pass (-1) through
// band-pass (0) to high-pass (+1); the change it makes to the dry signal is high-passed at
// the low-end protection frequency, so the lows stay dry.
//
// Parameters (f64, in this order): 0 base cutoff Hz (45..1800, 115), 1 sweep span octaves
// (0..5, 3.75), 2 resonance Q (0.5..7.5, 1.9), 3 dry/wet (0..1, 0.84), 4 filter morph
// (-1..1, -0.3), 5 sweep direction (0 up, 1 down), 6 low-end protection Hz (0..380, 145),
// 7 wet trim dB (-18..9, -1), 8 sensitivity dBFS (-54..0, -24), 9 attack ms (0.5..100, 3.2),
// 10 release ms (18..850, 160), 11 envelope shape (0..1, 0.6), 12 stereo link (0..1, 1),
// 13 sidechain low cut Hz (0..1200, 45; 0 off), 14 sidechain high cut Hz (0..12000, 3600;
// 0 off), 15 peak/RMS blend (0..1, 0.26), 16 RMS average ms (2..100, 16), 17 listen (0..1, 0).
// Values are clamped to these domains when applied; a value that is not finite takes its
// default, except that direction and listen keep their previous target. A short list reads
// the missing values as their defaults.
//
// Threads: built at prepare time; update, tick and reset run on the audio thread and
// neither allocate nor wait. Input that is not finite reaches filters and detectors as
// silence.
#pragma once

#include <array>
#include <span>
#include <utility>

#include "fx-core/primitives/svf_filter.hpp"
#include "fx-core/primitives/wet_filter.hpp"
#include "fx-core/units/studio_compressor.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kEnvelopeFilterParameterCount = 18;

std::array<double, kEnvelopeFilterParameterCount> envelope_filter_defaults();

struct EnvelopeDetector {
  double peak = 0.0;
  double mean_square = 0.0;
  double envelope = 0.0;
};

struct EnvelopeFilter {
  std::array<double, kEnvelopeFilterParameterCount> remembered{};
  std::array<SvfFilter, 2> protection;
  std::array<SvfFilter, 2> main;
  std::array<EnvelopeDetector, 2> detector;
  double base = 115.0;  // Hz
  double top = 115.0;   // Hz
  WetFilterPair sidechain;
  double peak_decay = 0.0;
  double attack = 0.0;
  double release = 0.0;
  double rms = 0.0;
  double trim = 1.0;         // linear
  double sensitivity = 1.0;  // linear
  SmoothedValue direction;
  SmoothedValue listen;
  std::array<double, 2> cutoff = {0.0, 0.0};  // of the last frame, Hz (a meter)
  float rate = 48000.0F;
};

EnvelopeFilter envelope_filter_new(float rate_hz, std::span<const double> params);
void envelope_filter_update(EnvelopeFilter& f, std::span<const double> params);
std::pair<float, float> envelope_filter_tick(EnvelopeFilter& f, float left,
                                             float right) MERROW_NONBLOCKING;
// Clears filter and detector states and snaps the smoothed values; parameters stay.
void envelope_filter_reset(EnvelopeFilter& f);

}  // namespace fx_core
