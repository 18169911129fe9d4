// Merrow window benchmark, headless.
//
// The whole window's frame (title bar with the menus, status bar, the workspace: toolbar,
// overview strip, stage tools, pitch canvas, expression lane, the inspector in the page pane)
// over a ten-minute take of 1,300 notes with 20 of them selected, against the sum of the same
// views each run alone in its own context, on the same inputs and in the same process, at the
// places the window gives them on a 1440 x 900 screen. Window and views alternate frame by
// frame; at zoom 1 (the take fitted) and zoom 24 (25 s shown around the selection); 5 runs
// of 300 frames, p50 and p95 of each side, the ratio of the medians (median over the runs).
// Also the allocations and frees of steady window frames after the third, those of each view
// alone, and the threads of the process. Last line: "window frame / views alone, worst zoom: R".
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "font-core/install_fonts.hpp"
#include "merrow-app/workspace_state.hpp"
#include "merrow-views/inspector/page.hpp"
#include "merrow-views/shell/root_layout.hpp"
#include "merrow-views/workspace/canvas_handoff.hpp"
#include "merrow-views/workspace/page.hpp"
#include "merrow-views/workspace/stage.hpp"
#include "merrow-views/workspace/toolbar.hpp"
#include "recorded_shapes.hpp"
#include "ten_minute_take.hpp"
#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"

namespace {

namespace me = merrow_engine;
namespace mv = merrow_views;

constexpr int kRuns = 5;
constexpr int kFrames = 300;
constexpr int kWarmup = 30;
constexpr int kUncountedFrames = 3;
constexpr int kCountedFrames = 100;
constexpr std::uint64_t kFirstSelected = 531;  // 20 notes around 245 s
constexpr std::uint64_t kSelected = 20;
const ui_core::Rect kScreen{{0, 0}, {1440, 900}};

// Where the window puts its views on this screen (title bar 44, toolbar 40, status bar 29,
// page pane 344 wide, overview strip 50, stage tools 36, lane 132; hairlines between).
const ui_core::Rect kToolbar{{0, 44}, {1440, 84}};
const ui_core::Rect kStage{{0, 85}, {1096, 871}};
const ui_core::Rect kPage{{1096, 85}, {1440, 871}};
const ui_core::Rect kOverview{{0, 89}, {1096, 131}};
const ui_core::Rect kTools{{10, 140}, {1086, 168}};
const ui_core::Rect kCanvas{{0, 173}, {1096, 739}};
const ui_core::Rect kLane{{0, 739}, {1096, 871}};

struct Scene {
  me::ContourRender contour = bench::ten_minute_contour();
  me::Waveform waveform = bench::ten_minute_overview();
  std::shared_ptr<me::Project> project = std::make_shared<me::Project>();
  mv::ViewContext view;
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  mv::WorkspaceBody body = mv::show_workspace;

  Scene() {
    project->name = "Ten Minute Take";
    harmony_core::TargetRules rules;
    rules.scale = harmony_core::Scale::of(harmony_core::PitchClass::A, harmony_core::ScaleKind::Minor);
    project->tuning.rules = rules;
    me::Track track;
    track.id.uuid.bytes[0] = 1;
    me::Clip clip;
    clip.id.uuid.bytes[0] = 2;
    clip.reference = me::ReferenceTrack{};
    track.clips.push_back(clip);
    project->tracks.push_back(track);
    view.project.project = project;
    view.current_track = track.id;
    view.current_clip = clip.id;
    view.contour = &contour;
    view.waveform = &waveform;
    view.status = merrow::AppStatus::Ready;
    view.player_enabled = true;
    view.playhead = 247.0;
    theme.reduced_motion = true;
  }
};

mv::ViewState zoomed_state(double zoom) {
  mv::ViewState s = merrow::workspace_defaults();
  s.start_screen = false;
  for (std::uint64_t k = 0; k < kSelected; ++k) s.selection.insert(kFirstSelected + k);
  if (zoom > 1.0) {
    s.canvas.zoom = zoom;
    s.canvas.offset = 240.0;
  } else {
    s.canvas.auto_fitted = true;
  }
  return s;
}

// A context of its own with the fonts, and the frames' input: the pointer over the canvas.
struct Pane {
  ui_core::Context ctx;
  ui_core::FrameInput input;
  mv::ViewState state;
  mv::Actions actions;
  explicit Pane(const mv::ViewState& s) : state(s) {
    (void)font_core::install_fonts(ctx);
    input.screen = kScreen;
    input.events.emplace_back(ui_core::PointerMovedEvent{{560, 420}});
    actions.reserve(16);
  }
  template <class Fn>
  void frame(const velt_kit::Theme& theme, Fn&& ui) {
    input.time += 1.0 / 60.0;
    ui_core::FrameOutput out = ctx.run_frame(input, [&](ui_core::Context& c) {
      velt_kit::install_theme(theme, c);
      ui(c);
    });
    ctx.recycle(std::move(out));
    input.events.clear();
    actions.clear();
  }
};

struct Window {
  const Scene& scene;
  Pane pane;
  Window(const Scene& s, const mv::ViewState& state) : scene(s), pane(state) {}
  void operator()() {
    pane.frame(scene.theme, [&](ui_core::Context& c) {
      pane.actions = mv::show_root_layout(c, mv::RootInput{scene.view, false, &scene.body}, pane.state);
    });
  }
};

// The views the window is made of, each alone in its own context; the canvas's lists are
// refilled every frame, as the stage does.
struct ViewsAlone {
  const Scene& scene;
  Pane titlebar, status, toolbar, overview, tools, canvas, lane, inspector;
  mv::CanvasInputs inputs;
  // While counting: each view's allocations and frees, in the order above.
  bool counting = false;
  std::array<std::uint64_t, 8> allocations{};
  explicit ViewsAlone(const Scene& s, const mv::ViewState& state)
      : scene(s), titlebar(state), status(state), toolbar(state), overview(state), tools(state), canvas(state),
        lane(state), inspector(state) {}

  template <class Fn>
  void run(std::size_t index, Pane& pane, Fn&& ui) {
    if (!counting) return pane.frame(scene.theme, ui);
    const std::uint64_t before = alloc_guard::audio_section_violations();
    {
      const alloc_guard::AudioSection section;
      pane.frame(scene.theme, ui);
    }
    allocations[index] += alloc_guard::audio_section_violations() - before;
  }

  void operator()() {
    const mv::ViewContext& view = scene.view;
    const double total = scene.contour.duration;
    run(0, titlebar, [&](ui_core::Context& c) {
      (void)mv::show_titlebar(c, view, titlebar.state, titlebar.actions);
    });
    run(1, status, [&](ui_core::Context& c) { mv::show_status_bar(c, view, status.state); });
    run(2, toolbar, [&](ui_core::Context& c) {
      ui_core::Region r(c, ui_core::Id::global("toolbar"), kToolbar);
      mv::show_toolbar(r, view, toolbar.state, toolbar.actions);
    });
    run(3, overview, [&](ui_core::Context& c) {
      ui_core::Region r(c, ui_core::Id::global("overview"), kOverview, ui_core::Layout::top_down().stretched());
      mv::overview_waveform(r, view, overview.state, total, overview.actions);
    });
    run(4, tools, [&](ui_core::Context& c) {
      ui_core::Region r(c, ui_core::Id::global("tools"), kTools);
      mv::StageInputs in;
      in.total = total;
      in.has_guide = mv::clip_has_guide(view);
      in.notes = inputs.notes;
      mv::stage_tools_row(r, view, tools.state, in, tools.actions);
    });
    run(5, canvas, [&](ui_core::Context& c) {
      mv::fill_canvas_notes(inputs, view.contour);
      const mv::CurveSpan span = mv::canvas_curve_span(canvas.state.canvas, inputs.notes, total);
      mv::fill_canvas_curves(inputs, view.contour, scene.theme.dark, span.from, span.to);
      const velt_pitch_kit::ScaleMask scale = mv::scale_pitch_class_mask(*view.project.project);
      ui_core::Region r(c, ui_core::Id::global("canvas"), kCanvas);
      mv::show_pitch_canvas(r, inputs, total, scale, view, canvas.state, canvas.actions);
    });
    run(6, lane, [&](ui_core::Context& c) {
      ui_core::Region r(c, ui_core::Id::global("lane"), kLane);
      mv::show_expression_lane(r, inputs.notes, true, lane.state, lane.actions, total, view.playhead);
    });
    run(7, inspector, [&](ui_core::Context& c) {
      ui_core::Region r(c, ui_core::Id::global("page"), kPage);
      r.painter().rect_filled(kPage, ui_core::Radii{}, scene.theme.surface);
      mv::show_page(r, view, inspector.state, inspector.actions);
    });
  }
};

std::uint64_t steady_window_allocations(const Scene& scene, const mv::ViewState& state) {
  Window window(scene, state);
  for (int i = 0; i < kUncountedFrames; ++i) window();
  const std::uint64_t before = alloc_guard::audio_section_violations();
  {
    const alloc_guard::AudioSection counting;
    for (int i = 0; i < kCountedFrames; ++i) window();
  }
  return alloc_guard::audio_section_violations() - before;
}

// The same count for each view alone.
void print_view_allocations(const char* name, const Scene& scene, const mv::ViewState& state) {
  ViewsAlone views(scene, state);
  for (int i = 0; i < kUncountedFrames; ++i) views();
  views.counting = true;
  for (int i = 0; i < kCountedFrames; ++i) views();
  const char* names[] = {"titlebar", "status bar", "toolbar", "overview", "stage tools", "canvas", "lane", "inspector"};
  std::printf("%s: of which each view alone:", name);
  for (std::size_t i = 0; i < views.allocations.size(); ++i)
    std::printf(" %s %llu%s", names[i], static_cast<unsigned long long>(views.allocations[i]),
                i + 1 < views.allocations.size() ? "," : "\n");
}

double measure(const char* name, const Scene& scene, double zoom) {
  const mv::ViewState state = zoomed_state(zoom);
  Window window(scene, state);
  ViewsAlone views(scene, state);
  for (int i = 0; i < kWarmup; ++i) {
    window();
    views();
  }
  const bench::AlternatingFrames f = bench::alternate_frames(kRuns, kFrames, 1e6, window, views);
  std::printf("%s: window frame p50 %.3f ms, p95 %.3f ms; views alone p50 %.3f ms, p95 %.3f ms; R %.3f\n", name,
              f.kit_p50, f.kit_p95, f.raw_p50, f.raw_p95, f.ratio);
  std::printf("%s: allocations and frees in steady window frames after the third: %llu over %d frames\n", name,
              static_cast<unsigned long long>(steady_window_allocations(scene, state)), kCountedFrames);
  print_view_allocations(name, scene, state);
  return f.ratio;
}

std::size_t thread_count() {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

}  // namespace

int main() {
  const Scene scene;
  std::printf("merrow_window_bench: threads %zu, %d runs of %d frames a zoom, alternating, %.0f x %.0f, take %.0f s, "
              "%zu notes, %llu selected\n",
              thread_count(), kRuns, kFrames, static_cast<double>(kScreen.width()),
              static_cast<double>(kScreen.height()), scene.contour.duration, scene.contour.notes.size(),
              static_cast<unsigned long long>(kSelected));
  const double fitted = measure("zoom 1", scene, 1.0);
  const double close = measure("zoom 24", scene, 24.0);
  std::printf("threads at the end: %zu\n", thread_count());
  std::printf("window frame / views alone, worst zoom: %.3f\n", std::max(fitted, close));
  return 0;
}
