// The editor's side of the boundary: the host bridge, the view object's size rules,
// descriptor checks and lifecycle, and the timer that drains editor messages.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <optional>
#include <string>

#include "host_doubles.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth/editor/editor_view.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"

namespace {

namespace te = tessarynth_engine;
namespace v = vst3_abi;

TEST(HostBridge, EditsReachTheStoreAtOnceAndTheHostOnDrain) {
  host_doubles::Plugin p;
  host_doubles::RecordingHandler handler;
  p.ctrl().setComponentHandler(p.controller(), &handler);
  auto* inst = tessarynth::instance_of(p.component);
  tessarynth::HostBridge bridge(inst->store, inst->host_link);
  const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
  bridge.perform_edit(level, 0.25F);
  EXPECT_EQ(te::parameter_normalized_value(level, bridge.snapshot().rack), 0.25F);
  EXPECT_EQ(inst->host_link->queued(), 1u);
  inst->host_link->drain_editor_messages();
  ASSERT_EQ(handler.calls.size(), 1u);
  EXPECT_EQ(handler.calls[0], "perform " + std::to_string(level) + " 0.250000");

  // A whole rack: restarts only when the guard mode changes, for the latency and for the
  // ceiling's unit.
  te::RackState rack = bridge.snapshot().rack;
  bridge.apply_rack(rack);
  EXPECT_EQ(inst->host_link->queued(), 0u);
  rack.master.guard.mode = fx_core::GuardMode::TruePeak;
  bridge.apply_rack(rack);
  EXPECT_EQ(inst->host_link->queued(), 2u);
  EXPECT_EQ(tessarynth::HostBridge::host_kind(), "VST3");
  EXPECT_EQ(bridge.reported_latency(), 0u);
}

// A host frame that answers IRunLoop and records resize requests and timers.
struct HostFrame {
  const v::IPlugFrameVtbl* frame_table;
  struct Loop {
    const v::IRunLoopVtbl* table;
    HostFrame* owner;
  } loop;
  int references = 1;
  int resizes = 0;
  v::ViewRect last{};
  void* timer = nullptr;

  static HostFrame* of(void* self) { return static_cast<HostFrame*>(self); }
  static v::tresult qi(void* self, const std::uint8_t* iid, void** obj) {
    if (v::iid_equal(iid, v::kIRunLoopIid)) {
      of(self)->references++;
      *obj = &of(self)->loop;
      return v::kResultOk;
    }
    *obj = nullptr;
    return v::kNoInterface;
  }
  static std::uint32_t add(void* self) { return static_cast<std::uint32_t>(++of(self)->references); }
  static std::uint32_t rel(void* self) { return static_cast<std::uint32_t>(--of(self)->references); }
  static v::tresult resize(void* self, void*, v::ViewRect* r) {
    of(self)->resizes++;
    of(self)->last = *r;
    return v::kResultOk;
  }
  static HostFrame* loop_owner(void* self) { return static_cast<Loop*>(self)->owner; }
  static v::tresult loop_qi(void*, const std::uint8_t*, void** obj) {
    *obj = nullptr;
    return v::kNoInterface;
  }
  static std::uint32_t loop_add(void* self) { return static_cast<std::uint32_t>(++loop_owner(self)->references); }
  static std::uint32_t loop_rel(void* self) { return static_cast<std::uint32_t>(--loop_owner(self)->references); }
  static v::tresult reg_handler(void*, void*, int) { return v::kResultOk; }
  static v::tresult unreg_handler(void*, void*) { return v::kResultOk; }
  static v::tresult reg_timer(void* self, void* timer, std::uint64_t ms) {
    EXPECT_EQ(ms, 16u);
    v::table_of<v::FUnknownVtbl>(timer).addRef(timer);
    loop_owner(self)->timer = timer;
    return v::kResultOk;
  }
  static v::tresult unreg_timer(void* self, void* timer) {
    EXPECT_EQ(loop_owner(self)->timer, timer);
    v::table_of<v::FUnknownVtbl>(timer).release(timer);
    loop_owner(self)->timer = nullptr;
    return v::kResultOk;
  }
  static constexpr v::IPlugFrameVtbl kFrame = {qi, add, rel, resize};
  static constexpr v::IRunLoopVtbl kLoop = {loop_qi, loop_add, loop_rel, reg_handler, unreg_handler, reg_timer, unreg_timer};
  HostFrame() : frame_table(&kFrame), loop{&kLoop, this} {}
};

struct View {
  host_doubles::Plugin p;
  void* view = nullptr;
  View() {
    view = p.ctrl().createView(p.controller(), "editor");
    EXPECT_NE(view, nullptr);
  }
  ~View() {
    if (view != nullptr) t().release(view);
  }
  const v::IPlugViewVtbl& t() const { return v::table_of<v::IPlugViewVtbl>(view); }
  void* scale_support() const {
    void* s = nullptr;
    t().queryInterface(view, v::kIPlugViewContentScaleSupportIid.data(), &s);
    if (s != nullptr) v::table_of<v::FUnknownVtbl>(s).release(s);
    return s;
  }
  v::tresult set_scale(float f) const {
    void* s = scale_support();
    return v::table_of<v::IPlugViewContentScaleSupportVtbl>(s).setContentScaleFactor(s, f);
  }
  v::ViewRect size() const {
    v::ViewRect r{};
    t().getSize(view, &r);
    return r;
  }
};

void noop_present(void*, const std::uint32_t*, std::uint32_t, std::uint32_t, float) {}
std::uint32_t noop_poll(void*, void*, std::uint32_t) { return 0; }
std::uint8_t noop_schedule(void*, std::uint32_t) { return 0; }
void noop_cursor(void*, std::uint32_t) {}

// A host that makes a new view for every "Edit…" (Ardour does) gets its memory back each time
// the view goes: over views opened until they show a frame, then removed and released, the
// heap in use (the C allocator's count, every thread) settles after the first few.
TEST(EditorView, OpeningAndClosingViewsLeavesNothingBehind) {
  if (std::getenv("ASAN_OPTIONS") != nullptr || std::getenv("TSAN_OPTIONS") != nullptr) {
    GTEST_SKIP() << "a sanitizer's allocator keeps its own books";
  }
  struct Presents {
    static void count(void* c, const std::uint32_t*, std::uint32_t, std::uint32_t, float) {
      static_cast<std::atomic<int>*>(c)->fetch_add(1);
    }
  };
  host_doubles::Plugin p;
  const auto cycle = [&p] {
    std::atomic<int> presents{0};
    void* view = p.ctrl().createView(p.controller(), "editor");
    ASSERT_NE(view, nullptr);
    const auto& t = v::table_of<v::IPlugViewVtbl>(view);
    v::FrameSurfaceDescriptor d{1, 48, &presents, Presents::count, noop_poll, noop_schedule, noop_cursor};
    ASSERT_EQ(t.attached(view, &d, "OstrelFrameSurface"), v::kResultOk);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (presents.load() < 1 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(presents.load(), 1) << "the view never showed a frame";
    EXPECT_EQ(t.removed(view), v::kResultOk);
    t.release(view);
  };
  const auto in_use = [] {
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
  };
  for (int i = 0; i < 3; ++i) cycle();  // caches the first views fill (fonts, catalogue)
  ::malloc_trim(0);
  const double before = in_use();
  constexpr int kCycles = 12;
  for (int i = 0; i < kCycles; ++i) cycle();
  ::malloc_trim(0);
  const double per_view = (in_use() - before) / kCycles;
  std::printf("heap in use per opened and closed view: %.0f bytes\n", per_view);
  EXPECT_LT(per_view, 4096.0);
}

TEST(EditorView, PlatformTypesAndDescriptorChecks) {
  View w;
  EXPECT_EQ(w.t().isPlatformTypeSupported(w.view, "X11EmbedWindowID"), v::kResultTrue);
  EXPECT_EQ(w.t().isPlatformTypeSupported(w.view, "OstrelFrameSurface"), v::kResultTrue);
  EXPECT_EQ(w.t().isPlatformTypeSupported(w.view, "X11Embed"), v::kResultFalse);
  EXPECT_EQ(w.t().isPlatformTypeSupported(w.view, "HWND"), v::kResultFalse);
  EXPECT_EQ(w.t().isPlatformTypeSupported(w.view, nullptr), v::kInvalidArgument);

  struct Case {
    std::uint32_t version, size;
    bool null_callback;
    v::tresult expected;
  };
  const Case cases[] = {{2, 48, false, v::kInvalidArgument},
                        {1, 40, false, v::kInvalidArgument},
                        {1, 48, true, v::kInvalidArgument},
                        {1, 64, false, v::kResultOk}};
  for (const Case& c : cases) {
    std::array<std::uint8_t, 64> storage{};
    v::FrameSurfaceDescriptor d{
        c.version, c.size, nullptr, noop_present, noop_poll, noop_schedule, c.null_callback ? nullptr : noop_cursor};
    std::memcpy(storage.data(), &d, sizeof(d));
    EXPECT_EQ(w.t().attached(w.view, storage.data(), "OstrelFrameSurface"), c.expected) << c.version << " " << c.size;
    if (c.expected == v::kResultOk) {
      // A second attach while the editor runs starts nothing.
      EXPECT_EQ(w.t().attached(w.view, storage.data(), "OstrelFrameSurface"), v::kResultFalse);
      EXPECT_EQ(w.t().removed(w.view), v::kResultOk);
    }
  }
  {
    // A host whose descriptor declares only 8 bytes, with nothing readable after them: the
    // size is read before anything past it.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* pages = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(::mprotect(static_cast<std::uint8_t*>(pages) + page, page, PROT_NONE), 0);
    auto* shortest = static_cast<std::uint8_t*>(pages) + page - 8;
    const std::uint32_t head[2] = {1, 8};
    std::memcpy(shortest, head, sizeof(head));
    EXPECT_EQ(w.t().attached(w.view, shortest, "OstrelFrameSurface"), v::kInvalidArgument);
    ::munmap(pages, 2 * page);
  }
  EXPECT_EQ(w.t().attached(w.view, nullptr, "X11EmbedWindowID"), v::kInvalidArgument);
  // X11 window ids have 32 bits.
  EXPECT_EQ(w.t().attached(w.view, reinterpret_cast<void*>(std::uintptr_t{1} << 32), "X11EmbedWindowID"),
            v::kInvalidArgument);
  EXPECT_EQ(w.t().attached(w.view, reinterpret_cast<void*>(0x4200001), "WaylandSurfaceID"), v::kInvalidArgument);
}

// The first size fits the screen with the host's bars: Ardour makes it the window's minimum.
TEST(EditorView, FirstSizeFitsTheScreen) {
  struct Case {
    std::optional<velt_kit::ScreenArea> screen;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {std::nullopt, 1180, 760},           // no display: the default
      {velt_kit::ScreenArea{1920, 1080}, 1180, 760},
      {velt_kit::ScreenArea{1366, 768}, 1180, 672},  // a laptop: 768 less 96 for the host's bars
      {velt_kit::ScreenArea{1280, 741}, 1180, 645},  // a work area under a panel
      {velt_kit::ScreenArea{1024, 600}, 992, 620},   // smaller than that: never below the minimum
      {velt_kit::ScreenArea{0, 0}, 940, 620},
  };
  for (const Case& c : cases) {
    const auto [w, h] = tessarynth::first_view_size(c.screen);
    EXPECT_EQ(w, c.width) << (c.screen ? c.screen->width : 0u);
    EXPECT_EQ(h, c.height) << (c.screen ? c.screen->height : 0u);
  }
}

// A display that accepts the connection and then says nothing (a hung or stopped server)
// must not hold the host's thread in createView: the view comes with the default size.
TEST(EditorView, ADisplayThatNeverAnswersLeavesTheDefaultSize) {
  // Display :N's abstract socket, where xcb looks first: a number no server uses.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  std::string display;
  for (int n = 7000 + static_cast<int>(::getpid() % 1000); display.empty() && n < 9000; ++n) {
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
    if (std::filesystem::exists(name)) continue;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // abstract: a leading zero byte
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) == 0) display = ":" + std::to_string(n);
  }
  ASSERT_FALSE(display.empty());
  ASSERT_EQ(::listen(listener, 8), 0);  // the kernel accepts; nobody ever answers
  const char* was = std::getenv("DISPLAY");
  const std::optional<std::string> kept = was ? std::optional<std::string>(was) : std::nullopt;
  setenv("DISPLAY", display.c_str(), 1);
  host_doubles::Plugin p;
  auto made = std::async(std::launch::async, [&] { return p.ctrl().createView(p.controller(), "editor"); });
  const bool returned = made.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  ::close(listener);  // a connection still waiting is reset, so a held call returns
  void* view = made.get();
  if (kept) {
    setenv("DISPLAY", kept->c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  EXPECT_TRUE(returned) << "createView waited for a display that never answers";
  ASSERT_NE(view, nullptr);
  v::ViewRect r{};
  const auto& t = v::table_of<v::IPlugViewVtbl>(view);
  EXPECT_EQ(t.getSize(view, &r), v::kResultOk);
  EXPECT_EQ(r.right - r.left, static_cast<std::int32_t>(tessarynth::kDefaultViewWidth));
  EXPECT_EQ(r.bottom - r.top, static_cast<std::int32_t>(tessarynth::kDefaultViewHeight));
  t.release(view);
}

TEST(EditorView, SizesFollowTheContentScale) {
  // The first size depends on the screen; this test is about the sizes that follow it.
  const char* display = std::getenv("DISPLAY");
  const std::string kept = display ? display : "";
  unsetenv("DISPLAY");
  View w;
  if (display) setenv("DISPLAY", kept.c_str(), 1);
  v::ViewRect r = w.size();
  EXPECT_EQ(r.right, 1180);
  EXPECT_EQ(r.bottom, 760);
  HostFrame frame;
  w.t().setFrame(w.view, &frame);
  ASSERT_EQ(w.set_scale(2.0F), v::kResultOk);
  r = w.size();
  EXPECT_EQ(r.right, 2360);
  EXPECT_EQ(r.bottom, 1520);
  EXPECT_EQ(frame.resizes, 1);
  EXPECT_EQ(frame.last.right, 2360);
  ASSERT_EQ(w.set_scale(2.0F), v::kResultOk);
  EXPECT_EQ(frame.resizes, 1);  // no change, no request
  for (float bad : {0.49F, 4.01F, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(w.set_scale(bad), v::kInvalidArgument);
  }

  v::ViewRect tiny{0, 0, 800, 500};
  ASSERT_EQ(w.t().checkSizeConstraint(w.view, &tiny), v::kResultTrue);
  EXPECT_EQ(tiny.right, 1880);  // 940 x 2
  EXPECT_EQ(tiny.bottom, 1240);
  w.set_scale(1.0F);
  v::ViewRect small{0, 0, 800, 500};
  w.t().checkSizeConstraint(w.view, &small);
  EXPECT_EQ(small.right, 940);
  EXPECT_EQ(small.bottom, 620);
  v::ViewRect big{10, 10, 1010, 710};
  w.t().checkSizeConstraint(w.view, &big);
  EXPECT_EQ(big.right, 1010);
  EXPECT_EQ(big.bottom, 710);

  v::ViewRect empty{5, 5, 5, 5};
  ASSERT_EQ(w.t().onSize(w.view, &empty), v::kResultOk);
  r = w.size();
  EXPECT_EQ(r.right, 1);
  EXPECT_EQ(r.bottom, 1);
  v::ViewRect wide{0, 0, 1500, 900};
  w.t().onSize(w.view, &wide);
  EXPECT_EQ(w.size().right, 1500);
  // A host's huge size is capped before anything is stored: 8192 a side, 16,777,216 pixels.
  v::ViewRect huge{0, 0, 100000, 100000};
  ASSERT_EQ(w.t().onSize(w.view, &huge), v::kResultOk);
  EXPECT_EQ(w.size().right, 8192);
  EXPECT_EQ(w.size().bottom, 2048);
  EXPECT_EQ(w.t().getSize(w.view, nullptr), v::kInvalidArgument);
  EXPECT_EQ(w.t().canResize(w.view), v::kResultTrue);
  EXPECT_EQ(w.t().onWheel(w.view, 1.0F), v::kResultFalse);
  w.t().setFrame(w.view, nullptr);
  EXPECT_EQ(frame.references, 1);
}

TEST(EditorView, AttachRegistersTheTimerAndTerminateClosesTheEditor) {
  View w;
  HostFrame frame;
  host_doubles::RecordingHandler handler;
  w.p.ctrl().setComponentHandler(w.p.controller(), &handler);
  auto bridge = tessarynth::editor_view_bridge(w.view);
  for (int cycle = 1; cycle <= 3; ++cycle) {
    ASSERT_EQ(w.t().setFrame(w.view, &frame), v::kResultOk);  // removed lets the frame go
    ASSERT_EQ(w.t().attached(w.view, reinterpret_cast<void*>(0x4200001), "X11EmbedWindowID"), v::kResultOk);
    EXPECT_EQ(bridge->editor_generation(), static_cast<std::uint64_t>(cycle));
    ASSERT_NE(frame.timer, nullptr);
    w.t().onFocus(w.view, 1);  // coalesced commands never block the UI thread
    v::ViewRect r{0, 0, 1200, 800};
    w.t().onSize(w.view, &r);
    bridge->begin_edit(3);
    v::table_of<v::ITimerHandlerVtbl>(frame.timer).onTimer(frame.timer);  // the host's timer tick
    EXPECT_EQ(handler.calls.back(), "begin 3");
    if (cycle < 3) {
      ASSERT_EQ(w.t().removed(w.view), v::kResultOk);
      EXPECT_EQ(frame.timer, nullptr);
    }
  }
  // terminate closes the running editor and its timer, and no view is made afterwards.
  w.p.ctrl().terminate(w.p.controller());
  EXPECT_EQ(frame.timer, nullptr);
  EXPECT_EQ(w.t().attached(w.view, reinterpret_cast<void*>(0x4200001), "X11EmbedWindowID"), v::kResultFalse);
  EXPECT_EQ(w.p.ctrl().createView(w.p.controller(), "editor"), nullptr);
  EXPECT_EQ(frame.references, 1);
}

}  // namespace
