/*
 * Reads pointer, window and time state from the context into small values, and keeps per key in
 * its memory when an entrance began. The snapshots themselves store nothing between frames.
 */
#include "velt-kit/theme/kit_state.hpp"

#include <cmath>
#include <limits>

namespace velt_kit {

Id theme_id() {
  static const Id id = Id::global("velt-theme");  // asked by every widget
  return id;
}

// A key last asked in pass 10 keeps its start in pass 11; asked next in pass 12, it restarts at
// now. The capped increment keeps the largest pass from wrapping to 0.
double restart_after_absence(Context& ctx, Id key, double now) {
  const std::uint64_t pass = ctx.pass_number();
  return ctx.memory().update(key, EntranceState{now, pass}, [&](EntranceState& s) {
    const std::uint64_t next = s.pass == std::numeric_limits<std::uint64_t>::max() ? s.pass : s.pass + 1;
    if (next < pass) s.start = now;
    s.pass = pass;
    return s.start;
  });
}

ScrimPointerState scrim_pointer_state(const Context& ctx) {
  return {ctx.primary_pressed_this_frame(), ctx.primary_released_this_frame(), ctx.pointer_latest_position()};
}

SplitDragSnapshot split_drag_snapshot(const Context& ctx) {
  return {ctx.window_focused(), ctx.primary_pressed_this_frame(),
          ctx.pointer_button_down(ui_core::PointerButton::Primary), ctx.last_release_position()};
}

EdgeResizeInput edge_resize_input(const Context& ctx) {
  const auto [maximized, fullscreen] = ctx.viewport_maximized_fullscreen();
  return {ctx.pointer_interact_position(), maximized, fullscreen, ctx.primary_pressed_this_frame()};
}

double frame_time(const Context& ctx) {
  const double t = ctx.input_time();
  return std::isfinite(t) ? t : 0.0;
}

}  // namespace velt_kit
