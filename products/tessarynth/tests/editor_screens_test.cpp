// The module screens through headless frames, read back from the recorded shapes: the frame
// and its painter, the animation inputs, the vocal modules' drawings at the values that show
// a fault, and every kind fed hostile values.
//
// Sections:
//   Helpers and the scene
//   The frame and the painter
//   Animation inputs
//   The drawings at the values that show a fault
//   Every kind, hostile values
//   Steady and animated frames
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/editor/views/screens/screen_frame.hpp"
#include "tessarynth/editor/views/screens/vocal_screens.hpp"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth::editor_screens_test {
namespace {

// ---- Helpers and the scene.

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Infinity and the NaN above go through setters, meters, values and heights alike. Comparisons
// with NaN are false, so a plain range check cannot be relied on to catch it.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr ui_core::Color kPurple = ui_core::Color::opaque(0xA8, 0x55, 0xF7);

// Builds a module's default values. The kind is capped at 20 before the cast, so the kinds 21 and
// 255 that the fuzz test passes take the defaults of kind 20 instead of looking up a descriptor
// outside the catalogue.
tessarynth_engine::ModuleValues defaults(std::uint8_t kind, bool enabled = true) {
  tessarynth_engine::ModuleValues v = tessarynth_engine::module_default_values(tessarynth_engine::module_descriptor(
      static_cast<tessarynth_engine::ModuleKind>(std::min<std::uint8_t>(kind, 20))));
  v.enabled = enabled;
  return v;
}

// A headless harness with a root region 240 wide at (10, 10). The theme is read on each frame, so
// a test may change it between frames. The shape readers below look at the last frame only, so a
// test must read its shapes before it runs the next one.
struct Scene {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  ui_core::Rect root{{10, 10}, {250, 400}};

  // Runs one frame with the theme installed before the region opens, so whatever the body draws
  // already sees this scene's colours and motion setting.
  template <class Fn>
  const ui_core::FrameOutput& frame(Fn&& body) {
    return h.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(theme, ctx);
      ui_core::Region region(ctx, ui_core::Id::global("rack"), root);
      body(region);
    });
  }
  // One module's screen 240 wide.
  ui_core::Response screen(std::uint8_t kind, const tessarynth_engine::ModuleValues& values, bool animate = false,
                           ModuleScreenMeter meter = {}, float height = 84.0f) {
    // The frame call returns the frame's output, not the widget's response, so the closure hands
    // the response out through this local.
    ui_core::Response r{};
    frame([&](ui_core::Region& region) {
      r = show_module_screen(region, kind, values, kPurple, meter, animate, height, theme.reduced_motion);
    });
    return r;
  }
  // The drawing alone, on a painter of its own: what show_module_screen's contents get.
  void contents(const ScreenInputs& in, ui_core::Rect inner, bool lit, ui_core::Color p = kPurple,
                ui_core::Color s = kPurple) {
    // The painter is clipped to exactly `inner`, which is what lets inner_shapes find these shapes
    // again. No background, border or sheen is asked for, so the shapes are the drawing's own.
    frame([&](ui_core::Region& region) {
      ScreenPainter sp{&region.context(), region.painter().with_clip(inner), inner, p, s, lit};
      paint_module_screen_contents(sp, in);
    });
  }
  // Returns the matching shapes in the order they were recorded. Several tests depend on that
  // order, for example taking mesh 2 as the curve's line after its area and halo.
  std::vector<ui_core::ShapeRecord> shapes(ui_core::ShapeKind kind) const {
    std::vector<ui_core::ShapeRecord> out;
    for (const ui_core::ShapeRecord& s : h.last().shapes)
      if (s.kind == kind) out.push_back(s);
    return out;
  }
  // The shapes the drawing made: those clipped to the inner rectangle.
  std::vector<ui_core::ShapeRecord> inner_shapes(ui_core::Rect inner) const {
    // The clip must equal `inner` exactly. A shape drawn under a narrower or wider clip is left
    // out, even if it lies inside the rectangle.
    std::vector<ui_core::ShapeRecord> out;
    for (const ui_core::ShapeRecord& s : h.last().shapes)
      if (s.clip == inner) out.push_back(s);
    return out;
  }
};

// The inner rectangle of a 240 x 84 screen at the root's top left.
constexpr ui_core::Rect kScreen{{10, 10}, {250, 94}};
// kScreen less a margin of 7 at the sides and 5 above and below: 10 + 7 = 17 and 250 - 7 = 243
// across, 10 + 5 = 15 and 94 - 5 = 89 down. That leaves 226 x 74, the size behind the positions
// worked out in the tests.
constexpr ui_core::Rect kInner{{17, 15}, {243, 89}};

// The centre line of a curve mesh: the middle of its two core lanes at each point.
std::vector<ui_core::Vec2> curve_points(const ui_core::ShapeRecord& mesh) {
  std::vector<ui_core::Vec2> out;
  // Each curve point owns four vertices in a row, and the two in the middle are its core lanes. A
  // curve of 56 points therefore has 224 vertices, and the bound skips an incomplete last group.
  for (std::size_t i = 0; i + 3 < mesh.vertices.size(); i += 4)
    out.push_back((mesh.vertices[i + 1].position + mesh.vertices[i + 2].position) * 0.5f);
  return out;
}

// The result keeps a pointer to `values`, so the caller's object must outlive the painting. The
// motion fields stay at their defaults, which gives the still picture.
ScreenInputs still_inputs(std::uint8_t kind, const tessarynth_engine::ModuleValues& values) {
  return ScreenInputs{.kind = kind, .values = &values};
}

// ---- The frame and the painter.

TEST(ScreenFrame, SettersKeepTheirBounds) {
  ModuleScreen s = module_screen_new(kPurple);
  // Both sizes are under their minimum, so 10 x 5 becomes 48 x 24.
  screen_size(s, 10.0f, 5.0f);
  EXPECT_EQ(s.width, 48.0f);
  EXPECT_EQ(s.height, 24.0f);
  // One bad argument rejects the whole call: the height of 100 is valid, yet the height stays at
  // 24 because the width is NaN.
  screen_size(s, kNaN, 100.0f);
  EXPECT_EQ(s.height, 24.0f);
  screen_height(s, 10.0f);
  EXPECT_EQ(s.height, 24.0f);
  // Infinity is ignored and not clamped to some largest height, so the earlier 24 stays.
  screen_height(s, kInf);
  EXPECT_EQ(s.height, 24.0f);
  screen_corner_radius(s, 40.0f);
  EXPECT_EQ(s.corner_radius, 18.0f);
  // NaN must not reach the stored level, which reads 0.25 afterwards. The finite 3 is clamped to 1
  // instead.
  screen_level(s, kNaN);
  EXPECT_EQ(s.level, 0.25f);
  screen_level(s, 3.0f);
  EXPECT_EQ(s.level, 1.0f);
  // The two margins are limited separately: -3 becomes 0 while the valid 2 is kept.
  screen_padding(s, -3.0f, 2.0f);
  EXPECT_EQ(s.margin, (ui_core::Vec2{0.0f, 2.0f}));
  EXPECT_EQ(screen_secondary_color(0), ui_core::Color::opaque(0x34, 0xd3, 0x99));
  EXPECT_EQ(screen_secondary_color(13), ui_core::Color::opaque(0xe8, 0x79, 0xf9));
  EXPECT_EQ(screen_secondary_color(20), ui_core::Color::opaque(0x93, 0xa8, 0xfd));
  // A kind with no colour of its own falls back to the colour of kind 0.
  EXPECT_EQ(screen_secondary_color(200), screen_secondary_color(0));
}

TEST(ScreenFrame, LitFrameGlowsTwiceAndAShortInnerRectangleDrawsNoContents) {
  Scene scene;
  const ui_core::Response r = scene.screen(4, defaults(4));
  EXPECT_EQ(r.rect, kScreen);
  // The glows come in parts, under the four margin strips' clips and the inner rectangle's:
  // together they take every pixel of the frame less its outer one, each pixel once. The
  // border is in the primary at 0.44 (dark theme).
  std::vector<ui_core::Rect> clips{kInner};
  // Collects each distinct clip once. Meshes under the whole screen's clip are passed over, and
  // the inner rectangle is already in the list, so the rest must be the four margin strips.
  for (const ui_core::ShapeRecord& m : scene.shapes(ui_core::ShapeKind::mesh))
    if (!(m.clip == kScreen) && !(m.clip == kInner) &&
        std::find(clips.begin(), clips.end(), m.clip) == clips.end())
      clips.push_back(m.clip);
  EXPECT_EQ(clips.size(), 5u);
  // One counter for each pixel of a 260 x 100 area, stored by rows as y * 260 + x. The screen ends
  // at (250, 94), so every clip inside it fits.
  std::vector<int> taken(260 * 100, 0);
  for (const ui_core::Rect& c : clips)
    for (auto y = static_cast<std::size_t>(std::floor(c.min.y)); y < static_cast<std::size_t>(std::ceil(c.max.y)); ++y)
      for (auto x = static_cast<std::size_t>(std::floor(c.min.x)); x < static_cast<std::size_t>(std::ceil(c.max.x)); ++x)
        ++taken[y * 260 + x];
  for (std::size_t y = 0; y < 100; ++y)
    for (std::size_t x = 0; x < 260; ++x) {
      // The frame covers x 10 to 249 and y 10 to 93, so without its outer pixel the glow covers 11
      // to 248 and 11 to 92. A count of 0 there is a gap between strips, and a 2 is an overlap
      // where the glow would be added twice.
      const bool glow = x >= 11 && x < 249 && y >= 11 && y < 93;
      ASSERT_EQ(taken[y * 260 + x], glow ? 1 : 0) << x << ", " << y;
    }
  const auto borders = scene.shapes(ui_core::ShapeKind::rect_stroke);
  ASSERT_EQ(borders.size(), 1u);
  EXPECT_EQ(borders[0].color, velt_kit::linear_scaled(kPurple, 0.44f));

  // A height of 10 still gives 60 through show_module_screen.
  EXPECT_EQ(scene.screen(4, defaults(4), false, {}, 10.0f).rect.height(), 60.0f);

  // An inner rectangle 2 high: background, border and sheen only.
  ModuleScreen flat = module_screen_new(kPurple);
  // The smallest height with a margin of 11 above and below leaves 24 - 22 = 2 for the contents,
  // too little for the callback to run.
  screen_size(flat, 120.0f, 24.0f);
  screen_padding(flat, 7.0f, 11.0f);
  // Without the glow, the shape count below has only the background, border and sheen to account
  // for.
  flat.glow = false;
  int calls = 0;
  scene.frame([&](ui_core::Region& region) {
    (void)module_screen_ui(region, flat, [&](ScreenPainter&) { ++calls; });
  });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(scene.h.last().shapes.size(), 3u);
  // At 24 high with the usual margins the contents still run.
  screen_padding(flat, 7.0f, 5.0f);
  scene.frame([&](ui_core::Region& region) {
    (void)module_screen_ui(region, flat, [&](ScreenPainter& sp) {
      ++calls;
      // 24 less two margins of 5 is 14, enough for the contents. `calls` was 0 before this frame,
      // so the 1 checked below comes from this one alone.
      EXPECT_EQ(sp.inner.height(), 14.0f);
    });
  });
  EXPECT_EQ(calls, 1);
}

TEST(ScreenPainterPrimitives, GlowOfRadiusOneDrawsNothingAndIntensityFiveCountsAsOne) {
  Scene scene;
  std::vector<ui_core::ShapeRecord> meshes;
  // The same two glows are drawn in two frames that differ only in the second glow's intensity, so
  // equal colours show that 5 was clamped to 1.
  for (const float intensity : {5.0f, 1.0f}) {
    scene.frame([&](ui_core::Region& region) {
      ScreenPainter sp{&region.context(), region.painter().with_clip(kInner), kInner, kPurple, kPurple, true};
      screen_glow(sp, kPurple, {100, 50}, 1.0f, 1.0f);
      screen_glow(sp, kPurple, {100, 50}, 20.0f, intensity);
    });
    const auto m = scene.shapes(ui_core::ShapeKind::mesh);
    // One mesh for two calls: the glow of radius 1 added none. The assertion also guards the index
    // in the lines below.
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].vertices.size(), 57u);
    // 84 triangles of three indices each, 252 in all.
    EXPECT_EQ(m[0].indices.size(), 84u * 3u);
    meshes.push_back(m[0]);
  }
  for (std::size_t i = 0; i < meshes[0].vertices.size(); ++i)
    EXPECT_EQ(meshes[0].vertices[i].color, meshes[1].vertices[i].color);
}

TEST(ScreenPainterPrimitives, TextColourAndDots) {
  Scene scene;
  scene.frame([&](ui_core::Region& region) {
    ScreenPainter lit{&region.context(), region.painter(), kInner, kPurple, kPurple, true};
    // A copy that differs only in `lit`, so any difference in the results comes from that flag.
    ScreenPainter unlit = lit;
    unlit.lit = false;
    // Black text on a lit screen is lifted to a grey of 61, about 24 % of 255, so a dark primary
    // stays readable.
    EXPECT_EQ(screen_text_color(lit, ui_core::Color::opaque(0, 0, 0)), ui_core::Color::opaque(61, 61, 61));
    // Unlit text ignores the colour it is given: purple comes back as plain grey.
    EXPECT_EQ(screen_text_color(unlit, kPurple), ui_core::Color::opaque(0xa6, 0xa6, 0xa6));
    screen_dot(lit, kPurple, {50, 50}, 2.0f);
    screen_dot(unlit, kPurple, {50, 50}, 2.0f);
  });
  // Two dots leave four circles in all, so a dot is more than one plain disc.
  EXPECT_EQ(scene.shapes(ui_core::ShapeKind::circle_filled).size(), 4u);
}

TEST(ScreenFrame, StudioUnitsCarryTheirCaption) {
  Scene scene;
  for (std::uint8_t kind = 0; kind < 21; ++kind) {
    const ui_core::Response r = scene.screen(kind, defaults(kind));
    // The lookup reads the last frame's widgets, so it has to follow the screen call that returned
    // this id.
    const ui_core::WidgetRecord* w = scene.h.widget(r.id);
    const std::string_view caption = studio_screen_caption(kind);
    // The caption is empty for exactly the kinds below 16. The kinds 16 to 20 must also repeat it
    // as their widget's label.
    EXPECT_EQ(caption.empty(), kind < 16) << int{kind};
    if (kind >= 16) {
      ASSERT_NE(w, nullptr) << int{kind};
      EXPECT_EQ(w->label, caption);
    }
  }
  EXPECT_EQ(studio_screen_caption(17), "Opening and closing attenuation in dB against the sidechain level in dBFS.");
}

// What a canvas is given, kept for comparing with the painter's record.
struct RecordingCanvas final : ScreenCanvas {
  // The vertices are copied because the span only views storage that belongs to the caller. The
  // indices are not kept, so the comparison covers positions and colours.
  std::vector<std::vector<ui_core::MeshVertex>> meshes;
  // Counts every call that is not a mesh. The test only asks that there were some.
  std::size_t plain = 0;
  void mesh(ui_core::Rect, std::span<const ui_core::MeshVertex> v, std::span<const std::uint32_t>) override {
    meshes.emplace_back(v.begin(), v.end());
  }
  void rect_filled(ui_core::Rect, ui_core::Rect, std::uint8_t, ui_core::Color) override { ++plain; }
  void rect_stroke(ui_core::Rect, ui_core::Rect, std::uint8_t, float, ui_core::Color) override { ++plain; }
  void circle_filled(ui_core::Rect, ui_core::Vec2, float, ui_core::Color) override { ++plain; }
  void circle_stroke(ui_core::Rect, ui_core::Vec2, float, float, ui_core::Color) override { ++plain; }
  void polyline(ui_core::Rect, std::span<const ui_core::Vec2>, float, ui_core::Color) override { ++plain; }
};

TEST(ScreenFrame, CanvasGetsTheMeshesThePainterRecords) {
  const ModuleScreenMeter hot{.input_db = -10.0f, .gain_reduction_db = 6.0f};
  for (std::uint8_t kind = 0; kind < 16; ++kind) {
    // Even kinds are enabled and odd ones bypassed, so one loop covers both ways of drawing.
    const tessarynth_engine::ModuleValues values = defaults(kind, kind % 2 == 0);
    Scene scene;
    scene.screen(kind, values, false, hot);
    // Taken before the canvas frame below, which replaces the harness's last frame.
    std::vector<ui_core::ShapeRecord> recorded = scene.shapes(ui_core::ShapeKind::mesh);
    RecordingCanvas canvas;
    scene.frame([&](ui_core::Region& region) {
      // The canvas gets kScreen, the very rectangle show_module_screen lays out in this scene, so
      // positions can be compared exactly and without an offset.
      paint_module_screen_on(canvas, region.context(), kScreen, kind, values, kPurple, {}, 0.0f, true);
    });
    // The canvas animates an enabled screen (at φ 0); a bypassed one is still on both, so
    // its meshes compare vertex for vertex.
    if (values.enabled) {
      // An enabled screen differs in its phase between the two paths, so only the number of meshes
      // has to agree.
      EXPECT_EQ(canvas.meshes.size(), recorded.size()) << int{kind};
      continue;
    }
    ASSERT_EQ(canvas.meshes.size(), recorded.size()) << int{kind};
    for (std::size_t m = 0; m < recorded.size(); ++m) {
      ASSERT_EQ(canvas.meshes[m].size(), recorded[m].vertices.size()) << int{kind};
      for (std::size_t i = 0; i < recorded[m].vertices.size(); ++i) {
        EXPECT_EQ(canvas.meshes[m][i].position, recorded[m].vertices[i].position);
        EXPECT_EQ(canvas.meshes[m][i].color, recorded[m].vertices[i].color);
      }
    }
    EXPECT_GT(canvas.plain, 0u);
  }
}

// ---- Animation inputs.

TEST(ScreenMotion, OnlyLiveEnabledScreensAnimate) {
  const ModuleScreenMeter hot{.input_db = -8.0f, .gain_reduction_db = 8.0f};
  const ScreenMotion m = screen_motion(0.25f, true, hot);
  // A phase of 0.25 is a quarter turn: 2π x 0.25 = π / 2.
  EXPECT_NEAR(m.theta, 0.5f * std::numbers::pi_v<float>, 1e-6f);
  // An input of -8 dB already reads as the full level, while 8 dB of gain reduction reads as half.
  EXPECT_FLOAT_EQ(m.level, 1.0f);
  EXPECT_FLOAT_EQ(m.gain, 0.5f);
  // The meter is as hot as before, but a screen that does not animate gets the fixed still phase
  // and zero for both readings.
  const ScreenMotion still = screen_motion(0.25f, false, hot);
  EXPECT_EQ(still.theta, kScreenStillPhase);
  EXPECT_EQ(still.level, 0.0f);
  EXPECT_EQ(still.gain, 0.0f);
  // NaN and negative infinity become 0 while animating. The phase falls to 0 too, not to the still
  // phase, which belongs to screens that do not animate.
  const ScreenMotion odd = screen_motion(kNaN, true, {.input_db = kNaN, .gain_reduction_db = -kInf});
  EXPECT_EQ(odd.theta, 0.0f);
  EXPECT_EQ(odd.level, 0.0f);
  EXPECT_EQ(odd.gain, 0.0f);

  Scene scene;
  // Live and enabled: repaints follow and the drawing moves.
  scene.screen(4, defaults(4), true, hot);
  EXPECT_TRUE(scene.h.last().repaint_after.has_value());
  const auto ball = [&] {
    // The needle: its far end follows the ball's gain reduction and the phase.
    for (const ui_core::ShapeRecord& l : scene.shapes(ui_core::ShapeKind::line))
      if (l.stroke_width == 2.0f) return l.rect;
    // Returned when no needle was drawn. Two such empty rectangles are equal, so the inequality
    // below then fails instead of passing with nothing to compare.
    return ui_core::Rect{};
  };
  scene.h.advance(1.3);
  scene.screen(4, defaults(4), true, hot);
  const ui_core::Rect first = ball();
  // The two needles are read at different clock times with the same meter, so only the phase can
  // move them.
  scene.h.advance(2.1);
  scene.screen(4, defaults(4), true, hot);
  EXPECT_NE(ball(), first);
  // Not live, the stereo detune, or reduced motion: no repaint asked for.
  for (const auto& [kind, animate, reduced] :
       {std::tuple{4, false, false}, std::tuple{20, true, false}, std::tuple{4, true, true}}) {
    // A new scene for each case, so no repaint asked for by an earlier screen can be mistaken for
    // this one's.
    Scene quiet;
    quiet.theme.reduced_motion = reduced;
    quiet.screen(static_cast<std::uint8_t>(kind), defaults(static_cast<std::uint8_t>(kind)), animate, hot);
    EXPECT_FALSE(quiet.h.last().repaint_after.has_value()) << kind << animate << reduced;
  }
}

TEST(ScreenMotion, BypassedScreenIsTheStillPictureInTheUnlitColours) {
  const ModuleScreenMeter hot{.input_db = -6.0f, .gain_reduction_db = 10.0f};
  for (std::uint8_t kind = 0; kind < 16; ++kind) {
    const tessarynth_engine::ModuleValues off = defaults(kind, false);
    Scene scene;
    // Animation is asked for and the meter is hot, yet being bypassed must win over both.
    scene.screen(kind, off, true, hot);
    // A lit frame also puts part of its glow under this clip. Equal shape counts below therefore
    // show that a bypassed screen adds no glow over its drawing.
    const auto drawn = scene.inner_shapes(kInner);
    ASSERT_FALSE(drawn.empty()) << int{kind};
    EXPECT_FALSE(scene.h.last().repaint_after.has_value());
    const auto borders = scene.shapes(ui_core::ShapeKind::rect_stroke);
    ASSERT_EQ(borders.size(), 1u);
    // A fixed grey border: the purple handed to the screen plays no part in it.
    EXPECT_EQ(borders[0].color, ui_core::Color::opaque(0x26, 0x29, 0x34));

    Scene reference;
    // The reference paints the contents directly with still inputs and the unlit pair of colours.
    // Both paths do the same arithmetic on the same rectangle, so the comparisons below need no
    // tolerance.
    reference.contents(still_inputs(kind, off), kInner, false, kScreenUnlitPrimary, kScreenUnlitSecondary);
    const auto want = reference.inner_shapes(kInner);
    ASSERT_EQ(drawn.size(), want.size()) << int{kind};
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(drawn[i].kind, want[i].kind);
      EXPECT_EQ(drawn[i].color, want[i].color) << int{kind} << " shape " << i;
      EXPECT_EQ(drawn[i].rect, want[i].rect) << int{kind} << " shape " << i;
      ASSERT_EQ(drawn[i].vertices.size(), want[i].vertices.size());
      for (std::size_t v = 0; v < want[i].vertices.size(); ++v) {
        EXPECT_EQ(drawn[i].vertices[v].position, want[i].vertices[v].position);
        EXPECT_EQ(drawn[i].vertices[v].color, want[i].vertices[v].color);
      }
    }
  }
}

TEST(ScreenMotion, GateScrollRunsOnAcrossThePhaseWrap) {
  const tessarynth_engine::ModuleValues gate = defaults(0);
  std::vector<std::vector<ui_core::Vec2>> curves;
  // The phases 0.99999 and 0 lie next to each other across the wrap, so their curves must nearly
  // coincide. A scroll that had not come round by the end of a cycle would jump here.
  for (const float phi : {0.99999f, 0.0f}) {
    ScreenInputs in{.kind = 0, .values = &gate, .animated = true, .theta = 2.0f * std::numbers::pi_v<float> * phi,
                    .phi = phi};
    Scene scene;
    scene.contents(in, kInner, true);
    const auto meshes = scene.shapes(ui_core::ShapeKind::mesh);
    ASSERT_EQ(meshes.size(), 3u);  // area, halo, line
    curves.push_back(curve_points(meshes[2]));
  }
  ASSERT_EQ(curves[0].size(), 56u);
  // Half a point of tolerance allows for the small step between the two phases, while a visible
  // jump would exceed it.
  for (std::size_t i = 0; i < 56; ++i) EXPECT_NEAR(curves[0][i].y, curves[1][i].y, 0.5f) << i;
}

// ---- The drawings at the values that show a fault.

TEST(VocalScreens, CompressorAtRatioOneIsTheDiagonalLiftedByMakeup) {
  tessarynth_engine::ModuleValues comp = defaults(4);
  comp.values[1] = 1.0f;   // ratio
  comp.values[4] = 1.0f;   // blend
  comp.values[5] = 10.0f;  // makeup
  Scene scene;
  scene.contents(still_inputs(4, comp), kInner, true);
  const auto meshes = scene.shapes(ui_core::ShapeKind::mesh);
  ASSERT_GE(meshes.size(), 3u);  // area, halo, line
  const std::vector<ui_core::Vec2> pts = curve_points(meshes[2]);
  ASSERT_EQ(pts.size(), 42u);
  // The curve takes the left 68 % of the inner rectangle, 153.68 of its 226 points.
  const float w = kInner.width() * 0.68f, h = kInner.height();
  for (const ui_core::Vec2 p : pts) {
    // Turns a point's x back into an input level: the left edge is -48 dB, the end of the plot 0
    // dB, and halfway is -24 dB.
    const float in_db = (p.x - kInner.min.x) / w * 48.0f - 48.0f;
    // A makeup of 10 is drawn as a lift of 3 dB, held at 0 dB: an input of -24 gives -21, and -1
    // gives 0.
    const float out_db = std::min(in_db + 3.0f, 0.0f);
    // Turns the level into a y, with -48 dB at the bottom edge. For -21 dB the height is 27 / 48 x
    // 74 = 41.625, so y is 89 - 41.625 = 47.375.
    EXPECT_NEAR(p.y, kInner.max.y - (out_db + 48.0f) / 48.0f * h, 1e-3f) << in_db;
  }
}

TEST(VocalScreens, FlatEqDrawsOneFlatTraceOnTheZeroLine) {
  tessarynth_engine::ModuleValues eq = defaults(6);
  // Everything is zeroed first. Values 0 and 5 then go to 20 and 20000, where they leave the trace
  // flat over its whole width.
  eq.values = {};
  eq.values[0] = 20.0f;
  eq.values[5] = 20000.0f;
  Scene scene;
  scene.contents(still_inputs(6, eq), kInner, true);
  const auto meshes = scene.shapes(ui_core::ShapeKind::mesh);
  ASSERT_EQ(meshes.size(), 3u);  // one area and one trace (halo and line)
  const std::vector<ui_core::Vec2> pts = curve_points(meshes[2]);
  ASSERT_EQ(pts.size(), 60u);
  for (const ui_core::Vec2 p : pts) EXPECT_NEAR(p.y, kInner.center().y, 1e-4f);
  // A high-pass above 20 Hz bends the start down.
  eq.values[0] = 300.0f;
  scene.contents(still_inputs(6, eq), kInner, true);
  // y grows downwards, so a larger y is a lower level. The centre is at 52, and the start of the
  // trace must lie below 62.
  EXPECT_GT(curve_points(scene.shapes(ui_core::ShapeKind::mesh)[2]).front().y, kInner.center().y + 10.0f);
}

TEST(VocalScreens, DelayTapsStopAt1350Milliseconds) {
  struct Case {
    float time_ms;
    std::size_t taps;
  };
  // The counts include a tap at time zero. At 280 ms the taps fall at 0, 280, 560, 840 and 1120,
  // as 1400 is past the limit; at 1200 ms only 0 and 1200 fit. At 40 ms many more would fit, but
  // ten is the most, and NaN draws as many.
  for (const Case c : {Case{1200.0f, 2}, Case{280.0f, 5}, Case{40.0f, 10}, Case{kNaN, 10}}) {
    tessarynth_engine::ModuleValues delay = defaults(13);
    delay.values[0] = c.time_ms;
    Scene scene;
    scene.contents(still_inputs(13, delay), kInner, true);
    std::size_t taps = 0;
    // Taps are told from the drawing's other lines by their stroke width of 2.8, so a change of
    // that width has to be made here as well.
    for (const ui_core::ShapeRecord& l : scene.shapes(ui_core::ShapeKind::line)) taps += l.stroke_width == 2.8f ? 1 : 0;
    EXPECT_EQ(taps, c.taps) << c.time_ms;
  }
}

TEST(VocalScreens, HarmonizerDrawsATraceOnlyForVoicesThatSound) {
  struct Case {
    float voice2;
    std::size_t traces;
  };
  // The other voices at their defaults already give two traces. A shift of 3 adds a third, while
  // 0.4 adds none, just like 0 and NaN.
  for (const Case c : {Case{0.0f, 2}, Case{3.0f, 3}, Case{0.4f, 2}, Case{kNaN, 2}}) {
    tessarynth_engine::ModuleValues h = defaults(9);
    h.values[1] = c.voice2;
    Scene scene;
    scene.contents(still_inputs(9, h), kInner, false);
    // Each trace is two meshes, a halo and a line, so three traces give six.
    EXPECT_EQ(scene.shapes(ui_core::ShapeKind::mesh).size(), 2 * c.traces) << c.voice2;
  }
}

TEST(VocalScreens, DeEsserBumpSitsAtItsFrequency) {
  // The frequency range maps to 24 % to 88 % of the width, and NaN lands where 2500 Hz does.
  for (const auto& [freq, at] : {std::pair{2500.0f, 0.24f}, std::pair{12000.0f, 0.88f}, std::pair{kNaN, 0.24f}}) {
    tessarynth_engine::ModuleValues de = defaults(2);
    de.values[1] = freq;
    Scene scene;
    scene.contents(still_inputs(2, de), kInner, true);
    const auto dots = scene.shapes(ui_core::ShapeKind::circle_filled);
    ASSERT_EQ(dots.size(), 3u);
    // The third circle is the one at the bump's centre. At 2500 Hz it belongs at 17 + 0.24 x 226 =
    // 71.24.
    EXPECT_NEAR(dots[2].rect.center().x, kInner.min.x + at * kInner.width(), 1e-3f) << freq;
    // The curve's deepest point is the bump's.
    const std::vector<ui_core::Vec2> pts = curve_points(scene.shapes(ui_core::ShapeKind::mesh).back());
    // The largest y is the lowest place on the screen, which is the deepest cut.
    const auto deepest =
        std::max_element(pts.begin(), pts.end(), [](ui_core::Vec2 a, ui_core::Vec2 b) { return a.y < b.y; });
    // The curve is a row of samples, so its lowest point may miss the exact centre. The allowance
    // is 226 / 51, about 4.4 points.
    EXPECT_NEAR(deepest->x, kInner.min.x + at * kInner.width(), kInner.width() / 51.0f) << freq;
  }
}

TEST(VocalScreens, PitchWithRetuneZeroSitsOnItsTargetRows) {
  for (const float shift : {0.0f, 12.0f, -7.0f}) {
    tessarynth_engine::ModuleValues pitch = defaults(1);
    pitch.values[0] = 0.0f;
    pitch.values[2] = shift;
    Scene scene;
    scene.contents(still_inputs(1, pitch), kInner, true);
    const auto meshes = scene.shapes(ui_core::ShapeKind::mesh);
    ASSERT_EQ(meshes.size(), 5u);  // raw halo and line, corrected area, halo and line
    const std::vector<ui_core::Vec2> pts = curve_points(meshes[4]);
    ASSERT_EQ(pts.size(), 54u);
    for (const ui_core::Vec2 p : pts) {
      // Inverts the row layout: rows start at 14 % of the height and lie 18 % apart, so row 0 is
      // at y 25.36 and row 1 at 38.68. A whole number means the point sits on a row, whichever row
      // the shift chose.
      const float row = ((p.y - kInner.min.y) / kInner.height() - 0.14f) / 0.18f;
      EXPECT_NEAR(row, std::round(row), 1e-3f) << shift;
    }
  }
}

// Where a value shows on the other vocal screens: the shape that carries it, read back.
TEST(VocalScreens, EachDrawingFollowsItsKeyValue) {
  const float x0 = kInner.min.x, w = kInner.width(), y0 = kInner.min.y, h = kInner.height();
  static constexpr ui_core::Color kSecondary = ui_core::Color::opaque(0x22, 0xd3, 0xee);
  // Paints one module with a single value changed and returns the whole scene, so the caller can
  // read its shapes. `lit` sets both the module's enabled flag and the painter's, which keeps the
  // two in agreement.
  const auto draw = [](std::uint8_t kind, std::size_t index, float value, bool lit = true) {
    auto scene = std::make_unique<Scene>();
    tessarynth_engine::ModuleValues v = defaults(kind, lit);
    v.values[index] = value;
    scene->contents(still_inputs(kind, v), kInner, lit, kPurple, kSecondary);
    return scene;
  };
  const auto white_core = [](const Scene& scene) {
    for (const ui_core::ShapeRecord& c : scene.shapes(ui_core::ShapeKind::circle_filled))
      if (c.color == ui_core::Color::opaque(255, 255, 255)) return c.rect.center();
    // With no white circle the result is NaN, and a NaN never satisfies EXPECT_NEAR, so a missing
    // dot fails the test.
    return ui_core::Vec2{kNaN, kNaN};
  };
  // Radio: the band dot sits at 24 % to 76 % of the width.
  EXPECT_NEAR(white_core(*draw(12, 1, 600.0f)).x, x0 + 0.24f * w, 1e-3f);
  // 600 and 3800 are placed at x 71.24 and 188.76, the same distance from either edge.
  EXPECT_NEAR(white_core(*draw(12, 1, 3800.0f)).x, x0 + 0.76f * w, 1e-3f);
  // Formant: a full shift moves the centre by 16 % of the width.
  EXPECT_NEAR(white_core(*draw(8, 0, 12.0f)).x, kInner.center().x + 0.16f * w, 1e-3f);
  // 16 % of 226 is 36.16, so the two shifts put the dot at 166.16 and 93.84, either side of the
  // centre at 130.
  EXPECT_NEAR(white_core(*draw(8, 0, -12.0f)).x, kInner.center().x - 0.16f * w, 1e-3f);
  // Limiter: at the lowest ceiling every bar is held under it, in the secondary colour;
  // at 0 dB none reaches it.
  for (const auto& [ceiling, held] : {std::pair{-12.0f, true}, std::pair{0.0f, false}}) {
    const auto scene = draw(15, 0, ceiling);
    const auto bars = scene->shapes(ui_core::ShapeKind::rect_filled);
    ASSERT_EQ(bars.size(), 24u);
    for (const ui_core::ShapeRecord& b : bars) {
      EXPECT_EQ(b.color, held ? kSecondary : kPurple) << ceiling;
      if (held) {
        // At -12 dB the ceiling lies 75 % of the way down, at y 15 + 0.75 x 74 = 70.5. No bar's
        // top may be above that.
        EXPECT_GE(b.rect.min.y, y0 + 0.75f * h - 1e-3f);
      }
    }
  }
  // Exciter: sparks rise only while lit.
  EXPECT_EQ(draw(7, 2, 1.0f)->shapes(ui_core::ShapeKind::circle_filled).size(), 12u);
  EXPECT_EQ(draw(7, 2, 1.0f, false)->shapes(ui_core::ShapeKind::circle_filled).size(), 0u);
  // Reverb: six ripples (a trace each), and the shimmer glow while lit.
  EXPECT_EQ(draw(14, 3, 1.0f)->shapes(ui_core::ShapeKind::mesh).size(), 1u + 2u * 6u);
  // Six ripples of a halo and a line make 12 meshes. The shimmer's glow is the thirteenth and goes
  // away when the screen is unlit.
  EXPECT_EQ(draw(14, 3, 1.0f, false)->shapes(ui_core::ShapeKind::mesh).size(), 2u * 6u);
  // Delay in stereo: every tap points up from the centre line.
  for (const ui_core::ShapeRecord& l : draw(13, 5, 0.0f)->shapes(ui_core::ShapeKind::line))
    if (l.stroke_width == 2.8f) {
      // Screen y grows downwards, so a tap that points up has its lower end no further down than
      // the centre line at y 52.
      EXPECT_LE(l.rect.max.y, kInner.center().y + 1e-3f);
    }
  // Chorus: the marker's length follows the depth.
  for (const float depth : {0.0f, 1.0f}) {
    const auto scene = draw(11, 1, depth);
    // The length is only checked inside the loop, so without this flag a marker that was not drawn
    // would pass unnoticed.
    bool found = false;
    for (const ui_core::ShapeRecord& l : scene->shapes(ui_core::ShapeKind::line))
      if (l.stroke_width == 2.0f) {
        // The marker never shrinks to nothing: depth 0 keeps a quarter of the full length, 0.25 x
        // 226 x 0.38 = 21.47, and depth 1 gives 85.88.
        EXPECT_NEAR(l.rect.width(), (0.75f * depth + 0.25f) * w * 0.38f, 1e-3f);
        found = true;
      }
    EXPECT_TRUE(found) << depth;
  }
}

// ---- Every kind, hostile values.

TEST(ScreenFuzz, EveryKindDrawsOnlyFiniteVerticesInsideItsScreen) {
  // The seed is fixed so that a failing round can be run again with the same sequence.
  std::mt19937 rng(20260521);
  const std::vector<float> extremes{kNaN, kInf, -kInf, 1e30f, -1e30f, 0.0f, -0.0f, 1e-30f,
                                    std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()};
  std::uniform_real_distribution<float> wide(-1e4f, 1e4f);
  std::uniform_int_distribution<std::size_t> pick(0, extremes.size() - 1);
  std::uniform_int_distribution<int> coin(0, 3);
  // The check counter keeps its total from earlier tests, so the test compares it with its value
  // at the start and not with zero.
  const std::uint64_t failures_before = ui_core::imgui_check_failures();
  const std::array<float, 8> analysis_store{kNaN, kInf, 300.0f, 6.0f, -5.0f, 1e9f, 4000.0f, kNaN};

  for (int round = 0; round < 40; ++round) {
    for (int kind = 0; kind <= 22; ++kind) {
      // The kinds 21 and 255 lie outside the catalogue's 0 to 20. The last step of the loop stands
      // for 255.
      const auto k = static_cast<std::uint8_t>(kind == 22 ? 255 : kind);
      tessarynth_engine::ModuleValues values = defaults(k, coin(rng) != 0);
      for (float& v : values.values) {
        const int c = coin(rng);
        // A quarter of the values become extremes and a quarter any number within ±10000. The
        // other half keep their defaults, so one odd value also meets ordinary neighbours.
        v = c == 0 ? extremes[pick(rng)] : c == 1 ? wide(rng) : v;
      }
      const ModuleScreenMeter meter{.input_db = coin(rng) == 0 ? extremes[pick(rng)] : wide(rng),
                                    .gain_reduction_db = coin(rng) == 0 ? extremes[pick(rng)] : wide(rng),
                                    .analysis = round % 2 == 0 ? std::span<const float>(analysis_store)
                                                               : std::span<const float>{}};
      Scene scene;
      scene.theme = round % 3 == 0 ? velt_kit::theme_light_defaults() : velt_kit::theme_dark_defaults();
      ui_core::Rect mini{{20, 200}, {20 + 60.0f + static_cast<float>(round), 240}};
      scene.h.advance(0.37 * round);
      // Every fifth round also takes a hostile height. The other rounds keep 84, so most of them
      // exercise the usual layout.
      const float height = round % 5 == 0 ? extremes[pick(rng)] : 84.0f;
      ui_core::Rect screen{};
      scene.frame([&](ui_core::Region& region) {
        screen = show_module_screen(region, k, values, kPurple, meter, coin(rng) != 0, height, false,
                                    ScreenExtras{.sample_rate = extremes[pick(rng)]})
                     .rect;
        paint_module_miniature(region.context(), region.painter(), mini, k, values, kPurple, scene.theme.dark,
                               extremes[pick(rng)]);
      });
      ASSERT_TRUE(screen.finite());
      for (const ui_core::ShapeRecord& s : scene.h.last().shapes) {
        ASSERT_TRUE(s.rect.finite()) << int{k};
        // Decides which drawing a shape belongs to. The miniature starts at y 200, so a clip
        // beginning there or lower is its own, and all others must stay inside the screen.
        const ui_core::Rect within = s.clip.min.y >= mini.min.y ? mini : screen;
        EXPECT_GE(s.clip.min.x, within.min.x - 1e-3f) << int{k};
        EXPECT_LE(s.clip.max.x, within.max.x + 1e-3f) << int{k};
        EXPECT_GE(s.clip.min.y, within.min.y - 1e-3f) << int{k};
        EXPECT_LE(s.clip.max.y, within.max.y + 1e-3f) << int{k};
        // Drawn geometry stays near its screen: at most twice its larger side beyond it (a glow's
        // radius follows the height; a steep EQ curve leaves the screen to be clipped).
        const float reach = 2.0f * std::max(within.width(), within.height());
        const auto near_screen = [&](ui_core::Vec2 p) {
          return p.finite() && p.x >= within.min.x - reach && p.x <= within.max.x + reach &&
                 p.y >= within.min.y - reach && p.y <= within.max.y + reach;
        };
        for (const ui_core::MeshVertex& v : s.vertices)
          ASSERT_TRUE(near_screen(v.position)) << int{k} << " at " << v.position.x << ", " << v.position.y;
        for (const ui_core::Vec2 p : s.points) ASSERT_TRUE(near_screen(p)) << int{k};
        ASSERT_TRUE(std::isfinite(s.stroke_width));
      }
      // These are the vertices the toolkit finally painted, kept because the scene turns on
      // capture_painted. They can hold a bad number even when the recorded shapes are finite.
      for (const ui_core::PaintedVertex& v : scene.h.last().painted.vertices) ASSERT_TRUE(v.position.finite());
    }
  }
  EXPECT_EQ(ui_core::imgui_check_failures(), failures_before);
}

TEST(ScreenFuzz, NotANumberReadsAsTheLowEndOfEachValue) {
  for (std::uint8_t kind = 0; kind < 16; ++kind) {
    const auto& params = tessarynth_engine::module_descriptor(static_cast<tessarynth_engine::ModuleKind>(kind)).params;
    tessarynth_engine::ModuleValues nan = defaults(kind), low = defaults(kind);
    for (std::size_t i = 0; i < params.size(); ++i) {
      nan.values[i] = kNaN;
      // The low end of a choice is its first entry, index 0. Every other value uses the
      // parameter's own minimum.
      low.values[i] = params[i].scale == tessarynth_engine::ScaleKind::Choice ? 0.0f : params[i].min;
    }
    std::vector<std::vector<ui_core::ShapeRecord>> drawn;
    for (const tessarynth_engine::ModuleValues* v : {&nan, &low}) {
      // The phase and level are fixed but not at rest, so the parts of a drawing that combine a
      // value with motion are compared too.
      ScreenInputs in{.kind = kind, .values = v, .animated = true, .theta = 1.0f, .phi = 0.3f, .level = 0.5f};
      Scene scene;
      scene.contents(in, kInner, true);
      drawn.push_back(scene.inner_shapes(kInner));
    }
    ASSERT_EQ(drawn[0].size(), drawn[1].size()) << int{kind};
    ASSERT_FALSE(drawn[0].empty()) << int{kind};
    for (std::size_t i = 0; i < drawn[0].size(); ++i) {
      // Compares bounds and vertex counts in order, which is enough to show both inputs led to the
      // same shapes.
      EXPECT_EQ(drawn[0][i].rect, drawn[1][i].rect) << int{kind} << " shape " << i;
      EXPECT_EQ(drawn[0][i].vertices.size(), drawn[1][i].vertices.size()) << int{kind} << " shape " << i;
    }
  }
}

// ---- Steady and animated frames.

TEST(ScreenFrames, AnimatedScreensAllocateNothingOnceWarm) {
  Scene scene;
  // Room for 21 screens of 84 with 6 to spare for each, 1890 in all. The harness screen is made as
  // tall, so that none of them falls outside it.
  scene.root = {{0, 0}, {250, 21 * 90}};
  scene.h.set_screen({{0, 0}, {260, 21 * 90}});
  std::array<tessarynth_engine::ModuleValues, 21> values{};
  // The values are prepared before the first frame, so building them is not counted.
  for (std::uint8_t k = 0; k < 21; ++k) values[k] = defaults(k);
  const std::array<float, 8> analysis{1000.0f, 3.0f, 2000.0f, 6.0f, 4000.0f, 2.0f, 8000.0f, 1.0f};
  const ModuleScreenMeter meter{.input_db = -12.0f, .gain_reduction_db = 4.0f, .analysis = analysis};
  std::uint64_t allocations = 0;
  for (int frame = 0; frame < 12; ++frame) {
    scene.frame([&](ui_core::Region& region) {
      const std::uint64_t before = alloc_guard::audio_section_violations();
      {
        // Allocations count as violations while this object lives. The inner block ends it before
        // the counter is read again.
        const alloc_guard::AudioSection section;
        for (std::uint8_t k = 0; k < 21; ++k)
          (void)show_module_screen(region, k, values[k], kPurple, meter, true, 84.0f, false);
      }
      // The first four frames may allocate while buffers grow. The remaining eight must add
      // nothing.
      if (frame >= 4) allocations += alloc_guard::audio_section_violations() - before;
    });
  }
  EXPECT_EQ(allocations, 0u);
}

}  // namespace
}  // namespace tessarynth::editor_screens_test
