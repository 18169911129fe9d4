// WSOLA settings, grain placement and span rendering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "resample-core/stretch/stretch_profile.hpp"
#include "resample-core/stretch/stretch_window.hpp"
#include "resample-core/stretch/wsola_grains.hpp"
#include "resample-core/stretch/wsola_settings.hpp"
#include "resample-core/stretch/wsola_stretch.hpp"
#include "stretch_fixtures.hpp"

namespace resample_core {
namespace stretch_wsola_test {

// A refused rate is recorded as a failure and gives default settings, so callers need no check of
// their own.
WsolaSettings settings_at(std::uint32_t rate) {
  auto s = stretch_fade_curve(rate);
  EXPECT_TRUE(s.has_value());
  return s.value_or(WsolaSettings{});
}

// ---- Settings ---------------------------------------------------------------------

TEST(WsolaSettings, GeometryFollowsTheRate) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t hop, radius, step, edge;
  };
  // The values match 12 ms for hop, 9 ms for radius and 5 ms for edge, rounded down: at 44100 Hz
  // these are 529.2, 396.9 and 220.5. The step matches rate / 12000 rounded down but at least 1,
  // which 8000 Hz shows.
  for (const Case& c : {Case{48000, 576, 432, 4, 240}, Case{44100, 529, 396, 3, 220},
                        Case{8000, 96, 72, 1, 40}, Case{192000, 2304, 1728, 16, 960}}) {
    SCOPED_TRACE(c.rate);
    const WsolaSettings s = settings_at(c.rate);
    EXPECT_EQ(s.hop, c.hop);
    EXPECT_EQ(s.radius, c.radius);
    EXPECT_EQ(s.step, c.step);
    EXPECT_EQ(s.edge, c.edge);
    EXPECT_EQ(s.sample_rate, c.rate);
    // Stops the test on a wrong size, since front() and back() below need a non-empty curve.
    ASSERT_EQ(s.fade.size(), c.hop);
    // The ends are compared exactly: the fade must start at full silence and finish at full level,
    // with no remainder left at either end.
    EXPECT_EQ(s.fade.front(), 0.0f);
    EXPECT_EQ(s.fade.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(s.fade.begin(), s.fade.end()));
  }
}

TEST(WsolaSettings, RatesOutsideTheRangeAreRefused) {
  // 7999 and 192001 are the nearest refused rates; the geometry test above covers 8000 and 192000
  // as accepted, so both limits are fixed from each side.
  for (std::uint32_t rate : {0u, 7999u, 192001u}) {
    const auto s = stretch_fade_curve(rate);
    ASSERT_FALSE(s.has_value()) << rate;
    EXPECT_EQ(s.error(), StretchError::of(StretchErrorKind::SampleRate));
    EXPECT_EQ(s.error().display(), "WSOLA requires a sample rate between 8000 and 192000 Hz");
  }
}

// ---- Rendering through a planned window ---------------------------------------------

// A two-second vocal line with clicks under a map that stretches, inserts, compresses,
// drops, copies and stretches again, so every kind of piece and both fades appear.
struct Scene {
  std::uint32_t rate = 48000;
  // Fixed at the same rate as the field above; the two have to be changed together, because the
  // signal is built from rate and rendered with these settings.
  WsolaSettings settings = settings_at(48000);
  pcm_core::AudioBuffer pcm;
  TimeMap map;
  AttackList attacks;
  StretchWindow window;

  Scene(int channels, bool planar, bool silent = false) {
    // Quiet enough under the clicks for them to count as attacks.
    std::vector<float> left = stretch_testing::vocal_tone(96000, rate, 220.0, 0.1);
    // The clicks at 9000, 80000 and 90000 lie in segments stretched 1.25 times, the one at 30000
    // in a segment compressed to 0.8, and the one at 52000 in the dropped source range
    // 48000..60000.
    stretch_testing::add_clicks(left, {9000, 30000, 52000, 80000, 90000}, rate);
    // Runs after the clicks are added, so a silent scene has no clicks either.
    if (silent) std::fill(left.begin(), left.end(), 0.0f);
    if (channels == 1) {
      pcm = stretch_testing::mono(left, rate);
    } else {
      // Differs from the left channel in pitch and has no clicks, so swapped or mixed channels
      // change the samples.
      std::vector<float> right = stretch_testing::vocal_tone(96000, rate, 330.0, 0.1);
      if (silent) std::fill(right.begin(), right.end(), 0.0f);
      pcm = stretch_testing::stereo(left, right, rate, planar);
    }
    // In order: 24000 -> 30000 stretched, 1000 render frames inserted, 24000 -> 19200 compressed,
    // 12000 source frames dropped, 12000 copied, and 24000 -> 30000 stretched.
    map = stretch_testing::make_map({{0, 0},
                                     {24000, 30000},
                                     {24000, 31000},
                                     {48000, 50200},
                                     {60000, 50200},
                                     {72000, 62200},
                                     {96000, 92200}});
    auto a = detect_attacks(stretch_testing::view_of(pcm), never_cancel);
    EXPECT_TRUE(a.has_value());
    attacks = a.value_or(AttackList{});
    // Planned over the whole render, so window.pieces holds every piece and render() can be asked
    // for any part of it.
    auto w = render_stretch_window(attacks, map, 0, 92200, settings, never_cancel);
    EXPECT_TRUE(w.has_value());
    window = w.value_or(StretchWindow{});
  }

  // Renders start..end from the stored pieces and returns the samples in the layout of pcm, planar
  // or interleaved. On failure it records the error and returns an empty vector.
  std::vector<float> render(std::uint64_t start, std::uint64_t end) const {
    auto out = render_wsola_span(settings, window.pieces, start, end, stretch_testing::view_of(pcm),
                                 never_cancel);
    EXPECT_TRUE(out.has_value());
    if (!out) return {};
    EXPECT_EQ(out->frames(), end - start);
    EXPECT_EQ(out->layout, pcm.layout);
    EXPECT_EQ(out->planar, pcm.planar);
    EXPECT_EQ(out->sample_rate, pcm.sample_rate);
    return out->samples;
  }
};

// Interleaved output of a list of rendered spans, in order: planar spans are
// re-interleaved so that concatenation is meaningful.
std::vector<float> interleaved(const std::vector<float>& s, std::size_t channels, bool planar) {
  // Mono and interleaved spans can be joined end to end as they are. Past this line the code
  // assumes exactly two channels.
  if (channels == 1 || !planar) return s;
  const std::size_t frames = s.size() / 2;
  std::vector<float> out(s.size());
  for (std::size_t i = 0; i < frames; ++i) {
    // Planar data holds all left samples and then all right ones: L0 L1 R0 R1 has two frames and
    // becomes L0 R0 L1 R1.
    out[2 * i] = s[i];
    out[2 * i + 1] = s[frames + i];
  }
  return out;
}

// The parameter is the channel count and whether the samples are planar.
class WsolaSplit : public ::testing::TestWithParam<std::pair<int, bool>> {};

TEST_P(WsolaSplit, SpansRenderedInPiecesEqualOneWholeRender) {
  const auto [channels, planar] = GetParam();
  const Scene scene(channels, planar);
  // The reference that the joined spans must match.
  const std::vector<float> whole =
      interleaved(scene.render(0, 92200), static_cast<std::size_t>(channels), planar);

  // Cut points: random ones, plus for every stretched piece points just inside the first
  // grain period of its blocks, where the seam needs the previous block's chain.
  std::mt19937_64 rng(20240611);
  std::vector<std::uint64_t> cuts;
  // Leaves out 0 and 92200, which would only add empty spans; the end is appended after sorting.
  std::uniform_int_distribution<std::uint64_t> any(1, 92199);
  for (int i = 0; i < 12; ++i) cuts.push_back(any(rng));
  const std::uint64_t block = kGrainsPerBlock * scene.settings.hop;
  std::uniform_int_distribution<std::uint64_t> in_grain(0, scene.settings.hop - 1);
  for (const StretchPiece& p : scene.window.pieces) {
    if (piece_is_direct(p)) continue;
    // Starts at the second block, since the first one has no block before it to join to.
    for (std::uint64_t b = block; b < piece_render_span(p); b += block) {
      cuts.push_back(p.render_start + b + in_grain(rng));
    }
  }
  std::sort(cuts.begin(), cuts.end());
  // std::unique removes only neighbouring duplicates, so the sort has to come first. The loop
  // below also needs rising cuts, as each one is the start of the next span.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  std::vector<float> joined;
  std::uint64_t at = 0;
  cuts.push_back(92200);
  for (std::uint64_t cut : cuts) {
    const auto part =
        interleaved(scene.render(at, cut), static_cast<std::size_t>(channels), planar);
    joined.insert(joined.end(), part.begin(), part.end());
    at = cut;
  }
  // Compares bits, not nearness: a frame must not depend on where the requested span began.
  EXPECT_TRUE(stretch_testing::same_bits(joined, whole));
}

// Planar mono is left out because one channel has the same sample order either way.
INSTANTIATE_TEST_SUITE_P(Layouts, WsolaSplit,
                         ::testing::Values(std::pair{1, false}, std::pair{2, false},
                                           std::pair{2, true}));

TEST(WsolaRender, StretchedPiecesStartAndEndOnTheirSourceFrames) {
  const Scene scene(1, false);
  int stretched = 0;
  int faded = 0;
  for (const StretchPiece& p : scene.window.pieces) {
    if (piece_is_direct(p)) continue;
    ++stretched;
    faded += p.fade_in + p.fade_out;
    const auto out = scene.render(p.render_start, p.render_end);
    ASSERT_FALSE(out.empty());
    // Mono samples are indexed directly by source frame. A faded end must be exactly zero; an
    // unfaded one must be the exact source frame, so that it joins its neighbour without a jump.
    const float first = p.fade_in ? 0.0f : scene.pcm.samples[p.source_start];
    // source_end is exclusive, so the last frame of the piece is one before it.
    const float last = p.fade_out ? 0.0f : scene.pcm.samples[p.source_end - 1];
    EXPECT_EQ(out.front(), first) << "piece at render " << p.render_start;
    EXPECT_EQ(out.back(), last) << "piece at render " << p.render_start;
  }
  EXPECT_GE(stretched, 4);  // the attacks split the stretched segments
  EXPECT_GE(faded, 2);
}

TEST(WsolaRender, InsertedFramesAreSilentAndSilenceStaysSilent) {
  const Scene scene(2, false);
  // Source 24000 appears at render 30000 and again at 31000, so no piece covers this range and the
  // output has to be zero there.
  const auto gap = scene.render(30000, 31000);  // the inserted segment
  EXPECT_TRUE(std::all_of(gap.begin(), gap.end(), [](float s) { return s == 0.0f; }));

  const Scene quiet(2, true, /*silent=*/true);
  const auto out = quiet.render(0, 92200);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.0f; }));
}

TEST(WsolaRender, SupportHoldsEverySourceFrameTheRenderReads) {
  // Render windows from a view holding only the plan's support: any read outside it
  // would come back silent and change the samples.
  const Scene scene(2, true);
  std::mt19937_64 rng(99);
  std::vector<FrameRange> windows;
  std::uniform_int_distribution<std::uint64_t> pos(0, 92200);
  for (int i = 0; i < 8; ++i) {
    std::uint64_t a = pos(rng);
    std::uint64_t b = pos(rng);
    // The two random positions come in either order, and a reversed window would be refused with
    // RenderRange.
    windows.push_back({std::min(a, b), std::max(a, b)});
  }
  // Short windows that start inside a block's first grain period (they read the chain of
  // the block before) or end just past a block start.
  const std::uint64_t n = scene.settings.hop;
  const std::uint64_t block = kGrainsPerBlock * n;
  std::uniform_int_distribution<std::uint64_t> in_grain(0, n - 1);
  for (const StretchPiece& p : scene.window.pieces) {
    if (piece_is_direct(p)) continue;
    for (std::uint64_t b = block; b < piece_render_span(p); b += block) {
      // Limited to the last frame of the piece, because a short last block may end before the
      // random offset; the window keeps at least one frame.
      const std::uint64_t a = std::min(p.render_start + b + in_grain(rng), p.render_end - 1);
      windows.push_back({a, std::min(a + n / 2, p.render_end)});
      // The single frame past the block start forces the next block to be placed too, so the
      // support must cover the reads of both blocks.
      windows.push_back({p.render_start + b - n, p.render_start + b + 1});
    }
  }
  for (const FrameRange& win : windows) {
    const std::uint64_t a = win.start;
    const std::uint64_t b = win.end;
    SCOPED_TRACE(::testing::Message() << "window " << a << ".." << b);
    // Planned anew for each window, because support_start and support_end belong to that one
    // window.
    auto w = render_stretch_window(scene.attacks, scene.map, a, b, scene.settings, never_cancel);
    ASSERT_TRUE(w.has_value());
    // Same pieces and range, but with the whole source in view: this is the reference for the cut
    // render.
    const auto full = render_wsola_span(scene.settings, w->pieces, a, b,
                                        stretch_testing::view_of(scene.pcm), never_cancel);
    ASSERT_TRUE(full.has_value());

    std::vector<float> left(w->support_end - w->support_start);
    std::vector<float> right(left.size());
    for (std::size_t f = 0; f < left.size(); ++f) {
      left[f] = scene.pcm.samples[scene.pcm.index(0, w->support_start + f)];
      right[f] = scene.pcm.samples[scene.pcm.index(1, w->support_start + f)];
    }
    const auto part = stretch_testing::stereo(left, right, scene.rate, true);
    // The offset tells the view that the first frame of part is source frame support_start, so
    // source positions in the pieces keep their meaning.
    const auto cut =
        render_wsola_span(scene.settings, w->pieces, a, b,
                          stretch_testing::view_of(part, w->support_start), never_cancel);
    ASSERT_TRUE(cut.has_value());
    EXPECT_TRUE(stretch_testing::same_bits(cut->samples, full->samples));
  }
}

// Zero crossings per second over the middle of a signal.
double crossing_rate(const std::vector<float>& x, std::uint32_t rate) {
  // Only the middle half is counted, which keeps the start and end of the signal out of the
  // estimate.
  const std::size_t from = x.size() / 4;
  const std::size_t to = 3 * x.size() / 4;
  int n = 0;
  // Adds one whenever the sign differs from the sample before. A 440 Hz sine crosses twice per
  // cycle, about 880 times a second.
  for (std::size_t i = from + 1; i < to; ++i) n += (x[i - 1] < 0.0f) != (x[i] < 0.0f);
  return n * static_cast<double>(rate) / static_cast<double>(to - from);
}

TEST(WsolaRender, StretchingKeepsThePitch) {
  const std::uint32_t rate = 44100;
  const WsolaSettings s = settings_at(rate);
  std::vector<float> x(2 * rate);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
  }
  const auto pcm = stretch_testing::mono(x, rate);
  const double source_rate = crossing_rate(x, rate);
  // The source has 88200 frames. Plain resampling to these lengths would change the crossing rate
  // by a factor of 1.25 or 0.8, far beyond the tolerance of 0.003.
  for (std::uint64_t render : {70560u, 110250u}) {  // 0.8 and 1.25 times
    // Built by hand as one stretched piece, so no attack or fade takes part in the measurement.
    const StretchPiece piece{0, 2 * rate, 0, render, false, false};
    auto out = render_wsola_span(s, std::span(&piece, 1), 0, render, stretch_testing::view_of(pcm),
                                 never_cancel);
    ASSERT_TRUE(out.has_value());
    EXPECT_NEAR(crossing_rate(out->samples, rate) / source_rate, 1.0, 0.003) << render;
  }
}

TEST(WsolaRender, ImpossibleSpansFailWithTheirKinds) {
  const Scene scene(2, false);
  // With two channels of 4-byte floats, 2^63 frames exceed what 64 bits can count in bytes, so
  // this must be refused before memory is requested. The span also runs past the pieces, yet
  // Capacity is the error expected.
  const auto huge =
      render_wsola_span(scene.settings, scene.window.pieces, 0, std::uint64_t{1} << 63,
                        stretch_testing::view_of(scene.pcm), never_cancel);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().kind, StretchErrorKind::Capacity);

  const auto reversed = render_wsola_span(scene.settings, scene.window.pieces, 10, 5,
                                          stretch_testing::view_of(scene.pcm), never_cancel);
  ASSERT_FALSE(reversed.has_value());
  EXPECT_EQ(reversed.error().kind, StretchErrorKind::RenderRange);
}

// ---- Grain placement --------------------------------------------------------------

TEST(WsolaGrains, ContiguousAndReaderPathsGiveTheSameChains) {
  const Scene scene(1, false);
  const SignalView view = stretch_testing::view_of(scene.pcm);
  int searched = 0;
  int moved = 0;
  for (const StretchPiece& p : scene.window.pieces) {
    if (piece_is_direct(p)) continue;
    // Rounds up, so a partly filled last block counts: 30000 frames with blocks of 24 * 576 =
    // 13824 give 29999 / 13824 + 1 = 3.
    const std::uint64_t blocks =
        (piece_render_span(p) - 1) / (kGrainsPerBlock * scene.settings.hop) + 1;
    for (std::uint64_t b = 0; b < blocks; ++b) {
      const auto fast = place_wsola_grains(scene.settings, view, p, b, never_cancel);
      const auto reader =
          place_wsola_grains(scene.settings, view, p, b, never_cancel, GrainSearchPath::Reader);
      ASSERT_TRUE(fast.has_value() && reader.has_value());
      EXPECT_EQ(*fast, *reader) << "piece at " << p.render_start << " block " << b;
      const std::uint64_t ls = piece_source_span(p);
      const std::uint64_t lr = piece_render_span(p);
      // Skips the first grain, which is placed at its nominal position without a search.
      for (std::size_t i = 1; i < fast->positions.size(); ++i) {
        const std::uint64_t k = fast->first_grain + i;
        // Multiplies before dividing, so rounding down happens once: for 24000 -> 30000 and hop
        // 576, grain 1 is at 576 * 24000 / 30000 = 460. Dividing first would lose the ratio.
        const std::uint64_t nominal = p.source_start + k * scene.settings.hop * ls / lr;
        ++searched;
        moved += fast->positions[i] != nominal;
      }
    }
  }
  // The comparison means something only if the search actually moved grains.
  EXPECT_GT(moved, searched / 4);
}

TEST(WsolaGrains, ChainsCoverTheirBlockWithLeadIn) {
  const Scene scene(1, false);
  const StretchPiece piece{0, 24000, 0, 30000, false, false};
  const std::uint64_t last = (30000 - 1) / scene.settings.hop;  // grain 52
  struct Case {
    std::uint64_t block, first, count;
  };
  // Block 1 owns the grains from 24 on, but its chain starts three grains earlier at 21 and runs
  // to 48, the first grain of block 2: 28 in all. Block 0 has nothing before it, and block 2 stops
  // at the last grain, 45..52.
  for (const Case& c : {Case{0, 0, 25}, Case{1, 21, 28}, Case{2, 45, last - 45 + 1}}) {
    stretch_testing::CountingCancel check;
    const auto chain = place_wsola_grains(scene.settings, stretch_testing::view_of(scene.pcm),
                                          piece, c.block, check);
    ASSERT_TRUE(chain.has_value());
    EXPECT_EQ(chain->first_grain, c.first) << c.block;
    EXPECT_EQ(chain->positions.size(), c.count) << c.block;
    EXPECT_EQ(check.calls, c.count) << "one cancel check per grain";
    // For block 1 this is 21 * 576 * 24000 / 30000 = 9676, rounded down.
    EXPECT_EQ(chain->positions.front(), c.first * scene.settings.hop * 24000 / 30000)
        << "the first grain sits at its nominal position";
  }
}

TEST(WsolaGrains, SilenceLeavesEveryGrainOnItsNominalPosition) {
  const Scene quiet(1, false, /*silent=*/true);
  const StretchPiece piece{0, 24000, 0, 30000, false, false};
  // In silence all candidates match equally well, so the tie has to go to the nominal position.
  // Block 1 is used because its chain starts at a grain other than 0, which also tests the
  // first_grain offset.
  const auto chain = place_wsola_grains(quiet.settings, stretch_testing::view_of(quiet.pcm), piece,
                                        1, never_cancel);
  ASSERT_TRUE(chain.has_value());
  for (std::size_t i = 0; i < chain->positions.size(); ++i) {
    EXPECT_EQ(chain->positions[i], (chain->first_grain + i) * quiet.settings.hop * 24000 / 30000);
  }
}

// ---- Cancellation -----------------------------------------------------------------

TEST(WsolaCancel, DirectCopyChecksEvery4096Frames) {
  const std::uint32_t rate = 48000;
  const WsolaSettings s = settings_at(rate);
  const auto pcm = stretch_testing::mono(stretch_testing::vocal_tone(20000, rate), rate);
  // Equal source and render lengths make this a direct copy, without any grains.
  const StretchPiece piece{0, 20000, 0, 20000, false, false};
  stretch_testing::CountingCancel counted;
  ASSERT_TRUE(
      render_wsola_span(s, std::span(&piece, 1), 0, 20000, stretch_testing::view_of(pcm), counted));
  // 20000 / 4096 is about 4.9, so the copy takes five runs with one check before each.
  EXPECT_EQ(counted.calls, 1u + 5u);  // the start, then frames 0, 4096, ..., 16384

  // Stops at the first check, before any copying, and at the last one, when most frames are
  // already copied. Both must give an error and no partial output.
  for (std::uint64_t stop : {1u, 6u}) {
    stretch_testing::CountingCancel check{stop};
    const auto out =
        render_wsola_span(s, std::span(&piece, 1), 0, 20000, stretch_testing::view_of(pcm), check);
    ASSERT_FALSE(out.has_value()) << stop;
    EXPECT_EQ(out.error(), StretchError::of(StretchErrorKind::Cancelled));
    EXPECT_EQ(out.error().display(), "time stretch cancelled");
  }
}

TEST(WsolaCancel, StretchedRenderStopsAtAGrain) {
  const Scene scene(1, false);
  const StretchPiece piece{0, 24000, 0, 30000, false, false};
  stretch_testing::CountingCancel counted;
  ASSERT_TRUE(render_wsola_span(scene.settings, std::span(&piece, 1), 0, 30000,
                                stretch_testing::view_of(scene.pcm), counted));
  // This is 62 checks. Grains in the lead-in of a block are placed again and so are counted again,
  // which makes the sum larger than the 53 grains of the piece.
  EXPECT_EQ(counted.calls, 1u + 25u + 28u + 8u);  // start, then one per grain of blocks 0..2

  // Check 2 is the first grain of block 0. Check 30 is the fourth grain of block 1, after 1 + 25
  // earlier checks, and the last value is the final grain of block 2.
  for (std::uint64_t stop : {std::uint64_t{2}, std::uint64_t{30}, counted.calls}) {
    stretch_testing::CountingCancel check{stop};
    const auto out = render_wsola_span(scene.settings, std::span(&piece, 1), 0, 30000,
                                       stretch_testing::view_of(scene.pcm), check);
    ASSERT_FALSE(out.has_value()) << stop;
    EXPECT_EQ(out.error().kind, StretchErrorKind::Cancelled);
  }
}

}  // namespace stretch_wsola_test
}  // namespace resample_core
