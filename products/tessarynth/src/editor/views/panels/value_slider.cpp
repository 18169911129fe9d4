/*
 * Lays out, edits and paints a labelled horizontal slider, and holds the range arithmetic it rests
 * on. show_value_slider runs a frame in a fixed order: it builds the range, takes input, writes
 * the caller's float, then reads that float back to format, describe and paint it. Pointer input
 * yields a candidate value first and a key step is applied on top of it; a single write through
 * set_if_changed decides whether the response reports a change. An invalid range, a disabled
 * region or a null value pointer leaves a slider that is drawn but takes no input.
 */
#include "tessarynth/editor/views/panels/value_slider.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "tessarynth/editor/views/panels/palette.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-studio-kit/knob.hpp"

namespace tessarynth {
namespace {

constexpr float kTrackInset = 6.0f;
constexpr float kBaseFromBottom = 10.0f;
// The header: value at 11 and label at 12 centred 8 below the top, the label keeping 10 from
// the value and at least 16 for itself; the track (20 at the least) 4.4 tall, radius 2, with
// quarter ticks from 4.2 to 2.6 above its middle and the default's tick 6 either side.
constexpr float kHeaderMiddle = 8.0f, kValueFont = 11.0f, kLabelFont = 12.0f;
constexpr float kLabelToValue = 10.0f, kMinLabelRoom = 16.0f;
constexpr float kSliderMinTrack = 20.0f, kTrackHalf = 2.2f;
constexpr std::uint8_t kSliderTrackRadius = 2;
constexpr float kTickTop = 4.2f, kTickBottom = 2.6f, kDefaultTickHalf = 6.0f, kDefaultTickStroke = 1.1f;
// The fill: from 1 past the start, or from zero when more than 0.75 away; its glow grown 1.5
// (radius 3).
constexpr float kMinFill = 1.0f, kMinBipolarFill = 0.75f, kFillGlow = 1.5f;
constexpr std::uint8_t kFillGlowRadius = 3, kSliderFillRadius = 2;
// The thumb: 12 × 17, radius 4, its line 10 tall and 1.5 wide; the focus ring grown 1.5 (radius 6).
constexpr float kThumbHalfWidth = 6.0f, kThumbHalfHeight = 8.5f, kThumbLineHalf = 5.0f, kThumbLineStroke = 1.5f;
constexpr std::uint8_t kThumbRadius = 4;
constexpr float kFocusGrow = 1.5f, kFocusStroke = 1.5f;
constexpr std::uint8_t kFocusRadius = 6;

// Filled by position: the double limits and span first, then the float limits. Reordering either
// struct's fields would silently swap numbers here.
velt_studio_kit::KnobScale knob_scale_of(const ValueRange& r) { return {r.min, r.max, r.span, r.min_f, r.max_f}; }

// Without a valid range the thumb and the default's tick both sit at mid-track.
float fraction_of(const std::optional<ValueRange>& range, float value) {
  if (!range) return 0.5f;
  return velt_studio_kit::knob_fraction(knob_scale_of(*range), value);
}

ui_core::Rect slider_grown(ui_core::Rect r, float d) {
  return {{r.min.x - d, r.min.y - d}, {r.max.x + d, r.max.y + d}};
}

std::string_view kit_value_text(std::span<char> out, float value, std::uint16_t decimals, std::string_view unit,
                                bool sign) {
  // Values up to 0.0005 get no plus; a negative value brings its own minus from fmt.
  const bool plus = sign && value > 0.0005f;
  const auto r = unit.empty()
                     ? fmt::format_to_n(out.data(), out.size(), "{}{:.{}f}", plus ? "+" : "", value, decimals)
                     : fmt::format_to_n(out.data(), out.size(), "{}{:.{}f} {}", plus ? "+" : "", value, decimals, unit);
  // format_to_n reports the size the whole text would have had even when it was cut, so the length
  // is capped at the buffer. The view points into `out` and must not outlive it.
  return {out.data(), std::min(out.size(), static_cast<std::size_t>(r.size))};
}

// The pointer's new value for this frame, if any.
std::optional<float> slider_drag_value(ui_core::Context& ctx, const ui_core::Response& r, const ValueRange& range,
                                       const ValueSlider& s, float held, float x0, float length, ui_core::LayerId layer) {
  // Tested before the other gestures, so a double click goes to the default and not to the
  // pointer's place. A missing or non-finite default yields no new value.
  if (r.double_clicked) {
    if (!s.default_value) return std::nullopt;
    return value_range_clamp(range, *s.default_value);
  }
  const bool dragging = r.drag_started || r.dragged;
  // A drag ends where the button rose: the last motion may arrive in the release's frame.
  if ((dragging || r.drag_stopped) && ctx.held_modifiers().shift) {
    // With Shift the value moves relative to `held` instead of jumping to the pointer. The delta
    // is divided by the layer's scale to bring it to the track's units: 40 at scale 2 counts as
    // 20.
    float dx = r.drag_delta.x;
    const float scale = ctx.layer_transform(layer).scale;
    if (scale != 1.0f && std::isfinite(scale) && scale > 0.0f) dx /= scale;
    // Fine adjustment: motion over the whole track passes 0.15 to the knob helper, so 47 on a
    // track of 188 passes 0.25 × 0.15 = 0.0375.
    const velt_studio_kit::KnobStep step =
        velt_studio_kit::knob_apply_drag(knob_scale_of(range), held, static_cast<double>(dx / length) * 0.15);
    if (!step.changed) return std::nullopt;
    return step.value;
  }
  // Absolute placement. A click made from the keyboard is left out, since it has no pointer place
  // to go to.
  if (dragging || r.drag_stopped || (r.clicked && !r.keyboard_clicked)) {
    // On a release or click the place where the button rose is preferred, as the pointer may have
    // moved on since; the latest position is the fallback.
    std::optional<ui_core::Vec2> pointer = r.drag_stopped || r.clicked ? ctx.last_release_position() : std::nullopt;
    if (!pointer) pointer = ctx.pointer_latest_position();
    if (!pointer) return std::nullopt;
    // With x0 = 6 and a length of 188, a pointer at 53 gives (53 - 6) / 188 = 0.25; places beyond
    // the ends clamp to the limits.
    return value_range_denormalize(range, std::clamp((pointer->x - x0) / length, 0.0f, 1.0f));
  }
  return std::nullopt;
}

// One step key of the frame, applied to `base`.
std::optional<float> slider_key_value(ui_core::Context& ctx, const ValueRange& range, float base) {
  // Steps of 5 or more in size are read as jumps to an end of the range; smaller ones go through
  // the same knob arithmetic as a Shift drag.
  const std::optional<double> step = velt_studio_kit::knob_key_delta(ctx);
  if (!step) return std::nullopt;
  if (*step <= -5.0) return range.min_f;
  if (*step >= 5.0) return range.max_f;
  const velt_studio_kit::KnobStep applied = velt_studio_kit::knob_apply_drag(knob_scale_of(range), base, *step);
  if (!applied.changed) return std::nullopt;
  return applied.value;
}

struct SliderLooks {
  bool hovered = false;
  bool dragged = false;
  bool focused = false;
};

void paint_slider(ui_core::Context& ctx, ui_core::Painter p, ui_core::Rect rect, const velt_kit::Theme& theme,
                  const ValueSlider& s, const std::optional<ValueRange>& range, float shown,
                  std::string_view value_text, float x0, float length, const SliderLooks& looks) {
  const bool dark = theme.dark;
  const float header_y = rect.min.y + kHeaderMiddle;
  // The value is laid out before the label because its width decides how much room the label gets.
  const velt_kit::TextLayout value = velt_kit::layout_single_line(ctx, value_text, ui_core::FontId{.size = kValueFont});
  velt_kit::paint_laid_out_text(p, value, {rect.max.x - value->size.x, header_y - value->size.y * 0.5f},
                                looks.dragged ? theme.accent_strong : theme.text);
  // In a slider 200 wide with a value 40 wide, the label is elided at 200 - 40 - 10 = 150. The
  // floor of 16 wins in narrow sliders.
  const float label_room = std::max(rect.width() - value->size.x - kLabelToValue, kMinLabelRoom);
  const velt_kit::ElidedText label = velt_kit::layout_elided(ctx, s.label, ui_core::FontId{.size = kLabelFont}, label_room);
  velt_kit::paint_laid_out_text(p, label.text, {rect.min.x, header_y - label.text->size.y * 0.5f}, theme.text_muted);

  // The middle line of the track; the ticks, the fill and the thumb are all placed from it.
  const float b = rect.max.y - kBaseFromBottom;
  const ui_core::Rect track{{x0, b - kTrackHalf}, {x0 + length, b + kTrackHalf}};
  p.rect_filled(track, ui_core::Radii::same(kSliderTrackRadius),
                velt_kit::lerp_color(theme.background, theme.border, dark ? 0.42f : 0.58f));
  const ui_core::Color tick = scale_linear(theme.text_muted, 0.32f);
  for (int i = 0; i <= 4; ++i) {
    const float x = x0 + static_cast<float>(i) * 0.25f * length;
    p.line({x, b - kTickTop}, {x, b - kTickBottom}, ui_core::Stroke{1.0f, tick});
  }
  if (s.default_value) {
    const float x = x0 + fraction_of(range, *s.default_value) * length;
    p.line({x, b - kDefaultTickHalf}, {x, b + kDefaultTickHalf}, ui_core::Stroke{kDefaultTickStroke, scale_linear(theme.text_muted, 0.6f)});
  }

  const float t = x0 + fraction_of(range, shown) * length;
  float from = x0;
  // One-sided fill runs from the start to the thumb, and is left out while it would be no more
  // than 1 long.
  bool fill = t > x0 + kMinFill;
  if (s.bipolar) {
    // A bipolar fill grows from zero towards the thumb on either side. For a range of -12 to 24 it
    // starts at 12 / 36, a third of the way along.
    from = x0 + (range ? value_range_zero_anchor(*range) : 0.5f) * length;
    fill = std::fabs(t - from) > kMinBipolarFill;
  }
  if (fill) {
    // The thumb may lie left of the zero point, so the two ends are ordered before the rectangle
    // is built.
    const ui_core::Rect r{{std::min(from, t), track.min.y}, {std::max(from, t), track.max.y}};
    // Painted before the solid fill, which covers its middle and leaves the glow showing around
    // the edges.
    p.rect_filled(slider_grown(r, kFillGlow), ui_core::Radii::same(kFillGlowRadius),
                  velt_kit::color_at_alpha(theme.accent, dark ? 36 : 22));
    p.rect_filled(r, ui_core::Radii::same(kSliderFillRadius), theme.accent);
  }

  const ui_core::Rect thumb{{t - kThumbHalfWidth, b - kThumbHalfHeight}, {t + kThumbHalfWidth, b + kThumbHalfHeight}};
  const ui_core::Radii thumb_radii = ui_core::Radii::same(kThumbRadius);
  ui_core::Color thumb_colour = theme.surface_raised;
  if (dark) thumb_colour = velt_kit::lerp_color(thumb_colour, theme.control, 0.6f);
  const ui_core::Color outline =
      looks.hovered || looks.dragged ? theme.accent : velt_kit::lerp_color(thumb_colour, theme.border, 0.65f);
  const ui_core::Shadow shadow = dark ? ui_core::Shadow{ui_core::Color{0, 0, 0, 64}, 0, 1, 4, 0}
                                      : ui_core::Shadow{ui_core::Color{0, 0, 0, 13}, 0, 1, 3, 0};
  // The order matters from here: shadow, body, highlight, outline, then the centre line, each over
  // the one before.
  velt_kit::paint_shadow(p, thumb, thumb_radii, shadow);
  p.rect_filled(thumb, thumb_radii, thumb_colour);
  velt_kit::paint_top_highlight(p, thumb, thumb_radii, velt_kit::premultiply(255, 255, 255, dark ? 22 : 110));
  p.rect_stroke(thumb, thumb_radii, ui_core::Stroke{1.0f, outline}, ui_core::StrokeKind::inside);
  p.line({t, b - kThumbLineHalf}, {t, b + kThumbLineHalf}, ui_core::Stroke{kThumbLineStroke, looks.dragged ? theme.accent : theme.text});

  // The stroke is as wide as the growth, so drawn inside the grown rectangle it ends at the
  // slider's own edge and covers none of its content.
  if (looks.focused)
    p.rect_stroke(slider_grown(rect, kFocusGrow), ui_core::Radii::same(kFocusRadius),
                  ui_core::Stroke{kFocusStroke, theme.accent}, ui_core::StrokeKind::inside);
}

}  // namespace

// Equal limits are accepted and give a span of zero. The span is taken in double because two
// finite floats can lie further apart than a float can hold, as -3e38 and 3e38 do.
std::optional<ValueRange> value_range_new(float min, float max) noexcept {
  if (!std::isfinite(min) || !std::isfinite(max) || !(min <= max)) return std::nullopt;
  const double lo = min, hi = max;
  const double span = hi - lo;
  if (!std::isfinite(span)) return std::nullopt;
  return ValueRange{lo, hi, span, min, max};
}

// NaN and both infinities give no value at all; only finite input is pulled to the nearer limit.
std::optional<float> value_range_clamp(const ValueRange& range, float value) noexcept {
  if (!std::isfinite(value)) return std::nullopt;
  if (value < range.min_f) return range.min_f;
  if (value > range.max_f) return range.max_f;
  return value;
}

float value_range_denormalize(const ValueRange& range, float fraction) noexcept {
  // Written as a negated comparison so NaN also lands on the minimum. Both ends return the stored
  // float exactly, with no arithmetic in between.
  if (!(fraction > 0.0f)) return range.min_f;
  if (fraction >= 1.0f) return range.max_f;
  const double v = range.min + static_cast<double>(fraction) * range.span;
  // Rounding the double to float could step past a limit, hence the clamp. For -10 to 10, a
  // fraction of 0.75 gives -10 + 0.75 × 20 = 5.
  return std::clamp(static_cast<float>(v), range.min_f, range.max_f);
}

float value_range_zero_anchor(const ValueRange& range) noexcept {
  // Zero must lie strictly inside the range; otherwise the anchor is the middle of the track.
  if (!(range.min < 0.0 && 0.0 < range.max)) return 0.5f;
  if (range.span == 0.0) return 0.0f;
  return static_cast<float>(std::clamp((0.0 - range.min) / range.span, 0.0, 1.0));
}

bool set_if_changed(float& place, bool changed, float next) noexcept {
  if (!changed || !std::isfinite(next)) return false;
  // Compares bits, not values: 0.0 and -0.0 count as different, and a held NaN can be replaced by
  // a finite number.
  if (std::bit_cast<std::uint32_t>(place) == std::bit_cast<std::uint32_t>(next)) return false;
  place = next;
  return true;
}

float value_slider_width(std::optional<float> requested, float available) noexcept {
  const float a = std::isfinite(available) ? available : 0.0f;
  const float want = requested && std::isfinite(*requested) ? *requested : a;
  // The minimum is applied last and so wins even when less room is available. A request wider than
  // the room is cut to it, and a missing or non-finite request takes the whole of it.
  return std::max(std::min(want, a), kValueSliderMinWidth);
}

ui_core::Response show_value_slider(ui_core::Region& region, const ValueSlider& s) {
  ui_core::Context& ctx = region.context();
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  const std::optional<ValueRange> range = value_range_new(s.min, s.max);
  const float width = value_slider_width(s.width, region.available_rect().width());
  const bool interactive = range && region.enabled() && s.value != nullptr;
  ui_core::Response r = region.allocate_response(
      {width, kValueSliderHeight}, s.id, interactive ? ui_core::Sense::clicks_and_drags() : ui_core::Sense::hover());
  const ui_core::Rect rect = r.rect;
  const float x0 = rect.min.x + kTrackInset;
  // The floor keeps `length` above zero, which matters because the pointer code divides by it.
  const float length = std::max(rect.max.x - kTrackInset - x0, kSliderMinTrack);
  const float held = s.value != nullptr ? *s.value : 0.0f;

  if (interactive) {
    if (r.clicked || r.drag_started) ctx.request_focus(r.id);
    std::optional<float> next = slider_drag_value(ctx, r, *range, s, held, x0, length, region.layer());
    if (ctx.has_focus(r.id)) {
      r.has_focus = true;
      ctx.set_focus_lock_filter(r.id, ui_core::FocusLockFilter{.horizontal_arrows = true, .vertical_arrows = true});
      // When a pointer gesture and a key arrive in one frame, the key steps from the pointer's
      // value rather than from the old one.
      if (const std::optional<float> keyed = slider_key_value(ctx, *range, next.value_or(held))) next = keyed;
    }
    if (next && set_if_changed(*s.value, true, *next)) r.mark_changed();
  } else {
    // A slider that stops being interactive gives up focus, so it neither keeps the keys nor shows
    // the ring.
    ctx.surrender_focus(r.id);
    r.has_focus = false;
  }

  // Read again after the write above, so the text and the thumb show this frame's value and not
  // the last one.
  const float current = s.value != nullptr ? *s.value : 0.0f;
  float shown = current;
  // Only the display is repaired; the caller's float stays as it is. An infinity shows as the
  // limit on its side, and NaN as zero clamped into the range.
  if (!std::isfinite(shown)) {
    if (range && !std::isnan(shown)) shown = shown > 0.0f ? range->max_f : range->min_f;
    else shown = range ? std::clamp(0.0f, range->min_f, range->max_f) : 0.0f;
  }
  // `text` may point into this buffer, so the buffer has to live until painting is done.
  std::array<char, 64> buffer{};
  const std::string_view text =
      s.text != nullptr ? s.text(buffer, shown) : kit_value_text(buffer, shown, s.decimals, s.unit, s.bipolar);
  ctx.describe(r.id, ui_core::Role::slider, s.label, text);

  if (!rect.intersect(region.clip_rect()).empty()) {
    // drag_started is included so the dragged look begins in the drag's first frame.
    const SliderLooks looks{r.hovered, r.dragged || r.drag_started, ctx.has_focus(r.id)};
    paint_slider(ctx, region.painter(), rect, theme, s, range, shown, text, x0, length, looks);
  }
  return r;
}

}  // namespace tessarynth
