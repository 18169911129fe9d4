// Plug-in editor benchmark, headless, in one process.
//
// Screens: all 21 module screens animated in one frame (240 x 84 each, live meters), through
// a ui-core context (the whole frame: passes, shape records, tessellation through ImGui),
// against raw ImGui drawing the same screens: the same drawings computed afresh each frame
// on a canvas that writes their shapes straight into a draw list (ImDrawList calls, and
// PrimReserve / PrimWriteVtx for the meshes). Frames of the two runs alternate, caches warm;
// R is the ratio of the medians. A second figure replays one captured frame's shapes, what
// ImGui alone spends on them. The screens' allocations in animated frames are counted too.
//
// The whole editor, headless in the same process: with the rack animating (live meters), the
// pixels the renderer rasterises again per frame; then the editor loop itself at 60 Hz at
// 1180 x 760 and at scale 2, its threads' CPU, and the whole frame's allocations.
//
// Each part appends its lines; main prints them in order, the whole editor's lines after the
// screens'.
//
// The reference run is the only code here that includes imgui.h.
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <optional>
#include <span>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "bench_clock.hpp"
#include "host_doubles.hpp"
#include "imgui.h"
#include "raster-kit/raster_renderer.hpp"
#include "raw_imgui.hpp"
#include "raw_screen_canvas.hpp"
#include "recorded_shapes.hpp"
#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/editor/editor_app.hpp"
#include "tessarynth/editor/editor_loop.hpp"
#include "tessarynth/editor/editor_module.hpp"
#include "tessarynth/editor/views/panels/palette.hpp"
#include "tessarynth/editor/views/screens/screen_frame.hpp"
#include "tessarynth/editor/views/shell/editor_shell.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/child/frame_glue.hpp"
#include "velt-kit/theme/theme.hpp"

namespace {

namespace ty = tessarynth;
namespace te = tessarynth_engine;

template <class... Values>
void add_line(std::vector<std::string>& lines, const char* format, Values... values) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, values...);
  lines.emplace_back(buffer);
}

constexpr float kScreenW = 240.0f, kScreenH = 84.0f;
const ui_core::Rect kWindow{{0, 0}, {3 * (kScreenW + 8.0f) + 8.0f, 7 * (kScreenH + 8.0f) + 8.0f}};

// 21 enabled modules at their defaults, with live meters and a resonance analysis block.
struct ScreenRack {
  std::array<te::ModuleValues, te::kModuleCount> values{};
  std::array<ui_core::Color, te::kModuleCount> colours{};
  std::array<float, 8> analysis{1200.0f, 4.0f, 2400.0f, 7.5f, 3900.0f, 3.0f, 6100.0f, 1.5f};
  ScreenRack() {
    for (std::size_t k = 0; k < te::kModuleCount; ++k) {
      const te::ModuleDescriptor& d = te::module_descriptor(te::kind_at(k));
      values[k] = te::module_default_values(d);
      values[k].enabled = true;
      colours[k] = ty::parse_module_colour(d.colour);
    }
  }
  void draw(ui_core::Context& ctx, const velt_kit::Theme& theme) const {
    velt_kit::install_theme(theme, ctx);
    const ty::ModuleScreenMeter meter{.input_db = -14.0f, .gain_reduction_db = 5.0f, .analysis = analysis};
    for (std::uint8_t k = 0; k < te::kModuleCount; ++k) {
      ui_core::Region cell(ctx, ui_core::Id::global("bench-screen").child(k), cell_rect(k));
      (void)ty::show_module_screen(cell, k, values[k], colours[k], meter, true, kScreenH, false);
    }
  }
  // The same screens at the phase φ on a canvas.
  void draw_on(ty::ScreenCanvas& canvas, ui_core::Context& ctx, float phi) const {
    const ty::ModuleScreenMeter meter{.input_db = -14.0f, .gain_reduction_db = 5.0f, .analysis = analysis};
    for (std::uint8_t k = 0; k < te::kModuleCount; ++k)
      ty::paint_module_screen_on(canvas, ctx, cell_rect(k), k, values[k], colours[k], meter, phi, true);
  }
  static ui_core::Rect cell_rect(std::uint8_t k) {
    const ui_core::Vec2 at{8.0f + static_cast<float>(k % 3) * (kScreenW + 8.0f),
                           8.0f + static_cast<float>(k / 3) * (kScreenH + 8.0f)};
    return ui_core::Rect::from_min_size(at, {kScreenW, kScreenH});
  }
};

ui_core::FrameInput input_at(double& t) {
  ui_core::FrameInput in;
  in.time = (t += 1.0 / 60.0);
  in.screen = kWindow;
  return in;
}

void screens_line(std::vector<std::string>& lines) {
  const ScreenRack rack;
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  theme.reduced_motion = false;

  // The reference's shapes: one animated frame captured.
  std::vector<bench::RecordedShape> shapes;
  std::vector<bench::RecordedLabel> labels;
  {
    ui_core::Context capture(ui_core::ContextOptions{.capture_painted = true});
    double t = 1.0;
    ui_core::FrameOutput out;
    for (int i = 0; i < 3; ++i)
      out = capture.run_frame(input_at(t), [&](ui_core::Context& c) { rack.draw(c, theme); });
    bench::record_frame(out, shapes, labels);
  }
  std::size_t vertices = 0;
  for (const bench::RecordedShape& s : shapes) vertices += s.colours.size();

  ui_core::Context ctx;
  double t = 1.0;
  ui_core::FrameOutput out;
  const auto ours = [&] {
    ctx.recycle(std::move(out));
    out = ctx.run_frame(input_at(t), [&](ui_core::Context& c) { rack.draw(c, theme); });
  };
  bench::RawImGui raw(ImVec2{kWindow.width(), kWindow.height()});
  ui_core::Context idle;  // lends the canvas drawing its clip painters and language
  bench::RawScreenCanvas canvas;
  double raw_t = 1.0;
  const auto reference = [&] {
    raw.frame([&] {
      raw_t += 1.0 / 60.0;
      const double phi = raw_t / 10.0 - std::floor(raw_t / 10.0);
      canvas.begin(ImGui::GetBackgroundDrawList());
      rack.draw_on(canvas, idle, static_cast<float>(phi));
      canvas.end();
    });
  };
  const auto replay = [&] {
    raw.frame([&] { bench::replay_recorded(ImGui::GetBackgroundDrawList(), shapes, labels, [](ImDrawList*, const auto&) {}); });
  };
  for (int i = 0; i < 60; ++i) {
    ours();
    reference();
  }
  const bench::AlternatingFrames f = bench::alternate_frames(15, 200, 1e3, ours, reference);
  add_line(lines, "screens vs raw draw list: R %.3f (21 screens animated: ours p50 %.1f us p95 %.1f us, raw p50 %.1f us "
                  "p95 %.1f us; %zu shapes, %zu mesh vertices)",
           f.ratio, f.kit_p50, f.kit_p95, f.raw_p50, f.raw_p95, shapes.size(), vertices);
  const bench::AlternatingFrames g = bench::alternate_frames(15, 200, 1e3, ours, replay);
  add_line(lines, "  against replaying one captured frame's shapes (no drawing computed): R %.3f (replay p50 %.1f us)",
           g.ratio, g.raw_p50);

  // Allocations of the screens' drawing in animated frames (the frame's own bookkeeping apart).
  std::uint64_t allocations = 0;
  for (int i = 0; i < 120; ++i) {
    ctx.recycle(std::move(out));
    out = ctx.run_frame(input_at(t), [&](ui_core::Context& c) {
      const std::uint64_t before = alloc_guard::audio_section_violations();
      {
        const alloc_guard::AudioSection section;
        rack.draw(c, theme);
      }
      allocations += alloc_guard::audio_section_violations() - before;
    });
  }
  add_line(lines, "  screen painters' allocations in 120 animated frames: %llu",
           static_cast<unsigned long long>(allocations));
}

// ---- The whole editor ----------------------------------------------------------------

constexpr std::uint32_t kEditorW = tessarynth::kDefaultViewWidth, kEditorH = tessarynth::kDefaultViewHeight;

// Module meters as an audio thread publishes them after each block: levels that move and a
// frame count that grows, so the editor's snapshot is live and the screens animate.
struct MeterFeed {
  std::shared_ptr<tessarynth::ParameterStore> store;
  tessarynth::InstanceEngine engine;
  std::uint64_t blocks = 0;
  explicit MeterFeed(std::shared_ptr<tessarynth::ParameterStore> s) : store(std::move(s)) {
    engine.chain.meters = std::make_shared<te::MeterReadouts>();
  }
  void publish() {
    te::MeterReadouts& m = *engine.chain.meters;
    const float swing = std::sin(0.37f * static_cast<float>(blocks++));
    m.input_db = -18.0f + 6.0f * swing;
    m.output_db = -20.0f + 6.0f * swing;
    m.peak_db = -9.0f + 3.0f * swing;
    m.reduction_db = 3.0f + 2.0f * swing;
    for (std::size_t k = 0; k < m.modules.size(); ++k) {
      m.modules[k].input_db = -24.0f + 10.0f * swing + static_cast<float>(k % 5);
      m.modules[k].reduction_db = 4.0f + 3.0f * swing;
    }
    m.frames_total += 256;
    store->publish_meters(engine);
  }
};

// The rack animating, frames run here one after another as the editor loop runs them
// (toolkit frame with the module's view tree, glue, render in a capped arena); the renderer's
// counters give the pixels rasterised again per frame.
void rack_pixels_line(std::vector<std::string>& lines) {
  host_doubles::Plugin plugin;
  tessarynth::PluginInstance* inst = tessarynth::instance_of(plugin.component);
  const auto bridge = std::make_shared<tessarynth::HostBridge>(inst->store, inst->host_link);
  const tessarynth::EditorStateConstructor make_state = tessarynth::editor_state_constructor();
  if (make_state == nullptr) {
    add_line(lines, "rack animating: the module did not initialise");
    return;
  }
  tessarynth::EditorApp app(bridge, make_state(), tessarynth::show_editor);
  MeterFeed feed(inst->store);
  ui_core::Context ctx(
      ui_core::ContextOptions{.capture_painted = true});  // the shapes show where the screens are
  raster_kit::RasterRenderer renderer = raster_kit::renderer_prepare(false);
  velt_kit::FrameGlue glue;
  std::vector<std::uint32_t> pixels(std::size_t{kEditorW} * kEditorH);
  raster_kit::WorkerPool pool(static_cast<std::size_t>(tessarynth::editor_render_concurrency() - 1), "tessarynth-tile");
  renderer.pool = &pool;
  ui_core::FrameInput input;
  input.screen =
      ui_core::Rect{{0, 0}, {static_cast<float>(kEditorW), static_cast<float>(kEditorH)}};
  ui_core::FrameOutput out;
  constexpr int kWarm = 60, kCounted = 300;
  double rasterised = 0, composited = 0, composited_tiles = 0, changed = 0, screens = 0;
  for (int f = 0; f < kWarm + kCounted; ++f) {
    feed.publish();
    app.before_frame(ctx);
    input.time = 1.0 + f / 60.0;
    ctx.recycle(std::move(out));
    out = ctx.run_frame(input, [&](ui_core::Context& c) { app.ui(c); });
    velt_kit::glue_frame(glue, out);
    auto surface = raster_kit::pixel_surface_new(pixels.data(), pixels.size(), kEditorW, kEditorH);
    (void)raster_kit::render_frame(renderer, *surface, velt_kit::glued_primitives(glue), glue.delta, 1.0f);
    if (f < kWarm) continue;
    rasterised += static_cast<double>(renderer.counters.pixels_rasterised);
    composited += static_cast<double>(renderer.counters.pixels_composited);
    composited_tiles += static_cast<double>(renderer.counters.tiles_composited * raster_kit::kTileSize * raster_kit::kTileSize);
    for (const raster_kit::ChangedRun& run : renderer.changes.runs) {
      const std::size_t y0 = std::size_t{run.band} * raster_kit::kTileSize;
      changed += static_cast<double>((std::min<std::size_t>(kEditorH, y0 + raster_kit::kTileSize) - y0) * (run.x1 - run.x0));
    }
    // A module screen starts with its background (#090a0e dark, #101219 light); what its clip
    // (the rack's scroll area) lets through is visible.
    for (const ui_core::ShapeRecord& shape : out.shapes) {
      if (shape.kind != ui_core::ShapeKind::rect_filled) continue;
      if (shape.color != ui_core::Color::opaque(0x09, 0x0a, 0x0e) &&
          shape.color != ui_core::Color::opaque(0x10, 0x12, 0x19))
        continue;
      const float w = std::min(shape.rect.max.x, shape.clip.max.x) - std::max(shape.rect.min.x, shape.clip.min.x);
      const float h = std::min(shape.rect.max.y, shape.clip.max.y) - std::max(shape.rect.min.y, shape.clip.min.y);
      if (w > 0 && h > 0) screens += static_cast<double>(w) * h;
    }
  }
  const double per_frame = rasterised / kCounted, screen_area = screens / kCounted;
  if (screen_area > 0) {
    add_line(lines, "rack animating, pixels re-rasterised per frame vs the visible screens' area: %.3f (%.0f px of %.0f px; "
                    "limit 1.5)", per_frame / screen_area, per_frame, screen_area);
  } else {
    add_line(lines, "rack animating, pixels re-rasterised per frame: %.0f px; no module screen is visible, so no ratio",
             per_frame);
  }
  add_line(lines, "  %u x %u, %d live frames: composited %.0f px (in tiles of %.0f px) and changed %.0f px per frame, of %u",
           kEditorW, kEditorH, kCounted, composited / kCounted, composited_tiles / kCounted, changed / kCounted,
           kEditorW * kEditorH);
}

// A host's frame surface driven at 60 Hz: present copies the frame, schedule waits for the
// next 60 Hz tick (a display's refresh) and then publishes the next block's meters, so every
// frame the editor draws is a live one.
struct PacedSurface {
  std::mutex mutex;
  std::vector<std::uint32_t> pixels;
  std::atomic<int> presents{0};
  std::chrono::steady_clock::time_point next_tick = std::chrono::steady_clock::now();
  MeterFeed* feed = nullptr;

  static PacedSurface& of(void* c) { return *static_cast<PacedSurface*>(c); }
  static void present(void* c, const std::uint32_t* px, std::uint32_t w, std::uint32_t h, float) {
    PacedSurface& s = of(c);
    std::lock_guard lock(s.mutex);
    s.pixels.assign(px, px + std::size_t{w} * h);
    s.presents.fetch_add(1);
  }
  static std::uint32_t poll(void*, void*, std::uint32_t) { return 0; }
  static std::uint8_t schedule(void* c, std::uint32_t) {
    PacedSurface& s = of(c);
    const auto now = std::chrono::steady_clock::now();
    constexpr auto kTick = std::chrono::nanoseconds(16'666'667);
    while (s.next_tick <= now) s.next_tick += kTick;
    std::this_thread::sleep_until(s.next_tick);
    if (s.feed != nullptr) s.feed->publish();
    return 0;
  }
  static void set_cursor(void*, std::uint32_t) {}
  vst3_abi::FrameSurfaceDescriptor descriptor() {
    return {1, 48, this, present, poll, schedule, set_cursor};
  }
};

// Every thread of the process: its name and the CPU time it has run (schedstat, ns).
std::map<long, std::pair<std::string, double>> thread_times() {
  std::map<long, std::pair<std::string, double>> out;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(base + "/comm"), stat(base + "/schedstat");
    std::string name;
    std::getline(comm, name);
    double ns = 0;
    stat >> ns;
    out[std::atol(e->d_name)] = {name, ns};
  }
  closedir(dir);
  return out;
}

struct EditorCpu {
  double share = 0;           // percent of one core: every thread but the bench's own
  double editor_share = 0;    // the editor thread alone
  double frames_per_second = 0;
  double allocations_per_frame = 0;
  std::array<double, 5> stage_ms{};  // editor-thread CPU per frame in each loop stage
  std::string threads;
};

// The whole editor animating for `seconds` through the real editor loop and its capped
// render arena. CPU is the threads' own run time (schedstat) over the window: the editor
// thread (views, toolkit, glue, present, the renderer's share it runs itself) plus the arena's
// workers; the bench's main thread, which only sleeps, is left out. The meters are published
// from the host's schedule callback on the editor thread (a few microseconds a frame).
EditorCpu whole_editor_cpu(std::uint32_t w, std::uint32_t h, float scale, double seconds) {
  host_doubles::Plugin plugin;
  tessarynth::PluginInstance* inst = tessarynth::instance_of(plugin.component);
  const auto bridge = std::make_shared<tessarynth::HostBridge>(inst->store, inst->host_link);
  bridge->next_editor_generation();
  MeterFeed feed(inst->store);
  PacedSurface surface;
  surface.pixels.reserve(std::size_t{w} * h);
  surface.feed = &feed;

  struct StageClock {
    std::atomic<bool> counting{false};
    std::optional<alloc_guard::AllThreadsSection> section;
    tessarynth::EditorLoopStage current = tessarynth::EditorLoopStage::Wait;
    double since = 0;
    std::array<double, 5> ns{};
    int frames = 0;
  } clock;
  tessarynth::EditorLoopHooks hooks;
  hooks.stage = [&clock](tessarynth::EditorLoopStage s) {
    const double now = bench::thread_cpu_ns();
    const bool on = clock.counting.load(std::memory_order_acquire);
    if (on) clock.ns[static_cast<std::size_t>(clock.current)] += now - clock.since;
    clock.current = s;
    clock.since = now;
    if (s == tessarynth::EditorLoopStage::Render && on) ++clock.frames;
    // Allocations of the whole frame, on every thread, from its commands to its wait.
    if (s == tessarynth::EditorLoopStage::Commands && on) {
      if (!clock.section) clock.section.emplace();
    } else if (s == tessarynth::EditorLoopStage::Wait || !on) {
      clock.section.reset();
    }
  };
  auto handle = tessarynth::spawn_editor(bridge, tessarynth::EditorStart{surface.descriptor(), w, h, scale}, std::move(hooks));
  EditorCpu result;
  if (!handle) return result;
  std::this_thread::sleep_for(std::chrono::seconds(2));  // fonts, caches, the arena's threads
  const long main_tid = static_cast<long>(syscall(SYS_gettid));
  const auto before = thread_times();
  const std::uint64_t allocations_before = alloc_guard::audio_section_violations();
  clock.counting.store(true, std::memory_order_release);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  clock.counting.store(false, std::memory_order_release);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto after = thread_times();
  const std::uint64_t allocations = alloc_guard::audio_section_violations() - allocations_before;
  handle->close();  // joins the editor thread: its counts are read after it
  const int frames = clock.frames;

  double total = 0, editor = 0;
  for (const auto& [tid, entry] : after) {
    if (tid == main_tid) continue;
    const auto was = before.find(tid);
    const double ns = entry.second - (was == before.end() ? 0.0 : was->second.second);
    if (ns <= 0) continue;
    total += ns;
    if (entry.first.rfind("tessarynth-edit", 0) == 0) editor += ns;
    // The arena's workers carry the name of the thread that made them (this program's).
    const std::string name = tid == main_tid || entry.first.rfind("tessarynth", 0) == 0 ? entry.first : "arena worker";
    char part[96];
    std::snprintf(part, sizeof part, "%s%s %.1f%%", result.threads.empty() ? "" : ", ", name.c_str(),
                  100.0 * ns * 1e-9 / wall);
    result.threads += part;
  }
  result.share = 100.0 * total * 1e-9 / wall;
  result.editor_share = 100.0 * editor * 1e-9 / wall;
  result.frames_per_second = frames / wall;
  result.allocations_per_frame = frames > 0 ? static_cast<double>(allocations) / frames : 0.0;
  for (std::size_t i = 0; i < result.stage_ms.size(); ++i) result.stage_ms[i] = frames > 0 ? clock.ns[i] * 1e-6 / frames : 0.0;
  return result;
}

double whole_editor_lines(std::vector<std::string>& lines) {
  constexpr double kSeconds = 5.0;
  const EditorCpu one = whole_editor_cpu(kEditorW, kEditorH, 1.0f, kSeconds);
  const EditorCpu two = whole_editor_cpu(kEditorW * 2, kEditorH * 2, 2.0f, kSeconds);
  for (const auto& [e, w, h] : {std::tuple{&one, kEditorW, kEditorH}, std::tuple{&two, kEditorW * 2, kEditorH * 2}}) {
    add_line(lines, "whole editor animating at %u x %u: %.1f%% of one core (limit %s), editor thread %.1f%%, %.1f frames/s over %.0f s",
             w, h, e->share, w == kEditorW ? "20%" : "35%", e->editor_share, e->frames_per_second, kSeconds);
    add_line(lines, "  editor thread per frame: commands %.3f ms, input %.3f ms, views and toolkit %.3f ms, glue + render + "
                    "present %.3f ms", e->stage_ms[0], e->stage_ms[1], e->stage_ms[2], e->stage_ms[3]);
    add_line(lines, "  threads (CPU over the window, main thread left out): %s", e->threads.c_str());
    add_line(lines, "  allocations per animated frame, whole frame on every thread: %.1f", e->allocations_per_frame);
  }
  add_line(lines, "  the X server's cost: none here (the frames go to a copying surface, no X server runs)");
  return one.share;
}

}  // namespace

int main() {
  std::vector<std::string> lines;
  screens_line(lines);
  rack_pixels_line(lines);
  const double share = whole_editor_lines(lines);
  add_line(lines, "whole editor at 60 Hz, share of one core: %.1f%%", share);
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}
