/*
 * Checks the pitch track's error texts, detector names, detection settings, clock conversion and
 * track validation. The validation tests take a small valid track, change one thing and look at
 * whether it is refused and with which text. Geometry defects and frame defects have different
 * texts, so a test can tell at which stage a track was stopped. Frame positions depend on
 * pitch_source_position, whose rounding and overflow rules are tested first and then reappear in
 * the track cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "pitch-core/contour/pitch_track.hpp"
#include "pitch_fixtures.hpp"

namespace pitch_core::pitch_track_test {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Resample errors pass their own text through without a prefix, while most other kinds put one in
// front of the detail. debug_name() gives only the kind, so the three invalid-input entries share
// a name despite their different texts.
TEST(PitchAnalysisErrorTest, DisplaysExactTextsAndDebugNames) {
  const struct {
    PitchAnalysisError error;
    const char* text;
    const char* name;
  } cases[] = {
      {PitchAnalysisError::from_resample(resample_core::ResampleError::unsupported_sample_rate(0)),
       "unsupported sample rate: 0", "Resample"},
      {PitchAnalysisError::invalid_input(kInvalidSettingsReason),
       "invalid pitch analysis input: invalid pitch range, confidence or level threshold",
       "InvalidInput"},
      {PitchAnalysisError::invalid_input(kInvalidTrackGeometryReason),
       "invalid pitch analysis input: invalid pitch track geometry", "InvalidInput"},
      {PitchAnalysisError::invalid_input(kInvalidTrackFrameReason),
       "invalid pitch analysis input: invalid pitch frame, level or sample position",
       "InvalidInput"},
      {PitchAnalysisError::cancelled(), "pitch analysis cancelled", "Cancelled"},
      {PitchAnalysisError::model_unavailable("no runtime library"),
       "pitch model unavailable: no runtime library", "ModelUnavailable"},
      {PitchAnalysisError::model_identity(),
       "pitch model file has a different SHA-256 or length from SwiftF0 0.3.0", "ModelIdentity"},
      {PitchAnalysisError::inference("nonfinite or invalid confidence"),
       "pitch inference failed: nonfinite or invalid confidence", "Inference"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(c.error.debug_name(), c.name);
  }
}

// Both directions are checked, since a name written by one function must be readable by the other.
// Matching is exact: a different case is refused, and so is "swift-f0", although it is the
// beginning of a known name.
TEST(DetectorIdTest, NamesRoundTripAndUnknownNamesAreRefused) {
  EXPECT_EQ(detector_name(DetectorId::SwiftF0), "swift-f0-v030");
  EXPECT_EQ(detector_name(DetectorId::Yin), "yin");
  EXPECT_EQ(detector_from_name("swift-f0-v030"), DetectorId::SwiftF0);
  EXPECT_EQ(detector_from_name("yin"), DetectorId::Yin);
  EXPECT_EQ(detector_from_name("YIN"), std::nullopt);
  EXPECT_EQ(detector_from_name("swift-f0"), std::nullopt);
}

// The limits themselves are allowed: 16 to 8000 Hz, a confidence of 0 to 1 and a level of -140 to
// 0 dBFS. The pitch range must not be empty, so a minimum equal to the maximum fails. Failing
// values lie just outside a limit, to catch a limit that has been moved or rounded.
TEST(PitchDetectionSettingsTest, ValidationTable) {
  // Starts from the defaults and returns the changed copy, so a case differs from valid settings
  // only in the fields it names.
  const auto with = [](std::function<void(PitchDetectionSettings&)> change) {
    PitchDetectionSettings s;
    change(s);
    return s;
  };
  const struct {
    const char* label;
    PitchDetectionSettings settings;
    bool ok;
  } cases[] = {
      {"defaults", PitchDetectionSettings{}, true},
      {"widest range", with([](auto& s) { s.min_hz = 16; s.max_hz = 8000; }), true},
      {"threshold ends", with([](auto& s) { s.confidence_threshold = 0; s.min_level_dbfs = -140; }),
       true},
      {"upper ends", with([](auto& s) { s.confidence_threshold = 1; s.min_level_dbfs = 0; }), true},
      {"min equals max", with([](auto& s) { s.min_hz = 300; s.max_hz = 300; }), false},
      {"min above max", with([](auto& s) { s.min_hz = 400; s.max_hz = 300; }), false},
      {"min 15.99", with([](auto& s) { s.min_hz = 15.99f; }), false},
      {"max 8000.01", with([](auto& s) { s.max_hz = 8000.01f; }), false},
      {"level -140.01", with([](auto& s) { s.min_level_dbfs = -140.01f; }), false},
      {"level 0.01", with([](auto& s) { s.min_level_dbfs = 0.01f; }), false},
      {"level 0.5", with([](auto& s) { s.min_level_dbfs = 0.5f; }), false},
      {"confidence above 1", with([](auto& s) { s.confidence_threshold = 1.0001f; }), false},
      {"confidence negative", with([](auto& s) { s.confidence_threshold = -0.0001f; }), false},
      {"NaN min", with([](auto& s) { s.min_hz = kNan; }), false},
      {"NaN max", with([](auto& s) { s.max_hz = kNan; }), false},
      {"infinite max", with([](auto& s) { s.max_hz = kInf; }), false},
      {"NaN confidence", with([](auto& s) { s.confidence_threshold = kNan; }), false},
      {"NaN level", with([](auto& s) { s.min_level_dbfs = kNan; }), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto result = validate_pitch_detection_settings(c.settings);
    EXPECT_EQ(result.has_value(), c.ok);
    if (!result) {
      // One text serves for every refused setting; the caller learns that something is out of
      // range but not which field.
      EXPECT_EQ(result.error().display(),
                "invalid pitch analysis input: invalid pitch range, confidence or level "
                "threshold");
    }
  }
}

TEST(PitchSourcePositionTest, RoundsToNearestHalfUpAndRefusesZeroRateOrOverflow) {
  // 768 x 44100 / 16000 = 2116.8 rounds to 2117.
  EXPECT_EQ(pitch_source_position(768, 44100, 16000), 2117u);
  // An exact half rounds up: (1 x 1 + 1) / 2.
  EXPECT_EQ(pitch_source_position(1, 1, 2), 1u);
  // The two rates are treated differently when 0. As a source rate it simply multiplies to
  // position 0, while as an analysis rate it would be the divisor and gives no value.
  EXPECT_EQ(pitch_source_position(1, 0, 16000), 0u);
  EXPECT_EQ(pitch_source_position(256, 16000, 0), std::nullopt);
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(pitch_source_position(u64_max, 1, 1), u64_max);
  // Twice the maximum needs 65 bits. Wrapping would give 2^64 - 2, a plausible but wrong position,
  // so the function returns nothing instead.
  EXPECT_EQ(pitch_source_position(u64_max, 2, 1), std::nullopt);
}

constexpr const char* kGeometryText = "invalid pitch analysis input: invalid pitch track geometry";
constexpr const char* kFrameText =
    "invalid pitch analysis input: invalid pitch frame, level or sample position";

// The frames lie at 0, 256, 512 and 768 on the analysis clock and, after rounding, at 0, 706, 1411
// and 2117 at 44100 Hz. The source ends at 2822, from 1024 * 44100 / 16000 = 2822.4. Frame 2 is
// the unvoiced one.
PitchTrack four_frames_at_44100() {
  return test::make_track({200.0f, 200.0f, std::nullopt, 210.0f}, 44100);
}

// Frame checks divide by the analysis rate and need at least one frame, so the geometry has to be
// settled first. The planted bad level proves the order: if frames were examined earlier, the
// frame text would appear.
TEST(ValidatePitchTrackTest, GeometryIsCheckedBeforeAnyFrame) {
  const auto broken = [](std::function<void(PitchTrack&)> change) {
    PitchTrack t = four_frames_at_44100();
    t.frames[0].level_dbfs = kNan;  // would fail as a frame if frames were looked at
    change(t);
    return t;
  };
  const PitchTrack cases[] = {
      broken([](PitchTrack& t) { t.frames.clear(); }),
      broken([](PitchTrack& t) { t.analysis_hop = 0; }),
      broken([](PitchTrack& t) { t.source_frames = 0; }),
      broken([](PitchTrack& t) { t.analysis_rate = 0; }),  // would divide by zero
  };
  for (const PitchTrack& t : cases) {
    const auto result = validate_pitch_track(t);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), kGeometryText);
    // The validator and the defect finder must agree; one gives the text, the other the kind of
    // defect.
    EXPECT_EQ(find_pitch_track_defect(t), PitchTrackDefect::Geometry);
  }
}

// Positions must match the computed grid exactly and stay below source_frames. Both confidences
// must be within 0 to 1, the level finite, and a raw pitch, if present, finite and above 0. The
// voiced pitch isn't checked at all, so code that reads it can't rely on validation to have ruled
// out a negative value.
TEST(ValidatePitchTrackTest, FrameTable) {
  // The smallest positive float, used to show that tiny values aren't treated as 0.
  const float denorm = std::numeric_limits<float>::denorm_min();
  const struct {
    const char* label;
    std::function<void(PitchTrack&)> change;
    bool ok;
  } cases[] = {
      {"as built", [](PitchTrack&) {}, true},
      {"frame 3 at 2117", [](PitchTrack& t) { EXPECT_EQ(t.frames[3].source_position, 2117u); },
       true},
      {"frame 3 at 2118", [](PitchTrack& t) { t.frames[3].source_position = 2118; }, false},
      {"analysis position off by one", [](PitchTrack& t) { t.frames[2].analysis_position = 513; },
       false},
      {"last frame at source_frames",
       [](PitchTrack& t) { t.source_frames = t.frames.back().source_position; }, false},
      {"last frame one below source_frames",
       [](PitchTrack& t) { t.source_frames = t.frames.back().source_position + 1; }, true},
      {"confidence 1", [](PitchTrack& t) { t.frames[1].confidence = 1.0f; }, true},
      {"confidence just above 1",
       [](PitchTrack& t) { t.frames[1].confidence = std::nextafter(1.0f, 2.0f); }, false},
      {"confidence NaN", [](PitchTrack& t) { t.frames[1].confidence = kNan; }, false},
      {"confidence negative", [](PitchTrack& t) { t.frames[1].confidence = -0.1f; }, false},
      {"raw confidence just above 1",
       [](PitchTrack& t) { t.frames[1].raw_confidence = std::nextafter(1.0f, 2.0f); }, false},
      {"raw confidence NaN", [](PitchTrack& t) { t.frames[1].raw_confidence = kNan; }, false},
      {"raw pitch absent", [](PitchTrack& t) { t.frames[0].raw_pitch_hz.reset(); }, true},
      {"raw pitch 0", [](PitchTrack& t) { t.frames[0].raw_pitch_hz = 0.0; }, false},
      {"raw pitch -0", [](PitchTrack& t) { t.frames[0].raw_pitch_hz = -0.0; }, false},
      {"raw pitch -100", [](PitchTrack& t) { t.frames[0].raw_pitch_hz = -100.0; }, false},
      {"raw pitch -1e300", [](PitchTrack& t) { t.frames[0].raw_pitch_hz = -1e300; }, false},
      {"raw pitch infinite",
       [](PitchTrack& t) { t.frames[0].raw_pitch_hz = std::numeric_limits<double>::infinity(); },
       false},
      {"raw pitch NaN",
       [](PitchTrack& t) { t.frames[0].raw_pitch_hz = std::numeric_limits<double>::quiet_NaN(); },
       false},
      {"raw pitch smallest subnormal",
       [](PitchTrack& t) { t.frames[0].raw_pitch_hz = std::numeric_limits<double>::denorm_min(); },
       true},
      {"voiced pitch without raw pitch",
       [](PitchTrack& t) {
         // The fixture already leaves the raw pitch absent on this unvoiced frame; the reset
         // states the condition openly. The frame also keeps its confidence of 0, so neither value
         // has to agree with the voiced pitch.
         t.frames[2].raw_pitch_hz.reset();
         t.frames[2].pitch = 190.0f;
       },
       true},
      {"voiced pitch is not checked", [](PitchTrack& t) { t.frames[0].pitch = -5.0f; }, true},
      {"subnormal voiced pitch", [=](PitchTrack& t) { t.frames[0].pitch = denorm; }, true},
      {"level -500", [](PitchTrack& t) { t.frames[1].level_dbfs = -500.0f; }, true},
      {"level infinite", [](PitchTrack& t) { t.frames[1].level_dbfs = -kInf; }, false},
      {"level NaN", [](PitchTrack& t) { t.frames[1].level_dbfs = kNan; }, false},
      {"source rate 0 puts every frame at 0",
       [](PitchTrack& t) {
         t.source_rate = 0;
         // With a source rate of 0 the conversion gives 0 for any position, so the old positions
         // would no longer match. Passing also shows that frames may share a source position.
         for (PitchFrame& f : t.frames) f.source_position = 0;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PitchTrack t = four_frames_at_44100();
    // The change may hold an expectation of its own, as in the 2117 case, which checks the
    // fixture's rounding without altering the track.
    c.change(t);
    const auto result = validate_pitch_track(t);
    EXPECT_EQ(result.has_value(), c.ok);
    if (!result) {
      EXPECT_EQ(result.error().display(), kFrameText);
    }
  }
}

TEST(ValidatePitchTrackTest, SourcePositionBeyond64BitsFailsAsFrame) {
  // Hop and source rate at their 32-bit maximum with an analysis rate of 1: frame 1 still
  // fits, frame 2's source position needs 65 bits.
  constexpr std::uint32_t big = std::numeric_limits<std::uint32_t>::max();
  PitchTrack t;
  t.source_rate = big;
  t.analysis_rate = 1;
  t.analysis_hop = big;
  // The largest possible length, so the check against the end of the source can't be what rejects
  // a frame whose position fits.
  t.source_frames = std::numeric_limits<std::uint64_t>::max();
  for (std::uint64_t i = 0; i < 3; ++i) {
    PitchFrame f;
    // i is 64 bits wide, so the product is too. Frame 1 then has the source position (2^32 - 1)^2
    // = 2^64 - 2^33 + 1, which is just below source_frames.
    f.analysis_position = i * big;
    f.source_position = pitch_source_position(f.analysis_position, big, 1).value_or(0);
    t.frames.push_back(f);
  }
  // The loop also built frame 2, with 0 in place of its missing source position. Taking it off
  // leaves two frames that must pass, which also shows that the default values of the other fields
  // are valid.
  t.frames.pop_back();
  EXPECT_TRUE(validate_pitch_track(t));
  PitchFrame third;
  // The ull suffix widens the product; in 32 bits it would wrap. With the correct analysis
  // position, only the source position is left to fail.
  third.analysis_position = 2ull * big;
  t.frames.push_back(third);
  // The geometry is unchanged from the passing track, so the overflow has to be reported as a
  // frame defect.
  EXPECT_EQ(find_pitch_track_defect(t), PitchTrackDefect::Frame);
}

}  // namespace
}  // namespace pitch_core::pitch_track_test
