// The real SwiftF0 model on the real ONNX Runtime: a harmonic tone, and the sung test set
// with noise at 10 dB SNR next to YIN.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "pitch-core/contour/cents.hpp"
#include "pitch-core/contour/swift_f0_inference.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "sung-voice/sung_voice.hpp"
#include "swift_f0_support.hpp"

namespace pitch_core {
namespace {

// The embedded model's session, or why there is none.
std::expected<std::shared_ptr<SwiftF0Session>, std::string> real_session() {
  if (!swift_test::runtime()) return std::unexpected(swift_test::runtime().error());
  if (embedded_swift_f0_model().expected_sha256.empty()) {
    return std::unexpected(
        "needs the SwiftF0 model (resources/pitch-core/swift-f0.onnx at configure time)");
  }
  auto session = open_swift_f0_session(*swift_test::runtime(), std::nullopt, 2);
  if (!session) return std::unexpected("FAIL:" + session.error().display());
  return *session;
}

#define REAL_SESSION_OR_SKIP(var)                                   \
  auto var##_opened = real_session();                               \
  if (!var##_opened && var##_opened.error().rfind("FAIL:", 0) == 0) \
    FAIL() << var##_opened.error();                                 \
  if (!var##_opened) GTEST_SKIP() << var##_opened.error();          \
  SwiftF0Session& var = **var##_opened

// f0 with harmonics 1..harmonics at amplitudes 1/k, scaled by `amplitude`.
pcm_core::AudioBuffer harmonic_tone(double f0, int harmonics, std::uint32_t rate, bool stereo,
                                    double seconds, double amplitude = 0.25) {
  const std::size_t frames = static_cast<std::size_t>(seconds * rate);
  const std::size_t channels = stereo ? 2 : 1;
  pcm_core::AudioBuffer b;
  b.layout = stereo ? pcm_core::ChannelLayout::stereo() : pcm_core::ChannelLayout::mono();
  b.sample_rate = rate;
  b.samples.resize(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    double v = 0.0;
    for (int k = 1; k <= harmonics; ++k) {
      v += std::sin(2.0 * M_PI * f0 * k * static_cast<double>(i) / rate) / k;
    }
    for (std::size_t c = 0; c < channels; ++c) {
      b.samples[i * channels + c] = static_cast<float>(amplitude * v);
    }
  }
  return b;
}

TEST(SwiftF0RealModel, AHarmonicToneReads220HzAtHighConfidence) {
  REAL_SESSION_OR_SKIP(session);
  // Mono at the analysis rate (used in place) and stereo at 44.1 kHz (mixed and converted).
  for (const bool converted : {false, true}) {
    const auto tone = harmonic_tone(220.0, 12, converted ? 44100 : 16000, converted, 2.0);
    auto track =
        run_swift_f0(session, tone, PitchDetectionSettings{}, sync_core::cancel_token_new(), {});
    ASSERT_TRUE(track.has_value()) << track.error().display();
    std::vector<double> cents;
    std::vector<float> confidence;
    // Frames away from the edges of the tone.
    for (std::size_t i = 8; i + 8 < track->frames.size(); ++i) {
      const PitchFrame& f = track->frames[i];
      ASSERT_TRUE(f.pitch.has_value()) << "frame " << i << " unvoiced";
      cents.push_back(cents_between(*f.pitch, 220.0));
      confidence.push_back(f.confidence);
    }
    std::sort(cents.begin(), cents.end());
    std::sort(confidence.begin(), confidence.end());
    const double median = cents[cents.size() / 2];
    std::printf("SwiftF0 220 Hz tone (%s): median %.2f Hz, %.2f cents, median confidence %.3f\n",
                converted ? "44.1 kHz stereo" : "16 kHz mono", 220.0 * std::exp2(median / 1200.0),
                median, confidence[confidence.size() / 2]);
    EXPECT_LT(std::fabs(cents.front()), 5.0);
    EXPECT_LT(std::fabs(cents.back()), 5.0);
    EXPECT_GT(confidence.front(), 0.9f);
  }
  // A loud tone whose confidence the model rounds to just above 1 analyses all the same.
  const auto loud = harmonic_tone(336.7, 23, 16000, false, 1.0, 0.3);
  auto track =
      run_swift_f0(session, loud, PitchDetectionSettings{}, sync_core::cancel_token_new(), {});
  ASSERT_TRUE(track.has_value()) << track.error().display();
}

// Takes shorter than the model's shortest input (256 samples with the frame's lead-in of
// 128) still give their one frame, read or silent.
TEST(SwiftF0RealModel, TakesShorterThanAFrameGiveOneFrame) {
  REAL_SESSION_OR_SKIP(session);
  for (const double seconds : {1.0 / 16000.0, 50.0 / 16000.0, 127.0 / 16000.0, 128.0 / 16000.0}) {
    const auto tone = harmonic_tone(220.0, 12, 16000, false, seconds);
    auto track =
        run_swift_f0(session, tone, PitchDetectionSettings{}, sync_core::cancel_token_new(), {});
    ASSERT_TRUE(track.has_value()) << tone.samples.size() << ": " << track.error().display();
    EXPECT_EQ(track->frames.size(), 1u) << tone.samples.size();
  }
}

TEST(SwiftF0RealModel, SilenceBetweenTonesIsNotRead) {
  REAL_SESSION_OR_SKIP(session);
  // 1 s of tone, 3 s of silence, 1 s of tone: the silent frames get no reading at all, the
  // tones read as a take of the tone alone does.
  const auto tone = harmonic_tone(220.0, 12, 16000, false, 1.0);
  pcm_core::AudioBuffer take = tone;
  take.samples.resize(4 * 16000, 0.0f);
  take.samples.insert(take.samples.end(), tone.samples.begin(), tone.samples.end());
  std::vector<std::pair<std::size_t, std::size_t>> calls;
  auto track = run_swift_f0(session, take, PitchDetectionSettings{},
                            sync_core::cancel_token_new(),
                            [&](std::size_t done, std::size_t total) { calls.emplace_back(done, total); });
  ASSERT_TRUE(track.has_value()) << track.error().display();
  const std::size_t n = track->frames.size();
  ASSERT_EQ(n, 5u * 16000 / 256);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_pair(n, n));
  std::size_t unread = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const PitchFrame& f = track->frames[j];
    const double t = static_cast<double>(f.analysis_position) / 16000.0;
    if (t > 1.05 && t < 3.95) {
      EXPECT_FALSE(f.pitch.has_value()) << j;
      if (!f.raw_pitch_hz) ++unread;
    } else if ((t > 0.1 && t < 0.9) || (t > 4.1 && t < 4.9)) {
      ASSERT_TRUE(f.pitch.has_value()) << j;
      EXPECT_LT(std::fabs(cents_between(*f.pitch, 220.0)), 5.0) << j;
    }
  }
  // Nearly all of the silence (all but the frames that hear the tones' ends) is not read.
  EXPECT_GT(unread, 170u);
}

// The sung test set of the pitch analysis: three-note phrases from 80 Hz to 1000 Hz with
// vibrato, glides and formant-shaped spectra.
std::vector<sung_voice::SungPhrase> sung_test_set() {
  const double base[] = {80, 104, 135, 175, 228, 296, 385, 500, 650, 800};
  std::vector<sung_voice::SungPhrase> phrases;
  for (const double f : base) {
    sung_voice::SungPhrase p;
    p.notes_hz = {f, std::min(f * std::exp2(4.0 / 12.0), 1000.0), f * std::exp2(2.0 / 12.0)};
    p.note_s = 0.45;
    p.rest_s = 0.2;
    phrases.push_back(p);
  }
  phrases.push_back({{1000.0, 890.0, 1000.0}, 0.45, 0.2});
  return phrases;
}

// Gross errors (unvoiced, or more than 50 cents off) in percent of the frames whose
// neighbourhood of +-512 samples sounds throughout and whose true pitch lies in
// [low_hz, high_hz); the same frames for every detector.
double gross_error_percent(const PitchTrack& track, const sung_voice::SungVoice& voice,
                           double low_hz = 0.0, double high_hz = 1e9) {
  std::size_t counted = 0;
  std::size_t gross = 0;
  for (const PitchFrame& f : track.frames) {
    const std::size_t h = f.analysis_position;
    if (h < 512 || !sung_voice::sounds_throughout(voice, h - 512, h + 512)) continue;
    if (voice.f0[h] < low_hz || voice.f0[h] >= high_hz) continue;
    ++counted;
    if (!f.pitch || std::fabs(cents_between(*f.pitch, voice.f0[h])) > 50.0) ++gross;
  }
  return counted == 0 ? 100.0 : 100.0 * static_cast<double>(gross) / static_cast<double>(counted);
}

// The figures of both detectors on the sung test set at 10 dB SNR. SwiftF0 0.3.0 reads
// high voices (above about 600 Hz) 20 to 60 cents flat and sometimes an octave high, so
// over the whole set (80 to 1000 Hz) YIN has fewer gross errors; below 600 Hz, and as the
// noise grows, SwiftF0 has fewer. Both figures are printed for the record.
TEST(SwiftF0RealModel, SungTestSetAtTenDecibelsNextToYin) {
  REAL_SESSION_OR_SKIP(session);
  const sung_voice::SungVoice voice = sung_voice::sing(sung_test_set());
  const auto noisy = swift_test::mono16k(sung_voice::with_noise(voice, 10.0, 7));
  PitchDetectionSettings settings;
  settings.min_hz = 60.0f;
  settings.max_hz = 1200.0f;
  settings.confidence_threshold = 0.5f;
  settings.min_level_dbfs = -60.0f;

  auto swift = run_swift_f0(session, noisy, settings, sync_core::cancel_token_new(), {});
  ASSERT_TRUE(swift.has_value()) << swift.error().display();
  auto yin = run_yin_detection(noisy, settings, sync_core::cancel_token_new(), {});
  ASSERT_TRUE(yin.has_value()) << yin.error().display();
  ASSERT_EQ(swift->frames.size(), yin->frames.size());  // the same frame grid

  const double swift_all = gross_error_percent(*swift, voice);
  const double yin_all = gross_error_percent(*yin, voice);
  const double swift_low = gross_error_percent(*swift, voice, 0.0, 600.0);
  const double yin_low = gross_error_percent(*yin, voice, 0.0, 600.0);
  std::printf("10 dB SNR gross error rate, 80 to 1000 Hz: SwiftF0 %.2f %%, YIN %.2f %%\n",
              swift_all, yin_all);
  std::printf("10 dB SNR gross error rate, below 600 Hz:  SwiftF0 %.2f %%, YIN %.2f %%\n",
              swift_low, yin_low);
  EXPECT_LT(swift_low, yin_low);
  EXPECT_LT(swift_all, 5.0);
}

// The time a track runs late (positive) or early against the voice's own pitch: the shift
// of the truth, in analysis samples, that best matches the frames (least squared cents over
// the frames that sound throughout +-512 samples around both places).
double track_lag_samples(const PitchTrack& track, const sung_voice::SungVoice& voice) {
  double best_shift = 0.0;
  double best_error = std::numeric_limits<double>::infinity();
  for (int shift = -384; shift <= 384; shift += 2) {
    double error = 0.0;
    std::size_t counted = 0;
    for (const PitchFrame& f : track.frames) {
      if (!f.raw_pitch_hz) continue;
      const auto h = static_cast<std::ptrdiff_t>(f.analysis_position);
      const std::ptrdiff_t t = h - shift;  // a late track shows at h what sounded at h - shift
      if (h < 1024 || t < 512 || !sung_voice::sounds_throughout(voice, static_cast<std::size_t>(h - 512),
                                                                 static_cast<std::size_t>(h + 512)) ||
          !sung_voice::sounds_throughout(voice, static_cast<std::size_t>(t - 512), static_cast<std::size_t>(t + 512))) {
        continue;
      }
      const double cents = cents_between(*f.raw_pitch_hz, voice.f0[static_cast<std::size_t>(t)]);
      if (std::fabs(cents) > 300.0) continue;  // a gross error says nothing about time
      error += cents * cents;
      ++counted;
    }
    if (counted > 100 && error / static_cast<double>(counted) < best_error) {
      best_error = error / static_cast<double>(counted);
      best_shift = shift;
    }
  }
  return best_shift;
}

// A take with wide, fast vibrato from its first moment: the pitch moves a semitone in 45 ms,
// so a track stamped half a hop off its audio shows it. Sung an octave low, as written and
// an octave high.
TEST(SwiftF0RealModel, FramesAreStampedAtTheTimeTheyDescribe) {
  REAL_SESSION_OR_SKIP(session);
  sung_voice::VoiceStyle style;
  style.vibrato_hz = 5.5;
  style.vibrato_cents = 100.0;
  style.vibrato_delay_s = 0.0;
  for (const double octave : {0.5, 1.0, 2.0}) {
    const sung_voice::SungVoice voice =
        sung_voice::sing({{{196.0 * octave, 220.0 * octave, 246.94 * octave}, 1.2, 0.3},
                          {{329.63 * octave, 293.66 * octave}, 1.2, 0.3}},
                         style);
    const auto take = swift_test::mono16k(voice.samples);
    PitchDetectionSettings settings;
    settings.min_hz = 60.0f;
    settings.max_hz = 1200.0f;
    auto swift = run_swift_f0(session, take, settings, sync_core::cancel_token_new(), {});
    ASSERT_TRUE(swift.has_value()) << swift.error().display();
    auto yin = run_yin_detection(take, settings, sync_core::cancel_token_new(), {});
    ASSERT_TRUE(yin.has_value()) << yin.error().display();
    const double swift_ms = track_lag_samples(*swift, voice) / 16.0;
    const double yin_ms = track_lag_samples(*yin, voice) / 16.0;
    std::printf(
        "track lag against the known pitch, %.0f to %.0f Hz: SwiftF0 %.3f ms, YIN %.3f ms\n",
        196.0 * octave, 329.63 * octave, swift_ms, yin_ms);
    EXPECT_LE(std::fabs(swift_ms), 1.0) << octave;
    EXPECT_LE(std::fabs(yin_ms), 1.0) << octave;
  }
}

// A tone of 1/k harmonics up to 7 kHz following `f0` (Hz per sample) at 16 kHz.
std::vector<float> tone_following(const std::vector<double>& f0) {
  std::vector<float> out(f0.size());
  double phase = 0.0;
  for (std::size_t i = 0; i < f0.size(); ++i) {
    phase = std::fmod(phase + 2.0 * M_PI * f0[i] / 16000.0, 2.0 * M_PI);
    double v = 0.0;
    for (int k = 1; k * f0[i] < 7000.0; ++k) v += std::sin(k * phase) / k;
    out[i] = static_cast<float>(0.15 * v);
  }
  return out;
}

// The track of a tone following `f0` (Hz per 16 kHz sample): SwiftF0's with a session, else YIN's.
auto probe_track(SwiftF0Session* session, const std::vector<double>& f0) {
  const auto take = swift_test::mono16k(tone_following(f0));
  PitchDetectionSettings settings;
  settings.min_hz = 60.0f;
  return session ? run_swift_f0(*session, take, settings, sync_core::cancel_token_new(), {})
                 : run_yin_detection(take, settings, sync_core::cancel_token_new(), {});
}

// Steps of 200 cents up and down every 3000 to 3500 samples (so they fall at every place
// within a hop): the mean time, in ms, at which the track crosses the middle of each step
// against the step itself (negative: early). Frames below 0.5 confidence are passed over.
double step_offset_ms(SwiftF0Session* session, double base_hz) {
  const double low = base_hz;
  const double high = base_hz * std::exp2(200.0 / 1200.0);
  std::vector<double> f0(4000, low);
  std::vector<std::size_t> steps;
  for (std::size_t r = 0; r < 40; ++r) {
    steps.push_back(f0.size());
    f0.insert(f0.end(), 3000 + r * 13, r % 2 == 0 ? high : low);
  }
  f0.insert(f0.end(), 4000, low);
  const auto track = probe_track(session, f0);
  EXPECT_TRUE(track.has_value());
  if (!track) return 0.0;
  const double middle = 600.0 * std::log2(low * high);
  double sum = 0.0;
  std::size_t counted = 0;
  for (const std::size_t at : steps) {
    for (std::size_t k = 0; k + 1 < track->frames.size(); ++k) {
      const PitchFrame& a = track->frames[k];
      const PitchFrame& b = track->frames[k + 1];
      if (a.analysis_position + 2000 < at || a.analysis_position > at + 2000) continue;
      if (!a.raw_pitch_hz || !b.raw_pitch_hz || a.raw_confidence < 0.5f || b.raw_confidence < 0.5f) continue;
      const double ca = 1200.0 * std::log2(*a.raw_pitch_hz);
      const double cb = 1200.0 * std::log2(*b.raw_pitch_hz);
      if ((ca - middle) * (cb - middle) <= 0.0 && ca != cb) {
        const double crossing = static_cast<double>(a.analysis_position) + 256.0 * (middle - ca) / (cb - ca);
        sum += (crossing - static_cast<double>(at)) / 16.0;
        ++counted;
        break;
      }
    }
  }
  EXPECT_GT(counted, 20u);
  return counted == 0 ? 0.0 : sum / static_cast<double>(counted);
}

// A triangle sweep of +-200 cents around `base_hz`, 0.1 s a ramp: the lag, in ms, from the
// mean error on the rising ramps against the falling ones (a late track reads low on the
// way up and high on the way down; a bias of the reading cancels).
double sweep_lag_ms(SwiftF0Session* session, double base_hz) {
  constexpr double kRamp = 0.1;
  constexpr double kSlope = 400.0 / kRamp;  // cents per second
  std::vector<double> f0(4 * 16000);
  for (std::size_t i = 0; i < f0.size(); ++i) {
    const double phase = std::fmod(static_cast<double>(i) / 16000.0, 2.0 * kRamp) / (2.0 * kRamp);
    const double cents = phase < 0.5 ? -200.0 + 800.0 * phase : 200.0 - 800.0 * (phase - 0.5);
    f0[i] = base_hz * std::exp2(cents / 1200.0);
  }
  const auto track = probe_track(session, f0);
  EXPECT_TRUE(track.has_value());
  if (!track) return 0.0;
  double rising = 0.0, falling = 0.0;
  std::size_t n_rising = 0, n_falling = 0;
  for (const PitchFrame& f : track->frames) {
    const std::size_t h = f.analysis_position;
    if (h < 3000 || h + 3000 > f0.size() || !f.raw_pitch_hz || f.raw_confidence < 0.5f) continue;
    const double phase = std::fmod(static_cast<double>(h) / 16000.0, 2.0 * kRamp) / (2.0 * kRamp);
    const double error = cents_between(*f.raw_pitch_hz, f0[h]);
    if (std::fabs(phase - 0.25) < 0.15) {
      rising += error;
      ++n_rising;
    } else if (std::fabs(phase - 0.75) < 0.15) {
      falling += error;
      ++n_falling;
    }
  }
  EXPECT_GT(n_rising, 50u);
  EXPECT_GT(n_falling, 50u);
  if (n_rising == 0 || n_falling == 0) return 0.0;
  return (falling / static_cast<double>(n_falling) - rising / static_cast<double>(n_rising)) / 2.0 / kSlope * 1000.0;
}

// Both detectors' timing against steps and sweeps from low to high voices. A single
// forward pass of the model reads them late in low registers and early in high ones, by
// different amounts for steps and sweeps (+10 and +11 ms at 82 Hz, -4 and -1 ms at 622 Hz);
// read both ways in time and merged, SwiftF0 is on time like YIN.
TEST(SwiftF0RealModel, TimingOfStepsAndSweepsAcrossRegisters) {
  REAL_SESSION_OR_SKIP(session);
  for (const double base : {82.4, 110.0, 220.0, 440.0, 622.0, 1000.0}) {
    const double swift_step = step_offset_ms(&session, base);
    const double swift_sweep = sweep_lag_ms(&session, base);
    const double yin_step = step_offset_ms(nullptr, base);
    const double yin_sweep = sweep_lag_ms(nullptr, base);
    std::printf("%.0f Hz: steps cross SwiftF0 %+.2f ms, YIN %+.2f ms; sweeps lag SwiftF0 %+.2f ms, "
                "YIN %+.2f ms\n", base, swift_step, yin_step, swift_sweep, yin_sweep);
    EXPECT_LE(std::fabs(yin_step), 1.5) << base;
    EXPECT_LE(std::fabs(yin_sweep), 1.5) << base;
    EXPECT_LE(std::fabs(swift_step), 1.5) << base;
    EXPECT_LE(std::fabs(swift_sweep), 1.5) << base;
  }
}

}  // namespace
}  // namespace pitch_core

#undef REAL_SESSION_OR_SKIP
