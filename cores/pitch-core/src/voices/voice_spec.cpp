/*
 * Checks a voice specification and gives the text tag of its harmony mode. validate_voice_spec
 * tests the stem mix, then the numeric settings, then the limits of the chosen mode, and returns
 * the first failure only.
 */
#include "pitch-core/voices/voice_spec.hpp"

#include <cmath>
#include <span>

namespace pitch_core {
namespace {

std::unexpected<HarmonyError> invalid(std::string_view reason) {
  return std::unexpected(HarmonyError::invalid(reason));
}

// Written as positive range tests so that NaN fails each of them.
bool settings_in_range(const VoiceSettings& s) noexcept {
  const bool fine = s.fine_cents >= -100.0f && s.fine_cents <= 100.0f;
  // The jitter is a size that apply_variation multiplies by a signed draw, so it has no negative
  // range.
  const bool jitter = s.pitch_jitter_cents >= 0.0f && s.pitch_jitter_cents <= 100.0f;
  const bool formant = s.formant_semitones >= -12.0f && s.formant_semitones <= 12.0f;
  return fine && jitter && formant;
}

// Ordered, non-overlapping spans, each holding at least one frame. A reversed span holds
// no frame, so it is refused like an empty one.
template <class T>
bool spans_ordered(std::span<const T> items) noexcept {
  // Spans may touch: [0, 100) followed by [100, 200) passes, while [0, 100) followed by [99, 200)
  // is refused. An empty list passes.
  std::uint64_t running_end = 0;
  for (const T& item : items) {
    if (item.span.start < running_end || item.span.start >= item.span.end) return false;
    running_end = item.span.end;
  }
  return true;
}

std::expected<void, HarmonyError> check_mode(const VoiceMode& mode) {
  if (const auto* fixed = std::get_if<FixedHarmony>(&mode)) {
    if (fixed->semitones < -24 || fixed->semitones > 24) return invalid(kFixedSemitonesReason);
  } else if (const auto* diatonic = std::get_if<DiatonicHarmony>(&mode)) {
    // Zero degrees are refused, unlike zero semitones in the fixed mode.
    if (diatonic->degrees == 0 || diatonic->degrees < -14 || diatonic->degrees > 14) {
      return invalid(kDiatonicDegreesReason);
    }
  } else if (const auto* chord = std::get_if<ChordHarmony>(&mode)) {
    const int preferred = chord->preferred_semitones;
    if (preferred == 0 || preferred < -24 || preferred > 24) return invalid(kChordIntervalReason);
    if (!spans_ordered(std::span<const ChordRegion>(chord->progression))) {
      return invalid(kGuideSpanOrderReason);
    }
    // An empty progression passes, but a region without intervals does not.
    for (const ChordRegion& region : chord->progression) {
      if (region.chord.intervals.empty()) return invalid(kEmptyChordReason);
    }
  } else if (const auto* midi = std::get_if<MidiHarmony>(&mode)) {
    if (!spans_ordered(std::span<const MidiGuideNote>(midi->notes))) {
      return invalid(kGuideSpanOrderReason);
    }
  }
  // Modes without a branch above have no limits of their own and pass.
  return {};
}

}  // namespace

std::string_view voice_mode_tag(const VoiceMode& mode) noexcept {
  // The tags depend on the order of the alternatives in VoiceMode, so reordering them would change
  // the tags without a compile error. Any index past 4, including that of a valueless variant,
  // gives the last tag.
  switch (mode.index()) {
    case 0:
      return "fixed";
    case 1:
      return "diatonic";
    case 2:
      return "chord";
    case 3:
      return "midi";
    case 4:
      return "contrary";
    default:
      return "double-track";
  }
}

std::expected<void, HarmonyError> validate_voice_spec(const VoiceSpec& voice) {
  if (auto mix = mix_core::stem_mix_is_valid(voice.settings.mix); !mix) {
    return std::unexpected(HarmonyError::from_mix(mix.error()));
  }
  if (!settings_in_range(voice.settings)) return invalid(kVoiceSettingsRangeReason);
  return check_mode(voice.mode);
}

}  // namespace pitch_core
