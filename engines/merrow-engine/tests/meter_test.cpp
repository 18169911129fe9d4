/*
 * Runs audition_meter over a table of playback moments and compares the left and right levels it
 * returns. The helpers wrap sample vectors in audio buffers and join those into tracks made of
 * cells, so a case can put a loud frame exactly at the edge of the metered window. The expected
 * numbers pin how the parts combine: a track gives its largest magnitude per side inside the
 * window, the gains scale it, the tracks add up and the sum stops at 1. Input that cannot be
 * metered, such as a NaN gain or a rate of 0, adds nothing.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "merrow-engine/api/meter.hpp"

namespace merrow_engine {
namespace {

using Shared = std::shared_ptr<const pcm_core::CellAudio>;

// Samples are interleaved, so a stereo vector holds two values per frame: {0.2, -0.7, 0.4, 0.1} is
// two frames with a left peak of 0.4 and a right peak of 0.7.
std::shared_ptr<const pcm_core::AudioBuffer> meter_buffer(pcm_core::ChannelLayout layout, std::vector<float> samples,
                                                    std::uint32_t rate) {
  auto b = std::make_shared<pcm_core::AudioBuffer>();
  b->layout = layout;
  b->samples = std::move(samples);
  b->sample_rate = rate;
  return b;
}

Shared make(pcm_core::ChannelLayout layout, std::vector<float> samples, std::uint32_t rate = 44100) {
  return pcm_core::single_cell(meter_buffer(layout, std::move(samples), rate));
}

// Cells of `cell_frames` frames each but the last.
Shared meter_cells(std::vector<std::shared_ptr<const pcm_core::AudioBuffer>> parts, std::uint64_t cell_frames) {
  auto c = std::make_shared<pcm_core::CellAudio>();
  // The frames are summed before `parts` is moved into the cells; after the move it no longer
  // holds the buffers to count.
  for (const auto& part : parts) c->frames += part->frames();
  c->cells = std::move(parts);
  c->cell_frames = cell_frames;
  // The first cell's rate stands for the whole track, so `parts` needs at least one buffer and its
  // buffers should share one rate.
  c->sample_rate = c->cells.front()->sample_rate;
  return c;
}

// 1000 mono frames of 0.1 with a few marked frames.
Shared marked_mono(std::vector<std::pair<std::size_t, float>> marks, std::uint32_t rate = 44100) {
  std::vector<float> s(1000, 0.1f);
  // Marks must lie below 1000. The 0.1 around them tells a window that misses the mark (0.1) from
  // one that holds no frames (0).
  for (auto [at, v] : marks) s[at] = v;
  return make(pcm_core::ChannelLayout::mono(), std::move(s), rate);
}

TEST(AuditionMeter, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Shared stereo = make(pcm_core::ChannelLayout::stereo(), {0.2f, -0.7f, 0.4f, 0.1f});
  // The window across two cells: a mono one, then a stereo one.
  const Shared mono_then_stereo = meter_cells({meter_buffer(pcm_core::ChannelLayout::mono(), std::vector<float>(1000, 0.1f), 44100),
                                         meter_buffer(pcm_core::ChannelLayout::stereo(), {0.3f, -0.6f, 0.2f, 0.1f}, 44100)},
                                        1000);
  // From position 1 one stereo frame is left, then the window runs on into the mono cell, whose
  // 0.8 counts for both sides.
  const Shared stereo_then_loud = meter_cells(
      {meter_buffer(pcm_core::ChannelLayout::stereo(), {0.2f, 0.1f, 0.2f, 0.1f}, 44100),
       meter_buffer(pcm_core::ChannelLayout::mono(), {0.8f, 0.8f}, 44100)},
      2);
  struct Case {
    const char* what;
    std::vector<Shared> buffers;
    // Paired with `buffers` by index; a buffer without a gain is left out.
    std::vector<float> gains;
    std::uint32_t device_rate;
    // In frames at `device_rate`, rounded down when mapped to the buffer's rate: 1999 at 44100 is
    // 999.5 at 22050, so the window starts at frame 999 and reads 0.5. Rounding up would pass the
    // end and read 0.
    std::uint64_t position;
    float overall;
    // Peaks add even when they fall on different frames: 0.3 at frame 5 and 0.4 at frame 6 give
    // 0.7, while mixing the samples first would reach 0.5.
    MeterLevels expected;
  } cases[] = {
      {"mono feeds both sides", {marked_mono({{10, -0.5f}})}, {1.0f}, 44100, 0, 1.0f, {0.5f, 0.5f}},
      {"gain and overall level scale", {marked_mono({{10, 0.5f}})}, {0.5f}, 44100, 0, 0.5f, {0.125f, 0.125f}},
      {"window starting at the last frame holds one frame", {marked_mono({{998, 0.9f}, {999, 0.3f}})}, {1.0f},
       44100, 999, 1.0f, {0.3f, 0.3f}},
      {"position beyond the end", {marked_mono({{999, 0.9f}})}, {1.0f}, 44100, 1000, 1.0f, {0.0f, 0.0f}},
      {"window is 512 frames", {marked_mono({{512, 0.9f}})}, {1.0f}, 44100, 0, 1.0f, {0.1f, 0.1f}},
      {"window reaches frame 511", {marked_mono({{511, 0.9f}})}, {1.0f}, 44100, 0, 1.0f, {0.9f, 0.9f}},
      {"position maps to the buffer's rate", {marked_mono({{998, 0.9f}, {999, 0.5f}}, 22050)}, {1.0f}, 44100, 1999, 1.0f,
       {0.5f, 0.5f}},
      {"two tracks at 0.8 cap at 1", {marked_mono({{5, 0.8f}}), marked_mono({{6, -0.8f}})}, {1.0f, 1.0f}, 44100,
       0, 1.0f, {1.0f, 1.0f}},
      {"two tracks add", {marked_mono({{5, 0.3f}}), marked_mono({{6, 0.4f}})}, {1.0f, 1.0f}, 44100, 0, 1.0f,
       {0.7f, 0.7f}},
      {"stereo sides", {stereo}, {1.0f}, 44100, 0, 1.0f, {0.4f, 0.7f}},
      {"a window across a mono and a stereo cell", {mono_then_stereo}, {1.0f}, 44100, 700, 1.0f, {0.3f, 0.6f}},
      {"a window inside the first cell of two", {mono_then_stereo}, {1.0f}, 44100, 0, 1.0f, {0.1f, 0.1f}},
      {"a window that reaches the next cell", {stereo_then_loud}, {1.0f}, 44100, 1, 1.0f, {0.8f, 0.8f}},
      {"non-finite samples ignored", {make(pcm_core::ChannelLayout::mono(), {nan, inf, -inf, 0.25f})}, {1.0f},
       44100, 0, 1.0f, {0.25f, 0.25f}},
      {"gain 0 skipped", {marked_mono({})}, {0.0f}, 44100, 0, 1.0f, {0.0f, 0.0f}},
      {"negative gain skipped", {marked_mono({})}, {-1.0f}, 44100, 0, 1.0f, {0.0f, 0.0f}},
      {"NaN gain skipped", {marked_mono({})}, {nan}, 44100, 0, 1.0f, {0.0f, 0.0f}},
      {"overall level 0", {marked_mono({})}, {1.0f}, 44100, 0, 0.0f, {0.0f, 0.0f}},
      {"rate 0 skipped", {marked_mono({}, 0)}, {1.0f}, 44100, 0, 1.0f, {0.0f, 0.0f}},
      {"missing track skipped", {nullptr, marked_mono({{1, 0.6f}})}, {1.0f, 1.0f}, 44100, 0, 1.0f,
       {0.6f, 0.6f}},
      {"only tracks with a gain", {marked_mono({{1, 0.6f}}), marked_mono({{1, 0.9f}})}, {1.0f}, 44100, 0, 1.0f,
       {0.6f, 0.6f}},
      {"device rate 0", {marked_mono({})}, {1.0f}, 0, 0, 1.0f, {0.0f, 0.0f}},
      {"huge position saturates", {marked_mono({})}, {1.0f}, 1, std::numeric_limits<std::uint64_t>::max(), 1.0f,
       {0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    const MeterLevels got = audition_meter(c.buffers, c.gains, c.device_rate, c.position, c.overall);
    EXPECT_FLOAT_EQ(got.left, c.expected.left) << c.what;
    EXPECT_FLOAT_EQ(got.right, c.expected.right) << c.what;
  }
}

}  // namespace
}  // namespace merrow_engine
