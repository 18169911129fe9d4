/*
 * Shows a plug-in view in its own X11 window, run by a dedicated thread. EditorWindow::start
 * spawns the thread and blocks until an AttachReport brings success or an error. The thread
 * creates the view and window, attaches one to the other, then loops over resize requests, X
 * events, timers and watched descriptors. Calls on the view stay on that thread, from creation to
 * release. The loop ends when the window is closed, the display connection fails or close() sets
 * the shared flag, and close() then joins the thread.
 */
#include "vst3-host-core/editor_window.hpp"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "sync-core/named_thread.hpp"
#include "vst3-abi/frame_surface.hpp"
#include "vst3-abi/counted.hpp"
#include "vst3-abi/vst3_abi.hpp"
#include "vst3-host-core/plug_frame.hpp"

namespace vst3_host_core {

namespace {

// One-place hand-over of the attach result from the editor thread.
struct AttachReport {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<HostError> error;

  // The first report wins. That lets the thread send a closing error unconditionally without
  // overwriting an earlier success.
  void send(std::optional<HostError> e) {
    std::lock_guard lock(mutex);
    if (done) return;
    error = std::move(e);
    done = true;
    cv.notify_all();
  }
};

HostError editor_error(std::string_view text) {
  return HostError::with_text(HostErrorKind::EditorUnavailable, std::string(text));
}

// Filled by the plug frame's resize callback and emptied by the editor loop, which alone talks to
// the X server about it.
struct ResizeQueue {
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> requests;
};

// The 0 asks the server to create the atom if it does not exist yet. A failed request gives
// XCB_ATOM_NONE, and the reply is heap memory the caller must free.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

struct Connection {
  xcb_connection_t* c = nullptr;
  ~Connection() {
    // A connection in an error state still has to be disconnected, so only null is skipped.
    if (c != nullptr) xcb_disconnect(c);
  }
};

// Every early return releases what has been acquired so far and sends one error. The Connection
// object covers the display on all paths.
void editor_thread_body(EditorWindowRequest request, std::shared_ptr<EditorWindow::State> state,
                        std::shared_ptr<AttachReport> report) {
  void* view = request.create_view ? request.create_view() : nullptr;
  if (view == nullptr) return report->send(editor_error(kNoNativeViewText));
  const auto& v = vst3_abi::table_of<vst3_abi::IPlugViewVtbl>(view);
  // Asked before connecting, so an unsuitable view never causes a window to appear.
  if (v.isPlatformTypeSupported(view, vst3_abi::kPlatformTypeX11EmbedWindowId) != vst3_abi::kResultTrue) {
    vst3_abi::release_interface(view);
    return report->send(editor_error(kNoX11ViewText));
  }
  Connection conn;
  int screen_number = 0;
  conn.c = xcb_connect(nullptr, &screen_number);
  if (conn.c == nullptr || xcb_connection_has_error(conn.c) != 0) {
    vst3_abi::release_interface(view);
    return report->send(editor_error(kNoDisplayText));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn.c));
  // Steps to the screen that the display string selected. If the list runs out first, rem is 0 and
  // the screen stays null.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  xcb_screen_t* screen = it.rem > 0 ? it.data : nullptr;
  if (screen == nullptr) {
    vst3_abi::release_interface(view);
    return report->send(editor_error(kNoDisplayText));
  }

  void* scaling = nullptr;
  if (v.queryInterface(view, vst3_abi::kIPlugViewContentScaleSupportIid.data(), &scaling) == vst3_abi::kResultOk &&
      scaling != nullptr) {
    // A scale of 5.0 becomes 4.0, while NaN or infinity becomes 1.0 because clamp would not catch
    // NaN.
    float scale = std::isfinite(request.scale) ? std::clamp(request.scale, 0.5F, 4.0F) : 1.0F;
    vst3_abi::table_of<vst3_abi::IPlugViewContentScaleSupportVtbl>(scaling).setContentScaleFactor(scaling, scale);
    vst3_abi::release_interface(scaling);
  }

  vst3_abi::ViewRect rect{0, 0, 960, 600};
  std::uint32_t width = 960, height = 600;
  if (v.getSize(view, &rect) == vst3_abi::kResultOk) {
    // The subtraction is done in 64 bits because extreme 32-bit edges could overflow. A view
    // reporting left 0 and right 100 gets width 320, and right 5000 gets 3840. If getSize fails,
    // 960 by 600 stays.
    auto side = [](std::int32_t lo, std::int32_t hi, std::int64_t floor, std::int64_t cap) {
      return static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{hi} - lo, floor, cap));
    };
    width = side(rect.left, rect.right, 320, 3840);
    height = side(rect.top, rect.bottom, 200, 2160);
  }

  xcb_window_t window = xcb_generate_id(conn.c);
  const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;
  // The checked form lets xcb_request_check wait for the outcome here; otherwise a failure would
  // only turn up later among the events.
  auto created = xcb_create_window_checked(conn.c, XCB_COPY_FROM_PARENT, window, screen->root, 120, 100,
                                           static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                                           0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                                           XCB_CW_EVENT_MASK, &events);
  if (xcb_generic_error_t* err = xcb_request_check(conn.c, created)) {
    std::free(err);
    vst3_abi::release_interface(view);
    return report->send(editor_error(kNoWindowText));
  }
  xcb_change_property(conn.c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(request.title.size()), request.title.data());
  xcb_map_window(conn.c, window);
  xcb_flush(conn.c);

  // With this protocol registered, the window manager sends a message when the user closes the
  // window, instead of cutting the client off.
  xcb_atom_t protocols = intern(conn.c, "WM_PROTOCOLS");
  xcb_atom_t delete_window = intern(conn.c, "WM_DELETE_WINDOW");
  bool delete_protocol = false;
  if (protocols != XCB_ATOM_NONE && delete_window != XCB_ATOM_NONE) {
    xcb_change_property(conn.c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &delete_window);
    xcb_flush(conn.c);
    delete_protocol = true;
  }

  auto resizes = std::make_shared<ResizeQueue>();
  // The callback only queues the size, so it may run inside a view call or on another thread. It
  // shares ownership of the queue and can outlive this function's own pointer.
  void* frame = host_plug_frame_new([resizes](std::uint32_t w, std::uint32_t h) {
    std::lock_guard lock(resizes->mutex);
    resizes->requests.emplace_back(w, h);
  });
  // Set before attached, so the view can already ask for a resize while it attaches.
  v.setFrame(view, frame);
  vst3_abi::tresult attached = v.attached(view, reinterpret_cast<void*>(static_cast<std::uintptr_t>(window)),
                                          vst3_abi::kPlatformTypeX11EmbedWindowId);
  if (attached != vst3_abi::kResultOk) {
    // The view never attached, so removed is not called; the frame is closed and unhooked before
    // both references go.
    close_plug_frame(frame);
    v.setFrame(view, nullptr);
    vst3_abi::release_interface(view);
    vst3_abi::release_interface(frame);
    xcb_destroy_window(conn.c, window);
    xcb_flush(conn.c);
    return report->send(HostError::abi_call("IPlugView::attached", attached));
  }
  // Stored before running, so a reader that sees running as true with an acquire load also sees
  // the window id.
  state->window.store(window, std::memory_order_release);
  state->running.store(true, std::memory_order_release);
  report->send(std::nullopt);

  // The latest size the X server reported, and the last one given to the view.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pending, passed;
  bool ended = false;
  while (!ended && !state->close.load(std::memory_order_acquire)) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> requests;
    {
      std::lock_guard lock(resizes->mutex);
      requests.swap(resizes->requests);
    }
    if (!requests.empty()) {
      // Only the newest request counts: 800x600 followed by 900x700 configures 900x700 once. The
      // view hears of it through the configure event that results.
      const std::uint32_t values[] = {requests.back().first, requests.back().second};
      xcb_configure_window(conn.c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
      xcb_flush(conn.c);
    }
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn.c)) {
      // The top bit marks events sent by another client and must be masked off: 161 & 127 = 33,
      // which is XCB_CLIENT_MESSAGE.
      switch (event->response_type & 0x7F) {
        case XCB_CLIENT_MESSAGE: {
          auto* m = reinterpret_cast<xcb_client_message_event_t*>(event);
          if (delete_protocol && m->data.data32[0] == delete_window) ended = true;
          break;
        }
        case XCB_CONFIGURE_NOTIFY: {
          auto* m = reinterpret_cast<xcb_configure_notify_event_t*>(event);
          // Each event overwrites the last, so a burst from dragging an edge ends in a single
          // onSize.
          if (m->window == window && m->width != 0 && m->height != 0) pending = std::pair<std::uint32_t, std::uint32_t>(m->width, m->height);
          break;
        }
        case XCB_DESTROY_NOTIFY:
          if (reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == window) ended = true;
          break;
        case XCB_FOCUS_IN: v.onFocus(view, 1); break;
        case XCB_FOCUS_OUT: v.onFocus(view, 0); break;
        default: break;
      }
      std::free(event);
    }
    if (xcb_connection_has_error(conn.c) != 0) ended = true;
    if (ended) break;
    // pending is never cleared, so the comparison is what stops the same size being passed on
    // every turn.
    if (pending && pending != passed) {
      vst3_abi::ViewRect size{0, 0, static_cast<std::int32_t>(pending->first),
                              static_cast<std::int32_t>(pending->second)};
      v.onSize(view, &size);
      passed = pending;
    }
    // The editor's own timers and descriptors run here, on the view's thread.
    auto next_timer = run_plug_frame_timers(frame);
    // Entry 0 is the display connection; the loop after poll starts at 1 because X events are read
    // at the top of the next turn.
    std::vector<pollfd> fds{{xcb_get_file_descriptor(conn.c), POLLIN, 0}};
    for (int fd : plug_frame_watched_fds(frame)) fds.push_back({fd, POLLIN, 0});
    // Neither the close flag nor a queued resize wakes poll, so the wait is kept to 8 ms. A timer
    // due in 3 shortens it to 3.
    int wait_ms = 8;
    if (next_timer) wait_ms = static_cast<int>(std::min<std::int64_t>(wait_ms, next_timer->count()));
    if (::poll(fds.data(), fds.size(), wait_ms) > 0) {
      for (std::size_t i = 1; i < fds.size(); ++i) {
        // poll reports hang-ups and errors even though only POLLIN was asked for, and the
        // descriptor's handler is told of those too.
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) plug_frame_fd_ready(frame, fds[i].fd);
      }
    }
  }
  // The window reads closed only once the thread has returned from here (the caller's store
  // after this body), so a closed window's view is always removed and its frame closed.
  close_plug_frame(frame);
  // The view is removed while its parent window still exists; the window is destroyed only after
  // the view's reference is released.
  v.removed(view);
  v.setFrame(view, nullptr);
  vst3_abi::release_interface(view);
  vst3_abi::release_interface(frame);
  xcb_destroy_window(conn.c, window);
  xcb_flush(conn.c);
}

}  // namespace

// Blocks the caller for as long as the plug-in takes to create and attach its view.
std::expected<std::unique_ptr<EditorWindow>, HostError> EditorWindow::start(EditorWindowRequest request) {
  std::unique_ptr<EditorWindow> window(new EditorWindow());
  window->state_ = std::make_shared<State>();
  auto report = std::make_shared<AttachReport>();
  try {
    window->thread_ = sync_core::spawn_named_thread(
        std::string(kEditorThreadName), [request = std::move(request), state = window->state_, report]() mutable {
          editor_thread_body(std::move(request), state, report);
          report->send(editor_error(kEditorThreadExitedText));  // no-op after a report
          state->running.store(false, std::memory_order_release);
        });
  } catch (const std::system_error& e) {
    return std::unexpected(editor_error(e.what()));
  }
  std::unique_lock lock(report->mutex);
  // The predicate also covers a report sent before this wait began.
  report->cv.wait(lock, [&] { return report->done; });
  if (report->error) {
    auto error = *report->error;
    // The lock must go before close() joins: the thread's last send takes the same mutex, and
    // holding it here would deadlock.
    lock.unlock();
    window->close();
    return std::unexpected(std::move(error));
  }
  return window;
}

EditorWindow::~EditorWindow() { close(); }

// Can be repeated, since a joined thread is no longer joinable. It must not run on the editor
// thread, which would then be joining itself.
void EditorWindow::close() {
  if (state_) state_->close.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
}

}  // namespace vst3_host_core
