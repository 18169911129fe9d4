// Whole pitch canvas benchmark, headless, one thread.
//
// A 10-minute sung take (1,300 notes cut from the voice's pitch, 60,000-point source and
// target contours, a guide note under every fourth note, 20 selected notes), the canvas
// filling a 1440 x 900 screen, in three phases: zoom 1 standing still, zoom 24
// panned by a horizontal wheel every frame, and a pitch drag of the 20 selected notes held
// and moved up and down every frame at zoom 24. Each kit frame (input, one pass, shape
// records, tessellation) is timed against a raw ImGui frame that replays the same primitives
// on a draw list, recorded once per phase outside the timing from a capturing context's
// records (bounds, colours, radii, stroke widths, clips, and the points of paths and meshes).
// Kit and raw frames alternate; each phase is 5 runs of 300 frames and the figures are the
// medians over the runs. Per phase it prints the vertices a frame (the recorded frame's, kit
// and raw), the heap the kit's context holds between frames (bytes in use after the last
// frame less after the context was made and ran one empty frame; that start, the same for
// every view, printed apart), split into what the canvas keeps to draw the next frame (kept
// meshes, caches, pools: the figure) and its draw lists' output buffers (the frame handed to
// the renderer, which ImGui keeps at its largest size; the raw reference's beside it), and
// the allocations and frees in steady frames after the third (the allocation guard's count:
// new, delete, malloc and free).
//
// The reference run is the only code here that includes imgui.h.
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "imgui.h"
#include "long_take.hpp"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-pitch-kit/canvas/pitch_canvas.hpp"
#include "bench_clock.hpp"
#include "raw_imgui.hpp"
#include "recorded_shapes.hpp"

namespace {

constexpr int kRuns = 5;
constexpr int kFrames = 300;
constexpr int kUncountedFrames = 3;
constexpr std::size_t kSelected = 20;
constexpr std::size_t kFirstSelected = 640;  // a run of notes near the middle of the take
const ui_core::Rect kScreen{{0, 0}, {1440, 900}};
const ui_core::Rect kCanvasRect{{0, 0}, {1440, 900}};

struct Scene {
  velt_pitch_kit::scene_tests::LongTake take = velt_pitch_kit::scene_tests::long_take();
  std::vector<velt_pitch_kit::GuideNote> guide;
  velt_pitch_kit::Selection selection;
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  double playhead = 0.0;

  Scene() {
    for (std::size_t i = 0; i < take.notes.size(); i += 4) {
      const velt_pitch_kit::NoteBlob& n = take.notes[i];
      guide.push_back({n.start, n.end, std::round(n.pitch), static_cast<std::uint8_t>(i % 3)});
    }
    for (std::size_t i = 0; i < kSelected; ++i) selection.insert(take.notes[kFirstSelected + i].id);
    const velt_pitch_kit::NoteBlob& first = take.notes[kFirstSelected];
    playhead = first.start + 1.0;
  }
  // The selected run's middle, in seconds.
  double selected_middle() const {
    return 0.5 * (take.notes[kFirstSelected].start + take.notes[kFirstSelected + kSelected - 1].end);
  }
};

enum class Phase : std::uint8_t { still, panned, dragged };

// One phase's state: the canvas view kept between frames, and the input every frame gets.
struct PhaseRun {
  Phase phase = Phase::still;
  velt_pitch_kit::CanvasView view = velt_pitch_kit::canvas_view_new();
  ui_core::FrameInput input;
  ui_core::Vec2 grab{};  // the dragged phase: where the pointer pressed
  int frame = 0;
  velt_pitch_kit::CanvasOutput output;  // the canvas's, kept from frame to frame
};

// Steps the input of the next frame in place, so that building it allocates nothing: the
// time moves on; a panned phase's wheel turns back every 200 frames; the dragged phase
// presses on its first frame and then moves the pointer up and down, never releasing.
void next_input(PhaseRun& r) {
  r.input.time += 1.0 / 60.0;
  if (r.frame == 1 && r.phase != Phase::dragged) r.input.events.erase(r.input.events.begin());
  switch (r.phase) {
    case Phase::still: break;
    case Phase::panned: {
      const float sign = (r.frame / 200) % 2 == 0 ? 1.0f : -1.0f;
      std::get<ui_core::WheelEvent>(r.input.events.back()).delta = {sign * 36.0f, 0.0f};
      break;
    }
    case Phase::dragged: {
      if (r.frame == 0) break;  // the press
      if (r.frame == 1) r.input.events.assign(1, ui_core::PointerMovedEvent{r.grab});
      const float swing = 48.0f * std::sin(static_cast<float>(r.frame) * 0.07f) - 12.0f;
      std::get<ui_core::PointerMovedEvent>(r.input.events.back()).position = {
          r.grab.x + 0.25f * swing, r.grab.y + swing};
      break;
    }
  }
  ++r.frame;
}

// The application's part of a frame: the theme, the canvas's region and frame, and the
// canvas's call, into the output the application keeps from frame to frame. With
// `canvas_calls` given, the counter's rise over the call is added to it (inside the frame's
// counted section, which does not nest).
const velt_pitch_kit::CanvasOutput& canvas_frame(ui_core::Context& ctx, const Scene& scene,
                                                 velt_pitch_kit::CanvasView& view,
                                                 velt_pitch_kit::CanvasOutput& out,
                                                 std::uint64_t* canvas_calls = nullptr) {
  velt_kit::install_theme(scene.theme, ctx);
  ui_core::Region canvas(ctx, ui_core::Id::global("canvas"), kCanvasRect);
  velt_pitch_kit::CanvasFrame f =
      canvas_frame_new("merrow-canvas", scene.take.notes, scene.take.total);
  f.contour_a = scene.take.source;
  f.contour_b = scene.take.target;
  f.guide = scene.guide;
  f.selection = &scene.selection;
  f.playhead = scene.playhead;
  f.lane_override = velt_pitch_kit::LaneKind::Gain;
  f.revision = 1;
  const std::uint64_t before = alloc_guard::audio_section_violations();
  pitch_canvas_ui(canvas, f, view, out);
  if (canvas_calls) *canvas_calls += alloc_guard::audio_section_violations() - before;
  return out;
}

// A phase's start: zoom 24 shows the selected run; the dragged phase finds, by hovering, a
// point on one of the selected notes to press on.
PhaseRun phase_run(const Scene& scene, Phase phase) {
  PhaseRun r;
  r.phase = phase;
  r.input.screen = kScreen;
  r.input.events.emplace_back(ui_core::PointerMovedEvent{{700, 420}});
  if (phase == Phase::still) return r;
  r.view.zoom = 24.0;
  r.view.offset = scene.selected_middle() - 0.5 * scene.take.total / 24.0;
  if (phase == Phase::panned) {
    r.input.events.emplace_back(ui_core::WheelEvent{{0, 0}, ui_core::Modifiers{}});
    return r;
  }
  ui_core::Context ctx;
  ui_core::FrameInput in;
  in.screen = kScreen;
  velt_pitch_kit::CanvasView view = r.view;
  velt_pitch_kit::CanvasOutput out;
  for (int i = 0; i < 3; ++i) {
    in.time += 1.0 / 60.0;
    ctx.run_frame(in, [&](ui_core::Context& c) { canvas_frame(c, scene, view, out); });
  }
  const velt_pitch_kit::NoteBlob& target = scene.take.notes[kFirstSelected + kSelected / 2];
  const double mid = 0.5 * (target.start + target.end);
  const float plot_left = 64.0f, plot_right = kCanvasRect.max.x - 24.0f;
  const float x = plot_left + static_cast<float>((mid - out.visible_start) / (out.visible_end - out.visible_start)) *
                                  (plot_right - plot_left);
  for (float y = 30.0f; y < kCanvasRect.max.y - 20.0f; y += 2.0f) {
    for (const float dx : {0.0f, -4.0f, 4.0f}) {
      in.time += 1.0 / 60.0;
      in.events.assign(1, ui_core::PointerMovedEvent{{x + dx, y}});
      ctx.run_frame(in, [&](ui_core::Context& c) { canvas_frame(c, scene, view, out); });
      if (out.hovered_note && scene.selection.contains(*out.hovered_note)) {
        r.grab = {x + dx, y};
        r.input.events.assign(1, ui_core::PointerMovedEvent{r.grab});
        r.input.events.emplace_back(ui_core::PointerButtonEvent{
            r.grab, ui_core::PointerButton::Primary, true, ui_core::Modifiers{}});
        return r;
      }
    }
  }
  std::printf("dragged phase: no selected note found under the pointer\n");
  return r;
}

struct Recording {
  std::vector<bench::RecordedShape> shapes;
  std::vector<bench::RecordedLabel> labels;
  std::size_t vertices = 0;
  bool dragging = false;
};

// Runs `frames` frames of a phase in a capturing context and keeps the last frame's records.
Recording record(const Scene& scene, PhaseRun r, int frames) {
  ui_core::Context ctx(ui_core::ContextOptions{.capture_painted = true});
  ui_core::FrameOutput out;
  for (int i = 0; i < frames; ++i) {
    next_input(r);
    out = ctx.run_frame(r.input,
                        [&](ui_core::Context& c) { canvas_frame(c, scene, r.view, r.output); });
  }
  Recording rec;
  bench::record_frame(out, rec.shapes, rec.labels);
  rec.vertices = out.painted.vertices.size();
  rec.dragging = r.view.drag.has_value();
  return rec;
}

void replay(ImDrawList* dl, const Recording& r) {
  bench::replay_recorded(dl, r.shapes, r.labels, [](ImDrawList* d, const bench::RecordedShape& s) {
    d->AddRectFilled(s.a, s.b, s.colour);  // shadows and images: the canvas paints none
  });
}

// Bytes in use, in the heap and in chunks mapped on their own (large blocks).
std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

struct PhaseResult {
  double ratio = 0.0;
  double kit_p50 = 0.0, kit_p95 = 0.0, raw_p50 = 0.0, raw_p95 = 0.0;
  std::uint64_t canvas_allocations = 0, frame_allocations = 0, raw_allocations = 0;
  std::size_t shapes = 0, labels = 0, kit_vertices = 0, raw_vertices = 0;
  std::size_t start_bytes = 0, kept_bytes = 0, draw_list_bytes = 0, raw_draw_list_bytes = 0;
  ui_core::Context::KeptMeshBytes meshes;
  bool dragging = false;
};

PhaseResult measure(const Scene& scene, PhaseRun r, bench::RawImGui& raw) {
  const Recording rec = record(scene, r, kUncountedFrames + 1);
  PhaseResult res;
  res.shapes = rec.shapes.size();
  res.labels = rec.labels.size();
  res.kit_vertices = rec.vertices;

  const auto raw_frame = [&] {
    raw.within([&] {
      raw.io().AddMousePosEvent(700, 420);
      ImGui::NewFrame();
      replay(ImGui::GetBackgroundDrawList(), rec);
      ImGui::Render();
      res.raw_vertices = static_cast<std::size_t>(ImGui::GetDrawData()->TotalVtxCount);
      const ImDrawList* dl = ImGui::GetBackgroundDrawList();
      res.raw_draw_list_bytes = static_cast<std::size_t>(dl->VtxBuffer.Capacity) * sizeof(ImDrawVert) +
                                static_cast<std::size_t>(dl->IdxBuffer.Capacity) * sizeof(ImDrawIdx) +
                                static_cast<std::size_t>(dl->CmdBuffer.Capacity) * sizeof(ImDrawCmd);
    });
  };
  // The reference's draw list takes this phase's size before the heap is read: its growth is
  // not the kit's.
  for (int i = 0; i < 2; ++i) raw_frame();
  const std::size_t heap_before = heap_in_use();
  std::optional<ui_core::Context> ctx(std::in_place);
  {
    // The context's start, the same for every view: made, and one frame with nothing in it
    // (ImGui's context and font atlas, the glyph atlas, the text system's tables). Printed
    // apart; everything the canvas's frames add after it counts as kept.
    ui_core::FrameInput empty;
    empty.screen = kScreen;
    ctx->recycle(ctx->run_frame(empty, [](ui_core::Context&) {}));
  }
  const std::size_t heap_started = heap_in_use();
  int kit_frames = 0;
  std::uint64_t canvas_calls = 0, frame_calls = 0, raw_calls = 0;
  const auto steady = [&] { return kit_frames > kUncountedFrames; };
  const auto kit = [&] {
    next_input(r);
    ++kit_frames;
    std::uint64_t inner = 0;
    const auto run = [&] {
      ctx->recycle(ctx->run_frame(r.input, [&](ui_core::Context& c) {
        canvas_frame(c, scene, r.view, r.output, steady() ? &inner : nullptr);
      }));
    };
    if (steady()) {
      const std::uint64_t before = alloc_guard::audio_section_violations();
      {
        const alloc_guard::AudioSection section;
        run();
      }
      frame_calls += alloc_guard::audio_section_violations() - before;
    } else {
      run();
    }
    canvas_calls += inner;
  };
  const auto reference = [&] {
    const std::uint64_t before = alloc_guard::audio_section_violations();
    {
      std::optional<alloc_guard::AudioSection> section;
      if (steady()) section.emplace();
      raw_frame();
    }
    if (steady()) raw_calls += alloc_guard::audio_section_violations() - before;
  };

  const bench::AlternatingFrames timed = bench::alternate_frames(kRuns, kFrames, 1e6, kit, reference);
  const std::size_t heap_after = heap_in_use();
  res.draw_list_bytes = ctx->draw_list_bytes();
  res.meshes = ctx->kept_mesh_bytes();
  res.start_bytes = heap_started > heap_before ? heap_started - heap_before : 0;
  res.kept_bytes = heap_after > heap_started ? heap_after - heap_started : 0;
  res.dragging = r.view.drag.has_value();
  ctx.reset();
  res.ratio = timed.ratio;
  res.kit_p50 = timed.kit_p50;
  res.kit_p95 = timed.kit_p95;
  res.raw_p50 = timed.raw_p50;
  res.raw_p95 = timed.raw_p95;
  res.canvas_allocations = canvas_calls;
  res.frame_allocations = frame_calls;
  res.raw_allocations = raw_calls;
  return res;
}

void print(const char* name, const PhaseResult& r) {
  std::printf("%s: canvas / raw R %.2f (canvas p50 %.3f ms p95 %.3f ms, raw p50 %.3f ms p95 %.3f ms; %zu shapes, "
              "%zu texts%s)\n",
              name, r.ratio, r.kit_p50, r.kit_p95, r.raw_p50, r.raw_p95, r.shapes, r.labels,
              r.dragging ? "; the drag held to the end" : "");
  constexpr double kMiB = 1024.0 * 1024.0;
  const std::size_t state = r.kept_bytes > r.draw_list_bytes ? r.kept_bytes - r.draw_list_bytes : 0;
  std::printf("%s: vertices a frame: canvas %zu, raw %zu; bytes kept between frames by the canvas: %zu (%.2f MiB); "
              "its draw lists' output %.2f MiB (raw reference's %.2f MiB); the kit's context in all %.2f MiB, at "
              "start %.2f MiB\n",
              name, r.kit_vertices, r.raw_vertices, state, static_cast<double>(state) / kMiB,
              static_cast<double>(r.draw_list_bytes) / kMiB, static_cast<double>(r.raw_draw_list_bytes) / kMiB,
              static_cast<double>(r.kept_bytes) / kMiB, static_cast<double>(r.start_bytes) / kMiB);
  const ui_core::Context::KeptMeshBytes& m = r.meshes;
  std::printf(
      "%s: kept meshes: %zu of %zu vertices and %zu indices, %.2f bytes a vertex, %.2f bytes an index, "
      "storage %.2f MiB\n",
      name, m.meshes, m.vertices, m.indices,
      m.vertices ? static_cast<double>(m.vertex_bytes) / static_cast<double>(m.vertices) : 0.0,
      m.indices ? static_cast<double>(m.index_bytes) / static_cast<double>(m.indices) : 0.0,
      static_cast<double>(m.storage) / kMiB);
  const double steady = static_cast<double>(kRuns * kFrames - kUncountedFrames);
  std::printf("%s: allocations and frees in steady frames (after frame %d): canvas calls %llu (%.1f a frame), "
              "whole kit frame %llu (%.1f a frame), raw frame %llu\n",
              name, kUncountedFrames, static_cast<unsigned long long>(r.canvas_allocations),
              static_cast<double>(r.canvas_allocations) / steady, static_cast<unsigned long long>(r.frame_allocations),
              static_cast<double>(r.frame_allocations) / steady, static_cast<unsigned long long>(r.raw_allocations));
}

}  // namespace

int main() {
  std::printf("canvas_frame_bench: threads 1 (the calling thread; no pool), %d runs of %d frames a phase, wall time, "
              "allocations and frees counted %s\n",
              kRuns, kFrames, alloc_guard::wraps_malloc() ? "in new and malloc" : "in new only");
  const Scene scene;
  std::printf("take %.0f s, %zu notes, contours of %zu and %zu points, %zu guide notes, %zu selected, screen %.0f x "
              "%.0f\n",
              scene.take.total, scene.take.notes.size(), scene.take.source.size(), scene.take.target.size(),
              scene.guide.size(), scene.selection.size(), kScreen.width(), kScreen.height());

  std::optional<bench::RawImGui> raw(std::in_place, ImVec2{kScreen.width(), kScreen.height()});
  const PhaseResult still = measure(scene, phase_run(scene, Phase::still), *raw);
  print("zoom 1, still", still);
  const PhaseResult pan = measure(scene, phase_run(scene, Phase::panned), *raw);
  print("zoom 24, panned", pan);
  const PhaseResult drag = measure(scene, phase_run(scene, Phase::dragged), *raw);
  print("zoom 24, pitch drag of the selected notes", drag);
  raw.reset();

  std::printf("canvas frame / raw imgui primitives, worst phase: %.2f\n", std::max({still.ratio, pan.ratio, drag.ratio}));
  return 0;
}
