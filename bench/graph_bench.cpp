// The effect graph's own cost: a five-unit studio chain (dynamic EQ, expander, de-esser,
// multiband, acoustic room, in series) run as one graph against the same five units called
// directly in a hand-written loop, in this process on the same signal.
//
// Both sides run 2 s of a stereo test signal at 48 kHz in blocks of 32, 256 and 1024
// frames: the graph through its block call (each node a chunk at a time), the direct loop with each unit's
// update once per block and its tick per frame. Figures are ns per stereo frame, the best
// of 15 runs, taken in turns, of the calling thread's CPU time; the ratio is graph / direct (1 means the
// graph adds nothing). Single thread.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numbers>
#include <span>
#include <vector>

#include "fx-core/graph/graph_build.hpp"
#include "fx-core/graph/graph_runtime.hpp"
#include "bench_clock.hpp"

namespace {

constexpr float kRate = 48000.0F;
constexpr std::size_t kFrames = 2 * 48000;
constexpr int kRuns = 15;

const fx_core::NodeKind kChain[] = {fx_core::NodeKind::of(fx_core::NodeTag::DynamicEq),
                                    fx_core::NodeKind::expander(0),
                                    fx_core::NodeKind::of(fx_core::NodeTag::DeEsser),
                                    fx_core::NodeKind::of(fx_core::NodeTag::Multiband),
                                    fx_core::NodeKind::of(fx_core::NodeTag::AcousticRoom)};

std::vector<float> test_signal() {
  std::vector<float> s(kFrames * 2);
  double phase = 0.0;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    phase += 220.0 * std::pow(2.0, 0.04 * std::sin(2.0 * std::numbers::pi * 5.5 * t)) / 48000.0;
    double tone = 0.0;
    for (int k = 1; k <= 5; ++k) tone += std::sin(2.0 * std::numbers::pi * k * phase) / std::pow(k, 1.3);
    const double swell = 0.1 + 0.9 * (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 0.4 * t));
    s[i] = static_cast<float>(0.42 * swell * tone);  // planar: left, then right
    s[kFrames + i] = static_cast<float>(0.40 * swell * tone);
  }
  return s;
}

fx_core::GraphDocument studio_document() {
  fx_core::GraphDocument d;
  fx_core::GraphNode input;
  input.identity = 0;
  d.nodes.push_back(input);
  std::uint32_t id = 1;
  for (const fx_core::NodeKind& kind : kChain) {
    fx_core::GraphNode n;
    n.identity = id;
    n.kind = kind;
    n.inputs = {{1.0, id - 1}};
    d.nodes.push_back(n);
    ++id;
  }
  d.output = id - 1;
  return d;
}

std::vector<double> resolved_defaults(const fx_core::NodeKind& kind) {
  std::vector<double> v;
  for (const fx_core::ParameterDescriptor& d : node_parameter_descriptors(kind)) {
    v.push_back(resolve_node_parameter(d, 0, d.parameter, d.default_value, kRate)->value);
  }
  return v;
}

struct Direct {
  std::vector<double> eq_values = resolved_defaults(kChain[0]);
  std::vector<double> expander_values = resolved_defaults(kChain[1]);
  std::vector<double> de_esser_values = resolved_defaults(kChain[2]);
  std::vector<double> multiband_values = resolved_defaults(kChain[3]);
  std::vector<double> room_values = resolved_defaults(kChain[4]);
  fx_core::DynamicEq eq = fx_core::dynamic_eq_new(kRate, eq_values);
  fx_core::LookaheadExpander expander = fx_core::expander_new(0, expander_values, kRate);
  fx_core::DeEsser de_esser = fx_core::de_esser_new(kRate, de_esser_values);
  fx_core::MultibandCompressor multiband = fx_core::multiband_new(multiband_values, kRate);
  fx_core::Room room;

  Direct() {
    const auto layout = fx_core::room_layout(kRate);
    room = fx_core::acoustic_room_new(*layout,
                                      std::span<const double, fx_core::kAcousticRoomParameters>(
                                          room_values.data(), fx_core::kAcousticRoomParameters));
  }

  void block(float* left, float* right, std::size_t n) {
    fx_core::dynamic_eq_update(eq, eq_values);
    fx_core::expander_update(expander, expander_values);
    fx_core::de_esser_update(de_esser, de_esser_values);
    fx_core::multiband_update(multiband, multiband_values);
    fx_core::acoustic_room_update(room, std::span<const double, fx_core::kAcousticRoomParameters>(
                                            room_values.data(), fx_core::kAcousticRoomParameters));
    for (std::size_t i = 0; i < n; ++i) {
      auto p = fx_core::dynamic_eq_tick(eq, left[i], right[i]);
      p = fx_core::expander_tick(expander, p.first, p.second);
      p = fx_core::de_esser_tick(de_esser, p.first, p.second);
      p = fx_core::multiband_tick(multiband, p.first, p.second);
      p = fx_core::room_tick(room, p.first, p.second);
      left[i] = p.first;
      right[i] = p.second;
    }
  }
};

// Runs the two sides in turns, so load from other processes on a shared machine falls on
// both alike; keeps each side's best run.
template <typename A, typename B>
std::pair<double, double> best_ns_per_frame(const std::vector<float>& signal, std::size_t block, A&& first,
                                            B&& second) {
  double best_a = 1e300;
  double best_b = 1e300;
  std::vector<float> work(signal.size());
  for (int run = 0; run < kRuns; ++run) {
    std::copy(signal.begin(), signal.end(), work.begin());
    best_a = std::min(best_a, first(work, block));
    std::copy(signal.begin(), signal.end(), work.begin());
    best_b = std::min(best_b, second(work, block));
  }
  return {best_a / static_cast<double>(kFrames), best_b / static_cast<double>(kFrames)};
}

}  // namespace

int main() {
  std::printf("graph-bench: 1 thread, %zu frames at 48000 Hz, best of %d runs, ns per stereo frame\n", kFrames, kRuns);
  const std::vector<float> signal = test_signal();
  const fx_core::GraphDocument document = studio_document();
  const auto layout = fx_core::build_graph(document, kRate);
  if (!layout) {
    std::printf("graph build failed: %s\n", fx_core::display(layout.error()).c_str());
    return 1;
  }
  double overhead32 = 0.0;
  for (const std::size_t block : {std::size_t{32}, std::size_t{256}, std::size_t{1024}}) {
    const auto [direct, graph] = best_ns_per_frame(
        signal, block,
        [](std::vector<float>& work, std::size_t b) {
          Direct d;
          const double start = bench::thread_cpu_ns();
          for (std::size_t at = 0; at < kFrames; at += b) {
            d.block(work.data() + at, work.data() + kFrames + at, std::min(b, kFrames - at));
          }
          return bench::thread_cpu_ns() - start;
        },
        [&](std::vector<float>& work, std::size_t b) {
          auto runtime = fx_core::assemble_graph_runtime(*layout);
          const double start = bench::thread_cpu_ns();
          for (std::size_t at = 0; at < kFrames; at += b) {
            const std::size_t n = std::min(b, kFrames - at);
            fx_core::graph_process(*runtime, std::span(work.data() + at, n),
                                   std::span(work.data() + kFrames + at, n));
          }
          return bench::thread_cpu_ns() - start;
        });
    const double ratio = graph / direct;
    if (block == 32) overhead32 = ratio;
    std::printf("block %4zu: graph %8.1f ns  direct %8.1f ns  graph/direct %.3f\n", block, graph, direct, ratio);
  }
  std::printf("graph overhead at 32 frames: %.3f\n", overhead32);
  return 0;
}
