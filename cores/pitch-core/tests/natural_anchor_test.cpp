// The natural method's sound does not depend on where a region's epochs were anchored.
//
// Epochs mark the same point of every period, but which point is an accident of where
// tracking started (and of content near the Nyquist frequency). Grains windowed around
// the anchor crossfade neighbouring grains across the glottal pulse when the anchor is
// far from it, and at a semitone's shift their middle harmonics cancel there: the band
// levels of a lowered note moved by several dB with the anchor alone. Here the same
// steady note is given epochs at four phases of its period, by hand, and lowered and
// raised a semitone; each band's level may differ between the anchors by at most 0.5 dB.
// Band levels are the test's own spectrum arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "band-spectrum/long_term_spectrum.hpp"
#include "pitch-core/synthesis/synthesis.hpp"
#include "pitch-core/synthesis/synthesis_source.hpp"
#include "synthesis_fixtures.hpp"

namespace pitch_core::natural_anchor_test {

struct Note {
  const char* name;
  sung_voice::Vowel vowel;
  double hz;
};

// The steady part of a 1.2 s note, away from its attack and release.
constexpr double kNoteSeconds = 1.2;
constexpr double kEdgeSeconds = 0.15;

// A source whose one region has an epoch every period from `anchor` frames past the
// steady part's start.
SynthesisSource anchored_source(const std::shared_ptr<const pcm_core::AudioBuffer>& pcm,
                                const std::shared_ptr<const PitchContour>& contour, double hz,
                                double anchor) {
  const double rate = pcm->sample_rate;
  const double period = rate / hz;
  const auto from = static_cast<std::uint64_t>(kEdgeSeconds * rate);
  const auto to = static_cast<std::uint64_t>((kNoteSeconds - kEdgeSeconds) * rate);
  EpochRegion region;
  for (double at = static_cast<double>(from) + anchor; at < static_cast<double>(to); at += period) {
    region.epochs.push_back(static_cast<std::uint64_t>(std::llround(at)));
  }
  region.first_epoch = region.epochs.front();
  region.last_epoch = region.epochs.back();
  region.run_start = 0;
  region.run_end = static_cast<std::uint64_t>(kNoteSeconds * rate);
  for (std::size_t k = 1; k < region.epochs.size(); ++k) {
    region.max_spacing = std::max(region.max_spacing, region.epochs[k] - region.epochs[k - 1]);
  }
  SynthesisSource source;
  source.pcm = pcm;
  source.contour = contour;
  source.regions.push_back(std::move(region));
  source.region_start = 0;
  source.region_end = pcm->samples.size();
  return source;
}

// 10 log10 of the power in [lo, hi) Hz of frames [first, last).
double band_db(const std::vector<float>& x, std::size_t first, std::size_t last, double rate,
               double lo, double hi) {
  const std::vector<float> part(x.begin() + static_cast<std::ptrdiff_t>(first),
                                x.begin() + static_cast<std::ptrdiff_t>(last));
  const std::vector<double> spectrum = band_spectrum::long_term_spectrum(part);
  const double bin_hz = rate / 4096.0;
  double power = 0.0;
  for (std::size_t k = 1; k < spectrum.size(); ++k) {
    const double f = static_cast<double>(k) * bin_hz;
    if (f >= lo && f < hi) power += spectrum[k];
  }
  return 10.0 * std::log10(power);
}

TEST(NaturalAnchor, BandLevelsOfAShiftedNoteDoNotDependOnWhereItsEpochsLie) {
  constexpr Note kNotes[] = {{"a at 220 Hz", sung_voice::Vowel::A, 220.0},
                             {"e at 247 Hz", sung_voice::Vowel::E, 246.9},
                             {"o at 165 Hz", sung_voice::Vowel::O, 164.8}};
  constexpr double kBands[][2] = {{1000, 2000}, {2000, 4000}};
  constexpr std::uint32_t kRate = 44100;
  for (const Note& note : kNotes) {
    sung_voice::VoiceStyle style{.rate = kRate, .vibrato_cents = 0.0, .vowels = {note.vowel}};
    const sung_voice::SungVoice voice = sung_voice::sing({{{note.hz}, kNoteSeconds, 0.1}}, style);
    const auto pcm = std::make_shared<const pcm_core::AudioBuffer>(test::mono_buffer(voice.samples, kRate));
    const auto contour = std::make_shared<const PitchContour>(test::voice_contour(voice, kRate));
    const double period = kRate / note.hz;
    const auto first = static_cast<std::size_t>(0.25 * kRate);
    const auto last = static_cast<std::size_t>((kNoteSeconds - 0.25) * kRate);
    for (const double cents : {-100.0, 100.0}) {
      const PitchContour target = test::shifted(*contour, cents);
      double lowest[2] = {1e300, 1e300};
      double highest[2] = {-1e300, -1e300};
      std::printf("%s, %+.0f cents, dB at 1-2 / 2-4 kHz by anchor phase:", note.name, cents);
      for (const double phase : {0.0, 0.25, 0.5, 0.75}) {
        const SynthesisSource source = anchored_source(pcm, contour, note.hz, phase * period);
        const auto out =
            synthesize_from_source(SynthesisMethodValue::TdPsola, source, target, std::nullopt, 0, {});
        ASSERT_TRUE(out.has_value()) << out.error().display();
        std::printf("  %.2f: %+.2f / %+.2f", phase,
                    band_db(out->pcm.samples, first, last, kRate, kBands[0][0], kBands[0][1]),
                    band_db(out->pcm.samples, first, last, kRate, kBands[1][0], kBands[1][1]));
        for (std::size_t b = 0; b < 2; ++b) {
          const double db = band_db(out->pcm.samples, first, last, kRate, kBands[b][0], kBands[b][1]);
          lowest[b] = std::min(lowest[b], db);
          highest[b] = std::max(highest[b], db);
        }
      }
      std::printf("\n");
      for (std::size_t b = 0; b < 2; ++b) {
        EXPECT_LE(highest[b] - lowest[b], 0.5)
            << note.name << " at " << cents << " cents, " << kBands[b][0] << "-" << kBands[b][1] << " Hz";
      }
    }
  }
}

}  // namespace pitch_core::natural_anchor_test
