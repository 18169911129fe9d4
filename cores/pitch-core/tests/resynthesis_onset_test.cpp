// A moved note begins where and as the input's note begins, and ends as it ends.
//
// Takes of a few notes that each start from digital silence with a soft attack (a sung
// voice at A3, a low male voice near G2) and one whose run ends on a small tick, with the
// contour the YIN detector gives them: its windows hear a note before it starts, so a
// voiced run opens some milliseconds inside the silence before the onset. Every whole
// shift from an octave down to an octave up, the lead (both methods; moved as sung and
// under the natural correction) and a harmony voice that interval from it, at 44.1, 48
// and 96 kHz:
// - pre-echo: the energy of the 2 to 30 ms before each onset against the note's level 50
//   to 150 ms after it, render minus input;
// - attack: the level of the first 6 ms of the note (three 2 ms frames), render minus input,
//   and of each of those frames where the input's is above -60 dBFS; and where the first 2 ms
//   frame (on the onset's grid) above -70 dBFS lies against the input's;
// - click events: 2 ms frames whose second difference's energy lies 15 dB above its own
//   median over 100 ms and above -70 dB, where the input has none within 2 frames and the
//   render's frame is louder than the input's (by more than 0.5 dB).
//
// The measures are the test's own arithmetic on the samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pitch-core/contour/yin_detection.hpp"
#include "pitch-core/correction/corrected_pitch_curve.hpp"
#include "pitch-core/synthesis/synthesis.hpp"
#include "pitch-core/synthesis/synthesis_source.hpp"
#include "pitch-core/voices/voice_plan.hpp"
#include "pitch-core/voices/voice_stem.hpp"
#include "pitch_fixtures.hpp"
#include "synthesis_fixtures.hpp"
#include "voice_fixtures.hpp"

namespace pitch_core {
namespace resynthesis_onset_test {

constexpr double kFrameSeconds = 0.002;
constexpr double kMedianSeconds = 0.1;
constexpr double kEventRiseDb = 15.0;
constexpr double kEventFloorDb = -70.0;
constexpr std::size_t kExcuseFrames = 2;
constexpr double kQuietDb = -100.0;  // a level against its note's floors here
// A render's frame is louder than the input's only by more than this: the input's own
// sound handed back, under a fade or a harmony voice's offset line, differs by rounding.
constexpr double kLouderDb = 0.5;

double db(double power) { return 10.0 * std::log10(std::max(power, 1e-30)); }

double mean_square(const std::vector<float>& x, std::size_t from, std::size_t to) {
  to = std::min(to, x.size());
  if (to <= from) return 0.0;
  double sum = 0.0;
  for (std::size_t n = from; n < to; ++n) sum += static_cast<double>(x[n]) * static_cast<double>(x[n]);
  return sum / static_cast<double>(to - from);
}

// The energy of the second difference in 2 ms frames, dB.
std::vector<double> curvature_db(const std::vector<float>& x, std::uint32_t rate) {
  const auto frame = static_cast<std::size_t>(kFrameSeconds * rate);
  std::vector<double> out(x.size() / frame);
  for (std::size_t f = 0; f < out.size(); ++f) {
    double sum = 0.0;
    for (std::size_t n = std::max<std::size_t>(f * frame, 2); n < (f + 1) * frame; ++n) {
      const double d = static_cast<double>(x[n]) - 2.0 * static_cast<double>(x[n - 1]) + static_cast<double>(x[n - 2]);
      sum += d * d;
    }
    out[f] = db(sum / static_cast<double>(frame));
  }
  return out;
}

// Frames that rise kEventRiseDb over the median of the frames within 50 ms either side.
std::vector<std::size_t> click_events(const std::vector<double>& level) {
  const auto reach = static_cast<std::size_t>(kMedianSeconds / kFrameSeconds / 2.0);
  std::vector<std::size_t> events;
  std::vector<double> around;
  for (std::size_t f = 0; f < level.size(); ++f) {
    if (level[f] <= kEventFloorDb) continue;
    const std::size_t from = f >= reach ? f - reach : 0;
    const std::size_t to = std::min(f + reach + 1, level.size());
    around.assign(level.begin() + static_cast<std::ptrdiff_t>(from), level.begin() + static_cast<std::ptrdiff_t>(to));
    const auto middle = around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2);
    std::nth_element(around.begin(), middle, around.end());
    if (level[f] > *middle + kEventRiseDb) events.push_back(f);
  }
  return events;
}

// The render's events with no input event within kExcuseFrames, louder than the input there.
std::vector<std::size_t> new_events(const std::vector<float>& in, const std::vector<float>& out,
                                    std::uint32_t rate) {
  const std::vector<double> a = curvature_db(in, rate);
  const std::vector<double> b = curvature_db(out, rate);
  const std::vector<std::size_t> input = click_events(a);
  std::vector<std::size_t> found;
  for (const std::size_t f : click_events(b)) {
    const bool excused = std::any_of(input.begin(), input.end(), [&](std::size_t g) {
      return (g > f ? g - f : f - g) <= kExcuseFrames;
    });
    if (!excused && f < a.size() && b[f] > a[f] + kLouderDb) found.push_back(f);
  }
  return found;
}

// Where each note from digital silence starts: the first sample that is not 0 after at
// least 50 ms of zeros.
std::vector<std::size_t> onsets(const std::vector<float>& x, std::uint32_t rate) {
  std::vector<std::size_t> out;
  const auto quiet = static_cast<std::size_t>(0.05 * rate);
  std::size_t zeros = quiet;
  for (std::size_t n = 0; n < x.size(); ++n) {
    if (x[n] == 0.0f) {
      ++zeros;
      continue;
    }
    if (zeros >= quiet) out.push_back(n);
    zeros = 0;
  }
  return out;
}

struct OnsetFigures {
  double pre_echo_db = -1e9;  // the worst, render minus input
  double attack_db = -1e9;    // the loudest attack, render minus input
  double attack_low_db = 1e9; // the quietest
  double frame_low_db = 1e9;  // the quietest 2 ms frame of an attack, render minus input
  double frame_high_db = -1e9; // the loudest
  int late_frames = -99;      // the render's first frame above -70 dBFS after the input's
};

// The energy 2 to 30 ms before the onset against the note 50 to 150 ms after it, dB
// (kQuietDb at the least).
double pre_level_db(const std::vector<float>& x, std::size_t at, std::uint32_t rate) {
  const auto ms = [rate](double v) { return static_cast<std::size_t>(v * rate / 1000.0); };
  const double note = mean_square(x, at + ms(50), at + ms(150));
  const double pre = mean_square(x, at - ms(30), at - ms(2));
  return std::max(db(pre) - db(note), kQuietDb);
}

// The level of the three 2 ms frames from the onset.
double attack_level_db(const std::vector<float>& x, std::size_t at, std::uint32_t rate) {
  const auto frame = static_cast<std::size_t>(kFrameSeconds * rate);
  double sum = 0.0;
  for (std::size_t k = 0; k < 3; ++k) sum += mean_square(x, at + k * frame, at + (k + 1) * frame);
  return db(sum / 3.0);
}

constexpr double kSoundingFrameDb = -60.0;
constexpr double kFirstFrameDb = -70.0;

// The first 2 ms frame above kFirstFrameDb, counted from the one that starts at `at` (from 10
// frames before it).
int first_frame_above(const std::vector<float>& x, std::size_t at, std::uint32_t rate) {
  const auto frame = static_cast<std::size_t>(kFrameSeconds * rate);
  const std::size_t first = at - 10 * frame;
  for (int k = -10; k < 30; ++k) {
    const std::size_t from = first + static_cast<std::size_t>(k + 10) * frame;
    if (db(mean_square(x, from, from + frame)) > kFirstFrameDb) return k;
  }
  return 30;
}

OnsetFigures onset_figures(const std::vector<float>& in, const std::vector<float>& out, std::uint32_t rate) {
  OnsetFigures f;
  const auto frame = static_cast<std::size_t>(kFrameSeconds * rate);
  for (const std::size_t at : onsets(in, rate)) {
    for (std::size_t k = 0; k < 3; ++k) {
      const double input = db(mean_square(in, at + k * frame, at + (k + 1) * frame));
      if (input <= kSoundingFrameDb) continue;
      const double d = db(mean_square(out, at + k * frame, at + (k + 1) * frame)) - input;
      f.frame_low_db = std::min(f.frame_low_db, d);
      f.frame_high_db = std::max(f.frame_high_db, d);
    }
    f.late_frames = std::max(f.late_frames, first_frame_above(out, at, rate) - first_frame_above(in, at, rate));
    f.pre_echo_db = std::max(f.pre_echo_db, pre_level_db(out, at, rate) - pre_level_db(in, at, rate));
    const double attack = attack_level_db(out, at, rate) - attack_level_db(in, at, rate);
    f.attack_db = std::max(f.attack_db, attack);
    f.attack_low_db = std::min(f.attack_low_db, attack);
  }
  return f;
}

// Breath under the voice where it sounds: noise high-passed by a first difference, 30 dB
// below the voice's level followed over 10 ms. Without it the curvature between the pulses
// of a low voice falls so far that every pulse is an event.
void breathe(sung_voice::SungVoice& voice, std::uint32_t rate, double rms) {
  sung_voice::Random random{0xb4ea7};
  const double follow = 1.0 - std::exp(-1.0 / (0.01 * rate));
  const double held = rms * std::sqrt(2.0) * 2.0 / 3.141592653589793;
  const double gain = rms * std::pow(10.0, -30.0 / 20.0);
  double level = 0.0;
  double last = 0.0;
  for (std::size_t n = 0; n < voice.samples.size(); ++n) {
    const double w = random.gaussian();
    level += follow * (std::abs(static_cast<double>(voice.samples[n])) - level);
    if (voice.f0[n] > 0.0) {
      voice.samples[n] = static_cast<float>(voice.samples[n] + gain * (w - last) / 2.0 * std::min(level / held, 1.0));
    }
    last = w;
  }
}

struct Take {
  const char* name;
  std::vector<std::vector<double>> phrases_hz;  // each from digital silence
  double attack_s;
  bool tick;  // the last note ends on a small tick
  // How far any 2 ms frame of a moved attack (where the input's is above -60 dBFS) may lie
  // from the input's, either way, raised and lowered. The source is read in place up to its
  // first epoch after the onset, where its first pulse begins; a raised voice keeps that
  // pulse in place, a lowered one lays it on the new pitch's grid, up to half a new period
  // from where the input has it (kept in place, it would lie a source period from the next
  // one). A pulse in the first 6 ms moves a frame's level by as much as the attack rises
  // there: the sung voice's attack rises 20 dB in 4 ms, and its epochs lie some 2 ms before
  // its pulses' peaks.
  double raised_frame_db;
  double lowered_frame_db;
};

const Take kTakes[] = {
    {"sung voice A3", {{220.0, 246.9}, {261.6}}, 0.03, false, 13.0, 12.5},
    {"low male voice G2", {{98.0, 110.0}, {103.8}}, 0.025, false, 2.0, 6.0},
    {"voice ending on a tick", {{196.0, 174.6}}, 0.03, true, 2.0, 19.0},
};

// The attack of a moved note over its first 6 ms, at most this far above the input's (the
// first periods laid a period early lifted it by 20 dB). Its first frame above -70 dBFS is
// the input's: read by their epochs, the periods that cover the onset left a lowered low
// voice silent for up to 7 ms.
constexpr double kAttackAboveDb = 5.0;

constexpr double kNoteSeconds = 0.3;
constexpr double kLeadInSeconds = 0.25;
constexpr double kRestSeconds = 0.25;

struct Material {
  std::vector<float> samples;
  std::vector<Note> notes;
  SynthesisSource source;
};

Material make_material(const Take& take, std::uint32_t rate) {
  sung_voice::VoiceStyle style{.rate = rate};
  style.attack_s = take.attack_s;
  sung_voice::SungVoice voice;
  std::size_t at = static_cast<std::size_t>(kLeadInSeconds * rate);
  std::size_t total = at;
  for (const auto& p : take.phrases_hz) total += static_cast<std::size_t>((static_cast<double>(p.size()) * kNoteSeconds + kRestSeconds) * rate);
  voice.samples.assign(total, 0.0f);
  voice.f0.assign(total, 0.0);
  Material m;
  std::size_t vowel = 0;
  std::uint64_t id = 1;
  for (const auto& p : take.phrases_hz) {
    const std::size_t sung = sung_voice::sing_phrase(voice, at, {p, kNoteSeconds, 0.0}, style, vowel);
    for (std::size_t i = 0; i < p.size(); ++i) {
      const auto note = static_cast<std::uint64_t>(kNoteSeconds * rate);
      m.notes.push_back(test::plain_note(id++, at + i * note, at + (i + 1) * note, static_cast<float>(p[i])));
    }
    if (take.tick) {
      // A small tick 4 ms before the voice stops: a lip or tongue click.
      const std::size_t t = at + sung - static_cast<std::size_t>(0.004 * rate);
      voice.samples[t] += 0.02f;
      voice.samples[t + 1] -= 0.015f;
    }
    at += sung + static_cast<std::size_t>(kRestSeconds * rate);
    vowel += p.size();
  }
  breathe(voice, rate, style.rms);
  m.samples = std::move(voice.samples);
  const auto pcm = std::make_shared<const pcm_core::AudioBuffer>(test::mono_buffer(m.samples, rate));
  const auto track = run_yin_detection(*pcm, PitchDetectionSettings{}, {}, {});
  EXPECT_TRUE(track.has_value());
  if (!track) return m;
  const auto contour = pitch_contour_from_track(*track);
  EXPECT_TRUE(contour.has_value());
  if (!contour) return m;
  auto source = prepare_synthesis_source(pcm, std::make_shared<const PitchContour>(*contour), {});
  EXPECT_TRUE(source.has_value());
  if (source) m.source = std::move(*source);
  return m;
}

// The natural correction (the factory preset's pull, retune, drift, flex, vibrato and
// humanize) toward each note's nearest semitone, moved by `semitones`.
std::optional<PitchContour> natural_correction(const Material& m, int semitones) {
  CorrectionSet set;
  set.base.center = 0.72f;
  set.base.retune_ms = 26.0f;
  set.base.drift = 0.28f;
  set.base.flex_cents = 10.0f;
  set.base.vibrato_preserve = 0.95f;
  set.base.humanize = 0.35f;
  set.base.shift_semitones = static_cast<float>(semitones);
  std::vector<AutomaticTarget> targets;
  for (const Note& n : m.notes) {
    const double key = std::round(12.0 * std::log2(static_cast<double>(n.center) / 440.0));
    targets.push_back({n.id, NoteTarget::tune(static_cast<float>(440.0 * std::exp2(key / 12.0)))});
  }
  const NoteSequence sequence = test::sequence_of(m.notes, m.samples.size(), 0, m.source.pcm->sample_rate);
  auto curve = corrected_pitch_curve_for_render(*m.source.contour, sequence, targets, set, {});
  EXPECT_TRUE(curve.has_value());
  if (!curve) return std::nullopt;
  return *curve;
}

TEST(ResynthesisOnsets, AMovedNoteBeginsAndEndsAsTheInputsNote) {
  const sync_core::CancelToken live;
  for (const Take& take : kTakes) {
    for (const std::uint32_t rate : {44100u, 48000u, 96000u}) {
      const Material m = make_material(take, rate);
      ASSERT_TRUE(m.source.contour != nullptr);
      ASSERT_FALSE(onsets(m.samples, rate).empty());
      const NoteSequence sequence = test::sequence_of(m.notes, m.samples.size(), 0, rate);
      for (const SynthesisMethodValue method : {SynthesisMethodValue::TdPsola, SynthesisMethodValue::PeriodSplice}) {
        const SynthesisMethod& ops = *synthesis_method_for(static_cast<std::uint32_t>(method));
        const char* method_name = method == SynthesisMethodValue::TdPsola ? "natural" : "classic";
        OnsetFigures worst;
        std::size_t events = 0;
        std::string line;
        for (int st = -12; st <= 12; ++st) {
          SCOPED_TRACE(std::string(take.name) + " at " + std::to_string(rate) + " Hz, " + method_name + ", " +
                       std::to_string(st) + " st");
          struct Render {
            const char* name;
            std::vector<float> out;
            bool lead = true;
          };
          std::vector<Render> renders;
          if (st != 0) {
            const auto lead = ops.ops->synthesize_from_source(m.source, test::shifted(*m.source.contour, 100.0 * st),
                                                              std::nullopt, 0, live);
            ASSERT_TRUE(lead.has_value()) << lead.error().display();
            renders.push_back({"lead", lead->pcm.samples});
          }
          const std::optional<PitchContour> corrected = natural_correction(m, st);
          ASSERT_TRUE(corrected.has_value());
          const auto lead = ops.ops->synthesize_from_source(m.source, *corrected, std::nullopt, 0, live);
          ASSERT_TRUE(lead.has_value()) << lead.error().display();
          renders.push_back({"corrected lead", lead->pcm.samples});
          if (st != 0) {
            auto plan = plan_voice(test::voice_of(FixedHarmony{static_cast<std::int8_t>(st)}), sequence,
                                   *m.source.contour, live, 440.0);
            ASSERT_TRUE(plan.has_value()) << plan.error().display();
            const auto stem = render_voice_stem(ops, m.source, *plan, {0, m.samples.size()}, live);
            ASSERT_TRUE(stem.has_value()) << stem.error().display();
            renders.push_back({"harmony voice", stem->audio.samples, false});
          }
          std::size_t here = 0;
          for (const Render& r : renders) {
            const OnsetFigures f = onset_figures(m.samples, r.out, rate);
            const std::vector<std::size_t> found = new_events(m.samples, r.out, rate);
            std::string where;
            // Appended piece by piece: GCC 12's -Wrestrict misreads `" " + std::string` at -O3.
            for (const std::size_t e : found) {
              where += ' ';
              where += std::to_string(static_cast<double>(e) * kFrameSeconds).substr(0, 5);
              where += " s";
            }
            // The harmony voice's offset removal lays a line of its own under the silence
            // before a note (some 40 dB below it): its onset is held by the attack alone.
            if (r.lead) {
              EXPECT_LE(f.pre_echo_db, 1.0) << r.name << ": energy before the onset";
            }
            const double frame_db = st < 0 ? take.lowered_frame_db : take.raised_frame_db;
            EXPECT_LE(f.attack_db, kAttackAboveDb) << r.name << ": attack above the input's";
            EXPECT_LE(f.frame_high_db, frame_db) << r.name << ": a 2 ms frame of the attack above the input's";
            EXPECT_GE(f.frame_low_db, -frame_db) << r.name << ": a 2 ms frame of the attack under the input's";
            EXPECT_LE(f.late_frames, 0) << r.name << ": the attack's first frame above -70 dBFS after the input's";
            EXPECT_TRUE(found.empty()) << r.name << ": new click events at" << where;
            if (r.lead) worst.pre_echo_db = std::max(worst.pre_echo_db, f.pre_echo_db);
            worst.attack_db = std::max(worst.attack_db, f.attack_db);
            worst.attack_low_db = std::min(worst.attack_low_db, f.attack_low_db);
            worst.frame_low_db = std::min(worst.frame_low_db, f.frame_low_db);
            worst.frame_high_db = std::max(worst.frame_high_db, f.frame_high_db);
            worst.late_frames = std::max(worst.late_frames, f.late_frames);
            here += found.size();
          }
          events += here;
          line += ' ';
          line += std::to_string(st);
          line += ':';
          line += std::to_string(here);
        }
        std::printf("%-24s %6u Hz %s: pre-echo %+.1f dB, attack %+.1f..%+.1f dB (2 ms frames %+.1f..%+.1f dB, "
                    "first %d frames late), new events %zu (%s)\n",
                    take.name, rate, method_name, worst.pre_echo_db, worst.attack_low_db, worst.attack_db,
                    worst.frame_low_db, worst.frame_high_db, worst.late_frames, events, line.c_str());
      }
    }
  }
}

}  // namespace resynthesis_onset_test
}  // namespace pitch_core
