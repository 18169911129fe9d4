#include "canvas_paint.hpp"

#include "velt-kit/theme/paint_text.hpp"

namespace velt_pitch_kit::paint {

Rect text_at(ui_core::Context& ctx, Painter& p, std::string_view text, ui_core::FontId font, Vec2 at, Anchor h,
             Anchor v, Color colour) {
  const velt_kit::TextLayout laid = velt_kit::layout_single_line(ctx, text, font);
  const Vec2 size = laid->size;
  const auto place = [](float pos, float extent, Anchor a) {
    return a == Anchor::min ? pos : a == Anchor::center ? pos - extent * 0.5f : pos - extent;
  };
  const Vec2 top_left{place(at.x, size.x, h), place(at.y, size.y, v)};
  velt_kit::paint_laid_out_text(p, laid, top_left, colour);
  return Rect::from_min_size(top_left, size);
}

}  // namespace velt_pitch_kit::paint
