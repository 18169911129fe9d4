// A shifted voice keeps its level and gains no offset, from an octave down to an octave up
// (beyond the natural method's ratio range the pulses are limited, and both must hold
// there too).
//
// Level: the natural method's output RMS over the frames where the voice sings stays within
// 0.5 dB of the input's, both measured without their content below 20 Hz: an offset the
// method adds must not pass for level. The grains of a raised pitch overlap more and those
// of a lowered pitch less, and a grain is not the same in power as the source period it
// stands for: a sum that only normalises the window weight leaves the level to the shift.
//
// Offset: overlap-adding grains cut around the epochs reads the part of each period near
// its epoch more often than the rest once the pitch moves, and the mean of that part is not
// the period's. Each quarter second of a sung note must keep its mean 40 dB below its RMS,
// with both methods.
//
// Measured with the test's own filter and arithmetic over the voices' known voiced frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "band-spectrum/sub_audio.hpp"
#include "pitch-core/synthesis/synthesis.hpp"
#include "synthesis_fixtures.hpp"

namespace pitch_core {
namespace {

struct Voice {
  std::string name;
  std::uint32_t rate;
  sung_voice::SungVoice voice;
  // A single note on a closed vowel: its one low formant sits below the harmonics a raise
  // moves it to, so the level it can keep is looser (below).
  bool closed_single = false;
};

std::vector<Voice> voices() {
  std::vector<Voice> out;
  sung_voice::VoiceStyle phrase{.rate = 48000};
  out.push_back({"phrase at 48 kHz", 48000,
                 sung_voice::sing({{{196.0, 220.0, 246.9, 261.6}, 0.5, 0.2},
                                   {{293.7, 261.6, 220.0}, 0.45, 0.2}},
                                  phrase)});
  sung_voice::VoiceStyle low{.rate = 44100, .vibrato_cents = 25.0, .vowels = {sung_voice::Vowel::O}};
  out.push_back({"low single note at 44.1 kHz", 44100, sung_voice::sing({{{110.0}, 1.2, 0.2}}, low)});
  sung_voice::VoiceStyle high{.rate = 96000, .vowels = {sung_voice::Vowel::I}};
  out.push_back(
      {"high single note at 96 kHz", 96000, sung_voice::sing({{{392.0}, 1.0, 0.2}}, high), true});
  sung_voice::VoiceStyle closed{.rate = 48000, .vowels = {sung_voice::Vowel::U}};
  out.push_back({"single u at 48 kHz", 48000, sung_voice::sing({{{220.0}, 1.0, 0.2}}, closed), true});
  return out;
}

// The voiced runs of the voice's known pitch.
std::vector<band_spectrum::Span> voiced_runs(const sung_voice::SungVoice& voice) {
  std::vector<band_spectrum::Span> runs;
  for (std::size_t n = 0; n < voice.f0.size();) {
    if (!(voice.f0[n] > 0.0)) {
      ++n;
      continue;
    }
    const std::size_t first = n;
    while (n < voice.f0.size() && voice.f0[n] > 0.0) ++n;
    runs.push_back({first, n});
  }
  return runs;
}

// 10 log10 of output power over input power on the frames where the voice sings, both
// without their content below 20 Hz.
double voiced_level_db(const Voice& v, const std::vector<float>& out) {
  const std::vector<float> in = band_spectrum::without_sub_audio(v.voice.samples, v.rate);
  const std::vector<float> moved = band_spectrum::without_sub_audio(out, v.rate);
  double in_power = 0.0;
  double out_power = 0.0;
  for (std::size_t n = 0; n < v.voice.f0.size() && n < moved.size(); ++n) {
    if (!(v.voice.f0[n] > 0.0)) continue;
    in_power += static_cast<double>(in[n]) * in[n];
    out_power += static_cast<double>(moved[n]) * moved[n];
  }
  return 10.0 * std::log10(out_power / in_power);
}

constexpr double kShifts[] = {-1200, -900, -700, -400, -100, 100, 400, 700, 900, 1200};

void print_header(const char* what) {
  std::printf("%-28s", what);
  for (const double cents : kShifts) std::printf(" %+6.0f", cents);
  std::printf("\n");
}

TEST(NaturalLevel, TheVoiceKeepsItsLevelFromAnOctaveDownToAnOctaveUp) {
  print_header("natural, dB vs input");
  for (const Voice& v : voices()) {
    const pcm_core::AudioBuffer pcm = test::mono_buffer(v.voice.samples, v.rate);
    const PitchContour contour = test::voice_contour(v.voice, v.rate);
    std::vector<double> dbs;
    for (const double cents : kShifts) {
      const PitchContour target = test::shifted(contour, cents);
      const SynthesisRequest request{std::nullopt, pcm, contour, target, 0};
      const auto out = synthesize_from_pcm(SynthesisMethodValue::TdPsola, request, {});
      ASSERT_TRUE(out.has_value()) << out.error().display();
      ASSERT_GT(out->stats.synthesized, 4 * out->stats.unchanged) << v.name;
      dbs.push_back(voiced_level_db(v, out->pcm.samples));
    }
    std::printf("%-28s", v.name.c_str());
    for (const double db : dbs) std::printf(" %+6.2f", db);
    std::printf("\n");
    for (std::size_t i = 0; i < dbs.size(); ++i) {
      EXPECT_LE(std::abs(dbs[i]), v.closed_single ? 1.5 : 0.5)
          << v.name << " shifted " << kShifts[i] << " cents";
    }
  }
}

TEST(NaturalLevel, AShiftedVoiceGainsNoOffset) {
  for (const SynthesisMethodValue method :
       {SynthesisMethodValue::TdPsola, SynthesisMethodValue::PeriodSplice}) {
    const char* name = method == SynthesisMethodValue::TdPsola ? "natural" : "classic";
    std::printf("%s, worst offset, dB below RMS (input first)\n", name);
    print_header("");
    for (const Voice& v : voices()) {
      const pcm_core::AudioBuffer pcm = test::mono_buffer(v.voice.samples, v.rate);
      const PitchContour contour = test::voice_contour(v.voice, v.rate);
      const std::vector<band_spectrum::Span> runs = voiced_runs(v.voice);
      const std::size_t block = v.rate / 4;
      const double input = band_spectrum::worst_offset_db(v.voice.samples, runs, block);
      std::vector<double> dbs;
      for (const double cents : kShifts) {
        const PitchContour target = test::shifted(contour, cents);
        const SynthesisRequest request{std::nullopt, pcm, contour, target, 0};
        const auto out = synthesize_from_pcm(method, request, {});
        ASSERT_TRUE(out.has_value()) << out.error().display();
        dbs.push_back(band_spectrum::worst_offset_db(out->pcm.samples, runs, block));
      }
      std::printf("%-20s %+6.1f ", v.name.substr(0, 20).c_str(), input);
      for (const double db : dbs) std::printf(" %+6.1f", db);
      std::printf("\n");
      for (std::size_t i = 0; i < dbs.size(); ++i) {
        EXPECT_LE(dbs[i], -40.0) << name << ", " << v.name << " shifted " << kShifts[i] << " cents";
      }
    }
  }
}

}  // namespace
}  // namespace pitch_core
