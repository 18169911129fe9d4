// Lead clip render on the engine, as a project render drives it: the clip rendered in
// 10-second windows through render_clip, every note pulled to its automatic target.
// Takes: sung test voices of 1 and 10 minutes at 44.1 kHz mono, analysed with YIN first
// (not timed). Runs: cold (empty render caches), warm (the same windows again) and after a
// one-note edit. Reference: Rubber Band's offline pitch shift with formants preserved of
// the same 10-minute audio, run in this process.
//
// Figures: seconds of audio per CPU-second of this process (pool threads included), the
// 10-minute over the 1-minute cold CPU time (linear growth gives 10), the ratio against
// Rubber Band, and last the one-note re-render over the cold render.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include <rubberband/RubberBandStretcher.h>

#include "codec-core/audio_export.hpp"
#include "merrow-engine/api/clip_render.hpp"
#include "merrow-engine/api/engine.hpp"
#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-engine/api/source_decode.hpp"
#include "merrow-engine/document/project_files_sources.hpp"
#include "merrow-engine/domain/project_checks.hpp"
#include "merrow-engine/domain/session_operations.hpp"
#include "merrow-engine/service/render/lead.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "sung-voice/sung_voice.hpp"

namespace {

using namespace merrow_engine;

constexpr std::uint32_t kRate = 44100;
constexpr std::uint64_t kWindow = 10 * kRate;

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

pcm_core::AudioBuffer sung_minutes(double minutes, std::uint64_t seed) {
  pcm_core::AudioBuffer buffer;
  buffer.sample_rate = kRate;
  buffer.samples = sung_voice::sung_take(minutes, seed, kRate).samples;
  return buffer;
}

double rubberband_cpu(const std::vector<float>& x) {
  using RubberBand::RubberBandStretcher;
  const double start = cpu_seconds();
  RubberBandStretcher rb(kRate, 1,
                         RubberBandStretcher::OptionProcessOffline |
                             RubberBandStretcher::OptionFormantPreserved,
                         1.0, std::exp2(1.0 / 12.0));
  constexpr std::size_t kChunk = 4096;
  rb.setExpectedInputDuration(x.size());
  rb.setMaxProcessSize(kChunk);
  for (std::size_t at = 0; at < x.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, x.size() - at);
    const float* in = x.data() + at;
    rb.study(&in, n, at + n == x.size());
  }
  std::vector<float> buf(kChunk * 4);
  std::size_t produced = 0;
  const auto drain = [&] {
    for (int avail = rb.available(); avail > 0; avail = rb.available()) {
      float* o = buf.data();
      produced += rb.retrieve(&o, std::min<std::size_t>(static_cast<std::size_t>(avail), buf.size()));
    }
  };
  for (std::size_t at = 0; at < x.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, x.size() - at);
    const float* in = x.data() + at;
    rb.process(&in, n, at + n == x.size());
    drain();
  }
  drain();
  if (produced == 0) std::fprintf(stderr, "rubberband produced nothing\n");
  return cpu_seconds() - start;
}

struct Take {
  std::unique_ptr<Engine> engine;
  AudioAsset asset;
  ClipRenderRequest request;
  std::uint64_t frames = 0;
};

std::optional<Take> prepare_take(const scratch_dir::ScratchDir& dir, double minutes) {
  const auto path = dir.path() / (std::to_string(static_cast<int>(minutes)) + "min.wav");
  codec_core::AudioExportRequest out;
  out.destination = path;
  out.format = codec_core::AudioExportFormat::Wav16;
  if (!codec_core::write_audio_file_atomic(out, sung_minutes(minutes, 17), true, {})) return std::nullopt;
  auto engine = new_engine(default_engine_settings());
  if (!engine) return std::nullopt;
  auto asset = import_audio_source(path, engine_decode_limits((*engine)->settings()),
                                   (*engine)->settings().packet_capacity_frames, {});
  if (!asset) return std::nullopt;
  auto project = new_project("Bench", kRate);
  project->assets.push_back(*asset);
  ProjectSession session = new_session(std::move(*new_history_from_project(std::move(*project))));
  if (!analyse_and_store(**engine, session, asset->id,
                         {headless_detection_settings(), DetectorKind::Yin}, {}, {})) {
    return std::nullopt;
  }
  Take take;
  take.engine = std::move(*engine);
  take.asset = *asset;
  auto audio = decode_source(*take.engine, session_view(session), take.asset, {});
  if (!audio) return std::nullopt;
  take.frames = (*audio)->frames();
  auto& r = take.request;
  r.render = {kRate, RenderQuality::Preview, RenderEngine::Natural};
  r.method = shared_synthesis_method(RenderEngine::Natural);
  r.source = *audio;
  r.clip.asset = take.asset.id;
  r.clip.time_map = resample_core::time_map_identity(take.frames);
  r.analysis = find_analysis(session, take.asset.id);
  r.correction.base.center = 1.0f;  // every note pulled fully to its target
  return take;
}

// CPU seconds to render the clip window by window.
std::optional<double> render_all(Take& take) {
  const double start = cpu_seconds();
  for (std::uint64_t at = 0; at < take.frames; at += kWindow) {
    auto out = render_clip(*take.engine, take.request, take.asset, 0, take.frames, at,
                           std::min(at + kWindow, take.frames), {});
    if (!out) {
      std::fprintf(stderr, "render: %s\n", out.error().display().c_str());
      return std::nullopt;
    }
  }
  return cpu_seconds() - start;
}

struct Figures {
  double cold = 0, warm = 0, edit = 0;
};

std::optional<Figures> run(Take& take) {
  Figures f;
  auto cold = render_all(take);
  auto warm = render_all(take);
  if (!cold || !warm) return std::nullopt;
  const auto& notes = take.request.analysis->notes.notes;
  pitch_core::NoteEdit edit;
  edit.id = notes[notes.size() / 2].id;
  edit.manual_cents = 30.0f;
  take.request.correction.note_edits.push_back(edit);
  take.request.clip.note_edits.push_back(edit);
  auto edited = render_all(take);
  if (!edited) return std::nullopt;
  f.cold = *cold;
  f.warm = *warm;
  f.edit = *edited;
  return f;
}

}  // namespace

int main() {
  scratch_dir::ScratchDir dir("clip-render-bench");
  auto one = prepare_take(dir, 1.0);
  auto ten = prepare_take(dir, 10.0);
  if (!one || !ten) {
    std::fprintf(stderr, "could not prepare the takes\n");
    return 1;
  }
  std::printf("render pool threads: %zu (the caller works too)\n", ten->engine->render_pool.threads());
  std::printf("rubberband threads: 1\n");
  Figures f1{}, f10{};
  if (auto r = run(*one)) f1 = *r; else return 1;
  if (auto r = run(*ten)) f10 = *r; else return 1;
  const double s1 = static_cast<double>(one->frames) / kRate;
  const double s10 = static_cast<double>(ten->frames) / kRate;
  for (const auto& [name, secs, f] : {std::tuple{"1-minute", s1, f1}, std::tuple{"10-minute", s10, f10}}) {
    std::printf("%s take: cold %.1f, warm %.0f, one-note edit %.1f s audio per CPU-s\n", name,
                secs / f.cold, secs / std::max(f.warm, 1e-9), secs / f.edit);
  }
  std::printf("cold CPU time 10-minute / 1-minute: %.2f (linear: 10)\n", f10.cold / f1.cold);
  const std::vector<float>& samples = ten->request.source->samples;
  const double rb = rubberband_cpu(samples);
  std::printf("rubberband offline pitch shift (formants preserved): %.1f s audio per CPU-s\n", s10 / rb);
  std::printf("render speed ratio vs rubberband: %.2f\n", rb / f10.cold);
  std::printf("one-note re-render / cold render time: %.3f\n", f10.edit / f10.cold);
  return 0;
}
