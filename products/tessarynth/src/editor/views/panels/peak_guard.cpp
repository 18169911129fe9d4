/*
 * Shows a button for the peak guard and a popover with a limiter toggle, a mode switch, a caption
 * and four knobs. The master state is first condensed into PeakGuardInputs, and drawing works from
 * that alone; edits leave as requests. The open flag and the position of the held knob live in the
 * context's memory. show_peak_guard loads both into locals, lets the popover's body work on the
 * held one by reference, and stores them at the end unless the pass is to be discarded.
 */
#include "tessarynth/editor/views/panels/peak_guard.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth/editor/plugin_catalog.hpp"
#include "tessarynth/editor/views/panels/anchored_popover.hpp"
#include "ui-core/area.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/plugin_small/plugin_fields.hpp"
#include "velt-kit/plugin_small/small_components.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/containers.hpp"
#include "velt-kit/widgets/modal.hpp"
#include "velt-studio-kit/knob.hpp"

namespace tessarynth {
namespace {

namespace te = tessarynth_engine;

constexpr velt_kit::IconId kGuardIcon = 100;
// Lies outside the knob positions 0 to 3, and also stands in when memory holds no entry yet.
constexpr std::int32_t kNoneHeld = -1;
// In the order of the GuardField numbers, because peak_guard_inputs uses one index for both label
// and field.
constexpr std::array<std::string_view, 4> kKnobLabels{"Ceiling", "Release", "Hold", "Auto Release"};
// The popover's body: its width less the popover's margins (12 a side), at least 80; the
// caption at 11.5, 4 below it and below each row of two 48 knobs 12 apart.
constexpr float kPopoverMargins = 24.0f, kMinContent = 80.0f, kGuardCaptionFont = 11.5f;
constexpr float kKnobRowGap = 4.0f, kGuardKnob = 48.0f, kKnobGap = 12.0f;

// A child of the guard's id, since the id itself is already the key of the open flag.
ui_core::Id held_id() { return peak_guard_id().child("held"); }

// The mask keeps the field number within 0 to 3, whatever the inputs hold.
te::ParameterAddress target_of(const PeakGuardInputs& in, std::size_t position) {
  return te::guard_address(static_cast<fx_core::GuardField>(in.fields[position] & 3u));
}

// Works on a local copy of the value, which the knob changes and the request carries, still
// normalised to 0 to 1. Requests are pushed in the order begin, value, end, so a value sent during
// a drag lies inside its gesture.
void show_guard_knob(ui_core::Region& row, const PeakGuardInputs& in, std::size_t p, std::int32_t& held,
                     std::vector<EditRequest>& requests, velt_kit::Language language) {
  const GuardKnobEntry& entry = in.knobs[p];
  const auto field = static_cast<fx_core::GuardField>(in.fields[p] & 3u);
  float value = entry.value;
  velt_studio_kit::Knob knob =
      velt_studio_kit::knob_new(value, plugin_text(language, entry.label), 0.0f, 1.0f);
  knob = velt_studio_kit::knob_default_value(knob, entry.default_value);
  knob = velt_studio_kit::knob_diameter(knob, kGuardKnob);
  // The position tells the four knobs apart, whatever their translated labels are.
  knob = velt_studio_kit::knob_id_source(knob, p);
  const bool true_peak = in.guard_mode != 0;
  // Converts the normalised value back to the field's own scale for the text only. The captures
  // are copies, so the formatter does not depend on this function's locals.
  knob = velt_studio_kit::knob_formatter(knob, [field, true_peak](double v) {
    return fx_core::format_guard_value(field, true_peak, fx_core::guard_field_from_normalized(field, static_cast<float>(v)));
  });
  ui_core::Response r;
  row.scope(ui_core::Layout::top_down(), [&](ui_core::Region& cell) { r = velt_studio_kit::knob_ui(cell, knob); });
  const te::ParameterAddress target = target_of(in, p);
  if (r.drag_started) {
    held = static_cast<std::int32_t>(p);
    push_if_absent(requests, request::BeginGesture{target});
  }
  // The start of a drag sends the value even if it has not moved yet, so an opened gesture is
  // followed by a value.
  if (r.changed || r.drag_started)
    push_if_absent(requests, request::GuardField{static_cast<std::uint8_t>(field), value});
  // Only the knob recorded as held may end the gesture. If show_peak_guard has already ended it
  // because the popover closed, held no longer matches and no second end is sent.
  if (r.drag_stopped && held == static_cast<std::int32_t>(p)) {
    held = kNoneHeld;
    push_if_absent(requests, request::EndGesture{target});
  }
}

void show_popover_body(ui_core::Region& body, float width, const PeakGuardInputs& in, std::int32_t& held,
                       std::vector<EditRequest>& requests) {
  const velt_kit::Language language = velt_kit::active_language(body.context());
  const float content = std::max(width - kPopoverMargins, kMinContent);
  const std::string_view title = plugin_text(language, "Peak Guard");
  // The toggle flips this copy. The inputs stay as they are, and the change travels only in the
  // request.
  bool limiter = in.limiter_on;
  if (velt_kit::toggle_ui(velt_kit::Toggle{.label = title, .value = &limiter}, body).changed)
    push_if_absent(requests, request::MasterLimiter{limiter});

  const std::array<velt_kit::Segment, 2> segments{
      {{plugin_text(language, "Live monitoring")}, {plugin_text(language, "True peak")}}};
  std::size_t selected = in.guard_mode == 1 ? 1 : 0;
  const velt_kit::SegmentedControl mode =
      velt_kit::segmented_width(velt_kit::SegmentedControl{.id = "rack-peak-guard-mode"}, content);
  if (velt_kit::segmented_control_ui(mode, body, selected, segments).changed)
    push_if_absent(requests, request::SetGuardMode{selected == 1 ? fx_core::GuardMode::TruePeak : fx_core::GuardMode::Live});

  // The caption's view points into this buffer, so the buffer has to outlive the last use of the
  // text, the description below.
  std::array<char, 160> caption{};
  const std::string_view text = peak_guard_caption_into(caption, language, in);
  const velt_kit::ElidedText laid =
      velt_kit::layout_elided(body.context(), text, ui_core::FontId{.size = kGuardCaptionFont}, content);
  const ui_core::Rect at = body.allocate(laid.text->size);
  velt_kit::paint_laid_out_text(body.painter(), laid.text, at.min, velt_kit::theme_for_ui(body).text_muted);
  // Text painted by hand carries no role of its own, so the area is registered and described here.
  // The description takes the full caption even where the painted one is shortened.
  const ui_core::Response said = body.interact(at, body.id().child("caption"), ui_core::Sense::hover());
  body.context().describe(said.id, ui_core::Role::label, text);
  (void)body.allocate({0.0f, kKnobRowGap});

  // Each number is the first knob of a row of two: Ceiling and Release on top, Hold and Auto
  // Release below.
  for (std::size_t first : {std::size_t{0}, std::size_t{2}}) {
    body.scope(ui_core::Layout::left_to_right(ui_core::Align::min), [&](ui_core::Region& row) {
      row.set_spacing({kKnobGap, row.spacing().y});
      show_guard_knob(row, in, first, held, requests, language);
      show_guard_knob(row, in, first + 1, held, requests, language);
    });
    (void)body.allocate({0.0f, kKnobRowGap});
  }
}

}  // namespace

// Converts the fixed lookahead from samples to milliseconds; at 48000 every 48 samples make 1 ms.
// Modes with the lowest bit clear have no lookahead. The floor of 8000 also covers a rate of 0,
// which would otherwise be a division by zero.
float guard_lookahead_ms(std::uint8_t guard_mode, std::uint32_t sample_rate) noexcept {
  if ((guard_mode & 1u) == 0) return 0.0f;
  const std::uint32_t rate = std::max<std::uint32_t>(sample_rate, 8000);
  return static_cast<float>(static_cast<double>(kGuardLookaheadSamples) * 1000.0 / static_cast<double>(rate));
}

// Compares the latency the host reports with the one the mode needs: the lookahead when the lowest
// bit is set, otherwise 0. With no reported value there is nothing to compare, so the answer is
// false.
bool guard_latency_mismatch(std::uint8_t guard_mode, std::optional<std::uint32_t> host_latency) noexcept {
  if (!host_latency) return false;
  const std::uint32_t wanted = (guard_mode & 1u) != 0 ? kGuardLookaheadSamples : 0;
  return *host_latency != wanted;
}

PeakGuardInputs peak_guard_inputs(const te::MasterState& master, std::uint32_t sample_rate,
                                  std::optional<std::uint32_t> host_latency, bool compact) noexcept {
  PeakGuardInputs in;
  in.compact = compact;
  in.limiter_on = master.limiter;
  in.guard_mode = static_cast<std::uint8_t>(master.guard.mode);
  in.lookahead_ms = guard_lookahead_ms(in.guard_mode, sample_rate);
  in.awaiting_latency = guard_latency_mismatch(in.guard_mode, host_latency);
  for (std::size_t p = 0; p < in.knobs.size(); ++p) {
    // Entry p describes field p, while show_guard_knob sends its edits to in.fields[p]. The two
    // must name the same field, or a knob would show one value and change another.
    const auto field = static_cast<fx_core::GuardField>(p);
    const fx_core::GuardFieldInfo info = fx_core::guard_field_info(field);
    // Value and default go through the same conversion, as the knob works on 0 to 1 for both.
    in.knobs[p] = {kKnobLabels[p], fx_core::guard_field_to_normalized(field, fx_core::guard_field_value(master.guard, field)),
                   fx_core::guard_field_to_normalized(field, info.default_value)};
  }
  return in;
}

// Waiting for the host comes first, then the mode without lookahead, then the time. The result
// borrows the caller's buffer and is cut to its size.
std::string_view peak_guard_caption_into(std::span<char> out, velt_kit::Language language,
                                         const PeakGuardInputs& in) {
  const auto copy = [&](std::string_view text) {
    const std::size_t n = std::min(text.size(), out.size());
    std::copy_n(text.data(), n, out.data());
    return std::string_view{out.data(), n};
  };
  if (in.awaiting_latency) return copy(plugin_text(language, "Awaiting host latency update"));
  if ((in.guard_mode & 1u) == 0) return copy(plugin_text(language, "Zero-latency sample-peak protection"));
  const std::string_view pattern = plugin_text(language, "Lookahead {time}");
  constexpr std::string_view kSlot = "{time}";
  const std::size_t at = pattern.find(kSlot);
  const float ms = std::isfinite(in.lookahead_ms) ? in.lookahead_ms : 0.0f;
  // A translation without the slot still shows the time, added at the end. With 1.5 the English
  // pattern gives "Lookahead 1.50 ms".
  const auto r = at == std::string_view::npos
                     ? fmt::format_to_n(out.data(), out.size(), "{} {:.2f} ms", pattern, ms)
                     : fmt::format_to_n(out.data(), out.size(), "{}{:.2f} ms{}", pattern.substr(0, at), ms,
                                        pattern.substr(at + kSlot.size()));
  // format_to_n reports the length the whole text would have had, so it must be limited to the
  // buffer: 170 in a buffer of 160 gives a view of 160.
  return {out.data(), std::min(out.size(), static_cast<std::size_t>(r.size))};
}

ui_core::Id peak_guard_id() { return ui_core::Id::global("rack-peak-guard"); }

bool peak_guard_open(const ui_core::Context& ctx) { return ctx.memory().get<bool>(peak_guard_id()).value_or(false); }

void set_peak_guard_open(ui_core::Context& ctx, bool open) { ctx.memory().insert<bool>(peak_guard_id(), open); }

void show_peak_guard(ui_core::Region& region, const PeakGuardInputs& in, std::vector<EditRequest>& requests) {
  ui_core::Context& ctx = region.context();
  const velt_kit::Language language = velt_kit::active_language(ctx);
  const bool was_open = peak_guard_open(ctx);
  const std::int32_t was_held = ctx.memory().get<std::int32_t>(held_id()).value_or(kNoneHeld);
  bool open = was_open;
  std::int32_t held = was_held;

  const std::string_view label = plugin_text(language, "Peak Guard");
  ui_core::Response button;
  if (in.compact) {
    velt_kit::IconButton b{.label = label, .icon = kGuardIcon, .kind = velt_kit::ButtonKind::Ghost,
                           .size = velt_kit::ControlSize::Medium, .selected = open};
    if (in.limiter_on) b.badge = velt_kit::Tone::Success;
    button = velt_kit::icon_button_ui_ref(b, region);
  } else {
    velt_kit::ToggleRow row{.label = label, .icon = kGuardIcon, .selected = open, .fill_width = true};
    if (in.limiter_on) row.indicator = static_cast<std::uint8_t>(velt_kit::Tone::Success);
    button = velt_kit::toggle_row_ui(region, row);
  }
  // Flipped before the popover is shown, so a click takes effect in the same pass.
  if (button.clicked) open = !open;

  const Popover popover = popover_placement(
      popover_width(make_popover("rack-peak-guard", button.rect), kPeakGuardPopoverWidth), PopoverPlacement::Left);
  (void)show_popover(popover, ctx, open,
                     [&](ui_core::Region& body, float width) { show_popover_body(body, width, in, held, requests); });

  // A gesture never outlives the popover.
  if (!open && held >= 0 && held < 4) {
    push_if_absent(requests, request::EndGesture{target_of(in, static_cast<std::size_t>(held))});
    held = kNoneHeld;
  }
  // A pass that is run again (the popover's first, sizing pass) sees the same click again.
  if (ctx.will_discard()) return;
  // Had a discarded pass stored its flip, the same click seen again would flip it back. Leaving
  // memory alone lets the repeated pass start from the same state.
  if (open != was_open) set_peak_guard_open(ctx, open);
  if (held != was_held) ctx.memory().insert<std::int32_t>(held_id(), held);
}

}  // namespace tessarynth
