// The background jobs, each one type that holds what its launch takes, names its kind and
// has its body: what the job does on its own thread, in a fixed order of engine and pipeline
// calls, ending with exactly one event (none when a body that checks its token finds it
// cancelled). Every failure reaches the GUI as the typed error inside the event (JobError);
// a new session made by an import or open exists only inside the job until it is adopted.
//
// Also the session operations these bodies and the save command share: importing an audio
// file as a new tuned one-clip project, opening a project bundle and saving one.
//
// Threads: a job is launched on the GUI thread (launch_job, which returns at once); its body
// runs alone on its job thread and shares only the engine, its token and the channel with the
// rest of the program.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harmony-core/scale.hpp"
#include "merrow-app/detector_choice.hpp"
#include "merrow-app/export.hpp"
#include "merrow-app/jobs.hpp"
#include "merrow-engine/api/guide_alignment.hpp"
#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/domain/change_set.hpp"
#include "merrow-engine/domain/project_session.hpp"
#include "merrow-engine/domain/session_operations.hpp"
#include "merrow-engine/infrastructure/plugins/plugin_registry.hpp"
#include "merrow-engine/service/render/contour.hpp"
#include "merrow-engine/service/waveform.hpp"
#include "pitch-core/alignment/alignment_types.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow {

// Names an import writes into the project it makes (the project when the file's name gives
// none, its one track). They are the document's data, not interface text: a project keeps
// them as written whatever language it is later opened in, and files made in any language
// compare equal, so they are fixed here rather than taken from the interface catalogue.
inline constexpr std::string_view kVocalTakeName = "Vocal Take";
inline constexpr std::string_view kLeadVocalName = "Lead Vocal";
inline constexpr std::string_view kReferenceSessionName = "Reference";

// An imported take (or the demo take) as a new project, ready to adopt.
struct LoadedProject {
  merrow_engine::ProjectSession session;
  std::filesystem::path source;
  merrow_engine::TrackId track;
  merrow_engine::ClipId clip;
  merrow_engine::AssetId asset;
  std::shared_ptr<merrow_engine::ChangeSet> analysis;  // the stored analysis' change
  merrow_engine::Waveform waveform;                    // of the source file, 420 bins
  merrow_engine::ContourRender contour;                // after the scale was set
  DetectorChoice detector = DetectorChoice::Yin;       // which detector made the analysis
  std::optional<std::string> detector_fallback;        // why YIN stands in for SwiftF0
};

// An opened project bundle, ready to adopt.
struct OpenedProject {
  merrow_engine::ProjectSession session;
  std::optional<merrow_engine::Waveform> waveform;  // of the lead clip's asset, 360 bins
  std::optional<merrow_engine::ContourRender> contour;
  merrow_engine::TrackId track;
  merrow_engine::ClipId clip;
  DetectorChoice detector = DetectorChoice::Yin;  // of the clip's stored analysis; YIN without one
};

// A reference audio file analysed on its own, not yet aligned: the consumer adds it to the
// project as the clip's guide and starts a second guide job that aligns it.
struct VocalReference {
  std::filesystem::path path;
  merrow_engine::AnalysisResult analysis;
};

// A vocal reference added to a private copy of the project a view showed: the copy's state
// holds the reference's asset, its analysis and the clip's guide naming that asset. The
// consumer commits the state when its session is still at that revision (one undo step),
// else stages the reference again on the newer project.
struct StagedReference {
  merrow_engine::Uuid session_id;  // of the view it was staged on
  std::uint64_t revision = 0;      // of the view it was staged on
  merrow_engine::ClipId clip;
  merrow_engine::DocumentState state;
  merrow_engine::ReferenceTrack guide;
  VocalReference reference;  // kept for staging again
};

// The guide job's result: a prepared (aligned) guide, a vocal reference to add first, or one
// staged for adding.
struct AlignedGuide {
  std::variant<merrow_engine::GuideAlignment, VocalReference, StagedReference> value;
};

// A finished save: what was written, and the snapshot it was written from.
struct SavedProject {
  merrow_engine::SaveSnapshot snapshot;
  merrow_engine::SavedFile written;
};

// The guide alignment settings of a MIDI guide: pitch only, octaves as recorded, full
// strengths, confidence 0.55, a band of 48 notes, 4,000,000 cells.
pitch_core::AlignmentConfig midi_guide_alignment() noexcept;

// The estimate confidence a detected key needs before an import locks its scale or the
// analysis notice names it.
inline constexpr float kAutoKeyMinConfidence = 0.45f;

// The scale an imported take is tuned to: the contour's key, else its first candidate; that
// key's major or minor scale when the estimate's confidence is at least 0.45, else chromatic
// on C.
harmony_core::Scale import_scale_from_key(const merrow_engine::ContourKey& key) noexcept;

// A project name from an audio file's path: its stem when there is one, valid UTF-8 and not
// empty, else "Vocal Take".
std::string project_name_for_audio(const std::filesystem::path& path);

// Imports the audio file at `path` as a new project of one track "Lead Vocal" with one clip,
// analysed (the model first, YIN after a model failure), tuned to the key the contour finds,
// with an empty undo history. The first failing step's display text is returned.
JobResult<LoadedProject> import_audio_project(merrow_engine::Engine& engine,
                                              const std::filesystem::path& path,
                                              const sync_core::CancelToken& cancel,
                                              const JobProgress& progress);

// The bundle at `path` in a new session.
std::expected<merrow_engine::ProjectSession, merrow_engine::ProjectError> open_session_from_file(
    const std::filesystem::path& path);

// The jobs, each declared once: its members are what its launch takes, `job_kind` the kind
// whose thread, token and generation it runs with (see launch_job), and `run` its body, which
// sends the job's one event through the context. The GUI starts one with
// `launch_job(jobs, ImportJob{path})`; a test runs a body directly with
// `ImportJob{path}.run(context)`.

// Demo, import and open start a new generation.
struct DemoJob {
  static constexpr JobKind job_kind = JobKind::Demo;
  std::filesystem::path scratch_folder;
  void run(JobContext& context) &&;
};
struct ImportJob {
  static constexpr JobKind job_kind = JobKind::Import;
  std::filesystem::path audio;
  void run(JobContext& context) &&;
};
struct OpenProjectJob {
  static constexpr JobKind job_kind = JobKind::OpenProject;
  std::filesystem::path project;
  void run(JobContext& context) &&;
};

struct PitchCacheJob {
  static constexpr JobKind job_kind = JobKind::PitchCache;
  merrow_engine::SessionView view;
  merrow_engine::AssetId asset;
  DetectorChoice detector = DetectorChoice::Yin;
  void run(JobContext& context) &&;
};
struct AnalysisJob {
  static constexpr JobKind job_kind = JobKind::Analysis;
  merrow_engine::SessionView view;
  merrow_engine::ClipId clip;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  void run(JobContext& context) &&;
};
struct ReferenceGuideJob {
  static constexpr JobKind job_kind = JobKind::ReferenceGuide;
  merrow_engine::SessionView view;
  merrow_engine::ClipId clip;
  std::optional<std::filesystem::path> midi_guide;
  std::optional<std::filesystem::path> vocal_reference;
  std::optional<merrow_engine::ReferenceTrack> current_guide;
  void run(JobContext& context) &&;
};
// On the guide's thread too. Decodes the reference audio into a private copy of the view's
// project (the decode never runs on the GUI thread), stores its analysis for the new asset and
// makes it the clip's guide with the default settings; delivers a StagedReference through
// GuideAligned.
struct ReferenceStagingJob {
  static constexpr JobKind job_kind = JobKind::ReferenceGuide;
  merrow_engine::SessionView view;
  merrow_engine::ClipId clip;
  VocalReference reference;
  void run(JobContext& context) &&;
};
// The stems export, and a MIDI export. allow_overwrite: set for a MIDI export (its save dialog
// asked), clear for stems, whose folder dialog never asks about replacing files.
struct ExportJob {
  static constexpr JobKind job_kind = JobKind::Export;
  merrow_engine::SessionView view;
  std::vector<ExportTarget> targets;
  std::optional<merrow_engine::SharedTrackRegistry> registry;
  bool allow_overwrite = false;
  void run(JobContext& context) &&;
};
// The full mix or the lead alone, as the target's request says, into one file; the job
// delivers the target's destination path when the bounce succeeds.
struct BounceJob {
  static constexpr JobKind job_kind = JobKind::Bounce;
  merrow_engine::SessionView view;
  ExportTarget target;
  std::optional<merrow_engine::ExportSettings> settings;
  std::optional<merrow_engine::SharedTrackRegistry> registry;
  void run(JobContext& context) &&;
};
// Writes a save snapshot off the GUI thread, in the current generation; delivers a
// SavedProject through Saved.
struct SaveJob {
  static constexpr JobKind job_kind = JobKind::Save;
  merrow_engine::SaveSnapshot snapshot;
  void run(JobContext& context) &&;
};
// Cancels the running render and takes the next render number. The render number is the
// context's; the revision is the view's. A mix whose two sides are equal sample for sample
// (the original, or the edit, of one centred voice) is delivered as one mono channel.
// `original_only`: the original mix alone (Compare's first use, the edited mix playing).
struct RenderJob {
  static constexpr JobKind job_kind = JobKind::Render;
  merrow_engine::SessionView view;
  std::optional<merrow_engine::SharedTrackRegistry> registry;
  bool with_original = false;
  bool original_only = false;
  void run(JobContext& context) &&;
};

// What a render computes first for the canvas: the contour of `clip`, with the envelopes
// from `waveform` when given.
struct ContourRequest {
  merrow_engine::ClipId clip;
  std::shared_ptr<const merrow_engine::Waveform> waveform;
};
// A render whose clip contour is computed on the render thread first: sent as
// JobEvent::ContourRendered unless the context's generation token is cancelled (a drag
// cancels every render it posts, not the contours), an error sending nothing; then the
// render.
struct ContourAndRenderJob {
  static constexpr JobKind job_kind = JobKind::Render;
  merrow_engine::SessionView view;
  ContourRequest contour;
  std::optional<merrow_engine::SharedTrackRegistry> registry;
  bool with_original = false;
  void run(JobContext& context) &&;
};

}  // namespace merrow
