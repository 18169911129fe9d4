/*
 * Chooses a pitch target for each note of a clip and carries the resulting corrections over to
 * notes, pitch curves and render times. automatic_clip_targets estimates a key from the notes,
 * turns it into a scale and passes both to clip_note_targets, which asks the harmony library for
 * targets and converts them to frequencies. Those targets are an input of corrected_clip_pitch,
 * which yields a corrected contour, and corrected_lead_notes uses a detected and a corrected
 * contour to move the notes themselves. One concert pitch must serve the whole targeting path,
 * since notes become MIDI numbers and return to hertz through it.
 */
#include "merrow-engine/service/render/note_targets.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "harmony-core/midi.hpp"
#include "merrow-engine/document/key_evidence.hpp"
#include "merrow-engine/service/render/key_failure.hpp"
#include "pcm-core/numeric.hpp"

namespace merrow_engine {

namespace {

bool midpoint_in_regions(const pitch_core::Note& note,
                         std::span<const harmony_core::TargetRegion> regions) noexcept {
  // Halving the length instead of the sum avoids overflow for late positions. A note from 100 to
  // 201 has its midpoint at 150, and a region ending at 150 does not contain it.
  const std::uint64_t mid = note.range.start + (note.range.end - note.range.start) / 2;
  for (const auto& region : regions) {
    if (region.start <= mid && mid < region.end) return true;
  }
  return false;
}

}  // namespace

EngineError engine_error_from_key(KeyEvidenceFailure failure) {
  if (failure.kind == KeyEvidenceFailureKind::MusicTheory) {
    return EngineError::from(std::move(failure.theory));
  }
  return EngineError::from(failure.evidence);
}

// Without an estimated key there is no scale, which leaves clip_note_targets to fall back on its
// other rules. A mode other than major is treated as minor.
std::optional<harmony_core::Scale> scale_of_key(const harmony_core::KeyEstimate& key) noexcept {
  if (!key.key) return std::nullopt;
  const auto kind = key.key->mode == harmony_core::KeyMode::Major ? harmony_core::ScaleKind::Major
                                                                  : harmony_core::ScaleKind::Minor;
  return harmony_core::Scale::of(key.key->tonic, kind);
}

// Returns one target per note, in note order and tagged with the note's id. The list is empty when
// there are no notes, or when neither rules nor a scale are given and the source has no frames.
std::expected<std::vector<pitch_core::AutomaticTarget>, EngineError> clip_note_targets(
    std::span<const pitch_core::Note> notes, const std::optional<harmony_core::Scale>& scale,
    const TuningSettings& tuning, std::span<const harmony_core::TargetRegion> regions,
    std::uint64_t source_frames, double concert_pitch_hz) {
  std::vector<pitch_core::AutomaticTarget> out;
  const bool given_rules = tuning.rules.has_value() || scale.has_value();
  if ((!given_rules && source_frames == 0) || notes.empty()) return out;
  // Explicit rules win over the scale, and the defaults apply only when both are absent.
  const harmony_core::TargetRules rules =
      tuning.rules ? *tuning.rules
                   : (scale ? harmony_core::target_rules_for_scale(*scale)
                            : harmony_core::default_target_rules());
  auto a4 = harmony_core::new_concert_pitch(concert_pitch_hz);
  if (!a4) return std::unexpected(EngineError::from(std::move(a4.error())));

  std::vector<harmony_core::TargetRequest> requests;
  requests.reserve(notes.size());
  for (const pitch_core::Note& note : notes) {
    auto midi = harmony_core::midi_from_frequency(*a4, note.center);
    if (!midi) return std::unexpected(EngineError::from(std::move(midi.error())));
    // Drift is handed over in semitones, so 35 cents becomes 0.35. Requests follow note order
    // because the results are matched back by index.
    requests.push_back({note.range.start, note.range.end, *midi,
                        static_cast<double>(note.expression.drift_cents) / 100.0});
  }
  auto targets = harmony_core::note_targets(requests, rules, regions);
  if (!targets) return std::unexpected(EngineError::from(std::move(targets.error())));

  out.reserve(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const pitch_core::Note& note = notes[i];
    const harmony_core::Target target = (*targets)[i];
    pitch_core::NoteTarget chosen = pitch_core::NoteTarget::keep();
    if (target.kind == harmony_core::TargetKind::Bypass) {
      chosen = pitch_core::NoteTarget::bypass();
    } else if (target.kind == harmony_core::TargetKind::Tune &&
               (given_rules || midpoint_in_regions(note, regions))) {
      // With A4 at 440 Hz, target note 57 becomes 220 Hz. A frequency that cannot be narrowed to
      // float fails the whole call rather than just this note.
      auto hz = harmony_core::frequency_from_midi(*a4, static_cast<double>(target.note));
      if (!hz) return std::unexpected(EngineError::from(std::move(hz.error())));
      const auto narrowed = pcm_core::hz_as_f32(*hz);
      if (!narrowed) return std::unexpected(EngineError::invalid_input(std::string(kTargetFrequencyText)));
      chosen = pitch_core::NoteTarget::tune(*narrowed);
    }
    // No eligible pitch (TargetKind::None) keeps the note as sung.
    out.push_back({note.id, chosen});
  }
  return out;
}

std::expected<std::vector<pitch_core::AutomaticTarget>, EngineError> automatic_clip_targets(
    const pitch_core::NoteSequence& notes, const TuningSettings& tuning,
    std::span<const harmony_core::TargetRegion> regions) {
  if (!tuning.automatic) return std::vector<pitch_core::AutomaticTarget>{};
  const double a4 = tuning.concert_pitch.hz();
  // The key is estimated even when explicit rules will override its scale, so a failure here ends
  // the call in that case too.
  auto key = key_evidence_from_notes(notes.notes, a4);
  if (!key) return std::unexpected(engine_error_from_key(std::move(key.error())));
  return clip_note_targets(notes.notes, scale_of_key(*key), tuning, regions, notes.source_frames, a4);
}

// Returns a copy of the notes, each shifted by the median pitch change between the two contours
// across its range. Detected points must be in ascending position, and notes in ascending start.
pitch_core::NoteSequence corrected_lead_notes(const pitch_core::NoteSequence& notes,
                                              const pitch_core::PitchContour& detected,
                                              const pitch_core::PitchContour& corrected) {
  pitch_core::NoteSequence out = notes;
  std::vector<double> offsets;
  auto first = detected.points.begin();
  for (pitch_core::Note& note : out.notes) {
    // The search resumes from the previous note's first point, not its last, so overlapping notes
    // still see the points they share.
    first = std::lower_bound(first, detected.points.end(), note.range.start,
                             [](const pitch_core::ContourPoint& p, std::uint64_t at) {
                               return p.source_position < at;
                             });
    offsets.clear();
    for (auto p = first; p != detected.points.end() && p->source_position < note.range.end; ++p) {
      const auto moved = pitch_core::pitch_at(corrected, p->source_position);
      // Points lacking a pitch in either contour are skipped, as is a detected pitch that is not
      // above zero, which would spoil the division and logarithm.
      if (!p->pitch || !moved || !(*p->pitch > 0.0f)) continue;
      offsets.push_back(std::log2(static_cast<double>(*moved) / static_cast<double>(*p->pitch)));
    }
    // With no usable point there is nothing to measure, so the note stays as it was.
    if (offsets.empty()) continue;
    // The median, in octaves, keeps a few stray points from dragging the note. Of the sorted
    // offsets 0, 0.083, 0.083 and 1, index 2 gives 0.083, a ratio of about 1.06. An even count
    // takes the upper of the two middle values.
    const auto middle = offsets.begin() + static_cast<std::ptrdiff_t>(offsets.size() / 2);
    std::nth_element(offsets.begin(), middle, offsets.end());
    const double ratio = std::exp2(*middle);
    if (ratio == 1.0) continue;
    const auto scaled = [ratio](float hz) {
      // A value whose scaled result cannot be held as a float keeps its old frequency.
      return pcm_core::hz_as_f32(static_cast<double>(hz) * ratio).value_or(hz);
    };
    note.center = scaled(note.center);
    // The curve and the glide are multiplied by the same ratio as the centre, so the intervals
    // inside the note are preserved.
    for (pitch_core::PitchPoint& p : note.source_curve) {
      if (p.pitch) p.pitch = scaled(*p.pitch);
    }
    if (note.expression.glide) {
      note.expression.glide->from = scaled(note.expression.glide->from);
      note.expression.glide->to = scaled(note.expression.glide->to);
    }
  }
  return out;
}


std::expected<pitch_core::PitchContour, EngineError> corrected_clip_pitch(
    const pitch_core::PitchContour& contour, const pitch_core::NoteSequence& notes,
    std::span<const pitch_core::AutomaticTarget> targets,
    const pitch_core::CorrectionSet& correction, const sync_core::CancelToken& cancel) {
  auto curve = pitch_core::corrected_pitch_curve_for_render(contour, notes, targets, correction, cancel);
  if (!curve) {
    // Cancellation gets its own engine error, so callers can tell a stopped render from a failed
    // correction.
    if (curve.error().kind == pitch_core::CorrectionErrorKind::Cancelled) {
      return std::unexpected(EngineError::cancelled());
    }
    return std::unexpected(EngineError::from(std::move(curve.error())));
  }
  return std::move(*curve);
}

// Gives the start and end in seconds at which a source range sounds after time mapping, or nothing
// if the rate is zero or the map yields no spans. It runs from the first span's start to the last
// span's end, including any gaps between. At 48000, spans from 24000 to 72000 in a clip starting
// at 2.0 give 2.5 and 3.5.
std::optional<std::pair<double, double>> note_render_seconds(const resample_core::TimeMap& map,
                                                             double clip_start_seconds,
                                                             std::uint32_t source_rate,
                                                             std::uint64_t start,
                                                             std::uint64_t end) {
  if (source_rate == 0) return std::nullopt;
  const auto spans = resample_core::time_map_render_spans(map, start, end);
  if (spans.empty()) return std::nullopt;
  const double rate = static_cast<double>(source_rate);
  return std::pair{static_cast<double>(spans.front().start) / rate + clip_start_seconds,
                   static_cast<double>(spans.back().end) / rate + clip_start_seconds};
}

}  // namespace merrow_engine
