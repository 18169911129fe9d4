// Plug-in kit benchmark, headless, one thread, one process.
//
// Each section below measures one thing and adds its lines to the report; main runs the
// sections in order and prints the headline ratio last. To add a measurement, write a
// section function taking the Report and list it in kSections.
//
// Settings dialog: the plug-in's settings dialog (audio, theme and accent choices, the
// language row, the build row and two read-outs, in settings rows with separators, on the
// kit's dialog sheet) through a ui-core context (the whole frame: input, one pass, shape
// records, tessellation), against raw ImGui drawing the same rows in a window: an icon
// circle, the label and wrapped hint, and the control (radio buttons for the choices, a
// combo, a button or a text) at the right, separators between groups, in a modal popup. Frames of the two runs alternate, caches warm; R is the ratio
// of the medians. The allocations and frees of the dialog's code in steady frames are
// counted (the frame around it is ui-core's and not counted here).
//
// Studio pieces (built with the plug-in): the plug-in catalogue's lookup by English text
// against an unordered_map, the screen curve against raw ImGui writing the same mesh, and
// the CPU time of a 21-node signal chain's frames (plugin_kit_studio_lines.hpp).
//
// The reference runs are the only code here that includes imgui.h.
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "font-core/install_fonts.hpp"
#include "imgui.h"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/settings_row/settings_row.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/containers.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"
#include "bench_clock.hpp"
#include "raw_imgui.hpp"
#if PLUGIN_KIT_BENCH_STUDIO
#include "plugin_kit_studio_lines.hpp"
#endif

namespace {

constexpr int kFrames = 300;
constexpr int kWarmup = 60;
const ui_core::Rect kScreen{{0, 0}, {1100, 760}};

struct Report {
  std::vector<std::string> lines;
  double settings_r = 0.0;
};

void line(Report& report, const char* format, auto... values) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, values...);
  report.lines.emplace_back(buffer);
}

ui_core::FrameInput input_at(double& t, ui_core::Vec2 pointer) {
  ui_core::FrameInput in;
  in.time = (t += 1.0 / 60.0);
  in.screen = kScreen;
  in.events.emplace_back(ui_core::PointerMovedEvent{pointer});
  return in;
}

// ---- settings dialog ----

constexpr std::string_view kAudioHint = "Managed by the host application. Device, sample rate and buffer size follow the host.";
const velt_kit::Segment kThemes[] = {{"System"}, {"Light"}, {"Dark"}};
const velt_kit::Segment kAccents[] = {{"Blue"}, {"Teal"}, {"Orange"}, {"Graphite"}};

struct SettingsState {
  std::size_t theme = 2, accent = 0;
  std::uint64_t allocations = 0;
  bool counting = false;
};

void settings_body(ui_core::Region& body, const velt_kit::Theme& theme, SettingsState& s) {
  body.set_spacing({8.0f, 10.0f});
  velt_kit::SettingsRow{velt_kit::IconId{165}, "Audio engine", kAudioHint}.show(
      body, [&](ui_core::Region& a) {
        (void)velt_kit::dialog_text_ui(a, "Host-managed", ui_core::FontId{12.0f}, theme.text_muted);
      });
  velt_kit::separator_ui(body);
  velt_kit::SettingsRow{velt_kit::IconId{202}, "Theme", {}}.show(body, [&](ui_core::Region& a) {
    return segmented_control_ui(velt_kit::SegmentedControl{.id = "theme-appearance"}, a, s.theme,
                                kThemes);
  });
  velt_kit::SettingsRow{velt_kit::IconId{99}, "Accent", {}}.show(body, [&](ui_core::Region& a) {
    return segmented_control_ui(velt_kit::SegmentedControl{.id = "theme-accent"}, a, s.accent,
                                kAccents);
  });
  (void)velt_kit::language_settings_row(body, "settings-language");
  velt_kit::separator_ui(body);
  velt_kit::SettingsRow{velt_kit::IconId{193}, "Version 1.4.2", {}}.show(
      body, [&](ui_core::Region& a) {
        velt_kit::Button b = velt_kit::button_secondary("About this build");
        b.size = velt_kit::ControlSize::Medium;
        return velt_kit::button_ui(b, a);
      });
  velt_kit::labeled_field_ui(body, "Gain reduction", "-4.5 dB", true, true);
  velt_kit::labeled_field_ui(body, "Peak", "-0.8 dB", true, false);
}

void settings_frame(ui_core::Context& ctx, const velt_kit::Theme& theme, SettingsState& s) {
  velt_kit::install_theme(theme, ctx);
  velt_kit::DialogSheet sheet;
  sheet.id = ui_core::Id::global("tessarynth-settings");
  sheet.header = velt_kit::SheetHeader::titled(velt_kit::IconId{98}, velt_kit::Tone::Accent, true,
                                               "Settings", {});
  sheet.width = 560.0f;
  const std::uint64_t before = alloc_guard::audio_section_violations();
  {
    std::optional<alloc_guard::AudioSection> section;
    if (s.counting) section.emplace();
    (void)show_dialog_sheet(sheet, ctx, [&](ui_core::Region& body, const velt_kit::SheetMotion&) {
      settings_body(body, theme, s);
    });
  }
  s.allocations += alloc_guard::audio_section_violations() - before;
}

struct RawSettings {
  bench::RawImGui raw{{kScreen.width(), kScreen.height()}};
  int theme = 2, accent = 0, language = 0;

  void frame() {
    raw.frame([&] {
      // A modal popup: the dimmed screen and the dialog window, as the kit's sheet.
      if (!ImGui::IsPopupOpen("Settings")) ImGui::OpenPopup("Settings");
      ImGui::SetNextWindowPos({270, 140});
      ImGui::SetNextWindowSize({560, 480});
      if (!ImGui::BeginPopupModal("Settings", nullptr, ImGuiWindowFlags_NoResize)) return;
      bench::settings_row("Audio engine", kAudioHint.data(), [] { ImGui::TextDisabled("Host-managed"); });
      ImGui::Separator();
      // The choices as a row of radio buttons, ImGui's own one-of-n control.
      const auto choice = [](const char* const* names, int n, int& at) {
        for (int i = 0; i < n; ++i) {
          if (i > 0) ImGui::SameLine();
          ImGui::RadioButton(names[i], &at, i);
        }
      };
      const char* themes[] = {"System", "Light", "Dark"};
      bench::settings_row("Theme", nullptr, [&] { choice(themes, 3, theme); });
      const char* accents[] = {"Blue", "Teal", "Orange", "Graphite"};
      bench::settings_row("Accent", nullptr, [&] { choice(accents, 4, accent); });
      const char* languages[] = {"English", "简体中文", "繁體中文", "日本語", "한국어",
                                 "Deutsch", "Français", "Español", "Português", "Русский"};
      bench::settings_row("Language", nullptr, [&] { ImGui::Combo("##language", &language, languages, 10); });
      ImGui::Separator();
      bench::settings_row("Version 1.4.2", nullptr, [] { ImGui::Button("About this build"); });
      ImGui::TextDisabled("Gain reduction");
      ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 60.0f);
      ImGui::TextUnformatted("-4.5 dB");
      ImGui::Separator();
      ImGui::TextDisabled("Peak");
      ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 60.0f);
      ImGui::TextUnformatted("-0.8 dB");
      ImGui::EndPopup();
    });
  }
};

void settings_dialog_section(Report& report) {
  ui_core::Context ctx;
  const font_core::InstalledFonts fonts = font_core::install_fonts(ctx);
  velt_kit::use_font_families(ctx, fonts.button, fonts.emphasis);
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  theme.reduced_motion = true;
  SettingsState state;
  RawSettings raw;
  double t = 0.0;
  const ui_core::Vec2 pointer{40, 40};  // over the scrim, off every control
  // As the editor does: the last frame's output goes back to the context, which refills its
  // records in place.
  ui_core::FrameOutput out;
  auto kit = [&] {
    ctx.recycle(std::move(out));
    out = ctx.run_frame(input_at(t, pointer),
                        [&](ui_core::Context& c) { settings_frame(c, theme, state); });
  };
  auto ref = [&] { raw.frame(); };
  for (int i = 0; i < kWarmup; ++i) kit();
  state.counting = true;
  const auto [k, r] = bench::alternate(kit, ref, kWarmup, kFrames);
  const auto frames = static_cast<double>(2 * kWarmup + kFrames);
  report.settings_r = k.median_wall / r.median_wall;
  line(report, "settings dialog frame: R %.2f (limit 4; median %.1f us against %.1f us); p95 CPU per frame %.1f us, raw imgui %.1f us",
       report.settings_r, k.median_wall * 1e6, r.median_wall * 1e6, k.p95_cpu * 1e6, r.p95_cpu * 1e6);
  line(report, "allocations per steady settings dialog frame: %.2f (%llu in %d frames; limit 0)",
       static_cast<double>(state.allocations) / frames, static_cast<unsigned long long>(state.allocations),
       static_cast<int>(frames));
}

#if PLUGIN_KIT_BENCH_STUDIO
// ---- studio pieces ----

void catalogue_section(Report& report) { plugin_kit_bench::catalogue_lookup_line(report.lines); }
void oled_curve_section(Report& report) { plugin_kit_bench::oled_curve_line(report.lines); }
void signal_chain_section(Report& report) { plugin_kit_bench::signal_chain_line(report.lines); }
#endif

// ---- the sections, in order ----

using Section = void (*)(Report&);
constexpr Section kSections[] = {
    settings_dialog_section,
#if PLUGIN_KIT_BENCH_STUDIO
    catalogue_section,
    oled_curve_section,
    signal_chain_section,
#endif
};

}  // namespace

int main() {
  std::printf("plugin_kit_bench: threads 1, %d frames a run after %d warm-up frames, allocations counted %s\n", kFrames,
              kWarmup, alloc_guard::wraps_malloc() ? "in new and malloc" : "in new only");
  Report report;
  for (const Section section : kSections) section(report);
  for (const std::string& l : report.lines) std::printf("%s\n", l.c_str());
  std::printf("peak RSS %.1f MiB\n", bench::peak_rss_mib());
  std::printf("settings frame vs raw imgui: %.2f\n", report.settings_r);
  return 0;
}
