// Stem channel strip: the per-track three-band EQ and compressor of the real-time player.
//
// The engine sends a `StemStripSettings` value per track; the strip validates it, turns it
// into targets and glides its live parameters towards them so changes never click:
// EQ gains and compressor values move with a 12 ms one-pole glide, updated once every 16
// frames; the compressor on/off switch and the bypass crossfade per frame over 8 ms.
//
// Signal path per frame: low shelf 120 Hz (Q 0.707) -> peaking 1 kHz (Q 0.8) -> high
// shelf 8 kHz (Q 0.707), 64-bit Direct Form I, each stage rounded to 32-bit; then a
// peak-detecting feed-forward compressor on the stereo maximum; then the bypass crossfade.
//
// A strip prepared flat (all gains exactly 0), bypassed and with the compressor off is
// transparent: it returns every frame untouched, NaN included, until settings arrive that
// are not flat-bypassed-off; from then on it processes for the rest of its life.
//
// Threads: `stem_strip_prepare` may run anywhere. A prepared strip belongs to the audio
// thread: `stem_strip_apply`, `stem_strip_process_frame`, `stem_strip_process_block` and
// `stem_strip_snap` never allocate, lock or wait.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include "fx-core/primitives/biquad.hpp"
#include "fx-core/units/dynamics.hpp"
#include "sync-core/nonblocking.hpp"

namespace mix_core {

struct CompressorSettings {
  float threshold = -20.0F;   // dB, -60..0
  float ratio = 4.0F;         // 1..20
  float attack = 10.0F;       // ms, 0.1..200
  float release = 120.0F;     // ms, 1..2000
  float knee = 0.0F;          // dB, 0..24
  float makeup_gain = 0.0F;   // dB, -12..12
};

struct StemStripSettings {
  std::uint32_t schema_version = 1;  // must be 1
  float low_shelf_gain = 0.0F;       // dB, -12..12
  float middle_gain = 0.0F;          // dB, -12..12
  float high_shelf_gain = 0.0F;      // dB, -12..12
  CompressorSettings compressor;
  bool compressor_enabled = false;
  std::array<std::uint8_t, 3> flags_a{};  // carried with the applied settings, not used here
  bool bypass = false;
  std::array<std::uint8_t, 3> flags_b{};  // carried like flags_a
};

// The field that failed validation; display() is the field's name as the player shows it.
enum class StemStripField : std::uint8_t {
  SchemaVersion,
  LowShelfGain,
  MiddleGain,
  HighShelfGain,
  CompressorThreshold,
  CompressorRatio,
  CompressorAttack,
  CompressorRelease,
  CompressorKnee,
  CompressorMakeupGain,
  SampleRate,
};

struct StemStripError {
  StemStripField field;
  std::string_view display() const noexcept;
  friend bool operator==(const StemStripError&, const StemStripError&) = default;
};

// A value gliding towards its target by one-pole steps. Held in 64-bit: in 32-bit a step
// near the end of a glide rounds back to the same value and the glide stalls short of the
// snap window around its target.
struct Smoothed {
  double current = 0.0;
  double target = 0.0;
};

// Work the strip saves, keyed by the values it was computed from, so a stale entry is
// never used: the input level below which the gain computer gives no reduction for a
// threshold and knee, and the linear gain of the last reduction and makeup.
struct StemStripMemo {
  float quiet_threshold = std::numeric_limits<float>::quiet_NaN();
  float quiet_knee = std::numeric_limits<float>::quiet_NaN();
  float quiet_level = 0.0F;  // linear; 0 until computed, which skips nothing
  float gain_reduction = std::numeric_limits<float>::quiet_NaN();
  float gain_makeup = std::numeric_limits<float>::quiet_NaN();
  float gain = 1.0F;
};

struct StemStrip {
  std::array<fx_core::RateFilter, 3> bands;  // low shelf, peaking, high shelf
  fx_core::DynamicsRecord compressor;        // coefficients and makeup; envelope_db is the
                                             // smoothed gain reduction in dB (0 or negative)
  // Glided every 16 frames: low, middle, high gain, then threshold, ratio, attack, release,
  // knee, makeup (table order of CompressorSettings).
  std::array<Smoothed, 9> parameters;
  Smoothed compressor_mix;  // 1 when the compressor is on
  Smoothed wet;             // 0 when bypassed
  double parameter_coefficient = 1.0;  // 12 ms one-pole coefficient per frame
  double parameter_step = 0.0;         // (1 - parameter_coefficient)^16: one update's decay
  double switch_coefficient = 1.0;     // 8 ms one-pole coefficient per frame
  std::uint32_t countdown = 0;         // frames to the next parameter update
  StemStripSettings applied;
  bool transparent = false;
  double sample_rate = 48000.0;
  StemStripMemo memo;
};

// Frames between parameter updates.
inline constexpr std::uint32_t kStemStripUpdateFrames = 16;

// Checks the six compressor values in table order; the first out-of-range or nonfinite
// value is returned.
std::expected<void, StemStripError> compressor_settings_check(const CompressorSettings& s) noexcept;

// Validates `settings` (schema, the three gains, the compressor) and the output rate
// (finite, 8000..384000 Hz), then builds a strip whose every glide starts at its target.
std::expected<StemStrip, StemStripError> stem_strip_prepare(const StemStripSettings& settings,
                                                            double sample_rate_hz) noexcept;

// Validates `settings` and makes them the strip's targets. On failure the strip is left
// exactly as it was; identical settings (flag bytes aside) change nothing. Audio thread.
std::expected<void, StemStripError> stem_strip_apply(
    StemStrip& strip, const StemStripSettings& settings) noexcept MERROW_NONBLOCKING;

// Processes one stereo frame. Nonfinite input samples are read as 0 unless the strip is
// transparent or fully bypassed, when the input is returned as received. Audio thread.
std::pair<float, float> stem_strip_process_frame(StemStrip& strip, float left,
                                                 float right) noexcept MERROW_NONBLOCKING;

// Processes min(left.size(), right.size()) frames in place, exactly as that many calls of
// `stem_strip_process_frame` in order would (same samples, same state after), but cheaper:
// the mixer runs each track's chunk through its strip with one call. Audio thread.
void stem_strip_process_block(StemStrip& strip, std::span<float> left,
                              std::span<float> right) noexcept MERROW_NONBLOCKING;

// Processes the first `frames` frames of left[t] and right[t] through strips[t] for every
// t (a null strip is skipped), exactly as stem_strip_process_block on each in turn would.
// Strips resting on their parameters share vector registers for their filters where the
// processor has them, which makes many strips much cheaper than one call each. Audio thread.
void stem_strip_process_blocks(std::span<StemStrip* const> strips, std::span<float* const> left,
                               std::span<float* const> right,
                               std::size_t frames) noexcept MERROW_NONBLOCKING;

// Clears filter and compressor state and jumps every glide to its target (playback
// restart). Audio thread.
void stem_strip_snap(StemStrip& strip) noexcept MERROW_NONBLOCKING;

}  // namespace mix_core
