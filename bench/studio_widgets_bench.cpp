// Studio widgets benchmark, headless, one thread.
//
// An inspector-like frame on a 1440 x 900 screen: eight 48-point knobs, the preset menu's
// toolbar row with its 28-entry popup open, and a 1,360-point overview strip in bar style and
// one in envelope style, both over a 420-bin overview of a clip. Each kit frame (input, the
// passes, shape records, tessellation) is timed against a raw ImGui frame that replays the
// same primitives on a draw list: the primitives are recorded once, outside the timing, from
// a capturing context's shape and text records (kind, bounds, colour, corner radii, stroke
// width, clip, and the points of paths and meshes: a knob's arcs, the envelope's columns).
// Kit and raw frames alternate; the figures are the medians over 5 runs of 300 frames.
// Allocations and frees (new, delete, malloc and free, as the allocation guard counts them)
// are counted in the frames after the third: in each widget's calls, which must make none,
// and in the whole kit frame around them.
//
// It also prints what the envelope costs a frame over 10 minutes of 44.1 kHz PCM (the strip
// scans so many samples every frame; an overview's columns are kept while it and the view stay
// the same), the price of passing PCM instead of an overview.
//
// The reference run is the only code here that includes imgui.h.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "imgui.h"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/texts.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-studio-kit/knob.hpp"
#include "velt-studio-kit/preset_menu.hpp"
#include "velt-studio-kit/waveform_preview.hpp"
#include "bench_clock.hpp"
#include "raw_imgui.hpp"
#include "recorded_shapes.hpp"

namespace {

constexpr int kRuns = 5;
constexpr int kFrames = 300;
constexpr int kUncountedFrames = 3;
constexpr std::size_t kBins = 420;
constexpr std::size_t kPcmSamples = 10 * 60 * 44100;
const ui_core::Rect kScreen{{0, 0}, {1440, 900}};

// A sung clip's overview: phrases with rests, peaks between 0.05 and 0.9.
std::vector<float> overview_bins() {
  std::vector<float> bins(kBins);
  for (std::size_t i = 0; i < kBins; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(kBins);
    const double phrase = std::sin(t * 31.0) > -0.6 ? 1.0 : 0.08;
    bins[i] = static_cast<float>(phrase * (0.45 + 0.4 * std::abs(std::sin(t * 173.0))) + 0.02);
  }
  return bins;
}

// Ten minutes of a voice-like tone at 44.1 kHz with the same phrasing.
std::vector<float> pcm_clip() {
  std::vector<float> pcm(kPcmSamples);
  for (std::size_t i = 0; i < kPcmSamples; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    const double phrase = std::sin(t * 0.052) > -0.6 ? 1.0 : 0.08;
    pcm[i] = static_cast<float>(phrase * 0.6 * std::sin(t * 2.0 * 3.14159265358979 * 220.0) *
                                (0.7 + 0.3 * std::sin(t * 5.0)));
  }
  return pcm;
}

struct Scene {
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  std::vector<float> bins = overview_bins();
  std::vector<std::string> names;
  std::vector<velt_studio_kit::PresetEntry> entries;
  std::array<float, 8> knob_values{0.0f, 0.25f, -3.0f, 50.0f, 0.8f, 0.12f, 0.5f, 100.0f};
  velt_studio_kit::PresetMenu menu;

  Scene() {
    theme.reduced_motion = true;
    static constexpr const char* kCategories[] = {"Pop", "Voice", "Choir", "Studio", "Broadcast", "Rock"};
    for (int i = 0; i < 28; ++i) {
      const bool user = i < 6;
      names.push_back((user ? "My Take " : "Factory Voice ") + std::to_string(i + 1));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      const bool user = i < 6;
      entries.push_back({names[i], user ? "" : kCategories[(i - 6) / 4], i, user});
    }
    menu = velt_studio_kit::preset_menu_width(
        velt_studio_kit::preset_menu_new(
            velt_kit::preset_menu_texts("tessarynth-slot", velt_kit::Language::en)),
        116.0f);
    menu.inline_layout = true;
    menu.plugin_name = "Tessarynth";
    menu.installed = true;
    menu.attached = true;
    menu.current_preset = names[9];
    menu.entries = entries;
  }
};

// Allocations and frees seen while `body` runs, added to `calls` when counting.
template <class Fn>
void counted(bool counting, std::uint64_t& calls, Fn&& body) {
  if (!counting) {
    body();
    return;
  }
  const std::uint64_t before = alloc_guard::audio_section_violations();
  {
    const alloc_guard::AudioSection section;
    body();
  }
  calls += alloc_guard::audio_section_violations() - before;
}

// Inside a frame: each widget group's allocations (the rise of the counter, read inside the
// frame's counted section, which does not nest) and its time in microseconds.
struct WidgetCounts {
  std::uint64_t knobs = 0, preset = 0, bars = 0, envelope = 0;
  double knobs_us = 0, preset_us = 0, bars_us = 0, envelope_us = 0;
};
template <class Fn>
void rise(std::uint64_t* into, double* us, Fn&& body) {
  const std::uint64_t before = alloc_guard::audio_section_violations();
  const double t0 = bench::clock_ns(CLOCK_MONOTONIC);
  body();
  if (us) *us += (bench::clock_ns(CLOCK_MONOTONIC) - t0) * 1e-3;
  if (into) *into += alloc_guard::audio_section_violations() - before;
}

constexpr const char* kKnobLabels[8] = {"Pitch", "Speed", "Formant", "Mix", "Vibrato", "Drift", "Fine", "Gain"};

void inspector_frame(ui_core::Context& ctx, Scene& scene, bool open_popup, WidgetCounts* counts) {
  velt_kit::install_theme(scene.theme, ctx);
  ui_core::Region root(ctx, ui_core::Id::global("inspector"), kScreen, ui_core::Layout::top_down());
  ui_core::Region bar =
      root.child(ui_core::Layout::left_to_right(), ui_core::Rect{{16, 10}, {1424, 38}},
                 ui_core::Id::global("toolbar"));
  if (open_popup) ctx.open_popup(preset_popup_id(bar.id(), scene.menu));
  rise(counts ? &counts->preset : nullptr, counts ? &counts->preset_us : nullptr, [&] { preset_menu_ui(scene.menu, bar); });

  ui_core::Region knobs =
      root.child(ui_core::Layout::left_to_right(ui_core::Align::min),
                 ui_core::Rect{{330, 400}, {1424, 500}}, ui_core::Id::global("knobs"));
  knobs.set_spacing({24.0f, 4.0f});
  rise(counts ? &counts->knobs : nullptr, counts ? &counts->knobs_us : nullptr, [&] {
    for (std::size_t i = 0; i < scene.knob_values.size(); ++i) {
      velt_studio_kit::Knob k = velt_studio_kit::knob_diameter(
          velt_studio_kit::knob_new(scene.knob_values[i], kKnobLabels[i], i == 2 ? -12.0f : 0.0f,
                                    i == 3 || i == 7 ? 100.0f : (i == 2 ? 12.0f : 1.0f)),
          48.0f);
      if (i == 2) k = velt_studio_kit::knob_signed(velt_studio_kit::knob_decimals(k, 0), true);
      if (i == 3) k = velt_studio_kit::knob_unit(velt_studio_kit::knob_decimals(k, 0), "%");
      k = velt_studio_kit::knob_id_source(k, i);
      velt_studio_kit::knob_ui(knobs, k);
    }
  });

  ui_core::Region strips =
      root.child(ui_core::Layout::top_down(), ui_core::Rect{{40, 560}, {1400, 880}},
                 ui_core::Id::global("strips"));
  velt_studio_kit::WaveformPreview bars = velt_studio_kit::waveform_preview_new(1, scene.bins);
  bars = velt_studio_kit::waveform_preview_playhead(
      velt_studio_kit::waveform_preview_range(bars, 0.2f, 0.45f), 0.31f);
  rise(counts ? &counts->bars : nullptr, counts ? &counts->bars_us : nullptr,
       [&] { velt_studio_kit::waveform_preview_ui(bars, strips); });
  velt_studio_kit::WaveformPreview env = velt_studio_kit::waveform_preview_height(
      velt_studio_kit::waveform_preview_new(2, scene.bins), 110.0f);
  env.style = velt_studio_kit::WaveformStyle::EnvelopeAccent;
  env = velt_studio_kit::waveform_preview_playhead(env, 0.31f);
  rise(counts ? &counts->envelope : nullptr, counts ? &counts->envelope_us : nullptr,
       [&] { velt_studio_kit::waveform_preview_ui(env, strips); });
}

// ---- the reference: the same primitives on a raw draw list ----

struct Recording {
  std::vector<bench::RecordedShape> shapes;
  std::vector<bench::RecordedLabel> labels;
};

Recording record(Scene& scene) {
  ui_core::Context ctx(ui_core::ContextOptions{.capture_painted = true});
  ui_core::FrameInput in;
  in.screen = kScreen;
  in.events.emplace_back(ui_core::PointerMovedEvent{{1300, 860}});
  ui_core::FrameOutput out;
  for (int i = 0; i <= kUncountedFrames; ++i) {
    in.time += 1.0 / 60.0;
    out =
        ctx.run_frame(in, [&](ui_core::Context& c) { inspector_frame(c, scene, i == 0, nullptr); });
    in.events.clear();
  }
  Recording r;
  bench::record_frame(out, r.shapes, r.labels);
  return r;
}

void replay(ImDrawList* dl, const Recording& r) {
  bench::replay_recorded(dl, r.shapes, r.labels, [](ImDrawList* d, const bench::RecordedShape& s) {
    d->AddRectFilled(s.a, s.b, s.colour, s.rounding, s.corners);  // shadows: as their rectangle
  });
}

}  // namespace

int main() {
  std::printf("studio_widgets_bench: threads 1, %d runs of %d frames, wall time, allocations and frees counted %s\n",
              kRuns, kFrames, alloc_guard::wraps_malloc() ? "in new and malloc" : "in new only");
  Scene scene;
  const Recording rec = record(scene);
  std::printf("frame: 8 knobs of 48 points, preset row with a %zu-entry popup open, strips of 1360 points over "
              "%zu bins (bars, envelope); %zu shapes and %zu texts recorded\n",
              scene.entries.size(), kBins, rec.shapes.size(), rec.labels.size());

  bench::RawImGui raw(ImVec2{kScreen.width(), kScreen.height()});
  ui_core::Context ctx;
  ui_core::FrameInput in;
  in.screen = kScreen;
  in.events.emplace_back(ui_core::PointerMovedEvent{{1300, 860}});
  int kit_frames = 0;
  WidgetCounts widget_calls;
  std::uint64_t frame_calls = 0, raw_calls = 0, busy_frames = 0;
  const auto steady = [&] { return kit_frames > kUncountedFrames; };
  const auto kit = [&] {
    in.time += 1.0 / 60.0;
    ++kit_frames;
    WidgetCounts inner;
    counted(steady(), frame_calls, [&] {
      ui_core::FrameOutput o = ctx.run_frame(in, [&](ui_core::Context& c) {
        inspector_frame(c, scene, kit_frames == 1, steady() ? &inner : nullptr);
      });
      if (steady() && (o.passes != 1 || o.repaint_after)) ++busy_frames;
      ctx.recycle(std::move(o));
    });
    widget_calls.knobs += inner.knobs;
    widget_calls.preset += inner.preset;
    widget_calls.bars += inner.bars;
    widget_calls.envelope += inner.envelope;
    widget_calls.knobs_us += inner.knobs_us;
    widget_calls.preset_us += inner.preset_us;
    widget_calls.bars_us += inner.bars_us;
    widget_calls.envelope_us += inner.envelope_us;
    if (kit_frames == 1) in.events.clear();
  };
  const auto reference = [&] {
    counted(steady(), raw_calls, [&] {
      raw.within([&] {
        raw.io().AddMousePosEvent(1300, 860);
        ImGui::NewFrame();
        replay(ImGui::GetBackgroundDrawList(), rec);
        ImGui::Render();
      });
    });
  };

  const bench::AlternatingFrames timed = bench::alternate_frames(kRuns, kFrames, 1e3, kit, reference);
  std::printf("steady frames that ran twice or asked for a repaint: %llu\n", static_cast<unsigned long long>(busy_frames));
  const bool popup_open = ctx.is_popup_open(
      velt_studio_kit::preset_popup_id(ui_core::Id::global("toolbar"), scene.menu));
  std::printf("kit frame p50 %.1f us p95 %.1f us, raw frame p50 %.1f us p95 %.1f us; popup open at the end: %s\n",
              timed.kit_p50, timed.kit_p95, timed.raw_p50, timed.raw_p95, popup_open ? "yes" : "NO");
  const double steady_frames = static_cast<double>(kRuns * kFrames - kUncountedFrames);
  const auto per = [&](std::uint64_t n) { return static_cast<double>(n) / steady_frames; };
  std::printf("allocations and frees in steady frames (after frame %d): knobs %llu, preset menu %llu, bar strip %llu, "
              "envelope strip %llu, widgets together %llu (%.2f a frame); whole kit frame %llu (%.1f a frame), "
              "raw frame %llu\n",
              kUncountedFrames, static_cast<unsigned long long>(widget_calls.knobs),
              static_cast<unsigned long long>(widget_calls.preset), static_cast<unsigned long long>(widget_calls.bars),
              static_cast<unsigned long long>(widget_calls.envelope),
              static_cast<unsigned long long>(widget_calls.knobs + widget_calls.preset + widget_calls.bars +
                                              widget_calls.envelope),
              per(widget_calls.knobs + widget_calls.preset + widget_calls.bars + widget_calls.envelope),
              static_cast<unsigned long long>(frame_calls), per(frame_calls),
              static_cast<unsigned long long>(raw_calls));

  std::printf("time in the widgets' calls a steady frame (mean): knobs %.1f us, preset menu %.1f us, bar strip "
              "%.1f us, envelope strip %.1f us; the rest of the kit frame is ui-core's (input, pass, shape "
              "records, tessellation)\n",
              widget_calls.knobs_us / steady_frames, widget_calls.preset_us / steady_frames,
              widget_calls.bars_us / steady_frames, widget_calls.envelope_us / steady_frames);

  // The floor under both sides: a frame that paints nothing.
  {
    ui_core::Context empty_ctx;
    ui_core::FrameInput empty_in;
    empty_in.screen = kScreen;
    bench::RawImGui empty_raw(ImVec2{kScreen.width(), kScreen.height()});
    const auto [kit_empty, raw_empty] = bench::alternate(
        [&] {
          empty_in.time += 1.0 / 60.0;
          empty_ctx.run_frame(
              empty_in, [&](ui_core::Context& c) { velt_kit::install_theme(scene.theme, c); });
        },
        [&] { empty_raw.frame([] {}); }, 30, kFrames);
    std::printf("empty frame (the floor under both sides): kit %.1f us, raw %.1f us (median)\n",
                kit_empty.median_wall * 1e6, raw_empty.median_wall * 1e6);
  }

  // The envelope over raw PCM against the same strip over the overview.
  {
    const std::vector<float> pcm = pcm_clip();
    ui_core::Context env_ctx;
    ui_core::FrameInput env_in;
    env_in.screen = kScreen;
    const auto strip_ms = [&](std::span<const float> samples) {
      return bench::median_ms([&] {
        env_in.time += 1.0 / 60.0;
        env_ctx.run_frame(env_in, [&](ui_core::Context& c) {
          velt_kit::install_theme(scene.theme, c);
          ui_core::Region strips(c, ui_core::Id::global("strips"),
                                 ui_core::Rect{{40, 560}, {1400, 880}});
          velt_studio_kit::WaveformPreview env = velt_studio_kit::waveform_preview_height(
              velt_studio_kit::waveform_preview_new(2, samples), 110.0f);
          env.style = velt_studio_kit::WaveformStyle::EnvelopeAccent;
          velt_studio_kit::waveform_preview_ui(env, strips);
        });
      });
    };
    const double over_pcm = strip_ms(pcm);
    const double over_bins = strip_ms(scene.bins);
    std::printf("envelope strip over 10 minutes of 44.1 kHz PCM (%zu samples): %.2f ms a frame; over the %zu-bin "
                "overview: %.3f ms a frame (%.0fx)\n",
                pcm.size(), over_pcm, kBins, over_bins, over_pcm / over_bins);
  }

  std::printf("studio widgets / raw imgui primitives: %.2f\n", timed.ratio);
  return 0;
}
