/*
 * Exports a project's notes as MIDI bytes, supplying the corrected pitch of a lead when the
 * corrected source is chosen. export_midi fills a request and, for that source, hangs a callback
 * on it that runs corrected_lead_pitch for the track and clip it is handed. Errors raised inside
 * the callback must cross a layer that carries only text, so the original is kept aside and
 * restored afterwards. The session overload only unpacks the view.
 */
#include "merrow-engine/service/midi_render.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/domain/project_checks.hpp"
#include "merrow-engine/service/render/gain.hpp"
#include "merrow-engine/service/render/note_targets.hpp"
#include "pitch-core/correction/pitch_contour.hpp"

namespace merrow_engine {

EngineError engine_error_from_midi_export(MidiExportError error) {
  switch (error.kind) {
    case MidiExportErrorKind::Invalid:
    case MidiExportErrorKind::LeadPitch: return EngineError::invalid_input(std::move(error.text));
    case MidiExportErrorKind::Cancelled: return EngineError::cancelled();
    case MidiExportErrorKind::Midi: return EngineError::from(std::move(error.midi));
    case MidiExportErrorKind::SmfExport: return EngineError::from(std::move(error.smf));
    case MidiExportErrorKind::Project: return EngineError::from(std::move(error.project));
    case MidiExportErrorKind::MusicTheory: return EngineError::from(std::move(error.theory));
    case MidiExportErrorKind::Harmony: return EngineError::from(std::move(error.harmony));
    case MidiExportErrorKind::PitchAnalysis:
      return engine_error_from_pitch(std::move(error.analysis));
  }
  // The switch has no default, so a compiler can warn about an unhandled kind; this line covers a
  // value outside the enumeration.
  return EngineError::invalid_input(std::move(error.text));
}

std::expected<std::optional<LeadPitch>, EngineError> corrected_lead_pitch(
    const Project& project, const Track& track, const Clip& clip, const AnalysisResult& analysis,
    const sync_core::CancelToken& cancel) {
  const ClipContext context = resolve_clip_context(project, track, clip);
  pitch_core::CorrectionSet correction{context.project_correction, context.track_correction,
                                       context.note_edits, context.selections};
  // An empty optional is a success that means the clip has no correction to apply, as distinct
  // from an error.
  if (!correction_state_differs(correction)) return std::optional<LeadPitch>{};

  auto contour = pitch_core::pitch_contour_from_track(analysis.pitch);
  if (!contour) return std::unexpected(engine_error_from_pitch(std::move(contour.error())));
  // Notes stored on the clip take precedence over the analysed ones.
  const pitch_core::NoteSequence& notes = clip.notes ? *clip.notes : analysis.notes;
  auto targets = automatic_clip_targets(notes, project.tuning, clip.target_regions);
  if (!targets) return std::unexpected(std::move(targets.error()));
  auto corrected = corrected_clip_pitch(*contour, notes, *targets, correction, cancel);
  if (!corrected) return std::unexpected(std::move(corrected.error()));

  LeadPitch lead;
  for (const pitch_core::SelectionEdit& selection : context.selections) {
    // A selection that sets no parameter changes nothing, so it adds no boundaries.
    if (!patch_is_set(selection.parameters)) continue;
    lead.boundaries.push_back(selection.range.start);
    lead.boundaries.push_back(selection.range.end);
  }
  std::sort(lead.boundaries.begin(), lead.boundaries.end());
  // unique drops only adjacent repeats, hence the sort first. Selections 0..100 and 100..200 give
  // 0, 100, 100, 200, which becomes 0, 100, 200.
  lead.boundaries.erase(std::unique(lead.boundaries.begin(), lead.boundaries.end()),
                        lead.boundaries.end());
  // Must come before the next statement, which moves the corrected contour away.
  lead.voice_notes = std::make_shared<const pitch_core::NoteSequence>(
      corrected_lead_notes(notes, *contour, *corrected));
  auto curve = std::make_shared<const pitch_core::PitchContour>(std::move(*corrected));
  lead.voice_contour = curve;
  // The lambda holds its own share of the curve, so lookups stay valid after this function returns
  // and read the same data as voice_contour.
  lead.pitch_at = [curve](std::uint64_t position) -> std::optional<double> {
    if (auto hz = pitch_core::pitch_at(*curve, position)) return static_cast<double>(*hz);
    return std::nullopt;
  };
  return std::optional<LeadPitch>(std::move(lead));
}

std::expected<std::vector<std::uint8_t>, EngineError> export_midi(
    const Project& project, const AnalysisStore& analyses, const MidiRenderOptions& options,
    const MidiExportSettings& settings, const sync_core::CancelToken& cancel) {
  MidiExportRequest request;
  request.range = options.range;
  request.track = options.track;
  request.clip = options.clip;
  request.voice = options.voice;
  request.own_notes = options.source == RenderSource::Corrected;
  request.lead_only = options.lead_only;

  // The curve's own error is kept here; the document layer carries only its text.
  std::optional<EngineError> curve_error;
  if (request.own_notes) {
    // Captures locals and parameters by reference, so the request must not be used after this call
    // ends.
    request.lead_pitch = [&](const Track& track, const Clip& clip, const AnalysisResult& analysis)
        -> std::expected<std::optional<LeadPitch>, MidiExportError> {
      auto lead = corrected_lead_pitch(project, track, clip, analysis, cancel);
      if (lead) return std::move(*lead);
      MidiExportError e;
      e.kind = MidiExportErrorKind::LeadPitch;
      // The text is read before the error is moved into curve_error; swapping the two would read a
      // moved-from error.
      e.text = lead.error().display();
      curve_error = std::move(lead.error());
      return std::unexpected(std::move(e));
    };
  }
  auto bytes = export_midi_file(project, request, settings, analyses, cancel);
  if (!bytes) {
    // Returning the saved error keeps its own kind, which the text-only LeadPitch conversion would
    // turn into invalid input.
    if (bytes.error().kind == MidiExportErrorKind::LeadPitch && curve_error) {
      return std::unexpected(std::move(*curve_error));
    }
    return std::unexpected(engine_error_from_midi_export(std::move(bytes.error())));
  }
  return std::move(*bytes);
}

std::expected<std::vector<std::uint8_t>, EngineError> export_midi(
    const SessionView& view, const MidiRenderOptions& options, const MidiExportSettings& settings,
    const sync_core::CancelToken& cancel) {
  if (!view.status.project) {
    return std::unexpected(EngineError::invalid_input(std::string(kMidiUnknownSelectionText)));
  }
  // A static empty store gives the reference something to bind to that outlives the call when the
  // view has no analyses.
  static const AnalysisStore kNone;
  const AnalysisStore& analyses = view.analyses ? *view.analyses : kNone;
  return export_midi(*view.status.project, analyses, options, settings, cancel);
}

}  // namespace merrow_engine
