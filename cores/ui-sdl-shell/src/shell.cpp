#include "ui-sdl-shell/shell.hpp"

#include <cmath>
#include <limits>

#include "pcm-core/numeric.hpp"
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

std::expected<std::unique_ptr<Shell>, ShellError> Shell::open(const ShellOptions& o) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    return std::unexpected(ShellError{ShellError::Kind::video_unavailable, SDL_GetError()});
  std::unique_ptr<Shell> s(new Shell());
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  SDL_EventState(SDL_DROPTEXT, SDL_ENABLE);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALLOW_HIGHDPI;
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
  SDL_SetWindowHitTest(s->window_, &Shell::hit_test, s.get());
  SDL_StopTextInput();
  s->start_ = SDL_GetPerformanceCounter();
  s->pending_.window_changed = true;  // the first frame
  return s;
}

Shell::~Shell() {
  for (SDL_Cursor* c : cursors_)
    if (c) SDL_FreeCursor(c);
  renderer_.reset();  // its GL objects go while the context is current
  if (gl_) SDL_GL_DeleteContext(gl_);
  if (window_) SDL_DestroyWindow(window_);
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
  SDL_Event e;
  while (true) {
    while (SDL_PollEvent(&e)) translate_event(e, window_id, 1.0f, pending_);
    quit_ = quit_ || pending_.quit_requested;
    if (quit_ || pending_.window_changed || !pending_.events.empty() || !pending_.dropped_files.empty() ||
        !pending_.dropped_texts.empty())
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
    if (got) translate_event(e, window_id, 1.0f, pending_);
  }
}

ui_core::FrameInput Shell::frame_input() {
  ui_core::FrameInput in;
  in.time = static_cast<double>(SDL_GetPerformanceCounter() - start_) / static_cast<double>(SDL_GetPerformanceFrequency());
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  in.screen = {{0, 0}, {static_cast<float>(std::max(w, 1)), static_cast<float>(std::max(h, 1))}};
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
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(window_, &dw, &dh);
  renderer_->render(frame.painted, pixels_per_point(), dw, dh, clear);
  SDL_GL_SwapWindow(window_);
  ++presented_;
  if (frame.cursor_icon != cursor_ || cursors_.empty()) {
    cursor_ = frame.cursor_icon;
    const auto index = static_cast<std::size_t>(system_cursor(cursor_));
    if (cursors_.size() < SDL_NUM_SYSTEM_CURSORS) cursors_.resize(SDL_NUM_SYSTEM_CURSORS, nullptr);
    if (cursors_[index] == nullptr) cursors_[index] = SDL_CreateSystemCursor(system_cursor(cursor_));
    if (cursors_[index]) SDL_SetCursor(cursors_[index]);
  }
  for (const std::string& url : frame.open_urls) SDL_OpenURL(url.c_str());
}

void Shell::set_zones(WindowZones zones) { zones_ = std::move(zones); }

void Shell::set_text_input(bool active, ui_core::Rect caret) {
  if (active) {
    SDL_Rect r{pcm_core::saturate_cast<int>(caret.min.x), pcm_core::saturate_cast<int>(caret.min.y),
               pcm_core::saturate_cast<int>(caret.width()), pcm_core::saturate_cast<int>(caret.height())};
    SDL_SetTextInputRect(&r);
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

void Shell::toggle_maximize() {
  if (maximized()) SDL_RestoreWindow(window_);
  else SDL_MaximizeWindow(window_);
}

bool Shell::maximized() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0; }

}  // namespace ui_sdl_shell
