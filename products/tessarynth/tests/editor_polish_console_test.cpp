// The rack page's polish console: the macro read-back and write-back against the rack, the
// looks, the meter, the strip's setters and frame, the macro dial row and the chain count
// header. Scripted pointer input drives headless frames; the queued requests are compared.
//
// Sections:
//   helpers
//   macros, looks and meter
//   the strip
//   the dial row and the count header
//   the console
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth/editor/editor_app.hpp"
#include "tessarynth/editor/views/rack/macro_dial_row.hpp"
#include "tessarynth/editor/views/rack/polish_console.hpp"
#include "tessarynth/editor/views/rack/polish_strip.hpp"
#include "ui-core/context.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth::editor_polish_console_test {
namespace {

namespace rq = request;
namespace te = tessarynth_engine;
using Requests = std::vector<EditRequest>;

// ---- helpers ----

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Gives the position of a named parameter in its module's value array. The lookup result is
// dereferenced unchecked, so the key must be one the module has; unknown keys are tried only
// through queue_parameter_by_key.
std::uint8_t index_of(te::ModuleKind kind, std::string_view key) {
  return static_cast<std::uint8_t>(*te::find_parameter_spec(te::module_descriptor(kind), key));
}

// What a request list does, with parameter values compared to within float rounding.
void expect_requests(const Requests& got, const Requests& want) {
  // A failed size check returns from this helper at once, which keeps want[i] in range below. It
  // does not end the calling test.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto* g = std::get_if<rq::ModuleParameter>(&got[i]);
    const auto* w = std::get_if<rq::ModuleParameter>(&want[i]);
    if (g != nullptr && w != nullptr) {
      EXPECT_EQ(g->kind, w->kind) << i;
      EXPECT_EQ(g->index, w->index) << i;
      EXPECT_NEAR(g->value, w->value, 1e-4f) << i;
    } else {
      EXPECT_TRUE(got[i] == want[i]) << "request " << i;
    }
  }
}

// Carries the console's requests out on a rack, as the editor does after the frame.
void carry_out(te::RackState& rack, const Requests& requests) {
  for (const EditRequest& r : requests) {
    if (const auto* e = std::get_if<rq::ModuleEnabled>(&r)) te::module_values(rack, e->kind).enabled = e->on;
    if (const auto* p = std::get_if<rq::ModuleParameter>(&r)) te::module_values(rack, p->kind).values[p->index] = p->value;
  }
}

// Sets only these three switches; the other modules and all parameter values stay as
// default_rack_state() gives them. Tests that need the preamp or the EQ in a known state set it
// themselves.
te::RackState rack_with(bool deesser, bool exciter, bool reverb) {
  te::RackState rack = te::default_rack_state();
  te::module_values(rack, te::ModuleKind::DeEsser).enabled = deesser;
  te::module_values(rack, te::ModuleKind::Exciter).enabled = exciter;
  te::module_values(rack, te::ModuleKind::Reverb).enabled = reverb;
  return rack;
}

// ---- macros, looks and meter ----

TEST(PolishMacros, DeEssSwitchesTheDeEsserOnAtThePositionAndOffAgainAtZero) {
  te::RackState rack = rack_with(false, false, false);
  // The threshold lies well inside the macro's travel: by the values written below, -30 would be
  // (30 - 10) / 28, about 0.71. A reading of 0 can therefore only come from the module being off.
  te::module_values(rack, te::ModuleKind::DeEsser).values[index_of(te::ModuleKind::DeEsser, "threshold")] = -30.0f;
  EXPECT_EQ(polish_macro_positions(rack)[2], 0.0f) << "an off de-esser reads 0 whatever its threshold";

  Requests up;
  queue_macro_write(up, rack, 2, 0.3f);
  // The switch comes first, then the parameters. The numbers lie on straight lines from the values
  // written at 0 further down: threshold -10 - 28 * 0.3 = -18.4, range 4 + 11 * 0.3 = 7.3,
  // compressor threshold -14 - 14 * 0.3 = -18.2.
  expect_requests(up,
                  {rq::ModuleEnabled{te::ModuleKind::DeEsser, true},
                   rq::ModuleParameter{te::ModuleKind::DeEsser, index_of(te::ModuleKind::DeEsser, "threshold"), -18.4f},
                   rq::ModuleParameter{te::ModuleKind::DeEsser, index_of(te::ModuleKind::DeEsser, "range"), 7.3f},
                   rq::ModuleParameter{te::ModuleKind::Comp, index_of(te::ModuleKind::Comp, "threshold"), -18.2f}});
  // The second write has to see the de-esser switched on, because the switch-off request is
  // expected only as a change from that state.
  carry_out(rack, up);
  EXPECT_NEAR(polish_macro_positions(rack)[2], 0.3f, 1e-5f);

  Requests down;
  queue_macro_write(down, rack, 2, 0.0f);
  // Position 0 still writes all three parameters after switching the module off, so the compressor
  // threshold goes back to -14 and does not keep the value from the earlier position.
  expect_requests(down,
                  {rq::ModuleEnabled{te::ModuleKind::DeEsser, false},
                   rq::ModuleParameter{te::ModuleKind::DeEsser, index_of(te::ModuleKind::DeEsser, "threshold"), -10.0f},
                   rq::ModuleParameter{te::ModuleKind::DeEsser, index_of(te::ModuleKind::DeEsser, "range"), 4.0f},
                   rq::ModuleParameter{te::ModuleKind::Comp, index_of(te::ModuleKind::Comp, "threshold"), -14.0f}});
  carry_out(rack, down);
  EXPECT_EQ(polish_macro_positions(rack)[2], 0.0f);
}

// Checks that the write and the read-back are inverse to each other. Position 0 has its own tests,
// since there the de-esser is switched off while warmth and clarity leave their module on.
TEST(PolishMacros, EveryMacroReadsBackWhatItWrote) {
  for (std::size_t macro = 0; macro < kPolishMacroCount; ++macro) {
    for (const float v : {0.1f, 0.45f, 0.8f, 1.0f}) {
      // The preamp, EQ, de-esser and exciter all start off, so a macro whose position depends on
      // its module being on must also queue the switch to read back as v. The rack is rebuilt for
      // each value, so no earlier write can help.
      te::RackState rack = rack_with(false, false, true);
      te::module_values(rack, te::ModuleKind::Preamp).enabled = false;
      te::module_values(rack, te::ModuleKind::Eq).enabled = false;
      Requests requests;
      queue_macro_write(requests, rack, macro, v);
      carry_out(rack, requests);
      EXPECT_NEAR(polish_macro_positions(rack)[macro], v, 1e-5f) << "macro " << macro << " at " << v;
    }
  }
}

TEST(PolishMacros, WarmthAndClaritySwitchTheirModuleOnButNeverOff) {
  te::RackState rack = rack_with(true, true, true);
  te::module_values(rack, te::ModuleKind::Preamp).enabled = false;
  Requests warmth;
  // The dial is at 0 and the preamp is off, yet the first request switches it on. That is the
  // opposite of the de-ess macro, where 0 means off.
  queue_macro_write(warmth, rack, 0, 0.0f);
  ASSERT_FALSE(warmth.empty());
  EXPECT_TRUE(warmth.front() == (EditRequest{rq::ModuleEnabled{te::ModuleKind::Preamp, true}}));
  // With the EQ already on, a write at 0 must queue no switch at all, neither a redundant "on" nor
  // an "off".
  te::module_values(rack, te::ModuleKind::Eq).enabled = true;
  Requests clarity;
  queue_macro_write(clarity, rack, 1, 0.0f);
  for (const EditRequest& r : clarity) EXPECT_FALSE(std::holds_alternative<rq::ModuleEnabled>(r));
  Requests none;
  // Valid macro indices are 0 to 3; an index past the last one queues nothing.
  queue_macro_write(none, rack, 4, 0.5f);
  EXPECT_TRUE(none.empty());
}

TEST(PolishMacros, AirTouchesTheReverbOnlyWhileItIsOn) {
  // Returns two counts for a write of macro 3 at 0.5: the reverb parameters, and all requests
  // together.
  const auto reverb_requests = [](bool reverb_on) {
    Requests requests;
    queue_macro_write(requests, rack_with(true, false, reverb_on), 3, 0.5f);
    std::size_t n = 0;
    for (const EditRequest& r : requests)
      if (const auto* p = std::get_if<rq::ModuleParameter>(&r); p != nullptr && p->kind == te::ModuleKind::Reverb) ++n;
    return std::pair{n, requests.size()};
  };
  // The total grows from 4 to 5, exactly by the one reverb parameter, so switching the reverb on
  // adds no other request.
  EXPECT_EQ(reverb_requests(false), (std::pair<std::size_t, std::size_t>{0, 4}));
  EXPECT_EQ(reverb_requests(true), (std::pair<std::size_t, std::size_t>{1, 5}));
}

TEST(PolishMacros, AKeyTheModuleDoesNotHaveQueuesNothing) {
  Requests requests;
  // An unknown key and an empty one are ignored without touching the list, so callers need not
  // look the key up first.
  queue_parameter_by_key(requests, te::ModuleKind::Comp, "sheen", 0.5f);
  queue_parameter_by_key(requests, te::ModuleKind::Comp, "", 0.5f);
  EXPECT_TRUE(requests.empty());
  queue_parameter_by_key(requests, te::ModuleKind::Comp, "threshold", -20.0f);
  // The second identical call finds its equal in the list and adds nothing, which is why the size
  // stays at 1.
  queue_parameter_by_key(requests, te::ModuleKind::Comp, "threshold", -20.0f);
  EXPECT_EQ(requests.size(), 1u) << "an equal request is queued once a frame";
}

TEST(PolishMacros, NonFiniteRackValuesReadAsZero) {
  // The de-esser and the exciter are on, so their stored values are what gets read and an off
  // module cannot be the reason for a 0.
  te::RackState rack = rack_with(true, true, false);
  for (const te::ModuleKind kind :
       {te::ModuleKind::Preamp, te::ModuleKind::Eq, te::ModuleKind::DeEsser, te::ModuleKind::Exciter})
    te::module_values(rack, kind).values.fill(kNaN);
  for (const float p : polish_macro_positions(rack)) EXPECT_TRUE(std::isfinite(p));
  // Infinity must read as 0 like NaN does; a plain clamp to the range would turn it into an end
  // position instead.
  te::module_values(rack, te::ModuleKind::Exciter).values.fill(kInf);
  EXPECT_EQ(polish_macro_positions(rack)[3], 0.0f);
}

// The match is on the whole name: different case, a trailing space, a prefix, an empty name and no
// name at all each select no look.
TEST(PolishLooks, SelectedByTheExactVoiceName) {
  struct Case {
    std::optional<std::string_view> name;
    std::optional<std::size_t> look;
  };
  const Case cases[] = {{"Studio Lead", 0},         {"Modern Pop Gloss", 1}, {"Velvet R&B", 2},
                        {"Podcast Broadcast", 3},   {"studio lead", {}},     {"Studio Lead ", {}},
                        {"My Studio Lead", {}},     {"", {}},                {std::nullopt, {}}};
  for (const Case& c : cases) EXPECT_EQ(polish_selected_look(c.name), c.look) << c.name.value_or("(none)");
  // A look is loaded by asking for the factory voice of this name, so each entry has to match an
  // existing factory voice. Renaming a voice without changing the table fails here.
  for (const std::string_view voice : kPolishLookVoices) EXPECT_TRUE(te::is_factory_voice_name(voice)) << voice;
}

// The meter turns two decibel readings into positions from 0 to 1 and says whether there is a
// signal to show. A default PolishMeter is the answer when bypassed or without a usable level.
TEST(PolishMeter, LiveLevelAndReductionPositions) {
  struct Case {
    bool bypassed;
    float level, reduction;
    PolishMeter want;
  };
  // The level runs from -54 to -6 dB, so -30 gives 24 / 48 = 0.5, and 0 dB stays at 1. Reduction
  // is full at 14 dB: 7 gives 0.5, 28 is held at 1 and -3 at 0. A level of -59 is still live at
  // position 0, while -60 is not. A NaN reduction reads as 0 without making the meter idle.
  const Case cases[] = {
      {false, -54.0f, 0.0f, {true, 0.0f, 0.0f}},   {false, -6.0f, 7.0f, {true, 1.0f, 0.5f}},
      {false, -30.0f, -3.0f, {true, 0.5f, 0.0f}},  {false, 0.0f, 28.0f, {true, 1.0f, 1.0f}},
      {false, -59.0f, kNaN, {true, 0.0f, 0.0f}},   {false, -60.0f, 5.0f, {}},
      {false, kNaN, 5.0f, {}},                     {false, -kInf, 5.0f, {}},
      {true, -6.0f, 7.0f, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(polish_meter(c.bypassed, c.level, c.reduction), c.want) << c.level << " dB, bypassed " << c.bypassed;
}

// ---- the strip ----

TEST(PolishStripSettings, SettersClampAndKeepOnNonFinite) {
  const PolishStrip base;
  // The width is limited to 120 to 320 and the screen height to 48 to 110; both ends are checked
  // across the next calls.
  const PolishStrip sized = polish_strip_size(base, 500.0f, 20.0f);
  EXPECT_EQ(sized.side_width, 320.0f);
  EXPECT_EQ(sized.screen_height, 48.0f);
  // The height of 80 is in range but is dropped because the width is NaN, so a half-applied size
  // cannot occur.
  EXPECT_EQ(polish_strip_size(sized, kNaN, 80.0f).screen_height, 48.0f) << "neither field changes unless both are finite";
  EXPECT_EQ(polish_strip_size(sized, 100.0f, 200.0f).side_width, 120.0f);
  EXPECT_EQ(polish_strip_size(sized, 100.0f, 200.0f).screen_height, 110.0f);
  const PolishStrip controls = polish_strip_control_size(base, 40.0f);
  EXPECT_EQ(controls.control_size, 40.0f);
  EXPECT_EQ(polish_strip_control_size(controls, kNaN).control_size, 40.0f);
  EXPECT_EQ(polish_strip_control_size(controls, 12.0f).control_size, 28.0f);
  // Infinity counts as non-finite and keeps 40; it is not clamped to the largest size.
  EXPECT_EQ(polish_strip_control_size(controls, kInf).control_size, 40.0f);
  EXPECT_EQ(polish_strip_glow(polish_strip_glow(base, 0.25f), kNaN).glow, 0.25f);
  EXPECT_EQ(polish_strip_glow(base, 3.0f).glow, 1.0f);

  // A new macro clamps its value to 0 to 1 and starts with its mark at 0.5.
  const PolishMacro macro = polish_macro("deess", "deess-help", 1.7f);
  EXPECT_EQ(macro.value, 1.0f);
  EXPECT_EQ(macro.mark, 0.5f);
  // There is no earlier value to keep when a macro is made, so NaN becomes 0 here, unlike in the
  // setters.
  EXPECT_EQ(polish_macro("air", "air-help", kNaN).value, 0.0f);
  EXPECT_EQ(polish_macro_mark(macro, 0.42f).mark, 0.42f);
  EXPECT_EQ(polish_macro_mark(macro, -1.0f).mark, 0.0f);
  EXPECT_EQ(polish_macro_mark(polish_macro_mark(macro, 0.42f), kNaN).mark, 0.42f);
}

TEST(PolishStripSettings, StacksUnderTheScreenWidthPlus250) {
  const PolishStrip strip = polish_strip_size(PolishStrip{}, 204.0f, 68.0f);
  struct Case {
    float available;
    bool stacks;
  };
  // The limit is 204 + 250 = 454. Exactly 454 still places the parts side by side, and 453.9
  // stacks them. NaN counts as no room, so the comparison must be written in a way that NaN ends
  // in stacking.
  for (const Case c : {Case{453.9f, true}, Case{454.0f, false}, Case{900.0f, false}, Case{0.0f, true}, Case{kNaN, true}})
    EXPECT_EQ(polish_strip_stacks(strip, c.available), c.stacks) << c.available;
}

TEST(PolishStripFrame, OutlineAndFillFollowTheStripColourOrTheAccent) {
  velt_kit::Theme dark = velt_kit::theme_dark_defaults();
  PolishStrip strip;
  // Without a colour of its own the strip takes the theme's accent; once set, its own colour wins.
  EXPECT_EQ(polish_strip_colour(strip, dark), dark.accent);
  strip.colour = ui_core::Color::opaque(0x22, 0xD3, 0xEE);
  EXPECT_EQ(polish_strip_colour(strip, dark), *strip.colour);
  // The fill moves 5.5 % of the way from the raised surface to the strip colour, byte by byte.
  dark.surface_raised = ui_core::Color::opaque(0, 0, 0);
  // From black the step is 200 * 0.055 = 11 and 100 * 0.055 = 5.5, which rounds up to 6.
  EXPECT_EQ(polish_frame_fill(dark, ui_core::Color::opaque(200, 100, 0)), ui_core::Color::opaque(11, 6, 0));
  velt_kit::Theme light = velt_kit::theme_light_defaults();
  light.surface_raised = ui_core::Color::opaque(255, 255, 255);
  // The light theme takes a smaller step than the dark one: 255 to 246 is 9 of 255, about 3.5 %.
  // At 5.5 % the result would be 241.
  EXPECT_EQ(polish_frame_fill(light, ui_core::Color::opaque(0, 0, 0)), ui_core::Color::opaque(246, 246, 246));
  // The outline is the colour at 42 % (dark) or 36 % (light) in linear light: alpha scales too.
  EXPECT_EQ(polish_frame_outline(ui_core::Color::opaque(255, 255, 255), true).a, 107);
  // For opaque white the alpha is 255 * 0.42 = 107.1, so 107, in the dark case, and 255 * 0.36 =
  // 91.8, so 92, in the light one.
  EXPECT_EQ(polish_frame_outline(ui_core::Color::opaque(255, 255, 255), false).a, 92);
}

TEST(PolishStripFrame, HighlightNeedsRoomForItsInsets) {
  // The widths cover the largest tried without a highlight, the smallest tried with one, and one
  // where the inset reaches its cap.
  for (const float width : {5.0f, 6.0f, 200.0f}) {
    ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
    const ui_core::FrameOutput& out = h.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, ctx.screen_rect());
      paint_strip_highlight(p, {{10, 10}, {10 + width, 40}}, ui_core::Color::opaque(0x22, 0xD3, 0xEE), 0.72f);
    });
    std::size_t meshes = 0;
    for (const ui_core::ShapeRecord& s : out.shapes) {
      if (s.kind != ui_core::ShapeKind::mesh) continue;
      ++meshes;
      // Six vertices and twelve indices make four triangles. The alpha is 0 at the first and last
      // vertex and above 0 in between, so the line fades out towards both ends.
      ASSERT_EQ(s.vertices.size(), 6u);
      EXPECT_EQ(s.indices.size(), 12u);
      EXPECT_EQ(s.vertices[0].color.a, 0);
      EXPECT_GT(s.vertices[2].color.a, 0);
      EXPECT_EQ(s.vertices[5].color.a, 0);
      // The inset is 15 % of the width but at most 16: width 6 starts at 10 + 0.9, and width 200
      // at 10 + 16, since 30 is over the cap.
      EXPECT_NEAR(s.vertices[0].position.x, 10.0f + std::min(0.15f * width, 16.0f), 1e-4f);
    }
    // The count is checked after the loop because the checks inside it pass unseen when no mesh is
    // drawn.
    EXPECT_EQ(meshes, width > 5.0f ? 1u : 0u) << width;
  }
}

// ---- the dial row and the count header ----

TEST(MacroDialRowLayout, CellWidthsAndRowHeight) {
  struct Case {
    std::size_t dials;
    float available, width;
  };
  // Four dials in 400 share what three gaps of 6 leave: (400 - 18) / 4 = 95.5. The width is held
  // between 62 and 118, so one dial gets 118 and eight get 62 even though the row then overflows.
  // No dials give 0, which also avoids dividing by zero, and NaN gives the minimum.
  const Case cases[] = {{1, 400.0f, 118.0f}, {8, 400.0f, 62.0f}, {4, 400.0f, 95.5f},
                        {4, 100.0f, 62.0f},  {0, 400.0f, 0.0f},  {2, kNaN, 62.0f}};
  for (const Case& c : cases) EXPECT_EQ(macro_cell_width(c.dials, c.available), c.width) << c.dials << " in " << c.available;
  // A knob of 36 needs a row of 70; min_height only ever raises that, as the 90 in the next case
  // does.
  EXPECT_EQ(macro_row_height({.min_height = 0.0f, .knob_size = 36.0f, .accent = {}}), 70.0f);
  EXPECT_EQ(macro_row_height({.min_height = 90.0f, .knob_size = 36.0f, .accent = {}}), 90.0f);
  EXPECT_EQ(macro_knob_diameter(12.0f), 30.0f);
  // NaN falls back to 46, a size within the 30 to 96 range, and not to either end.
  EXPECT_EQ(macro_knob_diameter(kNaN), 46.0f);
  EXPECT_EQ(macro_knob_diameter(200.0f), 96.0f);
}

TEST(ChainCountHeader, ShortensTheCountThenShrinksTheTitle) {
  struct Case {
    float title, long_count, short_count, available;
    ChainCountFit want;
  };
  // The fourth argument, 4, is the gap. The long count needs 100 + 4 + 80 = 184, so 183 switches
  // to the short one. At 114 the title has 114 - 4 - 30 = 80 of its 100 left, and 15 * 0.8 = 12.
  // At 40 only 6 are left, so the size stops at 11. NaN takes the tightest result.
  const Case cases[] = {
      {100.0f, 80.0f, 30.0f, 184.0f, {true, 15.0f}},   // just fits
      {100.0f, 80.0f, 30.0f, 183.0f, {false, 15.0f}},  // short count, full title
      {100.0f, 80.0f, 30.0f, 114.0f, {false, 12.0f}},  // title at 80 of 100
      {100.0f, 80.0f, 30.0f, 40.0f, {false, 11.0f}},   // never under 11
      {100.0f, 80.0f, 30.0f, kNaN, {false, 11.0f}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chain_count_fit(c.title, c.long_count, c.short_count, 4.0f, c.available), c.want) << c.available;
}

// The texts and sizes a chain count header draws in an area `width` wide.
struct HeaderTexts {
  std::vector<std::string> texts;
  float title_height = 0.0f;
  float height_at_11 = 0.0f;  // the title laid out at 11 points
  float height_at_15 = 0.0f;
};
HeaderTexts draw_header(float width, velt_kit::Language language = velt_kit::Language::en) {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  HeaderTexts out;
  // Both frames draw the same header and overwrite the results, so what is returned comes from the
  // second one.
  for (int i = 0; i < 2; ++i) {
    const ui_core::FrameOutput& f = h.frame([&](ui_core::Context& ctx) {
      velt_kit::set_language(ctx, language);
      velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
      ui_core::Region area(ctx, ui_core::Id::global("header"), {{0, 0}, {width, 28}}, ui_core::Layout::left_to_right());
      show_chain_count_header(area, "Vocal Chain", 3, 12, language);
      // The reference heights are laid out in the same context with the same theme and fonts, so
      // the drawn title can be compared for exact equality. Laying out alone paints nothing, or
      // the text lists below would hold more than two entries.
      out.height_at_11 = velt_kit::layout_single_line(ctx, "Vocal Chain", ui_core::FontId{.size = 11.0f})->size.y;
      out.height_at_15 = velt_kit::layout_single_line(ctx, "Vocal Chain", ui_core::FontId{.size = 15.0f})->size.y;
    });
    out.texts.clear();
    for (const ui_core::TextRecord& t : f.texts) out.texts.push_back(t.text);
    // Relies on the title being painted before the count, so it is the first text recorded.
    if (!f.texts.empty()) out.title_height = f.texts.front().rect.height();
  }
  return out;
}

TEST(ChainCountHeader, NarrowAreaShowsTheShortCountAndAnElevenPointTitle) {
  const HeaderTexts wide = draw_header(400.0f);
  EXPECT_EQ(wide.texts, (std::vector<std::string>{"Vocal Chain", "3 of 12 active"}));
  EXPECT_EQ(wide.title_height, wide.height_at_15);
  const HeaderTexts narrow = draw_header(60.0f);
  ASSERT_EQ(narrow.texts.size(), 2u);
  EXPECT_EQ(narrow.texts[1], "3/12");
  EXPECT_EQ(narrow.title_height, narrow.height_at_11) << "the title shrinks to 11 points";
  // If both sizes had the same height, the comparisons above could not tell a shrunk title from a
  // full one.
  EXPECT_LT(narrow.height_at_11, narrow.height_at_15);
  EXPECT_EQ(draw_header(400.0f, velt_kit::Language::zh_cn).texts.size(), 2u);
}

// One dial row in an area of its own; the dial's value stays what the caller passes.
struct DialRow {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  float value = 0.5f;
  // Gets one entry per frame, empty when no dial changed, so back() is the answer of the latest
  // frame.
  std::vector<std::optional<MacroDialChange>> changes;

  const ui_core::FrameOutput& frame() {
    return h.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
      ui_core::Region area(ctx, ui_core::Id::global("dials"), {{20, 20}, {420, 200}}, ui_core::Layout::top_down());
      std::array<MacroDial, 2> dials{};
      dials[0].label = "Warmth";
      dials[0].value = 0.2f;
      dials[0].tooltip = "Body";
      dials[0].mark = 0.45f;
      dials[1].label = "Air";
      dials[1].value = value;
      const MacroDialRow config{.min_height = 0.0f, .knob_size = 36.0f, .accent = ui_core::Color::opaque(34, 211, 238)};
      changes.push_back(show_macro_dial_row(area, config, dials));
    });
  }
  // Reads the value text of the last frame. A missing widget gives "(none)", so a comparison fails
  // with a readable message and no null pointer is followed.
  std::string shown(std::string_view label) const {
    const ui_core::WidgetRecord* w = h.widget_labelled(label);
    return w != nullptr ? w->value : std::string("(none)");
  }
};

TEST(MacroDialRowInput, DraggingReportsTheDialAndKeepsTheDraggedValueUntilRelease) {
  DialRow row;
  row.frame();
  EXPECT_EQ(row.shown("Air"), "50 %");
  const ui_core::WidgetRecord* air = row.h.widget_labelled("Air");
  ASSERT_NE(air, nullptr);
  EXPECT_EQ(air->rect.width(), 64.0f);
  // A vertical drag moves the knob by 1/150 of its range per point.
  const ui_core::Vec2 start = air->rect.center();
  row.h.move_to(start).press(start);
  row.frame();
  // The first step only takes the pointer past the click slop and moves nothing.
  std::optional<MacroDialChange> last;
  // Seven steps of 5.75 points go upwards, which raises the value. Without the first, 6 * 5.75 =
  // 34.5 points count, and 34.5 / 150 = 0.23 takes 0.5 to 0.73. The caller keeps passing 0.5, so
  // the row has to build on its own dragged value; starting from the caller's each frame would
  // never get past about 0.54.
  for (int step = 1; step <= 7; ++step) {
    row.h.move_to({start.x, start.y - 5.75f * static_cast<float>(step)});
    row.frame();
    // Frames without a change leave the last reported one in place.
    if (row.changes.back()) last = row.changes.back();
  }
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->index, 1u);
  EXPECT_NEAR(last->value, 0.73f, 1e-5f);
  EXPECT_EQ(row.shown("Air"), "73 %") << "the dragged value shows although the caller's lags";
  // The release is at the last drag position, 7 * 5.75 = 40.25 points up, so it adds no movement.
  row.h.release({start.x, start.y - 40.25f});
  row.frame();
  row.frame();
  EXPECT_EQ(row.shown("Air"), "50 %") << "after release the caller's value shows again";
  EXPECT_EQ(row.shown("Warmth"), "20 %");
}

TEST(MacroDialRowInput, DoubleClickReturnsToTheReferenceAndHoverShowsTheTooltip) {
  DialRow row;
  row.frame();
  const ui_core::Vec2 at = row.h.widget_labelled("Warmth")->rect.center();
  row.h.move_to(at);
  row.frame();
  // The pointer has to rest on the dial for a while before the tooltip shows, so the clock moves
  // on by a second between two frames.
  row.h.advance(1.0);
  row.frame();
  EXPECT_EQ(row.h.last().hover_texts, (std::vector<std::string>{"Body"}));
  // Both clicks are queued at one spot with no time passing between them, which makes them a
  // double click. The four frames that follow give the queue time to run out.
  row.h.press(at).release(at).press(at).release(at);
  std::optional<MacroDialChange> last;
  for (int i = 0; i < 4; ++i) {
    row.frame();
    if (row.changes.back()) last = row.changes.back();
  }
  // The result is the dial's mark of 0.45, neither its value of 0.2 nor a fixed middle position.
  EXPECT_EQ(last, (MacroDialChange{0, 0.45f}));
}

// ---- the console ----

// The console in a region `width` wide over a small world.
struct Console {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  EditorSnapshot snapshot{};
  BankState bank = make_bank_state(PresetBank{});
  EditorUiState ui_state;
  Requests requests;
  velt_kit::Language language = velt_kit::Language::en;
  bool bypassed = false;
  // Motion is off by default to keep frames still; tests of moving content switch it on.
  bool reduced_motion = true;
  float width = 700.0f;
  bool count_allocations = false;
  std::uint64_t allocations = 0;

  Console() {
    h.set_screen({{0, 0}, {900, 500}});
    snapshot.rack = rack_with(true, true, false);
  }

  const ui_core::FrameOutput& frame() {
    return h.frame([&](ui_core::Context& ctx) {
      // The list holds only the latest frame's requests, so a test that spans several frames must
      // gather them itself, as click() does.
      requests.clear();
      if (velt_kit::active_language(ctx) != language) velt_kit::set_language(ctx, language);
      velt_kit::Theme theme = velt_kit::theme_dark_defaults();
      theme.reduced_motion = reduced_motion;
      velt_kit::install_theme(theme, ctx);
      const EditorViewModel model{snapshot, snapshot.rack, snapshot.meters, std::nullopt, &bank, "", "host", "rate",
                                  ui_language_is_chinese(ctx), 'A', ThemePreferences{}};
      ui_core::Region area(ctx, ui_core::Id::global("rack-page"), {{10, 10}, {10 + width, 490}}, ui_core::Layout::top_down());
      const ConsoleInputs in{model, ui_state, requests, language, bypassed};
      // Only the console call is measured. Installing the theme and building the model and the
      // region happen outside the section, so their allocations are not counted.
      if (!count_allocations) {
        show_polish_console(area, in);
        return;
      }
      // The violation counter is read before and after, and the difference is added up, so earlier
      // sections do not count and the total covers all measured frames. The inner block ends the
      // section before the second reading.
      const std::uint64_t before = alloc_guard::audio_section_violations();
      {
        const alloc_guard::AudioSection section;
        show_polish_console(area, in);
      }
      allocations += alloc_guard::audio_section_violations() - before;
    });
  }
  // Clicks and runs the two frames the input queue needs; the requests of both.
  Requests click(std::string_view label) {
    const ui_core::WidgetRecord* w = h.widget_labelled(label);
    EXPECT_NE(w, nullptr) << label << " is not drawn";
    // An empty result also means "nothing queued", but a missing label has already failed the test
    // in the line above.
    if (w == nullptr) return {};
    h.move_to(w->rect.center()).press(w->rect.center()).release(w->rect.center());
    Requests all;
    for (int i = 0; i < 2; ++i) {
      frame();
      all.insert(all.end(), requests.begin(), requests.end());
    }
    return all;
  }
  // Finds the console's screen by its background colour, as the first filled rectangle of exactly
  // this colour. If the console changes that colour, this returns nothing and the tests that rely
  // on it fail.
  std::optional<ui_core::Rect> screen_rect() const {
    for (const ui_core::ShapeRecord& s : h.last().shapes)
      if (s.kind == ui_core::ShapeKind::rect_filled && s.color == ui_core::Color::opaque(0x0A, 0x0E, 0x15)) return s.rect;
    return std::nullopt;
  }
};

TEST(PolishConsoleFrame, LooksLoadTheirFactoryVoiceAndShowTheCurrentOneSelected) {
  Console c;
  c.bank.selected = "Velvet R&B";
  c.frame();
  for (const std::string_view look : {"Lead", "Pop Gloss", "Velvet R&B", "Podcast"}) {
    const ui_core::WidgetRecord* w = c.h.widget_labelled(look);
    ASSERT_NE(w, nullptr) << look;
    EXPECT_EQ(w->selected, look == "Velvet R&B") << look;
  }
  // Exactly one request may come out of both frames. It names the full factory voice, not the
  // shorter label on the button.
  expect_requests(c.click("Pop Gloss"), {rq::LoadVoice{VoiceRef{VoiceKind::Factory, "Modern Pop Gloss"}}});
  // The name contains the button's label "Lead" but is not the voice's name, so it must not count
  // as a match.
  c.bank.selected = "My Lead";
  c.frame();
  EXPECT_FALSE(c.h.widget_labelled("Lead")->selected) << "a user voice named unlike all four selects none";
}

TEST(PolishConsoleFrame, DraggingADialQueuesTheMacroWrite) {
  Console c;
  c.frame();
  const ui_core::WidgetRecord* deess = c.h.widget_labelled("De-Ess");
  ASSERT_NE(deess, nullptr);
  const ui_core::Vec2 at = deess->rect.center();
  c.h.move_to(at).press(at);
  c.frame();
  Requests all;
  // The drag goes upwards only, away from position 0, where the macro would queue a switch-off and
  // break the parameters-only check below.
  for (int step = 1; step <= 4; ++step) {
    c.h.move_to({at.x, at.y - 5.0f * static_cast<float>(step)});
    c.frame();
    all.insert(all.end(), c.requests.begin(), c.requests.end());
  }
  c.h.release({at.x, at.y - 20.0f});
  c.frame();
  // Without this the loop below would pass on an empty list.
  ASSERT_FALSE(all.empty());
  for (const EditRequest& r : all) {
    const auto* p = std::get_if<rq::ModuleParameter>(&r);
    ASSERT_NE(p, nullptr) << "the de-esser is on already: parameters only";
    EXPECT_TRUE(p->kind == te::ModuleKind::DeEsser || p->kind == te::ModuleKind::Comp);
    EXPECT_TRUE(std::isfinite(p->value));
  }
}

TEST(PolishConsoleFrame, BypassDisablesTheStripAndQueuesNothing) {
  Console c;
  c.bypassed = true;
  c.snapshot.meters.output_db = -12.0f;
  c.frame();
  for (const std::string_view label : {"Lead", "Warmth", "Air"}) {
    const ui_core::WidgetRecord* w = c.h.widget_labelled(label);
    ASSERT_NE(w, nullptr) << label;
    EXPECT_FALSE(w->enabled) << label;
  }
  // Disabled widgets are still drawn and found, so an empty list here means the click had no
  // effect, not that the label was missing.
  EXPECT_TRUE(c.click("Lead").empty());
  EXPECT_TRUE(c.click("Warmth").empty());
  EXPECT_FALSE(c.frame().repaint_after.has_value()) << "a bypassed console does not animate";
}

TEST(PolishConsoleFrame, TheScreenGlowsWithTheOutputLevel) {
  // The brightest vertex of the screen's tone curve (the one mesh of 48 x 4 vertices).
  const auto curve_alpha = [](float output_db, bool bypassed) {
    Console c;
    c.snapshot.meters.output_db = output_db;
    c.bypassed = bypassed;
    c.frame();
    int alpha = -1;
    for (const ui_core::ShapeRecord& s : c.h.last().shapes)
      if (s.kind == ui_core::ShapeKind::mesh && s.vertices.size() == 48 * 4)
        for (const ui_core::MeshVertex& v : s.vertices) alpha = std::max(alpha, static_cast<int>(v.color.a));
    return alpha;
  };
  // By the meter's scale these are positions 1, 14 / 48 or about 0.29, and no live signal.
  const int loud = curve_alpha(-6.0f, false), quiet = curve_alpha(-40.0f, false), silent = curve_alpha(-60.0f, false);
  const int bypassed = curve_alpha(-6.0f, true);
  EXPECT_GT(silent, 0);
  EXPECT_GT(loud, quiet);
  EXPECT_GT(quiet, silent);
  // Bypass is dimmer than silence even though the level is loud, so it must override the level and
  // not just set it to zero.
  EXPECT_LT(bypassed, silent);
}

TEST(PolishConsoleFrame, TheScreenMovesOnlyWhileTheHostIsLive) {
  // An idle host paints no frames, so a moving screen would freeze at a random phase.
  const auto screen_vertices = [](const Console& c) {
    std::vector<float> out;
    const std::optional<ui_core::Rect> screen = c.screen_rect();
    for (const ui_core::ShapeRecord& s : c.h.last().shapes)
      if (s.kind == ui_core::ShapeKind::mesh && screen && screen->contains(s.rect.center()))
        for (const ui_core::MeshVertex& v : s.vertices) {
          out.push_back(v.position.x);
          out.push_back(v.position.y);
          out.push_back(static_cast<float>(v.color.a));
        }
    return out;
  };
  for (const bool live : {false, true}) {
    Console c;
    // With reduced motion left on, this test could not put a still screen down to the idle host.
    c.reduced_motion = false;
    c.snapshot.live = live;
    c.snapshot.meters.output_db = -12.0f;
    // A few frames run first, so that changes from first showing the console are not mistaken for
    // movement.
    for (int i = 0; i < 3; ++i) c.frame();
    const std::vector<float> before = screen_vertices(c);
    for (int i = 0; i < 20; ++i) c.frame();
    const std::vector<float> after = screen_vertices(c);
    // Two empty lists are equal and would pass the idle case without anything having been
    // compared.
    ASSERT_FALSE(before.empty()) << "live " << live;
    // The comparison is exact: twenty further frames must leave every number the same on an idle
    // host, and change at least one on a live one.
    EXPECT_EQ(before == after, !live) << "live " << live;
  }
}

TEST(PolishConsoleFrame, NarrowStripStacksTheScreenAboveTheDials) {
  struct Case {
    float width;  // the strip's inner width is 24 less
    bool stacked;
  };
  // 478 - 24 = 454 is exactly the limit of 204 + 250 and stays side by side; 477 leaves 453 and
  // stacks.
  for (const Case k : {Case{478.0f, false}, Case{477.0f, true}, Case{300.0f, true}}) {
    Console c;
    c.width = k.width;
    c.frame();
    const std::optional<ui_core::Rect> screen = c.screen_rect();
    const ui_core::WidgetRecord* dial = c.h.widget_labelled("Warmth");
    ASSERT_TRUE(screen.has_value());
    ASSERT_NE(dial, nullptr);
    if (k.stacked) {
      // Stacked, the screen is 60 high instead of 68, and the dials begin at least 6 below it.
      EXPECT_EQ(screen->height(), 60.0f) << k.width;
      EXPECT_GE(dial->rect.min.y, screen->max.y + 6.0f) << k.width;
    } else {
      EXPECT_EQ(screen->width(), 204.0f) << k.width;
      EXPECT_EQ(screen->height(), 68.0f) << k.width;
      EXPECT_GT(dial->rect.min.x, screen->max.x) << k.width;
      // The dial starts above the screen's lower edge, so the two really share a row and are not
      // merely offset to the right.
      EXPECT_LT(dial->rect.min.y, screen->max.y) << k.width;
    }
  }
}

TEST(PolishConsoleFrame, NonFiniteHostValuesDrawFiniteShapes) {
  // The counter is cumulative, so it is read first and compared at the end; only failures from
  // this test's frames matter.
  const std::uint64_t failures = ui_core::imgui_check_failures();
  Console c;
  c.reduced_motion = false;
  for (const te::ModuleKind kind :
       {te::ModuleKind::Preamp, te::ModuleKind::Eq, te::ModuleKind::DeEsser, te::ModuleKind::Exciter})
    te::module_values(c.snapshot.rack, kind).values.fill(kNaN);
  c.snapshot.meters.output_db = kInf;
  c.snapshot.meters.reduction_db = kNaN;
  for (int i = 0; i < 3; ++i) c.frame();
  // Goes over the vertices of every shape, not just the screen's, since a NaN could reach the
  // dials' drawing as well.
  for (const ui_core::ShapeRecord& s : c.h.last().shapes)
    for (const ui_core::MeshVertex& v : s.vertices)
      ASSERT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y));
  for (const std::string_view label : {"Warmth", "Clarity", "De-Ess", "Air"})
    EXPECT_EQ(c.h.widget_labelled(label)->value.find("nan"), std::string::npos) << label;
  EXPECT_EQ(ui_core::imgui_check_failures(), failures);
}

TEST(PolishConsoleFrame, SteadyFramesAllocateNothing) {
  if (!alloc_guard::wraps_malloc()) GTEST_SKIP() << "the C allocator is the sanitizer's here: nothing to count";
  // Covers both layouts: 700 is side by side, while 320 leaves 296 inside and stacks.
  for (const float width : {700.0f, 320.0f}) {
    Console c;
    c.width = width;
    c.reduced_motion = false;
    c.bank.selected = "Studio Lead";
    c.snapshot.meters.output_db = -18.0f;
    c.snapshot.meters.reduction_db = 4.0f;
    c.language = velt_kit::Language::zh_cn;
    // Puts the pointer inside the console's region, which starts at 10, 10, so the measured frames
    // also run with a pointer over it.
    c.h.move_to({40.0f, 40.0f});
    // The first frames may allocate while caches and buffers fill; only the 300 after them are
    // counted. Motion is on, so those frames pass through many states of the animation.
    for (int i = 0; i < 5; ++i) c.frame();
    c.count_allocations = true;
    for (int i = 0; i < 300; ++i) c.frame();
    EXPECT_EQ(c.allocations, 0u) << width;
  }
}

}  // namespace
}  // namespace tessarynth::editor_polish_console_test
