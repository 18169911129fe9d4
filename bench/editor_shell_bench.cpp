// Plug-in editor shell benchmark, headless, one thread, one process.
//
// The shell frame: the editor's whole view tree at its opening size (title bar with the Voice
// menu open, the deck with its stepper, A/B controls and meters, the body: the voices rail
// with its 56 voices, the rack page with its header, polish console and the empty chain's
// notice, the studio rail with the master panel and signal flow; the status strip) with the
// settings dialog open over it, through a ui-core context (the whole frame: input, passes,
// shape records, tessellation), against raw ImGui drawing the same widgets: a menu bar with
// four titles and the open menu's items, the deck's arrow buttons, name box, two buttons and
// two meters, the panes' pieces of bench/raw_editor_panes.hpp, the status texts and the
// settings as a modal of rows. Frames of the two runs alternate, caches warm; R is the ratio
// of the medians. The allocations of the view tree in steady frames are counted, and, apart,
// those of the kit's menu bar alone, which the views cannot avoid.
//
// The reference run is the only code here that includes imgui.h.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "bench_clock.hpp"
#include "font-core/install_fonts.hpp"
#include "imgui.h"
#include "raw_editor_panes.hpp"
#include "raw_imgui.hpp"
#include "tessarynth/editor/editor_app.hpp"
#include "tessarynth/editor/editor_menus.hpp"
#include "tessarynth/editor/editor_view.hpp"
#include "tessarynth/editor/views/shell/editor_shell.hpp"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace {

namespace ty = tessarynth;

constexpr int kFrames = 300;
constexpr int kWarmup = 60;
const ui_core::Rect kScreen{{0, 0}, {ty::kDefaultViewWidth, ty::kDefaultViewHeight}};

ui_core::FrameInput input_at(double& t, std::vector<ui_core::Event> events = {}) {
  ui_core::FrameInput in;
  in.time = (t += 1.0 / 60.0);
  in.screen = kScreen;
  in.events = std::move(events);
  return in;
}

struct Shell {
  ui_core::Context ctx;
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  ty::EditorSnapshot snapshot{};
  ty::BankState bank = ty::make_bank_state(ty::PresetBank{});
  ty::EditorUiState ui_state;
  std::vector<ty::EditRequest> requests;
  bool counting = false;
  std::uint64_t allocations = 0;
  ui_core::FrameOutput out;
  double t = 0.0;

  explicit Shell(ui_core::ContextOptions options = {}) : ctx(options) {
    const font_core::InstalledFonts fonts = font_core::install_fonts(ctx);
    velt_kit::use_font_families(ctx, fonts.button, fonts.emphasis);
    theme.reduced_motion = true;
    snapshot.meters.input_db = -18.0f;
    snapshot.meters.output_db = -9.0f;
    snapshot.meters.peak_db = -4.0f;
    for (int i = 0; i < 28; ++i) bank.voices.push_back({ty::VoiceKind::Factory, "Voice " + std::to_string(i)});
    bank.selected = "Voice 3";
    bank.selected_kind = ty::VoiceKind::Factory;
  }

  void frame(std::vector<ui_core::Event> events = {}) {
    ctx.recycle(std::move(out));
    out = ctx.run_frame(input_at(t, std::move(events)), [&](ui_core::Context& c) {
      velt_kit::install_theme(theme, c);
      requests.clear();
      const ty::EditorViewModel model{snapshot, snapshot.rack, snapshot.meters, std::nullopt, &bank, "",
                                      ty::kHostLabelEnglish, "48000 Hz · VST3", false, 'A',
                                      ty::ThemePreferences{}, false};
      const std::uint64_t before = alloc_guard::audio_section_violations();
      {
        std::optional<alloc_guard::AudioSection> section;
        if (counting) section.emplace();
        ty::show_editor(c, model, ui_state, requests);
      }
      allocations += alloc_guard::audio_section_violations() - before;
    });
  }

  std::optional<ui_core::Rect> widget(std::string_view label) const {
    for (const ui_core::WidgetRecord& w : out.widgets)
      if (w.label == label) return w.rect;
    return std::nullopt;
  }
};

// The kit's menu bar alone with the Voice menu open, in steady frames: what the shell's count
// includes from it.
double menu_bar_allocations_per_frame() {
  ui_core::Context ctx;
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  theme.reduced_motion = true;
  ty::EditorUiState ui_state;
  std::vector<ty::EditRequest> requests;
  std::uint64_t allocations = 0;
  double t = 0.0;
  ui_core::FrameOutput out;
  std::vector<ui_core::Event> events;
  for (int i = 0; i < kWarmup + kFrames; ++i) {
    events.clear();
    if (i == 2 || i == 3) {
      for (const ui_core::WidgetRecord& w : out.widgets)
        if (w.label == "Voice") {
          const ui_core::Vec2 c = w.rect.center();
          if (i == 2)
            events = {ui_core::PointerMovedEvent{c},
                      ui_core::PointerButtonEvent{c, ui_core::PointerButton::Primary, true, {}}};
          if (i == 3)
            events = {ui_core::PointerButtonEvent{c, ui_core::PointerButton::Primary, false, {}}};
        }
    }
    ctx.recycle(std::move(out));
    out = ctx.run_frame(input_at(t, events), [&](ui_core::Context& c) {
      velt_kit::install_theme(theme, c);
      ui_core::Region strip(c, ui_core::Id::global("menus"), {{100, 9}, {700, 35}},
                            ui_core::Layout::left_to_right());
      const std::uint64_t before = alloc_guard::audio_section_violations();
      {
        std::optional<alloc_guard::AudioSection> section;
        if (i >= kWarmup) section.emplace();
        ty::show_menu_strip(strip, ty::MenuBarSnapshot{}, requests, ui_state);
      }
      allocations += alloc_guard::audio_section_violations() - before;
    });
  }
  return ctx.any_popup_open() ? static_cast<double>(allocations) / kFrames : -1.0;
}

struct RawShell {
  bench::RawImGui raw{{kScreen.width(), kScreen.height()}};
  int theme = 2, accent = 0, language = 0;
  float input = 0.3f, output = 0.55f;
  std::vector<std::string> voice_names;
  int selected_voice = -1;
  bench::RawVoicesRail voices;
  bench::RawPolishConsole polish;
  bench::RawStudioRail studio;

  explicit RawShell(const ty::BankState& bank) {
    for (const ty::VoiceRef& v : bank.voices) {
      if (bank.selected && v.name == *bank.selected) selected_voice = static_cast<int>(voice_names.size());
      voice_names.push_back(v.name);
    }
  }

  void frame() {
    raw.frame([&] {
      // Title bar with the menus, one open.
      bench::fixed_window("title", {0, 0}, {kScreen.width(), 44}, ImGuiWindowFlags_MenuBar);
      if (ImGui::BeginMenuBar()) {
        ImGui::TextUnformatted("Tessarynth");
        ImGui::TextUnformatted("Voice 3");
        for (const char* title : {"Voice", "Edit", "View", "Help"}) ImGui::Selectable(title, false, 0, {40, 0});
        ImGui::EndMenuBar();
      }
      ImGui::End();
      bench::fixed_window("voice-menu", {200, 40}, {240, 210});
      for (const char* item : {"Save voice…", "Import…", "Export…", "Reveal preset folder", "Previous voice",
                               "Next voice", "Reset chain"})
        ImGui::MenuItem(item);
      ImGui::End();
      // The deck.
      bench::fixed_window("deck", {0, 44}, {kScreen.width(), 40});
      ImGui::ArrowButton("prev", ImGuiDir_Left);
      ImGui::SameLine();
      ImGui::Button("Voice 3", {150, 0});
      ImGui::SameLine();
      ImGui::ArrowButton("next", ImGuiDir_Right);
      ImGui::SameLine();
      ImGui::Button("A/B · A");
      ImGui::SameLine();
      ImGui::Button("Copy");
      ImGui::SameLine();
      bench::raw_level_meter("IN", input, input, 60.0f);
      ImGui::SameLine();
      bench::raw_level_meter("OUT", output, 0.7f, 60.0f);
      ImGui::End();
      // The body: the voices rail, the rack page (header, polish console, the empty chain's
      // notice), the studio rail.
      bench::fixed_window("side", {0, 84}, {232, 647});
      bench::raw_side_tabs();
      voices.draw(voice_names, selected_voice);
      ImGui::End();
      bench::fixed_window("centre", {240, 84}, {696, 647});
      bench::raw_rack_header("Vocal Chain  0 of 0 active");
      ImGui::BeginChild("rack-page");
      polish.draw();
      bench::raw_empty_state("Vocal chain is empty",
                             "Use + Add FX above to insert pitch, dynamics, harmony, and space modules.");
      ImGui::EndChild();
      ImGui::End();
      bench::fixed_window("rail", {944, 84}, {236, 647});
      studio.draw({});
      ImGui::End();
      bench::fixed_window("status", {0, 731}, {kScreen.width(), 29});
      ImGui::TextUnformatted("48000 Hz · VST3");
      ImGui::SameLine(kScreen.width() - 140.0f);
      ImGui::TextUnformatted("Hosted by your DAW");
      ImGui::End();
      // The settings as a modal of rows.
      if (!ImGui::IsPopupOpen("Settings")) ImGui::OpenPopup("Settings");
      ImGui::SetNextWindowPos({310, 146});
      ImGui::SetNextWindowSize({560, 470});
      if (!ImGui::BeginPopupModal("Settings", nullptr, ImGuiWindowFlags_NoResize)) return;
      ImGui::TextDisabled("Window appearance, accent and build info");
      ImGui::TextUnformatted("Audio");
      bench::settings_row("Audio engine", "Managed by the host application. Device, sample rate and buffer size follow the host.",
          [] { ImGui::TextDisabled("Host-managed"); });
      ImGui::TextUnformatted("Appearance");
      const auto choice = [](const char* const* names, int n, int& at) {
        for (int i = 0; i < n; ++i) {
          if (i > 0) ImGui::SameLine();
          ImGui::RadioButton(names[i], &at, i);
        }
      };
      const char* themes[] = {"System", "Light", "Dark"};
      bench::settings_row("Theme", nullptr, [&] { choice(themes, 3, theme); });
      const char* accents[] = {"Teal", "Blue", "Amber", "Graphite"};
      bench::settings_row("Accent", nullptr, [&] { choice(accents, 4, accent); });
      ImGui::Separator();
      const char* languages[] = {"English", "简体中文", "繁體中文", "日本語", "한국어",
                                 "Deutsch", "Français", "Español", "Português", "Русский"};
      bench::settings_row("Language", nullptr, [&] { ImGui::Combo("##language", &language, languages, 10); });
      ImGui::TextUnformatted("About");
      bench::settings_row("Version 0.1.1", nullptr, [] { ImGui::Button("About this build"); });
      ImGui::EndPopup();
    });
  }
};

}  // namespace

int main() {
  std::printf("editor_shell_bench: threads 1, %d frames a run after %d warm-up frames, allocations counted %s\n", kFrames,
              kWarmup, alloc_guard::wraps_malloc() ? "in new and malloc" : "in new only");
  Shell shell;
  for (int i = 0; i < 4; ++i) shell.frame();
  // Open the Voice menu with a click on its title, then the settings over it.
  if (const auto title = shell.widget("Voice")) {
    const ui_core::Vec2 c = title->center();
    shell.frame({ui_core::PointerMovedEvent{c},
                 ui_core::PointerButtonEvent{c, ui_core::PointerButton::Primary, true, {}}});
    shell.frame({ui_core::PointerButtonEvent{c, ui_core::PointerButton::Primary, false, {}}});
  }
  for (int i = 0; i < 4; ++i) shell.frame();
  const bool menu_open = shell.ctx.any_popup_open();
  shell.ui_state.settings_open = true;
  RawShell raw(shell.bank);
  auto kit = [&] { shell.frame(); };
  auto ref = [&] { raw.frame(); };
  for (int i = 0; i < kWarmup; ++i) kit();
  shell.counting = true;
  const auto [k, r] = bench::alternate(kit, ref, kWarmup, kFrames);
  const double frames = static_cast<double>(kWarmup + kFrames);
  const double per_frame = static_cast<double>(shell.allocations) / frames;
  const double menu_bar = menu_bar_allocations_per_frame();
  const double ratio = k.median_wall / r.median_wall;
  std::printf("shell frame (menu %s, settings open): median %.1f us against %.1f us; R %.2f (limit 4)\n",
              menu_open ? "open" : "NOT open", k.median_wall * 1e6, r.median_wall * 1e6, ratio);
  std::printf("p95 CPU per frame: %.1f us, raw imgui %.1f us\n", k.p95_cpu * 1e6, r.p95_cpu * 1e6);
  std::printf("allocations per steady shell frame: %.2f (%llu in %d frames; limit 0), of which the kit's menu bar with its menu open %.2f\n",
              per_frame, static_cast<unsigned long long>(shell.allocations), static_cast<int>(frames), menu_bar);
  // The same without the menu: what the views cost apart from the kit's open menu.
  Shell closed;
  closed.ui_state.settings_open = true;
  RawShell raw_closed(closed.bank);
  auto kit_closed = [&] { closed.frame(); };
  auto ref_closed = [&] { raw_closed.frame(); };
  const auto [kc, rc] = bench::alternate(kit_closed, ref_closed, kWarmup, kFrames);
  std::printf("shell frame with every menu closed, settings open: median %.1f us against %.1f us; R %.2f\n",
              kc.median_wall * 1e6, rc.median_wall * 1e6, kc.median_wall / rc.median_wall);
  // What each side tessellates in a frame with every menu closed: the reference is honest when
  // it draws about as much.
  Shell painted(ui_core::ContextOptions{.paint_output = true});
  painted.ui_state.settings_open = true;
  for (int i = 0; i < 4; ++i) painted.frame();
  int raw_vertices = 0;
  raw_closed.raw.within([&] { raw_vertices = ImGui::GetDrawData()->TotalVtxCount; });
  std::printf("vertices a frame, every menu closed: shell %zu, raw imgui %d\n", painted.out.painted.vertices.size(),
              raw_vertices);
  std::printf("peak RSS %.1f MiB\n", bench::peak_rss_mib());
  std::printf("editor shell vs raw imgui: %.2f\n", ratio);
  return 0;
}
