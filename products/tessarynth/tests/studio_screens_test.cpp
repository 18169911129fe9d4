// The studio units' screens (dynamic EQ, expander, room, resonance suppressor, stereo detune)
// checked on what they paint: each drawing runs in a headless frame on a bare screen painter
// and is read back from the frame's shape and text records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth-engine/service/display_helpers.hpp"
#include "tessarynth/editor/plugin_catalog.hpp"
#include "tessarynth/editor/views/screens/dynamic_eq_plot.hpp"
#include "tessarynth/editor/views/screens/screen_frame.hpp"
#include "tessarynth/editor/views/screens/screen_meter.hpp"
#include "tessarynth/editor/views/screens/studio_screens.hpp"
#include "ui-core/id.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/theme/paint.hpp"

namespace tessarynth::studio_screens_test {
namespace {

namespace te = tessarynth_engine;

// Shapes are picked out by exact colour, so the primary and secondary have to stay distinct from
// each other and from the unlit pair.
constexpr ui_core::Color kP = ui_core::Color::opaque(0x38, 0xbd, 0xf8);
constexpr ui_core::Color kS = ui_core::Color::opaque(0xc4, 0xb5, 0xfd);
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The inner rectangle of a 240 x 84 screen at (10, 10).
constexpr ui_core::Rect kInner{{17, 15}, {243, 89}};

// What one frame painted, held in vectors of its own so that it outlives the harness that recorded
// it. Both lists stay in paint order, and many tests index into them on that basis.
struct Drawn {
  std::vector<ui_core::ShapeRecord> shapes;
  std::vector<ui_core::TextRecord> texts;

  // Filters without reordering, so index 0 of the result is the first shape of that kind to be
  // painted.
  std::vector<ui_core::ShapeRecord> of(ui_core::ShapeKind kind) const {
    std::vector<ui_core::ShapeRecord> out;
    for (const ui_core::ShapeRecord& s : shapes) {
      if (s.kind == kind) out.push_back(s);
    }
    return out;
  }
  // Colours are compared exactly, with no tolerance. A test must therefore derive the expected
  // shade with the same scaling call as the screen, not with a rounded constant.
  std::vector<ui_core::ShapeRecord> lines(ui_core::Color colour) const {
    std::vector<ui_core::ShapeRecord> out;
    for (const ui_core::ShapeRecord& s : of(ui_core::ShapeKind::line)) {
      if (s.color == colour) out.push_back(s);
    }
    return out;
  }
  bool has_text(std::string_view t) const {
    return std::any_of(texts.begin(), texts.end(), [&](const ui_core::TextRecord& r) { return r.text == t; });
  }
  // Gives the first match, or null when the text was not painted. The pointer leads into `texts`,
  // so it is good only while this Drawn lives.
  const ui_core::TextRecord* text(std::string_view t) const {
    for (const auto& r : texts) {
      if (r.text == t) return &r;
    }
    return nullptr;
  }
};

// The settings for one drawing, with defaults that give a lit, labelled expander. Drawing leaves
// it unchanged, so a test can draw, alter a field and draw again; copies keep earlier settings as
// a base for the next case.
struct Screen {
  te::ModuleKind kind = te::ModuleKind::Expander;
  te::RackState rack = te::default_rack_state();
  ui_core::Rect inner = kInner;
  // Switches the colour pair as well as the flag handed to the painter, so lit and unlit drawings
  // differ in both.
  bool lit = true;
  bool labels = true;  // a catalogue is given
  float sample_rate = 48000.0f;
  // For the resonance suppressor these are pairs of frequency in Hz and cut depth in dB; the
  // entries {20000, 6, 90, 18} are two cuts.
  std::vector<float> analysis;
  velt_kit::Language language = velt_kit::Language::en;

  // Writes to the module that `kind` names at the moment of the call, so `kind` has to be assigned
  // first. Values that must reach the screen exactly as given are written straight into `rack`
  // instead.
  Screen& set(std::string_view key, float value) {
    te::set_module_value_by_key(rack, kind, key, value);
    return *this;
  }
  // Kept apart from draw() so that several screens can be painted into one frame of a shared
  // harness, as the allocation test does.
  void paint(ui_core::Context& ctx) const {
    // The inputs carry only the address of this catalogue, so it has to stay alive until the
    // contents are drawn. It is built on each call, so changing `language` is enough to change the
    // texts.
    const velt_kit::Catalog catalog = plugin_catalog(language);
    ScreenPainter sp{&ctx,
                     ui_core::Painter(ctx, {ui_core::Order::middle, ui_core::Id::global("studio-test")}, inner),
                     inner,
                     lit ? kP : kScreenUnlitPrimary,
                     lit ? kS : kScreenUnlitSecondary,
                     lit};
    const ScreenInputs in{.kind = static_cast<std::uint8_t>(kind),
                          .values = &te::module_values(rack, kind),
                          .catalog = labels ? &catalog : nullptr,
                          .analysis = analysis,
                          .sample_rate = sample_rate};
    studio_screen_contents(sp, in);
  }
  Drawn draw() const {
    // A fresh harness for each drawing keeps shapes of an earlier one out of the result. The
    // capture option is set because the tests read the painted records back.
    ui_harness::Harness h({.capture_painted = true});
    h.frame([&](ui_core::Context& ctx) { paint(ctx); });
    return {h.last().shapes, h.last().texts};
  }
};

// A circle is recorded by its bounding box, so the middle of the box is the centre whatever the
// radius.
float centre_x(const ui_core::ShapeRecord& s) { return (s.rect.min.x + s.rect.max.x) * 0.5f; }

// ---- Expander ----

TEST(ExpanderScreen, TheSpanIsWholeStepsOf12AndLabelsTheBottomEdge) {
  // The span is the range rounded up to a multiple of 12, and at least 12: 30 gives 36, 36 stays
  // 36, 36.5 gives 48. A range of 0 or NaN gives the minimum.
  struct Case {
    float range;
    float span;
    std::string label;
  };
  // This shade sets the horizontal grid rows apart from the other lines in the secondary colour.
  const ui_core::Color grid = velt_kit::linear_scaled(kS, 0.34f);
  for (const Case& c : {Case{30, 36, "36"}, Case{0, 12, "12"}, Case{36, 36, "36"}, Case{36.5f, 48, "48"},
                        Case{kNaN, 12, "12"}}) {
    SCOPED_TRACE(c.range);
    Screen s;
    s.rack.modules[te::kind_index(te::ModuleKind::Expander)].values[3] = c.range;  // as it arrives, unsanitised
    const Drawn d = s.draw();
    EXPECT_TRUE(d.has_text(c.label));
    // The label uses the typographic minus sign U+2212; a search for an ASCII hyphen would not
    // find it.
    EXPECT_TRUE(d.has_text("\u221296"));
    // The plot gives the labels room: left 14, top 2, bottom 12 inside the 3 margin.
    const std::vector<ui_core::ShapeRecord> rows = d.lines(grid);
    // The rows run from top to bottom, the first at 0 dB and the last at the full span. With the
    // inner rectangle used here they lie at y = 20 and y = 74, which leaves a plot 54 high.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FLOAT_EQ(rows[0].rect.min.y, kInner.min.y + 5.0f);
    EXPECT_FLOAT_EQ(rows[2].rect.min.y, kInner.max.y - 15.0f);
    EXPECT_FLOAT_EQ(rows[0].rect.min.x, kInner.min.x + 17.0f);
    // The curves reach the range at most: full attenuation sits at range / span of the axis.
    const float plot_h = rows[2].rect.min.y - rows[0].rect.min.y;
    // Screen y grows downwards, so the largest bottom edge among the meshes is the deepest
    // attenuation drawn.
    float lowest = 0.0f;
    for (const ui_core::ShapeRecord& m : d.of(ui_core::ShapeKind::mesh)) lowest = std::max(lowest, m.rect.max.y);
    const float range = std::isnan(c.range) ? 0.0f : c.range;
    // For a range of 30 on a span of 36 the floor is 20 + 30 / 36 * 54 = 65, and the halo may
    // reach 5 further.
    EXPECT_LE(lowest, rows[0].rect.min.y + range / c.span * plot_h + 5.0f);  // the halo's edge
  }
}

TEST(ExpanderScreen, HysteresisAddsTheDashedClosingCurve) {
  const ui_core::Color dash_lit = velt_kit::linear_scaled(kS, 0.92f);
  Screen none;
  // Set explicitly so that the case does not depend on the default rack.
  none.set("hysteresis", 0.0f);
  const Drawn one = none.draw();
  EXPECT_TRUE(one.lines(dash_lit).empty());
  EXPECT_EQ(one.of(ui_core::ShapeKind::mesh).size(), 2u);  // the opening trace: halo and line

  Screen some;
  some.set("hysteresis", 12.0f);
  const Drawn two = some.draw();
  const std::vector<ui_core::ShapeRecord> dashes = two.lines(dash_lit);
  // A single unbroken line would satisfy a mere check for presence. More than four pieces, each of
  // limited length, show that the curve really is dashed.
  ASSERT_GT(dashes.size(), 4u);
  for (const ui_core::ShapeRecord& dash : dashes) {
    // The diagonal of a straight line's box is its length, so this holds for sloping dashes too.
    // The small addition allows for float rounding.
    EXPECT_LE(std::hypot(dash.rect.width(), dash.rect.height()), 4.0f + 1e-3f);
  }
  // Without light the closing curve stays, in the unlit secondary and at 0.48 of it instead of
  // 0.92.
  some.lit = false;
  EXPECT_FALSE(some.draw().lines(velt_kit::linear_scaled(kScreenUnlitSecondary, 0.48f)).empty());
}

TEST(ExpanderScreen, SmallScreensDropTheLabelsAndTinyOnesDrawNothing) {
  Screen small;
  small.inner = {{0, 0}, {125, 40}};  // plot 119 wide
  const Drawn d = small.draw();
  EXPECT_TRUE(d.texts.empty());
  // Losing the labels must not take the curves with it.
  EXPECT_FALSE(d.shapes.empty());
  Screen tiny;
  // Margins of 3 on both sides leave 11.9 - 6 = 5.9, just below the limit.
  tiny.inner = {{0, 0}, {11.9f, 40}};  // plot under 6 wide
  EXPECT_TRUE(tiny.draw().shapes.empty());
}

// ---- Acoustic room ----

TEST(RoomScreen, DecaysSitOnALogScaleFrom30MsTo32S) {
  Screen s;
  s.kind = te::ModuleKind::AcousticRoom;
  // Bass and treble are ratios of the mid decay: 16 * 2 = 32 s, 16 s and 16 * 0.2 = 3.2 s. That
  // puts one band on the upper end of the scale and two inside it.
  s.set("mid_decay", 16.0f).set("bass_ratio", 2.0f).set("treble_ratio", 0.2f);
  s.labels = false;  // the bars then run from x0 + 8 to x1 - 8
  const std::vector<ui_core::ShapeRecord> dots = s.draw().of(ui_core::ShapeKind::circle_filled);
  // The dots come in the order bass, mid, treble, and the checks below index them so.
  ASSERT_EQ(dots.size(), 3u);
  const float left = kInner.min.x + 8.0f, right = kInner.max.x - 8.0f;
  EXPECT_NEAR(centre_x(dots[0]), right, 1e-3f);  // bass: 32 s, the right end
  // With the ends at x = 25 and x = 235, 16 s falls at about 214.1 and the 3.2 s of the treble at
  // about 165.6. On a linear scale 16 s would sit in the middle.
  EXPECT_NEAR(centre_x(dots[1]), left + std::log(16.0f / 0.03f) / std::log(32.0f / 0.03f) * (right - left), 1e-3f);
  EXPECT_NEAR(centre_x(dots[2]), left + std::log(3.2f / 0.03f) / std::log(32.0f / 0.03f) * (right - left), 1e-3f);

  Screen short_room = s;
  // 0.15 * 0.1 = 0.015 s lies under the 30 ms where the scale begins, so the dot has to stop at
  // the left end and not leave the bar.
  short_room.set("mid_decay", 0.15f).set("bass_ratio", 0.1f);  // 15 ms of bass
  const std::vector<ui_core::ShapeRecord> short_dots = short_room.draw().of(ui_core::ShapeKind::circle_filled);
  ASSERT_EQ(short_dots.size(), 3u);
  EXPECT_NEAR(centre_x(short_dots[0]), left, 1e-3f);
}

TEST(RoomScreen, LabelsNameTheBandsAndTheirTimesInTheLanguage) {
  Screen s;
  s.kind = te::ModuleKind::AcousticRoom;
  // The times shown are products to two decimals: 1.5 * 0.82 = 1.23 and 1.5 * 0.5 = 0.75.
  s.set("mid_decay", 1.5f).set("bass_ratio", 0.82f).set("treble_ratio", 0.5f);
  const Drawn en = s.draw();
  for (std::string_view t : {"Bass", "Mid", "Treble", "1.23 s", "1.50 s", "0.75 s"}) EXPECT_TRUE(en.has_text(t)) << t;
  // The bars give the labels room: they start after the widest name.
  const float name_right = en.text("Treble")->rect.max.x;
  // The left edge of the dot is compared, not its centre, so that even a dot at the start of its
  // bar keeps clear of the name.
  for (const ui_core::ShapeRecord& dot : en.of(ui_core::ShapeKind::circle_filled))
    EXPECT_GT(dot.rect.min.x, name_right);

  s.language = velt_kit::Language::zh_cn;
  const Drawn zh = s.draw();
  EXPECT_TRUE(zh.has_text("低频"));
  EXPECT_TRUE(zh.has_text("1.50 秒"));
  // German also changes the number itself, with a comma as the decimal sign.
  s.language = velt_kit::Language::de;
  EXPECT_TRUE(s.draw().has_text("1,50 s"));

  Screen low = s;
  // The width equals that of the usual inner rectangle, so the height alone takes the labels away.
  low.inner = {{0, 0}, {226, 51}};  // under 52 high: no labels
  EXPECT_TRUE(low.draw().texts.empty());
}

// ---- Resonance suppressor ----

TEST(ResonanceScreen, TheAxisEndsAt042OfTheRateAndDropsMarksNearIt) {
  // The axis ends at 0.42 of the rate but no higher than 12500 Hz: 22050 gives 9261, while 48000
  // would give 20160 and is capped. Rates of 0 and NaN count as 8000, hence 3360.
  struct Case {
    float rate;
    float top_hz;
    bool ten_k;
  };
  for (const Case& c : {Case{22050, 9261, false}, Case{48000, 12500, true}, Case{0, 3360, false},
                        Case{kNaN, 3360, false}}) {
    SCOPED_TRACE(c.rate);
    Screen s;
    s.kind = te::ModuleKind::ResonanceSuppressor;
    s.sample_rate = c.rate;
    // A cut at 20 kHz sits at the axis' right end; one at 90 Hz at its left end.
    s.analysis = {20000.0f, 6.0f, 90.0f, 18.0f, 0.0f, 9.0f, 1000.0f, 0.05f};
    const Drawn d = s.draw();
    EXPECT_EQ(d.has_text("10k"), c.ten_k);
    // A mark is dropped from 0.94 of the axis end upwards. For 12500 the limit is 11750 and 10k
    // stays; for 9261 it is about 8705 and 10k goes. 250 is below the limit in each case here.
    EXPECT_EQ(d.has_text("250"), 250.0f < 0.94f * c.top_hz);
    // The margins that hold the labels leave a plot from (37, 23) to (235, 76), 198 wide and 53
    // high.
    const ui_core::Rect plot{{kInner.min.x + 20, kInner.min.y + 8}, {kInner.max.x - 8, kInner.max.y - 13}};
    // Cuts are the lines in the undimmed primary, and they keep the order of the analysis pairs.
    const std::vector<ui_core::ShapeRecord> cuts = d.lines(kP);
    ASSERT_EQ(cuts.size(), 2u);  // no frequency, or a depth of 0.05 dB, is no cut
    EXPECT_NEAR(cuts[0].rect.min.x, plot.max.x, 1.5f);
    // Cuts hang from the top edge, and 18 dB fills the height: 6 dB ends at 23 + 6 / 18 * 53,
    // about 40.7, and the second cut reaches the bottom.
    EXPECT_NEAR(cuts[0].rect.max.y, plot.min.y + 6.0f / 18.0f * plot.height(), 1e-3f);
    EXPECT_NEAR(cuts[1].rect.min.x, plot.min.x, 1.5f);
    EXPECT_NEAR(cuts[1].rect.max.y, plot.max.y, 1e-3f);
    // One mark is enough to check the logarithmic spacing between the ends; at this rate 4k is
    // centred near x = 199.1.
    if (c.rate == 22050) {
      const auto* four_k = d.text("4k");
      ASSERT_NE(four_k, nullptr);
      EXPECT_NEAR((four_k->rect.min.x + four_k->rect.max.x) * 0.5f,
                  plot.min.x + std::log(4000.0f / 90.0f) / std::log(9261.0f / 90.0f) * plot.width(), 0.5f);
    }
  }
}

TEST(ResonanceScreen, TheDetectionBandFollowsTheFocusRange) {
  Screen s;
  s.kind = te::ModuleKind::ResonanceSuppressor;
  s.set("focus_low", 1000.0f).set("focus_high", 4000.0f);
  s.labels = false;
  // Without labels the plot takes 139 - 6 = 133 of the width, starting at x = 3.
  s.inner = {{0, 0}, {139, 60}};  // under 140 wide: margins of 3, no labels
  const Drawn d = s.draw();
  EXPECT_TRUE(d.texts.empty());
  const std::vector<ui_core::ShapeRecord> band = d.of(ui_core::ShapeKind::rect_filled);
  ASSERT_EQ(band.size(), 1u);
  // The default rate of 48000 puts the axis end at its cap of 12500. The band then runs from about
  // x = 67.9 to x = 105.3.
  const float w = 133.0f, span = std::log(12500.0f / 90.0f);
  EXPECT_NEAR(band[0].rect.min.x, 3.0f + std::log(1000.0f / 90.0f) / span * w, 1e-3f);
  EXPECT_NEAR(band[0].rect.max.x, 3.0f + std::log(4000.0f / 90.0f) / span * w, 1e-3f);
  EXPECT_EQ(band[0].color, velt_kit::linear_scaled(kP, 0.19f));
}

// ---- Stereo detune ----

TEST(DetuneScreen, DotsFollowPanAndLevelTimesWet) {
  Screen s;
  s.kind = te::ModuleKind::StereoDetune;
  // With nothing wet both voices are silent, which shows the smallest and faintest dot. The pans
  // are set to the extremes to find the ends of the tracks.
  s.set("wet", 0.0f).set("pan_a", -1.0f).set("pan_b", 1.0f);
  const Drawn dry = s.draw();
  const std::vector<ui_core::ShapeRecord> dots = dry.of(ui_core::ShapeKind::circle_filled);
  ASSERT_EQ(dots.size(), 2u);
  for (const ui_core::ShapeRecord& dot : dots) EXPECT_FLOAT_EQ(dot.rect.width(), 4.0f);  // radius 2
  // Voice A takes the primary and voice B the secondary. A silent dot keeps 0.48 of its colour, so
  // it can still be seen.
  EXPECT_EQ(dots[0].color, kP.multiplied(0.48f));
  EXPECT_EQ(dots[1].color, kS.multiplied(0.48f));
  // Pan -1 and +1 sit on the track ends, 3 inside the area (itself 6 inside).
  EXPECT_NEAR(centre_x(dots[0]), kInner.min.x + 9.0f, 1e-3f);
  EXPECT_NEAR(centre_x(dots[1]), kInner.max.x - 9.0f, 1e-3f);
  EXPECT_TRUE(dry.has_text("Voice A"));
  // No delay is set in this test, so this text comes from the default rack.
  EXPECT_TRUE(dry.has_text("28 ms"));

  s.set("wet", 1.0f).set("level_a", 1.0f).set("level_b", 0.25f);
  const std::vector<ui_core::ShapeRecord> loud = s.draw().of(ui_core::ShapeKind::circle_filled);
  ASSERT_EQ(loud.size(), 2u);
  EXPECT_FLOAT_EQ(loud[0].rect.width(), 2.0f * 4.5f);
  // The radius fits 2 + 2.5 * sqrt(level * wet): a level of 1 gives 4.5 and 0.25 gives 2 + 2.5 *
  // 0.5 = 3.25. Growth in proportion to the level would give 2.625.
  EXPECT_FLOAT_EQ(loud[1].rect.width(), 2.0f * 3.25f);
  EXPECT_EQ(loud[0].color, kP);

  s.lit = false;
  s.labels = false;  // a miniature: no names
  const Drawn bypassed = s.draw();
  EXPECT_TRUE(bypassed.texts.empty());
  // Wet and level A are still 1 here, so 0.85 is the full strength of an unlit dot, against 1 for
  // a lit one.
  EXPECT_EQ(bypassed.of(ui_core::ShapeKind::circle_filled)[0].color, kScreenUnlitPrimary.multiplied(0.85f));
}

TEST(DetuneScreen, WithoutTheModulesValuesNothingIsDrawn) {
  // The Screen helper always passes a value set, so this case builds its painter and inputs by
  // hand.
  ui_harness::Harness h({.capture_painted = true});
  h.frame([&](ui_core::Context& ctx) {
    ScreenPainter sp{&ctx, ui_core::Painter(ctx, {ui_core::Order::middle, ui_core::Id::global("t")}, kInner), kInner,
                     kP, kS, true};
    studio_screen_contents(sp, ScreenInputs{.kind = 20, .values = nullptr});
  });
  EXPECT_TRUE(h.last().shapes.empty());
}

// ---- Dynamic EQ ----

TEST(DynamicEqPlot, RateAxisAndRange) {
  // The same frequency is passed twice, in the band and as the separate last argument, so the two
  // never disagree in these cases.
  const auto layout = [](float rate, float gain, float range, float freq = 1000.0f) {
    return band_response_layout(kInner, fx_core::EqBand{freq, 2.0f, gain, range}, rate, freq);
  };
  // The rate is held between 8000 and 384000, and NaN falls to the lower limit.
  EXPECT_EQ(layout(0, 0, 0).sample_rate, 8000.0f);
  EXPECT_EQ(layout(kNaN, 0, 0).sample_rate, 8000.0f);
  EXPECT_EQ(layout(1e6f, 0, 0).sample_rate, 384000.0f);
  // The axis ends at 0.49 of the rate, capped at 24000: 44100 gives 21609, and 96000 would give
  // 47040.
  EXPECT_FLOAT_EQ(layout(44100, 0, 0).top_hz, 21609.0f);
  EXPECT_EQ(layout(96000, 0, 0).top_hz, 24000.0f);
  // `half` is the larger size of gain and gain + range, rounded up to a multiple of 12 and at
  // least 12. Gain 12 with range 6 reaches 18 and gives 24; -6 with -18 reaches -24 and gives 24.
  struct Gains {
    float gain, range, half;
  };
  for (const Gains& g : {Gains{30, 0, 36}, Gains{-30, 0, 36}, Gains{0, 0, 12}, Gains{12, 0, 12}, Gains{12, 6, 24},
                         Gains{-6, -18, 24}}) {
    EXPECT_FLOAT_EQ(layout(48000, g.gain, g.range).range_db, g.half) << g.gain << " " << g.range;
  }
  EXPECT_EQ(layout(48000, 0, 0, 5.0f).band_hz, 20.0f);
  // The upper limit follows the rate: at 48000 the band stops at 21600 Hz.
  EXPECT_EQ(layout(48000, 0, 0, 30000.0f).band_hz, 0.45f * 48000.0f);

  // 49 sweep points and the band's own, ascending, from the left edge to the right.
  const BandResponseLayout l = layout(44100, 6, -6, 2800.0f);
  EXPECT_TRUE(std::is_sorted(l.hz.begin(), l.hz.end()));
  // Looks for the exact value: the band's frequency must be a point of its own, or a narrow peak
  // could fall between two sweep points and be drawn too low.
  EXPECT_NE(std::find(l.hz.begin(), l.hz.end(), 2800.0f), l.hz.end());
  EXPECT_FLOAT_EQ(l.at_gain.front().x, kInner.min.x + 3.0f);
  EXPECT_NEAR(l.at_gain.back().x, kInner.max.x - 3.0f, 1e-3f);
}

TEST(DynamicEqPlot, AFlatBandIsOneFlatTraceOnTheZeroLine) {
  Screen s;
  s.kind = te::ModuleKind::DynamicEq;
  // With neither gain nor range both curves lie on 0 dB, so each shape has a known position.
  s.set("gain", 0.0f).set("range", 0.0f);
  const Drawn d = s.draw();
  const float cy = kInner.center().y;
  // In order: the area (empty), the 0 dB line, curve A, then the trace's halo and line.
  ASSERT_EQ(d.shapes.size(), 5u);
  EXPECT_EQ(d.shapes[0].kind, ui_core::ShapeKind::mesh);
  EXPECT_EQ(d.shapes[0].color, kP.multiplied(0.25f));
  // The area between two equal curves has no height but is still recorded, and the indices below
  // count on that.
  EXPECT_FLOAT_EQ(d.shapes[0].rect.height(), 0.0f);
  EXPECT_EQ(d.shapes[1].kind, ui_core::ShapeKind::line);
  EXPECT_EQ(d.shapes[1].color, kS.multiplied(0.23f));
  EXPECT_EQ(d.shapes[2].kind, ui_core::ShapeKind::path);
  EXPECT_EQ(d.shapes[2].color, ui_core::Color::transparent());  // stroked only
  EXPECT_FLOAT_EQ(d.shapes[2].rect.min.y, cy);
  EXPECT_FLOAT_EQ(d.shapes[2].rect.max.y, cy);
  EXPECT_EQ(d.shapes[3].kind, ui_core::ShapeKind::mesh);
  EXPECT_EQ(d.shapes[4].kind, ui_core::ShapeKind::mesh);

  // A boost lifts curve B above A at the band; unlit, the area is fainter.
  s.set("gain", 6.0f).set("range", 6.0f);
  s.lit = false;
  const Drawn boost = s.draw();
  EXPECT_EQ(boost.shapes[0].color, kScreenUnlitPrimary.multiplied(0.1f));
  // Index 4 is the line of curve B and index 2 is curve A; a smaller y is higher on the screen.
  EXPECT_LT(boost.shapes[4].rect.min.y, boost.shapes[2].rect.min.y);
}

TEST(DynamicEqPlot, APlotUnder2WideDrawsNothing) {
  Screen s;
  s.kind = te::ModuleKind::DynamicEq;
  // Margins of 3 on both sides leave 1 here and exactly 2 in the next case, so the pair fixes the
  // limit from either side.
  s.inner = {{0, 0}, {7, 40}};
  EXPECT_TRUE(s.draw().shapes.empty());
  s.inner = {{0, 0}, {8, 40}};
  EXPECT_FALSE(s.draw().shapes.empty());
}

// ---- The meters a screen reads ----

TEST(ScreenMeter, ReadsTheModulesOwnReadingsFromTheMeterCopy) {
  te::MeterReadouts meters;
  // A reference into `meters`, needed for the later check that the reading points at this very
  // array.
  auto& suppressor = meters.modules[te::kind_index(te::ModuleKind::ResonanceSuppressor)];
  suppressor = {-14.0f, 6.5f, {2000, 6.5f, 3100, 2, 0, 0, 0, 0}, true};
  meters.modules[te::kind_index(te::ModuleKind::Comp)] = {-9.0f, 4.0f, {}, false};

  // Modules are asked for by number: 19 returns the suppressor's entry filled above, and 4 the
  // compressor's.
  const ModuleScreenMeter r = module_screen_meter(meters, 19);
  EXPECT_EQ(r.input_db, -14.0f);
  EXPECT_EQ(r.gain_reduction_db, 6.5f);
  ASSERT_EQ(r.analysis.size(), 8u);
  EXPECT_EQ(r.analysis.data(), suppressor.analysis.data());  // read in place, not copied
  const ModuleScreenMeter comp = module_screen_meter(meters, 4);
  EXPECT_EQ(comp.input_db, -9.0f);
  EXPECT_EQ(comp.gain_reduction_db, 4.0f);
  EXPECT_TRUE(comp.analysis.empty());
  // This module was given no readings, so it shows the -60 dB floor and no analysis.
  const ModuleScreenMeter none = module_screen_meter(meters, 21);
  EXPECT_EQ(none.input_db, -60.0f);
  EXPECT_TRUE(none.analysis.empty());
}

// ---- All five ----

TEST(StudioScreens, CaptionsNameWhatEachScreenShows) {
  const std::vector<std::pair<te::ModuleKind, std::string>> captions{
      {te::ModuleKind::DynamicEq, "Static and maximum dynamic EQ response"},
      {te::ModuleKind::Expander, "Opening and closing attenuation in dB against the sidechain level in dBFS."},
      {te::ModuleKind::AcousticRoom, "Low, middle and high decay targets"},
      {te::ModuleKind::ResonanceSuppressor, "Detection range and live resonance cuts"},
      {te::ModuleKind::StereoDetune, "Pan, level and delay of both voices"},
  };
  const te::RackState rack = te::default_rack_state();
  for (const auto& [kind, caption] : captions) {
    // Captions are looked up among the widgets, so this harness does not capture painted shapes.
    ui_harness::Harness h;
    h.frame([&](ui_core::Context& ctx) {
      // A region 240 wide from (10, 10), with the 84 passed below, matches the screen that kInner
      // lies inside.
      ui_core::Region r(ctx, ui_core::Id::global("screen-area"), {{10, 10}, {250, 200}}, ui_core::Layout::top_down());
      show_module_screen(r, static_cast<std::uint8_t>(kind), te::module_values(rack, kind), kP, {}, false, 84.0f,
                         false);
    });
    EXPECT_NE(h.widget_labelled(caption), nullptr) << caption;
  }
}

TEST(StudioScreens, NonFiniteValuesAndAnalysisDrawOnlyFiniteShapesInside) {
  for (te::ModuleKind kind : {te::ModuleKind::DynamicEq, te::ModuleKind::Expander, te::ModuleKind::AcousticRoom,
                              te::ModuleKind::ResonanceSuppressor, te::ModuleKind::StereoDetune}) {
    // 1e30 passes a test for finite values, yet its square overflows a float, so it reaches
    // arithmetic that NaN and infinity checks do not cover.
    for (float bad : {kNaN, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1e30f}) {
      Screen s;
      s.kind = kind;
      // Filled directly, so each value of the module is bad at once and none goes through the
      // keyed setter.
      s.rack.modules[te::kind_index(kind)].values.fill(bad);
      s.analysis.assign(8, bad);
      s.sample_rate = bad;
      const Drawn d = s.draw();
      // Without this an empty drawing would pass, since the loops below would have nothing to
      // check.
      EXPECT_FALSE(d.shapes.empty()) << te::kind_index(kind);
      for (const ui_core::ShapeRecord& shape : d.shapes) {
        EXPECT_TRUE(shape.rect.finite()) << te::kind_index(kind) << " " << bad;
        for (const auto& v : shape.vertices) {
          EXPECT_TRUE(v.position.finite());
          // The allowance of 8 is for halos and strokes that reach past the inner edge. A NaN
          // fails these comparisons as well.
          EXPECT_GE(v.position.x, kInner.min.x - 8.0f);
          EXPECT_LE(v.position.x, kInner.max.x + 8.0f);
          EXPECT_GE(v.position.y, kInner.min.y - 8.0f);
          EXPECT_LE(v.position.y, kInner.max.y + 8.0f);
        }
      }
    }
  }
}

TEST(StudioScreens, SteadyFramesAllocateNothing) {
  if (!alloc_guard::wraps_malloc()) GTEST_SKIP() << "the C allocator is the sanitizer's here: nothing to count";
  // Built before the first frame, so that the vectors' own allocations stay out of the count.
  std::vector<Screen> screens;
  for (te::ModuleKind kind : {te::ModuleKind::DynamicEq, te::ModuleKind::Expander, te::ModuleKind::AcousticRoom,
                              te::ModuleKind::ResonanceSuppressor, te::ModuleKind::StereoDetune}) {
    Screen s;
    s.kind = kind;
    s.analysis = {2000.0f, 6.0f, 3000.0f, 3.0f, 0, 0, 0, 0};
    screens.push_back(s);
  }
  ui_harness::Harness h;
  std::uint64_t counted = 0;
  for (int frame = 0; frame < 4; ++frame) {
    h.frame([&](ui_core::Context& ctx) {
      // The counter covers the whole process and is not reset, so only the difference across the
      // painting means anything.
      const std::uint64_t before = alloc_guard::audio_section_violations();
      {
        // The inner scope ends the section straight after painting, which leaves out the harness's
        // own work. Building the catalogue happens inside paint(), so it must not allocate either.
        alloc_guard::AudioSection section;
        for (const Screen& s : screens) s.paint(ctx);
      }
      // The first three frames may allocate while buffers grow to their size; only the fourth is
      // held to zero.
      if (frame == 3) counted = alloc_guard::audio_section_violations() - before;
    });
  }
  EXPECT_EQ(counted, 0u);
}

}  // namespace
}  // namespace tessarynth::studio_screens_test
