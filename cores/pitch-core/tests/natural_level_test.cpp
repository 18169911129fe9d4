// The natural method keeps the voice's level at every shift: the output's RMS over the
// frames where the voice sings stays within 0.5 dB of the input's, from an octave down to an
// octave up (beyond the method's ratio range the pulses are limited, and the level must
// hold there too). The grains of a raised pitch overlap more and those of a lowered pitch
// less, and a grain is not the same in power as the source period it stands for: a sum
// that only normalises the window weight leaves the level to the shift. Measured with the
// test's own arithmetic over the voices' known voiced frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pitch-core/synthesis/synthesis.hpp"
#include "synthesis_fixtures.hpp"

namespace pitch_core {
namespace {

struct Voice {
  std::string name;
  std::uint32_t rate;
  sung_voice::SungVoice voice;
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
  out.push_back({"high single note at 96 kHz", 96000, sung_voice::sing({{{392.0}, 1.0, 0.2}}, high)});
  return out;
}

// 10 log10 of output power over input power on the frames where the voice sings.
double voiced_level_db(const sung_voice::SungVoice& voice, const std::vector<float>& out) {
  double in_power = 0.0;
  double out_power = 0.0;
  for (std::size_t n = 0; n < voice.f0.size() && n < out.size(); ++n) {
    if (!(voice.f0[n] > 0.0)) continue;
    in_power += static_cast<double>(voice.samples[n]) * voice.samples[n];
    out_power += static_cast<double>(out[n]) * out[n];
  }
  return 10.0 * std::log10(out_power / in_power);
}

TEST(NaturalLevel, TheVoiceKeepsItsLevelFromAnOctaveDownToAnOctaveUp) {
  constexpr double kShifts[] = {-1200, -900, -700, -400, -100, 100, 400, 700, 900, 1200};
  std::printf("%-28s", "natural, dB vs input");
  for (const double cents : kShifts) std::printf(" %+6.0f", cents);
  std::printf("\n");
  for (const Voice& v : voices()) {
    const pcm_core::AudioBuffer pcm = test::mono_buffer(v.voice.samples, v.rate);
    const PitchContour contour = test::voice_contour(v.voice, v.rate);
    std::printf("%-28s", v.name.c_str());
    for (const double cents : kShifts) {
      const PitchContour target = test::shifted(contour, cents);
      const SynthesisRequest request{std::nullopt, pcm, contour, target, 0};
      const auto out = synthesize_from_pcm(SynthesisMethodValue::TdPsola, request, {});
      ASSERT_TRUE(out.has_value()) << out.error().display();
      ASSERT_GT(out->stats.synthesized, 4 * out->stats.unchanged) << v.name;
      const double db = voiced_level_db(v.voice, out->pcm.samples);
      std::printf(" %+6.2f", db);
      EXPECT_LE(std::abs(db), 0.5) << v.name << " shifted " << cents << " cents";
    }
    std::printf("\n");
  }
}

}  // namespace
}  // namespace pitch_core
