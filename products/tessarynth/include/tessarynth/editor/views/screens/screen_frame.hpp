// The module screen: a small dark display with a coloured glow, a faint grid and a top sheen,
// on which a module's drawing shows what its parameters do. `ModuleScreen` configures one
// screen; `ScreenPainter` is the clipped drawing context its contents get, with the screen's
// luminous primitives (the studio kit's oled shapes). `show_module_screen` is the screen of
// one module on its card: it derives the animation inputs (phase, level, gain reduction)
// and picks the drawing by kind; `paint_module_miniature` is the static small copy the
// modules rail draws.
//
// Animation runs only while the module's meters are live and reduced motion is off; the
// stereo detune screen and miniatures never animate. Every value a drawing reads is clamped
// (NaN to the low end), so no non-finite vertex reaches the renderer.
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tessarynth-engine/domain/rack_state.hpp"
#include "ui-core/color.hpp"
#include "ui-core/context.hpp"
#include "ui-core/geometry.hpp"
#include "ui-core/painter.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/catalogue.hpp"

namespace tessarynth {

// Colours of an unlit (bypassed) screen's drawing.
inline constexpr ui_core::Color kScreenUnlitPrimary = ui_core::Color::opaque(0x6c, 0x72, 0x80);
inline constexpr ui_core::Color kScreenUnlitSecondary = ui_core::Color::opaque(0x5a, 0x60, 0x6e);

// The screen's fixed phase angle while it does not animate.
inline constexpr float kScreenStillPhase = 0.85f;

struct ModuleScreen {
  ui_core::Color primary;
  std::optional<ui_core::Color> secondary;  // none: the primary
  std::optional<float> width;               // none: the available width, at least 120
  float height = 84.0f;
  float corner_radius = 7.0f;
  ui_core::Vec2 margin{7.0f, 5.0f};  // inner margins, horizontal and vertical
  float level = 0.25f;
  bool lit = true;
  bool grid = true;
  std::uint8_t grid_rows = 4;
  std::uint8_t grid_columns = 6;
  bool glow = true;
  bool sheen = true;
};

ModuleScreen module_screen_new(ui_core::Color primary) noexcept;
// Both finite: width max(w, 48), height max(h, 24); otherwise no change. Neither is taken
// above 8192.
void screen_size(ModuleScreen& screen, float width, float height) noexcept;
void screen_height(ModuleScreen& screen, float height) noexcept;         // 24..8192
void screen_corner_radius(ModuleScreen& screen, float radius) noexcept;  // 0..18
void screen_level(ModuleScreen& screen, float level) noexcept;           // 0..1
void screen_padding(ModuleScreen& screen, float x, float y) noexcept;    // negative to 0

// The secondary colour of each kind's screen; any kind above 20 gets the gate's.
ui_core::Color screen_secondary_color(std::uint8_t kind) noexcept;

// Where a screen's shapes go instead of the toolkit's painter: a benchmark draws the same
// screens straight into a raw draw list through one. Each shape comes with the clip rectangle
// it is drawn under; mesh vertices are finite and colours premultiplied. The scratch vectors
// are lent to every mesh the screens build.
struct ScreenCanvas {
  virtual ~ScreenCanvas() = default;
  virtual void mesh(ui_core::Rect clip, std::span<const ui_core::MeshVertex> vertices,
                    std::span<const std::uint32_t> indices) = 0;
  virtual void rect_filled(ui_core::Rect clip, ui_core::Rect rect, std::uint8_t radius, ui_core::Color colour) = 0;
  virtual void rect_stroke(ui_core::Rect clip, ui_core::Rect rect, std::uint8_t radius, float width,
                           ui_core::Color colour) = 0;
  virtual void circle_filled(ui_core::Rect clip, ui_core::Vec2 centre, float radius, ui_core::Color colour) = 0;
  virtual void circle_stroke(ui_core::Rect clip, ui_core::Vec2 centre, float radius, float width,
                             ui_core::Color colour) = 0;
  virtual void polyline(ui_core::Rect clip, std::span<const ui_core::Vec2> points, float width,
                        ui_core::Color colour) = 0;
  std::vector<ui_core::MeshVertex> scratch_vertices;
  std::vector<std::uint32_t> scratch_indices;
};

struct ScreenPainter {
  ui_core::Context* ctx = nullptr;
  ui_core::Painter painter;  // clipped to the inner rectangle
  ui_core::Rect inner;
  ui_core::Color primary;    // #6c7280 when unlit
  ui_core::Color secondary;  // #5a606e when unlit
  bool lit = true;
  ScreenCanvas* canvas = nullptr;  // set: shapes go there, under the painter's clip
};

// The screen's primitives; every one drops non-finite input.
void screen_trace(ScreenPainter& sp, std::span<const ui_core::Vec2> points, ui_core::Color a, ui_core::Color b,
                  float width, float intensity);
void screen_area(ScreenPainter& sp, std::span<const ui_core::Vec2> points, ui_core::Color a, ui_core::Color b,
                 float baseline, float alpha_top, float alpha_bottom);
void screen_dot(ScreenPainter& sp, ui_core::Color colour, ui_core::Vec2 centre, float radius);
void screen_glow(ScreenPainter& sp, ui_core::Color colour, ui_core::Vec2 centre, float radius, float intensity);
void screen_line(ScreenPainter& sp, ui_core::Vec2 from, ui_core::Vec2 to, float width, ui_core::Color colour);
// Plain shapes: a filled rounded rectangle, a disc, a circle outline and an open polyline.
void screen_rect(ScreenPainter& sp, ui_core::Rect rect, std::uint8_t radius, ui_core::Color colour);
void screen_disc(ScreenPainter& sp, ui_core::Vec2 centre, float radius, ui_core::Color colour);
void screen_ring(ScreenPainter& sp, ui_core::Vec2 centre, float radius, float width, ui_core::Color colour);
void screen_polyline(ScreenPainter& sp, std::span<const ui_core::Vec2> points, float width, ui_core::Color colour);
// Lit: the colour mixed 24 % toward white; unlit: #a6a6a6.
ui_core::Color screen_text_color(const ScreenPainter& sp, ui_core::Color colour) noexcept;

// A non-owning callable the frame hands its painter to (no allocation per frame).
class ScreenContents {
 public:
  template <class Fn>
    requires(!std::is_same_v<std::remove_cvref_t<Fn>, ScreenContents>)
  ScreenContents(Fn&& fn) noexcept  // NOLINT: implicit, as a lambda is passed
      : object_(static_cast<const void*>(&fn)), call_([](const void* o, ScreenPainter& sp) {
          (*static_cast<std::remove_reference_t<Fn>*>(const_cast<void*>(o)))(sp);
        }) {}
  void operator()(ScreenPainter& sp) const { call_(object_, sp); }

 private:
  const void* object_;
  void (*call_)(const void*, ScreenPainter&);
};

// The frame on `painter` over `rect`: background (#090a0e dark, #101219 light), the glows
// when lit, the border, the sheen, the grid, then the contents in the inner rectangle
// (nothing when that is 2 points or less either way).
void paint_module_screen_frame(const ModuleScreen& screen, ui_core::Context& ctx, const ui_core::Painter& painter,
                               ui_core::Rect rect, bool dark, ScreenContents contents);
// The same on a canvas (`painter` then only carries the clip).
void paint_module_screen_frame(const ModuleScreen& screen, ScreenCanvas& canvas, ui_core::Context& ctx,
                               const ui_core::Painter& painter, ui_core::Rect rect, bool dark, ScreenContents contents);
// Allocates the screen (hover only) and paints it when visible.
ui_core::Response module_screen_ui(ui_core::Region& area, const ModuleScreen& screen, ScreenContents contents);

// One module's meters as its screen reads them (the editor's meter copy).
struct ModuleScreenMeter {
  float input_db = -60.0f;
  float gain_reduction_db = 0.0f;
  std::span<const float> analysis{};  // the module's analysis block, empty when it has none
};

// What the frame knows beyond the module's values.
struct ScreenExtras {
  float sample_rate = 48000.0f;
};

// What a drawing reads: the kind, the values, the phase angle θ (2π φ while animated, else
// 0.85), φ, input level L and gain reduction G (both 0..1, 0 when not animated).
struct ScreenInputs {
  std::uint8_t kind = 0;
  const tessarynth_engine::ModuleValues* values = nullptr;
  const velt_kit::Catalog* catalog = nullptr;  // none on miniatures: no labels
  bool animated = false;
  std::span<const float> analysis{};
  float theta = kScreenStillPhase;
  float phi = 0.0f;
  float level = 0.0f;
  float gain = 0.0f;
  float sample_rate = 48000.0f;
};

// A value a drawing reads, within lo..hi; NaN reads as lo (std::clamp would keep it).
constexpr float screen_clamp(float v, float lo, float hi) noexcept { return v >= lo ? (v <= hi ? v : hi) : lo; }
// Parameter `index` of the drawing's module (0 past the list or without values), clamped.
float screen_value(const ScreenInputs& in, std::size_t index, float lo, float hi) noexcept;

// The accessibility caption and tooltip of a studio unit's screen; empty for other kinds.
std::string_view studio_screen_caption(std::uint8_t kind) noexcept;

// The animation inputs for a module's screen: none animated unless `animate` (live meters),
// the module enabled, the kind not the stereo detune and motion not reduced.
struct ScreenMotion {
  bool animated = false;
  float theta = kScreenStillPhase;
  float level = 0.0f;
  float gain = 0.0f;
};
ScreenMotion screen_motion(float phi, bool animated, const ModuleScreenMeter& meter) noexcept;

// One module's screen on its card: `height` is raised to at least 60.
ui_core::Response show_module_screen(ui_core::Region& area, std::uint8_t kind,
                                     const tessarynth_engine::ModuleValues& values, ui_core::Color primary,
                                     const ModuleScreenMeter& meter, bool animate, float height, bool reduced_motion,
                                     const ScreenExtras& extras = {});

// A module's screen drawn on a canvas over `rect`, as show_module_screen draws it with the
// phase φ (a benchmark's raw reference). Only the screen primitives reach the canvas; what a
// drawing paints on `ScreenPainter::painter` itself is dropped.
void paint_module_screen_on(ScreenCanvas& canvas, ui_core::Context& ctx, ui_core::Rect rect, std::uint8_t kind,
                            const tessarynth_engine::ModuleValues& values, ui_core::Color primary,
                            const ModuleScreenMeter& meter, float phi, bool dark, const ScreenExtras& extras = {});

// The modules rail's static miniature in `rect`: level 0.35, margins 4 and 3, no grid, lit
// while enabled, no labels.
void paint_module_miniature(ui_core::Context& ctx, const ui_core::Painter& painter, ui_core::Rect rect,
                            std::uint8_t kind, const tessarynth_engine::ModuleValues& values, ui_core::Color primary,
                            bool dark, float sample_rate);

}  // namespace tessarynth
