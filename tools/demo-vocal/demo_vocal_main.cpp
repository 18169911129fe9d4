// demo-vocal: synthesises the program's built-in demo take, a short sung melody.
//
//   demo-vocal <out.flac> [<out.wav>]
//
// Deterministic: the same binary always writes the same samples. The result is committed as
// engines/merrow-engine/assets/studio-singing-demo.flac; run this by hand only to remake it.
//
// The voice is a source-filter model. A Rosenberg glottal flow pulse, with small seeded
// jitter and shimmer and a little pulse-synchronous aspiration, is made at four times the
// output rate and decimated through a windowed-sinc low-pass so its closing edge does not
// alias. It passes a cascade of five formant resonators whose frequencies and bandwidths
// move smoothly between vowels at note changes, then lip radiation (a first difference).
// The pitch follows a 17-note C-major tune between C4 and A4 in three phrases: legato
// glides between notes, a small scoop into each phrase, vibrato of about 5.5 Hz and 40
// cents fading in after every onset, a slow random drift of a few cents. Inhaled breath
// noise sits between phrases. The whole take is normalised to a peak of -3 dBFS and
// stored as 16-bit mono FLAC of exactly 663,705 frames at 44,100 Hz.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "codec-core/audio_export.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "sync-core/cancel_token.hpp"

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kFrames = 663705;
constexpr std::size_t kOversample = 4;
constexpr double kPeak = 0.70794578438413791;  // -3 dBFS
constexpr double kPi = std::numbers::pi;

// SplitMix64: fixed seeds, no library generator whose sequence could change.
struct Random {
  std::uint64_t state;
  std::uint64_t next_u64() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return (static_cast<double>(next_u64() >> 11) + 0.5) / 9007199254740992.0; }
  double gaussian() {
    const double u1 = uniform();
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
  }
};

enum Vowel : std::uint8_t { A, E, I, O, U };

constexpr std::size_t kFormants = 5;

struct Formants {
  std::array<double, kFormants> hz;
  std::array<double, kFormants> bw;
};

// A light soprano/alto voice.
constexpr std::array<Formants, 5> kVowels = {{
    {{830, 1230, 2830, 3750, 4800}, {160, 180, 280, 360, 440}},  // a
    {{560, 1950, 2750, 3700, 4800}, {140, 200, 280, 360, 440}},  // e
    {{330, 2300, 3050, 3800, 4800}, {110, 220, 300, 360, 440}},  // i
    {{520, 900, 2700, 3700, 4800}, {140, 160, 260, 360, 440}},   // o
    {{370, 820, 2650, 3650, 4800}, {120, 160, 260, 360, 440}},   // u
}};

// Resonances above the fifth, the same for every vowel. A cascade cut off after five
// resonators falls far too fast above 5 kHz; these stand in for the tract's higher poles.
constexpr std::array<double, 7> kUpperHz = {5900, 6900, 7900, 8900, 9900, 10900, 11900};
constexpr std::array<double, 7> kUpperBw = {350, 500, 600, 700, 800, 900, 1000};

struct Note {
  int midi;
  double beats;
  Vowel vowel;
};

// "Starlight" in C major: three phrases, the tonic triad carrying the weight.
const std::vector<std::vector<Note>> kPhrases = {
    {{60, 0.9, U}, {64, 0.6, O}, {67, 0.9, A}, {64, 0.5, E}, {65, 0.35, I}, {67, 1.0, A}},
    {{69, 0.35, O}, {67, 0.8, A}, {64, 0.6, E}, {60, 0.9, O}, {62, 0.3, I}, {64, 0.8, A}},
    {{67, 0.6, E}, {64, 0.5, A}, {65, 0.3, O}, {62, 0.3, E}, {60, 1.8, O}},
};

constexpr double kLeadIn = 0.42;   // seconds of near silence before the first phrase
constexpr double kBreath = 0.72;   // gap between phrases, an inhalation in it
constexpr double kTail = 0.55;     // after the last phrase
constexpr double kGlide = 0.085;   // note-to-note glide, centred on the change
constexpr double kAttack = 0.07;
constexpr double kRelease = 0.16;

double midi_hz(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }

double smoothstep(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return 0.5 - 0.5 * std::cos(kPi * t);
}

// Per output-rate sample: what the singer does.
struct Control {
  std::vector<double> f0;       // Hz, 0 where silent
  std::vector<double> level;    // voice amplitude envelope
  std::vector<double> breath;   // breath noise envelope
  std::vector<std::array<double, kFormants>> formant_hz;
  std::vector<std::array<double, kFormants>> formant_bw;
};

Control plan_performance() {
  Control c;
  c.f0.assign(kFrames, 0.0);
  c.level.assign(kFrames, 0.0);
  c.breath.assign(kFrames, 0.0);
  c.formant_hz.assign(kFrames, kVowels[A].hz);
  c.formant_bw.assign(kFrames, kVowels[A].bw);

  double total_beats = 0.0;
  for (const auto& phrase : kPhrases) {
    for (const Note& n : phrase) total_beats += n.beats;
  }
  const double total_s = static_cast<double>(kFrames) / kRate;
  const double gaps = kLeadIn + kBreath * static_cast<double>(kPhrases.size() - 1) + kTail;
  const double seconds_per_beat = (total_s - gaps) / total_beats;

  Random drift_rng{0x5EED0001};
  double t0 = kLeadIn;
  std::size_t note_index = 0;
  for (std::size_t p = 0; p < kPhrases.size(); ++p) {
    const auto& phrase = kPhrases[p];
    std::vector<double> starts;
    double t = t0;
    for (const Note& n : phrase) {
      starts.push_back(t);
      t += n.beats * seconds_per_beat;
    }
    const double t_end = t;
    const auto first = static_cast<std::size_t>(t0 * kRate);
    const auto last = std::min(kFrames, static_cast<std::size_t>(t_end * kRate));
    double drift = 0.0;
    for (std::size_t i = first; i < last; ++i) {
      const double ts = static_cast<double>(i) / kRate;
      std::size_t k = 0;
      while (k + 1 < phrase.size() && ts >= starts[k + 1]) ++k;
      // Pitch: glide between neighbours around each change, in semitones.
      double midi = phrase[k].midi;
      if (k + 1 < phrase.size() && ts > starts[k + 1] - kGlide / 2) {
        midi += (phrase[k + 1].midi - phrase[k].midi) * smoothstep((ts - (starts[k + 1] - kGlide / 2)) / kGlide);
      } else if (k > 0 && ts < starts[k] + kGlide / 2) {
        midi = phrase[k - 1].midi +
               (phrase[k].midi - phrase[k - 1].midi) * smoothstep((ts - (starts[k] - kGlide / 2)) / kGlide);
      }
      // A scoop from below into the first note of the phrase.
      const double since_phrase = ts - t0;
      if (since_phrase < 0.12) midi -= 0.5 * (1.0 - smoothstep(since_phrase / 0.12));
      // Vibrato fades in after each onset; the rate wanders a little from note to note.
      const double since_onset = ts - starts[k];
      const double depth = 0.40 * smoothstep((since_onset - 0.18) / 0.32);
      const double rate = 5.5 + 0.25 * std::sin(1.7 * static_cast<double>(note_index + k));
      midi += depth * std::sin(2.0 * kPi * rate * since_onset);
      // Slow drift: a smoothed random walk of a few cents.
      if (i % 441 == 0) drift = 0.97 * drift + 0.006 * drift_rng.gaussian();
      midi += drift;
      c.f0[i] = midi_hz(midi);

      // Level: phrase attack and release, a gentle swell through each note, a phrase arc.
      const double attack = smoothstep(since_phrase / kAttack);
      const double release = smoothstep((t_end - ts) / kRelease);
      const double note_len = (k + 1 < phrase.size() ? starts[k + 1] : t_end) - starts[k];
      const double pos = since_onset / note_len;
      const double swell = 0.86 + 0.14 * std::sin(kPi * std::clamp(pos, 0.0, 1.0));
      const double arc = 0.85 + 0.15 * std::sin(kPi * (ts - t0) / (t_end - t0));
      c.level[i] = attack * release * swell * arc;

      // Vowels: hold the note's vowel, move to the next one over the glide.
      Formants a = kVowels[phrase[k].vowel];
      if (k + 1 < phrase.size() && ts > starts[k + 1] - kGlide) {
        const Formants& b = kVowels[phrase[k + 1].vowel];
        const double m = smoothstep((ts - (starts[k + 1] - kGlide)) / kGlide);
        for (std::size_t f = 0; f < kFormants; ++f) {
          a.hz[f] += (b.hz[f] - a.hz[f]) * m;
          a.bw[f] += (b.bw[f] - a.bw[f]) * m;
        }
      }
      // Formant tuning, as trained singers do: the first resonance stays above the pitch.
      a.hz[0] = std::max(a.hz[0], 1.1 * c.f0[i]);
      c.formant_hz[i] = a.hz;
      c.formant_bw[i] = a.bw;
    }
    note_index += phrase.size();
    // The inhalation before the next phrase.
    if (p + 1 < kPhrases.size()) {
      const double b0 = t_end + 0.12;
      const double b1 = t_end + kBreath - 0.08;
      for (auto i = static_cast<std::size_t>(b0 * kRate); i < static_cast<std::size_t>(b1 * kRate); ++i) {
        const double u = (static_cast<double>(i) / kRate - b0) / (b1 - b0);
        c.breath[i] = std::pow(std::sin(kPi * std::clamp(u, 0.0, 1.0)), 1.5) * (0.6 + 0.4 * u);
      }
    }
    t0 = t_end + kBreath;
  }
  // A short breath before the first phrase too.
  for (auto i = static_cast<std::size_t>(0.05 * kRate); i < static_cast<std::size_t>((kLeadIn - 0.04) * kRate); ++i) {
    const double u = (static_cast<double>(i) / kRate - 0.05) / (kLeadIn - 0.09);
    c.breath[i] = 0.6 * std::pow(std::sin(kPi * std::clamp(u, 0.0, 1.0)), 1.5);
  }
  return c;
}

// Rosenberg glottal flow at the oversampled rate, with jitter, shimmer and aspiration.
std::vector<double> glottal_flow(const Control& c) {
  const std::size_t n = kFrames * kOversample;
  const double fs = static_cast<double>(kRate) * kOversample;
  std::vector<double> out(n, 0.0);
  Random rng{0x5EED0002};
  double phase = 0.0;
  double jitter = 1.0;
  double last_offset = 0.0;
  double shimmer = 1.0;
  constexpr double kOpen = 0.50;   // opening part of the period
  constexpr double kClose = 0.22;  // closing part; closed for the rest
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t i = j / kOversample;
    const double f0 = c.f0[i];
    if (f0 <= 0.0) {
      phase = 0.0;
      continue;
    }
    double g = 0.0;
    if (phase < kOpen) {
      g = 0.5 * (1.0 - std::cos(kPi * phase / kOpen));
    } else if (phase < kOpen + kClose) {
      g = std::cos(0.5 * kPi * (phase - kOpen) / kClose);
    }
    // Turbulence while the folds are open gives a slightly breathy tone.
    const double noise = 0.06 * g * rng.gaussian();
    out[j] = c.level[i] * shimmer * (g + noise);
    phase += f0 * jitter / fs;
    if (phase >= 1.0) {
      phase -= 1.0;
      // Jitter moves each closure off the smooth pitch, not the pitch itself: the period
      // changes by the difference of two offsets, so high harmonics keep their coherence.
      const double offset = 0.003 * rng.gaussian();
      jitter = 1.0 / (1.0 + offset - last_offset);
      last_offset = offset;
      shimmer = 1.0 + 0.025 * rng.gaussian();
    }
  }
  return out;
}

// Windowed-sinc low-pass at 19 kHz and decimation by kOversample.
std::vector<double> decimate(const std::vector<double>& in) {
  constexpr int kHalf = 96;
  const double fs = static_cast<double>(kRate) * kOversample;
  const double fc = 19000.0 / fs;
  std::vector<double> taps(2 * kHalf + 1);
  double sum = 0.0;
  for (int k = -kHalf; k <= kHalf; ++k) {
    const double x = 2.0 * fc * k;
    const double sinc = k == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    const double w = 0.42 + 0.5 * std::cos(kPi * k / (kHalf + 1)) + 0.08 * std::cos(2 * kPi * k / (kHalf + 1));
    taps[static_cast<std::size_t>(k + kHalf)] = 2.0 * fc * sinc * w;
    sum += taps[static_cast<std::size_t>(k + kHalf)];
  }
  for (double& t : taps) t /= sum;
  std::vector<double> out(kFrames, 0.0);
  const auto len = static_cast<std::ptrdiff_t>(in.size());
  for (std::size_t i = 0; i < kFrames; ++i) {
    const auto centre = static_cast<std::ptrdiff_t>(i * kOversample);
    double acc = 0.0;
    for (int k = -kHalf; k <= kHalf; ++k) {
      const std::ptrdiff_t at = centre + k;
      if (at >= 0 && at < len) acc += taps[static_cast<std::size_t>(k + kHalf)] * in[static_cast<std::size_t>(at)];
    }
    out[i] = acc;
  }
  return out;
}

// A Klatt resonator (unity gain at 0 Hz), coefficients set per sample.
struct Resonator {
  double y1 = 0.0;
  double y2 = 0.0;
  double run(double x, double hz, double bw) {
    const double t = 1.0 / kRate;
    const double cc = -std::exp(-2.0 * kPi * bw * t);
    const double b = 2.0 * std::exp(-kPi * bw * t) * std::cos(2.0 * kPi * hz * t);
    const double a = 1.0 - b - cc;
    const double y = a * x + b * y1 + cc * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// One-pole low-pass coefficient for a corner frequency.
double one_pole(double hz) { return std::exp(-2.0 * kPi * hz / kRate); }

std::vector<double> vocal_tract(const std::vector<double>& flow, const Control& c) {
  std::array<Resonator, kFormants> voice{};
  std::array<Resonator, kUpperHz.size()> upper{};
  std::vector<double> out(kFrames, 0.0);
  Random rng{0x5EED0004};
  const double shelf_pole = one_pole(3500.0);
  const double air_pole = one_pole(2500.0);
  double prev = 0.0;
  double shelf_low = 0.0;
  const double tilt_pole = one_pole(400.0);
  double tilt = 0.0;
  double air_low = 0.0;
  const double air_top_pole = one_pole(7000.0);
  double air_top = 0.0;
  for (std::size_t i = 0; i < kFrames; ++i) {
    // A soft, flow-like phonation: the source falls faster than a pressed one, which keeps
    // the fundamental the strongest partial, as in a relaxed sung tone.
    tilt = (1.0 - tilt_pole) * flow[i] + tilt_pole * tilt;
    double x = tilt;
    for (std::size_t f = 0; f < kFormants; ++f) x = voice[f].run(x, c.formant_hz[i][f], c.formant_bw[i][f]);
    for (std::size_t f = 0; f < upper.size(); ++f) x = upper[f].run(x, kUpperHz[f], kUpperBw[f]);
    double y = x - prev;  // lip radiation
    prev = x;
    // A high shelf of about 12 dB for presence.
    shelf_low = (1.0 - shelf_pole) * y + shelf_pole * shelf_low;
    y += 3.0 * (y - shelf_low);
    // Air: band-passed noise that follows the glottal opening, beside the cascade.
    const double turbulence = flow[i] * rng.gaussian();
    air_low = (1.0 - air_pole) * turbulence + air_pole * air_low;
    air_top = (1.0 - air_top_pole) * (turbulence - air_low) + air_top_pole * air_top;
    out[i] = y + 0.0015 * air_top;
  }
  return out;
}

// Inhaled air: white noise through a wide, open-throat resonance and a high-pass.
std::vector<double> breath_noise(const Control& c) {
  std::vector<double> out(kFrames, 0.0);
  Random rng{0x5EED0003};
  std::array<Resonator, 3> tract{};
  constexpr std::array<double, 3> hz = {1100, 2400, 4300};
  constexpr std::array<double, 3> bw = {500, 700, 1000};
  double prev = 0.0;
  for (std::size_t i = 0; i < kFrames; ++i) {
    double x = rng.gaussian();
    double y = 0.0;
    for (std::size_t f = 0; f < 3; ++f) y += tract[f].run(x, hz[f], bw[f]);
    const double hp = y - prev;
    prev = y;
    out[i] = c.breath[i] * hp;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: demo-vocal <out.flac> [<out.wav>]\n");
    return 2;
  }
  const Control control = plan_performance();
  const std::vector<double> voice = vocal_tract(decimate(glottal_flow(control)), control);
  const std::vector<double> breath = breath_noise(control);

  double voice_peak = 0.0;
  double breath_peak = 0.0;
  for (std::size_t i = 0; i < kFrames; ++i) {
    voice_peak = std::max(voice_peak, std::abs(voice[i]));
    breath_peak = std::max(breath_peak, std::abs(breath[i]));
  }
  // Breath peaks about 26 dB below the voice.
  const double breath_gain = breath_peak > 0.0 ? 0.05 * voice_peak / breath_peak : 0.0;
  std::vector<double> mix(kFrames);
  double peak = 0.0;
  for (std::size_t i = 0; i < kFrames; ++i) {
    mix[i] = voice[i] + breath_gain * breath[i];
    peak = std::max(peak, std::abs(mix[i]));
  }
  pcm_core::AudioBuffer buffer;
  buffer.layout = pcm_core::ChannelLayout::mono();
  buffer.sample_rate = kRate;
  buffer.samples.resize(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) buffer.samples[i] = static_cast<float>(mix[i] * kPeak / peak);

  const sync_core::CancelToken cancel = sync_core::cancel_token_new();
  for (int a = 1; a < argc; ++a) {
    const std::string path = argv[a];
    const auto format = a == 1 ? codec_core::AudioExportFormat::Flac16 : codec_core::AudioExportFormat::Wav16;
    auto written = codec_core::write_audio_file_atomic({path, format, codec_core::Dither::none()}, buffer,
                                                       true, cancel);
    if (!written) {
      std::fprintf(stderr, "demo-vocal: %s: %s\n", path.c_str(), written.error().display().c_str());
      return 1;
    }
  }
  std::printf("demo-vocal: %zu frames at %u Hz, peak %.2f dBFS\n", kFrames, kRate, 20.0 * std::log10(kPeak));
  return 0;
}
