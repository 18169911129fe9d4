/*
 * Draws the editable parameters of a module as knobs, chips, segmented controls or drop-downs, and
 * decides which are active, how they are labelled and what hint they show. Each drawing function
 * takes a ParameterControl, reads its plain value and pushes edits as requests instead of changing
 * the value, so a control shows a new value once the caller passes it in. Knobs may work on a
 * normalized scale, so values are converted on the way in and back on the way out. Knob drags also
 * share one gesture record in the UI state, which brackets value requests between a begin and an
 * end.
 */
#include "tessarynth/editor/views/rack/detail_controls.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "pcm-core/numeric.hpp"
#include "tessarynth/editor/plugin_catalog.hpp"
#include "tessarynth/editor/views/panels/palette.hpp"
#include "tessarynth/editor/views/screens/value_text.hpp"
#include "ui-core/area.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/containers.hpp"
#include "velt-kit/widgets/fields.hpp"
#include "velt-studio-kit/knob.hpp"

namespace tessarynth {

namespace {

// Ids a frame asks for many times, their texts hashed once.
const ui_core::IdText kRow("row");
const ui_core::IdText kChip("chip");
ui_core::Id knob_text_base() {
  static const ui_core::Id id = ui_core::Id::global("ty-knob-text");
  return id;
}
ui_core::Id knob_base() {
  static const ui_core::Id id = ui_core::Id::global("ty-knob");
  return id;
}
ui_core::Id chips_base() {
  static const ui_core::Id id = ui_core::Id::global("choice-chips");
  return id;
}
ui_core::Id choice_base() {
  static const ui_core::Id id = ui_core::Id::global("module-choice");
  return id;
}

constexpr float kCaptionSize = 10.0f;
// Knobs: 38 across, 30 for the two compact modules in a cell under 118; the label 4 narrower
// than the cell.
constexpr float kKnob = 38.0f, kCompactKnob = 30.0f, kCompactCellBelow = 118.0f;
constexpr float kDetailKnobLabelInset = 4.0f;
// Chips: 25 for a label under 3 bytes, else 32, or the label and 8; 20 tall, radius 5, 3 apart
// under their caption. A drop-down's caption sits 4 above it.
constexpr float kShortChip = 25.0f, kChipWidth = 32.0f, kDetailChipPadding = 8.0f, kDetailChipHeight = 20.0f;
constexpr std::uint8_t kDetailChipRadius = 5;
constexpr float kDetailChipGap = 3.0f, kDropDownGap = 4.0f;

// Looks a value up by key: the position of the spec in the descriptor is also the position of its
// value. The result is empty when the key is unknown or the value list is shorter than the specs,
// so each caller has to decide what a missing value means.
std::optional<float> value_of(const tessarynth_engine::ModuleDescriptor& d, const tessarynth_engine::ModuleValues& v,
                              std::string_view key) noexcept {
  const std::optional<std::size_t> i = tessarynth_engine::find_parameter_spec(d, key);
  if (!i || *i >= v.values.size()) return std::nullopt;
  return v.values[*i];
}

// A value the knob can hold: the rack's plain value (not finite: the default, then within
// the range), on the knob's scale.
float knob_value_of(const tessarynth_engine::ParameterSpec& spec, float plain) {
  const float p = tessarynth_engine::spec_sanitize_plain(spec, plain);
  return spec.logarithmic ? tessarynth_engine::spec_normalized_from_plain(spec, p) : p;
}

// The inverse of knob_value_of. A linear knob already holds the plain value, while a logarithmic
// one holds a position in 0..1 that the spec maps back. Sanitizing comes last so that the result
// of the mapping is covered too.
float plain_of_knob(const tessarynth_engine::ParameterSpec& spec, float knob) {
  const float p = spec.logarithmic ? tessarynth_engine::spec_plain_from_normalized(spec, knob) : knob;
  return tessarynth_engine::spec_sanitize_plain(spec, p);
}

void caption(ui_core::Region& region, std::string_view text, const velt_kit::Theme& theme) {
  const auto laid = region.context().layout_text(text, ui_core::FontId{.size = kCaptionSize});
  const ui_core::Rect r = region.allocate(laid->size);
  // The space is taken before this test, so a caption that is out of view still keeps the controls
  // below it in place.
  if (velt_kit::widget_visible(region, r))
    region.painter().text(r.min, laid, theme.text_muted);
}

// Keeps the open drag of one parameter in the UI state: a begin ends any other drag first;
// the knob marks it seen while it is dragged, so a knob that stops being drawn is noticed.
void begin_drag(const ParameterControl& c, std::uint64_t frame) {
  EditorUiState& s = c.ui_state;
  // The end for the other parameter is queued before the new begin, so two parameters do not hold
  // open gestures at once. Both module and index are compared because the same index occurs in
  // different modules.
  if (s.gesture_module != kNoModule && (s.gesture_module != static_cast<std::uint8_t>(c.kind) || s.gesture_parameter != c.index))
    push_if_absent(c.requests, request::EndGesture{tessarynth_engine::parameter_address(
                                   static_cast<tessarynth_engine::ModuleKind>(s.gesture_module), s.gesture_parameter)});
  push_if_absent(c.requests, request::BeginGesture{tessarynth_engine::parameter_address(c.kind, c.index)});
  s.gesture_module = static_cast<std::uint8_t>(c.kind);
  s.gesture_parameter = c.index;
  s.gesture_seen_frame = frame;
}

bool drags(const ParameterControl& c) {
  return c.ui_state.gesture_module == static_cast<std::uint8_t>(c.kind) && c.ui_state.gesture_parameter == c.index;
}

// Does nothing unless this parameter owns the open drag, so a late stop from one knob cannot close
// the gesture another knob has begun since.
void end_drag(const ParameterControl& c) {
  if (!drags(c)) return;
  push_if_absent(c.requests, request::EndGesture{tessarynth_engine::parameter_address(c.kind, c.index)});
  // Clearing the module is enough to mark that no drag is open; the parameter index and seen frame
  // keep their old contents and mean nothing until the next begin_drag.
  c.ui_state.gesture_module = kNoModule;
}

// The knob's value text: the plain value in its unit, in the interface language. Formatting
// and localizing allocate, so the last text of each knob is kept in the toolkit's memory and
// made again only when its value or the language changes.
struct KnobTextCache {
  // The bit pattern of the knob-scale float, not of the plain value. Comparing bits makes the test
  // exact, and even a NaN matches itself instead of being formatted again each time.
  std::uint32_t value_bits = 0;
  // Starts as no language, so a new entry misses on its first use even for a knob at 0.0, whose
  // bits equal the initial value_bits.
  std::uint8_t language = velt_kit::kNoLanguage;
  std::uint8_t size = 0;
  std::array<char, 46> text{};
};

// The knob's formatter as a callable object. It borrows the context and the spec through pointers,
// so both must outlive it; the key picks the cache entry and has to differ between parameters.
struct KnobText {
  ui_core::Context* ctx;
  ui_core::Id key;
  const tessarynth_engine::ParameterSpec* spec;
  velt_kit::Language language;

  std::string operator()(double shown) const {
    const float knob = static_cast<float>(shown);
    const auto bits = std::bit_cast<std::uint32_t>(knob);
    const auto lang = static_cast<std::uint8_t>(language);
    return ctx->memory().update<KnobTextCache>(key, KnobTextCache{}, [&](KnobTextCache& c) {
      if (c.language != lang || c.value_bits != bits) {
        // Formatting works from the plain value, so a logarithmic knob shows its real quantity and
        // not its 0..1 position.
        const std::string made = localize_value_text(plugin_catalog(language),
                                                     tessarynth_engine::format_spec_value(*spec, plain_of_knob(*spec, knob)));
        // Text longer than the array is cut to 46 bytes; the stored size is needed because the
        // array holds no terminator.
        c.size = static_cast<std::uint8_t>(std::min(made.size(), c.text.size()));
        std::copy_n(made.data(), c.size, c.text.data());
        // Language and bits are recorded together with the text they describe. Leaving either out
        // would make a stale text look current, or a current one be rebuilt on each call.
        c.language = lang;
        c.value_bits = bits;
      }
      return std::string(c.text.data(), c.size);
    });
  }
};

}  // namespace

// Two keys count as selectors whatever their scale; any other parameter needs a Choice scale with
// at least three options. A two-option choice is therefore listed among the knobs by
// partition_card_controls.
bool is_selector_control(const tessarynth_engine::ParameterSpec& spec) noexcept {
  return spec.key == "voice_input" || spec.key == "engine" ||
         (spec.scale == tessarynth_engine::ScaleKind::Choice && spec.options.size() > 2);
}

// Splits the half-open range start..end into selectors and the rest, keeping the order and storing
// positions in params, not offsets from start. With start 2, end 6 and a selector at 3, selectors
// holds 3 and knobs holds 2, 4, 5. An empty or reversed range gives zero counts.
ControlPartition partition_card_controls(std::span<const tessarynth_engine::ParameterSpec> params, std::size_t start,
                                         std::size_t end) noexcept {
  ControlPartition out;
  // The array capacity limits the parameter index itself, not how many are taken, which also keeps
  // the writes to knobs in bounds: there can be no more entries than indices below end.
  end = std::min({end, params.size(), out.knobs.size()});
  for (std::size_t i = start; i < end; ++i) {
    if (is_selector_control(params[i])) out.selectors[out.selector_count++] = static_cast<std::uint8_t>(i);
    else out.knobs[out.knob_count++] = static_cast<std::uint8_t>(i);
  }
  return out;
}

// A missing value, zero, a negative number and NaN all give false.
bool value_is_positive(const tessarynth_engine::ModuleDescriptor& d, const tessarynth_engine::ModuleValues& v,
                       std::string_view key) noexcept {
  const std::optional<float> x = value_of(d, v, key);
  return x && *x > 0.0f;
}

// The engine choice is stored as a float, so the halfway point separates 0 from 1. Without an
// engine parameter the answer is false, which leaves the tone control active in control_is_active.
bool chorus_uses_studio_engine(const tessarynth_engine::ModuleDescriptor& d,
                               const tessarynth_engine::ModuleValues& v) noexcept {
  const std::optional<float> x = value_of(d, v, "engine");
  return x && *x >= 0.5f;
}

// Tells whether a control has any effect given the module's other values. A disabled module makes
// all its controls inactive; otherwise a control is active unless a rule below names its key, so a
// new dependent parameter needs a rule of its own here.
bool control_is_active(const tessarynth_engine::ModuleDescriptor& d, const tessarynth_engine::ModuleValues& v,
                       std::string_view key) noexcept {
  if (!v.enabled) return false;
  const auto pos = [&](std::string_view k) { return value_is_positive(d, v, k); };
  switch (d.kind) {
    case tessarynth_engine::ModuleKind::Chorus:
      if (key == "tone") return !chorus_uses_studio_engine(d, v);
      // These shape a movement whose size is depth times excursion, so either one at zero leaves
      // them without effect.
      if (key == "wave" || key == "phase" || key == "drift") return pos("depth") && pos("excursion");
      return true;
    case tessarynth_engine::ModuleKind::Comp:
      if (key == "stereo_link") return pos("channels");
      // Comp shares the rms_time rule of DynamicEq, so this case has to stay directly above that
      // one.
      [[fallthrough]];
    case tessarynth_engine::ModuleKind::DynamicEq: return key == "rms_time" ? pos("rms_mix") : true;
    case tessarynth_engine::ModuleKind::Expander: {
      if (key == "rms_time") return pos("rms_mix");
      if (key == "mix") return !pos("listen");
      if (key == "peak_decay") {
        // At a blend of exactly 1 the peak part is gone and its decay no longer matters; 0.99
        // still keeps it active. A missing rms_mix makes it inactive.
        const std::optional<float> blend = value_of(d, v, "rms_mix");
        return blend && *blend < 1.0f;
      }
      return true;
    }
    case tessarynth_engine::ModuleKind::Delay: return key == "duck_release" ? pos("duck") : true;
    case tessarynth_engine::ModuleKind::AcousticRoom: {
      if (key == "mod_rate") return pos("mod_depth") && pos("balance");
      if (key == "mod_depth" || key == "diffusion" || key == "tail_width") return pos("balance");
      if (key == "early_width") {
        // Inactive at exactly 1. Unlike the peak_decay rule, a missing balance leaves the control
        // active.
        const std::optional<float> balance = value_of(d, v, "balance");
        return !(balance && *balance == 1.0f);
      }
      if (key == "duck_release") return pos("duck_db");
      return true;
    }
    case tessarynth_engine::ModuleKind::StereoDetune:
      if (key == "drift_rate") return pos("drift");
      if (key == "recovery") return pos("protect");
      return true;
    default:
      return true;
  }
}

// Replaces the spec's label for some keys. The range and duck_release names depend on the module,
// so the same key in another module keeps its own label. The result is still untranslated;
// show_parameter_knob passes it to plugin_text.
std::string_view knob_label(tessarynth_engine::ModuleKind kind, const tessarynth_engine::ParameterSpec& spec) noexcept {
  if (spec.key == "key_hp") return "Low Cut";
  if (spec.key == "key_lp") return "High Cut";
  if (spec.key == "range" && kind == tessarynth_engine::ModuleKind::Comp) return "GR Limit";
  if (spec.key == "duck_release" && kind == tessarynth_engine::ModuleKind::Delay) return "Recovery";
  if (spec.key == "program") return "Program";
  return spec.label;
}

// Looks for a hint tied to the module first; keys without one leave the switch and are tried
// against the hints shared by all modules. The text is untranslated, and no match gives an empty
// result.
std::optional<std::string_view> knob_tooltip(tessarynth_engine::ModuleKind kind, std::string_view key,
                                             bool active) noexcept {
  switch (kind) {
    case tessarynth_engine::ModuleKind::Chorus:
      if (key == "excursion") return "Depth scales the full delay excursion set here.";
      if (key == "base") return "Base delay is the shortest delay among the voices.";
      if (key == "lowcut" || key == "highcut") return "A cutoff of 0 Hz bypasses this wet filter.";
      break;
    case tessarynth_engine::ModuleKind::DynamicEq:
      if (key == "range") return "Negative cuts, positive boosts, and zero keeps the static band.";
      break;
    case tessarynth_engine::ModuleKind::ResonanceSuppressor:
      if (key == "floor") return "Minimum peak level in dBFS.";
      if (key == "prominence") return "The peak must rise above its neighboring frequencies by this amount.";
      if (key == "persistence") return "How long a peak must persist before attenuation starts.";
      break;
    case tessarynth_engine::ModuleKind::StereoDetune:
      if (key == "protect") return "Reduces the doubles during consonants and other sharp attacks.";
      break;
    case tessarynth_engine::ModuleKind::Delay:
      if (key == "duck_release") return "Time for the repeats to recover as the vocal fades.";
      break;
    case tessarynth_engine::ModuleKind::AcousticRoom:
      // The one hint that depends on the active flag: an inactive knob tells how to make it useful
      // again, which show_parameter_knob displays although the knob is disabled.
      if (key == "duck_release")
        return active ? "Time for the reverb to recover as the input fades."
                      : "Raise ducking depth to hear the wet return recover.";
      break;
    default:
      break;
  }
  if (key == "offset") return "Negative delays the left repeat. Positive delays the right.";
  if (key == "program") return "Sustained gain reduction increases recovery time.";
  if (key == "knee_scale") return "100% uses the standard knee. 0% makes it hard.";
  return std::nullopt;
}

// An AcousticRoom cell 117 wide gets a 30 knob and one 118 wide gets 38; modules outside the two
// compact kinds get 38 at any width.
float detail_knob_diameter(tessarynth_engine::ModuleKind kind, float cell_width) noexcept {
  const bool compact_kind =
      kind == tessarynth_engine::ModuleKind::AcousticRoom || kind == tessarynth_engine::ModuleKind::StereoDetune;
  return compact_kind && cell_width < kCompactCellBelow ? kCompactKnob : kKnob;
}

// The length is in bytes, so "On" takes 25 and "Off" takes 32, and a single character of three
// UTF-8 bytes already takes the wider chip.
float choice_chip_width(std::string_view label) noexcept { return label.size() < 3 ? kShortChip : kChipWidth; }

// Turns a plain value into a valid option index by clamping and then rounding. With four options
// 2.6 gives 3, 9 gives 3 and -1 gives 0.
std::size_t choice_selected(const tessarynth_engine::ParameterSpec& spec, float plain) noexcept {
  // The empty case must leave before the subtraction below, which would wrap around for a size of
  // zero. Non-finite values select the first option.
  if (spec.options.empty() || !std::isfinite(plain)) return 0;
  const float last = static_cast<float>(spec.options.size() - 1);
  return pcm_core::saturate_cast<std::size_t>(std::round(std::clamp(plain, 0.0f, last)));
}

// Draws one continuous parameter in a cell and turns what the user does into requests. For another
// scale it returns an empty response and takes no space.
ui_core::Response show_parameter_knob(ui_core::Region& region, const ParameterControl& c, float cell_width) {
  if (c.spec.scale != tessarynth_engine::ScaleKind::Continuous) return {};
  ui_core::Context& ctx = region.context();
  const std::uint64_t frame = ctx.frame_number();
  // A logarithmic parameter runs on 0..1, a linear one directly on its own range; the value and
  // the default given to the knob must be on that same scale.
  const float lo = c.spec.logarithmic ? 0.0f : c.spec.min;
  const float hi = c.spec.logarithmic ? 1.0f : c.spec.max;
  float value = knob_value_of(c.spec, c.plain);
  // The knob edits value in place; this copy lets the code below tell a real change from a
  // reported one.
  const float before = value;
  const std::string_view label = plugin_text(c.language, knob_label(c.kind, c.spec));

  // Kind times 64 plus index gives each parameter its own number as long as indices stay below 64:
  // kind 3, index 5 gives 197. The same formula feeds the knob and cell ids.
  const KnobText text{&ctx, knob_text_base().child(static_cast<std::int64_t>(c.kind) * 64 + c.index),
                      &c.spec, c.language};
  velt_studio_kit::Knob knob = velt_studio_kit::knob_new(value, label, lo, hi);
  knob = velt_studio_kit::knob_default_value(knob, knob_value_of(c.spec, c.spec.default_value));
  knob = velt_studio_kit::knob_diameter(knob, detail_knob_diameter(c.kind, cell_width));
  knob = velt_studio_kit::knob_id_source(knob, static_cast<std::uint64_t>(c.kind) * 64u + c.index);
  knob = velt_studio_kit::knob_signed(knob, c.spec.bipolar);
  knob = velt_studio_kit::knob_label_width(knob, std::max(cell_width - kDetailKnobLabelInset, 0.0f));
  // The lambda holds a pointer to the local text object, so the knob must be drawn within this
  // function and not kept.
  knob.formatter = [t = &text](double shown) { return (*t)(shown); };

  // Named by the parameter, not by its place, so a drag and the focus survive a reflow.
  ui_core::Region cell = region.child(ui_core::Layout::centered(),
                                      ui_core::Rect::from_min_size(region.cursor(), {cell_width, kDetailCellHeight}),
                                      knob_base().child(static_cast<std::int64_t>(c.kind) * 64 + c.index));
  // Has to come before the knob is drawn, since the disabled state is taken from the region it is
  // drawn in.
  if (!c.active) cell.disable();
  const ui_core::Response r = velt_studio_kit::knob_ui(cell, knob);
  // The parent's space is taken after drawing, when the used height is known. Shorter content
  // still fills the standard height, so neighbouring cells line up.
  region.allocate_rect(ui_core::Rect::from_min_size(
      cell.max_rect().min, {cell_width, std::max(cell.used_rect().height(), kDetailCellHeight)}));

  // Requests are queued in the order begin, value, end, so a drag that starts, moves and stops
  // within one frame still has its change inside the gesture. An inactive knob sends nothing.
  if (c.active) {
    if (r.drag_started) begin_drag(c, frame);
    if (r.changed && value != before && std::isfinite(value)) {
      // A drag whose begin this editor did not see (it was ended for it) starts again.
      if (r.dragged && !drags(c)) begin_drag(c, frame);
      // The knob value goes back to the plain scale here, as requests carry plain values.
      push_if_absent(c.requests, request::ModuleParameter{c.kind, c.index, plain_of_knob(c.spec, value)});
    }
    if (r.dragged && drags(c)) c.ui_state.gesture_seen_frame = frame;
    if (r.drag_stopped) end_drag(c);
  }
  if (const std::optional<std::string_view> tip = knob_tooltip(c.kind, c.spec.key, c.active)) {
    if (c.active) {
      ui_core::hover_text(ctx, r, plugin_text(c.language, *tip));
    } else if (c.kind == tessarynth_engine::ModuleKind::AcousticRoom) {
      // The one hint a disabled knob gives: how to bring it back.
      const std::optional<ui_core::Vec2> at = ctx.pointer_latest_position();
      ui_core::Response hover = r;
      // Hover is worked out from the pointer position, because the disabled knob's own response is
      // not relied on for it. Intersecting with the clip rectangle keeps a part scrolled out of
      // view from raising the hint.
      hover.hovered = at && r.rect.intersect(region.clip_rect()).contains(*at);
      ui_core::hover_text(ctx, hover, plugin_text(c.language, *tip));
    }
  }
  return r;
}

// Draws a choice as a caption over wrapping chips that act as radio buttons. The highlighted chip
// comes from the caller's value, so a click shows once that value has been updated.
void show_choice_chips(ui_core::Region& region, const ParameterControl& c) {
  if (c.spec.scale != tessarynth_engine::ScaleKind::Choice) return;
  ui_core::Context& ctx = region.context();
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  const std::size_t selected = choice_selected(c.spec, c.plain);
  const ui_core::Id base = chips_base().child(static_cast<std::int64_t>(c.kind) * 64 + c.index);
  ui_core::Region group =
      region.child(ui_core::Layout::top_down(),
                   ui_core::Rect::from_min_size(region.cursor(), {kChoiceCellWidth, kDetailCellHeight}), base);
  if (!c.active) group.disable();
  group.set_spacing({kDetailChipGap, kDetailChipGap});
  caption(group, plugin_text(c.language, c.spec.label), theme);
  ui_core::Region row = group.child(ui_core::Layout::wrapping(), std::nullopt, base.child(kRow));
  row.set_spacing({kDetailChipGap, kDetailChipGap});
  for (std::size_t i = 0; i < c.spec.options.size(); ++i) {
    const std::string_view label = plugin_text(c.language, c.spec.options[i]);
    const auto laid = ctx.layout_text(label, ui_core::FontId{.size = kCaptionSize});
    // A translated label longer than the chip widens it rather than being cut.
    const float width = std::max(choice_chip_width(label), std::ceil(laid->size.x) + kDetailChipPadding);
    const ui_core::Response r = row.allocate_response(
        {width, kDetailChipHeight}, base.child(kChip, static_cast<std::int64_t>(i)), ui_core::Sense::clicks());
    const bool on = i == selected;
    // Described before the visibility test, so chips out of view still have a role, a label and a
    // selected state.
    ctx.describe(r.id, ui_core::Role::radio_button, label, {}, on);
    if (velt_kit::widget_visible(row, r.rect)) {
      ui_core::Color fill, border, ink;
      if (on) {
        fill = scale_linear(theme.accent, theme.dark ? 0.3f : 0.22f);
        border = theme.accent;
        ink = theme.dark ? ui_core::Color::opaque(255, 255, 255) : theme.accent_strong;
      } else {
        fill = r.hovered ? theme.accent_tint : theme.control;
        border = r.hovered ? scale_linear(theme.accent, 0.55f) : theme.border;
        ink = theme.text;
      }
      ui_core::Painter p = row.painter();
      p.rect_filled(r.rect, ui_core::Radii::same(kDetailChipRadius), fill);
      p.rect_stroke(r.rect, ui_core::Radii::same(kDetailChipRadius), ui_core::Stroke{1.0f, border},
                    ui_core::StrokeKind::inside);
      p.with_clip(r.rect).text(r.rect.center() - laid->size * 0.5f, laid, ink);
    }
    // The option's index is the parameter's plain value. A click on the chip already selected
    // sends nothing.
    if (r.clicked && !on && c.active)
      push_if_absent(c.requests, request::ModuleParameter{c.kind, c.index, static_cast<float>(i)});
  }
  // The row's extent goes to the group first, so the group height used just below includes every
  // wrapped line of chips.
  group.allocate_rect(row.used_rect());
  region.allocate_rect(ui_core::Rect::from_min_size(
      group.max_rect().min, {kChoiceCellWidth, std::max(group.used_rect().height(), kDetailCellHeight)}));
}

// Draws a choice across the available width: a segmented control below kDropDownChoices options, a
// drop-down from that count on. It takes the same ParameterControl and sends the same request as
// the chips.
void show_parameter_choice(ui_core::Region& region, const ParameterControl& c) {
  if (c.spec.scale != tessarynth_engine::ScaleKind::Choice) return;
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  const ui_core::Id base = choice_base().child(static_cast<std::int64_t>(c.kind) * 64 + c.index);
  ui_core::Region group = region.child(ui_core::Layout::top_down().stretched(), std::nullopt, base);
  if (!c.active) group.disable();
  group.set_spacing({group.spacing().x, kDropDownGap});
  caption(group, plugin_text(c.language, c.spec.label), theme);
  const std::size_t count = c.spec.options.size();
  std::size_t selected = choice_selected(c.spec, c.plain);
  const std::size_t was = selected;
  bool changed = false;
  // The strict comparison also guarantees that the options fit the array, whose size is the same
  // constant; the span passes on just the filled part.
  if (count < kDropDownChoices) {
    std::array<velt_kit::Segment, kDropDownChoices> segments{};
    for (std::size_t i = 0; i < count; ++i) segments[i].label = plugin_text(c.language, c.spec.options[i]);
    const velt_kit::SegmentedControl control{.width = group.available_rect().width(), .id = "module-choice"};
    changed = velt_kit::segmented_control_ui(control, group, selected, std::span(segments.data(), count)).changed;
  } else {
    std::array<velt_kit::SelectItem, 32> items{};
    // The list is limited to the array's 32 entries.
    const std::size_t shown = std::min(count, items.size());
    for (std::size_t i = 0; i < shown; ++i) items[i].label = plugin_text(c.language, c.spec.options[i]);
    velt_kit::Select select{.width = group.available_rect().width(), .id_salt = "module-choice"};
    changed = velt_kit::select_ui(select, group, selected, std::span(items.data(), shown)).changed;
  }
  region.allocate_rect(group.used_rect());
  // The widget edits selected in place, so it is compared with the earlier index to drop a
  // repeated choice. With no options the index is 0 and the count is 0, so the last test stops the
  // request.
  if (changed && selected != was && c.active && selected < count)
    push_if_absent(c.requests, request::ModuleParameter{c.kind, c.index, static_cast<float>(selected)});
}

}  // namespace tessarynth
