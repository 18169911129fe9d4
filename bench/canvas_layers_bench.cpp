// Pitch canvas benchmark, headless, one thread.
//
// A 10-minute take's frame on a 1440 x 900 screen: the canvas (grid, a spectral backdrop of
// 180 columns of 256 bins, time ruler, key column, scroll bars) over the lane plot, in two
// views: zoom 1 standing still, and zoom 24 panned by a horizontal wheel every frame. Each
// kit frame (input, one pass, shape records, tessellation) is timed against a raw ImGui
// frame that replays the same primitives on a draw list. The primitives are recorded once
// per view, outside the timing, from a capturing context's shape and text records (kind,
// bounds, colour, corner radii, stroke width and clip; the canvas's lines are level or
// upright, so their bounds give their ends; paths and meshes keep their points).
// Kit and raw frames alternate; each view is 5 runs of 300 frames, and the figures are the
// medians over the runs. Allocations and frees (new, delete, malloc and free, as the
// allocation guard counts them) are counted in the frames after the third of each view: in the canvas's own calls (pitch_canvas_ui and
// lane_plot_ui), which must make none, and in the whole kit frame beside it.
//
// The reference run is the only code here that includes imgui.h.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "imgui.h"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-pitch-kit/canvas/lane_plot.hpp"
#include "velt-pitch-kit/canvas/pitch_canvas.hpp"
#include "bench_clock.hpp"
#include "raw_imgui.hpp"
#include "recorded_shapes.hpp"

namespace {

constexpr int kRuns = 5;
constexpr int kFrames = 300;
constexpr int kUncountedFrames = 3;
constexpr double kTake = 600.0;
constexpr std::uint64_t kSpectrumFrames = 18000;  // 30 a second: 100 a column at 180 columns
constexpr std::uint64_t kBins = 256;
const ui_core::Rect kScreen{{0, 0}, {1440, 900}};
const ui_core::Rect kCanvasRect{{0, 0}, {1440, 740}};
const ui_core::Rect kLaneRect{{0, 740}, {1440, 900}};

// A sung line: notes of 0.3 to 0.6 s with short gaps, wandering around an octave.
std::vector<velt_pitch_kit::NoteBlob> take_notes() {
  std::vector<velt_pitch_kit::NoteBlob> notes;
  double t = 0.2;
  for (velt_pitch_kit::BlobKey id = 1; t < kTake - 1.0; ++id) {
    velt_pitch_kit::NoteBlob n;
    n.id = id;
    n.start = t;
    n.end = t + 0.3 + 0.05 * static_cast<double>(id % 7);
    n.pitch = 57.0f + static_cast<float>((id * 5) % 13) + 0.1f * static_cast<float>(id % 3);
    n.detected_pitch = n.pitch;
    n.gain = static_cast<float>(static_cast<int>(id % 9) - 4);
    notes.push_back(n);
    t = n.end + 0.08;
  }
  return notes;
}

// Harmonics of a voice near the notes' pitches, fading with the harmonic number, and a weak
// noise floor below the drawing threshold.
std::vector<float> take_spectrum(float lowest_hz, float highest_hz) {
  std::vector<float> m(kSpectrumFrames * kBins);
  const float bin_hz = (highest_hz - lowest_hz) / static_cast<float>(kBins - 1);
  for (std::uint64_t f = 0; f < kSpectrumFrames; ++f) {
    const float pitch = 57.0f + static_cast<float>((f / 15) % 13);
    const float f0 = 440.0f * std::exp2((pitch - 69.0f) / 12.0f);
    float* frame = m.data() + f * kBins;
    for (std::uint64_t b = 0; b < kBins; ++b) frame[b] = 0.05f * static_cast<float>((f + b) % 3);
    for (int h = 1; h <= 12; ++h) {
      const float bin = (f0 * static_cast<float>(h) - lowest_hz) / bin_hz;
      if (bin < 0.0f || bin >= static_cast<float>(kBins - 1)) break;
      const auto i = static_cast<std::uint64_t>(std::lround(bin));
      frame[i] = 1.0f / (1.0f + 0.25f * static_cast<float>(h - 1));
      if (i + 1 < kBins) frame[i + 1] = 0.5f * frame[i];
      if (i > 0) frame[i - 1] = 0.5f * frame[i];
    }
  }
  return m;
}

struct Scene {
  std::vector<velt_pitch_kit::NoteBlob> notes = take_notes();
  std::vector<float> magnitudes = take_spectrum(20.0f, 4000.0f);
  velt_pitch_kit::CanvasSpectrum spectrum{magnitudes, 0.0,   kTake,  kSpectrumFrames,
                                          kBins,      20.0f, 4000.0f};
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  double playhead = 123.4;
};

// One view's state: the canvas view kept between frames, and the input every frame gets.
struct ViewRun {
  velt_pitch_kit::CanvasView view = velt_pitch_kit::canvas_view_new();
  ui_core::FrameInput input;
  float pan_step = 0.0f;  // wheel points a frame; 0: still
  int frame = 0;
};

ViewRun still_view() {
  ViewRun v;
  v.input.screen = kScreen;
  v.input.events.emplace_back(ui_core::PointerMovedEvent{{700, 420}});
  return v;
}

ViewRun panned_view() {
  ViewRun v = still_view();
  v.view.zoom = 24.0;
  v.view.offset = 240.0;
  v.pan_step = 36.0f;
  v.input.events.emplace_back(ui_core::WheelEvent{{0, 0}, ui_core::Modifiers{}});
  return v;
}

// Steps the input of the next frame in place, so that building it allocates nothing: the
// time moves on, the pointer stays where the first frame put it, and a panned view's wheel
// turns back every 200 frames so it stays inside the take.
void next_input(ViewRun& v) {
  v.input.time += 1.0 / 60.0;
  if (v.frame == 1) v.input.events.erase(v.input.events.begin());
  if (v.pan_step != 0.0f) {
    const float sign = (v.frame / 200) % 2 == 0 ? 1.0f : -1.0f;
    std::get<ui_core::WheelEvent>(v.input.events.back()).delta = {sign * v.pan_step, 0.0f};
  }
  ++v.frame;
}

// Allocations and frees seen while `body` runs, added to `calls` when counting.
template <class Fn>
void counted(bool counting, std::uint64_t& calls, Fn&& body) {
  if (!counting) {
    body();
    return;
  }
  const std::uint64_t before = alloc_guard::audio_section_violations();
  {
    const alloc_guard::AudioSection section;
    body();
  }
  calls += alloc_guard::audio_section_violations() - before;
}

// The application's part of a frame: the theme, the two regions and frames, and the
// canvas's calls. With `canvas_calls` given, the frame runs inside a counted section (which
// does not nest), and the counter's rise over the canvas's calls is added to it.
void canvas_frame(ui_core::Context& ctx, const Scene& scene, velt_pitch_kit::CanvasView& view,
                  std::uint64_t* canvas_calls = nullptr) {
  velt_kit::install_theme(scene.theme, ctx);
  ui_core::Region canvas(ctx, ui_core::Id::global("canvas"), kCanvasRect);
  velt_pitch_kit::CanvasFrame f = canvas_frame_new("merrow-canvas", scene.notes, kTake);
  f.grid_extra = &scene.spectrum;
  f.playhead = scene.playhead;
  f.lane_override = velt_pitch_kit::LaneKind::Gain;
  f.revision = 1;
  ui_core::Region lanes(ctx, ui_core::Id::global("lanes"), kLaneRect);
  velt_pitch_kit::LanePlot plot;
  plot.notes = scene.notes;
  plot.playhead = scene.playhead;
  plot.id = ui_core::Id::global("merrow-lanes");
  plot.active_lane = velt_pitch_kit::LaneKind::Gain;
  const std::uint64_t before = alloc_guard::audio_section_violations();
  const velt_pitch_kit::CanvasOutput out = pitch_canvas_ui(canvas, f, view);
  plot.window_start = out.visible_start;
  plot.window_length = out.visible_end - out.visible_start;
  velt_pitch_kit::lane_plot_ui(lanes, plot);
  if (canvas_calls) *canvas_calls += alloc_guard::audio_section_violations() - before;
}

struct Recording {
  std::vector<bench::RecordedShape> shapes;
  std::vector<bench::RecordedLabel> labels;
};

// Runs `frames` frames of a view in a capturing context and keeps the last frame's records.
Recording record(const Scene& scene, ViewRun v, int frames) {
  ui_core::Context ctx(ui_core::ContextOptions{.capture_painted = true});
  ui_core::FrameOutput out;
  for (int i = 0; i < frames; ++i) {
    next_input(v);
    out = ctx.run_frame(v.input, [&](ui_core::Context& c) { canvas_frame(c, scene, v.view); });
  }
  Recording r;
  bench::record_frame(out, r.shapes, r.labels);
  return r;
}

void replay(ImDrawList* dl, const Recording& r) {
  bench::replay_recorded(dl, r.shapes, r.labels, [](ImDrawList* d, const bench::RecordedShape& s) {
    d->AddRectFilled(s.a, s.b, s.colour);  // shadows and images: the canvas paints none
  });
}

struct ViewResult {
  double ratio = 0.0;
  double kit_p50 = 0.0, kit_p95 = 0.0, raw_p50 = 0.0, raw_p95 = 0.0;
  std::uint64_t canvas_allocations = 0;
  std::uint64_t frame_allocations = 0;
  std::uint64_t raw_allocations = 0;
  std::size_t shapes = 0, labels = 0;
};

ViewResult measure(const Scene& scene, ViewRun v, bench::RawImGui& raw) {
  const Recording rec = record(scene, v, kUncountedFrames + 1);
  ViewResult res;
  res.shapes = rec.shapes.size();
  res.labels = rec.labels.size();

  ui_core::Context ctx;
  int kit_frames = 0;
  std::uint64_t canvas_calls = 0, frame_calls = 0, raw_calls = 0;
  const auto steady = [&] { return kit_frames > kUncountedFrames; };
  const auto kit = [&] {
    next_input(v);
    ++kit_frames;
    std::uint64_t inner = 0;
    counted(steady(), frame_calls, [&] {
      // The canvas's own count is taken inside the frame's section, so the frame's holds it too.
      ctx.recycle(ctx.run_frame(v.input, [&](ui_core::Context& c) {
        canvas_frame(c, scene, v.view, steady() ? &inner : nullptr);
      }));
    });
    canvas_calls += inner;
  };
  const auto reference = [&] {
    counted(steady(), raw_calls, [&] {
      raw.within([&] {
        raw.io().AddMousePosEvent(700, 420);
        ImGui::NewFrame();
        replay(ImGui::GetBackgroundDrawList(), rec);
        ImGui::Render();
      });
    });
  };

  const bench::AlternatingFrames timed = bench::alternate_frames(kRuns, kFrames, 1e3, kit, reference);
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

void print(const char* name, const ViewResult& r) {
  std::printf("%s: canvas / raw R %.2f (canvas p50 %.1f us p95 %.1f us, raw p50 %.1f us p95 %.1f us; "
              "%zu shapes, %zu texts)\n",
              name, r.ratio, r.kit_p50, r.kit_p95, r.raw_p50, r.raw_p95, r.shapes, r.labels);
  const double steady = static_cast<double>(kRuns * kFrames - kUncountedFrames);
  std::printf("%s: allocations and frees in steady frames (after frame %d): canvas calls %llu (%.1f a frame), "
              "whole kit frame %llu (%.1f a frame), raw frame %llu\n",
              name, kUncountedFrames, static_cast<unsigned long long>(r.canvas_allocations),
              static_cast<double>(r.canvas_allocations) / steady, static_cast<unsigned long long>(r.frame_allocations),
              static_cast<double>(r.frame_allocations) / steady, static_cast<unsigned long long>(r.raw_allocations));
}

}  // namespace

int main() {
  std::printf("canvas_layers_bench: threads 1 (the calling thread; no pool), %d runs of %d frames a view, "
              "wall time, allocations and frees counted %s\n",
              kRuns, kFrames, alloc_guard::wraps_malloc() ? "in new and malloc" : "in new only");
  const Scene scene;
  std::printf("take %.0f s, %zu notes, backdrop %llu frames x %llu bins, screen %.0f x %.0f\n", kTake,
              scene.notes.size(), static_cast<unsigned long long>(kSpectrumFrames),
              static_cast<unsigned long long>(kBins), kScreen.width(), kScreen.height());

  std::optional<bench::RawImGui> raw(std::in_place, ImVec2{kScreen.width(), kScreen.height()});
  const ViewResult still = measure(scene, still_view(), *raw);
  print("zoom 1, still", still);
  const ViewResult pan = measure(scene, panned_view(), *raw);
  print("zoom 24, panned", pan);
  raw.reset();

  // The floor under both views: a frame that paints nothing, on each side.
  {
    ui_core::Context ctx;
    ui_core::FrameInput in;
    in.screen = kScreen;
    bench::RawImGui empty_raw(ImVec2{kScreen.width(), kScreen.height()});
    const auto [kit, ref] = bench::alternate(
        [&] {
          in.time += 1.0 / 60.0;
          ctx.run_frame(in, [&](ui_core::Context& c) { velt_kit::install_theme(scene.theme, c); });
        },
        [&] { empty_raw.frame([] {}); }, 30, kFrames);
    std::printf("empty frame (the floor under both views): kit %.1f us, raw %.1f us (median)\n", kit.median_wall * 1e6,
                ref.median_wall * 1e6);
  }

  std::printf("canvas layers / raw imgui primitives, worst view: %.2f\n", std::max(still.ratio, pan.ratio));
  return 0;
}
