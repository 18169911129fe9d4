/*
 * Checks the peak and RMS spans that the engine computes, either from a PCM buffer in memory or
 * from a source that it opens and reads itself. The buffer route is pinned down first with small
 * hand-worked inputs. The source route is then compared with it, span by span, over the same
 * samples. Scripted providers stand in for files where a test needs chosen packets or a failure
 * between passes, and the demo vocal goes through a real file on disk.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "fake_source.hpp"
#include "merrow-engine/api/demo_vocal.hpp"
#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/service/waveform.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {
namespace {

// Without a provider the engine opens real paths, as the missing-file and demo tests need; with
// one, a source path is just a label for the scripted packets.
std::unique_ptr<Engine> engine_with(std::shared_ptr<const SourceProvider> provider = nullptr) {
  auto engine = provider ? new_engine_with_provider(default_engine_settings(), std::move(provider))
                         : new_engine(default_engine_settings());
  EXPECT_TRUE(engine.has_value());
  return std::move(*engine);
}

// The sample count is not checked against the layout, so a test can pass an incomplete last frame
// or no samples. With `planar` set, `samples` must hold the whole of one channel before the next.
pcm_core::AudioBuffer waveform_buffer(pcm_core::ChannelLayout layout, std::vector<float> samples,
                             std::uint32_t rate = 48000, bool planar = false) {
  pcm_core::AudioBuffer b;
  b.layout = layout;
  b.samples = std::move(samples);
  b.sample_rate = rate;
  b.planar = planar;
  return b;
}

// Peaks and RMS values are compared exactly, not within a tolerance, so both routes must reach
// bit-equal results. The size assertions keep the indexing in range; a failed one leaves this
// helper but not the test that called it.
void expect_same_levels(const Waveform& a, const Waveform& b) {
  EXPECT_EQ(a.frames, b.frames);
  EXPECT_EQ(a.rate, b.rate);
  ASSERT_EQ(a.levels.size(), b.levels.size());
  for (std::size_t l = 0; l < a.levels.size(); ++l) {
    ASSERT_EQ(a.levels[l].size(), b.levels[l].size()) << "level " << l;
    for (std::size_t i = 0; i < a.levels[l].size(); ++i) {
      EXPECT_EQ(a.levels[l][i].start_frame, b.levels[l][i].start_frame);
      EXPECT_EQ(a.levels[l][i].end_frame, b.levels[l][i].end_frame);
      EXPECT_EQ(a.levels[l][i].peak, b.levels[l][i].peak);
      EXPECT_EQ(a.levels[l][i].rms, b.levels[l][i].rms);
    }
  }
}

TEST(Waveform, BinCountLimits) {
  auto engine = engine_with();
  const auto pcm = waveform_buffer(pcm_core::ChannelLayout::mono(), std::vector<float>(1000, 0.25f));
  for (std::uint64_t bins : {std::uint64_t{0}, std::uint64_t{65537}, std::uint64_t{1} << 40}) {
    auto refused = compute_waveform(*engine, pcm, bins);
    ASSERT_FALSE(refused.has_value()) << bins;
    EXPECT_EQ(refused.error().display(), "invalid input: waveform requires 1 to 65536 bins");
    // The path does not exist, yet the bin error is expected: the count must be refused before the
    // file is opened, or a codec error would come back instead.
    auto from_file = source_waveform(*engine, "/nonexistent.wav", bins, sync_core::cancel_token_new());
    ASSERT_FALSE(from_file.has_value()) << bins;
    EXPECT_EQ(from_file.error().display(), "invalid input: waveform requires 1 to 65536 bins");
  }
  // 65536 bins over 1000 frames: one span per frame, then halvings down to one.
  auto fine = compute_waveform(*engine, pcm, 65536);
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(fine->levels.front().size(), 1000u);
  // An odd level rounds up when halved: 1000, 500, 250, 125, 63, 32, 16, 8, 4, 2, 1 makes 11
  // levels. Rounding down would give 10.
  EXPECT_EQ(fine->levels.size(), 11u);
  ASSERT_EQ(fine->levels.back().size(), 1u);
  EXPECT_EQ(fine->levels.back()[0].end_frame, 1000u);
  EXPECT_EQ(fine->frames, 1000u);
  EXPECT_EQ(fine->rate, 48000u);

  auto one = compute_waveform(*engine, pcm, 1);
  ASSERT_TRUE(one.has_value());
  // A single span is already the top of the pyramid, so no halved level follows it.
  EXPECT_EQ(one->levels.size(), 1u);
}

TEST(Waveform, PeaksAndRmsOfEachBin) {
  auto engine = engine_with();
  auto w = compute_waveform(*engine, waveform_buffer(pcm_core::ChannelLayout::mono(), {0.5f, -1.0f, 0.25f, 0.25f}), 2);
  ASSERT_TRUE(w.has_value());
  ASSERT_EQ(w->levels.size(), 2u);
  ASSERT_EQ(w->levels[0].size(), 2u);
  EXPECT_EQ(w->levels[0][0].start_frame, 0u);
  EXPECT_EQ(w->levels[0][0].end_frame, 2u);
  // The peak is an absolute value, so the sample -1.0 gives 1.0. The RMS below is the root of
  // (0.25 + 1.0) / 2 = 0.625.
  EXPECT_EQ(w->levels[0][0].peak, 1.0f);
  EXPECT_FLOAT_EQ(w->levels[0][0].rms, std::sqrt(0.625f));
  EXPECT_EQ(w->levels[0][1].peak, 0.25f);
  EXPECT_FLOAT_EQ(w->levels[0][1].rms, 0.25f);
  // A coarser span takes the larger peak of the two it covers, here 1.0 over 0.25.
  EXPECT_EQ(w->levels[1][0].peak, 1.0f);

  // Three interleaved channels, one incomplete trailing frame left out.
  auto three = compute_waveform(
      *engine, waveform_buffer(pcm_core::ChannelLayout::channels(3), {0.1f, 0.2f, 0.3f, -0.6f, 0.0f, 0.0f, 0.9f}), 4);
  ASSERT_TRUE(three.has_value());
  // Seven samples over three channels make two whole frames, so 0.9 must not reach a peak. The
  // four requested bins shrink to two spans, each peak being the largest magnitude across the
  // channels of its frame.
  EXPECT_EQ(three->frames, 2u);
  ASSERT_EQ(three->levels[0].size(), 2u);
  EXPECT_FLOAT_EQ(three->levels[0][0].peak, 0.3f);
  EXPECT_FLOAT_EQ(three->levels[0][1].peak, 0.6f);

  // No samples: no levels.
  auto empty = compute_waveform(*engine, waveform_buffer(pcm_core::ChannelLayout::stereo(), {}), 8);
  // An empty buffer is a success with nothing in it, whereas a source without frames is an error
  // (see SourceFailures).
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->levels.empty());
  EXPECT_EQ(empty->frames, 0u);
}

TEST(Waveform, PlanarStereoMatchesItsInterleavedTwin) {
  auto engine = engine_with();
  // 301 frames do not divide evenly by 37 bins (8 each leaves 5 over), so spans of unequal length
  // are compared too. The channels carry different signals, so reading planar data as interleaved
  // would show.
  const std::size_t frames = 301;
  std::vector<float> interleaved;
  std::vector<float> planar(2 * frames);
  for (std::size_t f = 0; f < frames; ++f) {
    const float l = std::sin(0.05f * static_cast<float>(f));
    const float r = 0.3f * std::cos(0.011f * static_cast<float>(f)) - 0.2f;
    interleaved.push_back(l);
    interleaved.push_back(r);
    planar[f] = l;
    planar[frames + f] = r;
  }
  auto a = compute_waveform(*engine, waveform_buffer(pcm_core::ChannelLayout::stereo(), interleaved), 37);
  auto b = compute_waveform(*engine, waveform_buffer(pcm_core::ChannelLayout::stereo(), planar, 48000, true), 37);
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  expect_same_levels(*a, *b);
}

TEST(Waveform, SourceIsCountedThenBinned) {
  const auto info = test_support::fake_description(2, 22050);
  const auto packets = test_support::counted_packets({200, 64, 400}, 2);
  auto provider = std::make_shared<test_support::FakeProvider>(
      std::vector<test_support::FakeProvider::Script>{{info, packets}});
  auto engine = engine_with(provider);
  auto w = source_waveform(*engine, "take.wav", 50, sync_core::cancel_token_new());
  ASSERT_TRUE(w.has_value()) << w.error().display();
  // One open per pass: the first finds the frame total that the bin edges depend on, the second
  // fills the bins.
  EXPECT_EQ(provider->opened, 2u);

  std::vector<float> all;
  for (const test_support::FakePacket& p : packets)
    all.insert(all.end(), p.samples.begin(), p.samples.end());
  auto whole = compute_waveform(*engine, waveform_buffer(pcm_core::ChannelLayout::stereo(), all, 22050), 50);
  ASSERT_TRUE(whole.has_value());
  expect_same_levels(*w, *whole);
}

TEST(Waveform, SourceFailures) {
  const auto good = test_support::fake_description(1, 44100);
  auto changed = good;
  // The packets stay the same in both changed descriptions, so only comparing the descriptions of
  // the two passes can reveal the change.
  changed.encoded_bytes += 1;
  auto retagged = good;
  retagged.tags["title"] = "other";
  // `scripts` lists what successive opens deliver. A null `error` marks the case whose packets the
  // loop still has to damage.
  struct Case {
    const char* what;
    std::vector<test_support::FakeProvider::Script> scripts;
    bool cancelled;
    const char* error;
  } cases[] = {
      {"size changed between reads",
       {{good, test_support::counted_packets({64}, 1)},
        {changed, test_support::counted_packets({64}, 1)}},
       false,
       "invalid input: waveform source changed between reads"},
      {"tags changed between reads",
       {{good, test_support::counted_packets({64}, 1)},
        {retagged, test_support::counted_packets({64}, 1)}},
       false,
       "invalid input: waveform source changed between reads"},
      {"rate the readers refuse",
       {{test_support::fake_description(1, 7999), test_support::counted_packets({64}, 1)}},
       false,
       "invalid input: source must be mono or stereo at 8000 to 192000 Hz"},
      {"no frames", {{good, {}}}, false, "invalid input: source has no audio frames"},
      {"damaged packet in the second pass",
       {{good, test_support::counted_packets({64}, 1)},
        {good, test_support::counted_packets({64, 3}, 1)}},
       false,
       nullptr},
      {"cancelled", {{good, test_support::counted_packets({64}, 1)}}, true, "operation cancelled"},
  };
  for (Case& c : cases) {
    // This must come before the provider is built from the scripts. The first packet holds 64
    // frames, so the second should start at frame 64; 99 leaves a gap.
    if (c.error == nullptr) {
      // The second pass's packets break the continuity check.
      c.scripts[1].packets[1].first_frame = 99;
      c.error = "invalid input: source decoder produced an invalid or discontinuous PCM packet";
    }
    auto engine = engine_with(std::make_shared<test_support::FakeProvider>(c.scripts));
    const auto cancel = sync_core::cancel_token_new();
    // Cancelling before the call makes the outcome independent of timing.
    if (c.cancelled) sync_core::cancel(cancel);
    auto w = source_waveform(*engine, "take.wav", 16, cancel);
    ASSERT_FALSE(w.has_value()) << c.what;
    EXPECT_EQ(w.error().display(), c.error) << c.what;
  }

  // A file the standard provider cannot open is the codec's error.
  auto engine = engine_with();
  auto missing = source_waveform(*engine, "/nonexistent/take.wav", 16, sync_core::cancel_token_new());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, EngineErrorKind::Codec);
}

TEST(Waveform, DemoFileMatchesItsPcm) {
  scratch_dir::ScratchDir scratch("waveform");
  auto path = write_demo_vocal(scratch.path());
  ASSERT_TRUE(path.has_value()) << path.error().display();
  auto engine = engine_with();
  auto from_file = source_waveform(*engine, *path, 420, sync_core::cancel_token_new());
  ASSERT_TRUE(from_file.has_value()) << from_file.error().display();
  auto from_pcm = compute_waveform(*engine, demo_vocal_pcm(), 420);
  ASSERT_TRUE(from_pcm.has_value());
  // Exact equality here also requires the written file to give back the very samples of the PCM
  // buffer.
  expect_same_levels(*from_file, *from_pcm);
  EXPECT_EQ(from_file->frames, kDemoVocalFrames);
  EXPECT_EQ(from_file->levels.front().size(), 420u);
}

}  // namespace
}  // namespace merrow_engine
