// A sung-like test voice with a known pitch at every sample: phrases of legato notes with
// glides between them, delayed vibrato, and a harmonic spectrum shaped by vowel formants,
// plus seeded white noise at a chosen SNR.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pitch_core::test {

struct SungPhrase {
  std::vector<double> notes_hz;  // legato notes, each `note_s` long
  double note_s = 0.5;
  double rest_s = 0.25;  // silence after the phrase
};

struct VoiceStyle {
  std::uint32_t rate = 16000;
  double vibrato_hz = 5.5;
  double vibrato_cents = 40.0;  // peak deviation
  double vibrato_delay_s = 0.15;
  double glide_s = 0.08;  // raised-cosine glide centred on each note change
  double attack_s = 0.04;
  double release_s = 0.06;
  double rms = 0.1;  // of the sustained voice
};

struct SungVoice {
  std::vector<float> samples;
  std::vector<double> f0;  // Hz at every sample, 0 where nothing sounds
};

namespace detail {

// Magnitude of a second-order resonance at `f` (1 at DC).
inline double resonance(double f, double centre, double bandwidth) {
  const double r = f / centre;
  const double q = f * bandwidth / (centre * centre);
  return 1.0 / std::sqrt((1.0 - r * r) * (1.0 - r * r) + q * q);
}

// Five vowels (formant frequencies and bandwidths, Hz), chosen note by note.
inline double vowel_gain(int vowel, double f) {
  static constexpr double kFormants[5][6] = {
      {730, 90, 1090, 110, 2440, 170},  // a
      {270, 60, 2290, 100, 3010, 120},  // i
      {300, 60, 870, 80, 2240, 110},    // u
      {530, 70, 1840, 100, 2480, 140},  // e
      {570, 80, 840, 90, 2410, 130},    // o
  };
  const double* v = kFormants[vowel % 5];
  return resonance(f, v[0], v[1]) * resonance(f, v[2], v[3]) * resonance(f, v[4], v[5]);
}

// Deterministic uniform numbers in (0, 1) (splitmix64).
struct Random {
  std::uint64_t state;
  double next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
  }
  double gaussian() {
    const double u = next();
    const double v = next();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
};

}  // namespace detail

inline SungVoice sing(const std::vector<SungPhrase>& phrases, const VoiceStyle& style = {}) {
  const double rate = style.rate;
  std::size_t total = 0;
  for (const SungPhrase& p : phrases) {
    const double seconds = static_cast<double>(p.notes_hz.size()) * p.note_s + p.rest_s;
    total += static_cast<std::size_t>(std::llround(seconds * rate));
  }
  SungVoice voice;
  voice.samples.assign(total, 0.0f);
  voice.f0.assign(total, 0.0);

  constexpr std::size_t kBlock = 32;  // harmonic amplitudes are updated per block
  std::vector<double> amp;
  std::size_t at = 0;
  int vowel = 0;
  for (const SungPhrase& p : phrases) {
    const std::size_t note_len = static_cast<std::size_t>(std::llround(p.note_s * rate));
    const std::size_t sung = note_len * p.notes_hz.size();
    double phase = 0.0;
    for (std::size_t i = 0; i < sung; i += kBlock) {
      const std::size_t block_end = std::min(i + kBlock, sung);
      for (std::size_t j = i; j < block_end; ++j) {
        const double t = static_cast<double>(j) / rate;
        const std::size_t n = std::min(j / note_len, p.notes_hz.size() - 1);
        // Centre pitch in cents (re 1 Hz), gliding across each note change.
        double cents = 1200.0 * std::log2(p.notes_hz[n]);
        const double into_note = static_cast<double>(j - n * note_len) / rate;
        if (n > 0 && into_note < style.glide_s / 2) {
          const double from = 1200.0 * std::log2(p.notes_hz[n - 1]);
          const double x = 0.5 + into_note / style.glide_s;  // 0.5 .. 1
          cents = from + (cents - from) * 0.5 * (1.0 - std::cos(3.141592653589793 * x));
        } else if (n + 1 < p.notes_hz.size() && p.note_s - into_note < style.glide_s / 2) {
          const double to = 1200.0 * std::log2(p.notes_hz[n + 1]);
          const double x = 0.5 - (p.note_s - into_note) / style.glide_s;  // 0 .. 0.5
          cents = cents + (to - cents) * 0.5 * (1.0 - std::cos(3.141592653589793 * x));
        }
        // Vibrato fades in after its delay, restarting on every note.
        const double ramp = std::clamp((into_note - style.vibrato_delay_s) / 0.2, 0.0, 1.0);
        cents += ramp * style.vibrato_cents * std::sin(6.283185307179586 * style.vibrato_hz * t);
        voice.f0[at + j] = std::exp2(cents / 1200.0);
      }

      // Harmonic amplitudes for this block: -6 dB per octave tilt times the vowel's
      // formants, normalised to the target RMS.
      const double f0 = voice.f0[at + i];
      const int v = vowel + static_cast<int>(std::min(i / note_len, p.notes_hz.size() - 1));
      const std::size_t harmonics = static_cast<std::size_t>(0.45 * rate / f0);
      amp.assign(harmonics + 1, 0.0);
      double power = 0.0;
      for (std::size_t k = 1; k <= harmonics; ++k) {
        amp[k] = detail::vowel_gain(v, static_cast<double>(k) * f0) / static_cast<double>(k);
        power += amp[k] * amp[k] / 2.0;
      }
      const double norm = style.rms / std::sqrt(power);
      for (std::size_t j = i; j < block_end; ++j) {
        phase += 6.283185307179586 * voice.f0[at + j] / rate;
        if (phase > 6.283185307179586) phase -= 6.283185307179586;
        // sin(k phase) by the Chebyshev recurrence.
        const double c2 = 2.0 * std::cos(phase);
        double s_prev = 0.0;
        double s = std::sin(phase);
        double sum = 0.0;
        for (std::size_t k = 1; k <= harmonics; ++k) {
          sum += amp[k] * s;
          const double s_next = c2 * s - s_prev;
          s_prev = s;
          s = s_next;
        }
        const double t = static_cast<double>(j) / rate;
        const double tail = static_cast<double>(sung - j) / rate;
        const double env = std::min({1.0, t / style.attack_s, tail / style.release_s});
        voice.samples[at + j] = static_cast<float>(env * norm * sum);
      }
    }
    vowel += static_cast<int>(p.notes_hz.size());
    at += sung + static_cast<std::size_t>(std::llround(p.rest_s * rate));
  }
  return voice;
}

// White noise added at `snr_db` below the mean power of the sounding samples.
inline std::vector<float> with_noise(const SungVoice& voice, double snr_db, std::uint64_t seed) {
  double power = 0.0;
  std::size_t sounding = 0;
  for (std::size_t i = 0; i < voice.samples.size(); ++i) {
    if (voice.f0[i] > 0.0) {
      power += static_cast<double>(voice.samples[i]) * voice.samples[i];
      ++sounding;
    }
  }
  const double sigma = std::sqrt(power / static_cast<double>(std::max<std::size_t>(sounding, 1)) *
                                 std::pow(10.0, -snr_db / 10.0));
  detail::Random random{seed};
  std::vector<float> out(voice.samples.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<float>(voice.samples[i] + sigma * random.gaussian());
  }
  return out;
}

}  // namespace pitch_core::test
