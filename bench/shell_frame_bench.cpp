// Desktop shell frame benchmark, headless, one thread.
//
// A steady frame of the window's chrome (title bar with the workspace menus and the window
// controls, status bar, toast) against the same kit pieces drawn alone in the same process
// (window_controls_ui, workspace_menu_bar, status_bar_frame_ui and a toast row of a dot, a
// text and an icon button): two ui-core contexts, frames of the two alternating, median of 5
// runs of 300 frames after a warm-up. Also counts the allocations of steady frames after the
// third (operator new and malloc, through the allocation guard's counting section), and the
// update controller's share: the same shell frame followed by update_controller (idle, its
// dialog closed, preferences in a scratch home with a recent check) against the frame alone;
// and the whole window's frame over the real App (an untitled project) taking a render of a
// 10-minute stereo mix, its overview made by the job as the render job makes it, against a
// steady frame of the same window; and the whole window drawn (workspace included: the canvas
// fitting the take, the lane, the inspector) over the App holding a 30-minute take's contour
// of 6,675 notes, each moved a semitone, with every note selected (Ctrl+A) and with every
// other one, against the same window with none selected: runs of steady frames in a rotating
// order, in a context made as the program's window makes it, with what each frame draws.
// Last line: "shell frame / kit pieces alone: R".
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "bench_clock.hpp"
#include "font-core/install_fonts.hpp"
#include "merrow-app/app.hpp"
#include "merrow-app/frame_events.hpp"
#include "merrow-app/jobs.hpp"
#include "merrow-app/workspace_state.hpp"
#include "merrow-engine/service/waveform.hpp"
#include "merrow-views/shell/app_frame.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "merrow-views/shell/root_layout.hpp"
#include "merrow-views/shell/workspace_menus.hpp"
#include "merrow-views/workspace/page.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "ui-core/region.hpp"
#include "update-core/update_prefs.hpp"
#include "update-kit/update_controller.hpp"
#include "velt-kit/hosted/window_controls.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/containers.hpp"
#include "velt-kit/widgets/menu_bar.hpp"

namespace {

namespace me = merrow_engine;

constexpr int kRuns = 5;
constexpr int kFramesPerRun = 300;
constexpr int kWarmup = 60;
const ui_core::Rect kScreen{{0, 0}, {1440, 900}};

struct Scene {
  std::shared_ptr<me::Project> project = std::make_shared<me::Project>();
  me::ContourRender contour;
  merrow::Notice notice{"Analyzed Starlight Vocal Take \u00B7 17 notes \u00B7 Auto-Key: B Minor (62%)",
                        merrow::NoticeKind::Success, {}};
  merrow_views::ViewContext view;
  merrow_views::ViewState state = merrow::workspace_defaults();
  Scene() {
    project->name = "Starlight Vocal Take";
    project->render.sample_rate = 44100;
    contour.notes.resize(17);
    contour.key.best = me::ContourKeyCandidate{11, harmony_core::KeyMode::Minor, 1.0f};
    contour.key.confidence = 0.62f;
    view.project.project = project;
    view.contour = &contour;
    view.notice = &notice;
    view.notice_age = 1.0f;
    state.start_screen = false;
  }
};

void install(ui_core::Context& ctx) {
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  theme.reduced_motion = true;
  velt_kit::install_theme(theme, ctx);
}

struct Shell {
  Scene scene;
  merrow_views::Actions actions;
  void operator()(ui_core::Context& ctx) {
    install(ctx);
    actions.clear();
    (void)merrow_views::show_titlebar(ctx, scene.view, scene.state, actions);
    merrow_views::show_status_bar(ctx, scene.view, scene.state);
    merrow_views::show_floating_toast(ctx, scene.view, scene.state, actions);
  }
};

struct Pieces {
  merrow_views::WorkspaceMenuState menus;
  std::string info = "SwiftF0 \u00B7 44.1 kHz \u00B7 17 notes \u00B7 100%";
  std::string message = "Chromatic \u00B7 Detected Key: B Minor (62%)";
  std::string toast = "Analyzed Starlight Vocal Take \u00B7 17 notes \u00B7 Auto-Key: B Minor (62%)";
  Pieces() {
    menus.catalog = velt_kit::Catalog{merrow_views::workspace_menu_texts(), {}, 0};
    menus.ready = true;
  }
  void operator()(ui_core::Context& ctx) {
    install(ctx);
    const velt_kit::TitlebarPalette palette = velt_kit::titlebar_palette(ctx);
    ui_core::Region bar(ctx, ui_core::Id::global("bar"), ui_core::Rect{{200, 9}, {1300, 35}},
                        ui_core::Layout::left_to_right());
    velt_kit::themed_menu_bar(
        bar, [&](ui_core::Region& b) { (void)merrow_views::workspace_menu_bar(b, menus); });
    ui_core::Region controls(ctx, ui_core::Id::global("controls"),
                             ui_core::Rect{{1373, 9}, {1428, 35}},
                             ui_core::Layout::left_to_right());
    (void)velt_kit::window_controls_ui(controls, palette, false, true, velt_kit::window_action_labels(velt_kit::Language::en));
    velt_kit::StatusBar status;
    status.id = ui_core::Id::global("status");
    status.title = info;
    status.detail = message;
    ui_core::Region whole(ctx, ui_core::Id::global("status-panel"), kScreen);
    (void)velt_kit::status_bar_frame_ui(status, whole);
    const ui_core::LayerId layer{ui_core::Order::foreground, ui_core::Id::global("toast")};
    ui_core::Painter painter(ctx, layer, kScreen);
    const ui_core::Rect frame{{288, 660}, {808, 699}};
    painter.rect_filled(frame, ui_core::Radii::same(10), ui_core::Color::opaque(22, 25, 34));
    ui_core::Region row(ctx, ui_core::Id::global("toast-row"),
                        ui_core::Rect{{300, 668}, {800, 690}}, ui_core::Layout::left_to_right(),
                        layer);
    const ui_core::Rect dot = row.allocate({8, 18});
    painter.circle_filled(dot.center(), 4, ui_core::Color::opaque(52, 211, 153));
    const auto text = velt_kit::layout_elided(ctx, toast, ui_core::FontId{12.5f}, 440);
    const ui_core::Rect cell = row.allocate({440, 18});
    velt_kit::paint_laid_out_text(painter, text.text, cell.min,
                                  ui_core::Color::opaque(230, 230, 230));
    (void)velt_kit::icon_button_ui(velt_kit::IconButton{"Close", 76, std::nullopt, velt_kit::ButtonKind::Ghost,
                                                        velt_kit::ControlSize::Small, false},
                                   row);
  }
};

struct ShellWithController {
  Shell shell;
  update_kit::UpdateControllerSetup setup;
  void operator()(ui_core::Context& ctx) {
    shell(ctx);
    update_kit::update_controller(ctx, "merrow", "0.1.0", setup);
  }
};

// Preferences in a scratch home with a check made just now, so the controller starts no job.
void private_update_home(const std::filesystem::path& home) {
  std::filesystem::create_directories(home / "config" / "ostrel-software" / "merrow");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  std::ofstream(home / "config" / "ostrel-software" / "merrow" / "updates.json")
      << update_core::encode_prefs({true, update_core::unix_now_seconds(), std::nullopt});
}

template <class Fn>
double timed(ui_core::Context& ctx, double& t, Fn& ui) {
  ui_core::FrameInput in;
  in.time = (t += 1.0 / 60.0);
  in.screen = kScreen;
  const auto t0 = std::chrono::steady_clock::now();
  ui_core::FrameOutput out = ctx.run_frame(in, ui);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ctx.recycle(std::move(out));
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class Fn>
std::uint64_t allocations_in(ui_core::Context& ctx, double& t, Fn& ui, int frames) {
  const std::uint64_t before = alloc_guard::audio_section_violations();
  {
    const alloc_guard::AudioSection counting;
    for (int i = 0; i < frames; ++i) timed(ctx, t, ui);
  }
  return alloc_guard::audio_section_violations() - before;
}

// The window's frame over the real App, and the same frame taking a finished render first.
// Returns the median of each, or a text when the App could not start.
struct RenderedFrames {
  double steady = 0.0;
  double rendered = 0.0;
};

std::expected<RenderedFrames, std::string> rendered_frames(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "demo");
  merrow::AppCreation c;
  c.texts = &merrow::app_catalogue_texts();
  c.presets_file = dir / "custom-presets.tsv";
  c.demo_folder = [dir]() -> std::expected<std::filesystem::path, me::EngineError> { return dir / "demo"; };
  c.recordings_folder = [dir]() -> std::expected<std::filesystem::path, merrow::UserFileError> { return dir; };
  auto made = merrow::App::create(std::move(c));
  if (!made) return std::unexpected(made.error().display());
  merrow::App& app = **made;
  merrow_views::FrameServices services;
  services.run_update_controller = false;
  merrow_views::AppFrame frame(app, std::move(services));
  ui_core::Context ctx;
  (void)font_core::install_fonts(ctx);
  auto steady = [&](ui_core::Context& c2) { frame.update(c2); };
  double t = 0;
  for (int i = 0; i < kWarmup; ++i) timed(ctx, t, steady);

  // Ten minutes of stereo at 44.1 kHz, and its overview as the render job makes it.
  auto mix = std::make_shared<pcm_core::AudioBuffer>();
  mix->layout = pcm_core::ChannelLayout::stereo();
  mix->sample_rate = 44100;
  mix->samples.resize(std::size_t{44100} * 600 * 2);
  for (std::size_t i = 0; i < mix->samples.size(); ++i) {
    mix->samples[i] = 0.25f * static_cast<float>((i * 2654435761u) % 2001u) / 1000.0f - 0.25f;
  }
  auto overview = me::compute_waveform(*app.engine, *mix, merrow::kRenderOverviewBins);
  if (!overview) return std::unexpected(std::string("the overview could not be made"));
  const auto shared_overview = std::make_shared<const me::Waveform>(std::move(*overview));
  const std::shared_ptr<const pcm_core::CellAudio> shared_mix = pcm_core::single_cell(std::move(mix));

  auto rendered = [&](ui_core::Context& c2) {
    merrow::JobEvent event{
        merrow::JobEvent::Rendered{.result = shared_mix,
                                   .generation = app.jobs->generation(),
                                   .render_sequence = app.jobs->render_sequence(),
                                   .overview = shared_overview}};
    merrow::apply_job_event(app, std::move(event));
    frame.update(c2);
  };
  std::vector<double> a, b;
  constexpr int kRenderedFrames = 41;
  for (int i = 0; i < kRenderedFrames; ++i) {
    b.push_back(timed(ctx, t, rendered));
    // Steady frames between, so each render is taken into a settled window.
    for (int k = 0; k < 3; ++k) a.push_back(timed(ctx, t, steady));
  }
  frame.on_exit(ctx);
  return RenderedFrames{median(a), median(b)};
}

// A 30-minute take's contour as the window is handed it: 6,675 notes, each a semitone above
// where it was found, and the curves thinned as the engine thins them.
me::ContourRender long_take_contour() {
  constexpr std::size_t kNotes = 6675;
  constexpr double kSeconds = 1800.0;
  me::ContourRender c;
  c.duration = kSeconds;
  c.asset_rate = 44100;
  c.project_rate = 44100;
  const double step = kSeconds / static_cast<double>(kNotes);
  for (std::size_t i = 0; i < kNotes; ++i) {
    me::ContourNote n;
    n.id = 1 + i;
    n.origin_id = n.id;
    n.start = step * static_cast<double>(i);
    n.end = n.start + step * (0.45 + 0.4 * static_cast<double>(i % 3) / 2.0);
    n.start_frame = static_cast<std::uint64_t>(n.start * 44100.0);
    n.end_frame = static_cast<std::uint64_t>(n.end * 44100.0);
    n.pitch = 52.0f + static_cast<float>((i * 7) % 17) + 0.2f * static_cast<float>(i % 5) - 0.4f;
    n.corrected_pitch = n.target_pitch = std::round(n.pitch) + 1.0f;
    n.intensity = 0.5f + 0.1f * static_cast<float>(i % 5);
    n.envelope.assign(24, 0.6f);
    n.edited = true;
    c.notes.push_back(std::move(n));
  }
  for (std::size_t i = 0; i < 1400; ++i) {
    const me::ContourNote& n = c.notes[i * kNotes / 1400];
    const double t = kSeconds * static_cast<double>(i) / 1400.0;
    c.source_curve.push_back({1, n.pitch, t, 1.0f});
    c.corrected_curve.push_back({1, n.target_pitch, t, 1.0f});
  }
  return c;
}

// Steady frames of the window with a selection held: medians of runs in a rotating order
// (none, every note, every other note), and what the first frame of each draws.
struct SelectionFrames {
  struct Drawn {
    std::size_t vertices = 0, indices = 0, commands = 0;
  };
  double none = 0.0, all = 0.0, half = 0.0;  // seconds
  Drawn drawn_none, drawn_all, drawn_half;
};

struct SelectionFigures {
  std::size_t notes = 0;
  SelectionFrames on_play;    // the pointer moving on the transport's Play button
  SelectionFrames on_canvas;  // the pointer moving over the notes
};

// The window with its workspace over the long take's contour.
std::expected<SelectionFigures, std::string> selection_frames(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "demo");
  merrow::AppCreation c;
  c.texts = &merrow::app_catalogue_texts();
  c.presets_file = dir / "custom-presets.tsv";
  c.demo_folder = [dir]() -> std::expected<std::filesystem::path, me::EngineError> {
    return dir / "demo";
  };
  c.recordings_folder = [dir]() -> std::expected<std::filesystem::path, merrow::UserFileError> {
    return dir;
  };
  auto made = merrow::App::create(std::move(c));
  if (!made) return std::unexpected(made.error().display());
  merrow::App& app = **made;
  merrow_views::FrameServices services;
  services.run_update_controller = false;
  services.workspace = merrow_views::show_workspace;
  merrow_views::AppFrame frame(app, std::move(services));
  // Made as the program's window makes its context.
  ui_core::Context ctx{ui_core::ContextOptions{.paint_output = true, .kept_meshes = true}};
  (void)font_core::install_fonts(ctx);
  app.workspace.start_screen = false;
  double t = 0;
  auto update = [&](ui_core::Context& c2) { frame.update(c2); };
  // The untitled project the App opens first, then the take's contour in its place.
  const auto started = std::chrono::steady_clock::now();
  while (app.status != merrow::AppStatus::Ready) {
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(60))
      return std::unexpected(std::string("the untitled project did not open"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    timed(ctx, t, update);
  }
  app.clip_contour = long_take_contour();

  SelectionFigures out;
  out.notes = app.clip_contour->notes.size();
  velt_pitch_kit::Selection all, half;
  for (std::size_t i = 0; i < app.clip_contour->notes.size(); ++i) {
    all.insert(app.clip_contour->notes[i].id);
    if (i % 2 == 0) half.insert(app.clip_contour->notes[i].id);
  }
  // One frame, the pointer moved by a point about `at` (input, as the window runs a frame for).
  ui_core::Vec2 at{700.0f, 450.0f};
  std::optional<ui_core::Vec2> play;
  int step = 0;
  const auto one = [&](SelectionFrames::Drawn* drawn) {
    ui_core::FrameInput in;
    in.time = (t += 1.0 / 60.0);
    in.screen = kScreen;
    in.events.push_back(ui_core::PointerMovedEvent{{at.x + static_cast<float>(++step % 2), at.y}});
    const auto t0 = std::chrono::steady_clock::now();
    ui_core::FrameOutput output = ctx.run_frame(in, update);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (drawn != nullptr) {
      *drawn = {output.painted.vertices.size(), output.painted.indices.size(),
                output.painted.commands.size()};
      for (const ui_core::PaintedMesh& m : output.painted.meshes) {
        drawn->vertices += m.vertex_count;
        drawn->indices += m.index_count;
      }
    }
    for (const ui_core::WidgetRecord& w : output.widgets)
      if (w.label == merrow::app_text(app, "transport.play")) play = w.rect.center();
    ctx.recycle(std::move(output));
    return seconds;
  };
  for (int i = 0; i < kWarmup; ++i) one(nullptr);
  if (!play) return std::unexpected(std::string("the window shows no Play button"));

  const velt_pitch_kit::Selection none;
  const auto measure = [&](ui_core::Vec2 where) {
    at = where;
    SelectionFrames f;
    struct Case {
      const velt_pitch_kit::Selection* selection;
      SelectionFrames::Drawn* drawn;
      std::vector<double> medians;
    };
    std::array<Case, 3> cases{Case{&none, &f.drawn_none, {}}, Case{&all, &f.drawn_all, {}},
                              Case{&half, &f.drawn_half, {}}};
    constexpr int kSelectionFrames = 60;
    for (int r = 0; r < kRuns; ++r) {
      for (std::size_t k = 0; k < cases.size(); ++k) {
        Case& run = cases[(k + static_cast<std::size_t>(r)) % cases.size()];
        app.workspace.selection = *run.selection;
        // A selection's first frames build the kept layers.
        for (int i = 0; i < 5; ++i) one(nullptr);
        std::vector<double> v;
        for (int i = 0; i < kSelectionFrames; ++i) v.push_back(one(i == 0 ? run.drawn : nullptr));
        run.medians.push_back(median(v));
      }
    }
    f.none = median(cases[0].medians);
    f.all = median(cases[1].medians);
    f.half = median(cases[2].medians);
    return f;
  };
  out.on_play = measure(*play);
  out.on_canvas = measure({700.0f, 450.0f});
  if (!app.clip_contour || app.clip_contour->notes.size() != out.notes)
    return std::unexpected(
        std::string("the App replaced the take's contour while it was measured"));
  frame.on_exit(ctx);
  return out;
}

}  // namespace

int main() {
  std::printf("shell_frame_bench: threads 1, %d runs of %d frames each, alternating, 1440 x 900\n", kRuns,
              kFramesPerRun);
  scratch_dir::ScratchDir home("shell-frame-bench");
  private_update_home(home.path());
  ui_core::Context shell_ctx;
  ui_core::Context pieces_ctx;
  ui_core::Context controlled_ctx;
  for (ui_core::Context* ctx : {&shell_ctx, &pieces_ctx, &controlled_ctx})
    (void)font_core::install_fonts(*ctx);
  Shell shell;
  Pieces pieces;
  ShellWithController controlled;
  double ts = 0, tp = 0, tc = 0;
  for (int i = 0; i < kWarmup; ++i) {
    timed(shell_ctx, ts, shell);
    timed(pieces_ctx, tp, pieces);
    timed(controlled_ctx, tc, controlled);
  }
  if (const auto update = update_kit::update_state_of(controlled_ctx)) {
    std::lock_guard lock(update->mutex);
    if (update->dialog_open || !std::holds_alternative<update_core::PhaseIdle>(update->phase)) {
      std::printf("the controller is not idle with its dialog closed; the run does not measure the frame it should\n");
      return 1;
    }
  }

  const std::uint64_t steady_allocations = allocations_in(shell_ctx, ts, shell, 10);
  const std::uint64_t pieces_allocations = allocations_in(pieces_ctx, tp, pieces, 10);
  const std::uint64_t controlled_allocations = allocations_in(controlled_ctx, tc, controlled, 10);

  // Three frames a step, in a rotating order, so none always finds the caches another left.
  std::vector<double> shell_runs, pieces_runs, controlled_runs;
  for (int r = 0; r < kRuns; ++r) {
    std::vector<double> a, b, c;
    for (int i = 0; i < kFramesPerRun; ++i) {
      for (int k = 0; k < 3; ++k) {
        switch ((i + k) % 3) {
          case 0: a.push_back(timed(shell_ctx, ts, shell)); break;
          case 1: b.push_back(timed(pieces_ctx, tp, pieces)); break;
          default: c.push_back(timed(controlled_ctx, tc, controlled)); break;
        }
      }
    }
    shell_runs.push_back(median(a));
    pieces_runs.push_back(median(b));
    controlled_runs.push_back(median(c));
  }
  const double ms = median(shell_runs), mp = median(pieces_runs), mc = median(controlled_runs);
  std::printf("shell frame (title bar, menus, status bar, toast): median %8.2f us\n", ms * 1e6);
  std::printf("kit pieces alone:                                  median %8.2f us\n", mp * 1e6);
  std::printf("shell frame with the update controller (closed):   median %8.2f us (+%.3f us)\n", mc * 1e6,
              (mc - ms) * 1e6);
  std::printf("allocations and frees in 10 steady frames: shell %llu, kit pieces %llu, shell with controller %llu\n",
              static_cast<unsigned long long>(steady_allocations), static_cast<unsigned long long>(pieces_allocations),
              static_cast<unsigned long long>(controlled_allocations));
  std::printf("update controller share of the shell frame: %.3f\n", mc / ms);
  if (auto frames = rendered_frames(home / "app")) {
    std::printf("window frame over the App: steady median %8.2f us, taking a 10-minute stereo render %8.2f us\n",
                frames->steady * 1e6, frames->rendered * 1e6);
    std::printf("frame taking a 10-minute stereo render / steady frame: %.3f\n", frames->rendered / frames->steady);
  } else {
    std::printf("the App did not start: %s\n", frames.error().c_str());
  }
  if (auto figures = selection_frames(home / "selection")) {
    const auto report = [&](const char* where, const SelectionFrames& f) {
      std::printf(
          "window frame over a 30-minute take of %zu notes, the pointer %s: none selected "
          "median %8.2f us, every note %8.2f us, every other note %8.2f us\n",
          figures->notes, where, f.none * 1e6, f.all * 1e6, f.half * 1e6);
      const auto drawn = [](const char* name, const SelectionFrames::Drawn& d) {
        std::printf("  drawn with %s selected: %zu vertices, %zu indices, %zu draw commands\n",
                    name, d.vertices, d.indices, d.commands);
      };
      drawn("none", f.drawn_none);
      drawn("every note", f.drawn_all);
      drawn("every other note", f.drawn_half);
    };
    report("on Play", figures->on_play);
    report("over the notes", figures->on_canvas);
    const auto ratio = [](const char* name, const char* where, double frames, std::size_t some,
                          std::size_t none) {
      std::printf(
          "window frame with %s selected / none selected, the pointer %s: %.3f "
          "(vertices drawn %.3f)\n",
          name, where, frames, static_cast<double>(some) / static_cast<double>(none));
    };
    const SelectionFrames& p = figures->on_play;
    const SelectionFrames& n = figures->on_canvas;
    ratio("every note", "over the notes", n.all / n.none, n.drawn_all.vertices,
          n.drawn_none.vertices);
    ratio("every other note", "on Play", p.half / p.none, p.drawn_half.vertices,
          p.drawn_none.vertices);
    ratio("every note", "on Play", p.all / p.none, p.drawn_all.vertices, p.drawn_none.vertices);
  } else {
    std::printf("the App did not start: %s\n", figures.error().c_str());
  }
  std::printf("peak RSS: %.1f MiB\n", bench::peak_rss_mib());
  std::printf("shell frame / kit pieces alone: %.3f\n", ms / mp);
  return 0;
}
