// Synthesis source preparation and epoch detection.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pitch-core/synthesis/synthesis_source.hpp"
#include "synthesis_fixtures.hpp"

namespace pitch_core::synthesis_source_test {
namespace {

constexpr std::uint32_t kRate = 48000;

std::shared_ptr<const pcm_core::AudioBuffer> share(pcm_core::AudioBuffer b) {
  return std::make_shared<const pcm_core::AudioBuffer>(std::move(b));
}
std::shared_ptr<const PitchContour> share(PitchContour c) {
  return std::make_shared<const PitchContour>(std::move(c));
}

SynthesisSource prepare(const pcm_core::AudioBuffer& pcm, const PitchContour& contour) {
  auto source = prepare_synthesis_source(share(pcm), share(contour), sync_core::CancelToken{});
  EXPECT_TRUE(source.has_value()) << source.error().display();
  return source ? std::move(*source) : SynthesisSource{};
}

void expect_period_spacing(const EpochRegion& region, std::uint64_t period) {
  ASSERT_GE(region.epochs.size(), 4u);
  EXPECT_EQ(region.first_epoch, region.epochs.front());
  EXPECT_EQ(region.last_epoch, region.epochs.back());
  std::uint64_t widest = 0;
  for (std::size_t i = 1; i < region.epochs.size(); ++i) {
    const std::uint64_t gap = region.epochs[i] - region.epochs[i - 1];
    EXPECT_NEAR(static_cast<double>(gap), static_cast<double>(period), 1.0) << "epoch " << i;
    widest = std::max(widest, gap);
  }
  EXPECT_EQ(region.max_spacing, widest);
}

TEST(EpochDetectionTest, PulseTrainEpochsFallEveryPeriod) {
  const std::uint64_t frames = kRate / 2;
  const auto pcm = test::mono_buffer(test::pulse_train(200.0, kRate, frames), kRate);
  const SynthesisSource source = prepare(pcm, test::constant_contour(frames, kRate, 200.0f));
  ASSERT_EQ(source.regions.size(), 1u);
  const EpochRegion& region = source.regions[0];
  expect_period_spacing(region, 240);
  EXPECT_EQ(region.run_start, 0u);
  EXPECT_EQ(region.run_end, frames);
  EXPECT_LT(region.first_epoch, 481u);  // tracking may restart once near the clamped start
  EXPECT_GT(region.last_epoch, frames - 2 * 240);
  // The epochs sit on the pulses (the tracking does not drift).
  for (std::uint64_t e : region.epochs) {
    const std::uint64_t phase = (e - region.first_epoch + 1) % 240;
    EXPECT_LE(phase, 2u) << e;
  }
  EXPECT_EQ(source.region_start, 0u);
  EXPECT_EQ(source.region_end, frames);
}

// A period with a fraction of a frame: the epochs stay on the same point of the waveform,
// where each whole-frame step adding its rounding slid them along the period (by 0.17 frames
// a period at 532.4 Hz and 44.1 kHz, a whole period a second). What remains is the bias of
// the fractional match, a few frames a second: the bound holds within every second of ten,
// so a slide that grows with the length shows.
TEST(EpochDetectionTest, EpochsOfAFractionalPeriodDoNotSlideAlongIt) {
  struct Case {
    double hz;
    std::uint32_t rate;
  };
  for (const Case c : {Case{532.4, 44100}, Case{532.4, 48000}, Case{196.3, 48000},
                       Case{441.7, 44100}}) {
    const std::uint64_t frames = 10ull * c.rate;
    const auto pcm = test::mono_buffer(test::pulse_train(c.hz, c.rate, frames, 12), c.rate);
    const SynthesisSource source =
        prepare(pcm, test::constant_contour(frames, c.rate, static_cast<float>(c.hz)));
    ASSERT_EQ(source.regions.size(), 1u) << c.hz;
    const double period = c.rate / c.hz;
    const std::vector<std::uint64_t>& epochs = source.regions[0].epochs;
    ASSERT_FALSE(epochs.empty());
    // Each epoch against the first epoch of its second: where it lies in its period against
    // where that one lies in its own.
    std::vector<double> worst(10, 0.0);
    std::uint64_t anchor = epochs.front();
    for (const std::uint64_t e : epochs) {
      const std::size_t second = std::min<std::size_t>(9, static_cast<std::size_t>(e / c.rate));
      if (e / c.rate > anchor / c.rate) anchor = e;
      const double cycles = static_cast<double>(e - anchor) / period;
      worst[second] = std::max(worst[second], std::abs(cycles - std::round(cycles)) * period);
    }
    for (std::size_t second = 0; second < worst.size(); ++second) {
      // Whole-frame chaining slid a whole period every second.
      EXPECT_LE(worst[second], 0.06 * period) << c.hz << " Hz at " << c.rate << ", second " << second;
    }
  }
}

TEST(EpochDetectionTest, RegionsFollowTheVoicedRunsAndTheirBreaks) {
  const std::uint64_t frames = kRate;  // 1 s
  std::vector<float> signal = test::pulse_train(200.0, kRate, frames);
  // Silence in [30000, 32000): tracking breaks there although the contour stays voiced.
  std::fill(signal.begin() + 30000, signal.begin() + 32000, 0.0f);
  const auto pcm = test::mono_buffer(signal, kRate);
  const auto contour = test::contour_from(frames, kRate, 240, [](std::uint64_t p) -> std::optional<float> {
    if (p >= 9600 && p < 12000) return std::nullopt;  // an unvoiced gap: two runs
    if (p >= 19200 && p < 20400) return 12000.0f;     // above 0.2 x rate: tracking pauses
    return 200.0f;
  });
  const SynthesisSource source = prepare(pcm, contour);
  ASSERT_EQ(source.regions.size(), 4u);
  const std::uint64_t runs[4][2] = {{0, 9600}, {12000, frames}, {12000, frames}, {12000, frames}};
  for (std::size_t i = 0; i < source.regions.size(); ++i) {
    const EpochRegion& r = source.regions[i];
    expect_period_spacing(r, 240);
    EXPECT_EQ(r.run_start, runs[i][0]) << i;
    EXPECT_EQ(r.run_end, runs[i][1]) << i;
    if (i > 0) { EXPECT_GT(r.first_epoch, source.regions[i - 1].last_epoch); }
  }
  EXPECT_LT(source.regions[1].last_epoch, 19200u + 240);
  EXPECT_GE(source.regions[2].first_epoch, 20400u);
  EXPECT_LT(source.regions[2].last_epoch, 30000u + 240);
  EXPECT_GE(source.regions[3].first_epoch, 32000u);
}

TEST(EpochDetectionTest, RunsWithoutRegions) {
  const std::uint64_t frames = 24000;
  const auto pcm = test::mono_buffer(test::pulse_train(200.0, kRate, frames), kRate);
  const struct {
    const char* name;
    PitchContour contour;
  } cases[] = {
      {"no voiced point", test::contour_from(frames, kRate, 240, [](std::uint64_t) {
         return std::optional<float>();
       })},
      {"one-frame run", *pitch_contour_from_points({{200.0f, 1000}, {std::nullopt, 1001}}, frames, kRate)},
      {"two periods", *pitch_contour_from_points({{200.0f, 1000}, {std::nullopt, 1480}}, frames, kRate)},
      {"empty contour", *pitch_contour_from_points({}, frames, kRate)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(prepare(pcm, c.contour).regions.empty()) << c.name;
  }
}

TEST(EpochDetectionTest, PreparedRangeSelectsOverlappingRunsWhole) {
  const std::uint64_t frames = kRate;
  const auto pcm = share(test::mono_buffer(test::pulse_train(200.0, kRate, frames), kRate));
  const auto contour = share(test::contour_from(frames, kRate, 240, [](std::uint64_t p) {
    return p >= 24000 && p < 26400 ? std::nullopt : std::optional<float>(200.0f);
  }));
  const sync_core::CancelToken token;
  // Only the second run overlaps [30000, 31000); it is tracked whole.
  const auto part = prepare_synthesis_source_range(pcm, contour, 30000, 31000, token);
  ASSERT_TRUE(part.has_value());
  ASSERT_EQ(part->regions.size(), 1u);
  EXPECT_EQ(part->regions[0].run_start, 26400u);
  EXPECT_LT(part->regions[0].first_epoch, 26400u + 481);
  EXPECT_EQ(part->region_start, 30000u);
  EXPECT_EQ(part->region_end, 31000u);
  // A start at or after the end prepares nothing, without error.
  const auto empty = prepare_synthesis_source_range(pcm, contour, 500, 500, token);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->regions.empty());
  // The end may be the frame count, not beyond.
  EXPECT_TRUE(prepare_synthesis_source_range(pcm, contour, 0, frames, token).has_value());
  const auto beyond = prepare_synthesis_source_range(pcm, contour, 0, frames + 1, token);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().display(),
            "invalid synthesis input: preparation region is outside the source");
}

TEST(EpochDetectionTest, StereoIsTrackedOnTheChannelMean) {
  const std::uint64_t frames = 12000;
  const std::vector<float> signal = test::pulse_train(160.0, kRate, frames);
  const auto contour = test::constant_contour(frames, kRate, 160.0f);
  const SynthesisSource mono = prepare(test::mono_buffer(signal, kRate), contour);
  ASSERT_EQ(mono.regions.size(), 1u);
  expect_period_spacing(mono.regions[0], 300);
  for (bool planar : {false, true}) {
    // Left carries the pulses twice as loud, right not at all: the mean is the mono signal.
    auto stereo = test::stereo_twin(signal, kRate, planar);
    for (std::size_t i = 0; i < frames; ++i) {
      stereo.samples[stereo.index(0, i)] = 2.0f * signal[i];
      stereo.samples[stereo.index(1, i)] = 0.0f;
    }
    EXPECT_EQ(prepare(stereo, contour).regions, mono.regions) << planar;
  }
}

TEST(EpochDetectionTest, MonoSampleAtAndTemplate) {
  const auto pcm = test::mono_buffer({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, kRate);
  const SynthesisPcmView view = synthesis_pcm_view(pcm);
  const SourceSpan run{2, 8};
  EXPECT_EQ(mono_sample_at(view, 5, 1, run), 6.0f);
  EXPECT_EQ(mono_sample_at(view, 5, -9, run), 2.0f);  // below 0 saturates, then clamps
  EXPECT_EQ(mono_sample_at(view, 5, 100, run), 7.0f);
  EXPECT_EQ(mono_sample_at(view, ~0ull, 1, run), 7.0f);
  std::array<std::int64_t, kEpochTemplatePoints> offsets{};
  for (std::size_t j = 0; j < offsets.size(); ++j) offsets[j] = static_cast<std::int64_t>(j % 3) - 1;
  const EpochTemplate t = epoch_template(view, 4, run, offsets);  // values 3, 4, 5 repeating
  double sum = 0.0;
  for (double v : t.values) sum += v;
  EXPECT_NEAR(sum, 0.0, 1e-12);
  // 3, 4, 5 repeated, then 3: the mean is 99 / 25.
  EXPECT_NEAR(t.values[0], 3.0 - 99.0 / 25.0, 1e-12);
  EXPECT_NEAR(t.energy, 16.96, 1e-9);
}

// Epoch detection matches many candidates at once; each must score exactly as its own
// template does: in place and clamped at the run's ends, mono and stereo, and refused where
// its level is out of reach of the reference's.
TEST(EpochDetectionTest, CandidateMatchesAreTheirTemplatesBitForBit) {
  constexpr std::size_t kFrames = 4000;
  std::vector<float> voice(kFrames);
  for (std::size_t n = 0; n < kFrames; ++n) {
    const double t = static_cast<double>(n);
    const double level = n < 2500 ? 1.0 : n < 3000 ? 0.05 : 4.0;  // a dip and a loud end
    // An offset, so that taking away the templates' means counts.
    voice[n] = static_cast<float>(2.5 + level * (std::sin(0.0522 * t) + 0.4 * std::sin(0.1566 * t + 0.3) +
                                                 0.1 * std::sin(1.37 * t)));
  }
  pcm_core::AudioBuffer stereo = test::stereo_twin(voice, kRate, false);
  for (std::size_t n = 0; n < kFrames; ++n) stereo.samples[2 * n + 1] = 0.3f * voice[(n * 7) % kFrames];
  const pcm_core::AudioBuffer mono = test::mono_buffer(voice, kRate);
  const SourceSpan run{100, 3900};
  const double period = 120.3;
  std::array<std::int64_t, kEpochTemplatePoints> offsets{};
  for (std::size_t j = 0; j < offsets.size(); ++j) {
    offsets[j] = static_cast<std::int64_t>(
        std::llround(period * (static_cast<double>(j) / 24.0 - 0.5) * 0.86));
  }
  // Near both ends of the run (clamped reads), in the middle, in the dip and the loud end;
  // 21 of them, so that the last group is not full.
  const std::vector<std::uint64_t> candidates = {100,  101,  130,  151,  600,  601,  602,
                                                 677,  1200, 1321, 1777, 2444, 2600, 2750,
                                                 2900, 3100, 3500, 3850, 3880, 3899, 3950};
  for (const pcm_core::AudioBuffer* pcm : std::array<const pcm_core::AudioBuffer*, 2>{&mono, &stereo}) {
    const SynthesisPcmView view = synthesis_pcm_view(*pcm);
    const EpochTemplate reference = epoch_template(view, 480, run, offsets);
    const double expected = 600.4;
    std::vector<EpochMatch> got(candidates.size());
    match_epoch_candidates(view, run, offsets, reference, expected, period, candidates, got);
    std::size_t refused = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const EpochTemplate t = epoch_template(view, candidates[i], run, offsets);
      const double ratio = t.energy / reference.energy;
      EpochMatch want;
      if (ratio >= 0.12 && ratio <= 8.0) {
        double dot = 0.0;
        for (std::size_t j = 0; j < kEpochTemplatePoints; ++j) dot += reference.values[j] * t.values[j];
        want.correlation = dot / std::sqrt(t.energy * reference.energy);
        want.score = want.correlation -
                     0.13 * std::abs(static_cast<double>(candidates[i]) - expected) / period;
      } else {
        ++refused;
      }
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].score), std::bit_cast<std::uint64_t>(want.score))
          << pcm->channel_count() << " channels, candidate " << candidates[i];
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].correlation),
                std::bit_cast<std::uint64_t>(want.correlation))
          << pcm->channel_count() << " channels, candidate " << candidates[i];
    }
    // The dip and the loud end are refused, the rest matched.
    EXPECT_GE(refused, 3u);
    EXPECT_LE(refused, candidates.size() - 10);
  }
}

TEST(SynthesisSourceTest, ChecksInOrder) {
  const std::uint64_t frames = 1000;
  const auto good = test::mono_buffer(std::vector<float>(frames, 0.0f), kRate);
  const auto contour = test::constant_contour(frames, kRate, 200.0f);
  auto nan_pcm = good;
  nan_pcm.samples[3] = std::nanf("");
  auto slow = good;
  slow.sample_rate = 7999;
  auto fast = good;
  fast.sample_rate = 192001;
  const auto cancelled = sync_core::cancel_token_new();
  sync_core::cancel(cancelled);
  const sync_core::CancelToken live;

  const struct {
    const char* name;
    pcm_core::AudioBuffer pcm;
    PitchContour contour;
    const sync_core::CancelToken& token;
    std::string text;
  } cases[] = {
      {"cancelled before anything", slow, contour, cancelled, "synthesis cancelled"},
      {"rate below 8000", slow, contour, live, "invalid synthesis input: sample rate must be 8000 to 192000 Hz"},
      {"rate above 192000", fast, contour, live, "invalid synthesis input: sample rate must be 8000 to 192000 Hz"},
      {"frames differ", good, test::constant_contour(frames + 1, kRate, 200.0f), live,
       "invalid synthesis input: pitch curve does not match the PCM time base"},
      {"rate differs", good, test::constant_contour(frames, 44100, 200.0f), live,
       "invalid synthesis input: pitch curve does not match the PCM time base"},
      {"nonfinite sample", nan_pcm, contour, live,
       std::string(pcm_core::PcmError{pcm_core::PcmErrorKind::NonFiniteSample}.display())},
  };
  for (const auto& c : cases) {
    const auto r = prepare_synthesis_source(share(c.pcm), share(c.contour), c.token);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().display(), c.text) << c.name;
  }
  auto edge = good;
  edge.sample_rate = 8000;
  EXPECT_TRUE(prepare_synthesis_source(share(edge), share(test::constant_contour(frames, 8000, 200.0f)), live));
}

TEST(SynthesisSourceTest, DetectionPollsTheToken) {
  const std::uint64_t frames = kRate;
  const auto pcm = share(test::mono_buffer(test::pulse_train(200.0, kRate, frames), kRate));
  const auto contour = share(test::constant_contour(frames, kRate, 200.0f));
  const auto token = sync_core::cancel_token_new();
  std::vector<EpochRegion> regions;
  sync_core::cancel(token);
  const auto r = detect_epochs({0, frames}, {0, frames}, synthesis_pcm_view(*pcm), kRate, *contour,
                               token, regions);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), SynthesisError::cancelled());
  EXPECT_TRUE(regions.empty());
}

}  // namespace
}  // namespace pitch_core::synthesis_source_test
