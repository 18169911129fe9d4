/*
 * Checks the steps around a pitch detector: preparing its 16 kHz mono input, turning each estimate
 * into a PitchFrame, and wrapping the frames in a PitchTrack with optional repair of isolated
 * errors. No detector runs here; estimates and confidences are passed in by hand. A source flows
 * through prepare_analysis_pcm, and the resulting AnalysisPcm feeds build_pitch_frame and
 * finish_pitch_track. Because that object may view the source's samples instead of owning them,
 * the tests keep the source in a named variable for as long as the PCM is used.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "analysis_fixtures.hpp"
#include "pitch-core/contour/analysis_preparation.hpp"

namespace pitch_core::analysis_preparation_test {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

std::string error_text(const std::expected<AnalysisPcm, PitchAnalysisError>& r) {
  return r ? std::string("ok") : r.error().display();
}

// ---- prepare_analysis_pcm ----------------------------------------------------------

TEST(PrepareAnalysisPcmTest, RefusesBadSourcesWithTheirTexts) {
  const std::string bad_pcm =
      "invalid pitch analysis input: expected finite mono or stereo PCM with complete frames";
  const std::string bad_rate =
      "invalid pitch analysis input: expected nonempty audio at 8000 to 192000 Hz";
  // 300 samples make 100 complete three-channel frames, so the channel count is the only thing
  // wrong with this source.
  pcm_core::AudioBuffer channels = test::mono(44100, std::vector<float>(300, 0.1f));
  channels.layout = pcm_core::ChannelLayout::channels(3);
  // A rate of 0 is reported as bad PCM, while nonzero rates outside 8000 to 192000 get the rate
  // text. Empty audio passes the PCM validation and is then refused with the rate text, which also
  // asks for nonempty audio.
  const struct {
    const char* label;
    pcm_core::AudioBuffer source;
    std::string text;
  } cases[] = {
      {"three channels", channels, bad_pcm},
      // Validation comes before the rate check.
      {"NaN sample at 7999 Hz", test::mono(7999, {0.1f, kNan}), bad_pcm},
      {"half a stereo frame", test::stereo(44100, {0.1f, 0.2f, 0.3f}), bad_pcm},
      {"no sample rate", test::mono(0, {0.1f}), bad_pcm},
      {"7999 Hz", test::mono(7999, std::vector<float>(100, 0.1f)), bad_rate},
      {"192001 Hz", test::mono(192001, std::vector<float>(100, 0.1f)), bad_rate},
      {"empty at 44100 Hz", test::mono(44100, {}), bad_rate},
      {"empty stereo", test::stereo(44100, {}), bad_rate},
      // 1 frame at 48 kHz converts to round(1/3) = 0 analysis samples.
      {"one frame at 48 kHz", test::mono(48000, {0.5f}),
       "invalid pitch analysis input: no finite analysis PCM after rate conversion"},
  };
  for (const auto& c : cases) {
    const auto r = prepare_analysis_pcm(c.source);
    ASSERT_FALSE(r.has_value()) << c.label;
    EXPECT_EQ(r.error().kind, PitchAnalysisErrorKind::InvalidInput) << c.label;
    EXPECT_EQ(r.error().display(), c.text) << c.label;
  }
}

TEST(PrepareAnalysisPcmTest, AcceptsTheEndsOfTheRateRange) {
  // Both sources last 10 ms, which is 160 samples at the analysis rate, so neither can fail for
  // converting to nothing.
  const auto low = test::mono(8000, std::vector<float>(80, 0.1f));
  const auto high = test::mono(192000, std::vector<float>(1920, 0.1f));
  EXPECT_EQ(error_text(prepare_analysis_pcm(low)), "ok");
  EXPECT_EQ(error_text(prepare_analysis_pcm(high)), "ok");
}

TEST(PrepareAnalysisPcmTest, MonoAt16kHzIsAnalysedInPlace) {
  const auto source = test::mono(16000, {0.25f});
  const auto pcm = prepare_analysis_pcm(source);
  ASSERT_TRUE(pcm.has_value());
  EXPECT_TRUE(pcm->borrowed());
  // Equal data pointers prove that no samples were copied. The source must therefore outlive this
  // object and its copies.
  EXPECT_EQ(pcm->samples().data(), source.samples.data());
  EXPECT_EQ(pcm->samples().size(), 1u);
  EXPECT_EQ(pcm->source_frames(), 1u);
  EXPECT_EQ(pcm->source_rate(), 16000u);
  EXPECT_EQ(pcm->analysis_rate(), 16000u);

  // A copy views the same source.
  const AnalysisPcm copy = *pcm;
  EXPECT_EQ(copy.samples().data(), source.samples.data());
}

TEST(PrepareAnalysisPcmTest, StereoAt44kIsMixedAndConverted) {
  std::vector<float> interleaved(2000);
  for (std::size_t i = 0; i < 1000; ++i) {
    interleaved[2 * i] = 0.5f;
    interleaved[2 * i + 1] = -0.25f;
  }
  const auto source = test::stereo(44100, interleaved);
  // Each frame mixes to (0.5 - 0.25) / 2 = 0.125. Sample 180 of 363 is checked because it lies far
  // from both ends, where rate conversion can disturb a constant signal.
  const auto pcm = prepare_analysis_pcm(source);
  ASSERT_TRUE(pcm.has_value());
  EXPECT_FALSE(pcm->borrowed());
  EXPECT_EQ(pcm->source_frames(), 1000u);
  EXPECT_EQ(pcm->source_rate(), 44100u);
  EXPECT_EQ(pcm->analysis_rate(), 16000u);
  EXPECT_EQ(pcm->samples().size(), 363u);  // round(1000 x 16000 / 44100)
  // The middle of a constant 0.125 mix stays at 0.125.
  EXPECT_NEAR(pcm->samples()[180], 0.125f, 1e-3f);

  // An owned copy owns its own samples.
  const AnalysisPcm copy = *pcm;
  EXPECT_NE(copy.samples().data(), pcm->samples().data());
  EXPECT_TRUE(std::equal(copy.samples().begin(), copy.samples().end(), pcm->samples().begin()));
}

TEST(PrepareAnalysisPcmTest, StereoAt16kHzIsMixedIntoACopy) {
  const auto source = test::stereo(16000, {1.0f, 0.0f, 0.25f, 0.75f, -0.5f, -0.25f});
  const auto pcm = prepare_analysis_pcm(source);
  ASSERT_TRUE(pcm.has_value());
  EXPECT_FALSE(pcm->borrowed());
  EXPECT_EQ(pcm->source_frames(), 3u);
  // Each value is the mean of a left and right pair, for example (-0.5 - 0.25) / 2 = -0.375. All
  // of them are exact in binary, so the comparison needs no tolerance. The rate already matches,
  // yet mixing alone forces an owned buffer.
  const std::vector<float> expected{0.5f, 0.5f, -0.375f};
  EXPECT_EQ(std::vector<float>(pcm->samples().begin(), pcm->samples().end()), expected);
}

// ---- build_pitch_frame -------------------------------------------------------------

PitchDetectionSettings open_settings() {
  PitchDetectionSettings s;
  s.min_hz = 50.0f;
  s.max_hz = 1000.0f;
  s.confidence_threshold = 0.5f;
  s.min_level_dbfs = -60.0f;
  return s;
}

TEST(BuildPitchFrameTest, LevelDividesBy512EvenWhereTheWindowIsCut) {
  const auto source = test::mono(16000, std::vector<float>(1024, 1.0f));
  const auto pcm = prepare_analysis_pcm(source);
  ASSERT_TRUE(pcm.has_value());
  const auto s = open_settings();
  const double cut = 20.0 * std::log10(std::sqrt(256.0 / 512.0));  // about -3.01 dB

  // Frame k sits at sample 256 x k and its level window reaches 256 samples to each side. Frame 0
  // therefore sees only [0, 256), and dividing by the full 512 gives half the power, while frame 1
  // sees [0, 512) and reaches exactly 0 dB.
  const auto first = build_pitch_frame(*pcm, 0, 200.0, 0.9f, s);
  const auto inner = build_pitch_frame(*pcm, 1, 200.0, 0.9f, s);
  // Frame 4 starts at the end: its level window is [768, 1024), its peak window is empty.
  const auto end = build_pitch_frame(*pcm, 4, 200.0, 0.9f, s);
  ASSERT_TRUE(first && inner && end);
  EXPECT_NEAR(first->level_dbfs, cut, 1e-5);
  EXPECT_EQ(inner->level_dbfs, 0.0f);
  EXPECT_NEAR(end->level_dbfs, cut, 1e-5);
  // With no samples in the peak window the frame counts as silent: its confidence drops to 0 and
  // it gets no pitch. The detector's own 0.9 survives in raw_confidence.
  EXPECT_EQ(end->confidence, 0.0f);
  EXPECT_FALSE(end->pitch.has_value());
  EXPECT_EQ(end->raw_confidence, 0.9f);
}

TEST(BuildPitchFrameTest, SilenceFloorsAtMinus140) {
  const auto source = test::mono(16000, std::vector<float>(600, 0.0f));
  const auto pcm = prepare_analysis_pcm(source);
  ASSERT_TRUE(pcm.has_value());
  const auto f = build_pitch_frame(*pcm, 1, std::nullopt, 0.0f, open_settings());
  ASSERT_TRUE(f.has_value());
  // The logarithm of zero power is minus infinity, so the level needs a finite floor.
  EXPECT_EQ(f->level_dbfs, -140.0f);
}

TEST(BuildPitchFrameTest, VoicingTable) {
  // Frame 1 of a steady 0.5 signal: peak 0.5, level about -6 dB.
  std::vector<float> loud(1024, 0.5f);
  std::vector<float> quiet(1024, 0.0009f);  // peak below 0.001: silent
  const auto loud_source = test::mono(16000, loud);
  const auto quiet_source = test::mono(16000, quiet);
  const auto loud_pcm = prepare_analysis_pcm(loud_source);
  const auto quiet_pcm = prepare_analysis_pcm(quiet_source);
  ASSERT_TRUE(loud_pcm && quiet_pcm);

  PitchDetectionSettings at100 = open_settings();
  at100.min_hz = 100.0f;
  PitchDetectionSettings strict_level = open_settings();
  // The steady 0.5 signal measures about -6.02 dB, just under this limit, so only the level rule
  // can make the frame unvoiced.
  strict_level.min_level_dbfs = -5.0f;

  // The lower pitch limit and the confidence threshold are inclusive. Failing a pitch, level or
  // threshold rule removes the pitch but leaves the confidence alone, whereas a silent frame also
  // has its confidence set to 0.
  const struct {
    const char* label;
    const AnalysisPcm* pcm;
    std::optional<double> estimate;
    float confidence;
    PitchDetectionSettings settings;
    bool voiced;
    float frame_confidence;
  } cases[] = {
      {"plain voiced", &*loud_pcm, 200.0, 0.9f, open_settings(), true, 0.9f},
      {"pitch at min_hz", &*loud_pcm, 100.0, 0.9f, at100, true, 0.9f},
      {"pitch below min_hz", &*loud_pcm, 99.99, 0.9f, at100, false, 0.9f},
      {"pitch above max_hz", &*loud_pcm, 1000.5, 0.9f, open_settings(), false, 0.9f},
      {"confidence at threshold", &*loud_pcm, 200.0, 0.5f, open_settings(), true, 0.5f},
      {"confidence below threshold", &*loud_pcm, 200.0, 0.49f, open_settings(), false, 0.49f},
      {"level below min level", &*loud_pcm, 200.0, 0.9f, strict_level, false, 0.9f},
      {"no estimate", &*loud_pcm, std::nullopt, 0.9f, open_settings(), false, 0.9f},
      {"silent frame", &*quiet_pcm, 200.0, 0.9f, open_settings(), false, 0.0f},
  };
  for (const auto& c : cases) {
    const auto f = build_pitch_frame(*c.pcm, 1, c.estimate, c.confidence, c.settings);
    ASSERT_TRUE(f.has_value()) << c.label;
    EXPECT_EQ(f->pitch.has_value(), c.voiced) << c.label;
    EXPECT_EQ(f->confidence, c.frame_confidence) << c.label;
    EXPECT_EQ(f->raw_confidence, c.confidence) << c.label;
    EXPECT_EQ(f->raw_pitch_hz, c.estimate) << c.label;  // kept even when unvoiced
    if (c.voiced) {
      EXPECT_EQ(*f->pitch, static_cast<float>(*c.estimate)) << c.label;
    }
  }
}

TEST(BuildPitchFrameTest, RefusesBadDetectorValues) {
  const auto source = test::mono(16000, std::vector<float>(512, 0.5f));
  const auto pcm = prepare_analysis_pcm(source);
  ASSERT_TRUE(pcm.has_value());
  const std::string bad_confidence = "pitch inference failed: nonfinite or invalid confidence";
  const std::string bad_pitch = "pitch inference failed: detector returned an invalid pitch";
  const double inf = std::numeric_limits<double>::infinity();
  // Confidence must lie in 0 to 1, and 1.0000001f is the next float above 1. NaN needs its own row
  // because ordinary range comparisons with it are false. A pitch must stay positive and finite
  // after narrowing to float: 2^-150 is half the smallest positive float and rounds to zero, while
  // 1e39 exceeds the largest, about 3.4e38.
  const struct {
    std::optional<double> estimate;
    float confidence;
    std::string text;
  } cases[] = {
      {200.0, -0.01f, bad_confidence},
      {200.0, 1.0000001f, bad_confidence},
      {200.0, kNan, bad_confidence},
      {0.0, 0.5f, bad_pitch},
      {-0.0, 0.5f, bad_pitch},
      {-100.0, 0.5f, bad_pitch},
      {0x1p-150, 0.5f, bad_pitch},  // would narrow to zero
      {inf, 0.5f, bad_pitch},
      {std::nan(""), 0.5f, bad_pitch},
      {1e39, 0.5f, bad_pitch},  // finite, but not as a 32-bit float
  };
  for (const auto& c : cases) {
    const auto f = build_pitch_frame(*pcm, 0, c.estimate, c.confidence, open_settings());
    ASSERT_FALSE(f.has_value()) << c.text;
    EXPECT_EQ(f.error().kind, PitchAnalysisErrorKind::Inference);
    EXPECT_EQ(f.error().display(), c.text);
  }
  // The smallest estimate above 2^-150 is a valid (if unvoiced) estimate.
  const auto tiny = build_pitch_frame(*pcm, 0, 1e-45, 1.0f, open_settings());
  ASSERT_TRUE(tiny.has_value());
  EXPECT_FALSE(tiny->pitch.has_value());
}

TEST(BuildPitchFrameTest, PlacesFramesOnTheSourceClock) {
  const auto source = test::mono(44100, std::vector<float>(4410, 0.1f));
  const auto pcm = prepare_analysis_pcm(source);
  ASSERT_TRUE(pcm.has_value());
  const auto f = build_pitch_frame(*pcm, 3, std::nullopt, 0.0f, open_settings());
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->analysis_position, 768u);
  // The position is rounded to the nearest source frame: 768 x 44100 = 33,868,800, which is 2116.8
  // frames. The dividend above already includes half the divisor, 8000, so dropping its fraction
  // gives 2117.
  EXPECT_EQ(f->source_position, 2117u);  // 33,876,800 / 16000 = 2117.3

  // Positions beyond 64 bits are refused, not wrapped.
  const std::string overflow = "invalid pitch analysis input: source timestamp overflow";
  // The two values overflow at different steps. 2^56 x 256 is 2^64, so the analysis position
  // itself does not fit. 2^55 x 256 is 2^63, which fits, but scaling it by 44100 / 16000 does not.
  for (const std::uint64_t k : {std::uint64_t{1} << 55, std::uint64_t{1} << 56}) {
    const auto far = build_pitch_frame(*pcm, k, std::nullopt, 0.0f, open_settings());
    ASSERT_FALSE(far.has_value());
    EXPECT_EQ(far.error().display(), overflow);
  }
}

// ---- isolated-error repair and finish_pitch_track ------------------------------------

std::vector<PitchFrame> frames_of(const std::vector<std::optional<float>>& pitches,
                                  float confidence = 0.9f) {
  std::vector<PitchFrame> frames(pitches.size());
  for (std::size_t i = 0; i < pitches.size(); ++i) {
    frames[i].analysis_position = i * 256;
    frames[i].source_position = i * 256;
    frames[i].raw_pitch_hz = pitches[i] ? std::optional<double>(*pitches[i]) : std::nullopt;
    frames[i].raw_confidence = confidence;
    frames[i].confidence = confidence;
    frames[i].pitch = pitches[i];
    frames[i].level_dbfs = -20.0f;
  }
  return frames;
}

std::vector<std::optional<float>> pitches_of(const std::vector<PitchFrame>& frames) {
  std::vector<std::optional<float>> out;
  for (const PitchFrame& f : frames) out.push_back(f.pitch);
  return out;
}

TEST(RepairIsolatedPitchErrorsTest, RepairTable) {
  using P = std::vector<std::optional<float>>;
  const std::optional<float> none;
  PitchDetectionSettings narrow = open_settings();
  narrow.min_hz = 250.0f;
  // Octave jumps are corrected even at confidence 0.9. Other outliers must be both far off and
  // uncertain: 260 against 200 Hz is about 454 cents and is replaced at 0.5 but kept at 0.78,
  // while 210 Hz is only about 84 cents off and stays. A correction that would fall below min_hz
  // is not made. In the last row frame 2 sees its old neighbours at 400 and becomes 400; reading
  // the already repaired frame 1 would have left it at 200.
  const struct {
    const char* label;
    P pitches;
    float middle_confidence;
    PitchDetectionSettings settings;
    P expected;
  } cases[] = {
      {"octave up", {200, 400, 200}, 0.9f, open_settings(), {200, 200, 200}},
      {"octave down", {400, 200, 400}, 0.9f, open_settings(), {400, 400, 400}},
      {"two octaves up", {200, 800, 200}, 0.9f, open_settings(), {200, 200, 200}},
      {"wild frame, low confidence", {200, 260, 200}, 0.5f, open_settings(), {200, 200, 200}},
      {"wild frame, confidence 0.78", {200, 260, 200}, 0.78f, open_settings(), {200, 260, 200}},
      // 200 and 220 Hz are about 165 cents apart: the middle frame is protected.
      {"neighbours disagree", {200, 400, 220}, 0.5f, open_settings(), {200, 400, 220}},
      {"unvoiced neighbour", {200, 400, none}, 0.5f, open_settings(), {200, 400, none}},
      {"unvoiced middle stays unvoiced", {200, none, 200}, 0.5f, open_settings(),
       {200, none, 200}},
      {"correction below min_hz", {200, 400, 200}, 0.9f, narrow, {200, 400, 200}},
      {"small deviation kept", {200, 210, 200}, 0.5f, open_settings(), {200, 210, 200}},
      // Each visit reads the pitches from before the repair.
      {"visits read the old pitches", {200, 400, 200, 400, 200}, 0.9f, open_settings(),
       {200, 200, 400, 200, 200}},
  };
  for (const auto& c : cases) {
    auto frames = frames_of(c.pitches);
    // Only frame 1 gets the row's confidence; the others keep 0.9 from frames_of.
    frames[1].confidence = c.middle_confidence;
    const auto before = frames;
    repair_isolated_pitch_errors(frames, c.settings);
    EXPECT_EQ(pitches_of(frames), c.expected) << c.label;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      PitchFrame other = frames[i];
      // Putting the old pitch back lets one equality check cover the remaining fields, including
      // the raw estimate.
      other.pitch = before[i].pitch;
      EXPECT_EQ(other, before[i]) << c.label << ": only `pitch` may change";
    }
  }
}

TEST(RepairIsolatedPitchErrorsTest, WildFrameTakesTheNeighboursGeometricMean) {
  auto frames = frames_of({200, 260, 210});
  frames[1].confidence = 0.5f;
  repair_isolated_pitch_errors(frames, open_settings());
  ASSERT_TRUE(frames[1].pitch.has_value());
  // The geometric mean is about 204.94 Hz and the arithmetic mean 205, so the tolerance of 0.001
  // is tight enough to tell them apart.
  EXPECT_NEAR(*frames[1].pitch, std::sqrt(200.0 * 210.0), 1e-3);
}

TEST(FinishPitchTrackTest, WrapsFramesAndRepairsOnlyWhenAsked) {
  // The buffer holds 88200 interleaved values but 44100 frames, and the track must report the
  // frame count at the source rate.
  const auto source = test::stereo(44100, std::vector<float>(2 * 44100, 0.1f));
  const auto pcm = prepare_analysis_pcm(source);
  ASSERT_TRUE(pcm.has_value());

  PitchDetectionSettings repair = open_settings();
  PitchDetectionSettings keep = open_settings();
  keep.repair_isolated_errors = false;

  const PitchTrack repaired =
      finish_pitch_track(*pcm, DetectorId::SwiftF0, frames_of({200, 400, 200}), repair);
  EXPECT_EQ(repaired.detector, DetectorId::SwiftF0);
  EXPECT_EQ(repaired.source_rate, 44100u);
  EXPECT_EQ(repaired.analysis_rate, 16000u);
  EXPECT_EQ(repaired.source_frames, 44100u);
  EXPECT_EQ(repaired.analysis_hop, 256u);
  EXPECT_EQ(pitches_of(repaired.frames), (std::vector<std::optional<float>>{200, 200, 200}));

  const PitchTrack kept = finish_pitch_track(*pcm, DetectorId::Yin, frames_of({200, 400, 200}), keep);
  EXPECT_EQ(pitches_of(kept.frames), (std::vector<std::optional<float>>{200, 400, 200}));

  // With two frames there is no middle one to judge, so the octave jump stays even though repair
  // is on.
  const PitchTrack short_track =
      finish_pitch_track(*pcm, DetectorId::Yin, frames_of({200, 400}), repair);
  EXPECT_EQ(pitches_of(short_track.frames), (std::vector<std::optional<float>>{200, 400}));
}

}  // namespace
}  // namespace pitch_core::analysis_preparation_test
