// End to end: a sung recording goes through analysis preparation, YIN and note
// segmentation, and its notes come back where they were sung.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "pitch-core/contour/cents.hpp"
#include "pitch-core/notes/note_segmentation.hpp"
#include "pitch-core/notes/note_spectrum.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "sung-voice/sung_voice.hpp"

namespace pitch_core::note_segmentation_e2e_test {
namespace {

constexpr std::uint32_t kRate = 44100;
constexpr double kFrameSamples = 44100.0 * 256.0 / 16000.0;  // one analysis frame

struct SungNote {
  double start = 0.0;  // source frames
  double end = 0.0;
  double hz = 0.0;
};

// Eight notes at distinct pitches in three legato phrases: the notes of a phrase are
// joined by glides (the note change lies at the glide's middle), the phrases are parted
// by rests.
std::vector<sung_voice::SungPhrase> phrases() {
  return {
      {{196.0, 246.94, 293.66}, 0.4, 0.2},
      {{349.23, 261.63}, 0.4, 0.2},
      {{329.63, 440.0, 392.0}, 0.4, 0.2},
  };
}

std::vector<SungNote> truth(const std::vector<sung_voice::SungPhrase>& ps) {
  std::vector<SungNote> notes;
  double at = 0.0;
  for (const sung_voice::SungPhrase& p : ps) {
    const double note_len = std::round(p.note_s * kRate);
    for (std::size_t i = 0; i < p.notes_hz.size(); ++i) {
      const double start = at + note_len * static_cast<double>(i);
      notes.push_back({start, start + note_len, p.notes_hz[i]});
    }
    at += note_len * static_cast<double>(p.notes_hz.size()) + std::round(p.rest_s * kRate);
  }
  return notes;
}

TEST(NoteSegmentationEndToEndTest, EightSungNotesComeBackWithTheirBoundaries) {
  sung_voice::VoiceStyle style;
  style.rate = kRate;
  style.vibrato_cents = 30.0;
  style.glide_s = 0.06;
  const std::vector<sung_voice::SungPhrase> ps = phrases();
  const sung_voice::SungVoice voice = sung_voice::sing(ps, style);
  const std::vector<SungNote> expected = truth(ps);
  ASSERT_EQ(expected.size(), 8u);

  pcm_core::AudioBuffer source;
  source.layout = pcm_core::ChannelLayout::mono();
  source.sample_rate = kRate;
  source.samples = voice.samples;

  const auto cancel = sync_core::cancel_token_new();
  auto track = run_yin_detection(source, PitchDetectionSettings{}, cancel, {});
  ASSERT_TRUE(track) << track.error().display();

  const NoteSegmentationSettings settings{3, 75.0f, 7.0f};  // the application's
  auto seq = segment_notes_from_pcm(*track, source, std::nullopt, settings, cancel);
  ASSERT_TRUE(seq) << seq.error().display();
  ASSERT_EQ(seq->notes.size(), 8u);
  EXPECT_EQ(seq->next_id, 9u);
  EXPECT_TRUE(validate_note_sequence(*seq));

  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(testing::Message() << "note " << i + 1);
    const Note& n = seq->notes[i];
    EXPECT_NEAR(static_cast<double>(n.range.start), expected[i].start, 2.0 * kFrameSamples);
    EXPECT_NEAR(static_cast<double>(n.range.end), expected[i].end, 2.0 * kFrameSamples);
    EXPECT_LT(std::fabs(cents_between(n.center, expected[i].hz)), 20.0);
  }

  // A cached note spectrum gives the same notes as the onsets taken from the PCM.
  auto spectrum = note_spectra(*track, source, cancel);
  ASSERT_TRUE(spectrum) << spectrum.error().display();
  auto cached = segment_notes(*track, &*spectrum, std::nullopt, settings, cancel);
  ASSERT_TRUE(cached) << cached.error().display();
  EXPECT_EQ(*cached, *seq);
}

}  // namespace
}  // namespace pitch_core::note_segmentation_e2e_test
