// A lead moved by either method keeps its level and gains no offset on a real voice: the
// demo take and the sung test voice, from an octave down to an octave up.
//
// - Offset: every quarter second where the take sings keeps its mean 40 dB below its RMS
//   (both Hann-weighted), an offset stepping with the notes being a thump on a woofer.
// - Level: the natural method's output RMS over the sung frames stays within 0.5 dB of the
//   input's, both measured without their content below 20 Hz, so an offset cannot pass
//   for level.
//
// Sung frames are the take's voiced contour points (the demo's analysis, the sung voice's
// known pitch: the test's input); the filter, means and powers are the test's own
// arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "band-spectrum/sub_audio.hpp"
#include "merrow-engine/api/demo_vocal.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch-core/synthesis/synthesis.hpp"
#include "sung-voice/sung_voice.hpp"

namespace merrow_engine {
namespace resynthesis_level_test {

struct LevelTake {
  std::string name;
  pcm_core::AudioBuffer pcm;
  pitch_core::PitchContour contour;
  std::vector<band_spectrum::Span> sung;  // voiced runs of the contour
};

// The voiced runs of a contour.
std::vector<band_spectrum::Span> voiced_runs(const pitch_core::PitchContour& contour) {
  std::vector<band_spectrum::Span> runs;
  const std::vector<pitch_core::ContourPoint>& p = contour.points;
  for (std::size_t i = 0; i < p.size();) {
    if (!p[i].pitch) {
      ++i;
      continue;
    }
    const std::size_t first = i;
    while (i < p.size() && p[i].pitch) ++i;
    const std::uint64_t end = i < p.size() ? p[i].source_position : contour.source_frames;
    runs.push_back({p[first].source_position, end});
  }
  return runs;
}

// The demo take with its analysed pitch.
std::optional<LevelTake> demo_take() {
  pcm_core::AudioBuffer pcm = demo_vocal_pcm();
  const auto track =
      pitch_core::run_yin_detection(pcm, pitch_core::PitchDetectionSettings{}, {}, {});
  if (!track) return std::nullopt;
  auto contour = pitch_core::pitch_contour_from_track(*track);
  if (!contour) return std::nullopt;
  auto runs = voiced_runs(*contour);
  return LevelTake{"demo take", std::move(pcm), std::move(*contour), std::move(runs)};
}

// Phrases of the sung test voice with their known pitch, a contour point every 240 frames.
std::optional<LevelTake> sung_take(std::uint32_t rate) {
  sung_voice::VoiceStyle style;
  style.rate = rate;
  style.vibrato_cents = 30.0;
  const sung_voice::SungVoice voice =
      sung_voice::sing({{{196.0, 220.0, 246.9, 261.6}, 0.6, 0.25},
                        {{293.7, 329.6, 293.7, 246.9}, 0.6, 0.25},
                        {{220.0, 185.0, 164.8, 196.0}, 0.6, 0.25}},
                       style);
  std::vector<pitch_core::ContourPoint> points;
  for (std::size_t n = 0; n < voice.f0.size(); n += 240) {
    std::optional<float> pitch;
    if (voice.f0[n] > 0.0) pitch = static_cast<float>(voice.f0[n]);
    points.push_back({pitch, n});
  }
  auto contour = pitch_core::pitch_contour_from_points(std::move(points), voice.f0.size(), rate);
  if (!contour) return std::nullopt;
  pcm_core::AudioBuffer pcm;
  pcm.samples = voice.samples;
  pcm.sample_rate = rate;
  auto runs = voiced_runs(*contour);
  return LevelTake{"sung voice", std::move(pcm), std::move(*contour), std::move(runs)};
}

// 10 log10 of output power over input power on the sung frames, both without their content
// below 20 Hz.
double sung_level_db(const LevelTake& take, const std::vector<float>& out) {
  const std::vector<float> a = band_spectrum::without_sub_audio(take.pcm.samples, take.pcm.sample_rate);
  const std::vector<float> b = band_spectrum::without_sub_audio(out, take.pcm.sample_rate);
  double pa = 0.0;
  double pb = 0.0;
  for (const band_spectrum::Span& s : take.sung) {
    for (std::size_t n = s.first; n < s.last && n < b.size(); ++n) {
      pa += static_cast<double>(a[n]) * a[n];
      pb += static_cast<double>(b[n]) * b[n];
    }
  }
  return 10.0 * std::log10(pb / pa);
}

pitch_core::PitchContour shifted(const pitch_core::PitchContour& source, double cents) {
  pitch_core::PitchContour target = source;
  for (pitch_core::ContourPoint& p : target.points) {
    if (p.pitch) p.pitch = static_cast<float>(*p.pitch * std::exp2(cents / 1200.0));
  }
  return target;
}

TEST(ResynthesisLevel, AMovedLeadKeepsItsLevelAndGainsNoOffset) {
  std::vector<LevelTake> takes;
  for (auto take : {demo_take(), sung_take(48000)}) {
    ASSERT_TRUE(take.has_value());
    takes.push_back(std::move(*take));
  }
  constexpr double kShifts[] = {-1200, -700, -400, -100, 100, 400, 700, 1200};
  std::printf("%-22s %6s", "", "input");
  for (const double c : kShifts) std::printf(" %+6.0f", c);
  std::printf("  (offset: dB below RMS; level: dB vs input)\n");
  for (const LevelTake& take : takes) {
    const std::size_t block = take.pcm.sample_rate / 4;
    const double input_offset = band_spectrum::worst_offset_db(take.pcm.samples, take.sung, block);
    for (const pitch_core::SynthesisMethodValue method :
         {pitch_core::SynthesisMethodValue::TdPsola,
          pitch_core::SynthesisMethodValue::PeriodSplice}) {
      const bool natural = method == pitch_core::SynthesisMethodValue::TdPsola;
      std::vector<double> offsets;
      std::vector<double> levels;
      for (const double cents : kShifts) {
        const pitch_core::PitchContour target = shifted(take.contour, cents);
        const pitch_core::SynthesisRequest request{std::nullopt, take.pcm, take.contour, target, 0};
        const auto out = pitch_core::synthesize_from_pcm(method, request, {});
        ASSERT_TRUE(out.has_value()) << out.error().display();
        offsets.push_back(band_spectrum::worst_offset_db(out->pcm.samples, take.sung, block));
        levels.push_back(sung_level_db(take, out->pcm.samples));
      }
      const std::string what = take.name + (natural ? ", natural" : ", classic");
      std::printf("%-22s %+6.1f", (what + " offset").c_str(), input_offset);
      for (const double db : offsets) std::printf(" %+6.1f", db);
      std::printf("\n%-22s %6s", (what + " level").c_str(), "");
      for (const double db : levels) std::printf(" %+6.2f", db);
      std::printf("\n");
      for (std::size_t i = 0; i < offsets.size(); ++i) {
        EXPECT_LE(offsets[i], -40.0) << what << " at " << kShifts[i] << " cents";
        // The classic method moves the formants with the pitch, and a real voice's level
        // with them.
        if (natural) {
          EXPECT_LE(std::abs(levels[i]), 0.5) << what << " at " << kShifts[i] << " cents";
        }
      }
    }
  }
}

}  // namespace resynthesis_level_test
}  // namespace merrow_engine
