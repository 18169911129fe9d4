// Plug-in editor rack page benchmark, headless at 1180 × 760, one process.
//
// The scene: the whole editor with the Studio Lead rack, every drawer open, and one knob of
// the compressor's card dragged a little every frame. Three figures:
//
//   1. the views and toolkit (a ui-core frame: input, passes, shape records, tessellation)
//      against raw ImGui drawing the same widgets: the rack header's buttons, sixteen cards
//      of a header row (grip, switch, name, two buttons), a screen panel and a knob per main
//      parameter drawn as arcs, and the three panes around them; frames alternate, R is the
//      ratio of the medians;
//   2. the pixels raster-kit rasterised again per frame (the areas of its changed layers)
//      against the dragged card's area;
//   3. the whole frame (views, toolkit, glue, incremental render on the editor's renderer)
//      against render_frame of the same frame's meshes on a fresh renderer (cold), frames
//      alternating; R is the ratio of the medians.
//
// The reference run is the only code here that includes imgui.h.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bench_clock.hpp"
#include "font-core/install_fonts.hpp"
#include "imgui.h"
#include "raster-kit/raster_renderer.hpp"
#include "raw_editor_panes.hpp"
#include "raw_imgui.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/editor/editor_app.hpp"
#include "tessarynth/editor/editor_view.hpp"
#include "tessarynth/editor/views/panels/palette.hpp"
#include "tessarynth/editor/views/screens/screen_frame.hpp"
#include "tessarynth/editor/views/shell/editor_shell.hpp"
#include "ui-core/context.hpp"
#include "velt-kit/child/frame_glue.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace {

namespace ty = tessarynth;
namespace te = tessarynth_engine;
namespace rk = raster_kit;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 300;
constexpr int kWarmup = 60;
constexpr std::uint32_t kW = 1180, kH = 760;
const ui_core::Rect kScreen{{0, 0}, {static_cast<float>(kW), static_cast<float>(kH)}};

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

struct Editor {
  ui_core::Context ctx{ui_core::ContextOptions{.paint_output = true}};
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  ty::EditorSnapshot snapshot{};
  ty::EditorUiState ui_state;
  std::vector<ty::EditRequest> requests;
  ui_core::FrameOutput out;
  ui_core::TextureUpdate atlas;
  double t = 0.0;
  std::optional<ui_core::Vec2> knob;
  ui_core::Rect card;
  int frame_index = 0;

  Editor() {
    const font_core::InstalledFonts fonts = font_core::install_fonts(ctx);
    velt_kit::use_font_families(ctx, fonts.button, fonts.emphasis);
    theme.reduced_motion = true;
    snapshot.rack = te::default_rack_state();
    ui_state.drawer_states = ty::filled_drawer_states(ty::kDrawerOpen);
    // The compressor's card scrolled into the middle of the view, whole.
    ui_state.reveal_module = static_cast<std::uint8_t>(te::ModuleKind::Comp);
  }

  void frame(std::vector<ui_core::Event> events = {}) {
    ui_core::FrameInput in;
    in.time = (t += 1.0 / 60.0);
    in.screen = kScreen;
    in.events = std::move(events);
    ctx.recycle(std::move(out));
    out = ctx.run_frame(in, [&](ui_core::Context& c) {
      velt_kit::install_theme(theme, c);
      requests.clear();
      const ty::EditorViewModel model{snapshot, snapshot.rack, snapshot.meters, std::nullopt, nullptr, "",
                                      ty::kHostLabelEnglish, "48000 Hz · VST3", false, 'A', ty::ThemePreferences{},
                                      false};
      ty::show_editor(c, model, ui_state, requests);
    });
    if (out.atlas_update) (void)ui_core::apply_texture_update(atlas, *out.atlas_update);
    // The host takes the edits: the next frame draws the knob at its new value.
    for (const ty::EditRequest& r : requests)
      if (const auto* m = std::get_if<ty::request::ModuleParameter>(&r))
        if (m->index < te::kMaxModuleParameters) te::module_values(snapshot.rack, m->kind).values[m->index] = m->value;
  }

  // The knob of the compressor's card to drag, and the card.
  void find_knob() {
    const ui_core::Id card_id =
        ui_core::Id::global("velt-rack-card")
            .child("ty-card", static_cast<std::int64_t>(te::ModuleKind::Comp));
    for (const ui_core::WidgetRecord& w : out.widgets)
      if (w.id == card_id) card = w.rect;
    for (const ui_core::WidgetRecord& w : out.widgets)
      if (w.role == ui_core::Role::slider && card.contains(w.rect.center()) &&
          w.rect.width() > 0.0f) {
        knob = w.rect.center();
        return;
      }
  }

  // One frame of the drag: the pointer moves 3 points up or down, turning every 10 frames.
  void drag_frame() {
    if (!knob) {
      frame();
      return;
    }
    const float dy = (frame_index / 10) % 2 == 0 ? -3.0f : 3.0f;
    ++frame_index;
    knob->y += dy;
    frame({ui_core::PointerMovedEvent{*knob}});
  }

  void start_drag() {
    if (!knob) return;
    frame({ui_core::PointerMovedEvent{*knob},
           ui_core::PointerButtonEvent{*knob, ui_core::PointerButton::Primary, true, {}}});
    knob->y -= 8.0f;
    frame({ui_core::PointerMovedEvent{*knob}});
  }
};

// Raw ImGui drawing the same widgets: the header, sixteen open cards, the panes.
struct RawRack {
  bench::RawImGui raw{{static_cast<float>(kW), static_cast<float>(kH)}};
  bench::RawModuleCards cards;

  void frame() {
    raw.frame([&] {
      bench::fixed_window("side", {0, 84}, {232, 647});
      bench::raw_side_tabs();
      ImGui::End();
      bench::fixed_window("rail", {944, 84}, {236, 647});
      ImGui::End();
      bench::fixed_window("centre", {240, 84}, {700, 647});
      bench::raw_rack_header("Vocal Chain  7 of 16 active");
      ImGui::BeginChild("rack-page");
      cards.draw(16);
      ImGui::EndChild();
      ImGui::End();
    });
  }
};

}  // namespace

int main() {
  std::printf("rack_page_bench: %u x %u, Studio Lead with every drawer open, one knob dragged per frame, %d frames after %d warm-up\n",
              kW, kH, kFrames, kWarmup);
  Editor editor;
  for (int i = 0; i < 6; ++i) editor.frame();
  editor.find_knob();
  if (!editor.knob) std::printf("note: no knob found in the compressor's card; the frames run without a drag\n");
  editor.start_drag();

  // 1. Views and toolkit against raw ImGui.
  RawRack raw;
  auto kit = [&] { editor.drag_frame(); };
  auto ref = [&] { raw.frame(); };
  const auto [k, r] = bench::alternate(kit, ref, kWarmup, kFrames);
  const double views_ratio = k.median_wall / r.median_wall;
  std::printf("views and toolkit vs raw imgui: median %.1f us against %.1f us; R %.2f (limit 4)\n", k.median_wall * 1e6,
              r.median_wall * 1e6, views_ratio);

  // 2 and 3. The whole frame with the editor's renderer, against a cold render of its meshes.
  velt_kit::FrameGlue glue;
  rk::RasterRenderer renderer = rk::renderer_prepare(false);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kW) * kH, 0u);
  std::vector<std::uint32_t> cold_pixels(pixels.size(), 0u);
  std::vector<double> ours, cold, views, glued, rendered;
  double rasterised = 0.0;
  int counted = 0;
  velt_kit::FrameGlue cold_glue;
  for (int i = 0; i < kWarmup + kFrames; ++i) {
    const auto t0 = Clock::now();
    editor.drag_frame();
    const double views_s = seconds_since(t0);
    velt_kit::glue_frame(glue, editor.out);
    const double glue_s = seconds_since(t0) - views_s;
    rk::PixelSurface surface{pixels.data(), pixels.size(), kW, kH};
    const bool drawn = rk::render_frame(renderer, surface, velt_kit::glued_primitives(glue), glue.delta, 1.0f).has_value();
    const double ours_s = seconds_since(t0);
    std::uint64_t area = 0;
    for (const auto& [id, layer] : renderer.layers)
      if (layer.seen && layer.changed) area += static_cast<std::uint64_t>(layer.w) * layer.h;

    // The same meshes on a fresh renderer: the whole atlas goes with them.
    ui_core::FrameOutput copy = editor.out;
    copy.atlas_update = editor.atlas;
    velt_kit::glue_renderer_reset(cold_glue);
    velt_kit::glue_frame(cold_glue, copy);
    const auto t1 = Clock::now();
    rk::RasterRenderer fresh = rk::renderer_prepare(false);
    rk::PixelSurface cold_surface{cold_pixels.data(), cold_pixels.size(), kW, kH};
    const bool cold_drawn =
        rk::render_frame(fresh, cold_surface, velt_kit::glued_primitives(cold_glue), cold_glue.delta, 1.0f).has_value();
    const double cold_s = seconds_since(t1);
    if (!drawn || !cold_drawn) std::printf("note: a frame was refused (frame %d)\n", i);
    if (i < kWarmup) continue;
    ours.push_back(ours_s);
    views.push_back(views_s);
    glued.push_back(glue_s);
    rendered.push_back(ours_s - views_s - glue_s);
    cold.push_back(cold_s);
    rasterised += static_cast<double>(area);
    ++counted;
  }
  const double card_area = static_cast<double>(editor.card.width() * editor.card.height());
  const double per_frame = counted > 0 ? rasterised / counted : 0.0;
  std::printf("pixels re-rasterised per frame: %.0f, dragged card %.0f x %.0f = %.0f; %.2f x the card (limit 2)\n",
              per_frame, static_cast<double>(editor.card.width()), static_cast<double>(editor.card.height()), card_area,
              card_area > 0.0 ? per_frame / card_area : 0.0);
  const double ours_median = median(ours), cold_median = median(cold);
  std::printf("whole frame %.1f us (views and toolkit %.1f, glue %.1f, incremental render %.1f; %zu primitives) against cold render %.1f us\n",
              ours_median * 1e6, median(views) * 1e6, median(glued) * 1e6, median(rendered) * 1e6, glue.used,
              cold_median * 1e6);
  std::printf("rack frame vs cold render: %.2f\n", ours_median / cold_median);
  return 0;
}
