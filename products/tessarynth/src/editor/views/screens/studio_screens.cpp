/*
 * Draws the screen contents of five module kinds, numbered 16 to 20. The entry point at the end
 * picks one painter by kind; that painter reads its parameters by key or by position, maps them to
 * coordinates inside the screen's inner rectangle and emits lines, discs and text through the
 * shared ScreenPainter. Labels depend on the room available, on a catalog being present, or on
 * both, according to the painter. Formatted value texts persist between frames in the context's
 * memory, while geometry is worked out again on every call.
 */
#include "tessarynth/editor/views/screens/studio_screens.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/service/display_helpers.hpp"
#include "tessarynth/editor/plugin_catalog.hpp"
#include "tessarynth/editor/views/screens/value_text.hpp"
#include "tessarynth/editor/views/screens/dynamic_eq_plot.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/paint_text.hpp"

namespace tessarynth {
namespace {

namespace te = tessarynth_engine;

// keyed casts the same number to te::ModuleKind, so these values must stay in step with the module
// catalog's numbering.
constexpr std::uint8_t kDynamicEq = 16, kExpander = 17, kRoom = 18, kResonance = 19, kDetune = 20;
// Must match the 0.03 and 32 clamp limits in paint_room, otherwise bar positions no longer run
// from 0 to 1.
constexpr float kLnRoomSpan = 6.972293800119708f;  // ln(32 / 0.03)

// Margins larger than the rectangle give a negative width or height, so callers check the size
// before they draw.
ui_core::Rect studio_inset(ui_core::Rect r, float left, float top, float right, float bottom) {
  return {{r.min.x + left, r.min.y + top}, {r.max.x - right, r.max.y - bottom}};
}

// The value of `key` in the drawing's module, clamped; none when the module lacks it.
std::optional<float> keyed(const ScreenInputs& in, std::string_view key, float lo, float hi) {
  // The range check has to come before the cast and the descriptor lookup below.
  if (in.values == nullptr || in.kind >= te::kModuleCount) return std::nullopt;
  const auto index = te::find_parameter_spec(te::module_descriptor(static_cast<te::ModuleKind>(in.kind)), key);
  if (!index) return std::nullopt;
  return screen_value(in, *index, lo, hi);
}

// Names the point of the text box that the given position refers to.
enum class Anchor : std::uint8_t { LeftTop, RightTop, RightBottom, LeftCentre, RightCentre, CentreTop };

velt_kit::TextLayout layout(const ScreenPainter& sp, std::string_view text, float size) {
  return velt_kit::layout_single_line(*sp.ctx, text, ui_core::FontId{size, ui_core::FontFamily::proportional});
}

// Moves the position to the box's top-left corner using the measured size: a 30 by 10 text
// anchored RightCentre at (100, 50) starts at (70, 45).
void paint_text(ScreenPainter& sp, const velt_kit::TextLayout& t, ui_core::Vec2 at, Anchor anchor,
                ui_core::Color colour) {
  const ui_core::Vec2 s = t->size;
  ui_core::Vec2 top_left = at;
  switch (anchor) {
    case Anchor::LeftTop: break;
    case Anchor::RightTop: top_left.x -= s.x; break;
    case Anchor::RightBottom: top_left = {at.x - s.x, at.y - s.y}; break;
    case Anchor::LeftCentre: top_left.y -= s.y * 0.5f; break;
    case Anchor::RightCentre: top_left = {at.x - s.x, at.y - s.y * 0.5f}; break;
    case Anchor::CentreTop: top_left.x -= s.x * 0.5f; break;
  }
  velt_kit::paint_laid_out_text(sp.painter, t, top_left, colour);
}

// For text whose size the caller doesn't need; paint_room lays out first because it must measure
// its labels before placing the bars.
void paint_text(ScreenPainter& sp, std::string_view text, float size, ui_core::Vec2 at, Anchor anchor,
                ui_core::Color colour) {
  paint_text(sp, layout(sp, text, size), at, anchor, colour);
}

// A localized value text, kept in the context's memory while its number and language stay,
// so a steady frame formats nothing.
struct ValueText {
  // The float's bit pattern, so the comparison is exact and even a NaN matches itself.
  std::uint32_t bits = 0;
  std::uint8_t language = 0xff;
  std::uint8_t length = 0;
  // Not null-terminated; only the first `length` bytes count, so read it through view().
  std::array<char, 46> text{};
  // Points into this object, so the ValueText must outlive the view. Callers use it within the
  // same full expression, while the temporary still exists.
  std::string_view view() const { return {text.data(), length}; }
};

// The cached text is matched by value and language only. Decimals and suffix are not compared, so
// a slot must keep the same ones on every call, and each displayed value needs its own slot name
// to avoid reformatting.
ValueText value_text(const ScreenPainter& sp, const velt_kit::Catalog& catalog, std::string_view slot, float value,
                     int decimals, std::string_view suffix) {
  const ui_core::Id id = ui_core::Id::global("ty-studio-screen-text").child(slot);
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  return sp.ctx->memory().update<ValueText>(id, ValueText{}, [&](ValueText& kept) {
    // The length test marks an entry as filled; without it, a fresh entry's zero bits would
    // already equal those of the value 0.0.
    if (kept.bits == bits && kept.language == catalog.language && kept.length > 0) return kept;
    std::array<char, 40> english{};
    // Writes at most 32 characters; `end` marks where the output stopped.
    const auto end = fmt::format_to_n(english.data(), english.size() - 8, "{:.{}f}", value, decimals).out;
    std::string text(english.data(), end);
    text.append(suffix);
    // Runs after the suffix is attached, so localization sees the number and its unit together.
    text = localize_value_text(catalog, std::move(text));
    kept.bits = bits;
    kept.language = catalog.language;
    // Limits the copy to the 46-byte array, which also keeps the length within eight bits.
    kept.length = static_cast<std::uint8_t>(std::min(text.size(), kept.text.size()));
    std::memcpy(kept.text.data(), text.data(), kept.length);
    return kept;
  });
}

// A dashed polyline: dashes and gaps of `dash` along its length, as one batch of lines on
// the painter.
void dashed_line(ScreenPainter& sp, std::span<const ui_core::Vec2> points, float dash, float width,
                 ui_core::Color colour) {
  // Fixed stack storage: both loops stop at 256 dashes, and any remaining part of the line is not
  // drawn.
  std::array<ui_core::LineSegment, 256> segments;
  std::size_t n = 0;
  float along = 0.0f;  // position within the current dash-and-gap period
  const ui_core::Stroke stroke{width, colour};
  for (std::size_t i = 1; i < points.size() && n < segments.size(); ++i) {
    const ui_core::Vec2 a = points[i - 1], b = points[i];
    const float length = std::hypot(b.x - a.x, b.y - a.y);
    // Skips repeated points, which would divide by zero below; the negated comparison also catches
    // NaN.
    if (!(length > 1e-4f) || !std::isfinite(length)) continue;
    float t = 0.0f;
    while (t < length && n < segments.size()) {
      const bool on = along < dash;
      // Advances to the end of the current dash or gap, or to the end of this piece if that comes
      // first. With dash 4, `along` 3 and 10 left, it draws 1, then skips 4, then draws 4, then
      // skips 1.
      const float step = std::min(on ? dash - along : 2.0f * dash - along, length - t);
      if (!(t + step > t)) break;  // a remainder below the float step of t
      if (on) {
        const ui_core::Vec2 p{a.x + (b.x - a.x) * t / length, a.y + (b.y - a.y) * t / length};
        const ui_core::Vec2 q{a.x + (b.x - a.x) * (t + step) / length, a.y + (b.y - a.y) * (t + step) / length};
        segments[n++] = {p, q, stroke};
      }
      t += step;
      along += step;
      // `along` is reset only after a full period, not at each point, so the pattern continues
      // evenly across vertices.
      if (along >= 2.0f * dash) along = 0.0f;
    }
  }
  // With a canvas, each dash goes through screen_line; otherwise the painter takes the whole batch
  // in one call.
  if (sp.canvas != nullptr) {
    for (std::size_t i = 0; i < n; ++i) screen_line(sp, segments[i].a, segments[i].b, width, colour);
  } else if (n > 0) {
    sp.painter.lines(std::span<const ui_core::LineSegment>(segments.data(), n));
  }
}

// ---- Dynamic EQ (kind 16) ----

void paint_dynamic_eq(ScreenPainter& sp, const ScreenInputs& in) {
  const auto freq = keyed(in, "freq", 20.0f, 20000.0f);
  const auto q = keyed(in, "q", 0.1f, 100.0f);
  const auto gain = keyed(in, "gain", -96.0f, 96.0f);
  const auto range = keyed(in, "range", -96.0f, 96.0f);
  // All four values are needed, so one missing parameter leaves the screen empty.
  if (!freq || !q || !gain || !range) return;
  show_band_response(sp, fx_core::EqBand{*freq, *q, *gain, *range}, in.sample_rate, *freq);
}

// ---- Expander (kind 17) ----

void paint_expander(ScreenPainter& sp, const ScreenInputs& in) {
  ui_core::Rect plot = studio_inset(sp.inner, 3, 3, 3, 3);
  // Written as a negated comparison so that a NaN size is rejected too.
  if (!(plot.width() >= 6.0f) || !(plot.height() >= 6.0f)) return;
  // Tested before the label margins are removed: the smallest labelled plot, 120 by 42, still
  // leaves 106 by 28 for the curve.
  const bool labels = plot.width() >= 120.0f && plot.height() >= 42.0f;
  if (labels) plot = studio_inset(plot, 14, 2, 0, 12);

  // The curve helper reads threshold, ratio, knee, range and hysteresis by position.
  std::array<float, te::kMaxModuleParameters> v{};
  // The order must follow the parameter positions, since each limit pair is applied by index; the
  // entries of `v` after these five stay zero.
  const std::array<std::pair<float, float>, 5> bounds{{{-96, 0}, {1, 20}, {0, 24}, {0, 96}, {0, 24}}};
  for (std::size_t i = 0; i < bounds.size(); ++i) v[i] = screen_value(in, i, bounds[i].first, bounds[i].second);
  // Rounds the range up to a multiple of 12 dB, with 12 as the minimum: 40 gives 48, and 0 gives
  // 12, which keeps the divisions by span valid.
  const float span = 12.0f * std::max(std::ceil(v[3] / 12.0f), 1.0f);

  const ui_core::Color grid = velt_kit::linear_scaled(sp.secondary, 0.34f);
  for (float db : {0.0f, span * 0.5f, span}) {
    const float y = plot.min.y + db / span * plot.height();
    screen_line(sp, {plot.min.x, y}, {plot.max.x, y}, 1.0f, grid);
  }

  // 65 points make 64 equal steps of 1.5 dB from -96 to 0.
  std::array<ui_core::Vec2, 65> opening, closing;
  bool hysteresis = false;
  for (std::size_t i = 0; i < opening.size(); ++i) {
    const float t = static_cast<float>(i) / 64.0f;
    const auto [open_db, close_db] = te::expander_curve_points(te::ModuleValueSpan(v), t * 96.0f - 96.0f);
    const float x = plot.min.x + t * plot.width();
    // Zero lies at the top edge and span at the bottom, so a larger value plots lower.
    opening[i] = {x, plot.min.y + screen_clamp(open_db, 0.0f, span) / span * plot.height()};
    closing[i] = {x, plot.min.y + screen_clamp(close_db, 0.0f, span) / span * plot.height()};
    // Compares plotted heights after clamping, so the dashed curve appears only where the two
    // visibly differ.
    hysteresis = hysteresis || closing[i].y != opening[i].y;
  }
  screen_trace(sp, opening, sp.primary, sp.secondary, 1.7f, sp.lit ? 0.96f : 0.45f);
  if (hysteresis) {
    dashed_line(sp, closing, 4.0f, 1.35f, velt_kit::linear_scaled(sp.secondary, sp.lit ? 0.92f : 0.48f));
  }

  if (!labels) return;
  const ui_core::Color label = velt_kit::linear_scaled(sp.secondary, 0.8f);
  // Span never exceeds 96, because the range is clamped to 96, so the digits always fit.
  std::array<char, 8> digits{};
  const auto end = fmt::format_to_n(digits.data(), digits.size(), "{}", static_cast<int>(span)).out;
  paint_text(sp, "\u221296", 8.0f, {plot.min.x, plot.max.y + 2.0f}, Anchor::LeftTop, label);
  paint_text(sp, "0", 8.0f, {plot.max.x, plot.max.y + 2.0f}, Anchor::RightTop, label);
  paint_text(sp, "0", 8.0f, {plot.min.x - 3.0f, plot.min.y}, Anchor::RightTop, label);
  paint_text(sp, std::string_view(digits.data(), end), 8.0f, {plot.min.x - 3.0f, plot.max.y}, Anchor::RightBottom,
             label);
}

// ---- Acoustic room (kind 18) ----

void paint_room(ScreenPainter& sp, const ScreenInputs& in) {
  const ui_core::Rect r = sp.inner;
  const float mid = keyed(in, "mid_decay", 0.0f, 32.0f).value_or(1.0f);
  // Bass and treble are multiples of the mid decay: a mid of 2 with a bass ratio of 1.5 gives 3
  // seconds.
  const float bass = mid * keyed(in, "bass_ratio", 0.0f, 8.0f).value_or(1.0f);
  const float treble = mid * keyed(in, "treble_ratio", 0.0f, 8.0f).value_or(1.0f);
  const std::array<float, 3> decay{bass, mid, treble};
  const std::array<std::string_view, 3> names{"Bass", "Mid", "Treble"};
  const float f = sp.lit ? 0.94f : 0.52f;
  const std::array<ui_core::Color, 3> colour{velt_kit::linear_scaled(sp.secondary, f),
                                             velt_kit::linear_scaled(sp.primary, f),
                                             velt_kit::linear_scaled(sp.primary, 0.72f * f)};

  float left = r.min.x + 8.0f, right = r.max.x - 8.0f;
  std::array<velt_kit::TextLayout, 3> name_text, time_text;
  // Without a catalog there is no language for the names and times, so only bars are drawn.
  bool labels = r.height() >= 52.0f && in.catalog != nullptr;
  if (labels) {
    const auto language = static_cast<velt_kit::Language>(in.catalog->language);
    float widest_name = 0.0f, widest_time = 0.0f;
    for (std::size_t i = 0; i < 3; ++i) {
      name_text[i] = layout(sp, plugin_text(language, names[i]), 9.0f);
      const std::array<std::string_view, 3> slots{"room-bass", "room-mid", "room-treble"};
      time_text[i] = layout(sp, value_text(sp, *in.catalog, slots[i], decay[i], 2, " s").view(), 9.0f);
      widest_name = std::max(widest_name, name_text[i]->size.x);
      widest_time = std::max(widest_time, time_text[i]->size.x);
    }
    // Too narrow for bars beside the labels: the bars win.
    if (right - widest_time - 6.0f - (left + widest_name + 6.0f) >= 16.0f) {
      left += widest_name + 6.0f;
      right -= widest_time + 6.0f;
    } else {
      labels = false;
    }
  }
  const float width = right - left;
  if (!(width > 0.0f)) return;
  // Grows with the screen height between fixed limits: a height of 60 gives 2.76.
  const float dot = std::clamp(0.046f * r.height(), 1.6f, 3.7f);
  for (std::size_t i = 0; i < 3; ++i) {
    const float y = r.min.y + (static_cast<float>(i) + 0.5f) / 3.0f * r.height();
    // Logarithmic position: 0.03 s maps to 0, 1 s to about 0.50 and 32 s to 1. The clamp keeps the
    // logarithm's argument positive; the time label still shows the unclamped decay.
    const float p = std::log(screen_clamp(decay[i], 0.03f, 32.0f) / 0.03f) / kLnRoomSpan;
    screen_line(sp, {left, y}, {right, y}, 0.75f, velt_kit::linear_scaled(colour[i], 0.28f));
    screen_line(sp, {left, y}, {left + p * width, y}, 1.8f, colour[i]);
    screen_disc(sp, {left + p * width, y}, dot, colour[i]);
    if (labels) {
      const ui_core::Color text = screen_text_color(sp, colour[i]);
      // Anchored to the screen's own edges, since `left` and `right` now bound the bars.
      paint_text(sp, name_text[i], {r.min.x + 8.0f, y}, Anchor::LeftCentre, text);
      paint_text(sp, time_text[i], {r.max.x - 8.0f, y}, Anchor::RightCentre, text);
    }
  }
}

// ---- Resonance suppressor (kind 19) ----

void paint_resonance(ScreenPainter& sp, const ScreenInputs& in) {
  const ui_core::Rect r = sp.inner;
  const bool labels = r.width() >= 140.0f && r.height() >= 43.0f;
  const ui_core::Rect plot = labels ? studio_inset(r, 20, 8, 8, 13) : studio_inset(r, 3, 3, 3, 3);
  if (!(plot.width() > 0.0f) || !(plot.height() > 0.0f)) return;

  const float rate = screen_clamp(in.sample_rate, 8000.0f, 384000.0f);
  // At 48000 the 12500 cap applies; at 22050 the top is 9261. The rate's lower limit of 8000 keeps
  // the top at 3360 or more, so the logarithmic span stays positive.
  const float top_hz = std::min(rate * 0.42f, 12500.0f);
  const float span = std::log(top_hz / 90.0f);
  // Equal frequency ratios take equal widths, and frequencies outside the range land on the plot's
  // edges.
  const auto x_of = [&](float hz) {
    return plot.min.x + std::log(screen_clamp(hz, 90.0f, top_hz) / 90.0f) / span * plot.width();
  };
  // Does not clamp, so callers must pass 0 to 18 to stay inside the plot.
  const auto y_of = [&](float db) { return plot.min.y + db / 18.0f * plot.height(); };
  // The wide key limits barely restrict the stored values; x_of later holds the resulting
  // crossovers to the plot.
  const auto [low, high] = te::split_crossovers(static_cast<std::uint32_t>(rate),
                                                keyed(in, "focus_low", -1e9f, 1e9f).value_or(1400.0f),
                                                keyed(in, "focus_high", -1e9f, 1e9f).value_or(5800.0f));

  screen_rect(sp, {{x_of(low), plot.min.y}, {x_of(high), plot.max.y}}, 0,
              velt_kit::linear_scaled(sp.primary, sp.lit ? 0.19f : 0.08f));
  const ui_core::Color grid = velt_kit::linear_scaled(sp.secondary, 0.33f);
  for (float db : {0.0f, 9.0f, 18.0f}) screen_line(sp, {plot.min.x, y_of(db)}, {plot.max.x, y_of(db)}, 1.0f, grid);
  for (float hz : {low, high}) screen_line(sp, {x_of(hz), plot.min.y}, {x_of(hz), plot.max.y}, 1.0f, grid);

  // The analysis holds frequency and depth pairs. At most four are read, and an odd trailing value
  // is ignored.
  for (std::size_t i = 0; i + 1 < in.analysis.size() && i < 8; i += 2) {
    const float hz = in.analysis[i], depth = in.analysis[i + 1];
    // Drops unused or negligible pairs; the negated tests reject NaN as well.
    if (!(hz > 0.0f) || !(depth > 0.05f) || !std::isfinite(hz)) continue;
    const float x = x_of(hz);
    const float y = y_of(std::min(depth, 18.0f));
    screen_line(sp, {x, plot.min.y}, {x, y}, 2.0f, sp.primary);
    screen_disc(sp, {x, y}, 2.6f, sp.secondary);
  }

  if (!labels) return;
  const ui_core::Color label = screen_text_color(sp, sp.secondary);
  const std::array<std::pair<float, std::string_view>, 3> levels{{{0, "0"}, {9, "\u22129"}, {18, "\u221218"}}};
  for (const auto& [db, text] : levels) paint_text(sp, text, 8.0f, {plot.min.x - 4.0f, y_of(db)}, Anchor::RightCentre, label);
  const std::array<std::pair<float, std::string_view>, 4> marks{{{250, "250"}, {1000, "1k"}, {4000, "4k"}, {10000, "10k"}}};
  for (const auto& [hz, text] : marks) {
    // Leaves out marks near or beyond the right edge, where x_of would otherwise pin them: with a
    // top of 9261 the limit is about 8705, so 4k stays and 10k goes.
    if (hz < 0.94f * top_hz) paint_text(sp, text, 8.0f, {x_of(hz), plot.max.y + 2.0f}, Anchor::CentreTop, label);
  }
}

// ---- Stereo detune (kind 20) ----

void paint_detune(ScreenPainter& sp, const ScreenInputs& in) {
  const auto wet = keyed(in, "wet", 0.0f, 1.5f);
  const std::array<std::optional<float>, 2> pan{keyed(in, "pan_a", -1.0f, 1.0f), keyed(in, "pan_b", -1.0f, 1.0f)};
  const std::array<std::optional<float>, 2> level{keyed(in, "level_a", 0.0f, 1.0f), keyed(in, "level_b", 0.0f, 1.0f)};
  const std::array<std::optional<float>, 2> delay{keyed(in, "delay_a", 0.0f, 1000.0f),
                                                  keyed(in, "delay_b", 0.0f, 1000.0f)};
  // The unit's parameter list always holds these: without them there is nothing true to draw.
  if (!wet) return;
  for (std::size_t v = 0; v < 2; ++v) {
    if (!pan[v] || !level[v] || !delay[v]) return;
  }
  const bool labels = in.catalog != nullptr;
  const ui_core::Rect area = labels ? studio_inset(sp.inner, 6, 3, 6, 3) : studio_inset(sp.inner, 3, 2, 3, 2);
  // The track gives up 3 units at each end, so a width of 6 or less would leave it no length.
  if (!(area.width() > 6.0f) || !(area.height() > 0.0f)) return;
  const float b = sp.lit ? 1.0f : 0.85f;
  const float faint = 0.26f * b;
  const float xl = area.min.x + 3.0f, xr = area.max.x - 3.0f, xc = area.center().x;
  const float h = area.height() * 0.5f;
  const std::array<ui_core::Color, 2> voice{sp.primary, sp.secondary};
  const std::array<std::string_view, 2> names{"Voice A", "Voice B"};
  const std::array<std::string_view, 2> slots{"detune-a", "detune-b"};
  for (std::size_t v = 0; v < 2; ++v) {
    const float top = area.min.y + static_cast<float>(v) * h;
    // With labels, the track sits low in its half to leave room for text above; otherwise it is
    // centred.
    const float y = top + h * (labels ? 0.78f : 0.5f);
    // Wet can reach 1.5, so the product needs the clamp: level 0.8 at wet 1.5 gives 1.2, held to
    // 1.
    const float a = std::clamp(*level[v] * *wet, 0.0f, 1.0f);
    // A silent voice keeps 48 percent of the brightness, so its dot stays visible.
    const ui_core::Color dot = voice[v].multiplied((0.52f * a + 0.48f) * b);
    const ui_core::Color line = voice[v].multiplied(faint);
    // Pan -1 is the left end, 0 the centre tick and 1 the right end; 0.5 lands three quarters
    // along.
    const float x = xl + (*pan[v] + 1.0f) * 0.5f * (xr - xl);
    screen_line(sp, {xl, y}, {xr, y}, 1.0f, line);
    screen_line(sp, {xc, y - 2.0f}, {xc, y + 2.0f}, 1.0f, line);
    // The radius runs from 2 to 4.5; the square root makes quiet voices easier to tell apart, with
    // 0.25 giving 3.25.
    screen_disc(sp, {x, y}, 2.5f * std::sqrt(a) + 2.0f, dot);
    if (labels) {
      const auto language = static_cast<velt_kit::Language>(in.catalog->language);
      const ui_core::Color text = screen_text_color(sp, voice[v]);
      const float ty = top + 0.28f * h;
      paint_text(sp, plugin_text(language, names[v]), 10.0f, {area.min.x, ty}, Anchor::LeftCentre, text);
      paint_text(sp, value_text(sp, *in.catalog, slots[v], *delay[v], 0, " ms").view(), 10.0f, {area.max.x, ty},
                 Anchor::RightCentre, text);
    }
  }
}

}  // namespace

void studio_screen_contents(ScreenPainter& sp, const ScreenInputs& in) {
  // Text layout and the value cache dereference the context, so nothing is drawn without one.
  if (sp.ctx == nullptr) return;
  switch (in.kind) {
    case kDynamicEq: paint_dynamic_eq(sp, in); break;
    case kExpander: paint_expander(sp, in); break;
    case kRoom: paint_room(sp, in); break;
    case kResonance: paint_resonance(sp, in); break;
    case kDetune: paint_detune(sp, in); break;
    default: break;
  }
}

}  // namespace tessarynth
