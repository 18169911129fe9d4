// YIN accuracy on a synthetic sung test set: tones from 80 to 1000 Hz with vibrato, glides
// and formant-shaped spectra, clean and with white noise at 10 dB SNR.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <vector>

#include "pitch-core/contour/cents.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "sung-voice/sung_voice.hpp"

namespace pitch_core::yin_accuracy_test {
namespace {

// Gross errors counted as usual for pitch detectors: among frames voiced both in the
// voice and by the detector, those more than 50 cents off. Frames the detector leaves
// unvoiced are counted apart, so a detector cannot hide errors by dropping frames.
struct Accuracy {
  std::size_t voiced = 0;    // frames whose whole window lies inside sung audio
  std::size_t unvoiced = 0;  // of those, frames the detector left unvoiced
  std::size_t gross = 0;     // of the rest, frames more than 50 cents off
  double median_cents = 0.0;
  double unvoiced_percent() const { return 100.0 * static_cast<double>(unvoiced) / static_cast<double>(voiced); }
  double gross_percent() const {
    return 100.0 * static_cast<double>(gross) / static_cast<double>(voiced - unvoiced);
  }
};

// Frame k counts when its analysis window [k x 256 - W/2, k x 256 + W/2) sounds
// throughout; its truth is the pitch at k x 256.
Accuracy measure(const PitchTrack& track, const sung_voice::SungVoice& voice, std::size_t window) {
  Accuracy a;
  std::vector<double> errors;
  const std::size_t half = window / 2;
  for (const PitchFrame& f : track.frames) {
    const std::size_t h = f.analysis_position;
    if (h < half || !sung_voice::sounds_throughout(voice, h - half, h + half)) continue;
    ++a.voiced;
    if (!f.pitch) {
      ++a.unvoiced;
      continue;
    }
    const double cents = std::fabs(cents_between(*f.pitch, voice.f0[h]));
    errors.push_back(cents);
    if (cents > 50.0) ++a.gross;
  }
  if (!errors.empty()) {
    std::nth_element(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(errors.size() / 2),
                     errors.end());
    a.median_cents = errors[errors.size() / 2];
  }
  return a;
}

std::vector<sung_voice::SungPhrase> test_phrases() {
  // 24 phrases whose first notes climb from 80 to 1000 Hz; each has 2 to 4 notes a few
  // semitones apart (every note change is a glide), so all five vowels meet every register.
  sung_voice::Random random{11};
  std::vector<sung_voice::SungPhrase> phrases;
  constexpr int kPhrases = 24;
  for (int i = 0; i < kPhrases; ++i) {
    sung_voice::SungPhrase p;
    double cents = 1200.0 * std::log2(80.0 * std::pow(1000.0 / 80.0, i / (kPhrases - 1.0)));
    const int notes = 2 + static_cast<int>(random.next() * 3.0);
    for (int n = 0; n < notes; ++n) {
      if (n > 0) cents += (random.next() - 0.5) * 1000.0;
      cents = std::clamp(cents, 1200.0 * std::log2(80.0), 1200.0 * std::log2(1000.0));
      p.notes_hz.push_back(std::exp2(cents / 1200.0));
    }
    p.note_s = 0.3 + 0.4 * random.next();
    p.rest_s = 0.2;
    phrases.push_back(p);
  }
  return phrases;
}

// Settings for careful vocal analysis: 60 Hz lowest pitch (1024-sample windows) and a
// confidence threshold of 0.8, which makes the estimator look for d' below 0.2. (At 0.5
// the estimator accepts d' up to 0.4 and takes second or third harmonics that a formant
// boosts for the fundamental; the benchmark prints that case too.)
PitchDetectionSettings accuracy_settings() {
  PitchDetectionSettings s;
  s.min_hz = 60.0f;
  s.max_hz = 1200.0f;
  s.confidence_threshold = 0.8f;
  s.min_level_dbfs = -60.0f;
  return s;
}

pcm_core::AudioBuffer mono16k(std::vector<float> samples) {
  pcm_core::AudioBuffer b;
  b.layout = pcm_core::ChannelLayout::mono();
  b.sample_rate = 16000;
  b.samples = std::move(samples);
  return b;
}

void print(const char* name, const Accuracy& a) {
  std::printf("YIN %s: %zu voiced frames, median error %.2f cents, gross errors %.2f %%, "
              "left unvoiced %.2f %%\n",
              name, a.voiced, a.median_cents, a.gross_percent(), a.unvoiced_percent());
}

TEST(YinAccuracyTest, SungTestSetCleanAndAtTenDecibels) {
  const sung_voice::SungVoice voice = sung_voice::sing(test_phrases());
  const PitchDetectionSettings settings = accuracy_settings();
  const std::size_t window = yin_window_length(settings.min_hz);
  const auto token = sync_core::cancel_token_new();

  const auto clean_buffer = mono16k(voice.samples);
  const auto clean = run_yin_detection(clean_buffer, settings, token, {});
  ASSERT_TRUE(clean.has_value()) << clean.error().display();
  const Accuracy c = measure(*clean, voice, window);

  const auto noisy_buffer = mono16k(sung_voice::with_noise(voice, 10.0, 7));
  const auto noisy = run_yin_detection(noisy_buffer, settings, token, {});
  ASSERT_TRUE(noisy.has_value()) << noisy.error().display();
  const Accuracy n = measure(*noisy, voice, window);

  print("clean", c);
  print("10 dB SNR", n);

  ASSERT_GT(c.voiced, 2000u);
  EXPECT_LT(c.median_cents, 5.0);
  EXPECT_LT(c.gross_percent(), 1.0);
  EXPECT_LT(c.unvoiced_percent(), 3.0);  // frames in the fastest glides
}


// The application's take: four legato phrases of a C-major line whose vowels go round A, I,
// U, E, O note by note, analysed with the application's settings (the estimator looks for
// d' below 0.4). The truth is the fixture's own f0; an independent estimate, the lag of the
// normalised autocorrelation's highest peak, checks that the audio itself repeats at the
// true period and not at half of it.
sung_voice::SungVoice application_take() {
  return sung_voice::sing({{{261.63, 293.66, 329.63, 349.23}, 0.6, 0.4},
                           {{392.0, 349.23, 329.63, 293.66}, 0.6, 0.4},
                           {{261.63, 329.63, 392.0, 329.63}, 0.6, 0.4},
                           {{293.66, 261.63}, 0.6, 0.4}});
}

PitchDetectionSettings application_settings() {
  PitchDetectionSettings s;
  s.min_hz = 46.875f;
  s.max_hz = 2093.75f;
  s.confidence_threshold = 0.5f;
  s.min_level_dbfs = -65.0f;
  s.repair_isolated_errors = true;
  return s;
}

// Normalised autocorrelation of the window's two halves at `lag`.
double correlation_at(std::span<const float> w, std::size_t lag) {
  const std::size_t n = w.size() / 2;
  double xy = 0.0, xx = 0.0, yy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    xy += double{w[i]} * double{w[i + lag]};
    xx += double{w[i]} * double{w[i]};
    yy += double{w[i + lag]} * double{w[i + lag]};
  }
  return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
}

// The frequency of the highest autocorrelation peak between 60 and 1000 Hz.
double autocorrelation_pitch(std::span<const float> w) {
  std::size_t best = 0;
  double best_r = -1.0;
  for (std::size_t lag = 16; lag <= 266 && lag < w.size() / 2; ++lag) {
    const double r = correlation_at(w, lag);
    if (r > best_r) {
      best_r = r;
      best = lag;
    }
  }
  return best == 0 ? 0.0 : 16000.0 / static_cast<double>(best);
}

struct OctaveCount {
  std::size_t frames = 0;  // frames whose window sounds throughout
  std::size_t high = 0;    // an octave or more above the truth (within 100 cents of it)
  std::size_t independent_high = 0;  // the same for the autocorrelation estimate
};

OctaveCount octave_errors(const sung_voice::SungVoice& voice, const PitchDetectionSettings& settings) {
  const auto buffer = mono16k(voice.samples);
  const auto track = run_yin_detection(buffer, settings, sync_core::cancel_token_new(), {});
  EXPECT_TRUE(track.has_value());
  OctaveCount count;
  if (!track) return count;
  const std::size_t window = yin_window_length(settings.min_hz);
  const std::size_t half = window / 2;
  for (const PitchFrame& f : track->frames) {
    const std::size_t h = f.analysis_position;
    if (h < half || !sung_voice::sounds_throughout(voice, h - half, h + half)) continue;
    ++count.frames;
    if (f.raw_pitch_hz && std::fabs(cents_between(*f.raw_pitch_hz, voice.f0[h]) - 1200.0) < 100.0) ++count.high;
    const std::span<const float> w(voice.samples.data() + (h - half), window);
    if (std::fabs(cents_between(autocorrelation_pitch(w), voice.f0[h]) - 1200.0) < 100.0) ++count.independent_high;
  }
  return count;
}

// The take's "E" notes carry a second harmonic so strong that d' dips to about 0.22 at half
// the period (0.001 at the period): the estimator's first stretch below 0.4, the threshold the
// application's confidence of 0.5 gives, is that dip. The octave check must still read every
// frame at the true period, under the loose threshold and the careful one alike. The audio
// itself repeats at the true period: the autocorrelation never picks the half.
TEST(YinAccuracyTest, TheApplicationsTakeIsNeverReadAnOctaveHigh) {
  const sung_voice::SungVoice voice = application_take();
  const OctaveCount loose = octave_errors(voice, application_settings());
  PitchDetectionSettings careful = application_settings();
  careful.confidence_threshold = 0.8f;
  const OctaveCount strict = octave_errors(voice, careful);
  std::printf("YIN on the application's take: %zu frames; an octave high with d' below 0.4: %zu, "
              "below 0.2: %zu; autocorrelation: %zu\n",
              loose.frames, loose.high, strict.high, loose.independent_high);
  ASSERT_GT(loose.frames, 300u);
  EXPECT_EQ(loose.independent_high, 0u) << "the audio itself repeats at half the period";
  EXPECT_EQ(loose.high, 0u);
  EXPECT_EQ(strict.high, 0u);
}

// A sung vowel of its own synthesis: harmonics of f0 at 1/k shaped by the vowel's three
// formants (second-order resonances), with a slight vibrato, one second at 16 kHz. The
// truth is the fixture's own f0.
struct Formant {
  double hz;
  double bandwidth;
};

struct FormantVowel {
  std::vector<float> samples;
  std::vector<double> f0;
};

FormantVowel sing_vowel(double f0_hz, const std::array<Formant, 3>& formants) {
  const auto resonance = [](double f, const Formant& formant) {
    const double r = f / formant.hz;
    const double q = f * formant.bandwidth / (formant.hz * formant.hz);
    return 1.0 / std::sqrt((1.0 - r * r) * (1.0 - r * r) + q * q);
  };
  constexpr std::size_t kFrames = 16000;
  FormantVowel v;
  v.samples.resize(kFrames);
  v.f0.resize(kFrames);
  double phase = 0.0;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    v.f0[i] = f0_hz * std::exp2(15.0 * std::sin(2.0 * M_PI * 5.0 * t) / 1200.0);
    phase = std::fmod(phase + 2.0 * M_PI * v.f0[i] / 16000.0, 2.0 * M_PI);
    double sum = 0.0;
    for (int k = 1; k * v.f0[i] < 7000.0; ++k) {
      const double f = k * v.f0[i];
      const double gain =
          resonance(f, formants[0]) * resonance(f, formants[1]) * resonance(f, formants[2]);
      sum += gain / k * std::sin(k * phase);
    }
    v.samples[i] = static_cast<float>(sum);
  }
  float peak = 0.0f;
  for (const float x : v.samples) peak = std::max(peak, std::fabs(x));
  for (float& x : v.samples) x *= 0.5f / peak;
  return v;
}

// Vowels sung where their first formant sits on the second, third or fourth harmonic dip d'
// at a half, a third or a quarter of the period (and at two thirds of it for the third);
// every frame must still be read at f0, under the application's loose threshold and the
// careful one alike. "a" at C4 has its first formant (730 Hz) next to the third harmonic.
TEST(YinAccuracyTest, AFormantOnAHarmonicIsNotReadAsThePitch) {
  constexpr std::array<Formant, 3> kA{{{730, 90}, {1090, 110}, {2440, 170}}};
  constexpr std::array<Formant, 3> kE{{{530, 70}, {1840, 100}, {2480, 140}}};
  constexpr std::array<Formant, 3> kO{{{570, 80}, {840, 90}, {2410, 130}}};
  constexpr std::array<Formant, 3> kI{{{270, 60}, {2290, 100}, {3010, 120}}};
  struct Case {
    const char* vowel;
    const std::array<Formant, 3>* formants;
    double harmonic;  // the harmonic the first formant sits on
  };
  const Case cases[] = {{"a", &kA, 2}, {"a", &kA, 3}, {"a", &kA, 4}, {"e", &kE, 2},
                        {"e", &kE, 3}, {"e", &kE, 4}, {"o", &kO, 2}, {"o", &kO, 3},
                        {"o", &kO, 4}, {"i", &kI, 2}, {"a at C4", &kA, 730.0 / 261.63}};
  for (const Case& c : cases) {
    const double f0 = (*c.formants)[0].hz / c.harmonic;
    const FormantVowel v = sing_vowel(f0, *c.formants);
    for (const float confidence : {0.5f, 0.8f}) {
      PitchDetectionSettings settings = application_settings();
      settings.confidence_threshold = confidence;
      settings.repair_isolated_errors = false;
      const auto track =
          run_yin_detection(mono16k(v.samples), settings, sync_core::cancel_token_new(), {});
      ASSERT_TRUE(track.has_value()) << track.error().display();
      const std::size_t half = yin_window_length(settings.min_hz) / 2;
      std::size_t counted = 0;
      std::size_t wrong = 0;
      for (const PitchFrame& f : track->frames) {
        const std::size_t h = f.analysis_position;
        if (h < half || h + half > v.samples.size()) continue;
        ++counted;
        if (!f.raw_pitch_hz || std::fabs(cents_between(*f.raw_pitch_hz, v.f0[h])) > 50.0) ++wrong;
      }
      EXPECT_GT(counted, 40u);
      EXPECT_EQ(wrong, 0u) << "\"" << c.vowel << "\" at " << f0 << " Hz (formant on harmonic "
                           << c.harmonic << "), confidence " << confidence << ": " << wrong
                           << " of " << counted << " frames off f0";
    }
  }
}

}  // namespace
}  // namespace pitch_core::yin_accuracy_test
