/*
 * Turns drags, double clicks and keys into a value within a range and paints it as a dial with
 * ticks, an arc, a pointer and its text. In a frame, knob_ui takes space and an id, works out the
 * new value through a KnobScale, writes it through the caller's pointer, describes it and only
 * then paints, so the picture shows the value just set. A range that knob_scale refuses leaves the
 * knob visible but unchangeable. Ticks, track, arc and pointer share knob_angle, which keeps them
 * aligned. Arc directions are kept in the painter's context from frame to frame.
 */
#include "velt-studio-kit/knob.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <utility>

#include "pcm-core/numeric.hpp"
#include "ui-core/area.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"

namespace velt_studio_kit {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
const ui_core::Color kWhite = ui_core::Color::opaque(255, 255, 255);

// Angles are in radians; y grows down the screen, so a growing angle turns clockwise.
ui_core::Vec2 on_circle(ui_core::Vec2 c, float radius, float angle) {
  return {c.x + radius * std::cos(angle), c.y + radius * std::sin(angle)};
}
// on_circle with the angle's cosine and sine already known: the same point.
ui_core::Vec2 along(ui_core::Vec2 c, float radius, ui_core::Vec2 direction) {
  return {c.x + radius * direction.x, c.y + radius * direction.y};
}

// Knobs in one region need different sources, since equal ones give the same id. A knob identified
// by its place becomes another widget when the layout moves it.
ui_core::Id knob_id(const ui_core::Region& region, const Knob& k, ui_core::Rect rect) {
  static const ui_core::IdText kKind("velt-knob");
  if (k.id_source) return region.id().child(kKind, static_cast<std::int64_t>(*k.id_source));
  // Without a source the knob's place in its region is its identity, as for the kit's buttons.
  const auto at = [](float v) { return static_cast<std::int64_t>(ui_core::clamp_coordinate(v) * 16.0f); };
  const ui_core::Vec2 offset = rect.min - region.max_rect().min;
  // The offset counts in sixteenths of a point, and the factor keeps x and y apart in 64-bit
  // arithmetic: an offset of (10, 20) gives 160 * 100000007 + 320 = 16000001440.
  return region.id().child(kKind, at(offset.x) * 100000007 + at(offset.y));
}

struct KnobLooks {
  bool hovered = false;
  bool dragged = false;
  bool focused = false;
  bool enabled = true;
};

// Paints back to front, so the order of the blocks matters. `t` is the value's fraction of the
// range and `z` that of zero, both 0..1. `label_shortened` is written only when there is a label,
// so the caller must set it to false first.
void paint_knob(ui_core::Context& ctx, ui_core::Painter p, ui_core::Rect rect,
                const velt_kit::Theme& theme, const Knob& k, float label_h, float t, float z,
                const KnobLooks& looks, const std::string& value_text, bool& label_shortened) {
  const bool dark = theme.dark;
  const float d = k.diameter;
  const float cx = rect.center().x;
  const float label_w = std::max((k.label_width ? *k.label_width : rect.width()) - 2.0f, 0.0f);

  if (!k.label.empty()) {
    const ui_core::FontId font{11.0f, ui_core::FontFamily::proportional};
    std::shared_ptr<const ui_core::LaidOutText> laid;
    if (k.wrap_label) {
      // Two lines at most, which is what the 28 points of label height in knob_ui leave room for.
      const ui_core::TextSystem::Elided e = ctx.text_system().layout_elided(k.label, font, label_w, 2);
      laid = e.text;
      label_shortened = e.elided;
    } else {
      const velt_kit::ElidedText e = velt_kit::layout_elided(ctx, k.label, font, label_w);
      laid = e.text;
      label_shortened = e.elided;
    }
    const ui_core::Vec2 at{cx - laid->size.x / 2.0f,
                           rect.min.y + label_h / 2.0f - 1.0f - laid->size.y / 2.0f};
    // Limits the label sideways only: top and bottom are the painter's existing clip, so tall
    // glyphs are not cut by the label's own height.
    const ui_core::Rect band{{cx - label_w / 2.0f, p.clip_rect().min.y},
                             {cx + label_w / 2.0f, p.clip_rect().max.y}};
    p.with_clip(band).text(at, laid, looks.enabled ? theme.text_muted : theme.text);
  }

  const ui_core::Vec2 c{cx, rect.min.y + label_h + d / 2.0f + 2.0f};
  // The track's radius, then the body's inside it. A diameter of 48 gives 22 and 16.6; the
  // smallest, 30, gives 13 and would give 7.6, so the body stays at 9.
  const float big_r = d / 2.0f - 2.0f;
  const float r = std::max(big_r - 5.4f, 9.0f);

  // The value arc.
  float arc_from = 0.0f, arc_to = 0.0f;
  bool arc = false;
  // A signed arc runs between zero and the value, whichever comes first, so the ends are sorted.
  // For -12..12 at 6, z is 0.5 and t 0.75, and the arc goes from -pi/2 (straight up) to -pi/8. At
  // zero the ends meet and no arc is drawn.
  if (k.is_signed) {
    const float at = knob_angle(t), az = knob_angle(z);
    arc_from = std::min(at, az);
    arc_to = std::max(at, az);
    arc = arc_to - arc_from > 0.02f;
  } else {
    arc_from = knob_angle(0.0f);
    arc_to = knob_angle(t);
    arc = t > 0.003f;
  }

  // Ticks.
  const ui_core::Color lit = velt_kit::lerp_color(theme.accent_strong, theme.accent, 0.35f);
  const ui_core::Color unlit_major = velt_kit::linear_scaled(theme.text_muted, 0.65f);
  const ui_core::Color unlit_minor = velt_kit::linear_scaled(theme.text_muted, 0.38f);
  // The ticks stand at fixed angles: their directions are worked out once.
  struct Tick {
    // The angle is kept beside the direction because the lit test compares angles while the
    // drawing needs points.
    float angle;
    ui_core::Vec2 direction;
  };
  // Filled on first use and shared by every knob, so nothing that depends on size, value or theme
  // may go into it.
  static const std::array<Tick, 11> ticks = [] {
    std::array<Tick, 11> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
      const float a = knob_angle(static_cast<float>(i) / 10.0f);
      table[i] = {a, {std::cos(a), std::sin(a)}};
    }
    return table;
  }();
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const float a = ticks[i].angle;
    const bool major = i == 0 || i == 5 || i == 10;
    // The slack of 0.02 radians keeps a tick lit when the arc ends right on it despite rounding:
    // an unsigned knob at t = 0.5 lights ticks 0 to 5.
    const bool on = arc && a >= arc_from - 0.02f && a <= arc_to + 0.02f;
    const float r0 = big_r + (major ? 2.2f : 2.6f), r1 = big_r + (major ? 5.0f : 4.1f);
    p.line(along(c, r0, ticks[i].direction), along(c, r1, ticks[i].direction),
           ui_core::Stroke{major ? 1.3f : 1.0f, on ? lit : (major ? unlit_major : unlit_minor)});
  }

  // Track, then the value arc over it.
  paint_arc(p,
            ui_core::Stroke{
                2.2f, velt_kit::lerp_color(theme.background, theme.border, dark ? 0.58f : 0.72f)},
            c, big_r, knob_angle(0.0f), knob_angle(1.0f));
  const bool lively = looks.hovered || looks.dragged;
  const ui_core::Color value_color =
      lively ? velt_kit::lerp_color(theme.accent, kWhite, dark ? 0.16f : 0.08f) : theme.accent;
  if (arc) {
    // The order is the paint order: the wide faint stroke has to come first or it would cover the
    // value's stroke. Both go in one call to share their points.
    const std::array<ui_core::Stroke, 2> glow_then_value{
        ui_core::Stroke{4.8f, velt_kit::color_at_alpha(value_color, dark ? 44 : 24)},
        ui_core::Stroke{2.6f, value_color}};
    paint_arc_strokes(p, glow_then_value, c, big_r, arc_from, arc_to);
  }

  // Body.
  ui_core::Color body;
  if (dark) {
    velt_kit::paint_circle_filled(p, c, r + 1.4f, ui_core::Color::from_straight(0, 0, 0, 95));
    velt_kit::paint_circle_filled(p, {c.x, c.y + 1.5f}, r,
                                  ui_core::Color::from_straight(0, 0, 0, 85));
    body = velt_kit::lerp_color(theme.surface_raised, theme.control, 0.45f);
  } else {
    velt_kit::paint_circle_filled(p, c, r + 1.4f,
                                  velt_kit::lerp_color(theme.surface, theme.border, 0.5f));
    velt_kit::paint_circle_filled(p, {c.x, c.y + 1.5f}, r,
                                  ui_core::Color::from_straight(0, 0, 0, 24));
    body = theme.surface_raised;
  }
  if (lively) body = velt_kit::lerp_color(body, theme.accent_tint, 0.35f);
  const ui_core::Rect disc{{c.x - r, c.y - r}, {c.x + r, c.y + r}};
  // The corner radii are bytes, so the radius is rounded and capped before the cast; 16.6 becomes
  // 17.
  const ui_core::Radii radii =
      ui_core::Radii::same(static_cast<std::uint8_t>(std::min(std::round(r), 255.0f)));
  // Both ends of the gradient are the same colour, so this is a flat fill, and corners of about r
  // on a square of side 2r make it round.
  velt_kit::paint_vertical_gradient(p, disc, radii, body, body);
  velt_kit::paint_top_highlight(p, disc, radii, velt_kit::premultiply(255, 255, 255, dark ? 22 : 110));
  velt_kit::paint_circle_stroke(
      p, c, r,
      ui_core::Stroke{1.0f, looks.dragged
                                ? theme.accent
                                : velt_kit::lerp_color(body, theme.border, dark ? 0.65f : 0.55f)});
  // Small bodies have no inner ring: a diameter of 40 gives r = 12.6 and none, 42 gives 13.6 and
  // one.
  if (r >= 13.0f)
    velt_kit::paint_circle_stroke(
        p, c, 0.66f * r,
        ui_core::Stroke{0.85f, velt_kit::lerp_color(body, theme.background, dark ? 0.35f : 0.1f)});

  // Pointer.
  const float pa = knob_angle(t);
  const ui_core::Vec2 tip = on_circle(c, r - 2.0f, pa);
  p.line(on_circle(c, 0.3f * r, pa), tip,
         ui_core::Stroke{2.0f, lively ? theme.accent_strong : theme.text});
  velt_kit::paint_circle_filled(p, tip, 1.35f,
                                looks.dragged ? theme.accent : looks.hovered ? theme.accent_strong : theme.text);

  // Value text, kept inside the knob (or the label's band when wider).
  const auto text =
      ctx.layout_text(value_text, ui_core::FontId{10.5f, ui_core::FontFamily::monospace});
  const float half = std::max(rect.width(), k.label_width.value_or(0.0f)) / 2.0f;
  const ui_core::Rect text_clip{{cx - half, rect.min.y}, {cx + half, rect.max.y}};
  // The track's lowest point is 21 above the bottom of the rect, so the text's centre, 7 above it,
  // sits 14 below the track.
  p.with_clip(text_clip).text({cx - text->size.x / 2.0f, rect.max.y - 7.0f - text->size.y / 2.0f}, text,
                              looks.dragged ? theme.accent_strong : theme.text);

  if (looks.focused)
    p.rect_stroke({{rect.min.x - 1.0f, rect.min.y - 1.0f}, {rect.max.x + 1.0f, rect.max.y + 1.0f}},
                  ui_core::Radii::same(6), ui_core::Stroke{1.5f, theme.accent},
                  ui_core::StrokeKind::inside);
}

}  // namespace

// Keeps the address of `value`, which must stay alive until the knob has been shown. The range is
// not checked here; knob_scale judges it when the knob is shown.
Knob knob_new(float& value, std::string_view label, float min, float max) {
  Knob k;
  k.value = &value;
  k.label = label;
  k.min = min;
  k.max = max;
  return k;
}

// The default may lie outside the range here; the double click that uses it clamps it.
Knob knob_default_value(Knob k, float value) {
  if (std::isfinite(value)) k.default_value = value;
  return k;
}
Knob knob_decimals(Knob k, std::uint32_t decimals) {
  k.decimals = std::min(decimals, kKnobMaxDecimals);
  return k;
}
// The finite check comes first because std::clamp would let a NaN through into the layout.
Knob knob_diameter(Knob k, float diameter) {
  if (std::isfinite(diameter)) k.diameter = std::clamp(diameter, 30.0f, 96.0f);
  return k;
}
Knob knob_unit(Knob k, std::string_view unit) {
  k.unit = unit;
  return k;
}
// Affects both the arc, which then starts at zero, and the formatting of the value text.
Knob knob_signed(Knob k, bool is_signed) {
  k.is_signed = is_signed;
  return k;
}
Knob knob_id_source(Knob k, std::uint64_t source) {
  k.id_source = source;
  return k;
}
Knob knob_label_width(Knob k, float width) {
  if (std::isfinite(width)) k.label_width = std::max(width, 0.0f);
  return k;
}
Knob knob_wrap_label(Knob k, bool wrap) {
  k.wrap_label = wrap;
  return k;
}
Knob knob_formatter(Knob k, std::function<std::string(double)> formatter) {
  k.formatter = std::move(formatter);
  return k;
}

// Refuses non-finite or reversed bounds; equal bounds pass with a span of 0, which the functions
// below test for. Doubles keep the span finite even between the float extremes, where a float
// difference would overflow. The float bounds are kept too, to be handed back exactly.
std::optional<KnobScale> knob_scale(float min, float max) {
  if (!std::isfinite(min) || !std::isfinite(max) || !(min <= max)) return std::nullopt;
  const double lo = min, hi = max;
  const double span = hi - lo;
  if (!std::isfinite(span)) return std::nullopt;
  return KnobScale{lo, hi, span, min, max};
}

double knob_clamp(const KnobScale& s, float x) {
  // A NaN becomes the value in range nearest to zero: 0 for -5..5, 2 for 2..10.
  if (std::isnan(x)) return std::clamp(0.0, s.min, s.max);
  if (x == std::numeric_limits<float>::infinity()) return s.max;
  if (x == -std::numeric_limits<float>::infinity()) return s.min;
  return std::clamp(static_cast<double>(x), s.min, s.max);
}

float knob_fraction(const KnobScale& s, float x) {
  if (s.span == 0.0) return 0.0f;
  return static_cast<float>(std::clamp((knob_clamp(s, x) - s.min) / s.span, 0.0, 1.0));
}

// `delta` is a fraction of the range: on 0..100, 50 with 0.1 becomes 60. The start is clamped
// first, so a value outside the range moves from the nearest bound. At a bound the flag may be
// true with the value unchanged; knob_ui compares the bits before writing.
KnobStep knob_apply_drag(const KnobScale& s, float x, double delta) {
  if (delta == 0.0 || !std::isfinite(delta) || s.span == 0.0) return {false, x};
  const double n = knob_clamp(s, x) + delta * s.span;
  if (n <= s.min) return {true, s.min_f};
  if (n >= s.max) return {true, s.max_f};
  // Strictly inside the range, so the f32 rounding cannot overflow; it may land on a bound.
  return {true, std::clamp(static_cast<float>(n), s.min_f, s.max_f)};
}

// Handles at most one key press per call. The table's order decides, not the order of the events:
// with Up and Down in the same frame, Up wins. Home and End return -10 and 10, far beyond a real
// step, and knob_ui reads them as the bounds.
std::optional<double> knob_key_delta(ui_core::Context& ctx) {
  struct StepKey {
    ui_core::Key key;
    double step;  // 0: the base step with this sign
    double sign;
  };
  static constexpr std::array<StepKey, 8> kKeys{{{ui_core::Key::ArrowUp, 0.0, 1.0},
                                                 {ui_core::Key::ArrowRight, 0.0, 1.0},
                                                 {ui_core::Key::ArrowDown, 0.0, -1.0},
                                                 {ui_core::Key::ArrowLeft, 0.0, -1.0},
                                                 {ui_core::Key::PageUp, 0.05, 1.0},
                                                 {ui_core::Key::PageDown, 0.05, -1.0},
                                                 {ui_core::Key::Home, 10.0, -1.0},
                                                 {ui_core::Key::End, 10.0, 1.0}}};
  // A copy, so consuming a key cannot invalidate `k`, which is still read afterwards.
  const std::vector<ui_core::Event> events = ctx.events();
  for (const StepKey& sk : kKeys) {
    for (const ui_core::Event& e : events) {
      const auto* k = std::get_if<ui_core::KeyEvent>(&e);
      if (!k || !k->pressed || k->key != sk.key) continue;
      // Gives up on the whole search, leaving the event unconsumed for others.
      if (k->modifiers.alt || k->modifiers.ctrl) return std::nullopt;
      ctx.consume_key(sk.key, ui_core::Modifiers{.shift = k->modifiers.shift});
      const double base = k->modifiers.shift ? 0.002 : 0.01;
      return sk.sign * (sk.step == 0.0 ? base : sk.step);
    }
  }
  return std::nullopt;
}

// Fraction 0 is at the lower left (-5 pi/4), 0.5 straight up (-pi/2) and 1 at the lower right
// (pi/4): a sweep of 270 degrees with the gap at the bottom.
float knob_angle(float f) { return f * (kPi / 4.0f) + (1.0f - f) * (-5.0f * kPi / 4.0f); }

std::uint32_t arc_segments(float radius, float start, float end) {
  // Segments grow with the arc's length. A full sweep of 4.71 radians needs 34 at radius 13; at
  // radius 22 it would need 58 and gets 42. The cap must stay one below the size of the point
  // arrays in paint_arc_strokes.
  const double want = std::ceil(0.55 * static_cast<double>(radius) * std::fabs(static_cast<double>(end) - start));
  return std::clamp(pcm_core::saturate_cast<std::uint32_t>(want), 6u, 42u);
}

ui_core::Vec2 arc_point(std::uint32_t i, std::uint32_t n, float start, float end,
                        ui_core::Vec2 centre, float radius) {
  // i = 0 gives the start and i = n the end; an n of 0 is taken as 1 to avoid dividing by zero.
  const float f = static_cast<float>(i) / static_cast<float>(std::max(n, 1u));
  return on_circle(centre, radius, f * end + (1.0f - f) * start);
}

void paint_arc(ui_core::Painter p, ui_core::Stroke stroke, ui_core::Vec2 centre, float radius,
               float start, float end) {
  paint_arc_strokes(p, std::span<const ui_core::Stroke>(&stroke, 1), centre, radius, start, end);
}

void paint_arc_strokes(ui_core::Painter p, std::span<const ui_core::Stroke> strokes,
                       ui_core::Vec2 centre, float radius, float start, float end) {
  // Written as a negation so that a NaN angle returns here as well.
  if (!(std::fabs(end - start) >= 0.01f)) return;
  const auto visible = [](const ui_core::Stroke& s) { return s.width > 0.0f && s.color.a != 0; };
  if (std::none_of(strokes.begin(), strokes.end(), visible)) return;
  // The points are worked out once for every stroke: the trigonometry is most of an arc's cost,
  // and an arc's directions depend only on its ends and segment count, which a knob keeps
  // from frame to frame (a track always spans the same angles): the last ones are kept in the
  // context, looked up by their exact inputs.
  const std::uint32_t n = arc_segments(radius, start, end);
  // A fresh entry has 0 segments and arc_segments gives at least 6, so an unused entry can never
  // pass for a match.
  struct Directions {
    std::uint32_t from = 0, to = 0, segments = 0;
    std::array<ui_core::Vec2, 43> unit{};
  };
  struct KeptArcs {
    std::array<Directions, 32> arcs{};
  };
  std::array<Directions, 32>& kept = p.context().scratch<KeptArcs>().arcs;
  const auto from_bits = std::bit_cast<std::uint32_t>(start), to_bits = std::bit_cast<std::uint32_t>(end);
  // The top five bits of the mixed inputs pick one of 32 entries. Two arcs landing on the same
  // entry only overwrite each other, because the next line compares the exact inputs.
  Directions& d = kept[((from_bits * 0x9E3779B1u) ^ (to_bits * 0x85EBCA77u) ^ n) >> 27];
  if (d.segments != n || d.from != from_bits || d.to != to_bits) {
    d.from = from_bits;
    d.to = to_bits;
    d.segments = n;
    for (std::uint32_t i = 0; i <= n; ++i) {
      // arc_point's angle, so the points are the ones it gives.
      const float f = static_cast<float>(i) / static_cast<float>(std::max(n, 1u));
      const float a = f * end + (1.0f - f) * start;
      d.unit[i] = {std::cos(a), std::sin(a)};
    }
  }
  std::array<ui_core::Vec2, 43> points{};
  // The kept directions have length 1, so knobs of different radius can share an entry when their
  // segment counts agree; centre and radius come in here.
  for (std::uint32_t i = 0; i <= n; ++i) points[i] = along(centre, radius, d.unit[i]);
  for (const ui_core::Stroke& stroke : strokes)
    if (visible(stroke))
      p.path(std::span<const ui_core::Vec2>(points.data(), n + 1), false,
             ui_core::Color::transparent(), stroke);
}

ui_core::Response knob_ui(ui_core::Region& region, const Knob& k) {
  ui_core::Context& ctx = region.context();
  const std::optional<KnobScale> scale = knob_scale(k.min, k.max);
  const float label_h = k.label.empty() ? 0.0f : (k.wrap_label ? 28.0f : 15.0f);
  const float d = k.diameter;
  // A diameter of 48 with a one-line label takes 70 x 84; small knobs still get a width of 64.
  const ui_core::Rect rect = region.allocate({std::max(d + 22.0f, 64.0f), d + label_h + 21.0f});
  const ui_core::Id id = knob_id(region, k, rect);
  const bool interactive = scale && region.enabled();

  ui_core::Response r;
  bool hovered = false;
  if (scale) {
    r = region.interact(rect, id, ui_core::Sense::clicks_and_drags());
    hovered = r.hovered;
  } else {
    // Shown, never changed: the record says disabled, but the pointer still hovers it.
    const ui_core::Rect visible = rect.intersect(region.clip_rect());
    r = ctx.interact(visible.empty() ? ui_core::Rect{} : visible, id, ui_core::Sense::hover(),
                     false, region.layer());
    // The interaction was given only the visible part, so the full rect is put back for the
    // caller.
    r.rect = rect;
    const std::optional<ui_core::Vec2> at = ctx.pointer_latest_position();
    hovered = region.enabled() && at && visible.contains(*at);
    // A knob whose range stops being valid while it has the focus must not hold on to the keys.
    ctx.surrender_focus(id);
  }

  // Without a value pointer the knob shows 0 and never changes.
  float stored = k.value ? *k.value : 0.0f;
  if (interactive && k.value) {
    bool changed = false;
    float next = stored;
    // Read every frame, so the modifiers of the press are known while the drag moves.
    const bool fine = ctx.held_modifiers().shift;
    // The press already focused it for its keys (a pointer's focus, drawn without a ring);
    // a request would make it the keyboard's and leave the ring after the pointer has gone.
    if (((r.clicked && !r.keyboard_clicked) || (r.drag_started && ctx.pointer_button_down(ui_core::PointerButton::Primary))) &&
        !ctx.has_focus(id))
      ctx.request_focus(id);
    // A double click takes precedence over a drag in the same frame, and without a default it does
    // nothing.
    if (r.double_clicked) {
      if (k.default_value) {
        next = pcm_core::ordered_clamp(*k.default_value, scale->min_f, scale->max_f);
        changed = true;
      }
    } else if (r.dragged || r.drag_stopped) {
      // The release's frame may still bring motion; the value ends where the button rose.
      if (r.dragged) ctx.set_cursor_icon(ui_core::CursorIcon::resize_vertical);
      // 150 points of vertical travel cover the whole range, 1500 with Shift. Upward motion has a
      // negative y, hence the minus, and sideways motion counts 0.35: 15 up and 10 right give (3.5
      // + 15) / 150 = 0.123 of the range.
      const double s = fine ? 1.0 / 1500.0 : 1.0 / 150.0;
      const double delta = s * (0.35 * static_cast<double>(r.drag_delta.x) - static_cast<double>(r.drag_delta.y));
      const KnobStep step = knob_apply_drag(*scale, next, delta);
      if (step.changed) {
        next = step.value;
        changed = true;
      }
    }
    if (ctx.has_focus(id)) {
      // The focus may have been requested above, after the response was made, so the flag is set
      // again.
      r.has_focus = true;
      // Claims the arrow keys for the value, so they do not move the focus to another widget.
      ctx.set_focus_lock_filter(
          id, ui_core::FocusLockFilter{.horizontal_arrows = true, .vertical_arrows = true});
      if (const std::optional<double> step = knob_key_delta(ctx)) {
        // A key in the same frame as a drag or reset continues from that result instead of
        // discarding it.
        const float base = changed ? next : stored;
        KnobStep applied;
        // Home and End take the bounds directly, so they also work on a range of span 0, where
        // knob_apply_drag changes nothing.
        if (*step <= -5.0) applied = {true, scale->min_f};
        else if (*step >= 5.0) applied = {true, scale->max_f};
        else applied = knob_apply_drag(*scale, base, *step);
        if (applied.changed) {
          next = applied.value;
          changed = true;
        }
      }
    }
    // +0 and -0 are different values to the caller.
    if (changed && std::isfinite(next) && std::bit_cast<std::uint32_t>(next) != std::bit_cast<std::uint32_t>(stored)) {
      *k.value = next;
      // The text and the painting below read `stored`, so they show the new value in this frame.
      stored = next;
      r.mark_changed();
    }
  }

  // Capped again because the field can be set without knob_decimals.
  const std::uint16_t decimals = static_cast<std::uint16_t>(std::min(k.decimals, kKnobMaxDecimals));
  const std::string_view unit = k.unit.value_or(std::string_view{});
  const std::string value_text = velt_kit::format_value(static_cast<double>(stored), decimals, unit, k.is_signed, k.formatter);
  {
    // A non-finite value is described by a number in the range (infinity by the maximum), while
    // the painted text still formats the value as it is.
    const double spoken = std::isfinite(stored) ? static_cast<double>(stored) : scale ? knob_clamp(*scale, stored) : 0.0;
    const std::string spoken_text =
        std::isfinite(stored) ? value_text : velt_kit::format_value(spoken, decimals, unit, k.is_signed, k.formatter);
    ctx.describe(id, ui_core::Role::slider, k.label.empty() ? std::string_view(value_text) : k.label, spoken_text);
  }

  bool shortened = false;
  if (velt_kit::widget_visible(region, rect)) {
    const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
    // Without a valid range both stay at 0.5, so the pointer stands straight up. A signed range
    // that does not have zero strictly inside also keeps its arc's origin in the middle; -20..60
    // puts it at 0.25.
    float t = 0.5f, z = 0.5f;
    if (scale) {
      t = knob_fraction(*scale, stored);
      if (scale->min < 0.0 && 0.0 < scale->max)
        z = scale->span == 0.0 ? 0.0f : static_cast<float>(std::clamp((0.0 - scale->min) / scale->span, 0.0, 1.0));
    }
    const KnobLooks looks{hovered, r.dragged, r.has_focus && ctx.focus_visible(), region.enabled()};
    paint_knob(ctx, region.painter(), rect, theme, k, label_h, t, z, looks, value_text, shortened);
  }
  if (shortened) {
    // Works on a copy, so the corrected hover state reaches the tooltip but not the response
    // returned to the caller.
    ui_core::Response hover = r;
    hover.hovered = hovered;
    ui_core::hover_text(ctx, hover, k.label);
  }
  return r;
}

}  // namespace velt_studio_kit
