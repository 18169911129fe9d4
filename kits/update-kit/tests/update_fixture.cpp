/*
 * Redirects the per-user folders through environment variables, holds update jobs back for the
 * test to run, and draws the controller over a plain background. A test writes preferences before
 * its first frame, passes the starter of the held jobs to the setup, and then alternates frames
 * with held bodies. The setup's callbacks and the starter point back at the objects that made
 * them, so those must outlive every frame and job.
 */
#include "update_fixture.hpp"

#include <cstdlib>
#include <fstream>

#include "ui-core/painter.hpp"

namespace update_kit::test {

namespace {
constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
}

TemporaryHome::TemporaryHome() {
  for (const char* name : kVariables) {
    const char* old = std::getenv(name);
    // nullopt marks a variable that was unset, which the destructor must unset again; an empty
    // value is restored as empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::filesystem::create_directories(root() / "config");
  std::filesystem::create_directories(root() / "cache");
  ::setenv("HOME", root().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root() / "cache").c_str(), 1);
}

TemporaryHome::~TemporaryHome() {
  for (const auto& [name, value] : saved_) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

std::filesystem::path TemporaryHome::prefs_path(const std::string& product) const {
  return root() / "config" / "ostrel-software" / product / "updates.json";
}

std::filesystem::path TemporaryHome::cache_dir(const std::string& product) const {
  return root() / "cache" / "ostrel-software" / product / "updates";
}

void TemporaryHome::write_prefs(const update_core::Prefs& prefs) const {
  const auto path = prefs_path();
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << update_core::encode_prefs(prefs);
}

update_core::Prefs TemporaryHome::read_prefs() const {
  // A file that cannot be read gives default preferences.
  return update_core::read_update_prefs(prefs_path()).value_or(update_core::Prefs{});
}

update_core::ThreadStarter HeldJobs::starter() {
  return [this](std::function<void()> body) {
    std::lock_guard lock(mutex_);
    bodies_.push_back(std::move(body));
    // The caller still gets a real, joinable thread; it just does nothing.
    return std::thread([] {});
  };
}

std::size_t HeldJobs::count() const {
  std::lock_guard lock(mutex_);
  return bodies_.size();
}

void HeldJobs::run_next() {
  std::function<void()> body;
  {
    std::lock_guard lock(mutex_);
    if (bodies_.empty()) return;
    body = std::move(bodies_.front());
    bodies_.erase(bodies_.begin());
  }
  // Runs outside the lock, since a body that starts another job would lock the same mutex again.
  body();
}

void HeldJobs::drop() {
  // Declared before the lock and so destroyed after it: the bodies' captures are released with the
  // mutex free.
  std::vector<std::function<void()>> gone;
  std::lock_guard lock(mutex_);
  gone.swap(bodies_);
}

UpdateControllerSetup Fakes::setup(update_core::ThreadStarter starter) {
  UpdateControllerSetup s;
  s.clock = [this] { return now.load(); };
  s.wake = [this] { wakes.fetch_add(1); };
  s.base.start_thread = std::move(starter);
  // A build that offers updates; the jobs are held, so nothing reaches these.
  s.base.settings.service_origin = "https://updates.merrow.test";
  s.base.settings.download_origin = "https://downloads.merrow.test";
  return s;
}

void ControllerFrame::operator()(ui_core::Context& ctx) const {
  const ui_core::Rect screen = ctx.screen_rect();
  ui_core::Painter(ctx, ui_core::LayerId{}, screen).rect_filled(screen, ui_core::Radii{}, ui_core::Color::opaque(20, 20, 24));
  update_controller(ctx, product, version, setup);
}

void settle(ui_harness::Harness& h, const std::function<void(ui_core::Context&)>& ui, int frames) {
  for (int i = 0; i < frames; ++i) h.frame(ui);
}

update_core::UpdatePhase phase_of(const update_core::UpdateState& state) {
  std::lock_guard lock(state.mutex);
  return state.phase;
}

}  // namespace update_kit::test
