/*
 * Brings dynamics settings into finite ranges and derives the per-sample coefficients of a record
 * from them. Configuring and updating both correct the caller's settings in place, copy them into
 * the record and rederive every coefficient. The sample rate is fixed when configuring, and an
 * update leaves the running envelope alone.
 */
#include "fx-core/units/dynamics.hpp"

#include <algorithm>
#include <cmath>

#include "fx-core/primitives/sample_guard.hpp"
#include "pcm-core/decibel.hpp"

namespace fx_core {
namespace {

// The finite test comes first because clamp would let NaN through.
float sanitize(float value, float fallback, float lo, float hi) {
  return std::clamp(std::isfinite(value) ? value : fallback, lo, hi);
}

// 1 - e^(-1 / (max(seconds, 1e-6) x rate)), in single precision as every record value is.
float dynamics_time_coefficient(float seconds, float rate) {
  return 1.0F - std::exp(-1.0F / (std::max(seconds, 1e-6F) * rate));
}

void derive_coefficients(DynamicsRecord& record) {
  const DynamicsSettings& s = record.settings;
  const float rate = record.sample_rate;
  record.attack_coefficient = dynamics_time_coefficient(s.attack_ms / 1000.0F, rate);
  record.release_coefficient = dynamics_time_coefficient(s.release_ms / 1000.0F, rate);
  // Four times the release: a setting of 120 ms gives 480 ms here.
  record.slow_release_coefficient = dynamics_time_coefficient(4.0F * s.release_ms / 1000.0F, rate);
  record.program_coefficient = 1.0F - std::exp(-1.0F / (0.12F * rate));
  record.makeup_gain = pcm_core::db_to_gain(s.makeup_db);
  // The knee starts at threshold - knee / 2; 0.999 keeps the skip clear of any rounding of
  // the level (the -120 dB floor must not fall inside the skipped range either).
  const double knee_start = static_cast<double>(s.threshold_db) - 0.5 * static_cast<double>(s.knee_db);
  // Threshold -20 with knee 6 starts at -23 dB, about 0.0707 after the margin. A knee starting at
  // or below -119 dB gives 0, which no magnitude lies under.
  record.quiet_magnitude =
      knee_start > -119.0 ? static_cast<float>(pcm_core::db_to_gain(knee_start) * 0.999) : 0.0F;
}

}  // namespace

void sanitize_dynamics_settings(DynamicsSettings& s) {
  s.threshold_db = sanitize(s.threshold_db, -20.0F, -120.0F, 0.0F);
  s.ratio = sanitize(s.ratio, 4.0F, 1.0F, 100.0F);
  s.attack_ms = sanitize(s.attack_ms, 10.0F, 0.01F, 1000.0F);
  s.release_ms = sanitize(s.release_ms, 120.0F, 1.0F, 5000.0F);
  s.knee_db = sanitize(s.knee_db, 6.0F, 0.0F, 48.0F);
  s.makeup_db = sanitize(s.makeup_db, 0.0F, -24.0F, 48.0F);
}

DynamicsRecord dynamics_configure(DynamicsSettings& settings, float rate_hz) {
  sanitize_dynamics_settings(settings);
  DynamicsRecord record;
  record.settings = settings;
  // The floor keeps the divisions by the rate in the coefficients well defined.
  record.sample_rate = std::isfinite(rate_hz) ? std::max(rate_hz, 1000.0F) : 1000.0F;
  derive_coefficients(record);
  return record;
}

void dynamics_record_update(DynamicsRecord& record, DynamicsSettings& settings) {
  sanitize_dynamics_settings(settings);
  record.settings = settings;
  derive_coefficients(record);
}

// Sanitizing acts on a local copy, so the caller does not see the corrected values.
void multiband_band_settings(DynamicsRecord& record, float threshold_db, float ratio,
                             float attack_ms, float release_ms, float knee_db, float makeup_db) {
  DynamicsSettings settings{threshold_db, ratio, attack_ms, release_ms, knee_db, makeup_db};
  dynamics_record_update(record, settings);
}

// An envelope of -6 dB with 0 dB makeup gives a factor of about 0.5.
float dynamics_record_gain(const DynamicsRecord& record) {
  return pcm_core::db_to_gain(record.envelope_db) * record.makeup_gain;
}

}  // namespace fx_core
