// Small pieces the plug-in editor's views and the kit's plug-in dialogs share: a value that
// follows a target smoothly, an eased 0..1 flag, the empty-state panel, the anchored
// popover's width, a themed scope, the card grip and the floating card's shadow.
//
// Everything runs on the GUI thread inside a frame; what survives a frame lives in the
// context's memory under the caller's id ("dk-smooth", "velt-transition").
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/motion.hpp"

namespace velt_kit {

// Exponential follower under id + "dk-smooth": each frame moves by 1 - e^(-max(rate, 1) dt)
// of the remaining distance, dt clamped to 0..0.1 s, and snaps within 0.0015. A non-finite
// target counts as 0; reduced motion returns the target. Asks for frames while moving.
float smooth_toward(ui_core::Context& ctx, ui_core::Id id, float target, float rate);

// The kit's transition toward 1 (on) or 0 (off); the theme's reduced motion jumps.
float animate_flag(const Theme& theme, ui_core::Context& ctx, ui_core::Id id, bool on, float duration, Easing easing);

struct EmptyState {
  std::string_view title{};
  std::string_view body{};  // empty: no body column
  IconId icon = 0;
  bool compact = false;
};

// The panel: a tinted tile with the icon, the title and the body, centred in a column.
void empty_state_ui(ui_core::Region& region, const EmptyState& state);

// The editor's popover anchored to a control: its id and the width it is laid out at.
struct AnchoredPopover {
  ui_core::Id id;
  ui_core::Rect anchor;
  float width = 280.0f;
};
inline constexpr float kPopoverMinWidth = 140.0f;

// A finite width is stored, at least 140; a non-finite one leaves the width as it was.
AnchoredPopover with_min_width(AnchoredPopover popover, float width);

// Runs body(child) in a child region that carries `theme` as its scoped theme and draws with
// the region's style recoloured by it; theme_for_ui inside answers `theme`.
template <class Fn>
auto themed_scope(ui_core::Region& region, const Theme& theme, Fn&& body) {
  return with_theme_style(theme, region, std::forward<Fn>(body));
}

// Six dots of radius 1: columns at -2 and +2, rows at -4, 0 and +4 from the rect's centre.
void paint_grip(Painter painter, Rect rect, Color color);

// Dark: black at alpha 168, 18 down, blur 44. Light: black at alpha 36, 14 down, blur 36.
Shadow floating_card_shadow(bool dark);

}  // namespace velt_kit
