// Read-only pitch material beside the notes: curve segments under them, guide notes over
// the curves.
#include <cmath>

#include "canvas_paint.hpp"
#include "pcm-core/numeric.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-pitch-kit/canvas/pitch_curves.hpp"
#include "velt-pitch-kit/view/pitch_names.hpp"

namespace velt_pitch_kit {
namespace {

// Touching edges count as meeting. A NaN coordinate fails its comparisons, so such a shape is
// skipped.
bool meets(ui_core::Rect a, ui_core::Rect b) {
  return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y;
}

// Kinds other than 1 and 2 share the last colour, so an unknown kind is still drawn.
ui_core::Color guide_colour(std::uint8_t kind) {
  switch (kind) {
    case 1: return paint::rgb(251, 191, 36);
    case 2: return paint::rgb(167, 139, 250);
    default: return paint::rgb(52, 211, 153);
  }
}

}  // namespace

void paint_curve_segments(ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                          std::span<const CurveSegment> segments) {
  // Half the bar's height: a row height of 24 gives 6.24, and from that a corner radius of 5. Rows
  // below about 15.4 stay at 4 and rows above about 34.6 at 9.
  const float q = pcm_core::ordered_clamp(0.26f * g.row_height, 4.0f, 9.0f);
  const std::uint8_t radius = pcm_core::saturate_cast<std::uint8_t>(
      pcm_core::ordered_clamp(std::round(0.8f * q), 0.0f, 10.0f));
  const ui_core::Rect clip = p.clip_rect();
  for (const CurveSegment& seg : segments) {
    // Unpacked from the highest byte down, so 0x11223344 gives 0x11, 0x22, 0x33 and 0x44.
    const ui_core::Color c{
        static_cast<std::uint8_t>(seg.colour >> 24), static_cast<std::uint8_t>(seg.colour >> 16),
        static_cast<std::uint8_t>(seg.colour >> 8), static_cast<std::uint8_t>(seg.colour)};
    const bool strong = seg.emphasised != 0;
    const ui_core::Color fill_c = paint::faded(c, strong ? (theme.dark ? 0.2f : 0.16f) : 0.07f);
    const ui_core::Color line_c = paint::faded(c, strong ? 0.65f : 0.24f);
    for (const CurveItem& item : seg.items) {
      const float x0 = g.time_to_x(item.start);
      // Keeps an empty, very short or reversed item visible as a bar 5 points wide.
      const float x1 = std::fmax(g.time_to_x(item.end), x0 + 5.0f);
      // The right limit is the canvas and not the plot, which ends a little earlier, so items in
      // that margin are still drawn.
      if (x1 < g.plot.min.x || x0 > g.rect.max.x) continue;
      const float y = g.pitch_to_y(item.pitch);
      const ui_core::Rect r{{x0, y - q}, {x1, y + q}};
      if (!meets(r, clip)) continue;
      p.rect_filled(r, ui_core::Radii::same(radius), fill_c);
      p.rect_stroke(r, ui_core::Radii::same(radius), ui_core::Stroke{1.1f, line_c},
                    ui_core::StrokeKind::centered);
    }
  }
}

// Bodies and labels are switched separately. A note's label follows its own body, so a later note
// that overlaps it can cover the label.
void paint_guide_notes(ui_core::Context& ctx, ui_core::Painter& p, const PlotGeometry& g,
                       const velt_kit::Theme& theme, std::span<const GuideNote> guide,
                       const GuidePaint& what) {
  const float half = pcm_core::ordered_clamp(0.24f * g.row_height, 4.5f, 7.5f);
  const float fill_f = theme.dark ? 0.3f : 0.24f;
  const ui_core::Rect clip = p.clip_rect();
  // A scale that is zero, negative or not finite counts as 1.
  const float ppp = std::isfinite(what.pixels_per_point) && what.pixels_per_point > 0.0f ? what.pixels_per_point : 1.0f;
  for (const GuideNote& n : guide) {
    const ui_core::Color k = guide_colour(n.kind);
    const float x0 = g.time_to_x(n.start);
    const float end_x = g.time_to_x(n.end);
    const float x1 = std::fmax(end_x, x0 + 8.0f);
    if (x1 < g.plot.min.x || x0 > g.rect.max.x) continue;
    const float y = g.pitch_to_y(n.pitch);
    const ui_core::Rect r{{x0, y - half}, {x1, y + half}};
    // Tested 14 points larger on each side, so a note just outside the clip can still paint a
    // label that reaches beyond its body.
    if (!meets(ui_core::Rect{{x0 - 14.0f, y - half - 14.0f}, {x1 + 14.0f, y + half + 14.0f}}, clip))
      continue;
    // Measures the true length, since x1 already includes the 8 point minimum. At 2 pixels per
    // point, spans under 1 point take the single quad, and the negated test sends a NaN length
    // there too.
    if (what.bodies && !what.full_detail && !((end_x - x0) * ppp >= 2.0f)) {
      // Its outline, fill and line would share a few pixels: one quad in their mix.
      p.rect_filled(r, ui_core::Radii{}, paint::faded(k, 0.6f));
    } else if (what.bodies) {
      p.rect_filled(r, ui_core::Radii::same(3), paint::faded(k, fill_f));
      p.rect_stroke(r, ui_core::Radii::same(3), ui_core::Stroke{1.5f, paint::faded(k, 0.95f)},
                    ui_core::StrokeKind::centered);
      paint::hline(p, x0 + 2.0f, x1 - 2.0f, y, 1.1f, k);
    }
    if (what.labels && x1 - x0 >= 34.0f) {
      // A pitch that is not finite is named as 60, the row pitch_to_y places it on.
      const int midi =
          pcm_core::saturate_cast<int>(std::round(std::isfinite(n.pitch) ? n.pitch : 60.0f));
      const velt_kit::TextLayout text = velt_kit::layout_single_line(ctx, pitch_class_name(midi), ui_core::FontId{8.5f});
      const ui_core::Vec2 ts = text->size;
      // The box is 4 wider and 2 higher than the text, which is then painted 2 in and 1 down to
      // leave even margins.
      const ui_core::Rect box{{x0 + 3.0f, y - ts.y / 2.0f - 1.0f},
                              {x0 + 3.0f + ts.x + 4.0f, y - ts.y / 2.0f + 1.0f + ts.y}};
      p.rect_filled(box, ui_core::Radii::same(2),
                    theme.dark ? paint::rgba(12, 24, 22, 220) : paint::rgba(240, 251, 249, 232));
      velt_kit::paint_laid_out_text(p, text, {box.min.x + 2.0f, box.min.y + 1.0f}, k);
    }
  }
}

}  // namespace velt_pitch_kit
