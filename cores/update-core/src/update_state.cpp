/*
 * Runs the update steps (check, download, install) one at a time on a background thread and
 * publishes their progress as a phase. The start functions go through start_job, which reserves
 * the single job slot, sets the first phase and starts the worker; the worker ends in
 * apply_update_outcome, which sets the last phase and repaints. One mutex guards what the GUI
 * reads, such as phase, prefs and dialog_open, and job_mutex_ guards the thread and its running
 * flag.
 */
#include "update-core/update_state.hpp"

#include <system_error>

#include "update-core/staged_download.hpp"
#include "update-core/update_log.hpp"

namespace update_core {

namespace {

// Can wait up to 30 seconds for the file lock, so callers must not hold state.mutex here. The stop
// token ends that wait when the program closes.
std::expected<PrefsChangeResult, UpdateError> change_prefs(const UpdateState& state, const PrefsChange& change) {
  const auto& path = state.config().prefs_path;
  if (path) return modify_update_prefs(*path, change, LockWaiter::Job, &state.stop_token());
  return modify_update_prefs(std::string_view(state.product()), change, LockWaiter::Job, &state.stop_token());
}

}  // namespace

UpdateState::UpdateState(UpdateStateConfig config) : config_(std::move(config)), stop_(sync_core::cancel_token_new()) {}

// The job's closure holds a reference to the state, so this does not run during a job unless the
// job's own thread drops the last one.
UpdateState::~UpdateState() {
  if (!job_.joinable()) return;
  // The job's own thread may hold the last reference; it cannot join itself.
  if (job_.get_id() == std::this_thread::get_id()) {
    job_.detach();
    return;
  }
  sync_core::cancel(stop_);
  job_.join();
}

void UpdateState::repaint() const {
  if (config_.repaint) config_.repaint();
}

void UpdateState::job_finished() {
  std::lock_guard lock(job_mutex_);
  job_running_ = false;
  job_done_.notify_all();
}

std::shared_ptr<UpdateState> create_update_state(UpdateStateConfig config) {
  auto state = std::make_shared<UpdateState>(std::move(config));
  const auto& c = state->config();
  auto loaded = c.prefs_path ? load_update_prefs(*c.prefs_path, c.version) : load_update_prefs(std::string_view(c.product), c.version);
  std::lock_guard lock(state->mutex);
  if (!loaded) {
    // With unreadable settings automatic checks are off, and the phase carries the reason.
    state->prefs = Prefs{false, 0, std::nullopt};
    state->phase = PhaseFailed{loaded.error().text};
    state->dialog_open = false;
  } else {
    if (loaded->cleared) discard_staged_installer(c.product, *loaded->cleared, c.platform);
    state->prefs = loaded->prefs;
    // An entry that survived loading means the recorded version is not the one running: 1.3.0
    // pending while 1.2.0 runs opens the dialog with PhaseIncomplete.
    state->dialog_open = loaded->prefs.pending.has_value();
    state->phase = state->dialog_open ? UpdatePhase{PhaseIncomplete{}} : UpdatePhase{PhaseIdle{}};
  }
  // Recorded at creation so that an installation can later tell whether the file on disk is still
  // the one found here.
  state->appimage = locate_running_appimage();
  return state;
}

// The slot is reserved under job_mutex_ before anything else, so of two simultaneous calls one
// gets the error. The two mutexes are never held together here.
std::expected<void, UpdateError> start_job(const std::shared_ptr<UpdateState>& state, UpdatePhase phase,
                                           std::function<void()> body) {
  {
    std::lock_guard job_lock(state->job_mutex_);
    if (state->job_running_) return std::unexpected(update_error(UpdateErrorKind::Thread, kJobRunningText));
    // The previous job has ended: its thread only has to be collected.
    if (state->job_.joinable()) state->job_.join();
    state->job_running_ = true;
  }
  init_update_network();
  {
    std::lock_guard lock(state->mutex);
    // Set before the thread starts; afterwards it could overwrite a phase the worker had already
    // published.
    state->phase = std::move(phase);
  }
  auto run = [state, body = std::move(body)] {
    body();
    state->job_finished();
  };
  try {
    std::thread t = state->config().start_thread ? state->config().start_thread(run) : std::thread(run);
    std::lock_guard job_lock(state->job_mutex_);
    state->job_ = std::move(t);
  } catch (const std::system_error& e) {
    // No thread came up, so the slot is freed here; otherwise later jobs would be refused as still
    // running.
    state->job_finished();
    std::lock_guard lock(state->mutex);
    state->phase = PhaseFailed{e.code().message()};
    return std::unexpected(update_error(UpdateErrorKind::Thread, e.code().message()));
  }
  return {};
}

std::expected<void, UpdateError> start_check(const std::shared_ptr<UpdateState>& state, bool automatic) {
  {
    std::lock_guard lock(state->mutex);
    state->prefs.last_check = state->now();
  }
  return start_job(state, PhaseChecking{}, [state, automatic] { update_check_worker(state, automatic); });
}

std::expected<void, UpdateError> start_download(const std::shared_ptr<UpdateState>& state, const Download& release) {
  return start_job(state, PhaseDownloading{0, release.size},
                   [state, release] { update_download_worker(state, release); });
}

std::expected<void, UpdateError> start_install(const std::shared_ptr<UpdateState>& state, const Download& release,
                                               const std::filesystem::path& staged) {
  std::optional<AppImageIdentity> appimage;
  {
    std::lock_guard lock(state->mutex);
    appimage = state->appimage;
  }
  return start_job(state, PhaseInstalling{},
                   [state, release, staged, appimage] { update_install_worker(state, release, staged, appimage); });
}

void apply_update_outcome(UpdateState& state, JobOutcome outcome, bool automatic) {
  if (outcome && std::holds_alternative<PhaseUpToDate>(*outcome)) {
    std::optional<std::string> pending;
    {
      // The version is copied out so that the mutex is free while change_prefs waits for the file.
      std::lock_guard lock(state.mutex);
      pending = state.prefs.pending;
    }
    if (pending) {
      if (auto r = change_prefs(state, ClearPendingUpdate{*pending})) {
        std::lock_guard lock(state.mutex);
        state.prefs = r->prefs;
      }
    }
  }
  {
    std::lock_guard lock(state.mutex);
    if (outcome) {
      // The setting is read again because it may have been switched off during the check. A check
      // the user started leaves dialog_open as it is.
      if (automatic && state.prefs.automatic && std::holds_alternative<PhaseAvailable>(*outcome)) {
        state.dialog_open = true;
      }
      state.phase = std::move(*outcome);
    } else {
      state.phase = PhaseFailed{std::move(outcome.error())};
    }
  }
  state.repaint();
}

void update_check_worker(const std::shared_ptr<UpdateState>& state, bool automatic) {
  const JobOutcome outcome = [&]() -> JobOutcome {
    // The record's clock decides, as it did for the in-memory last_check when the job started.
    auto claim = change_prefs(*state, ClaimUpdateCheck{automatic, state->now()});
    if (!claim) return std::unexpected(claim.error().text);
    {
      std::lock_guard lock(state->mutex);
      state->prefs = claim->prefs;
    }
    // Another process may have checked already; then the job ends idle without asking for the
    // feed.
    if (!claim->due) return PhaseIdle{};
    const auto& c = state->config();
    auto feed = fetch_release_feed(c.settings, c.product, c.version, c.platform, &state->stop_token());
    if (!feed) return std::unexpected(feed.error().text);
    if (auto* available = std::get_if<FeedAvailable>(&*feed)) return PhaseAvailable{available->download};
    return PhaseUpToDate{};
  }();
  apply_update_outcome(*state, outcome, automatic);
}

void update_download_worker(const std::shared_ptr<UpdateState>& state, const Download& release) {
  const auto& c = state->config();
  auto progress = [&](std::uint64_t received, std::uint64_t total) {
    {
      std::lock_guard lock(state->mutex);
      state->phase = PhaseDownloading{received, total};
    }
    state->repaint();
  };
  auto staged = download_release(c.settings, c.product, release, progress, &state->stop_token());
  JobOutcome outcome = staged ? JobOutcome(PhaseReady{release, *staged, std::nullopt})
                              : JobOutcome(std::unexpected(staged.error().text));
  apply_update_outcome(*state, std::move(outcome), false);
}

void update_install_worker(const std::shared_ptr<UpdateState>& state, const Download& release,
                           const std::filesystem::path& staged, const std::optional<AppImageIdentity>& appimage) {
  std::expected<void, UpdateError> done = [&]() -> std::expected<void, UpdateError> {
    // Recorded before the installation, so if the program dies midway the entry remains and the
    // next start can report it. Without the record nothing is installed.
    auto recorded = change_prefs(*state, RecordPendingUpdate{release.version});
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    {
      std::lock_guard lock(state->mutex);
      state->prefs = recorded->prefs;
    }
    InstallOptions options = state->config().install;
    options.cancel = &state->stop_token();
    return install_staged_update(appimage, staged, release, options);
  }();
  if (done) {
    // Installed; the next start of the new version clears the pending entry.
    apply_update_outcome(*state, PhaseInstalled{}, false);
    return;
  }
  if (auto cleared = change_prefs(*state, ClearPendingUpdate{release.version})) {
    std::lock_guard lock(state->mutex);
    state->prefs = cleared->prefs;
  }
  // The staged file is still named in the phase, so the user can try again; the last member
  // carries the error text, which is empty after a plain download.
  apply_update_outcome(*state, PhaseReady{release, staged, done.error().text}, false);
}

bool wait_for_update_job(UpdateState& state, std::chrono::milliseconds limit) {
  std::unique_lock job_lock(state.job_mutex_);
  if (!state.job_done_.wait_for(job_lock, limit, [&] { return !state.job_running_; })) return false;
  // Joining under job_mutex_ cannot deadlock: job_finished has already released it and the job
  // does not take it again.
  if (state.job_.joinable() && state.job_.get_id() != std::this_thread::get_id()) state.job_.join();
  return true;
}

bool stop_update_jobs(UpdateState& state, std::chrono::milliseconds limit) {
  // The token is not renewed, so jobs started after this begin cancelled.
  sync_core::cancel(state.stop_);
  if (wait_for_update_job(state, limit)) return true;
  std::lock_guard job_lock(state.job_mutex_);
  // Detached so that the state's destructor does not wait for it; the closure keeps the state
  // alive meanwhile.
  if (state.job_.joinable()) state.job_.detach();
  update_log("an update job did not stop in time; the program exits without it");
  return false;
}

}  // namespace update_core
