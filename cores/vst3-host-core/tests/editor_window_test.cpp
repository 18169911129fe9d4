#include <gtest/gtest.h>
#include <pthread.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "fake_view.hpp"
#include "sync-core/named_thread.hpp"
#include "vst3-host-core/editor_window.hpp"
#include "vst3-host-core/hosted_plugin.hpp"
#include "vst3-host-core/plug_frame.hpp"

namespace editor_window_test {

namespace v = vst3_abi;

// DISPLAY set for the scope of a test, the previous value restored after it.
class DisplayScope {
 public:
  explicit DisplayScope(const std::string& display) {
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    ::setenv("DISPLAY", display.c_str(), 1);
  }
  ~DisplayScope() {
    if (old_) {
      ::setenv("DISPLAY", old_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }

 private:
  std::optional<std::string> old_;
};

// The private Xvfb the test fixture started (ctest's vst3-host-core-xvfb fixture).
std::optional<std::string> xvfb_display() {
  const char* state = std::getenv("UI_XVFB_STATE");
  if (state == nullptr) return std::nullopt;
  std::ifstream in(std::filesystem::path(state) / "display");
  std::string display;
  if (!(in >> display)) return std::nullopt;
  return display;
}

std::string error_text(std::function<void*()> create_view) {
  auto window = vst3_host_core::EditorWindow::start({std::move(create_view), "title", 1.0F, nullptr});
  return window ? std::string("opened") : window.error().display();
}

// Polls `done` for up to 20 s (the editor thread runs its loop every 8 ms).
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(EditorWindow, FailuresBeforeAttachingAreReportedTexts) {
  fake::View no_x11;
  fake::init(no_x11);
  no_x11.x11 = false;
  std::string thread_name, os_name;
  EXPECT_EQ(error_text([&]() -> void* {
              thread_name = std::string(sync_core::current_thread_name());
              char buffer[32] = {};
              pthread_getname_np(pthread_self(), buffer, sizeof buffer);
              os_name = buffer;
              return nullptr;
            }),
            "plugin editor unavailable: plugin does not provide a native editor view");
  EXPECT_EQ(thread_name, "vst3-host-editor-x11");
  EXPECT_EQ(os_name, "vst3-host-edito");
  EXPECT_EQ(error_text([&] { return no_x11.iface(); }),
            "plugin editor unavailable: plugin view does not support X11EmbedWindowID");
  EXPECT_EQ(no_x11.refs.load(), 0);  // the reference handed over was released

  fake::View view;
  fake::init(view);
  DisplayScope nowhere("unix:/nonexistent-merrow-display");
  EXPECT_EQ(error_text([&] { return view.iface(); }), "plugin editor unavailable: could not connect to X11 display");
  EXPECT_EQ(view.attached.load(), 0);
}

struct XConnection {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ~XConnection() { xcb_disconnect(c); }
  std::optional<std::pair<std::uint16_t, std::uint16_t>> size_of(std::uint32_t window) {
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (g == nullptr) return std::nullopt;
    std::pair<std::uint16_t, std::uint16_t> size{g->width, g->height};
    std::free(g);
    return size;
  }
  std::string title_of(std::uint32_t window) {
    auto* p = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 256), nullptr);
    if (p == nullptr) return {};
    std::string title(static_cast<const char*>(xcb_get_property_value(p)),
                      static_cast<std::size_t>(xcb_get_property_value_length(p)));
    std::free(p);
    return title;
  }
};

// An X server resets when its last client leaves, and a test connecting meanwhile fails:
// one connection stays open for the whole run.
void keep_server_up() { static XConnection keeper; }

// What a window manager's close button sends: WM_DELETE_WINDOW.
void press_close_button(XConnection& x, std::uint32_t window) {
  auto atom = [&](const char* name) {
    auto* r = xcb_intern_atom_reply(x.c, xcb_intern_atom(x.c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r->atom;
    std::free(r);
    return a;
  };
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atom("WM_PROTOCOLS");
  message.data.data32[0] = atom("WM_DELETE_WINDOW");
  xcb_send_event(x.c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  xcb_flush(x.c);
}

TEST(EditorWindowX11, WindowSizeTitleAttachAndClose) {
  auto display = xvfb_display();
  if (!display) GTEST_SKIP() << "runs under the Xvfb fixture (ctest -L vst3-host-core)";
  DisplayScope scope(*display);
  keep_server_up();
  XConnection x;
  ASSERT_EQ(xcb_connection_has_error(x.c), 0);

  struct Case {
    v::tresult size_result;
    v::ViewRect reported;
    std::uint16_t width, height;
  };
  const Case cases[] = {
      {v::kResultOk, {0, 0, 640, 480}, 640, 480},
      {v::kResultOk, {0, 0, 100, 100}, 320, 200},
      {v::kResultOk, {0, 0, 5000, 3000}, 3840, 2160},
      {v::kResultFalse, {}, 960, 600},
  };
  for (const auto& c : cases) {
    fake::View view;
    fake::init(view);
    view.size_result = c.size_result;
    view.size = c.reported;
    auto window =
        vst3_host_core::EditorWindow::start({[&] { return view.iface(); }, "Zam · Lead - Merrow", 2.0F, nullptr});
    ASSERT_TRUE(window.has_value()) << window.error().display();
    const std::uint32_t id = (*window)->window_id();
    EXPECT_TRUE((*window)->is_open());
    EXPECT_EQ(x.size_of(id), std::make_pair(c.width, c.height));
    EXPECT_EQ(x.title_of(id), "Zam · Lead - Merrow");
    {
      std::lock_guard lock(view.mutex);
      EXPECT_EQ(view.attached_type, "X11EmbedWindowID");
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(view.parent), id);
      EXPECT_EQ(view.scales, std::vector<float>{2.0F});
    }
    (*window)->close();
    EXPECT_FALSE((*window)->is_open());
    EXPECT_EQ(view.removed.load(), 1);
    EXPECT_EQ(view.frame, nullptr);  // setFrame(null) after removed
    EXPECT_EQ(view.refs.load(), 0);  // the reference handed over was released
    EXPECT_FALSE(x.size_of(id).has_value());  // destroyed
  }
}

TEST(EditorWindowX11, PluginResizesTimersAndTheCloseButton) {
  auto display = xvfb_display();
  if (!display) GTEST_SKIP() << "runs under the Xvfb fixture (ctest -L vst3-host-core)";
  DisplayScope scope(*display);
  keep_server_up();
  XConnection x;
  ASSERT_EQ(xcb_connection_has_error(x.c), 0);
  fake::View view;
  fake::init(view);
  view.attach_result = v::kResultOk;
  auto window = vst3_host_core::EditorWindow::start({[&] { return view.iface(); }, "t", 1.0F, nullptr});
  ASSERT_TRUE(window.has_value()) << window.error().display();
  const std::uint32_t id = (*window)->window_id();

  // The plug-in asks its frame for a new size (from its own thread, as plug-ins may): the
  // window follows and the view is told the size the window got.
  void* frame = nullptr;
  {
    std::lock_guard lock(view.mutex);
    frame = view.frame;
    v::table_of<v::FUnknownVtbl>(frame).addRef(frame);
  }
  v::ViewRect wanted{0, 0, 700, 500};
  v::table_of<v::IPlugFrameVtbl>(frame).resizeView(frame, nullptr, &wanted);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(view.mutex);
    for (const auto& r : view.on_size) {
      if (r.right == 700 && r.bottom == 500) return true;
    }
    return false;
  }));
  EXPECT_EQ(x.size_of(id), std::make_pair(std::uint16_t{700}, std::uint16_t{500})) << xcb_connection_has_error(x.c);

  // Timers registered through the frame's run loop tick on the editor thread.
  void* loop = nullptr;
  ASSERT_EQ(v::table_of<v::FUnknownVtbl>(frame).queryInterface(frame, v::kIRunLoopIid.data(), &loop), v::kResultOk);
  fake::Handler timer{&fake::kTimerTable};
  ASSERT_EQ(v::table_of<v::IRunLoopVtbl>(loop).registerTimer(loop, &timer, 10), v::kResultOk);
  EXPECT_TRUE(eventually([&] { return timer.ticks.load() >= 3; }));

  // The window manager's close button: WM_DELETE_WINDOW ends the editor, and a window that
  // reads closed has its view removed and its frame closed.
  press_close_button(x, id);
  EXPECT_TRUE(eventually([&] { return !(*window)->is_open(); }));
  EXPECT_EQ(view.removed.load(), 1);
  EXPECT_EQ(timer.refs.load(), 1);  // the closed frame let go of the timer
  // Late requests of the plug-in reach a closed frame and nothing else.
  v::table_of<v::IPlugFrameVtbl>(frame).resizeView(frame, nullptr, &wanted);
  v::table_of<v::IRunLoopVtbl>(loop).release(loop);
  v::table_of<v::FUnknownVtbl>(frame).release(frame);
  (*window)->close();
}

// A caller takes a closed window to mean its view is detached: the window still reads open
// while the view is being removed, however it was closed, and reads closed once it is.
TEST(EditorWindowX11, ReadsClosedOnlyOnceItsViewIsRemoved) {
  auto display = xvfb_display();
  if (!display) GTEST_SKIP() << "runs under the Xvfb fixture (ctest -L vst3-host-core)";
  DisplayScope scope(*display);
  keep_server_up();
  XConnection x;
  ASSERT_EQ(xcb_connection_has_error(x.c), 0);
  for (const bool button : {false, true}) {
    SCOPED_TRACE(button ? "closed by the window manager's close button" : "closed by the host");
    fake::View view;
    fake::init(view);
    std::atomic<vst3_host_core::EditorWindow*> shown{nullptr};
    std::atomic<int> open_while_removing{-1};
    const std::function<void()> probe = [&] { open_while_removing = shown.load()->is_open() ? 1 : 0; };
    view.while_removing = &probe;
    auto window = vst3_host_core::EditorWindow::start({[&] { return view.iface(); }, "t", 1.0F, nullptr});
    ASSERT_TRUE(window.has_value()) << window.error().display();
    shown = window->get();
    if (button) {
      press_close_button(x, (*window)->window_id());
      EXPECT_TRUE(eventually([&] { return !(*window)->is_open(); }));
    } else {
      (*window)->close();
      EXPECT_FALSE((*window)->is_open());
    }
    EXPECT_EQ(open_while_removing.load(), 1) << "the window read closed before its view was removed";
    EXPECT_EQ(view.removed.load(), 1);
    {
      std::lock_guard lock(view.mutex);
      EXPECT_EQ(view.frame, nullptr);
    }
    (*window)->close();
  }
}

TEST(EditorWindowX11, ZamEditorOpensInItsOwnWindowOrReportsWhy) {
  constexpr const char* kZamCompX2 = "/usr/lib/vst3/ZamCompX2.vst3";
  auto display = xvfb_display();
  if (!display) GTEST_SKIP() << "runs under the Xvfb fixture (ctest -L vst3-host-core)";
  if (!std::filesystem::exists(kZamCompX2)) GTEST_SKIP() << "zam-plugins is not installed";
  DisplayScope scope(*display);
  keep_server_up();
  auto module = vst3_host_core::open_bundle_module(kZamCompX2);
  ASSERT_TRUE(module.has_value()) << module.error().display();
  auto classes =
      vst3_host_core::inspect_factory((*module)->module->factory, kZamCompX2, (*module)->module->path, std::nullopt);
  ASSERT_TRUE(classes.has_value() && !classes->empty());
  auto plugin = vst3_host_core::HostedPlugin::create(*module, classes->front(), {});
  ASSERT_TRUE(plugin.has_value()) << plugin.error().display();
  std::shared_ptr<vst3_host_core::HostedPlugin> shared = std::move(*plugin);
  void* controller = shared->controller();
  ASSERT_NE(controller, nullptr);

  auto window = vst3_host_core::EditorWindow::start(
      {[controller]() -> void* {
         return v::table_of<v::IEditControllerVtbl>(controller).createView(controller, "editor");
       },
       "ZamCompX2 - Merrow", 1.0F, shared});
  if (!window) {
    // A reported failure is an allowed outcome; it must be one of the host's texts.
    const std::string text = window.error().display();
    EXPECT_TRUE(text.starts_with("plugin editor unavailable: ") || text.starts_with("VST3 ABI call `IPlugView::attached`"))
        << text;
    GTEST_SKIP() << "the zam editor did not open here: " << text;
  }
  XConnection x;
  auto size = x.size_of((*window)->window_id());
  ASSERT_TRUE(size.has_value());
  // Created at least 320 x 200; the editor may have asked for its own size since.
  EXPECT_GT(size->first, 0);
  EXPECT_GT(size->second, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let its timers run a while
  EXPECT_TRUE((*window)->is_open());
  (*window)->close();
  EXPECT_FALSE((*window)->is_open());
}

}  // namespace editor_window_test
