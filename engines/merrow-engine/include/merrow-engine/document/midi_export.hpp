// The project MIDI export: the notes of a project's clips and harmony voices as one
// Standard MIDI File at one tempo.
//
// export_midi_file builds a tempo map with one tempo point, selects the tracks and clips the
// request names (all by default), and for every selected clip that sounds (not muted or
// left out by a solo, unless a voice is asked for; overlapping the requested range) appends
// one note track for its lead and, when harmony voices are exported, one per voice. Then the
// file is encoded by midi-core's encode_smf_tracks with the length of the range (or of the
// clips) in ticks. A project without exportable notes still gives a file: one empty track
// named after the project.
//
// Note tracks (render_midi_notes):
// - lead: the clip's own notes when the request's own-notes option is set and the clip has
//   them, else its asset analysis's notes; each at its centre pitch, or cut into pieces at
//   the corrected pitch a lead pitch provider gives (LeadPitch below); named
//   "<track> · <clip>".
// - harmony voices (own-notes set, lead-only clear): the named voice (then without the
//   lead track), else every unmuted voice, or only the soloed ones when one is soloed; each
//   planned against the lead notes and the analysis contour at the project's concert pitch
//   (against the corrected lead where the provider gives it, as the voice's audio is) and
//   placed with its offset; named "<track> · <clip> · Harmony <id>".
// A note's key is its pitch as a MIDI number at the project's concert pitch, rounded half
// away from zero; its velocity is 96. Source frames go through the clip's time map (a voice
// first through its planned timing) onto the project clock, are clipped to the requested
// range and become ticks counted from the range start (or 0). Consecutive fragments of one
// source note that meet on the same key become one MIDI note.
//
// Failures (nothing is returned with them): the error kinds below; all checks that can be
// made before a track is built are made first. Cancellation is checked before every clip,
// every lead note and every voice.
//
// Threads: runs on the caller's thread; shares nothing but the cancel token.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harmony-core/theory_error.hpp"
#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "midi-core/midi_error.hpp"
#include "midi-core/smf_write.hpp"
#include "midi-core/tempo_map.hpp"
#include "pitch-core/contour/pitch_analysis_error.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/voices/harmony_error.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

// ---- The analyses ----

// The analyses of a document state, by asset id.
using AnalysisStore = std::map<AssetId, std::shared_ptr<const AnalysisResult>>;

// The stored analysis of the asset, or null.
std::shared_ptr<const AnalysisResult> find_asset_analysis(const AnalysisStore& analyses,
                                                          const AssetId& id);

// ---- The export ----

struct MidiExportSettings {
  std::uint32_t tempo = midi_core::kDefaultTempo;  // microseconds per quarter note
  std::int16_t ticks_per_quarter = 480;
};

enum class MidiExportErrorKind : std::uint8_t {
  Invalid = 0,        // the export's own texts below
  Cancelled = 1,      // "operation cancelled"
  Midi = 2,           // the tempo map's MidiError, its text
  SmfExport = 3,      // the encoder's SmfExportError, its text
  Project = 4,        // a clip extent's ProjectError, its text
  MusicTheory = 5,    // a pitch that is no frequency, its text
  Harmony = 6,        // planning a harmony voice failed, its text
  PitchAnalysis = 7,  // the analysis's contour was refused, its text
  LeadPitch = 8,      // the lead pitch provider failed; it keeps the cause, `text` its display
};

inline constexpr std::string_view kMidiUnknownSelectionText =
    "unknown track, clip or voice for project MIDI";
inline constexpr std::string_view kMidiClipAssetAbsentText = "clip asset is absent";
inline constexpr std::string_view kMidiNeedsAnalysisText =
    "analyze selected project clips before exporting MIDI";
inline constexpr std::string_view kMidiNoteFrequencyText = "note frequency is outside MIDI 0..=127";
inline constexpr std::string_view kMidiPlacementText = "MIDI placement exceeds the project clock";
inline constexpr std::string_view kMidiNoteBoundariesText = "ordered note boundaries";
inline constexpr std::string_view kMidiVoiceIntervalText = "ordered voice interval";
inline constexpr std::string_view kOperationCancelledText = "operation cancelled";

// The engine error kinds the export produces, each wrapping its cause unchanged.
struct MidiExportError {
  MidiExportErrorKind kind = MidiExportErrorKind::Invalid;
  std::string text;                          // Invalid
  midi_core::MidiError midi;                 // Midi
  midi_core::SmfExportError smf;             // SmfExport
  ProjectError project;                      // Project
  harmony_core::MusicTheoryError theory;     // MusicTheory
  pitch_core::HarmonyError harmony;          // Harmony
  pitch_core::PitchAnalysisError analysis;   // PitchAnalysis

  static MidiExportError invalid(std::string_view text);

  // The user text: the own text, "operation cancelled", or the wrapped error's display.
  std::string display() const;
};

// The corrected pitch of a clip's lead: its value at a source frame (none where the curve
// has none), and the source frames at which the lead's notes are cut into pieces, ascending
// without repeats. A piece sounds at the pitch of its midpoint, else at its note's centre.
// Harmony voices are planned on `voice_notes` and `voice_contour` where both are given (the
// lead as the correction moved it, as the voice render plans them), else on the sung lead.
struct LeadPitch {
  std::function<std::optional<double>(std::uint64_t)> pitch_at;
  std::vector<std::uint64_t> boundaries;
  std::shared_ptr<const pitch_core::NoteSequence> voice_notes;
  std::shared_ptr<const pitch_core::PitchContour> voice_contour;
};

// Gives a clip's corrected lead, or none to place each note at its centre (and plan its
// voices on the sung lead). Asked only for clips exported from their own notes.
using LeadPitchProvider = std::function<std::expected<std::optional<LeadPitch>, MidiExportError>(
    const Track&, const Clip&, const AnalysisResult&)>;

struct MidiExportRequest {
  std::optional<SampleSpan> range;     // [start, end) on the project clock
  std::optional<std::uint64_t> voice;  // one harmony voice of the named clip
  std::optional<TrackId> track;
  std::optional<ClipId> clip;
  bool own_notes = false;  // clips' own notes where present, and harmony voices
  bool lead_only = false;  // no harmony voices
  LeadPitchProvider lead_pitch;  // empty: every lead note at its centre
};

// Harmony voices are exported only with own notes and without lead-only.
constexpr bool exports_harmony(const MidiExportRequest& request) noexcept {
  return request.own_notes && !request.lead_only;
}

// The file's bytes, or the first failure.
std::expected<std::vector<std::uint8_t>, MidiExportError> export_midi_file(
    const Project& project, const MidiExportRequest& request, const MidiExportSettings& settings,
    const AnalysisStore& analyses, const sync_core::CancelToken& cancel);

// The export being assembled: what every clip's notes are placed by.
struct MidiExportAssembly {
  midi_core::TempoMap tempo_map;
  std::uint32_t project_rate = 0;          // the project clock, Hz
  harmony_core::ConcertPitch concert;      // A4
  std::optional<SampleSpan> range;         // clip notes to this project range
  std::vector<midi_core::ExportTrack> tracks;
};

// Appends the lead track and the harmony voice tracks of one clip (see above).
std::expected<void, MidiExportError> render_midi_notes(MidiExportAssembly& assembly,
                                                       const Track& track, const Clip& clip,
                                                       const AudioAsset& asset,
                                                       const AnalysisResult& analysis,
                                                       const MidiExportRequest& request,
                                                       const sync_core::CancelToken& cancel);

}  // namespace merrow_engine
