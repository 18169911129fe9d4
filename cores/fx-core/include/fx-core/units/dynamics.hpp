// The dynamics record: the feed-forward gain computer shared by every compressor.
//
// A record turns a detector level into a gain reduction in dB through a soft-knee static
// curve, an optional reduction limit (range) and an envelope with attack, hold and a
// program-dependent release (deep, sustained reduction releases up to four times slower).
// It is configured from six settings at a sample rate and then stepped once per sample.
//
// Settings are sanitised on entry: a nonfinite value takes its default, then every value
// is clamped (threshold -120..0 dB, default -20; ratio 1..100, default 4; attack
// 0.01..1000 ms, default 10; release 1..5000 ms, default 120; knee 0..48 dB, default 6;
// makeup -24..48 dB, default 0). All record arithmetic is single precision.
//
// Threads: a record is a plain value owned by one thread. Configuration and updates
// compute a handful of exponentials; `dynamics_record_step` does one log10 and no
// allocation, so all of them may run on the audio thread between samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "fx-core/primitives/sample_guard.hpp"
#include "pcm-core/decibel.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

struct DynamicsSettings {
  float threshold_db = -20.0F;
  float ratio = 4.0F;
  float attack_ms = 10.0F;
  float release_ms = 120.0F;
  float knee_db = 6.0F;
  float makeup_db = 0.0F;
};

struct DynamicsRecord {
  DynamicsSettings settings;      // sanitised
  std::uint64_t hold_length = 0;  // samples
  std::uint64_t hold_counter = 0;
  float range_db = 0.0F;        // reduction limit; 0 = no limit
  float program_amount = 0.0F;  // 0..1
  float program_state = 0.0F;   // smoothed depth of reduction, 0..1
  float program_coefficient = 0.0F;
  float slow_release_coefficient = 0.0F;
  float sample_rate = 1000.0F;
  float attack_coefficient = 0.0F;
  float release_coefficient = 0.0F;
  float makeup_gain = 1.0F;  // linear
  float envelope_db = 0.0F;  // current gain reduction, 0 or negative
  // Detector magnitudes below this are surely under the knee (no reduction), so the step
  // skips their logarithm; 0 until the settings are derived.
  float quiet_magnitude = 0.0F;
};

// Replaces nonfinite values by their defaults and clamps each field to its range.
void sanitize_dynamics_settings(DynamicsSettings& settings);

// Sanitises `settings` in place and builds a record at max(rate, 1000) Hz (1000 when not
// finite): attack and release coefficients 1 - exp(-1 / (max(ms / 1000, 1e-6) x rate)),
// slow release from four times the release time, program coefficient for 120 ms, makeup
// gain 10^(makeup / 20). Hold, range, program and envelope start at 0.
DynamicsRecord dynamics_configure(DynamicsSettings& settings, float rate_hz);

// Sanitises `settings` in place and recomputes the coefficients and makeup gain at the
// record's own rate; hold, range, program amount and all running state stay.
void dynamics_record_update(DynamicsRecord& record, DynamicsSettings& settings);

// The multiband compressor's per-band entry: the same as `dynamics_record_update` for six
// values given by value (threshold dB, ratio, attack ms, release ms, knee dB, makeup dB).
void multiband_band_settings(DynamicsRecord& record, float threshold_db, float ratio,
                             float attack_ms, float release_ms, float knee_db, float makeup_db);

// Linear gain of the record's current envelope, makeup included.
float dynamics_record_gain(const DynamicsRecord& record);

// The static curve alone: the gain reduction in dB (0 or negative) for a level in dB.
inline float dynamics_static_curve(const DynamicsSettings& s, float level_db) {
  const float over = level_db - s.threshold_db;
  const float slope = 1.0F / s.ratio - 1.0F;
  if (s.knee_db > 0.0F && std::fabs(over) < s.knee_db / 2.0F) {
    const float x = over + s.knee_db / 2.0F;
    return slope * x * x / (2.0F * s.knee_db);
  }
  return over > 0.0F ? slope * over : 0.0F;
}

// The gain computer alone: the reduction in dB (0 or negative) the record asks for at
// detector value `detector` (linear; nonfinite reads as -120 dB); no state changes.
inline float dynamics_reduction(const DynamicsRecord& r, float detector) {
  const float magnitude = std::fabs(detector);
  float gr = 0.0F;
  if (!(magnitude < r.quiet_magnitude)) {
    const float level =
        std::isfinite(magnitude) ? pcm_core::gain_to_db(std::max(magnitude, 1e-6F)) : -120.0F;
    gr = dynamics_static_curve(r.settings, level);
    if (r.range_db > 0.0F) gr = std::isnan(gr) ? -r.range_db : std::max(gr, -r.range_db);
  }
  return gr;
}

// The envelope step toward reduction `gr` (program release, hold, attack or release).
// Returns the new envelope.
inline float dynamics_follow(DynamicsRecord& r, float gr) MERROW_NONBLOCKING {
  if (r.program_amount > 0.0F) {
    r.program_state = flushed(r.program_state + r.program_coefficient *
                                                    (std::clamp(gr / -12.0F, 0.0F, 1.0F) - r.program_state));
  } else {
    r.program_state = 0.0F;
  }

  float coefficient = 0.0F;
  if (gr < 0.0F && r.envelope_db >= gr) {
    coefficient = r.attack_coefficient;
    r.hold_counter = r.hold_length;
  } else if (r.hold_counter != 0) {
    --r.hold_counter;
  } else {
    coefficient = r.release_coefficient + r.program_state * r.program_amount *
                                              (r.slow_release_coefficient - r.release_coefficient);
  }
  // A release toward 0 dB ends in subnormals, where single precision stalls for good: the
  // envelope would sit there, slowing every later step.
  r.envelope_db = flushed(r.envelope_db + coefficient * (gr - r.envelope_db));
  return r.envelope_db;
}

// One gain-computer and envelope step with detector value `detector` (linear; nonfinite
// reads as -120 dB). Returns the new envelope, the gain reduction in dB. Inline: the
// compressors take it every frame.
inline float dynamics_record_step(DynamicsRecord& r, float detector) MERROW_NONBLOCKING {
  return dynamics_follow(r, dynamics_reduction(r, detector));
}

}  // namespace fx_core
