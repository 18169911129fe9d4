// A second layout pass of a frame sees the same input again, so a click is reported twice;
// a control whose effect is not idempotent (a flip, a zoom step, a popup toggle) acts once.
#pragma once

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

}  // namespace merrow_views
