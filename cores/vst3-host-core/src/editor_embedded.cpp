/*
 * Passes frames, input and wake-ups between a plug-in's drawing side and the host through one
 * shared EmbeddedEditorSurface. The host_surface_ functions are the callbacks the descriptor hands
 * out, with the surface as their context; EmbeddedEditorHost works the other end and also drives
 * the view itself. Pixels, input state and logical size have separate mutexes, so copying a frame
 * does not hold up input. Closing wakes a waiting thread, closes the plug frame and then takes the
 * view down.
 */
#include "vst3-host-core/editor_embedded.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "vst3-abi/counted.hpp"
#include "vst3-abi/vst3_abi.hpp"
#include "vst3-host-core/plug_frame.hpp"

namespace vst3_host_core {

namespace {

EmbeddedEditorSurface* surface_of(void* context) { return static_cast<EmbeddedEditorSurface*>(context); }

// The flag changes under input_mutex so that a waiter in host_surface_schedule cannot test it,
// miss the change and then go to sleep.
void notify_wake(EmbeddedEditorSurface& s) {
  {
    std::lock_guard lock(s.input_mutex);
    s.wake = true;
  }
  s.signal.notify_all();
}

// With floor 320, low 320 and high 3840, 100 points at scale 1.5 become 320 * 1.5 = 480; at scale
// 0.75 the product 240 is raised to 320. Clamping happens in double, before the cast, so the
// result fits the integer type.
std::uint32_t scaled_side(std::uint32_t points, std::uint32_t floor, float scale, std::uint32_t low,
                          std::uint32_t high) {
  double physical = std::round(static_cast<double>(std::max(points, floor)) * scale);
  return static_cast<std::uint32_t>(std::clamp(physical, static_cast<double>(low), static_cast<double>(high)));
}

}  // namespace

std::shared_ptr<EmbeddedEditorSurface> new_embedded_editor_surface(std::function<void()> repaint) {
  auto surface = std::make_shared<EmbeddedEditorSurface>();
  surface->repaint = std::move(repaint);
  return surface;
}

// Records the size that editor_size reports; the view and the stored frame are not touched.
void set_surface_size(EmbeddedEditorSurface& surface, std::uint32_t width, std::uint32_t height) {
  std::lock_guard lock(surface.size_mutex);
  surface.logical_width = width;
  surface.logical_height = height;
}

// Reads width * height tightly packed 32-bit pixels, with no row stride. A frame with a bad size
// is dropped and the stored one stays.
void host_surface_present(void* context, const std::uint32_t* pixels, std::uint32_t width,
                          std::uint32_t height, float) {
  if (context == nullptr || pixels == nullptr || width == 0) return;
  if (width > kSurfaceSideLimit || height == 0 || height > kSurfaceSideLimit) return;
  // Beyond the side limits, the whole frame is capped too: no plug-in makes us copy 256 MiB.
  const std::uint64_t count = std::uint64_t{width} * height;
  if (count > kSurfacePixelLimit) return;
  EmbeddedEditorSurface& s = *surface_of(context);
  {
    std::lock_guard lock(s.frame_mutex);
    try {
      // Width, height and counter change only after the resize succeeds, so pixels and sizes keep
      // matching.
      s.pixels.resize(static_cast<std::size_t>(count) * 4);
    } catch (const std::bad_alloc&) {
      return;  // the previous frame stays
    }
    std::memcpy(s.pixels.data(), pixels, static_cast<std::size_t>(count) * 4);
    s.width = width;
    s.height = height;
    ++s.frame_counter;
  }
  // Runs after frame_mutex is released, because a repaint that calls editor_frame_if_new takes the
  // same mutex.
  if (s.repaint) s.repaint();
}

// Hands events over oldest first and leaves the rest queued: with 5 waiting and a capacity of 3 it
// returns 3 and keeps 2.
std::uint32_t host_surface_poll_events(void* context, void* events, std::uint32_t capacity) {
  if (context == nullptr || events == nullptr || capacity == 0) return 0;
  EmbeddedEditorSurface& s = *surface_of(context);
  auto* out = static_cast<vst3_abi::FrameSurfaceEvent*>(events);
  std::lock_guard lock(s.input_mutex);
  std::uint32_t n = 0;
  while (n < capacity && !s.input.empty()) {
    out[n++] = s.input.front();
    s.input.pop_front();
  }
  return n;
}

// Returns 1 when there is something to act on, 0 on a plain timeout. The wait is capped at 100 ms,
// so a request for 500 comes back after about 100.
std::uint8_t host_surface_schedule(void* context, std::uint32_t milliseconds) {
  if (context == nullptr) return 0;
  EmbeddedEditorSurface& s = *surface_of(context);
  std::unique_lock lock(s.input_mutex);
  auto ready = [&] { return s.closing || s.wake || !s.input.empty(); };
  if (!ready()) {
    s.signal.wait_for(lock, std::chrono::milliseconds(std::min<std::uint32_t>(milliseconds, 100)), ready);
  }
  bool result = ready();
  // Only the wake flag is used up; queued input or closing makes the next call return 1 at once.
  s.wake = false;
  return result ? 1 : 0;
}

void host_surface_set_cursor(void* context, std::uint32_t code) {
  if (context == nullptr) return;
  surface_of(context)->cursor.store(code, std::memory_order_relaxed);
}

// The table holds a raw pointer, so the surface must outlive whoever calls through it.
vst3_abi::FrameSurfaceDescriptor frame_surface_descriptor(EmbeddedEditorSurface* surface) {
  return {1, 48, surface, host_surface_present, host_surface_poll_events, host_surface_schedule,
          host_surface_set_cursor};
}

// Takes over a reference to the view, released in close_editor, and one to the plug frame,
// released in the destructor.
EmbeddedEditorHost::EmbeddedEditorHost(std::shared_ptr<EmbeddedEditorSurface> surface, void* view,
                                       void* plug_frame, std::shared_ptr<void> keep_alive)
    : surface_(std::move(surface)), view_(view), frame_(plug_frame), keep_alive_(std::move(keep_alive)) {}

EmbeddedEditorHost::~EmbeddedEditorHost() {
  close_editor();
  vst3_abi::release_interface(frame_);
}

// A move replaces the last queued event only if that is a move too, so order around other events
// holds: move, move, click, move is stored as move, click, move. A full queue loses its oldest
// event.
void EmbeddedEditorHost::post_editor_event(const vst3_abi::FrameSurfaceEvent& event) {
  if (!editor_is_open()) return;
  EmbeddedEditorSurface& s = *surface_;
  {
    std::lock_guard lock(s.input_mutex);
    if (event.kind == kPointerMoveEvent && !s.input.empty() && s.input.back().kind == kPointerMoveEvent) {
      s.input.back() = event;
    } else {
      if (s.input.size() >= kSurfaceEventLimit) s.input.pop_front();
      s.input.push_back(event);
    }
    s.wake = true;
  }
  s.signal.notify_all();
}

void EmbeddedEditorHost::resize_editor(std::uint32_t width, std::uint32_t height, float scale) {
  if (!editor_is_open()) return;
  // Must come before the clamp, which would let NaN through.
  if (!std::isfinite(scale)) scale = 1.0F;
  scale = std::clamp(scale, 0.75F, 3.0F);
  vst3_abi::ViewRect rect{0, 0, static_cast<std::int32_t>(scaled_side(width, 320, scale, 320, 3840)),
                          static_cast<std::int32_t>(scaled_side(height, 220, scale, 220, 2160))};
  {
    std::lock_guard lock(view_mutex_);
    // close_editor may have taken the view since the open check above, so it is tested again under
    // the mutex.
    if (view_ != nullptr) {
      void* scaling = nullptr;
      const auto& v = vst3_abi::table_of<vst3_abi::IPlugViewVtbl>(view_);
      if (v.queryInterface(view_, vst3_abi::kIPlugViewContentScaleSupportIid.data(), &scaling) == vst3_abi::kResultOk &&
          scaling != nullptr) {
        const auto& cs = vst3_abi::table_of<vst3_abi::IPlugViewContentScaleSupportVtbl>(scaling);
        // The scale goes in before onSize, so the view already knows it when the new size arrives.
        cs.setContentScaleFactor(scaling, scale);
        cs.release(scaling);
      }
      v.onSize(view_, &rect);
    }
  }
  wake_editor();
}

// The caller keeps last_seen, and a frame counts as new when the counter differs from it. The
// pixels are copied out, so they stay valid after the lock is gone.
std::optional<EditorFrameSize> EmbeddedEditorHost::editor_frame_if_new(std::uint64_t& last_seen,
                                                                       std::vector<std::uint8_t>& pixels) {
  EmbeddedEditorSurface& s = *surface_;
  std::lock_guard lock(s.frame_mutex);
  if (s.frame_counter == last_seen || s.width == 0 || s.height == 0 || s.pixels.empty()) return std::nullopt;
  try {
    pixels.assign(s.pixels.begin(), s.pixels.end());
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // not seen: the next call tries again
  }
  last_seen = s.frame_counter;
  return EditorFrameSize{s.width, s.height};
}

std::pair<std::uint32_t, std::uint32_t> EmbeddedEditorHost::editor_size() const {
  std::lock_guard lock(surface_->size_mutex);
  return {surface_->logical_width, surface_->logical_height};
}

std::uint32_t EmbeddedEditorHost::editor_cursor() const {
  std::uint32_t c = surface_->cursor.load(std::memory_order_relaxed);
  // Codes outside 1 to 6 are reported as 0, so 9 gives 0.
  return c >= 1 && c <= 6 ? c : 0;
}

void EmbeddedEditorHost::set_editor_focus(bool focused) {
  if (!editor_is_open()) return;
  {
    std::lock_guard lock(view_mutex_);
    if (view_ != nullptr) vst3_abi::table_of<vst3_abi::IPlugViewVtbl>(view_).onFocus(view_, focused ? 1 : 0);
  }
  wake_editor();
}

void EmbeddedEditorHost::wake_editor() { notify_wake(*surface_); }

void EmbeddedEditorHost::run_editor_timers() {
  if (editor_is_open()) run_plug_frame_timers(frame_);
}

void EmbeddedEditorHost::close_editor() {
  // The exchange lets one caller through; later or concurrent calls, the destructor's included,
  // return here.
  if (!open_.exchange(false, std::memory_order_acq_rel)) return;
  {
    std::lock_guard lock(surface_->input_mutex);
    surface_->wake = true;
    surface_->closing = true;
  }
  surface_->signal.notify_all();
  close_plug_frame(frame_);
  void* view = nullptr;
  {
    std::lock_guard lock(view_mutex_);
    // Emptying view_ under the mutex means resize_editor and set_editor_focus either finish first
    // or find null. The calls into the view below then run without the mutex.
    view = std::exchange(view_, nullptr);
  }
  if (view != nullptr) {
    const auto& v = vst3_abi::table_of<vst3_abi::IPlugViewVtbl>(view);
    v.removed(view);
    v.setFrame(view, nullptr);
    v.release(view);
  }
  // Dropped last, so whatever it holds outlives the final call into the view.
  keep_alive_.reset();
}

}  // namespace vst3_host_core
