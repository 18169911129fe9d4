// VoiceSpec: the stored description of one harmony voice of a clip.
//
// A harmony voice is the clip's own lead recording resynthesised at other pitches, note by
// note, and mixed as a stem of its own. Its description says which asset it comes from, how
// its pitches follow the lead notes (`VoiceMode`) and how it is varied, placed, coloured and
// mixed (`VoiceSettings`). The voice planner turns a `VoiceSpec` into a plan; the stem
// renderer renders the plan.
//
// Spans are source frames [start, end) on the lead notes' clock. Plain data in stored field
// order; `validate_voice_spec` is a pure check, safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>
#include <vector>

#include "harmony-core/scale.hpp"
#include "mix-core/mixdown_audio.hpp"
#include "pitch-core/voices/harmony_error.hpp"
#include "pitch-core/voices/note_guides.hpp"

namespace pitch_core {

// The 128-bit identifier of a project audio asset (a UUID), bytes in text order.
struct AssetUuid {
  std::array<std::uint8_t, 16> bytes{};

  friend bool operator==(const AssetUuid&, const AssetUuid&) = default;
};

// The lead note's centre moved by a constant number of equal-tempered semitones.
struct FixedHarmony {
  std::int8_t semitones = 0;  // -24..=24
  friend bool operator==(const FixedHarmony&, const FixedHarmony&) = default;
};

// The lead note moved by a number of steps of the scale.
struct DiatonicHarmony {
  harmony_core::Scale scale;
  std::int8_t degrees = 0;  // nonzero, -14..=14
  friend bool operator==(const DiatonicHarmony&, const DiatonicHarmony&) = default;
};

// A tone of the chord governing each part of a note, near the preferred interval, strictly
// above (positive) or below (negative) the lead.
struct ChordHarmony {
  std::vector<ChordRegion> progression;  // ordered, nonempty, non-overlapping spans
  std::int8_t preferred_semitones = 0;   // nonzero, -24..=24
  friend bool operator==(const ChordHarmony&, const ChordHarmony&) = default;
};

// The pitches of a MIDI guide melody where it overlaps the lead notes.
struct MidiHarmony {
  std::vector<MidiGuideNote> notes;  // ordered, nonempty, non-overlapping spans
  friend bool operator==(const MidiHarmony&, const MidiHarmony&) = default;
};

// The lead's movement mirrored around the pivot note within the scale.
struct ContraryHarmony {
  harmony_core::Scale scale;
  std::uint8_t pivot = 0;  // MIDI note
  friend bool operator==(const ContraryHarmony&, const ContraryHarmony&) = default;
};

// The lead note's own centre pitch.
struct DoubleTrack {
  friend bool operator==(const DoubleTrack&, const DoubleTrack&) = default;
};

// Variant index = stored order: fixed, diatonic, chord, midi, contrary, double-track.
using VoiceMode = std::variant<FixedHarmony, DiatonicHarmony, ChordHarmony, MidiHarmony,
                               ContraryHarmony, DoubleTrack>;

// "fixed", "diatonic", "chord", "midi", "contrary", "double-track".
std::string_view voice_mode_tag(const VoiceMode& mode) noexcept;

// Every field has its default when absent from a stored voice.
struct VoiceSettings {
  float fine_cents = 0.0f;                 // detune of every note, |x| <= 100
  std::int64_t offset_frames = 0;          // whole-voice offset on the project clock
  float pitch_jitter_cents = 0.0f;         // per-note random pitch amplitude, 0..=100
  std::uint32_t timing_jitter_frames = 0;  // largest per-note random start displacement
  std::uint64_t seed = 0;                  // seed of the voice's deterministic variation
  float formant_semitones = 0.0f;          // |x| <= 12; 0: no formant processing
  mix_core::StemMix mix;                   // the voice stem's level, pan, mute, solo

  friend bool operator==(const VoiceSettings&, const VoiceSettings&) = default;
};

struct VoiceSpec {
  std::uint64_t id = 0;  // unique among a clip's voices; first key of the variation
  AssetUuid asset;       // the clip's own audio asset
  VoiceMode mode = DoubleTrack{};
  VoiceSettings settings;

  friend bool operator==(const VoiceSpec&, const VoiceSpec&) = default;
};

// Checks one voice, first failure wins: the mix (`stem_mix_is_valid`, as Mix); fine_cents,
// pitch_jitter_cents and formant_semitones against their ranges (NaN fails); then by mode:
// fixed semitones, diatonic degrees, chord interval; the chord regions' or MIDI notes'
// spans walked in order (a span starting before the previous end, or not after its own
// start, fails); only then every chord with at least one tone. Invalid with the reasons of
// harmony_error.hpp.
std::expected<void, HarmonyError> validate_voice_spec(const VoiceSpec& voice);

}  // namespace pitch_core
