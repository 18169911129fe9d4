// A small floating card attached to a button: the rack header's "Add FX" list opens in it.
// It places itself below, above or to the left of its anchor inside the window's modal
// bounds, draws its content in a card on the foreground order, and closes itself on Escape
// or on a press outside both itself and its anchor. The open flag is the caller's.
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ui-core/area.hpp"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"

namespace tessarynth {

enum class PopoverPlacement : std::uint8_t { Below = 0, Above = 1, Left = 2 };

struct Popover {
  ui_core::Id id;
  ui_core::Rect anchor;
  float width = 280.0f;
  PopoverPlacement placement = PopoverPlacement::Below;
};

Popover make_popover(std::string_view id, ui_core::Rect anchor);
// Non-finite widths are ignored; at least 140.
Popover popover_width(Popover popover, float width);
Popover popover_placement(Popover popover, PopoverPlacement placement);

// Where the card goes inside `bounds`: its top-left and its width.
struct PopoverSpot {
  ui_core::Vec2 position;
  float width = 0.0f;
};
PopoverSpot popover_spot(const Popover& popover, ui_core::Rect bounds);

struct PopoverShown {
  bool shown = false;
  ui_core::Rect rect;
};

namespace popover_detail {
struct Open {
  PopoverSpot spot;
  ui_core::Rect bounds;
  bool other_popup_open = false;
};
Open begin(ui_core::Context& ctx, const Popover& popover);
// The card frame around the content.
void frame(ui_core::Region& area, float width, void (*content)(void*, ui_core::Region&, float), void* data);
PopoverShown end(ui_core::Context& ctx, const Popover& popover, const Open& open, const ui_core::AreaShown& area,
                 bool& open_flag);
}  // namespace popover_detail

// Nothing while `open_flag` is false. `content(region, width)` runs inside the card.
template <class Fn>
PopoverShown show_popover(const Popover& popover, ui_core::Context& ctx, bool& open_flag, Fn&& content) {
  if (!open_flag) return {};
  const popover_detail::Open open = popover_detail::begin(ctx, popover);
  ui_core::AreaOptions options;
  options.order = ui_core::Order::foreground;
  options.position = open.spot.position;
  options.max_size = {open.bounds.max.x - open.spot.position.x, open.bounds.max.y - open.spot.position.y};
  const ui_core::AreaShown area = ui_core::show_area(ctx, popover.id.child("popover"), options, [&](ui_core::Region& r) {
    popover_detail::frame(
        r, open.spot.width,
        [](void* d, ui_core::Region& inner, float w) { (*static_cast<std::remove_reference_t<Fn>*>(d))(inner, w); },
        const_cast<void*>(static_cast<const void*>(&content)));
  });
  return popover_detail::end(ctx, popover, open, area, open_flag);
}

}  // namespace tessarynth
