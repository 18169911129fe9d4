// Areas: floating regions placed on a layer above the root region. A new area (or one not
// shown in the previous pass) is first laid out invisibly in a sizing pass, and the frame is
// run again at once when a pass remains (else a repaint is asked for), so it appears at its
// measured size. Popups are areas anchored to a widget, one open per context, closed by a
// press outside; a modal is a centred area over a full-screen backdrop that blocks all
// below it. Scroll areas clip a child region and scroll it by the wheel; hover texts appear
// after the pointer rests on a widget.
#pragma once

#include <optional>
#include <string_view>

#include "ui-core/context.hpp"
#include "ui-core/region.hpp"

namespace ui_core {

inline constexpr double kHoverTextDelay = 0.45;  // seconds

struct AreaOptions {
  Order order = Order::middle;
  Vec2 position;                      // top-left, or the anchor point's offset when anchored
  std::optional<Vec2> anchor;         // fraction of the screen (0.5, 0.5: centred) the area's
                                      // same fraction is placed on
  Vec2 max_size{1e6f, 1e6f};
  bool blocks_below = false;          // modal
  Layout layout = Layout::top_down();
};

struct AreaShown {
  Rect rect;                 // where the area is this pass
  Response response;         // of its background
  bool sizing_pass = false;  // laid out invisibly this pass
};

struct AreaAccess {
  static Region begin(Context& ctx, Id id, const AreaOptions& options, bool& sizing);
  static AreaShown end(Context& ctx, Id id, const AreaOptions& options, Region& region, bool sizing);
  static void note_hover_text(Context& ctx, std::string_view text);
  static bool modal_is_topmost(const Context& ctx, Id id);
};

template <class Fn>
AreaShown show_area(Context& ctx, Id id, const AreaOptions& options, Fn&& body) {
  bool sizing = false;
  Region region = AreaAccess::begin(ctx, id, options, sizing);
  body(region);
  return AreaAccess::end(ctx, id, options, region, sizing);
}

struct ModalShown {
  AreaShown area;
  Response backdrop;     // the full-screen backdrop's response (a click outside the content)
  bool topmost = false;  // no other modal was shown above it in the previous pass
};

bool modal_is_topmost(const Context& ctx, Id id);

// A modal: a full-screen backdrop on the foreground order and the content centred over it.
template <class Fn>
ModalShown show_modal(Context& ctx, Id id, Fn&& body) {
  ModalShown out;
  AreaOptions backdrop_options;
  backdrop_options.order = Order::foreground;
  backdrop_options.blocks_below = true;
  const Rect screen = ctx.screen_rect();
  backdrop_options.position = screen.min;
  out.area = show_area(ctx, id, backdrop_options, [&](Region& backdrop) {
    out.backdrop = backdrop.interact(screen, id.child("backdrop"), Sense::clicks());
    AreaOptions content;
    content.order = Order::foreground;
    content.anchor = Vec2{0.5f, 0.5f};
    out.area = show_area(ctx, id.child("content"), content, std::forward<Fn>(body));
  });
  out.topmost = modal_is_topmost(ctx, id);
  return out;
}

// Shows the popup below `anchor` while it is open; a primary press outside both closes it.
template <class Fn>
std::optional<AreaShown> show_popup_below(Context& ctx, Id popup, Rect anchor, Fn&& body) {
  if (!ctx.is_popup_open(popup)) return std::nullopt;
  AreaOptions o;
  o.order = Order::foreground;
  o.position = {anchor.min.x, anchor.max.y};
  AreaShown shown = show_area(ctx, popup, o, std::forward<Fn>(body));
  if (const auto press = ctx.primary_pressed_this_frame() ? ctx.pointer_interact_position() : std::nullopt;
      press && !shown.sizing_pass && !shown.rect.contains(*press) && !anchor.contains(*press))
    ctx.close_popup(popup);
  return shown;
}

struct ScrollShown {
  Rect viewport;
  float offset = 0.0f;   // vertical scroll offset, 0..content - viewport
  float content = 0.0f;  // content height measured in this pass
};

// A vertical scroll area in `parent`, at most `max_height` tall, scrolled by the wheel while
// the pointer is over it, with a floating bar while the content is taller than the view.
template <class Fn>
ScrollShown scroll_area(Region& parent, Id id, float max_height, Fn&& body);

// Scrolls the scroll area `id` so that `rect`, laid out in its content in this pass, shows at
// the top, centre or bottom of its view, as far as the content allows. Called inside the
// area's body; the new offset applies from the next pass, which is asked for.
void scroll_area_reveal(Context& ctx, Id id, Rect rect, Align align);
// Shows `text` as the widget's hover text once the pointer has rested on it for
// kHoverTextDelay; a repaint is asked for when the delay will pass.
void hover_text(Context& ctx, const Response& response, std::string_view text);
// The same text above the widget (below the pointer when there is no room above), for a
// control whose neighbours below are what its user reaches for next.
void hover_text_above(Context& ctx, const Response& response, std::string_view text);

// ---- implementation of the template ----

struct ScrollAccess {
  static Region begin(Region& parent, Id id, float max_height, ScrollShown& shown);
  static void end(Region& parent, Id id, Region& content, ScrollShown& shown);
};

template <class Fn>
ScrollShown scroll_area(Region& parent, Id id, float max_height, Fn&& body) {
  ScrollShown shown;
  Region content = ScrollAccess::begin(parent, id, max_height, shown);
  body(content);
  ScrollAccess::end(parent, id, content, shown);
  return shown;
}

}  // namespace ui_core
