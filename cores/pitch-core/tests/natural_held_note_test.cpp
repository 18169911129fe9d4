// A held note keeps its level through a shift, moment by moment.
//
// Overlap-added grains that disagree in phase cancel, and on a held note with vibrato the
// stretches where they do are fixed points of the input: the output's level then falls by
// several dB for a fifth of a second while its pitch stays right, which a level measured
// over the whole note averages away. Here the output's 50 ms RMS must follow the input's
// within 1 dB over the held part of every note, at every shift from an octave down to an
// octave up, on the contour the detector gives (what the engine renders with).
//
// Epoch tracking can slide along the period for a while (a template followed from period to
// period drifts as the vibrato moves the harmonics through the formants) and come back: the
// second test gives a held note epochs that drift half a period away over its middle and
// return, and the level must follow there too.
//
// Measured with the test's own meter: RMS over 50 ms windows at a 10 ms hop.
#include <gtest/gtest.h>

#include <memory>
#include <numbers>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "band-spectrum/sub_audio.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "pitch-core/synthesis/synthesis.hpp"
#include "pitch-core/synthesis/synthesis_source.hpp"
#include "synthesis_fixtures.hpp"

namespace pitch_core {
namespace {

struct HeldNote {
  std::string name;
  std::uint32_t rate;
  sung_voice::SungVoice voice;
};

std::vector<HeldNote> held_notes() {
  std::vector<HeldNote> out;
  // C5 +30 cents on "a", 1.5 s, with the generator's vibrato.
  const double c5 = 523.2511306 * std::exp2(30.0 / 1200.0);
  for (const std::uint32_t rate : {44100u, 48000u}) {
    sung_voice::VoiceStyle a{.rate = rate, .vowels = {sung_voice::Vowel::A}};
    out.push_back({"C5+30c a at " + std::to_string(rate), rate, sung_voice::sing({{{c5}, 1.5, 0.2}}, a)});
    // Without vibrato the period's fraction of a frame stays the same over the whole note:
    // epochs chained at whole frames slid along the period by it and the level fell by up
    // to 3 dB twice a second from +5 to +8 semitones.
    a.vibrato_cents = 0.0;
    out.push_back({"C5+30c a steady " + std::to_string(rate), rate, sung_voice::sing({{{c5}, 1.5, 0.2}}, a)});
  }
  sung_voice::VoiceStyle low{.rate = 48000, .vibrato_cents = 25.0, .vowels = {sung_voice::Vowel::O}};
  out.push_back({"G3 o at 48000", 48000, sung_voice::sing({{{196.0}, 1.5, 0.2}}, low)});
  sung_voice::VoiceStyle wide{.rate = 96000, .vibrato_hz = 5.0, .vibrato_cents = 100.0,
                              .vowels = {sung_voice::Vowel::E}};
  out.push_back({"A4 e wide vibrato 96k", 96000, sung_voice::sing({{{440.0}, 1.5, 0.2}}, wide)});
  return out;
}

// The 50 ms level at each 10 ms step of [first, last), by the sound checks' own meter.
std::vector<double> meter_db(const std::vector<float>& x, std::size_t first, std::size_t last,
                             std::uint32_t rate) {
  return band_spectrum::short_term_level_db(x, first, last, rate);
}

// The held part of the note: its sung frames without the first and last 0.2 s (attack,
// release, the vibrato's onset).
std::pair<std::size_t, std::size_t> held_span(const HeldNote& note) {
  std::size_t first = 0;
  while (first < note.voice.f0.size() && !(note.voice.f0[first] > 0.0)) ++first;
  std::size_t last = first;
  while (last < note.voice.f0.size() && note.voice.f0[last] > 0.0) ++last;
  const std::size_t edge = note.rate / 5;
  return {first + edge, last - edge};
}

// The largest difference of the output's meter from the input's, in dB.
double worst_level_error_db(const HeldNote& note, const std::vector<float>& out) {
  const auto [first, last] = held_span(note);
  const std::vector<double> in = meter_db(note.voice.samples, first, last, note.rate);
  const std::vector<double> moved = meter_db(out, first, last, note.rate);
  double worst = 0.0;
  for (std::size_t i = 0; i < std::min(in.size(), moved.size()); ++i) {
    worst = std::max(worst, std::abs(moved[i] - in[i]));
  }
  return worst;
}

TEST(NaturalHeldNote, LevelFollowsTheInputAtEveryShiftFromAnOctaveDownToAnOctaveUp) {
  for (const HeldNote& note : held_notes()) {
    const pcm_core::AudioBuffer pcm = test::mono_buffer(note.voice.samples, note.rate);
    const auto track = run_yin_detection(pcm, PitchDetectionSettings{}, {}, {});
    ASSERT_TRUE(track.has_value()) << note.name;
    const auto contour = pitch_contour_from_track(*track);
    ASSERT_TRUE(contour.has_value()) << note.name;
    std::printf("%-22s worst 50 ms level error, dB:", note.name.c_str());
    for (int st = -12; st <= 12; ++st) {
      if (st == 0) continue;
      const PitchContour target = test::shifted(*contour, 100.0 * st);
      const auto out = synthesize_from_pcm(SynthesisMethodValue::TdPsola,
                                           {std::nullopt, pcm, *contour, target, 0}, {});
      ASSERT_TRUE(out.has_value()) << out.error().display();
      ASSERT_GT(out->stats.synthesized, out->stats.unchanged) << note.name;
      const double error = worst_level_error_db(note, out->pcm.samples);
      std::printf(" %.2f", error);
      EXPECT_LE(error, 1.0) << note.name << " shifted " << st << " semitones";
    }
    std::printf("\n");
  }
}

// A low voice: the level over whole periods. A 50 ms window holds two and a half periods of
// G2 lowered an octave, and where it cuts a period moves with the vibrato: the voice sung at
// each shifted pitch by the same generator reads up to 1.3 dB off its input on that meter,
// so there it cannot tell a dip from the period. A 100 ms raised-cosine window still sees a
// dip that lasts a fifth of a second.
std::vector<double> smooth_meter_db(const std::vector<float>& x, std::size_t first,
                                    std::size_t last, std::uint32_t rate) {
  const std::size_t half = rate / 20;
  const std::size_t hop = rate / 100;
  std::vector<double> out;
  for (std::size_t c = first + half; c + half <= std::min(last, x.size()); c += hop) {
    double power = 0.0;
    double weight = 0.0;
    for (std::size_t n = c - half; n < c + half; ++n) {
      const double w = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(n + half - c) /
                                            static_cast<double>(half));
      power += w * static_cast<double>(x[n]) * static_cast<double>(x[n]);
      weight += w;
    }
    out.push_back(10.0 * std::log10(power / weight + 1e-30));
  }
  return out;
}

TEST(NaturalHeldNote, ALowVoiceKeepsItsLevelOverWholePeriodsAtEveryShift) {
  struct LowNote {
    const char* name;
    double hz;
    sung_voice::Vowel vowel;
  };
  const LowNote notes[] = {
      {"G2 a", 97.999, sung_voice::Vowel::A},
      {"G2 o", 97.999, sung_voice::Vowel::O},
      {"A2 e", 110.0, sung_voice::Vowel::E},
      {"C3-35c u", 130.813 * std::exp2(-35.0 / 1200.0), sung_voice::Vowel::U},
  };
  constexpr std::uint32_t kRate = 44100;
  for (const LowNote& low : notes) {
    const sung_voice::VoiceStyle style{.rate = kRate, .vowels = {low.vowel}};
    const HeldNote note{low.name, kRate, sung_voice::sing({{{low.hz}, 1.5, 0.2}}, style)};
    const pcm_core::AudioBuffer pcm = test::mono_buffer(note.voice.samples, kRate);
    const auto track = run_yin_detection(pcm, PitchDetectionSettings{}, {}, {});
    ASSERT_TRUE(track.has_value()) << note.name;
    const auto contour = pitch_contour_from_track(*track);
    ASSERT_TRUE(contour.has_value()) << note.name;
    const auto [first, last] = held_span(note);
    const std::vector<double> in = smooth_meter_db(note.voice.samples, first, last, kRate);
    std::printf("low %-10s worst 100 ms level error, dB:", note.name.c_str());
    for (int st = -12; st <= 12; ++st) {
      if (st == 0) continue;
      const PitchContour target = test::shifted(*contour, 100.0 * st);
      const auto out = synthesize_from_pcm(SynthesisMethodValue::TdPsola,
                                           {std::nullopt, pcm, *contour, target, 0}, {});
      ASSERT_TRUE(out.has_value()) << out.error().display();
      ASSERT_GT(out->stats.synthesized, out->stats.unchanged) << note.name;
      const std::vector<double> moved = smooth_meter_db(out->pcm.samples, first, last, kRate);
      ASSERT_EQ(moved.size(), in.size());
      double worst = 0.0;
      for (std::size_t i = 0; i < in.size(); ++i) {
        worst = std::max(worst, std::abs(moved[i] - in[i]));
      }
      std::printf(" %.2f", worst);
      EXPECT_LE(worst, 0.5) << note.name << " shifted " << st << " semitones";
    }
    std::printf("\n");
  }
}

// A source of `voice` whose one region has an epoch every period (from the voice's known
// pitch) over [from, to) seconds, each at the cycle's phase 0 plus `drift` cycles at its time.
template <class Drift>
SynthesisSource drifting_source(const sung_voice::SungVoice& voice, std::uint32_t rate,
                                double from, double to, Drift drift) {
  EpochRegion region;
  double cycles = 0.0;
  double next = 0.0;
  for (std::size_t n = 0; n < voice.f0.size(); ++n) {
    const double seconds = static_cast<double>(n) / rate;
    if (seconds >= from && seconds < to && cycles >= next + drift(seconds)) {
      region.epochs.push_back(n);
      next = std::floor(cycles - drift(seconds)) + 1.0;
    } else if (seconds < from) {
      next = std::floor(cycles) + 1.0;
    }
    cycles += voice.f0[n] / rate;
  }
  region.first_epoch = region.epochs.front();
  region.last_epoch = region.epochs.back();
  region.run_start = 0;
  std::size_t end = 0;
  while (end < voice.f0.size() && voice.f0[end] > 0.0) ++end;
  region.run_end = end;
  for (std::size_t k = 1; k < region.epochs.size(); ++k) {
    region.max_spacing = std::max(region.max_spacing, region.epochs[k] - region.epochs[k - 1]);
  }
  SynthesisSource source;
  source.pcm = std::make_shared<const pcm_core::AudioBuffer>(test::mono_buffer(voice.samples, rate));
  source.contour = std::make_shared<const PitchContour>(test::voice_contour(voice, rate));
  source.regions.push_back(std::move(region));
  source.region_start = 0;
  source.region_end = voice.samples.size();
  return source;
}

TEST(NaturalHeldNote, LevelFollowsTheInputWhereTheEpochsDriftAlongThePeriod) {
  constexpr std::uint32_t kRate = 48000;
  const double c5 = 523.2511306 * std::exp2(30.0 / 1200.0);
  sung_voice::VoiceStyle a{.rate = kRate, .vowels = {sung_voice::Vowel::A}};
  const HeldNote note{"C5+30c a", kRate, sung_voice::sing({{{c5}, 1.5, 0.2}}, a)};
  // Half a period away over 0.55 .. 0.95 s, in and out along a raised cosine.
  const auto drift = [](double seconds) {
    if (seconds <= 0.55 || seconds >= 0.95) return 0.0;
    return 0.25 * (1.0 - std::cos(2.0 * std::numbers::pi * (seconds - 0.55) / 0.4));
  };
  const SynthesisSource source = drifting_source(note.voice, kRate, 0.1, 1.4, drift);
  std::printf("drifting epochs, worst 50 ms level error, dB:");
  for (const int st : {-7, -4, 4, 5, 6, 7, 8, 9, 12}) {
    const PitchContour target = test::shifted(*source.contour, 100.0 * st);
    const auto out =
        synthesize_from_source(SynthesisMethodValue::TdPsola, source, target, std::nullopt, 0, {});
    ASSERT_TRUE(out.has_value()) << out.error().display();
    const double error = worst_level_error_db(note, out->pcm.samples);
    std::printf(" %+d: %.2f", st, error);
    EXPECT_LE(error, 1.0) << "shifted " << st << " semitones";
  }
  std::printf("\n");
}

}  // namespace
}  // namespace pitch_core

