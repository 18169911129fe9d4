/*
 * Drives the host's plug-in editor support against fake views and handlers, judging it by recorded
 * calls and reference counts. The frame tests call the frame and its run loop through their
 * function tables and hand the timers chosen time points, so no test has to sleep for a tick. The
 * embedded tests pair one surface with one host: frames and cursor values pass from surface to
 * host, while input, wake-ups and closing pass the other way. Resize, focus and removal calls go
 * from the host to the view. Closing comes before the last release, and several tests check what
 * still works between the two.
 */
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <thread>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "fake_view.hpp"
#include "vst3-host-core/editor_embedded.hpp"
#include "vst3-host-core/plug_frame.hpp"

namespace editor_hosting_test {

namespace v = vst3_abi;
using Clock = std::chrono::steady_clock;

// The query hands back a reference of its own, so the caller must release the loop separately from
// the frame. The check is an EXPECT because ASSERT cannot be used in a function that returns a
// value; a failed query therefore yields null, which the caller has to test for.
void* run_loop_of(void* frame) {
  void* loop = nullptr;
  EXPECT_EQ(v::table_of<v::FUnknownVtbl>(frame).queryInterface(frame, v::kIRunLoopIid.data(), &loop), v::kResultOk);
  return loop;
}

TEST(PlugFrame, ResizeRequestsReachTheCallbackAndTheView) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
  void* frame =
      vst3_host_core::host_plug_frame_new([&](std::uint32_t w, std::uint32_t h) { calls.emplace_back(w, h); });
  fake::View view;
  fake::init(view);
  const auto& f = v::table_of<v::IPlugFrameVtbl>(frame);

  struct Case {
    v::ViewRect rect;
    std::uint32_t width, height;
  };
  // Sizes are right minus left and bottom minus top: 740 - 100 = 640 and 530 - 50 = 480. In the
  // third row 100 - 500 is negative and 0 - 0 is zero, so both sides become 1. In the last, 10 -
  // INT32_MIN is 2147483658, just past INT32_MAX, so the height saturates as well as the width.
  const Case cases[] = {
      {{0, 0, 640, 480}, 640, 480},
      {{100, 50, 740, 530}, 640, 480},
      {{500, 0, 100, 0}, 1, 1},                      // inverted and empty sides become 1
      {{INT32_MIN, INT32_MIN, INT32_MAX, 10}, INT32_MAX, INT32_MAX},  // saturated, not wrapped
  };
  for (const auto& c : cases) {
    calls.clear();
    view.on_size.clear();
    v::ViewRect rect = c.rect;
    EXPECT_EQ(f.resizeView(frame, view.iface(), &rect), v::kResultOk);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(c.width, c.height));
    ASSERT_EQ(view.on_size.size(), 1u);
    // The view gets a rectangle moved to the origin, so its right edge equals the width even when
    // the request started at 100 or 500.
    EXPECT_EQ(view.on_size[0].right, static_cast<std::int32_t>(c.width));
    EXPECT_EQ(view.on_size[0].left, 0);
  }
  EXPECT_EQ(f.resizeView(frame, view.iface(), nullptr), v::kInvalidArgument);

  // Closed: the plug-in's late requests reach nothing of the host, only its own view.
  vst3_host_core::close_plug_frame(frame);
  calls.clear();
  view.on_size.clear();
  v::ViewRect rect{0, 0, 300, 200};
  // A closed frame still answers with success and resizes the view passed in; only the host's
  // callback is cut off.
  EXPECT_EQ(f.resizeView(frame, view.iface(), &rect), v::kResultOk);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(view.on_size.size(), 1u);
  v::table_of<v::FUnknownVtbl>(frame).release(frame);
}

TEST(PlugFrame, CallbackThatClosesTheFrameIsNotPutBack) {
  void* frame = nullptr;
  int calls = 0;
  // The lambda captures the frame variable by reference because the frame does not exist until
  // this call returns. Closing from inside the callback drops the callback while it is running,
  // and the frame must not restore it afterwards.
  frame = vst3_host_core::host_plug_frame_new([&](std::uint32_t, std::uint32_t) {
    ++calls;
    vst3_host_core::close_plug_frame(frame);
  });
  v::ViewRect rect{0, 0, 10, 10};
  const auto& f = v::table_of<v::IPlugFrameVtbl>(frame);
  // A null view is accepted here: the callback still runs. The second request finds the frame
  // closed, so the count stays at 1.
  f.resizeView(frame, nullptr, &rect);
  f.resizeView(frame, nullptr, &rect);
  EXPECT_EQ(calls, 1);
  f.release(frame);
}

TEST(PlugFrame, RunLoopCallsDueTimersOnTheCallersThread) {
  void* frame = vst3_host_core::host_plug_frame_new({});
  void* loop = run_loop_of(frame);
  ASSERT_NE(loop, nullptr);
  EXPECT_TRUE(vst3_host_core::is_plug_frame_iid(v::kIPlugFrameIid.data()));
  EXPECT_FALSE(vst3_host_core::is_plug_frame_iid(v::kIRunLoopIid.data()));
  const auto& l = v::table_of<v::IRunLoopVtbl>(loop);
  fake::Handler timer{&fake::kTimerTable};
  fake::Handler self_removing{&fake::kTimerTable};
  // This handler unregisters itself from within its own tick, so the timer list changes while the
  // frame is working through it.
  self_removing.unregister_from = loop;
  EXPECT_EQ(l.registerTimer(loop, nullptr, 16), v::kInvalidArgument);
  // The timers are stamped with the real clock when registered, somewhere between these
  // two readings: a stall after registering must not make them due at "before".
  const auto before = Clock::now();
  ASSERT_EQ(l.registerTimer(loop, &timer, 16), v::kResultOk);
  ASSERT_EQ(l.registerTimer(loop, &self_removing, 16), v::kResultOk);
  const auto start = Clock::now();
  EXPECT_EQ(timer.refs.load(), 2);  // the frame holds one

  auto wait = vst3_host_core::run_plug_frame_timers(frame, before);  // nothing due yet
  EXPECT_EQ(timer.ticks.load(), 0);
  ASSERT_TRUE(wait.has_value());
  EXPECT_LE(wait->count(), 16);
  // Both timers were registered no later than start, so at 40 ms their 16 ms interval has passed.
  // Two whole intervals fit in that time, yet each timer ticks once: missed ticks are not made up.
  vst3_host_core::run_plug_frame_timers(frame, start + std::chrono::milliseconds(40));
  vst3_host_core::run_plug_frame_timers(frame, start + std::chrono::milliseconds(41));  // not again within its interval
  EXPECT_EQ(timer.ticks.load(), 1);
  EXPECT_EQ(self_removing.ticks.load(), 1);
  EXPECT_EQ(vst3_host_core::plug_frame_timer_count(frame), 1u);
  // Back to the test's own reference: unregistering during the tick gave up the one the frame
  // held.
  EXPECT_EQ(self_removing.refs.load(), 1);
  vst3_host_core::run_plug_frame_timers(frame, start + std::chrono::milliseconds(80));
  EXPECT_EQ(timer.ticks.load(), 2);

  EXPECT_EQ(l.unregisterTimer(loop, &timer), v::kResultOk);
  EXPECT_EQ(l.unregisterTimer(loop, &timer), v::kResultFalse);
  EXPECT_EQ(timer.refs.load(), 1);
  // One timer removed itself and the other was just unregistered, so there is no next due time and
  // the result is empty.
  EXPECT_FALSE(vst3_host_core::run_plug_frame_timers(frame, start + std::chrono::seconds(1)).has_value());

  // Descriptors: watched until unregistered; closing drops what is left and refuses more.
  int fd = eventfd(0, EFD_CLOEXEC);
  fake::Handler events{&fake::kEventTable};
  ASSERT_EQ(l.registerEventHandler(loop, &events, fd), v::kResultOk);
  ASSERT_EQ(l.registerTimer(loop, &timer, 5), v::kResultOk);
  EXPECT_EQ(vst3_host_core::plug_frame_watched_fds(frame), std::vector<int>{fd});
  vst3_host_core::plug_frame_fd_ready(frame, fd);
  // No handler watches this number, so the call reaches nobody and the count below stays at 1.
  vst3_host_core::plug_frame_fd_ready(frame, fd + 1);
  EXPECT_EQ(events.fd_calls.load(), 1);
  // Closes with a timer and a descriptor still registered, so the frame itself has to give back
  // both handler references.
  vst3_host_core::close_plug_frame(frame);
  EXPECT_EQ(events.refs.load(), 1);
  EXPECT_EQ(timer.refs.load(), 1);
  EXPECT_TRUE(vst3_host_core::plug_frame_watched_fds(frame).empty());
  EXPECT_EQ(l.registerTimer(loop, &timer, 5), v::kResultFalse);
  ::close(fd);
  l.release(loop);
  v::table_of<v::FUnknownVtbl>(frame).release(frame);
}

// ---- embedded surface ----

struct Embedded {
  fake::View view;
  std::shared_ptr<vst3_host_core::EmbeddedEditorSurface> surface;
  std::atomic<int> repaints{0};
  // Declared last so that it is destroyed first, while the surface, the repaint counter and the
  // view it was given by plain pointer still exist.
  std::unique_ptr<vst3_host_core::EmbeddedEditorHost> host;
  Embedded() {
    fake::init(view);
    surface = vst3_host_core::new_embedded_editor_surface([this] { repaints.fetch_add(1); });
    host = std::make_unique<vst3_host_core::EmbeddedEditorHost>(surface, view.iface(),
                                                                vst3_host_core::host_plug_frame_new({}), nullptr);
  }
  std::vector<vst3_abi::FrameSurfaceEvent> poll_all() {
    // 400 slots exceed the queue's limit of 256, so one poll empties it; the vector is then cut to
    // the count returned. The unqualified call is found through the namespace of its argument's
    // type, which is why calls passing a null surface spell the namespace out.
    std::vector<vst3_abi::FrameSurfaceEvent> out(400);
    out.resize(host_surface_poll_events(surface.get(), out.data(), 400));
    return out;
  }
};

vst3_abi::FrameSurfaceEvent key_event(std::uint32_t code) { return {6, 0, 0, code, 0.0F, 0.0F}; }
vst3_abi::FrameSurfaceEvent move_event(float x) { return {vst3_host_core::kPointerMoveEvent, 0, 0, 0, x, 1.0F}; }

TEST(EmbeddedEditor, InputQueueKeepsTheNewest256AndCoalescesMoves) {
  Embedded e;
  // 300 events into 256 places drop the oldest 44, codes 0 to 43, leaving 44 to 299.
  for (std::uint32_t i = 0; i < 300; ++i) e.host->post_editor_event(key_event(i));
  auto events = e.poll_all();
  ASSERT_EQ(events.size(), 256u);
  EXPECT_EQ(events.front().code, 44u);
  EXPECT_EQ(events.back().code, 299u);

  e.host->post_editor_event(move_event(1.0F));
  // Replaces the move queued just before it. The key event that follows ends the run, so the move
  // to 3 is kept as a separate entry and the order of moves and keys survives.
  e.host->post_editor_event(move_event(2.0F));
  e.host->post_editor_event(key_event(7));
  e.host->post_editor_event(move_event(3.0F));
  vst3_abi::FrameSurfaceEvent two[2];
  EXPECT_EQ(vst3_host_core::host_surface_poll_events(e.surface.get(), two, 2), 2u);  // oldest first, capacity kept
  EXPECT_EQ(two[0].x, 2.0F);
  EXPECT_EQ(two[1].code, 7u);
  events = e.poll_all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].x, 3.0F);
  EXPECT_EQ(vst3_host_core::host_surface_poll_events(nullptr, two, 2), 0u);
  EXPECT_EQ(vst3_host_core::host_surface_poll_events(e.surface.get(), two, 0), 0u);
}

TEST(EmbeddedEditor, PresentedFramesWithinTheLimitsReachTheUiOnce) {
  Embedded e;
  std::uint64_t seen = 0;
  std::vector<std::uint8_t> got;
  EXPECT_FALSE(e.host->editor_frame_if_new(seen, got).has_value());
  // Exactly 16,777,216 pixels, enough for the largest accepted cases below. The 4097 x 4096 case
  // claims more than this buffer holds, so it must be refused before the pixels are read.
  std::vector<std::uint32_t> pixels(4096u * 4096u, 0x11223344u);
  vst3_host_core::host_surface_present(e.surface.get(), pixels.data(), 2, 1, 1.0F);
  auto frame = e.host->editor_frame_if_new(seen, got);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 2u);
  // Each pixel comes out lowest byte first, so 0x11223344 becomes 44 33 22 11.
  EXPECT_EQ(got, (std::vector<std::uint8_t>{0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(seen, 1u);
  EXPECT_FALSE(e.host->editor_frame_if_new(seen, got).has_value());
  EXPECT_EQ(e.repaints.load(), 1);

  struct Case {
    std::uint32_t width, height;
    bool accepted;
  };
  const Case cases[] = {
      {8193, 1, false}, {1, 8193, false}, {5, 0, false}, {0, 5, false},
      {4097, 4096, false},  // within the sides, beyond 16,777,216 pixels
      {4096, 4096, true}, {8192, 2048, true},
  };
  for (const auto& c : cases) {
    std::uint64_t before = seen;
    host_surface_present(e.surface.get(), pixels.data(), c.width, c.height, 1.0F);
    auto size = e.host->editor_frame_if_new(seen, got);
    EXPECT_EQ(size.has_value(), c.accepted) << c.width << "x" << c.height;
    if (size) {
      EXPECT_EQ(got.size(), std::size_t{c.width} * c.height * 4);
    } else {
      // A refused frame must not advance the caller's counter.
      EXPECT_EQ(seen, before);
    }
  }
  host_surface_present(e.surface.get(), nullptr, 1, 1, 1.0F);
  vst3_host_core::host_surface_present(nullptr, pixels.data(), 1, 1, 1.0F);
  EXPECT_FALSE(e.host->editor_frame_if_new(seen, got).has_value());
}

TEST(EmbeddedEditor, ASteadyEditorTakesNoMemoryPerFrame) {
  Embedded e;
  std::uint64_t seen = 0;
  std::vector<std::uint8_t> got;
  std::vector<std::uint32_t> pixels(64u * 48u, 0u);
  vst3_host_core::host_surface_present(e.surface.get(), pixels.data(), 64, 48, 1.0F);
  ASSERT_TRUE(e.host->editor_frame_if_new(seen, got).has_value());  // the first frame sizes both buffers

  // Later frames of that size, or smaller, reuse both buffers; each still arrives whole.
  const auto violations = alloc_guard::audio_section_violations();
  // Held in an optional so the counted section can end before the checks. Inside the loop results
  // go into plain variables, keeping the test framework's own work out of the count.
  std::optional<alloc_guard::AudioSection> counted(std::in_place);
  bool all_taken = true;
  std::uint8_t last_first = 0;
  std::size_t last_size = 0;
  for (std::uint32_t i = 1; i <= 20; ++i) {
    std::fill(pixels.begin(), pixels.end(), i);
    const std::uint32_t height = i == 20 ? 10 : 48;
    host_surface_present(e.surface.get(), pixels.data(), 64, height, 1.0F);
    const auto size = e.host->editor_frame_if_new(seen, got);
    all_taken = all_taken && size.has_value() && size->height == height;
    last_first = got.front();
    last_size = got.size();
  }
  counted.reset();
  EXPECT_EQ(alloc_guard::audio_section_violations(), violations);
  EXPECT_TRUE(all_taken);
  // One frame before the loop and 20 in it.
  EXPECT_EQ(seen, 21u);
  EXPECT_EQ(last_size, 64u * 10u * 4u);
  EXPECT_EQ(last_first, 20u);
}

TEST(EmbeddedEditor, ScheduleWakesForInputAndClosing) {
  Embedded e;
  // Nothing pending: waits up to the time asked, then reports no work.
  EXPECT_EQ(vst3_host_core::host_surface_schedule(e.surface.get(), 1), 0);
  e.host->wake_editor();
  // The long timeout makes a lost wake-up show as a minute's stall instead of passing unnoticed.
  EXPECT_EQ(vst3_host_core::host_surface_schedule(e.surface.get(), 60000), 1);  // at once, and clears wake
  EXPECT_EQ(vst3_host_core::host_surface_schedule(e.surface.get(), 0), 0);
  e.host->post_editor_event(key_event(1));
  EXPECT_EQ(vst3_host_core::host_surface_schedule(e.surface.get(), 60000), 1);
  // Empties the queue so that the pending key event cannot be what ends the wait below.
  e.poll_all();

  // An editor thread waiting is released by close.
  std::atomic<int> woke{-1};
  // Close may come before this thread first waits or in the middle of a wait. Both must end the
  // loop, so closing has to stay visible to later calls; otherwise the join below would hang.
  std::thread editor([&] {
    while (vst3_host_core::host_surface_schedule(e.surface.get(), 100) == 0) {
    }
    woke = 1;
  });
  e.host->close_editor();
  editor.join();
  EXPECT_EQ(woke.load(), 1);
  EXPECT_EQ(vst3_host_core::host_surface_schedule(nullptr, 1), 0);
}

TEST(EmbeddedEditor, ViewCallsResizeFocusCursorAndCloseOnce) {
  Embedded e;
  e.host->resize_editor(100, 50, 5.0F);       // scale 3, at least 320 x 220 points
  e.host->resize_editor(2000, 2000, 2.0F);    // capped at 3840 x 2160 pixels
  e.host->resize_editor(640, 480, 1.0F);
  e.host->set_editor_focus(true);
  ASSERT_EQ(e.view.on_size.size(), 3u);
  // 100 x 50 is raised to 320 x 220 and scale 5 is cut to 3, giving 960 x 660. The second request
  // would be 4000 x 4000 at scale 2, so each side meets its own cap and the shape is not kept.
  EXPECT_EQ(std::make_pair(e.view.on_size[0].right, e.view.on_size[0].bottom), std::make_pair(960, 660));
  EXPECT_EQ(std::make_pair(e.view.on_size[1].right, e.view.on_size[1].bottom), std::make_pair(3840, 2160));
  EXPECT_EQ(std::make_pair(e.view.on_size[2].right, e.view.on_size[2].bottom), std::make_pair(640, 480));
  EXPECT_EQ(e.view.scales, (std::vector<float>{3.0F, 2.0F, 1.0F}));
  EXPECT_EQ(e.view.focus, std::vector<bool>{true});

  // Values up to 6 pass through; 7 and the largest 32-bit value read back as 0.
  for (auto [stored, shown] : {std::pair{0u, 0u}, {1u, 1u}, {6u, 6u}, {7u, 0u}, {0xFFFFFFFFu, 0u}}) {
    vst3_host_core::host_surface_set_cursor(e.surface.get(), stored);
    EXPECT_EQ(e.host->editor_cursor(), shown) << stored;
  }
  // The resizes above went to the view and leave this size at its default.
  EXPECT_EQ(e.host->editor_size(),
            std::make_pair(vst3_host_core::kDefaultEditorWidth, vst3_host_core::kDefaultEditorHeight));

  const int refs_before = e.view.refs.load();
  e.host->close_editor();
  e.host->close_editor();
  EXPECT_EQ(e.view.removed.load(), 1);
  EXPECT_EQ(e.view.refs.load(), refs_before - 1);  // the host's reference went with it
  EXPECT_FALSE(e.host->editor_is_open());
  // After closing, UI calls reach no view and queue nothing.
  e.host->resize_editor(640, 480, 1.0F);
  e.host->set_editor_focus(false);
  e.host->post_editor_event(key_event(9));
  EXPECT_EQ(e.view.on_size.size(), 3u);
  EXPECT_EQ(e.view.focus.size(), 1u);
  EXPECT_TRUE(e.poll_all().empty());
  e.host.reset();  // dropping a closed host does not call removed again
  EXPECT_EQ(e.view.removed.load(), 1);
}

}  // namespace editor_hosting_test
