// The rendered lead's pitch against the corrected pitch curve the engine aims at, scored by a
// tracker of the test's own (normalised autocorrelation with parabolic interpolation, a
// frame every 2.5 ms) so that no code path of the detector under test judges its own work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec-core/audio_export.hpp"
#include "merrow-engine/api/demo_take.hpp"
#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-engine/document/project_files_sources.hpp"
#include "merrow-engine/domain/project_checks.hpp"
#include "merrow-engine/domain/session_operations.hpp"
#include "merrow-engine/service/render/gain.hpp"
#include "merrow-engine/service/render/lead.hpp"
#include "merrow-engine/service/source_decode.hpp"
#include "pitch-core/contour/swift_f0_session.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "sung-voice/sung_voice.hpp"

namespace merrow_engine {
namespace {

constexpr double kHopSeconds = 0.0025;
constexpr double kWindowSeconds = 0.025;
constexpr double kBoundaryMarginSeconds = 0.030;
// The tracker looks for the period only this far (cents) around the curve, so that an
// octave slip of either side never counts as a pitch error of a few cents.
constexpr double kSearchCents = 250.0;
constexpr double kVoicedClarity = 0.85;

double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

std::vector<double> first_channel(const pcm_core::AudioBuffer& pcm) {
  std::vector<double> out(pcm.frames());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = pcm.samples[pcm.index(0, i)];
  return out;
}

// The pitch of the window [centre - W/2, centre + W/2) near `expect_hz`: the lag of the
// largest normalised autocorrelation (2 r / m over the overlapping part), refined by a
// parabola through its neighbours. None when the window leaves the signal or its best
// clarity is below kVoicedClarity.
std::optional<double> track_pitch(const std::vector<double>& x, double rate, std::size_t centre,
                                  double expect_hz) {
  const auto window = static_cast<std::size_t>(kWindowSeconds * rate);
  if (centre < window / 2 || centre + window / 2 > x.size()) return std::nullopt;
  const std::size_t begin = centre - window / 2;
  const double spread = std::exp2(kSearchCents / 1200.0);
  const auto lo = static_cast<std::size_t>(std::floor(rate / (expect_hz * spread)));
  const auto hi = static_cast<std::size_t>(std::ceil(rate / (expect_hz / spread)));
  if (lo < 2 || hi + 2 >= window) return std::nullopt;
  std::vector<double> nsdf(hi + 2, 0.0);
  for (std::size_t lag = lo - 1; lag <= hi + 1; ++lag) {
    double r = 0.0;
    double m = 0.0;
    for (std::size_t i = begin; i + lag < begin + window; ++i) {
      r += x[i] * x[i + lag];
      m += x[i] * x[i] + x[i + lag] * x[i + lag];
    }
    nsdf[lag] = m > 0.0 ? 2.0 * r / m : 0.0;
  }
  std::size_t best = lo;
  for (std::size_t lag = lo; lag <= hi; ++lag) {
    if (nsdf[lag] > nsdf[best]) best = lag;
  }
  if (nsdf[best] < kVoicedClarity) return std::nullopt;
  const double a = nsdf[best - 1];
  const double b = nsdf[best];
  const double c = nsdf[best + 1];
  const double denominator = a - 2.0 * b + c;
  const double shift = denominator < 0.0 ? 0.5 * (a - c) / denominator : 0.0;
  return rate / (static_cast<double>(best) + std::clamp(shift, -1.0, 1.0));
}

// The curve's mean pitch (cents re 1 Hz) over the part of the window that a lag of one
// period compares, which is what the tracker's estimate averages; none where the curve is
// unvoiced there.
std::optional<double> curve_cents_over(const pitch_core::PitchContour& curve, double rate,
                                       std::size_t centre) {
  const auto mid = pitch_core::pitch_at(curve, centre);
  if (!mid) return std::nullopt;
  const double half = 0.5 * (kWindowSeconds * rate - rate / static_cast<double>(*mid));
  double sum = 0.0;
  int count = 0;
  for (int k = -8; k <= 8; ++k) {
    const double at = static_cast<double>(centre) + half * k / 8.0;
    if (at < 0.0) return std::nullopt;
    const auto hz = pitch_core::pitch_at(curve, static_cast<std::uint64_t>(at));
    if (!hz) return std::nullopt;
    sum += cents(*hz, 1.0);
    ++count;
  }
  return sum / count;
}

struct Score {
  double mean_abs_cents = 0.0;
  std::size_t frames = 0;
};

// Mean absolute deviation of `audio`'s tracked pitch from `curve` on the tracker's voiced
// frames at least 30 ms inside a note.
Score score_against(const pcm_core::AudioBuffer& audio, const pitch_core::PitchContour& curve,
                    const pitch_core::NoteSequence& notes) {
  const std::vector<double> x = first_channel(audio);
  const double rate = audio.sample_rate;
  const auto hop = static_cast<std::size_t>(kHopSeconds * rate);
  const auto margin = static_cast<std::uint64_t>(kBoundaryMarginSeconds * rate);
  double sum = 0.0;
  Score score;
  for (const pitch_core::Note& note : notes.notes) {
    if (note.range.end < note.range.start + 2 * margin) continue;
    for (std::uint64_t at = note.range.start + margin; at + margin <= note.range.end; at += hop) {
      const auto centre = static_cast<std::size_t>(at);
      const auto aim = curve_cents_over(curve, rate, centre);
      if (!aim) continue;
      const auto heard = track_pitch(x, rate, centre, std::exp2(*aim / 1200.0));
      if (!heard) continue;
      sum += std::fabs(cents(*heard, 1.0) - *aim);
      ++score.frames;
    }
  }
  if (score.frames != 0) score.mean_abs_cents = sum / static_cast<double>(score.frames);
  return score;
}

// An analysed one-clip take: its decoded audio, its analysis and the project's tuning.
struct AnalysedTake {
  std::string name;
  std::shared_ptr<const pcm_core::AudioBuffer> audio;
  std::shared_ptr<const AnalysisResult> analysis;
  AudioAsset asset;
  TuningSettings tuning;
};

std::unique_ptr<Engine> engine_for(DetectorKind detector, const scratch_dir::ScratchDir& dir) {
  EngineSettings settings = default_engine_settings();
  if (detector == DetectorKind::Yin) settings.onnx_runtime_path = dir.path() / "no-runtime.so";
  auto engine = new_engine(settings);
  EXPECT_TRUE(engine.has_value());
  if (!engine) return nullptr;
  if (detector == DetectorKind::Yin) (*engine)->hooks.onnx_runtime_found = [] { return false; };
  return std::move(*engine);
}

std::optional<AnalysedTake> demo_take(Engine& engine, const scratch_dir::ScratchDir& dir) {
  auto take = import_demo_take(engine, dir.path() / "demo", {});
  EXPECT_TRUE(take.has_value()) << take.error().display();
  if (!take) return std::nullopt;
  auto asset = find_document_asset(take->session, take->asset);
  EXPECT_TRUE(asset.has_value());
  if (!asset) return std::nullopt;
  auto audio = decode_source(engine, session_view(take->session), *asset, {});
  EXPECT_TRUE(audio.has_value());
  if (!audio) return std::nullopt;
  return AnalysedTake{"demo take", *audio, find_analysis(take->session, take->asset), *asset,
                      session_status(take->session).project->tuning};
}

// Two phrases in C major, every note 20 to 40 cents off its semitone, with a 5.5 Hz vibrato
// of +-40 cents and a slow wander of the intonation. Neighbouring notes stay more than a
// segmentation threshold apart, so the analysis finds every note.
std::optional<AnalysedTake> detuned_take(Engine& engine, const scratch_dir::ScratchDir& dir) {
  const auto off = [](double hz, double by) { return hz * std::exp2(by / 1200.0); };
  sung_voice::VoiceStyle style;
  style.rate = 44100;
  style.vibrato_hz = 5.5;
  style.vibrato_cents = 40.0;
  style.drift_cents = 12.0;
  style.drift_hz = 0.35;
  const auto voice = sung_voice::sing(
      {{{off(261.63, 25), off(293.66, -30), off(329.63, -20), off(349.23, 35)}, 0.7, 0.3},
       {{off(392.0, 40), off(329.63, -25), off(293.66, 30), off(261.63, -20)}, 0.7, 0.3}},
      style);
  pcm_core::AudioBuffer pcm;
  pcm.sample_rate = style.rate;
  pcm.samples = voice.samples;
  codec_core::AudioExportRequest request;
  request.destination = dir.path() / "detuned.wav";
  request.format = codec_core::AudioExportFormat::WavFloat;
  EXPECT_TRUE(codec_core::write_audio_file_atomic(request, pcm, true, {}).has_value());

  auto asset = import_audio_source(request.destination, engine_decode_limits(engine.settings()),
                                   engine.settings().packet_capacity_frames, {});
  EXPECT_TRUE(asset.has_value());
  auto project = new_project("Song", style.rate);
  EXPECT_TRUE(asset.has_value() && project.has_value());
  if (!asset || !project) return std::nullopt;
  project->assets.push_back(*asset);
  auto history = new_history_from_project(std::move(*project));
  EXPECT_TRUE(history.has_value());
  if (!history) return std::nullopt;
  ProjectSession session = new_session(std::move(*history));
  auto analysed = analyse_imported_asset(engine, session, asset->id, {});
  EXPECT_TRUE(analysed.has_value()) << analysed.error().display();
  auto audio = decode_source(engine, session_view(session), *asset, {});
  EXPECT_TRUE(audio.has_value());
  if (!analysed || !audio) return std::nullopt;
  return AnalysedTake{"detuned take", *audio, find_analysis(session, asset->id), *asset,
                      session_status(session).project->tuning};
}

struct Setting {
  const char* name;
  pitch_core::CorrectionParams params;
};

std::vector<Setting> following_settings() {
  pitch_core::CorrectionParams keep;
  keep.center = 1.0f;
  keep.drift = 1.0f;
  keep.modulation = 1.0f;
  keep.vibrato_preserve = 1.0f;
  pitch_core::CorrectionParams flat = keep;
  flat.vibrato_preserve = 0.0f;
  // What the acceptance run sets: a partial pull with an approach time, a flex band, a
  // relaxing pull and faded note edges.
  pitch_core::CorrectionParams partial;
  partial.center = 0.8f;
  partial.drift = 0.3f;
  partial.retune_ms = 22.0f;
  partial.humanize = 0.3f;
  partial.flex_cents = 8.0f;
  partial.transition_ms = 14.0f;
  return {{"defaults", pitch_core::CorrectionParams{}},
          {"full pull, vibrato kept", keep},
          {"full pull, vibrato flat", flat},
          {"partial pull, retune", partial}};
}

struct Rendered {
  pcm_core::AudioBuffer audio;
  pitch_core::PitchContour curve;
  bool resynthesised = false;
};

std::optional<Rendered> render_lead(const AnalysedTake& take, RenderEngine engine,
                                    const pitch_core::CorrectionParams& params) {
  LeadRenderRequest request;
  request.source = take.audio;
  request.clip = new_clip(take.asset, "Take", 0);
  request.correction.base = params;
  request.analysis = take.analysis;
  request.tuning = take.tuning;
  const sync_core::CancelToken cancel = sync_core::cancel_token_new();
  auto plan = build_lead_render_plan(request, cancel);
  EXPECT_TRUE(plan.has_value()) << plan.error().display();
  if (!plan) return std::nullopt;
  const LeadRenderInputs inputs{shared_synthesis_method(engine), engine, nullptr};
  const std::uint64_t frames = take.audio->frames();
  auto audio = render_prepared_blocks(*plan, inputs, nullptr, 0, frames, 0, frames, cancel);
  EXPECT_TRUE(audio.has_value()) << audio.error().display();
  if (!audio) return std::nullopt;
  if (plan->pitch) return Rendered{std::move(*audio), plan->pitch->corrected, true};
  // Without pitch work the aim is the recording's own detected pitch.
  auto detected = pitch_core::pitch_contour_from_track(take.analysis->pitch);
  EXPECT_TRUE(detected.has_value());
  if (!detected) return std::nullopt;
  return Rendered{std::move(*audio), std::move(*detected), false};
}

// The table for both takes analysed by `detector`, both methods and every setting. Every
// resynthesised row stays within 3 cents of the curve; at the defaults nothing is asked, so
// the lead must be the recording itself, and its distance from the detected pitch (what the
// curve starts from) is printed as the detector's own share of any later deviation.
void check_following(DetectorKind detector) {
  scratch_dir::ScratchDir dir("engine-pitch-following");
  auto engine = engine_for(detector, dir);
  ASSERT_NE(engine, nullptr);
  std::vector<AnalysedTake> takes;
  if (auto demo = demo_take(*engine, dir)) takes.push_back(std::move(*demo));
  if (auto detuned = detuned_take(*engine, dir)) takes.push_back(std::move(*detuned));
  ASSERT_EQ(takes.size(), 2u);
  const auto wanted = detector == DetectorKind::Yin ? pitch_core::DetectorId::Yin
                                                    : pitch_core::DetectorId::SwiftF0;
  for (const AnalysedTake& take : takes) ASSERT_EQ(take.analysis->pitch.detector, wanted);

  const char* detector_name = detector == DetectorKind::Yin ? "yin" : "swift-f0";
  std::printf("%-13s %-8s %-8s %-24s %11s %7s\n", "take", "detector", "method", "correction",
              "vs curve", "frames");
  for (const AnalysedTake& take : takes) {
    for (const RenderEngine method : {RenderEngine::Natural, RenderEngine::Classic}) {
      const char* method_name = method == RenderEngine::Natural ? "natural" : "classic";
      for (const Setting& setting : following_settings()) {
        const auto rendered = render_lead(take, method, setting.params);
        ASSERT_TRUE(rendered.has_value());
        const Score score = score_against(rendered->audio, rendered->curve, take.analysis->notes);
        const std::string row = take.name + ", " + method_name + ", " + setting.name;
        std::printf("%-13s %-8s %-8s %-24s %6.2f cents %7zu%s\n", take.name.c_str(),
                    detector_name, method_name, setting.name, score.mean_abs_cents, score.frames,
                    rendered->resynthesised ? "" : "  (recording unchanged: detector vs input)");
        // Most of every take is sung inside notes: the score rests on many frames.
        EXPECT_GT(score.frames, 400u) << row;
        if (rendered->resynthesised) {
          EXPECT_LE(score.mean_abs_cents, 3.0) << row;
        } else {
          EXPECT_EQ(rendered->audio.samples, take.audio->samples) << row;
        }
      }
    }
  }
}

// The scorer itself: on a voice whose pitch is known at every sample it reads that pitch to
// a fraction of a cent, and a curve off by a known amount scores that amount.
TEST(PitchFollowing, ScorerReadsAKnownPitchAndAKnownOffset) {
  sung_voice::VoiceStyle style;
  style.rate = 44100;
  style.drift_cents = 12.0;
  const auto voice = sung_voice::sing({{{261.63, 329.63, 392.0, 293.66}, 0.6, 0.3}}, style);
  pcm_core::AudioBuffer pcm;
  pcm.sample_rate = style.rate;
  pcm.samples = voice.samples;
  pitch_core::NoteSequence notes;
  notes.rate = style.rate;
  notes.source_frames = voice.f0.size();
  for (std::uint64_t n = 0; n < 4; ++n) {
    pitch_core::Note note;
    note.range = {n * 26460, (n + 1) * 26460};
    notes.notes.push_back(note);
  }
  struct Row {
    double offset_cents;
    double low;
    double high;
  };
  for (const Row row : {Row{0.0, 0.0, 0.5}, Row{10.0, 9.5, 10.5}, Row{-40.0, 39.5, 40.5}}) {
    pitch_core::PitchContour truth;
    truth.source_rate = style.rate;
    truth.source_frames = voice.f0.size();
    for (std::uint64_t i = 0; i < voice.f0.size(); i += 64) {
      const double hz = voice.f0[i] * std::exp2(row.offset_cents / 1200.0);
      truth.points.push_back({voice.f0[i] > 0.0 ? std::optional<float>(static_cast<float>(hz))
                                                : std::nullopt,
                              i});
    }
    const Score score = score_against(pcm, truth, notes);
    EXPECT_GT(score.frames, 800u) << row.offset_cents;
    EXPECT_GE(score.mean_abs_cents, row.low) << row.offset_cents;
    EXPECT_LE(score.mean_abs_cents, row.high) << row.offset_cents;
  }
}

TEST(PitchFollowing, RenderedPitchFollowsTheCorrectedCurveOfYinAnalysis) {
  check_following(DetectorKind::Yin);
}

TEST(PitchFollowing, RenderedPitchFollowsTheCorrectedCurveOfSwiftF0Analysis) {
  scratch_dir::ScratchDir dir("engine-pitch-following-probe");
  auto engine = engine_for(DetectorKind::SwiftF0, dir);
  ASSERT_NE(engine, nullptr);
  if (!onnx_runtime_available(*engine)) {
    GTEST_SKIP() << "ONNX Runtime is not installed here: the SwiftF0 analysis cannot run";
  }
  if (pitch_core::embedded_swift_f0_model().expected_sha256.empty()) {
    GTEST_SKIP() << "this build has no SwiftF0 model";
  }
  check_following(DetectorKind::SwiftF0);
}

}  // namespace
}  // namespace merrow_engine
