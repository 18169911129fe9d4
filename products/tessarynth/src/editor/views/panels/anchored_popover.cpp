/*
 * Places a popover card next to an anchor rectangle, paints it and decides when it closes. begin
 * picks the spot inside the modal bounds and notes whether another popup was open; frame runs the
 * content and paints the card around it; end clears the caller's open flag on Escape or on a press
 * outside. begin has to come before end, which needs its Open. The functions that build a Popover
 * take and return it by value, so their calls can be nested.
 */
#include "tessarynth/editor/views/panels/anchored_popover.hpp"

#include <algorithm>
#include <cmath>

#include "velt-kit/plugin_small/small_components.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/modal.hpp"

namespace tessarynth {
namespace {

constexpr float kPopoverMarginX = 12.0f;
constexpr float kPopoverMarginY = 10.0f;
constexpr std::uint8_t kPopoverRadius = 10;
// Placement: beside the anchor 8 to its left; below it 6 down, never starting in the bounds'
// last 80; above it when asked and 100 is free, or when below has under 150 and above has
// more, its top 180 over the anchor.
constexpr float kSideGap = 8.0f, kBelowGap = 6.0f, kLowestRoom = 80.0f;
constexpr float kAboveRoom = 100.0f, kBelowRoom = 150.0f, kAboveLift = 180.0f;

// The rack cards' top highlight: white at 9 % (soft) or 59 %.
void paint_popover_highlight(ui_core::Painter painter, ui_core::Rect rect, std::uint8_t corner_radius, bool soft) {
  const std::uint8_t v = soft ? 0x18 : 0x96;
  velt_kit::paint_top_highlight(painter, rect, ui_core::Radii::same(corner_radius), ui_core::Color{v, v, v, v});
}

}  // namespace

Popover make_popover(std::string_view id, ui_core::Rect anchor) { return Popover{ui_core::Id::global(id), anchor}; }

Popover popover_width(Popover popover, float width) {
  // A width that is not finite leaves the earlier width in place; a finite one is raised to the
  // kit's minimum.
  if (std::isfinite(width)) popover.width = std::max(width, velt_kit::kPopoverMinWidth);
  return popover;
}

Popover popover_placement(Popover popover, PopoverPlacement placement) {
  popover.placement = placement;
  return popover;
}

// Example with bounds 0..800 by 0..600, width 200 and an anchor from (300, 100) to (340, 120),
// placed Left: left_x is 300 - 200 - 8 = 92, which fits, so the card starts at (92, 100).
PopoverSpot popover_spot(const Popover& popover, ui_core::Rect b) {
  const ui_core::Rect a = popover.anchor;
  const float w = std::min(popover.width, b.width());
  const float left_x = a.min.x - w - kSideGap;
  // Left holds only while the card fits inside the bounds' left edge. Otherwise the popover goes
  // below or above by the same rule as one that did not ask for Above.
  const bool side = popover.placement == PopoverPlacement::Left && left_x >= b.min.x;
  float x = 0.0f;
  if (side) x = std::min(left_x, b.max.x - w);
  else x = std::clamp(a.min.x, b.min.x, std::max(b.min.x, b.max.x - w));
  const float below_room = b.max.y - a.max.y;
  const float above_room = a.min.y - b.min.y;
  // The max keeps the clamp range valid when the bounds are shorter than 80; std::clamp is
  // undefined if its upper limit is under its lower one.
  const float lowest = std::max(b.min.y, b.max.y - kLowestRoom);
  float y = 0.0f;
  if (side) {
    y = std::clamp(a.min.y, b.min.y, lowest);
  } else {
    bool above = false;
    // An anchor spanning y 520..540 in bounds 0..600 leaves 60 below and 520 above, so the card
    // goes above and starts at 520 - 180 = 340.
    if (popover.placement == PopoverPlacement::Above) above = above_room >= kAboveRoom || above_room >= below_room;
    else above = below_room < kBelowRoom && above_room > below_room;
    // The card's height is not an input here, so above uses a fixed lift, held at the top of the
    // bounds, instead of resting the card's bottom edge on the anchor.
    y = above ? std::max(a.min.y - kAboveLift, b.min.y) : std::min(a.max.y + kBelowGap, lowest);
  }
  return {{x, y}, w};
}

namespace popover_detail {

Open begin(ui_core::Context& ctx, const Popover& popover) {
  const ui_core::Rect bounds = velt_kit::modal_bounds(ctx);
  return Open{popover_spot(popover, bounds), bounds, ctx.any_popup_open()};
}

void frame(ui_core::Region& area, float width, void (*content)(void*, ui_core::Region&, float), void* data) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(area);
  // The slot is reserved before the content paints, so the background filled in later still lies
  // beneath it. The card's height is only known once the content has run.
  const ui_core::ShapeSlot slot = area.painter().reserve_slot();
  const ui_core::Rect top = area.available_rect();
  // At width 200 the content runs from 12 to 188. The inner max stops the right edge from passing
  // left of the left edge when the width is very small.
  ui_core::Region inner =
      area.child(ui_core::Layout::top_down(),
                 ui_core::Rect{{top.min.x + kPopoverMarginX, top.min.y + kPopoverMarginY},
                               {top.min.x + std::max(width - kPopoverMarginX, kPopoverMarginX), top.max.y}},
                 area.id().child("card"));
  content(data, inner, width);
  // Content that uses no height still leaves a card 20 high, the two vertical margins.
  const float bottom = std::max(inner.used_rect().max.y, top.min.y + kPopoverMarginY) + kPopoverMarginY;
  const ui_core::Rect card{top.min, {top.min.x + width, bottom}};
  const ui_core::Radii radii = ui_core::Radii::same(kPopoverRadius);
  area.painter().fill_slot(slot, [&](ui_core::Painter& p) {
    p.shadow(card, radii, velt_kit::floating_card_shadow(theme.dark));
    p.rect_filled(card, radii, theme.surface_raised);
    p.rect_stroke(card, radii, ui_core::Stroke{1.0f, theme.border}, ui_core::StrokeKind::inside);
  });
  paint_popover_highlight(area.painter(), card, kPopoverRadius, theme.dark);
  area.allocate_rect(card);
}

PopoverShown end(ui_core::Context& ctx, const Popover& popover, const Open& open, const ui_core::AreaShown& area,
                 bool& open_flag) {
  const ui_core::Rect rect = area.rect;
  // If another popup was open at begin, the short circuit leaves Escape unconsumed, so the key
  // stays available to that popup and this one remains open.
  if (!open.other_popup_open && ctx.consume_escape()) open_flag = false;
  const bool any_press = ctx.primary_pressed_this_frame() || ctx.pointer_button_down(ui_core::PointerButton::Secondary);
  // During a sizing pass the area's rectangle is not final, so a press is not tested against it.
  if (any_press && !area.sizing_pass) {
    // A press on the anchor does not close the popover here, so a control there can toggle it
    // without this code closing it first.
    if (const auto at = ctx.pointer_interact_position(); at && !rect.contains(*at) && !popover.anchor.contains(*at))
      open_flag = false;
  }
  return {true, rect};
}

}  // namespace popover_detail

}  // namespace tessarynth
