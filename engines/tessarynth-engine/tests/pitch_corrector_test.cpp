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

#include "band-spectrum/sub_audio.hpp"
#include "sung-voice/sung_voice.hpp"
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


// Sung notes, one phrase each with a rest after it, for the corrector at `rate`: each note's
// frequency, its vibrato depth and rate. Returns the voice and where each note sounds.
struct SungNote {
  double hz;
  double vibrato_cents;
  double vibrato_hz;
};

struct SungTake {
  sung_voice::SungVoice voice;
  std::vector<band_spectrum::Span> notes;
};

SungTake sing_notes(const std::vector<SungNote>& notes, std::uint32_t rate, double note_s) {
  SungTake take;
  const double rest_s = 0.3;
  const auto total = static_cast<std::size_t>(static_cast<double>(notes.size()) * (note_s + rest_s) * rate) + rate / 4;
  take.voice.samples.assign(total, 0.0F);
  take.voice.f0.assign(total, 0.0);
  std::size_t at = rate / 8;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    sung_voice::VoiceStyle style;
    style.rate = rate;
    style.vibrato_cents = notes[i].vibrato_cents;
    style.vibrato_hz = notes[i].vibrato_hz;
    style.vibrato_clock = sung_voice::VibratoClock::Voice;
    const std::size_t sung = sung_voice::sing_phrase(take.voice, at, {{notes[i].hz}, note_s, rest_s}, style, i);
    take.notes.push_back({at, at + sung});
    at += sung + static_cast<std::size_t>(rest_s * rate);
  }
  return take;
}

// The take through the corrector at full mix: at the voice's default settings, or tuning
// hard (retune 0 ms, humanize 0), where the output sits on the target note and any change
// of target shows whole.
std::vector<float> corrected(const std::vector<float>& in, double rate, bool hard = false) {
  RackState rack = default_rack_state();
  set_module_value_by_key(rack, ModuleKind::Pitch, "mix", 1.0F);
  if (hard) {
    set_module_value_by_key(rack, ModuleKind::Pitch, "retune", 0.0F);
    set_module_value_by_key(rack, ModuleKind::Pitch, "humanize", 0.0F);
  }
  ModuleProcessor p = build_module_processor(ModuleKind::Pitch, static_cast<float>(rate));
  p.configure(ModuleValueSpan(module_values(rack, ModuleKind::Pitch).values), module_descriptor(ModuleKind::Pitch));
  std::vector<float> out = in;
  for (std::size_t at = 0; at < out.size(); at += 256) {
    p.process_mono(std::span<float>(out).subspan(at, std::min<std::size_t>(256, out.size() - at)));
  }
  return out;
}

double hz_of(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }

// RMS in dB of x over the spans, each moved `delay` samples later.
double sung_rms_db(const std::vector<float>& x, const std::vector<band_spectrum::Span>& spans, std::size_t delay) {
  double power = 0.0;
  std::size_t count = 0;
  for (const band_spectrum::Span& s : spans) {
    for (std::size_t i = s.first + delay; i < s.last + delay && i < x.size(); ++i) {
      power += double{x[i]} * double{x[i]};
      ++count;
    }
  }
  return 10.0 * std::log10(power / static_cast<double>(std::max<std::size_t>(count, 1)) + 1e-30);
}

// A moved voice keeps its level: the corrected take's RMS over its sung notes (both without
// their content below 20 Hz) stays within 0.5 dB of the input's, for a low male voice and a
// higher one, sung in tune and 30 to 45 cents off.
TEST(PitchCorrector, AMovedVoiceKeepsItsLevel) {
  struct Case {
    const char* voice;
    std::vector<double> notes;  // MIDI, as sung
  };
  const Case cases[] = {
      {"low male, in tune", {43.0, 45.0, 47.0, 48.0}},
      {"low male, 30 to 45 cents flat", {42.6, 44.55, 46.7, 47.65}},
      {"low male, 30 to 45 cents sharp", {43.35, 45.4, 47.3, 48.45}},
      {"alto, 40 cents flat", {56.6, 58.6, 60.6, 62.6}},
  };
  for (const std::uint32_t rate : {44100U, 48000U}) {
    for (const Case& c : cases) {
      std::vector<SungNote> notes;
      for (double n : c.notes) notes.push_back({hz_of(n), 25.0, 5.5});
      const SungTake take = sing_notes(notes, rate, 0.9);
      const std::vector<float> in = band_spectrum::without_sub_audio(take.voice.samples, rate);
      const std::vector<float> out = band_spectrum::without_sub_audio(corrected(take.voice.samples, rate), rate);
      const std::size_t latency = pitch_corrector_latency_samples(static_cast<float>(rate));
      const double change = sung_rms_db(out, take.notes, latency) - sung_rms_db(in, take.notes, 0);
      std::printf("%u Hz, %s: level %+.2f dB\n", rate, c.voice, change);
      EXPECT_NEAR(change, 0.0, 0.5) << rate << " Hz, " << c.voice;
    }
  }
}

// Notes sung 30 to 45 cents off with a vibrato of 60 to 90 cents at 4.5 to 6.5 Hz: the
// troughs (or crests) cross the midpoint to the next semitone on every cycle. The held note
// must not follow them: tracked by the test's own tracker on the output, no 30 ms window
// of a note past its first quarter second lies nearer another semitone than its own.
TEST(PitchCorrector, DeepVibratoAroundAnOffNoteNeverFlipsASemitone) {
  const std::vector<SungNote> notes = {
      {hz_of(45.0 - 0.45), 90.0, 5.5}, {hz_of(47.0 - 0.30), 80.0, 4.5}, {hz_of(43.0 + 0.40), 70.0, 6.0},
      {hz_of(48.0 - 0.35), 60.0, 6.5}, {hz_of(50.0 + 0.45), 90.0, 5.0}, {hz_of(45.0 + 0.30), 85.0, 4.8},
      {hz_of(52.0 - 0.40), 75.0, 5.8}, {hz_of(47.0 + 0.35), 90.0, 5.2},
  };
  for (const std::uint32_t rate : {44100U, 48000U, 96000U}) {
    const SungTake take = sing_notes(notes, rate, 1.4);
    const std::vector<float> out = corrected(take.voice.samples, rate, true);
    const std::size_t latency = pitch_corrector_latency_samples(static_cast<float>(rate));
    const auto step = static_cast<std::size_t>(rate / 44100U);
    const auto window = static_cast<std::size_t>(0.03 * rate);
    const auto hop = static_cast<std::size_t>(0.005 * rate);
    std::size_t flips = 0, off = 0, counted = 0;
    for (std::size_t n = 0; n < notes.size(); ++n) {
      const double meant = std::round(69.0 + 12.0 * std::log2(notes[n].hz / 440.0));
      bool was_off = false;
      const std::size_t from = take.notes[n].first + latency + rate / 4;
      const std::size_t to = take.notes[n].last + latency - window - rate / 20;
      for (std::size_t at = from; at < to; at += hop) {
        const double hz = tracked_hz_decimated(out, at, window, rate, step);
        ASSERT_GT(hz, 0.0) << "note " << n;
        ++counted;
        // Octaves apart count as the same note (the tracker may take either); a window is
        // on another semitone when it is nearer that one's centre than 0.35.
        const double apart = std::remainder(69.0 + 12.0 * std::log2(hz / 440.0) - meant, 12.0);
        const bool is_off = std::abs(apart) > 0.65;
        off += is_off ? 1 : 0;
        flips += is_off && !was_off ? 1 : 0;
        was_off = is_off;
      }
    }
    std::printf("%u Hz: %zu flips, %zu of %zu windows on another semitone\n", rate, flips, off, counted);
    EXPECT_GT(counted, 1000U);
    EXPECT_EQ(flips, 0U) << rate;
  }
}

}  // namespace
}  // namespace tessarynth_engine
