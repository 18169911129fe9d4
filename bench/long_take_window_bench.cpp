// A 30-minute take in the whole window, headless (window_harness.hpp: the real App and
// AppFrame with the pitch canvas, lane and inspector, frames tessellated as the window's).
// The synthetic sung take (44.1 kHz mono, 16-bit WAV) is opened as File > Open Audio does.
//
// Figures:
// - memory after import / decoded take: the resident set of the whole process once the
//   import, its first render and the player settled, over the decoded take (frames x
//   channels x 4 bytes);
// - peak memory during one edit / steady: one note's pitch raised a semitone, the resident
//   high-water mark (reset before the edit) until its render reached the player and the
//   window settled, over the resident set before the edit;
// - knob step to drawn frame: the pitch-centre knob focused by a click, then stepped with the
//   Up key every 150 ms (40 steps, the window running its frames in between); the time from
//   the key to the end of the first frame drawn after the step was committed. Beside it the
//   time until the canvas drew the contour of the new setting (computed off the GUI thread),
//   and 20 more steps while the project is saved for the first time.
// Reference, in the same process: the same steps on a 1-minute take in a window of its own.
//
// The real window (the merrow executable on a private Xvfb display, real_window_process.hpp),
// the long take on its command line: its resident set once the import and its first render
// settled, over the decoded take; then one step of the pitch-centre knob (a click on it, the
// Up key: the whole take rendered again), the resident high-water mark until the process is
// at rest again, and the resident set 60 s after that, each over the resident set before;
// then the same once more with no output device (ALSA's default names a missing card).
//
//   long-take-window-bench [--minutes M] [--write-take PATH] [--real-window-only]
// M: the long take's length (default 30); --write-take: only write the take (to open it in
// the program and look at it); --real-window-only: only the real window's figures (the knob
// found in a headless window on the 1-minute take). LONG_TAKE_WINDOW_TRACE=1 prints every
// step to stderr.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_bench.hpp"
#include "bench_clock.hpp"
#include "real_window_process.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "window_harness.hpp"

namespace {

namespace fs = std::filesystem;
namespace me = merrow_engine;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 44100;
constexpr int kSteps = 40;
constexpr auto kStepPeriod = std::chrono::milliseconds(150);

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// The corrected curve and the notes' targets the canvas is handed, as one number.
std::uint64_t contour_print(const me::ContourRender* contour) {
  if (contour == nullptr) return 0;
  std::uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](double v) {
    h ^= std::bit_cast<std::uint64_t>(v);
    h *= 1099511628211ull;
  };
  for (const me::ContourPoint& p : contour->corrected_curve) mix(p.pitch), mix(p.time);
  for (const me::ContourNote& n : contour->notes) mix(n.target_pitch);
  return h;
}

struct StepFigures {
  std::vector<double> shown_ms;   // key to the end of the first frame drawn after the commit
  std::vector<double> canvas_ms;  // key to the end of the frame that drew the new contour
  std::size_t notes = 0;
  int while_saving = 0;  // steps given while a save ran
};

// Steps the pitch-centre knob `steps` times in `window` (a take open in it).
StepFigures knob_steps(bench::HeadlessWindow& window, int steps = kSteps) {
  steps = bench::smoke() ? std::min(steps, 2) : steps;
  merrow::App& app = window.app();
  std::uint64_t drawn_print = 0;
  window.frame().services().workspace = [&drawn_print](ui_core::Region& region, const merrow_views::ViewContext& view,
                                                        merrow_views::ViewState& state, merrow_views::Actions& actions) {
    drawn_print = contour_print(view.contour);
    merrow_views::show_workspace(region, view, state, actions);
  };
  window.settle();
  const std::string label = merrow::app_text(app, "knob.center");
  const ui_core::WidgetRecord* knob = window.widget(label);
  window.check(knob != nullptr, "finding the pitch-centre knob");
  window.harness().click_at(knob->rect.center());
  window.settle();

  StepFigures out;
  for (int step = 0; step < steps; ++step) {
    const auto period_end = Clock::now() + kStepPeriod;
    if (app.save) ++out.while_saving;
    const std::uint64_t revision = me::session_status(app.session).revision;
    const std::uint64_t before_print = drawn_print;
    const auto t0 = Clock::now();
    window.harness().key_tap(ui_core::Key::ArrowUp);
    std::optional<double> shown, canvas;
    bool input = true;  // the window draws a frame for the key
    while (true) {
      const auto now = Clock::now();
      if (shown && now >= period_end && (canvas || now - t0 > std::chrono::seconds(2))) break;
      window.check(shown || now - t0 < std::chrono::seconds(10), "a knob step's commit within 10 s");
      if (!input && !window.wants_frame()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      input = false;
      const bool committed = me::session_status(app.session).revision != revision;
      window.frame_once();
      const auto end = Clock::now();
      if (!shown && committed) shown = ms_between(t0, end);
      if (!canvas && drawn_print != before_print) canvas = ms_between(t0, end);
    }
    if (std::getenv("LONG_TAKE_WINDOW_TRACE") != nullptr)
      std::fprintf(stderr, "step %d: shown %.1f ms, canvas %.1f ms\n", step, *shown, canvas.value_or(-1.0));
    out.shown_ms.push_back(*shown);
    if (canvas) out.canvas_ms.push_back(*canvas);
  }
  // The last step's contour and render, then the window at rest.
  window.frames_until([&] { return app.status == merrow::AppStatus::Ready; }, "the last step's render",
                      std::chrono::seconds(300));
  window.settle();
  out.notes = app.clip_contour ? app.clip_contour->notes.size() : 0;
  window.frame().services().workspace = merrow_views::show_workspace;
  return out;
}

// Thread names of this process, with their counts.
std::map<std::string, int> thread_names() {
  std::map<std::string, int> names;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    ++names[name];
  }
  return names;
}

struct RealWindowFigures {
  double after_import = 0.0, before_edit = 0.0, edit_peak = 0.0, settled = 0.0, edit_s = 0.0;
  std::string failure;  // empty when measured
};

// The long take opened in the real window, then one knob step (the knob where the headless
// window drew it), measured from outside the process.
// `device` false: ALSA's default names a card that is not there, so no output opens.
RealWindowFigures real_window_edit(const fs::path& take, ui_core::Vec2 knob, const fs::path& folder, bool device) {
  RealWindowFigures out;
#ifdef MERROW_EXECUTABLE
  fs::create_directories(folder);
  std::vector<std::pair<std::string, std::string>> env{{"MERROW_RESOURCES", std::string(MERROW_BUILD_DIR) + "/resources"}};
  if (!device) {
    std::ofstream(folder / "no-device.asoundrc") << "pcm.!default { type hw card 31 }\n";
    env.emplace_back("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + (folder / "no-device.asoundrc").string());
  }
  bench::RealWindowProcess program(MERROW_EXECUTABLE, {take.string()}, folder, std::move(env));
  if (!program.started()) return out.failure = "the program or its display did not start", out;
  if (program.wait_window(std::chrono::seconds(120)).empty()) {
    return out.failure = "no window came\n" + program.log_tail(), out;
  }
  // The import, its analysis and first render, then the window at rest.
  if (!program.wait_quiet(std::chrono::seconds(4), 10, std::chrono::seconds(1200), std::chrono::seconds(60))) {
    return out.failure = "the import did not settle\n" + program.log_tail(), out;
  }
  out.after_import = out.before_edit = program.resident_bytes();
  program.reset_resident_peak();
  program.click(knob.x, knob.y);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto t0 = Clock::now();
  program.key("Up");
  // The step's render over the whole take, its arrival in the player, then rest. The render
  // thread trims 2 s after the last render; the quiet span covers it.
  if (!program.wait_quiet(std::chrono::seconds(4), 10, std::chrono::seconds(600), std::chrono::seconds(30))) {
    return out.failure = "the knob step's render did not come or did not settle\n" + program.log_tail(), out;
  }
  out.edit_peak = program.resident_peak_bytes();
  const auto settled_at = Clock::now();
  out.edit_s = std::chrono::duration<double>(settled_at - t0).count();
  std::this_thread::sleep_until(t0 + std::chrono::seconds(bench::smoke() ? 2 : 60));
  if (!program.running()) return out.failure = "the program ended\n" + program.log_tail(), out;
  out.settled = program.resident_bytes();
#else
  (void)take, (void)knob, (void)folder, (void)device;
  out.failure = "built without the merrow executable";
#endif
  return out;
}

bool print_real_window(const RealWindowFigures& real, const char* take_name, double decoded) {
  if (!real.failure.empty()) {
    std::printf("real window: not measured: %s\n", real.failure.c_str());
    return false;
  }
  std::printf("real window, %s take: resident %.1f MiB after the import, %.1f MiB peak during one knob step "
              "(at rest after %.1f s), %.1f MiB 60 s after the step\n", take_name, real.after_import / 1048576.0,
              real.edit_peak / 1048576.0, real.edit_s, real.settled / 1048576.0);
  std::printf("RSS after import / decoded take, %s take, real window: %.3f\n", take_name, real.after_import / decoded);
  std::printf("resident memory during one edit / before, %s take, real window: %.3f\n", take_name,
              real.edit_peak / real.before_edit);
  std::printf("resident memory 60 s after one edit / before, %s take, real window: %.3f\n", take_name,
              real.settled / real.before_edit);
  // A knob step changes every cell. Its new mix (mono, the size of the decoded take) reaches
  // the player a minute at a time as it renders, each new cell letting the old one go: were
  // the whole new mix held beside the one playing, the peak would be at least this above 1.
  std::printf("reference: one whole mix of the take / resident before the edit, real window: %.3f\n",
              decoded / real.before_edit);
  return true;
}

// One edit without an output device: the player keeps the mixes all the same, and the
// render hands its cells over as it does with one.
bool print_real_window_no_device(const RealWindowFigures& real, const char* take_name) {
  if (!real.failure.empty()) {
    std::printf("real window, no device: not measured: %s\n", real.failure.c_str());
    return false;
  }
  std::printf("real window, no device, %s take: resident %.1f MiB before one knob step, %.1f MiB peak during it "
              "(at rest after %.1f s), %.1f MiB 60 s after it\n", take_name, real.before_edit / 1048576.0,
              real.edit_peak / 1048576.0, real.edit_s, real.settled / 1048576.0);
  std::printf("resident memory during one edit / before, %s take, real window, no device: %.3f\n", take_name,
              real.edit_peak / real.before_edit);
  std::printf("resident memory 60 s after one edit / before, %s take, real window, no device: %.3f\n", take_name,
              real.settled / real.before_edit);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // --minutes M: a take of M minutes instead of 30 (to try the bench out; 2 in the smoke pass).
  double minutes = bench::smoke() ? 2.0 : 30.0;
  // --write-take PATH: only writes the take there (to open it in the program and look).
  bool real_only = false;
  for (int i = 1; i < argc; ++i) real_only = real_only || std::string_view(argv[i]) == "--real-window-only";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--minutes") minutes = std::clamp(std::strtod(argv[i + 1], nullptr), 1.0, 60.0);
    if (std::string_view(argv[i]) == "--write-take") return bench::write_sung_take(argv[i + 1], minutes, 71, kRate) > 0 ? 0 : 1;
  }
  scratch_dir::ScratchDir dir("long-take-window-bench");
  bench::use_null_alsa_device(dir.path());

  const fs::path take = dir / "take.wav";
  const std::size_t samples = bench::write_sung_take(take, minutes, 71, kRate);
  if (samples == 0) {
    std::fprintf(stderr, "long-take-window-bench: writing the take failed\n");
    return 1;
  }
  const double decoded = static_cast<double>(samples * sizeof(float));
  const fs::path short_take = dir / "short.wav";
  if (bench::write_sung_take(short_take, 1.0, 72, kRate) == 0) {
    std::fprintf(stderr, "long-take-window-bench: writing the short take failed\n");
    return 1;
  }

  char take_name[32];
  std::snprintf(take_name, sizeof take_name, "%.0f-minute", minutes);
  if (real_only) {
    ui_core::Vec2 knob_at{};
    {
      bench::HeadlessWindow window(dir.path() / "short", "long-take-window-bench");
      window.settle();
      window.open_take(short_take);
      const ui_core::WidgetRecord* knob = window.widget(merrow::app_text(window.app(), "knob.center"));
      window.check(knob != nullptr, "finding the pitch-centre knob");
      knob_at = knob->rect.center();
    }
    const RealWindowFigures real = real_window_edit(take, knob_at, dir.path() / "real", true);
    const RealWindowFigures silent = real_window_edit(take, knob_at, dir.path() / "real-no-device", false);
    const bool measured = print_real_window(real, take_name, decoded);
    return print_real_window_no_device(silent, take_name) && measured ? 0 : 1;
  }

  double before_import = 0.0, after_import = 0.0, steady = 0.0, edit_peak = 0.0, after_edit = 0.0;
  double import_s = 0.0, edit_s = 0.0;
  StepFigures long_steps, short_steps, saving_steps;
  std::map<std::string, int> threads;
  ui_core::Vec2 knob_at{};
  {
    bench::HeadlessWindow window(dir.path() / "long", "long-take-window-bench");
    merrow::App& app = window.app();
    window.settle();
    before_import = bench::resident_bytes();
    const auto t_import = Clock::now();
    window.open_take(take);
    import_s = std::chrono::duration<double>(Clock::now() - t_import).count();
    // A second of rest: the job threads finish their work and the player fills its buffers.
    const auto rest = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < rest) {
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
      window.frame_once();
    }
    after_import = bench::resident_bytes();
    threads = thread_names();

    // One edit: the middle note a semitone up.
    steady = bench::resident_bytes();
    bench::reset_resident_peak();
    const auto note = app.clip_contour->notes[app.clip_contour->notes.size() / 2];
    const std::uint64_t before_edit = me::session_status(app.session).revision;
    std::vector<merrow::AppAction> edit;
    edit.emplace_back(merrow::AppAction::CanvasEdit{velt_pitch_kit::SetPitches{{{note.id, note.target_pitch + 1.0f}}, true}});
    const auto t_edit = Clock::now();
    merrow::run_queued_actions(app, window.frame().services().executor, std::move(edit));
    window.check(me::session_status(app.session).revision != before_edit, "the edit's commit");
    app.render_waveform.reset();
    window.frames_until([&] { return app.render_waveform.has_value() && app.status == merrow::AppStatus::Ready; },
                        "the edit's render");
    edit_s = std::chrono::duration<double>(Clock::now() - t_edit).count();
    window.settle();
    edit_peak = bench::resident_peak_bytes();
    after_edit = bench::resident_bytes();

    long_steps = knob_steps(window);
    if (const ui_core::WidgetRecord* knob = window.widget(merrow::app_text(app, "knob.center"))) {
      knob_at = knob->rect.center();
    }

    // The same steps while the project is saved (its first save: the take goes into it).
    window.check(merrow::start_project_save(app, dir / "long.merrow", true), "starting the save");
    saving_steps = knob_steps(window, 20);
    window.frames_until([&] { return !app.save.has_value(); }, "the save");
  }
  {
    bench::HeadlessWindow window(dir.path() / "short", "long-take-window-bench");
    window.settle();
    window.open_take(short_take);
    short_steps = knob_steps(window);
  }

  // Alone on the machine's cores: the headless windows are gone.
  const RealWindowFigures real = real_window_edit(take, knob_at, dir.path() / "real", true);
  const RealWindowFigures silent = real_window_edit(take, knob_at, dir.path() / "real-no-device", false);

  const double p95 = quantile(long_steps.shown_ms, 0.95);
  const double short_p95 = quantile(short_steps.shown_ms, 0.95);
  std::printf("take: %.0f min at %u Hz mono, %zu notes, decoded %.1f MiB; reference take: 1 min, %zu notes\n", minutes,
              kRate, long_steps.notes, decoded / 1048576.0, short_steps.notes);
  std::string names;
  for (const auto& [name, count] : threads) {
    if (!names.empty()) names += ", ";
    names += "\"" + name + "\"" + (count > 1 ? " x" + std::to_string(count) : "");
  }
  std::printf("threads: the frames on this (GUI) thread; in the process after the import: %s (%u hardware threads)\n",
              names.c_str(), std::thread::hardware_concurrency());
  std::printf("resident: %.1f MiB before the import, %.1f MiB after it (%.1f s), %.1f MiB peak during the edit, "
              "%.1f MiB after it (render %.1f s)\n",
              before_import / 1048576.0, after_import / 1048576.0, import_s, edit_peak / 1048576.0,
              after_edit / 1048576.0, edit_s);
  std::printf("knob step to drawn frame, %s take: median ms %.1f, worst ms %.1f; 1-minute take: median ms "
              "%.1f, p95 ms %.1f\n", take_name,
              quantile(long_steps.shown_ms, 0.5), quantile(long_steps.shown_ms, 1.0),
              quantile(short_steps.shown_ms, 0.5), short_p95);
  std::printf("knob step to the canvas drawing its contour, %s take: p50 ms %.1f, p95 ms %.1f (%zu of %d steps "
              "changed it); 1-minute take: p95 ms %.1f\n", take_name,
              quantile(long_steps.canvas_ms, 0.5), quantile(long_steps.canvas_ms, 0.95), long_steps.canvas_ms.size(),
              kSteps, quantile(short_steps.canvas_ms, 0.95));
  std::printf("knob step to drawn frame during a save, %s take: median ms %.1f, p95 ms %.1f (%d of %zu steps "
              "while the save ran)\n", take_name,
              quantile(saving_steps.shown_ms, 0.5), quantile(saving_steps.shown_ms, 0.95), saving_steps.while_saving,
              saving_steps.shown_ms.size());
  std::printf("reference: knob step p95, %s take / 1-minute take: %.3f\n", take_name, p95 / short_p95);
  std::printf("knob step to drawn frame, %s take, p95 ms: %.1f\n", take_name, p95);
  std::printf("peak memory during one edit / steady, %s take: %.3f\n", take_name, edit_peak / steady);
  std::printf("memory after import / decoded take, whole process: %.3f\n", after_import / decoded);
  const bool measured = print_real_window(real, take_name, decoded);
  return print_real_window_no_device(silent, take_name) && measured ? 0 : 1;
}
