// The studio rail's output section driven through headless frames: the master panel's
// layout, texts and level gestures, the peak guard control and its popover, the value slider
// on its own, and the pitch readout's register chips.
//
// Sections:
//   helpers and the panel
//   layout and texts
//   the peak guard
//   level, safety and steady frames
//   the value slider
//   the pitch readout
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth/editor/views/panels/master_panel.hpp"
#include "tessarynth/editor/views/panels/palette.hpp"
#include "tessarynth/editor/views/panels/peak_guard.hpp"
#include "tessarynth/editor/views/panels/pitch_readout.hpp"
#include "tessarynth/editor/views/panels/value_slider.hpp"
#include "tessarynth/editor/views/shell/editor_shell.hpp"
#include "ui-core/context.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"

namespace tessarynth::editor_master_panel_test {
namespace {

namespace rq = request;
namespace te = tessarynth_engine;

// ---- helpers and the panel ----

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr te::ParameterAddress kLevel{te::AddressKind::MasterLevel};

// The fixtures install this theme in each frame, and the tests that look for a colour build it
// again. A drawn colour can therefore be compared exactly with one taken from a fresh copy.
velt_kit::Theme test_theme(bool dark = true) {
  velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
  theme.reduced_motion = true;
  return theme;
}

// The role is part of the search because labels repeat: the guard's button and the switch in its
// popover are both called "Peak Guard". The first match wins, and null means that the frame drew
// none. The pointer refers into the given output, so look a widget up again after running more
// frames.
const ui_core::WidgetRecord* find(const ui_core::FrameOutput& out, ui_core::Role role, std::string_view label) {
  for (const ui_core::WidgetRecord& w : out.widgets)
    if (w.role == role && w.label == label) return &w;
  return nullptr;
}

// Turns a normalized level into decibels over -24 to +12 dB: 0 gives -24, 2/3 gives 0 and 1 gives
// +12. It does not clamp, so a value outside 0 to 1 would show up in the echoed state.
float level_of(float normalized) { return normalized * 36.0f - 24.0f; }

// The panel in a rail `width` wide at the right of the screen; requests are applied to the
// master section the way the host would echo them back.
struct Panel {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  // The state the panel draws from. Only the echo in frame() and the tests themselves write to it.
  te::MasterState master;
  float input_db = -18.0f, output_db = -9.0f, peak_db = -4.0f, reduction_db = 1.5f;
  bool clip = false;
  std::uint32_t rate = 48000;
  // Empty means that the host has reported nothing, which is a different case from a report of 0
  // samples.
  std::optional<std::uint32_t> latency;
  float width = 216.0f;
  // The requests of the latest frame alone; `all` gathers them over frames until a test clears it.
  std::vector<EditRequest> requests;
  std::vector<EditRequest> all;
  bool count_allocations = false;
  std::uint64_t allocations = 0;

  // The failure counter lives outside the fixture, so its value is kept here and the destructor
  // checks that it did not move during this panel's life.
  const std::uint64_t failures_at_start = ui_core::imgui_check_failures();

  Panel() { h.set_screen({{0, 0}, {900, 700}}); }
  ~Panel() { EXPECT_EQ(ui_core::imgui_check_failures(), failures_at_start); }

  // The right edge is fixed at 880 and the rail grows to the left: a width of 216 starts at 664,
  // and one of 2000 starts at -1120, outside the screen.
  float left() const { return 880.0f - width; }

  // Draws one frame from the current fields, then applies what the panel asked for. The panel thus
  // sees the effect of its own request one frame later, and a test that needs the result drawn
  // must run a further frame.
  const ui_core::FrameOutput& frame() {
    const ui_core::FrameOutput& out = h.frame([&](ui_core::Context& ctx) {
      requests.clear();
      velt_kit::install_theme(test_theme(), ctx);
      ui_core::Region rail(ctx, ui_core::Id::global("test-rail"), {{left(), 20}, {880, 680}}, ui_core::Layout::top_down());
      // Built again in each frame, so a test changes a meter, the rate or the latency by assigning
      // the field between two frames.
      const MasterPanelInputs in{master, input_db, output_db, peak_db, reduction_db, clip, rate, latency};
      if (!count_allocations) {
        show_master_panel(rail, in, requests);
        return;
      }
      // The difference of two readings is added up, so violations counted earlier do not matter.
      // The theme and the rail are set up before this point and stay outside the measurement.
      const std::uint64_t before = alloc_guard::audio_section_violations();
      {
        // The inner block ends the section before the counter is read again, so it covers the
        // panel's own call and nothing else.
        const alloc_guard::AudioSection section;
        show_master_panel(rail, in, requests);
      }
      allocations += alloc_guard::audio_section_violations() - before;
    });
    // Gesture begins and ends are recorded like the rest but change no state; only the four kinds
    // handled below are echoed.
    for (const EditRequest& r : requests) {
      all.push_back(r);
      if (const auto* l = std::get_if<rq::MasterLevel>(&r)) master.level_db = level_of(l->value);
      if (const auto* g = std::get_if<rq::GuardField>(&r)) {
        const auto field = static_cast<fx_core::GuardField>(g->field);
        // The request carries a value from 0 to 1, and the guard's own mapping turns it back into
        // the field's unit, so the test holds no second copy of those ranges.
        fx_core::set_guard_field(master.guard, field, fx_core::guard_field_from_normalized(field, g->value));
      }
      if (const auto* m = std::get_if<rq::SetGuardMode>(&r)) master.guard.mode = m->mode;
      if (const auto* l = std::get_if<rq::MasterLimiter>(&r)) master.limiter = l->on;
    }
    return out;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  const ui_core::WidgetRecord* widget(ui_core::Role role, std::string_view label) const {
    return find(h.last(), role, label);
  }
  const ui_core::WidgetRecord* guard_button() const { return widget(ui_core::Role::button, "Peak Guard"); }
  // The click is queued first and the frames then take it in. The second frame draws the state
  // that the first one's requests led to.
  void click(ui_core::Vec2 at) {
    h.click_at(at);
    frames(2);
  }
  // Press, three moves of `step` and release, one frame each.
  void drag(ui_core::Vec2 from, ui_core::Vec2 step, ui_core::Modifiers mods = {}) {
    // The press is sent as a full event because it has to carry the modifiers.
    h.move_to(from).event(ui_core::PointerButtonEvent{from, ui_core::PointerButton::Primary, true, mods});
    frame();
    ui_core::Vec2 at = from;
    for (int i = 0; i < 3; ++i) {
      // Each move gets a frame of its own, so the widget sees a drag in progress and not one jump:
      // a step of 15 ends 45 points from the start.
      at = {at.x + step.x, at.y + step.y};
      h.move_to(at);
      frame();
    }
    h.release(at);
    frames(2);
  }
  void open_guard() {
    // The button can only be found in the record of a frame already drawn.
    frames(2);
    const ui_core::WidgetRecord* b = guard_button();
    ASSERT_NE(b, nullptr);
    click(b->rect.center());
    ASSERT_TRUE(peak_guard_open(h.context()));
    // Away from the button, so its tooltip does not come up.
    h.move_to({5.0f, 690.0f});
    frame();
    // Drops what opening may have queued, so that a test can compare `all` from its first entry
    // on.
    all.clear();
  }
};

// ---- layout and texts ----

TEST(MasterPanelLayout, ColumnsAndMeterLength) {
  // Two columns and a gap of 8 share the width, and a column stops growing at 168. At 400 that
  // leaves 400 - 2 * 168 - 8 = 56, and half of it, 28, is the lead on the left.
  const MasterColumns at400 = master_columns(400.0f, 8.0f);
  EXPECT_EQ(at400.column, 168.0f);
  EXPECT_EQ(at400.lead, 28.0f);
  // Below the cap the columns take everything: (260 - 8) / 2 = 126, with nothing left over to
  // centre.
  const MasterColumns at260 = master_columns(260.0f, 8.0f);
  EXPECT_EQ(at260.column, 126.0f);
  EXPECT_EQ(at260.lead, 0.0f);
  // The lead is centred to 1/32 of a point.
  EXPECT_EQ(master_columns(401.0f, 8.0f).lead, 28.5f);
  // The exact lead would be 28.05; in steps of 1/32 it becomes 898 / 32 = 28.0625.
  EXPECT_EQ(master_columns(400.1f, 8.0f).lead, std::round(28.05f * 32.0f) / 32.0f);
  EXPECT_EQ(master_columns(kNaN, 8.0f).column, 0.0f);

  struct Case {
    float width, length;
  };
  // The meter gets the width less the label column of 42, held between 64 and 640. 105 leaves 63
  // and is raised to 64, 300 leaves 258, and 683 leaves 641 and is cut to 640. A width that is not
  // a number gets the lower bound.
  for (const Case c : {Case{63.0f + 42.0f, 64.0f}, {64.0f + 42.0f, 64.0f}, {300.0f, 258.0f}, {641.0f + 42.0f, 640.0f},
                       {0.0f, 64.0f}, {kNaN, 64.0f}})
    EXPECT_EQ(master_meter_length(c.width), c.length) << c.width;
}

TEST(MasterPanelLayout, SliderBelowTwoSixtyKnobFromIt) {
  // One width just under the switch, the switch itself, which already belongs to the knob, and one
  // at which the columns have reached their cap.
  for (const float width : {259.0f, 260.0f, 400.0f}) {
    Panel p;
    p.width = width;
    p.frames(3);
    const ui_core::WidgetRecord* level = p.widget(ui_core::Role::slider, "Level");
    ASSERT_NE(level, nullptr) << width;
    const ui_core::WidgetRecord* guard = p.guard_button();
    ASSERT_NE(guard, nullptr) << width;
    if (width < 260.0f) {
      // The slider fills the width at its 38-point height; the guard is a full list row under it.
      EXPECT_EQ(level->rect.height(), kValueSliderHeight);
      EXPECT_EQ(level->rect.width(), width);
      EXPECT_GE(guard->rect.min.y, level->rect.max.y);
      EXPECT_GT(guard->rect.width(), 100.0f);
    } else {
      // The knob in the first column, the guard beside it: compact (an icon button) when the
      // column is under 180.
      EXPECT_GT(level->rect.height(), kValueSliderHeight);
      // The expected places come from the same column function the first test pins down. For 400
      // the rail starts at 480, the first column at 508 and the second at 508 + 168 + 8 = 684.
      const MasterColumns c = master_columns(width, 8.0f);
      const float second = p.left() + c.lead + c.column + 8.0f;
      EXPECT_GE(level->rect.min.x, p.left() + c.lead);
      EXPECT_LE(level->rect.max.x, p.left() + c.lead + c.column);
      EXPECT_GE(guard->rect.min.x, second);
      // The guard starts above the level's lower edge, which tells a place beside the knob from
      // one under it.
      EXPECT_LT(guard->rect.min.y, level->rect.max.y);
      // The columns here are 126 and 168 wide, both under 180, so the compact button is expected
      // at both widths.
      EXPECT_EQ(guard->rect.width() <= 40.0f, c.column < 180.0f) << width;
    }
    // Both meters take the label column of 42 and the panel's meter length.
    const ui_core::WidgetRecord* out = p.widget(ui_core::Role::unknown, "OUT");
    const ui_core::WidgetRecord* in = p.widget(ui_core::Role::unknown, "IN");
    ASSERT_NE(out, nullptr);
    ASSERT_NE(in, nullptr);
    // At these widths label and meter together fill the rail exactly: 42 + 217 = 259 and 42 + 358
    // = 400.
    EXPECT_EQ(out->rect.width(), 42.0f + master_meter_length(width));
    EXPECT_EQ(in->rect.min.y, out->rect.max.y + 3.0f);
  }
}

TEST(MasterPanelTexts, LevelReductionAndPeak) {
  std::array<char, 48> buffer{};
  struct Level {
    float db;
    std::string_view text;
  };
  // A positive level carries a plus sign, but zero has none, and neither has a value that rounds
  // to it: 0.0004 must not read "+0.0 dB". NaN reads as zero.
  for (const Level c : {Level{1.5f, "+1.5 dB"}, {0.0f, "0.0 dB"}, {0.0004f, "0.0 dB"}, {-3.0f, "-3.0 dB"},
                        {12.0f, "+12.0 dB"}, {kNaN, "0.0 dB"}})
    EXPECT_EQ(master_panel_level_text_into(buffer, c.db), c.text) << c.db;

  // A reduction is an amount, so it is written without a sign. Negative and non-finite input reads
  // as no reduction.
  for (const Level c : {Level{3.24f, "3.2 dB"}, {-2.0f, "0.0 dB"}, {kNaN, "0.0 dB"}, {kInf, "0.0 dB"}, {0.0f, "0.0 dB"}})
    EXPECT_EQ(gain_reduction_text_into(buffer, c.db), c.text) << c.db;

  struct Peak {
    float db;
    std::uint8_t mode;
    std::optional<std::uint32_t> latency;
    std::string_view text;
  };
  // The floor itself, -59, already shows the dash and -58.9 is the first number shown; non-finite
  // peaks also give the dash. For the unit, a reported latency decides: 0 means sample peak (dBFS)
  // and more means true peak (dBTP). The mode is asked only when there is no report.
  const Peak peaks[] = {
      {-59.0f, 0, std::nullopt, "—"},
      {-58.9f, 0, std::nullopt, "-58.9 dBFS"},
      {kNaN, 1, 384, "—"},
      {-kInf, 0, std::nullopt, "—"},
      {kInf, 0, std::nullopt, "—"},
      {-0.8f, 1, std::nullopt, "-0.8 dBTP"},  // no report: the mode decides
      {0.2f, 0, std::nullopt, "+0.2 dBFS"},
      {0.2f, 1, 0u, "+0.2 dBFS"},  // a report of 0 wins over the mode
      {0.2f, 0, 384u, "+0.2 dBTP"},
  };
  for (const Peak& c : peaks) EXPECT_EQ(master_peak_text_into(buffer, c.db, c.mode, c.latency), c.text) << c.db;
  // A buffer too small cuts the text instead of writing past it.
  std::array<char, 4> small{};
  // The four characters fill the array completely, with no room for a terminating zero. The
  // returned view carries the length, so read the text through it and not as a C string.
  EXPECT_EQ(master_peak_text_into(small, -12.0f, 0, std::nullopt), "-12.");
}

TEST(MasterPanelTexts, ReadOutsShowInThePanel) {
  Panel p;
  p.peak_db = kNaN;
  p.reduction_db = -3.0f;
  p.frames(2);
  // The texts are searched over the whole frame, so the test does not depend on where in the panel
  // the readouts stand.
  bool dash = false, zero = false;
  for (const ui_core::TextRecord& t : p.h.last().texts) {
    dash = dash || t.text == "—";
    zero = zero || t.text == "0.0 dB";
  }
  EXPECT_TRUE(dash);
  EXPECT_TRUE(zero);
}

// ---- the peak guard ----

TEST(PeakGuardInputs, LookaheadAndMismatch) {
  // The look-ahead is 384 samples expressed in time: 384 / 44100 s is 8.707 ms and 384 / 48000 s
  // is exactly 8 ms.
  EXPECT_NEAR(guard_lookahead_ms(1, 44100), 8.7074829f, 1e-5f);
  EXPECT_EQ(guard_lookahead_ms(1, 48000), 8.0f);
  // Rates under 8000 count as 8000, which gives 384 / 8000 s = 48 ms. This also keeps a rate of 0
  // from becoming a division by zero.
  for (const std::uint32_t slow : {0u, 1u, 8000u}) EXPECT_EQ(guard_lookahead_ms(1, slow), 48.0f) << slow;
  // Mode 0 looks at the samples as they come and has no look-ahead, whatever the rate.
  EXPECT_EQ(guard_lookahead_ms(0, 44100), 0.0f);
  EXPECT_EQ(guard_lookahead_ms(3, 96000), 4.0f);  // bit 0 decides

  struct Case {
    std::uint8_t mode;
    std::optional<std::uint32_t> latency;
    bool mismatch;
  };
  // Mode 1 expects a report of 384 samples and mode 0 a report of 0. Anything else is a mismatch,
  // even one sample off as with 383. A missing report is no mismatch in either mode.
  const Case cases[] = {
      {1, 384u, false}, {1, 0u, true},  {1, std::nullopt, false}, {0, std::nullopt, false},
      {0, 0u, false},   {0, 384u, true}, {1, 383u, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(guard_latency_mismatch(c.mode, c.latency), c.mismatch)
        << int{c.mode} << " " << (c.latency ? std::to_string(*c.latency) : "none");

  // The knob entries carry the guard's own mapping and defaults.
  te::MasterState master;
  // 1000 ms is the top of the release range, so the knob's value must come out as exactly 1.
  master.guard.release_ms = 1000.0f;
  // The last argument asks for the compact form, and the missing latency means that no mismatch is
  // involved.
  const PeakGuardInputs in = peak_guard_inputs(master, 44100, std::nullopt, true);
  EXPECT_EQ(in.knobs[2].label, "Hold");
  EXPECT_EQ(in.knobs[1].value, 1.0f);
  EXPECT_FLOAT_EQ(in.knobs[1].default_value, fx_core::guard_field_to_normalized(fx_core::GuardField::Release, 60.0f));
  // The first knob runs from -18 to 0 dB, so a default of -0.445528 dB lies at about 0.975.
  EXPECT_FLOAT_EQ(in.knobs[0].default_value, (-0.445528f + 18.0f) / 18.0f);
  EXPECT_TRUE(in.compact);
}

TEST(PeakGuardControl, CaptionsFollowModeRateAndReportedLatency) {
  std::array<char, 128> buffer{};
  PeakGuardInputs in;
  EXPECT_EQ(peak_guard_caption_into(buffer, velt_kit::Language::en, in), "Zero-latency sample-peak protection");
  in.guard_mode = 1;
  // The caption rounds to two places, so 8.7075 ms is shown as 8.71.
  in.lookahead_ms = guard_lookahead_ms(1, 44100);
  EXPECT_EQ(peak_guard_caption_into(buffer, velt_kit::Language::en, in), "Lookahead 8.71 ms");
  in.lookahead_ms = guard_lookahead_ms(1, 48000);
  EXPECT_EQ(peak_guard_caption_into(buffer, velt_kit::Language::en, in), "Lookahead 8.00 ms");
  EXPECT_EQ(peak_guard_caption_into(buffer, velt_kit::Language::zh_cn, in), "预读 8.00 ms");
  // The look-ahead is still set to 8 ms here: waiting for the host takes precedence over it.
  in.awaiting_latency = true;
  EXPECT_EQ(peak_guard_caption_into(buffer, velt_kit::Language::en, in), "Awaiting host latency update");

  // In the popover: switching to true peak queues one mode change; the caption waits for the
  // host's latency, then shows the look-ahead at the rate.
  Panel p;
  // This report fits the sample-peak mode. It stays at 0 when the mode changes, so the mismatch
  // lasts until the test itself sets the latency to 384.
  p.latency = 0u;
  p.open_guard();
  const ui_core::WidgetRecord* true_peak = p.widget(ui_core::Role::radio_button, "True peak");
  // The mode choice may be recorded under either role; the test depends on the label and not on
  // the kind of widget.
  if (true_peak == nullptr) true_peak = p.widget(ui_core::Role::button, "True peak");
  ASSERT_NE(true_peak, nullptr);
  p.click(true_peak->rect.center());
  // Exactly one request over both frames of the click: the frame that draws the echoed mode must
  // not ask for it again.
  EXPECT_EQ(std::count(p.all.begin(), p.all.end(), EditRequest{rq::SetGuardMode{fx_core::GuardMode::TruePeak}}), 1);
  EXPECT_NE(p.widget(ui_core::Role::label, "Awaiting host latency update"), nullptr);
  // 384 is what true peak expects, so the waiting caption gives way to the look-ahead, which then
  // follows the rate from frame to frame.
  p.latency = 384u;
  p.rate = 44100;
  p.frame();
  EXPECT_NE(p.widget(ui_core::Role::label, "Lookahead 8.71 ms"), nullptr);
  p.rate = 48000;
  p.frame();
  EXPECT_NE(p.widget(ui_core::Role::label, "Lookahead 8.00 ms"), nullptr);
}

TEST(PeakGuardControl, IndicatorDotFollowsTheLimiter) {
  for (const bool on : {true, false}) {
    Panel p;
    // A width of 300 gives columns of (300 - 8) / 2 = 146, under the 180 that the full row needs.
    p.width = 300.0f;  // compact: an icon button with a dot
    p.master.limiter = on;
    p.frames(2);
    const ui_core::WidgetRecord* b = p.guard_button();
    ASSERT_NE(b, nullptr);
    const ui_core::Color dot = velt_kit::tone_dot_color(test_theme(), velt_kit::Tone::Success);
    int dots = 0;
    for (const ui_core::ShapeRecord& s : p.h.last().shapes)
      if (s.kind == ui_core::ShapeKind::circle_filled && s.color == dot && b->rect.contains(s.rect.center())) ++dots;
    EXPECT_EQ(dots, on ? 1 : 0) << on;
  }
}

TEST(PeakGuardControl, SwitchAndButtonToggle) {
  Panel p;
  p.open_guard();
  const ui_core::WidgetRecord* sw = p.widget(ui_core::Role::checkbox, "Peak Guard");
  ASSERT_NE(sw, nullptr);
  p.click(sw->rect.center());
  // The limiter starts switched on, so the first click asks for off. The whole list is compared,
  // which also rules out any extra request.
  EXPECT_EQ(p.all, (std::vector<EditRequest>{rq::MasterLimiter{false}}));
  // The button closes what it opened; Escape closes too and reaches no one else.
  p.click(p.guard_button()->rect.center());
  // The button is looked up afresh for each click, since the record of an earlier frame need not
  // describe the present one.
  EXPECT_FALSE(peak_guard_open(p.h.context()));
  p.click(p.guard_button()->rect.center());
  ASSERT_TRUE(peak_guard_open(p.h.context()));
  p.h.key_tap(ui_core::Key::Escape);
  p.frames(2);
  EXPECT_FALSE(peak_guard_open(p.h.context()));
}

TEST(PeakGuardControl, ThirdKnobDragIsOneGestureOnHold) {
  Panel p;
  p.open_guard();
  const ui_core::WidgetRecord* hold = p.widget(ui_core::Role::slider, "Hold");
  ASSERT_NE(hold, nullptr);
  // Upwards is negative y, and moving up raises the knob.
  p.drag(hold->rect.center(), {0.0f, -12.0f});
  const te::ParameterAddress target = te::guard_address(fx_core::GuardField::Hold);
  // The least a drag can send is a begin, one value and an end.
  ASSERT_GE(p.all.size(), 3u);
  EXPECT_EQ(p.all.front(), EditRequest{rq::BeginGesture{target}});
  EXPECT_EQ(p.all.back(), EditRequest{rq::EndGesture{target}});
  // Between the two ends nothing but values of the same field may appear, so a second begin or a
  // change to another knob would fail here.
  for (std::size_t i = 1; i + 1 < p.all.size(); ++i) {
    const auto* g = std::get_if<rq::GuardField>(&p.all[i]);
    ASSERT_NE(g, nullptr) << i;
    EXPECT_EQ(g->field, 2);
    EXPECT_TRUE(g->value >= 0.0f && g->value <= 1.0f);
  }
  // The value has come back through the echo in frame(), so this also covers the way from the
  // normalized request to milliseconds.
  EXPECT_GT(p.master.guard.hold_ms, 0.0f);
}

TEST(PeakGuardControl, ClosingMidDragEndsTheGestureInThatFrame) {
  Panel p;
  p.open_guard();
  const ui_core::WidgetRecord* hold = p.widget(ui_core::Role::slider, "Hold");
  ASSERT_NE(hold, nullptr);
  const ui_core::Vec2 from = hold->rect.center();
  // drag() is not used because it would release the button; here the knob must still be held when
  // the popover closes.
  p.h.move_to(from).press(from);
  p.frame();
  p.h.move_to({from.x, from.y - 10.0f});
  p.frame();
  p.h.move_to({from.x, from.y - 20.0f});
  p.frame();
  const te::ParameterAddress target = te::guard_address(fx_core::GuardField::Hold);
  ASSERT_EQ(std::count(p.all.begin(), p.all.end(), EditRequest{rq::BeginGesture{target}}), 1);
  p.h.key_tap(ui_core::Key::Escape);
  p.frame();
  EXPECT_FALSE(peak_guard_open(p.h.context()));
  // This counts in `requests`, which holds the latest frame alone. The gesture must end in the
  // frame that takes the Escape key, because the knob is not drawn afterwards and could not end it
  // later.
  EXPECT_EQ(std::count(p.requests.begin(), p.requests.end(), EditRequest{rq::EndGesture{target}}), 1);
  // Releasing afterwards ends nothing a second time.
  p.h.release({from.x, from.y - 20.0f});
  p.frames(2);
  // Counted over the whole run this time, so a second end sent on the late release would make it
  // two.
  EXPECT_EQ(std::count(p.all.begin(), p.all.end(), EditRequest{rq::EndGesture{target}}), 1);
}

// ---- level, safety and steady frames ----

TEST(MasterLevel, DragIsOneGestureKeysAndDoubleClickSendOneLevel) {
  Panel p;
  p.frames(2);
  const ui_core::WidgetRecord* level = p.widget(ui_core::Role::slider, "Level");
  ASSERT_NE(level, nullptr);
  // On a slider 216 wide the track is 204 long. Starting at its middle, 45 points to the right end
  // at 147 / 204 = 0.72, which is about +1.9 dB and so above the zero checked below.
  p.drag(level->rect.center(), {15.0f, 0.0f});
  ASSERT_GE(p.all.size(), 3u);
  EXPECT_EQ(p.all.front(), EditRequest{rq::BeginGesture{kLevel}});
  EXPECT_EQ(p.all.back(), EditRequest{rq::EndGesture{kLevel}});
  // Lies below the normalized range, so the first value passes whatever it is; each later one must
  // be strictly greater than the one before it.
  float last = -1.0f;
  for (std::size_t i = 1; i + 1 < p.all.size(); ++i) {
    const auto* l = std::get_if<rq::MasterLevel>(&p.all[i]);
    ASSERT_NE(l, nullptr) << i;
    EXPECT_GT(l->value, last);
    last = l->value;
  }
  EXPECT_GT(p.master.level_db, 0.0f);

  // Focused by the drag: a key step is one level, no gesture of its own.
  const float before = p.master.level_db;
  p.all.clear();
  p.h.key_tap(ui_core::Key::ArrowRight);
  p.frames(2);
  ASSERT_EQ(p.all.size(), 1u);
  // One step is a hundredth of the 36 dB range.
  EXPECT_NEAR(p.master.level_db, before + 0.36f, 1e-3f);

  p.all.clear();
  const ui_core::Vec2 at = p.widget(ui_core::Role::slider, "Level")->rect.center();
  // Both clicks are queued before a single frame, at the same point, so they count as a double
  // click.
  p.h.move_to(at).press(at).release(at).press(at).release(at);
  p.frames(2);
  ASSERT_FALSE(p.all.empty());
  // Only the last request is fixed, since a click of the pair may first send the value under the
  // pointer. The default is 2/3, which is 0 dB.
  EXPECT_EQ(p.all.back(), EditRequest{rq::MasterLevel{2.0f / 3.0f}});
  // Counts everything that is not a level, so a gesture begun or ended by the double click would
  // be noticed.
  EXPECT_EQ(std::count_if(p.all.begin(), p.all.end(),
                          [](const EditRequest& r) { return !std::holds_alternative<rq::MasterLevel>(r); }),
            0);
  EXPECT_EQ(p.master.level_db, 0.0f);

  // The wide panel's knob follows the same rule.
  Panel wide;
  wide.width = 400.0f;
  wide.frames(2);
  const ui_core::WidgetRecord* knob = wide.widget(ui_core::Role::slider, "Level");
  ASSERT_NE(knob, nullptr);
  // The knob is dragged upwards, where the slider was dragged sideways.
  wide.drag(knob->rect.center(), {0.0f, -10.0f});
  ASSERT_GE(wide.all.size(), 3u);
  EXPECT_EQ(wide.all.front(), EditRequest{rq::BeginGesture{kLevel}});
  EXPECT_EQ(wide.all.back(), EditRequest{rq::EndGesture{kLevel}});
}

TEST(MasterPanelSafety, NonFiniteValuesDrawAndQueueOnlyFiniteValues) {
  const std::uint64_t failures = ui_core::imgui_check_failures();
  // The widths run from no room at all, through both sides of the change from slider to knob, to a
  // rail wider than the screen.
  for (const float width : {0.0f, 120.0f, 259.0f, 400.0f, 2000.0f}) {
    Panel p;
    p.width = width;
    p.master.level_db = kNaN;
    p.master.guard.ceiling_db = kInf;
    p.master.guard.release_ms = kNaN;
    p.input_db = kNaN;
    p.output_db = kInf;
    p.peak_db = -kInf;
    p.reduction_db = kNaN;
    // With this rate the look-ahead only stays finite because slow rates are raised to 8000.
    p.rate = 0;
    p.latency = 0xFFFFFFFFu;
    p.frames(2);
    // A very narrow panel may draw no level control, so the input is sent only where one exists.
    if (const ui_core::WidgetRecord* level = p.widget(ui_core::Role::slider, "Level")) {
      // The drag is diagonal, so it moves the slider of the narrow panels as well as the knob of
      // the wide ones, starting from a level that is not a number.
      p.drag(level->rect.center(), {7.0f, -7.0f});
      p.h.key_tap(ui_core::Key::End);
      p.frames(2);
    }
    // Requests go on to the host, so a broken input may be drawn in some fallback form but must
    // not travel any further.
    for (const EditRequest& r : p.all) {
      if (const auto* l = std::get_if<rq::MasterLevel>(&r)) {
        EXPECT_TRUE(std::isfinite(l->value)) << width;
      }
      if (const auto* g = std::get_if<rq::GuardField>(&r)) {
        EXPECT_TRUE(std::isfinite(g->value)) << width;
      }
    }
    for (const ui_core::ShapeRecord& s : p.h.last().shapes)
      EXPECT_TRUE(std::isfinite(s.rect.min.x) && std::isfinite(s.rect.max.y)) << width;
  }
  EXPECT_EQ(ui_core::imgui_check_failures(), failures);
}

TEST(MasterPanelFrames, SteadyFramesAllocateNothingNarrowWideAndOpen) {
  // Without the wrapped allocator the counter would stay at zero and the test would pass without
  // having measured anything.
  if (!alloc_guard::wraps_malloc()) GTEST_SKIP() << "the C allocator is the sanitizer's here: nothing to count";
  for (const float width : {216.0f, 400.0f}) {
    for (const bool open : {false, true}) {
      Panel p;
      p.width = width;
      if (open) p.open_guard();
      // Warm-up: the first frames may still allocate while buffers grow, so counting starts after
      // them.
      p.frames(5);
      p.count_allocations = true;
      p.frames(300);
      EXPECT_EQ(p.allocations, 0u) << width << (open ? " open" : " closed");
    }
  }
}

// The whole editor with the default rack's chain in the studio rail and live meters, the rail
// at its opening width (the slider) and widened (the knob).
TEST(MasterPanelFrames, EditorWithAFullChainAllocatesNothingInSteadyFrames) {
  if (!alloc_guard::wraps_malloc()) GTEST_SKIP() << "the C allocator is the sanitizer's here: nothing to count";
  // The threshold of 260 applies to the panel inside the rail, so these two widths are chosen well
  // apart to show one form each.
  for (const float rail : {236.0f, 420.0f}) {
    ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
    h.set_screen({{0, 0}, {1180.0f, 760.0f}});
    EditorSnapshot snapshot{};
    snapshot.rack = te::default_rack_state();
    snapshot.meters.input_db = -20.0f;
    snapshot.meters.output_db = -12.0f;
    snapshot.meters.peak_db = -6.0f;
    BankState bank = make_bank_state(PresetBank{});
    EditorUiState ui_state;
    ui_state.right_split = rail;
    std::vector<EditRequest> requests;
    std::uint64_t allocations = 0;
    const std::uint64_t failures = ui_core::imgui_check_failures();
    // Five frames to warm up and 300 that count.
    for (int i = 0; i < 305; ++i)
      h.frame([&](ui_core::Context& ctx) {
        requests.clear();
        velt_kit::install_theme(test_theme(), ctx);
        // The model is put together before the section starts, so its construction is not charged
        // to the editor.
        const EditorViewModel model{snapshot, snapshot.rack, snapshot.meters, 384u, &bank, "", "h", "r", false, 'A',
                                    ThemePreferences{}};
        const std::uint64_t before = alloc_guard::audio_section_violations();
        {
          const alloc_guard::AudioSection section;
          show_editor(ctx, model, ui_state, requests);
        }
        if (i >= 5) allocations += alloc_guard::audio_section_violations() - before;
      });
    EXPECT_EQ(allocations, 0u) << rail;
    // The list is emptied at the start of each frame, so this speaks of the last one: an editor
    // left alone asks for nothing.
    EXPECT_TRUE(requests.empty()) << rail;
    const ui_core::WidgetRecord* level = find(h.last(), ui_core::Role::slider, "Level");
    ASSERT_NE(level, nullptr) << rail;
    // The height tells the two forms apart: the slider has its fixed height and the knob is
    // taller.
    EXPECT_EQ(level->rect.height() > kValueSliderHeight, rail > 300.0f) << rail;  // the knob when wide
    EXPECT_EQ(ui_core::imgui_check_failures(), failures);
  }
}

// ---- the value slider ----

// The slider alone in a region 300 wide.
struct Slider {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  float value = 0.0f;
  float min = -24.0f, max = 12.0f;
  // Holds a default of 0 at first; when it is reset, a double click has nothing to restore.
  std::optional<float> default_value = 0.0f;
  std::optional<float> width;
  bool bipolar = true;
  // Asks for focus in the next frame only; frame() clears it, so a widget that gives the focus up
  // is not handed it again.
  bool focus = false;
  // Overwritten by each frame. Read `changed` or `drag_stopped` before running another one.
  ui_core::Response response;
  ui_core::Rect rect;
  const std::uint64_t failures_at_start = ui_core::imgui_check_failures();

  ~Slider() { EXPECT_EQ(ui_core::imgui_check_failures(), failures_at_start); }

  const ui_core::FrameOutput& frame() {
    return h.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(test_theme(), ctx);
      ui_core::Region root(ctx, ui_core::Id::global("root"), {{10, 10}, {310, 200}}, ui_core::Layout::top_down());
      const ui_core::Id id = ui_core::Id::global("slider");
      if (focus) {
        ctx.request_focus(id);
        focus = false;
      }
      ValueSlider s;
      s.id = id;
      // The slider writes straight into the fixture, so `value` is both the input and the result,
      // with no echo as in Panel.
      s.value = &value;
      s.label = "Level";
      s.min = min;
      s.max = max;
      s.default_value = default_value;
      s.width = width;
      s.unit = "dB";
      s.bipolar = bipolar;
      response = show_value_slider(root, s);
      rect = response.rect;
    });
  }
  bool key(ui_core::Key k, ui_core::Modifiers mods = {}) {
    h.key_tap(k, mods);
    frame();
    // Saved before the second frame, which replaces the response with one in which no key was
    // pressed.
    const bool changed = response.changed;
    frame();
    return changed;
  }
  // Keys reach the slider only while it has the focus, so tests of keys call this first. The
  // second frame lets the request take effect.
  void focused() {
    focus = true;
    frame();
    frame();
  }
  // The track is inset by 6 points on each side. A slider filling the region is 300 wide, so its
  // track starts at x = 16 and is 288 long.
  float track_x0() const { return rect.min.x + 6.0f; }
  float track_length() const { return rect.width() - 12.0f; }
};

TEST(ValueSliderRange, MappingAndChanges) {
  // A reversed range and one with a non-finite end are refused, and the result is empty.
  EXPECT_FALSE(value_range_new(1.0f, 0.0f));
  EXPECT_FALSE(value_range_new(kNaN, 1.0f));
  EXPECT_FALSE(value_range_new(0.0f, kInf));
  // The span is taken in double precision, so the widest f32 range is still valid.
  constexpr float kMax = std::numeric_limits<float>::max();
  ASSERT_TRUE(value_range_new(-kMax, kMax));
  // The middle of the widest range must be 0, which needs the doubled span not to overflow.
  EXPECT_EQ(value_range_denormalize(*value_range_new(-kMax, kMax), 0.5f), 0.0f);
  const ValueRange r = *value_range_new(-24.0f, 12.0f);
  // Zero lies 24 / 36 of the way up this range. When zero is an end of the range, as in the next
  // two cases, the anchor is the middle instead.
  EXPECT_FLOAT_EQ(value_range_zero_anchor(r), 2.0f / 3.0f);
  EXPECT_EQ(value_range_zero_anchor(*value_range_new(0.0f, 1.0f)), 0.5f);
  EXPECT_EQ(value_range_zero_anchor(*value_range_new(-1.0f, 0.0f)), 0.5f);
  // Clamping reports NaN as no value, while denormalizing below falls back to the minimum; a
  // caller has to handle the first case itself.
  EXPECT_EQ(value_range_clamp(r, kNaN), std::nullopt);
  EXPECT_EQ(value_range_clamp(r, 20.0f), 12.0f);
  EXPECT_EQ(value_range_clamp(r, -30.0f), -24.0f);
  EXPECT_EQ(value_range_denormalize(r, -1.0f), -24.0f);
  EXPECT_EQ(value_range_denormalize(r, kNaN), -24.0f);
  EXPECT_EQ(value_range_denormalize(r, 1.5f), 12.0f);
  // Half of the span of 36 above -24 is -6.
  EXPECT_EQ(value_range_denormalize(r, 0.5f), -6.0f);

  float place = -0.0f;
  // The two zeros compare equal, so a plain comparison would miss this change; the sign has to be
  // looked at as well. The result says whether the place was written.
  EXPECT_TRUE(set_if_changed(place, true, 0.0f));
  EXPECT_FALSE(std::signbit(place));
  EXPECT_FALSE(set_if_changed(place, true, 0.0f));
  // With the flag off nothing is written, even though the value differs; NaN is refused with the
  // flag on.
  EXPECT_FALSE(set_if_changed(place, false, 1.0f));
  EXPECT_FALSE(set_if_changed(place, true, kNaN));
  EXPECT_EQ(place, 0.0f);

  struct Width {
    std::optional<float> requested;
    float available, want;
  };
  // The requested width, or the available one if there is none, is held between 96 and what is
  // available. The lower bound wins when the two conflict: in 50 points of room the slider is
  // still 96 wide. A NaN request counts as none.
  for (const Width w : {Width{40.0f, 300.0f, 96.0f}, {500.0f, 300.0f, 300.0f}, {std::nullopt, 200.0f, 200.0f},
                        {200.0f, 50.0f, 96.0f}, {kNaN, 250.0f, 250.0f}})
    EXPECT_EQ(value_slider_width(w.requested, w.available), w.want);
}

TEST(ValueSliderInput, WidthClicksAndDoubleClick) {
  Slider s;
  s.width = 40.0f;
  s.frame();
  EXPECT_EQ(s.rect.width(), 96.0f);
  EXPECT_EQ(s.rect.height(), 38.0f);

  Slider t;
  t.frame();
  // The track's left end sets the minimum, its right end (and beyond) the maximum.
  t.h.click_at({t.track_x0(), t.rect.max.y - 10.0f});
  t.frame();
  EXPECT_EQ(t.value, -24.0f);
  // This point is one inside the widget's edge and so 5 beyond the end of the track; the value is
  // held at the maximum.
  t.h.click_at({t.rect.max.x - 1.0f, t.rect.max.y - 10.0f});
  t.frame();
  EXPECT_EQ(t.value, 12.0f);
  // A double click restores the default exactly; without one it changes nothing.
  const ui_core::Vec2 mid = t.rect.center();
  t.h.move_to(mid).press(mid).release(mid).press(mid).release(mid);
  t.frame();
  t.frame();
  EXPECT_EQ(t.value, 0.0f);
  // The default is +0, and EXPECT_EQ alone would also accept -0.
  EXPECT_FALSE(std::signbit(t.value));
  t.default_value.reset();
  t.value = 5.0f;
  // Ten points along a track of 288 stand for -24 + 10 / 288 * 36, about -22.75, well away from
  // the old default of 0.
  const ui_core::Vec2 left{t.track_x0() + 10.0f, mid.y};
  t.h.move_to(left).press(left).release(left).press(left).release(left);
  t.frame();
  EXPECT_NE(t.value, 0.0f);  // the first click of the pair sets the pointer's value
  const float after_clicks = t.value;
  t.frame();
  // The extra frame shows that no restore follows late.
  EXPECT_EQ(t.value, after_clicks);

  // A default outside the range is clamped into it; -0 to +0 is a change.
  Slider u;
  u.min = -1.0f;
  u.max = 1.0f;
  u.value = -0.0f;
  u.default_value = 0.0f;
  u.frame();
  const ui_core::Vec2 c = u.rect.center();
  u.h.move_to(c).press(c).release(c).press(c).release(c);
  // Collected over both frames, so the test does not care in which of them the double click is
  // recognised.
  bool changed = false;
  for (int i = 0; i < 2; ++i) {
    u.frame();
    changed = changed || u.response.changed;
  }
  EXPECT_TRUE(changed);
  EXPECT_FALSE(std::signbit(u.value));
  u.default_value = 9.0f;
  u.h.move_to(c).press(c).release(c).press(c).release(c);
  u.frame();
  u.frame();
  // The default of 9 is brought down to the maximum of 1.
  EXPECT_EQ(u.value, 1.0f);
}

TEST(ValueSliderInput, ShiftDragAcrossTheTrackMovesFifteenPercent) {
  Slider s;
  s.value = -24.0f;
  s.frame();
  const float l = s.track_length();
  const ui_core::Vec2 from{s.track_x0(), s.rect.max.y - 10.0f};
  const ui_core::Modifiers shift{.shift = true};
  // Shift is sent with the press; the moves that follow carry no modifiers.
  s.h.move_to(from).event(ui_core::PointerButtonEvent{from, ui_core::PointerButton::Primary, true, shift});
  s.frame();
  // Four moves of a quarter track, 72 points each, together cover the full length. At the normal
  // rate that would be the whole range of 36.
  for (int i = 1; i <= 4; ++i) {
    s.h.event(ui_core::PointerMovedEvent{{from.x + l * static_cast<float>(i) / 4.0f, from.y}});
    s.frame();
  }
  s.h.event(ui_core::PointerButtonEvent{{from.x + l, from.y}, ui_core::PointerButton::Primary, false, shift});
  s.frame();
  // The slop before the drag starts is not counted: a little under 15 % of 36.
  EXPECT_NEAR(s.value, -24.0f + 0.15f * 36.0f, 0.15f);
  // The full 15 % would end at -18.6. The uncounted slop can only shorten the way, so the value
  // may fall short but not go past; the small margin is for rounding.
  EXPECT_LE(s.value, -24.0f + 0.15f * 36.0f + 1e-4f);
}

TEST(ValueSliderInput, AMotionArrivingWithTheReleaseStillMovesTheValue) {
  // A host's pointer events come in batches: the drag's last motion and the release can land
  // in one frame, and the value must end where the button rose.
  Slider s;
  s.frame();
  const float y = s.rect.max.y - 10.0f;
  // The drag starts at the middle of the track and goes to a quarter and then an eighth, which are
  // -15 and -19.5.
  const ui_core::Vec2 from{s.track_x0() + 0.5f * s.track_length(), y};
  const ui_core::Vec2 mid{from.x - 0.25f * s.track_length(), y};
  const ui_core::Vec2 end{s.track_x0() + 0.125f * s.track_length(), y};
  s.h.move_to(from).press(from);
  s.frame();
  s.h.move_to(mid);
  s.frame();
  EXPECT_FLOAT_EQ(s.value, -24.0f + 0.25f * 36.0f);
  // Both events wait for the same frame. Were the release handled without the motion before it,
  // the value would stay at -15.
  s.h.move_to(end).release(end);
  s.frame();
  EXPECT_FLOAT_EQ(s.value, -24.0f + 0.125f * 36.0f);
  EXPECT_TRUE(s.response.changed);
  EXPECT_TRUE(s.response.drag_stopped);

  // The fine (Shift) drag too: batched or not, it ends at the same value.
  const auto fine = [](bool batched) {
    Slider f;
    f.frame();
    const float fy = f.rect.max.y - 10.0f;
    const ui_core::Vec2 at{f.track_x0() + 0.5f * f.track_length(), fy};
    const ui_core::Modifiers shift{.shift = true};
    f.h.move_to(at).event(ui_core::PointerButtonEvent{at, ui_core::PointerButton::Primary, true, shift});
    f.frame();
    f.h.move_to(at + ui_core::Vec2{40.0f, 0.0f});
    f.frame();
    f.h.move_to(at + ui_core::Vec2{100.0f, 0.0f});
    if (!batched) f.frame();
    f.h.event(
        ui_core::PointerButtonEvent{at + ui_core::Vec2{100.0f, 0.0f}, ui_core::PointerButton::Primary, false, shift});
    f.frame();
    return f.value;
  };
  // The slider starts at 0, so without this check two drags that moved nothing would count as
  // equal.
  EXPECT_NE(fine(false), 0.0f);
  EXPECT_FLOAT_EQ(fine(true), fine(false));
}

TEST(ValueSliderInput, StepKeys) {
  struct Case {
    ui_core::Key key;
    ui_core::Modifiers mods;
    float from, want;
  };
  // On the span of 36 an arrow moves 1 % (0.36), an arrow with Shift a fifth of that (0.072) and a
  // page key 5 % (1.8). With Ctrl or Alt the arrows are left alone.
  const Case cases[] = {
      {ui_core::Key::Home, {}, 3.0f, -24.0f},
      {ui_core::Key::End, {}, 3.0f, 12.0f},
      {ui_core::Key::ArrowRight, {}, 0.0f, 0.36f},
      {ui_core::Key::ArrowDown, {}, 0.0f, -0.36f},
      {ui_core::Key::ArrowUp, {.shift = true}, 0.0f, 0.072f},
      {ui_core::Key::ArrowLeft, {.shift = true}, 0.0f, -0.072f},
      {ui_core::Key::PageUp, {}, 0.0f, 1.8f},
      {ui_core::Key::PageDown, {}, 0.0f, -1.8f},
      {ui_core::Key::ArrowRight, {}, 12.0f, 12.0f},  // at the end: no change
      {ui_core::Key::ArrowRight, {.ctrl = true}, 0.0f, 0.0f},
      {ui_core::Key::ArrowRight, {.alt = true}, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    Slider s;
    s.value = c.from;
    s.focused();
    const bool changed = s.key(c.key, c.mods);
    EXPECT_NEAR(s.value, c.want, 1e-5f) << static_cast<int>(c.key);
    // The response must report a change exactly when the value moved: the step at the upper end is
    // clamped to 12 and so is none.
    EXPECT_EQ(changed, c.want != c.from) << static_cast<int>(c.key);
  }
}

TEST(ValueSliderInput, InvalidRangeOnlyDisplaysAndGivesUpFocus) {
  for (const std::array<float, 2> range : {std::array{1.0f, 0.0f}, std::array{kNaN, 1.0f}, std::array{0.0f, kInf}}) {
    Slider s;
    s.min = range[0];
    s.max = range[1];
    s.value = 0.25f;
    s.focused();
    // focused() asked for the focus, but a slider that cannot be operated must not keep it, or
    // keys would go nowhere.
    EXPECT_FALSE(s.h.context().has_focus(ui_core::Id::global("slider")));
    s.key(ui_core::Key::End);
    s.h.click_at(s.rect.center());
    s.frame();
    const ui_core::Vec2 c = s.rect.center();
    // The fixture's default is 0, so a double click that still worked would replace the 0.25.
    s.h.move_to(c).press(c).release(c).press(c).release(c);
    s.frame();
    EXPECT_EQ(s.value, 0.25f);
    EXPECT_FALSE(s.response.changed);
  }
}

TEST(ValueSliderLooks, BipolarFillStartsAtZeroAndValueTextHasItsSign) {
  Slider s;
  s.value = 6.0f;
  const ui_core::FrameOutput& out = s.frame();
  const ui_core::Color accent = test_theme().accent;
  // With the track from 16 to 304, zero lies at 16 + 192 = 208 and +6 dB at 16 + 288 * 30 / 36 =
  // 256; the fill must span exactly these two.
  const float anchor = s.track_x0() + s.track_length() * 2.0f / 3.0f;
  const float thumb = s.track_x0() + s.track_length() * 30.0f / 36.0f;
  bool fill = false;
  for (const ui_core::ShapeRecord& sh : out.shapes)
    if (sh.kind == ui_core::ShapeKind::rect_filled && sh.color == accent)
      fill = std::fabs(sh.rect.min.x - anchor) < 1e-3f && std::fabs(sh.rect.max.x - thumb) < 1e-3f;
  EXPECT_TRUE(fill);
  const ui_core::WidgetRecord* w = s.h.widget(ui_core::Id::global("slider"));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->value, "+6.0 dB");
  // Non-finite values show clamped into the range: NaN as 0, the infinities at their ends.
  struct Shown {
    float value;
    std::string_view text;
  };
  for (const Shown c : {Shown{kNaN, "0.0 dB"}, {-kInf, "-24.0 dB"}, {kInf, "+12.0 dB"}}) {
    s.value = c.value;
    s.frame();
    EXPECT_EQ(s.h.widget(ui_core::Id::global("slider"))->value, c.text);
  }
}

// ---- the pitch readout ----

TEST(PitchReadout, RegisterChips) {
  struct Case {
    int note;
    std::optional<std::size_t> chip;
  };
  // The cases stand at the edges of the registers: 36 to 47, 48 to 54, 55 to 63, 64 to 71 and 72
  // to 88. Notes on either side of that, 35 and 89, belong to none.
  for (const Case c : {Case{54, 1}, {55, 2}, {89, std::nullopt}, {35, std::nullopt}, {36, 0}, {47, 0}, {48, 1},
                       {63, 2}, {64, 3}, {71, 3}, {72, 4}, {88, 4}, {127, std::nullopt}})
    EXPECT_EQ(pitch_register_of(c.note), c.chip) << c.note;

  // Drawn: the chip of the reading's register is the only one selected.
  for (const Case c : {Case{54, 1}, {55, 2}, {89, std::nullopt}}) {
    ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
    PitchReadout readout;
    readout.state = 2;
    readout.main_text = "G3";
    readout.short_text = "+2 ct";
    // Longer than the 300 points of the region, so the chips are also drawn together with a detail
    // text that does not fit.
    readout.detail_text = "A long detail line that does not fit in a narrow panel at all";
    readout.reading = PitchReading{static_cast<std::uint8_t>(c.note)};
    const ui_core::FrameOutput& out = h.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(test_theme(), ctx);
      ui_core::Region root(ctx, ui_core::Id::global("root"), {{0, 0}, {300, 300}}, ui_core::Layout::top_down());
      show_pitch_readout(root, readout);
    });
    std::vector<std::string> selected;
    // All selected buttons are collected and the list is compared as a whole, so a second selected
    // chip would fail as surely as a missing one.
    for (const ui_core::WidgetRecord& w : out.widgets)
      if (w.role == ui_core::Role::button && w.selected) selected.push_back(w.label);
    if (c.chip) {
      EXPECT_EQ(selected, std::vector<std::string>{std::string(kPitchRegisters[*c.chip].name)}) << c.note;
    } else {
      EXPECT_TRUE(selected.empty()) << c.note;
    }
  }
}

TEST(PitchReadout, StateColourAndDetailLine) {
  ui_harness::Harness h;
  PitchReadout r;
  r.default_colour = ui_core::Color::opaque(200, 200, 200);
  r.background = ui_core::Color::opaque(20, 20, 24);
  r.state = 0;
  // State 0 has no colour of its own and takes the caller's.
  EXPECT_EQ(pitch_state_colour(r), r.default_colour);
  r.state = 2;
  EXPECT_EQ(pitch_state_colour(r), ui_core::Color::opaque(34, 211, 238));
  r.background = ui_core::Color::opaque(255, 255, 255);
  r.state = 3;
  // On a light background the state's colour is darkened, so its luminance is checked against the
  // plain colour and no exact shade is fixed.
  EXPECT_LT(relative_luminance(pitch_state_colour(r)), relative_luminance(ui_core::Color::opaque(245, 158, 11)));

  r.short_text = "short";
  r.detail_text = "a detail line of some length";
  h.frame([&](ui_core::Context& ctx) {
    // The detail is used when it fits the width, and the short text stands in otherwise. A width
    // that is not a number counts as not fitting.
    EXPECT_EQ(pitch_detail_line(ctx, r, 1000.0f), *r.detail_text);
    EXPECT_EQ(pitch_detail_line(ctx, r, 30.0f), "short");
    EXPECT_EQ(pitch_detail_line(ctx, r, kNaN), "short");
    r.detail_text = "ab";  // fits the floor of 20 even in no width
    // A width of 0 is treated as 20, which is enough for two letters.
    EXPECT_EQ(pitch_detail_line(ctx, r, 0.0f), "ab");
    r.detail_text.reset();
    // Without a detail the short text is used, however much room there is.
    EXPECT_EQ(pitch_detail_line(ctx, r, 1000.0f), "short");
  });
}

}  // namespace
}  // namespace tessarynth::editor_master_panel_test
