/*
 * Shows floating areas, hover texts and vertically scrolled content in an immediate-mode
 * interface, where sizes are known only after the content has been laid out. Both the area and the
 * scroll code therefore come as a begin and end pair around the caller's content: end measures
 * what was used and stores it under the id, and the next begin reads it back. A begin without its
 * end leaves the old measurement in place. When a new measurement changes what should be shown,
 * the code asks for another pass or a repaint.
 */
#include "ui-core/area.hpp"

#include <algorithm>
#include <cmath>

#include "context_impl.hpp"

namespace ui_core {
namespace {

// Kept under the "scroll" child id: the offset to start from and the content height last measured,
// both in points.
struct ScrollState {
  float offset = 0.0f;
  float content = 0.0f;
};

// A one-shot request to bring a rectangle into view; ScrollAccess::end takes it out of memory when
// it applies it.
struct ScrollReveal {
  Rect rect;
  Align align = Align::min;
};

struct HoverSince {
  double time = 0.0;
};

constexpr float kBarWidth = 4.0f;
constexpr float kBarInset = 2.0f;
constexpr float kBarGrabWidth = 6.0f;  // the thumb takes presses this far in from the bar
constexpr float kMinThumb = 16.0f;

}  // namespace

Region AreaAccess::begin(Context& ctx, Id id, const AreaOptions& o, bool& sizing) {
  Context::Impl& m = *ctx.impl_;
  AreaState& st = m.areas[id];
  // An area counts as known only if it ended in this pass or the one before. With last_pass 7 it
  // is known in pass 8; in pass 9 it is measured afresh and raised again.
  const bool known = st.last_pass != 0 && st.last_pass + 1 >= m.pass_number;
  sizing = !known;
  const LayerId layer{o.order, id};
  if (sizing) {
    auto& stack = m.stacks[static_cast<std::size_t>(o.order)];
    std::erase(stack, id);
    stack.push_back(id);  // a new or reappearing area comes up on top
    // The sizing pass paints nothing, so something must follow it: another pass if the discard is
    // granted, otherwise a repaint.
    if (!ctx.request_discard("size a new area")) ctx.request_repaint();
  }
  const Rect screen = m.input.screen;
  // A non-finite limit reads as the screen's size, and a finite one is capped by it.
  const Vec2 max_size{std::min(std::isfinite(o.max_size.x) ? o.max_size.x : screen.width(), screen.width()),
                      std::min(std::isfinite(o.max_size.y) ? o.max_size.y : screen.height(), screen.height())};
  const Vec2 size = known ? st.rect.size() : Vec2{};
  Vec2 pos = o.position.finite() ? o.position : Vec2{};
  if (o.anchor && o.anchor->finite()) {
    const Vec2 f = *o.anchor;
    // The same fraction is taken of the screen and of the area, and the position becomes an
    // offset. On a screen 800 wide, an area 200 wide with fraction 0.5 starts at 400 - 100 = 300.
    // While sizing, the size still counts as zero.
    pos = Vec2{screen.min.x + screen.width() * f.x - size.x * f.x, screen.min.y + screen.height() * f.y - size.y * f.y} + pos;
  }
  const Vec2 extent = known ? Vec2{std::max(size.x, 0.0f), std::max(size.y, 0.0f)} : max_size;
  // Clipped to the screen, not to its measured size: content may grow between passes.
  Region r(ctx, id, Rect{pos, pos + extent}, o.layout, layer, screen);
  if (sizing) {
    r.begin_sizing_pass();
  } else {
    // The area's background covers what lies below it; it is registered before the content,
    // which therefore wins presses on the same layer.
    ctx.interact(st.rect, id.child("area-background"), Sense::hover(), true, layer);
  }
  return r;
}

AreaShown AreaAccess::end(Context& ctx, Id id, const AreaOptions& o, Region& region, bool sizing) {
  Context::Impl& m = *ctx.impl_;
  AreaState& st = m.areas[id];
  const Rect used = region.used_rect();
  const Vec2 origin = region.max_rect().min;
  // An area that used nothing may report a maximum left of or above its origin; the max keeps the
  // rectangle from having a negative size.
  const Rect rect{origin, {std::max(origin.x, used.max.x), std::max(origin.y, used.max.y)}};
  AreaShown shown;
  shown.rect = rect;
  shown.sizing_pass = sizing;
  if (!sizing) {
    shown.response.id = id.child("area-background");
    // This must run before st.rect is overwritten below: it is still the previous pass's
    // rectangle, the one begin registered as the background.
    shown.response.rect = st.rect;
    const auto latest = m.state.latest;
    shown.response.hovered = latest && st.rect.contains(*latest);
  }
  st.rect = rect;
  st.last_pass = m.pass_number;
  st.blocks = o.blocks_below;
  return shown;
}

void AreaAccess::note_hover_text(Context& ctx, std::string_view text) { ctx.impl_->hover_texts.emplace_back(text); }

bool modal_is_topmost(const Context& ctx, Id id) { return AreaAccess::modal_is_topmost(ctx, id); }

// Finds the highest blocking area shown in this pass or the one before, trying each order for it
// and skipping a z whose low 32 bits are zero. False when there is no such area.
bool AreaAccess::modal_is_topmost(const Context& ctx, Id id) {
  const Context::Impl& m = *ctx.impl_;
  std::optional<std::pair<std::uint64_t, Id>> top;
  for (const auto& [area, st] : m.areas) {
    if (!st.blocks || st.last_pass + 1 < m.pass_number) continue;
    for (std::size_t o = 0; o < m.stacks.size(); ++o) {
      const std::uint64_t z = m.z_of(LayerId{static_cast<Order>(o), area});
      if ((z & 0xffffffffu) != 0 && (!top || z > top->first)) top = std::pair{z, area};
    }
  }
  return top && top->second == id;
}

namespace {

void show_hover_text(Context& ctx, const Response& response, std::string_view text, bool above) {
  const Id key = response.id.child("hover-since");
  if (!response.hovered || response.held) {
    // Leaving the control or pressing it forgets the start time, so the full delay runs again at
    // the next hover.
    ctx.memory().remove<HoverSince>(key);
    return;
  }
  const double now = ctx.input_time();
  const double since = ctx.memory().update<HoverSince>(key, HoverSince{now}, [](HoverSince& h) { return h.time; });
  const double waited = now - since;
  if (waited < kHoverTextDelay) {
    // A resting pointer brings no input of its own, so a repaint is scheduled for the moment the
    // delay ends.
    ctx.request_repaint_after(kHoverTextDelay - waited);
    return;
  }
  AreaAccess::note_hover_text(ctx, text);
  // The toolkit's plain tooltip beside the pointer; the kit styles its own.
  const std::optional<Vec2> at = ctx.pointer_latest_position();
  if (!at) return;
  // Beside the pointer, moved in (or above it) so that the whole text stays on the screen
  // even for a control at the window's edge.
  const Rect screen = ctx.screen_rect();
  // The 12 points are the box's side padding: on a screen 300 wide the text wraps at 288 and the
  // box still fits.
  const auto laid = ctx.layout_text(text, FontId{13.0f}, std::min(360.0f, std::max(screen.width() - 12.0f, 1.0f)));
  const Vec2 size = laid->size + Vec2{12.0f, 8.0f};
  Vec2 pos = *at + Vec2{12.0f, 18.0f};
  // The left edge wins when the box is wider than the screen. On a screen from 0 to 800, a box 200
  // wide for a pointer at 700 moves from 712 to 600.
  pos.x = std::max(screen.min.x, std::min(pos.x, screen.max.x - size.x));
  if (above && response.rect.min.y - 4.0f - size.y >= screen.min.y) {
    pos.y = response.rect.min.y - 4.0f - size.y;
  } else if (pos.y + size.y > screen.max.y) {
    // With the screen's bottom at 600, a pointer at 590 and a box 24 tall, 608 + 24 passes the
    // bottom, so the box starts at 590 - 4 - 24 = 562.
    pos.y = std::max(screen.min.y, at->y - 4.0f - size.y);
  }
  AreaOptions o;
  o.order = Order::tooltip;
  o.position = pos;
  show_area(ctx, response.id.child("hover-text"), o, [&](Region& r) {
    const Rect box = r.allocate(size);
    Painter p = r.painter();
    p.rect_filled(box, Radii::same(4), Color::opaque(36, 36, 40));
    p.text(box.min + Vec2{6.0f, 4.0f}, laid, Color::opaque(236, 236, 240));
  });
}

}  // namespace

void hover_text(Context& ctx, const Response& response, std::string_view text) {
  show_hover_text(ctx, response, text, false);
}

void hover_text_above(Context& ctx, const Response& response, std::string_view text) {
  show_hover_text(ctx, response, text, true);
}

Region ScrollAccess::begin(Region& parent, Id id, float max_height, ScrollShown& shown) {
  Context& ctx = parent.context();
  const ScrollState st = ctx.memory().get<ScrollState>(id.child("scroll")).value_or(ScrollState{});
  if (!std::isfinite(max_height) || max_height < 0.0f) max_height = 0.0f;
  // Short content shrinks the view: 120 points of content under a maximum of 300 give 120. Before
  // a first measurement the view takes the whole maximum.
  const float view_h = st.content > 0.0f ? std::min(max_height, st.content) : max_height;
  const Rect avail = parent.available_rect();
  const Rect viewport = parent.allocate({avail.width(), view_h});
  const float range = std::max(0.0f, st.content - view_h);
  // The content may have shrunk since the offset was stored, so it is clamped to the present
  // range.
  float offset = std::clamp(st.offset, 0.0f, range);
  const Response over = parent.interact(viewport, id, Sense::hover());
  if (over.hovered && range > 0.0f) {
    const Vec2 wheel = ctx.consume_wheel();
    offset = std::clamp(offset - wheel.y, 0.0f, range);
    if (wheel.y != 0.0f) ctx.request_repaint();
  }
  shown.viewport = viewport;
  shown.offset = offset;
  // Scrolling shifts the content region up by the offset. Its height of a million points leaves
  // the layout room past the viewport, and the clip set below hides what falls outside.
  Region content = parent.child(Layout::top_down(), Rect{{viewport.min.x, viewport.min.y - offset},
                                                         {viewport.max.x, viewport.min.y - offset + 1e6f}},
                                id.child("content"));
  content.set_clip_rect(viewport);
  return content;
}

void ScrollAccess::end(Region& parent, Id id, Region& content, ScrollShown& shown) {
  Context& ctx = parent.context();
  const float top = content.max_rect().min.y;
  // Both ends are shifted by the same offset, so the height does not depend on the scroll
  // position.
  const float h = std::max(0.0f, content.used_rect().max.y - top);
  const Id key = id.child("scroll");
  const ScrollState before = ctx.memory().get<ScrollState>(key).value_or(ScrollState{});
  const float view_h = shown.viewport.height();
  shown.content = h;
  shown.offset = std::clamp(shown.offset, 0.0f, std::max(0.0f, h - view_h));
  if (const auto reveal = ctx.memory().take<ScrollReveal>(id.child("reveal"))) {
    // Turns a place on the screen into one in the content. With the viewport's top at 100 and
    // offset 50, a rectangle at 180 lies at 130; if it is 20 tall in a view of 200, centring wants
    // 130 - 90 = 40.
    const float y = reveal->rect.min.y - shown.viewport.min.y + shown.offset;
    float want = y;
    if (reveal->align == Align::center) want = y + (reveal->rect.height() - view_h) * 0.5f;
    else if (reveal->align == Align::max) want = y + reveal->rect.height() - view_h;
    if (std::isfinite(want)) {
      want = std::clamp(want, 0.0f, std::max(0.0f, h - view_h));
      // The content was already laid out at the old offset, so the new one shows only after a
      // repaint.
      if (want != shown.offset) ctx.request_repaint();
      shown.offset = want;
    }
  }
  // Beyond hiding a needless bar, this keeps h - view_h above zero for the divisions below.
  if (h > view_h && view_h > 0.0f) {
    // A view of 200 over content of 800 gives a thumb of 50 and a travel of 150. In a view shorter
    // than the minimum thumb the travel is negative, which the drag test below excludes.
    const float thumb = std::max(kMinThumb, view_h * view_h / h);
    const float travel = view_h - thumb;
    // The thumb, a little wider than it is drawn so a pointer finds it, is registered after
    // the content and so takes the presses it covers: a drag moves it with the pointer.
    // Beside the thumb the content keeps its presses (a row's trailing button may lie there).
    const float y0 = shown.viewport.min.y + travel * (shown.offset / (h - view_h));
    const Rect grip{{shown.viewport.max.x - kBarInset - kBarGrabWidth, y0}, {shown.viewport.max.x, y0 + thumb}};
    const Response r = parent.interact(grip, id.child("bar"), Sense::drags());
    if (travel > 0.0f && (r.dragged || r.drag_stopped)) {
      // Scales pointer movement to content movement: with a travel of 150 for a range of 600,
      // dragging 15 points scrolls 60.
      const float offset = shown.offset + r.drag_delta.y * (h - view_h) / travel;
      if (std::isfinite(offset)) {
        const float clamped = std::clamp(offset, 0.0f, h - view_h);
        if (clamped != shown.offset) ctx.request_repaint();
        shown.offset = clamped;
      }
    }
    // Worked out again because the drag may have changed the offset since the grip was placed.
    const float y = shown.viewport.min.y + travel * (shown.offset / (h - view_h));
    const Rect bar{{shown.viewport.max.x - kBarInset - kBarWidth, y}, {shown.viewport.max.x - kBarInset, y + thumb}};
    const std::uint8_t alpha = r.held ? 192 : 128;
    parent.painter().with_clip(shown.viewport).rect_filled(bar, Radii::same(2), Color::from_straight(128, 128, 128, alpha));
  }
  ctx.memory().insert<ScrollState>(key, ScrollState{shown.offset, h});
  // This pass's view height came from the earlier measurement; differences up to half a point are
  // ignored so that rounding does not keep repainting.
  if (std::abs(before.content - h) > 0.5f) ctx.request_repaint();  // the view height follows next frame
}

// The id is the scroll area's own, and the rectangle is in the coordinates its content was laid
// out in. The request waits for that area's next end.
void scroll_area_reveal(Context& ctx, Id id, Rect rect, Align align) {
  ctx.memory().insert<ScrollReveal>(id.child("reveal"), ScrollReveal{rect, align});
}

}  // namespace ui_core
