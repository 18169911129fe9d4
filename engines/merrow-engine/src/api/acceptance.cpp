/*
 * Runs one complete project from an empty folder to finished exports and returns a JSON report of
 * the run. The path is strictly ordered: engine, demo vocal on disk, import, a first batch of
 * edits, analysis, contour, a second batch that needs the contour's notes, then save and reopen.
 * The render and the exports read the reopened session, so they depend on what the bundle kept.
 * The first failing step ends the run with its error, and files written before it are left in the
 * folder.
 */
#include "merrow-engine/api/acceptance.hpp"

#include <system_error>
#include <utility>

#include "harmony-core/scale.hpp"
#include "harmony-core/targets.hpp"
#include "merrow-engine/api/delivery.hpp"
#include "merrow-engine/api/demo_take.hpp"
#include "merrow-engine/api/demo_vocal.hpp"
#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-engine/api/project_render.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/domain/project_checks.hpp"
#include "merrow-engine/domain/session_operations.hpp"
#include "project-core/files/atomic_output.hpp"
#include "project-core/json/json_write.hpp"

namespace merrow_engine {

namespace {

namespace fs = std::filesystem;

inline constexpr std::string_view kTrackName = "Lead Vocal";
inline constexpr std::string_view kClipName = "Starlight Take";
// The session is created at this rate and both exports ask for it.
inline constexpr std::uint32_t kProjectRate = 44100;

EngineError acceptance_project_error(ProjectError error) {
  return EngineError::from(std::move(error));
}

// Project-wide correction for the run. The values are written out, so a changed default in
// CorrectionParams does not alter these fields. The limit of 2400 cents is 24 semitones.
pitch_core::CorrectionParams acceptance_correction() {
  pitch_core::CorrectionParams c;
  c.center = 0.8f;
  c.modulation = 1.0f;
  c.drift = 0.3f;
  c.shift_semitones = 0.0f;
  c.fine_cents = 0.0f;
  c.retune_ms = 22.0f;
  c.humanize = 0.3f;
  c.flex_cents = 8.0f;
  c.vibrato_depth_cents = 0.0f;
  c.vibrato_rate_hz = 0.0f;
  c.vibrato_preserve = 1.0f;
  c.vibrato_onset_ms = 0.0f;
  c.transition_ms = 14.0f;
  c.tilt_cents = 0.0f;
  c.offset_cents = 0.0f;
  c.scale = 1.0f;
  c.limit_cents = 2400.0f;
  c.leveling = 0.0f;
  return c;
}

// Shared by the tuning rules and the harmony voice, so both follow the same scale; change it here
// and the two stay in step.
harmony_core::Scale c_major() {
  return harmony_core::Scale::of(harmony_core::PitchClass::C, harmony_core::ScaleKind::Major);
}

// Edits a single note on top of the project correction: it keeps 0.8 of the vibrato where
// acceptance_correction has 1.0, and moves the pitch by 15 cents. `note` must be an id taken from
// the clip's contour, which is why this edit waits for the second batch.
pitch_core::NoteEdit first_note_edit(std::uint64_t note) {
  pitch_core::NoteEdit edit;
  edit.id = pitch_core::NoteId{note};
  edit.parameters.vibrato_preserve = 0.8f;
  edit.manual_cents = 15.0f;
  edit.gain_db = 0.0f;
  return edit;
}

// One harmony voice built from the asset the lead clip uses, its id copied byte for byte into the
// voice's own id type. At 44100 Hz the offset of 749 frames is about 17 ms and the timing jitter
// of 396 frames about 9 ms. The jitter seed is a constant, not drawn anew per run.
pitch_core::VoiceSpec harmony_voice(const AssetId& asset) {
  pitch_core::VoiceSpec voice;
  voice.id = 1;
  voice.asset.bytes = asset.uuid.bytes;
  voice.mode = pitch_core::DiatonicHarmony{c_major(), 2};
  voice.settings.offset_frames = 749;
  voice.settings.seed = 7;
  voice.settings.fine_cents = -6.0f;
  voice.settings.pitch_jitter_cents = 5.0f;
  voice.settings.timing_jitter_frames = 396;
  voice.settings.formant_semitones = 0.3f;
  voice.settings.mix = mix_core::StemMix{0.72f, 0.25f, false, false};
  return voice;
}

// The demo file's name as the report lists it. The name goes into a JSON string, so an empty one
// or one that is not valid UTF-8 is replaced by the fallback name instead of failing the report.
std::string demo_name(const fs::path& demo_path) {
  std::string name = demo_path.filename().string();
  if (name.empty() || !project_core::is_valid_utf8(name)) return std::string(kAcceptanceFallbackDemoName);
  return name;
}

// Sends one batch of edits against the revision the session has at this moment. Because the
// revision is read on each call, a second batch can follow the first without the caller tracking
// numbers.
std::expected<void, EngineError> apply(ProjectSession& session, std::vector<ProjectEdit> edits) {
  EditRequest request;
  request.expected_revision = session.history.revision;
  request.edits = std::move(edits);
  if (auto applied = apply_edit_api(session, std::move(request)); !applied) {
    return std::unexpected(acceptance_project_error(std::move(applied.error())));
  }
  return {};
}

}  // namespace

// Writes the keys in a fixed order, the same for both styles; `pretty` changes the layout and not
// the content. A missing fallback reason is written as null, so the key is present either way.
std::expected<std::string, EngineError> acceptance_report_json(const AcceptanceReport& report,
                                                               bool pretty) {
  project_core::JsonWriter w(pretty ? project_core::JsonStyle::Pretty : project_core::JsonStyle::Compact);
  w.begin_object();
  w.key("schema");
  w.string_value(kAcceptanceSchema);
  w.key("product");
  w.string_value(kAcceptanceProduct);
  w.key("version");
  w.string_value(kAcceptanceVersion);
  w.key("detector");
  w.string_value(report.detector);
  w.key("detectorFallback");
  if (report.detector_fallback) {
    w.string_value(*report.detector_fallback);
  } else {
    w.null_value();
  }
  w.key("noteCount");
  w.uint_value(report.note_count);
  w.key("renderedFrames");
  w.uint_value(report.rendered_frames);
  w.key("sampleRateHz");
  w.uint_value(report.sample_rate);
  w.key("outputs");
  w.begin_array();
  for (const std::string& output : report.outputs) w.string_value(output);
  w.end_array();
  w.end_object();
  // finish consumes the writer, so nothing can be added after it. A failure it reports is returned
  // in place of a text.
  auto text = std::move(w).finish();
  if (!text) return std::unexpected(EngineError::from(std::move(text.error())));
  return std::move(*text);
}

std::expected<std::string, EngineError> acceptance_smoke(const fs::path& output_folder,
                                                         const AcceptanceNotice& notice, EngineSettings settings) {
  return acceptance_smoke_with(output_folder, std::move(settings), {}, notice);
}

// The run itself; acceptance_smoke calls it with empty hooks. On success the caller gets the
// indented report, while the folder holds the compact one.
std::expected<std::string, EngineError> acceptance_smoke_with(const fs::path& output_folder,
                                                              EngineSettings settings,
                                                              EngineHooks hooks,
                                                              const AcceptanceNotice& notice) {
  // Nothing sets it; every step still takes one, as the application's jobs do.
  const sync_core::CancelToken cancel = sync_core::cancel_token_new();

  std::error_code ec;
  // An existing folder is no error here, so a run can be repeated into the same place.
  fs::create_directories(output_folder, ec);
  if (ec) return std::unexpected(EngineError::from(project_core::io_error_from_code(ec)));

  auto built = new_engine(std::move(settings));
  if (!built) return std::unexpected(std::move(built.error()));
  Engine& engine = **built;
  // Set once the engine exists, so the hooks play no part in building it, but are in place before
  // the import and the analysis.
  engine.hooks = std::move(hooks);

  // A copy among the run's outputs: it takes the umask as they do.
  auto demo_path = write_demo_vocal(output_folder, project_core::OutputAccess::Shared);
  if (!demo_path) return std::unexpected(std::move(demo_path.error()));

  auto session = new_project_session(std::string(kAcceptanceProjectName), kProjectRate);
  if (!session) return std::unexpected(acceptance_project_error(std::move(session.error())));
  auto added = add_audio_asset_api(*session, *demo_path, engine, cancel);
  if (!added) return std::unexpected(acceptance_project_error(std::move(added.error())));
  const AssetId asset_id = added->second;
  auto asset = find_document_asset(*session, asset_id);
  if (!asset) return std::unexpected(EngineError::invalid_input(std::string(kAcceptanceAssetMissingText)));

  // The ids of the track and the clip are copied out first, because both objects are moved into
  // the edits below while later steps still need the ids.
  Track track = new_track(std::string(kTrackName));
  const TrackId track_id = track.id;
  Clip clip = new_clip(*asset, std::string(kClipName), 0);
  const ClipId clip_id = clip.id;
  TuningSettings tuning;
  tuning.concert_pitch = harmony_core::ConcertPitch::standard();
  tuning.rules = harmony_core::target_rules_for_scale(c_major());
  tuning.automatic = true;
  {
    // The track is listed ahead of the clip that names it by id.
    std::vector<ProjectEdit> edits;
    edits.push_back(edit::AddTrack{std::move(track)});
    edits.push_back(edit::AddClip{std::move(clip), track_id});
    edits.push_back(edit::SetProjectCorrection{acceptance_correction()});
    edits.push_back(edit::SetTuning{std::move(tuning)});
    if (auto applied = apply(*session, std::move(edits)); !applied) return std::unexpected(applied.error());
  }

  auto analysed = analyse_imported_asset(engine, *session, asset_id, cancel);
  if (!analysed) return std::unexpected(std::move(analysed.error()));
  // A fallback to another detector does not fail the run: it is announced when the caller gave a
  // notice function, and it is recorded in the report in any case.
  if (analysed->fallback_reason && notice) notice(detector_fallback_line(*analysed->fallback_reason));

  auto contour = render_clip_contour(session_view(*session), clip_id, nullptr, cancel);
  if (!contour) return std::unexpected(std::move(contour.error()));
  // The second batch edits the first note, so a contour without notes must stop here, before
  // front() is called on an empty list.
  if (contour->notes.empty()) {
    return std::unexpected(EngineError::invalid_input(std::string(kAcceptanceNoNotesText)));
  }
  // Counted before the note edit and the harmony voice are added, so the report gives the notes of
  // the lead clip as first analysed and tuned.
  const std::uint64_t note_count = contour->notes.size();
  {
    std::vector<ProjectEdit> edits;
    edits.push_back(edit::SetNoteEdit{first_note_edit(contour->notes.front().id), clip_id});
    edits.push_back(edit::SetVoices{{harmony_voice(asset_id)}, clip_id});
    if (auto applied = apply(*session, std::move(edits)); !applied) return std::unexpected(applied.error());
  }

  const fs::path bundle_path = output_folder / kAcceptanceBundleName;
  if (auto saved = save_project_bundle(*session, bundle_path, false); !saved) {
    return std::unexpected(acceptance_project_error(std::move(saved.error())));
  }
  auto reopened = open_project_session(bundle_path);
  if (!reopened) return std::unexpected(acceptance_project_error(std::move(reopened.error())));

  const ProjectRenderRequest whole;  // no range or filter, harmony included, corrected
  // Rendered for the report's frame count and rate. The exports below are given the request, not
  // this audio.
  auto mix = render_project_simple(engine, session_view(*reopened), whole, cancel);
  if (!mix) return std::unexpected(std::move(mix.error()));

  ExportOutput audio;
  audio.request = whole;
  audio.settings = ExportSettings{kProjectRate, ExportFormat::audio(codec_core::AudioExportFormat::Wav24),
                                  codec_core::Dither::none()};
  audio.path = output_folder / kAcceptanceAudioName;
  ExportOutput melody;
  melody.request = whole;
  melody.settings = ExportSettings{kProjectRate, ExportFormat::midi(), codec_core::Dither::none()};
  melody.path = output_folder / kAcceptanceMidiName;
  melody.tempo = 500000;
  melody.ppq = 960;
  // Both files come from one export call, so a failure of either is reported as one error.
  const ExportOutput outputs[] = {audio, melody};
  if (auto exported = export_project(engine, session_view(*reopened), outputs, std::nullopt, false, cancel);
      !exported) {
    return std::unexpected(std::move(exported.error()));
  }

  AcceptanceReport report;
  // Any detector other than SwiftF0 is reported as "yin"; a further kind would need its own name
  // here.
  report.detector = analysed->detector == DetectorKind::SwiftF0 ? "swift-f0" : "yin";
  report.detector_fallback = analysed->fallback_reason;
  report.note_count = note_count;
  report.rendered_frames = mix->mix.frames();
  report.sample_rate = mix->mix.sample_rate;
  // The report names itself before it is written. That holds for the caller, since a failed write
  // returns an error and no report text.
  report.outputs = {demo_name(*demo_path), std::string(kAcceptanceBundleName),
                    std::string(kAcceptanceAudioName), std::string(kAcceptanceMidiName),
                    std::string(kAcceptanceReportName)};

  auto compact = acceptance_report_json(report, false);
  if (!compact) return std::unexpected(std::move(compact.error()));
  if (auto written = project_core::write_json_file_atomic(output_folder / kAcceptanceReportName,
                                                          *compact, cancel,
                                                          project_core::OutputAccess::Shared);
      !written) {
    return std::unexpected(EngineError::from(std::move(written.error())));
  }
  // Serialised a second time from the same struct, so the returned text and the file differ in
  // layout alone.
  return acceptance_report_json(report, true);
}

}  // namespace merrow_engine
