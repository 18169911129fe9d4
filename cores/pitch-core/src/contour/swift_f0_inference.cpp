#include "pitch-core/contour/swift_f0_inference.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "onnx-core/ort_api.hpp"
#include "pitch-core/contour/analysis_preparation.hpp"

namespace pitch_core {

namespace {

struct ChunkOutput {
  std::vector<double> pitch;
  std::vector<float> confidence;
};

struct TensorView {
  std::vector<std::int64_t> shape;
  std::size_t count = 0;
  void* data = nullptr;
};

// The model's softmax rounds some fully confident frames to 1.00000012, one float step
// above 1, which the frame assembly rightly refuses as a confidence; such a value means 1
// (and a rounding below 0 means 0). Anything further out is still refused there.
float model_confidence(float c) noexcept {
  constexpr float kRounding = 1e-6f;
  if (c > 1.0f && c <= 1.0f + kRounding) return 1.0f;
  if (c < 0.0f && c >= -kRounding) return 0.0f;
  return c;
}

std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(shape[i]);
  }
  return out + "]";
}

// The output as a CPU tensor of `want`, or the reason it is not one.
std::expected<TensorView, std::string> extract_tensor(const OrtApi* api, OrtValue* value,
                                                      ONNXTensorElementDataType want,
                                                      std::string_view name) {
  const std::string label = "SwiftF0 output " + std::string(name);
  int is_tensor = 0;
  if (OrtStatus* s = api->IsTensor(value, &is_tensor)) {
    return std::unexpected(onnx_core::ort_status_text(label, s));
  }
  if (is_tensor == 0) return std::unexpected(label + " is not a tensor");
  OrtTensorTypeAndShapeInfo* raw_info = nullptr;
  if (OrtStatus* s = api->GetTensorTypeAndShape(value, &raw_info)) {
    return std::unexpected(onnx_core::ort_status_text(label, s));
  }
  onnx_core::OrtPtr<OrtTensorTypeAndShapeInfo> info(raw_info);
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  if (OrtStatus* s = api->GetTensorElementType(info.get(), &type)) {
    return std::unexpected(onnx_core::ort_status_text(label, s));
  }
  if (type != want) {
    return std::unexpected(label + " has element type " + std::to_string(static_cast<int>(type)) +
                           ", expected " + std::to_string(static_cast<int>(want)));
  }
  TensorView view;
  std::size_t rank = 0;
  if (OrtStatus* s = api->GetDimensionsCount(info.get(), &rank)) {
    return std::unexpected(onnx_core::ort_status_text(label, s));
  }
  view.shape.resize(rank);
  if (OrtStatus* s = api->GetDimensions(info.get(), view.shape.data(), rank)) {
    return std::unexpected(onnx_core::ort_status_text(label, s));
  }
  if (OrtStatus* s = api->GetTensorShapeElementCount(info.get(), &view.count)) {
    return std::unexpected(onnx_core::ort_status_text(label, s));
  }
  const OrtMemoryInfo* memory = nullptr;
  if (OrtStatus* s = api->GetTensorMemoryInfo(value, &memory)) {
    return std::unexpected(onnx_core::ort_status_text(label, s));
  }
  OrtMemoryInfoDeviceType device = OrtMemoryInfoDeviceType_CPU;
  api->MemoryInfoGetDeviceType(memory, &device);
  if (device != OrtMemoryInfoDeviceType_CPU) {
    return std::unexpected(label + " is not in CPU memory");
  }
  if (OrtStatus* s = api->GetTensorMutableData(value, &view.data)) {
    return std::unexpected(onnx_core::ort_status_text(label, s));
  }
  return view;
}

std::expected<onnx_core::OrtPtr<OrtValue>, std::string> float_tensor(const OrtApi* api,
                                                                     const OrtMemoryInfo* memory,
                                                                     float* data, std::size_t count,
                                                                     const std::int64_t* shape,
                                                                     std::size_t rank) {
  OrtValue* value = nullptr;
  if (OrtStatus* s =
          api->CreateTensorWithDataAsOrtValue(memory, data, count * sizeof(float), shape, rank,
                                              ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value)) {
    return std::unexpected(onnx_core::ort_status_text("CreateTensorWithDataAsOrtValue", s));
  }
  return onnx_core::OrtPtr<OrtValue>(value);
}

// One model run over `input`, which must give `frames` outputs. A set cancel token wins over
// a failure of the run (a terminated run reports an error of its own).
std::expected<ChunkOutput, PitchAnalysisError> run_model(
    const OrtApi* api, OrtSession* session, const SwiftF0Session& owner,
    const OrtMemoryInfo* memory, OrtRunOptions* run_options, std::vector<float>& input,
    std::size_t frames, const PitchDetectionSettings& settings,
    const sync_core::CancelToken& cancel) {
  float fmin = settings.min_hz;
  float fmax = settings.max_hz;
  const std::array<std::int64_t, 2> audio_shape{1, static_cast<std::int64_t>(input.size())};
  auto audio = float_tensor(api, memory, input.data(), input.size(), audio_shape.data(), 2);
  if (!audio) return std::unexpected(PitchAnalysisError::inference(std::move(audio.error())));
  auto fmin_value = float_tensor(api, memory, &fmin, 1, nullptr, 0);
  if (!fmin_value) {
    return std::unexpected(PitchAnalysisError::inference(std::move(fmin_value.error())));
  }
  auto fmax_value = float_tensor(api, memory, &fmax, 1, nullptr, 0);
  if (!fmax_value) {
    return std::unexpected(PitchAnalysisError::inference(std::move(fmax_value.error())));
  }

  const std::vector<std::string>& in_names = owner.input_names();
  const std::vector<std::string>& out_names = owner.output_names();
  const std::array<const char*, 3> input_names{in_names[0].c_str(), in_names[1].c_str(),
                                               in_names[2].c_str()};
  const std::array<const OrtValue*, 3> inputs{audio->get(), fmin_value->get(), fmax_value->get()};
  std::vector<const char*> output_names;
  for (const std::string& name : out_names) output_names.push_back(name.c_str());
  std::vector<OrtValue*> raw_outputs(out_names.size(), nullptr);
  OrtStatus* run_status =
      api->Run(session, run_options, input_names.data(), inputs.data(), inputs.size(),
               output_names.data(), output_names.size(), raw_outputs.data());
  std::vector<onnx_core::OrtPtr<OrtValue>> outputs;
  outputs.reserve(raw_outputs.size());
  for (OrtValue* v : raw_outputs) outputs.emplace_back(v);
  std::string run_error = onnx_core::ort_status_text("Run", run_status);

  if (sync_core::is_cancelled(cancel)) return std::unexpected(PitchAnalysisError::cancelled());
  if (run_status != nullptr) {
    return std::unexpected(PitchAnalysisError::inference(std::move(run_error)));
  }

  auto find = [&](std::string_view name) -> OrtValue* {
    for (std::size_t i = 0; i < out_names.size(); ++i) {
      if (out_names[i] == name) return outputs[i].get();
    }
    return nullptr;
  };
  OrtValue* pitch_value = find("pitch");
  if (pitch_value == nullptr) {
    return std::unexpected(PitchAnalysisError::inference(std::string(kSwiftF0MissingPitchText)));
  }
  auto pitch = extract_tensor(api, pitch_value, ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE, "pitch");
  if (!pitch) return std::unexpected(PitchAnalysisError::inference(std::move(pitch.error())));
  OrtValue* confidence_value = find("confidence");
  if (confidence_value == nullptr) {
    return std::unexpected(
        PitchAnalysisError::inference(std::string(kSwiftF0MissingConfidenceText)));
  }
  auto confidence =
      extract_tensor(api, confidence_value, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, "confidence");
  if (!confidence) {
    return std::unexpected(PitchAnalysisError::inference(std::move(confidence.error())));
  }

  const std::vector<std::int64_t> expected_shape{1, static_cast<std::int64_t>(frames)};
  if (pitch->shape != expected_shape || confidence->shape != pitch->shape ||
      pitch->count != frames || confidence->count != frames) {
    return std::unexpected(PitchAnalysisError::inference(
        "SwiftF0 returned shapes " + shape_text(pitch->shape) + " and " +
        shape_text(confidence->shape) + " for " + std::to_string(frames) + " frames"));
  }
  const auto* p = static_cast<const double*>(pitch->data);
  const auto* c = static_cast<const float*>(confidence->data);
  return ChunkOutput{std::vector<double>(p, p + frames), std::vector<float>(c, c + frames)};
  // Leaving: outputs and tensors are released.
}

struct ChunkReadings {
  ChunkOutput forward;
  ChunkOutput backward;  // output M - 1 - k stands beside forward output k
};

// One direction of one chunk: its model input and what the read gave.
struct ModelRead {
  std::vector<float> input;
  std::size_t frames = 0;
  ChunkOutput output;
  std::optional<PitchAnalysisError> error;
  // An exception ended the read; its error is made on the caller's thread, where a
  // failure to make it is caught like any other.
  enum class Abnormal : std::uint8_t { No, OutOfMemory, Other } abnormal = Abnormal::No;
};

// Reads `chunks` forwards and backwards, `threads` reads at a time (the caller's thread
// among them); called with the session's lock held. `reads` keeps the model inputs from
// one group to the next: fresh buffers of this size are mapped and faulted in anew each
// time. The first failure in chunk order, forwards before backwards, is returned; a cancel
// wins over any of them.
std::expected<std::vector<ChunkReadings>, PitchAnalysisError> run_chunks(
    const OrtApi* api, OrtSession* session, const SwiftF0Session& owner,
    const OrtMemoryInfo* memory, std::span<const float> samples,
    std::span<const SwiftF0Chunk> chunks, const PitchDetectionSettings& settings,
    const sync_core::CancelToken& cancel, std::vector<ModelRead>& reads) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(PitchAnalysisError::cancelled());

  OrtRunOptions* raw_options = nullptr;
  if (OrtStatus* s = api->CreateRunOptions(&raw_options)) {
    return std::unexpected(
        PitchAnalysisError::inference(onnx_core::ort_status_text("CreateRunOptions", s)));
  }
  // The cancel callback keeps its own reference: a cancel that races with the end of the
  // reads may still run it after the registration is gone, and must find live options.
  // Terminating the options stops every read that runs under them.
  auto run_options = std::make_shared<onnx_core::OrtPtr<OrtRunOptions>>(raw_options);
  const sync_core::CancelRegistration registration = sync_core::on_cancel(cancel, [run_options] {
    if (OrtStatus* s = onnx_core::ort_api()->RunOptionsSetTerminate(run_options->get())) {
      onnx_core::ort_api()->ReleaseStatus(s);
    }
  });

  // Reads 2i and 2i + 1: chunk i forwards, and backwards (the same input from its sample
  // 256 x M down to 0, zeros past its end).
  reads.resize(2 * chunks.size());
  for (ModelRead& read : reads) {
    read.output = {};
    read.error.reset();
    read.abnormal = ModelRead::Abnormal::No;
  }
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const SwiftF0Chunk& chunk = chunks[i];
    std::vector<float>& window = reads[2 * i].input;
    window.assign(chunk.leading_zeros, 0.0f);
    window.insert(window.end(), samples.begin() + static_cast<std::ptrdiff_t>(chunk.window_start),
                  samples.begin() + static_cast<std::ptrdiff_t>(chunk.window_end));
    // The model reads nothing shorter than a hop (its frame would run past its padding):
    // a shorter take is followed by silence, as the model's own padding would have it.
    if (window.size() < kAnalysisHop) window.resize(kAnalysisHop, 0.0f);
    reads[2 * i].frames = chunk.model_frames;
    std::vector<float>& reversed = reads[2 * i + 1].input;
    const std::size_t length = chunk.backward_frames * kAnalysisHop + 1;
    const std::size_t kept = std::min(length, window.size());
    reversed.assign(length - kept, 0.0f);
    reversed.insert(reversed.end(),
                    std::make_reverse_iterator(window.begin() + static_cast<std::ptrdiff_t>(kept)),
                    window.rend());
    reads[2 * i + 1].frames = chunk.backward_frames;
  }

  // Each thread takes the next read until none is left. A read's failure, an exception
  // included, stays with its read: nothing may leave a worker thread.
  std::atomic<std::size_t> next{0};
  const auto work = [&]() noexcept {
    for (std::size_t r = next.fetch_add(1); r < reads.size(); r = next.fetch_add(1)) {
      ModelRead& read = reads[r];
      if (sync_core::is_cancelled(cancel)) continue;  // reported as Cancelled below
      try {
        auto got = run_model(api, session, owner, memory, run_options->get(), read.input,
                             read.frames, settings, cancel);
        if (got) {
          read.output = std::move(*got);
        } else {
          read.error.emplace(std::move(got.error()));
        }
      } catch (const std::bad_alloc&) {
        read.abnormal = ModelRead::Abnormal::OutOfMemory;
      } catch (...) {
        read.abnormal = ModelRead::Abnormal::Other;
      }
    }
  };
  std::vector<std::thread> workers;
  const std::size_t helpers = std::min(owner.threads(), reads.size()) - 1;
  workers.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: the others take on more reads
    }
  }
  work();
  for (std::thread& worker : workers) worker.join();

  if (sync_core::is_cancelled(cancel)) return std::unexpected(PitchAnalysisError::cancelled());
  std::vector<ChunkReadings> readings(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    for (ModelRead* read : {&reads[2 * i], &reads[2 * i + 1]}) {
      switch (read->abnormal) {
        case ModelRead::Abnormal::No:
          break;
        case ModelRead::Abnormal::OutOfMemory:
          return std::unexpected(
              PitchAnalysisError::inference("out of memory during SwiftF0 inference"));
        case ModelRead::Abnormal::Other:
          return std::unexpected(
              PitchAnalysisError::inference("SwiftF0 inference stopped abnormally"));
      }
      if (read->error) return std::unexpected(std::move(*read->error));
    }
    readings[i].forward = std::move(reads[2 * i].output);
    readings[i].backward = std::move(reads[2 * i + 1].output);
  }
  return readings;
  // Leaving: the cancel registration and (our reference to) the run options are released,
  // then the caller releases the lock.
}

std::expected<PitchTrack, PitchAnalysisError> run(SwiftF0Session& session,
                                                  const pcm_core::AudioBuffer& source,
                                                  PitchDetectionSettings settings,
                                                  const sync_core::CancelToken& cancel,
                                                  const PitchProgress& progress) {
  if (auto valid = validate_pitch_detection_settings(settings); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  settings.min_hz = std::max(settings.min_hz, kSwiftF0MinHz);
  settings.max_hz = std::min(settings.max_hz, kSwiftF0MaxHz);
  const float lowest_top = settings.min_hz * kSwiftF0MinRangeRatio;
  if (lowest_top > settings.max_hz) {
    return std::unexpected(PitchAnalysisError::invalid_input(kSwiftF0RangeReason));
  }
  if (sync_core::is_cancelled(cancel)) return std::unexpected(PitchAnalysisError::cancelled());

  auto prepared = prepare_analysis_pcm(source);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  AnalysisPcm pcm = std::move(*prepared);
  const std::span<const float> samples = pcm.samples();
  const std::size_t n = samples.size();
  const std::size_t frame_count = std::max<std::size_t>(1, n / kAnalysisHop);

  const OrtApi* api = onnx_core::ort_api();
  if (api == nullptr) {
    return std::unexpected(
        PitchAnalysisError::inference("ONNX Runtime is not bound in this process"));
  }
  OrtMemoryInfo* raw_memory = nullptr;
  if (OrtStatus* s = api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_memory)) {
    return std::unexpected(
        PitchAnalysisError::inference(onnx_core::ort_status_text("CreateCpuMemoryInfo", s)));
  }
  const onnx_core::OrtPtr<OrtMemoryInfo> memory(raw_memory);

  std::vector<PitchFrame> frames;
  frames.reserve(frame_count);
  if (progress) progress(0, frame_count);
  std::size_t reported = 0;
  // Silent frames are unvoiced whatever the model says: only the sounding spans are read.
  const auto silent_frame = [&](std::size_t j) {
    return build_pitch_frame(pcm, j, std::nullopt, 0.0f, settings);
  };
  std::vector<SwiftF0Chunk> chunks;
  for (const auto& [span_first, span_end] : swift_f0_sounding_spans(samples)) {
    for (std::size_t s = span_first; s < span_end; s += kSwiftF0ChunkFrames) {
      chunks.push_back(swift_f0_chunk(s, span_end, n));
    }
  }
  // Chunks are read a few at a time, both directions of each at once: enough reads to
  // give every thread one.
  const std::size_t group = std::max<std::size_t>(1, (session.threads() + 1) / 2);
  std::vector<ModelRead> reads;
  for (std::size_t g = 0; g < chunks.size(); g += group) {
    if (sync_core::is_cancelled(cancel)) return std::unexpected(PitchAnalysisError::cancelled());
    const std::span<const SwiftF0Chunk> batch =
        std::span<const SwiftF0Chunk>(chunks).subspan(g, std::min(group, chunks.size() - g));
    auto locked = session.with_session([&](OrtSession* ort_session) {
      return run_chunks(api, ort_session, session, memory.get(), samples, batch, settings,
                        cancel, reads);
    });
    if (!locked) {
      return std::unexpected(PitchAnalysisError::inference(std::string(kSwiftF0PoisonedText)));
    }
    if (!*locked) return std::unexpected(std::move(locked->error()));
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const SwiftF0Chunk& chunk = batch[i];
      const ChunkReadings& out = (**locked)[i];
      for (std::size_t j = frames.size(); j < chunk.first_frame; ++j) {
        auto frame = silent_frame(j);
        if (!frame) return std::unexpected(std::move(frame.error()));
        frames.push_back(*frame);
      }
      for (std::size_t j = chunk.first_frame; j < chunk.end_frame; ++j) {
        const std::size_t k = chunk.context_frames + (j - chunk.first_frame);
        const std::size_t b = chunk.backward_frames - 1 - k;
        const SwiftF0Reading merged = merge_swift_f0_directions(
            {out.forward.pitch[k], model_confidence(out.forward.confidence[k])},
            {out.backward.pitch[b], model_confidence(out.backward.confidence[b])});
        auto frame = build_pitch_frame(pcm, j, merged.pitch_hz, merged.confidence, settings);
        if (!frame) return std::unexpected(std::move(frame.error()));
        frames.push_back(*frame);
      }
      if (progress) progress(chunk.end_frame, frame_count);
      reported = chunk.end_frame;
    }
  }
  for (std::size_t j = frames.size(); j < frame_count; ++j) {
    auto frame = silent_frame(j);
    if (!frame) return std::unexpected(std::move(frame.error()));
    frames.push_back(*frame);
  }
  if (progress && reported != frame_count) progress(frame_count, frame_count);
  if (sync_core::is_cancelled(cancel)) return std::unexpected(PitchAnalysisError::cancelled());
  return finish_pitch_track(std::move(pcm), DetectorId::SwiftF0, std::move(frames), settings);
}

}  // namespace

SwiftF0Chunk swift_f0_chunk(std::size_t first_frame, std::size_t samples) noexcept {
  return swift_f0_chunk(first_frame, std::max<std::size_t>(1, samples / kAnalysisHop), samples);
}

SwiftF0Chunk swift_f0_chunk(std::size_t first_frame, std::size_t span_end,
                            std::size_t samples) noexcept {
  const std::size_t whole = samples / kAnalysisHop;
  const std::size_t frame_count = std::max<std::size_t>(1, whole);
  SwiftF0Chunk c;
  c.first_frame = first_frame;
  c.end_frame = std::min({first_frame + kSwiftF0ChunkFrames, span_end, frame_count});
  c.context_frames = std::min(first_frame, kSwiftF0LeftContextFrames);
  const std::size_t first_sample = (first_frame - c.context_frames) * kAnalysisHop;
  c.leading_zeros = first_sample < kSwiftF0FrameCentre ? kSwiftF0FrameCentre - first_sample : 0;
  c.window_start = first_sample + c.leading_zeros - kSwiftF0FrameCentre;
  c.window_end = c.end_frame >= whole
                     ? samples
                     : std::min(samples, c.end_frame * kAnalysisHop + kSwiftF0RightContextSamples);
  const std::size_t input = c.leading_zeros + c.window_end - c.window_start;
  c.model_frames = std::max<std::size_t>(1, input / kAnalysisHop);
  c.backward_frames = std::max<std::size_t>(1, (input + kAnalysisHop - 2) / kAnalysisHop);
  return c;
}

std::vector<std::pair<std::size_t, std::size_t>> swift_f0_sounding_spans(
    std::span<const float> samples) {
  const std::size_t n = samples.size();
  const std::size_t frame_count = std::max<std::size_t>(1, n / kAnalysisHop);
  // Loud blocks of one hop; frame j hears blocks j - 2 .. j + 1 (its 1024-sample window).
  std::vector<bool> loud((n + kAnalysisHop - 1) / kAnalysisHop + 1, false);
  for (std::size_t i = 0; i < n; ++i) {
    if (std::fabs(samples[i]) >= kSilentFramePeak) loud[i / kAnalysisHop] = true;
  }
  const auto sounding = [&](std::size_t j) {
    const std::size_t lo = j >= 2 ? j - 2 : 0;
    for (std::size_t b = lo; b <= j + 1 && b < loud.size(); ++b) {
      if (loud[b]) return true;
    }
    return false;
  };
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t j = 0; j < frame_count; ++j) {
    if (!sounding(j)) continue;
    if (!spans.empty() && j - spans.back().second <= kSwiftF0SpanJoinFrames) {
      spans.back().second = j + 1;
    } else {
      spans.emplace_back(j, j + 1);
    }
  }
  return spans;
}

SwiftF0Reading merge_swift_f0_directions(SwiftF0Reading forward, SwiftF0Reading backward) noexcept {
  const auto refused_pitch = [](double hz) { return !(std::isfinite(hz) && hz > 0.0); };
  const auto refused_confidence = [](float c) { return !(c >= 0.0f && c <= 1.0f); };
  SwiftF0Reading merged;
  if (refused_confidence(forward.confidence) || refused_confidence(backward.confidence)) {
    merged.confidence =
        refused_confidence(forward.confidence) ? forward.confidence : backward.confidence;
  } else {
    merged.confidence = (forward.confidence + backward.confidence) / 2.0f;
  }
  if (refused_pitch(forward.pitch_hz) || refused_pitch(backward.pitch_hz)) {
    merged.pitch_hz = refused_pitch(forward.pitch_hz) ? forward.pitch_hz : backward.pitch_hz;
  } else if (std::fabs(1200.0 * std::log2(forward.pitch_hz / backward.pitch_hz)) <=
             kSwiftF0MergeCents) {
    // sqrt(a x a) is a again, so agreeing readings pass unchanged.
    merged.pitch_hz = std::sqrt(forward.pitch_hz * backward.pitch_hz);
  } else if (forward.confidence != backward.confidence) {
    merged.pitch_hz =
        forward.confidence > backward.confidence ? forward.pitch_hz : backward.pitch_hz;
  } else {
    merged.pitch_hz = std::min(forward.pitch_hz, backward.pitch_hz);
  }
  return merged;
}

std::expected<PitchTrack, PitchAnalysisError> run_swift_f0(SwiftF0Session& session,
                                                           const pcm_core::AudioBuffer& source,
                                                           PitchDetectionSettings settings,
                                                           const sync_core::CancelToken& cancel,
                                                           const PitchProgress& progress) {
  // Nothing may escape to the caller; a failure while the session's lock was held has
  // poisoned the session on the way here.
  try {
    return run(session, source, settings, cancel, progress);
  } catch (const std::bad_alloc&) {
    return std::unexpected(PitchAnalysisError::inference("out of memory during SwiftF0 inference"));
  } catch (const std::exception& e) {
    return std::unexpected(
        PitchAnalysisError::inference(std::string("SwiftF0 inference stopped: ") + e.what()));
  } catch (...) {
    return std::unexpected(PitchAnalysisError::inference("SwiftF0 inference stopped abnormally"));
  }
}

}  // namespace pitch_core
