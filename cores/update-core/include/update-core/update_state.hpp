// The shared update record, its phases, and the jobs that change it.
//
// One UpdateState is shared (std::shared_ptr) by the GUI thread and the running job, and
// guarded by its mutex: each holder keeps the lock only to read or replace fields, never
// across a preference write, a network request or a thread start. A job (check, download,
// install) runs on a thread of its own, hands one JobOutcome to apply_update_outcome and
// ends. One job runs at a time. At exit stop_update_jobs stops the running job (a download
// or installation removes its temporary file and renames nothing) and joins it, waiting at
// most 2 s.
//
// Threads: start_* and stop_update_jobs on the GUI thread; the job bodies on their own
// thread; apply_update_outcome on the job's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "sync-core/cancel_token.hpp"
#include "update-core/appimage_install.hpp"
#include "update-core/release_feed.hpp"
#include "update-core/update_error.hpp"
#include "update-core/update_prefs.hpp"
#include "update-core/update_settings.hpp"

namespace update_core {

struct PhaseIdle {};
struct PhaseChecking {};
struct PhaseUpToDate {};
struct PhaseAvailable {
  Download release;
};
struct PhaseDownloading {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
};
struct PhaseReady {
  Download release;
  std::filesystem::path staged;
  std::optional<std::string> error;  // the last failed install or reveal
};
struct PhaseInstalling {};
struct PhaseInstalled {};
struct PhaseFailed {
  std::string message;
};
struct PhaseIncomplete {};

using UpdatePhase = std::variant<PhaseIdle, PhaseChecking, PhaseUpToDate, PhaseAvailable, PhaseDownloading,
                                 PhaseReady, PhaseInstalling, PhaseInstalled, PhaseFailed, PhaseIncomplete>;

// What a job hands back: a new phase, or the text of its failure.
using JobOutcome = std::expected<UpdatePhase, std::string>;

// Starts a job thread; throws std::system_error when none can be made (replaceable for tests).
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

struct UpdateStateConfig {
  std::string product = "merrow";
  std::string version;
  UpdateSettings settings = build_update_settings();
  UpdatePlatform platform = UpdatePlatform::LinuxX64;
  std::optional<std::filesystem::path> prefs_path;  // tests; the program derives it
  std::function<void()> repaint;                     // asks the GUI for a new frame
  std::function<std::uint64_t()> clock;              // Unix seconds; empty: unix_now_seconds
  ThreadStarter start_thread;                        // empty: std::thread
  InstallOptions install;                            // tests; its cancel is set per job
};

class UpdateState {
 public:
  explicit UpdateState(UpdateStateConfig config);
  ~UpdateState();
  UpdateState(const UpdateState&) = delete;
  UpdateState& operator=(const UpdateState&) = delete;

  // Guarded by `mutex`.
  mutable std::mutex mutex;
  std::optional<AppImageIdentity> appimage;
  Prefs prefs;
  UpdatePhase phase = PhaseIdle{};
  bool dialog_open = false;

  const UpdateStateConfig& config() const noexcept { return config_; }
  const std::string& product() const noexcept { return config_.product; }
  const std::string& version() const noexcept { return config_.version; }
  const sync_core::CancelToken& stop_token() const noexcept { return stop_; }
  void repaint() const;
  std::uint64_t now() const { return config_.clock ? config_.clock() : unix_now_seconds(); }

 private:
  friend std::expected<void, UpdateError> start_job(const std::shared_ptr<UpdateState>& state, UpdatePhase phase,
                                                    std::function<void()> body);
  friend bool stop_update_jobs(UpdateState& state, std::chrono::milliseconds limit);
  friend bool wait_for_update_job(UpdateState& state, std::chrono::milliseconds limit);
  void job_finished();

  UpdateStateConfig config_;
  sync_core::CancelToken stop_;
  std::mutex job_mutex_;
  std::condition_variable job_done_;
  bool job_running_ = false;
  std::thread job_;
};

// The record at the program's start: preferences loaded (a failure gives Failed with its
// text and automatic off), a completed pending update's staged installer discarded,
// Incomplete with the dialog open when a pending update remains, the AppImage located.
std::shared_ptr<UpdateState> create_update_state(UpdateStateConfig config);

// Puts the phase to Checking (last_check = now in memory) and starts a check job.
std::expected<void, UpdateError> start_check(const std::shared_ptr<UpdateState>& state, bool automatic);
std::expected<void, UpdateError> start_download(const std::shared_ptr<UpdateState>& state, const Download& release);
std::expected<void, UpdateError> start_install(const std::shared_ptr<UpdateState>& state, const Download& release,
                                               const std::filesystem::path& staged);

// How a job hands over its result (on the job's thread).
void apply_update_outcome(UpdateState& state, JobOutcome outcome, bool automatic);

// The job bodies.
void update_check_worker(const std::shared_ptr<UpdateState>& state, bool automatic);
void update_download_worker(const std::shared_ptr<UpdateState>& state, const Download& release);
void update_install_worker(const std::shared_ptr<UpdateState>& state, const Download& release,
                           const std::filesystem::path& staged, const std::optional<AppImageIdentity>& appimage);

// At exit: stops the running job and joins it; false (and the thread left to end on its
// own) when it did not end within `limit`.
bool stop_update_jobs(UpdateState& state, std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
// Waits for the running job to end (tests, and callers that must see its outcome).
bool wait_for_update_job(UpdateState& state, std::chrono::milliseconds limit);

}  // namespace update_core
