// Memory under long random use: the whole window, headless (window_harness.hpp), on a
// 1-minute sung take, driven by seeded random input (clicks and drags mostly on the canvas,
// the lane and the inspector, wheel turns, keys and shortcuts, window resizes). Use is
// compressed: a person's minute is 300 inputs (5 a second), each given to the window as its
// own frame, with the frames and jobs it asks for run at once. The take is opened again
// whenever the random input closed it.
//
// After every minute of use the window settles (jobs idle, no frame wanted) and the resident
// set of the process and its live C++ heap (a counting operator new) are read, with the undo
// history's entries and estimated bytes. Printed: the seed, the table, and the settled
// memory to the end over that to half the run (each the median of three readings): once the
// undo and cache budgets are full it should stay within 5 %.
//
//   random-use-memory-bench [--minutes M] [--seed S] [--long]
// M minutes of use (default 4); --long: 20; S the input's seed (default: from the clock).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_bench.hpp"
#include "bench_clock.hpp"
#include "heap-count/heap_count.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "window_harness.hpp"

namespace {

namespace fs = std::filesystem;
namespace me = merrow_engine;
using Clock = std::chrono::steady_clock;

constexpr int kInputsPerMinute = 300;

struct Settled {
  double minute = 0.0;
  double resident = 0.0;
  double heap = 0.0;
  std::size_t undo_entries = 0;
  std::uint64_t undo_bytes = 0;
  std::size_t notes = 0;
};

class RandomUser {
 public:
  RandomUser(bench::HeadlessWindow& window, std::uint64_t seed, fs::path take)
      : window_(window), random_(seed), take_(std::move(take)) {}

  int reopened() const { return reopened_; }

  void one_input() {
    merrow::App& app = window_.app();
    // Closed by a New, a failed open or a quit: open the take again, as a person would.
    app.close_window = false;
    if (!app.clip_contour || app.clip_contour->notes.empty()) {
      if (app.status != merrow::AppStatus::Ready) {
        run_frames();
      } else if (!undone_) {  // the notes deleted: undone first
        undone_ = true;
        window_.harness().key_tap(ui_core::Key::Escape);
        window_.frame_once();
        window_.harness().key_tap(ui_core::Key::Z, ui_core::Modifiers{.ctrl = true});
        run_frames();
      } else {
        app.workspace.start_screen = false;
        window_.open_take(take_);
        ++reopened_;
      }
      return;
    }
    undone_ = false;
    const int kind = pick(100);
    ui_harness::Harness& h = window_.harness();
    if (kind < 30) {
      h.click_at(point());
      run_frames();
    } else if (kind < 50) {
      drag();
    } else if (kind < 62) {
      h.move_to(point());
      h.wheel(ui_core::Vec2{static_cast<float>(pick(81) - 40), static_cast<float>(pick(161) - 80)});
      run_frames();
    } else if (kind < 97) {
      key();
      run_frames();
    } else {
      screen_ = {{0, 0}, {static_cast<float>(990 + pick(931)), static_cast<float>(690 + pick(391))}};
      h.set_screen(screen_);
      run_frames();
    }
  }

 private:
  int pick(int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(random_)); }

  // Mostly on the canvas and lane (left of the page pane, under the bars), else the page pane
  // and anywhere.
  ui_core::Vec2 point() {
    const float w = screen_.max.x, hgt = screen_.max.y;
    const int where = pick(10);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    if (where < 6) return {u(random_) * (w - 360.0f), 180.0f + u(random_) * (hgt - 220.0f)};
    if (where < 8) return {w - 340.0f + u(random_) * 340.0f, 90.0f + u(random_) * (hgt - 130.0f)};
    return {u(random_) * w, u(random_) * hgt};
  }

  void drag() {
    ui_harness::Harness& h = window_.harness();
    ui_core::Vec2 at = point();
    h.move_to(at);
    window_.frame_once();
    h.press(at);
    window_.frame_once();
    const int steps = 2 + pick(8);
    const ui_core::Vec2 to = point();
    for (int i = 1; i <= steps; ++i) {
      const float f = static_cast<float>(i) / static_cast<float>(steps);
      h.move_to({at.x + (to.x - at.x) * f, at.y + (to.y - at.y) * f});
      window_.frame_once();
    }
    h.release(to);
    run_frames();
  }

  void key() {
    struct Stroke {
      ui_core::Key key;
      ui_core::Modifiers mods;
    };
    static const std::array<Stroke, 24> kStrokes{{
        {ui_core::Key::ArrowUp, {}},
        {ui_core::Key::ArrowDown, {}},
        {ui_core::Key::ArrowLeft, {}},
        {ui_core::Key::ArrowRight, {}},
        {ui_core::Key::ArrowUp, {.shift = true}},
        {ui_core::Key::Delete, {}},
        {ui_core::Key::Escape, {}},
        {ui_core::Key::Escape, {}},
        {ui_core::Key::Z, {.ctrl = true}},
        {ui_core::Key::Z, {.ctrl = true}},
        {ui_core::Key::Z, {.ctrl = true, .shift = true}},
        {ui_core::Key::Y, {.ctrl = true}},
        {ui_core::Key::C, {.ctrl = true}},
        {ui_core::Key::V, {.ctrl = true}},
        {ui_core::Key::A, {.ctrl = true}},
        {ui_core::Key::Num1, {}},
        {ui_core::Key::Num2, {}},
        {ui_core::Key::Num3, {}},
        {ui_core::Key::Num7, {}},
        {ui_core::Key::Z, {}},
        {ui_core::Key::Equals, {}},
        {ui_core::Key::Minus, {}},
        {ui_core::Key::Space, {}},
        {ui_core::Key::Tab, {}},
    }};
    const Stroke& s = kStrokes[static_cast<std::size_t>(pick(static_cast<int>(kStrokes.size())))];
    window_.harness().key_tap(s.key, s.mods);
  }

  // The input's frame, then those it or its jobs ask for (at most 50 ms of them: playback
  // asks for every frame).
  void run_frames() {
    const auto until = Clock::now() + std::chrono::milliseconds(50);
    window_.frame_once();
    while (window_.wants_frame() && Clock::now() < until) window_.frame_once();
  }

  bench::HeadlessWindow& window_;
  bool undone_ = false;
  std::mt19937_64 random_;
  fs::path take_;
  int reopened_ = 0;  // the take opened again
  ui_core::Rect screen_{{0, 0}, {1440, 900}};
};

Settled settle_and_read(bench::HeadlessWindow& window, double minute) {
  merrow::App& app = window.app();
  // Playback stopped, jobs finished and the window at rest (a render may still come from the
  // last edit; modal dialogs stay as they are).
  if (merrow::transport_snapshot(*app.player).playing) {
    std::vector<merrow::AppAction> stop;
    stop.emplace_back(merrow::AppAction::Stop{});
    merrow::run_queued_actions(app, window.frame().services().executor, std::move(stop));
  }
  window.frames_until([&] { return app.jobs->idle() && !window.wants_frame(); }, "the window settling",
                      std::chrono::seconds(120));
  window.settle();
  Settled s;
  s.minute = minute;
  s.resident = bench::resident_bytes();
  s.heap = static_cast<double>(heap_count::live_bytes());
  s.undo_entries = app.session.history.undo.size() + app.session.history.redo.size();
  s.undo_bytes = app.session.history.total_bytes;
  s.notes = app.clip_contour ? app.clip_contour->notes.size() : 0;
  return s;
}

double mib(double bytes) { return bytes / 1048576.0; }

}  // namespace

int main(int argc, char** argv) {
  double minutes = bench::smoke() ? 1.0 : 4.0;
  std::uint64_t seed = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()) % 1000000007ull;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--long") minutes = 20.0;
    else if (arg == "--minutes" && i + 1 < argc) minutes = std::clamp(std::strtod(argv[++i], nullptr), 1.0, 240.0);
    else if (arg == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
  }
  std::printf("seed: %llu; use: %.0f minutes of %d inputs each\n", static_cast<unsigned long long>(seed), minutes,
              kInputsPerMinute);
  std::fflush(stdout);

  scratch_dir::ScratchDir dir("random-use-memory-bench");
  bench::use_null_alsa_device(dir.path());
  const fs::path take = dir / "take.wav";
  if (bench::write_sung_take(take, 1.0, 73, 44100) == 0) {
    std::fprintf(stderr, "random-use-memory-bench: writing the take failed\n");
    return 1;
  }

  std::vector<Settled> table;
  int reopened = 0;
  const auto started = Clock::now();
  {
    bench::HeadlessWindow window(dir.path(), "random-use-memory-bench");
    window.settle();
    window.open_take(take);
    table.push_back(settle_and_read(window, 0.0));
    RandomUser user(window, seed, take);
    const int total = static_cast<int>(minutes * kInputsPerMinute);
    for (int i = 1; i <= total; ++i) {
      user.one_input();
      if (i % kInputsPerMinute == 0) {
        table.push_back(settle_and_read(window, static_cast<double>(i) / kInputsPerMinute));
        const Settled& s = table.back();
        std::printf("minute %3.0f: resident %.1f MiB, live heap %.1f MiB, undo %zu entries (%.1f MiB estimated), "
                    "%zu notes\n",
                    s.minute, mib(s.resident), mib(s.heap), s.undo_entries, mib(static_cast<double>(s.undo_bytes)),
                    s.notes);
        std::fflush(stdout);
      }
    }
    reopened = user.reopened();
  }
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("the take was opened again %d times\n", reopened);
  // Each end of the comparison is the median of three settled readings (the last minutes of
  // each half): a reading may still hold one freed take-sized buffer that the next job's
  // trim gives back.
  const auto median_of_three = [&](std::size_t last_index) {
    const std::size_t first = last_index >= 2 ? last_index - 2 : 0;
    std::vector<double> resident, heap;
    for (std::size_t i = first; i <= last_index; ++i) resident.push_back(table[i].resident), heap.push_back(table[i].heap);
    std::sort(resident.begin(), resident.end());
    std::sort(heap.begin(), heap.end());
    Settled m;
    m.resident = resident[resident.size() / 2];
    m.heap = heap[heap.size() / 2];
    m.minute = table[last_index].minute;
    return m;
  };
  const Settled last = median_of_three(table.size() - 1);
  const Settled half = median_of_three((table.size() - 1) / 2);
  std::printf("threads: the frames and the input on this (GUI) thread, renders on \"pitch-render\" and the engine's "
              "pool, the player \"merrow-audio\" on ALSA's null device (%u hardware threads); %.0f s of wall time\n",
              std::thread::hardware_concurrency(), wall);
  std::printf("reference: settled resident set after the import: %.1f MiB; to minute %.0f: %.1f MiB; to minute "
              "%.0f: %.1f MiB (medians of three readings)\n",
              mib(table.front().resident), half.minute, mib(half.resident), last.minute, mib(last.resident));
  std::printf("live heap, end / half-way: %.3f\n", last.heap / half.heap);
  std::printf("settled memory, end / half-way (to minute %.0f / to minute %.0f), seed %llu: %.3f\n", last.minute,
              half.minute, static_cast<unsigned long long>(seed), last.resident / half.resident);
  return 0;
}
