// The melody of a project as a Standard MIDI File, as the export delivers it.
//
// export_midi runs the project MIDI export of the document layer (selection, placement on
// the project clock, tempo map, merging of pieces, voice tracks) over a session view and
// supplies the corrected lead: with the corrected source, a clip whose correction context
// differs from the neutral one has its notes cut at the bounds of its parameter selections
// and each piece placed at the corrected curve's pitch at the piece's midpoint (the note's
// centre where the curve has no value). The original source exports the analysis notes
// alone at their centres.
//
// Failures are EngineError values, each lower error in the kind that wraps it: InvalidInput
// with the export's own texts, Cancelled, MidiRead (tempo map), MidiWrite (encoder), Project
// (clip extent), Theory (pitch to key), Harmony (voice plan), Analysis (contour), and the
// errors of the corrected curve. No partial file is returned.
//
// Threads: the caller's worker thread; shares nothing but the cancel token.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "merrow-engine/document/cache_keys.hpp"
#include "merrow-engine/document/midi_export.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/domain/project_session.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

struct MidiRenderOptions {
  std::optional<SampleSpan> range;  // [start, end) on the project clock
  std::optional<TrackId> track;
  std::optional<ClipId> clip;
  std::optional<std::uint64_t> voice;  // needs the clip filter
  RenderSource source = RenderSource::Corrected;
  bool lead_only = false;
};

// The corrected lead of one clip, or none when its context is neutral.
std::expected<std::optional<LeadPitch>, EngineError> corrected_lead_pitch(
    const Project& project, const Track& track, const Clip& clip, const AnalysisResult& analysis,
    const sync_core::CancelToken& cancel);

// The file's bytes.
std::expected<std::vector<std::uint8_t>, EngineError> export_midi(
    const Project& project, const AnalysisStore& analyses, const MidiRenderOptions& options,
    const MidiExportSettings& settings, const sync_core::CancelToken& cancel);

// The same over a session view.
std::expected<std::vector<std::uint8_t>, EngineError> export_midi(
    const SessionView& view, const MidiRenderOptions& options, const MidiExportSettings& settings,
    const sync_core::CancelToken& cancel);

// The engine error of a document export failure (its wrapped error in its own kind).
EngineError engine_error_from_midi_export(MidiExportError error);

}  // namespace merrow_engine
