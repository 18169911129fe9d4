// ChildFrame: the plug-in editor inside a host's X11 window. One per attached view, owned
// by the view's editor thread: it has its own X connection (xcb), a child window that
// announces itself as an XEmbed client, turns that window's events into the toolkit's input
// and copies finished frames into the window with PutImage strips that fit the server's
// request size.
//
// Every operation but x11_take_redraw_request and x11_wait_events fails with WrongThread
// off the creating thread and with WindowClosed once the embedder destroyed the window.
// Dropping the frame on another thread sends nothing. No X selections: copy and cut stay
// inside the editor.
//
// The strip planner and the strip writer are plain functions over a sink, so they run
// without a display (tests, fuzzing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "raster-kit/x11_pixel_layout.hpp"
#include "ui-core/input.hpp"

namespace velt_kit {

enum class ChildFrameErrorKind : std::uint8_t {
  WrongThread,
  NoParentWindow,
  SizeTooLarge,
  InvalidScale,
  PixelCountMismatch,  // expected, actual
  Unsupported,
  WindowClosed,
  OutOfMemory,
  X11,  // text
};

struct ChildFrameError {
  ChildFrameErrorKind kind = ChildFrameErrorKind::X11;
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  std::string text;
  std::string display() const;
};

inline ChildFrameError child_error(ChildFrameErrorKind kind, std::string text = {}) {
  return ChildFrameError{kind, 0, 0, std::move(text)};
}

inline constexpr std::uint32_t kChildMaxSide = 8192;
inline constexpr std::uint64_t kChildMaxPixels = 16'777'216;
inline constexpr std::uint64_t kChildStripPayloadCap = 1'048'576;
inline constexpr std::size_t kChildEventsPerPump = 512;

// Each side at most 8192 and the area at most 16,777,216 pixels.
std::expected<void, ChildFrameError> check_child_size(std::uint32_t width, std::uint32_t height);

// The frame's size within the limits and a buffer of exactly width × height pixels.
std::expected<void, ChildFrameError> check_frame_pixels(std::uint32_t width, std::uint32_t height, std::size_t count);

// The window a size asks for: 1 × 1 when either side is 0 (zero_size), else the size.
struct ChildWindowSize {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  bool zero_size = true;
};
std::expected<ChildWindowSize, ChildFrameError> child_window_size(std::uint32_t width, std::uint32_t height);

// A frame's pixels (u32: A 24..31, R 16..23, G 8..15, B 0..7) already are X pixels.
bool layout_is_native(const raster_kit::X11PixelLayout& layout);

// How a width × height frame goes out under a server request limit.
struct StripPlan {
  std::uint32_t strip_width = 1;
  std::uint32_t strip_height = 1;
  bool convert = false;  // pixels are rewritten for the layout
  bool staged = false;   // strips pass through the staging buffer
  std::uint64_t payload = 0;  // pixel bytes a PutImage may carry
  friend bool operator==(const StripPlan&, const StripPlan&) = default;
};
std::expected<StripPlan, ChildFrameError> plan_strips(std::uint64_t max_request_bytes, std::uint32_t width,
                                                      std::uint32_t height,
                                                      const raster_kit::X11PixelLayout& layout);

// A rectangle of the frame, in pixels.
struct PixelRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Receives one PutImage strip: where it goes and its bytes (width × height × 4).
struct StripSink {
  void* self = nullptr;
  std::expected<void, ChildFrameError> (*put)(void* self, const PixelRect& strip,
                                              std::span<const std::uint8_t> bytes) = nullptr;
};

// Sends `area` of a width × height frame in strips of the plan, row-major from the area's
// top left. `staging` grows as needed and is never shrunk. The area must lie in the frame.
std::expected<void, ChildFrameError> write_strips(const StripPlan& plan, const raster_kit::X11PixelLayout& layout,
                                                  std::span<const std::uint32_t> pixels, std::uint32_t width,
                                                  const PixelRect& area, std::vector<std::uint8_t>& staging,
                                                  const StripSink& sink);

// Wrap-aware order of 32-bit X sequence numbers: a is before b.
constexpr bool sequence_before(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b) < 0;
}

// What a pump hands the toolkit: the frame's input, and the clipboard keys pressed in it
// (the toolkit also sees them as Ctrl+C and Ctrl+X key events).
struct ChildInput {
  ui_core::FrameInput frame;
  std::uint32_t copies = 0;
  std::uint32_t cuts = 0;
};

struct ChildFrameState;

class ChildFrame {
 public:
  explicit ChildFrame(std::unique_ptr<ChildFrameState> state);
  ~ChildFrame();
  ChildFrame(const ChildFrame&) = delete;
  ChildFrame& operator=(const ChildFrame&) = delete;

  std::uint32_t window() const;
  std::uint32_t width() const;
  std::uint32_t height() const;
  bool zero_size() const;
  bool closed() const;
  ChildFrameState& state() { return *state_; }
  const ChildFrameState& state() const { return *state_; }

 private:
  std::unique_ptr<ChildFrameState> state_;
};

// Connects to $DISPLAY and makes the child window inside `parent`. A failure leaves no
// window on the server.
std::expected<std::unique_ptr<ChildFrame>, ChildFrameError> child_frame_new(std::uint32_t parent,
                                                                            std::uint32_t width,
                                                                            std::uint32_t height);

std::expected<void, ChildFrameError> x11_set_keyboard_input(ChildFrame& frame, bool wanted);
std::expected<void, ChildFrameError> x11_resize(ChildFrame& frame, std::uint32_t width, std::uint32_t height);

// Drains up to 512 events into `out` (its vectors keep their capacity). An error discards
// the events of this pump.
std::expected<void, ChildFrameError> x11_pump_events(ChildFrame& frame, float scale, ChildInput& out);

bool x11_take_redraw_request(ChildFrame& frame);

// Whether a pointer button pressed in the window is still down (its release not pumped yet).
bool x11_pointer_held(const ChildFrame& frame);

// The whole frame (width × height pixels of the current size).
std::expected<void, ChildFrameError> copy_frame_to_surface(ChildFrame& frame, std::span<const std::uint32_t> pixels);
// Only the given rectangles of the frame (the changed runs the renderer reports).
std::expected<void, ChildFrameError> copy_frame_rects(ChildFrame& frame, std::span<const std::uint32_t> pixels,
                                                      std::span<const PixelRect> rects);

// Returns at once when xcb already holds an event; else polls the socket for at most the
// given time (capped at 2,147,483,647 ms), and `wake_fd` too when it is one: the owner's
// other threads wake the wait through it. True when an X event is waiting.
bool x11_wait_events(ChildFrame& frame, std::uint64_t seconds, std::uint32_t nanoseconds, int wake_fd = -1);

// Whether the child window can be seen now: it and every window above it mapped (a host
// hides a plug-in window instead of closing it). A failed query counts as viewable.
bool x11_viewable(ChildFrame& frame);

// The part of $DISPLAY's default screen windows may use: the window manager's work area of
// the current desktop (panels left out), else the whole root window. None without a display,
// and none from a display that does not answer a connection within 300 ms, nor from one that
// then does not answer the queries within 500 ms more (the asking thread is a host's: no
// round trip holds it longer). Opens and closes a connection of its own on a short-lived
// thread, so any thread may ask.
struct ScreenArea {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::optional<ScreenArea> x11_work_area();

// The child window takes part in no X selection, so no transfer is ever pending.
std::expected<void, ChildFrameError> clipboard_transfer_expire(ChildFrame& frame);

}  // namespace velt_kit
