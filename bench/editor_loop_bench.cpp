// The plug-in editor's per-frame drawing cost against raster-kit used directly, at
// 1180 × 760 over 300 frames in which six 240 × 84 meter panels animate over a static
// background:
//
//   - ours: the kit's glue from the toolkit's frame, render_frame in the editor's capped
//     pool, and a partial present (the changed runs copied to a host-side buffer);
//   - peer: render_frame of the same frames glued beforehand, on a pool of the same size,
//     followed by a plain memcpy of the whole frame.
//
// Also the partial present against a full one over the same change reports. The toolkit
// frames are made once before anything is timed. Times are medians of 7 runs that
// alternate between the two sides, so both see the same load on a shared machine.
//
// Then the editor as a host runs it, through its own frame surface in this process: the CPU
// an idle editor takes over 30 s, the resident memory one open editor adds at scale 1 and at
// scale 2, and how far resident memory has moved after 20 open and close cycles.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host_doubles.hpp"
#include "raster-kit/raster_renderer.hpp"
#include "tessarynth/editor/editor_loop.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"
#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/child/frame_glue.hpp"

namespace {

constexpr std::uint32_t kW = 1180, kH = 760;
constexpr int kFrames = 300;
constexpr int kRuns = 7;

using Clock = std::chrono::steady_clock;

void scene(ui_core::Context& ctx, int frame) {
  ui_core::Painter p(ctx, ui_core::LayerId{}, ctx.screen_rect());
  p.rect_filled(ctx.screen_rect(), ui_core::Radii{}, ui_core::Color::opaque(20, 19, 32));
  for (int row = 0; row < 6; ++row) {
    for (int col = 0; col < 4; ++col) {
      const float x = 24.0f + static_cast<float>(col) * 280.0f, y = 120.0f + static_cast<float>(row) * 100.0f;
      p.rect_filled(ui_core::Rect::from_min_size({x, y}, {260, 90}), ui_core::Radii::same(6),
                    ui_core::Color::opaque(29, 27, 45));
    }
  }
  // Six animated meters, one per row of the first column's panels, each clipped to itself
  // (its own draw command, as a widget's clip makes it).
  for (int m = 0; m < 6; ++m) {
    const auto level = static_cast<std::uint8_t>((frame * 7 + m * 40) % 256);
    const ui_core::Rect meter = ui_core::Rect::from_min_size({34.0f, 123.0f + static_cast<float>(m) * 100.0f}, {240, 84});
    ui_core::Painter mp(ctx, ui_core::LayerId{}, meter);
    mp.rect_filled(meter, ui_core::Radii{}, ui_core::Color::opaque(level, static_cast<std::uint8_t>(255 - level), 120));
  }
}

// One frame glued once and owned (the glue lends its upload pixels only until the next frame).
struct Prebuilt {
  std::vector<raster_kit::ClippedPrimitive> primitives;
  std::vector<std::vector<std::uint32_t>> pixels;
  raster_kit::TextureDelta delta;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double mib(std::int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

std::int64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// A host's frame surface as our own host makes it: present copies the frame, schedule sleeps
// until the time has passed or the host wakes the editor.
struct Surface {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint32_t> pixels;
  int presents = 0;

  static Surface& of(void* c) { return *static_cast<Surface*>(c); }
  static void present(void* c, const std::uint32_t* px, std::uint32_t w, std::uint32_t h, float) {
    Surface& s = of(c);
    std::lock_guard lock(s.mutex);
    s.pixels.assign(px, px + std::size_t{w} * h);
    ++s.presents;
    s.changed.notify_all();
  }
  static std::uint32_t poll(void*, void*, std::uint32_t) { return 0; }
  static std::uint8_t schedule(void* c, std::uint32_t ms) {
    Surface& s = of(c);
    std::unique_lock lock(s.mutex);
    s.changed.wait_for(lock, std::chrono::milliseconds(std::min<std::uint32_t>(ms, 100)));
    return 0;
  }
  static void set_cursor(void*, std::uint32_t) {}
  vst3_abi::FrameSurfaceDescriptor descriptor() {
    return {1, 48, this, present, poll, schedule, set_cursor};
  }
  bool wait_present(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return presents > 0; });
  }
};

// What an idle editor's 25 ms wake costs on this machine with nothing else in it.
double bare_wait_percent() {
  std::mutex m;
  std::condition_variable c;
  bool stop = false;
  std::thread t([&] {
    std::unique_lock lock(m);
    while (!stop) c.wait_for(lock, std::chrono::milliseconds(25));
  });
  const double cpu0 = process_cpu_seconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double percent = 100.0 * (process_cpu_seconds() - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
  {
    std::lock_guard lock(m);
    stop = true;
  }
  c.notify_all();
  t.join();
  return percent;
}

// One open editor on its own surface, with the module's view tree.
struct OpenEditor {
  Surface surface;
  std::unique_ptr<tessarynth::EditorThread> handle;
  OpenEditor(const std::shared_ptr<tessarynth::HostBridge>& bridge, std::uint32_t w, std::uint32_t h, float scale) {
    bridge->next_editor_generation();
    handle = tessarynth::spawn_editor(bridge, tessarynth::EditorStart{surface.descriptor(), w, h, scale});
    if (!handle || !surface.wait_present(std::chrono::seconds(10))) std::fprintf(stderr, "the editor painted nothing\n");
  }
  ~OpenEditor() {
    if (handle) handle->close();
  }
};

void editor_figures() {
  host_doubles::Plugin plugin;
  tessarynth::PluginInstance* inst = tessarynth::instance_of(plugin.component);
  const auto bridge = std::make_shared<tessarynth::HostBridge>(inst->store, inst->host_link);
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };

  const std::int64_t before = resident_bytes();
  std::int64_t at_scale_1 = 0, at_scale_2 = 0;
  double idle_percent = 0;
  {
    OpenEditor e(bridge, kW, kH, 1.0f);
    settle();
    at_scale_1 = resident_bytes() - before;
    const double cpu0 = process_cpu_seconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    idle_percent = 100.0 * (process_cpu_seconds() - cpu0) / wall;
  }
  settle();
  {
    const std::int64_t base = resident_bytes();
    OpenEditor e(bridge, kW * 2, kH * 2, 2.0f);
    settle();
    at_scale_2 = resident_bytes() - base;
  }
  settle();
  // The first editor after another size takes a one-time step (caches that stay for the
  // process); what must not happen is growth with every cycle.
  const std::int64_t first_base = resident_bytes();
  { OpenEditor e(bridge, kW, kH, 1.0f); }
  settle();
  const std::int64_t cycles_base = resident_bytes();
  for (int i = 0; i < 20; ++i) {
    OpenEditor e(bridge, kW, kH, 1.0f);
  }
  settle();
  const std::int64_t cycles_moved = resident_bytes() - cycles_base;
  const double wait_percent = bare_wait_percent();
  std::printf("idle editor CPU over 30 s: %.3f %% of a core\n", idle_percent);
  std::printf("resident memory per editor, %u x %u at scale 1: %.1f MiB\n", kW, kH, mib(at_scale_1));
  std::printf("resident memory per editor, %u x %u at scale 2: %.1f MiB\n", kW * 2, kH * 2, mib(at_scale_2));
  std::printf("idle reference, a bare thread in 25 ms timed waits over 10 s: %.3f %% of a core\n", wait_percent);
  std::printf("resident memory step of the first cycle: %+.1f MiB\n", mib(cycles_base - first_base));
  std::printf("resident memory after 20 more open/close cycles: %+.1f MiB\n", mib(cycles_moved));
}

}  // namespace

int main() {
  editor_figures();
  ui_core::Context ctx(ui_core::ContextOptions{.paint_output = true});
  std::vector<ui_core::FrameOutput> frames;
  frames.reserve(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    ui_core::FrameInput input;
    input.time = f / 60.0;
    input.screen = ui_core::Rect{{0, 0}, {static_cast<float>(kW), static_cast<float>(kH)}};
    frames.push_back(ctx.run_frame(input, [f](ui_core::Context& c) { scene(c, f); }));
  }
  std::vector<Prebuilt> prebuilt(kFrames);
  {
    velt_kit::FrameGlue glue;
    for (int f = 0; f < kFrames; ++f) {
      velt_kit::glue_frame(glue, frames[static_cast<std::size_t>(f)]);
      Prebuilt& p = prebuilt[static_cast<std::size_t>(f)];
      const auto prims = velt_kit::glued_primitives(glue);
      p.primitives.assign(prims.begin(), prims.end());
      p.delta.free = glue.delta.free;
      for (const raster_kit::TextureUpload& up : glue.delta.set) {
        p.pixels.emplace_back(up.pixels.begin(), up.pixels.end());
        raster_kit::TextureUpload copy = up;
        copy.pixels = p.pixels.back();
        p.delta.set.push_back(copy);
      }
    }
  }

  raster_kit::WorkerPool pool(static_cast<std::size_t>(tessarynth::editor_render_concurrency() - 1), "tessarynth-tile");
  std::vector<std::uint32_t> pixels(std::size_t{kW} * kH), host(pixels.size());
  std::vector<std::vector<raster_kit::ChangedRun>> reports(kFrames);
  const auto surface = [&] { return *raster_kit::pixel_surface_new(pixels.data(), pixels.size(), kW, kH); };

  const auto ours = [&] {
    raster_kit::RasterRenderer r = raster_kit::renderer_prepare(false);
    r.pool = &pool;
    velt_kit::FrameGlue glue;
    const auto t0 = Clock::now();
    for (int f = 0; f < kFrames; ++f) {
      velt_kit::glue_frame(glue, frames[static_cast<std::size_t>(f)]);
      raster_kit::PixelSurface s = surface();
      (void)raster_kit::render_frame(r, s, velt_kit::glued_primitives(glue), glue.delta, 1.0f);
      const raster_kit::FrameChanges& c = raster_kit::frame_changes(r);
      for (const raster_kit::ChangedRun& run : c.runs) {
        const std::size_t y0 = std::size_t{run.band} * raster_kit::kTileSize;
        const std::size_t y1 = std::min<std::size_t>(kH, y0 + raster_kit::kTileSize);
        for (std::size_t y = y0; y < y1; ++y) {
          std::memcpy(host.data() + y * kW + run.x0, pixels.data() + y * kW + run.x0, (run.x1 - run.x0) * 4u);
        }
      }
      reports[static_cast<std::size_t>(f)] = c.runs;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  const auto peer = [&] {
    raster_kit::RasterRenderer r = raster_kit::renderer_prepare(false);
    r.pool = &pool;
    const auto t0 = Clock::now();
    for (int f = 0; f < kFrames; ++f) {
      const Prebuilt& p = prebuilt[static_cast<std::size_t>(f)];
      raster_kit::PixelSurface s = surface();
      (void)raster_kit::render_frame(r, s, p.primitives, p.delta, 1.0f);
      std::memcpy(host.data(), pixels.data(), pixels.size() * 4u);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };

  std::vector<double> a, b;
  ours();  // warm-up, and the change reports
  peer();
  for (int run = 0; run < kRuns; ++run) {
    a.push_back(ours());
    b.push_back(peer());
  }
  const auto partial = [&] {
    const auto t0 = Clock::now();
    for (int k = 0; k < 10; ++k) {
      for (const auto& runs : reports) {
        for (const raster_kit::ChangedRun& run : runs) {
          const std::size_t y0 = std::size_t{run.band} * raster_kit::kTileSize;
          const std::size_t y1 = std::min<std::size_t>(kH, y0 + raster_kit::kTileSize);
          for (std::size_t y = y0; y < y1; ++y) {
            std::memcpy(host.data() + y * kW + run.x0, pixels.data() + y * kW + run.x0, (run.x1 - run.x0) * 4u);
          }
        }
      }
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  const auto full = [&] {
    const auto t0 = Clock::now();
    for (int k = 0; k < 10; ++k) {
      for (std::size_t f = 0; f < reports.size(); ++f) std::memcpy(host.data(), pixels.data(), pixels.size() * 4u);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  std::vector<double> pa, pb;
  for (int run = 0; run < kRuns; ++run) {
    pa.push_back(partial());
    pb.push_back(full());
  }
  std::size_t changed_pixels = 0;
  for (const auto& runs : reports) {
    for (const raster_kit::ChangedRun& run : runs) {
      const std::size_t y0 = std::size_t{run.band} * raster_kit::kTileSize;
      changed_pixels += (std::min<std::size_t>(kH, y0 + raster_kit::kTileSize) - y0) * (run.x1 - run.x0);
    }
  }
  std::printf("%u x %u, %d frames, pool of %d threads\n", kW, kH, kFrames, tessarynth::editor_render_concurrency());
  std::printf("ours (glue + render + partial present): %.2f ms per frame\n", median(a) / kFrames);
  std::printf("peer (render prebuilt + memcpy):        %.2f ms per frame\n", median(b) / kFrames);
  std::printf("changed pixels per frame: %.0f of %u\n", static_cast<double>(changed_pixels) / kFrames, kW * kH);
  std::printf("partial present vs full present: %.3f\n", median(pa) / median(pb));
  std::printf("editor frame vs raster-kit direct: %.3f\n", median(a) / median(b));
  return 0;
}
