/*
 * Paints the column of keys beside a pitch plot and runs a separate ribbon of twelve pitch-class
 * keys. The column is output only: the caller passes in the hovered and active pitches, and each
 * visible row is painted in layers, later ones over earlier ones. The ribbon is a plain value,
 * built and sized by two small functions and then handed to a third that lays it out, paints it
 * and reads clicks. A click is returned, not applied, so the caller has to change the mask and
 * pass it in again.
 */
#include "velt-pitch-kit/canvas/key_column.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "canvas_paint.hpp"
#include "pcm-core/numeric.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-pitch-kit/view/pitch_names.hpp"

namespace velt_pitch_kit {
namespace {

// The row of a pitch, or a row no pitch has when there is none.
int row_of(std::optional<float> pitch) {
  // Rounding to the nearest semitone makes 60.4 light row 60 and 60.6 row 61. The cast saturates
  // because converting a float outside int's range directly is undefined.
  return pitch ? pcm_core::saturate_cast<int>(std::round(*pitch)) : std::numeric_limits<int>::min();
}

}  // namespace

void paint_key_column(ui_core::Context& ctx, ui_core::Painter painter, const PlotGeometry& g,
                      const velt_kit::Theme& theme, const ScaleMask& scale,
                      std::optional<float> hovered_pitch, std::optional<float> active_pitch) {
  const bool dark = theme.dark;
  const ui_core::Rect keys = g.keys;
  paint::fill(painter, keys, paint::pick(dark, paint::rgb(20, 22, 29), paint::rgb(242, 244, 248)));
  const int hovered = row_of(hovered_pitch);
  const int active = row_of(active_pitch);
  const ui_core::Rect clip = painter.clip_rect();
  // Tested in the loop's condition: when the clip misses the column sideways, no row is visited at
  // all.
  const bool column_visible = clip.min.x <= keys.max.x && keys.min.x <= clip.max.x;
  const ui_core::Color grey =
      paint::pick(dark, paint::rgb(148, 163, 184), paint::rgb(100, 116, 139));
  const ui_core::Color separator_c = paint::rgb(100, 108, 126);
  const ui_core::Color separator = paint::faded(theme.border, dark ? 0.55f : 0.65f);
  for (int w = g.low_pitch; w <= g.top_pitch && column_visible; ++w) {
    const float top = g.row_top(w);
    const float bottom = top + g.row_height;
    // Rows wholly above or below the clip cost no drawing; one that only touches its edge is still
    // painted.
    if (bottom < clip.min.y || top > clip.max.y) continue;
    const int c = pitch_class(w);
    const bool in_scale = scale.allowed[static_cast<std::size_t>(c)];
    // True even where the mask leaves the tonic out, so the label tests below pair it with
    // `in_scale`.
    const bool tonic = c == scale.tonic;
    const bool black = is_black_key(c);
    const bool is_hovered = hovered == w;
    const bool is_active = active == w;
    const ui_core::Rect row{{keys.min.x, top}, {keys.max.x, bottom}};

    ui_core::Color row_fill;
    // The order is the priority: a key both active and hovered shows as active, and either state
    // hides the black or white resting colour.
    if (is_active)
      row_fill = paint::faded(theme.accent, dark ? 0.72f : 0.36f);
    else if (is_hovered)
      row_fill = paint::faded(theme.accent, dark ? 0.3f : 0.18f);
    else if (black)
      row_fill = paint::pick(dark, paint::rgb(22, 24, 32), paint::rgb(226, 230, 238));
    else
      row_fill = paint::pick(dark, paint::rgb(212, 217, 228), paint::rgb(252, 253, 255));
    paint::fill(painter, row, row_fill);

    // The bar stops 18 points short of the column's right edge but is at least 18 wide: a 56-point
    // column gives a bar of 38, a 30-point one 18 instead of 12.
    const float bar_right = std::fmax(keys.max.x - 18.0f, keys.min.x + 18.0f);
    if (black) {
      const ui_core::Rect bar{{keys.min.x, top + 0.8f}, {bar_right, bottom - 0.8f}};
      ui_core::Color bar_fill;
      if (is_active) bar_fill = theme.accent;
      else if (is_hovered)
        bar_fill = paint::pick(dark, paint::rgb(56, 60, 74), paint::rgb(72, 78, 94));
      else
        bar_fill = paint::pick(dark, paint::rgb(16, 18, 25), paint::rgb(36, 40, 52));
      painter.rect_filled(bar, ui_core::Radii{0, 2, 0, 2}, bar_fill);
      paint::hline(painter, keys.min.x + 2.0f, bar_right - 2.0f, bar.min.y + 1.0f, 0.8f,
                   dark ? paint::rgba(255, 255, 255, 31) : paint::rgba(255, 255, 255, 56));
    }
    // The scale mark is 3 points wide with 2.5 points free above and below: 15 high in a 20-point
    // row. It never gets lower than 2 points, so it stays visible in tight rows.
    if (in_scale) {
      const ui_core::Rect mark{
          {keys.max.x - 4.5f, top + 2.5f},
          {keys.max.x - 1.5f, top + 2.5f + std::fmax(g.row_height - 5.0f, 2.0f)}};
      paint::fill(painter, mark, tonic ? theme.accent : paint::faded(grey, 0.7f), 2);
    }
    const bool is_c = c == 0;
    // Names that matter show at any row height; the other white keys get theirs only from 23
    // points up, and the other black keys none.
    if (is_c || is_hovered || (in_scale && tonic) || is_active || (!black && g.row_height >= 23.0f)) {
      // A black key's name is wider than the 18 points right of its bar, so it sits on the
      // bar, light on the dark bar (white on the accent of the active one); right of the
      // bar it would straddle two fills and no one colour reads on both.
      ui_core::Color label;
      // Black is tested before hover and tonic because those branches choose colours for text on a
      // white key's fill, not on the bar.
      if (is_active)
        label = black ? paint::rgb(255, 255, 255)
                      : paint::pick(dark, paint::rgb(255, 255, 255), paint::rgb(28, 25, 23));
      else if (black)
        label = paint::pick(dark, paint::rgb(196, 202, 214), paint::rgb(236, 239, 244));
      // The dark theme's hover tint turns a white key dark: its name turns light.
      else if (is_hovered && dark)
        label = in_scale && tonic ? paint::rgb(253, 186, 116) : paint::rgb(226, 232, 240);
      else if (in_scale && tonic)
        label = paint::rgb(154, 52, 18);
      else if (is_c)
        label = paint::rgb(24, 28, 38);
      else
        label = paint::rgb(76, 82, 96);
      // The text ends here. On a white key, 7.5 points in from the edge leaves 3 points clear of
      // the scale mark, which starts 4.5 points in.
      const float label_right = black ? bar_right - 4.0f : keys.max.x - 7.5f;
      paint::text_at(ctx, painter, pitch_class_name(w),
                     ui_core::FontId{is_c ? 10.0f : 9.0f, ui_core::FontFamily::proportional},
                     {label_right, top + g.row_height * 0.5f}, paint::Anchor::max,
                     paint::Anchor::center, label);
    }
    paint::hline(painter, keys.min.x, keys.max.x, bottom, 0.8f, is_c ? separator_c : separator);
  }
  // Drawn after the rows, whose fills reach this edge and would cover it.
  paint::vline(painter, keys.max.x, keys.min.y, keys.max.y, 1.0f, theme.border);
}

ScaleRibbon scale_ribbon(ui_core::Id id, const ScaleMask& mask) { return ScaleRibbon{id, 28.0f, mask}; }

// Works on its own copy and returns it. NaN or infinity leaves the height as it was; 50 becomes 40
// and 10 becomes 22.
ScaleRibbon scale_ribbon_height(ScaleRibbon ribbon, float h) {
  if (std::isfinite(h)) ribbon.height = pcm_core::ordered_clamp(h, 22.0f, 40.0f);
  return ribbon;
}

RibbonClick scale_ribbon_ui(const ScaleRibbon& ribbon, ui_core::Region& region) {
  ui_core::Context& ctx = region.context();
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  const bool dark = theme.dark;
  // Asks for at least 180 points even where the region offers less, so the keys keep a usable
  // width.
  const float width = std::fmax(region.available_rect().width(), 180.0f);
  const ui_core::Rect strip = region.allocate({width, ribbon.height});
  // The 22 points are the eleven gaps of 2 between twelve keys: a 262-point strip gives keys of
  // 20, and key 3 starts 66 points in.
  const float key_w = std::fmax((strip.width() - 22.0f) / 12.0f, 12.0f);
  ui_core::Painter painter = region.painter();
  RibbonClick out;
  for (int i = 0; i < 12; ++i) {
    const float x0 = strip.min.x + static_cast<float>(i) * (key_w + 2.0f);
    const ui_core::Rect key{{x0, strip.min.y}, {x0 + key_w, strip.max.y}};
    const ui_core::Id id = ribbon.id.child(i);
    const ui_core::Response r = region.interact(key, id, ui_core::Sense::clicks());
    const bool in_scale = ribbon.mask.allowed[static_cast<std::size_t>(i)];
    // The accent fill needs the tonic to be in the mask; the accent outline below marks its class
    // either way.
    const bool tonic = in_scale && i == ribbon.mask.tonic;
    const bool is_tonic_class = i == ribbon.mask.tonic;
    ui_core::Color key_fill;
    if (tonic) key_fill = theme.accent;
    else if (in_scale)
      key_fill = paint::pick(dark, paint::rgb(44, 48, 60), paint::rgb(226, 232, 240));
    else if (is_black_key(i))
      key_fill = paint::pick(dark, paint::rgb(16, 18, 24), paint::rgb(236, 239, 246));
    else
      key_fill = paint::pick(dark, paint::rgb(22, 24, 31), paint::rgb(245, 247, 251));
    paint::fill(painter, key, key_fill, 4);
    ui_core::Color outline;
    if (r.hovered || is_tonic_class) outline = theme.accent;
    else if (in_scale)
      outline =
          paint::faded(paint::pick(dark, paint::rgb(148, 163, 184), paint::rgb(100, 116, 139)),
                       dark ? 0.55f : 0.65f);
    else
      outline = paint::faded(theme.border, 0.55f);
    painter.rect_stroke(key, ui_core::Radii::same(4), ui_core::Stroke{1.0f, outline},
                        ui_core::StrokeKind::inside);
    const ui_core::Color label = tonic      ? theme.on_accent
                                 : in_scale ? theme.text
                                            : paint::faded(theme.text_muted, 0.75f);
    const std::string_view name = pitch_class_label(i);
    paint::text_at(ctx, painter, name, ui_core::FontId{10.0f, ui_core::FontFamily::proportional},
                   key.center(), paint::Anchor::center, paint::Anchor::center, label);
    ctx.describe(id, ui_core::Role::toggle, name, in_scale ? "in scale" : "not in scale", in_scale);
    // Should more than one key report a click in a frame, the highest index wins.
    if (r.clicked) out = RibbonClick{true, static_cast<std::uint8_t>(i)};
  }
  return out;
}

}  // namespace velt_pitch_kit
