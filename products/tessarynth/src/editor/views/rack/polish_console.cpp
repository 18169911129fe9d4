/*
 * Draws the vocal polish console in the rack, a header with four look buttons, a small screen and
 * a row of four macro dials, and turns clicks and dial moves into edit requests. No macro position
 * is stored: polish_macro_positions derives the four from the rack's module parameters, and the
 * same values feed the dials and the curve on the screen. A dial move goes the other way through
 * queue_macro_write, whose formulas invert those readings. Drawing only notes what was clicked or
 * changed; the requests are pushed after the layout, and none while bypassed.
 */
#include "tessarynth/editor/views/rack/polish_console.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tessarynth/editor/plugin_catalog.hpp"
#include "tessarynth/editor/views/panels/palette.hpp"
#include "tessarynth/editor/views/rack/polish_strip.hpp"
#include "ui-core/area.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/motion.hpp"
#include "velt-studio-kit/oled_curve.hpp"
#include "velt-studio-kit/readable_colors.hpp"

namespace tessarynth {
namespace {

namespace te = tessarynth_engine;

constexpr ui_core::Color kStripColour = ui_core::Color::opaque(0x22, 0xD3, 0xEE);
constexpr ui_core::Color kHeaderColour = ui_core::Color::opaque(0xA8, 0x55, 0xF7);
constexpr velt_kit::IconId kHeaderIcon = 119;
constexpr float kPhasePeriod = 9.0f;

// The screen: radius 8, its plot inset 8 (9 at the bottom, above the level bar 4.5 up from the
// edge); the reduction bar 4 down from the top; the tone curve's core half width and edge.
constexpr std::uint8_t kScreenRadius = 8;
constexpr float kScreenInset = 8.0f, kScreenInsetBottom = 9.0f;
constexpr float kLevelBarLift = 4.5f, kReductionBarDrop = 4.0f, kBarStroke = 2.0f;
constexpr float kCurveCoreHalfWidth = 0.9f, kCurveEdgeWidth = 2.2f;
// The strip: dials of 36 beside a 204 × 68 screen; stacked, the screen at most 60 tall.
constexpr float kDialSize = 36.0f;
constexpr float kConsoleScreenWidth = 204.0f, kConsoleScreenHeight = 68.0f, kStackedScreenMax = 60.0f;
constexpr float kScreenToDials = 12.0f;
constexpr float kConsoleBelowHeader = 7.0f, kBelowStackedScreen = 6.0f, kBetweenHeaderRows = 2.0f;
// The header: a 16 icon, the title at 13.5 and the badge at 9.4 in a pill 17 tall, padded 6 a
// side; the looks 4 apart, kept 12 from the heading when they share its row.
constexpr float kHeaderIconSize = 16.0f;
constexpr float kConsoleTitleFont = 13.5f, kBadgeFont = 9.4f;
constexpr float kConsolePillHeight = 17.0f, kConsolePillPadding = 12.0f, kPillTextInset = 6.0f;
constexpr std::uint8_t kConsolePillRadius = 8;
constexpr float kLookGap = 4.0f, kLooksToHeading = 12.0f;

// The label and help strings double as lookup keys for plugin_text, so rewording one here also
// changes its key. The mark is a position on the dial's 0 to 1 travel.
struct MacroRow {
  std::string_view label;
  std::string_view help;
  float mark;
  ui_core::Color colour;
};
// The row order is shared with polish_macro_positions, the macros array read by the screen and the
// cases of queue_macro_write, so a row can't move here alone. The screen also takes its curve
// colours from rows 0 and 3 and its reduction bar colour from row 2.
constexpr std::array<MacroRow, kPolishMacroCount> kMacros{{
    {"Warmth", "Tube preamp harmonics and vocal body at 180 Hz", 0.45f, ui_core::Color::opaque(0xFB, 0x92, 0x3C)},
    {"Clarity", "Cuts boxiness at 380 Hz and lifts vocal presence at 3 kHz", 0.55f,
     ui_core::Color::opaque(0x34, 0xD3, 0x99)},
    {"De-Ess", "Tames sibilance at 6 kHz and adjusts optical compression", 0.5f,
     ui_core::Color::opaque(0xEC, 0x48, 0x99)},
    {"Air", "Adds exciter sheen at 11 kHz and a studio plate tail", 0.42f, ui_core::Color::opaque(0x22, 0xD3, 0xEE)},
}};

struct LookRow {
  std::string_view label;
  std::string_view help;
};
// Row i belongs to kPolishLookVoices[i]: a click loads that voice, and polish_selected_look
// returns the same index to mark the button. Both tables must keep one order, and the voice table
// needs an entry for each row here.
constexpr std::array<LookRow, 4> kLooks{{
    {"Lead", "Balanced studio chain for a lead vocal"},
    {"Pop Gloss", "Bright, airy gloss for modern pop vocals"},
    {"Velvet R&B", "Warm, smooth, intimate vocal tone"},
    {"Podcast", "Focused broadcast speech with reduced low-mid buildup"},
}};

// NaN reads as 0.
float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// A key the module lacks and a non-finite value both read as 0, so the arithmetic on the result
// stays finite.
float parameter(const te::RackState& rack, te::ModuleKind kind, std::string_view key) {
  const float v =
      te::module_parameter_by_key(te::module_values(rack, kind), te::module_descriptor(kind), key).value_or(0.0f);
  return std::isfinite(v) ? v : 0.0f;
}

ui_core::Rect console_show_text(ui_core::Region& region, const velt_kit::TextLayout& text, ui_core::Color colour) {
  const ui_core::Rect r = region.allocate(text->size);
  velt_kit::paint_laid_out_text(region.painter(), text, r.min, colour);
  return r;
}

// Eases from 0 at a to 1 at b with a flat slope at both ends, and holds those values outside. With
// a = 0.80 and b = 0.98, x = 0.89 gives t = 0.5 and a result of 0.5.
float smoothstep(float a, float b, float x) {
  const float t = clamp01((x - a) / (b - a));
  return t * t * (3.0f - 2.0f * t);
}

// A bell that is 1 at the centre and falls to about 0.37 one width away and 0.02 two widths away,
// so each macro shapes its own stretch of the curve.
float console_bump(float x, float centre, float width) {
  const float d = (x - centre) / width;
  return std::exp(-d * d);
}

// The voice's character as a tone curve: body at the low end (Warmth), the boxy dip and the
// presence lift (Clarity), the sibilance notch (De-Ess) and the top shelf (Air), breathing
// with the output level.
void paint_polish_screen(ui_core::Painter p, ui_core::Rect rect, const std::array<float, kPolishMacroCount>& macros,
                         const PolishMeter& meter, float phase, float glow, bool enabled,
                         const velt_kit::Theme& theme) {
  p = p.with_clip(rect);
  const ui_core::Color outline = scale_linear(kStripColour, theme.dark ? 0.34f : 0.5f);
  p.rect_filled(rect, ui_core::Radii::same(kScreenRadius), ui_core::Color::opaque(0x0A, 0x0E, 0x15));
  p.rect_stroke(rect, ui_core::Radii::same(kScreenRadius), ui_core::Stroke{1.0f, outline}, ui_core::StrokeKind::inside);
  const ui_core::Rect inner{{rect.min.x + kScreenInset, rect.min.y + kScreenInset},
                            {rect.max.x - kScreenInset, rect.max.y - kScreenInsetBottom}};
  // A rect too small for the insets still gets its background and outline, but no grid, curve or
  // bars.
  if (inner.empty()) return;
  const ui_core::Color grid = ui_core::Color{18, 24, 32, 255};
  for (int i = 1; i < 4; ++i) {
    const float x = inner.min.x + inner.width() * static_cast<float>(i) / 4.0f;
    p.line({x, inner.min.y}, {x, inner.max.y}, ui_core::Stroke{1.0f, grid});
  }
  p.line({inner.min.x, inner.center().y}, {inner.max.x, inner.center().y}, ui_core::Stroke{1.0f, grid});

  constexpr std::size_t kPoints = 48;
  std::array<ui_core::Vec2, kPoints> points{};
  const float warmth = clamp01(macros[0]), clarity = clamp01(macros[1]), deess = clamp01(macros[2]),
              air = clamp01(macros[3]);
  for (std::size_t i = 0; i < kPoints; ++i) {
    const float x = static_cast<float>(i) / static_cast<float>(kPoints - 1);
    // The curve rests at 0.36 of the height and each macro adds its own term. The dip at 0.38 is
    // scaled by 1 - clarity, so it is deepest with Clarity at 0 and gone at 1, while the lift at
    // 0.58 grows. With Warmth at 0.5, the peak at x = 0.16 stands at about 0.36 + 0.15 = 0.51.
    float y = 0.36f + 0.30f * warmth * console_bump(x, 0.16f, 0.10f) -
              0.12f * (1.0f - clarity) * console_bump(x, 0.38f, 0.07f) +
              0.26f * clarity * console_bump(x, 0.58f, 0.09f) - 0.28f * deess * console_bump(x, 0.76f, 0.045f) +
              0.32f * air * smoothstep(0.80f, 0.98f, x);
    // The ripple scales with the level, so it is at most 3.5% of the height and vanishes in
    // silence. A phase advance of 2π lands on the same shape, which lets the cycle repeat without
    // a jump.
    y += 0.035f * meter.level * std::sin(phase + 9.0f * x);
    // The terms can add up to more than the plot holds, so y is clamped first; it is then measured
    // up from the bottom edge because screen y grows downwards.
    points[i] = {inner.min.x + x * inner.width(), inner.max.y - clamp01(y) * inner.height()};
  }
  // The brightness runs from 0.45 in silence to 1.0 at full glow; a bypassed console gets a fixed
  // 0.3, below that whole range.
  const float intensity = enabled ? 0.45f + 0.55f * clamp01(glow) : 0.3f;
  // The curve and the two bars move with the meters: each its own draw command, so the
  // screen's still background is not drawn again with them.
  ui_core::Painter curve = p.own_command();
  velt_studio_kit::paint_oled_curve(curve, points, kMacros[0].colour, kMacros[3].colour, kCurveCoreHalfWidth, kCurveEdgeWidth, intensity);

  // The level bar lies in the bottom inset, outside the plot, so the curve can't cross it. Its dim
  // full-width track is drawn even when there is no level.
  const float bar_y = rect.max.y - kLevelBarLift;
  p.line({inner.min.x, bar_y}, {inner.max.x, bar_y}, ui_core::Stroke{kBarStroke, grid});
  if (meter.level > 0.0f)
    p.own_command().line({inner.min.x, bar_y}, {inner.min.x + meter.level * inner.width(), bar_y},
                         ui_core::Stroke{kBarStroke, scale_linear(kStripColour, 0.85f)});
  // Reduction grows leftwards from the right edge and covers half the width at most: 7 dB gives a
  // reduction of 0.5 and a bar over a quarter of the plot width.
  if (meter.reduction > 0.0f)
    p.own_command().line({inner.max.x - meter.reduction * inner.width() * 0.5f, rect.min.y + kReductionBarDrop},
                         {inner.max.x, rect.min.y + kReductionBarDrop}, ui_core::Stroke{kBarStroke, scale_linear(kMacros[2].colour, 0.85f)});
}

// Measures a look button without drawing it. The Small size has to match the one set in
// show_looks, or the choice between one and two rows would rest on wrong widths.
float look_button_width(ui_core::Context& ctx, std::string_view label, const velt_kit::Theme& theme) {
  const velt_kit::ButtonMetrics m = velt_kit::button_metrics(velt_kit::ControlSize::Small, theme.comfortable);
  const float label_width = velt_kit::text_width(ctx, label, ui_core::FontId{.size = m.label_size});
  return velt_kit::button_desired_width(m, {.label_width = label_width, .has_label = true}, 0.0f).width;
}

// Title, badge and the four looks (beside the title when they fit, else on their own row);
// the clicked look.
std::optional<std::size_t> show_strip_header(ui_core::Region& area, velt_kit::Language language,
                                             std::optional<std::size_t> selected, ui_core::Color strip_colour,
                                             const velt_kit::Theme& theme) {
  ui_core::Context& ctx = area.context();
  // On a light theme both accents are passed through ensure_text_contrast against the surface,
  // since they colour text and the icon there; the dark theme uses them as they are.
  const ui_core::Color header_colour =
      theme.dark ? kHeaderColour : velt_studio_kit::ensure_text_contrast(kHeaderColour, theme.surface);
  const ui_core::Color badge_colour =
      theme.dark ? strip_colour : velt_studio_kit::ensure_text_contrast(strip_colour, theme.surface);
  const velt_kit::TextLayout title = velt_kit::layout_single_line(ctx, plugin_text(language, "Vocal Polish Console"),
                                                                  ui_core::FontId{.size = kConsoleTitleFont});
  const velt_kit::TextLayout badge =
      velt_kit::layout_single_line(ctx, plugin_text(language, "DE-MUD · DE-ESS · AIR"), ui_core::FontId{.size = kBadgeFont});
  constexpr float kGap = 6.0f;
  // Adds up the same pieces the row allocates below: icon, gap, title, gap and the badge with its
  // pill padding. A change to the heading's layout must be made here too.
  const float heading_width = kHeaderIconSize + kGap + title->size.x + kGap + badge->size.x + kConsolePillPadding;
  float looks_width = 0.0f;
  // Translated labels are measured, so the header may break into two rows in one language and not
  // in another. A gap is counted after each button, the last included, which leaves the estimate
  // one gap on the wide side.
  for (const LookRow& look : kLooks) looks_width += look_button_width(ctx, plugin_text(language, look.label), theme) + kLookGap;
  const float available = area.available_rect().width();
  const bool one_row = heading_width + kLooksToHeading + looks_width <= available;

  std::optional<std::size_t> clicked;
  // Shared by both header forms. In a right-to-left row the first button placed ends up rightmost,
  // so reversed walks the table backwards and the looks still read from Lead to Podcast.
  const auto show_looks = [&](ui_core::Region& row, bool reversed) {
    row.set_spacing({kLookGap, kLookGap});
    for (std::size_t n = 0; n < kLooks.size(); ++n) {
      const std::size_t i = reversed ? kLooks.size() - 1 - n : n;
      // The id comes from the table index i, not from the placing order n, so a button's id within
      // its row doesn't depend on the direction.
      ui_core::Region b = row.child(row.layout(), std::nullopt, row.id().child("look", static_cast<std::int64_t>(i)));
      velt_kit::Button button = velt_kit::button_ghost(plugin_text(language, kLooks[i].label));
      button.size = velt_kit::ControlSize::Small;
      button.selected = selected == i;
      const ui_core::Response r = velt_kit::button_ui(button, b);
      // The button was laid out in a child region, so the row has to be told of the space it used
      // before the next one is placed.
      row.allocate_rect(b.used_rect());
      ui_core::hover_text(ctx, r, plugin_text(language, kLooks[i].help));
      if (r.clicked) clicked = i;
    }
  };

  area.horizontal([&](ui_core::Region& row) {
    row.set_spacing({kGap, row.spacing().y});
    const ui_core::Rect icon = row.allocate({kHeaderIconSize, kHeaderIconSize});
    velt_kit::paint_icon(kHeaderIcon, row.painter(), icon, header_colour);
    console_show_text(row, title, theme.text);
    const float pill_width = badge->size.x + kConsolePillPadding;
    // The badge is the first thing to give way: when its pill doesn't fit in what the title
    // leaves, it is left out whole instead of being cut.
    if (row.available_rect().width() >= pill_width) {
      const ui_core::Rect pill = row.allocate({pill_width, kConsolePillHeight});
      ui_core::Painter p = row.painter();
      p.rect_filled(pill, ui_core::Radii::same(kConsolePillRadius),
                    velt_kit::color_at_alpha(badge_colour, theme.dark ? 36 : 26));
      velt_kit::paint_laid_out_text(p, badge, {pill.min.x + kPillTextInset, pill.center().y - badge->size.y * 0.5f}, badge_colour);
    }
    if (one_row) {
      ui_core::Region right = row.child(ui_core::Layout::right_to_left(), std::nullopt, row.id().child("looks"));
      show_looks(right, true);
      row.allocate_rect(right.used_rect());
    }
  });
  if (!one_row) {
    area.allocate({0.0f, kBetweenHeaderRows});
    area.scope(ui_core::Layout::wrapping(), [&](ui_core::Region& row) { show_looks(row, false); });
  }
  return clicked;
}

}  // namespace

// Reads each macro back from the parameters queue_macro_write sets. Warmth and Clarity average two
// readings, so a hand edit of one parameter moves the dial by half as much: Warmth at 0.5 writes
// warmth 0.51 and body 1.0, and each reads back as 0.5. De-Ess and Air read 0 while their module
// is off, whatever its parameters hold.
std::array<float, kPolishMacroCount> polish_macro_positions(const te::RackState& rack) {
  const float body = parameter(rack, te::ModuleKind::Eq, "body");
  const float warmth = parameter(rack, te::ModuleKind::Preamp, "warmth");
  const float mud = parameter(rack, te::ModuleKind::Eq, "mud");
  const float presence = parameter(rack, te::ModuleKind::Eq, "presence");
  return {
      clamp01(0.5f * clamp01((body + 2.5f) / 7.0f) + 0.5f * clamp01((warmth - 0.12f) / 0.78f)),
      clamp01(0.5f * clamp01((-0.5f - mud) / 5.0f) + 0.5f * clamp01((presence + 1.0f) / 6.0f)),
      te::module_enabled(rack, te::ModuleKind::DeEsser)
          ? clamp01((-10.0f - parameter(rack, te::ModuleKind::DeEsser, "threshold")) / 28.0f)
          : 0.0f,
      te::module_enabled(rack, te::ModuleKind::Exciter)
          ? clamp01(parameter(rack, te::ModuleKind::Exciter, "mix") / 0.65f)
          : 0.0f,
  };
}

// An unknown key or a non-finite value queues nothing. The request carries the parameter's index
// within its module, not the key.
void queue_parameter_by_key(std::vector<EditRequest>& requests, te::ModuleKind kind, std::string_view key,
                            float value) {
  const std::optional<std::size_t> index = te::find_parameter_spec(te::module_descriptor(kind), key);
  if (!index || !std::isfinite(value)) return;
  push_if_absent(requests, request::ModuleParameter{kind, static_cast<std::uint8_t>(*index), value});
}

// Turns one dial position into the settings of its modules; v is clamped to 0..1 first, and NaN
// becomes 0. The slopes and offsets of warmth, body, mud, presence, the DeEsser threshold and the
// Exciter mix are inverted in polish_macro_positions, so both places must change together or the
// dial will jump after a move. An index outside 0 to 3 queues nothing.
void queue_macro_write(std::vector<EditRequest>& requests, const te::RackState& rack, std::size_t index, float v) {
  v = clamp01(v);
  const auto set = [&](te::ModuleKind kind, std::string_view key, float value) {
    queue_parameter_by_key(requests, kind, key, value);
  };
  const auto switch_to = [&](te::ModuleKind kind, bool on) {
    // The switch is compared with the rack as it stands, so dragging a dial doesn't queue a switch
    // request for a module already in the wanted state.
    if (te::module_enabled(rack, kind) != on) push_if_absent(requests, request::ModuleEnabled{kind, on});
  };
  switch (index) {
    case 0:
      switch_to(te::ModuleKind::Preamp, true);
      set(te::ModuleKind::Preamp, "warmth", 0.78f * v + 0.12f);
      set(te::ModuleKind::Preamp, "gain", 9.0f * v - 1.0f);
      set(te::ModuleKind::Eq, "body", 7.0f * v - 2.5f);
      break;
    case 1:
      switch_to(te::ModuleKind::Eq, true);
      set(te::ModuleKind::Eq, "hpf", 55.0f * v + 65.0f);
      set(te::ModuleKind::Eq, "mud", -5.0f * v - 0.5f);
      set(te::ModuleKind::Eq, "presence", 6.0f * v - 1.0f);
      break;
    case 2:
      // At the bottom of its travel, 0.005 or less, the dial turns the module off, and on again
      // above that. At 0.5 it writes threshold -24, range 9.5 and a Comp threshold of -21.
      switch_to(te::ModuleKind::DeEsser, v > 0.005f);
      set(te::ModuleKind::DeEsser, "threshold", -28.0f * v - 10.0f);
      set(te::ModuleKind::DeEsser, "range", 11.0f * v + 4.0f);
      set(te::ModuleKind::Comp, "threshold", -14.0f * v - 14.0f);
      break;
    case 3:
      switch_to(te::ModuleKind::Exciter, v > 0.005f);
      set(te::ModuleKind::Exciter, "amount", 0.65f * v + 0.15f);
      set(te::ModuleKind::Exciter, "mix", 0.65f * v);
      set(te::ModuleKind::Eq, "air", 5.5f * v - 0.5f);
      // Reverb is only adjusted when already on; this dial doesn't switch it. At 0.5 the mix
      // becomes 0.22.
      if (te::module_enabled(rack, te::ModuleKind::Reverb)) set(te::ModuleKind::Reverb, "mix", 0.32f * v + 0.06f);
      break;
    default: break;
  }
}

// Matches the whole name exactly, so no loaded voice, or one outside the looks, leaves all four
// buttons unselected.
std::optional<std::size_t> polish_selected_look(std::optional<std::string_view> voice_name) {
  if (!voice_name) return std::nullopt;
  for (std::size_t i = 0; i < kPolishLookVoices.size(); ++i)
    if (*voice_name == kPolishLookVoices[i]) return i;
  return std::nullopt;
}

PolishMeter polish_meter(bool bypassed, float level_db, float reduction_db) {
  // The negated comparison also catches a NaN level, which would pass a plain test for -60 or
  // less.
  if (bypassed || !(level_db > -60.0f)) return {};
  const float reduction = std::isfinite(reduction_db) ? std::max(reduction_db, 0.0f) : 0.0f;
  // Level maps -54 dB to 0 and -6 dB to 1, so -30 dB gives 0.5. Between -60 and -54 dB the meter
  // is live but its level is still 0. A reduction of 14 dB or more fills its range.
  return {true, clamp01((level_db + 54.0f) / 48.0f), clamp01(reduction / 14.0f)};
}

void show_polish_console(ui_core::Region& region, const ConsoleInputs& in) {
  ui_core::Context& ctx = region.context();
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  const te::RackState& rack = in.model.rack;
  const std::array<float, kPolishMacroCount> positions = polish_macro_positions(rack);
  const PolishMeter meter = polish_meter(in.bypassed, in.model.meters.output_db, in.model.meters.reduction_db);
  // Like the screens, the console holds still while the host is not processing.
  const bool animating = meter.live && in.model.snapshot.live;
  const float phase = velt_kit::cycle_phase(ctx, region.id().child("ty-polish-phase"), theme.reduced_motion, animating,
                                            kPhasePeriod) *
                      2.0f * std::numbers::pi_v<float>;
  PolishStrip strip = polish_strip_control_size(PolishStrip{}, kDialSize);
  strip = polish_strip_size(strip, kConsoleScreenWidth, kConsoleScreenHeight);
  // The screen glows with the output level.
  strip = polish_strip_glow(strip, meter.level);
  strip.colour = kStripColour;

  std::optional<std::string_view> voice;
  // The bank pointer may be null and its selection empty; both leave voice unset. The view doesn't
  // own the name, so it must not outlive the bank's selection.
  if (in.model.bank != nullptr && in.model.bank->selected) voice = *in.model.bank->selected;
  const std::optional<std::size_t> selected = polish_selected_look(voice);

  std::array<MacroDial, kPolishMacroCount> dials{};
  for (std::size_t i = 0; i < kPolishMacroCount; ++i) {
    // polish_macro fills in a mark of 0.5, so the row's own mark has to be applied after it.
    const PolishMacro macro = polish_macro_mark(polish_macro(kMacros[i].label, kMacros[i].help, positions[i]), kMacros[i].mark);
    dials[i].colour = kMacros[i].colour;
    dials[i].label = plugin_text(in.language, macro.key);
    dials[i].value = macro.value;
    dials[i].tooltip = plugin_text(in.language, macro.help_key);
    dials[i].mark = macro.mark;
  }
  const MacroDialRow row{.min_height = 0.0f, .knob_size = strip.control_size, .accent = kStripColour};

  std::optional<std::size_t> clicked_look;
  std::optional<MacroDialChange> change;
  show_polish_strip_frame(region, strip, theme, [&](ui_core::Region& inner) {
    // Disabling comes before any widget is added, so the header and dials drawn into this region
    // are covered by it.
    if (in.bypassed) inner.disable();
    clicked_look = show_strip_header(inner, in.language, selected, kStripColour, theme);
    inner.allocate({0.0f, kConsoleBelowHeader});
    const float available = inner.available_rect().width();
    if (polish_strip_stacks(strip, available)) {
      // Stacked, the screen takes the full width and its height drops from 68 to 60.
      const ui_core::Rect screen = inner.allocate({available, std::min(strip.screen_height, kStackedScreenMax)});
      paint_polish_screen(inner.painter(), screen, positions, meter, phase, strip.glow, !in.bypassed, theme);
      inner.allocate({0.0f, kBelowStackedScreen});
      change = show_macro_dial_row(inner, row, dials);
      return;
    }
    inner.scope(ui_core::Layout::left_to_right(ui_core::Align::min), [&](ui_core::Region& line) {
      line.set_spacing({kScreenToDials, line.spacing().y});
      const ui_core::Rect screen = line.allocate({strip.side_width, strip.screen_height});
      paint_polish_screen(line.painter(), screen, positions, meter, phase, strip.glow, !in.bypassed, theme);
      line.scope(ui_core::Layout::top_down(), [&](ui_core::Region& controls) { change = show_macro_dial_row(controls, row, dials); });
    });
  });
  // A second guard beside the disabled region: nothing below runs while bypassed, whatever the
  // widgets reported.
  if (in.bypassed) return;
  if (clicked_look)
    push_if_absent(in.requests, request::LoadVoice{VoiceRef{VoiceKind::Factory, std::string(kPolishLookVoices[*clicked_look])}});
  if (change) queue_macro_write(in.requests, rack, change->index, change->value);
}

}  // namespace tessarynth
