// Where a host's window shows the editor's controls, and what the host must store when they
// are used: the complete editor runs headless at the host's window size (as a host at 48 kHz
// shows it), the widget records give the compressor's stomp switch and the master level
// slider, and the same input run here gives the values the host receives. Optionally the
// picture after that input (the pointer gone) is written, to compare the host's window with.
// Prints, in editor pixels and plain parameter values (what hosts read back):
//   stomp <x> <y> <parameter id> <value before> <value after a click>
//   level <x> <y> <parameter id> <value before> <value after a drag by dx> <drag end x>
//   knob <x> <y> <parameter id> <value before> <value after a drag up by |dx|> <drag end y>
//     (the De-Esser's threshold; the picture is taken after all three)
//   ab <x> <y>   (the A/B button, which brings the other slot's whole rack)
//   voice <x> <y> <confirm x> <confirm y>   ("Chart Topper" in the voice list, and "Load it"
//     in the question that loading it over an edited rack asks; printed last, after the
//     picture, which it would change)
// Usage: tessarynth-editor-targets <width> <height> <level drag dx> [picture.png]
// (A .cc file, so the component's test glob leaves it out.)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_doubles.hpp"
#include "png_io.hpp"
#include "raster-kit/raster_renderer.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth/editor/editor_app.hpp"
#include "tessarynth/editor/editor_entry.hpp"
#include "tessarynth/editor/editor_module.hpp"
#include "tessarynth/editor/views/shell/editor_shell.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"
#include "ui-core/painter.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/child/frame_glue.hpp"

namespace {

namespace te = tessarynth_engine;

// As the module shows itself in a host at 48 kHz (the display golden's model).
void editor_at_48k(ui_core::Context& ctx, const tessarynth::EditorViewModel& model, tessarynth::EditorUiState& ui_state,
                   std::vector<tessarynth::EditRequest>& requests) {
  tessarynth::EditorViewModel shown = model;
  shown.sample_rate_text = "48000 Hz \xC2\xB7 VST3";
  shown.host_label = tessarynth::kHostLabelEnglish;
  tessarynth::show_editor(ctx, shown, ui_state, requests);
}

// Parses "perform <id> <value>" lines of the recording handler: the last value sent for `id`.
std::optional<double> last_perform(const std::vector<std::string>& calls, std::uint32_t id) {
  std::optional<double> value;
  const std::string prefix = "perform " + std::to_string(id) + " ";
  for (const std::string& c : calls) {
    if (c.rfind(prefix, 0) == 0) value = std::strtod(c.c_str() + prefix.size(), nullptr);
  }
  return value;
}

struct Editor {
  host_doubles::Plugin plugin;
  host_doubles::RecordingHandler handler;
  tessarynth::PluginInstance* inst = tessarynth::instance_of(plugin.component);
  std::unique_ptr<tessarynth::EditorApp> app;
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  ui_core::TextureUpdate atlas;  // as the renderer keeps it across frames
  std::vector<std::string> calls;

  Editor(float width, float height) {
    plugin.ctrl().setComponentHandler(plugin.controller(), &handler);
    auto bridge = std::make_shared<tessarynth::HostBridge>(inst->store, inst->host_link);
    bridge->next_editor_generation();
    tessarynth::EditorInitialState initial = tessarynth::editor_state_constructor()();
    app = std::make_unique<tessarynth::EditorApp>(bridge, std::move(initial), editor_at_48k);
    harness.set_screen({{0, 0}, {width, height}});
  }

  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      app->before_frame(harness.context());
      const ui_core::FrameOutput& out = harness.frame([&](ui_core::Context& ctx) { app->ui(ctx); });
      if (out.atlas_update) ui_core::apply_texture_update(atlas, *out.atlas_update);
      inst->host_link->drain_editor_messages();
      calls.insert(calls.end(), handler.calls.begin(), handler.calls.end());
      handler.calls.clear();
    }
  }

  double plain(std::uint32_t id, double normalized) const {
    return plugin.ctrl().normalizedParamToPlain(plugin.controller(), id, normalized);
  }
  double current_plain(std::uint32_t id) const {
    return plain(id, plugin.ctrl().getParamNormalized(plugin.controller(), id));
  }

  const ui_core::WidgetRecord* slider(std::string_view label) const {
    for (const ui_core::WidgetRecord& w : harness.last().widgets)
      if (w.role == ui_core::Role::slider && w.label == label) return &w;
    return nullptr;
  }

  std::vector<std::uint32_t> picture(std::uint32_t width, std::uint32_t height) const {
    ui_core::FrameOutput settled = harness.last();
    settled.atlas_update = atlas;
    velt_kit::FrameGlue glue;
    velt_kit::glue_frame(glue, settled);
    std::vector<std::uint32_t> words(std::size_t{width} * height, 0u);
    raster_kit::RasterRenderer renderer = raster_kit::renderer_prepare(false);
    raster_kit::PixelSurface surface{words.data(), words.size(), width, height};
    if (!raster_kit::render_frame(renderer, surface, velt_kit::glued_primitives(glue), glue.delta, 1.0f)) words.clear();
    return words;
  }
};

bool inside(const ui_core::Rect& r, float width, float height) {
  return r.min.x >= 0.0f && r.min.y >= 0.0f && r.max.x <= width && r.max.y <= height && r.width() > 0.0f &&
         r.height() > 0.0f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s <width> <height> <level drag dx> [picture.png]\n", argv[0]);
    return 2;
  }
  const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
  const float dx = std::strtof(argv[3], nullptr);
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || !std::isfinite(dx)) {
    std::fprintf(stderr, "bad size or drag\n");
    return 2;
  }
  tessarynth::module_init_once();
  if (tessarynth::editor_state_constructor() == nullptr) {
    std::fprintf(stderr, "the module did not initialise\n");
    return 1;
  }
  const auto w = static_cast<float>(width), h = static_cast<float>(height);
  Editor e(w, h);
  e.frames(8);  // fonts, theme and layout settle

  const ui_core::Id stomp_id =
      ui_core::Id::global("velt-stomp-switch").child("ty-stomp", static_cast<std::int64_t>(te::ModuleKind::Comp));
  const ui_core::WidgetRecord* stomp = e.harness.widget(stomp_id);
  const ui_core::WidgetRecord* level = e.slider("Level");
  if (stomp == nullptr || level == nullptr || !inside(stomp->rect, w, h) || !inside(level->rect, w, h)) {
    std::fprintf(stderr, "the compressor's stomp switch or the master level is not shown at %d x %d\n", width, height);
    return 1;
  }
  const ui_core::WidgetRecord* ab = nullptr;
  for (const ui_core::WidgetRecord& r : e.harness.last().widgets)
    if (r.label.rfind("A/B", 0) == 0 && inside(r.rect, w, h)) ab = &r;
  if (ab == nullptr) {
    std::fprintf(stderr, "the A/B button is not shown at %d x %d\n", width, height);
    return 1;
  }
  const ui_core::Vec2 at_ab = ab->rect.center();
  const ui_core::Vec2 at_stomp = stomp->rect.center();
  const ui_core::Vec2 at_level = level->rect.center();
  const ui_core::Vec2 level_end{at_level.x + dx, at_level.y};
  const std::uint32_t stomp_param = *te::parameter_id_of_address(te::enabled_address(te::ModuleKind::Comp));
  const std::uint32_t level_param = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
  const double stomp_before = e.current_plain(stomp_param), level_before = e.current_plain(level_param);

  // Whole pixels, as a pointer reaches them.
  const auto pixel = [](ui_core::Vec2 p) { return ui_core::Vec2{std::floor(p.x), std::floor(p.y)}; };
  e.harness.click_at(pixel(at_stomp));
  e.frames(3);
  const std::optional<double> stomp_sent = last_perform(e.calls, stomp_param);
  // The drag in steps, as a pointer's motion arrives: the slider follows the pointer.
  const ui_core::Vec2 from = pixel(at_level), to = pixel(level_end);
  e.harness.move_to(from).press(from);
  e.frames(1);
  for (int i = 1; i <= 8; ++i) {
    e.harness.move_to({from.x + (to.x - from.x) * static_cast<float>(i) / 8.0f, from.y});
    e.frames(1);
  }
  e.harness.release(to);
  e.frames(1);
  const std::optional<double> level_sent = last_perform(e.calls, level_param);
  // A knob: the De-Esser's threshold, dragged up by |dx| in steps.
  const ui_core::WidgetRecord* knob = e.slider("Threshold");
  if (knob == nullptr || !inside(knob->rect, w, h)) {
    std::fprintf(stderr, "the De-Esser's threshold knob is not shown at %d x %d\n", width, height);
    return 1;
  }
  const std::uint32_t knob_param =
      *te::parameter_id_of_address(te::parameter_address(te::ModuleKind::DeEsser, 0));
  const double knob_before = e.current_plain(knob_param);
  const ui_core::Vec2 kfrom = pixel(knob->rect.center());
  const float kdy = -std::fabs(dx);
  e.harness.move_to(kfrom).press(kfrom);
  e.frames(1);
  for (int i = 1; i <= 8; ++i) {
    e.harness.move_to({kfrom.x, kfrom.y + kdy * static_cast<float>(i) / 8.0f});
    e.frames(1);
  }
  e.harness.release({kfrom.x, kfrom.y + kdy});
  e.frames(1);
  const std::optional<double> knob_sent = last_perform(e.calls, knob_param);
  if (!knob_sent) {
    std::fprintf(stderr, "the editor sent no threshold\n");
    return 1;
  }
  if (!stomp_sent || !level_sent) {
    std::fprintf(stderr, "the editor sent no %s\n", stomp_sent ? "level" : "switch value");
    return 1;
  }
  std::printf("stomp %.0f %.0f %u %.9g %.9g\n", pixel(at_stomp).x, pixel(at_stomp).y, stomp_param, stomp_before,
              e.plain(stomp_param, *stomp_sent));
  std::printf("level %.0f %.0f %u %.9g %.9g %.0f\n", from.x, from.y, level_param, level_before,
              e.plain(level_param, *level_sent), to.x);
  std::printf("knob %.0f %.0f %u %.9g %.9g %.0f\n", kfrom.x, kfrom.y, knob_param, knob_before,
              e.plain(knob_param, *knob_sent), kfrom.y + kdy);
  std::printf("ab %.0f %.0f\n", pixel(at_ab).x, pixel(at_ab).y);

  if (argc == 5) {
    // The pointer leaves and every animation (switch light, card, focus) settles.
    e.harness.event(ui_core::PointerGoneEvent{});
    e.frames(180);
    const auto uw = static_cast<std::uint32_t>(width), uh = static_cast<std::uint32_t>(height);
    std::vector<std::uint32_t> words = e.picture(uw, uh);
    if (words.empty() ||
        !raster_kit::test_support::write_png(argv[4], {uw, uh, std::move(words)}, raster_kit::ChannelOrder::Rgba)) {
      std::fprintf(stderr, "cannot draw or write %s\n", argv[4]);
      return 1;
    }
  }
  // An edited rack, as a host's session rack is: the editor asks before a voice replaces it.
  const ui_core::WidgetRecord* row = nullptr;
  for (const ui_core::WidgetRecord& r : e.harness.last().widgets)
    if (row == nullptr && r.role == ui_core::Role::button && r.label == "Chart Topper" && inside(r.rect, w, h)) row = &r;
  if (row == nullptr) {
    std::fprintf(stderr, "\"Chart Topper\" is not in the voice list at %d x %d\n", width, height);
    return 1;
  }
  const ui_core::Vec2 at_voice = pixel(row->rect.center());
  e.harness.click_at(at_voice);
  e.frames(30);
  const ui_core::WidgetRecord* confirm = nullptr;
  for (const ui_core::WidgetRecord& r : e.harness.last().widgets)
    if (r.role == ui_core::Role::button && r.label == "Load it" && inside(r.rect, w, h)) confirm = &r;
  if (confirm == nullptr) {
    std::fprintf(stderr, "loading \"Chart Topper\" over the edited rack asked nothing\n");
    return 1;
  }
  const ui_core::Vec2 at_confirm = pixel(confirm->rect.center());
  std::printf("voice %.0f %.0f %.0f %.0f\n", at_voice.x, at_voice.y, at_confirm.x, at_confirm.y);
  return 0;
}
