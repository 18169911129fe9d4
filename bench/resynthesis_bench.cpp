// Resynthesis benchmark: our two pitch-shift methods ("td-psola-v1", "period-splice-v1")
// against Rubber Band offline with formants preserved, same process, one thread, best of 5.
// Renders are timed by the thread's CPU time and ours and Rubber Band's take turns, so a
// busy machine slows both alike instead of whichever ran while the load peaked.
//
// 60 s of a sung-like test voice (phrases of legato notes from 165 to 330 Hz with glides,
// 5.5 Hz vibrato of 30 cents and a vowel-formant harmonic spectrum, short rests), mono
// 48 kHz, shifted up by 2 semitones with time ratio 1. Our methods get the source contour
// from our YIN detector (analysis is timed apart: the engine caches it per clip); their
// time includes the epoch detection of the source. Pitch error: per 2048-frame YIN window
// over the middle 30 s, the output's pitch against the source's at the same instant,
// minus the wanted 200 cents; the median over all windows where both have a pitch (the
// mean is shown beside it). Then the speed lines: the slower of our two methods' speeds
// over Rubber Band's, for the whole render (epoch detection and grains) and for the grain
// loop alone (a render from a source prepared once, as the engine keeps it per clip).
//
// Two figures of the natural method's sound follow, measured with the bench's own FFT and
// arithmetic: the worst band level (1-2, 2-4, 4-8, 8-12, 12-16 kHz, long-term spectra of
// Hann-windowed 4096-frame blocks) after a correction of 0 cents (every voiced point pulled
// onto its nearest semitone, which flattens the vibrato), and the level change (RMS over the
// frames where the voice sings) at +7 semitones. The band figure is the worst of two takes,
// each against what the correction should give:
// - the test voice against the same voice sung without vibrato and glides: flattening the
//   vibrato of a voice whose formants are narrower than its harmonic spacing moves its own
//   2-4 kHz band by half a dB (printed beside it), which is the material, not the method.
//   Its harmonics above 4 kHz lie 80 dB and more below its level; what those bands hold
//   (50 dB below) is the generator's amplitude steps, so only the bands holding more than
//   1/10000 of its power count;
// - the demo take against itself, every band. Then
// two of the demo take moved up an octave (its own YIN contour): the worst offset of a
// quarter second where it sings (Hann-weighted mean against RMS), and its level change
// there, both signals without their content below 20 Hz. Last, the worst fall of the
// natural method's 50 ms level (RMS over 50 ms at a 10 ms hop) below the input's inside a
// held note, over every shift from -12 to +12 semitones: a C5 +30 cents on "a" (with vibrato
// and steady) and a G3 on "o" with vibrato, sung 1.5 s (their first and last 0.2 s left out), and the demo take's
// voiced runs longer than half a second (their first and last 0.125 s left out).
//
// With --digest it prints only a digest of 40 renders (both methods, shifts from -12 to +12
// semitones, whole takes and selections, another output rate), so that a change meant to
// be faster can show it leaves every sample as it was.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <complex>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <span>
#include <optional>
#include <vector>

#include "band-spectrum/long_term_spectrum.hpp"
#include "band-spectrum/sub_audio.hpp"
#include "merrow-engine/api/demo_vocal.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/contour/cents.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch-core/synthesis/synthesis.hpp"
#include "pitch-core/synthesis/synthesis_source.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "pitch-core/contour/yin_estimator.hpp"
#include "sung-voice/sung_voice.hpp"
#include "sync-core/cancel_token.hpp"
#include "rubberband_offline.hpp"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 60 * kRate;
constexpr int kRuns = 5;
constexpr double kShiftCents = 200.0;

// Phrases of four 0.6 s notes and a 0.25 s rest; raised-cosine glides of 80 ms between
// notes; vibrato fading in after 150 ms of each note, its phase counted from the start.
sung_voice::SungVoice test_voice(double vibrato_cents = 30.0, double glide_s = 0.08) {
  static constexpr double kMelody[] = {196.0, 220.0, 246.9, 261.6, 293.7, 329.6, 293.7, 246.9,
                                       220.0, 185.0, 164.8, 196.0, 220.0, 261.6};
  constexpr std::size_t kMelodyLength = std::size(kMelody);
  const std::size_t phrase_len = 4 * (kRate * 6 / 10);
  const std::size_t rest_len = kRate / 4;
  std::vector<sung_voice::SungPhrase> phrases;
  std::size_t note_index = 0;
  for (std::size_t at = 0; at + phrase_len <= kFrames; at += phrase_len + rest_len) {
    sung_voice::SungPhrase p{{}, 0.6, 0.25};
    for (std::size_t n = 0; n < 4; ++n) {
      p.notes_hz.push_back(kMelody[(note_index + n) % kMelodyLength]);
    }
    phrases.push_back(p);
    note_index += 4;
  }
  sung_voice::VoiceStyle style;
  style.rate = kRate;
  style.vibrato_cents = vibrato_cents;
  style.glide_s = glide_s;
  style.vowels = {sung_voice::Vowel::A, sung_voice::Vowel::E, sung_voice::Vowel::O,
                  sung_voice::Vowel::U};
  style.vibrato_clock = sung_voice::VibratoClock::Voice;
  sung_voice::SungVoice out = sung_voice::sing(phrases, style);
  out.samples.resize(kFrames, 0.0f);
  out.f0.resize(kFrames, 0.0);
  return out;
}

// Every voiced point pulled onto its nearest semitone (A = 440 Hz).
pitch_core::PitchContour snapped_to_semitones(const pitch_core::PitchContour& contour) {
  pitch_core::PitchContour snapped = contour;
  for (pitch_core::ContourPoint& p : snapped.points) {
    if (!p.pitch) continue;
    const double from_a = 1200.0 * std::log2(static_cast<double>(*p.pitch) / 440.0);
    p.pitch = static_cast<float>(440.0 * std::exp2(std::round(from_a / 100.0) / 12.0));
  }
  return snapped;
}

// Of the bands 1-2, 2-4, 4-8, 8-12 and 12-16 kHz that hold more than 1/10000 of the
// reference's power, the output-over-reference level in dB farthest from 0.
double worst_band_db(const std::vector<float>& reference, const std::vector<float>& out,
                     std::uint32_t rate) {
  constexpr double kEdges[][2] = {{1000, 2000}, {2000, 4000}, {4000, 8000}, {8000, 12000},
                                  {12000, 16000}};
  const std::vector<double> a = band_spectrum::long_term_spectrum(reference);
  const std::vector<double> b = band_spectrum::long_term_spectrum(out);
  const double bin_hz = static_cast<double>(rate) / 4096.0;
  double total = 0.0;
  for (std::size_t k = 1; k < a.size(); ++k) total += a[k];
  double worst = 0.0;
  for (const auto& edge : kEdges) {
    double pa = 0.0;
    double pb = 0.0;
    for (std::size_t k = 1; k < a.size(); ++k) {
      const double f = static_cast<double>(k) * bin_hz;
      if (f < edge[0] || f >= edge[1]) continue;
      pa += a[k];
      pb += b[k];
    }
    if (!(pa > 1e-4 * total)) continue;
    const double db = 10.0 * std::log10(pb / pa);
    if (std::abs(db) > std::abs(worst)) worst = db;
  }
  return worst;
}

// Output over input in dB in the 2-4 kHz band.
double band_2_4_khz_db(const std::vector<float>& in, const std::vector<float>& out) {
  const std::vector<double> a = band_spectrum::long_term_spectrum(in);
  const std::vector<double> b = band_spectrum::long_term_spectrum(out);
  const double bin_hz = static_cast<double>(kRate) / 4096.0;
  double pa = 0.0;
  double pb = 0.0;
  for (std::size_t k = 1; k < a.size(); ++k) {
    const double f = static_cast<double>(k) * bin_hz;
    if (f < 2000.0 || f >= 4000.0) continue;
    pa += a[k];
    pb += b[k];
  }
  return 10.0 * std::log10(pb / pa);
}

// The demo take and its own YIN contour, analysed once for the lines that use it.
struct DemoTake {
  pcm_core::AudioBuffer pcm;
  pitch_core::PitchContour contour;
};

std::optional<DemoTake> demo_take() {
  using namespace pitch_core;
  pcm_core::AudioBuffer demo = merrow_engine::demo_vocal_pcm();
  const auto track = run_yin_detection(demo, PitchDetectionSettings{}, {}, {});
  if (!track) return std::nullopt;
  auto contour = pitch_contour_from_track(*track);
  if (!contour) return std::nullopt;
  return DemoTake{std::move(demo), std::move(*contour)};
}

// The demo take corrected by 0 cents with the natural method.
std::optional<std::vector<float>> demo_corrected(const DemoTake& take) {
  using namespace pitch_core;
  auto out = synthesis_method_for(0)->ops->synthesize_from_pcm(
      {std::nullopt, take.pcm, take.contour, snapped_to_semitones(take.contour), 0}, {});
  if (!out) return std::nullopt;
  return std::move(out->pcm.samples);
}

// Output over input power in dB on the frames where the voice sings.
double voiced_level_db(const sung_voice::SungVoice& voice, const std::vector<float>& out) {
  double pa = 0.0;
  double pb = 0.0;
  for (std::size_t n = 0; n < voice.f0.size() && n < out.size(); ++n) {
    if (!(voice.f0[n] > 0.0)) continue;
    pa += static_cast<double>(voice.samples[n]) * voice.samples[n];
    pb += static_cast<double>(out[n]) * out[n];
  }
  return 10.0 * std::log10(pb / pa);
}

// The demo take moved up an octave by the natural method: the worst offset of its sung
// quarter seconds in dB below their RMS, and the level change over its sung frames with
// the content below 20 Hz removed.
struct DemoOctave {
  double offset_db = 0.0;
  double level_db = 0.0;
};

std::optional<DemoOctave> demo_octave_up(const DemoTake& take) {
  using namespace pitch_core;
  const pcm_core::AudioBuffer& demo = take.pcm;
  const PitchContour* contour = &take.contour;
  PitchContour octave = *contour;
  std::vector<band_spectrum::Span> sung;
  for (std::size_t i = 0; i < octave.points.size();) {
    if (!octave.points[i].pitch) {
      ++i;
      continue;
    }
    const std::size_t first = i;
    for (; i < octave.points.size() && octave.points[i].pitch; ++i) {
      octave.points[i].pitch = *octave.points[i].pitch * 2.0f;
    }
    const std::uint64_t end =
        i < octave.points.size() ? octave.points[i].source_position : octave.source_frames;
    sung.push_back({octave.points[first].source_position, end});
  }
  const auto out = synthesis_method_for(0)->ops->synthesize_from_pcm(
      {std::nullopt, demo, *contour, octave, 0}, {});
  if (!out) return std::nullopt;
  DemoOctave d;
  d.offset_db = -band_spectrum::worst_offset_db(out->pcm.samples, sung, demo.sample_rate / 4);
  const std::vector<float> a = band_spectrum::without_sub_audio(demo.samples, demo.sample_rate);
  const std::vector<float> b = band_spectrum::without_sub_audio(out->pcm.samples, demo.sample_rate);
  double pa = 0.0;
  double pb = 0.0;
  for (const band_spectrum::Span& s : sung) {
    for (std::size_t n = s.first; n < s.last && n < b.size(); ++n) {
      pa += static_cast<double>(a[n]) * a[n];
      pb += static_cast<double>(b[n]) * b[n];
    }
  }
  d.level_db = 10.0 * std::log10(pb / pa);
  return d;
}

// The 50 ms level at each 10 ms step of [first, last), by the sound checks' own meter.
std::vector<double> meter_db(const std::vector<float>& x, std::size_t first, std::size_t last,
                             std::uint32_t rate) {
  return band_spectrum::short_term_level_db(x, first, last, rate);
}

// A take, its contour and the held stretches where its level is watched.
struct HeldTake {
  pcm_core::AudioBuffer pcm;
  pitch_core::PitchContour contour;
  std::vector<band_spectrum::Span> held;
};

// The largest fall in dB of the natural method's 50 ms level below the input's inside the
// held stretches of `take`, over every shift from -12 to +12 semitones; nothing on failure.
std::optional<double> worst_held_dip_db(const HeldTake& take) {
  using namespace pitch_core;
  double worst = 0.0;
  for (int st = -12; st <= 12; ++st) {
    if (st == 0) continue;
    PitchContour target = take.contour;
    for (ContourPoint& p : target.points) {
      if (p.pitch) p.pitch = static_cast<float>(*p.pitch * std::exp2(st / 12.0));
    }
    const auto out = synthesis_method_for(0)->ops->synthesize_from_pcm(
        {std::nullopt, take.pcm, take.contour, target, 0}, {});
    if (!out) return std::nullopt;
    for (const band_spectrum::Span& s : take.held) {
      const std::vector<double> in = meter_db(take.pcm.samples, s.first, s.last, take.pcm.sample_rate);
      const std::vector<double> moved = meter_db(out->pcm.samples, s.first, s.last, take.pcm.sample_rate);
      for (std::size_t i = 0; i < std::min(in.size(), moved.size()); ++i) {
        worst = std::max(worst, in[i] - moved[i]);
      }
    }
  }
  return worst;
}

// A held note of the sung test voice with the contour of its known pitch.
HeldTake held_note(double hz, sung_voice::Vowel vowel, bool vibrato = true) {
  sung_voice::VoiceStyle style;
  style.rate = kRate;
  style.vowels = {vowel};
  if (!vibrato) style.vibrato_cents = 0.0;
  const sung_voice::SungVoice v = sung_voice::sing({{{hz}, 1.5, 0.2}}, style);
  HeldTake take;
  take.pcm.samples = v.samples;
  take.pcm.sample_rate = kRate;
  std::vector<pitch_core::ContourPoint> points;
  std::size_t sung = 0;
  for (std::size_t n = 0; n < v.f0.size(); n += 240) {
    std::optional<float> pitch;
    if (v.f0[n] > 0.0) pitch = static_cast<float>(v.f0[n]);
    points.push_back({pitch, n});
  }
  while (sung < v.f0.size() && v.f0[sung] > 0.0) ++sung;
  take.contour = *pitch_core::pitch_contour_from_points(std::move(points), v.f0.size(), kRate);
  take.held.push_back({kRate / 5, sung - kRate / 5});
  return take;
}

// The demo take with its voiced runs longer than half a second as held stretches.
HeldTake held_demo(const DemoTake& demo) {
  HeldTake take{demo.pcm, demo.contour, {}};
  const std::uint32_t rate = demo.pcm.sample_rate;
  const std::vector<pitch_core::ContourPoint>& p = demo.contour.points;
  for (std::size_t i = 0; i < p.size();) {
    if (!p[i].pitch) {
      ++i;
      continue;
    }
    const std::size_t first = i;
    while (i < p.size() && p[i].pitch) ++i;
    const std::uint64_t start = p[first].source_position;
    const std::uint64_t end = i < p.size() ? p[i].source_position : demo.contour.source_frames;
    if (end - start > rate / 2) take.held.push_back({start + rate / 8, end - rate / 8});
  }
  return take;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::vector<float> shift_rubberband(const std::vector<float>& x, double pitch_scale) {
  using RubberBand::RubberBandStretcher;
  RubberBandStretcher rb(kRate, 1,
                         RubberBandStretcher::OptionProcessOffline |
                             RubberBandStretcher::OptionFormantPreserved |
                             RubberBandStretcher::OptionThreadingNever,
                         1.0, pitch_scale);
  return bench::rubberband_offline_output(rb, x, x.size() + kRate);
}

struct PitchError {
  double median = 0.0;  // cents, output minus source minus the wanted shift
  double mean = 0.0;
  std::size_t windows = 0;
};

PitchError pitch_error(const std::vector<float>& source, const std::vector<float>& out) {
  constexpr std::size_t kWindow = 2048;
  pitch_core::YinEstimator yin(kWindow);
  std::vector<double> errors;
  const std::size_t end = std::min<std::size_t>(45 * kRate, std::min(source.size(), out.size()) - kWindow);
  for (std::size_t at = 15 * kRate; at < end; at += kWindow / 2) {
    const auto a = yin.estimate(std::span(source).subspan(at, kWindow), kRate, 0.01f, 0.6f);
    if (!a) continue;
    const auto b = yin.estimate(std::span(out).subspan(at, kWindow), kRate, 0.01f, 0.6f);
    if (!b) continue;
    errors.push_back(
        pitch_core::cents_between(static_cast<double>(b->frequency_hz), a->frequency_hz) -
        kShiftCents);
  }
  PitchError e;
  e.windows = errors.size();
  if (errors.empty()) return e;
  double sum = 0.0;
  for (double v : errors) sum += v;
  e.mean = sum / static_cast<double>(errors.size());
  std::sort(errors.begin(), errors.end());
  e.median = errors[errors.size() / 2];
  return e;
}

void report(const char* name, double speed, const PitchError& e, const char* extra) {
  std::printf("%-34s speed %8.1f x real time, pitch error %+6.2f cents (mean %+6.2f, %zu windows)%s\n",
              name, speed, e.median, e.mean, e.windows, extra);
}

// FNV-1a over bytes.
void digest_bytes(std::uint64_t& h, const void* data, std::size_t size) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ULL;
  }
}

// A digest of renders that covers both methods, shifts both ways, selections that start
// and end inside notes, another output rate and the demo take; each render's samples,
// frame positions and counters.
int print_render_digest(const pcm_core::AudioBuffer& pcm, const pitch_core::PitchContour& contour) {
  using namespace pitch_core;
  const sync_core::CancelToken token;
  const auto demo = demo_take();
  if (!demo) {
    std::printf("demo take analysis failed\n");
    return 1;
  }
  struct Take {
    const pcm_core::AudioBuffer* pcm;
    const PitchContour* contour;
  };
  struct Case {
    Take take;
    double semitones;
    std::optional<SourceSpan> selection;
    std::uint32_t output_rate;
  };
  // The demo take in stereo, interleaved and planar: the right channel a quieter copy
  // 3 frames late.
  const std::size_t frames = demo->pcm.samples.size();
  pcm_core::AudioBuffer interleaved{pcm_core::ChannelLayout::stereo(), {}, demo->pcm.sample_rate, false};
  pcm_core::AudioBuffer planar{pcm_core::ChannelLayout::stereo(), {}, demo->pcm.sample_rate, true};
  interleaved.samples.resize(2 * frames);
  planar.samples.resize(2 * frames);
  for (std::size_t n = 0; n < frames; ++n) {
    const float l = demo->pcm.samples[n];
    const float r = n >= 3 ? 0.6f * demo->pcm.samples[n - 3] : 0.0f;
    interleaved.samples[2 * n] = l;
    interleaved.samples[2 * n + 1] = r;
    planar.samples[n] = l;
    planar.samples[frames + n] = r;
  }
  const Take voice{&pcm, &contour};
  const Take demo_voice{&demo->pcm, &demo->contour};
  std::vector<Case> cases;
  for (double st : {-12.0, -7.0, -3.0, -1.0, 0.5, 2.0, 5.0, 12.0}) cases.push_back({voice, st, std::nullopt, 0});
  for (double st : {-12.0, -5.0, 3.0, 12.0}) cases.push_back({demo_voice, st, std::nullopt, 0});
  for (const pcm_core::AudioBuffer* stereo : {&interleaved, &planar}) {
    for (double st : {-9.0, 4.0}) cases.push_back({{stereo, &demo->contour}, st, std::nullopt, 0});
  }
  cases.push_back({voice, 2.0, SourceSpan{10 * kRate + 777, 10 * kRate + 777 + kRate / 3}, 0});
  cases.push_back({voice, -7.0, SourceSpan{12 * kRate + 1234, 19 * kRate + 55}, 0});
  cases.push_back({voice, 4.0, SourceSpan{3 * kRate + 1, 9 * kRate - 3}, 44100});
  cases.push_back({demo_voice, -12.0, SourceSpan{kRate / 2 + 99, 2 * kRate + 5}, 0});
  std::uint64_t all = 0xcbf29ce484222325ULL;
  int rendered = 0;
  for (std::uint32_t flag : {0u, 1u}) {
    const auto method = synthesis_method_for(flag);
    for (const Case& c : cases) {
      PitchContour target = *c.take.contour;
      for (ContourPoint& p : target.points) {
        if (p.pitch) p.pitch = static_cast<float>(*p.pitch * std::exp2(c.semitones / 12.0));
      }
      const auto out = method->ops->synthesize_from_pcm(
          {c.selection, *c.take.pcm, *c.take.contour, target, c.output_rate}, token);
      if (!out) {
        std::printf("render failed: %s\n", out.error().display().c_str());
        return 1;
      }
      std::uint64_t h = 0xcbf29ce484222325ULL;
      digest_bytes(h, out->pcm.samples.data(), out->pcm.samples.size() * sizeof(float));
      const std::uint64_t fields[] = {out->output_start, out->output_end, out->stats.synthesized,
                                      out->stats.unchanged, out->stats.limited,
                                      out->stats.uncovered};
      digest_bytes(h, fields, sizeof fields);
      digest_bytes(all, &h, sizeof h);
      ++rendered;
    }
  }
  std::printf("render digest of %d renders: %016llx\n", rendered, static_cast<unsigned long long>(all));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pitch_core;
  const bool digest_only = argc > 1 && std::strcmp(argv[1], "--digest") == 0;
  const double duration = static_cast<double>(kFrames) / kRate;
  std::printf("resynthesis: %.0f s mono %u Hz sung test voice, +2 semitones, best of %d\n",
              duration, kRate, kRuns);
  const sung_voice::SungVoice sung = test_voice();
  const std::vector<float>& voice = sung.samples;
  pcm_core::AudioBuffer pcm;
  pcm.samples = voice;
  pcm.sample_rate = kRate;
  const sync_core::CancelToken token;

  auto start = std::chrono::steady_clock::now();
  const auto track = run_yin_detection(pcm, PitchDetectionSettings{}, token, {});
  if (!track) {
    std::printf("analysis failed: %s\n", track.error().display().c_str());
    return 1;
  }
  const auto contour = pitch_contour_from_track(*track);
  if (!contour) {
    std::printf("contour failed: %s\n", contour.error().display().c_str());
    return 1;
  }
  std::printf("%-34s speed %8.1f x real time (shared by both methods, not in the ratio)\n",
              "analysis (YIN contour)", duration / seconds_since(start));
  if (digest_only) return print_render_digest(pcm, *contour);
  PitchContour target = *contour;
  for (ContourPoint& p : target.points) {
    if (p.pitch) p.pitch = static_cast<float>(*p.pitch * std::exp2(kShiftCents / 1200.0));
  }

  double slowest_ours = 0.0;
  double slowest_loop = 0.0;
  // The grain loop alone: a render from a source prepared once (the engine keeps it per
  // clip), timed apart from the whole render.
  const auto pcm_handle = std::make_shared<const pcm_core::AudioBuffer>(pcm);
  const auto contour_handle = std::make_shared<const PitchContour>(*contour);
  const auto prepared = prepare_synthesis_source(pcm_handle, contour_handle, token);
  if (!prepared) {
    std::printf("epoch detection failed: %s\n", prepared.error().display().c_str());
    return 1;
  }
  struct Timed {
    std::shared_ptr<const SynthesisMethod> handle;
    double best = 1e30;
    double best_loop = 1e30;
    std::optional<SynthesisOutput> out;
  };
  std::vector<Timed> methods;
  for (std::uint32_t flag : {0u, 1u}) methods.push_back({synthesis_method_for(flag), 1e30, 1e30, std::nullopt});
  const SynthesisRequest request{std::nullopt, pcm, *contour, target, 0};
  double rb_best = 1e30;
  std::vector<float> rb_out;
  for (int run = 0; run < kRuns; ++run) {
    for (Timed& m : methods) {
      double t0 = thread_cpu_seconds();
      auto result = m.handle->ops->synthesize_from_pcm(request, token);
      m.best = std::min(m.best, thread_cpu_seconds() - t0);
      if (!result) {
        std::printf("%s failed: %s\n", m.handle->ops->descriptor().id.data(),
                    result.error().display().c_str());
        return 1;
      }
      m.out = std::move(*result);
      t0 = thread_cpu_seconds();
      const auto loop = m.handle->ops->synthesize_from_source(*prepared, target, std::nullopt, 0, token);
      m.best_loop = std::min(m.best_loop, thread_cpu_seconds() - t0);
      if (!loop) {
        std::printf("%s failed: %s\n", m.handle->ops->descriptor().id.data(),
                    loop.error().display().c_str());
        return 1;
      }
    }
    const double t0 = thread_cpu_seconds();
    rb_out = shift_rubberband(voice, std::exp2(kShiftCents / 1200.0));
    rb_best = std::min(rb_best, thread_cpu_seconds() - t0);
  }
  for (const Timed& m : methods) {
    const double speed = duration / m.best;
    slowest_ours = slowest_ours == 0.0 ? speed : std::min(slowest_ours, speed);
    const double loop_speed = duration / m.best_loop;
    slowest_loop = slowest_loop == 0.0 ? loop_speed : std::min(slowest_loop, loop_speed);
    char extra[96];
    std::snprintf(extra, sizeof extra, "; %.1f%% synthesized, %llu uncovered",
                  100.0 * static_cast<double>(m.out->stats.synthesized) / static_cast<double>(kFrames),
                  static_cast<unsigned long long>(m.out->stats.uncovered));
    report(m.handle->ops->descriptor().id.data(), speed, pitch_error(voice, m.out->pcm.samples), extra);
  }
  const double rb_speed = duration / rb_best;
  report("rubberband (offline, formants)", rb_speed, pitch_error(voice, rb_out), "");
  std::printf("resynthesis speed ratio vs rubberband: %.2f\n", slowest_ours / rb_speed);
  std::printf("resynthesis speed ratio vs rubberband, whole render (epochs and grains): %.2f "
              "(goal >= 10), grain loop alone: %.2f\n",
              slowest_ours / rb_speed, slowest_loop / rb_speed);

  const auto natural = synthesis_method_for(0);
  const PitchContour snapped = snapped_to_semitones(*contour);
  PitchContour fifth = *contour;
  for (ContourPoint& p : fifth.points) {
    if (p.pitch) p.pitch = static_cast<float>(*p.pitch * std::exp2(7.0 / 12.0));
  }
  const auto flat = natural->ops->synthesize_from_pcm({std::nullopt, pcm, *contour, snapped, 0}, token);
  const auto up = natural->ops->synthesize_from_pcm({std::nullopt, pcm, *contour, fifth, 0}, token);
  if (!flat || !up) {
    std::printf("natural method failed: %s\n",
                (flat ? up.error() : flat.error()).display().c_str());
    return 1;
  }
  // The test voice as the correction should leave it: its notes without vibrato or glides.
  sung_voice::SungVoice plain = test_voice(0.0, 0.002);
  const auto demo = demo_take();
  const auto demo_flat = demo ? demo_corrected(*demo) : std::nullopt;
  if (!demo_flat) {
    std::printf("natural method failed on the demo take\n");
    return 1;
  }
  const std::vector<float>& demo_in = demo->pcm.samples;
  const double sung_worst = worst_band_db(plain.samples, flat->pcm.samples, kRate);
  const double demo_worst = worst_band_db(demo_in, *demo_flat, merrow_engine::kDemoVocalRate);
  std::printf("test voice without its vibrato against with it, 2-4 kHz, dB: %+.2f (natural "
              "method against the input: %+.2f)\n",
              band_2_4_khz_db(voice, plain.samples), band_2_4_khz_db(voice, flat->pcm.samples));
  std::printf("natural method at 0 cents, worst band: test voice %+.2f, demo take %+.2f\n",
              sung_worst, demo_worst);
  std::printf("natural method, worst band 1-16 kHz at 0 cents, dB: %+.2f\n",
              std::abs(sung_worst) > std::abs(demo_worst) ? sung_worst : demo_worst);
  std::printf("natural method, level change at +7 semitones, dB: %+.2f\n",
              voiced_level_db(sung, up->pcm.samples));
  const auto octave = demo_octave_up(*demo);
  if (!octave) {
    std::printf("natural method failed on the demo take\n");
    return 1;
  }
  std::printf("natural method, lead note DC at +12 semitones, dB below note RMS: %.1f\n",
              octave->offset_db);
  std::printf("natural method, level change at +12 semitones (DC removed), dB: %+.2f\n",
              octave->level_db);
  double worst_dip = 0.0;
  const double c5_sharp = 523.2511306 * std::exp2(30.0 / 1200.0);
  for (const HeldTake& take : {held_note(c5_sharp, sung_voice::Vowel::A),
                               held_note(c5_sharp, sung_voice::Vowel::A, false),
                               held_note(196.0, sung_voice::Vowel::O), held_demo(*demo)}) {
    const auto dip = worst_held_dip_db(take);
    if (!dip) {
      std::printf("natural method failed on a held note\n");
      return 1;
    }
    worst_dip = std::max(worst_dip, *dip);
  }
  std::printf("natural method, worst 50 ms level dip in a held note over -12..+12 semitones, dB: %.2f "
              "(goal <= 1)\n",
              worst_dip);
  return 0;
}
