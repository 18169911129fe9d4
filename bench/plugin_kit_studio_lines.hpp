// The plug-in kit benchmark's studio lines, headless, one thread: the plug-in catalogue's
// lookup by English text against an unordered_map of the same pairs, the screen curve of 52
// points against raw ImGui writing the same mesh with PrimReserve / PrimWriteVtx, and the CPU
// time of frames that draw a 21-node signal chain. Each appends its lines, with the ratio to
// the reference run in the same process, to the report's lines.
//
// Included by one benchmark source, which links ImGui directly (only a benchmark may).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench_clock.hpp"
#include "imgui.h"
#include "raw_imgui.hpp"
#include "raw_oled_curve.hpp"
#include "tessarynth/editor/plugin_catalog.hpp"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-studio-kit/oled_curve.hpp"
#include "velt-studio-kit/signal_chain.hpp"

namespace plugin_kit_bench {

template <class... Values>
void add_line(std::vector<std::string>& lines, const char* format, Values... values) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, values...);
  lines.emplace_back(buffer);
}

// Catalogue: every key in every language, 200 rounds a run; the ratio of median run times.
inline double catalogue_lookup_line(std::vector<std::string>& lines) {
  using velt_kit::Language;
  const auto base = tessarynth::plugin_catalog_base();
  std::vector<std::unordered_map<std::string_view, std::string_view>> maps(velt_kit::kLanguageCount);
  for (std::size_t l = 0; l < velt_kit::kLanguageCount; ++l) {
    const velt_kit::Catalog c = tessarynth::plugin_catalog(velt_kit::kLanguages[l]);
    for (const velt_kit::CatalogEntry& e : base) maps[l].emplace(e.key, velt_kit::catalog_text(c, e.key));
  }
  // The keys as a view would hold them: its own copies, not the table's pointers.
  std::vector<std::string> keys;
  for (const velt_kit::CatalogEntry& e : base) keys.emplace_back(e.key);
  keys.emplace_back("A text nobody translated");
  constexpr int kRounds = 200;
  std::size_t sink = 0;
  const double ours = bench::median_ms([&] {
    for (int r = 0; r < kRounds; ++r)
      for (std::size_t l = 0; l < velt_kit::kLanguageCount; ++l)
        for (const std::string& k : keys) sink += tessarynth::plugin_text(velt_kit::kLanguages[l], k).size();
  });
  const double theirs = bench::median_ms([&] {
    for (int r = 0; r < kRounds; ++r)
      for (std::size_t l = 0; l < velt_kit::kLanguageCount; ++l)
        for (const std::string& k : keys) {
          const auto it = maps[l].find(k);
          sink += it != maps[l].end() ? it->second.size() : k.size();
        }
  });
  const double lookups = static_cast<double>(kRounds) * velt_kit::kLanguageCount * static_cast<double>(keys.size());
  add_line(lines, "catalogue lookup by English key vs unordered_map<string_view>: R %.3f (ours %.1f ns, map %.1f ns a "
              "lookup; %zu keys)%s",
              ours / theirs, ours * 1e6 / lookups, theirs * 1e6 / lookups, base.size(), sink == 0 ? " " : "");
  return ours / theirs;
}

// Curves: 120 curves of 52 points a frame, frames of each side alternating. Two figures: the
// calls alone (paint_oled_curve's recording into the painter against the raw mesh writes,
// timed around the 120 calls inside the frame), and whole frames (ours also runs the pass and
// hands the kept meshes to ImGui).
inline double oled_curve_line(std::vector<std::string>& lines) {
  constexpr int kCurves = 120;
  std::vector<ui_core::Vec2> pts(52);
  for (std::size_t i = 0; i < pts.size(); ++i)
    pts[i] = {10.0f + 4.0f * static_cast<float>(i), 60.0f + 30.0f * std::sin(0.3f * static_cast<float>(i))};
  const ui_core::Color a = ui_core::Color::opaque(0x22, 0xD3, 0xEE), b = ui_core::Color::opaque(0xA8, 0x55, 0xF7);
  const ui_core::Rect screen{{0, 0}, {1280, 800}};
  ui_core::Context ctx;
  bench::RawImGui raw(ImVec2{1280, 800});
  double t = 0.0;
  std::vector<double> ours_calls, raw_calls;
  const auto [mine, theirs] = bench::alternate(
      [&] {
        ui_core::FrameInput in;
        in.time = (t += 1.0 / 60.0);
        in.screen = screen;
        ctx.run_frame(in, [&](ui_core::Context& c) {
          ui_core::Painter p(c, ui_core::LayerId{}, screen);
          const double c0 = bench::thread_cpu_ns();
          for (int k = 0; k < kCurves; ++k) velt_studio_kit::paint_oled_curve(p, pts, a, b, 1.2f, 2.5f, 0.9f);
          ours_calls.push_back(bench::thread_cpu_ns() - c0);
        });
      },
      [&] {
        raw.frame([&] {
          ImDrawList* dl = ImGui::GetBackgroundDrawList();
          const double c0 = bench::thread_cpu_ns();
          for (int k = 0; k < kCurves; ++k)
            bench::raw_oled_curve(dl, pts, ui_core::to_imgui(a), ui_core::to_imgui(b), 1.2f, 2.5f, 0.9f);
          raw_calls.push_back(bench::thread_cpu_ns() - c0);
        });
      },
      20, 300);
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double ours_call = median(ours_calls) / kCurves, raw_call = median(raw_calls) / kCurves;
  add_line(lines, "paint_oled_curve 52 points vs raw PrimReserve/PrimWriteVtx: R %.3f (ours %.2f us, raw %.2f us a curve, "
              "the calls; median over frames of %d)",
              ours_call / raw_call, ours_call * 1e-3, raw_call * 1e-3, kCurves);
  add_line(lines, "  whole frames with those curves: R %.3f (ours %.1f us, raw %.1f us, median)",
              mine.median_wall / theirs.median_wall, mine.median_wall * 1e6, theirs.median_wall * 1e6);
  // The mesh alone, into buffers kept between curves, against the raw writes into a draw
  // list (cleared every 120 curves): what paint_oled_curve adds before the painter's copy.
  std::vector<ui_core::MeshVertex> verts;
  std::vector<std::uint32_t> idx;
  std::size_t kept = 0;
  const double build = bench::median_ms([&] {
    for (int k = 0; k < kCurves; ++k) kept += velt_studio_kit::build_oled_curve(pts, a, b, 1.2f, 2.5f, 0.9f, verts, idx);
  });
  double write = 0.0;
  raw.within([&] {
    ImDrawList list(ImGui::GetDrawListSharedData());
    write = bench::median_ms([&] {
      list._ResetForNewFrame();
      list.PushClipRectFullScreen();
      list.PushTextureID(ImGui::GetIO().Fonts->TexID);
      for (int k = 0; k < kCurves; ++k)
        bench::raw_oled_curve(&list, pts, ui_core::to_imgui(a), ui_core::to_imgui(b), 1.2f, 2.5f, 0.9f);
    });
  });
  add_line(lines, "  the mesh alone, build_oled_curve vs the raw writes: R %.3f (%.2f us, %.2f us a curve)%s",
              build / write, build * 1e3 / kCurves, write * 1e3 / kCurves, kept == 0 ? " " : "");
  return ours_call / raw_call;
}

// A 21-node chain with the flow animated and the details shown: p95 CPU per frame.
inline void signal_chain_line(std::vector<std::string>& lines) {
  ui_core::Context ctx;
  const velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  std::vector<velt_studio_kit::SignalChainNode> nodes;
  static const char* const names[] = {"Breath Gate", "Pitch Tune", "De-Esser", "De-Harsh", "Opto Comp", "Tube Pre",
                                      "Vocal EQ",    "Air Exciter", "Formant", "Harmonizer", "Doubler",
                                      "Dimension",   "Radio FX",    "Vocal Delay", "Vocal Space", "Peak Limiter",
                                      "Dynamic EQ",  "Stereo Expander", "Acoustic Room", "Resonance Suppressor",
                                      "Stereo Detune"};
  for (std::uint64_t i = 0; i < 21; ++i)
    nodes.push_back({names[i], "One line about the module", i,
                     ui_core::Color::opaque(static_cast<std::uint8_t>(60 + 9 * i), 180, 220), i % 4 != 3, i == 5});
  velt_studio_kit::SignalChainConfig config;
  config.id = ui_core::Id::global("bench-chain");
  config.animate_flow = true;
  config.double_pulse = true;
  config.draggable = true;
  config.show_details = true;
  config.catalog = tessarynth::plugin_catalog(velt_kit::Language::de);
  const ui_core::Rect screen{{0, 0}, {320, 900}};
  double t = 0.0;
  const bench::FrameTiming timing = bench::sample(
      [&] {
        ui_core::FrameInput in;
        in.time = (t += 1.0 / 60.0);
        in.screen = screen;
        ctx.run_frame(in, [&](ui_core::Context& c) {
          velt_kit::install_theme(theme, c);
          ui_core::Region region(c, ui_core::Id::global("rail"), screen);
          (void)velt_studio_kit::signal_chain(region, config, nodes, theme);
        });
      },
      30, 600);
  add_line(lines, "signal chain of 21 nodes, animated: p95 CPU %.1f us a frame (median wall %.1f us)",
              timing.p95_cpu * 1e6, timing.median_wall * 1e6);
}

}  // namespace plugin_kit_bench
