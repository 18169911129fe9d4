/*
 * Checks the onset flux and the spectrum record computed from a pitch track and its source PCM.
 * Synthetic tones are built at a chosen rate and paired with a track whose length and rate match
 * them, since a mismatch is refused before any analysis. The flux is then compared with values
 * that follow from the signal: 0 where nothing changes, about 1 where sound starts anew. Other
 * tests compare two routes to the same frames, such as planar against interleaved storage, or a
 * slice against the whole track.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "pitch-core/notes/note_spectrum.hpp"
#include "pitch_fixtures.hpp"

namespace pitch_core::note_spectrum_test {
namespace {

using Pitches = std::vector<std::optional<float>>;

// The rate is only a label: nothing is resampled and nothing is checked here, which lets the
// refusal cases build buffers with a NaN sample or a rate of 0.
pcm_core::AudioBuffer mono(std::vector<float> samples, std::uint32_t rate) {
  pcm_core::AudioBuffer b;
  b.layout = pcm_core::ChannelLayout::mono();
  b.samples = std::move(samples);
  b.sample_rate = rate;
  return b;
}

// A harmonic tone whose partials change from note to note, `frames` samples long.
std::vector<float> tone(std::size_t frames, std::uint32_t rate, double hz, double seed = 0.0) {
  std::vector<float> s(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0.0;
    // Partial k has weight 1 / (k + seed) and starts at phase seed * k, so another seed changes
    // both the balance and the shape. With seed 0 the weights add up to 2.45, and the factor 0.2
    // below keeps the peak under 0.49.
    for (int k = 1; k <= 6; ++k) v += std::sin(test::kTwoPi * hz * k * t + seed * k) / (k + seed);
    s[i] = static_cast<float>(0.2 * v);
  }
  return s;
}

std::vector<float> flux_of(const PitchTrack& track, const pcm_core::AudioBuffer& source) {
  auto flux = note_onset_flux(track, source, track.frames, sync_core::cancel_token_new());
  // EXPECT is used because a fatal ASSERT returns without a value and can't stand in a function
  // that returns one. On failure the empty vector avoids reading a missing result.
  EXPECT_TRUE(flux) << flux.error().display();
  return flux ? *flux : std::vector<float>{};
}

// The fields are the frame step, the rate after stepping and the window length. In these cases the
// step is the smallest that brings the rate down to 48000 or less: 48001 needs 2 and gives 24000
// after integer division. The window is a power of two that doesn't grow evenly with the rate,
// going from 1024 at 44100 to 2048 at 48000.
TEST(NoteSpectrumGeometryTest, FollowsTheSourceRate) {
  struct Case {
    std::uint32_t rate;
    NoteSpectrumGeometry expected;
  };
  const Case cases[] = {
      {8000, {1, 8000, 256}},     {16000, {1, 16000, 512}},   {22050, {1, 22050, 512}},
      {44100, {1, 44100, 1024}},  {48000, {1, 48000, 2048}},  {48001, {2, 24000, 1024}},
      {96000, {2, 48000, 2048}},  {192000, {4, 48000, 2048}}, {89, {1, 89, 256}},
      {0, {1, 0, 256}},  // no valid PCM has it, but it must not divide by zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(note_spectrum_geometry(c.rate), c.expected);
  }
}

// Both entry points must refuse with the same text. The rate of 0 also differs from the track's
// 16000, yet it is reported as invalid PCM, so the buffer itself is checked before it is compared
// with the track.
TEST(NoteSpectrumTest, RefusesPcmThatIsNotTheTracksSource) {
  const PitchTrack track = test::make_track(Pitches(8, 220.0f));  // 2048 source frames at 16 kHz
  const std::vector<float> good = tone(2048, 16000, 220.0);
  std::vector<float> with_nan = good;
  with_nan[100] = std::numeric_limits<float>::quiet_NaN();
  pcm_core::AudioBuffer channels = mono(good, 16000);
  // One channel, just like mono, but a different kind of layout. The refusal shows that the layout
  // is compared and not merely the channel count.
  channels.layout = pcm_core::ChannelLayout::channels(1);
  struct Case {
    const char* what;
    pcm_core::AudioBuffer source;
    const char* text;
  };
  const Case cases[] = {
      {"NaN sample", mono(with_nan, 16000), "invalid vocal note input: invalid PCM for note spectrum"},
      {"no rate", mono(good, 0), "invalid vocal note input: invalid PCM for note spectrum"},
      {"channels layout", channels, "invalid vocal note input: invalid PCM for note spectrum"},
      {"other rate", mono(good, 16001),
       "invalid vocal note input: note spectrum source differs from pitch analysis"},
      {"one frame short", mono(tone(2047, 16000, 220.0), 16000),
       "invalid vocal note input: note spectrum source differs from pitch analysis"},
      {"one frame long", mono(tone(2049, 16000, 220.0), 16000),
       "invalid vocal note input: note spectrum source differs from pitch analysis"},
  };
  const auto cancel = sync_core::cancel_token_new();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto flux = note_onset_flux(track, c.source, track.frames, cancel);
    ASSERT_FALSE(flux);
    EXPECT_EQ(flux.error().display(), c.text);
    auto spectrum = note_spectra(track, c.source, cancel);
    ASSERT_FALSE(spectrum);
    EXPECT_EQ(spectrum.error().display(), c.text);
  }
  // The untouched source passes with the same track and token, so the refusals above come from the
  // altered buffers.
  EXPECT_TRUE(note_onset_flux(track, mono(good, 16000), track.frames, cancel));
}

TEST(NoteSpectrumTest, RefusesAnInvalidTrackAndStopsWhenCancelled) {
  PitchTrack track = test::make_track(Pitches(8, 220.0f));
  const pcm_core::AudioBuffer source = mono(tone(2048, 16000, 220.0), 16000);
  PitchTrack broken = track;
  // Confidence must lie in 0 to 1. One bad frame is enough, and the error arrives as a note error
  // with its own text instead of the pitch analysis one.
  broken.frames[3].confidence = 1.5f;
  auto refused = note_spectra(broken, source, sync_core::cancel_token_new());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid vocal note input: invalid pitch track for spectrum");

  const auto cancel = sync_core::cancel_token_new();
  // Cancelled before the call with otherwise valid input, so the outcome doesn't depend on timing.
  sync_core::cancel(cancel);
  auto stopped = note_spectra(track, source, cancel);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), "note analysis cancelled");
}

TEST(NoteSpectrumTest, OnsetsOfVoicedStretches) {
  // A 250 Hz tone repeats every 64 samples, so every hop of 256 sees the same window.
  std::vector<float> period(64);
  for (std::size_t i = 0; i < 64; ++i) {
    period[i] =
        static_cast<float>(0.3 * std::sin(test::kTwoPi * static_cast<double>(i) / 64.0) +
                           0.1 * std::sin(3.0 * test::kTwoPi * static_cast<double>(i) / 64.0));
  }
  std::vector<float> samples(16 * 256);
  // Repeating a stored period makes the windows equal bit for bit. Calling sin() with a growing
  // argument would round differently from period to period and break the exact comparisons with 0
  // below.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = period[i % 64];
  const pcm_core::AudioBuffer source = mono(samples, 16000);
  const std::optional<float> v = 250.0f;
  // Frames 5, 12 and 13 are unvoiced, which leaves the voiced stretches 0-4, 6-11 and 14-15. The
  // last frame lies at 3840 and its window of 512 ends at 4096, exactly the end of the samples, so
  // it is still a full window.
  const PitchTrack track = test::make_track({v, v, v, v, v, {}, v, v, v, v, v, v, {}, {}, v, v});

  auto spectrum = note_spectra(track, source, sync_core::cancel_token_new());
  ASSERT_TRUE(spectrum) << spectrum.error().display();
  const std::vector<float>& flux = spectrum->flux;
  ASSERT_EQ(flux.size(), 16u);
  // Frame 0 sees only the second half of its window: a new spectrum, and the next (full)
  // window is a change too. From frame 2 on the windows are identical.
  EXPECT_NEAR(flux[0], 1.0f, 1e-5f);
  EXPECT_GT(flux[1], 0.0f);
  for (std::size_t i : {2u, 3u, 4u, 7u, 8u, 9u, 10u, 11u, 15u}) EXPECT_EQ(flux[i], 0.0f) << i;
  // After an unvoiced frame the whole normalised spectrum is new again.
  for (std::size_t i : {6u, 14u}) EXPECT_NEAR(flux[i], 1.0f, 1e-5f) << i;
  // Unvoiced frames report 0 themselves; the jump appears on the first voiced frame after them.
  for (std::size_t i : {5u, 12u, 13u}) EXPECT_EQ(flux[i], 0.0f) << i;

  std::vector<bool> voiced;
  for (const PitchFrame& f : track.frames) voiced.push_back(f.pitch.has_value());
  EXPECT_EQ(spectrum->voiced, voiced);
  EXPECT_EQ(spectrum->source_frames, track.source_frames);
  EXPECT_EQ(spectrum->source_rate, 16000u);
  EXPECT_EQ(spectrum->analysis_rate, 16000u);
  EXPECT_EQ(spectrum->analysis_hop, 256u);
}

TEST(NoteSpectrumTest, SilenceAndUnvoicedFramesHaveNoOnset) {
  const std::optional<float> v = 200.0f;
  // Frame 0's window is [-256, 256): silent when the sound starts at sample 256, which a
  // window starting at the frame's position would have seen.
  std::vector<float> late = tone(8 * 256, 16000, 200.0);
  std::fill(late.begin(), late.begin() + 256, 0.0f);
  const PitchTrack voiced = test::make_track(Pitches(8, v));
  const std::vector<float> flux = flux_of(voiced, mono(late, 16000));
  EXPECT_EQ(flux[0], 0.0f);
  // Frame 1's window is [0, 512), whose second half has sound. After a silent frame there is
  // nothing to compare with, so the whole spectrum counts as new.
  EXPECT_NEAR(flux[1], 1.0f, 1e-5f);

  // The track claims voice but the PCM is all zeros. Normalising such a spectrum must not divide
  // by its zero sum; a NaN would fail the comparison.
  const std::vector<float> silent = flux_of(voiced, mono(std::vector<float>(2048, 0.0f), 16000));
  for (float f : silent) EXPECT_EQ(f, 0.0f);

  // The reverse case: there is a tone, but no frame is voiced, so voicing alone decides that the
  // flux stays 0.
  auto unvoiced = note_spectra(test::make_track(Pitches(8)), mono(tone(2048, 16000, 200.0), 16000),
                               sync_core::cancel_token_new());
  ASSERT_TRUE(unvoiced);
  EXPECT_EQ(unvoiced->flux, std::vector<float>(8, 0.0f));
  EXPECT_EQ(unvoiced->voiced, std::vector<bool>(8, false));
}

TEST(NoteSpectrumTest, WindowIsTheChannelMean) {
  // Two different channels against their mean as a mono source; interleaved and planar
  // storage read the same frames.
  constexpr std::size_t kFrames = 14112;  // 20 hops of 256 at 16 kHz, at 44.1 kHz
  const std::vector<float> left = tone(kFrames, 44100, 180.0);
  const std::vector<float> right = tone(kFrames, 44100, 300.0, 0.7);
  std::vector<float> mean(kFrames);
  pcm_core::AudioBuffer interleaved;
  interleaved.layout = pcm_core::ChannelLayout::stereo();
  interleaved.sample_rate = 44100;
  pcm_core::AudioBuffer planar = interleaved;
  planar.planar = true;
  planar.samples = left;
  planar.samples.insert(planar.samples.end(), right.begin(), right.end());
  for (std::size_t i = 0; i < kFrames; ++i) {
    mean[i] = (left[i] + right[i]) / 2.0f;
    interleaved.samples.push_back(left[i]);
    interleaved.samples.push_back(right[i]);
  }

  Pitches pitches(20, 180.0f);
  pitches[9] = std::nullopt;
  const PitchTrack track = test::make_track(pitches, 44100);
  // The flux call refuses a source whose length differs from the track's, so the fixture's
  // rounding has to land on this number: 5120 * 44100 / 16000 = 14112.
  ASSERT_EQ(track.source_frames, kFrames);
  const std::vector<float> expected = flux_of(track, mono(mean, 44100));
  EXPECT_EQ(flux_of(track, interleaved), expected);
  EXPECT_EQ(flux_of(track, planar), expected);
  // Guards the two equalities above, which would also hold if only the mean and the channels
  // happened to give the same flux as the left channel alone.
  EXPECT_NE(flux_of(track, mono(left, 44100)), expected);
}

TEST(NoteSpectrumTest, HighRatesTakeEveryDthFrame) {
  // At 96 kHz every second frame fills a window of 2048, exactly as the 48 kHz source
  // made of those frames does.
  constexpr std::size_t kHops = 12;
  std::vector<float> at96(kHops * 1536);
  for (std::size_t i = 0; i < at96.size(); ++i) {
    const double t = static_cast<double>(i) / 96000.0;
    // Both parts sweep upwards, the first from 150 Hz to about 304 Hz over the 0.192 seconds, so
    // neighbouring windows differ and the flux isn't trivially 0.
    at96[i] = static_cast<float>(0.3 * std::sin(test::kTwoPi * (150.0 + 400.0 * t) * t) +
                                 0.1 * std::sin(test::kTwoPi * 2300.0 * t * t));
  }
  std::vector<float> at48(at96.size() / 2);
  // Plain picking without a filter gives the same input because a hop is 1536 frames at 96 kHz and
  // 768 at 48 kHz: frame n starts at an even position and reads the very samples kept here.
  for (std::size_t i = 0; i < at48.size(); ++i) at48[i] = at96[2 * i];
  Pitches pitches(kHops, 150.0f);
  pitches[5] = std::nullopt;
  const std::vector<float> fast = flux_of(test::make_track(pitches, 96000), mono(at96, 96000));
  const std::vector<float> slow = flux_of(test::make_track(pitches, 48000), mono(at48, 48000));
  ASSERT_EQ(fast.size(), kHops);
  EXPECT_EQ(fast, slow);
  // Two vectors of zeros would also be equal, so one frame ahead of the gap must show a real
  // change.
  EXPECT_GT(fast[3], 0.0f);
}

TEST(NoteSpectrumTest, FluxOfASliceMatchesTheWholeTrackAfterAGap) {
  Pitches pitches(16, 220.0f);
  pitches[7] = std::nullopt;
  const PitchTrack track = test::make_track(pitches);
  std::vector<float> s = tone(16 * 256, 16000, 220.0);
  // A sawtooth gain from 0.2 to about 2.5 that restarts every 700 samples. As 700 is no multiple
  // of the hop, the jumps fall at different places in the windows and give the frames distinct
  // flux values.
  for (std::size_t i = 2000; i < s.size(); ++i) s[i] *= 0.2f + static_cast<float>(i % 700) / 300.0f;
  const pcm_core::AudioBuffer source = mono(s, 16000);
  const std::vector<float> whole = flux_of(track, source);
  // Frames 7 to 12, starting on the unvoiced one. A gap discards the previous spectrum, so nothing
  // before the slice matters. A slice starting at frame 9 would lack frame 8, with which the full
  // run compares it.
  auto slice = note_onset_flux(track, source, std::span(track.frames).subspan(7, 6),
                               sync_core::cancel_token_new());
  ASSERT_TRUE(slice);
  EXPECT_EQ(*slice, std::vector<float>(whole.begin() + 7, whole.begin() + 13));
}

}  // namespace
}  // namespace pitch_core::note_spectrum_test
