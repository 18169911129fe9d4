/*
 * Works out where a dragged rack card would land and draws the two marks shown during the drag.
 * rack_drop_target turns the card rectangles and the pointer's height into a DropTarget,
 * paint_insertion_line draws that target's line, and paint_drag_ghost draws a small labelled card
 * beside the pointer. Nothing is kept between calls, so the caller holds the drag state and passes
 * in fresh rectangles.
 */
#include "tessarynth/editor/views/rack/rack_drag.hpp"

#include "tessarynth/editor/views/panels/palette.hpp"
#include "ui-core/area.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth {

namespace {

// The insertion line: 2.5 wide, 2.5 above or below a card's edge.
constexpr float kLineOffset = 2.5f, kLineStroke = 2.5f;
// The ghost: a 146 × 26 card (radius 7, a 1.5 outline) 12 right of and 14 above the pointer;
// its dot of 3.5 centred 12 in, the name at 12 from 22.
constexpr float kGhostRight = 12.0f, kGhostUp = 14.0f, kGhostWidth = 146.0f, kGhostHeight = 26.0f;
constexpr std::uint8_t kGhostRadius = 7;
constexpr float kGhostStroke = 1.5f, kDotCentre = 12.0f, kDragDotRadius = 3.5f, kDragNameFont = 12.0f,
                kDragNameLeft = 22.0f;

}  // namespace

// The cards must come in top-to-bottom order, since the first one whose middle lies below the
// pointer decides the result. With no cards the answer is a target that moves nothing.
DropTarget rack_drop_target(std::span<const CardRect> cards, std::size_t dragged_slot, float pointer_y) noexcept {
  if (cards.empty()) return DropTarget{false, 0.0f, dragged_slot, 0.0f, 0.0f};
  DropTarget d;
  d.left = cards.front().rect.min.x;
  d.right = cards.front().rect.max.x;
  for (const CardRect& c : cards) {
    if ((c.rect.min.y + c.rect.max.y) * 0.5f > pointer_y) {
      const std::size_t s = c.slot;
      // The target counts slots after the dragged card has been taken out: dragging slot 1 to just
      // before slot 3 gives 2, while dragging slot 4 there gives 3.
      d.target = dragged_slot < s ? s - 1 : s;
      // A drop just before itself or just before its next neighbour would leave the order as it
      // is.
      d.moves = s != dragged_slot && s != dragged_slot + 1;
      d.indicator_y = c.rect.min.y - kLineOffset;
      return d;
    }
  }
  // Below the last card's middle the drop goes to the end, which changes nothing if the dragged
  // card is already last.
  d.target = cards.back().slot;
  d.moves = dragged_slot != cards.back().slot;
  d.indicator_y = cards.back().rect.max.y + kLineOffset;
  return d;
}

void paint_insertion_line(ui_core::Painter painter, const DropTarget& drop) {
  if (!drop.moves) return;
  painter.line({drop.left, drop.indicator_y}, {drop.right, drop.indicator_y}, ui_core::Stroke{kLineStroke, kInsertionLineColour});
}

void paint_drag_ghost(ui_core::Context& ctx, tessarynth_engine::ModuleKind kind, ui_core::Vec2 pointer,
                      std::string_view name) {
  const velt_kit::Theme& theme = velt_kit::theme_for_ctx(ctx);
  const ui_core::Color accent = parse_module_colour(tessarynth_engine::module_descriptor(kind).colour);
  ui_core::AreaOptions options;
  options.order = ui_core::Order::tooltip;
  options.position = {pointer.x + kGhostRight, pointer.y - kGhostUp};
  (void)ui_core::show_area(ctx, ui_core::Id::global("rack-drag-ghost"), options, [&](ui_core::Region& r) {
    const ui_core::Rect card = r.allocate({kGhostWidth, kGhostHeight});
    ui_core::Painter p = r.painter();
    p.rect_filled(card, ui_core::Radii::same(kGhostRadius), theme.surface_raised);
    p.rect_stroke(card, ui_core::Radii::same(kGhostRadius), ui_core::Stroke{kGhostStroke, accent}, ui_core::StrokeKind::inside);
    const float cy = card.center().y;
    p.circle_filled({card.min.x + kDotCentre, cy}, kDragDotRadius, accent);
    const velt_kit::TextLayout text = velt_kit::layout_single_line(ctx, name, ui_core::FontId{.size = kDragNameFont});
    // Centred by its measured height; the clip cuts a long name off at the ghost's edge.
    velt_kit::paint_laid_out_text(p.with_clip(card), text, {card.min.x + kDragNameLeft, cy - text->size.y * 0.5f},
                                  theme.text);
  });
}

}  // namespace tessarynth
