// Both resynthesis methods keep the voice's long-term band spectrum: the output's level in
// each band stays where the input has it. A method that dulls the top end (a soft
// fractional read, grains that average each other out where they disagree) or loses level
// as a whole (an overlap that sums to less than the source's power) shows up here as a
// band below 0 dB. Levels are checked as they are; each band is also printed level-matched
// (as its share of the whole spectrum's power), which tells a tilt from an overall change.
//
// Takes: the demo take (44.1 kHz, also converted to 48 and 96 kHz) and a bright synthetic
// voice at the same three rates. Corrections of 0 and +-100 cents.
//
// The sung test voice is checked against the voice sung again at the wanted pitch, not
// against itself: its formants are narrower than its harmonic spacing, so where its
// harmonics land on them moves its own 1-2 and 2-4 kHz bands by up to 2.4 dB for a
// semitone (and by 0.5-0.8 dB at 2-4 kHz for flattening its vibrato). Its harmonics above
// 4 kHz lie 80 dB and more below its level, so only the bands holding more than 1/10000 of
// its power count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "band-spectrum/long_term_spectrum.hpp"
#include "merrow-engine/api/demo_vocal.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch-core/synthesis/synthesis.hpp"
#include "resample-core/resample/convert.hpp"
#include "sung-voice/sung_voice.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {
namespace {

constexpr std::size_t kFftSize = 4096;

struct Band {
  double lo = 0.0;
  double hi = 0.0;
};
// The last band is printed, not checked.
constexpr std::array<Band, 6> kBands = {
    {{1000, 2000}, {2000, 4000}, {4000, 8000}, {8000, 12000}, {12000, 16000}, {16000, 20000}}};
constexpr std::size_t kCheckedBands = 5;

// Output minus input per band in dB: as they are, or each band taken as its share of the
// whole spectrum's power, so an overall level change does not count.
std::array<double, kBands.size()> band_difference_db(const std::vector<double>& in,
                                                     const std::vector<double>& out,
                                                     std::uint32_t rate, bool level_matched) {
  double in_total = 0.0;
  double out_total = 0.0;
  for (std::size_t k = 1; k < in.size(); ++k) {
    in_total += in[k];
    out_total += out[k];
  }
  const double bin_hz = static_cast<double>(rate) / static_cast<double>(kFftSize);
  std::array<double, kBands.size()> db{};
  for (std::size_t b = 0; b < kBands.size(); ++b) {
    double in_band = 0.0;
    double out_band = 0.0;
    for (std::size_t k = 1; k < in.size(); ++k) {
      const double f = static_cast<double>(k) * bin_hz;
      if (f < kBands[b].lo || f >= kBands[b].hi) continue;
      in_band += in[k];
      out_band += out[k];
    }
    db[b] = 10.0 * std::log10(out_band / in_band);
    if (level_matched) db[b] -= 10.0 * std::log10(out_total / in_total);
  }
  return db;
}

// A correction of `cents`: every voiced point pulled onto its nearest semitone (A = 440
// Hz), which flattens vibrato and drift, then moved by `cents`. At 0 cents the voice is
// still re-pitched everywhere it sings.
pitch_core::PitchContour corrected(const pitch_core::PitchContour& source, double cents) {
  pitch_core::PitchContour target = source;
  for (pitch_core::ContourPoint& p : target.points) {
    if (!p.pitch) continue;
    const double from_a = 1200.0 * std::log2(static_cast<double>(*p.pitch) / 440.0);
    const double wanted = std::round(from_a / 100.0) * 100.0 + cents;
    p.pitch = static_cast<float>(440.0 * std::exp2(wanted / 1200.0));
  }
  return target;
}

// A bright synthetic voice: phrases of legato notes with 5.5 Hz vibrato of 40 cents peak,
// every harmonic up to 0.45 of the rate at 1/k (a -6 dB per octave source tilt, so each
// band up to 20 kHz carries signal), gliding across note changes.
pcm_core::AudioBuffer synthetic_voice(std::uint32_t rate) {
  constexpr double kNotes[2][4] = {{220.0, 246.9, 261.6, 293.7}, {329.6, 293.7, 246.9, 196.0}};
  constexpr double kNoteSeconds = 0.7;
  constexpr double kRestSeconds = 0.3;
  constexpr double kGlideSeconds = 0.06;
  const auto note_frames = static_cast<std::size_t>(kNoteSeconds * rate);
  const auto rest_frames = static_cast<std::size_t>(kRestSeconds * rate);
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
        const double to = 1200.0 * std::log2(phrase[n + 1]);
        cents += (to - cents) * 0.5 * (1.0 - std::cos(std::numbers::pi * x));
      }
      const double t = static_cast<double>(j) / rate;
      cents += 40.0 * std::sin(2.0 * std::numbers::pi * 5.5 * t);
      const double f0 = std::exp2(cents / 1200.0);
      phase += 2.0 * std::numbers::pi * f0 / rate;
      if (phase > 2.0 * std::numbers::pi) phase -= 2.0 * std::numbers::pi;
      const auto harmonics = static_cast<std::size_t>(0.45 * rate / f0);
      // sin(k phase) by the Chebyshev recurrence.
      const double c2 = 2.0 * std::cos(phase);
      double s_prev = 0.0;
      double s = std::sin(phase);
      double sum = 0.0;
      for (std::size_t k = 1; k <= harmonics; ++k) {
        sum += s / static_cast<double>(k);
        const double s_next = c2 * s - s_prev;
        s_prev = s;
        s = s_next;
      }
      const double tail = static_cast<double>(frames - j) / rate;
      const double envelope = std::min({1.0, t / 0.04, tail / 0.06});
      samples.push_back(static_cast<float>(0.2 * envelope * sum));
    }
    samples.resize(samples.size() + rest_frames, 0.0f);
  }
  pcm_core::AudioBuffer pcm;
  pcm.samples = std::move(samples);
  pcm.sample_rate = rate;
  return pcm;
}

struct Take {
  std::string name;
  pcm_core::AudioBuffer pcm;
  pitch_core::PitchContour contour;
};

std::optional<Take> analysed(std::string name, pcm_core::AudioBuffer pcm) {
  const auto track =
      pitch_core::run_yin_detection(pcm, pitch_core::PitchDetectionSettings{}, {}, {});
  if (!track) return std::nullopt;
  auto contour = pitch_core::pitch_contour_from_track(*track);
  if (!contour) return std::nullopt;
  return Take{std::move(name), std::move(pcm), std::move(*contour)};
}

const char* method_name(pitch_core::SynthesisMethodValue method) {
  return method == pitch_core::SynthesisMethodValue::TdPsola ? "natural" : "classic";
}

// How far each band may stray from the input as it is: 0.5 dB at 0 cents, 1 dB at +-100
// cents, except where a method's own way of moving the pitch moves the spectrum (below).
struct Allowance {
  const char* take;  // a prefix of the take's name
  pitch_core::SynthesisMethodValue method;
  double cents;
  std::size_t first_band;
  std::size_t end_band;
  double db;
};
constexpr Allowance kAllowances[] = {
    // The sung voice lowered a semitone: its narrow formants put peaks between its
    // harmonics that the voice sung lower reaches (a harmonic 24 Hz from a formant whose
    // neighbours in the source lie 110 and 135 Hz off it, 7 to 9 dB down its skirts) and
    // that nothing in the source shows. That voice holds 2.1-2.4 dB more at 1-2 kHz than
    // the input; grains of two source periods under a raised cosine, laid at the lower
    // pitch and summed exactly, come out 1.45 dB below it (worked out from the voice's
    // formants, its vibrato and the melody), and the render comes out 1.6 dB below it.
    {"sung voice", pitch_core::SynthesisMethodValue::TdPsola, -100.0, 0, 1, 1.8},
    // Classic plays every source period faster or slower, so the formants move with the
    // pitch (6 % at 100 cents) and a real voice's band levels move with them.
    {"demo take", pitch_core::SynthesisMethodValue::PeriodSplice, 100.0, 0, kCheckedBands, 2.5},
    {"demo take", pitch_core::SynthesisMethodValue::PeriodSplice, -100.0, 0, kCheckedBands, 2.5},
};

double allowed_db(const std::string& take, pitch_core::SynthesisMethodValue method, double cents,
                  std::size_t band) {
  for (const Allowance& a : kAllowances) {
    if (take.starts_with(a.take) && method == a.method && cents == a.cents &&
        band >= a.first_band && band < a.end_band) {
      return a.db;
    }
  }
  return cents == 0.0 ? 0.5 : 1.0;
}

// The sung test voice: two rounds of a fourteen-note melody in phrases of four 0.6 s legato
// notes on four vowels, 30 cents of vibrato; `cents` moves every note, and without vibrato
// and glides it is the voice a correction to its notes should give.
pcm_core::AudioBuffer sung_voice_take(std::uint32_t rate, double cents, bool plain) {
  static constexpr double kMelody[] = {196.0, 220.0, 246.9, 261.6, 293.7, 329.6, 293.7,
                                       246.9, 220.0, 185.0, 164.8, 196.0, 220.0, 261.6};
  std::vector<sung_voice::SungPhrase> phrases;
  for (std::size_t first = 0; first < 2 * std::size(kMelody); first += 4) {
    sung_voice::SungPhrase phrase{{}, 0.6, 0.25};
    for (std::size_t n = first; n < first + 4; ++n) {
      phrase.notes_hz.push_back(kMelody[n % std::size(kMelody)] * std::exp2(cents / 1200.0));
    }
    phrases.push_back(std::move(phrase));
  }
  sung_voice::VoiceStyle style;
  style.rate = rate;
  style.vibrato_cents = plain ? 0.0 : 30.0;
  style.glide_s = plain ? 0.002 : 0.08;
  style.vowels = {sung_voice::Vowel::A, sung_voice::Vowel::E, sung_voice::Vowel::O,
                  sung_voice::Vowel::U};
  style.vibrato_clock = sung_voice::VibratoClock::Voice;
  pcm_core::AudioBuffer pcm;
  pcm.samples = sung_voice::sing(phrases, style).samples;
  pcm.sample_rate = rate;
  return pcm;
}

pcm_core::AudioBuffer at_rate(const pcm_core::AudioBuffer& pcm, std::uint32_t rate) {
  auto converted = resample_core::convert_sample_rate(pcm, rate);
  EXPECT_TRUE(converted.has_value());
  return converted ? std::move(*converted) : pcm_core::AudioBuffer{};
}

void print_row(const char* what, const std::array<double, kBands.size()>& db) {
  std::printf("  %-14s", what);
  for (const double d : db) std::printf(" %+7.2f", d);
  std::printf("\n");
}

TEST(ResynthesisSpectrum, BothMethodsKeepTheBandLevelsOfTheVoice) {
  const pcm_core::AudioBuffer demo = demo_vocal_pcm();
  ASSERT_EQ(demo.sample_rate, kDemoVocalRate);
  std::vector<Take> takes;
  for (auto take : {analysed("demo take 44.1 kHz", demo),
                    analysed("demo take 48 kHz", at_rate(demo, 48000)),
                    analysed("demo take 96 kHz", at_rate(demo, 96000)),
                    analysed("synthetic voice 44.1 kHz", synthetic_voice(44100)),
                    analysed("synthetic voice 48 kHz", synthetic_voice(48000)),
                    analysed("synthetic voice 96 kHz", synthetic_voice(96000))}) {
    ASSERT_TRUE(take.has_value());
    takes.push_back(std::move(*take));
  }

  std::printf("%-16s %7s %7s %7s %7s %7s %7s  (dB, output vs input)\n", "", "1-2k", "2-4k",
              "4-8k", "8-12k", "12-16k", "16-20k");
  for (const Take& take : takes) {
    const std::vector<double> input = band_spectrum::long_term_spectrum(take.pcm.samples, kFftSize);
    for (const pitch_core::SynthesisMethodValue method :
         {pitch_core::SynthesisMethodValue::TdPsola,
          pitch_core::SynthesisMethodValue::PeriodSplice}) {
      for (const double cents : {0.0, 100.0, -100.0}) {
        const pitch_core::PitchContour target = corrected(take.contour, cents);
        const pitch_core::SynthesisRequest request{std::nullopt, take.pcm, take.contour, target, 0};
        const auto out = pitch_core::synthesize_from_pcm(method, request, {});
        ASSERT_TRUE(out.has_value()) << out.error().display();
        // Most of the voice must really have been re-pitched for the levels to mean much.
        ASSERT_GT(out->stats.synthesized, 4 * out->stats.unchanged) << take.name;
        const std::vector<double> output = band_spectrum::long_term_spectrum(out->pcm.samples, kFftSize);
        const std::uint32_t rate = take.pcm.sample_rate;
        const auto as_is = band_difference_db(input, output, rate, false);
        const auto matched = band_difference_db(input, output, rate, true);
        std::printf("%s, %s, %+.0f cents\n", take.name.c_str(), method_name(method), cents);
        print_row("as is", as_is);
        print_row("level-matched", matched);
        for (std::size_t b = 0; b < kCheckedBands; ++b) {
          EXPECT_LE(std::abs(as_is[b]), allowed_db(take.name, method, cents, b))
              << take.name << ", " << method_name(method) << " at " << cents << " cents, "
              << kBands[b].lo << "-" << kBands[b].hi << " Hz (level-matched " << matched[b]
              << " dB)";
        }
      }
    }
  }
}

TEST(ResynthesisSpectrum, TheNaturalMethodKeepsTheSungVoicesBandsWhereItsOwnShiftHasThem) {
  std::printf("%-16s %7s %7s %7s %7s %7s %7s  (dB, natural output vs the voice sung there)\n",
              "", "1-2k", "2-4k", "4-8k", "8-12k", "12-16k", "16-20k");
  for (const std::uint32_t rate : {44100u, 48000u, 96000u}) {
    const std::string name = "sung voice " + std::to_string(rate) + " Hz";
    auto take = analysed(name, sung_voice_take(rate, 0.0, false));
    ASSERT_TRUE(take.has_value());
    for (const double cents : {0.0, 100.0, -100.0}) {
      const pitch_core::PitchContour target = corrected(take->contour, cents);
      const pitch_core::SynthesisRequest request{std::nullopt, take->pcm, take->contour, target, 0};
      const auto out =
          pitch_core::synthesize_from_pcm(pitch_core::SynthesisMethodValue::TdPsola, request, {});
      ASSERT_TRUE(out.has_value()) << out.error().display();
      ASSERT_GT(out->stats.synthesized, 4 * out->stats.unchanged) << name;
      const pcm_core::AudioBuffer sung_there = sung_voice_take(rate, cents, true);
      const std::vector<double> reference = band_spectrum::long_term_spectrum(sung_there.samples, kFftSize);
      const std::vector<double> output = band_spectrum::long_term_spectrum(out->pcm.samples, kFftSize);
      const auto db = band_difference_db(reference, output, rate, false);
      double total = 0.0;
      for (std::size_t k = 1; k < reference.size(); ++k) total += reference[k];
      std::printf("%s, %+.0f cents\n", name.c_str(), cents);
      print_row("vs sung there", db);
      const double bin_hz = static_cast<double>(rate) / static_cast<double>(kFftSize);
      for (std::size_t b = 0; b < kCheckedBands; ++b) {
        double power = 0.0;
        for (std::size_t k = 1; k < reference.size(); ++k) {
          const double f = static_cast<double>(k) * bin_hz;
          if (f >= kBands[b].lo && f < kBands[b].hi) power += reference[k];
        }
        if (!(power > 1e-4 * total)) continue;
        EXPECT_LE(std::abs(db[b]),
                  allowed_db(name, pitch_core::SynthesisMethodValue::TdPsola, cents, b))
            << name << " at " << cents << " cents, " << kBands[b].lo << "-" << kBands[b].hi
            << " Hz";
      }
    }
  }
}

}  // namespace
}  // namespace merrow_engine
