// The pitch corrector at every host rate: measured on its output with an estimate of its
// own (a Hann-windowed DFT peak), never the module's detector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <span>
#include <numbers>
#include <vector>

#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth-engine/service/module_processor.hpp"

namespace tessarynth_engine {
namespace {

// |DFT| of x (already windowed) at hz, by a rotating phasor in double precision.
double magnitude_at(const std::vector<double>& x, double hz, double rate) {
  const double w = 2.0 * std::numbers::pi * hz / rate;
  const std::complex<double> step(std::cos(w), -std::sin(w));
  std::complex<double> phasor(1.0, 0.0);
  std::complex<double> sum(0.0, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    sum += x[i] * phasor;
    phasor *= step;
    if ((i & 1023U) == 0) phasor /= std::abs(phasor);
  }
  return std::abs(sum);
}

// The strongest frequency of the Hann-windowed signal within +-40 cents of `near`: a grid
// half a bin apart, then a parabola through the log magnitudes around the best point.
double peak_frequency(const std::vector<float>& signal, double near, double rate) {
  const std::size_t n = signal.size();
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
    x[i] = hann * static_cast<double>(signal[i]);
  }
  const double step = rate / static_cast<double>(n) / 2.0;
  const double lo = near * std::pow(2.0, -40.0 / 1200.0);
  const double hi = near * std::pow(2.0, 40.0 / 1200.0);
  double best_hz = lo;
  double best = -1.0;
  for (double hz = lo; hz <= hi; hz += step) {
    const double m = magnitude_at(x, hz, rate);
    if (m > best) {
      best = m;
      best_hz = hz;
    }
  }
  const double a = std::log(magnitude_at(x, best_hz - step, rate) + 1e-30);
  const double b = std::log(best + 1e-30);
  const double c = std::log(magnitude_at(x, best_hz + step, rate) + 1e-30);
  const double curvature = a - 2.0 * b + c;
  const double offset = curvature < 0.0 ? 0.5 * (a - c) / curvature : 0.0;
  return best_hz + std::clamp(offset, -1.0, 1.0) * step;
}

double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

TEST(PitchCorrector, MovesEveryToneToItsNearestSemitoneAtEveryRate) {
  const double rates[] = {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
  const double tones[] = {112.0, 160.0, 230.0, 440.0};
  RackState rack = default_rack_state();
  set_module_value_by_key(rack, ModuleKind::Pitch, "retune", 0.0F);
  set_module_value_by_key(rack, ModuleKind::Pitch, "humanize", 0.0F);
  set_module_value_by_key(rack, ModuleKind::Pitch, "shift", 0.0F);
  set_module_value_by_key(rack, ModuleKind::Pitch, "mix", 1.0F);
  set_module_value_by_key(rack, ModuleKind::Pitch, "key", 0.0F);
  set_module_value_by_key(rack, ModuleKind::Pitch, "scale", 0.0F);
  for (double rate : rates) {
    for (double tone : tones) {
      const double nearest = 440.0 * std::pow(2.0, std::round(12.0 * std::log2(tone / 440.0)) / 12.0);
      ModuleProcessor p = build_module_processor(ModuleKind::Pitch, static_cast<float>(rate));
      p.configure(ModuleValueSpan(module_values(rack, ModuleKind::Pitch).values), module_descriptor(ModuleKind::Pitch));
      // Half a second to settle, then three seconds measured: long enough to tell the
      // shifted tone from the sidebands its splices make (about a hertz apart).
      const auto settle = static_cast<std::size_t>(0.5 * rate);
      const auto measured = static_cast<std::size_t>(3.0 * rate);
      std::vector<float> block(512);
      std::vector<float> out;
      out.reserve(measured);
      double phase = 0.0;
      for (std::size_t at = 0; at < settle + measured; at += block.size()) {
        for (float& x : block) {
          x = static_cast<float>(0.5 * std::sin(phase));
          phase = std::fmod(phase + 2.0 * std::numbers::pi * tone / rate, 2.0 * std::numbers::pi);
        }
        p.process_mono(block);
        if (at >= settle) out.insert(out.end(), block.begin(), block.end());
      }
      const double got = peak_frequency(out, nearest, rate);
      EXPECT_NEAR(cents(got, nearest), 0.0, 5.0) << tone << " Hz at " << rate << " Hz came out at " << got << " Hz";
    }
  }
}

ModuleProcessor pitch_corrector(double rate, float mix) {
  RackState rack = default_rack_state();
  set_module_value_by_key(rack, ModuleKind::Pitch, "mix", mix);
  ModuleProcessor p = build_module_processor(ModuleKind::Pitch, static_cast<float>(rate));
  p.configure(ModuleValueSpan(module_values(rack, ModuleKind::Pitch).values), module_descriptor(ModuleKind::Pitch));
  return p;
}

// A click comes out exactly as late as the latency the host is told, at any mix, and that
// latency (half the shifter's window and two samples) lasts the same 13 ms at every rate.
TEST(PitchCorrector, AClickComesOutAsLateAsTheReportedLatency) {
  for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
    const std::uint32_t latency = pitch_corrector_latency_samples(static_cast<float>(rate));
    EXPECT_NEAR((latency - 2) / rate, 0.013, 0.5 / rate) << rate;
    for (const float mix : {1.0F, 0.5F, 0.0F}) {
      ModuleProcessor p = pitch_corrector(rate, mix);
      std::vector<float> x(static_cast<std::size_t>(0.1 * rate), 0.0F);
      constexpr std::size_t kClick = 1000;
      x[kClick] = 0.5F;
      p.process_mono(x);
      std::size_t loudest = 0;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::abs(x[i]) > std::abs(x[loudest])) loudest = i;
      }
      EXPECT_EQ(loudest, kClick + latency) << rate << " Hz, mix " << mix;
      EXPECT_NEAR(x[loudest], 0.5F, 1e-6F) << rate << " Hz, mix " << mix;
    }
  }
}

// The pitch of x[at, at + n) by normalised autocorrelation between 70 and 400 Hz: the first
// peak within 3 % of the best one (so a lag of two periods never wins over one), refined by
// a parabola.
double tracked_hz(const std::vector<float>& x, std::size_t at, std::size_t n, double rate) {
  const auto lo = static_cast<std::size_t>(rate / 400.0);
  const auto hi = static_cast<std::size_t>(rate / 70.0) + 1;
  std::vector<double> r(hi + 2, 0.0);
  double best = 0.0;
  for (std::size_t lag = lo - 1; lag <= hi + 1; ++lag) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = at; i < at + n; ++i) {
      xy += double{x[i]} * double{x[i + lag]};
      xx += double{x[i]} * double{x[i]};
      yy += double{x[i + lag]} * double{x[i + lag]};
    }
    r[lag] = xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
    if (lag >= lo && lag <= hi) best = std::max(best, r[lag]);
  }
  for (std::size_t lag = lo; lag <= hi; ++lag) {
    if (r[lag] >= 0.97 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
      const double curvature = r[lag - 1] - 2.0 * r[lag] + r[lag + 1];
      const double offset = curvature < 0.0 ? 0.5 * (r[lag - 1] - r[lag + 1]) / curvature : 0.0;
      return rate / (static_cast<double>(lag) + offset);
    }
  }
  return 0.0;
}

// A low male voice (twelve harmonics falling 6 dB an octave) sings two notes 45 cents flat,
// A2 then B2, with a vibrato of +-40 cents at 5.5 Hz: its troughs reach past the midpoint to
// the semitone below. Each note must be corrected around its own semitone throughout (no
// tracked frame of the output nearer the semitone below), and the second note must still
// take over from the first.
TEST(PitchCorrector, HoldsItsNoteThroughVibratoAndStillFollowsANewNote) {
  for (const double rate : {44100.0, 48000.0}) {
    ModuleProcessor p = pitch_corrector(rate, 1.0F);
    const double seconds = 4.0;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> voice(frames);
    double phase = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      const double note = (t < 2.0 ? 45.0 : 47.0) - 0.45 + 0.4 * std::sin(2.0 * std::numbers::pi * 5.5 * t);
      phase = std::fmod(phase + 2.0 * std::numbers::pi * 440.0 * std::exp2((note - 69.0) / 12.0) / rate,
                        2.0 * std::numbers::pi);
      double v = 0.0;
      for (int k = 1; k <= 12; ++k) v += std::sin(k * phase) / k;
      voice[i] = static_cast<float>(0.2 * v);
    }
    std::vector<float> out = voice;
    for (std::size_t at = 0; at < frames; at += 256) {
      p.process_mono(std::span<float>(out).subspan(at, std::min<std::size_t>(256, frames - at)));
    }
    const auto window = static_cast<std::size_t>(0.03 * rate);
    const auto hop = static_cast<std::size_t>(0.005 * rate);
    std::size_t first_counted = 0, first_low = 0, second_counted = 0, second_low = 0;
    const auto reach = window + static_cast<std::size_t>(rate / 60.0);  // the tracker's window and longest lag
    for (std::size_t at = static_cast<std::size_t>(0.4 * rate); at + reach < frames; at += hop) {
      const double t = (static_cast<double>(at) + 0.5 * static_cast<double>(window)) / rate - 0.013;
      const bool second = t > 2.3;
      if (!second && t > 1.95) continue;  // the change and the correction's way to the new note
      const double hz = tracked_hz(out, at, window, rate);
      ASSERT_GT(hz, 0.0) << "t " << t;
      const double note = 69.0 + 12.0 * std::log2(hz / 440.0);
      const double wanted = second ? 47.0 : 45.0;
      (second ? second_counted : first_counted) += 1;
      if (note < wanted - 0.5) (second ? second_low : first_low) += 1;
    }
    std::printf("%.0f Hz: output frames a semitone low: %zu of %zu on A2, %zu of %zu on B2\n", rate, first_low,
                first_counted, second_low, second_counted);
    EXPECT_GT(first_counted, 250U);
    EXPECT_GT(second_counted, 250U);
    EXPECT_EQ(first_low, 0U) << rate;
    EXPECT_EQ(second_low, 0U) << rate;
  }
}

// The low male voice's notes as MIDI pitch against time: G2 in tune gliding (80 ms) into
// A2 sung 30 cents flat; a rest; C3 sung 35 cents flat that scoops up from 66 cents flat;
// a rest; A2 sung 40 cents flat that scoops up from 75 cents flat. Vibrato of +-25 cents
// at 5.5 Hz fades in after 0.25 s of each note. `line` is the melody without its vibrato
// and scoops (the glide kept): the note meant is its nearest semitone. Zero where nothing
// sounds.
struct LowVoicePitch {
  double sung = 0.0;
  double line = 0.0;
};

LowVoicePitch low_voice_note(double t) {
  const auto vibrato = [](double into) {
    return 0.25 * std::clamp((into - 0.25) / 0.2, 0.0, 1.0) * std::sin(2.0 * std::numbers::pi * 5.5 * into);
  };
  const auto scooped = [&](double into, double centre, double from) -> LowVoicePitch {
    return {centre + (from - centre) * std::exp(-into / 0.025) + vibrato(into), centre};
  };
  if (t < 0.1) return {};
  if (t < 0.9) return {43.0 + vibrato(t - 0.1), 43.0};
  if (t < 1.7) {
    const double glide = std::clamp((t - 0.9) / 0.08, 0.0, 1.0);
    const double line = 43.0 + 1.7 * 0.5 * (1.0 - std::cos(std::numbers::pi * glide));
    return {line + vibrato(t - 0.9), line};
  }
  if (t < 1.95) return {};
  if (t < 2.75) return scooped(t - 1.95, 47.65, 47.34);
  if (t < 3.0) return {};
  if (t < 3.8) return scooped(t - 3.0, 44.6, 44.25);
  return {};
}

// The pitch of x[at, at + n) by the test's tracker on a copy averaged over `step` samples
// (so every rate tracks at 44.1 or 48 kHz).
double tracked_hz_decimated(const std::vector<float>& x, std::size_t at, std::size_t n, double rate,
                            std::size_t step) {
  if (step == 1) return tracked_hz(x, at, n, rate);
  const std::size_t reach = n + static_cast<std::size_t>(rate / 70.0) + 2 * step;
  std::vector<float> d;
  for (std::size_t i = at; i + step <= at + reach && i + step <= x.size(); i += step) {
    float sum = 0.0F;
    for (std::size_t k = 0; k < step; ++k) sum += x[i + k];
    d.push_back(sum / static_cast<float>(step));
  }
  return tracked_hz(d, 0, n / step, rate / static_cast<double>(step));
}

// Each new note is corrected toward its own semitone from its first stable stretch, even
// when it starts with a glide or a scoop through the semitone below; within a note the
// hold still applies (the vibrato's troughs pass the midpoint below A2 for about 65 ms).
// Measured on the output by the test's own tracker against the note meant: no stretch
// longer than 40 ms lies more than 50 cents from it.
TEST(PitchCorrector, ANewNoteTakesItsOwnSemitoneAfterAGlideOrAScoop) {
  for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0}) {
    ModuleProcessor p = pitch_corrector(rate, 1.0F);
    const auto frames = static_cast<std::size_t>(4.0 * rate);
    std::vector<float> voice(frames, 0.0F);
    double phase = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
      const double note = low_voice_note(static_cast<double>(i) / rate).sung;
      if (note <= 0.0) continue;
      phase = std::fmod(phase + 2.0 * std::numbers::pi * 440.0 * std::exp2((note - 69.0) / 12.0) / rate,
                        2.0 * std::numbers::pi);
      double v = 0.0;
      for (int k = 1; k <= 12; ++k) v += std::sin(k * phase) / k;
      voice[i] = static_cast<float>(0.2 * v);
    }
    std::vector<float> out = voice;
    for (std::size_t at = 0; at < frames; at += 256) {
      p.process_mono(std::span<float>(out).subspan(at, std::min<std::size_t>(256, frames - at)));
    }
    const double latency = static_cast<double>(pitch_corrector_latency_samples(static_cast<float>(rate))) / rate;
    const auto step = static_cast<std::size_t>(rate / 44100.0);
    const auto window = static_cast<std::size_t>(0.02 * rate);
    const auto hop = static_cast<std::size_t>(0.005 * rate);
    const auto reach = window + static_cast<std::size_t>(rate / 60.0) + 2 * step;
    double longest = 0.0;
    double run = 0.0;
    double worst_at = 0.0;
    std::size_t counted = 0;
    for (std::size_t at = 0; at + reach < frames; at += hop) {
      // The sung pitch the output window shows: its centre, less the corrector's latency.
      const double t = (static_cast<double>(at) + 0.5 * static_cast<double>(window)) / rate - latency;
      const double w = static_cast<double>(window) / rate;
      const double line = low_voice_note(t).line;
      if (line <= 0.0 || low_voice_note(t - w).line <= 0.0 || low_voice_note(t + w).line <= 0.0) {
        run = 0.0;
        continue;
      }
      const double hz = tracked_hz_decimated(out, at, window, rate, step);
      ASSERT_GT(hz, 0.0) << "t " << t;
      ++counted;
      const double note = 69.0 + 12.0 * std::log2(hz / 440.0);
      if (std::abs(note - std::round(line)) > 0.5) {
        run += 0.005;
        if (run > longest) {
          longest = run;
          worst_at = t;
        }
      } else {
        run = 0.0;
      }
    }
    std::printf("%.0f Hz: longest stretch more than 50 cents from the note meant: %.0f ms (at %.2f s)\n",
                rate, longest * 1000.0, worst_at);
    EXPECT_GT(counted, 500U);
    EXPECT_LE(longest, 0.04 + 1e-9) << rate << " Hz, at " << worst_at << " s";
  }
}

}  // namespace
}  // namespace tessarynth_engine
