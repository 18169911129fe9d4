/*
 * Measures a line of text before painting it, so that its top left corner can be moved back by
 * none, half or the whole of its size to suit the anchors.
 */
#include "canvas_paint.hpp"

#include "velt-kit/theme/paint_text.hpp"

namespace velt_pitch_kit::paint {

ui_core::Rect text_at(ui_core::Context& ctx, ui_core::Painter& p, std::string_view text,
                      ui_core::FontId font, ui_core::Vec2 at, Anchor h, Anchor v,
                      ui_core::Color colour) {
  const velt_kit::TextLayout laid = velt_kit::layout_single_line(ctx, text, font);
  const ui_core::Vec2 size = laid->size;
  // With an extent of 20 at position 100, min starts at 100, center at 90 and max at 80.
  const auto place = [](float pos, float extent, Anchor a) {
    return a == Anchor::min ? pos : a == Anchor::center ? pos - extent * 0.5f : pos - extent;
  };
  const ui_core::Vec2 top_left{place(at.x, size.x, h), place(at.y, size.y, v)};
  velt_kit::paint_laid_out_text(p, laid, top_left, colour);
  return ui_core::Rect::from_min_size(top_left, size);
}

}  // namespace velt_pitch_kit::paint
