// The child window over its own xcb connection: creation, resize, the event pump, strip
// presents and the wait.
//
// Sections:
//   errors and atoms
//   creation and lifetime
//   keyboard input and resize
//   the event pump
//   presents and the wait
//   the work area
//   whether $DISPLAY answers, within a bounded wait
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "velt-kit/child/child_input.hpp"
#include "x11_wire.hpp"

namespace velt_kit {

// All that one child window owns, reached through ChildFrame::state(). The calls that change it
// compare the calling thread with `owner` first, so the fields carry no lock.
struct ChildFrameState {
  xcb_connection_t* connection = nullptr;
  std::chrono::steady_clock::time_point started;
  XkbKeyboardPtr keyboard;
  KeysDown keys;
  std::thread::id owner;
  std::uint32_t width = 0, height = 0;
  // Sequence number of the last ConfigureWindow sent by x11_resize. The pump uses it to tell
  // echoes of older sizes from current ones.
  std::uint32_t last_resize_sequence = 0;
  bool resized = false;  // last_resize_sequence is set
  std::uint64_t max_request_bytes = 0;
  std::vector<std::uint8_t> staging;
  raster_kit::X11PixelLayout layout;
  std::uint32_t window = 0, parent = 0, gc = 0, xembed_atom = 0;
  // The socket of `connection`, kept for poll. xcb owns it, and xcb_disconnect closes it.
  int fd = -1;
  PointerState pointer;
  // `redraw_requested` starts true, so the first x11_take_redraw_request asks for a paint before
  // an Expose has been read.
  bool zero_size = false, closed = false, keyboard_wanted = true, redraw_requested = true;
  bool keymap_logged = false;
  bool keymap_failed = false;  // not tried again until a MappingNotify or a key-input switch
  xcb_generic_event_t* held = nullptr;  // taken from xcb's queue by the wait, pumped first

  // xcb hands out events allocated with malloc, hence free. Disconnecting also makes the server
  // drop the window and the graphics context, which is the clean-up for a creation that fails
  // halfway.
  ~ChildFrameState() {
    std::free(held);
    keyboard.reset();
    if (connection) xcb_disconnect(connection);
  }
};

namespace {

using E = ChildFrameError;
using ErrorKind = ChildFrameErrorKind;

constexpr std::uint32_t kEventMaskNoKeys = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE |
                                           XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_PRESS |
                                           XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_ENTER_WINDOW |
                                           XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_FOCUS_CHANGE;
// Kept apart from the other events so that x11_set_keyboard_input can drop the keys and leave
// pointer, focus and structure events selected.
constexpr std::uint32_t kEventMaskKeys = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;

// ---- errors and atoms ----

std::unexpected<E> fail(ErrorKind kind, std::string text = {}) {
  return std::unexpected(child_error(kind, std::move(text)));
}

// The sequence is passed in because an error copied from 32 wire bytes holds just the low 16 bits
// of it, while xcb keeps the full number beside the event.
std::string render_error(const xcb_generic_error_t& e, std::uint32_t full_sequence) {
  return "X error: code " + std::to_string(e.error_code) + ", sequence " + std::to_string(full_sequence) +
         ", bad value " + std::to_string(e.resource_id) + ", minor opcode " + std::to_string(e.minor_code) +
         ", major opcode " + std::to_string(e.major_code);
}

// Waits for the server's verdict on a request sent through one of xcb's _checked calls; the others
// deliver their errors to the event queue instead. A null result can also mean that the connection
// died, so that is tested separately.
std::expected<void, E> checked(xcb_connection_t* c, xcb_void_cookie_t cookie, const char* what) {
  if (xcb_generic_error_t* err = xcb_request_check(c, cookie)) {
    const std::string text = std::string(what) + ": " + render_error(*err, err->full_sequence);
    std::free(err);
    return fail(ErrorKind::X11, text);
  }
  if (xcb_connection_has_error(c)) return fail(ErrorKind::X11, std::string(what) + ": connection lost");
  return {};
}

// Gate for the calls that report errors. The thread is compared first, since `closed` is written
// by the owner thread and must not be read from another.
std::expected<void, E> usable(ChildFrameState& s) {
  if (std::this_thread::get_id() != s.owner) return fail(ErrorKind::WrongThread);
  if (s.closed) return fail(ErrorKind::WindowClosed);
  return {};
}

// The atom is created when the server does not have it yet, so a successful reply names a usable
// atom. This costs one round trip.
std::expected<std::uint32_t, E> intern(xcb_connection_t* c, const char* name) {
  xcb_generic_error_t* err = nullptr;
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), &err);
  if (!r) {
    std::free(err);
    return fail(ErrorKind::X11, std::string("InternAtom ") + name + " failed");
  }
  const std::uint32_t atom = r->atom;
  std::free(r);
  return atom;
}

void log_line(const char* text) { std::fprintf(stderr, "tessarynth editor: %s\n", text); }

}  // namespace

ChildFrame::ChildFrame(std::unique_ptr<ChildFrameState> state) : state_(std::move(state)) {}

// ---- creation and lifetime ----

ChildFrame::~ChildFrame() {
  ChildFrameState& s = *state_;
  // Another thread must not touch the connection; closing it still frees the window.
  if (std::this_thread::get_id() == s.owner && s.connection && !xcb_connection_has_error(s.connection)) {
    if (s.gc) xcb_free_gc(s.connection, s.gc);
    // After a DestroyNotify the id no longer names a window, and destroying it again would only
    // raise an error.
    if (!s.closed && s.window) xcb_destroy_window(s.connection, s.window);
    // The state is destroyed after this body, and its destructor disconnects; the requests above
    // must leave xcb's buffer before that.
    xcb_flush(s.connection);
  }
}

std::uint32_t ChildFrame::window() const { return state_->window; }
std::uint32_t ChildFrame::width() const { return state_->width; }
std::uint32_t ChildFrame::height() const { return state_->height; }
bool ChildFrame::zero_size() const { return state_->zero_size; }
bool ChildFrame::closed() const { return state_->closed; }

std::expected<std::unique_ptr<ChildFrame>, ChildFrameError> child_frame_new(std::uint32_t parent, std::uint32_t width,
                                                                            std::uint32_t height) {
  if (parent == 0) return fail(ErrorKind::NoParentWindow);
  // Yields the size to create the window with, along with a flag for a requested size of zero.
  const auto size = child_window_size(width, height);
  if (!size) return std::unexpected(size.error());

  auto s = std::make_unique<ChildFrameState>();
  s->owner = std::this_thread::get_id();
  s->started = std::chrono::steady_clock::now();
  s->connection = xcb_connect(nullptr, nullptr);
  xcb_connection_t* c = s->connection;
  // xcb_connect returns an object even when it fails, and that object still has to be
  // disconnected. The state already holds it, so returning is enough, here and at each later
  // failure.
  if (const int err = xcb_connection_has_error(c); err != 0)
    return fail(ErrorKind::X11, "cannot open the display (xcb error " + std::to_string(err) + ")");

  xcb_generic_error_t* err = nullptr;
  xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, parent), &err);
  if (!geo) {
    std::string text = err ? render_error(*err, err->full_sequence) : "connection lost";
    std::free(err);
    return fail(ErrorKind::X11, "GetGeometry of the parent: " + text);
  }
  // The child is created with the parent's own depth, visual and colormap. Taking all three from
  // one window keeps them matched, as CreateWindow demands.
  const std::uint8_t depth = geo->depth;
  const xcb_window_t root = geo->root;
  std::free(geo);
  xcb_get_window_attributes_reply_t* attrs =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, parent), &err);
  if (!attrs) {
    std::string text = err ? render_error(*err, err->full_sequence) : "connection lost";
    std::free(err);
    return fail(ErrorKind::X11, "GetWindowAttributes of the parent: " + text);
  }
  const xcb_visualid_t visual_id = attrs->visual;
  const xcb_colormap_t colormap = attrs->colormap;
  std::free(attrs);

  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_visualtype_t* visual = nullptr;
  bool screen_found = false;
  // The parent's root picks the screen, and the visual id is then looked up in that screen's
  // depths. `visual` points into the setup data, which the connection owns, so it is not freed.
  for (auto si = xcb_setup_roots_iterator(setup); si.rem && !visual; xcb_screen_next(&si)) {
    if (si.data->root != root) continue;
    screen_found = true;
    for (auto di = xcb_screen_allowed_depths_iterator(si.data); di.rem && !visual; xcb_depth_next(&di))
      for (auto vi = xcb_depth_visuals_iterator(di.data); vi.rem; xcb_visualtype_next(&vi))
        if (vi.data->visual_id == visual_id) {
          visual = vi.data;
          break;
        }
  }
  if (!screen_found || !visual) return fail(ErrorKind::Unsupported);
  const xcb_format_t* format = nullptr;
  // The visual describes the colour masks; how many bits a pixel takes and how rows are padded
  // depends on the depth's pixmap format. A depth of 24 often uses 32 bits per pixel.
  for (auto fi = xcb_setup_pixmap_formats_iterator(setup); fi.rem; xcb_format_next(&fi))
    if (fi.data->depth == depth) {
      format = fi.data;
      break;
    }
  if (!format) return fail(ErrorKind::Unsupported);
  const auto layout = raster_kit::x11_pixel_layout(
      depth, raster_kit::X11Visual{visual->_class, visual->red_mask, visual->green_mask, visual->blue_mask},
      raster_kit::X11PixmapFormat{format->depth, format->bits_per_pixel, format->scanline_pad},
      setup->image_byte_order);
  if (!layout) return fail(ErrorKind::Unsupported);
  s->layout = *layout;

  // xcb counts the length in units of four bytes: 65535 units are 262140 bytes.
  s->max_request_bytes = std::uint64_t{xcb_get_maximum_request_length(c)} * 4;
  if (s->max_request_bytes < 32) return fail(ErrorKind::Unsupported);
  // A trial plan for a single pixel. A display whose requests cannot carry even that fails at
  // creation and not at the first present.
  if (!plan_strips(s->max_request_bytes, 1, 1, s->layout)) return fail(ErrorKind::Unsupported);

  s->window = xcb_generate_id(c);
  s->gc = xcb_generate_id(c);
  const auto info_atom = intern(c, "_XEMBED_INFO");
  if (!info_atom) return std::unexpected(info_atom.error());
  const auto xembed_atom = intern(c, "_XEMBED");
  if (!xembed_atom) return std::unexpected(xembed_atom.error());
  s->xembed_atom = *xembed_atom;

  // CreateWindow reads the values in ascending order of the mask bits: background, border, event
  // mask, colormap. Reordering the flags below changes nothing, reordering this array does.
  const std::uint32_t values[] = {0, 0, kEventMaskNoKeys | kEventMaskKeys, colormap};
  if (auto ok = checked(c,
                        xcb_create_window_checked(c, depth, s->window, parent, 0, 0,
                                                  static_cast<std::uint16_t>(size->width),
                                                  static_cast<std::uint16_t>(size->height), 0,
                                                  XCB_WINDOW_CLASS_INPUT_OUTPUT, visual_id,
                                                  XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK |
                                                      XCB_CW_COLORMAP,
                                                  values),
                        "CreateWindow");
      !ok)
    return std::unexpected(ok.error());
  const std::uint32_t gc_values[] = {0};
  if (auto ok = checked(c, xcb_create_gc_checked(c, s->gc, s->window, XCB_GC_GRAPHICS_EXPOSURES, gc_values), "CreateGC");
      !ok)
    return std::unexpected(ok.error());
  const std::uint32_t info[] = {0, 1};  // XEmbed version 0, XEMBED_MAPPED
  // Set before the window is mapped, so an embedder that reacts to the mapping finds the property
  // in place.
  if (auto ok = checked(c,
                        xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, s->window, *info_atom, *info_atom, 32, 2,
                                                    info),
                        "ChangeProperty _XEMBED_INFO");
      !ok)
    return std::unexpected(ok.error());
  if (auto ok = checked(c, xcb_map_window_checked(c, s->window), "MapWindow"); !ok) return std::unexpected(ok.error());
  xcb_flush(c);

  s->parent = parent;
  s->fd = xcb_get_file_descriptor(c);
  // The requested size is stored, zeros included, while the window was created with size->width
  // and size->height. Presents and frame input work from the requested one.
  s->width = width;
  s->height = height;
  s->zero_size = size->zero_size;
  return std::make_unique<ChildFrame>(std::move(s));
}

// ---- keyboard input and resize ----

std::expected<void, ChildFrameError> x11_set_keyboard_input(ChildFrame& frame, bool wanted) {
  ChildFrameState& s = frame.state();
  if (auto ok = usable(s); !ok) return ok;
  // An unchanged setting costs no round trip and keeps the loaded keymap and the keys held down.
  if (wanted == s.keyboard_wanted) return {};
  // The attribute replaces this client's whole event mask, so the events other than keys have to
  // be named again.
  const std::uint32_t mask[] = {kEventMaskNoKeys | (wanted ? kEventMaskKeys : 0u)};
  if (auto ok = checked(s.connection, xcb_change_window_attributes_checked(s.connection, s.window, XCB_CW_EVENT_MASK, mask),
                        "ChangeWindowAttributes");
      !ok)
    return ok;
  // Changed after the server has accepted the new mask; a failure above leaves the old setting in
  // force.
  s.keyboard_wanted = wanted;
  // The next key event loads the keymap afresh, and a load that failed earlier gets another try.
  s.keyboard.reset();
  s.keymap_failed = false;
  s.keys = {};
  return {};
}

std::expected<void, ChildFrameError> x11_resize(ChildFrame& frame, std::uint32_t width, std::uint32_t height) {
  ChildFrameState& s = frame.state();
  if (auto ok = usable(s); !ok) return ok;
  if (auto ok = check_child_size(width, height); !ok) return ok;
  // X refuses a window with a zero side. For such a size the window keeps its old one and
  // `zero_size` alone records the request.
  if (width != 0 && height != 0) {
    const std::uint32_t values[] = {width, height};
    const xcb_void_cookie_t cookie = xcb_configure_window_checked(
        s.connection, s.window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    if (auto ok = checked(s.connection, cookie, "ConfigureWindow"); !ok) return ok;
    xcb_flush(s.connection);
    // The pump drops size reports with an earlier sequence, which describe the window before this
    // request. Without that, quick resizes would flip the stored size back for a moment.
    s.last_resize_sequence = cookie.sequence;
    s.resized = true;
  }
  s.width = width;
  s.height = height;
  s.zero_size = width == 0 || height == 0;
  return {};
}

namespace {

// ---- the event pump ----

// A key event without a keymap drops only the keys; the pump keeps its pointer input.
void handle_key(ChildFrameState& s, const XWireEvent& e, float scale, ChildInput& out, bool& key_translated) {
  (void)scale;
  // Keys are ignored during modality, as pointer buttons are. Bytes 12 to 15 name the event
  // window.
  if (!s.keyboard_wanted || s.pointer.modal || x11_wire::u32(e, 12) != s.window) return;
  // The mask shows the state just before the key: pressing Shift reports it as still up. The pump
  // asks for the mask again once its events are read.
  s.pointer.modifiers = x11_wire::u16(e, 28);
  // Loaded on the first key and not at creation. A window that receives no keys does not depend on
  // a keymap.
  if (!s.keyboard) {
    if (s.keymap_failed) return;
    auto loaded = load_keyboard();
    if (!loaded) {
      s.keymap_failed = true;
      // Logged once in the life of the window, even when later retries fail too.
      if (!s.keymap_logged) log_line(kKeymapUnavailableText);
      s.keymap_logged = true;
      return;
    }
    s.keyboard = std::move(*loaded);
  }
  // Byte 1 of a key event is the keycode. Translation goes through the loaded keymap and updates
  // the set of keys held down.
  translate_key(keyboard_ops(*s.keyboard), s.keys, e.bytes[1], x11_wire::u16(e, 28), e.code() == x11_event::kKeyPress,
                out.frame.events, out);
  key_translated = true;
}

}  // namespace

// Reads the waiting X events, turns them into toolkit events in arrival order, then fills in the
// rest of the frame input. An error leaves `out` without events, so a caller does not act on half
// a batch.
std::expected<void, ChildFrameError> x11_pump_events(ChildFrame& frame, float scale, ChildInput& out) {
  ChildFrameState& s = frame.state();
  // Cleared ahead of the checks, so a call that fails early does not leave the last frame's events
  // to be handled again.
  out.frame.events.clear();
  out.copies = 0;
  out.cuts = 0;
  if (auto ok = usable(s); !ok) return ok;
  if (auto ok = check_child_scale(scale, s.width, s.height); !ok) return ok;
  if (auto ok = clipboard_transfer_expire(frame); !ok) return ok;
  xcb_connection_t* c = s.connection;
  bool key_translated = false, focus_lost = false;
  auto discard = [&](ChildFrameError e) -> std::expected<void, ChildFrameError> {
    out.frame.events.clear();
    out.copies = out.cuts = 0;
    return std::unexpected(std::move(e));
  };
  // The cap keeps a flood of events from holding up the frame. The remainder stays queued for the
  // next pump, and x11_wait_events looks in that queue before it sleeps.
  for (std::size_t n = 0; n < kChildEventsPerPump; ++n) {
    // The held event was taken from the front of the queue, so reading it first keeps the order.
    // Clearing `held` passes its ownership to `raw`.
    xcb_generic_event_t* raw = s.held ? s.held : xcb_poll_for_event(c);
    s.held = nullptr;
    if (!raw) {
      if (xcb_connection_has_error(c)) return discard(child_error(ErrorKind::X11, "connection to the display lost"));
      break;
    }
    XWireEvent e;
    // A core event is 32 bytes on the wire. xcb stores the full sequence number after them, so it
    // is copied separately before the event is freed.
    std::memcpy(e.bytes.data(), raw, 32);
    e.full_sequence = raw->full_sequence;
    std::free(raw);
    if (!child_event_accepted(e)) continue;
    const std::uint8_t code = e.code();
    switch (code) {
      // Errors of unchecked requests come in here, long after the call: a refused PutImage or
      // SendEvent makes a later pump fail.
      case x11_event::kError: {
        xcb_generic_error_t err;
        std::memcpy(&err, e.bytes.data(), 32);
        return discard(child_error(ErrorKind::X11, render_error(err, e.full_sequence)));
      }
      case x11_event::kConfigureNotify: {
        // ConfigureNotify holds the event window at byte 4 and the configured window at 8,
        // followed by the geometry with width at 20 and height at 22.
        if (x11_wire::u32(e, 8) != s.window) break;
        const std::uint16_t w = x11_wire::u16(e, 20), h = x11_wire::u16(e, 22);
        if (auto ok = check_child_size(w, h); !ok) return discard(ok.error());
        // With a zero size the window still has its former one, and a report of that must not undo
        // the request. Otherwise, after a resize sent as request 120, a report numbered 118 is
        // stale, while one numbered 120 carries the new size.
        if (s.zero_size || (s.resized && sequence_before(e.full_sequence, s.last_resize_sequence))) break;
        s.width = w;
        s.height = h;
        break;
      }
      case x11_event::kDestroyNotify:
        if (x11_wire::u32(e, 8) != s.window) break;
        // From here on usable() answers WindowClosed, and the destructor leaves the window alone.
        s.closed = true;
        return discard(child_error(ErrorKind::WindowClosed));
      // Which part was exposed is not kept; the flag stands until x11_take_redraw_request collects
      // it.
      case x11_event::kExpose: s.redraw_requested = true; break;
      case x11_event::kKeyPress:
      case x11_event::kKeyRelease: handle_key(s, e, scale, out, key_translated); break;
      // The server sends this to every client when the keyboard mapping changes. Held keys are
      // released through the old keymap, since the same keycodes may mean other keys in the new
      // one. With no keymap loaded, the next key does the loading.
      case x11_event::kMappingNotify:
        s.keymap_failed = false;
        if (s.keyboard) {
          release_keys(keyboard_ops(*s.keyboard), s.keys, out.frame.events);
          s.keyboard.reset();
          auto loaded = load_keyboard();
          if (!loaded) return discard(loaded.error());
          s.keyboard = std::move(*loaded);
        }
        break;
      default: {
        // Effects start empty for each event. A focus loss is added up across the loop and handled
        // after it, while a focus request is sent at once.
        ChildEffects effects;
        translate_child_event(s.pointer, e, s.window, s.xembed_atom, scale, out.frame.events, effects);
        focus_lost = focus_lost || effects.focus_lost;
        if (effects.request_focus) {
          // XEmbed's request to the embedder: the time of the press, then the opcode. SendEvent
          // with an empty event mask delivers it to the client that created the parent window.
          xcb_client_message_event_t msg{};
          msg.response_type = XCB_CLIENT_MESSAGE;
          msg.format = 32;
          msg.window = s.parent;
          msg.type = s.xembed_atom;
          msg.data.data32[0] = effects.request_focus_time;
          msg.data.data32[1] = xembed::kRequestFocus;
          xcb_send_event(c, 0, s.parent, 0, reinterpret_cast<const char*>(&msg));
        }
        break;
      }
    }
  }
  // Asks for the modifiers as they are after the keys, because the key events carry the state
  // before them. One query serves the whole pump, however many keys it read.
  if (key_translated) {
    if (xcb_query_pointer_reply_t* q = xcb_query_pointer_reply(c, xcb_query_pointer(c, s.window), nullptr)) {
      s.pointer.modifiers = q->mask;
      std::free(q);
    }
  }
  // Once the focus is elsewhere the releases of held keys go to another window, so they are made
  // up here. They follow the events of the loop, the focus event included.
  if (focus_lost && s.keyboard) release_keys(keyboard_ops(*s.keyboard), s.keys, out.frame.events);
  // Sends the focus requests that the loop left in xcb's buffer.
  xcb_flush(c);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.started).count();
  // Built last, so the size includes the latest ConfigureNotify and the focus flag the latest
  // change. The time counts from the creation of the window on a clock that does not jump.
  build_frame_input(out.frame, s.width, s.height, scale, seconds, s.pointer);
  return {};
}

// Tells whether a gesture with one of the toolkit's three buttons is under way; the two extra
// buttons in slots 3 and 4 do not count.
bool x11_pointer_held(const ChildFrame& frame) {
  const PointerState& p = frame.state().pointer;
  return p.pressed[0] || p.pressed[1] || p.pressed[2];
}

// ---- presents and the wait ----

bool x11_take_redraw_request(ChildFrame& frame) {
  ChildFrameState& s = frame.state();
  // Reading clears the request: a second call returns false unless another Expose was pumped in
  // between.
  const bool was = s.redraw_requested;
  s.redraw_requested = false;
  return was;
}

namespace {

// Bridges write_strips, which knows only a plain function and a void pointer, to this window's
// connection. It lives on the stack of present(), so the sink must not be kept beyond that call.
struct PutImageSink {
  ChildFrameState* s;
  static std::expected<void, ChildFrameError> put(void* self, const PixelRect& r, std::span<const std::uint8_t> bytes) {
    ChildFrameState& s = *static_cast<PutImageSink*>(self)->s;
    // Sent unchecked, which saves a round trip per strip. Only a broken connection shows here; a
    // refusal by the server reaches the pump as an error event.
    xcb_put_image(s.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, s.window, s.gc, static_cast<std::uint16_t>(r.width),
                  static_cast<std::uint16_t>(r.height), static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y), 0,
                  s.layout.depth, static_cast<std::uint32_t>(bytes.size()), bytes.data());
    if (xcb_connection_has_error(s.connection)) return fail(ErrorKind::X11, "PutImage could not be sent");
    return {};
  }
};

// Shared path of both copies: checks the thread and the pixel count, plans strips that fit the
// server's request limit, then sends the whole frame or each clipped rectangle. Strips sent before
// a failure are not taken back.
std::expected<void, ChildFrameError> present(ChildFrame& frame, std::span<const std::uint32_t> pixels,
                                             std::span<const PixelRect> rects, bool whole) {
  ChildFrameState& s = frame.state();
  if (auto ok = usable(s); !ok) return ok;
  if (auto ok = check_frame_pixels(s.width, s.height, pixels.size()); !ok) return ok;
  if (pixels.empty()) return {};
  const auto plan = plan_strips(s.max_request_bytes, s.width, s.height, s.layout);
  if (!plan) return std::unexpected(plan.error());
  PutImageSink sink{&s};
  const StripSink strip_sink{&sink, &PutImageSink::put};
  if (whole) {
    if (auto ok = write_strips(*plan, s.layout, pixels, s.width, {0, 0, s.width, s.height}, s.staging, strip_sink); !ok)
      return ok;
  } else {
    for (const PixelRect& r : rects) {
      // Rectangles are clipped to the frame: a report for an older size sends what still fits.
      if (r.x >= s.width || r.y >= s.height) continue;
      // The test above keeps these unsigned subtractions from wrapping. In a frame 800 wide, a
      // rectangle at x 700 with width 200 is cut to 100.
      const PixelRect clipped{r.x, r.y, std::min(r.width, s.width - r.x), std::min(r.height, s.height - r.y)};
      if (auto ok = write_strips(*plan, s.layout, pixels, s.width, clipped, s.staging, strip_sink); !ok) return ok;
    }
  }
  // One flush after the last strip; xcb also writes by itself when its buffer fills up.
  if (xcb_flush(s.connection) <= 0) return fail(ErrorKind::X11, "flush failed");
  return {};
}

}  // namespace

std::expected<void, ChildFrameError> copy_frame_to_surface(ChildFrame& frame, std::span<const std::uint32_t> pixels) {
  return present(frame, pixels, {}, true);
}

std::expected<void, ChildFrameError> copy_frame_rects(ChildFrame& frame, std::span<const std::uint32_t> pixels,
                                                      std::span<const PixelRect> rects) {
  return present(frame, pixels, rects, false);
}

bool x11_wait_events(ChildFrame& frame, std::uint64_t seconds, std::uint32_t nanoseconds, int wake_fd) {
  ChildFrameState& s = frame.state();
  // The result means that X events are waiting, so a call from another thread gets false and does
  // not touch the connection.
  if (std::this_thread::get_id() != s.owner || !s.connection) return false;
  // An event held from an earlier wait has not been pumped yet. Taking another one here would
  // overwrite and leak it.
  if (s.held) return true;
  // Events xcb already read (during a reply, or past the last pump's cap) would not wake poll.
  if ((s.held = xcb_poll_for_queued_event(s.connection))) return true;
  std::uint64_t ms = std::uint64_t{INT_MAX};
  // poll takes an int of milliseconds. Testing the seconds first keeps the product from
  // overflowing, and a longer wait is cut to INT_MAX. 2 seconds and 500,000,000 nanoseconds make
  // 2500; a remainder below one millisecond is dropped.
  if (seconds <= std::uint64_t{INT_MAX} / 1000) ms = std::min<std::uint64_t>(seconds * 1000 + nanoseconds / 1'000'000u, INT_MAX);
  pollfd p[2] = {{s.fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  // A wake through `wake_fd`, a timeout and an interrupted poll all return false. `wake_fd` is not
  // read here, so draining it is left to the caller; a negative one is not polled.
  return ::poll(p, wake_fd >= 0 ? 2 : 1, static_cast<int>(ms)) > 0 && (p[0].revents & POLLIN) != 0;
}

// Viewable means that the window and all its ancestors are mapped. When that cannot be found out,
// from another thread or without a reply, the answer is true, so a failed query does not pass for
// a hidden window.
bool x11_viewable(ChildFrame& frame) {
  ChildFrameState& s = frame.state();
  if (std::this_thread::get_id() != s.owner || !s.connection) return true;
  xcb_get_window_attributes_reply_t* a =
      xcb_get_window_attributes_reply(s.connection, xcb_get_window_attributes(s.connection, s.window), nullptr);
  if (a == nullptr) return true;
  const bool viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(a);
  return viewable;
}

namespace {

// ---- the work area ----

using WorkAreaClock = std::chrono::steady_clock;
// How long the work area's round trips may take once the display answered its probe, and
// how much longer the asking thread waits for the thread that makes them to hand it over.
constexpr auto kWorkAreaWait = std::chrono::milliseconds(400);
constexpr auto kWorkAreaHandOver = std::chrono::milliseconds(100);

// The reply to request `sequence`, waited for no later than `until`: none when the deadline
// passes, the server answers with an error or the connection fails. A server that stops
// answering after the connection set-up would otherwise hold the asking thread for ever.
void* reply_by(xcb_connection_t* c, unsigned int sequence, WorkAreaClock::time_point until) {
  // A request still in xcb's buffer would not be answered, and the loop below would wait out the
  // deadline for nothing.
  if (xcb_flush(c) <= 0) return nullptr;
  const int fd = xcb_get_file_descriptor(c);
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Non-zero means the request is settled, with a reply or with an error that leaves `reply`
    // null. Zero means nothing has come yet. The caller frees the reply.
    if (xcb_poll_for_reply(c, sequence, &reply, &error) != 0) {
      std::free(error);
      return reply;
    }
    if (xcb_connection_has_error(c) != 0) return nullptr;
    // Rounded down to whole milliseconds, so less than one left counts as expired and the loop
    // does not spin.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - WorkAreaClock::now()).count();
    if (left <= 0) return nullptr;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again: the reply is looked for once more before
    // the deadline is judged.
    if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, INT_MAX))) < 0 && errno != EINTR) return nullptr;
  }
}

// Cardinals of `property` on `window`, at most `count` of them from `offset`.
std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_window_t window, const char* property,
                                     std::uint32_t offset, std::uint32_t count, WorkAreaClock::time_point until) {
  // Asks for the atom without creating it. None means that no client has used the name, so the
  // property cannot exist.
  auto* atom = static_cast<xcb_intern_atom_reply_t*>(
      reply_by(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(property)), property).sequence, until));
  if (atom == nullptr) return {};
  const xcb_atom_t name = atom->atom;
  std::free(atom);
  if (name == XCB_ATOM_NONE) return {};
  // GetProperty counts both offset and length in 32-bit units, which for cardinals is one per
  // value.
  auto* r = static_cast<xcb_get_property_reply_t*>(
      reply_by(c, xcb_get_property(c, 0, window, name, XCB_ATOM_CARDINAL, offset, count).sequence, until));
  if (r == nullptr) return {};
  std::vector<std::uint32_t> out;
  // A missing property comes back with format 0, so the list stays empty. The length is in bytes:
  // 16 of them are four values.
  if (r->format == 32) {
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    const int n = xcb_get_property_value_length(r) / 4;
    out.assign(values, values + std::max(n, 0));
  }
  std::free(r);
  return out;
}

// The work area read over a connection of its own, every round trip ending by `until`.
std::optional<ScreenArea> query_work_area(WorkAreaClock::time_point until) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  // A failed connection is still an object that has to be released.
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return std::nullopt;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The screen number comes from $DISPLAY. If it lies past the last screen the iterator runs out,
  // and the result stays empty.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  std::optional<ScreenArea> area;
  if (it.rem > 0) {
    const xcb_screen_t& screen = *it.data;
    // The whole screen is the answer when the window manager publishes no work area or a later
    // request fails.
    area = ScreenArea{screen.width_in_pixels, screen.height_in_pixels};
    const auto desktop = cardinals(c, screen.root, "_NET_CURRENT_DESKTOP", 0, 1, until);
    // Without a current desktop the first one is taken. The bound keeps index * 4 from overflowing
    // on a nonsense value. Desktop 2 reads four values from offset 8.
    const std::uint32_t index = desktop.empty() ? 0 : std::min<std::uint32_t>(desktop[0], 1024);
    // x, y, width, height per desktop; a rectangle that is empty or larger than the root is ignored.
    const auto work = cardinals(c, screen.root, "_NET_WORKAREA", index * 4, 4, until);
    if (work.size() == 4 && work[2] > 0 && work[3] > 0 && work[2] <= area->width && work[3] <= area->height) {
      area = ScreenArea{work[2], work[3]};
    }
  }
  xcb_disconnect(c);
  return area;
}

// ---- whether $DISPLAY answers, within a bounded wait ----

namespace child_frame_probe {

constexpr auto kDisplayAnswerWait = std::chrono::milliseconds(300);

using ProbeClock = std::chrono::steady_clock;

// Cut off at zero because a negative timeout would make poll wait without end.
int probe_ms_left(ProbeClock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - ProbeClock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
}

// A connected socket to `address`, or -1; the connect waits no later than `until`.
int probe_connect(int family, const sockaddr* address, socklen_t length, ProbeClock::time_point until) {
  // Non-blocking, so that poll can bound the connect. Close-on-exec keeps the socket out of
  // programs the process starts meanwhile.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, address, length) == 0) return fd;
  if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    // A socket turns writable when its connect fails as well, so SO_ERROR has to confirm the
    // success.
    if (::poll(&p, 1, probe_ms_left(until)) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
        error == 0)
      return fd;
  }
  ::close(fd);
  return -1;
}

// The server's first bytes after a connection setup without authorisation (an answer of
// any kind, a refusal too), waited for no later than `until`.
bool probe_answers(int fd, ProbeClock::time_point until) {
  // Byte order 'l', protocol 11.0, no authorisation name or data.
  static constexpr std::uint8_t kSetup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Takes over `fd` and closes it whatever the outcome, so callers must not use it afterwards.
  bool answered = false;
  // MSG_NOSIGNAL turns a closed peer into an error; without it SIGPIPE could end the whole
  // process.
  if (::send(fd, kSetup, sizeof kSetup, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kSetup)) {
    pollfd p{fd, POLLIN, 0};
    std::uint8_t reply = 0;
    // One byte is enough. A return of 0 means that the server closed the connection without a
    // word, which does not count as an answer.
    answered = ::poll(&p, 1, probe_ms_left(until)) == 1 && ::recv(fd, &reply, 1, 0) == 1;
  }
  ::close(fd);
  return answered;
}

// A server that accepts a connection and then says nothing would hold xcb_connect, and the
// thread asking (a host's), for ever: $DISPLAY is tried first with a bounded wait, over the
// same transports xcb uses (a socket path, the local socket, abstract first, or TCP).
bool display_answers() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  // A single deadline covers all attempts, so a second socket or further addresses do not lengthen
  // the wait.
  const auto until = ProbeClock::now() + kDisplayAnswerWait;
  const std::string name(display);
  const auto unix_socket = [&](const std::string& path, bool abstract) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // An abstract name starts with a zero byte and has no terminator; a path is the reverse. For
    // the 17 characters of "/tmp/.X11-unix/X0" both forms add one byte, on opposite sides, to the
    // address length. That length must be exact, as every counted byte belongs to an abstract
    // name.
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof a.sun_path) return -1;
    std::memcpy(a.sun_path + offset, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return probe_connect(AF_UNIX, reinterpret_cast<const sockaddr*>(&a), length, until);
  };
  if (name.front() == '/') {
    // A socket path, perhaps with ".screen" after it.
    std::string path = name;
    struct stat st{};
    // The ending is cut only if the path does not exist as written, so a socket with a dot in its
    // own name is still found.
    if (::stat(path.c_str(), &st) != 0) {
      if (const std::size_t dot = path.rfind('.'); dot != std::string::npos) path.resize(dot);
    }
    const int fd = unix_socket(path, false);
    return fd >= 0 && probe_answers(fd, until);
  }
  // The last colon separates the display number, because a host may be an IPv6 address with colons
  // of its own.
  const std::size_t colon = name.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = name.substr(0, colon);
  const std::string rest = name.substr(colon + 1);
  // Drops the screen: "0.1" gives the number "0". Without a suffix `digits` is npos and substr
  // keeps everything.
  const std::size_t digits = rest.find_first_not_of("0123456789");
  const std::string number = rest.substr(0, digits);
  // At most five digits, so the stoi further down cannot throw for a value out of range.
  if (number.empty() || number.size() > 5) return false;
  if (host.empty() || host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + number;
    int fd = unix_socket(path, true);
    if (fd < 0) fd = unix_socket(path, false);
    return fd >= 0 && probe_answers(fd, until);
  }
  if (host.size() > 1 && host.back() == ':') return false;  // DECnet
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // X over TCP listens on port 6000 plus the display number: display 1 is port 6001.
  const std::string port = std::to_string(6000 + std::stoi(number));
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  bool answered = false;
  // A name may resolve to several addresses, IPv6 and IPv4 for instance. They are tried in order
  // until one answers or the time is up.
  for (const addrinfo* a = found; a != nullptr && !answered && probe_ms_left(until) > 0; a = a->ai_next) {
    const int fd = probe_connect(a->ai_family, a->ai_addr, a->ai_addrlen, until);
    answered = fd >= 0 && probe_answers(fd, until);
  }
  ::freeaddrinfo(found);
  return answered;
}

}  // namespace child_frame_probe

}  // namespace

std::optional<ScreenArea> x11_work_area() {
  if (!child_frame_probe::display_answers()) return std::nullopt;
  // xcb's connection set-up waits without a bound, so the connection is made on a thread of
  // its own and the asking thread (a host's) waits for it no longer than kWorkAreaWait. The
  // query's other round trips end by the same deadline, so the thread ends by itself unless
  // the server stopped between the probe and the set-up; it then ends with the connection.
  struct Query {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::optional<ScreenArea> area;
  };
  // Shared by both threads: when the asking thread gives up, the query still has a mutex and a
  // result slot to write to. A reference to a local would dangle then.
  const auto query = std::make_shared<Query>();
  const auto until = WorkAreaClock::now() + kWorkAreaWait;
  // Starting a thread can throw when the system has none to spare; the caller then gets no area
  // instead of an exception.
  try {
    std::thread([query, until] {
      ::pthread_setname_np(::pthread_self(), "velt-work-area");
      // Queried before the lock is taken, so the asking thread can time out while the server is
      // slow.
      std::optional<ScreenArea> area = query_work_area(until);
      std::lock_guard lock(query->mutex);
      query->area = area;
      query->done = true;
      query->done_changed.notify_all();
    }).detach();
  } catch (...) {
    return std::nullopt;
  }
  std::unique_lock lock(query->mutex);
  // Waits up to 500 ms in total, 400 for the query and 100 for handing it over. The predicate also
  // covers a result that was ready before the wait began.
  if (!query->done_changed.wait_until(lock, until + kWorkAreaHandOver, [&] { return query->done; })) return std::nullopt;
  return query->area;
}

std::expected<void, ChildFrameError> clipboard_transfer_expire(ChildFrame& frame) {
  (void)frame;
  return {};
}

}  // namespace velt_kit
