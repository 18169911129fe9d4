// The editor on a real X server (the Xvfb fixture): the loop in a test embedder's window
// (what arrives on screen, partial presents against whole ones, size caps, dialog parent,
// removal, dialogs opened by clicks against their headless pictures), on a depth-16 server,
// and the built bundle in our own host's editor window (X11) and embedded editor host (frame
// surface).
//
// Sections:
//   the display and a test embedder
//   the loop in a test embedder
//   dialogs opened by clicks, against their headless pictures
//   drags while the host moves the keyboard focus
//   the rack's cards under a hand's pointer (reorder drags, the wheel, the scroll bar)
//   a hidden editor
//   a depth-16 server
//   the editor's picture without a display
//   the built bundle in our own host
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "display_pictures.hpp"
#include "editor_scene.hpp"
#include "font-core/install_fonts.hpp"
#include "host_doubles.hpp"
#include "png_io.hpp"
#include "raster_picture.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "tessarynth/editor/editor_loop.hpp"
#include "tessarynth/editor/views/rack/module_card.hpp"
#include "tessarynth/editor/views/shell/editor_shell.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"
#include "test_paths.hpp"
#include "ui-core/painter.hpp"
#include "ui-harness/harness.hpp"
#include "vst3-host-core/editor_embedded.hpp"
#include "vst3-host-core/editor_window.hpp"
#include "vst3-host-core/hosted_plugin.hpp"
#include "vst3-host-core/module_registry.hpp"
#include "vst3-host-core/plug_frame.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace v = vst3_abi;
namespace vhc = vst3_host_core;

// ---- the display and a test embedder ----

std::optional<std::string> fixture_display(const char* variable) {
  const char* state = std::getenv(variable);
  if (state == nullptr) return std::nullopt;
  std::ifstream in(std::filesystem::path(state) / "display");
  std::string display;
  if (!(in >> display)) return std::nullopt;
  return display;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}

// A host's top-level window announcing XEmbed version 0, mapped.
struct Embedder {
  xcb_connection_t* c = nullptr;
  xcb_window_t window = 0;
  Embedder(std::uint16_t w, std::uint16_t h) {
    c = xcb_connect(nullptr, nullptr);
    EXPECT_EQ(xcb_connection_has_error(c), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    const xcb_atom_t info = atom(c, "_XEMBED_INFO");
    const std::uint32_t data[] = {0, 1};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, info, info, 32, 2, data);
    xcb_map_window(c, window);
    xcb_flush(c);
  }
  ~Embedder() { xcb_disconnect(c); }

  std::vector<xcb_window_t> children() {
    std::vector<xcb_window_t> out;
    xcb_query_tree_reply_t* r = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (!r) return out;
    const xcb_window_t* kids = xcb_query_tree_children(r);
    out.assign(kids, kids + xcb_query_tree_children_length(r));
    std::free(r);
    return out;
  }
  // The child the editor made, once the server shows it.
  xcb_window_t child(std::chrono::milliseconds limit = 60000ms) {
    const auto end = Clock::now() + limit;
    do {
      if (auto kids = children(); !kids.empty()) return kids.front();
      std::this_thread::sleep_for(10ms);
    } while (Clock::now() < end);
    return 0;
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size_of(xcb_window_t w) {
    xcb_get_geometry_reply_t* r = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    if (!r) return std::nullopt;
    std::pair<std::uint32_t, std::uint32_t> s{r->width, r->height};
    std::free(r);
    return s;
  }
  // Depth-24 words with the padding byte cleared.
  std::vector<std::uint32_t> image(xcb_window_t of, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint32_t> out;
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, of, 0, 0, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u),
        nullptr);
    if (!r) return out;
    out.resize(std::size_t{w} * h);
    if (static_cast<std::size_t>(xcb_get_image_data_length(r)) >= out.size() * 4)
      std::memcpy(out.data(), xcb_get_image_data(r), out.size() * 4);
    std::free(r);
    for (std::uint32_t& p : out) p &= 0x00FFFFFFu;
    return out;
  }
  // The frame's requests travel on the editor's own connection: wait until the server shows them.
  // A generous deadline: a busy machine may take seconds to show a frame.
  std::vector<std::uint32_t> settled(xcb_window_t of, std::uint32_t w, std::uint32_t h, const std::vector<std::uint32_t>& want) {
    std::vector<std::uint32_t> got;
    const auto end = Clock::now() + 60s;
    while ((got = image(of, w, h)) != want && Clock::now() < end) std::this_thread::sleep_for(10ms);
    return got;
  }
};

std::vector<std::uint32_t> rgb_of(std::span<const std::uint32_t> pixels) {
  std::vector<std::uint32_t> out(pixels.begin(), pixels.end());
  for (std::uint32_t& p : out) p &= 0x00FFFFFFu;
  return out;
}

// ---- the loop in a test embedder ----

std::atomic<std::uint32_t> g_seed{0};
std::mutex g_parent_mutex;
std::string g_dialog_parent;

// A background and a few rectangles placed by the seed: each frame changes some tiles.
void random_views(ui_core::Context& ctx, const tessarynth::EditorViewModel& model, tessarynth::EditorUiState&,
                  std::vector<tessarynth::EditRequest>&) {
  {
    std::lock_guard lock(g_parent_mutex);
    g_dialog_parent = model.bank ? model.bank->dialog_parent : "(no bank)";
  }
  const ui_core::Rect screen = ctx.screen_rect();
  ui_core::Painter p(ctx, ui_core::LayerId{}, screen);
  p.rect_filled(screen, ui_core::Radii{}, ui_core::Color::opaque(20, 30, 40));
  std::mt19937 rng(g_seed.load());
  std::uniform_real_distribution<float> at(0.0f, 1.0f);
  const int count = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < count; ++i) {
    const float x = at(rng) * screen.width(), y = at(rng) * screen.height();
    const float w = 4.0f + at(rng) * 90.0f, h = 4.0f + at(rng) * 70.0f;
    const auto channel = [&] { return static_cast<std::uint8_t>(rng() & 0xFF); };
    p.rect_filled(ui_core::Rect::from_min_size({x, y}, {w, h}), ui_core::Radii::same(3.0f),
                  ui_core::Color{channel(), channel(), channel(), 255});
  }
}

// Keys and texts the view tree saw in the kept pass of each frame.
std::mutex g_keys_mutex;
std::vector<ui_core::Event> g_pass_events, g_frame_events;

void recording_views(ui_core::Context& ctx, const tessarynth::EditorViewModel&, tessarynth::EditorUiState&,
                     std::vector<tessarynth::EditRequest>&) {
  ui_core::Painter p(ctx, ui_core::LayerId{}, ctx.screen_rect());
  p.rect_filled(ctx.screen_rect(), ui_core::Radii{}, ui_core::Color::opaque(40, 40, 60));
  std::lock_guard lock(g_keys_mutex);
  g_pass_events.clear();
  for (const ui_core::Event& e : ctx.events()) {
    if (std::holds_alternative<ui_core::KeyEvent>(e) || std::holds_alternative<ui_core::TextEvent>(e)) g_pass_events.push_back(e);
  }
}

struct Presented {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint32_t> pixels;
  std::uint32_t width = 0, height = 0;
  int count = 0, partial = 0;
  std::vector<std::string> log;
  Clock::duration longest_frame{};
  Clock::time_point frame_start{};
  bool in_wait = false;

  template <class Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds limit = 60000ms) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return pred(*this); });
  }
};

struct X11Loop {
  host_doubles::Plugin plugin;
  tessarynth::PluginInstance* inst = tessarynth::instance_of(plugin.component);
  std::shared_ptr<tessarynth::HostBridge> bridge = std::make_shared<tessarynth::HostBridge>(inst->store, inst->host_link);
  Presented seen;
  std::unique_ptr<tessarynth::EditorThread> handle;

  X11Loop(std::uint32_t window, std::uint32_t w, std::uint32_t h, tessarynth::EditorViewTree views = random_views) {
    bridge->next_editor_generation();
    tessarynth::EditorLoopHooks hooks;
    hooks.views = views;
    hooks.log = [this](std::string_view line) {
      std::lock_guard lock(seen.mutex);
      seen.log.emplace_back(line);
      seen.changed.notify_all();
    };
    hooks.presented = [this](std::span<const std::uint32_t> px, std::uint32_t pw, std::uint32_t ph, bool whole) {
      std::lock_guard lock(seen.mutex);
      seen.pixels = rgb_of(px);
      seen.width = pw;
      seen.height = ph;
      ++seen.count;
      if (!whole) ++seen.partial;
      seen.changed.notify_all();
    };
    hooks.stage = [this](tessarynth::EditorLoopStage s) {
      std::lock_guard lock(seen.mutex);
      if (s == tessarynth::EditorLoopStage::Commands) seen.frame_start = Clock::now();
      if (s == tessarynth::EditorLoopStage::Render) {
        std::lock_guard keys(g_keys_mutex);
        g_frame_events.insert(g_frame_events.end(), g_pass_events.begin(), g_pass_events.end());
        g_pass_events.clear();
      }
      if (s == tessarynth::EditorLoopStage::Wait) {
        seen.longest_frame = std::max(seen.longest_frame, Clock::now() - seen.frame_start);
        seen.in_wait = true;
      } else {
        seen.in_wait = false;
      }
      seen.changed.notify_all();
    };
    handle = tessarynth::spawn_editor(bridge, tessarynth::EditorStart{window, w, h, 1.0f}, std::move(hooks));
  }
  ~X11Loop() {
    if (handle) handle->close();
  }
  int count() {
    std::lock_guard lock(seen.mutex);
    return seen.count;
  }
};

class EditorX11 : public ::testing::Test {
 protected:
  // Xvfb resets when its last client leaves: one connection stays open across the tests.
  static void SetUpTestSuite() {
    if (const auto d = fixture_display("UI_XVFB_STATE")) {
      setenv("DISPLAY", d->c_str(), 1);
      keeper_ = xcb_connect(nullptr, nullptr);
    }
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

TEST_F(EditorX11, OpensAsAChildWhosePixelsAreTheRenderersAndPartialPresentsEqualWholeOnes) {
  Embedder host(320, 240);
  X11Loop loop(host.window, 320, 240);
  ASSERT_TRUE(loop.handle);
  ASSERT_TRUE(loop.seen.wait_for([](Presented& s) { return s.count >= 1; })) << "nothing presented";
  const xcb_window_t child = host.child();
  ASSERT_NE(child, 0u);
  EXPECT_EQ(host.size_of(child), std::pair(320u, 240u));
  {
    std::lock_guard lock(g_parent_mutex);
    char want[32];
    std::snprintf(want, sizeof want, "x11:%x", host.window);
    EXPECT_EQ(g_dialog_parent, want) << "the import and export dialogs open over the host's window";
  }

  int mismatches = 0;
  for (std::uint32_t frame = 1; frame <= 200 && mismatches < 3; ++frame) {
    const int before = loop.count();
    g_seed = frame;
    loop.handle->send_focus(true);  // a command makes the loop paint the new frame
    ASSERT_TRUE(loop.seen.wait_for([&](Presented& s) { return s.count > before && s.in_wait; })) << "frame " << frame;
    std::vector<std::uint32_t> want;
    {
      std::lock_guard lock(loop.seen.mutex);
      want = loop.seen.pixels;
    }
    if (host.settled(child, 320, 240, want) != want) {
      ++mismatches;
      ADD_FAILURE() << "frame " << frame << ": the window differs from the renderer's frame";
    }
  }
  std::lock_guard lock(loop.seen.mutex);
  EXPECT_GE(loop.seen.partial, 150) << "most of the random frames went out as partial presents";
  EXPECT_TRUE(loop.seen.log.empty()) << loop.seen.log.front();
}

TEST_F(EditorX11, ResizeCommandsAreCappedAndRemovalJoinsWithinAFrame) {
  Embedder host(400, 300);
  X11Loop loop(host.window, 400, 300);
  ASSERT_TRUE(loop.handle);
  ASSERT_TRUE(loop.seen.wait_for([](Presented& s) { return s.count >= 1; }));
  const xcb_window_t child = host.child();
  ASSERT_NE(child, 0u);
  struct Case {
    std::uint32_t w, h, ew, eh;
  };
  for (const Case& c : {Case{0, 0, 1, 1}, Case{100000, 100000, 8192, 2048}, Case{940, 620, 940, 620}}) {
    const int before = loop.count();
    loop.handle->send_resize(c.w, c.h);
    ASSERT_TRUE(loop.seen.wait_for([&](Presented& s) { return s.count > before && s.width == c.ew; }, 20000ms))
        << c.w << " x " << c.h;
    EXPECT_EQ(host.size_of(child), std::pair(c.ew, c.eh)) << c.w << " x " << c.h;
    std::lock_guard lock(loop.seen.mutex);
    EXPECT_EQ(loop.seen.height, c.eh);
  }
  // Removal while the thread waits for X events, and right after a frame was asked for.
  ASSERT_TRUE(loop.seen.wait_for([](Presented& s) { return s.in_wait; }));
  g_seed = 77;
  loop.handle->send_focus(false);
  const auto start = Clock::now();
  loop.handle->close();
  const auto took = Clock::now() - start;
  std::lock_guard lock(loop.seen.mutex);
  EXPECT_LT(took, 150ms + loop.seen.longest_frame);
  EXPECT_TRUE(loop.seen.log.empty()) << loop.seen.log.front();
}

// A click asks the embedder for focus through XEmbed, except while the embedder made it modal.
TEST_F(EditorX11, AClickRequestsFocusExceptWhileModal) {
  Embedder host(300, 200);
  X11Loop loop(host.window, 300, 200);
  ASSERT_TRUE(loop.handle);
  ASSERT_TRUE(loop.seen.wait_for([](Presented& s) { return s.count >= 1; }));
  const xcb_window_t child = host.child();
  ASSERT_NE(child, 0u);
  const xcb_atom_t xembed = atom(host.c, "_XEMBED");
  const auto send_xembed = [&](std::uint32_t message) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = child;
    m.type = xembed;
    m.data.data32[0] = XCB_CURRENT_TIME;
    m.data.data32[1] = message;
    xcb_send_event(host.c, 0, child, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
    xcb_flush(host.c);
  };
  // Requests for focus arrive at the embedder's window as _XEMBED client messages, code 3.
  // The focus requests that came: until `want` have (a busy machine may take seconds to
  // answer a click), then any more within half a second.
  const auto focus_requests = [&](int want) {
    int n = 0;
    const auto poll = [&] {
      while (xcb_generic_event_t* e = xcb_poll_for_event(host.c)) {
        if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
          const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
          if (m->type == xembed && m->data.data32[1] == 3) ++n;
        }
        std::free(e);
      }
    };
    const auto deadline = Clock::now() + 60s;
    while (n < want && Clock::now() < deadline) {
      poll();
      std::this_thread::sleep_for(10ms);
    }
    const auto quiet = Clock::now() + 500ms;
    while (Clock::now() < quiet) {
      poll();
      std::this_thread::sleep_for(10ms);
    }
    return n;
  };
  const auto click = [&] {
    const std::string command = "xdotool mousemove --window " + std::to_string(child) + " 50 50 click 1";
    return std::system(command.c_str());
  };
  send_xembed(0);  // EMBEDDED_NOTIFY
  ASSERT_EQ(click(), 0) << "xdotool is in the set-up list";
  EXPECT_EQ(focus_requests(1), 1);
  send_xembed(10);  // MODALITY_ON
  ASSERT_EQ(click(), 0);
  send_xembed(11);  // MODALITY_OFF
  ASSERT_EQ(click(), 0);
  // The click while modal asked for nothing: the one request is the last click's, which the
  // editor handled after the modal one.
  EXPECT_EQ(focus_requests(1), 1);
}

std::string describe(const std::vector<ui_core::Event>& events) {
  std::string out;
  for (const ui_core::Event& e : events) {
    if (const auto* k = std::get_if<ui_core::KeyEvent>(&e)) {
      out += "key " + std::to_string(static_cast<int>(k->key)) + (k->pressed ? " down" : " up") + (k->modifiers.ctrl ? " ctrl" : "") +
             (k->modifiers.shift ? " shift" : "") + (k->modifiers.alt ? " alt" : "") + "; ";
    } else if (const auto* t = std::get_if<ui_core::TextEvent>(&e)) {
      out += "text '" + t->text + "'; ";
    }
  }
  return out;
}

// Real key strokes (XTEST) reach the focused child through the server's keymap.
class EditorX11Keys : public EditorX11 {
 protected:
  void TearDown() override {
    if (!keeper_) return;
    [[maybe_unused]] const int reset = std::system("setxkbmap us");
  }
  std::vector<ui_core::Event> type(const char* keys, std::size_t want_events) {
    {
      std::lock_guard lock(g_keys_mutex);
      g_frame_events.clear();
    }
    Embedder host(300, 200);
    X11Loop loop(host.window, 300, 200, recording_views);
    EXPECT_TRUE(loop.handle);
    EXPECT_TRUE(loop.seen.wait_for([](Presented& s) { return s.count >= 1; }));
    const xcb_window_t child = host.child();
    EXPECT_NE(child, 0u);
    xcb_set_input_focus(host.c, XCB_INPUT_FOCUS_POINTER_ROOT, child, XCB_CURRENT_TIME);
    xcb_flush(host.c);
    std::free(xcb_get_input_focus_reply(host.c, xcb_get_input_focus(host.c), nullptr));
    EXPECT_EQ(std::system((std::string("xdotool key --delay 20 ") + keys).c_str()), 0) << "xdotool is in the set-up list";
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(g_keys_mutex);
        if (g_frame_events.size() >= want_events) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(100ms);  // nothing more should come
    std::lock_guard lock(g_keys_mutex);
    std::lock_guard seen(loop.seen.mutex);
    EXPECT_TRUE(loop.seen.log.empty()) << loop.seen.log.front();
    return g_frame_events;
  }
};

TEST_F(EditorX11Keys, CtrlCIsOneCtrlShortcutWithoutText) {
  ASSERT_EQ(std::system("setxkbmap us"), 0) << "setxkbmap (x11-xkb-utils) is in the set-up list";
  const auto events = type("ctrl+c", 2);
  // The Ctrl key itself has no toolkit key; C comes down and up with Ctrl held, and no text.
  ASSERT_EQ(events.size(), 2u) << describe(events);
  const auto* down = std::get_if<ui_core::KeyEvent>(&events[0]);
  const auto* up = std::get_if<ui_core::KeyEvent>(&events[1]);
  ASSERT_TRUE(down && up) << describe(events);
  EXPECT_EQ(down->key, ui_core::Key::C);
  EXPECT_TRUE(down->pressed);
  EXPECT_EQ(down->modifiers, (ui_core::Modifiers{.ctrl = true}));
  EXPECT_EQ(up->key, ui_core::Key::C);
  EXPECT_FALSE(up->pressed);
}

TEST_F(EditorX11Keys, DeadAcuteThenEComposesInAGermanLocale) {
  ASSERT_EQ(std::system("setxkbmap us intl"), 0) << "setxkbmap (x11-xkb-utils) is in the set-up list";
  const std::string old = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
  setenv("LC_ALL", "de_DE.UTF-8", 1);  // the compose table follows the locale's name
  const auto events = type("dead_acute e", 1);
  setenv("LC_ALL", old.c_str(), 1);
  std::vector<std::string> texts;
  for (const auto& e : events) {
    if (const auto* t = std::get_if<ui_core::TextEvent>(&e)) texts.push_back(t->text);
  }
  EXPECT_EQ(texts, std::vector<std::string>{"\xC3\xA9"}) << describe(events);
}

// ---- dialogs opened by clicks, against their headless pictures ----

// Which picture the pictured editor draws: set before its loop starts.
std::atomic<bool> g_pictured_dark{true};
std::atomic<bool> g_pictured_chinese{false};

velt_kit::Language pictured_language() {
  return g_pictured_chinese ? velt_kit::Language::zh_cn : velt_kit::Language::en;
}

// The headless pictures' scene drawn by the real loop and app: the app's UI state, which the
// clicks' requests change, and its bank's pending confirmation.
void pictured_editor(ui_core::Context& ctx, const tessarynth::EditorViewModel& model, tessarynth::EditorUiState& ui_state,
                     std::vector<tessarynth::EditRequest>& requests) {
  static tessarynth_pictures::EditorScene scene;  // only ever used on an editor thread
  scene.bank.pending_confirmation = model.bank ? model.bank->pending_confirmation : tessarynth::PendingConfirmation{};
  tessarynth_pictures::show_scene(ctx, scene, pictured_language(), g_pictured_dark, ui_state, requests);
}

// Where to click, in turn, to reach the widgets labelled `labels` in the pictured editor at
// 1180 x 760: the centres of their records in headless frames, each after the previous click.
std::vector<ui_core::Vec2> click_points(const std::vector<std::string>& labels) {
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
  velt_kit::use_font_families(harness.context(), fonts.button, fonts.emphasis);
  tessarynth_pictures::use_size(harness, {1180, 760});
  const tessarynth_pictures::EditorScene scene;
  tessarynth::EditorUiState ui_state;
  std::vector<tessarynth::EditRequest> requests;
  const auto ui = [&](ui_core::Context& ctx) {
    requests.clear();
    tessarynth_pictures::show_scene(ctx, scene, pictured_language(), g_pictured_dark, ui_state, requests);
  };
  std::vector<ui_core::Vec2> points;
  for (const std::string& label : labels) {
    for (int i = 0; i < 3; ++i) harness.frame(ui);
    const ui_core::WidgetRecord* w = harness.widget_labelled(label);
    if (w == nullptr) {
      ADD_FAILURE() << "no widget labelled " << label;
      return {};
    }
    points.push_back(w->rect.center());
    harness.click_at(points.back());
  }
  return points;
}

// The window compared as Ardour's is (tessarynth-window-compare), its output and verdict.
std::pair<bool, std::string> compare_window(xcb_window_t host_window, const std::string& golden, const std::string& capture) {
  const std::string command = std::string(TESSARYNTH_WINDOW_COMPARE) + " " + std::to_string(host_window) + " '" + golden +
                              "' '" + capture + "' 2>&1";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return {false, "cannot run " + command};
  std::string text;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), out) != nullptr) text += buffer.data();
  return {pclose(out) == 0, text};
}

// The pictured editor's language is written to its data home: a home of its own keeps it
// from the editors of the later tests.
struct OwnDataHome {
  scratch_dir::ScratchDir home{"tessarynth-pictured-dialogs"};
  std::string kept;
  OwnDataHome() {
    if (const char* was = std::getenv("TESSARYNTH_DATA_HOME")) kept = was;
    setenv("TESSARYNTH_DATA_HOME", home.path().c_str(), 1);
  }
  ~OwnDataHome() {
    if (kept.empty()) {
      unsetenv("TESSARYNTH_DATA_HOME");
    } else {
      setenv("TESSARYNTH_DATA_HOME", kept.c_str(), 1);
    }
  }
};

// Each dialog is opened by clicks on the displayed editor, as a user opens it, and the window
// then shows the dialog's headless picture up to channel order.
TEST_F(EditorX11, DialogsOpenedByClicksShowTheirHeadlessPictures) {
  const OwnDataHome data_home;
  struct Case {
    std::string picture;
    std::vector<std::string> clicks;
    bool dark, chinese;
  };
  const Case cases[] = {
      {"dialog-settings-1180x760-en-dark.png", {"View", "Settings\xE2\x80\xA6"}, true, false},
      {"dialog-confirm-delete-1180x760-zh-CN-light.png", {"Delete Night Air"}, false, true},
  };
  std::filesystem::create_directories(TESSARYNTH_DISPLAY_OUT_DIR);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    g_pictured_dark = c.dark;
    g_pictured_chinese = c.chinese;
    const std::vector<ui_core::Vec2> points = click_points(c.clicks);
    ASSERT_EQ(points.size(), c.clicks.size());
    Embedder host(1180, 760);
    X11Loop loop(host.window, 1180, 760, pictured_editor);
    ASSERT_TRUE(loop.handle);
    ASSERT_TRUE(loop.seen.wait_for([](Presented& s) { return s.count >= 1 && s.in_wait; })) << "nothing presented";
    const xcb_window_t child = host.child();
    ASSERT_NE(child, 0u);
    for (const ui_core::Vec2 p : points) {
      const int before = loop.count();
      const std::string click = "xdotool mousemove --window " + std::to_string(child) + " " +
                                std::to_string(static_cast<int>(p.x)) + " " + std::to_string(static_cast<int>(p.y)) +
                                " click 1";
      ASSERT_EQ(std::system(click.c_str()), 0) << "xdotool is in the set-up list";
      ASSERT_TRUE(loop.seen.wait_for([&](Presented& s) { return s.count > before && s.in_wait; })) << "the click drew nothing";
    }
    // The pointer leaves the window: the pictures have no hovered widget.
    ASSERT_EQ(std::system("xdotool mousemove 1279 799"), 0);
    const std::string golden = std::string(TESSARYNTH_PICTURES_DIR) + "/" + c.picture;
    const std::string capture = std::string(TESSARYNTH_DISPLAY_OUT_DIR) + "/shown-" + c.picture;
    std::pair<bool, std::string> compared;
    const auto shown_by = Clock::now() + 60s;
    while (!(compared = compare_window(host.window, golden, capture)).first && Clock::now() < shown_by)
      std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(compared.first) << compared.second << "the window as shown: " << capture;
    std::lock_guard lock(loop.seen.mutex);
    EXPECT_TRUE(loop.seen.log.empty()) << loop.seen.log.front();
  }
}

// ---- drags while the host moves the keyboard focus ----

// What the pictured editor's controls asked for, from its thread.
std::mutex g_drag_mutex;
std::vector<tessarynth::EditRequest> g_drag_requests;

void recorded_pictured_editor(ui_core::Context& ctx, const tessarynth::EditorViewModel& model,
                              tessarynth::EditorUiState& ui_state, std::vector<tessarynth::EditRequest>& requests) {
  const std::size_t before = requests.size();
  pictured_editor(ctx, model, ui_state, requests);
  std::lock_guard lock(g_drag_mutex);
  g_drag_requests.insert(g_drag_requests.end(), requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end());
}

// Distinct values the drag sent, and whether a gesture it began has ended.
struct DragSent {
  std::size_t values = 0;
  bool open_gesture = false;
  std::optional<float> first, last;  // the first and the last value sent
};
DragSent drag_sent() {
  std::lock_guard lock(g_drag_mutex);
  DragSent out;
  std::vector<float> seen;
  for (const tessarynth::EditRequest& r : g_drag_requests) {
    std::optional<float> v;
    if (const auto* m = std::get_if<tessarynth::request::ModuleParameter>(&r)) v = m->value;
    if (const auto* l = std::get_if<tessarynth::request::MasterLevel>(&r)) v = l->value;
    if (v && std::find(seen.begin(), seen.end(), *v) == seen.end()) seen.push_back(*v);
    if (v && !out.first) out.first = v;
    if (v) out.last = v;
    if (std::holds_alternative<tessarynth::request::BeginGesture>(r)) out.open_gesture = true;
    if (std::holds_alternative<tessarynth::request::EndGesture>(r)) out.open_gesture = false;
  }
  out.values = seen.size();
  return out;
}

// Hosts and window managers move the keyboard focus on the click that starts a drag (Ardour's
// plug-in window under a click-to-focus window manager does): the child, which had the focus
// through its ancestor, sees a FocusOut while the button is held. The console's macro knobs
// and the master level still follow a drag, at a hand's pace and at XTEST's, and the drag's
// gesture ends at the release.
TEST_F(EditorX11, DragsFollowThePointerWhileTheHostMovesTheFocus) {
  const OwnDataHome data_home;
  g_pictured_dark = true;
  g_pictured_chinese = false;
  struct Control {
    const char* label;
    int dx, dy;
  };
  const Control controls[] = {{"Warmth", 0, -10}, {"De-Ess", 0, -10}, {"Level", -10, 0}};
  struct Pace {
    const char* name;
    bool human, steal_focus;
  };
  const Pace paces[] = {{"10-px steps every 30 ms, focus moved", true, true},
                        {"XTEST speed, focus moved", false, true},
                        {"XTEST speed, focus kept", false, false}};
  // Where each control is at 1180 x 760, from the same scene headless.
  std::vector<ui_core::Vec2> at;
  {
    ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
    const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
    velt_kit::use_font_families(harness.context(), fonts.button, fonts.emphasis);
    tessarynth_pictures::use_size(harness, {1180, 760});
    const tessarynth_pictures::EditorScene scene;
    tessarynth::EditorUiState ui_state;
    std::vector<tessarynth::EditRequest> requests;
    for (int i = 0; i < 3; ++i)
      harness.frame([&](ui_core::Context& ctx) {
        requests.clear();
        tessarynth_pictures::show_scene(ctx, scene, pictured_language(), true, ui_state, requests);
      });
    for (const Control& c : controls) {
      const ui_core::WidgetRecord* w = harness.widget_labelled(c.label);
      ASSERT_NE(w, nullptr) << c.label;
      at.push_back({std::floor(w->rect.center().x), std::floor(w->rect.center().y)});
    }
  }
  // Where each control's drag at a hand's pace began and ended (the first pace).
  struct HandDrag {
    std::optional<float> first, last;
  };
  std::array<HandDrag, std::size(controls)> hands{};
  for (const Pace& pace : paces) {
    for (std::size_t ci = 0; ci < std::size(controls); ++ci) {
      const Control& c = controls[ci];
      SCOPED_TRACE(std::string(c.label) + ", " + pace.name);
      Embedder host(1180, 760);
      // A focus proxy beside the editor, as toolkits keep one.
      const xcb_window_t proxy = xcb_generate_id(host.c);
      const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(host.c)).data;
      xcb_create_window(host.c, XCB_COPY_FROM_PARENT, proxy, host.window, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                        screen->root_visual, 0, nullptr);
      xcb_map_window(host.c, proxy);
      X11Loop loop(host.window, 1180, 760, recorded_pictured_editor);
      ASSERT_TRUE(loop.handle);
      ASSERT_TRUE(loop.seen.wait_for([](Presented& s) { return s.count >= 1 && s.in_wait; })) << "nothing presented";
      const xcb_window_t child = host.child();
      ASSERT_NE(child, 0u);
      const std::string win = " --window " + std::to_string(child) + " ";
      const auto point = [&](int step) {
        return std::to_string(static_cast<int>(at[ci].x) + c.dx * step) + " " +
               std::to_string(static_cast<int>(at[ci].y) + c.dy * step);
      };
      ASSERT_EQ(std::system(("xdotool mousemove" + win + point(0)).c_str()), 0) << "xdotool is in the set-up list";
      // The host's window has the focus; the child, under the pointer, has it through it.
      xcb_set_input_focus(host.c, XCB_INPUT_FOCUS_POINTER_ROOT, host.window, XCB_CURRENT_TIME);
      free(xcb_get_input_focus_reply(host.c, xcb_get_input_focus(host.c), nullptr));
      {
        std::lock_guard lock(g_drag_mutex);
        g_drag_requests.clear();
      }
      ASSERT_EQ(std::system("xdotool mousedown 1"), 0);
      bool down = false;
      for (int i = 0; i < 500 && !down; ++i) {
        xcb_query_pointer_reply_t* q = xcb_query_pointer_reply(host.c, xcb_query_pointer(host.c, host.window), nullptr);
        down = q != nullptr && (q->mask & XCB_BUTTON_MASK_1) != 0;
        free(q);
        if (!down) std::this_thread::sleep_for(10ms);
      }
      ASSERT_TRUE(down);
      if (pace.steal_focus) {
        xcb_set_input_focus(host.c, XCB_INPUT_FOCUS_POINTER_ROOT, proxy, XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(host.c, xcb_get_input_focus(host.c), nullptr));
      }
      if (pace.human) {
        for (int step = 1; step <= 10; ++step) {
          ASSERT_EQ(std::system(("xdotool mousemove" + win + point(step)).c_str()), 0);
          std::this_thread::sleep_for(30ms);
        }
        ASSERT_EQ(std::system("xdotool mouseup 1"), 0);
      } else {
        std::string moves = "xdotool";
        for (int step = 1; step <= 10; ++step) moves += " mousemove" + win + point(step);
        ASSERT_EQ(std::system((moves + " mouseup 1").c_str()), 0);
      }
      // Macros send each value as a whole gesture; the level's drag holds one open until the release.
      // At a hand's pace the drag is seen step by step. At XTEST's a slow build may take every
      // move and the release in one frame, so there the drag must end where the hand's ended.
      const auto done = [&] {
        const DragSent d = drag_sent();
        if (d.open_gesture || !d.last) return false;
        if (pace.human) return d.values >= 2;
        const HandDrag& hand = hands[ci];
        return hand.last && std::abs(*d.last - *hand.last) <= 0.25f * std::abs(*hand.last - *hand.first);
      };
      EXPECT_TRUE(loop.seen.wait_for([&](Presented&) { return done(); }))
          << "values sent: " << drag_sent().values << (drag_sent().open_gesture ? ", gesture still open" : "")
          << ", last " << drag_sent().last.value_or(-1.0f) << " (by hand " << hands[ci].last.value_or(-1.0f) << ")";
      if (pace.human) {
        const DragSent d = drag_sent();
        hands[ci] = {d.first, d.last};
        ASSERT_TRUE(d.first && d.last && *d.first != *d.last);
      }
      ASSERT_EQ(std::system("xdotool mousemove 1279 799"), 0);
    }
  }
}

// ---- the rack's cards under a hand's pointer ----

// The pictured editor with the default voice's rack: cards, some of them open, and more of
// them than the rack shows at once.
const tessarynth_pictures::EditorScene& rack_scene() {
  static const tessarynth_pictures::EditorScene scene = [] {
    tessarynth_pictures::EditorScene s;
    s.snapshot.rack = tessarynth_engine::default_rack_state();
    return s;
  }();
  return scene;
}

void recorded_rack_editor(ui_core::Context& ctx, const tessarynth::EditorViewModel&, tessarynth::EditorUiState& ui_state,
                          std::vector<tessarynth::EditRequest>& requests) {
  const std::size_t before = requests.size();
  tessarynth_pictures::show_scene(ctx, rack_scene(), velt_kit::Language::en, true, ui_state, requests);
  std::lock_guard lock(g_drag_mutex);
  g_drag_requests.insert(g_drag_requests.end(), requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end());
}

// Where things are in the rack scene at 1180 x 760, from the same scene headless.
struct RackSpots {
  ui_core::Vec2 grip, body;  // on the first card (Breath Gate): its grip, its name area
  ui_core::Vec2 room;        // the third card's (the De-Esser's, open) empty room beside its knobs
  ui_core::Rect bar;         // the rack's scroll-bar thumb, as wide as it takes presses
};
std::optional<RackSpots> rack_spots() {
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
  velt_kit::use_font_families(harness.context(), fonts.button, fonts.emphasis);
  tessarynth_pictures::use_size(harness, {1180, 760});
  tessarynth::EditorUiState ui_state;
  std::vector<tessarynth::EditRequest> requests;
  for (int i = 0; i < 3; ++i)
    harness.frame([&](ui_core::Context& ctx) {
      requests.clear();
      tessarynth_pictures::show_scene(ctx, rack_scene(), velt_kit::Language::en, true, ui_state, requests);
    });
  const ui_core::WidgetRecord* sw =
      harness.widget_labelled(tessarynth::card_texts(velt_kit::Language::en, tessarynth_engine::ModuleKind::Gate).power);
  const ui_core::WidgetRecord* bar = harness.widget(ui_core::Id::global("rack-page").child("bar"));
  const ui_core::WidgetRecord* focus_q = harness.widget_labelled("Focus Q");
  if (sw == nullptr || bar == nullptr || focus_q == nullptr) return std::nullopt;
  // The grip's dots lie 6 left of the switch, 12 wide; the name area starts 6 right of it.
  const float y = std::floor(sw->rect.center().y);
  return RackSpots{{std::floor(sw->rect.min.x - 12.0f), y},
                   {std::floor(sw->rect.max.x + 80.0f), y},
                   {std::floor(focus_q->rect.max.x + 60.0f), std::floor(focus_q->rect.center().y)},
                   bar->rect};
}

// A hand's drag in the child window: press at `from`, `pressed()`, hold, then `steps` moves
// of `step` pixels every `pause`, then the release.
void hand_drag(xcb_window_t child, ui_core::Vec2 from, ui_core::Vec2 step, int steps, std::chrono::milliseconds hold,
               std::chrono::milliseconds pause, const std::function<void()>& pressed = {}) {
  const std::string win = " --window " + std::to_string(child) + " ";
  const auto at = [&](int i) {
    return std::to_string(static_cast<int>(from.x + step.x * static_cast<float>(i))) + " " +
           std::to_string(static_cast<int>(from.y + step.y * static_cast<float>(i)));
  };
  ASSERT_EQ(std::system(("xdotool mousemove" + win + at(0) + " mousedown 1").c_str()), 0) << "xdotool is in the set-up list";
  if (pressed) pressed();
  std::this_thread::sleep_for(hold);
  for (int i = 1; i <= steps; ++i) {
    ASSERT_EQ(std::system(("xdotool mousemove" + win + at(i)).c_str()), 0);
    std::this_thread::sleep_for(pause);
  }
  ASSERT_EQ(std::system("xdotool mouseup 1"), 0);
}

std::size_t moves_requested() {
  std::lock_guard lock(g_drag_mutex);
  return static_cast<std::size_t>(std::count_if(g_drag_requests.begin(), g_drag_requests.end(), [](const auto& r) {
    return std::holds_alternative<tessarynth::request::MoveModule>(r);
  }));
}

// The last presented frame once the editor has gone back to sleep after `after` presents.
std::vector<std::uint32_t> settled_frame(Presented& seen, int after) {
  std::vector<std::uint32_t> out;
  EXPECT_TRUE(seen.wait_for([&](Presented& s) { return s.count > after && s.in_wait; })) << "nothing presented";
  // Animations (hover rings) settle: the frame is taken once nothing has been presented for a while.
  for (int i = 0; i < 100; ++i) {
    const int before = [&] {
      std::lock_guard lock(seen.mutex);
      return seen.count;
    }();
    std::this_thread::sleep_for(200ms);
    std::lock_guard lock(seen.mutex);
    if (seen.count == before && seen.in_wait) {
      out = seen.pixels;
      break;
    }
  }
  return out;
}

// How far the rack's content moved up between two 1180-wide frames: the shift that makes
// the most pixels of the card column agree (-1 when none agrees well).
int rack_shift(const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& after) {
  constexpr int kWidth = 1180, kLeft = 260, kRight = 900, kTop = 260, kBottom = 700;
  if (before.size() < std::size_t{kWidth} * 760 || after.size() < std::size_t{kWidth} * 760) return -1;
  int best = 0;
  double best_share = 0.0;
  for (int dy = 0; dy <= 400; ++dy) {
    std::size_t same = 0, all = 0;
    for (int y = kTop; y + dy < kBottom; y += 2)
      for (int x = kLeft; x < kRight; x += 3) {
        ++all;
        same += after[static_cast<std::size_t>(y * kWidth + x)] == before[static_cast<std::size_t>((y + dy) * kWidth + x)];
      }
    const double share = all > 2000 ? static_cast<double>(same) / static_cast<double>(all) : 0.0;
    if (share > best_share) {
      best_share = share;
      best = dy;
    }
  }
  // Beside the shift, only what the pointer hovers differs.
  return best_share > 0.75 ? best : -1;
}

// A card moves from its grip, its body and an open drawer's empty room, every time, at a
// hand's pace (10-px steps every 30 ms), at a slow one (a 0.5 s hold, then 5-px steps every
// 50 ms) and at XTEST's, while the host moves the keyboard focus on the press as Ardour's
// window does.
TEST_F(EditorX11, TheReorderDragMovesTheCardEveryTime) {
  const OwnDataHome data_home;
  const std::optional<RackSpots> spots = rack_spots();
  ASSERT_TRUE(spots);
  struct Pace {
    const char* name;
    float step;
    std::chrono::milliseconds hold, pause;
  };
  const Pace paces[] = {{"10-px steps every 30 ms", 10.0f, 0ms, 30ms},
                        {"a 0.5 s hold, then 5-px steps every 50 ms", 5.0f, 500ms, 50ms},
                        {"XTEST speed", 10.0f, 0ms, 0ms}};
  // Each dragged far enough to land in another place: the first card below the second, the
  // third above the first.
  struct Handle {
    const char* name;
    ui_core::Vec2 from;
    float distance;
  };
  const Handle handles[] = {{"the first card's grip", spots->grip, 80.0f},
                            {"the first card's body", spots->body, 80.0f},
                            {"an open card's empty room", spots->room, -160.0f}};
  constexpr int kTries = 5;
  for (const Handle& handle : handles) {
    for (const Pace& pace : paces) {
      SCOPED_TRACE(std::string("from ") + handle.name + ", " + pace.name);
      const int steps = static_cast<int>(std::fabs(handle.distance) / pace.step);
      const float step = std::copysign(pace.step, handle.distance);
      Embedder host(1180, 760);
      // A focus proxy beside the editor, as toolkits keep one.
      const xcb_window_t proxy = xcb_generate_id(host.c);
      const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(host.c)).data;
      xcb_create_window(host.c, XCB_COPY_FROM_PARENT, proxy, host.window, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                        screen->root_visual, 0, nullptr);
      xcb_map_window(host.c, proxy);
      X11Loop loop(host.window, 1180, 760, recorded_rack_editor);
      ASSERT_TRUE(loop.handle);
      ASSERT_TRUE(loop.seen.wait_for([](Presented& s) { return s.count >= 1 && s.in_wait; })) << "nothing presented";
      const xcb_window_t child = host.child();
      ASSERT_NE(child, 0u);
      const auto focus = [&](xcb_window_t w) {
        xcb_set_input_focus(host.c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(host.c, xcb_get_input_focus(host.c), nullptr));
      };
      // The pictured rack stays as it is, so each try drags the same card to the same place
      // and asks for the same move.
      int moved = 0;
      for (int attempt = 0; attempt < kTries; ++attempt) {
        {
          std::lock_guard lock(g_drag_mutex);
          g_drag_requests.clear();
        }
        focus(host.window);
        hand_drag(child, handle.from, {0.0f, step}, steps, pace.hold, pace.pause, [&] { focus(proxy); });
        if (loop.seen.wait_for([](Presented&) { return moves_requested() > 0; }, 5000ms)) ++moved;
        ASSERT_EQ(std::system("xdotool mousemove 1279 799"), 0);
        // The next press comes once the editor has gone back to sleep.
        const int presents = loop.count();
        loop.seen.wait_for([&](Presented& s) { return s.count > presents && s.in_wait; }, 2000ms);
      }
      EXPECT_EQ(moved, kTries);
    }
  }
}

// One wheel notch over the module cards scrolls about three lines of text, and the rack's
// thin scroll bar follows a drag of its thumb, at a hand's pace and at XTEST's.
TEST_F(EditorX11, TheWheelAndTheBarScrollTheRack) {
  const OwnDataHome data_home;
  const std::optional<RackSpots> spots = rack_spots();
  ASSERT_TRUE(spots);
  Embedder host(1180, 760);
  X11Loop loop(host.window, 1180, 760, recorded_rack_editor);
  ASSERT_TRUE(loop.handle);
  const xcb_window_t child = host.child();
  ASSERT_NE(child, 0u);
  const std::string win = " --window " + std::to_string(child) + " ";
  // The wheel turns over the cards, where the pointer then rests.
  ASSERT_EQ(std::system(("xdotool mousemove" + win + "600 720").c_str()), 0) << "xdotool is in the set-up list";
  const std::vector<std::uint32_t> top = settled_frame(loop.seen, 0);
  ASSERT_FALSE(top.empty());
  const int presents = loop.count();
  ASSERT_EQ(std::system(("xdotool mousemove" + win + "600 720 click 5").c_str()), 0);
  const std::vector<std::uint32_t> notch = settled_frame(loop.seen, presents);
  const int by_notch = rack_shift(top, notch);
  EXPECT_GE(by_notch, 30) << "one notch scrolls about three lines of text";
  EXPECT_LE(by_notch, 80);

  // Back to the top, then the thumb dragged 60 px down.
  for (const std::chrono::milliseconds pause : {30ms, 0ms}) {
    SCOPED_TRACE("the thumb dragged in steps " + std::to_string(pause.count()) + " ms apart");
    const int before_up = loop.count();
    ASSERT_EQ(std::system(("xdotool mousemove" + win + "600 720 click --repeat 8 4").c_str()), 0);
    const std::vector<std::uint32_t> again = settled_frame(loop.seen, before_up);
    EXPECT_EQ(rack_shift(top, again), 0);
    const int before_drag = loop.count();
    hand_drag(child, {std::floor(spots->bar.center().x), std::floor(spots->bar.center().y)}, {0.0f, 10.0f}, 6, 0ms, pause);
    ASSERT_EQ(std::system(("xdotool mousemove" + win + "600 720").c_str()), 0);
    const std::vector<std::uint32_t> dragged = settled_frame(loop.seen, before_drag);
    EXPECT_GT(rack_shift(top, dragged), 60) << "the content moves farther than the thumb";
  }
}

// ---- a hidden editor ----

// Times the threads of this process named `prefix`... went to sleep and were woken
// (voluntary context switches): a sleeping thread adds none. The process's own name starts
// so too, and the threads it makes unnamed take it: the main thread and `others` are left out.
std::uint64_t thread_wakes(std::string_view prefix, const std::vector<pid_t>& others = {}) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
    if (tid == ::getpid() || std::find(others.begin(), others.end(), tid) != others.end()) continue;
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind(prefix, 0) != 0) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stoull(line.substr(24));
  }
  return total;
}

// The view as a host shows it: attached in the host's window, the host's run loop driving
// its timer on this thread, and audio with a signal running beside it. A host that hides
// its window and keeps the view (Ardour's plug-in window closed) leaves the editor asleep
// while the audio runs, its timer runs rarely; shown again, the editor paints and its timer
// runs at the frame rate again, until the audio stops and nothing more happens.
TEST_F(EditorX11, AHiddenEditorSleepsAndAQuietOneLetsTheHostSleep) {
  host_doubles::Plugin p;
  p.comp().initialize(p.component, nullptr);
  v::ProcessSetup setup{0, v::kSample32, 512, 48000.0};
  p.proc().setupProcessing(p.processor(), &setup);
  p.comp().setActive(p.component, 1);
  p.proc().setProcessing(p.processor(), 1);
  std::atomic<bool> stop{false};
  std::atomic<pid_t> audio_tid{0};
  std::thread audio([&] {
    audio_tid = static_cast<pid_t>(::gettid());
    std::vector<float> l(512), r(512);
    float* channels[2] = {l.data(), r.data()};
    v::AudioBusBuffers bus{};
    bus.numChannels = 2;
    bus.channelBuffers32 = channels;
    v::ProcessData data{};
    data.symbolicSampleSize = v::kSample32;
    data.numSamples = 512;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &bus;
    data.outputs = &bus;
    for (std::size_t block = 0; !stop.load(std::memory_order_acquire); ++block) {
      for (std::size_t i = 0; i < 512; ++i) l[i] = r[i] = 0.3f * std::sin(0.06f * static_cast<float>(block * 512 + i));
      p.proc().process(p.processor(), &data);
      std::this_thread::sleep_for(10ms);  // a block's time, about
    }
  });
  Embedder host(1180, 760);
  void* view = p.ctrl().createView(p.controller(), "editor");
  ASSERT_NE(view, nullptr);
  const auto& pv = v::table_of<v::IPlugViewVtbl>(view);
  void* frame = vhc::host_plug_frame_new({});
  pv.setFrame(view, frame);
  ASSERT_EQ(pv.attached(view, reinterpret_cast<void*>(std::uintptr_t{host.window}), "X11EmbedWindowID"), v::kResultOk);
  // The host's UI thread for `span`: its timers, as its run loop calls them; the longest
  // wait for the next one.
  const auto host_runs = [&](Clock::duration span) {
    std::chrono::milliseconds longest{0};
    for (const auto end = Clock::now() + span; Clock::now() < end;) {
      if (const auto next = vhc::run_plug_frame_timers(frame)) longest = std::max(longest, *next);
      std::this_thread::sleep_for(4ms);
    }
    return longest;
  };
  // The same until the timer's interval (the longest wait over 300 ms) satisfies `settled`.
  const auto host_runs_until = [&](const auto& settled) {
    for (const auto end = Clock::now() + 10s; Clock::now() < end;)
      if (settled(host_runs(300ms))) return true;
    return false;
  };
  const auto frame_rate = [](std::chrono::milliseconds interval) { return interval <= 16ms; };
  const auto rarely = [](std::chrono::milliseconds interval) { return interval >= 100ms; };
  const auto wakes = [&] { return thread_wakes("tessarynth-", {audio_tid.load()}); };
  ASSERT_NE(host.child(), 0u);
  ASSERT_TRUE(host_runs_until(frame_rate));
  const std::uint64_t shown_before = wakes();
  host_runs(1s);
  const std::uint64_t shown_wakes = wakes() - shown_before;
  EXPECT_GT(shown_wakes, 10u) << "a shown editor follows the audio";

  xcb_unmap_window(host.c, host.window);
  xcb_flush(host.c);
  EXPECT_TRUE(host_runs_until(rarely)) << "a hidden editor's timer runs rarely";
  const std::uint64_t hidden_before = wakes();
  host_runs(2s);
  EXPECT_LE(wakes() - hidden_before, 2u) << "a hidden editor sleeps (shown, it woke " << shown_wakes << " times in 1 s)";

  xcb_map_window(host.c, host.window);
  xcb_flush(host.c);
  EXPECT_TRUE(host_runs_until(frame_rate)) << "shown again, the timer runs at the frame rate";
  const std::uint64_t again_before = wakes();
  host_runs(1s);
  EXPECT_GT(wakes() - again_before, 10u) << "shown again, the editor follows the audio again";

  stop.store(true, std::memory_order_release);
  audio.join();
  EXPECT_TRUE(host_runs_until(rarely)) << "with nothing to send and the engine still, the timer runs rarely";
  EXPECT_EQ(pv.removed(view), v::kResultOk);
  pv.setFrame(view, nullptr);
  vhc::close_plug_frame(frame);
  v::table_of<v::FUnknownVtbl>(frame).release(frame);
  pv.release(view);
  p.proc().setProcessing(p.processor(), 0);
  p.comp().setActive(p.component, 0);
  p.comp().terminate(p.component);
}

// Ardour makes a new view for every "Edit…": over views attached as X11 children until
// they have painted, then removed and released, the process keeps nothing of them. The C
// heap in use (every thread, the X connection's buffers too) and the process's memory
// mappings (thread stacks, shared images) settle after the first few views. Under a
// sanitizer only the cycles run: its leak check at exit says what was lost.
TEST_F(EditorX11, OpeningAndClosingX11ViewsLeavesNothingBehind) {
  const bool sanitized = std::getenv("ASAN_OPTIONS") != nullptr || std::getenv("TSAN_OPTIONS") != nullptr;
  host_doubles::Plugin p;
  p.comp().initialize(p.component, nullptr);
  Embedder host(1180, 760);
  const auto cycle = [&] {
    void* view = p.ctrl().createView(p.controller(), "editor");
    ASSERT_NE(view, nullptr);
    const auto& pv = v::table_of<v::IPlugViewVtbl>(view);
    void* frame = vhc::host_plug_frame_new({});
    pv.setFrame(view, frame);
    ASSERT_EQ(pv.attached(view, reinterpret_cast<void*>(std::uintptr_t{host.window}), "X11EmbedWindowID"), v::kResultOk);
    const xcb_window_t child = host.child();
    ASSERT_NE(child, 0u);
    bool painted = false;
    for (const auto end = Clock::now() + 60s; !painted && Clock::now() < end;) {
      vhc::run_plug_frame_timers(frame);
      const std::vector<std::uint32_t> corner = host.image(child, 8, 8);
      painted = !corner.empty() && corner.front() != 0;
      if (!painted) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(painted) << "the view never painted";
    EXPECT_EQ(pv.removed(view), v::kResultOk);
    pv.setFrame(view, nullptr);
    vhc::close_plug_frame(frame);
    v::table_of<v::FUnknownVtbl>(frame).release(frame);
    pv.release(view);
    for (const auto end = Clock::now() + 60s; !host.children().empty() && Clock::now() < end;) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(host.children().empty()) << "the child window outlived its view";
  };
  const auto heap_in_use = [] {
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
  };
  const auto mappings = [] {
    std::ifstream maps("/proc/self/maps");
    std::size_t n = 0;
    for (std::string line; std::getline(maps, line);) ++n;
    return n;
  };
  // Resident memory is printed beside the counts, not judged: it grows by about 100 KiB a
  // view while the counts stay flat, because the large per-view buffers, once one is freed,
  // come from the C allocator's thread arenas (its mmap threshold rises), whose free pages
  // stay resident. With MALLOC_MMAP_THRESHOLD_ fixed, or one arena, it stays flat too.
  const auto resident_kib = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);
    }
    return 0.0;
  };
  for (int i = 0; i < 3; ++i) cycle();  // what the first views fill (fonts, catalogue, caches)
  ::malloc_trim(0);
  const double heap_before = heap_in_use();
  const std::size_t maps_before = mappings();
  const double resident_before = resident_kib();
  constexpr int kCycles = 50;
  for (int i = 0; i < kCycles; ++i) cycle();
  ::malloc_trim(0);
  const double per_view = (heap_in_use() - heap_before) / kCycles;
  const auto maps_after = mappings();
  std::printf("X11 view opened and closed: %.0f heap bytes, %+d mappings, %.1f KiB resident per view\n", per_view,
              static_cast<int>(maps_after) - static_cast<int>(maps_before),
              (resident_kib() - resident_before) / kCycles);
  if (!sanitized) {
    EXPECT_LT(per_view, 4096.0);
    EXPECT_LE(maps_after, maps_before + 4) << "mappings grow with the views";
  }
  p.comp().terminate(p.component);
}

// ---- a depth-16 server ----

TEST(EditorDepth16, TheEditorStaysAttachedShowingNothing) {
  const auto display = fixture_display("UI_XVFB16_STATE");
  if (!display) GTEST_SKIP() << "no depth-16 Xvfb fixture (UI_XVFB16_STATE)";
  const std::string old = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", display->c_str(), 1);
  {
    Embedder host(200, 100);
    X11Loop loop(host.window, 200, 100);
    ASSERT_TRUE(loop.handle);
    ASSERT_TRUE(loop.seen.wait_for([](Presented& s) { return !s.log.empty(); }));
    std::this_thread::sleep_for(200ms);
    std::lock_guard lock(loop.seen.mutex);
    EXPECT_EQ(loop.seen.log, std::vector<std::string>{"Tessarynth editor stopped painting: the X display cannot show the editor"});
    EXPECT_EQ(loop.seen.count, 0);
    EXPECT_FALSE(loop.handle->stop_requested());
    EXPECT_TRUE(host.children().empty());
  }
  setenv("DISPLAY", old.c_str(), 1);
}

// ---- the editor's picture without a display ----

// The editor as a host at 48 kHz shows it.
void editor_at_48k(ui_core::Context& ctx, const tessarynth::EditorViewModel& model,
                        tessarynth::EditorUiState& ui_state, std::vector<tessarynth::EditRequest>& requests) {
  tessarynth::EditorViewModel shown = model;
  shown.sample_rate_text = "48000 Hz \xC2\xB7 VST3";
  shown.host_label = tessarynth::kHostLabelEnglish;
  tessarynth::show_editor(ctx, shown, ui_state, requests);
}

struct CopyingHost {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint32_t> pixels;
  std::uint32_t width = 0, height = 0;
  int presents = 0;
  static CopyingHost& of(void* c) { return *static_cast<CopyingHost*>(c); }
  static void present(void* c, const std::uint32_t* px, std::uint32_t w, std::uint32_t h, float) {
    CopyingHost& s = of(c);
    std::lock_guard lock(s.mutex);
    s.pixels.assign(px, px + std::size_t{w} * h);
    s.width = w;
    s.height = h;
    ++s.presents;
    s.changed.notify_all();
  }
  static std::uint32_t poll(void*, void*, std::uint32_t) { return 0; }
  static std::uint8_t schedule(void*, std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint32_t>(ms, 5)));
    return 0;
  }
  static void set_cursor(void*, std::uint32_t) {}
  v::FrameSurfaceDescriptor descriptor() { return {1, 48, this, present, poll, schedule, set_cursor}; }
};

// The golden a host's window is compared with (Ardour's, in the interop test): drawn through
// the loop and the frame surface, R, G, B, A. TESSARYNTH_WRITE_GOLDEN=1 writes it again.
// Compared as every picture test compares: another CPU's maths library moves an edge's
// coverage by a level or two, which no user can see.
constexpr display_pictures::Tolerance kGoldenTolerance{.share = 0.999, .beyond = 24, .lone_far = 8, .alpha = true};

TEST(EditorPicture, HeadlessPictureEqualsTheGolden) {
  host_doubles::Plugin plugin;
  tessarynth::PluginInstance* inst = tessarynth::instance_of(plugin.component);
  auto bridge = std::make_shared<tessarynth::HostBridge>(inst->store, inst->host_link);
  bridge->next_editor_generation();
  CopyingHost host;
  tessarynth::EditorLoopHooks hooks;
  hooks.views = editor_at_48k;
  auto handle = tessarynth::spawn_editor(bridge, tessarynth::EditorStart{host.descriptor(), 1180, 760, 1.0f}, std::move(hooks));
  ASSERT_TRUE(handle);
  const std::string path = std::string(TESSARYNTH_GOLDEN_DIR) + "/editor-1180x760.png";
  if (const char* w = std::getenv("TESSARYNTH_WRITE_GOLDEN"); w && std::string(w) == "1") {
    // Written once the editor has stopped presenting for a second (fonts and theme in).
    std::unique_lock lock(host.mutex);
    ASSERT_TRUE(host.changed.wait_for(lock, 60s, [&] { return host.presents > 0; }));
    for (int seen = host.presents;; seen = host.presents) {
      if (!host.changed.wait_for(lock, 1s, [&] { return host.presents != seen; })) break;
    }
    const raster_kit::test_support::PngImage made{host.width, host.height, host.pixels};
    ASSERT_TRUE(raster_kit::test_support::write_png(path, made, raster_kit::ChannelOrder::Rgba));
  }
  const auto golden = raster_kit::test_support::read_png(path, raster_kit::ChannelOrder::Rgba);
  ASSERT_TRUE(golden) << path;
  // The first frames may come before the fonts and the theme: the editor draws its golden once
  // it has settled, however long a busy machine takes to get there.
  bool same = false;
  {
    std::unique_lock lock(host.mutex);
    same = host.changed.wait_for(lock, 60s, [&] {
      return host.presents > 0 && host.width == golden->width && host.height == golden->height &&
             display_pictures::compare_pixels(reinterpret_cast<const std::uint8_t*>(host.pixels.data()),
                                              reinterpret_cast<const std::uint8_t*>(golden->words.data()),
                                              static_cast<int>(host.width), static_cast<int>(host.height), kGoldenTolerance)
                 .ok;
    });
  }
  handle->close();
  std::lock_guard lock(host.mutex);
  ASSERT_EQ(host.width, 1180u);
  ASSERT_EQ(host.height, 760u);
  if (!same) {
    const raster_kit::test_support::PngImage made{host.width, host.height, host.pixels};
    // Beside the test's other output (its working folder in the build tree), to look at.
    (void)raster_kit::test_support::write_png("editor-1180x760-actual.png", made, raster_kit::ChannelOrder::Rgba);
  }
  EXPECT_TRUE(same) << "the editor no longer draws its golden";
}

// ---- the built bundle in our own host ----

struct Bundle {
  vhc::LiveModuleHandle module;
  std::shared_ptr<vhc::HostedPlugin> plugin;
  void* controller = nullptr;

  Bundle() {
    auto opened = vhc::open_bundle_module(TESSARYNTH_BUNDLE);
    if (!opened) {
      ADD_FAILURE() << opened.error().display();
      return;
    }
    module = *opened;
    auto classes = vhc::inspect_factory(module->module->factory, TESSARYNTH_BUNDLE, module->module->path, std::nullopt);
    if (!classes || classes->empty()) {
      ADD_FAILURE() << "no classes";
      return;
    }
    auto made = vhc::HostedPlugin::create(module, classes->front(), {});
    if (!made) {
      ADD_FAILURE() << made.error().display();
      return;
    }
    plugin = std::move(*made);
    controller = plugin->controller();
  }
  void* create_view() const {
    return controller ? v::table_of<v::IEditControllerVtbl>(controller).createView(controller, "editor") : nullptr;
  }
};

// The embedded editor as our program attaches it: the surface, a plug frame, attached.
std::shared_ptr<vhc::EmbeddedEditorHost> embed(const Bundle& b, std::shared_ptr<vhc::EmbeddedEditorSurface>& surface,
                                               std::unique_ptr<v::FrameSurfaceDescriptor>& descriptor) {
  void* view = b.create_view();
  if (view == nullptr) return nullptr;
  const auto& pv = v::table_of<v::IPlugViewVtbl>(view);
  if (pv.isPlatformTypeSupported(view, v::kPlatformTypeFrameSurface) != v::kResultTrue) {
    pv.release(view);
    return nullptr;
  }
  surface = vhc::new_embedded_editor_surface([] {});
  void* frame = vhc::host_plug_frame_new({});
  pv.setFrame(view, frame);
  descriptor = std::make_unique<v::FrameSurfaceDescriptor>(vhc::frame_surface_descriptor(surface.get()));
  if (pv.attached(view, descriptor.get(), v::kPlatformTypeFrameSurface) != v::kResultOk) {
    vhc::close_plug_frame(frame);
    pv.setFrame(view, nullptr);
    pv.release(view);
    v::table_of<v::FUnknownVtbl>(frame).release(frame);
    return nullptr;
  }
  return std::make_shared<vhc::EmbeddedEditorHost>(surface, view, frame, b.plugin);
}

std::optional<vhc::EditorFrameSize> next_frame(vhc::EmbeddedEditorHost& host, std::uint64_t& seen,
                                               std::vector<std::uint8_t>& pixels, std::chrono::milliseconds limit = 10000ms) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    host.run_editor_timers();
    if (auto f = host.editor_frame_if_new(seen, pixels)) return f;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

TEST(EditorBundle, SurfaceFramesArriveInMemoryOrderAtEverySizeAndScale) {
  Bundle b;
  ASSERT_TRUE(b.plugin);
  std::shared_ptr<vhc::EmbeddedEditorSurface> surface;
  std::unique_ptr<v::FrameSurfaceDescriptor> descriptor;
  auto host = embed(b, surface, descriptor);
  ASSERT_TRUE(host) << "the bundle's view takes the frame surface";
  std::uint64_t seen = 0;
  std::vector<std::uint8_t> px;
  auto first = next_frame(*host, seen, px);
  ASSERT_TRUE(first);
  // The editor's background is opaque: R, G, B, A in memory, alpha last.
  ASSERT_GE(px.size(), 4u);
  EXPECT_EQ(px[3], 0xFF) << "alpha is the fourth byte";
  // Sizes in points; the frames come in physical pixels.
  struct Step {
    std::uint32_t w, h;
    float scale;
    std::uint32_t pw, ph;
  };
  for (const Step s : {Step{1180, 760, 1.0f, 1180, 760}, Step{940, 620, 2.0f, 1880, 1240}, Step{1600, 1000, 1.0f, 1600, 1000}}) {
    host->resize_editor(s.w, s.h, s.scale);
    std::optional<vhc::EditorFrameSize> f;
    for (int i = 0; i < 20; ++i) {
      f = next_frame(*host, seen, px);
      if (!f || (f->width == s.pw && f->height == s.ph)) break;
    }
    ASSERT_TRUE(f) << s.w << " x " << s.h << " at " << s.scale;
    EXPECT_EQ(f->width, s.pw);
    EXPECT_EQ(f->height, s.ph);
    EXPECT_EQ(px.size(), std::size_t{s.pw} * s.ph * 4);
    EXPECT_EQ(px[3], 0xFF);
  }
  const auto start = Clock::now();
  host->close_editor();
  EXPECT_LT(Clock::now() - start, 250ms);
  EXPECT_FALSE(host->editor_is_open());
}

TEST(EditorBundle, TwoHundredAttachAndRemoveCycles) {
  Bundle b;
  ASSERT_TRUE(b.plugin);
  std::chrono::nanoseconds slowest{}, slowest_frame{};
  for (int i = 0; i < 200; ++i) {
    std::shared_ptr<vhc::EmbeddedEditorSurface> surface;
    std::unique_ptr<v::FrameSurfaceDescriptor> descriptor;
    const auto attached = Clock::now();
    auto host = embed(b, surface, descriptor);
    ASSERT_TRUE(host) << "cycle " << i;
    if (i % 2 == 1) {  // every other one is removed after its first frame, the rest at once
      std::uint64_t seen = 0;
      std::vector<std::uint8_t> px;
      ASSERT_TRUE(next_frame(*host, seen, px)) << "cycle " << i;
      slowest_frame = std::max(slowest_frame, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - attached));
    }
    const auto start = Clock::now();
    host->close_editor();
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start));
  }
  // Removal waits for at most the frame in progress: a sanitizer's slower frames stretch the bound.
  EXPECT_LT(slowest, std::max<std::chrono::nanoseconds>(250ms, 150ms + slowest_frame));
}

class EditorBundleX11 : public EditorX11 {};

TEST_F(EditorBundleX11, TheBundleOpensInOurEditorWindow) {
  Bundle b;
  ASSERT_TRUE(b.plugin);
  auto window = vhc::EditorWindow::start({[&b] { return b.create_view(); }, "Tessarynth - test", 1.0F, b.plugin});
  ASSERT_TRUE(window) << window.error().display();
  Embedder probe(1, 1);  // a connection to look at the host's window with
  xcb_window_t child = 0;
  for (int i = 0; i < 500 && child == 0; ++i) {
    xcb_query_tree_reply_t* r = xcb_query_tree_reply(probe.c, xcb_query_tree(probe.c, (*window)->window_id()), nullptr);
    if (r && xcb_query_tree_children_length(r) > 0) child = xcb_query_tree_children(r)[0];
    std::free(r);
    if (child == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(child, 0u) << "the editor's child window";
  const auto size = probe.size_of(child);
  ASSERT_TRUE(size);
  // Painted: the editor's opaque background fills the child, one colour at its corner rows.
  std::vector<std::uint32_t> img;
  for (int i = 0; i < 200; ++i) {
    img = probe.image(child, 64, 8);  // a corner: the host's window may reach past the screen
    if (!img.empty() && img.front() != 0 && std::all_of(img.begin(), img.end(), [&](std::uint32_t p) { return p == img.front(); })) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(img.empty()) << "the editor's child window is not viewable";
  EXPECT_NE(img.front(), 0u) << "the editor painted its background";
  EXPECT_TRUE((*window)->is_open());
  const auto start = Clock::now();
  (*window)->close();
  EXPECT_LT(Clock::now() - start, 500ms);
  EXPECT_FALSE((*window)->is_open());

  // The same background through the frame surface: R, G, B, A in memory, where the X server
  // holds 0xRRGGBB words.
  std::shared_ptr<vhc::EmbeddedEditorSurface> surface;
  std::unique_ptr<v::FrameSurfaceDescriptor> descriptor;
  auto host = embed(b, surface, descriptor);
  ASSERT_TRUE(host);
  std::uint64_t seen = 0;
  std::vector<std::uint8_t> px;
  ASSERT_TRUE(next_frame(*host, seen, px));
  ASSERT_GE(px.size(), 4u);
  const std::uint32_t x11 = img.front();
  EXPECT_EQ((std::array<std::uint8_t, 4>{px[0], px[1], px[2], px[3]}),
            (std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x11 >> 16), static_cast<std::uint8_t>(x11 >> 8),
                                         static_cast<std::uint8_t>(x11), 0xFF}));
  host->close_editor();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  scratch_dir::ScratchDir home("tessarynth-editor-display");
  setenv("TESSARYNTH_DATA_HOME", home.path().c_str(), 1);
  return RUN_ALL_TESTS();
}
