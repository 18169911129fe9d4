/*
 * Checks the two validators for audio stored as a list of shared cells. Helpers build uniform
 * cells and wrap them with matching totals, and each table row then breaks one rule. Every row
 * goes through both validators, so the table also shows where they agree.
 */
#include "pcm-core/cell_audio.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace pcm_core {
namespace {

// Each sample gets the same value, so passing infinity makes the whole cell nonfinite.
std::shared_ptr<const AudioBuffer> cell(std::size_t frames, bool stereo = false, std::uint32_t rate = 48000,
                                        float value = 0.25f) {
  auto b = std::make_shared<AudioBuffer>();
  b->layout = stereo ? ChannelLayout::stereo() : ChannelLayout::mono();
  b->sample_rate = rate;
  b->samples.assign(frames * (stereo ? 2 : 1), value);
  return b;
}

CellAudio cells_of(std::vector<std::shared_ptr<const AudioBuffer>> list, std::uint64_t cell_frames = 100) {
  CellAudio audio;
  audio.sample_rate = 48000;
  audio.cell_frames = cell_frames;
  // A null cell adds no frames, which lets the table include a missing cell without crashing here.
  for (const auto& c : list) audio.frames += c ? c->frames() : 0;
  audio.cells = std::move(list);
  return audio;
}

// The layout check reads what a player needs to read the cells; the full check also scans
// every sample. Only a bad sample tells them apart.
TEST(CellAudio, LayoutAndSampleChecks) {
  // Cells are shared as const, so a mutable copy is made before damaging it. Dropping one of its
  // 20 samples leaves 19, half a frame short.
  auto odd_stereo = std::make_shared<AudioBuffer>(*cell(10, true));
  odd_stereo->samples.pop_back();
  auto planar = std::make_shared<AudioBuffer>(*cell(100, true));
  planar->planar = true;
  struct Case {
    std::string name;
    CellAudio audio;
    bool layout, full;
  };
  CellAudio wrong_total = cells_of({cell(100), cell(40)});
  // The cells hold 140 frames in total; the claimed 150 is the only thing wrong.
  wrong_total.frames = 150;
  const Case cases[] = {
      {"mono and stereo cells, a shorter last one", cells_of({cell(100), cell(100, true), cell(40)}), true, true},
      {"a sample that is not finite", cells_of({cell(100), cell(40, false, 48000, std::numeric_limits<float>::infinity())}),
       true, false},
      {"no cells", cells_of({}), false, false},
      {"a missing cell", cells_of({cell(100), nullptr}), false, false},
      {"a cell at another rate", cells_of({cell(100), cell(40, false, 44100)}), false, false},
      {"a short cell before the last", cells_of({cell(40), cell(100)}), false, false},
      {"a last cell longer than the others", cells_of({cell(100), cell(140)}), false, false},
      {"an empty cell", cells_of({cell(100), cell(0)}), false, false},
      {"half a stereo frame", cells_of({odd_stereo}), false, false},
      {"planar samples", cells_of({planar}), false, false},
      {"frames that do not add up", wrong_total, false, false},
  };
  // The name is printed with each failure, and the expectations do not stop the loop, so one run
  // reports every failing row.
  for (const Case& c : cases) {
    EXPECT_EQ(validate_cell_layout(c.audio), c.layout) << c.name;
    EXPECT_EQ(validate_cells(c.audio), c.full) << c.name;
  }
}

}  // namespace
}  // namespace pcm_core
