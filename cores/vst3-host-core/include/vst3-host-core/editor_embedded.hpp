// Embedded editors: a plug-in's editor drawing into the desktop program's own window
// through the frame surface. The plug-in's editor thread calls the four surface callbacks
// (present a frame, poll input, wait for work, set the cursor); the program's UI thread
// posts input, resizes, focuses, takes new frames and runs the editor's timers through an
// EmbeddedEditorHost, which owns the attached view and its plug frame until it is closed.
//
// Limits: at most 256 queued input events (consecutive pointer moves coalesced); a frame
// is accepted only up to 8192 pixels a side and 16,777,216 pixels in all.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "vst3-abi/frame_surface.hpp"

namespace vst3_host_core {

inline constexpr std::size_t kSurfaceEventLimit = 256;
inline constexpr std::uint32_t kSurfaceSideLimit = 8192;
inline constexpr std::uint64_t kSurfacePixelLimit = 16777216;
inline constexpr std::uint32_t kDefaultEditorWidth = 980;
inline constexpr std::uint32_t kDefaultEditorHeight = 620;
inline constexpr auto kPointerMoveEvent = static_cast<std::uint32_t>(vst3_abi::FrameSurfaceEventKind::pointer_moved);

struct EmbeddedEditorSurface {
  std::function<void()> repaint;

  std::mutex frame_mutex;
  std::vector<std::uint8_t> pixels;  // RGBA
  std::uint32_t width = 0, height = 0;
  std::uint64_t frame_counter = 0;

  std::mutex input_mutex;
  std::condition_variable signal;
  std::deque<vst3_abi::FrameSurfaceEvent> input;
  bool wake = false;
  bool closing = false;

  std::mutex size_mutex;
  std::uint32_t logical_width = kDefaultEditorWidth, logical_height = kDefaultEditorHeight;

  std::atomic<std::uint32_t> cursor{0};
};

std::shared_ptr<EmbeddedEditorSurface> new_embedded_editor_surface(std::function<void()> repaint);
void set_surface_size(EmbeddedEditorSurface& surface, std::uint32_t width, std::uint32_t height);

// The callbacks of the descriptor; `context` is the surface.
void host_surface_present(void* context, const std::uint32_t* pixels, std::uint32_t width,
                          std::uint32_t height, float scale);
std::uint32_t host_surface_poll_events(void* context, void* events, std::uint32_t capacity);
std::uint8_t host_surface_schedule(void* context, std::uint32_t milliseconds);
void host_surface_set_cursor(void* context, std::uint32_t code);
// Version 1, size 48, the surface as context, the four callbacks.
vst3_abi::FrameSurfaceDescriptor frame_surface_descriptor(EmbeddedEditorSurface* surface);

struct EditorFrameSize {
  std::uint32_t width = 0, height = 0;
};

// One attached embedded editor. Takes over one reference each of the view and the frame;
// `keep_alive` holds the plug-in instance (and the descriptor) until the view is gone.
class EmbeddedEditorHost {
 public:
  EmbeddedEditorHost(std::shared_ptr<EmbeddedEditorSurface> surface, void* view, void* plug_frame,
                     std::shared_ptr<void> keep_alive);
  ~EmbeddedEditorHost();
  EmbeddedEditorHost(const EmbeddedEditorHost&) = delete;
  EmbeddedEditorHost& operator=(const EmbeddedEditorHost&) = delete;

  void post_editor_event(const vst3_abi::FrameSurfaceEvent& event);
  // Scale clamped to 0.75..3; the view gets the physical size (at least 320 x 220 points,
  // at most 3840 x 2160 pixels) and the scale.
  void resize_editor(std::uint32_t width, std::uint32_t height, float scale);
  // When a frame newer than `last_seen` was presented: copies its RGBA bytes into `pixels`
  // (assigned, so a buffer the caller keeps is reused instead of allocated again), sets
  // `last_seen` and returns its size. None when there is no new frame, or no memory for it.
  std::optional<EditorFrameSize> editor_frame_if_new(std::uint64_t& last_seen, std::vector<std::uint8_t>& pixels);
  std::pair<std::uint32_t, std::uint32_t> editor_size() const;
  std::uint32_t editor_cursor() const;  // 1..6, else 0
  bool editor_is_open() const { return open_.load(std::memory_order_acquire); }
  void set_editor_focus(bool focused);
  void wake_editor();
  // Runs the editor's due run-loop timers on the calling (UI) thread.
  void run_editor_timers();
  // Only the first call acts: wakes and releases the editor thread, closes the frame, then
  // removed, setFrame(null) and the view's release.
  void close_editor();

  const std::shared_ptr<EmbeddedEditorSurface>& surface() const { return surface_; }
  void* plug_frame() const { return frame_; }

 private:
  std::shared_ptr<EmbeddedEditorSurface> surface_;
  mutable std::mutex view_mutex_;
  void* view_ = nullptr;
  void* frame_ = nullptr;
  std::shared_ptr<void> keep_alive_;
  std::atomic<bool> open_{true};
};

}  // namespace vst3_host_core
