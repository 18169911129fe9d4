// SwiftF0 side by side with YIN: speed of our SwiftF0 detector (the embedded model on
// ONNX Runtime, both directions of every chunk read, on 1, 2 and 4 threads and on every
// core of the machine) and of our YIN detector (one thread) over the same 180 s of a sung
// test voice at 16 kHz, in this process, with the gross-error rate of each (frames more
// than 50 cents off or left unvoiced, on frames inside sung audio).
//
// Speed is the real-time factor: audio seconds per second of wall time (best of 3);
// SwiftF0's CPU cost is also given per second of audio (the least of the same 3 runs, as
// load only ever adds to it), which a busy machine disturbs less than the wall time. The goal is 80x on 2 threads. The same voice with 2 s pauses
// between its phrases shows what skipping silence saves: the share of frames the model
// reads and the speed on that take. Then one chunk's model read on the graph as published
// and as the session hands it to the runtime (swift_f0_graph.hpp), alternately in one
// thread: their CPU per frame and its ratio, which load disturbs little since both runs
// share it. The last lines are SwiftF0's speed over YIN's, and the load average before and
// after, since other work on the machine slows every figure.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <optional>
#include <vector>

#include "onnx-core/ort_api.hpp"
#include "onnx-core/runtime_binding.hpp"
#include "onnx-core/runtime_locator.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/contour/cents.hpp"
#include "pitch-core/contour/swift_f0_graph.hpp"
#include "pitch-core/contour/swift_f0_inference.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "sung-voice/sung_voice.hpp"
#include "sync-core/cancel_token.hpp"
#include "bench_clock.hpp"

namespace {

constexpr double kSeconds = 180.0;

// Phrases of three to five notes between 80 and 800 Hz, walking up and down in steps of up
// to five semitones, until 180 s are filled.
sung_voice::SungVoice test_voice() {
  sung_voice::Random random{2025};
  std::vector<sung_voice::SungPhrase> phrases;
  double seconds = 0.0;
  double cents = 1200.0 * std::log2(200.0);
  while (seconds < kSeconds) {
    sung_voice::SungPhrase p;
    const int notes = 3 + static_cast<int>(random.next() * 3.0);
    for (int n = 0; n < notes; ++n) {
      cents = std::clamp(cents + (random.next() - 0.5) * 1000.0, 1200.0 * std::log2(80.0),
                         1200.0 * std::log2(800.0));
      p.notes_hz.push_back(std::exp2(cents / 1200.0));
    }
    p.note_s = 0.35 + 0.4 * random.next();
    p.rest_s = 0.1 + 0.3 * random.next();
    seconds += static_cast<double>(notes) * p.note_s + p.rest_s;
    phrases.push_back(p);
  }
  auto voice = sung_voice::sing(phrases);
  const auto n = static_cast<std::size_t>(kSeconds * 16000.0);
  voice.samples.resize(n);
  voice.f0.resize(n);
  return voice;
}

double gross_percent(const pitch_core::PitchTrack& track,
                     const sung_voice::SungVoice& voice) {
  std::size_t counted = 0;
  std::size_t gross = 0;
  for (const pitch_core::PitchFrame& f : track.frames) {
    const std::size_t h = f.analysis_position;
    if (h < 512 || !sung_voice::sounds_throughout(voice, h - 512, h + 512)) continue;
    ++counted;
    if (!f.pitch || std::fabs(pitch_core::cents_between(*f.pitch, voice.f0[h])) > 50.0) ++gross;
  }
  return counted == 0 ? 100.0 : 100.0 * static_cast<double>(gross) / static_cast<double>(counted);
}

// The machine's 1-minute load average, as /proc/loadavg gives it.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "unknown" : one;
}

struct Timed {
  double wall = 1e300;  // best of 3
  double cpu = 1e300;   // best of 3
  std::optional<pitch_core::PitchTrack> track;
};

template <class Run>
Timed best_of_3(Run&& run) {
  Timed t;
  for (int i = 0; i < bench::runs(3); ++i) {
    const double c0 = bench::process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    auto track = run();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = bench::process_cpu_seconds() - c0;
    if (!track) {
      std::fprintf(stderr, "analysis failed: %s\n", track.error().display().c_str());
      std::exit(1);
    }
    t.wall = std::min(t.wall, wall);
    t.cpu = std::min(t.cpu, cpu);
    t.track = std::move(*track);
  }
  return t;
}

// A plain session of a graph, with the options the SwiftF0 session sets, and the thread CPU
// seconds of one read of `audio`.
class GraphRun {
 public:
  explicit GraphRun(std::span<const std::byte> graph) {
    const OrtApi* api = onnx_core::ort_api();
    auto options = onnx_core::cpu_session_builder(1);
    if (!options) fail(options.error().display());
    check("EnableCpuMemArena", api->EnableCpuMemArena(options->get()));
    check("EnableMemPattern", api->EnableMemPattern(options->get()));
    check("AddSessionConfigEntry",
          api->AddSessionConfigEntry(options->get(), "session.intra_op.allow_spinning", "0"));
    OrtSession* raw = nullptr;
    check("CreateSessionFromArray", api->CreateSessionFromArray(onnx_core::ort_env(), graph.data(),
                                                                graph.size(), options->get(), &raw));
    session_.reset(raw);
    OrtMemoryInfo* memory = nullptr;
    check("CreateCpuMemoryInfo", api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
    memory_.reset(memory);
  }

  double read_seconds(std::vector<float>& audio) {
    const OrtApi* api = onnx_core::ort_api();
    float fmin = pitch_core::kSwiftF0MinHz;
    float fmax = pitch_core::kSwiftF0MaxHz;
    const std::int64_t shape[] = {1, static_cast<std::int64_t>(audio.size())};
    OrtValue* in[3] = {};
    const double c0 = bench::thread_cpu_seconds();
    check("CreateTensor", api->CreateTensorWithDataAsOrtValue(memory_.get(), audio.data(), audio.size() * sizeof(float), shape, 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &in[0]));
    check("CreateTensor", api->CreateTensorWithDataAsOrtValue(memory_.get(), &fmin, sizeof(float), nullptr, 0, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &in[1]));
    check("CreateTensor", api->CreateTensorWithDataAsOrtValue(memory_.get(), &fmax, sizeof(float), nullptr, 0, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &in[2]));
    const char* in_names[] = {"audio", "fmin", "fmax"};
    const char* out_names[] = {"pitch", "confidence"};
    OrtValue* out[2] = {};
    check("Run", api->Run(session_.get(), nullptr, in_names, in, 3, out_names, 2, out));
    for (OrtValue* v : in) api->ReleaseValue(v);
    for (OrtValue* v : out) api->ReleaseValue(v);
    return bench::thread_cpu_seconds() - c0;
  }

 private:
  [[noreturn]] static void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
  }
  static void check(const char* what, OrtStatus* status) {
    if (status != nullptr) fail(onnx_core::ort_status_text(what, status));
  }
  onnx_core::OrtPtr<OrtSession> session_;
  onnx_core::OrtPtr<OrtMemoryInfo> memory_;
};

}  // namespace

int main() {
  auto inputs = onnx_core::OnnxRuntimeLocatorInputs::from_process();
  if (!inputs.merrow_resources) inputs.merrow_resources = MERROW_BUILD_RESOURCES;
  auto runtime = onnx_core::locate_onnx_runtime_identity(inputs);
  if (!runtime) {
    std::printf("swift-f0 bench skipped: %s\n", runtime.error().display().c_str());
    return 0;
  }
  if (pitch_core::embedded_swift_f0_model().expected_sha256.empty()) {
    std::printf("swift-f0 bench skipped: this build has no SwiftF0 model\n");
    return 0;
  }
  const std::string load_before = load_average();
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t thread_counts[] = {1, 2, 4, std::min(cores, pitch_core::kSwiftF0MaxThreads)};
  std::vector<std::shared_ptr<pitch_core::SwiftF0Session>> sessions;
  for (const std::size_t threads : thread_counts) {
    auto session = pitch_core::open_swift_f0_session(*runtime, std::nullopt, threads);
    if (!session) {
      std::fprintf(stderr, "open_swift_f0_session: %s\n", session.error().display().c_str());
      return 1;
    }
    sessions.push_back(std::move(*session));
  }
  pitch_core::SwiftF0Session& two_threads = *sessions[1];

  const sung_voice::SungVoice voice = test_voice();
  pcm_core::AudioBuffer buffer;
  buffer.layout = pcm_core::ChannelLayout::mono();
  buffer.sample_rate = 16000;
  buffer.samples = voice.samples;
  const pitch_core::PitchDetectionSettings settings;
  const auto token = sync_core::cancel_token_new();

  std::vector<Timed> swift;
  for (const auto& session : sessions) {
    swift.push_back(
        best_of_3([&] { return pitch_core::run_swift_f0(*session, buffer, settings, token, {}); }));
  }
  const Timed yin =
      best_of_3([&] { return pitch_core::run_yin_detection(buffer, settings, token, {}); });

  // The same phrases with 2 s of silence after every 4 s of audio.
  pcm_core::AudioBuffer paused = buffer;
  paused.samples.clear();
  for (std::size_t i = 0; i < buffer.samples.size(); i += 4 * 16000) {
    const std::size_t end = std::min(buffer.samples.size(), i + 4 * 16000);
    paused.samples.insert(paused.samples.end(), buffer.samples.begin() + static_cast<std::ptrdiff_t>(i),
                          buffer.samples.begin() + static_cast<std::ptrdiff_t>(end));
    paused.samples.resize(paused.samples.size() + 2 * 16000, 0.0f);
  }
  const double paused_seconds = static_cast<double>(paused.samples.size()) / 16000.0;
  std::size_t read_frames = 0;
  for (const auto& [first, end] : pitch_core::swift_f0_sounding_spans(paused.samples)) {
    read_frames += end - first;
  }
  const std::size_t paused_frames = paused.samples.size() / 256;
  const Timed swift_paused =
      best_of_3([&] { return pitch_core::run_swift_f0(two_threads, paused, settings, token, {}); });

  // One chunk's forward read (500 frames and their context) on both graphs, alternately.
  const auto published_graph = pitch_core::embedded_swift_f0_model().bytes;
  const auto runtime_graph = pitch_core::swift_f0_runtime_graph(published_graph);
  const std::size_t chunk_frames = pitch_core::kSwiftF0ChunkFrames + 21;
  std::vector<float> chunk(voice.samples.begin() + 16000,
                           voice.samples.begin() + 16000 + static_cast<std::ptrdiff_t>(chunk_frames * 256));
  double published_us = 0.0;
  double runtime_us = 0.0;
  if (runtime_graph) {
    GraphRun published(published_graph);
    GraphRun rewritten(*runtime_graph);
    std::vector<double> p;
    std::vector<double> r;
    for (int i = 0; i < bench::runs(12); ++i) {
      p.push_back(published.read_seconds(chunk));
      r.push_back(rewritten.read_seconds(chunk));
    }
    std::sort(p.begin(), p.end());
    std::sort(r.begin(), r.end());
    published_us = 1e6 * p[p.size() / 2] / static_cast<double>(chunk_frames);
    runtime_us = 1e6 * r[r.size() / 2] / static_cast<double>(chunk_frames);
  }

  std::printf("test voice: %.0f s sung at 16 kHz (80 to 800 Hz), hop 256, default settings\n",
              kSeconds);
  std::printf("this machine: %zu cores; a session of T threads reads T chunk directions at "
              "once, one thread each\n",
              cores);
  for (std::size_t i = 0; i < swift.size(); ++i) {
    const std::string label = "merrow swift-f0 two-way, " + std::to_string(thread_counts[i]) +
                              (i + 1 == swift.size() ? " thr (cores)" : " thr");
    std::printf(
        "%-40s real-time factor %7.1fx   %5.1f ms CPU per s of audio   gross errors %5.2f %%\n",
        label.c_str(), kSeconds / swift[i].wall, 1000.0 * swift[i].cpu / kSeconds,
        gross_percent(*swift[i].track, voice));
  }
  std::printf(
      "%-40s real-time factor %7.1fx   %5.1f ms CPU per s of audio   gross errors %5.2f %%\n",
      "merrow yin, 1 thread", kSeconds / yin.wall, 1000.0 * yin.cpu / kSeconds,
      gross_percent(*yin.track, voice));
  std::printf("%-40s real-time factor %7.1fx   model reads %.1f %% of %.0f s\n",
              "swift-f0 with 2 s pauses, 2 thr", paused_seconds / swift_paused.wall,
              100.0 * static_cast<double>(read_frames) / static_cast<double>(paused_frames),
              paused_seconds);
  if (runtime_graph) {
    std::printf("model read CPU per frame, median of 12: published graph %.1f us, runtime graph "
                "%.1f us; runtime graph vs published: %.3f\n",
                published_us, runtime_us, runtime_us / published_us);
  } else {
    std::printf("model read CPU per frame: the runtime graph is the published one\n");
  }
  // The goal that load disturbs least: at most 20 ms (two threads reach 80x only below
  // 25 ms a second, since each gives at most a second of CPU a second).
  std::printf("CPU per second of audio, ms: %.1f (swift-f0 two-way, 2 thr; goal <= 20)\n",
              1000.0 * swift[1].cpu / kSeconds);
  std::printf("swift-f0 two-way reaches the 80x goal on 2 threads: %s\n",
              kSeconds / swift[1].wall >= 80.0 ? "yes" : "NO");
  std::printf("swift-f0 speed ratio vs yin: %.3f (2 thr), CPU ratio vs yin: %.3f\n",
              yin.wall / swift[1].wall, yin.cpu / swift[1].cpu);
  std::printf("load average: %s before, %s after\n", load_before.c_str(),
              load_average().c_str());
  return 0;
}
