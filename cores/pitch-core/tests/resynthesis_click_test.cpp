// A moved voice sounds as continuously as the input: no clicks, from an octave down to an
// octave up.
//
// A click is a sudden burst of high band energy: a block of 2 ms of the signal high-passed at
// 3 kHz whose energy lies 15 dB above the median of the blocks within 50 ms either side, where
// the input has no such block within 10 ms. Grains that fade out between the pulses of a
// lowered voice give one such burst a period (an octave down gave 16 to 86 a second), which
// the ear hears as a buzz; a few periods of the unshifted source left between two rendered
// stretches give one where the voice changes its vowel.
//
// Every whole shift from an octave down to an octave up, the lead and a harmony voice that
// interval from it, both methods, on the sung test voice at two registers and on a low voice.
// The test voice breathes: its high band between pulses holds noise 30 dB below the voice,
// as a recording's does. Without any, the test voice's high band between the pulses of a low
// note falls so far that the voice sung an octave lower by the same generator gives a
// hundred such bursts itself. Its vowels move into each other over 50 ms: one that changes at
// once steps the high band by up to 20 dB within a block, which the detector reads as a
// burst of the input's own, on one side of its threshold or the other.
//
// Where the vowel does change at once, epoch tracking loses the voice for a period or two;
// those frames are rendered too, never left to the unshifted source.
//
// Every 10 ms of a moved voice sounds at its new pitch, from the first period of a phrase to
// its last: read by the test's own estimator, each step of the output lies nearer the pitch
// it was moved to than the pitch it was sung at. A phrase's onset and its end (before the
// first and after the last epoch its tracking found) and a legato step once kept 15 to 30 ms
// of the unshifted voice, an octave off at an octave down.
//
// The detector and the estimator are the test's own arithmetic: a Butterworth biquad from
// the bilinear transform, block energies and their running median; a normalised square
// difference over lags, its first maximum near the highest.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pitch-core/synthesis/synthesis.hpp"
#include "pitch-core/synthesis/synthesis_source.hpp"
#include "pitch-core/voices/voice_plan.hpp"
#include "pitch-core/voices/voice_stem.hpp"
#include "pitch_fixtures.hpp"
#include "synthesis_fixtures.hpp"
#include "voice_fixtures.hpp"

namespace pitch_core {
namespace resynthesis_click_test {

constexpr double kHighPassHz = 3000.0;
constexpr double kBlockSeconds = 0.002;
constexpr double kMedianReachSeconds = 0.05;
constexpr double kRiseDb = 15.0;
constexpr double kFloorDb = -60.0;       // blocks this far below the loudest never count
constexpr double kExcuseSeconds = 0.01;  // an input event this near excuses an output one
constexpr double kBreathDb = -30.0;      // breath noise against the voice's level
constexpr double kBreathHighPassHz = 1000.0;

struct Biquad {
  double b0, b1, b2, a1, a2;
};

// Second-order Butterworth high-pass by the bilinear transform.
Biquad high_pass(double hz, std::uint32_t rate) {
  const double k = std::tan(std::numbers::pi * hz / rate);
  const double q = std::numbers::sqrt2 / 2.0;
  const double norm = 1.0 / (1.0 + k / q + k * k);
  return {norm, -2.0 * norm, norm, 2.0 * (k * k - 1.0) * norm, (1.0 - k / q + k * k) * norm};
}

template <class Sample>
std::vector<double> filtered(const std::vector<Sample>& x, const Biquad& f) {
  std::vector<double> y(x.size());
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double v = static_cast<double>(x[n]);
    const double out = f.b0 * v + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
    x2 = x1;
    x1 = v;
    y2 = y1;
    y1 = out;
    y[n] = out;
  }
  return y;
}

// The first block of every run of blocks that rise kRiseDb above their local median.
std::vector<std::size_t> click_blocks(const std::vector<float>& x, std::uint32_t rate) {
  const std::vector<double> h = filtered(x, high_pass(kHighPassHz, rate));
  const auto block = static_cast<std::size_t>(kBlockSeconds * rate);
  std::vector<double> energy(h.size() / block);
  double loudest = 0.0;
  for (std::size_t b = 0; b < energy.size(); ++b) {
    for (std::size_t n = b * block; n < (b + 1) * block; ++n) energy[b] += h[n] * h[n];
    loudest = std::max(loudest, energy[b]);
  }
  const auto reach = static_cast<std::size_t>(kMedianReachSeconds / kBlockSeconds);
  const double rise = std::pow(10.0, kRiseDb / 10.0);
  const double floor = loudest * std::pow(10.0, kFloorDb / 10.0);
  std::vector<std::size_t> events;
  bool in_event = false;
  std::vector<double> around;
  for (std::size_t b = 0; b < energy.size(); ++b) {
    const std::size_t from = b >= reach ? b - reach : 0;
    const std::size_t to = std::min(b + reach + 1, energy.size());
    around.assign(energy.begin() + static_cast<std::ptrdiff_t>(from),
                  energy.begin() + static_cast<std::ptrdiff_t>(to));
    const auto middle = around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2);
    std::nth_element(around.begin(), middle, around.end());
    const bool click = energy[b] > floor && energy[b] > rise * *middle;
    if (click && !in_event) events.push_back(b);
    in_event = click;
  }
  return events;
}

// Output events with no input event within kExcuseSeconds.
std::size_t new_clicks(const std::vector<std::size_t>& input, const std::vector<float>& out,
                       std::uint32_t rate) {
  const auto excuse = static_cast<std::size_t>(kExcuseSeconds / kBlockSeconds);
  const std::vector<std::size_t> found = click_blocks(out, rate);
  return static_cast<std::size_t>(std::count_if(found.begin(), found.end(), [&](std::size_t b) {
    return std::none_of(input.begin(), input.end(),
                        [&](std::size_t a) { return (a > b ? a - b : b - a) <= excuse; });
  }));
}

// Breath: high-passed noise under the voice, kBreathDb below it wherever it sings (its level
// followed over 10 ms).
void breathe(std::vector<float>& voice, std::uint32_t rate, double rms) {
  sung_voice::Random random{0x5eed};
  std::vector<double> noise(voice.size());
  for (double& v : noise) v = random.gaussian();
  noise = filtered(noise, high_pass(kBreathHighPassHz, rate));
  const double gain = rms * std::pow(10.0, kBreathDb / 20.0);
  const double follow = 1.0 - std::exp(-1.0 / (0.01 * rate));
  // The mean magnitude of a sine, which the follower reads on a held note.
  const double held = rms * std::numbers::sqrt2 * 2.0 / std::numbers::pi;
  double level = 0.0;
  for (std::size_t n = 0; n < voice.size(); ++n) {
    level += follow * (std::abs(static_cast<double>(voice[n])) - level);
    voice[n] = static_cast<float>(voice[n] + gain * noise[n] * std::min(level / held, 1.0));
  }
}

struct Take {
  std::string name;
  std::uint32_t rate;
  std::vector<double> notes_hz;
  std::vector<sung_voice::Vowel> vowels;
  bool legato = false;  // the low voice the moved pitch is also hard-corrected on
};

constexpr double kNoteSeconds = 0.5;

const Take kTakes[] = {
    {"sung voice G3-E4 at 44.1 kHz", 44100, {196.0, 220.0, 246.9, 329.6, 261.6},
     {sung_voice::Vowel::A, sung_voice::Vowel::E, sung_voice::Vowel::O, sung_voice::Vowel::U}},
    {"sung voice G4-E5 at 48 kHz", 48000, {392.0, 440.0, 493.9, 659.3, 523.3},
     {sung_voice::Vowel::A, sung_voice::Vowel::E, sung_voice::Vowel::O, sung_voice::Vowel::I}},
    {"low voice G2-C3 at 44.1 kHz", 44100, {98.0, 110.0, 123.5, 130.8, 103.8},
     {sung_voice::Vowel::O, sung_voice::Vowel::A, sung_voice::Vowel::E, sung_voice::Vowel::U}},
    // A low male voice with a legato step from D3 +30 cents to A2 -40 cents.
    {"low voice G2-D3 at 44.1 kHz", 44100,
     {98.0, 123.47, 146.83 * std::exp2(30.0 / 1200.0), 110.0 * std::exp2(-40.0 / 1200.0), 130.81},
     {sung_voice::Vowel::O, sung_voice::Vowel::A, sung_voice::Vowel::E, sung_voice::Vowel::U},
     true},
};

struct Sung {
  sung_voice::SungVoice voice;
  SynthesisSource source;
};

Sung sung_take(const Take& take, double vowel_glide_s) {
  const sung_voice::VoiceStyle style{
      .rate = take.rate, .vowels = take.vowels, .vowel_glide_s = vowel_glide_s};
  sung_voice::SungVoice voice = sung_voice::sing({{take.notes_hz, kNoteSeconds, 0.2}}, style);
  breathe(voice.samples, take.rate, style.rms);
  const auto pcm =
      std::make_shared<const pcm_core::AudioBuffer>(test::mono_buffer(voice.samples, take.rate));
  const auto contour = std::make_shared<const PitchContour>(test::voice_contour(voice, take.rate));
  auto source = prepare_synthesis_source(pcm, contour, {});
  EXPECT_TRUE(source.has_value());
  return Sung{std::move(voice), source ? std::move(*source) : SynthesisSource{}};
}

TEST(ResynthesisClicks, NoShiftFromAnOctaveDownToAnOctaveUpClicksWhereTheInputDoesNot) {
  const sync_core::CancelToken live;
  for (const Take& take : kTakes) {
    const Sung sung = sung_take(take, 0.05);
    const sung_voice::SungVoice& voice = sung.voice;
    const SynthesisSource* source = &sung.source;
    ASSERT_TRUE(source->contour != nullptr);
    const auto& contour = source->contour;
    std::vector<Note> notes;
    const auto note_frames = static_cast<std::uint64_t>(kNoteSeconds * take.rate);
    for (std::size_t i = 0; i < take.notes_hz.size(); ++i) {
      notes.push_back(test::plain_note(i + 1, i * note_frames, (i + 1) * note_frames,
                                       static_cast<float>(take.notes_hz[i])));
    }
    const NoteSequence sequence = test::sequence_of(notes, voice.samples.size(), 0, take.rate);
    const std::vector<std::size_t> input = click_blocks(voice.samples, take.rate);

    for (const SynthesisMethodValue method :
         {SynthesisMethodValue::TdPsola, SynthesisMethodValue::PeriodSplice}) {
      const SynthesisMethod& ops = *synthesis_method_for(static_cast<std::uint32_t>(method));
      const char* method_name = method == SynthesisMethodValue::TdPsola ? "natural" : "classic";
      std::string line;
      for (int st = -12; st <= 12; ++st) {
        if (st == 0) continue;
        SCOPED_TRACE(take.name + ", " + method_name + ", " + std::to_string(st) + " st");
        const PitchContour target = test::shifted(*contour, 100.0 * st);
        const auto lead = ops.ops->synthesize_from_source(*source, target, std::nullopt, 0, live);
        ASSERT_TRUE(lead.has_value()) << lead.error().display();
        auto plan = plan_voice(test::voice_of(FixedHarmony{static_cast<std::int8_t>(st)}),
                               sequence, *contour, live, 440.0);
        ASSERT_TRUE(plan.has_value()) << plan.error().display();
        const auto stem = render_voice_stem(ops, *source, *plan, {0, voice.samples.size()}, live);
        ASSERT_TRUE(stem.has_value()) << stem.error().display();
        const std::size_t in_lead = new_clicks(input, lead->pcm.samples, take.rate);
        const std::size_t in_voice = new_clicks(input, stem->audio.samples, take.rate);
        EXPECT_EQ(in_lead, 0u) << "lead";
        EXPECT_EQ(in_voice, 0u) << "harmony voice";
        // Appended piece by piece: GCC 12's -Wrestrict misreads `" " + std::string` at -O3.
        line += ' ';
        line += std::to_string(st);
        line += ':';
        line += std::to_string(in_lead);
        line += '/';
        line += std::to_string(in_voice);
      }
      std::printf("%-28s %s, new clicks lead/voice:%s\n", take.name.c_str(), method_name,
                  line.c_str());
    }
  }
}

// A vowel that changes at once loses the epoch tracking for a period or two between two
// regions of one voiced run. Every shift, both methods: no frame in the middle of such a gap
// is the source's own.
TEST(ResynthesisClicks, ABreakInTheEpochTrackingLeavesNoUnshiftedSourceInTheMovedVoice) {
  const sync_core::CancelToken live;
  for (const Take& take : kTakes) {
    const Sung sung = sung_take(take, 0.0);
    const std::vector<float>& in = sung.voice.samples;
    std::vector<SourceSpan> gaps;
    const std::vector<EpochRegion>& regions = sung.source.regions;
    for (std::size_t i = 0; i + 1 < regions.size(); ++i) {
      const std::uint64_t a = regions[i].last_epoch;
      const std::uint64_t b = regions[i + 1].first_epoch;
      if (regions[i].run_start == regions[i + 1].run_start && b > a) {
        gaps.push_back({a + (b - a) / 4, b - (b - a) / 4});
      }
    }
    ASSERT_FALSE(gaps.empty()) << take.name << ": the tracking holds across every vowel";
    for (const SynthesisMethodValue method :
         {SynthesisMethodValue::TdPsola, SynthesisMethodValue::PeriodSplice}) {
      const SynthesisMethod& ops = *synthesis_method_for(static_cast<std::uint32_t>(method));
      for (int st = -12; st <= 12; ++st) {
        if (st == 0) continue;
        SCOPED_TRACE(take.name + ", " + (method == SynthesisMethodValue::TdPsola ? "natural" : "classic") +
                     ", " + std::to_string(st) + " st");
        const PitchContour target = test::shifted(*sung.source.contour, 100.0 * st);
        const auto out = ops.ops->synthesize_from_source(sung.source, target, std::nullopt, 0, live);
        ASSERT_TRUE(out.has_value()) << out.error().display();
        const std::vector<float>& o = out->pcm.samples;
        ASSERT_EQ(o.size(), in.size());
        std::size_t unshifted = 0;
        for (const SourceSpan& gap : gaps) {
          for (std::uint64_t n = gap.start; n < gap.end; ++n) {
            if (o[n] == in[n]) ++unshifted;
          }
        }
        EXPECT_EQ(unshifted, 0u) << "frames of the source left between two rendered regions";
      }
    }
  }
}

constexpr double kSteadyCents = 60.0;

// The pitch of x over the 10 ms step [at, at + frames) as nearer `first_hz` or `second_hz`,
// from the normalised square difference of the step against the signal a lag later (or
// earlier, `backward`) at lags within 30 % of either's period: the shortest lag at a
// maximum that reaches 0.85 of the highest, refined by a parabola through its neighbours.
// 0 when none is found. The sums take every other frame of the step (`squares` holds the
// running sums of the squared samples two frames apart): as good a reading at half the work.
double read_pitch_hz(const std::vector<float>& x, const std::vector<double>& squares, std::size_t at,
                     std::size_t frames, bool backward, double first_hz, double second_hz,
                     std::uint32_t rate) {
  const double r = static_cast<double>(rate);
  const auto longest = static_cast<std::size_t>(1.3 * r / std::min(first_hz, second_hz)) + 1;
  if (backward ? at < longest + 1 : at + frames + longest + 1 > x.size()) return 0.0;
  // The lags searched, in order, each with its neighbours.
  std::vector<std::size_t> lags;
  for (const double hz : {std::max(first_hz, second_hz), std::min(first_hz, second_hz)}) {
    const auto from = static_cast<std::size_t>(r / hz / 1.3);
    const auto to = static_cast<std::size_t>(1.3 * r / hz) + 1;
    for (std::size_t lag = std::max<std::size_t>(from, 2); lag <= to; ++lag) {
      if (lags.empty() || lag > lags.back()) lags.push_back(lag);
    }
  }
  const auto nsdf = [&](std::size_t lag) {
    const std::size_t from = backward ? at - lag : at;
    const std::size_t end = from + frames / 2 * 2;
    // Four running sums side by side: they do not wait on each other.
    std::array<double, 4> sums{};
    std::size_t n = from;
    for (; n + 8 <= end; n += 8) {
      for (std::size_t l = 0; l < 4; ++l) {
        sums[l] += static_cast<double>(x[n + 2 * l]) * static_cast<double>(x[n + 2 * l + lag]);
      }
    }
    for (; n < end; n += 2) sums[0] += static_cast<double>(x[n]) * static_cast<double>(x[n + lag]);
    const double cross = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    const double energy = (squares[end] - squares[from]) + (squares[end + lag] - squares[from + lag]);
    return energy > 0.0 ? 2.0 * cross / energy : 0.0;
  };
  std::vector<double> values(lags.size());
  for (std::size_t i = 0; i < lags.size(); ++i) values[i] = nsdf(lags[i]);
  const double highest = *std::max_element(values.begin(), values.end());
  for (std::size_t i = 1; i + 1 < lags.size(); ++i) {
    // Neighbours only where the lags are consecutive.
    if (lags[i - 1] + 1 != lags[i] || lags[i] + 1 != lags[i + 1]) continue;
    const double a = values[i - 1];
    const double b = values[i];
    const double c = values[i + 1];
    if (b < 0.85 * highest || b < a || b < c) continue;
    const double bend = a - 2.0 * b + c;
    const double shift = bend != 0.0 ? 0.5 * (a - c) / bend : 0.0;
    return r / (static_cast<double>(lags[i]) + shift);
  }
  return 0.0;
}

double cents_of(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

// The 10 ms steps of `out` that do not sound at the target's pitch: those read nearer the
// pitch the voice was sung at. Steps are read where the voice sounds over all the frames the
// estimator compares, and where neither the sung nor the target pitch moves there by more
// than a quarter of their distance or kSteadyCents (a vibrato's swing passes; a glide, or a
// step from note to note, smears a short reading); each is
// read against the signal a lag later, or near a phrase's end a lag earlier. `where` gets
// the times of the steps that fail.
std::size_t unmoved_steps(const sung_voice::SungVoice& voice, const PitchContour& target,
                          const std::vector<float>& out, std::uint32_t rate, std::string& where) {
  const std::size_t step = rate / 100;
  // squares[n]: the sum of the squares of frames n - 2, n - 4, ...
  std::vector<double> squares(out.size() + 2, 0.0);
  for (std::size_t n = 0; n < out.size(); ++n) {
    squares[n + 2] = squares[n] + static_cast<double>(out[n]) * static_cast<double>(out[n]);
  }
  const auto sounds = [&](std::size_t from, std::size_t to) {
    if (to > voice.f0.size()) return false;
    for (std::size_t n = from; n < to; ++n) {
      if (!(voice.f0[n] > 0.0)) return false;
    }
    return true;
  };
  std::size_t failed = 0;
  for (std::size_t at = 0; at + step <= out.size(); at += step) {
    if (!sounds(at, at + step)) continue;
    // The target moves between its points, a few hundred frames apart: read every 16th frame.
    const auto target_at = [&](std::size_t n) { return static_cast<double>(pitch_at(target, n).value_or(0.0f)); };
    double sung = 0.0;
    for (std::size_t n = at; n < at + step; ++n) sung += voice.f0[n];
    sung /= static_cast<double>(step);
    double wanted = 0.0;
    std::size_t reads = 0;
    for (std::size_t n = at; n < at + step; n += 16, ++reads) wanted += target_at(n);
    wanted /= static_cast<double>(reads);
    const double distance = std::abs(cents_of(wanted, sung));
    if (!(distance >= 50.0)) continue;
    const auto reach = static_cast<std::size_t>(1.3 * rate / std::min(sung, wanted)) + 2;
    const bool forward = sounds(at, at + step + reach);
    if (!forward && (at < reach || !sounds(at - reach, at))) continue;
    const std::size_t from = forward ? at : at - reach;
    const std::size_t to = forward ? at + step + reach : at + step;
    double sung_lo = sung;
    double sung_hi = sung;
    double wanted_lo = wanted;
    double wanted_hi = wanted;
    for (std::size_t n = from; n < to; ++n) {
      sung_lo = std::min(sung_lo, voice.f0[n]);
      sung_hi = std::max(sung_hi, voice.f0[n]);
      if ((n - from) % 16 != 0 && n + 1 != to) continue;
      const double w = target_at(n);
      wanted_lo = std::min(wanted_lo, w);
      wanted_hi = std::max(wanted_hi, w);
    }
    const double steady = std::min(distance / 4.0, kSteadyCents);
    if (!(wanted_lo > 0.0) || cents_of(sung_hi, sung_lo) > steady || cents_of(wanted_hi, wanted_lo) > steady) {
      continue;
    }
    const double read = read_pitch_hz(out, squares, at, step, !forward, sung, wanted, rate);
    if (read > 0.0 && std::abs(cents_of(read, wanted)) < std::abs(cents_of(read, sung))) continue;
    ++failed;
    char text[64];
    std::snprintf(text, sizeof text, " %.2f s (%.0f Hz for %.0f)", static_cast<double>(at) / rate, read, wanted);
    where += text;
  }
  return failed;
}

// A hard correction: every note on its nearest equal-tempered semitone (A = 440 Hz), held
// there without its vibrato, then moved by `semitones`; it steps at once where the notes
// change.
PitchContour hard_corrected(const PitchContour& contour, const Take& take, int semitones) {
  PitchContour out = contour;
  const auto note_frames = static_cast<std::uint64_t>(kNoteSeconds * take.rate);
  for (ContourPoint& p : out.points) {
    if (!p.pitch) continue;
    const std::size_t note = std::min<std::size_t>(p.source_position / note_frames, take.notes_hz.size() - 1);
    const double key = std::round(12.0 * std::log2(take.notes_hz[note] / 440.0));
    p.pitch = static_cast<float>(440.0 * std::exp2((key + semitones) / 12.0));
  }
  return out;
}

TEST(ResynthesisClicks, EveryTenMillisecondsOfAMovedVoiceSoundsAtItsNewPitch) {
  const sync_core::CancelToken live;
  for (const Take& take : kTakes) {
    const Sung sung = sung_take(take, 0.05);
    ASSERT_TRUE(sung.source.contour != nullptr);
    const PitchContour& contour = *sung.source.contour;
    std::vector<Note> notes;
    const auto note_frames = static_cast<std::uint64_t>(kNoteSeconds * take.rate);
    for (std::size_t i = 0; i < take.notes_hz.size(); ++i) {
      notes.push_back(test::plain_note(i + 1, i * note_frames, (i + 1) * note_frames,
                                       static_cast<float>(take.notes_hz[i])));
    }
    const NoteSequence sequence = test::sequence_of(notes, sung.voice.samples.size(), 0, take.rate);
    for (const SynthesisMethodValue method :
         {SynthesisMethodValue::TdPsola, SynthesisMethodValue::PeriodSplice}) {
      const SynthesisMethod& ops = *synthesis_method_for(static_cast<std::uint32_t>(method));
      const char* method_name = method == SynthesisMethodValue::TdPsola ? "natural" : "classic";
      std::size_t worst = 0;
      for (int st = -12; st <= 12; ++st) {
        if (st == 0) continue;
        SCOPED_TRACE(take.name + ", " + method_name + ", " + std::to_string(st) + " st");
        struct Moved {
          const char* name;
          PitchContour target;
          std::vector<float> out;
        };
        std::vector<Moved> moved;
        // The hard correction on the low voice with the legato step.
        for (const bool hard : {false, true}) {
          if (hard && !take.legato) continue;
          PitchContour target = hard ? hard_corrected(contour, take, st) : test::shifted(contour, 100.0 * st);
          const auto lead = ops.ops->synthesize_from_source(sung.source, target, std::nullopt, 0, live);
          ASSERT_TRUE(lead.has_value()) << lead.error().display();
          moved.push_back({hard ? "hard-corrected lead" : "lead", std::move(target), lead->pcm.samples});
        }
        auto plan = plan_voice(test::voice_of(FixedHarmony{static_cast<std::int8_t>(st)}), sequence,
                               contour, live, 440.0);
        ASSERT_TRUE(plan.has_value()) << plan.error().display();
        const auto stem = render_voice_stem(ops, sung.source, *plan, {0, sung.voice.samples.size()}, live);
        ASSERT_TRUE(stem.has_value()) << stem.error().display();
        moved.push_back({"harmony voice", plan->curve, stem->audio.samples});
        for (const Moved& m : moved) {
          std::string where;
          const std::size_t failed = unmoved_steps(sung.voice, m.target, m.out, take.rate, where);
          EXPECT_EQ(failed, 0u) << m.name << ": 10 ms steps at the sung pitch at" << where;
          worst = std::max(worst, failed);
        }
      }
      std::printf("%-28s %s: at most %zu steps of 10 ms at the sung pitch in a moved voice\n",
                  take.name.c_str(), method_name, worst);
    }
  }
}

}  // namespace resynthesis_click_test
}  // namespace pitch_core
