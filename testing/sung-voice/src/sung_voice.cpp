/*
 * Synthesises a voice by adding up sine harmonics of a known pitch curve, weighted by vowel
 * resonances and scaled to a set RMS. sing() and sung_take() start from zeroed buffers and move a
 * write position and a vowel counter from phrase to phrase, while sing_phrase() renders one phrase
 * there; sing_contour() renders a pitch curve the caller supplies. Samples and f0 share their
 * indices, and with_noise() and sounds_throughout() take f0 above zero to mean sound.
 * tracked_pitch_hz() reads samples only, never f0.
 */
#include "sung-voice/sung_voice.hpp"

#include <algorithm>
#include <cmath>

namespace sung_voice {
namespace {

// Magnitude of a second-order resonance at `f` (1 at DC).
double resonance(double f, double centre, double bandwidth) {
  // At the centre r is 1 and only q is left, so the peak is centre / bandwidth: 730 Hz with 90 Hz
  // gives about 8.1.
  const double r = f / centre;
  const double q = f * bandwidth / (centre * centre);
  return 1.0 / std::sqrt((1.0 - r * r) * (1.0 - r * r) + q * q);
}

// Formant frequencies and bandwidths (Hz) of each vowel.
double vowel_gain(Vowel vowel, double f) {
  static constexpr double kFormants[5][6] = {
      {730, 90, 1090, 110, 2440, 170},  // a
      {270, 60, 2290, 100, 3010, 120},  // i
      {300, 60, 870, 80, 2240, 110},    // u
      {530, 70, 1840, 100, 2480, 140},  // e
      {570, 80, 840, 90, 2410, 130},    // o
  };
  // The enum value is the row index, so the rows must stay in the order of Vowel. Each row holds
  // three pairs of centre and bandwidth.
  const double* v = kFormants[static_cast<std::size_t>(vowel)];
  return resonance(f, v[0], v[1]) * resonance(f, v[2], v[3]) * resonance(f, v[4], v[5]);
}

double phrase_seconds(const SungPhrase& p) {
  if (p.note_lengths_s.empty()) {
    return static_cast<double>(p.notes_hz.size()) * p.note_s + p.rest_s;
  }
  double seconds = p.rest_s;
  for (const double s : p.note_lengths_s) seconds += s;
  return seconds;
}

double note_seconds(const SungPhrase& p, std::size_t n) {
  return p.note_lengths_s.empty() ? p.note_s : p.note_lengths_s[n];
}

}  // namespace

double Random::next() {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  // The top 53 bits fill a double's mantissa, and the added half keeps the result above 0 so that
  // gaussian() can take its logarithm.
  return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
}

double Random::gaussian() {
  const double u = next();
  const double v = next();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

std::size_t sing_phrase(SungVoice& voice, std::size_t at, const SungPhrase& p,
                        const VoiceStyle& style, std::size_t first_vowel) {
  const double rate = style.rate;
  const std::size_t notes = p.notes_hz.size();
  std::vector<std::size_t> note_start(notes + 1, 0);
  for (std::size_t n = 0; n < notes; ++n) {
    note_start[n + 1] =
        note_start[n] + static_cast<std::size_t>(std::llround(note_seconds(p, n) * rate));
  }
  const std::size_t sung = note_start[notes];
  const std::size_t room = voice.samples.size() > at ? voice.samples.size() - at : 0;
  // Pitch is computed for the whole phrase so that the last block's amplitudes are known.
  std::vector<double> f0(sung, 0.0);
  std::size_t n = 0;
  for (std::size_t j = 0; j < sung; ++j) {
    while (j >= note_start[n + 1]) ++n;
    // Centre pitch in cents (re 1 Hz), gliding across each note change.
    double cents = 1200.0 * std::log2(p.notes_hz[n]);
    const double into_note = static_cast<double>(j - note_start[n]) / rate;
    if (n > 0 && into_note < style.glide_s / 2) {
      const double from = 1200.0 * std::log2(p.notes_hz[n - 1]);
      // Both branches work in cents and reach x = 0.5 at the note change, so the halves meet
      // midway: from 200 to 300 Hz that is about 244.9 Hz.
      const double x = 0.5 + into_note / style.glide_s;  // 0.5 .. 1
      cents = from + (cents - from) * 0.5 * (1.0 - std::cos(3.141592653589793 * x));
    } else if (n + 1 < notes && note_seconds(p, n) - into_note < style.glide_s / 2) {
      const double to = 1200.0 * std::log2(p.notes_hz[n + 1]);
      const double x = 0.5 - (note_seconds(p, n) - into_note) / style.glide_s;  // 0 .. 0.5
      cents = cents + (to - cents) * 0.5 * (1.0 - std::cos(3.141592653589793 * x));
    }
    // Vibrato fades in after its delay, restarting on every note.
    const std::size_t clock = style.vibrato_clock == VibratoClock::Phrase ? j : at + j;
    const double t = static_cast<double>(clock) / rate;
    // Only this ramp starts over with the note; the sine keeps its phase on the clock. With the
    // default delay the ramp is 0 up to 0.15 s, 0.5 at 0.25 s and 1 from 0.35 s.
    const double ramp = std::clamp((into_note - style.vibrato_delay_s) / 0.2, 0.0, 1.0);
    cents += ramp * style.vibrato_cents * std::sin(6.283185307179586 * style.vibrato_hz * t);
    cents += style.drift_cents * std::sin(6.283185307179586 * style.drift_hz * t);
    f0[j] = std::exp2(cents / 1200.0);
  }

  constexpr std::size_t kBlock = 32;  // harmonic amplitudes are updated per block
  std::vector<double> amp;
  // Carried over blocks and note changes, so the wave has no jump in phase where the pitch or the
  // amplitudes change.
  double phase = 0.0;
  n = 0;
  for (std::size_t i = 0; i < sung; i += kBlock) {
    while (i >= note_start[n + 1]) ++n;
    const std::size_t block_end = std::min(i + kBlock, sung);
    // Harmonic amplitudes for this block: -6 dB per octave tilt times the vowel's
    // formants, normalised to the target RMS.
    const Vowel v = style.vowels[(first_vowel + n) % style.vowels.size()];
    // The vowel this block leans towards across a note change, and how far (0 .. 0.5).
    Vowel other = v;
    double lean = 0.0;
    if (style.vowel_glide_s > 0.0) {
      const double into_note = static_cast<double>(i - note_start[n]) / rate;
      const double left = note_seconds(p, n) - into_note;
      if (n > 0 && into_note < style.vowel_glide_s / 2) {
        other = style.vowels[(first_vowel + n - 1) % style.vowels.size()];
        const double x = 0.5 + into_note / style.vowel_glide_s;  // 0.5 .. 1
        // Half the other vowel at the note change, falling to none at x = 1; the branch below
        // rises to the same half from the other side.
        lean = 1.0 - 0.5 * (1.0 - std::cos(3.141592653589793 * x));
      } else if (n + 1 < notes && left < style.vowel_glide_s / 2) {
        other = style.vowels[(first_vowel + n + 1) % style.vowels.size()];
        const double x = 0.5 - left / style.vowel_glide_s;  // 0 .. 0.5
        lean = 0.5 * (1.0 - std::cos(3.141592653589793 * x));
      }
    }
    // Stopping at 0.45 of the rate leaves a margin below the Nyquist limit for pitch that rises
    // within the block. 220 Hz at 16 kHz gives 7200 / 220, cut to 32.
    const std::size_t harmonics = static_cast<std::size_t>(0.45 * rate / f0[i]);
    amp.assign(harmonics + 1, 0.0);
    double power = 0.0;
    for (std::size_t k = 1; k <= harmonics; ++k) {
      const double f = static_cast<double>(k) * f0[i];
      const double gain = lean > 0.0 ? (1.0 - lean) * vowel_gain(v, f) + lean * vowel_gain(other, f)
                                     : vowel_gain(v, f);
      amp[k] = gain / static_cast<double>(k);
      power += amp[k] * amp[k] / 2.0;
    }
    const double norm = style.rms / std::sqrt(power);
    for (std::size_t j = i; j < block_end; ++j) {
      phase += 6.283185307179586 * f0[j] / rate;
      if (phase > 6.283185307179586) phase -= 6.283185307179586;
      if (j >= room) continue;
      // sin(k phase) by the Chebyshev recurrence.
      const double c2 = 2.0 * std::cos(phase);
      double s_prev = 0.0;
      double s = std::sin(phase);
      double sum = 0.0;
      for (std::size_t k = 1; k <= harmonics; ++k) {
        sum += amp[k] * s;
        // sin((k + 1) p) = 2 cos(p) sin(k p) - sin((k - 1) p), started from sin(0) and sin(p), so
        // each sample needs one sine and one cosine however many harmonics there are.
        const double s_next = c2 * s - s_prev;
        s_prev = s;
        s = s_next;
      }
      const double t = static_cast<double>(j) / rate;
      const double tail = static_cast<double>(sung - j) / rate;
      // Measured from the ends of the phrase, not of each note, so inner notes stay joined. The
      // defaults at 16 kHz ramp over 640 samples in and 960 out.
      const double env = std::min({1.0, t / style.attack_s, tail / style.release_s});
      voice.samples[at + j] = static_cast<float>(env * norm * sum);
      voice.f0[at + j] = f0[j];
    }
  }
  return sung;
}

SungVoice sing(const std::vector<SungPhrase>& phrases, const VoiceStyle& style) {
  std::size_t total = 0;
  for (const SungPhrase& p : phrases) {
    // Rounded once per phrase, while sing_phrase() rounds each note, so the two can differ
    // slightly; sing_phrase() drops what does not fit.
    total += static_cast<std::size_t>(std::llround(phrase_seconds(p) * style.rate));
  }
  SungVoice voice;
  voice.samples.assign(total, 0.0f);
  voice.f0.assign(total, 0.0);
  std::size_t at = 0;
  std::size_t vowel = 0;
  for (const SungPhrase& p : phrases) {
    const std::size_t sung = sing_phrase(voice, at, p, style, vowel);
    vowel += p.notes_hz.size();
    at += sung + static_cast<std::size_t>(std::llround(p.rest_s * style.rate));
  }
  return voice;
}

bool sounds_throughout(const SungVoice& voice, std::size_t first, std::size_t last) {
  // Checked before any iterator is formed. An empty range within the voice passes, even at its
  // very end.
  if (last > voice.f0.size() || first > last) return false;
  return std::all_of(voice.f0.begin() + static_cast<std::ptrdiff_t>(first),
                     voice.f0.begin() + static_cast<std::ptrdiff_t>(last),
                     [](double f) { return f > 0.0; });
}

SungVoice sing_contour(const std::vector<double>& f0_hz, const VoiceStyle& style, Vowel vowel) {
  const double rate = style.rate;
  SungVoice voice;
  voice.samples.assign(f0_hz.size(), 0.0f);
  voice.f0 = f0_hz;
  constexpr std::size_t kBlock = 32;
  std::vector<double> amp;
  double phase = 0.0;
  std::size_t i = 0;
  while (i < f0_hz.size()) {
    if (f0_hz[i] <= 0.0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < f0_hz.size() && f0_hz[end] > 0.0) ++end;
    const std::size_t run_start = i;
    for (; i < end; i += kBlock) {
      const std::size_t block_end = std::min(i + kBlock, end);
      const auto harmonics = static_cast<std::size_t>(0.45 * rate / f0_hz[i]);
      amp.assign(harmonics + 1, 0.0);
      double power = 0.0;
      for (std::size_t k = 1; k <= harmonics; ++k) {
        amp[k] = vowel_gain(vowel, static_cast<double>(k) * f0_hz[i]) / static_cast<double>(k);
        power += amp[k] * amp[k] / 2.0;
      }
      const double norm = style.rms / std::sqrt(power);
      for (std::size_t j = i; j < block_end; ++j) {
        phase += 6.283185307179586 * f0_hz[j] / rate;
        if (phase > 6.283185307179586) phase -= 6.283185307179586;
        double sum = 0.0;
        for (std::size_t k = 1; k <= harmonics; ++k) {
          sum += amp[k] * std::sin(static_cast<double>(k) * phase);
        }
        const double t = static_cast<double>(j - run_start) / rate;
        const double tail = static_cast<double>(end - j) / rate;
        const double env = std::min({1.0, t / style.attack_s, tail / style.release_s});
        voice.samples[j] = static_cast<float>(env * norm * sum);
      }
    }
    // The block steps may overshoot: a run of 100 samples from 0 leaves i at 128, and a run
    // starting at 101 would lose its beginning.
    i = end;
  }
  return voice;
}

double tracked_pitch_hz(const std::vector<float>& samples, std::uint32_t rate, std::size_t first,
                        std::size_t last, double guess_hz) {
  const double r = rate;
  const auto window = static_cast<std::size_t>(0.04 * r);
  const auto step = static_cast<std::size_t>(0.005 * r);
  // Lags within a factor of 1.3 of the guess's period, which leaves out its half and double: 220
  // Hz at 16 kHz searches 55 to 95.
  const auto lo = static_cast<std::size_t>(r / (guess_hz * 1.3));
  const auto hi = static_cast<std::size_t>(r / (guess_hz / 1.3)) + 1;
  std::vector<double> readings;
  std::vector<double> d(hi + 2, 0.0);
  // The window stays inside [first, last), but its shifted copy may reach up to hi + 1 samples
  // beyond, hence the second bound.
  for (std::size_t s = first; s + window <= last && s + window + hi + 1 <= samples.size();
       s += step) {
    for (std::size_t lag = lo - 1; lag <= hi + 1; ++lag) {
      double diff = 0.0;
      double energy = 0.0;
      for (std::size_t k = s; k < s + window; ++k) {
        const double a = samples[k];
        const double b = samples[k + lag];
        diff += (a - b) * (a - b);
        energy += a * a + b * b;
      }
      // 0 for a perfect repeat, near 1 for unrelated samples. Silence counts as 1, so the 0.2
      // limit below rejects it.
      d[lag] = energy > 0.0 ? diff / energy : 1.0;
    }
    std::size_t best = lo;
    for (std::size_t lag = lo; lag <= hi; ++lag) {
      if (d[lag] < d[best]) best = lag;
    }
    if (d[best] > 0.2) continue;
    // Vertex of the parabola through three points: 0.10, 0.02, 0.06 give curve 0.12 and shift 1/6,
    // towards the lower neighbour. Without an upward curve the whole lag stands.
    const double curve = d[best - 1] - 2.0 * d[best] + d[best + 1];
    const double shift = curve > 0.0 ? 0.5 * (d[best - 1] - d[best + 1]) / curve : 0.0;
    readings.push_back(r / (static_cast<double>(best) + shift));
  }
  if (readings.empty()) return 0.0;
  std::sort(readings.begin(), readings.end());
  return readings[readings.size() / 2];
}

std::vector<float> with_noise(const SungVoice& voice, double snr_db, std::uint64_t seed) {
  double power = 0.0;
  std::size_t sounding = 0;
  for (std::size_t i = 0; i < voice.samples.size(); ++i) {
    if (voice.f0[i] > 0.0) {
      power += static_cast<double>(voice.samples[i]) * voice.samples[i];
      ++sounding;
    }
  }
  // Rests are left out of the mean but get noise too. An RMS of 0.1 at 20 dB gives a sigma of
  // 0.01; with nothing sounding, the divisor of 1 avoids 0 / 0 and sigma is 0.
  const double sigma = std::sqrt(power / static_cast<double>(std::max<std::size_t>(sounding, 1)) *
                                 std::pow(10.0, -snr_db / 10.0));
  Random random{seed};
  std::vector<float> out(voice.samples.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<float>(voice.samples[i] + sigma * random.gaussian());
  }
  return out;
}

SungVoice sung_take(double minutes, std::uint64_t seed, std::uint32_t rate) {
  Random rnd{seed};
  const auto total = static_cast<std::size_t>(minutes * 60.0 * rate);
  SungVoice v;
  v.samples.assign(total, 0.0f);
  v.f0.assign(total, 0.0);
  std::size_t at = rate / 5;
  // Carried on from phrase to phrase, so the melody is one random walk that the clamp keeps in
  // range.
  double cents = 1200.0 * std::log2(220.0);
  std::size_t vowel = 0;
  VoiceStyle style;
  style.rate = rate;
  while (at < total) {
    SungPhrase phrase;
    const int notes = 2 + static_cast<int>(rnd.next() * 4.0);
    for (int n = 0; n < notes; ++n) {
      cents = std::clamp(cents + rnd.between(-500.0, 500.0), 1200.0 * std::log2(110.0),
                         1200.0 * std::log2(660.0));
      // Pitch is drawn before length; swapping the draws would change the take a seed gives.
      phrase.notes_hz.push_back(std::exp2(cents / 1200.0));
      phrase.note_lengths_s.push_back(rnd.between(0.3, 0.8));
    }
    // The last phrase may run past total: sing_phrase() cuts it, and its full length ends the
    // loop.
    at += sing_phrase(v, at, phrase, style, vowel) +
          static_cast<std::size_t>(rnd.between(0.1, 0.4) * rate);
    vowel += static_cast<std::size_t>(notes);
  }
  return v;
}

}  // namespace sung_voice
