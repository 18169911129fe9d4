// A held note moved through the user's path: the take written to disk, imported and
// analysed by the engine, its note moved by the window's pitch edit (a note edit's manual
// cents) and rendered by the clip render on the render pool, and a harmony voice a fixed
// interval from it rendered as a stem. On the synthetic voice, a held C5 +30 cents on "a",
// with vibrato and without, every shift and interval from an octave down to an octave up:
// - the output's 50 ms level follows the input's within 1 dB over the held part (a steady
//   note fell 3 dB at +6 and +7 semitones where its epochs slid along the period);
// - the moved note lands on its pitch: the test's own tracker reads the shifted lead and
//   the voice within 5 cents of the unshifted lead moved by the shift (the natural
//   method's old ratio range left an octave up more than a semitone flat, an octave down
//   three semitones sharp).
// Both rates the engine's takes usually have, both detectors (SwiftF0 where ONNX Runtime
// is installed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "band-spectrum/sub_audio.hpp"
#include "codec-core/audio_export.hpp"
#include "merrow-engine/api/clip_render.hpp"
#include "merrow-engine/api/project_render.hpp"
#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-engine/document/project_files_sources.hpp"
#include "merrow-engine/domain/project_checks.hpp"
#include "merrow-engine/domain/session_operations.hpp"
#include "merrow-engine/service/render/lead.hpp"
#include "merrow-engine/service/render/voice_render.hpp"
#include "merrow-engine/service/source_decode.hpp"
#include "pitch-core/contour/swift_f0_session.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "sung-voice/sung_voice.hpp"

namespace merrow_engine {
namespace shifted_note_render_test {

const double kC5Sharp = 523.2511306 * std::exp2(30.0 / 1200.0);

// The held note, analysed by the engine from a file on disk.
struct HeldTake {
  sung_voice::SungVoice voice;
  std::uint32_t rate = 0;
  std::unique_ptr<Engine> engine;
  AudioAsset asset;
  std::shared_ptr<const pcm_core::AudioBuffer> audio;
  std::shared_ptr<const AnalysisResult> analysis;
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

std::optional<HeldTake> held_take(std::uint32_t rate, DetectorKind detector,
                                  const scratch_dir::ScratchDir& dir,
                                  bool vibrato) {
  HeldTake take;
  take.rate = rate;
  sung_voice::VoiceStyle style{.rate = rate, .vowels = {sung_voice::Vowel::A}};
  if (!vibrato) style.vibrato_cents = 0.0;
  take.voice = sung_voice::sing({{{kC5Sharp}, 1.5, 0.2}}, style);
  take.engine = engine_for(detector, dir);
  if (!take.engine) return std::nullopt;
  pcm_core::AudioBuffer pcm;
  pcm.sample_rate = rate;
  pcm.samples = take.voice.samples;
  codec_core::AudioExportRequest request;
  request.destination =
      dir.path() / ("held-" + std::to_string(rate) + (vibrato ? "-vibrato" : "") + ".wav");
  request.format = codec_core::AudioExportFormat::WavFloat;
  EXPECT_TRUE(codec_core::write_audio_file_atomic(request, pcm, true, {}).has_value());
  auto asset = import_audio_source(request.destination, engine_decode_limits(take.engine->settings()),
                                   take.engine->settings().packet_capacity_frames, {});
  auto project = new_project("Song", rate);
  EXPECT_TRUE(asset.has_value() && project.has_value());
  if (!asset || !project) return std::nullopt;
  project->assets.push_back(*asset);
  auto history = new_history_from_project(std::move(*project));
  EXPECT_TRUE(history.has_value());
  if (!history) return std::nullopt;
  ProjectSession session = new_session(std::move(*history));
  auto analysed = analyse_imported_asset(*take.engine, session, asset->id, {});
  EXPECT_TRUE(analysed.has_value()) << analysed.error().display();
  auto audio = decode_source(*take.engine, session_view(session), *asset, {});
  EXPECT_TRUE(audio.has_value());
  if (!analysed || !audio) return std::nullopt;
  take.asset = *asset;
  take.audio = *audio;
  take.analysis = find_analysis(session, asset->id);
  take.tuning = session_status(session).project->tuning;
  if (!take.analysis || take.analysis->notes.notes.empty()) return std::nullopt;
  return take;
}

// The clip of the take with every note moved by `semitones` as the pitch edit moves it.
Clip moved_clip(const HeldTake& take, int semitones) {
  Clip clip = new_clip(take.asset, "Lead", 0);
  if (semitones == 0) return clip;
  for (const pitch_core::Note& note : take.analysis->notes.notes) {
    pitch_core::NoteEdit edit;
    edit.id = note.id;
    edit.manual_cents = static_cast<float>(100 * semitones);
    clip.note_edits.push_back(edit);
  }
  return clip;
}

std::optional<std::vector<float>> render_lead(const HeldTake& take, int semitones) {
  ClipRenderRequest request;
  request.render = {take.rate, RenderQuality::Final, RenderEngine::Natural};
  request.pool = &take.engine->render_pool;
  request.method = shared_synthesis_method(RenderEngine::Natural);
  request.source = take.audio;
  request.clip = moved_clip(take, semitones);
  request.correction.note_edits = request.clip.note_edits;
  request.analysis = take.analysis;
  request.tuning = take.tuning;
  const std::uint64_t frames = take.audio->frames();
  auto out = render_clip(*take.engine, request, take.asset, 0, frames, 0, frames,
                         sync_core::cancel_token_new());
  EXPECT_TRUE(out.has_value()) << out.error().display();
  if (!out || !out->has_value()) return std::nullopt;
  const auto& b = *(*out)->pcm;
  if (b.channel_count() == 1) return b.samples;
  std::vector<float> mono(b.frames());
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = b.samples[b.index(0, i)];
  return mono;
}

// A voice a fixed `semitones` from the lead, in the lead's level (its stem gain folded in).
std::optional<std::vector<float>> render_voice(const HeldTake& take, int semitones) {
  VoiceRenderRequest request;
  request.asset = take.asset;
  request.source = take.audio;
  request.clip = std::make_shared<const Clip>(new_clip(take.asset, "Lead", 0));
  request.analysis = take.analysis;
  request.render = RenderSettings{take.rate, RenderQuality::Final, RenderEngine::Natural};
  VoiceExtent extent;
  extent.voice.id = 1;
  extent.voice.asset.bytes = take.asset.id.uuid.bytes;
  extent.voice.mode = pitch_core::FixedHarmony{static_cast<std::int8_t>(semitones)};
  extent.from = 0;
  extent.to = take.audio->frames();
  auto stem = render_clip_voices(*take.engine, request, extent, {}, sync_core::cancel_token_new());
  EXPECT_TRUE(stem.has_value()) << stem.error().display();
  if (!stem) return std::nullopt;
  std::vector<float> out = stem->buffer->samples;
  const float gain = stem->mix.gain / extent.voice.settings.mix.gain;
  for (float& s : out) s *= gain;
  return out;
}

// The held part: the sung frames without their first and last 0.2 s.
std::pair<std::size_t, std::size_t> held_span(const HeldTake& take) {
  std::size_t first = 0;
  while (first < take.voice.f0.size() && !(take.voice.f0[first] > 0.0)) ++first;
  std::size_t last = first;
  while (last < take.voice.f0.size() && take.voice.f0[last] > 0.0) ++last;
  return {first + take.rate / 5, last - take.rate / 5};
}

// The 50 ms level at each 10 ms step of [first, last), by the sound checks' own meter.
std::vector<double> meter_db(const std::vector<float>& x, std::size_t first, std::size_t last,
                             std::uint32_t rate) {
  return band_spectrum::short_term_level_db(x, first, last, rate);
}

// The largest difference of the output's 50 ms level from the input's over the held part.
double worst_level_error_db(const HeldTake& take, const std::vector<float>& out) {
  const auto [first, last] = held_span(take);
  const std::vector<double> in = meter_db(take.voice.samples, first, last, take.rate);
  const std::vector<double> moved = meter_db(out, first, last, take.rate);
  double worst = 0.0;
  for (std::size_t i = 0; i < std::min(in.size(), moved.size()); ++i) {
    worst = std::max(worst, std::abs(moved[i] - in[i]));
  }
  return worst;
}

double tracked_hz(const HeldTake& take, const std::vector<float>& x, double guess_hz) {
  const auto [first, last] = held_span(take);
  return sung_voice::tracked_pitch_hz(x, take.rate, first, last, guess_hz);
}

double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

void check_held_note(DetectorKind detector) {
  scratch_dir::ScratchDir dir("engine-shifted-note");
  const char* detector_name = detector == DetectorKind::Yin ? "yin" : "swift-f0";
  for (const std::uint32_t rate : {44100u, 48000u}) {
    for (const bool vibrato : {true, false}) {
      auto take = held_take(rate, detector, dir, vibrato);
      const std::string name = std::string(detector_name) + " at " + std::to_string(rate) +
                               (vibrato ? ", vibrato" : ", steady");
      ASSERT_TRUE(take.has_value()) << name;
      // The detector asked for ran (no silent fallback).
      ASSERT_EQ(take->analysis->pitch.detector, detector == DetectorKind::Yin
                                                    ? pitch_core::DetectorId::Yin
                                                    : pitch_core::DetectorId::SwiftF0)
          << name;
      const auto unmoved = render_lead(*take, 0);
      ASSERT_TRUE(unmoved.has_value()) << name;
      const double lead_hz = tracked_hz(*take, *unmoved, kC5Sharp);
      ASSERT_GT(lead_hz, 0.0) << name;
      std::printf("%s: %zu note(s), lead %.1f Hz\n", name.c_str(),
                  take->analysis->notes.notes.size(), lead_hz);
      std::printf("%6s %14s %11s %15s %12s\n", "shift", "lead level dB", "lead cents",
                  "voice level dB", "voice cents");
      for (int st = -12; st <= 12; ++st) {
        if (st == 0) continue;
        const auto lead = render_lead(*take, st);
        const auto voice = render_voice(*take, st);
        ASSERT_TRUE(lead.has_value() && voice.has_value()) << name;
        const double want = lead_hz * std::exp2(st / 12.0);
        const double lead_level = worst_level_error_db(*take, *lead);
        const double lead_off = cents(tracked_hz(*take, *lead, want), want);
        const double voice_level = worst_level_error_db(*take, *voice);
        const double voice_off = cents(tracked_hz(*take, *voice, want), want);
        std::printf("%+6d %14.2f %+11.1f %15.2f %+12.1f\n", st, lead_level, lead_off,
                    voice_level, voice_off);
        const std::string row = name + ", " + std::to_string(st) + " semitones";
        EXPECT_LE(lead_level, 1.0) << row << ": lead level";
        EXPECT_LE(std::abs(lead_off), 5.0) << row << ": lead pitch";
        EXPECT_LE(voice_level, 1.0) << row << ": voice level";
        EXPECT_LE(std::abs(voice_off), 5.0) << row << ": voice pitch";
      }
    }
  }
}

// A voice rendered as the project render asks for it after the lead's note was moved: the
// clip carries the edit and the request the clip's correction state.
std::optional<std::vector<float>> render_voice_over_moved_lead(const HeldTake& take, int semitones,
                                                               const pitch_core::VoiceMode& mode) {
  VoiceRenderRequest request;
  request.asset = take.asset;
  request.source = take.audio;
  const Clip clip = moved_clip(take, semitones);
  request.correction.note_edits = clip.note_edits;
  request.tuning = take.tuning;
  request.clip = std::make_shared<const Clip>(clip);
  request.analysis = take.analysis;
  request.render = RenderSettings{take.rate, RenderQuality::Final, RenderEngine::Natural};
  VoiceExtent extent;
  extent.voice.id = 1;
  extent.voice.asset.bytes = take.asset.id.uuid.bytes;
  extent.voice.mode = mode;
  extent.to = take.audio->frames();
  auto stem = render_clip_voices(*take.engine, request, extent, {}, sync_core::cancel_token_new());
  EXPECT_TRUE(stem.has_value()) << stem.error().display();
  if (!stem) return std::nullopt;
  return stem->buffer->samples;
}

// The same voice from the project render, alone, as the app renders it after the edit.
std::optional<std::vector<float>> project_voice_over_moved_lead(const HeldTake& take, int semitones,
                                                                const pitch_core::VoiceMode& mode) {
  auto project = new_project("Song", take.rate);
  if (!project) return std::nullopt;
  project->assets.push_back(take.asset);
  project->tuning.automatic = false;
  Track track = new_track("Lead");
  Clip clip = moved_clip(take, semitones);
  pitch_core::VoiceSpec voice;
  voice.id = 1;
  voice.asset.bytes = take.asset.id.uuid.bytes;
  voice.mode = mode;
  clip.voices.push_back(voice);
  track.clips.push_back(clip);
  project->tracks.push_back(track);
  SessionView view;
  view.status.project = std::make_shared<const Project>(*project);
  view.analyses = std::make_shared<const AnalysisMap>(AnalysisMap{{take.asset.id, take.analysis}});
  ProjectRenderRequest request;
  request.voice = voice.id;
  request.track = track.id;
  request.clip = clip.id;
  request.quality = RenderQuality::Final;
  auto out = render_project_simple(*take.engine, view, request, {});
  EXPECT_TRUE(out.has_value()) << out.error().display();
  if (!out) return std::nullopt;
  const auto& b = out->mix;
  std::vector<float> mono(b.frames());
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = b.samples[b.index(0, i)];
  return mono;
}

// The voice follows the corrected lead, not the sung one: a fifth above, a unison double and
// a diatonic third in C major (which snaps to the scale note above the moved note) land on
// the pitch the moved lead asks for, from the voice render and from the project render.
// One engine renders every row, so a voice cached before an edit would be heard again.
TEST(ShiftedNoteRender, AHarmonyVoiceFollowsTheMovedLeadNote) {
  scratch_dir::ScratchDir dir("engine-voice-follows-edit");
  auto take = held_take(44100, DetectorKind::Yin, dir, true);
  ASSERT_TRUE(take.has_value());
  const auto unmoved = render_lead(*take, 0);
  ASSERT_TRUE(unmoved.has_value());
  const double lead_hz = tracked_hz(*take, *unmoved, kC5Sharp);
  ASSERT_GT(lead_hz, 0.0);
  const auto c_major = harmony_core::Scale::of(harmony_core::PitchClass::C,
                                               harmony_core::ScaleKind::Major);
  // Equal-tempered pitches at A4 = 440 Hz.
  const auto midi_hz = [](int note) { return 440.0 * std::exp2((note - 69) / 12.0); };
  struct Row {
    const char* voice;
    int shift;  // semitones the lead note is moved by
    pitch_core::VoiceMode mode;
    double want_hz;
    double tolerance_cents;
  };
  const std::vector<Row> rows = {
      {"fifth up", 0, pitch_core::FixedHarmony{7}, lead_hz * std::exp2(7 / 12.0), 5.0},
      {"fifth up", 3, pitch_core::FixedHarmony{7}, lead_hz * std::exp2(10 / 12.0), 5.0},
      {"fifth up", -5, pitch_core::FixedHarmony{7}, lead_hz * std::exp2(2 / 12.0), 5.0},
      {"fifth up", 0, pitch_core::FixedHarmony{7}, lead_hz * std::exp2(7 / 12.0), 5.0},
      {"double", 4, pitch_core::DoubleTrack{}, lead_hz * std::exp2(4 / 12.0), 5.0},
      // C5 +30 cents moved to D5 +30: the third above D is F5; moved to G4 +30: B4.
      {"diatonic third", 2, pitch_core::DiatonicHarmony{c_major, 2}, midi_hz(77), 10.0},
      {"diatonic third", -5, pitch_core::DiatonicHarmony{c_major, 2}, midi_hz(71), 10.0},
  };
  for (const Row& row : rows) {
    const std::string name = std::string(row.voice) + ", lead moved " + std::to_string(row.shift);
    const auto voice = render_voice_over_moved_lead(*take, row.shift, row.mode);
    const auto mixed = project_voice_over_moved_lead(*take, row.shift, row.mode);
    ASSERT_TRUE(voice.has_value() && mixed.has_value()) << name;
    const double off = cents(tracked_hz(*take, *voice, row.want_hz), row.want_hz);
    const double mixed_off = cents(tracked_hz(*take, *mixed, row.want_hz), row.want_hz);
    std::printf("%-16s %+3d  %+8.1f cents, in the project render %+8.1f\n", row.voice,
                row.shift, off, mixed_off);
    EXPECT_LE(std::abs(off), row.tolerance_cents) << name;
    EXPECT_LE(std::abs(mixed_off), row.tolerance_cents) << name << ", project render";
  }
}

TEST(ShiftedNoteRender, AMovedHeldNoteKeepsItsLevelAndLandsOnItsPitchWithYin) {
  check_held_note(DetectorKind::Yin);
}

TEST(ShiftedNoteRender, AMovedHeldNoteKeepsItsLevelAndLandsOnItsPitchWithSwiftF0) {
  scratch_dir::ScratchDir dir("engine-shifted-note-probe");
  auto engine = engine_for(DetectorKind::SwiftF0, dir);
  ASSERT_NE(engine, nullptr);
  if (!onnx_runtime_available(*engine)) {
    GTEST_SKIP() << "ONNX Runtime is not installed here: the SwiftF0 analysis cannot run";
  }
  if (pitch_core::embedded_swift_f0_model().expected_sha256.empty()) {
    GTEST_SKIP() << "this build has no SwiftF0 model";
  }
  check_held_note(DetectorKind::SwiftF0);
}

}  // namespace shifted_note_render_test
}  // namespace merrow_engine
