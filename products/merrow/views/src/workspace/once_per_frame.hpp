// A second layout pass of a frame sees the same input again, so a click is reported twice;
// a control whose effect is not idempotent (a flip, a zoom step, a popup toggle) acts once.
#pragma once

#include <algorithm>
#include <cstdint>

#include "ui-core/context.hpp"

namespace merrow_views {

inline bool first_time_this_frame(ui_core::Context& ctx, ui_core::Id id) {
  struct Acted {
    std::uint64_t frame = 0;
  };
  const ui_core::Id key = id.child("acted");
  const std::optional<Acted> last = ctx.memory().get<Acted>(key);
  if (last && last->frame == ctx.frame_number()) return false;
  ctx.memory().insert(key, Acted{ctx.frame_number()});
  return true;
}

// Opens the popup when closed, closes it when open; once a frame.
inline void toggle_popup(ui_core::Context& ctx, ui_core::Id popup) {
  if (!first_time_this_frame(ctx, popup)) return;
  if (ctx.is_popup_open(popup)) ctx.close_popup(popup);
  else ctx.open_popup(popup);
}

// The anchor a popup `width` wide opens below: the button, widened to the left as far as the
// popup must move to stay on the screen (a button near the right edge of a narrow window).
// The button stays inside it, so a press on the button does not close the popup first.
inline ui_core::Rect popup_anchor(const ui_core::Context& ctx, ui_core::Rect button, float width) {
  const ui_core::Rect screen = ctx.screen_rect();
  const float left = std::max(std::min(button.min.x, screen.max.x - width), screen.min.x);
  return ui_core::Rect{{std::min(left, button.min.x), button.min.y}, button.max};
}

}  // namespace merrow_views
