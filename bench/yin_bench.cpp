// YIN side by side: our detector (run_yin_detection) against aubio's YIN-FFT ("yinfft",
// default tolerance and silence gate), in this process on one thread, over 180 s of a sung
// test voice at 16 kHz with a known pitch at every sample.
//
// Both analyse windows of 1024 samples every 256 samples. Ours centres frame k's window on
// sample 256 k; aubio's window for hop m ends where that hop ends. Each frame is judged
// against the true pitch at its own window's centre, on the frames whose whole window
// lies inside sung audio: a gross error is a frame with a pitch more than 50 cents off
// (counted among the frames with a pitch); frames without a pitch are counted apart.
// Speed is audio seconds per second of run time (best of 5).
//
// Ours runs twice: with the application's default settings (confidence threshold 0.5, so
// the estimator accepts d' up to 0.4) and with confidence threshold 0.8 (d' below 0.2),
// the settings compared with aubio. The last line is that run's speed over aubio's.
#include <aubio/aubio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/contour/cents.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "sung-voice/sung_voice.hpp"
#include "sync-core/cancel_token.hpp"

namespace {

constexpr double kRate = 16000.0;
constexpr double kSeconds = 180.0;
constexpr std::size_t kHop = 256;
constexpr std::size_t kWindow = 1024;

using Voice = sung_voice::SungVoice;

// Phrases of 2 to 5 legato notes (0.3 to 0.8 s, steps of up to 5 semitones between 80 and
// 800 Hz) joined by 100 to 150 ms glides, with delayed vibrato (5 to 6.5 Hz, 30 to 60
// cents), vowel formants changing per note, and rests of 0.1 to 0.4 s.
Voice sing(std::uint64_t seed) {
  sung_voice::Random rnd{seed};
  const auto total = static_cast<std::size_t>(kSeconds * kRate);
  Voice v;
  v.samples.assign(total, 0.0f);
  v.f0.assign(total, 0.0);
  std::size_t at = static_cast<std::size_t>(0.2 * kRate);
  double cents = 1200.0 * std::log2(200.0);
  std::size_t vowel = 0;
  while (at < total) {
    const int notes = 2 + static_cast<int>(rnd.next() * 4.0);
    sung_voice::SungPhrase phrase;
    for (int n = 0; n < notes; ++n) {
      cents += rnd.between(-500.0, 500.0);
      cents = std::clamp(cents, 1200.0 * std::log2(80.0), 1200.0 * std::log2(800.0));
      phrase.notes_hz.push_back(std::exp2(cents / 1200.0));
      const auto frames = static_cast<std::size_t>(rnd.between(0.3, 0.8) * kRate);
      phrase.note_lengths_s.push_back(static_cast<double>(frames) / kRate);
    }
    sung_voice::VoiceStyle style;
    style.glide_s = rnd.between(0.10, 0.15);
    style.vibrato_hz = rnd.between(5.0, 6.5);
    style.vibrato_cents = rnd.between(30.0, 60.0);
    const std::size_t sung = sung_voice::sing_phrase(v, at, phrase, style, vowel);
    vowel += static_cast<std::size_t>(notes);
    at += sung + static_cast<std::size_t>(rnd.between(0.1, 0.4) * kRate);
  }
  return v;
}

// Gross errors as usual for pitch detectors: among frames voiced in the voice that got a
// pitch, those more than 50 cents off. Frames without a pitch are counted apart.
struct Score {
  std::size_t voiced = 0;   // frames whose whole window lies inside sung audio
  std::size_t missing = 0;  // of those, frames without a pitch
  std::size_t gross = 0;    // of the rest, frames more than 50 cents off
  double gross_percent() const {
    return 100.0 * static_cast<double>(gross) / static_cast<double>(voiced - missing);
  }
  double missing_percent() const {
    return 100.0 * static_cast<double>(missing) / static_cast<double>(voiced);
  }
};

// `pitch_at(i)` is frame i's pitch (0: none); frame i's window starts at window_start(i).
Score score(const Voice& v, std::size_t frames, const std::function<double(std::size_t)>& pitch_at,
            const std::function<std::ptrdiff_t(std::size_t)>& window_start) {
  Score s;
  for (std::size_t i = 0; i < frames; ++i) {
    const std::ptrdiff_t start = window_start(i);
    if (start < 0) continue;
    const auto first = static_cast<std::size_t>(start);
    if (!sung_voice::sounds_throughout(v, first, first + kWindow)) continue;
    ++s.voiced;
    const double truth = v.f0[static_cast<std::size_t>(start) + kWindow / 2];
    const double p = pitch_at(i);
    if (!(p > 0.0)) {
      ++s.missing;
    } else if (std::fabs(pitch_core::cents_between(p, truth)) > 50.0) {
      ++s.gross;
    }
  }
  return s;
}

template <class F>
double best_of_5(F&& run) {
  double best = 1e300;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

void report(const char* name, double seconds, const Score& s) {
  std::printf("%-30s speed %7.1fx real time   gross errors %5.2f %%   no pitch %5.2f %% "
              "of %zu voiced frames\n",
              name, kSeconds / seconds, s.gross_percent(), s.missing_percent(), s.voiced);
}

struct OursRun {
  double seconds = 0.0;
  Score score;
};

// The whole detector on a mono 16 kHz buffer (analysed in place).
OursRun run_ours(const Voice& voice, const pitch_core::PitchDetectionSettings& settings) {
  pcm_core::AudioBuffer buffer;
  buffer.layout = pcm_core::ChannelLayout::mono();
  buffer.sample_rate = 16000;
  buffer.samples = voice.samples;
  if (pitch_core::yin_window_length(settings.min_hz) != kWindow) {
    std::fprintf(stderr, "the settings no longer give %zu-sample windows\n", kWindow);
    std::exit(1);
  }
  const auto token = sync_core::cancel_token_new();
  std::optional<pitch_core::PitchTrack> track;
  OursRun run;
  run.seconds = best_of_5([&] {
    auto t = pitch_core::run_yin_detection(buffer, settings, token, {});
    if (!t) {
      std::fprintf(stderr, "run_yin_detection: %s\n", t.error().display().c_str());
      std::exit(1);
    }
    track = std::move(*t);
  });
  run.score = score(
      voice, track->frames.size(),
      [&](std::size_t i) {
        const auto& p = track->frames[i].pitch;
        return p ? static_cast<double>(*p) : 0.0;
      },
      [](std::size_t i) {
        return static_cast<std::ptrdiff_t>(i * kHop) - static_cast<std::ptrdiff_t>(kWindow / 2);
      });
  return run;
}

}  // namespace

int main() {
  const Voice voice = sing(2024);

  // The application's default settings accept d' up to 0.4 (confidence threshold 0.5);
  // the compared run looks for d' below 0.2 (confidence threshold 0.8), as for careful
  // vocal analysis. Both use 1024-sample windows (lowest pitch 46.875 Hz).
  const pitch_core::PitchDetectionSettings defaults;
  pitch_core::PitchDetectionSettings careful = defaults;
  careful.confidence_threshold = 0.8f;
  const OursRun ours_defaults = run_ours(voice, defaults);
  const OursRun ours = run_ours(voice, careful);

  // aubio: one hop of input per call; its window is the last 1024 samples seen.
  const std::size_t hops = voice.samples.size() / kHop;
  std::vector<double> aubio_pitch(hops, 0.0);
  const double aubio_time = best_of_5([&] {
    aubio_pitch_t* p = new_aubio_pitch("yinfft", kWindow, kHop, 16000);
    aubio_pitch_set_unit(p, "Hz");
    fvec_t* in = new_fvec(kHop);
    fvec_t* out = new_fvec(1);
    for (std::size_t m = 0; m < hops; ++m) {
      std::copy_n(voice.samples.begin() + static_cast<std::ptrdiff_t>(m * kHop), kHop, in->data);
      aubio_pitch_do(p, in, out);
      aubio_pitch[m] = out->data[0];
    }
    del_fvec(out);
    del_fvec(in);
    del_aubio_pitch(p);
  });
  const Score theirs = score(
      voice, hops, [&](std::size_t m) { return aubio_pitch[m]; },
      [](std::size_t m) {
        return static_cast<std::ptrdiff_t>((m + 1) * kHop) - static_cast<std::ptrdiff_t>(kWindow);
      });

  std::printf("test voice: %.0f s sung at 16 kHz, windows of %zu, hop %zu, one thread\n", kSeconds,
              kWindow, kHop);
  report("merrow yin, confidence 0.5", ours_defaults.seconds, ours_defaults.score);
  report("merrow yin, confidence 0.8", ours.seconds, ours.score);
  report("aubio yinfft", aubio_time, theirs);
  std::printf("yin speed ratio vs aubio: %.2f\n", aubio_time / ours.seconds);
  return 0;
}
