#include "merrow-app/jobs.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <malloc.h>
#include <mutex>
#include <new>
#include <ostream>
#include <type_traits>
#include <utility>

#include "render_worker.hpp"
#include "sync-core/named_thread.hpp"

namespace merrow {

namespace {

std::uint64_t saturating_increment(std::uint64_t value) noexcept {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

std::expected<std::thread, std::string> start_named_thread(std::string name,
                                                           std::move_only_function<void()> body) {
  try {
    return sync_core::spawn_named_thread(std::move(name), std::move(body));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

// What an exception that left a job body says to the user.
std::string exception_text(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    return std::string(kJobOutOfMemoryText);
  } catch (const std::exception& error) {
    const std::string_view what = error.what();
    return what.empty() ? std::string(kJobUnexpectedErrorText) : std::string(what);
  } catch (...) {
    return std::string(kJobUnexpectedErrorText);
  }
}

bool trims_after(JobKind kind) noexcept {
  switch (kind) {
    case JobKind::Demo:
    case JobKind::Import:
    case JobKind::OpenProject:
    case JobKind::Export:
    case JobKind::Bounce: return true;
    case JobKind::PitchCache:
    case JobKind::Analysis:
    case JobKind::ReferenceGuide:
    case JobKind::Render:
    case JobKind::Save: return false;
  }
  return false;
}

// Nothing a body throws may end the program with the user's edits: it becomes the job's
// failure, shown like any other.
void run_guarded(JobKind kind, JobContext& context, JobBody& body, const std::function<void()>& trim) noexcept {
  try {
    std::move(body)(context);
  } catch (...) {
    try {
      // Like their bodies, a failed export or save reports even when cancelled.
      const bool reports_cancelled = kind == JobKind::Export || kind == JobKind::Bounce || kind == JobKind::Save;
      if (reports_cancelled || !sync_core::is_cancelled(context.cancel)) {
        context.send(job_failure_event(kind, context, exception_text(std::current_exception())));
      }
    } catch (...) {  // not even the failure could be sent: the job ends without its event
    }
  }
  // Loads and exports free buffers the size of a take (decoded audio, whole mixes) on
  // threads of their own, whose allocator arenas keep what was freed: what is free goes back
  // to the system. Renders are not trimmed here: a trim holds each arena while it walks it,
  // frames long after a big free, and a drag renders every step; the render worker trims
  // once renders stop coming.
  if (trims_after(kind) && trim) trim();
}

}  // namespace

MemoryTrim system_memory_trim() {
  return MemoryTrim{[] { (void)::malloc_trim(0); }, kRenderTrimSettle};
}

std::ostream& operator<<(std::ostream& out, const JobError& error) {
  if (const JobRefusal* refusal = error.refusal()) return out << job_refusal_key(*refusal);
  return out << error.text;
}

std::string_view job_refusal_key(JobRefusal refusal) noexcept {
  switch (refusal) {
    case JobRefusal::InvalidSampleRate: return "job.invalid_sample_rate";
    case JobRefusal::AssetMissing: return "job.asset_missing";
    case JobRefusal::NoTracks: return "job.no_tracks";
    case JobRefusal::NoVocalClip: return "job.no_vocal_clip";
    case JobRefusal::NoGuide: return "job.no_guide";
    case JobRefusal::InvalidReferenceRate: return "job.invalid_reference_rate";
    case JobRefusal::ReferenceNoNotes: return "job.reference_no_notes";
    case JobRefusal::NoProject: return "job.no_project";
  }
  return "job.no_project";
}

JobEvent job_failure_event(JobKind kind, const JobContext& context, std::string text) {
  auto failed = std::unexpected(JobError(std::move(text)));
  const std::uint64_t generation = context.generation;
  switch (kind) {
    case JobKind::Demo:
      return JobEvent{JobEvent::DemoLoaded{.generation = generation, .result = std::move(failed)}};
    case JobKind::Import:
      return JobEvent{JobEvent::Imported{.generation = generation, .result = std::move(failed)}};
    case JobKind::OpenProject:
      return JobEvent{
          JobEvent::ProjectOpened{.generation = generation, .result = std::move(failed)}};
    case JobKind::PitchCache: {
      JobEvent::PitchCacheReady ready;
      ready.generation = generation;
      ready.result = std::move(failed);
      return JobEvent{std::move(ready)};
    }
    case JobKind::Analysis:
      return JobEvent{JobEvent::Analyzed{.generation = generation, .result = std::move(failed)}};
    case JobKind::ReferenceGuide:
      return JobEvent{
          JobEvent::GuideAligned{.generation = generation, .result = std::move(failed)}};
    case JobKind::Export:
    case JobKind::Bounce:
      return JobEvent{JobEvent::Exported{.generation = generation, .result = std::move(failed)}};
    case JobKind::Save: {
      JobEvent::Saved saved;
      saved.generation = generation;
      saved.result = std::move(failed);
      return JobEvent{std::move(saved)};
    }
    case JobKind::Render: break;
  }
  JobEvent::Rendered rendered;
  rendered.result = std::move(failed);
  rendered.generation = generation;
  rendered.render_sequence = context.render_sequence;
  return JobEvent{std::move(rendered)};
}

std::uint64_t job_event_generation(const JobEvent& event) noexcept {
  return std::visit([](const auto& e) { return e.generation; }, event.value);
}

bool job_event_accepted(const JobEvent& event, std::uint64_t generation,
                        std::uint64_t render_sequence) noexcept {
  if (std::holds_alternative<JobEvent::Exported>(event.value)) return true;
  if (std::holds_alternative<JobEvent::Saved>(event.value)) return true;
  // The newest render is of the open project whatever loads started since: the project is
  // replaced only when a load is adopted, and that starts a newer render.
  if (const auto* rendered = std::get_if<JobEvent::Rendered>(&event.value)) {
    return rendered->render_sequence == render_sequence;
  }
  if (const auto* cells = std::get_if<JobEvent::RenderedCells>(&event.value)) {
    return cells->render_sequence == render_sequence;
  }
  if (const auto* progress = std::get_if<JobEvent::OriginalProgress>(&event.value)) {
    return progress->render_sequence == render_sequence;
  }
  return job_event_generation(event) == generation;
}

void send_job_event(JobSender& sender, const RepaintHandle& repaint, JobEvent event) {
  (void)sender.send(std::move(event));
  if (repaint) repaint();
}

struct JobProgress::State {
  JobSender sender;
  RepaintHandle repaint;
  std::uint64_t generation = 0;
  Clock clock;
  std::mutex mutex;
  bool sent_any = false;
  JobStage last_stage = JobStage::Analysing;
  float last_fraction = 0.0f;
  std::chrono::steady_clock::time_point last_time;
};

JobProgress::JobProgress(JobSender sender, RepaintHandle repaint, std::uint64_t generation,
                         Clock clock)
    : state_(std::make_shared<State>()) {
  state_->sender = std::move(sender);
  state_->repaint = std::move(repaint);
  state_->generation = generation;
  state_->clock = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
}

std::uint64_t JobProgress::generation() const noexcept {
  return state_ ? state_->generation : 0;
}

pitch_core::PitchProgress JobProgress::observer(JobStage stage, float zero_total) const {
  if (!state_) return {};
  return [progress = *this, stage, zero_total](std::size_t done, std::size_t total) {
    if (total == 0) {
      if (zero_total >= 0.0f) report_job_progress(progress, stage, zero_total);
      return;
    }
    report_job_progress(progress, stage,
                        static_cast<float>(static_cast<double>(done) / static_cast<double>(total)));
  };
}

void report_job_progress(const JobProgress& progress, JobStage stage, float fraction) {
  if (!progress.state_) return;
  auto& s = *progress.state_;
  if (!(fraction > 0.0f)) fraction = 0.0f;  // NaN too
  if (fraction > 1.0f) fraction = 1.0f;
  const auto now = s.clock();
  {
    std::lock_guard lock(s.mutex);
    const bool due = !s.sent_any || stage != s.last_stage || fraction >= 1.0f ||
                     std::fabs(fraction - s.last_fraction) >= kProgressMinStep ||
                     now - s.last_time >= kProgressMinInterval;
    if (!due) return;
    s.sent_any = true;
    s.last_stage = stage;
    s.last_fraction = fraction;
    s.last_time = now;
  }
  // Sent outside the throttle's lock: the send may wait for the GUI's next drain.
  send_job_event(s.sender, s.repaint,
                 JobEvent{JobEvent::Progress{
                     .generation = s.generation, .fraction = fraction, .stage = stage}});
}

JobProgress JobContext::progress() const { return JobProgress(sender, repaint, generation); }

void JobContext::send(JobEvent event) { send_job_event(sender, repaint, std::move(event)); }

std::string_view job_thread_name(JobKind kind) noexcept {
  switch (kind) {
    case JobKind::Demo: return "pitch-demo";
    case JobKind::Import: return "pitch-import";
    case JobKind::OpenProject: return "pitch-open";
    case JobKind::PitchCache: return "pitch-reanalyze";
    case JobKind::Analysis: return "pitch-resegment";
    case JobKind::ReferenceGuide: return "pitch-guide";
    case JobKind::Export: return "pitch-export";
    case JobKind::Bounce: return "pitch-export-wav";
    case JobKind::Render: return "pitch-render";
    case JobKind::Save: return "pitch-save";
  }
  return "pitch-job";
}

std::string JobLaunchError::display() const {
  return "could not start the " + thread_name + " job: " + reason;
}

void keep_large_blocks_out_of_arenas() noexcept {
  static std::once_flag once;
  std::call_once(once, [] { (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes)); });
}

Jobs::Jobs(std::shared_ptr<merrow_engine::Engine> engine, RepaintHandle repaint)
    : engine_(std::move(engine)),
      repaint_(std::move(repaint)),
      foreground_token_(sync_core::cancel_token_new()),
      render_token_(sync_core::cancel_token_new()),
      start_thread_(start_named_thread) {
  keep_large_blocks_out_of_arenas();
  auto [sender, receiver] = sync_core::make_channel<JobEvent>(kJobChannelCapacity);
  sender_ = std::move(sender);
  receiver_ = std::move(receiver);
}

Jobs::~Jobs() { shut_down_jobs(*this); }

std::size_t Jobs::live_threads() const noexcept {
  return threads_.size() + (render_worker_ && render_worker_->running() ? 1 : 0);
}

bool Jobs::idle() const noexcept {
  const bool threads_done = std::ranges::all_of(
      threads_, [](const JobThread& job) { return job.finished->load(std::memory_order_acquire); });
  return threads_done && !(render_worker_ && render_worker_->busy());
}

std::uint64_t Jobs::overtaken_renders() const noexcept {
  return render_worker_ ? render_worker_->overtaken() : 0;
}

void Jobs::reap_finished() noexcept {
  std::erase_if(threads_, [](JobThread& job) {
    if (!job.finished->load(std::memory_order_acquire)) return false;
    job.thread.join();
    return true;
  });
}

JobContext job_context(Jobs& jobs, bool render) {
  return JobContext{jobs.sender_,
                    jobs.engine_,
                    jobs.repaint_,
                    render ? jobs.render_token_ : jobs.foreground_token_,
                    jobs.generation_,
                    jobs.render_sequence_,
                    render ? jobs.foreground_token_ : sync_core::CancelToken{}};
}

std::uint64_t new_job_generation(Jobs& jobs) {
  sync_core::cancel(jobs.foreground_token_);
  sync_core::cancel(jobs.render_token_);
  jobs.foreground_token_ = sync_core::cancel_token_new();
  jobs.render_token_ = sync_core::cancel_token_new();
  jobs.generation_ = saturating_increment(jobs.generation_);
  return jobs.generation_;
}

void retire_renders(Jobs& jobs) {
  sync_core::cancel(jobs.render_token_);
  jobs.render_token_ = sync_core::cancel_token_new();
  jobs.render_sequence_ = saturating_increment(jobs.render_sequence_);
}

std::vector<JobEvent> drain_job_events(Jobs& jobs) {
  std::vector<JobEvent> events;
  while (true) {
    auto event = jobs.receiver_.try_recv();
    if (!event) break;
    events.push_back(std::move(*event));
  }
  jobs.reap_finished();
  return events;
}

namespace {
// Saves at work anywhere in the process, and job threads a prompt shutdown left to end.
std::atomic<std::size_t> g_saves_running{0};
std::atomic<std::size_t> g_jobs_left_running{0};
}  // namespace

std::size_t saves_running() noexcept { return g_saves_running.load(std::memory_order_acquire); }
std::size_t jobs_left_running() noexcept { return g_jobs_left_running.load(std::memory_order_acquire); }

std::expected<void, JobLaunchError> launch_job(Jobs& jobs, JobKind kind, JobBody body) {
  const std::string name(job_thread_name(kind));
  if (jobs.shut_down_) return std::unexpected(JobLaunchError{name, "the job hub is shut down"});
  jobs.reap_finished();
  bool render = false;
  switch (kind) {
    case JobKind::Demo:
    case JobKind::Import:
    case JobKind::OpenProject:
      // The open project's render goes on: a load that fails leaves the project as it was,
      // and one that succeeds starts its own render, which cancels this one.
      sync_core::cancel(jobs.foreground_token_);
      jobs.foreground_token_ = sync_core::cancel_token_new();
      jobs.generation_ = saturating_increment(jobs.generation_);
      break;
    case JobKind::Render:
      sync_core::cancel(jobs.render_token_);
      jobs.render_token_ = sync_core::cancel_token_new();
      jobs.render_sequence_ = saturating_increment(jobs.render_sequence_);
      render = true;
      break;
    case JobKind::PitchCache:
    case JobKind::Analysis:
    case JobKind::ReferenceGuide:
    case JobKind::Export:
    case JobKind::Bounce:
    case JobKind::Save:
      break;
  }
  if (render) {
    if (!jobs.render_worker_) jobs.render_worker_ = std::make_unique<RenderWorker>(jobs.trim_);
    auto posted = jobs.render_worker_->post(
        [context = job_context(jobs, true), body = std::move(body)]() mutable {
          run_guarded(JobKind::Render, context, body, {});
        },
        jobs.start_thread_, name);
    if (!posted) return std::unexpected(JobLaunchError{name, std::move(posted.error())});
    return {};
  }
  // Room for the record first: once the thread runs, nothing may throw before the record
  // holds it, or a joinable thread would be destroyed.
  jobs.threads_.reserve(jobs.threads_.size() + 1);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  if (kind == JobKind::Save) g_saves_running.fetch_add(1, std::memory_order_acq_rel);
  auto run = [context = job_context(jobs, render), body = std::move(body), finished, kind,
              trim = jobs.trim_.trim]() mutable {
    run_guarded(kind, context, body, trim);
    // The job's references go before the hub may join the thread.
    context = JobContext{};
    body = nullptr;
    if (kind == JobKind::Save) g_saves_running.fetch_sub(1, std::memory_order_acq_rel);
    finished->store(true, std::memory_order_release);
  };
  auto thread = jobs.start_thread_(name, std::move(run));
  if (!thread) {
    if (kind == JobKind::Save) g_saves_running.fetch_sub(1, std::memory_order_acq_rel);
    return std::unexpected(JobLaunchError{name, std::move(thread.error())});
  }
  jobs.threads_.push_back(Jobs::JobThread{std::move(*thread), std::move(finished), kind});
  return {};
}

void shut_down_jobs(Jobs& jobs) noexcept {
  if (jobs.shut_down_) return;
  jobs.shut_down_ = true;
  // The waiting render is dropped before any job can see its token cancelled and return.
  if (jobs.render_worker_) jobs.render_worker_->stop();
  sync_core::cancel(jobs.foreground_token_);
  sync_core::cancel(jobs.render_token_);
  jobs.receiver_.reset();
  jobs.sender_.reset();
  const auto until = std::chrono::steady_clock::now() + jobs.cancelled_wait_.value_or(std::chrono::milliseconds{0});
  for (auto& job : jobs.threads_) {
    if (!job.thread.joinable()) continue;
    // A save runs to its end: the user asked for it. A cancelled job that has not seen its
    // cancellation by the bound is left to the process's end, where nothing waits for it.
    if (jobs.cancelled_wait_ && job.kind != JobKind::Save) {
      while (!job.finished->load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!job.finished->load(std::memory_order_acquire)) {
        job.thread.detach();
        g_jobs_left_running.fetch_add(1, std::memory_order_acq_rel);
        continue;
      }
    }
    job.thread.join();
  }
  jobs.threads_.clear();
  if (jobs.render_worker_) {
    if (!jobs.cancelled_wait_) {
      jobs.render_worker_->join();
    } else if (!jobs.render_worker_->join_until(until)) {
      g_jobs_left_running.fetch_add(1, std::memory_order_acq_rel);
    }
  }
}

}  // namespace merrow
