// Project render on the engine, as the render job drives it after every edit: the whole
// take rendered through render_project_simple, every note pulled to its automatic target,
// leads and voices in 10-second windows of the artefact cache.
// Material: the built-in demo project as the program builds it (its notes start
// uncorrected, so its first edit turns pitch work on for the whole take), and sung test takes of 1 and 10 minutes at
// 44.1 kHz mono with one harmony voice (a third above), analysed with YIN first (not
// timed). Runs: cold (empty caches), warm (the same render again) and after a one-note
// edit (30 cents on the middle note). Reference: Rubber Band's offline pitch shift with
// formants preserved of the same 10-minute audio, run in this process, against the cold
// lead render of that take (the same work: one voice shifted).
//
// Figures: seconds of audio per CPU-second of this process (pool threads included), the
// 10-minute over the 1-minute cold CPU time (linear growth gives 10), the ratio against
// Rubber Band, and last the one-note re-render over the cold render of the 10-minute take.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "codec-core/audio_export.hpp"
#include "merrow-engine/api/demo_take.hpp"
#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-engine/api/project_render.hpp"
#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/document/project_files_sources.hpp"
#include "merrow-engine/domain/project_checks.hpp"
#include "merrow-engine/domain/session_operations.hpp"
#include "merrow-engine/service/source_decode.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "bench_clock.hpp"
#include "sung_buffer.hpp"
#include "rubberband_offline.hpp"

namespace {

constexpr std::uint32_t kRate = 44100;

double rubberband_cpu(const std::vector<float>& x) {
  using RubberBand::RubberBandStretcher;
  const double start = bench::process_cpu_seconds();
  RubberBandStretcher rb(kRate, 1,
                         RubberBandStretcher::OptionProcessOffline |
                             RubberBandStretcher::OptionFormantPreserved,
                         1.0, std::exp2(1.0 / 12.0));
  std::size_t produced = 0;
  bench::rubberband_offline(rb, x, [&produced](const float*, std::size_t frames) { produced += frames; });
  if (produced == 0) std::fprintf(stderr, "rubberband produced nothing\n");
  return bench::process_cpu_seconds() - start;
}

// Room in the render section for a 10-minute lead and voice, and their decoded source.
merrow_engine::EngineSettings bench_settings() {
  merrow_engine::EngineSettings settings = merrow_engine::default_engine_settings();
  settings.cache_bytes = std::uint64_t{3} << 30;
  return settings;
}

struct Material {
  std::unique_ptr<merrow_engine::Engine> engine;
  std::optional<merrow_engine::ProjectSession> session;
  merrow_engine::Project project;
  std::shared_ptr<const merrow_engine::AnalysisResult> analysis;
  std::vector<float> samples;  // the take, for the reference
  double seconds = 0;
};

merrow_engine::SessionView view_of(const Material& m) {
  merrow_engine::SessionView view = session_view(*m.session);
  view.status.project = std::make_shared<const merrow_engine::Project>(m.project);
  return view;
}

std::optional<Material> prepare_take(const scratch_dir::ScratchDir& dir, double minutes) {
  const auto path = dir.path() / (std::to_string(static_cast<int>(minutes)) + "min.wav");
  codec_core::AudioExportRequest out;
  out.destination = path;
  out.format = codec_core::AudioExportFormat::Wav16;
  if (!codec_core::write_audio_file_atomic(out, bench::sung_minutes(minutes, 17, kRate), true, {})) return std::nullopt;
  auto engine = merrow_engine::new_engine(bench_settings());
  if (!engine) return std::nullopt;
  auto asset = merrow_engine::import_audio_source(
      path, merrow_engine::engine_decode_limits((*engine)->settings()),
      (*engine)->settings().packet_capacity_frames, {});
  if (!asset) return std::nullopt;
  auto project = merrow_engine::new_project("Bench", kRate);
  project->assets.push_back(*asset);
  Material m;
  m.session.emplace(
      merrow_engine::new_session(std::move(*merrow_engine::new_history_from_project(*project))));
  if (!merrow_engine::analyse_and_store(
          **engine, *m.session, asset->id,
          {merrow_engine::headless_detection_settings(), merrow_engine::DetectorKind::Yin}, {},
          {})) {
    return std::nullopt;
  }
  m.engine = std::move(*engine);
  m.analysis = merrow_engine::find_analysis(*m.session, asset->id);
  merrow_engine::Track track = merrow_engine::new_track("Lead");
  merrow_engine::Clip clip = new_clip(*asset, "Take", 0);
  pitch_core::VoiceSpec voice;
  voice.id = 1;
  voice.asset.bytes = asset->id.uuid.bytes;
  voice.mode = pitch_core::FixedHarmony{4};
  voice.settings.seed = 3;
  clip.voices.push_back(voice);
  track.clips.push_back(clip);
  project->tracks.push_back(track);
  project->correction.center = 1.0f;  // every note pulled fully to its target
  m.project = std::move(*project);
  auto audio = merrow_engine::decode_source(*m.engine, view_of(m), *asset, {});
  if (!audio) return std::nullopt;
  m.samples = (*audio)->samples;
  m.seconds = static_cast<double>((*audio)->frames()) / kRate;
  return m;
}

std::optional<Material> prepare_demo(const scratch_dir::ScratchDir& dir) {
  auto engine = merrow_engine::new_engine(bench_settings());
  if (!engine) return std::nullopt;
  auto demo = merrow_engine::import_demo_take(**engine, dir.path() / "demo", {});
  if (!demo) {
    std::fprintf(stderr, "demo: %s\n", demo.error().display().c_str());
    return std::nullopt;
  }
  Material m;
  m.engine = std::move(*engine);
  m.analysis = merrow_engine::find_analysis(demo->session, demo->asset);
  m.project = *merrow_engine::session_status(demo->session).project;
  m.session.emplace(std::move(demo->session));
  for (const auto& a : m.project.assets) {
    if (a.id == demo->asset) m.seconds = static_cast<double>(a.source_frames) / a.sample_rate;
  }
  return m;
}

// CPU seconds of one project render.
std::optional<double> render_once(Material& m,
                                  const merrow_engine::ProjectRenderRequest& request = {}) {
  const double start = bench::process_cpu_seconds();
  auto out = merrow_engine::render_project_simple(*m.engine, view_of(m), request, {});
  if (!out) {
    std::fprintf(stderr, "render: %s\n", out.error().display().c_str());
    return std::nullopt;
  }
  return bench::process_cpu_seconds() - start;
}

struct Figures {
  double cold = 0, warm = 0, edit = 0;
};

std::optional<Figures> run(Material& m) {
  auto cold = render_once(m);
  auto warm = render_once(m);
  if (!cold || !warm || !m.analysis || m.analysis->notes.notes.empty()) return std::nullopt;
  merrow_engine::Clip& clip = m.project.tracks.front().clips.front();
  const auto& notes = clip.notes ? clip.notes->notes : m.analysis->notes.notes;
  pitch_core::NoteEdit edit;
  edit.id = notes[notes.size() / 2].id;
  edit.manual_cents = 30.0f;
  clip.note_edits.push_back(edit);
  auto edited = render_once(m);
  if (!edited) return std::nullopt;
  return Figures{*cold, *warm, *edited};
}

void print(const char* name, double seconds, const Figures& f) {
  std::printf("%s: cold %.1f, warm %.0f, one-note edit %.1f s audio per CPU-s\n", name,
              seconds / f.cold, seconds / std::max(f.warm, 1e-9), seconds / f.edit);
}

}  // namespace

int main() {
  scratch_dir::ScratchDir dir("clip-render-bench");
  auto demo = prepare_demo(dir);
  auto one = prepare_take(dir, 1.0);
  const double long_minutes = bench::smoke() ? 2.0 : 10.0;  // the smoke pass: one short take
  auto ten = prepare_take(dir, long_minutes);
  if (!demo || !one || !ten) {
    std::fprintf(stderr, "could not prepare the material\n");
    return 1;
  }
  std::printf("render pool threads: %zu (the caller works too)\n", ten->engine->render_pool.threads());
  std::printf("rubberband threads: 1\n");
  Figures fd{}, f1{}, f10{};
  if (auto r = run(*demo)) fd = *r; else return 1;
  if (auto r = run(*one)) f1 = *r; else return 1;
  if (auto r = run(*ten)) f10 = *r; else return 1;
  print("demo project", demo->seconds, fd);
  print("1-minute take with one harmony voice", one->seconds, f1);
  print("10-minute take with one harmony voice", ten->seconds, f10);
  std::printf("cold CPU time 10-minute / 1-minute: %.2f (linear: 10)\n", f10.cold / f1.cold);

  // The lead alone, on a fresh engine: the work Rubber Band does.
  auto lead_take = prepare_take(dir, long_minutes);
  if (!lead_take) return 1;
  merrow_engine::ProjectRenderRequest lead_only;
  lead_only.lead_only = true;
  auto lead_cold = render_once(*lead_take, lead_only);
  if (!lead_cold) return 1;
  const double rb = rubberband_cpu(ten->samples);
  std::printf("10-minute lead alone, cold: %.1f s audio per CPU-s\n", ten->seconds / *lead_cold);
  std::printf("rubberband offline pitch shift (formants preserved): %.1f s audio per CPU-s\n",
              ten->seconds / rb);
  std::printf("render speed ratio vs rubberband: %.2f\n", rb / *lead_cold);
  std::printf("one-note re-render / cold render time: %.3f\n", f10.edit / f10.cold);
  return 0;
}
