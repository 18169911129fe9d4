/*
 * Matches the notes of a recorded clip with a guide melody, taken from another analysed vocal or
 * from a MIDI file, and works out a time warp when the guide asks for its timing to be followed.
 * prepare_guide_alignment first calls align_clip_guide, which brings both melodies into one form,
 * runs the matcher and stores the matches with the rates and lengths they were measured in. The
 * warp is then derived from that saved alignment. The session is only read, through the view.
 */
#include "merrow-engine/api/guide_alignment.hpp"

#include <algorithm>
#include <filesystem>
#include <span>
#include <variant>

#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-engine/document/project_files_sources.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "merrow-engine/domain/clip_rules.hpp"
#include "merrow-engine/service/midi_guide.hpp"
#include "merrow-engine/service/source_decode.hpp"
#include "pitch-core/alignment/alignment_matching.hpp"
#include "pitch-core/alignment/alignment_warp.hpp"
#include "project-core/files/sha256.hpp"

namespace merrow_engine {

namespace {

EngineError alignment_invalid(std::string_view text) {
  return EngineError::invalid_input(std::string(text));
}

// A file check stopped by the token is the operation's cancellation, not a project fault.
EngineError from_project(ProjectError error) {
  if (error.kind == ProjectErrorKind::Cancelled) return EngineError::cancelled();
  return EngineError::from(std::move(error));
}

// Keeps the order and the ids of the notes, so that matches can be traced back to the notes they
// came from.
std::vector<pitch_core::MelodyObservation> observations(const pitch_core::NoteSequence& notes) {
  std::vector<pitch_core::MelodyObservation> out;
  out.reserve(notes.notes.size());
  for (const pitch_core::Note& n : notes.notes) out.push_back({n.id, n.range, n.center, n.confidence});
  return out;
}

// The common form of both guide kinds, so the matching step need not know which it got. Frames and
// note ranges are counted at rate.
struct Reference {
  std::vector<pitch_core::MelodyObservation> notes;
  std::uint32_t rate = 0;
  std::uint64_t frames = 0;
};

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  // Finds the same file through links too, but needs the files to exist. When it cannot tell, the
  // spelling decides: "a/./b.mid" and "a/b.mid" are equal once normalised.
  if (std::filesystem::equivalent(a, b, ec)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

// The MIDI melody from one read of the file: the identity is proven on the bytes that are
// parsed, so a file swapped between a check and a read can never be aligned.
std::expected<Reference, EngineError> midi_reference(const Project& project,
                                                     const MidiReference& midi,
                                                     const pitch_core::NoteSequence& recording,
                                                     const sync_core::CancelToken& cancel) {
  // A path that is also one of the project's audio assets is refused before anything is read from
  // it.
  for (const AudioAsset& asset : project.assets) {
    if (same_file(asset.path, midi.path)) {
      return std::unexpected(alignment_invalid(kGuideMediaText));
    }
  }
  auto bytes = read_midi_bytes(midi.path, cancel);
  if (!bytes) return std::unexpected(from_project(std::move(bytes.error())));
  // The size is compared first, so a file of another length is rejected without hashing it.
  if (bytes->size() != midi.fingerprint.encoded_bytes ||
      project_core::sha256_hex(*bytes) != midi.fingerprint.sha256) {
    return std::unexpected(EngineError::from(ProjectError::asset_changed(midi.path)));
  }
  // Rendering at the recording's rate puts the guide notes in the same frame units as the recorded
  // ones. The project's concert pitch sets the frequencies, so it affects how the two melodies
  // compare.
  auto melody = render_guide_melody(*bytes, midi.track, recording.rate,
                                    project.tuning.concert_pitch.hz());
  if (!melody) return std::unexpected(std::move(melody.error()));
  Reference out;
  out.rate = recording.rate;
  out.frames = melody->length;
  for (const GuideNote& n : melody->notes) {
    out.notes.push_back({pitch_core::NoteId{n.id}, {n.start, n.end}, n.frequency, n.confidence});
  }
  return out;
}

}  // namespace

// The clip, its analysis and the guide's settings are checked before a file is opened, so the
// cheap refusals come first. The clip's asset must be analysed, and so must a vocal guide's.
std::expected<pitch_core::SavedAlignment, EngineError> align_clip_guide(
    const SessionView& view, const ClipId& clip_id, const ReferenceTrack& guide,
    const sync_core::CancelToken& cancel) {
  if (!view.status.project) return std::unexpected(alignment_invalid(kUnknownClipText));
  const Project& project = *view.status.project;
  const Clip* clip = find_clip(project, clip_id);
  if (clip == nullptr) return std::unexpected(alignment_invalid(kUnknownClipText));
  const auto analysis = find_asset_analysis(view, clip->asset);
  if (!analysis) return std::unexpected(alignment_invalid(kAnalyzeLeadText));
  // Notes stored on the clip take precedence over those of the analysis. The reference points into
  // one of the two, so analysis has to stay in scope until the end.
  const pitch_core::NoteSequence& recording = clip->notes ? *clip->notes : analysis->notes;
  if (auto ok = validate_reference_guide(guide, recording); !ok) {
    return std::unexpected(EngineError::from(std::move(ok.error())));
  }
  // Only the success of the opening counts, and the opened asset is dropped at once. It stops an
  // alignment from being made for a recording that can no longer be opened.
  if (auto lead = open_project_asset(view, clip->asset, cancel); !lead) {
    return std::unexpected(from_project(std::move(lead.error())));
  }

  Reference reference;
  if (const auto* vocal = std::get_if<VocalReference>(&guide.source)) {
    if (auto opened = open_project_asset(view, vocal->asset, cancel); !opened) {
      return std::unexpected(from_project(std::move(opened.error())));
    }
    const auto guide_analysis = find_asset_analysis(view, vocal->asset);
    if (!guide_analysis) return std::unexpected(alignment_invalid(kAnalyzeGuideText));
    reference.notes = observations(guide_analysis->notes);
    // A vocal guide keeps its own rate, which may differ from the recording's, whereas a MIDI
    // guide is rendered at the recording's rate. That is why both rates are saved below.
    reference.rate = guide_analysis->notes.rate;
    reference.frames = guide_analysis->notes.source_frames;
  } else {
    auto midi = midi_reference(project, std::get<MidiReference>(guide.source), recording, cancel);
    if (!midi) return std::unexpected(std::move(midi.error()));
    reference = std::move(*midi);
  }

  const std::vector<pitch_core::MelodyObservation> recorded = observations(recording);
  pitch_core::AlignmentRequest request;
  request.recording = recorded;
  request.recording_frames = recording.source_frames;
  request.reference = reference.notes;
  request.reference_frames = reference.frames;
  request.config = guide.settings;
  request.manual_matches = guide.manual;
  auto aligned = pitch_core::align_reference_melody(request, cancel);
  if (!aligned) {
    // The matcher reports a cancel as one of its error kinds; it is turned into the engine's own
    // cancellation here so that it does not look like a failed alignment.
    if (aligned.error().kind == pitch_core::AlignmentErrorKind::Cancelled) {
      return std::unexpected(EngineError::cancelled());
    }
    return std::unexpected(EngineError::from(std::move(aligned.error())));
  }

  // Match positions mean nothing without the rate and length of each side, so these are stored
  // with them, along with the settings that produced the matches.
  pitch_core::SavedAlignment saved;
  saved.source_rate = recording.rate;
  saved.source_frames = recording.source_frames;
  saved.reference_rate = reference.rate;
  saved.reference_frames = reference.frames;
  saved.config = guide.settings;
  saved.matches = std::move(aligned->matches);
  saved.unmatched_reference_ids = std::move(aligned->unmatched_reference_ids);
  return saved;
}

// The warp stays unset when the guide corrects pitch only, when its timing strength is zero, when
// no note was matched, or when the resulting map changes nothing.
std::expected<GuideAlignment, EngineError> prepare_guide_alignment(
    Engine&, const SessionView& view, const ClipId& clip, const ReferenceTrack& guide,
    const sync_core::CancelToken& cancel) {
  auto alignment = align_clip_guide(view, clip, guide, cancel);
  if (!alignment) return std::unexpected(std::move(alignment.error()));

  std::optional<std::vector<resample_core::WarpMarker>> warp;
  const bool follows_timing = guide.settings.mode == pitch_core::ReferenceMode::PitchAndDuration &&
                              guide.settings.timing_strength > 0.0f;
  // Only notes paired by the matcher or by hand can anchor a time map. With none of them there is
  // nothing to follow, and the map is not built.
  const bool qualifying = std::any_of(
      alignment->matches.begin(), alignment->matches.end(), [](const pitch_core::ReferenceMatch& m) {
        return m.status == pitch_core::MatchStatus::Matched ||
               m.status == pitch_core::MatchStatus::Manual;
      });
  if (follows_timing && qualifying) {
    // Spans the whole recording, from frame 0 to its end, and not just the matched part.
    auto map = pitch_core::alignment_time_map(*alignment, 0, alignment->source_frames);
    if (!map) return std::unexpected(EngineError::from(std::move(map.error())));
    // An identity map is left out, so an unset warp tells the caller that no stretching is needed.
    if (!resample_core::time_map_is_identity(*map)) {
      const auto markers = map->markers();
      warp.emplace(markers.begin(), markers.end());
    }
  }
  // The time map is built without the token, so a cancel that arrived meanwhile is caught here.
  if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  // The session id and revision record which state the alignment was computed from, so a later
  // change can be noticed.
  return GuideAlignment{guide, std::move(*alignment), std::move(warp), clip, view.session_id,
                        view.status.revision};
}

}  // namespace merrow_engine
