// The editor's frame loop on a fake clock, drawing into a recording frame surface: when it
// paints and waits, how it takes commands, what it sends the host, and how it survives a
// failing frame. Plus the tables of its host-record and size rules.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "host_doubles.hpp"
#include "sync-core/named_thread.hpp"
#include "tessarynth/editor/editor_loop.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/hosted/host_event.hpp"

namespace {

using namespace std::chrono_literals;

// ---- the rules as tables ----

TEST(EditorLoopRules, HostSizesAreCappedBeforeAnything) {
  struct Case {
    std::uint64_t w, h;
    std::uint32_t ew, eh;
  };
  const Case cases[] = {{0, 0, 1, 1},           {100000, 100000, 8192, 2048}, {8192, 2048, 8192, 2048},
                        {8192, 2049, 8192, 2048}, {8193, 1, 8192, 1},         {1180, 760, 1180, 760},
                        {1, 0xFFFFFFFFull, 1, 8192}};
  for (const Case& c : cases) {
    EXPECT_EQ(tessarynth::cap_editor_size(c.w, c.h), std::pair(c.ew, c.eh)) << c.w << " x " << c.h;
  }
}

tessarynth::FrameSurfaceEvent record(std::uint32_t kind, std::uint32_t value = 0, std::uint32_t code = 0, float x = 0,
                                     float y = 0, std::uint32_t modifiers = 0) {
  return tessarynth::FrameSurfaceEvent{kind, value, modifiers, code, x, y};
}

// ---- the loop ----

// An idle editor on a frame surface waits as long as the surface allows (its schedule takes
// at most 100 ms): nothing but the host's input would wake it sooner.
constexpr std::uint32_t kIdleMs = 100;

// A frame surface that records every call, on a clock that `schedule` advances.
struct Surface {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<std::int64_t> clock_ns{1'000'000'000};
  struct Present {
    std::uint32_t width, height;
    float scale;
    std::uint32_t first_pixel;
    std::string thread;
    std::string os_thread;
    std::size_t idle_waits_before;  // idle schedule calls made before this present
  };
  std::vector<Present> presents;
  std::vector<std::uint32_t> schedules;
  std::vector<std::uint32_t> cursors;
  std::vector<tessarynth::FrameSurfaceEvent> queued;
  bool hold_schedule = false;  // schedule blocks until cleared
  bool in_schedule = false;

  static Surface& of(void* context) { return *static_cast<Surface*>(context); }
  static void present(void* context, const std::uint32_t* pixels, std::uint32_t w, std::uint32_t h, float scale) {
    Surface& s = of(context);
    std::array<char, 16> os{};
    pthread_getname_np(pthread_self(), os.data(), os.size());
    std::lock_guard lock(s.mutex);
    s.presents.push_back({w, h, scale, pixels[0], std::string(sync_core::current_thread_name()), os.data(),
                          static_cast<std::size_t>(std::count(s.schedules.begin(), s.schedules.end(), kIdleMs))});
    s.changed.notify_all();
  }
  static std::uint32_t poll(void* context, void* events, std::uint32_t capacity) {
    Surface& s = of(context);
    std::lock_guard lock(s.mutex);
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(capacity, s.queued.size()));
    if (n > 0) std::memcpy(events, s.queued.data(), n * sizeof(tessarynth::FrameSurfaceEvent));
    s.queued.erase(s.queued.begin(), s.queued.begin() + n);
    return n;
  }
  static std::uint8_t schedule(void* context, std::uint32_t ms) {
    Surface& s = of(context);
    std::unique_lock lock(s.mutex);
    s.schedules.push_back(ms);
    s.in_schedule = true;
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return !s.hold_schedule; });
    s.in_schedule = false;
    s.clock_ns += std::int64_t{ms} * 1'000'000;
    lock.unlock();
    std::this_thread::sleep_for(200us);  // the real thread yields; the fake clock moved
    return 0;
  }
  static void set_cursor(void* context, std::uint32_t code) {
    Surface& s = of(context);
    std::lock_guard lock(s.mutex);
    s.cursors.push_back(code);
  }

  vst3_abi::FrameSurfaceDescriptor descriptor() { return {1, 48, this, present, poll, schedule, set_cursor}; }

  // A generous limit: under a sanitizer on a machine with every core busy the editor's first
  // frames alone took over 5 s (a pass returns as soon as the condition holds).
  template <class Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds limit = 60000ms) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return pred(*this); });
  }
};

// The colour the test's view tree fills the frame with (R, G, B, A bytes in memory).
std::atomic<std::uint32_t> g_colour{0xFF0000FFu};

std::atomic<ui_core::CursorIcon> g_cursor{ui_core::CursorIcon::arrow};
std::atomic<bool> g_throw{false};

// The modifiers of the latest key, button or wheel event the view tree saw.
std::mutex g_modifiers_mutex;
std::optional<ui_core::Modifiers> g_modifiers;

void test_views(ui_core::Context& ctx, const tessarynth::EditorViewModel&, tessarynth::EditorUiState&,
                std::vector<tessarynth::EditRequest>&) {
  if (g_throw.load()) throw std::runtime_error("view tree broke");
  if (const auto m = ctx.latest_event_modifiers()) {
    std::lock_guard lock(g_modifiers_mutex);
    g_modifiers = m;
  }
  ctx.set_cursor_icon(g_cursor.load());
  const std::uint32_t c = g_colour.load();
  ui_core::Painter p(ctx, ui_core::LayerId{}, ctx.screen_rect());
  p.rect_filled(ctx.screen_rect(), ui_core::Radii{},
                ui_core::Color{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                               static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 24)});
}

struct Loop {
  host_doubles::Plugin plugin;
  tessarynth::PluginInstance* inst = tessarynth::instance_of(plugin.component);
  std::shared_ptr<tessarynth::HostBridge> bridge = std::make_shared<tessarynth::HostBridge>(inst->store, inst->host_link);
  Surface surface;
  std::mutex log_mutex;
  std::vector<std::string> log_lines;
  std::unique_ptr<tessarynth::EditorThread> handle;
  std::uint64_t imgui_failures = ui_core::imgui_check_failures();
  std::atomic<int> frames{0};  // toolkit frames run (painted, whether or not a pixel changed)

  explicit Loop(int generations = 1, std::uint32_t w = 200, std::uint32_t h = 100, float scale = 1.0f) {
    g_colour = 0xFF0000FFu;
    g_cursor = ui_core::CursorIcon::arrow;
    g_throw = false;
    for (int i = 0; i < generations; ++i) bridge->next_editor_generation();
    tessarynth::EditorLoopHooks hooks;
    hooks.clock = [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(surface.clock_ns.load())); };
    hooks.views = test_views;
    hooks.stage = [this](tessarynth::EditorLoopStage stage) {
      if (stage == tessarynth::EditorLoopStage::Toolkit) frames.fetch_add(1);
    };
    hooks.log = [this](std::string_view line) {
      std::lock_guard lock(log_mutex);
      log_lines.emplace_back(line);
    };
    handle = tessarynth::spawn_editor(bridge, tessarynth::EditorStart{surface.descriptor(), w, h, scale}, std::move(hooks));
  }
  ~Loop() {
    if (handle) handle->close();
    EXPECT_EQ(ui_core::imgui_check_failures(), imgui_failures);
  }
  std::size_t presents() {
    std::lock_guard lock(surface.mutex);
    return surface.presents.size();
  }
  Surface::Present last_present() {
    std::lock_guard lock(surface.mutex);
    return surface.presents.back();
  }
  std::size_t idle_waits() {
    std::lock_guard lock(surface.mutex);
    return static_cast<std::size_t>(std::count(surface.schedules.begin(), surface.schedules.end(), kIdleMs));
  }
};

TEST(EditorLoop, IdleWaitsWithoutPaintingAndAnEngineChangePaintsWithinOneWait) {
  Loop l;
  ASSERT_TRUE(l.handle);
  ASSERT_TRUE(l.surface.wait_for([](Surface& s) { return std::count(s.schedules.begin(), s.schedules.end(), kIdleMs) >= 5; }));
  const std::size_t painted = l.presents();
  EXPECT_GE(painted, 1u);
  ASSERT_TRUE(l.surface.wait_for([](Surface& s) { return std::count(s.schedules.begin(), s.schedules.end(), kIdleMs) >= 10; }));
  EXPECT_EQ(l.presents(), painted) << "an idle editor painted";
  {
    std::lock_guard lock(l.surface.mutex);
    const auto first = std::find(l.surface.schedules.begin(), l.surface.schedules.end(), kIdleMs);
    EXPECT_TRUE(std::all_of(first, l.surface.schedules.end(), [](std::uint32_t ms) { return ms == kIdleMs; }));
  }
  // Host automation changes the engine's state: the next iteration paints, in the new colour.
  g_colour = 0xFF00FF00u;
  const std::size_t waits = l.idle_waits();
  l.inst->store->store_parameter_value(3, 0.9F);
  ASSERT_TRUE(l.surface.wait_for([&](Surface& s) { return s.presents.size() > painted; }));
  {
    // Counted at the present itself: a test thread woken late must not count later waits.
    std::lock_guard lock(l.surface.mutex);
    EXPECT_LE(l.surface.presents[painted].idle_waits_before, waits + 1);
  }
  EXPECT_EQ(l.last_present().first_pixel, 0xFF00FF00u);
}

// The plug-in processing blocks as a host does while nothing plays: silence in and out.
struct Processing {
  host_doubles::Plugin& p;
  std::vector<float> left, right;
  float* channels[2];
  vst3_abi::AudioBusBuffers in{}, out{};
  vst3_abi::ProcessData data{};
  explicit Processing(host_doubles::Plugin& plugin, std::size_t frames = 512)
      : p(plugin), left(frames), right(frames), channels{left.data(), right.data()} {
    vst3_abi::ProcessSetup setup{0, vst3_abi::kSample32, static_cast<std::int32_t>(frames), 48000.0};
    p.proc().setupProcessing(p.processor(), &setup);
    p.comp().setActive(p.component, 1);
    p.proc().setProcessing(p.processor(), 1);
    in.numChannels = out.numChannels = 2;
    in.channelBuffers32 = out.channelBuffers32 = channels;
    data.symbolicSampleSize = vst3_abi::kSample32;
    data.numSamples = static_cast<std::int32_t>(frames);
    data.numInputs = data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
  }
  void block(float level) {
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = right[i] = level * std::sin(0.05F * static_cast<float>(i));
    p.proc().process(p.processor(), &data);
  }
};

// A host that processes silence (Ardour with its transport stopped) leaves the editor at
// rest; a signal makes it paint.
TEST(EditorLoop, SilentBlocksLeaveTheEditorAtRestAndASignalPaints) {
  Loop l;
  ASSERT_TRUE(l.handle);
  Processing audio(l.plugin);
  ASSERT_TRUE(l.surface.wait_for([](Surface& s) { return !s.presents.empty(); }));
  for (int i = 0; i < 20; ++i) audio.block(0.0F);
  const std::size_t waits = l.idle_waits();
  ASSERT_TRUE(l.surface.wait_for([&](Surface& s) {
    return static_cast<std::size_t>(std::count(s.schedules.begin(), s.schedules.end(), kIdleMs)) >= waits + 3;
  }));
  const int settled = l.frames.load();
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 10; ++i) audio.block(0.0F);
    const std::size_t before = l.idle_waits();
    ASSERT_TRUE(l.surface.wait_for([&](Surface& s) {
      return static_cast<std::size_t>(std::count(s.schedules.begin(), s.schedules.end(), kIdleMs)) > before;
    }));
  }
  EXPECT_EQ(l.frames.load(), settled) << "silent blocks made the editor paint";
  audio.block(0.5F);
  const std::size_t before = l.idle_waits();
  ASSERT_TRUE(l.surface.wait_for([&](Surface& s) {
    return static_cast<std::size_t>(std::count(s.schedules.begin(), s.schedules.end(), kIdleMs)) > before + 1;
  }));
  EXPECT_GT(l.frames.load(), settled) << "a signal did not make the editor paint";
}

// A sleeping editor thread is woken by a wake from another thread, through its condition and
// through its event descriptor (which an X11 wait polls beside the display's socket).
TEST(EditorLoop, AWakeEndsAWaitWithoutTimeout) {
  tessarynth::EditorThread handle;
  ASSERT_GE(handle.wake_fd(), 0);
  std::atomic<bool> returned{false};
  std::thread sleeper([&] {
    handle.wait_commands(-1);
    returned = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned.load());
  handle.wake();
  sleeper.join();
  EXPECT_TRUE(returned.load());
  pollfd p{handle.wake_fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  handle.clear_wakes();
  EXPECT_EQ(::poll(&p, 1, 0), 0);
}

TEST(EditorLoop, ResizeAndScaleCommandsAreClampedAndCapped) {
  Loop l;
  ASSERT_TRUE(l.surface.wait_for([](Surface& s) { return !s.presents.empty(); }));
  EXPECT_EQ(l.last_present().width, 200u);
  EXPECT_EQ(l.last_present().height, 100u);

  struct Step {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> resize;
    std::optional<float> scale;
    std::uint32_t w, h;
    float expected_scale;
  };
  const Step steps[] = {{std::pair{0u, 0u}, std::nullopt, 1, 1, 1.0f},
                        {std::pair{100000u, 100000u}, std::nullopt, 8192, 2048, 1.0f},
                        {std::pair{300u, 200u}, 8.0f, 300, 200, 4.0f},
                        {std::nullopt, std::numeric_limits<float>::quiet_NaN(), 300, 200, 1.0f},
                        {std::nullopt, 0.1f, 300, 200, 0.5f}};
  for (const Step& s : steps) {
    const std::size_t before = l.presents();
    if (s.resize) l.handle->send_resize(s.resize->first, s.resize->second);
    if (s.scale) l.handle->send_scale(*s.scale);
    // A resize and a scale sent together may arrive in two iterations: wait for the frame
    // that has both. The capped 8192 x 2048 frame is 16 M pixels; under a sanitizer on a
    // loaded machine it takes seconds, hence the long limit (a pass returns at once).
    const bool arrived = l.surface.wait_for(
        [&](Surface& f) {
          return f.presents.size() > before && f.presents.back().width == s.w && f.presents.back().height == s.h &&
                 f.presents.back().scale == s.expected_scale;
        },
        60000ms);
    const auto p = l.last_present();
    EXPECT_TRUE(arrived) << "last present " << p.width << " x " << p.height << " at " << p.scale;
  }
}

TEST(EditorLoop, TheThirdEditorsThreadIsNamedForIt) {
  Loop l(3);
  ASSERT_TRUE(l.surface.wait_for([](Surface& s) { return !s.presents.empty(); }));
  EXPECT_EQ(l.last_present().thread, "tessarynth-editor-3");
  EXPECT_EQ(l.last_present().os_thread, "tessarynth-edit");  // the kernel keeps 15 bytes
}

TEST(EditorLoop, CloseDuringScheduleReturnsWhenThatCallReturns) {
  Loop l;
  ASSERT_TRUE(l.surface.wait_for([](Surface& s) { return !s.presents.empty(); }));
  {
    std::lock_guard lock(l.surface.mutex);
    l.surface.hold_schedule = true;
  }
  ASSERT_TRUE(l.surface.wait_for([](Surface& s) { return s.in_schedule; }));
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    l.handle->close();
    closed = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(closed.load());
  const std::size_t schedules = [&] {
    std::lock_guard lock(l.surface.mutex);
    l.surface.hold_schedule = false;
    l.surface.changed.notify_all();
    return l.surface.schedules.size();
  }();
  closer.join();
  EXPECT_TRUE(closed.load());
  std::lock_guard lock(l.surface.mutex);
  EXPECT_EQ(l.surface.schedules.size(), schedules) << "the loop waited again after Close";
}

TEST(EditorLoop, TheCursorIsSentOnlyWhenItChanges) {
  Loop l;
  g_cursor = ui_core::CursorIcon::pointing_hand;
  ASSERT_TRUE(l.surface.wait_for([](Surface& s) { return !s.presents.empty(); }));
  // Pointer moves make frames; the cursor stays the same until the views change it.
  for (int i = 0; i < 3; ++i) {
    const std::size_t before = l.presents();
    g_colour = 0xFF000000u | static_cast<std::uint32_t>(i + 1);
    {
      std::lock_guard lock(l.surface.mutex);
      l.surface.queued.push_back(record(1, 0, 0, static_cast<float>(10 + i), 10));
    }
    ASSERT_TRUE(l.surface.wait_for([&](Surface& s) { return s.presents.size() > before; }));
  }
  g_cursor = ui_core::CursorIcon::text;
  {
    std::lock_guard lock(l.surface.mutex);
    l.surface.queued.push_back(record(1, 0, 0, 50, 10));
  }
  ASSERT_TRUE(l.surface.wait_for([](Surface& s) { return s.cursors.size() >= 2; }));
  std::lock_guard lock(l.surface.mutex);
  EXPECT_EQ(l.surface.cursors, (std::vector<std::uint32_t>{1, 2}));
}

// The host's modifier bits reach the view tree: Shift is bit 0, and Ctrl sent as Ctrl and
// Command (as our host does) is one Ctrl.
TEST(EditorLoop, TheHostsModifierBitsReachTheViewTree) {
  using velt_kit::kHostModifierAlt, velt_kit::kHostModifierCommand, velt_kit::kHostModifierCtrl,
      velt_kit::kHostModifierShift;
  Loop l;
  ASSERT_TRUE(l.surface.wait_for([](Surface& s) { return !s.presents.empty(); }));
  struct Case {
    std::uint32_t bits;
    ui_core::Modifiers seen;
  };
  const Case cases[] = {
      {kHostModifierShift, {.shift = true}},
      {kHostModifierCtrl | kHostModifierCommand, {.ctrl = true}},
      {kHostModifierCommand, {.ctrl = true}},
      {kHostModifierAlt | kHostModifierShift, {.shift = true, .alt = true}},
      {0, {}},
  };
  const auto press = static_cast<std::uint32_t>(velt_kit::HostEventKind::button_pressed);
  const auto release = static_cast<std::uint32_t>(velt_kit::HostEventKind::button_released);
  for (const Case& c : cases) {
    {
      std::lock_guard lock(g_modifiers_mutex);
      g_modifiers.reset();
    }
    {
      std::lock_guard lock(l.surface.mutex);
      l.surface.queued.push_back(record(press, velt_kit::kHostButtonPrimary, 0, 30, 30, c.bits));
      l.surface.queued.push_back(record(release, velt_kit::kHostButtonPrimary, 0, 30, 30, c.bits));
    }
    std::optional<ui_core::Modifiers> seen;
    for (int i = 0; i < 500 && !seen; ++i) {
      std::this_thread::sleep_for(2ms);
      std::lock_guard lock(g_modifiers_mutex);
      seen = g_modifiers;
    }
    ASSERT_TRUE(seen) << "bits " << c.bits;
    EXPECT_EQ(*seen, c.seen) << "bits " << c.bits;
  }
}

TEST(EditorLoop, AViewTreeThatThrowsStopsPaintingButNotTheThread) {
  Loop l;
  ASSERT_TRUE(l.surface.wait_for([](Surface& s) { return !s.presents.empty(); }));
  g_throw = true;
  const std::size_t painted = l.presents();
  for (int i = 0; i < 3; ++i) {
    std::lock_guard lock(l.surface.mutex);
    l.surface.queued.push_back(record(1, 0, 0, static_cast<float>(20 + i), 10));
  }
  l.handle->send_resize(120, 80);
  // The thread keeps waiting (and taking commands) after the failure.
  const std::size_t waits = l.idle_waits();
  ASSERT_TRUE(l.surface.wait_for([&](Surface& s) {
    return static_cast<std::size_t>(std::count(s.schedules.begin(), s.schedules.end(), kIdleMs)) > waits + 5;
  }));
  EXPECT_EQ(l.presents(), painted);
  {
    std::lock_guard lock(l.log_mutex);
    ASSERT_EQ(l.log_lines.size(), 1u);
    EXPECT_EQ(l.log_lines[0], "Tessarynth editor stopped painting: view tree broke");
  }
  const auto t0 = std::chrono::steady_clock::now();
  l.handle->close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

}  // namespace
