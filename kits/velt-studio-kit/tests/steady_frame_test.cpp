// Steady frames of the studio widgets allocate nothing in the widgets' own calls: knobs, the
// preset row, bar and envelope strips over an overview and a rack-long signal chain, counted
// from the fifth frame on. Labels
// are short enough for the widget record's strings to keep them inline, so a count here is the
// kit's own.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "studio_scene.hpp"
#include "velt-kit/texts/texts.hpp"
#include "velt-studio-kit/knob.hpp"
#include "velt-studio-kit/preset_menu.hpp"
#include "velt-studio-kit/signal_chain.hpp"
#include "velt-studio-kit/waveform_preview.hpp"

namespace steady_frame_test {

// Draws the same scene ten times in one context and requires that five groups of widget calls make
// no violation of the allocation guard once warm. The inputs are built before the loop and stay
// unchanged, so later frames repeat the same work. Each widget call goes through one helper, which
// adds the guard's new violations to that widget's own total, and the totals are checked after the
// last frame.
TEST(StudioSteadyFrame, WidgetCallsAllocateNothing) {
  std::vector<float> bins;
  // Values run from 0.05 (at i = 0) to at most 0.95, so no bin is silent or at full scale.
  for (int i = 0; i < 420; ++i) bins.push_back(0.05f + 0.9f * std::fabs(std::sin(0.07f * static_cast<float>(i))));
  const std::array<velt_studio_kit::PresetEntry, 4> entries{{{"Take 1", "", 0, true},
                                                             {"Take 2", "", 1, true},
                                                             {"Pop 1", "Pop", 2, false},
                                                             {"Rock 1", "Rock", 3, false}}};
  velt_studio_kit::PresetMenu menu = velt_studio_kit::preset_menu_new(
      velt_kit::preset_menu_texts("tessarynth-slot", velt_kit::Language::en));
  menu.inline_layout = true;
  menu.plugin_name = "Tessarynth";
  menu.installed = true;
  menu.attached = true;
  menu.current_preset = "Pop 1";
  menu.entries = entries;

  std::array<float, 4> values{0.0f, 0.25f, 0.5f, 1.0f};
  std::array<velt_studio_kit::SignalChainNode, 21> chain{};
  // The i % 3 flag is false for 7 of the 21 nodes (0, 3, ... 18), and the last flag is true for
  // node 4 alone, so both states of each are drawn.
  for (std::size_t i = 0; i < chain.size(); ++i)
    chain[i] = {"Comp", "", i, ui_core::Color::opaque(0x22, 0xD3, 0xEE), i % 3 != 0, i == 4};
  velt_studio_kit::SignalChainConfig flow;
  flow.id = ui_core::Id::global("steady-chain");
  flow.draggable = true;
  studio_test::Scene s;
  struct Counts {
    std::uint64_t knobs = 0, preset = 0, bars = 0, envelope = 0, chain = 0;
  } counts;
  // Bodies must return void, since the guarded path returns nothing.
  const auto counted = [](bool on, std::uint64_t& into, auto&& body) {
    if (!on) return body();
    const std::uint64_t before = alloc_guard::audio_section_violations();
    {
      // The inner block ends the section before the counter is read again, so the helper's own
      // bookkeeping stays outside it.
      const alloc_guard::AudioSection section;
      body();
    }
    into += alloc_guard::audio_section_violations() - before;
  };
  for (int frame = 0; frame < 10; ++frame) {
    // Frames 0 to 3 run unguarded to let first-use storage fill; frames 4 to 9 add to the totals.
    const bool on = frame >= 4;
    s.frame([&](ui_core::Region& root) {
      // Child regions are made outside the helper, so what their creation allocates is not
      // counted.
      ui_core::Region bar = root.child(ui_core::Layout::left_to_right(), ui_core::Rect{{10, 10}, {700, 40}});
      counted(on, counts.preset, [&] { velt_studio_kit::preset_menu_ui(menu, bar); });
      ui_core::Region knobs = root.child(ui_core::Layout::left_to_right(), ui_core::Rect{{10, 60}, {700, 160}});
      counted(on, counts.knobs, [&] {
        // The index serves as id source because all four knobs carry the label "Mix".
        for (std::uint64_t i = 0; i < values.size(); ++i)
          velt_studio_kit::knob_ui(
              knobs, velt_studio_kit::knob_id_source(
                         velt_studio_kit::knob_diameter(
                             velt_studio_kit::knob_new(values[i], "Mix", 0.0f, 1.0f), 48.0f),
                         i));
      });
      ui_core::Region strips = root.child(ui_core::Layout::top_down(), ui_core::Rect{{10, 180}, {700, 500}});
      // The playhead at 0.3 falls inside the range 0.2 to 0.45, so both are set in one strip.
      velt_studio_kit::WaveformPreview bars = velt_studio_kit::waveform_preview_playhead(
          velt_studio_kit::waveform_preview_range(velt_studio_kit::waveform_preview_new(1, bins),
                                                  0.2f, 0.45f),
          0.3f);
      bars.label = "Clip";
      counted(on, counts.bars, [&] { velt_studio_kit::waveform_preview_ui(bars, strips); });
      velt_studio_kit::WaveformPreview env = velt_studio_kit::waveform_preview_height(
          velt_studio_kit::waveform_preview_new(2, bins), 110.0f);
      env.style = velt_studio_kit::WaveformStyle::EnvelopeAccent;
      env.label = "Clip";
      counted(on, counts.envelope, [&] { velt_studio_kit::waveform_preview_ui(env, strips); });
      ui_core::Region column = root.child(ui_core::Layout::top_down(), ui_core::Rect{{720, 10}, {940, 700}});
      counted(on, counts.chain,
              [&] { velt_studio_kit::signal_chain(column, flow, chain, s.theme); });
    });
  }
  // Separate totals with non-fatal checks let one run show every widget that allocates.
  EXPECT_EQ(counts.knobs, 0u);
  EXPECT_EQ(counts.preset, 0u);
  EXPECT_EQ(counts.bars, 0u);
  EXPECT_EQ(counts.envelope, 0u);
  EXPECT_EQ(counts.chain, 0u);
}

}  // namespace steady_frame_test
