// Steady frames of the editor loop allocate nothing in the input pump, the glue, the renderer
// (its worker threads included) and the present. The host forces a whole present every frame
// (a scale command sent from its wait callback) and moves the pointer, so each counted
// iteration runs every part; the toolkit's own frame is not counted.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "alloc-guard/alloc_guard.hpp"
#include "host_doubles.hpp"
#include "tessarynth/editor/editor_loop.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"

namespace editor_steady_frame_test {
namespace {

constexpr int kWarmFrames = 40;
constexpr int kCountedFrames = 300;

// A host that copies every present into a buffer it sized beforehand.
struct SteadyHost {
  std::atomic<std::int64_t> clock_ns{1'000'000'000};
  std::atomic<tessarynth::EditorThread*> handle{nullptr};
  std::atomic<int> presents{0};
  std::atomic<int> polls{0};
  std::array<std::uint32_t, 320 * 200> copy{};
  std::atomic<bool> present_fit{true};

  static SteadyHost& of(void* c) { return *static_cast<SteadyHost*>(c); }
  static void present(void* c, const std::uint32_t* pixels, std::uint32_t w, std::uint32_t h, float) {
    SteadyHost& s = of(c);
    const std::size_t n = std::size_t{w} * h;
    if (n > s.copy.size()) {
      s.present_fit = false;
      return;
    }
    std::memcpy(s.copy.data(), pixels, n * sizeof(std::uint32_t));
    s.presents.fetch_add(1);
  }
  static std::uint32_t poll(void* c, void* events, std::uint32_t capacity) {
    SteadyHost& s = of(c);
    if (capacity == 0) return 0;
    const int n = s.polls.fetch_add(1);
    const tessarynth::FrameSurfaceEvent move{1, 0, 0, 0, 40.0f + static_cast<float>(n % 2), 300.0f};
    std::memcpy(events, &move, sizeof move);
    return 1;
  }
  static std::uint8_t schedule(void* c, std::uint32_t ms) {
    SteadyHost& s = of(c);
    s.clock_ns += std::int64_t{ms} * 1'000'000;
    if (tessarynth::EditorThread* h = s.handle.load()) h->send_scale(1.0f);
    return 0;
  }
  static void set_cursor(void*, std::uint32_t) {}

  vst3_abi::FrameSurfaceDescriptor descriptor() { return {1, 48, this, present, poll, schedule, set_cursor}; }
};

// Counts the allocations of every thread while the loop is in a counted part.
struct StageCounter {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<alloc_guard::AllThreadsSection> section;
  int renders = 0;  // editor thread only
  std::uint64_t start = 0, end = 0;
  bool finished = false;
  std::atomic<int> log_lines{0};

  bool counting() const { return renders > kWarmFrames && renders <= kWarmFrames + kCountedFrames; }

  void on(tessarynth::EditorLoopStage stage) {
    const bool counted_part =
        stage == tessarynth::EditorLoopStage::Input || stage == tessarynth::EditorLoopStage::Render;
    if (stage == tessarynth::EditorLoopStage::Render) {
      ++renders;
      if (renders == kWarmFrames + 1) start = alloc_guard::audio_section_violations();
    }
    if (counted_part && counting()) {
      if (!section) section.emplace();
      return;
    }
    section.reset();
    if (stage == tessarynth::EditorLoopStage::Wait && renders == kWarmFrames + kCountedFrames) {
      end = alloc_guard::audio_section_violations();
      std::lock_guard lock(mutex);
      finished = true;
      done.notify_all();
    }
  }
};

TEST(EditorSteadyFrames, PumpGlueRenderAndPresentAllocateNothing) {
  if (!alloc_guard::wraps_malloc()) GTEST_SKIP() << "the C allocator is the sanitizer's here: nothing to count";
  host_doubles::Plugin plugin;
  tessarynth::PluginInstance* inst = tessarynth::instance_of(plugin.component);
  auto bridge = std::make_shared<tessarynth::HostBridge>(inst->store, inst->host_link);
  bridge->next_editor_generation();
  SteadyHost host;
  StageCounter counter;
  tessarynth::EditorLoopHooks hooks;
  hooks.clock = [&host] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(host.clock_ns.load())); };
  hooks.log = [&counter](std::string_view) { counter.log_lines.fetch_add(1); };
  hooks.stage = [&counter](tessarynth::EditorLoopStage s) { counter.on(s); };
  auto handle = tessarynth::spawn_editor(bridge, tessarynth::EditorStart{host.descriptor(), 320, 200, 1.0f}, std::move(hooks));
  ASSERT_TRUE(handle);
  host.handle = handle.get();
  bool finished = false;
  {
    std::unique_lock lock(counter.mutex);
    finished = counter.done.wait_for(lock, std::chrono::seconds(60), [&] { return counter.finished; });
  }
  host.handle = nullptr;
  handle->close();
  ASSERT_TRUE(finished) << "the loop did not run " << kWarmFrames + kCountedFrames << " frames";
  EXPECT_EQ(counter.end - counter.start, 0u) << "allocations and frees over " << kCountedFrames
                                            << " steady frames, the latest on thread \""
                                            << alloc_guard::last_violation_thread() << "\"";
  EXPECT_GE(host.presents.load(), kWarmFrames + kCountedFrames) << "every frame is presented whole";
  EXPECT_TRUE(host.present_fit.load());
  EXPECT_GE(host.polls.load(), kWarmFrames + kCountedFrames);
  EXPECT_EQ(counter.log_lines.load(), 0);
  // The editor's background is opaque: the host saw a painted frame.
  EXPECT_EQ(host.copy[0] >> 24, 0xFFu);
}

}  // namespace
}  // namespace editor_steady_frame_test
