/*
 * Checks the pitch recorded in f0 against values worked out by hand from note lengths and rates.
 * The first test calls sing_phrase() on a buffer too short for the phrase; the others let sing()
 * size the buffer. Vibrato is set to 0 cents where exact pitches are compared.
 */
#include "sung-voice/sung_voice.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sung_voice {
namespace {

TEST(SungVoiceTest, NotesOfTheirOwnLengthsAndNothingPastTheEnd) {
  // 0.25 s then 0.5 s at 8 kHz, no vibrato; the voice holds 0.6 s, so the second note is cut.
  VoiceStyle style;
  style.rate = 8000;
  style.vibrato_cents = 0.0;
  SungVoice voice{std::vector<float>(4800, 0.0f), std::vector<double>(4800, 0.0)};
  const SungPhrase phrase{{200.0, 300.0}, 0.0, 0.0, {0.25, 0.5}};
  // 2000 + 4000 samples, although only 4400 are left from 400 on: the return value counts the cut
  // part.
  EXPECT_EQ(sing_phrase(voice, 400, phrase, style, 0), 6000u);

  EXPECT_EQ(voice.f0[399], 0.0);
  EXPECT_NEAR(voice.f0[400 + 1000], 200.0, 1e-9);  // before the glide
  EXPECT_NEAR(voice.f0[400 + 2000 + 1000], 300.0, 1e-9);
  EXPECT_NEAR(voice.f0[400 + 2000], std::sqrt(200.0 * 300.0), 0.05);  // mid-glide
  EXPECT_TRUE(sounds_throughout(voice, 400, 4800));
  EXPECT_FALSE(sounds_throughout(voice, 399, 4800));
  EXPECT_FALSE(sounds_throughout(voice, 400, 4801));
  EXPECT_TRUE(sounds_throughout(voice, 4800, 4800));
}

TEST(SungVoiceTest, PhrasesFollowEachOtherWithTheirRests) {
  const SungVoice voice = sing({{{220.0}, 0.5, 0.25}, {{330.0, 440.0}, 0.25, 0.125}});
  ASSERT_EQ(voice.samples.size(), 22000u);  // 0.75 s and 0.625 s
  EXPECT_TRUE(sounds_throughout(voice, 0, 8000));
  EXPECT_EQ(voice.f0[8000], 0.0);
  EXPECT_EQ(voice.samples[11999], 0.0f);
  EXPECT_TRUE(sounds_throughout(voice, 12000, 20000));
  EXPECT_EQ(voice.f0[20000], 0.0);
}

TEST(SungVoiceTest, DriftWandersThePitchOnThePhraseClock) {
  VoiceStyle style;
  style.rate = 8000;
  style.vibrato_cents = 0.0;
  style.drift_cents = 12.0;
  style.drift_hz = 0.5;
  const SungVoice voice = sing({{{220.0}, 2.0, 0.0}}, style);
  struct Row {
    std::size_t at;
    double cents;
  };
  // One drift cycle lasts 2 s, so these samples, at 0.5, 1 and 1.5 s, are its crest, zero crossing
  // and trough.
  for (const Row row : {Row{4000, 12.0}, Row{8000, 0.0}, Row{12000, -12.0}}) {
    EXPECT_NEAR(1200.0 * std::log2(voice.f0[row.at] / 220.0), row.cents, 1e-6) << row.at;
  }
}

}  // namespace
}  // namespace sung_voice
