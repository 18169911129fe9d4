/*
 * Lays out the master output controls: level, peak guard, a pair of meters and two text readouts.
 * show_master_panel chooses by width between a slider above the guard and a knob beside it. Either
 * control edits a local copy of the level, and master_level_requests turns its drag and change
 * flags into edit requests, so the inputs themselves are not written. The text helpers write into
 * a buffer the caller owns and return a view of it, so that buffer must outlive the view.
 */
#include "tessarynth/editor/views/panels/master_panel.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth/editor/plugin_catalog.hpp"
#include "tessarynth/editor/views/panels/level_meter.hpp"
#include "tessarynth/editor/views/panels/peak_guard.hpp"
#include "tessarynth/editor/views/panels/value_slider.hpp"
#include "velt-kit/settings_row/settings_row.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-studio-kit/knob.hpp"

namespace tessarynth {
namespace {

namespace te = tessarynth_engine;

constexpr te::ParameterAddress kLevelAddress{te::AddressKind::MasterLevel};
constexpr float kMeterThickness = 8.0f;
constexpr float kMeterLabelColumn = 42.0f;
constexpr float kGuardCompactBelow = 180.0f;
constexpr std::uint64_t kLevelKnobSource = 0x6d61737465726c76;  // one knob id in any column

// Two columns of at most 168, centred, the lead rounded to 1/32 point; the level knob 52 in
// the first, the guard 12 down in the second.
constexpr float kMaxColumn = 168.0f, kLeadSnap = 32.0f;
constexpr float kLevelKnob = 52.0f, kGuardDrop = 12.0f;
// The meters: the width less their label column, 64..640 long, 3 apart, 6 above and below.
constexpr float kMinMeter = 64.0f, kMaxMeter = 640.0f, kMeterGap = 3.0f, kMetersSpace = 6.0f;

// format_to_n reports the length the full text needs, not what was stored, so the min keeps the
// view inside the buffer. "+3.0 dB" in a buffer of 4 gives size 7 and a view of "+3.0".
std::string_view written(std::span<char> out, std::size_t size) { return {out.data(), std::min(out.size(), size)}; }

void master_space(ui_core::Region& region, float height) { (void)region.allocate({0.0f, height}); }

}  // namespace

// Width 400 with spacing 8 would allow columns of 196; they are held at 168, the total is 344 and
// the lead is 28. At width 300 the columns are 146 and the lead is 0. A width that is not finite
// gives zero for both.
MasterColumns master_columns(float width, float spacing) noexcept {
  const float w = std::isfinite(width) ? width : 0.0f;
  const float s = std::isfinite(spacing) ? std::max(spacing, 0.0f) : 0.0f;
  const float column = std::min(std::max(w - s, 0.0f) / 2.0f, kMaxColumn);
  const float total = s + 2.0f * column;
  // The inner max covers a width smaller than the spacing, where the total exceeds the width and
  // the lead would turn negative.
  const float lead = std::round(std::max((w - total) / 2.0f, 0.0f) * kLeadSnap) / kLeadSnap;
  return {lead, column};
}

float master_meter_length(float width) noexcept {
  if (!std::isfinite(width)) return kMinMeter;
  // Width 300 gives 258; width 90 would give 48 and is raised to 64, so the row can then be wider
  // than the region.
  return std::clamp(width - kMeterLabelColumn, kMinMeter, kMaxMeter);
}

std::string_view master_panel_level_text_into(std::span<char> out, float db) {
  const float v = std::isfinite(db) ? db : 0.0f;
  // The plus sign is added by hand so that zero shows as "0.0 dB" without one; a negative number
  // brings its own sign. No terminating null is written, so use the returned view.
  const auto r = fmt::format_to_n(out.data(), out.size(), "{}{:.1f} dB", v > 0.0005f ? "+" : "", v);
  return written(out, static_cast<std::size_t>(r.size));
}

std::string_view gain_reduction_text_into(std::span<char> out, float reduction_db) {
  // A negative or non-finite reduction reads as "0.0 dB".
  const float v = std::isfinite(reduction_db) ? std::max(reduction_db, 0.0f) : 0.0f;
  const auto r = fmt::format_to_n(out.data(), out.size(), "{:.1f} dB", v);
  return written(out, static_cast<std::size_t>(r.size));
}

std::string_view master_peak_text_into(std::span<char> out, float peak_db, std::uint8_t guard_mode,
                                       std::optional<std::uint32_t> host_latency) {
  // Readings at or below -59 dB, or not finite, show a dash. It takes three bytes in UTF-8, so the
  // buffer needs at least that many to hold it whole.
  if (!std::isfinite(peak_db) || peak_db <= -59.0f) {
    constexpr std::string_view kDash = "—";
    const std::size_t n = std::min(kDash.size(), out.size());
    std::copy_n(kDash.data(), n, out.data());
    return written(out, n);
  }
  // A known host latency decides the unit and the guard mode is only the fallback. Latency 0 with
  // mode 1 shows dBFS, while no latency with mode 1 shows dBTP.
  const bool true_peak = host_latency ? *host_latency != 0 : guard_mode != 0;
  const auto r = fmt::format_to_n(out.data(), out.size(), "{:+.1f} {}", peak_db, true_peak ? "dBTP" : "dBFS");
  return written(out, static_cast<std::size_t>(r.size));
}

void master_level_requests(const LevelControlFlags& flags, float level_db, std::vector<EditRequest>& requests) {
  const float normalized = te::address_normalized_from_plain(kLevelAddress, level_db);
  // Begin, value and end are queued in that order, so the value lies inside its gesture. A drag
  // start sends the value even if it has not changed yet; a change without a drag start sends the
  // value alone.
  if (flags.drag_started) {
    push_if_absent(requests, request::BeginGesture{kLevelAddress});
    push_if_absent(requests, request::MasterLevel{normalized});
  } else if (flags.changed) {
    push_if_absent(requests, request::MasterLevel{normalized});
  }
  // Kept outside the else chain so that a drag which starts and stops in the same frame still
  // closes its gesture.
  if (flags.drag_stopped) push_if_absent(requests, request::EndGesture{kLevelAddress});
}

void show_master_meters(ui_core::Region& region, float length, float output_db, float output_peak_db,
                        bool output_clip, float input_db) {
  const velt_kit::Language language = velt_kit::active_language(region.context());
  LevelMeter out = level_meter_from_db(output_db, output_peak_db);
  out.clip = output_clip;
  out.label = plugin_text(language, "OUT");
  LevelMeter in = level_meter_from_db(input_db, input_db);
  // The input meter's clip box is kept dark here whatever the reading, and the output's comes from
  // the caller's flag, so neither uses the dB threshold.
  in.clip = false;
  in.label = plugin_text(language, "IN");
  region.scope(ui_core::Layout::top_down(), [&](ui_core::Region& pair) {
    // The tighter spacing is set on the nested region, which leaves the caller's own spacing
    // alone.
    pair.set_spacing({pair.spacing().x, kMeterGap});
    for (LevelMeter* m : {&out, &in}) {
      level_meter_length(*m, length);
      level_meter_thickness(*m, kMeterThickness);
      // This is the same 42 that master_meter_length takes off the width, so label and bar
      // together fill the row while a label is at most 34 wide, its gap of 8 included in the
      // column.
      level_meter_label_width(*m, kMeterLabelColumn);
      show_level_meter(pair, *m);
    }
  });
}

void show_master_guard(ui_core::Region& region, const MasterPanelInputs& inputs, bool compact,
                       std::vector<EditRequest>& requests) {
  show_peak_guard(region, peak_guard_inputs(inputs.master, inputs.sample_rate, inputs.host_latency, compact), requests);
}

void show_master_panel(ui_core::Region& region, const MasterPanelInputs& inputs, std::vector<EditRequest>& requests) {
  const velt_kit::Language language = velt_kit::active_language(region.context());
  const float width = region.available_rect().width();
  const std::string_view level_label = plugin_text(language, "Level");
  const ui_core::Id level_id = region.id().child("master-level");
  // A local copy for the control to edit; the new value leaves this function only as a request.
  float level = inputs.master.level_db;

  // Negated so that a NaN width takes the slider branch instead of reaching the column arithmetic.
  if (!(width >= kMasterWideMinWidth)) {
    ValueSlider slider;
    slider.id = level_id;
    slider.value = &level;
    slider.label = level_label;
    slider.min = kMasterLevelMin;
    slider.max = kMasterLevelMax;
    slider.default_value = 0.0f;
    slider.width = std::max(width, kValueSliderMinWidth);
    slider.text = master_panel_level_text_into;
    slider.bipolar = true;
    const ui_core::Response r = show_value_slider(region, slider);
    master_level_requests({r.drag_started, r.changed, r.drag_stopped}, level, requests);
    show_master_guard(region, inputs, false, requests);
  } else {
    const MasterColumns columns = master_columns(width, region.spacing().x);
    const ui_core::Rect avail = region.available_rect();
    // Both columns start at this height. Their rectangles are worked out by hand from the lead,
    // the column width and the region's spacing.
    const float top = region.cursor().y;
    const float x0 = avail.min.x + columns.lead;
    const ui_core::Rect first{{x0, top}, {x0 + columns.column, avail.max.y}};
    const ui_core::Rect second{{first.max.x + region.spacing().x, top},
                               {first.max.x + region.spacing().x + columns.column, avail.max.y}};
    ui_core::Region left = region.child(ui_core::Layout::top_down(ui_core::Align::center), first, level_id.child("level"));
    velt_studio_kit::Knob knob = velt_studio_kit::knob_new(level, level_label, kMasterLevelMin, kMasterLevelMax);
    knob = velt_studio_kit::knob_default_value(knob, 0.0f);
    knob = velt_studio_kit::knob_diameter(knob, kLevelKnob);
    knob = velt_studio_kit::knob_id_source(knob, kLevelKnobSource);
    knob = velt_studio_kit::knob_formatter(knob, [](double v) {
      // The formatter returns an owned string because its buffer ends with the call, and a view
      // into it would dangle.
      std::array<char, 32> buffer{};
      return std::string(master_panel_level_text_into(buffer, static_cast<float>(v)));
    });
    const ui_core::Response r = velt_studio_kit::knob_ui(left, knob);
    master_level_requests({r.drag_started, r.changed, r.drag_stopped}, level, requests);

    ui_core::Region right = region.child(ui_core::Layout::top_down(), second, level_id.child("guard"));
    master_space(right, kGuardDrop);
    // Columns are at most 168 wide, under the 180 limit, so the guard is compact in this layout;
    // the slider layout passes false.
    show_master_guard(right, inputs, columns.column < kGuardCompactBelow, requests);
    // The taller column sets the height claimed across the full width, so the meters start below
    // both. The max with top keeps the rectangle from having a negative height.
    const float bottom = std::max(left.used_rect().max.y, right.used_rect().max.y);
    region.allocate_rect(ui_core::Rect{{avail.min.x, top}, {avail.max.x, std::max(bottom, top)}});
  }

  master_space(region, kMetersSpace);
  // Uses the width measured on entry, before either layout took its space.
  show_master_meters(region, master_meter_length(width), inputs.output_db, inputs.output_peak_db, inputs.output_clip,
                     inputs.input_db);
  master_space(region, kMetersSpace);
  // Each readout has its own buffer, declared here so that it outlives the field call that reads
  // the view into it.
  std::array<char, 32> reduction{};
  std::array<char, 32> peak{};
  velt_kit::labeled_field_ui(region, plugin_text(language, "Gain reduction"),
                             gain_reduction_text_into(reduction, inputs.gain_reduction_db), true, true);
  velt_kit::labeled_field_ui(region, plugin_text(language, "Peak"),
                             master_peak_text_into(peak, inputs.output_peak_db,
                                                   static_cast<std::uint8_t>(inputs.master.guard.mode),
                                                   inputs.host_latency),
                             true, false);
}

}  // namespace tessarynth
