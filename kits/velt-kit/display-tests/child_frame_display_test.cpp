// The child frame on a real server (the Xvfb fixture): a test embedder window is the parent.
// Checks what only a server shows: the pixels that arrive, the pump's cap and the wait, the
// embedder's resize and destroy, and the owner-thread rule.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "velt-kit/child/child_frame.hpp"

namespace velt_kit {
namespace {

bool use_fixture_display() {
  const char* state = std::getenv("UI_XVFB_STATE");
  if (state == nullptr) return false;
  std::ifstream in(std::filesystem::path(state) / "display");
  std::string display;
  if (!(in >> display)) return false;
  setenv("DISPLAY", display.c_str(), 1);
  return true;
}

// The embedder: its own connection and a top-level window announcing XEmbed info.
struct Embedder {
  xcb_connection_t* c = nullptr;
  xcb_window_t window = 0;
  Embedder(std::uint16_t w, std::uint16_t h) {
    c = xcb_connect(nullptr, nullptr);
    EXPECT_EQ(xcb_connection_has_error(c), 0) << std::getenv("DISPLAY");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_map_window(c, window);
    xcb_flush(c);
  }
  ~Embedder() { xcb_disconnect(c); }
  // The frame's requests travel on its own connection: wait until the server shows them.
  std::vector<std::uint32_t> settled_image(xcb_window_t of, std::uint16_t w, std::uint16_t h,
                                           const std::vector<std::uint32_t>& want) {
    std::vector<std::uint32_t> got;
    for (int i = 0; i < 100 && (got = image(of, w, h)) != want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return got;
  }
  std::vector<std::uint32_t> image(xcb_window_t of, std::uint16_t w, std::uint16_t h) {
    xcb_get_image_reply_t* r =
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, of, 0, 0, w, h, ~0u), nullptr);
    std::vector<std::uint32_t> out;
    if (!r) return out;
    out.resize(std::size_t{w} * h);
    std::memcpy(out.data(), xcb_get_image_data(r), out.size() * 4);
    std::free(r);
    return out;
  }
};

class ChildFrameDisplay : public ::testing::Test {
 protected:
  // Xvfb resets when its last client leaves, and refuses connections while it does: one
  // connection stays open across the tests.
  static void SetUpTestSuite() {
    if (use_fixture_display()) keeper_ = xcb_connect(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    if (keeper_) xcb_disconnect(keeper_);
    keeper_ = nullptr;
  }
  void SetUp() override {
    if (!keeper_ || xcb_connection_has_error(keeper_)) GTEST_SKIP() << "no Xvfb fixture display (UI_XVFB_STATE)";
  }
  static inline xcb_connection_t* keeper_ = nullptr;
};

TEST_F(ChildFrameDisplay, PresentsWholeAndPartialFramesThatArriveExactly) {
  Embedder host(300, 200);
  auto frame = child_frame_new(host.window, 300, 200);
  ASSERT_TRUE(frame) << frame.error().display();
  std::vector<std::uint32_t> px(300 * 200);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFFu;
  ASSERT_TRUE(copy_frame_to_surface(**frame, px));
  EXPECT_EQ(host.settled_image((*frame)->window(), 300, 200, px), px);
  EXPECT_TRUE(x11_take_redraw_request(**frame));
  EXPECT_FALSE(x11_take_redraw_request(**frame));

  // Only two rectangles change; presenting just them gives the same picture.
  for (std::uint32_t y = 20; y < 60; ++y)
    for (std::uint32_t x = 100; x < 180; ++x) px[y * 300 + x] = 0x00FF0000u;
  for (std::uint32_t x = 0; x < 300; ++x) px[199 * 300 + x] = 0x000000FFu;
  const PixelRect rects[] = {{100, 20, 80, 40}, {0, 199, 300, 1}};
  ASSERT_TRUE(copy_frame_rects(**frame, px, rects));
  EXPECT_EQ(host.settled_image((*frame)->window(), 300, 200, px), px);

  const auto short_frame = copy_frame_to_surface(**frame, std::span(px).first(px.size() - 1));
  ASSERT_FALSE(short_frame);
  EXPECT_EQ(short_frame.error().kind, ChildFrameErrorKind::PixelCountMismatch);
}

TEST_F(ChildFrameDisplay, PumpTakesAtMost512AndTheWaitSeesTheRest) {
  Embedder host(100, 100);
  auto frame = child_frame_new(host.window, 100, 100);
  ASSERT_TRUE(frame) << frame.error().display();
  ChildInput in;
  ASSERT_TRUE(x11_pump_events(**frame, 1.0f, in));
  // 600 sent Expose events, then a round trip so the server has delivered them all.
  xcb_expose_event_t expose{};
  expose.response_type = XCB_EXPOSE;
  expose.window = (*frame)->window();
  for (int i = 0; i < 600; ++i)
    xcb_send_event(host.c, 0, (*frame)->window(), XCB_EVENT_MASK_EXPOSURE, reinterpret_cast<const char*>(&expose));
  xcb_flush(host.c);
  std::free(xcb_get_input_focus_reply(host.c, xcb_get_input_focus(host.c), nullptr));
  ASSERT_TRUE(x11_wait_events(**frame, 2, 0));
  ASSERT_TRUE(x11_pump_events(**frame, 1.0f, in));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(x11_wait_events(**frame, 5, 0)) << "88 events are still queued";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  ASSERT_TRUE(x11_pump_events(**frame, 1.0f, in));
  EXPECT_TRUE(x11_take_redraw_request(**frame));
  EXPECT_FALSE(x11_wait_events(**frame, 0, 50'000'000)) << "all taken";
}

TEST_F(ChildFrameDisplay, EmbedderResizeDestroyAndOtherThreads) {
  Embedder host(400, 300);
  auto frame = child_frame_new(host.window, 400, 300);
  ASSERT_TRUE(frame) << frame.error().display();
  ChildFrame& f = **frame;
  ASSERT_TRUE(x11_resize(f, 320, 240));
  const std::uint32_t size[] = {200, 100};
  xcb_configure_window(host.c, f.window(), XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  xcb_flush(host.c);
  std::free(xcb_get_input_focus_reply(host.c, xcb_get_input_focus(host.c), nullptr));
  ChildInput in;
  for (int i = 0; i < 20 && f.width() != 200; ++i) {
    x11_wait_events(f, 0, 50'000'000);
    ASSERT_TRUE(x11_pump_events(f, 2.0f, in));
  }
  EXPECT_EQ(f.width(), 200u);
  EXPECT_EQ(f.height(), 100u);
  EXPECT_EQ(in.frame.screen.max.x, 100.0f);

  std::expected<void, ChildFrameError> elsewhere;
  std::thread([&] { elsewhere = x11_resize(f, 10, 10); }).join();
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().kind, ChildFrameErrorKind::WrongThread);

  xcb_destroy_window(host.c, f.window());
  xcb_flush(host.c);
  std::free(xcb_get_input_focus_reply(host.c, xcb_get_input_focus(host.c), nullptr));
  std::expected<void, ChildFrameError> pumped;
  for (int i = 0; i < 20 && !f.closed(); ++i) {
    x11_wait_events(f, 0, 50'000'000);
    pumped = x11_pump_events(f, 1.0f, in);
  }
  ASSERT_FALSE(pumped);
  EXPECT_EQ(pumped.error().kind, ChildFrameErrorKind::WindowClosed);
  std::vector<std::uint32_t> px(200 * 100);
  EXPECT_EQ(copy_frame_to_surface(f, px).error().kind, ChildFrameErrorKind::WindowClosed);
}

// Embedders forward keys as sent KeyPress events; the keymap comes from the server through
// libxkbcommon-x11, loaded at the first key.
TEST_F(ChildFrameDisplay, ForwardedKeysThroughTheServersKeymap) {
  Embedder host(200, 100);
  auto frame = child_frame_new(host.window, 200, 100);
  ASSERT_TRUE(frame) << frame.error().display();
  ChildFrame& f = **frame;
  auto send_key = [&](std::uint8_t type, std::uint8_t keycode, std::uint16_t mask) {
    xcb_key_press_event_t key{};
    key.response_type = type;
    key.detail = keycode;
    key.event = f.window();
    key.same_screen = 1;
    key.state = mask;
    xcb_send_event(host.c, 0, f.window(), 0, reinterpret_cast<const char*>(&key));
  };
  constexpr std::uint8_t kKeycodeC = 54;  // the server's default US keymap
  send_key(XCB_KEY_PRESS, kKeycodeC, XCB_MOD_MASK_CONTROL);
  send_key(XCB_KEY_RELEASE, kKeycodeC, XCB_MOD_MASK_CONTROL);
  send_key(XCB_KEY_PRESS, kKeycodeC, XCB_MOD_MASK_SHIFT);
  xcb_flush(host.c);
  std::free(xcb_get_input_focus_reply(host.c, xcb_get_input_focus(host.c), nullptr));
  ChildInput in;
  std::vector<ui_core::Event> events;
  std::uint32_t copies = 0;
  for (int i = 0; i < 20 && events.size() < 4; ++i) {
    x11_wait_events(f, 0, 50'000'000);
    ASSERT_TRUE(x11_pump_events(f, 1.0f, in)) << "keymap: is libxkbcommon-x11 installed?";
    events.insert(events.end(), in.frame.events.begin(), in.frame.events.end());
    copies += in.copies;
  }
  std::string kinds;
  for (const auto& e : events) kinds += std::to_string(e.index()) + " ";
  ASSERT_EQ(events.size(), 4u) << kinds;
  const auto& press = std::get<ui_core::KeyEvent>(events[0]);
  EXPECT_EQ(press.key, ui_core::Key::C);
  EXPECT_TRUE(press.modifiers.ctrl);
  EXPECT_EQ(copies, 1u);
  EXPECT_FALSE(std::get<ui_core::KeyEvent>(events[1]).pressed);
  EXPECT_EQ(std::get<ui_core::KeyEvent>(events[2]).key, ui_core::Key::C);
  EXPECT_EQ(std::get<ui_core::TextEvent>(events[3]).text, "C");
}

// The work area is read through the bounded probe of $DISPLAY: a live server answers it and
// gives its root's size (no window manager: no _NET_WORKAREA), a name no server listens on
// gives none.
TEST_F(ChildFrameDisplay, TheWorkAreaOfALiveDisplayAndOfNone) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(keeper_)).data;
  const std::optional<ScreenArea> area = x11_work_area();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->width, screen->width_in_pixels);
  EXPECT_EQ(area->height, screen->height_in_pixels);
  const std::string kept = std::getenv("DISPLAY");
  for (const char* none : {":65000", "/nonexistent/socket", "unix:", "no-colon"}) {
    setenv("DISPLAY", none, 1);
    EXPECT_FALSE(x11_work_area()) << none;
  }
  setenv("DISPLAY", kept.c_str(), 1);
}

}  // namespace
}  // namespace velt_kit
