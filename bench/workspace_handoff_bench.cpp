// Workspace hand-off benchmark, headless, one thread.
//
// What the workspace adds around the pitch canvas each frame: copying the clip's contour into
// the canvas's lists (1,300 note blobs with their envelopes, the two 60,000-point pitch
// curves over the span a frame can draw, four harmony voices as coloured curves, guide
// notes), the scale mask, the catalogue labels
// of the canvas and the lane, the lane plot's inputs, and routing the records of both. It is
// timed against the canvas frame it feeds (pitch_canvas_ui and lane_plot_ui on a 1440 x 900
// screen, with the context's own pass and tessellation), both inside the same frames, so the
// two figures share the machine's state. Views: zoom 1 standing still and zoom 24 panned by
// a horizontal wheel every frame; 5 runs of 300 frames each, medians per run, then the
// median over the runs. Allocations and frees in the workspace's own work are counted after
// the third frame of each view.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "bench_clock.hpp"
#include "ten_minute_take.hpp"
#include "merrow-views/workspace/canvas_handoff.hpp"
#include "merrow-views/workspace/page.hpp"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-pitch-kit/canvas/lane_plot.hpp"
#include "velt-pitch-kit/canvas/pitch_canvas.hpp"
#include "velt-pitch-kit/view/canvas_view.hpp"

namespace {

namespace me = merrow_engine;
namespace mv = merrow_views;
namespace vpk = velt_pitch_kit;

constexpr int kRuns = 5;
constexpr int kFrames = 300;
constexpr int kUncountedFrames = 3;
constexpr double kTake = bench::kTakeSeconds;
const ui_core::Rect kScreen{{0, 0}, {1440, 900}};
const ui_core::Rect kCanvasRect{{0, 0}, {1440, 740}};
const ui_core::Rect kLaneRect{{0, 740}, {1440, 900}};

struct ViewRun {
  mv::ViewState state = merrow::workspace_defaults();
  ui_core::FrameInput input;
  float pan_step = 0.0f;
  int frame = 0;
};

ViewRun still_view() {
  ViewRun v;
  v.state.canvas.auto_fitted = true;
  v.input.screen = kScreen;
  v.input.events.emplace_back(ui_core::PointerMovedEvent{{700, 420}});
  return v;
}

ViewRun panned_view() {
  ViewRun v = still_view();
  v.state.canvas.zoom = 24.0;
  v.state.canvas.offset = 240.0;
  v.pan_step = 36.0f;
  v.input.events.emplace_back(ui_core::WheelEvent{{0, 0}, ui_core::Modifiers{}});
  return v;
}

void next_input(ViewRun& v) {
  v.input.time += 1.0 / 60.0;
  if (v.frame == 1) v.input.events.erase(v.input.events.begin());
  if (v.pan_step != 0.0f) {
    const float sign = (v.frame / 200) % 2 == 0 ? 1.0f : -1.0f;
    std::get<ui_core::WheelEvent>(v.input.events.back()).delta = {sign * v.pan_step, 0.0f};
  }
  ++v.frame;
}

struct Scene {
  me::ContourRender contour = bench::ten_minute_contour();
  std::shared_ptr<me::Project> project = std::make_shared<me::Project>();
  mv::ViewContext view;
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  Scene() {
    harmony_core::TargetRules rules;
    rules.scale = harmony_core::Scale::of(harmony_core::PitchClass::A, harmony_core::ScaleKind::Minor);
    project->tuning.rules = rules;
    view.project.project = project;
    view.contour = &contour;
    view.status = merrow::AppStatus::Ready;
    view.playhead = 123.4;
  }
};

// The workspace's own part, timed and (when counting) inside a counted section.
template <class Fn>
double own_part(bool counting, std::uint64_t& allocations, Fn&& body) {
  const std::uint64_t before = alloc_guard::audio_section_violations();
  const double a = bench::thread_cpu_ns();
  if (counting) {
    const alloc_guard::AudioSection section;
    body();
  } else {
    body();
  }
  const double b = bench::thread_cpu_ns();
  if (counting) allocations += alloc_guard::audio_section_violations() - before;
  return b - a;
}

struct Figures {
  double own_ns = 0.0;
  double canvas_ns = 0.0;
  std::uint64_t allocations = 0;
};

// One run of a view: per frame, the workspace's own work and the rest of the frame (the
// canvas and lane calls, the context's pass and tessellation); medians over the frames.
Figures run_view(const Scene& scene, ViewRun v, mv::CanvasInputs& inputs) {
  ui_core::Context ctx;
  std::vector<double> own, canvas;
  std::uint64_t allocations = 0;
  mv::Actions actions;
  actions.reserve(16);
  for (int i = 0; i < kFrames; ++i) {
    next_input(v);
    const bool counting = i >= kUncountedFrames;
    double own_ns = 0.0;
    const double start = bench::thread_cpu_ns();
    ui_core::FrameOutput out = ctx.run_frame(v.input, [&](ui_core::Context& c) {
      velt_kit::install_theme(scene.theme, c);
      mv::ViewState& state = v.state;
      const mv::ViewContext& view = scene.view;
      vpk::CanvasFrame frame;
      vpk::LanePlot plot;
      own_ns += own_part(counting, allocations, [&] {
        mv::fill_canvas_notes(inputs, view.contour);
        const mv::CurveSpan span = mv::canvas_curve_span(state.canvas, inputs.notes, view.contour->duration);
        mv::fill_canvas_curves(inputs, view.contour, scene.theme.dark, span.from, span.to);
        const vpk::ScaleMask scale = mv::scale_pitch_class_mask(*view.project.project);
        state.canvas.show_guide = state.references_shown;
        frame = vpk::canvas_frame_new("merrow-canvas", inputs.notes, view.contour->duration);
        frame.contour_a = inputs.contour_a;
        frame.contour_b = inputs.contour_b;
        frame.curves = inputs.curves;
        frame.guide = inputs.guide;
        frame.markers = inputs.markers;
        frame.selection = &state.selection;
        frame.scale_mask = scale;
        frame = vpk::canvas_frame_playhead(std::move(frame), view.playhead);
        frame.labels = mv::canvas_labels(view.language);
        frame.snap_override = state.scale_snap;
        frame.lane_override = state.active_lane;
        const vpk::VisibleWindow window = vpk::visible_window(state.canvas, view.contour->duration);
        plot.id = ui_core::Id::global("merrow-expression-lane");
        plot.notes = inputs.notes;
        plot.window_start = window.start;
        plot.window_length = window.duration;
        plot.selection = &state.selection;
        plot.active_lane = state.active_lane;
        plot.lane_names = mv::lane_labels(view.language);
        plot = vpk::lane_plot_playhead(std::move(plot), view.playhead);
      });
      ui_core::Region canvas_region(c, ui_core::Id::global("canvas"), kCanvasRect);
      vpk::CanvasOutput canvas_out = vpk::pitch_canvas_ui(canvas_region, frame, state.canvas);
      ui_core::Region lane_region(c, ui_core::Id::global("lane"), kLaneRect);
      std::vector<vpk::LanePlotEvent> events = vpk::lane_plot_ui(lane_region, plot);
      own_ns += own_part(counting, allocations, [&] {
        state.hovered_note = canvas_out.hovered_note;
        mv::route_canvas_edits(canvas_out.edits, state, actions);
        mv::route_lane_events(events, state, actions);
        actions.clear();
      });
    });
    const double whole = bench::thread_cpu_ns() - start;
    ctx.recycle(std::move(out));
    own.push_back(own_ns);
    canvas.push_back(whole - own_ns);
  }
  std::sort(own.begin(), own.end());
  std::sort(canvas.begin(), canvas.end());
  return {own[own.size() / 2], canvas[canvas.size() / 2], allocations};
}

struct ViewResult {
  double ratio = 0.0;
};

ViewResult measure(const char* name, const Scene& scene, ViewRun (*make)()) {
  mv::CanvasInputs inputs;
  std::vector<double> own, canvas, ratios;
  std::uint64_t allocations = 0;
  for (int r = 0; r < kRuns; ++r) {
    const Figures f = run_view(scene, make(), inputs);
    own.push_back(f.own_ns);
    canvas.push_back(f.canvas_ns);
    ratios.push_back(f.own_ns / std::max(f.canvas_ns, 1.0));
    allocations += f.allocations;
  }
  std::sort(own.begin(), own.end());
  std::sort(canvas.begin(), canvas.end());
  std::sort(ratios.begin(), ratios.end());
  const double ratio = ratios[ratios.size() / 2];
  std::printf("%s: workspace hand-off %.1f us, canvas frame %.1f us (CPU, median of run medians); R %.3f\n", name,
              own[own.size() / 2] * 1e-3, canvas[canvas.size() / 2] * 1e-3, ratio);
  std::printf("%s: allocations and frees in the workspace's own work after frame %d: %llu over %d runs\n", name,
              kUncountedFrames, static_cast<unsigned long long>(allocations), kRuns);
  return {ratio};
}

}  // namespace

int main() {
  const Scene scene;
  std::printf("workspace_handoff_bench: threads 1, %d runs of %d frames a view, take %.0f s, %zu notes, "
              "%zu-point contours, %zu voices, screen %.0f x %.0f\n",
              kRuns, kFrames, kTake, scene.contour.notes.size(), scene.contour.source_curve.size(),
              scene.contour.voices.size(), static_cast<double>(kScreen.width()), static_cast<double>(kScreen.height()));
  const ViewResult still = measure("zoom 1, still", scene, still_view);
  const ViewResult pan = measure("zoom 24, panning", scene, panned_view);
  std::printf("workspace hand-off / canvas frame, worst zoom: %.3f\n", std::max(still.ratio, pan.ratio));
  return 0;
}
