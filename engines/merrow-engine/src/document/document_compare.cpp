// Field-by-field comparisons of the document types. They are written out per field rather
// than left to the types' operator== so that every rule of the comparison (which fields, the
// MIDI path form, the custom scale set) stays visible and survives changes to those types.
#include "merrow-engine/document/document_compare.hpp"

#include <string_view>
#include <variant>
#include <vector>

#include "correction_param_fields.hpp"

namespace merrow_engine {

namespace {

// Order matters: the same elements in another order are unequal. T is deduced when the arguments
// are already spans; callers that pass vectors must name it, because deduction does not look
// through the conversion to std::span.
template <class T, class Eq>
bool lists_eq(std::span<const T> a, std::span<const T> b, Eq eq) {
  // Comparing the sizes first keeps b[i] in range below. Two empty lists skip the loop and are
  // equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!eq(a[i], b[i])) return false;
  }
  return true;
}

template <class T, class Eq>
bool optionals_eq(const std::optional<T>& a, const std::optional<T>& b, Eq eq) {
  // An absent value equals only another absent value, never a present one that happens to hold a
  // default.
  if (a.has_value() != b.has_value()) return false;
  // Presence already matches here, so an empty a means both are empty, and eq is called only when
  // both hold a value.
  return !a.has_value() || eq(*a, *b);
}

// The components of a path: the root "/" first for an absolute path; empty components
// (doubled or trailing separators) and "." are dropped, except a "." that starts a relative
// path.
std::vector<std::string_view> path_components(const std::filesystem::path& path) {
  // The parts are views into the text owned by the path, so they are valid only as long as the
  // path lives and is not changed. The conversion needs a native format made of char, as on POSIX.
  const std::string_view text = path.native();
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // The root becomes a component of its own, which keeps "/a" (two parts) different from "a" (one
  // part).
  if (!text.empty() && text.front() == '/') {
    parts.push_back(text.substr(0, 1));
    i = 1;
  }
  bool first = true;
  // The bound includes text.size() so that a position just past a trailing separator is still
  // handled. For "a/" the first pass takes "a" and moves i to 2; the second finds an empty part,
  // drops it and ends the loop. An empty path gives no parts at all.
  while (i <= text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(i, end - i);
    // "./a" keeps its dot and gives ".", "a". In "/./a" the root is already in the list, so the
    // dot is dropped and the parts are "/", "a". "a/./b" gives "a", "b".
    const bool leading_dot = first && parts.empty() && part == ".";
    if (!part.empty() && (part != "." || leading_dot)) parts.push_back(part);
    if (!part.empty()) first = false;
    i = end + 1;
  }
  return parts;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // The comparison is purely textual and never touches the disk: "a//b/" equals "a/b", but "./a"
  // differs from "a", and ".." is kept as an ordinary component, so "a/../b" differs from "b".
  // Upper and lower case count as different.
  return path_components(a) == path_components(b);
}

bool scale_eq(const harmony_core::Scale& a, const harmony_core::Scale& b) {
  if (a.tonic != b.tonic || a.kind != b.kind) return false;
  // The custom mask has no say for the other kinds, so two such scales are equal even when their
  // custom_mask fields differ.
  if (a.kind != harmony_core::ScaleKind::Custom) return true;
  // Custom scales are compared by what scale_mask gives for them, not by the raw custom_mask
  // fields.
  return harmony_core::scale_mask(a.kind, a.custom_mask) ==
         harmony_core::scale_mask(b.kind, b.custom_mask);
}

bool target_rules_eq(const harmony_core::TargetRules& a, const harmony_core::TargetRules& b) {
  return a.max_shift_semitones == b.max_shift_semitones && scale_eq(a.scale, b.scale) &&
         a.range.low == b.range.low && a.range.high == b.range.high && a.notes == b.notes;
}

bool target_region_eq(const harmony_core::TargetRegion& a, const harmony_core::TargetRegion& b) {
  return a.start == b.start && a.end == b.end && target_rules_eq(a.rules, b.rules);
}

bool target_eq(const pitch_core::NoteTarget& a, const pitch_core::NoteTarget& b) {
  if (a.kind != b.kind) return false;
  // The frequency counts only for Tune. Two Keep targets with hz 0 and 440 are equal, which agrees
  // with the JSON form, where only a tune carries its frequency.
  return a.kind != pitch_core::NoteTargetKind::Tune || a.hz == b.hz;
}

bool drawn_point_eq(const pitch_core::DrawnPoint& a, const pitch_core::DrawnPoint& b) {
  return a.position == b.position && a.offset_cents == b.offset_cents;
}

// The plain values come first and the curve last, so a differing gain or id settles the result
// before any point is walked. The patch is compared by parameter_patch_eq, defined further down.
bool note_edit_eq(const pitch_core::NoteEdit& a, const pitch_core::NoteEdit& b) {
  return a.manual_cents == b.manual_cents && a.gain_db == b.gain_db && a.id == b.id &&
         optionals_eq(a.target, b.target, target_eq) &&
         parameter_patch_eq(a.parameters, b.parameters) &&
         lists_eq<pitch_core::DrawnPoint>(a.curve, b.curve, drawn_point_eq);
}

bool selection_edit_eq(const pitch_core::SelectionEdit& a, const pitch_core::SelectionEdit& b) {
  return a.range.start == b.range.start && a.range.end == b.range.end &&
         parameter_patch_eq(a.parameters, b.parameters);
}

// A point without a pitch matches only another point without one at the same position.
bool pitch_point_eq(const pitch_core::PitchPoint& a, const pitch_core::PitchPoint& b) {
  return a.position == b.position &&
         optionals_eq(a.pitch, b.pitch, [](float x, float y) { return x == y; });
}

// The id takes part, so two notes with the same range, center and curve but different ids are
// unequal.
bool note_eq(const pitch_core::Note& a, const pitch_core::Note& b) {
  return a.confidence == b.confidence && a.id == b.id && a.range.start == b.range.start &&
         a.range.end == b.range.end && a.center == b.center &&
         lists_eq<pitch_core::PitchPoint>(a.source_curve, b.source_curve, pitch_point_eq) &&
         note_expression_eq(a.expression, b.expression);
}

// The id counter next_id is part of the value: two sequences with identical notes still differ if
// one has handed out more ids.
bool note_sequence_eq(const pitch_core::NoteSequence& a, const pitch_core::NoteSequence& b) {
  return a.rate == b.rate && a.source_frames == b.source_frames && a.next_id == b.next_id &&
         notes_eq(a.notes, b.notes);
}

bool fingerprint_eq(const AssetFingerprint& a, const AssetFingerprint& b) {
  return a.encoded_bytes == b.encoded_bytes && a.sha256 == b.sha256;
}

bool reference_source_eq(const ReferenceSource& a, const ReferenceSource& b) {
  // Once the indexes match, both variants hold the same alternative, so the std::get calls on b
  // below cannot throw.
  if (a.index() != b.index()) return false;
  if (const auto* vocal = std::get_if<VocalReference>(&a)) {
    return vocal->asset == std::get<VocalReference>(b).asset;
  }
  // Whatever is not a VocalReference is taken to be a MidiReference. A third alternative in the
  // variant would make std::get throw here, so it needs its own branch first.
  const auto& x = std::get<MidiReference>(a);
  const auto& y = std::get<MidiReference>(b);
  // Spelling differences such as a doubled separator do not make two MIDI references unequal. The
  // track and the fingerprint must still match.
  return same_path(x.path, y.path) && x.track == y.track &&
         fingerprint_eq(x.fingerprint, y.fingerprint);
}

bool alignment_config_eq(const pitch_core::AlignmentConfig& a,
                         const pitch_core::AlignmentConfig& b) {
  return a.pitch_strength == b.pitch_strength && a.timing_strength == b.timing_strength &&
         a.minimum_confidence == b.minimum_confidence && a.band_notes == b.band_notes &&
         a.max_cells == b.max_cells && a.mode == b.mode && a.octaves == b.octaves;
}

bool manual_match_eq(const pitch_core::ManualMatch& a, const pitch_core::ManualMatch& b) {
  return a.source_id == b.source_id && a.reference_id == b.reference_id;
}

bool observation_eq(const pitch_core::MelodyObservation& a,
                    const pitch_core::MelodyObservation& b) {
  return a.id == b.id && a.span.start == b.span.start && a.span.end == b.span.end &&
         a.pitch == b.pitch && a.confidence == b.confidence;
}

// The recording side is always compared; the reference and the confidence may be absent, and then
// must be absent on both sides.
bool reference_match_eq(const pitch_core::ReferenceMatch& a,
                        const pitch_core::ReferenceMatch& b) {
  return observation_eq(a.recording, b.recording) &&
         optionals_eq(a.reference, b.reference, observation_eq) && a.status == b.status &&
         optionals_eq(a.confidence, b.confidence, [](float x, float y) { return x == y; }) &&
         a.octave_shift == b.octave_shift;
}

bool reference_track_eq(const ReferenceTrack& a, const ReferenceTrack& b) {
  return reference_source_eq(a.source, b.source) && alignment_config_eq(a.settings, b.settings) &&
         lists_eq<pitch_core::ManualMatch>(a.manual, b.manual, manual_match_eq);
}

bool saved_alignment_value_eq(const pitch_core::SavedAlignment& a,
                              const pitch_core::SavedAlignment& b) {
  return a.source_rate == b.source_rate && a.source_frames == b.source_frames &&
         a.reference_rate == b.reference_rate && a.reference_frames == b.reference_frames &&
         alignment_config_eq(a.config, b.config) &&
         lists_eq<pitch_core::ReferenceMatch>(a.matches, b.matches, reference_match_eq) &&
         a.unmatched_reference_ids == b.unmatched_reference_ids;
}

// The state is compared as encoded text, without decoding it. It stands last, so it is looked at
// only when all other fields agree.
bool slot_value_eq(const VocalPluginSlot& a, const VocalPluginSlot& b) {
  return a.bypassed == b.bypassed && a.preset_is_user == b.preset_is_user &&
         a.product_id == b.product_id && a.plugin_uid == b.plugin_uid &&
         a.plugin_name == b.plugin_name && a.preset_name == b.preset_name &&
         a.state_b64 == b.state_b64;
}

bool formant_eq(const fx_core::FormantSettings& a, const fx_core::FormantSettings& b) {
  return a.shift_semitones == b.shift_semitones && a.preserve == b.preserve &&
         a.pitch_envelope_shift_semitones == b.pitch_envelope_shift_semitones;
}

bool note_formant_eq(const NoteFormant& a, const NoteFormant& b) {
  return a.note == b.note && formant_eq(a.settings, b.settings);
}

// Two maps are equal when their markers agree pair by pair in both source and render position;
// nothing else of the map is looked at.
bool time_maps_eq(const resample_core::TimeMap& a, const resample_core::TimeMap& b) {
  const auto x = a.markers();
  const auto y = b.markers();
  return lists_eq<resample_core::WarpMarker>(
      x, y, [](const auto& p, const auto& q) { return p.source == q.source && p.render == q.render; });
}

// Voices hold floats, texts and nested choices only: their own operator== compares floats by
// value and everything else exactly, which is the rule here.
bool voice_eq(const pitch_core::VoiceSpec& a, const pitch_core::VoiceSpec& b) { return a == b; }

// A clip without notes differs from a clip whose note sequence is present but empty, and the same
// holds for the reference and its saved alignment. A new field in Clip goes unnoticed by the
// comparison until it is added here.
bool clip_eq(const Clip& a, const Clip& b) {
  return a.id == b.id && a.asset == b.asset && a.name == b.name && a.position == b.position &&
         time_maps_eq(a.time_map, b.time_map) && a.warp_transients == b.warp_transients &&
         a.voice_warp_transients == b.voice_warp_transients &&
         optionals_eq(a.notes, b.notes, note_sequence_eq) &&
         note_edits_eq(a.note_edits, b.note_edits) &&
         selection_edits_eq(a.selections, b.selections) &&
         lists_eq<NoteFormant>(a.note_formants, b.note_formants, note_formant_eq) &&
         lists_eq<harmony_core::TargetRegion>(a.target_regions, b.target_regions,
                                              target_region_eq) &&
         lists_eq<pitch_core::VoiceSpec>(a.voices, b.voices, voice_eq) &&
         clip_reference_eq(a.reference, b.reference) &&
         saved_alignment_eq(a.reference_alignment, b.reference_alignment);
}

// The vocal plugin is optional, so an empty slot equals only another empty slot. The clips are
// compared in order, so moving one within the list makes the tracks differ.
bool track_eq(const Track& a, const Track& b) {
  return a.gain_db == b.gain_db && a.pan == b.pan && a.mute == b.mute && a.solo == b.solo &&
         a.id == b.id && a.name == b.name && clips_eq(a.clips, b.clips) &&
         parameter_patch_eq(a.correction, b.correction) &&
         vocal_plugin_slot_eq(a.vocal_plugin, b.vocal_plugin);
}

bool asset_eq(const AudioAsset& a, const AudioAsset& b) {
  // Asset paths are compared character for character, unlike MIDI paths: "a//b" and "a/b" are
  // different here.
  return a.id == b.id && a.path.native() == b.path.native() &&
         fingerprint_eq(a.fingerprint, b.fingerprint) && a.sample_rate == b.sample_rate &&
         a.channels == b.channels && a.source_frames == b.source_frames;
}

}  // namespace

// The concert pitch is compared by its frequency in hertz. Absent rules differ from rules that are
// present, whatever those contain.
bool tuning_settings_eq(const TuningSettings& a, const TuningSettings& b) {
  return a.automatic == b.automatic && a.concert_pitch.hz() == b.concert_pitch.hz() &&
         optionals_eq(a.rules, b.rules, target_rules_eq);
}

// The 18 settings from the table the JSON forms use, each compared by IEEE ==.
bool correction_params_eq(const pitch_core::CorrectionParams& a,
                          const pitch_core::CorrectionParams& b) {
  for (float pitch_core::CorrectionParams::*member : detail::kParamMembers) {
    // Under IEEE rules 0.0 equals -0.0, while NaN equals nothing, so settings that contain a NaN
    // are unequal even to themselves.
    if (!(a.*member == b.*member)) return false;
  }
  return true;
}

bool parameter_patch_eq(const pitch_core::ParameterPatch& a, const pitch_core::ParameterPatch& b) {
  // std::optional<float>'s == is exactly the rule: presence first, then the value by IEEE.
  for (std::optional<float> pitch_core::ParameterPatch::*member : detail::kPatchMembers) {
    // An unset setting differs from one set to 0, just as the JSON form omits the first and writes
    // the second.
    if (!(a.*member == b.*member)) return false;
  }
  return true;
}

bool selection_edits_eq(std::span<const pitch_core::SelectionEdit> a,
                        std::span<const pitch_core::SelectionEdit> b) {
  // The arguments are spans already, so the element type is deduced and need not be named.
  return lists_eq(a, b, selection_edit_eq);
}

bool note_edits_eq(std::span<const pitch_core::NoteEdit> a,
                   std::span<const pitch_core::NoteEdit> b) {
  return lists_eq(a, b, note_edit_eq);
}

bool notes_eq(std::span<const pitch_core::Note> a, std::span<const pitch_core::Note> b) {
  return lists_eq(a, b, note_eq);
}

bool note_expression_eq(const pitch_core::NoteExpression& a,
                        const pitch_core::NoteExpression& b) {
  // The two lambdas run only when both expressions have a vibrato, or both have a glide;
  // optionals_eq settles the other cases by itself.
  const auto vibrato_eq = [](const pitch_core::Vibrato& x, const pitch_core::Vibrato& y) {
    return x.onset == y.onset && x.rate_hz == y.rate_hz && x.depth_cents == y.depth_cents;
  };
  const auto glide_eq = [](const pitch_core::Glide& x, const pitch_core::Glide& y) {
    return x.from == y.from && x.to == y.to;
  };
  return a.drift_cents == b.drift_cents && a.modulation_rms_cents == b.modulation_rms_cents &&
         optionals_eq(a.vibrato, b.vibrato, vibrato_eq) &&
         optionals_eq(a.glide, b.glide, glide_eq);
}

bool clip_reference_eq(const std::optional<ReferenceTrack>& a,
                       const std::optional<ReferenceTrack>& b) {
  return optionals_eq(a, b, reference_track_eq);
}

bool saved_alignment_eq(const std::optional<pitch_core::SavedAlignment>& a,
                        const std::optional<pitch_core::SavedAlignment>& b) {
  return optionals_eq(a, b, saved_alignment_value_eq);
}

bool vocal_plugin_slot_eq(const std::optional<VocalPluginSlot>& a,
                          const std::optional<VocalPluginSlot>& b) {
  return optionals_eq(a, b, slot_value_eq);
}

bool clips_eq(std::span<const Clip> a, std::span<const Clip> b) {
  return lists_eq(a, b, clip_eq);
}

bool tracks_eq(std::span<const Track> a, std::span<const Track> b) {
  return lists_eq(a, b, track_eq);
}

// The render and export settings are compared with their own operator==, so a field added to those
// types counts here only if that operator covers it. The other settings go through the helpers of
// this file.
bool projects_eq(const Project& a, const Project& b) {
  return a.id == b.id && a.name == b.name &&
         lists_eq<AudioAsset>(a.assets, b.assets, asset_eq) && tracks_eq(a.tracks, b.tracks) &&
         a.render == b.render && a.export_settings == b.export_settings &&
         correction_params_eq(a.correction, b.correction) && formant_eq(a.formant, b.formant) &&
         tuning_settings_eq(a.tuning, b.tuning);
}

bool document_state_eq(const DocumentState& a, const DocumentState& b) {
  // States that share one project object skip the deep comparison, and two null projects count as
  // equal. The shortcut also means that a shared project with a NaN in it equals itself, although
  // projects_eq would say otherwise.
  if (a.project != b.project) {
    // The pointers differ here, so at most one is null. This must come before the dereferences
    // below.
    if (a.project == nullptr || b.project == nullptr) return false;
    if (!projects_eq(*a.project, *b.project)) return false;
  }
  if (a.analyses.size() != b.analyses.size()) return false;
  // Equal sizes let one end test serve both iterators. Walking in step works because the entries
  // are ordered by key, so equal maps meet the same key at each step.
  for (auto x = a.analyses.begin(), y = b.analyses.begin(); x != a.analyses.end(); ++x, ++y) {
    if (x->first != y->first || x->second != y->second) return false;
  }
  return true;
}

}  // namespace merrow_engine
