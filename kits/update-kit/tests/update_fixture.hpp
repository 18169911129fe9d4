// What the update kit's tests share: a temporary home (XDG config and cache folders inside a
// scratch folder), a fake clock, a counting wake, jobs held instead of started, frames of the
// controller in the headless harness, and the test binary run again as another instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scratch-dir/scratch_dir.hpp"
#include "ui-harness/harness.hpp"
#include "update-core/update_prefs.hpp"
#include "update-kit/update_controller.hpp"

namespace update_kit::test {

// Points HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME into a scratch folder for its life.
class TemporaryHome {
 public:
  TemporaryHome();
  ~TemporaryHome();
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path prefs_path(const std::string& product = "merrow") const;
  std::filesystem::path cache_dir(const std::string& product = "merrow") const;
  void write_prefs(const update_core::Prefs& prefs) const;
  update_core::Prefs read_prefs() const;

 private:
  scratch_dir::ScratchDir dir_{"update-kit"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Job bodies kept instead of started; run them when the test says so.
class HeldJobs {
 public:
  update_core::ThreadStarter starter();
  std::size_t count() const;
  // Runs the oldest held body on this thread.
  void run_next();
  // Drops the held bodies without running them.
  void drop();

 private:
  mutable std::mutex mutex_;
  std::vector<std::function<void()>> bodies_;
};

struct Fakes {
  std::atomic<std::uint64_t> now{1'800'000'000};
  std::atomic<int> wakes{0};
  UpdateControllerSetup setup(update_core::ThreadStarter starter = {});
};

// The controller's frame as the window runs it: a background, then the controller.
struct ControllerFrame {
  std::string product = "merrow";
  std::string version = "0.1.0";
  UpdateControllerSetup setup;
  void operator()(ui_core::Context& ctx) const;
};

// Runs frames until the dialog's entrance has settled.
void settle(ui_harness::Harness& h, const std::function<void(ui_core::Context&)>& ui, int frames = 40);

// The phase under the record's lock.
update_core::UpdatePhase phase_of(const update_core::UpdateState& state);

}  // namespace update_kit::test
