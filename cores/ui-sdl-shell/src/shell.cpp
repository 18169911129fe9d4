#include "ui-sdl-shell/shell.hpp"

#include <SDL_syswm.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <malloc.h>
#include <stdlib.h>

#include <cmath>
#include <limits>

#include "pcm-core/numeric.hpp"
#include "project-core/files/path_opener.hpp"
#include "ui-core/utf8.hpp"

namespace ui_sdl_shell {

SDL_SystemCursor system_cursor(ui_core::CursorIcon icon) {
  using ui_core::CursorIcon;
  switch (icon) {
    case CursorIcon::arrow: return SDL_SYSTEM_CURSOR_ARROW;
    case CursorIcon::pointing_hand: return SDL_SYSTEM_CURSOR_HAND;
    case CursorIcon::text: return SDL_SYSTEM_CURSOR_IBEAM;
    case CursorIcon::resize_vertical: return SDL_SYSTEM_CURSOR_SIZENS;
    case CursorIcon::resize_horizontal: return SDL_SYSTEM_CURSOR_SIZEWE;
    case CursorIcon::grab: return SDL_SYSTEM_CURSOR_HAND;  // SDL 2 has no open-hand cursor
    case CursorIcon::grabbing: return SDL_SYSTEM_CURSOR_SIZEALL;
    case CursorIcon::resize_nwse: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case CursorIcon::resize_nesw: return SDL_SYSTEM_CURSOR_SIZENESW;
    case CursorIcon::move: return SDL_SYSTEM_CURSOR_SIZEALL;
    case CursorIcon::not_allowed: return SDL_SYSTEM_CURSOR_NO;
  }
  return SDL_SYSTEM_CURSOR_ARROW;
}

ShellOptions shell_options(const ui_core::WindowDescription& d) {
  ShellOptions o;
  if (!d.title.empty()) o.title = d.title;
  o.app_id = d.app_id;
  const auto units = [](float v, int fallback) { return v >= 1.0f ? pcm_core::saturate_cast<int>(std::round(v)) : fallback; };
  o.width = units(d.size.x, o.width);
  o.height = units(d.size.y, o.height);
  o.min_width = units(d.min_size.x, 0);
  o.min_height = units(d.min_size.y, 0);
  o.resizable = d.resizable;
  o.decorations = !d.own_title_bar;
  return o;
}

WindowZones window_zones(const std::vector<ui_core::WindowZone>& marked) {
  WindowZones z;
  for (const ui_core::WindowZone& m : marked)
    (m.kind == ui_core::WindowZoneKind::move ? z.move : z.controls).push_back(m.rect);
  return z;
}

std::expected<std::unique_ptr<Shell>, ShellError> Shell::open(const ShellOptions& o) {
  if (!o.app_id.empty()) {
    // Read by SDL's X11 (WM_CLASS) and Wayland (app id) back ends when the window is made;
    // a value the user set wins.
    setenv("SDL_VIDEO_X11_WMCLASS", o.app_id.c_str(), 0);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", o.app_id.c_str(), 0);
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    return std::unexpected(ShellError{ShellError::Kind::video_unavailable, SDL_GetError()});
  // Without a display SDL falls back to its offscreen driver: for a program's window, one
  // nobody can see is a failure to start, unless the user chose that driver.
  if (const char* driver = SDL_GetCurrentVideoDriver();
      o.require_display && driver != nullptr && SDL_getenv("SDL_VIDEODRIVER") == nullptr &&
                                                        (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return std::unexpected(ShellError{ShellError::Kind::video_unavailable, "no display (neither DISPLAY nor WAYLAND_DISPLAY reaches one)"});
  }
  std::unique_ptr<Shell> s(new Shell());
  s->leak_check_before_video_quit_ = o.leak_check_before_video_quit;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
  // SDL's X11 back end drops a press that comes within 10 ms of the window taking the focus,
  // which is every click-to-focus window manager's click on a window in the background: the
  // click that gives the window back its focus must also do what it points at.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  SDL_EventState(SDL_DROPTEXT, SDL_ENABLE);
  // SDL reports files only once dropped; the X11 drag-and-drop messages say when a drag is
  // over the window, so it can show where the drop would go.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
  if (o.show_after_first_frame) flags |= SDL_WINDOW_HIDDEN;
  s->hidden_ = o.show_after_first_frame;
  if (!o.decorations) flags |= SDL_WINDOW_BORDERLESS;
  if (o.resizable) flags |= SDL_WINDOW_RESIZABLE;
  s->resizable_ = o.resizable;
  s->window_ = SDL_CreateWindow(o.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, std::max(o.width, 1),
                                std::max(o.height, 1), flags);
  if (s->window_ == nullptr) return std::unexpected(ShellError{ShellError::Kind::window_failed, SDL_GetError()});
  s->gl_ = SDL_GL_CreateContext(s->window_);
  if (s->gl_ == nullptr) return std::unexpected(ShellError{ShellError::Kind::window_failed, SDL_GetError()});
  SDL_GL_MakeCurrent(s->window_, s->gl_);
  SDL_GL_SetSwapInterval(1);
  auto renderer = Gl3Renderer::create();
  if (!renderer) return std::unexpected(renderer.error());
  s->renderer_ = std::move(*renderer);
  if (o.min_width > 0 || o.min_height > 0) SDL_SetWindowMinimumSize(s->window_, std::max(o.min_width, 1), std::max(o.min_height, 1));
  s->first_width_ = std::max(o.width, 1);
  s->first_height_ = std::max(o.height, 1);
  s->min_width_ = std::max(o.min_width, 1);
  s->min_height_ = std::max(o.min_height, 1);
  s->update_max_size();
  // With the platform's decorations the window manager moves and resizes the window itself.
  if (!o.decorations) SDL_SetWindowHitTest(s->window_, &Shell::hit_test, s.get());
  if (o.follow_color_scheme) {
    const Uint32 type = color_scheme_event_type();
    if (type != static_cast<Uint32>(-1))
      s->color_scheme_ = ColorSchemeWatch::start([type](ColorScheme scheme) {
        // Wakes a waiting shell; SDL's queue is safe to push from any thread.
        SDL_Event e{};
        e.type = type;
        e.user.code = static_cast<Sint32>(scheme == ColorScheme::prefer_dark ? 1 : scheme == ColorScheme::prefer_light ? 2 : 0);
        SDL_PushEvent(&e);
      }, std::nullopt, o.color_scheme_read_timeout_ms);
  }
  if (o.icon && o.icon->width > 0 && o.icon->height > 0 &&
      o.icon->rgba.size() == static_cast<std::size_t>(o.icon->width) * static_cast<std::size_t>(o.icon->height) * 4u) {
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(o.icon->rgba.data()), o.icon->width,
                                                           o.icon->height, 32, o.icon->width * 4, SDL_PIXELFORMAT_RGBA32);
    if (icon) {
      SDL_SetWindowIcon(s->window_, icon);
      SDL_FreeSurface(icon);
    }
  }
  s->wake_->event_type = SDL_RegisterEvents(1);
  SDL_StopTextInput();
  s->start_ = SDL_GetPerformanceCounter();
  s->pending_.window_changed = true;  // the first frame
  return s;
}

Shell::~Shell() {
  {
    std::lock_guard guard(wake_->lock);
    wake_->alive = false;
  }
  color_scheme_.reset();  // its thread pushes SDL events: stopped while SDL still runs
  for (SDL_Cursor* c : cursors_)
    if (c) SDL_FreeCursor(c);
  renderer_.reset();  // its GL objects go while the context is current
  if (gl_) SDL_GL_DeleteContext(gl_);
  if (window_) SDL_DestroyWindow(window_);
#if defined(__SANITIZE_ADDRESS__)
  if (leak_check_before_video_quit_) __lsan_do_leak_check();
#endif
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

SDL_HitTestResult Shell::hit_test(SDL_Window* window, const SDL_Point* area, void* self) {
  const auto* s = static_cast<const Shell*>(self);
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  // Window units are points here (pixels per point applies to the drawable only).
  const bool resizable = s->resizable_ && (SDL_GetWindowFlags(window) & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN)) == 0;
  return to_sdl(hit_zone(s->zones_, {static_cast<float>(area->x), static_cast<float>(area->y)},
                         {static_cast<float>(w), static_cast<float>(h)}, resizable));
}

void Shell::update_max_size() {
  int w = 0, h = 0;
  const int displays = SDL_GetNumVideoDisplays();
  for (int i = 0; i < displays; ++i) {
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    w = std::max(w, bounds.w);
    h = std::max(h, bounds.h);
  }
  // A window may start larger than a small screen; it is not made smaller than it began.
  w = std::max(w, first_width_);
  h = std::max(h, first_height_);
  const auto [fb_w, fb_h] = renderer_->max_framebuffer();
  const float ppp = std::max(pixels_per_point(), 1.0f);
  if (fb_w > 0) w = std::min(w, static_cast<int>(static_cast<float>(fb_w) / ppp));
  if (fb_h > 0) h = std::min(h, static_cast<int>(static_cast<float>(fb_h) / ppp));
  max_width_ = std::max(w, min_width_);
  max_height_ = std::max(h, min_height_);
  if (resizable_) SDL_SetWindowMaximumSize(window_, max_width_, max_height_);
  keep_within_max_size();
}

// A window manager keeps to the size hints; without one (or against a client that resizes
// the window itself) the size is taken back here.
void Shell::keep_within_max_size() {
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  if (w <= max_width_ && h <= max_height_) return;
  SDL_SetWindowSize(window_, std::min(w, max_width_), std::min(h, max_height_));
}

float Shell::pixels_per_point() const {
  int w = 0, h = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(window_, &w, &h);
  SDL_GL_GetDrawableSize(window_, &dw, &dh);
  return w > 0 && dw > 0 ? static_cast<float>(dw) / static_cast<float>(w) : 1.0f;
}

bool Shell::wait(std::optional<double> repaint_after, std::optional<double> give_up_after) {
  const std::uint32_t window_id = SDL_GetWindowID(window_);
  const Uint64 frequency = SDL_GetPerformanceFrequency();
  const Uint64 start = SDL_GetPerformanceCounter();
  const auto seconds_since_start = [&] {
    return static_cast<double>(SDL_GetPerformanceCounter() - start) / static_cast<double>(frequency);
  };
  const auto finite_or_none = [](std::optional<double> v) -> std::optional<double> {
    if (!v || std::isnan(*v)) return std::nullopt;
    return std::max(*v, 0.0);
  };
  repaint_after = finite_or_none(repaint_after);
  give_up_after = finite_or_none(give_up_after);
  bool woken = false;
  const auto take = [&](const SDL_Event& event) {
    if (event.type == wake_->event_type && event.type != static_cast<Uint32>(-1)) {
      wake_->pending.store(false);
      woken = true;
      return;
    }
    if (event.type == SDL_SYSWMEVENT) {
      if (auto hover = x11_drag_change(event)) pending_.drag_hover = hover;
    } else {
      if (event.type == SDL_DISPLAYEVENT) update_max_size();
      if (event.type == SDL_WINDOWEVENT && event.window.windowID == window_id &&
          (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || event.window.event == SDL_WINDOWEVENT_RESIZED)) {
        keep_within_max_size();
      }
      translate_event(event, window_id, 1.0f, pending_);
    }
    if (auto hover = std::exchange(pending_.drag_hover, std::nullopt); hover && *hover != files_hovered_) {
      files_hovered_ = *hover;
      hover_changed_ = true;
    }
  };
  SDL_Event e;
  while (true) {
    while (SDL_PollEvent(&e)) take(e);
    close_ = close_ || std::exchange(pending_.quit_requested, false);
    if (woken || close_ || std::exchange(hover_changed_, false) || pending_.window_changed || !pending_.events.empty() ||
        !pending_.dropped_files.empty() || !pending_.dropped_texts.empty())
      return true;
    const double now = seconds_since_start();
    if (repaint_after && now >= *repaint_after) return true;
    if (give_up_after && now >= *give_up_after) return false;
    // Sleep in SDL until input arrives or a deadline passes: an idle window draws nothing.
    double until = std::numeric_limits<double>::infinity();
    if (repaint_after) until = std::min(until, *repaint_after);
    if (give_up_after) until = std::min(until, *give_up_after);
    const int got = std::isfinite(until)
                        ? SDL_WaitEventTimeout(&e, std::max(1, pcm_core::saturate_cast<int>(std::ceil((until - now) * 1000.0))))
                        : SDL_WaitEvent(&e);
    if (got) take(e);
  }
}

ui_core::FrameInput Shell::frame_input() {
  ui_core::FrameInput in;
  in.time = static_cast<double>(SDL_GetPerformanceCounter() - start_) / static_cast<double>(SDL_GetPerformanceFrequency());
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  w = std::clamp(w, 1, std::max(max_width_, 1));
  h = std::clamp(h, 1, std::max(max_height_, 1));
  in.screen = {{0, 0}, {static_cast<float>(w), static_cast<float>(h)}};
  in.pixels_per_point = pixels_per_point();
  const Uint32 flags = SDL_GetWindowFlags(window_);
  in.viewport = ui_core::ViewportState{(flags & SDL_WINDOW_MAXIMIZED) != 0, (flags & SDL_WINDOW_FULLSCREEN) != 0,
                                       (flags & SDL_WINDOW_INPUT_FOCUS) != 0};
  in.events = std::move(pending_.events);
  pending_.events.clear();
  pending_.window_changed = false;
  return in;
}

std::vector<std::string> Shell::take_dropped_files() {
  std::vector<std::string> out = std::move(pending_.dropped_files);
  pending_.dropped_files.clear();
  pending_.dropped_texts.clear();
  return out;
}

void Shell::present(const ui_core::FrameOutput& frame, ui_core::Color clear) {
  if (frame.atlas_update) renderer_->upload(*frame.atlas_update);
  for (const ui_core::TextureUpdate& u : frame.texture_updates) renderer_->upload(u);
  draw(frame, clear);
  if (std::exchange(hidden_, false)) SDL_ShowWindow(window_);  // its exposure draws the frame again
  if (frame.cursor_icon != cursor_ || cursors_.empty()) {
    cursor_ = frame.cursor_icon;
    const auto index = static_cast<std::size_t>(system_cursor(cursor_));
    if (cursors_.size() < SDL_NUM_SYSTEM_CURSORS) cursors_.resize(SDL_NUM_SYSTEM_CURSORS, nullptr);
    if (cursors_[index] == nullptr) cursors_[index] = SDL_CreateSystemCursor(system_cursor(cursor_));
    if (cursors_[index]) SDL_SetCursor(cursors_[index]);
  }
  // Our opener, not SDL_OpenURL: SDL's child inherits every descriptor we hold open.
  for (const std::string& url : frame.open_urls) (void)project_core::open_web_address(url);
  // Freed after drawing: the frame that last showed a texture may still have used it.
  for (const std::uint64_t t : frame.texture_frees) renderer_->free_texture(t);
  if (zones_from_frames_) {
    WindowZones z = window_zones(frame.window_zones);
    z.resize_border = zones_.resize_border;
    z.resize_corner = zones_.resize_corner;
    zones_ = std::move(z);
  }
  for (const ui_core::WindowCommand c : frame.window_commands) apply(c);
  // Typed text (and composed input) comes only while a text field asks for it: SDL's text
  // input stays off otherwise, so an input method never takes the window's plain keys.
  set_text_input(frame.text_input.has_value(), frame.text_input.value_or(ui_core::Rect{}));
}

void Shell::present_again(const ui_core::FrameOutput& frame, ui_core::Color clear) { draw(frame, clear); }

void Shell::draw(const ui_core::FrameOutput& frame, ui_core::Color clear) {
  // Past the size cap (a client or a display without a window manager resized us) the size is
  // already being taken back: a frame at that size would stall the window for seconds and
  // leave its buffers behind, so the last frame stays until the window is back within it.
  // The X server's size, not SDL's: the renderer sizes its buffers by the server's answer,
  // and SDL learns of a resize only when it reads the event.
  const auto [w, h] = server_window_size();
  if (w > max_width_ || h > max_height_) {
    keep_within_max_size();
    last_area_ = std::numeric_limits<std::uint64_t>::max();
    return;
  }
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(window_, &dw, &dh);
  renderer_->render(frame.painted, pixels_per_point(), dw, dh, clear);
  // Sized past the cap while drawing: that frame is not copied out at the new size. The
  // renderer sized its buffers when the frame began and looks again only after a swap or a
  // new binding: bound again, the next frame sizes them afresh.
  if (const auto [now_w, now_h] = server_window_size(); now_w > max_width_ || now_h > max_height_) {
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_MakeCurrent(window_, gl_);
    last_area_ = std::numeric_limits<std::uint64_t>::max();  // the next frame gives back its buffers
    return;
  }
  SDL_GL_SwapWindow(window_);
  ++presented_;
  give_back_memory(dw, dh);
  // Sized past the cap between the look and the swap: the renderer may hold buffers of that
  // size, given back after the next frame.
  if (const auto [now_w, now_h] = server_window_size(); now_w > max_width_ || now_h > max_height_)
    last_area_ = std::numeric_limits<std::uint64_t>::max();
}

// A larger window's frames leave the allocator holding their buffers once they are freed;
// after a frame at a smaller size, the free memory goes back to the system.
void Shell::give_back_memory(int drawable_width, int drawable_height) {
  const std::uint64_t area = static_cast<std::uint64_t>(std::max(drawable_width, 0)) *
                             static_cast<std::uint64_t>(std::max(drawable_height, 0));
  const bool shrank = area < last_area_;
  last_area_ = area;
  if (shrank) (void)malloc_trim(0);
}

std::function<void()> Shell::waker() const {
  return [state = wake_] {
    std::lock_guard guard(state->lock);
    if (!state->alive || state->event_type == static_cast<Uint32>(-1) || state->pending.exchange(true)) return;
    SDL_Event e{};
    e.type = state->event_type;
    // SDL's queue takes events from any thread; a full queue drops this one, so the next
    // wake must not be held back by it.
    if (SDL_PushEvent(&e) != 1) state->pending.store(false);
  };
}

std::optional<bool> Shell::x11_drag_change(const SDL_Event& event) const {
  const SDL_SysWMmsg* msg = event.syswm.msg;
  if (msg == nullptr || msg->subsystem != SDL_SYSWM_X11) return std::nullopt;
  const XEvent& x = msg->msg.x11.event;
  if (x.type != ClientMessage) return std::nullopt;
  const auto own = x11_window_id();
  if (!own || x.xclient.window != static_cast<Window>(*own)) return std::nullopt;
  char* name = XGetAtomName(x.xclient.display, x.xclient.message_type);
  if (name == nullptr) return std::nullopt;
  const std::optional<bool> change = xdnd_hover_change(name);
  XFree(name);
  return change;
}

std::pair<int, int> Shell::server_window_size() const {
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return {w, h};
  Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (XGetGeometry(info.info.x11.display, info.info.x11.window, &root, &x, &y, &width, &height, &border, &depth) == 0)
    return {w, h};
  return {std::max(w, static_cast<int>(width)), std::max(h, static_cast<int>(height))};
}

std::optional<std::uint64_t> Shell::x11_window_id() const {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return static_cast<std::uint64_t>(info.info.x11.window);
}

void Shell::set_zones(WindowZones zones) {
  zones_ = std::move(zones);
  zones_from_frames_ = false;
}

void Shell::set_text_input(bool active, ui_core::Rect caret) {
  if (active) {
    const SDL_Rect r{pcm_core::saturate_cast<int>(caret.min.x), pcm_core::saturate_cast<int>(caret.min.y),
                     pcm_core::saturate_cast<int>(caret.width()), pcm_core::saturate_cast<int>(caret.height())};
    // Each change reaches the input method (over D-Bus for IBus and Fcitx): only a moved caret.
    if (!text_input_ || r.x != text_rect_.x || r.y != text_rect_.y || r.w != text_rect_.w || r.h != text_rect_.h) {
      text_rect_ = r;
      SDL_SetTextInputRect(&text_rect_);
    }
  }
  if (active == text_input_) return;
  text_input_ = active;
  if (active) SDL_StartTextInput();
  else SDL_StopTextInput();
}

ui_core::Clipboard Shell::clipboard() const {
  return {[] {
            char* t = SDL_GetClipboardText();
            std::string out = t ? ui_core::valid_utf8(t) : std::string();
            SDL_free(t);
            return out;
          },
          [](std::string_view text) { SDL_SetClipboardText(std::string(text).c_str()); }};
}

void Shell::minimize() { SDL_MinimizeWindow(window_); }

void Shell::hide() {
  SDL_HideWindow(window_);
  SDL_PumpEvents();  // the request reaches the display server before the teardown
}

void Shell::toggle_maximize() {
  if (maximized()) SDL_RestoreWindow(window_);
  else SDL_MaximizeWindow(window_);
}

bool Shell::maximized() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0; }

void Shell::apply(ui_core::WindowCommand command) {
  switch (command) {
    case ui_core::WindowCommand::minimize: SDL_MinimizeWindow(window_); break;
    case ui_core::WindowCommand::maximize: SDL_MaximizeWindow(window_); break;
    case ui_core::WindowCommand::restore: SDL_RestoreWindow(window_); break;
    case ui_core::WindowCommand::start_move: start_move(); break;
  }
}

// On X11 the window manager takes over the pointer through _NET_WM_MOVERESIZE, as SDL does
// for its own move zones. Wayland offers no move without the press's serial, which SDL 2
// keeps to itself: there the title bar's move zones do it.
void Shell::start_move() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  int x = 0, y = 0;
  SDL_GetGlobalMouseState(&x, &y);
  XUngrabPointer(display, CurrentTime);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = info.info.x11.window;
  ev.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = x;
  ev.xclient.data.l[1] = y;
  ev.xclient.data.l[2] = 8;  // _NET_WM_MOVERESIZE_MOVE
  ev.xclient.data.l[3] = Button1;
  ev.xclient.data.l[4] = 1;  // a normal application asks
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(display);
  // The window manager now owns the press and its release never reaches us: end it here, or
  // the interface would go on seeing the button held.
  int wx = 0, wy = 0;
  SDL_GetMouseState(&wx, &wy);
  ui_core::PointerButtonEvent release;
  release.position = {static_cast<float>(wx), static_cast<float>(wy)};  // window units are points
  release.pressed = false;
  pending_.events.emplace_back(std::in_place_type<ui_core::PointerButtonEvent>, release);
}

}  // namespace ui_sdl_shell
