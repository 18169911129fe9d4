/*
 * Checks that a clip agrees with its audio asset, and turns a saved reference alignment into note
 * edits. validate_clip is the widest check: it settles identity, length and sample clock first,
 * then hands the agreed note sequence to the checks for edits, voices, reference and formants,
 * stopping at the first failure. The reference check in turn runs the guide check. Errors from the
 * lower-level libraries become ProjectError values through their display text. Clips are read here
 * and not changed; results come back as new values.
 */
#include "merrow-engine/domain/clip_rules.hpp"

#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <variant>

#include "merrow-engine/document/correction_edits.hpp"
#include "merrow-engine/document/guides_reference.hpp"
#include "merrow-engine/document/project_files_extents.hpp"
#include "merrow-engine/document/project_files_sources.hpp"
#include "merrow-engine/document/target_regions.hpp"
#include "pitch-core/voices/voice_spec.hpp"
#include "resample-core/stretch/time_map.hpp"

namespace merrow_engine {

namespace {

std::unexpected<ProjectError> clip_rules_invalid(std::string_view text) {
  return std::unexpected(ProjectError::invalid(std::string(text)));
}

// A match carries its own record of the note it belongs to. Any difference, however small, makes
// the match count as stale, so the floats are compared without a tolerance.
bool observation_is_note(const pitch_core::MelodyObservation& seen, const pitch_core::Note& note) {
  return seen.id == note.id && seen.span == note.range && seen.pitch == note.center &&
         seen.confidence == note.confidence;
}

// Tells whether a saved alignment was made with the guide's present settings. A field added to
// AlignmentConfig must be added here too, or a change to it would go unnoticed.
bool configs_eq(const pitch_core::AlignmentConfig& a, const pitch_core::AlignmentConfig& b) {
  return a.mode == b.mode && a.octaves == b.octaves && a.pitch_strength == b.pitch_strength &&
         a.timing_strength == b.timing_strength && a.minimum_confidence == b.minimum_confidence &&
         a.band_notes == b.band_notes && a.max_cells == b.max_cells;
}

std::expected<void, ProjectError> check_alignment_config(const pitch_core::AlignmentConfig& config) {
  if (auto checked = pitch_core::validate_alignment_config(config); !checked) {
    return std::unexpected(ProjectError::invalid(checked.error().display()));
  }
  return {};
}

}  // namespace

// Copies the caller's edits, then adds tuning targets from the alignment for notes whose match is
// usable. The copy is returned unchanged when there is no alignment, there are no notes, or the
// pitch strength is exactly zero.
std::vector<pitch_core::NoteEdit> effective_note_edits(
    const std::optional<pitch_core::SavedAlignment>& alignment,
    const std::optional<pitch_core::NoteSequence>& notes,
    std::span<const pitch_core::NoteEdit> edits) {
  std::vector<pitch_core::NoteEdit> result(edits.begin(), edits.end());
  if (!alignment || !notes || alignment->config.pitch_strength == 0.0f) return result;

  // The last edit of a note wins, as the corrected curve reads them.
  std::map<pitch_core::NoteId, std::size_t> edit_of;
  // Indices are stored instead of pointers because push_back on result can move its elements. They
  // stay right because new edits go only at the end.
  for (std::size_t i = 0; i < edits.size(); ++i) edit_of[edits[i].id] = i;
  std::map<pitch_core::NoteId, const pitch_core::ReferenceMatch*> match_of;
  // emplace keeps the first match of a recording id, the opposite of the edit map above, where the
  // last one wins.
  for (const auto& match : alignment->matches) match_of.emplace(match.recording.id, &match);

  for (const auto& note : notes->notes) {
    const auto found = match_of.find(note.id);
    if (found == match_of.end()) continue;
    const pitch_core::ReferenceMatch& match = *found->second;
    if (!observation_is_note(match.recording, note) || !match.reference) continue;
    if (match.status != pitch_core::MatchStatus::Matched &&
        match.status != pitch_core::MatchStatus::Manual) {
      continue;
    }
    const std::optional<float> target = reference_match_pitch(*alignment, match);
    if (!target) continue;
    if (const auto edit = edit_of.find(note.id); edit != edit_of.end()) {
      pitch_core::NoteEdit& existing = result[edit->second];
      // A target already set on the edit takes priority over the alignment.
      if (existing.target) continue;
      existing.target = pitch_core::NoteTarget::tune(*target);
      // The centre amount is filled in only when unset, so an explicit 0.0 still holds the note
      // back from the new target.
      if (!existing.parameters.center) existing.parameters.center = 1.0f;
    } else {
      pitch_core::NoteEdit added;
      added.id = note.id;
      added.target = pitch_core::NoteTarget::tune(*target);
      added.parameters.center = 1.0f;
      result.push_back(std::move(added));
    }
  }
  return result;
}

// Checks the settings, the identity of a MIDI source, and the manual matches against the
// recording's notes. With no manual matches the notes are not looked at.
std::expected<void, ProjectError> validate_reference_guide(const ReferenceTrack& guide,
                                                           const pitch_core::NoteSequence& notes) {
  if (auto checked = check_alignment_config(guide.settings); !checked) return checked;
  if (const auto* midi = std::get_if<MidiReference>(&guide.source)) {
    const auto& sha = midi->fingerprint.sha256;
    // The digest must be 64 lowercase hex digits; 63 digits, or a single uppercase A, fails.
    bool hex = sha.size() == 64;
    for (char c : sha) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!midi->path.is_absolute() || !hex) return clip_rules_invalid(kMidiReferenceIdentityText);
  }
  if (guide.manual.empty()) return {};
  std::set<pitch_core::NoteId> recording;
  for (const auto& note : notes.notes) recording.insert(note.id);
  std::set<pitch_core::NoteId> sources;
  std::set<pitch_core::NoteId> references;
  for (const auto& match : guide.manual) {
    // The source note must exist in the recording and may be named once; insert reports a repeat
    // through second.
    if (!recording.contains(match.source_id) || !sources.insert(match.source_id).second) {
      return clip_rules_invalid(kManualMatchText);
    }
    // A match may leave out its reference note, and several may do so. A reference that is given
    // must be nonzero and not already taken.
    if (match.reference_id) {
      if (match.reference_id->value == 0 || !references.insert(*match.reference_id).second) {
        return clip_rules_invalid(kManualMatchText);
      }
    }
  }
  return {};
}

std::expected<void, ProjectError> validate_reference_state(
    const std::optional<ReferenceTrack>& guide,
    const std::optional<pitch_core::SavedAlignment>& alignment,
    const pitch_core::NoteSequence& notes) {
  // An alignment is evidence about a guide, so one without a guide is rejected. Having neither is
  // valid.
  if (!guide) {
    if (alignment) return clip_rules_invalid(kReferenceEvidenceText);
    return {};
  }
  if (auto checked = validate_reference_guide(*guide, notes); !checked) return checked;
  // The alignment must come from the guide's exact settings and from the same sample rate and
  // length as the notes.
  if (alignment && (!configs_eq(alignment->config, guide->settings) ||
                    alignment->source_rate != notes.rate ||
                    alignment->source_frames != notes.source_frames)) {
    return clip_rules_invalid(kReferenceEvidenceText);
  }
  return {};
}

std::expected<void, ProjectError> validate_clip_voices(std::span<const pitch_core::VoiceSpec> voices,
                                                       const AudioAsset& asset) {
  std::set<std::uint64_t> ids;
  for (const auto& voice : voices) {
    // Compares the 16 raw UUID bytes, so a voice made for another asset is refused. Voice ids must
    // also be unique within the clip.
    if (std::memcmp(voice.asset.bytes.data(), asset.id.uuid.bytes.data(), 16) != 0 ||
        !ids.insert(voice.id).second) {
      return clip_rules_invalid(kVoiceIdentityText);
    }
    if (auto checked = pitch_core::validate_voice_spec(voice); !checked) {
      return std::unexpected(ProjectError::invalid(checked.error().display()));
    }
    if (const auto* chord = std::get_if<pitch_core::ChordHarmony>(&voice.mode)) {
      for (const auto& region : chord->progression) {
        // An end equal to the source length passes: with 48000 frames, 48000 is accepted and 48001
        // is not.
        if (region.span.end > asset.source_frames) return clip_rules_invalid(kHarmonyGuidePastSourceText);
      }
    } else if (const auto* midi = std::get_if<pitch_core::MidiHarmony>(&voice.mode)) {
      for (const auto& note : midi->notes) {
        if (note.span.end > asset.source_frames) return clip_rules_invalid(kHarmonyGuidePastSourceText);
      }
    }
  }
  return {};
}

std::expected<ReferenceTrack, ProjectError> load_midi_guide(
    const std::filesystem::path& path, std::optional<std::uint64_t> track,
    const pitch_core::AlignmentConfig& settings, std::vector<pitch_core::ManualMatch> manual,
    const sync_core::CancelToken& cancel) {
  // Bad settings are reported before the loader is called.
  if (auto checked = check_alignment_config(settings); !checked) {
    return std::unexpected(checked.error());
  }
  auto loaded = load_midi_reference(path, track, cancel);
  if (!loaded) return std::unexpected(loaded.error());
  // The fingerprint comes from the load just done. Manual matches are stored as given, since
  // checking them needs a note sequence; validate_reference_guide does that.
  return ReferenceTrack{MidiReference{path, track, loaded->fingerprint}, settings, std::move(manual)};
}

std::expected<void, ProjectError> validate_clip(const Clip& clip, const AudioAsset& asset,
                                                std::uint32_t project_rate,
                                                const ClipContext& context,
                                                const TuningSettings& tuning) {
  if (auto named = validate_name(clip.name); !named) return named;
  // The time map must end exactly at the asset's last source frame, neither short of it nor past
  // it.
  if (clip.id.uuid.is_nil() ||
      resample_core::time_map_source_end(clip.time_map) != asset.source_frames) {
    return clip_rules_invalid(kClipIdentityText);
  }
  if (!clip.notes && clip.reference_alignment) return clip_rules_invalid(kAppliedReferenceText);

  // Stands in for missing notes so that the checks below have a rate and length to work with. It
  // has no notes, so a manual match that names one fails.
  pitch_core::NoteSequence empty;
  empty.rate = asset.sample_rate;
  empty.source_frames = asset.source_frames;
  const pitch_core::NoteSequence& notes = clip.notes ? *clip.notes : empty;
  if (notes.rate != asset.sample_rate || notes.source_frames != asset.source_frames) {
    return clip_rules_invalid(kClipClockText);
  }
  if (auto edits = validate_correction_edits(context.project_correction, context.track_correction,
                                             context.note_edits, context.selections, notes);
      !edits) {
    return edits;
  }
  if (auto ratio = resample_core::time_map_check_ratio(clip.time_map); !ratio) {
    return std::unexpected(ProjectError::invalid(ratio.error().display()));
  }
  if (auto regions = validate_clip_target_regions(effective_target_rules(tuning),
                                                  clip.target_regions, asset.source_frames);
      !regions) {
    return regions;
  }
  if (auto voices = validate_clip_voices(clip.voices, asset); !voices) return voices;
  if (auto reference = validate_reference_state(clip.reference, clip.reference_alignment, notes);
      !reference) {
    return reference;
  }
  if (auto formants = validate_note_formants(clip.note_formants, notes); !formants) {
    return formants;
  }
  // The extent itself is not used; the call is made to reject a clip whose timeline position
  // cannot be worked out.
  if (auto extent = clip_timeline_extent(clip, asset.sample_rate, project_rate); !extent) {
    return std::unexpected(extent.error());
  }
  return {};
}

}  // namespace merrow_engine
