// Frames after input until the window has settled. In an immediate-mode UI what an input does
// may show only in a later frame: a press and its release, a popup opened or closed, a hover
// that moved, a view choice a click made. So after a frame that took input one more frame is
// due, and after that another as long as the widgets drawn differ from the frame before;
// then the window sleeps until the next input or repaint request. A press is hit-tested
// against the widgets of the frame before it, so it waits for the frame that draws what the
// input before it did: a click right after Escape closed a dialog reaches the window as it is
// now, not the dialog it no longer shows.
//
// Threads: GUI thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ui-core/context.hpp"

namespace merrow_views {

// Widgets that change on every frame without input ask for frames themselves; past this many
// in a row the settling stops asking.
inline constexpr int kMaxSettleFrames = 30;

class FrameSettle {
 public:
  // After each frame: whether it took input events, and the widgets it drew. True when
  // another frame is due at once.
  bool after_frame(bool had_input, std::span<const ui_core::WidgetRecord> widgets);
  // Before a frame: the part of its input that waits for a later frame, taken out of
  // `events`. A press waits while the last frame took input (all of this frame's input
  // waits), and a press after other input of the same batch waits for that input's frame
  // (a slow frame gathers Escape and the click after it into one batch).
  std::vector<ui_core::Event> hold_back(std::vector<ui_core::Event>& events) const;

 private:
  std::uint64_t last_ = 0;
  int unsettled_ = 0;  // frames in a row asked for since the last input
};

// A digest of what the widgets show: ids, places, labels, values and states.
std::uint64_t widgets_digest(std::span<const ui_core::WidgetRecord> widgets) noexcept;

}  // namespace merrow_views
