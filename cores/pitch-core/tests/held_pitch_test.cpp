// Whole analyses (detector, note spectra, segmentation) of takes built for one case each,
// judged by the test voice's own tracker, which shares no code with the detectors:
// - a note's pitch is the pitch of its held part, whatever scoop, slide or vibrato it has;
// - a steady tone or a leap keeps its octave, in the track and in the note list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pitch-core/contour/cents.hpp"
#include "pitch-core/contour/swift_f0_inference.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "pitch-core/notes/note_segmentation.hpp"
#include "pitch-core/notes/note_spectrum.hpp"
#include "sung-voice/sung_voice.hpp"
#include "swift_f0_support.hpp"

namespace pitch_core {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr std::uint32_t kTakeRate = 44100;

struct Detector {
  std::string name;
  std::function<std::expected<PitchTrack, PitchAnalysisError>(const pcm_core::AudioBuffer&)> run;
};

// YIN always; SwiftF0 when this build has the model and the runtime (said once otherwise).
const std::vector<Detector>& detectors() {
  static const std::vector<Detector> all = [] {
    std::vector<Detector> out;
    out.push_back({"yin", [](const pcm_core::AudioBuffer& b) {
                     return run_yin_detection(b, PitchDetectionSettings{},
                                              sync_core::cancel_token_new(), {});
                   }});
    if (!swift_test::runtime() || embedded_swift_f0_model().expected_sha256.empty()) {
      std::printf("SwiftF0 cases not run: no runtime or model in this build\n");
      return out;
    }
    auto session = open_swift_f0_session(*swift_test::runtime(), std::nullopt, 2);
    if (!session) {
      ADD_FAILURE() << session.error().display();
      return out;
    }
    std::shared_ptr<SwiftF0Session> shared = *session;
    out.push_back({"swift-f0", [shared](const pcm_core::AudioBuffer& b) {
                     return run_swift_f0(*shared, b, PitchDetectionSettings{},
                                         sync_core::cancel_token_new(), {});
                   }});
    return out;
  }();
  return all;
}

pcm_core::AudioBuffer mono(const std::vector<float>& samples, std::uint32_t rate) {
  pcm_core::AudioBuffer b;
  b.layout = pcm_core::ChannelLayout::mono();
  b.sample_rate = rate;
  b.samples = samples;
  return b;
}

// The notes the application would show: the track, its note spectra and the segmentation
// of every analysis (3 frames, 75 cents, 7 dB).
NoteSequence notes_of(const PitchTrack& track, const pcm_core::AudioBuffer& audio) {
  auto spectrum = note_spectra(track, audio, sync_core::cancel_token_new());
  EXPECT_TRUE(spectrum.has_value());
  if (!spectrum) return {};
  auto notes = segment_notes(track, &*spectrum, std::nullopt,
                             NoteSegmentationSettings{3, 75.0f, 7.0f},
                             sync_core::cancel_token_new());
  EXPECT_TRUE(notes.has_value());
  return notes ? std::move(*notes) : NoteSequence{};
}

// ---- note pitch: the held part --------------------------------------------------------

struct Contour {
  std::vector<double> f0;  // Hz per sample, 0 silent
  double seconds() const { return static_cast<double>(f0.size()) / kTakeRate; }
  void silence(double s) { f0.resize(f0.size() + static_cast<std::size_t>(s * kTakeRate), 0.0); }
  // `s` seconds following cents(t) (t in seconds from the segment's start) above 1 Hz.
  template <class F>
  void sing(double s, F&& cents) {
    const auto n = static_cast<std::size_t>(s * kTakeRate);
    for (std::size_t i = 0; i < n; ++i) f0.push_back(std::exp2(cents(static_cast<double>(i) / kTakeRate) / 1200.0));
  }
};

double cents_of(double hz) { return 1200.0 * std::log2(hz); }

// A raised-cosine move from 0 to 1 over [0, length].
double ease(double t, double length) {
  return 0.5 * (1.0 - std::cos(kPi * std::clamp(t / length, 0.0, 1.0)));
}

struct HeldCase {
  const char* name;
  double held_hz;       // the pitch held (its vibrato centred on it)
  double held_from_s;   // the held part within the note
  double held_to_s;
  std::function<void(Contour&)> build;  // one note from the contour's end, then silence
};

// Where the note starts in the take, so that held_from/to_s can be made absolute.
struct Placed {
  const HeldCase* c;
  double start_s;
};

std::vector<HeldCase> held_cases() {
  const double e4_plus_40 = 329.628 * std::exp2(40.0 / 1200.0);
  const double a3 = 220.0;
  const double g4_plus_40 = 391.995 * std::exp2(40.0 / 1200.0);
  const double c4 = 261.626;
  return {
      // Sung 40 cents sharp after a 90 ms scoop from 150 cents below; a light wander.
      {"scoop into a note held 40 cents sharp", e4_plus_40, 0.10, 0.55,
       [=](Contour& c) {
         c.sing(0.55, [=](double t) {
           return cents_of(e4_plus_40) - 150.0 * (1.0 - ease(t, 0.09)) +
                  4.0 * std::sin(2.0 * kPi * 0.9 * t);
         });
       }},
      // Five swings of +-70 cents at 5.5 Hz, then a sixth cut short on its way up.
      {"wide vibrato", a3, 0.0, 5.0 / 5.5,
       [=](Contour& c) {
         c.sing(5.3 / 5.5, [=](double t) {
           return cents_of(a3) + 70.0 * std::sin(2.0 * kPi * 5.5 * t);
         });
       }},
      // Held 40 cents sharp with three swings of a light vibrato, then the end slides up
      // 200 cents.
      {"release slide up", g4_plus_40, 0.0, 3.0 / 5.8,
       [=](Contour& c) {
         const double held_end = 3.0 / 5.8;
         c.sing(held_end, [=](double t) {
           return cents_of(g4_plus_40) + 25.0 * std::sin(2.0 * kPi * 5.8 * t);
         });
         c.sing(0.16, [=](double t) {
           return cents_of(g4_plus_40) + 25.0 * std::sin(2.0 * kPi * 5.8 * (t + held_end)) +
                  200.0 * ease(t, 0.16);
         });
       }},
      // Scoop, vibrato and a slide out in one note.
      // Three whole swings after the scoop, then a slide down.
      {"scoop, vibrato and slide", c4, 0.08, 0.08 + 3.0 / 5.2,
       [=](Contour& c) {
         const double held_end = 0.08 + 3.0 / 5.2;
         const auto swing = [](double t) { return 45.0 * std::sin(2.0 * kPi * 5.2 * (t - 0.08)); };
         c.sing(held_end, [=](double t) {
           return cents_of(c4) - 120.0 * (1.0 - ease(t, 0.08)) + swing(t);
         });
         c.sing(0.12, [=](double t) {
           return cents_of(c4) + swing(t + held_end) - 180.0 * ease(t, 0.12);
         });
       }},
  };
}

TEST(NoteHeldPitch, AgreesWithAnIndependentTrackerOverTheHeldPart) {
  const std::vector<HeldCase> cases = held_cases();
  Contour contour;
  std::vector<Placed> placed;
  contour.silence(0.3);
  for (const HeldCase& c : cases) {
    placed.push_back({&c, contour.seconds()});
    c.build(contour);
    contour.silence(0.5);
  }
  sung_voice::VoiceStyle style;
  style.rate = kTakeRate;
  const sung_voice::SungVoice voice = sing_contour(contour.f0, style, sung_voice::Vowel::A);
  const pcm_core::AudioBuffer audio = mono(voice.samples, kTakeRate);

  for (const Detector& detector : detectors()) {
    auto track = detector.run(audio);
    ASSERT_TRUE(track.has_value()) << track.error().display();
    const NoteSequence notes = notes_of(*track, audio);
    for (const Placed& p : placed) {
      SCOPED_TRACE(detector.name + ": " + p.c->name);
      const auto held_from = static_cast<std::size_t>((p.start_s + p.c->held_from_s) * kTakeRate);
      const auto held_to = static_cast<std::size_t>((p.start_s + p.c->held_to_s) * kTakeRate);
      const double tracked =
          sung_voice::tracked_pitch_hz(voice.samples, kTakeRate, held_from, held_to, p.c->held_hz);
      ASSERT_GT(tracked, 0.0);
      // The tracker itself hears the held pitch (the vibrato's swings average out).
      EXPECT_LT(std::fabs(cents_between(tracked, p.c->held_hz)), 6.0);
      // The note that holds the middle of the held part.
      const std::uint64_t middle = (held_from + held_to) / 2;
      const Note* note = nullptr;
      for (const Note& n : notes.notes) {
        if (n.range.start <= middle && middle < n.range.end) note = &n;
      }
      ASSERT_NE(note, nullptr) << "no note over the held part";
      const double error = cents_between(note->center, tracked);
      std::printf("%-9s %-40s note %.3f-%.3f s  centre %+6.1f c off the tracker\n",
                  detector.name.c_str(), p.c->name,
                  static_cast<double>(note->range.start) / kTakeRate,
                  static_cast<double>(note->range.end) / kTakeRate, error);
      EXPECT_LT(std::fabs(error), 5.0);
    }
  }
}

// Notes sung between semitones, one of them 40 cents above the note before it (as singers
// drift) after a short break, the others reached by the default glide; every note has the
// default delayed vibrato, whose swings grow as it sets in. A note's pitch must be what an
// independent tracker hears over its held middle: a few cents lower and the note 40 cents
// above its neighbour lands on the semitone below it.
TEST(NoteHeldPitch, NotesBetweenSemitonesAgreeWithAnIndependentTrackerWithin3Cents) {
  const auto off = [](double hz, double cents) { return hz * std::exp2(cents / 1200.0); };
  struct Phrases {
    const char* name;
    std::vector<double> before;  // legato, then a 60 ms break
    std::vector<double> after;   // legato
  };
  const Phrases takes[] = {
      {"mid voice: C4, E4 +25 c | F4 -35 c, D4, A4 -20 c",
       {261.626, off(329.628, 25.0)},
       {off(349.228, -35.0), 293.665, off(440.0, -20.0)}},
      {"low voice: G2, B2 +25 c | C3 -35 c, A2, E3 +30 c",
       {97.999, off(123.471, 25.0)},
       {off(130.813, -35.0), 110.0, off(164.814, 30.0)}},
  };
  constexpr double kNoteS = 0.5;
  constexpr double kBreakS = 0.06;
  for (const Phrases& take : takes) {
    sung_voice::SungPhrase first;
    first.notes_hz = take.before;
    first.note_s = kNoteS;
    first.rest_s = kBreakS;
    sung_voice::SungPhrase second;
    second.notes_hz = take.after;
    second.note_s = kNoteS;
    second.rest_s = 0.4;
    sung_voice::VoiceStyle style;
    style.rate = kTakeRate;
    const sung_voice::SungVoice voice = sung_voice::sing({first, second}, style);
    const pcm_core::AudioBuffer audio = mono(voice.samples, kTakeRate);
    std::vector<std::pair<double, double>> sung;  // (start in s, Hz)
    for (std::size_t k = 0; k < take.before.size(); ++k) {
      sung.emplace_back(kNoteS * static_cast<double>(k), take.before[k]);
    }
    const double second_s = kNoteS * static_cast<double>(take.before.size()) + kBreakS;
    for (std::size_t k = 0; k < take.after.size(); ++k) {
      sung.emplace_back(second_s + kNoteS * static_cast<double>(k), take.after[k]);
    }
    for (const Detector& detector : detectors()) {
      auto track = detector.run(audio);
      ASSERT_TRUE(track.has_value()) << track.error().display();
      const NoteSequence notes = notes_of(*track, audio);
      for (const auto& [start_s, hz] : sung) {
        SCOPED_TRACE(detector.name + ": " + take.name + ", note at " + std::to_string(start_s) +
                     " s");
        // The held middle: past the glide in and short of the glide out.
        const auto held_from = static_cast<std::size_t>((start_s + 0.06) * kTakeRate);
        const auto held_to = static_cast<std::size_t>((start_s + kNoteS - 0.06) * kTakeRate);
        const double tracked =
            sung_voice::tracked_pitch_hz(voice.samples, kTakeRate, held_from, held_to, hz);
        ASSERT_GT(tracked, 0.0);
        // The tracker hears the note sung.
        EXPECT_LT(std::fabs(cents_between(tracked, hz)), 2.0);
        const std::uint64_t middle = (held_from + held_to) / 2;
        const Note* note = nullptr;
        for (const Note& n : notes.notes) {
          if (n.range.start <= middle && middle < n.range.end) note = &n;
        }
        ASSERT_NE(note, nullptr) << "no note over the held middle";
        const double error = cents_between(note->center, tracked);
        std::printf("%-9s %-50s note at %.2f s: centre %+5.1f c off the tracker\n",
                    detector.name.c_str(), take.name, start_s, error);
        EXPECT_LT(std::fabs(error), 3.0);
      }
    }
  }
}

// ---- octaves --------------------------------------------------------------------------

// A steady tone: harmonics 1..n at 1/k, the second harmonic `second` times as strong, and
// a vowel-like lift of +12 dB around `lift_hz`.
std::vector<float> lifted_tone(double f0, double second, double lift_hz, double seconds) {
  const auto n = static_cast<std::size_t>(seconds * 16000.0);
  std::vector<double> amp;
  for (int k = 1; k * f0 < 7000.0; ++k) {
    const double f = k * f0;
    const double lift = 1.0 + 3.0 / (1.0 + std::pow((f - lift_hz) / 120.0, 2.0));
    amp.push_back((k == 2 ? second : 1.0) * lift / k);
  }
  double power = 0.0;
  for (const double a : amp) power += a * a / 2.0;
  const double norm = 0.1 / std::sqrt(power);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double env = std::min({1.0, t / 0.03, (seconds - t) / 0.05});
    double v = 0.0;
    for (std::size_t k = 0; k < amp.size(); ++k) v += amp[k] * std::sin(2.0 * kPi * f0 * static_cast<double>(k + 1) * t);
    out[i] = static_cast<float>(env * norm * v);
  }
  return out;
}

TEST(OctaveChecks, SteadyTonesKeepTheirOctaveInTrackAndNotes) {
  struct Tone {
    double hz;
    double second;
    double lift_hz;
  };
  const Tone tones[] = {
      {494.0, 2.5, 900.0}, {494.0, 1.5, 950.0}, {440.0, 2.5, 900.0},
      {523.0, 2.5, 900.0}, {247.0, 2.5, 500.0}, {330.0, 3.0, 650.0},
  };
  for (const Detector& detector : detectors()) {
    for (const Tone& tone : tones) {
      SCOPED_TRACE(detector.name + " at " + std::to_string(tone.hz) + " Hz, second harmonic x" +
                   std::to_string(tone.second));
      const std::vector<float> samples = lifted_tone(tone.hz, tone.second, tone.lift_hz, 1.5);
      const pcm_core::AudioBuffer audio = mono(samples, 16000);
      // The tone is what the independent tracker hears.
      ASSERT_LT(std::fabs(cents_between(
                    sung_voice::tracked_pitch_hz(samples, 16000, 1600, 22400, tone.hz), tone.hz)),
                3.0);
      auto track = detector.run(audio);
      ASSERT_TRUE(track.has_value()) << track.error().display();
      std::size_t voiced = 0;
      std::size_t off = 0;
      for (const PitchFrame& f : track->frames) {
        if (!f.pitch || f.analysis_position < 1600 || f.analysis_position > 22400) continue;
        ++voiced;
        if (std::fabs(cents_between(*f.pitch, tone.hz)) > 50.0) ++off;
      }
      EXPECT_GT(voiced, 60u);
      EXPECT_EQ(off, 0u) << off << " of " << voiced << " frames off the tone";
      const NoteSequence notes = notes_of(*track, audio);
      ASSERT_EQ(notes.notes.size(), 1u);
      EXPECT_LT(std::fabs(cents_between(notes.notes[0].center, tone.hz)), 5.0);
    }
  }
}

TEST(OctaveChecks, LeapsOfAFifthNeverDipAnOctaveBelow) {
  struct Leap {
    double low_hz;
    bool upwards;
  };
  const Leap leaps[] = {{220.0, true}, {220.0, false}, {110.0, true},
                        {110.0, false}, {440.0, true}, {440.0, false}};
  for (const Detector& detector : detectors()) {
    for (const Leap& leap : leaps) {
      SCOPED_TRACE(detector.name + ": " + std::to_string(leap.low_hz) +
                   (leap.upwards ? " Hz up a fifth and back" : " Hz, from the fifth down and back"));
      const double high = leap.low_hz * 1.5;
      sung_voice::SungPhrase phrase;
      phrase.notes_hz = leap.upwards ? std::vector<double>{leap.low_hz, high, leap.low_hz, high}
                                     : std::vector<double>{high, leap.low_hz, high, leap.low_hz};
      phrase.note_s = 0.4;
      phrase.rest_s = 0.3;
      sung_voice::VoiceStyle style;
      style.vibrato_cents = 0.0;
      style.glide_s = 0.03;
      const sung_voice::SungVoice voice = sung_voice::sing({phrase}, style);
      auto track = detector.run(mono(voice.samples, 16000));
      ASSERT_TRUE(track.has_value()) << track.error().display();
      std::size_t slipped = 0;
      for (const PitchFrame& f : track->frames) {
        const std::size_t h = f.analysis_position;
        if (!f.pitch || h < 512 || !sung_voice::sounds_throughout(voice, h - 512, h + 512)) continue;
        // Below the lower note by more than half an octave: a reading of twice its period.
        if (cents_between(*f.pitch, leap.low_hz) < -600.0) {
          ++slipped;
          const std::size_t i = h / 256;
          for (std::size_t k = i - 2; k <= i + 2; ++k) {
            const PitchFrame& g = track->frames[k];
            std::printf("  frame %zu pitch %.1f raw %.1f conf %.2f\n", k, g.pitch ? *g.pitch : 0.0f,
                        g.raw_pitch_hz ? *g.raw_pitch_hz : 0.0, static_cast<double>(g.confidence));
          }
        }
      }
      EXPECT_EQ(slipped, 0u);
      // Four notes, each starting within 20 ms of the change sung.
      const NoteSequence notes = notes_of(*track, mono(voice.samples, 16000));
      ASSERT_EQ(notes.notes.size(), 4u);
      for (std::size_t k = 1; k < 4; ++k) {
        const double sung_s = 0.4 * static_cast<double>(k);
        EXPECT_NEAR(static_cast<double>(notes.notes[k].range.start) / 16000.0, sung_s, 0.02)
            << "note " << k;
      }
    }
  }
}

// Eleven leaps of a fifth in one phrase at 44.1 kHz, sung straight from note to note (where
// a window across the leap repeats best at the two notes' common period, an octave below
// the lower note) and with the default glide and vibrato: no frame may read more than half
// an octave below or above every pitch its analysis window hears.
TEST(OctaveChecks, ElevenLeapsOfAFifthKeepEveryFrameInItsOctave) {
  constexpr double kNoteS = 0.4;
  // The analysis window reaches 512 samples at 16 kHz either side of a frame.
  constexpr auto kReach = static_cast<std::size_t>(512.0 * kTakeRate / 16000.0);
  struct Style {
    const char* name;
    double glide_s;
    double vibrato_cents;
  };
  const Style styles[] = {{"straight", 0.0, 0.0}, {"sung", 0.08, 40.0}};
  for (const Detector& detector : detectors()) {
    for (const Style& sung : styles) {
      for (const double low : {220.0, 440.0}) {
        for (const bool upwards : {true, false}) {
          SCOPED_TRACE(detector.name + ", " + sung.name + ": " + std::to_string(low) +
                       (upwards ? " Hz and its fifth" : " Hz's fifth and it"));
          sung_voice::SungPhrase phrase;
          for (int k = 0; k < 12; ++k) {
            phrase.notes_hz.push_back((k % 2 == 0) == upwards ? low : low * 1.5);
          }
          phrase.note_s = kNoteS;
          phrase.rest_s = 0.3;
          sung_voice::VoiceStyle style;
          style.rate = kTakeRate;
          style.glide_s = sung.glide_s;
          style.vibrato_cents = sung.vibrato_cents;
          const sung_voice::SungVoice voice = sung_voice::sing({phrase}, style);
          auto track = detector.run(mono(voice.samples, kTakeRate));
          ASSERT_TRUE(track.has_value()) << track.error().display();
          std::size_t below = 0;
          std::size_t above = 0;
          for (const PitchFrame& f : track->frames) {
            const std::size_t h = f.source_position;
            if (!f.pitch || h < kReach ||
                !sung_voice::sounds_throughout(voice, h - kReach, h + kReach)) {
              continue;
            }
            double lowest = voice.f0[h];
            double highest = voice.f0[h];
            for (std::size_t i = h - kReach; i < h + kReach; ++i) {
              lowest = std::min(lowest, voice.f0[i]);
              highest = std::max(highest, voice.f0[i]);
            }
            if (cents_between(*f.pitch, lowest) < -600.0) ++below;
            if (cents_between(*f.pitch, highest) > 600.0) ++above;
          }
          EXPECT_EQ(below, 0u) << below << " frames an octave low";
          EXPECT_EQ(above, 0u) << above << " frames an octave high";
        }
      }
    }
  }
}

}  // namespace
}  // namespace pitch_core
