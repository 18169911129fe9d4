// Background jobs: the hub that starts every long operation on a named thread of its own,
// and the one bounded channel (64 events) over which jobs report progress and results.
//
// The GUI thread owns the hub, launches jobs and drains the channel once per frame; it never
// waits for a job. Jobs carry the generation they were launched in: loading a project starts
// a new generation (the foreground token cancelled and replaced; the open project's render
// goes on until a loaded project is adopted and renders), and each render job cancels only
// the render before it and takes the next render number. The consumer drops events of an
// older generation and renders of an older number (`job_event_accepted`).
//
// Renders share one long-lived thread ("pitch-render"), started by the first render and
// always running the latest request: one overtaken while it waited never runs (and sends
// nothing), so a drag of many frames keeps one render thread, not one per frame.
//
// No thread outlives the hub: it keeps every job thread's handle and, at shut-down, cancels
// both tokens, closes the channel (a job blocked on the full channel wakes and its send
// fails) and joins every thread.
//
// Threads: `Jobs` is used on the GUI thread only. A `JobContext` moves into its job's thread;
// `JobProgress` is used by that job (and any worker threads it runs).
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "merrow-app/detector_choice.hpp"
#include "merrow-app/export_levels.hpp"
#include "merrow-engine/api/clip_notes.hpp"
#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/service/render/contour.hpp"
#include "merrow-engine/service/waveform.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pcm-core/cell_audio.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "sync-core/cancel_token.hpp"
#include "sync-core/thread_channel.hpp"

namespace merrow {

// Results of the job bodies, defined with them.
class RenderWorker;
struct LoadedProject;
struct OpenedProject;
struct AlignedGuide;
struct SavedProject;

inline constexpr std::size_t kJobChannelCapacity = 64;
// A render that replaces the one playing hands its cells over in batches of this many as
// they are mixed (a minute of a take), so the player lets the old cells go as the new ones
// come instead of both whole mixes living side by side until the render ends.
inline constexpr std::size_t kStreamedRenderCells = 6;
// A job reports progress only when its fraction moved this much, or this long after its
// last report: the channel is drained once a frame, and a sender that finds it full waits.
inline constexpr float kProgressMinStep = 0.001f;
inline constexpr std::chrono::milliseconds kProgressMinInterval{100};

enum class JobStage : std::uint8_t {
  LoadingDemo = 0,
  Importing = 1,
  Analysing = 2,
  Aligning = 3,
  Exporting = 4,
};

// The App's own refusals inside a job: their texts are the catalogue's ("job.no_tracks"),
// told in the interface language when the failure reaches the GUI.
enum class JobRefusal : std::uint8_t {
  InvalidSampleRate,     // an audio file that declares no sample rate
  AssetMissing,          // the imported take's asset is not in the new project
  NoTracks,              // an opened project without a track
  NoVocalClip,           // an opened project whose first track has no clip
  NoGuide,               // aligning without a reference guide
  InvalidReferenceRate,  // a reference audio file that declares no sample rate
  ReferenceNoNotes,      // a reference whose analysis found no notes
  NoProject,             // a job on a view without a project
};
// The catalogue key of a refusal's text.
std::string_view job_refusal_key(JobRefusal refusal) noexcept;

// Why a job failed, as the layer that failed typed it, carried whole to the App: the notice
// reads its kind (failure_notice.hpp), never its words. `text` is the technical text in the
// failing layer's own words (empty for a refusal, whose text is the catalogue's); a failure
// known only by its text (a thrown exception, a thread that did not start) has no cause.
struct JobError {
  using Cause = std::variant<std::monostate, merrow_engine::EngineError, merrow_engine::ProjectError, JobRefusal>;

  std::string text;
  Cause cause{};

  JobError() = default;
  JobError(std::string only_text) : text(std::move(only_text)) {}  // NOLINT: a text converts
  JobError(merrow_engine::EngineError error) : text(error.display()), cause(std::move(error)) {}
  JobError(merrow_engine::ProjectError error) : text(error.display()), cause(std::move(error)) {}
  JobError(JobRefusal refusal) : cause(refusal) {}
  // The same cause with another text (an export that names the files it wrote before failing).
  JobError(std::string told, Cause typed) : text(std::move(told)), cause(std::move(typed)) {}

  const JobRefusal* refusal() const noexcept { return std::get_if<JobRefusal>(&cause); }
};
// The technical text, or the refusal's key: for logs and test messages.
std::ostream& operator<<(std::ostream& out, const JobError& error);

// A job's outcome: its value, or why it failed.
template <class T>
using JobResult = std::expected<T, JobError>;

// Every field of the records has a default: they are built with designated initialisers
// naming what they set, so a field added between others cannot shift a value into it.
struct JobEvent {
  struct Progress {
    std::uint64_t generation = 0;
    float fraction = 0.0f;
    JobStage stage = JobStage::Analysing;
  };
  struct DemoLoaded {
    std::uint64_t generation = 0;
    JobResult<std::shared_ptr<LoadedProject>> result{};
  };
  struct Imported {
    std::filesystem::path source{};
    std::uint64_t generation = 0;
    JobResult<std::shared_ptr<LoadedProject>> result{};
  };
  struct ProjectOpened {
    std::filesystem::path project{};
    std::uint64_t generation = 0;
    JobResult<std::shared_ptr<OpenedProject>> result{};
  };
  // The mixes as cells, which the next render shares where an edit did not reach.
  struct Rendered {
    JobResult<std::shared_ptr<const pcm_core::CellAudio>> result{};
    std::uint64_t generation = 0;
    std::uint64_t render_sequence = 0;
    std::uint64_t session_revision = 0;
    std::shared_ptr<const pcm_core::CellAudio> original{};
    bool with_original = false;
    bool original_only = false;  // `result` is the original mix; no edited mix came
    // The mix's workspace overview (kRenderOverviewBins), absent when it could not be made.
    std::shared_ptr<const merrow_engine::Waveform> overview{};
  };
  struct PitchCacheReady {
    std::uint64_t generation = 0;
    DetectorChoice detector = DetectorChoice::SwiftF0;
    JobResult<std::shared_ptr<merrow_engine::AnalysisResult>> result{};
    std::uint64_t revision = 0;  // of the session view the job analysed
  };
  struct Analyzed {
    std::uint64_t generation = 0;
    JobResult<std::shared_ptr<merrow_engine::ClipNoteReanalysis>> result{};
  };
  struct GuideAligned {
    std::uint64_t generation = 0;
    JobResult<std::shared_ptr<AlignedGuide>> result{};
  };
  struct Exported {
    std::uint64_t generation = 0;
    JobResult<std::vector<std::filesystem::path>> result{};
    std::filesystem::path target{};  // the file that failed to be written; empty when unknown
    std::optional<ExportLevels> levels = std::nullopt;  // of the one file a bounce wrote
  };
  struct Saved {
    std::uint64_t generation = 0;
    JobResult<std::shared_ptr<SavedProject>> result{};
  };
  // The clip's contour computed on the render thread ahead of its render (a render asked
  // for during a fader drag); the consumer keeps the newest by render number.
  struct ContourRendered {
    std::uint64_t generation = 0;
    std::uint64_t render_sequence = 0;
    std::shared_ptr<merrow_engine::ContourRender> contour{};
  };

  // The first cells of a render still running, in order from the project's start (each
  // `cell_frames` long at `sample_rate`); its Rendered event follows with all of them.
  struct RenderedCells {
    std::uint64_t generation = 0;
    std::uint64_t render_sequence = 0;
    std::vector<std::shared_ptr<const pcm_core::AudioBuffer>> cells{};
    std::uint64_t cell_frames = 0;
    std::uint32_t sample_rate = 0;
  };

  // How far a render has made the original mix (for Compare): the share of its cells mixed.
  struct OriginalProgress {
    std::uint64_t generation = 0;
    std::uint64_t render_sequence = 0;
    float fraction = 0.0f;
  };

  std::variant<Progress, DemoLoaded, Imported, ProjectOpened, Rendered, PitchCacheReady, Analyzed,
               GuideAligned, Exported, Saved, ContourRendered, RenderedCells, OriginalProgress>
      value;
};

inline constexpr std::uint64_t kRenderOverviewBins = 420;

std::uint64_t job_event_generation(const JobEvent& event) noexcept;

// Whether the consumer handles `event`, given the hub's generation (read once before the
// drain) and its current render number. `Exported` and `Saved` pass whatever their
// generation: a file was written (or not) either way and the user must hear of it; a save
// names the session it belongs to. `Rendered`, `RenderedCells` and `OriginalProgress` go by
// their render number alone: the newest render is of the project that is open.
bool job_event_accepted(const JobEvent& event, std::uint64_t generation,
                        std::uint64_t render_sequence) noexcept;

using JobSender = sync_core::Sender<JobEvent>;
using RepaintHandle = std::function<void()>;  // asks the GUI for a new frame; thread-safe

// Sends a finished job's event, then asks for a repaint. A failed send (the hub is closed)
// drops the event; the repaint is still asked for.
void send_job_event(JobSender& sender, const RepaintHandle& repaint, JobEvent event);

// Progress of one running job, throttled: a report goes out when it is the job's first, its
// stage changed, its fraction reached 1, its fraction moved by kProgressMinStep or more, or
// kProgressMinInterval passed since the last report that went out. Copies share the throttle;
// safe to call from the job's worker threads.
class JobProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  JobProgress() = default;  // reports nothing
  JobProgress(JobSender sender, RepaintHandle repaint, std::uint64_t generation,
              Clock clock = {});

  std::uint64_t generation() const noexcept;
  explicit operator bool() const noexcept { return state_ != nullptr; }

  // A detector observer reporting done / total at `stage`; nothing when total is 0, unless
  // `zero_total` is set, which is reported instead.
  pitch_core::PitchProgress observer(JobStage stage, float zero_total = -1.0f) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  friend void report_job_progress(const JobProgress& progress, JobStage stage, float fraction);
};

// Sends JobEvent::Progress (fraction clamped to 0..=1, NaN as 0) through the throttle, then
// asks for a repaint. A failed send drops the event.
void report_job_progress(const JobProgress& progress, JobStage stage, float fraction);

// What a job's thread receives: shared references only, released when the job ends.
struct JobContext {
  JobSender sender;
  std::shared_ptr<merrow_engine::Engine> engine;
  RepaintHandle repaint;
  sync_core::CancelToken cancel;  // the foreground token, or the render token for renders
  std::uint64_t generation = 0;
  std::uint64_t render_sequence = 0;  // render jobs only
  // Render jobs only: cancelled when the generation changes or the hub shuts down, but not
  // by the next render (a drag's step still shows its contour when the step after it
  // cancelled its render).
  sync_core::CancelToken generation_cancel;

  // The job's progress reporter (one throttle per call).
  JobProgress progress() const;
  // send_job_event through this context.
  void send(JobEvent event);
};

enum class JobKind : std::uint8_t {
  Demo,
  Import,
  OpenProject,
  PitchCache,
  Analysis,
  ReferenceGuide,
  Export,
  Bounce,
  Render,
  Save,
};

// The thread's name ("pitch-demo", ..., "pitch-render", "pitch-save"); the OS keeps its
// first 15 bytes.
std::string_view job_thread_name(JobKind kind) noexcept;

// The failure texts of a job body that threw: an allocation failure, and anything that
// says nothing of itself (other exceptions give their own text).
inline constexpr std::string_view kJobOutOfMemoryText = "out of memory";
inline constexpr std::string_view kJobUnexpectedErrorText = "unexpected error";
// The failure event of `kind` with `text`, stamped as the context's job.
JobEvent job_failure_event(JobKind kind, const JobContext& context, std::string text);

struct JobLaunchError {
  std::string thread_name;
  std::string reason;
  // "could not start the {thread name} job: {reason}"
  std::string display() const;
};

using LaunchResult = std::expected<void, JobLaunchError>;

using JobBody = std::move_only_function<void(JobContext&)>;
// Starts `body` on a new thread named `name`; the hub's default names the thread and turns a
// thread-creation failure into its text. Tests replace it to inject failures.
using ThreadStarter =
    std::function<std::expected<std::thread, std::string>(std::string name, std::move_only_function<void()> body)>;

// Freed memory given back to the system (malloc_trim), after a load or an export ends, and by
// the render thread once renders stopped coming for `settle`: a trim holds each allocator
// arena while it walks it, which must not fall between the frames of a drag.
inline constexpr std::chrono::milliseconds kRenderTrimSettle{2000};
struct MemoryTrim {
  std::function<void()> trim;
  std::chrono::milliseconds settle = kRenderTrimSettle;
  // The render thread trims after every render instead (what it did before; benchmarks
  // compare the drag against it).
  bool after_every_render = false;
};
MemoryTrim system_memory_trim();

// Blocks of this size and more (a render's cells of 10 s, decoded takes, whole mixes) are
// mapped from the system on their own and unmapped when freed, for the whole process (set
// once, by the first hub). Left to the allocator's sliding threshold, they went into the
// arenas of the threads that made them after the first large free, and a mix replaced by an
// edit stayed resident there until a trim.
inline constexpr std::size_t kLargeBlockBytes = std::size_t{1} << 20;
void keep_large_blocks_out_of_arenas() noexcept;

class Jobs {
 public:
  Jobs(std::shared_ptr<merrow_engine::Engine> engine, RepaintHandle repaint);
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;
  ~Jobs();  // shut_down_jobs

  std::uint64_t generation() const noexcept { return generation_; }
  std::uint64_t render_sequence() const noexcept { return render_sequence_; }
  const std::shared_ptr<merrow_engine::Engine>& engine() const noexcept { return engine_; }
  const sync_core::CancelToken& foreground_token() const noexcept { return foreground_token_; }
  const sync_core::CancelToken& render_token() const noexcept { return render_token_; }
  // Job threads not yet joined (finished ones are joined at the next launch or drain),
  // the render thread included once it started.
  std::size_t live_threads() const noexcept;
  // No job at work: every job thread has finished and no render waits or runs.
  bool idle() const noexcept;
  // Render requests dropped because a newer one arrived before they ran.
  std::uint64_t overtaken_renders() const noexcept;
  bool is_shut_down() const noexcept { return shut_down_; }
  // Jobs waiting on the full channel right now (a snapshot; tests wait for a job to block).
  std::size_t blocked_senders() const { return receiver_.blocked_senders(); }

  // Tests only: the thread starter, and the generation counter (to reach its ceiling).
  void set_thread_starter(ThreadStarter starter) { start_thread_ = std::move(starter); }
  void set_generation_for_test(std::uint64_t value) noexcept { generation_ = value; }
  // Tests and benchmarks, before the first job: what trims, and the render thread's settle
  // time.
  void set_memory_trim(MemoryTrim trim) { trim_ = std::move(trim); }
  // The program, as it ends: shut_down_jobs waits at most `wait` for cancelled jobs to return
  // (a save is always waited for); those still at work are detached and counted in
  // jobs_left_running, and the process must then end without running static destructors.
  void set_cancelled_wait(std::chrono::milliseconds wait) { cancelled_wait_ = wait; }

 private:
  struct JobThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
    JobKind kind = JobKind::Analysis;
  };

  std::shared_ptr<merrow_engine::Engine> engine_;
  RepaintHandle repaint_;
  JobSender sender_;
  sync_core::Receiver<JobEvent> receiver_;
  sync_core::CancelToken foreground_token_;
  sync_core::CancelToken render_token_;
  std::uint64_t generation_ = 1;
  std::uint64_t render_sequence_ = 0;
  ThreadStarter start_thread_;
  MemoryTrim trim_ = system_memory_trim();
  std::vector<JobThread> threads_;
  std::unique_ptr<RenderWorker> render_worker_;
  std::optional<std::chrono::milliseconds> cancelled_wait_;
  bool shut_down_ = false;

  void reap_finished() noexcept;

  friend JobContext job_context(Jobs& jobs, bool render);
  friend std::uint64_t new_job_generation(Jobs& jobs);
  friend void retire_renders(Jobs& jobs);
  friend std::vector<JobEvent> drain_job_events(Jobs& jobs);
  friend std::expected<void, JobLaunchError> launch_job(Jobs& jobs, JobKind kind, JobBody body);
  friend void shut_down_jobs(Jobs& jobs) noexcept;
};

// A context with clones of the hub's sender, engine and repaint handles and its render token
// (`render`) or foreground token, stamped with the current generation and render number.
JobContext job_context(Jobs& jobs, bool render);

// Cancels both tokens, replaces them with fresh ones and returns the next generation
// (saturating at the largest u64).
std::uint64_t new_job_generation(Jobs& jobs);

// Cancels the render token, replaces it and takes the next render number without starting a
// render: a render of a project no longer open is dropped when it arrives.
void retire_renders(Jobs& jobs);

// Every pending event in arrival order, without blocking (empty when none).
std::vector<JobEvent> drain_job_events(Jobs& jobs);

// Starts `body` on the kind's named thread. Demo, import and open-project jobs start a new
// generation (cancelling the foreground token only); a render job cancels and replaces the
// render token, takes the next render number and is handed to the render thread, replacing a
// render still waiting there; the other kinds run in the current generation. A thread that
// cannot start (or a hub already shut down) is returned as the error and runs nothing; the
// generation or render number it took stays taken. An exception that leaves the body is
// caught on the job's thread and sent as the kind's failure event (none once the job's token
// is cancelled).
LaunchResult launch_job(Jobs& jobs, JobKind kind, JobBody body);

// A job declared as one type (job_bodies.hpp): `job_kind` names its kind, its members are what
// its body takes, and `std::move(job).run(context)` is the body.
template <class Job>
concept JobType = requires(Job job, JobContext& context) {
  { Job::job_kind } -> std::convertible_to<JobKind>;
  std::move(job).run(context);
};

// Starts `job` on its kind's thread (launch_job above) and returns at once. A thread that
// cannot start is returned to the caller, which shows the error and sets the status back to
// ready; nothing else reports it.
template <JobType Job>
LaunchResult launch_job(Jobs& jobs, Job job) {
  return launch_job(jobs, Job::job_kind, [job = std::move(job)](JobContext& context) mutable {
    std::move(job).run(context);
  });
}

// Cancels both tokens, closes the channel (pending events are dropped, blocked and later
// sends fail) and joins every job thread (see Jobs::set_cancelled_wait). Later launches
// fail. Idempotent.
void shut_down_jobs(Jobs& jobs) noexcept;

// Save jobs at work in this process (any thread).
std::size_t saves_running() noexcept;
// Job threads a shutdown with a cancelled-job bound left at work (any thread).
std::size_t jobs_left_running() noexcept;

}  // namespace merrow
