// A corrected voice keeps its spectral envelope.
//
// The envelope distance of a render to its input: the long-term spectra of both in third
// octaves from 100 Hz to 20 kHz, the output's band levels less the input's, less their mean
// (an overall level change is not the envelope), as an RMS over the bands. A correction
// moves harmonics along the envelope and should leave it where it was; what a method loses
// to grains that disagree by a fraction of a frame (high harmonics that average away), or
// to a low-pass it applies when raising the pitch, shows up in the top bands.
//
// A bright synthetic voice (every harmonic up to 0.45 of the rate at 1/k, vibrato, glides)
// at 44.1 and 48 kHz, corrected to its nearest semitones and moved 100 cents either way by
// both methods. Bounds: the distances the methods had before epochs were chained from exact
// positions (which then rounded them to whole frames, so neighbouring grains and spliced
// periods disagreed by up to half a frame), with a tenth of a dB to spare.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "band-spectrum/long_term_spectrum.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "pitch-core/synthesis/synthesis.hpp"
#include "synthesis_fixtures.hpp"

namespace pitch_core {
namespace resynthesis_envelope_test {

constexpr std::size_t kFftSize = 4096;

// Phrases of legato notes with 5.5 Hz vibrato of 40 cents and 60 ms glides; every harmonic
// below 0.45 of the rate at 1/k.
std::vector<float> bright_voice(std::uint32_t rate) {
  constexpr double kNotes[2][4] = {{220.0, 246.9, 261.6, 293.7}, {329.6, 293.7, 246.9, 196.0}};
  constexpr double kNoteSeconds = 0.7;
  constexpr double kGlideSeconds = 0.06;
  const auto note_frames = static_cast<std::size_t>(kNoteSeconds * rate);
  const std::size_t rest_frames = rate * 3 / 10;
  std::vector<float> samples(rest_frames);
  for (const auto& phrase : kNotes) {
    double phase = 0.0;
    const std::size_t frames = 4 * note_frames;
    for (std::size_t j = 0; j < frames; ++j) {
      const std::size_t n = j / note_frames;
      const double into = static_cast<double>(j % note_frames) / rate;
      double cents = 1200.0 * std::log2(phrase[n]);
      if (n + 1 < 4 && kNoteSeconds - into < kGlideSeconds) {
        const double x = 1.0 - (kNoteSeconds - into) / kGlideSeconds;
        cents += (1200.0 * std::log2(phrase[n + 1]) - cents) * 0.5 * (1.0 - std::cos(std::numbers::pi * x));
      }
      const double t = static_cast<double>(j) / rate;
      cents += 40.0 * std::sin(2.0 * std::numbers::pi * 5.5 * t);
      const double f0 = std::exp2(cents / 1200.0);
      phase += 2.0 * std::numbers::pi * f0 / rate;
      if (phase > 2.0 * std::numbers::pi) phase -= 2.0 * std::numbers::pi;
      const auto harmonics = static_cast<std::size_t>(0.45 * rate / f0);
      double sum = 0.0;
      for (std::size_t k = 1; k <= harmonics; ++k) sum += std::sin(static_cast<double>(k) * phase) / static_cast<double>(k);
      const double tail = static_cast<double>(frames - j) / rate;
      samples.push_back(static_cast<float>(0.2 * std::min({1.0, t / 0.04, tail / 0.06}) * sum));
    }
    samples.resize(samples.size() + rest_frames, 0.0f);
  }
  return samples;
}

// Every voiced point pulled onto its nearest semitone (A = 440 Hz), then moved by `cents`.
PitchContour corrected(const PitchContour& source, double cents) {
  PitchContour target = source;
  for (ContourPoint& p : target.points) {
    if (!p.pitch) continue;
    const double from_a = 1200.0 * std::log2(static_cast<double>(*p.pitch) / 440.0);
    p.pitch = static_cast<float>(440.0 * std::exp2((std::round(from_a / 100.0) * 100.0 + cents) / 1200.0));
  }
  return target;
}

// The RMS over third octaves from 100 Hz to 20 kHz of the output's band levels less the
// input's, less their mean.
double envelope_distance_db(const std::vector<float>& in, const std::vector<float>& out,
                            std::uint32_t rate) {
  const std::vector<double> a = band_spectrum::long_term_spectrum(in, kFftSize);
  const std::vector<double> b = band_spectrum::long_term_spectrum(out, kFftSize);
  const double bin_hz = static_cast<double>(rate) / static_cast<double>(kFftSize);
  std::vector<double> db;
  for (double lo = 100.0; lo * std::exp2(1.0 / 3.0) <= 20000.0 * 1.0001; lo *= std::exp2(1.0 / 3.0)) {
    const double hi = lo * std::exp2(1.0 / 3.0);
    double pa = 0.0;
    double pb = 0.0;
    for (std::size_t k = 1; k < a.size(); ++k) {
      const double f = static_cast<double>(k) * bin_hz;
      if (f < lo || f >= hi) continue;
      pa += a[k];
      pb += b[k];
    }
    if (pa > 0.0 && pb > 0.0) db.push_back(10.0 * std::log10(pb / pa));
  }
  double mean = 0.0;
  for (const double d : db) mean += d;
  mean /= static_cast<double>(db.size());
  double sum = 0.0;
  for (const double d : db) sum += (d - mean) * (d - mean);
  return std::sqrt(sum / static_cast<double>(db.size()));
}

struct Case {
  SynthesisMethodValue method;
  double cents;
  std::array<double, 2> bound_db;  // at 44.1 and 48 kHz
};

TEST(ResynthesisEnvelope, ACorrectionKeepsTheVoicesEnvelope) {
  // Before epochs were kept to a fraction of a frame the distances were 2.82 / 3.60 / 2.93
  // (natural) and 3.00 / 3.62 / 3.64 dB (classic) at 44.1 kHz, 2.52 / 2.73 / 2.82 and
  // 2.84 / 2.82 / 3.43 dB at 48 kHz; epochs rounded to whole frames raised every one by
  // 0.3 to 0.5 dB.
  const Case cases[] = {
      {SynthesisMethodValue::TdPsola, 0.0, {2.92, 2.62}},
      {SynthesisMethodValue::TdPsola, 100.0, {3.70, 2.83}},
      {SynthesisMethodValue::TdPsola, -100.0, {3.03, 2.92}},
      {SynthesisMethodValue::PeriodSplice, 0.0, {3.10, 2.94}},
      {SynthesisMethodValue::PeriodSplice, 100.0, {3.72, 2.92}},
      {SynthesisMethodValue::PeriodSplice, -100.0, {3.74, 3.53}},
  };
  for (const std::uint32_t rate : {44100u, 48000u}) {
    const pcm_core::AudioBuffer pcm = test::mono_buffer(bright_voice(rate), rate);
    const auto track = run_yin_detection(pcm, PitchDetectionSettings{}, {}, {});
    ASSERT_TRUE(track.has_value());
    const auto contour = pitch_contour_from_track(*track);
    ASSERT_TRUE(contour.has_value());
    for (const Case& c : cases) {
      const char* name = c.method == SynthesisMethodValue::TdPsola ? "natural" : "classic";
      const auto out = synthesize_from_pcm(
          c.method, {std::nullopt, pcm, *contour, corrected(*contour, c.cents), 0}, {});
      ASSERT_TRUE(out.has_value()) << out.error().display();
      ASSERT_GT(out->stats.synthesized, 4 * out->stats.unchanged);
      const double distance = envelope_distance_db(pcm.samples, out->pcm.samples, rate);
      std::printf("%u Hz, %s, %+.0f cents: envelope distance %.2f dB\n", rate, name, c.cents, distance);
      EXPECT_LE(distance, c.bound_db[rate == 44100u ? 0 : 1]) << rate << " Hz, " << name << ", " << c.cents << " cents";
    }
  }
}

}  // namespace resynthesis_envelope_test
}  // namespace pitch_core
