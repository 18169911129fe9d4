/*
 * Turns level and peak readings into a horizontal meter with an optional label, a coloured fill
 * and a clip box. Readings in dB become fractions of a 60 dB range in a LevelMeter, small setters
 * adjust its size, and show_level_meter paints it without keeping anything between frames. The
 * peak is painted faintly and the level solidly over it; because the level is capped at the peak,
 * the solid bar cannot run past the faint one. show_deck_meters builds a ready-made input and
 * output pair from the same steps.
 */
#include "tessarynth/editor/views/panels/level_meter.hpp"

#include <algorithm>
#include <cmath>

#include "ui-core/painter.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/paint_text.hpp"

namespace tessarynth {
namespace {

constexpr float kMeterLabelSize = 10.5f;
constexpr float kMinHeight = 14.0f;
// The label keeps 8 from the bar. The bar: its track radius 3, stopping 7 short of the end for
// the clip box (5 wide, 2 between), at least 8 long; the fill inset 1.5 inside the outline,
// cut every 7 (not within 2 of the end); the clip box's glow grown 1.5.
constexpr float kLabelGap = 8.0f;
constexpr float kClipRoom = 7.0f, kMeterMinTrack = 8.0f, kClipWidth = 5.0f;
constexpr std::uint8_t kMeterTrackRadius = 3, kClipRadius = 2, kClipGlowRadius = 3, kMeterFillRadius = 1;
constexpr float kFillInset = 1.5f, kSegment = 7.0f, kSegmentEndRoom = 2.0f, kClipGlow = 1.5f;
// A meter is at least 40 long and 6..28 thick; the deck's are 40 × 5.
constexpr float kMinLength = 40.0f, kMinThickness = 6.0f, kMaxThickness = 28.0f;
constexpr float kDeckLength = 40.0f, kDeckThickness = 5.0f;

// start and end are fractions of the whole bar. The colour is a pointer to a Theme member, so the
// table can be constant while the actual colour comes from the theme in use at paint time.
struct Zone {
  float start, end;
  ui_core::Color velt_kit::Theme::*colour;
};
// On the 60 dB scale 0.72 is -16.8 dB and 0.9 is -6 dB. Each zone starts where the one before
// ends, so the fill has no gaps.
constexpr Zone kZones[] = {
    {0.0f, 0.72f, &velt_kit::Theme::success},
    {0.72f, 0.9f, &velt_kit::Theme::warning},
    {0.9f, 1.0f, &velt_kit::Theme::danger},
};

void paint_meter_fill(ui_core::Painter& p, const velt_kit::Theme& theme, ui_core::Rect inner, float v, float alpha) {
  const float w = inner.width();
  // Written as a negated test so that a NaN is rejected too; values up to 0.002 paint nothing.
  if (!(v > 0.002f) || w <= 1.0f) return;
  for (const Zone& z : kZones) {
    if (v <= z.start) continue;
    // With v = 0.8 and a bar 100 wide, the first zone fills 0..72, the second 72..80, and the
    // third is skipped.
    const ui_core::Rect r{{inner.min.x + z.start * w, inner.min.y}, {inner.min.x + std::min(z.end, v) * w, inner.max.y}};
    p.rect_filled(r, ui_core::Radii::same(kMeterFillRadius), (theme.*z.colour).multiplied(alpha));
  }
}

ui_core::Rect meter_grown(ui_core::Rect r, float d) { return {{r.min.x - d, r.min.y - d}, {r.max.x + d, r.max.y + d}}; }

}  // namespace

float meter_fraction_from_db(float db) noexcept {
  // Negative infinity, the usual dB value of silence, is not finite and so reads as an empty bar,
  // as do NaN and positive infinity.
  if (!std::isfinite(db) || db <= -60.0f) return 0.0f;
  // -18 dB gives 42 / 60 = 0.7; 0 dB and above fill the bar.
  return std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f);
}

LevelMeter level_meter_from_fractions(float level, float peak) noexcept {
  LevelMeter m;
  // The peak is settled first because it caps the level: level 0.8 with peak 0.5 is stored as 0.5.
  m.peak = std::isfinite(peak) ? std::clamp(peak, 0.0f, 1.0f) : 0.0f;
  m.level = std::isfinite(level) ? std::min(std::max(level, 0.0f), m.peak) : 0.0f;
  m.clip = std::isfinite(peak) && peak >= 0.995f;
  return m;
}

LevelMeter level_meter_from_db(float level_db, float peak_db) noexcept {
  // A peak of -0.2 dB becomes 59.8 / 60 = 0.997, which passes the 0.995 rule, so the clip flag
  // from this call has to be replaced.
  LevelMeter m = level_meter_from_fractions(meter_fraction_from_db(level_db), meter_fraction_from_db(peak_db));
  // Set from the dB reading alone: the fraction rule would light the box near -0.3 dBFS.
  m.clip = std::isfinite(peak_db) && peak_db >= -0.05f;
  return m;
}

// Here and in the two setters below, a value that is not finite is ignored and the earlier one
// stays.
void level_meter_length(LevelMeter& meter, float length) noexcept {
  if (std::isfinite(length)) meter.length = std::max(length, kMinLength);
}
void level_meter_thickness(LevelMeter& meter, float thickness) noexcept {
  if (std::isfinite(thickness)) meter.thickness = std::clamp(thickness, kMinThickness, kMaxThickness);
}
void level_meter_label_width(LevelMeter& meter, float width) noexcept {
  if (std::isfinite(width)) meter.label_width = std::max(width, 0.0f);
}

ui_core::Color meter_track_color(const velt_kit::Theme& theme) noexcept {
  return velt_kit::lerp_color(theme.background, theme.text, 0.10f);
}

ui_core::Response show_level_meter(ui_core::Region& region, const LevelMeter& meter) {
  ui_core::Context& ctx = region.context();
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  velt_kit::TextLayout label;
  float column = 0.0f;
  if (meter.label) {
    label = velt_kit::layout_single_line(ctx, *meter.label, ui_core::FontId{.size = kMeterLabelSize});
    // The caller's label width is a minimum, which lets stacked meters line up their bars. With 42
    // asked, a label 30 wide gives 42 and one 40 wide gives 48.
    column = std::max(label->size.x + kLabelGap, meter.label_width);
  }
  const ui_core::Id id = region.id().child("level-meter", static_cast<std::int64_t>(region.cursor().x * 16.0f));
  // The row keeps a minimum height even for a thinner bar, leaving room for the label; both are
  // centred on it vertically.
  const ui_core::Response response =
      region.allocate_response({column + meter.length, std::max(meter.thickness, kMinHeight)}, id, ui_core::Sense::hover());
  ctx.describe(response.id, ui_core::Role::unknown, meter.label.value_or("Level meter"));
  const ui_core::Rect r = response.rect;
  if (r.intersect(region.clip_rect()).empty()) return response;

  ui_core::Painter p = region.painter();
  const float y = r.center().y;
  if (label) velt_kit::paint_laid_out_text(p, label, {r.min.x, y - label->size.y * 0.5f}, theme.text_muted);
  // The bar moves with every meter reading: its own draw command, apart from the label.
  p = p.own_command();
  const float x0 = r.min.x + column;
  const float x1 = x0 + meter.length;
  const float half = meter.thickness * 0.5f;
  const ui_core::Color track = meter_track_color(theme);
  const ui_core::Color outline = velt_kit::lerp_color(track, theme.text, 0.26f);
  // For length 40 without a label the track spans 0..33 and the clip box 35..40, leaving 2 between
  // them.
  const ui_core::Rect track_rect{{x0, y - half}, {std::max(x1 - kClipRoom, x0 + kMeterMinTrack), y + half}};
  p.rect_filled(track_rect, ui_core::Radii::same(kMeterTrackRadius), track);
  p.rect_stroke(track_rect, ui_core::Radii::same(kMeterTrackRadius), ui_core::Stroke{1.0f, outline},
                ui_core::StrokeKind::inside);
  const ui_core::Rect inner = meter_grown(track_rect, -kFillInset);
  paint_meter_fill(p, theme, inner, meter.peak, 0.34f);
  paint_meter_fill(p, theme, inner, meter.level, 1.0f);
  // The cuts use the track's colour and come after both fills, so they split the bar into
  // segments. In a bar of length 40 starting at 0 the inner area is 1.5..31.5 and the cuts fall at
  // 8.5, 15.5 and 22.5; 29.5 is left out for being too near the end.
  for (float x = inner.min.x + kSegment; x < inner.max.x - kSegmentEndRoom; x += kSegment)
    p.line({x, inner.min.y}, {x, inner.max.y}, ui_core::Stroke{1.0f, track});
  const ui_core::Rect box{{x1 - kClipWidth, y - half}, {x1, y + half}};
  if (meter.clip) {
    p.rect_filled(meter_grown(box, kClipGlow), ui_core::Radii::same(kClipGlowRadius), theme.danger.multiplied(0.32f));
    p.rect_filled(box, ui_core::Radii::same(kClipRadius), theme.danger);
  } else {
    p.rect_filled(box, ui_core::Radii::same(kClipRadius), track);
  }
  return response;
}

void show_deck_meters(ui_core::Region& region, const DeckReadings& readings) {
  // The input has one reading, used as both level and peak, so its solid fill covers the faint one
  // completely. Its clip box follows the dB threshold, while the output's is replaced by the flag
  // in the readings.
  LevelMeter in = level_meter_from_db(readings.input_db, readings.input_db);
  LevelMeter out = level_meter_from_db(readings.output_db, readings.output_peak_db);
  out.clip = readings.output_clip;
  in.label = "IN";
  out.label = "OUT";
  for (LevelMeter* m : {&in, &out}) {
    level_meter_length(*m, kDeckLength);
    level_meter_thickness(*m, kDeckThickness);
    show_level_meter(region, *m);
  }
}

}  // namespace tessarynth
