// Frames of the complete editor (the module's own view tree at the default size) through the
// editor loop allocate nothing on any thread. Steady: no input, and meters at rest as a host
// that processes nothing leaves them. Animated: the host publishes a block's moving meters
// before every frame, so the snapshot is live and the screens, meters and signal flow move.
// The host sends a scale command from its wait so every iteration paints and presents the
// whole frame. Steady frames are counted whole (commands, pump, views and toolkit, glue,
// render, present); animated ones in the pump, glue, render and present (the benchmark
// prints the whole animated frame's count, and counts the screen painters').
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "host_doubles.hpp"
#include "tessarynth-engine/service/prepared_chain.hpp"
#include "tessarynth/editor/editor_loop.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"

namespace editor_whole_frame_test {
namespace {

constexpr std::uint32_t kW = tessarynth::kDefaultViewWidth, kH = tessarynth::kDefaultViewHeight;
// Warm frames span 2 s of the loop's clock: meters and fades settle first.
constexpr int kWarmFrames = 120;
// Animated frames warm for ten seconds: the readouts' glyphs reach the atlas and the
// renderer's kept storage reaches the largest sizes the moving meters ask for.
constexpr int kAnimatedWarmFrames = 600;
constexpr int kCountedFrames = 300;

// Module meters as the audio thread publishes them after each block: levels that move and a
// frame count that grows.
struct MeterFeed {
  std::shared_ptr<tessarynth::ParameterStore> store;
  tessarynth::InstanceEngine engine;
  std::uint64_t blocks = 0;
  explicit MeterFeed(std::shared_ptr<tessarynth::ParameterStore> s) : store(std::move(s)) {
    engine.chain.meters = std::make_shared<tessarynth_engine::MeterReadouts>();
  }
  void publish() {
    tessarynth_engine::MeterReadouts& m = *engine.chain.meters;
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

// A host that copies every present into a buffer sized beforehand. Steady: it paces the
// loop's clock at 60 Hz until the warm frames are presented, then holds it (the focused
// card's LED pulses with time alone). Animated: the clock runs at 60 Hz throughout and a
// block's meters are published before each frame.
struct WholeFrameHost {
  MeterFeed* feed = nullptr;
  std::atomic<std::int64_t> clock_ns{1'000'000'000};
  std::atomic<tessarynth::EditorThread*> handle{nullptr};
  std::vector<std::uint32_t> copy = std::vector<std::uint32_t>(std::size_t{kW} * kH);
  std::atomic<int> presents{0};
  std::atomic<int> changed{0};  // presents that differ from the one before
  std::atomic<bool> present_fit{true};

  static WholeFrameHost& of(void* c) { return *static_cast<WholeFrameHost*>(c); }
  static void present(void* c, const std::uint32_t* pixels, std::uint32_t w, std::uint32_t h, float) {
    WholeFrameHost& s = of(c);
    const std::size_t n = std::size_t{w} * h;
    if (n > s.copy.size()) {
      s.present_fit = false;
      return;
    }
    if (std::memcmp(s.copy.data(), pixels, n * sizeof(std::uint32_t)) != 0) s.changed.fetch_add(1);
    std::memcpy(s.copy.data(), pixels, n * sizeof(std::uint32_t));
    s.presents.fetch_add(1);
  }
  static std::uint32_t poll(void*, void*, std::uint32_t) { return 0; }
  static std::uint8_t schedule(void* c, std::uint32_t) {
    WholeFrameHost& s = of(c);
    if (s.feed != nullptr || s.presents.load() < kWarmFrames) s.clock_ns += 16'666'667;
    if (s.feed != nullptr) s.feed->publish();
    if (tessarynth::EditorThread* h = s.handle.load()) h->send_scale(1.0f);
    return 0;
  }
  static void set_cursor(void*, std::uint32_t) {}
  vst3_abi::FrameSurfaceDescriptor descriptor() { return {1, 48, this, present, poll, schedule, set_cursor}; }
};

// Counts every thread's allocations while the loop is in one of `parts` of a counted frame.
struct PartCounter {
  explicit PartCounter(std::vector<tessarynth::EditorLoopStage> counted) : parts(std::move(counted)) {}
  std::vector<tessarynth::EditorLoopStage> parts;
  std::mutex mutex;
  std::condition_variable done;
  std::optional<alloc_guard::AllThreadsSection> section;
  int renders = 0;  // editor thread only
  std::uint64_t start = 0, end = 0;
  bool finished = false;
  std::atomic<int> log_lines{0};

  // A frame's count starts at its commands, so frame n is counted from the commands after
  // render n - 1.
  int warm = kWarmFrames;
  bool counting() const { return renders >= warm && renders < warm + kCountedFrames; }

  void on(tessarynth::EditorLoopStage stage) {
    if (stage == tessarynth::EditorLoopStage::Commands && renders == warm && start == 0) {
      start = alloc_guard::audio_section_violations();
    }
    if (stage == tessarynth::EditorLoopStage::Render) ++renders;
    bool counted_part = false;
    for (const tessarynth::EditorLoopStage p : parts) counted_part = counted_part || p == stage;
    // The render stage of the last counted frame is still counted.
    const bool in_frame =
        counting() || (stage == tessarynth::EditorLoopStage::Render && renders == warm + kCountedFrames);
    if (counted_part && in_frame) {
      if (!section) section.emplace();
      return;
    }
    section.reset();
    if (stage == tessarynth::EditorLoopStage::Wait && renders == warm + kCountedFrames && !finished) {
      end = alloc_guard::audio_section_violations();
      std::lock_guard lock(mutex);
      finished = true;
      done.notify_all();
    }
  }
};

struct RunResult {
  bool finished = false;
  std::uint64_t allocations = 0;
  int presents = 0;
  int changed = 0;
  int log_lines = 0;
  bool present_fit = true;
  std::uint32_t corner = 0;
};

RunResult run_editor(std::vector<tessarynth::EditorLoopStage> parts, bool animated = false) {
  host_doubles::Plugin plugin;
  tessarynth::PluginInstance* inst = tessarynth::instance_of(plugin.component);
  auto bridge = std::make_shared<tessarynth::HostBridge>(inst->store, inst->host_link);
  bridge->next_editor_generation();
  MeterFeed feed(inst->store);
  WholeFrameHost host;
  if (animated) host.feed = &feed;
  PartCounter counter(std::move(parts));
  counter.warm = animated ? kAnimatedWarmFrames : kWarmFrames;
  tessarynth::EditorLoopHooks hooks;
  hooks.clock = [&host] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(host.clock_ns.load())); };
  hooks.log = [&counter](std::string_view) { counter.log_lines.fetch_add(1); };
  hooks.stage = [&counter](tessarynth::EditorLoopStage s) { counter.on(s); };
  auto handle = tessarynth::spawn_editor(bridge, tessarynth::EditorStart{host.descriptor(), kW, kH, 1.0f}, std::move(hooks));
  RunResult result;
  if (!handle) return result;
  host.handle = handle.get();
  {
    std::unique_lock lock(counter.mutex);
    result.finished = counter.done.wait_for(lock, std::chrono::seconds(120), [&] { return counter.finished; });
  }
  host.handle = nullptr;
  handle->close();
  result.allocations = counter.end - counter.start;
  result.presents = host.presents.load();
  result.changed = host.changed.load();
  result.log_lines = counter.log_lines.load();
  result.present_fit = host.present_fit.load();
  result.corner = host.copy[0];
  return result;
}

TEST(EditorWholeFrames, SteadyFramesOfTheCompleteEditorAllocateNothing) {
  if (!alloc_guard::wraps_malloc()) GTEST_SKIP() << "the C allocator is the sanitizer's here: nothing to count";
  const RunResult r = run_editor({tessarynth::EditorLoopStage::Commands, tessarynth::EditorLoopStage::Input,
                                  tessarynth::EditorLoopStage::Toolkit, tessarynth::EditorLoopStage::Render});
  ASSERT_TRUE(r.finished) << "the loop did not paint " << kWarmFrames + kCountedFrames << " frames";
  EXPECT_EQ(r.allocations, 0u) << "allocations and frees over " << kCountedFrames
                               << " steady frames, the latest on thread \"" << alloc_guard::last_violation_thread()
                               << "\"";
  EXPECT_GE(r.presents, kWarmFrames + kCountedFrames) << "every frame is presented whole";
  EXPECT_TRUE(r.present_fit);
  EXPECT_EQ(r.log_lines, 0);
  EXPECT_EQ(r.corner >> 24, 0xFFu) << "the window's background is opaque";
}

TEST(EditorWholeFrames, AnimatedFramesOfTheCompleteEditorAllocateNothingInPumpGlueRenderAndPresent) {
  if (!alloc_guard::wraps_malloc()) GTEST_SKIP() << "the C allocator is the sanitizer's here: nothing to count";
  const RunResult r = run_editor({tessarynth::EditorLoopStage::Input, tessarynth::EditorLoopStage::Render}, true);
  ASSERT_TRUE(r.finished) << "the loop did not paint " << kAnimatedWarmFrames + kCountedFrames << " frames";
  EXPECT_EQ(r.allocations, 0u) << "allocations and frees over " << kCountedFrames
                               << " animated frames, the latest on thread \"" << alloc_guard::last_violation_thread()
                               << "\"";
  EXPECT_GE(r.presents, kAnimatedWarmFrames + kCountedFrames);
  EXPECT_GE(r.changed, kCountedFrames) << "the editor animates";
  EXPECT_EQ(r.log_lines, 0);
}

}  // namespace
}  // namespace editor_whole_frame_test
