/*
 * Holds the settings and the painting of the strip's frame. The setters take a strip by value and
 * return the changed copy, so calls can be chained, and they ignore non-finite input. The frame is
 * drawn in two steps: begin_polish_strip_frame reserves a paint slot and gives the inner rect, the
 * caller lays out its content there, and end_polish_strip_frame sizes the frame to that content
 * and fills the slot. This order puts the frame behind content whose height is not known
 * beforehand.
 */
#include "tessarynth/editor/views/rack/polish_strip.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "tessarynth/editor/views/panels/palette.hpp"

namespace tessarynth {
namespace {

constexpr float kStripMarginX = 12.0f;
constexpr float kStripMarginY = 9.0f;
constexpr std::uint8_t kStripRadius = 10;

// The setters' ranges: dials 28..48, the screen beside them 120..320 wide and 48..110 tall.
constexpr float kMinControl = 28.0f, kMaxControl = 48.0f;
constexpr float kMinSide = 120.0f, kMaxSide = 320.0f, kMinScreen = 48.0f, kMaxScreen = 110.0f;
// The highlight along the frame's top: 1.6 thick, 0.9 below the edge, fading out over its ends
// (0.15 of the width, at most 16); none on a frame too narrow for both ends and 4 between.
constexpr float kHighlightDrop = 0.9f, kHighlightHalf = 0.8f;
constexpr float kHighlightFadeShare = 0.15f, kHighlightFadeMax = 16.0f, kHighlightMinMiddle = 4.0f;
constexpr float kHighlightStrength = 0.72f;

// NaN passes straight through std::clamp, so callers check for finite input first.
float clamp_unit(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Blends two bytes and rounds to the nearest: 30 and 200 at t = 0.055 give 39.35, stored as 39.
std::uint8_t mix_channel(std::uint8_t a, std::uint8_t b, float t) {
  const float v = static_cast<float>(a) * (1.0f - t) + static_cast<float>(b) * t;
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

}  // namespace

PolishStrip polish_strip_control_size(PolishStrip strip, float size) {
  if (std::isfinite(size)) strip.control_size = std::clamp(size, kMinControl, kMaxControl);
  return strip;
}

// The two sizes are taken together: if either is not finite, both keep their old values.
PolishStrip polish_strip_size(PolishStrip strip, float side_width, float screen_height) {
  if (!std::isfinite(side_width) || !std::isfinite(screen_height)) return strip;
  strip.side_width = std::clamp(side_width, kMinSide, kMaxSide);
  strip.screen_height = std::clamp(screen_height, kMinScreen, kMaxScreen);
  return strip;
}

PolishStrip polish_strip_glow(PolishStrip strip, float level) {
  if (std::isfinite(level)) strip.glow = clamp_unit(level);
  return strip;
}

// Written as a negated comparison so that a NaN width stacks. A width exactly equal to the sum
// still fits side by side.
bool polish_strip_stacks(const PolishStrip& strip, float available) {
  return !(available >= strip.side_width + kPolishControlsMinWidth);
}

// A non-finite value becomes 0, and the mark starts in the middle until polish_macro_mark moves
// it.
PolishMacro polish_macro(std::string_view key, std::string_view help_key, float value) {
  return {key, help_key, std::isfinite(value) ? clamp_unit(value) : 0.0f, 0.5f};
}

PolishMacro polish_macro_mark(PolishMacro macro, float mark) {
  if (std::isfinite(mark)) macro.mark = clamp_unit(mark);
  return macro;
}

ui_core::Color polish_strip_colour(const PolishStrip& strip, const velt_kit::Theme& theme) {
  return strip.colour.value_or(theme.accent);
}

ui_core::Color polish_frame_outline(ui_core::Color colour, bool dark) {
  return scale_linear(colour, dark ? 0.42f : 0.36f);
}

ui_core::Color polish_frame_fill(const velt_kit::Theme& theme, ui_core::Color colour) {
  // The premultiplied bytes are mixed directly, alpha too.
  const float t = theme.dark ? 0.055f : 0.035f;
  const ui_core::Color s = theme.surface_raised;
  return ui_core::Color{mix_channel(s.r, colour.r, t), mix_channel(s.g, colour.g, t), mix_channel(s.b, colour.b, t),
                        mix_channel(s.a, colour.a, t)};
}

void paint_strip_highlight(ui_core::Painter& painter, ui_core::Rect rect, ui_core::Color colour, float strength) {
  const float width = rect.width();
  const float inset = std::min(kHighlightFadeShare * width, kHighlightFadeMax);
  // At a width of 100 the inset is 15, and the highlight needs more than 34. The negation also
  // turns away a NaN width.
  if (!(width > 2.0f * inset + kHighlightMinMiddle)) return;
  const ui_core::Color middle = scale_linear(colour, std::isfinite(strength) ? std::max(strength, 0.0f) : 0.0f);
  const ui_core::Color none = ui_core::Color::transparent();
  const float y = rect.min.y + kHighlightDrop;
  const float top = y - kHighlightHalf, bottom = y + kHighlightHalf;
  const float left = rect.min.x + inset, right = rect.max.x - inset, centre = (left + right) * 0.5f;
  // Three pairs of top and bottom vertices, left, centre and right. Only the centre pair has
  // colour, so the line is brightest there and blends to nothing at both ends.
  const std::array<ui_core::MeshVertex, 6> vertices{{{{left, top}, none},
                                                     {{left, bottom}, none},
                                                     {{centre, top}, middle},
                                                     {{centre, bottom}, middle},
                                                     {{right, top}, none},
                                                     {{right, bottom}, none}}};
  // Two quads of two triangles each, sharing the centre vertices 2 and 3.
  static constexpr std::array<std::uint32_t, 12> kIndices{0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5};
  painter.mesh(vertices, kIndices);
}

StripFrameStart begin_polish_strip_frame(ui_core::Region& area) {
  const ui_core::Rect avail = area.available_rect();
  // Only the top and sides are inset here; the bottom margin is added once the content's height is
  // known. The max calls keep the rect from turning inside out in an area smaller than its
  // margins.
  const ui_core::Rect inner{{avail.min.x + kStripMarginX, avail.min.y + kStripMarginY},
                            {std::max(avail.min.x + kStripMarginX, avail.max.x - kStripMarginX),
                             std::max(avail.min.y + kStripMarginY, avail.max.y)}};
  return {area.painter().reserve_slot(), inner};
}

ui_core::Rect end_polish_strip_frame(ui_core::Region& area, const StripFrameStart& start, ui_core::Rect content,
                                     const PolishStrip& strip, const velt_kit::Theme& theme) {
  // The area's origin is read again here, so it must still be where begin found it: allocating
  // from this area in between would part the frame from its inner rect.
  const ui_core::Rect avail = area.available_rect();
  // Content that ends above the inner top counts as empty, which leaves a frame of just the two
  // margins, 18 tall.
  const float bottom = std::max(content.max.y, start.inner.min.y) + kStripMarginY;
  const ui_core::Rect frame{avail.min, {avail.max.x, bottom}};
  area.allocate_rect(frame);
  const ui_core::Color c = polish_strip_colour(strip, theme);
  area.painter().fill_slot(start.slot, [&](ui_core::Painter& p) {
    p.rect_filled(frame, ui_core::Radii::same(kStripRadius), polish_frame_fill(theme, c));
    p.rect_stroke(frame, ui_core::Radii::same(kStripRadius), ui_core::Stroke{1.0f, polish_frame_outline(c, theme.dark)},
                  ui_core::StrokeKind::inside);
    // The highlight mesh is skipped when the frame lies wholly outside the clip.
    if (strip.highlight && !frame.intersect(p.clip_rect()).empty())
      paint_strip_highlight(p, frame, c, kHighlightStrength);
  });
  return frame;
}

}  // namespace tessarynth
