// A built effect graph that runs frame by frame: per node its processor, its gliding
// parameters and the compensation lines of its inputs.
//
// `assemble_graph_runtime` allocates everything; afterwards `graph_process_frame`,
// `graph_set_target` and `graph_reset` allocate nothing, take no locks and never fail.
// Audio leaving the input, every node's summed input and every node's output is made
// finite (non-finite becomes 0) and bounded to +-1e6.
//
// Threads: a runtime belongs to one thread at a time; its owner serialises parameter
// writes with processing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "fx-core/units/delay_engine.hpp"
#include "fx-core/units/de_esser.hpp"
#include "fx-core/units/dynamic_eq.hpp"
#include "fx-core/units/envelope_filter.hpp"
#include "fx-core/units/expander.hpp"
#include "fx-core/units/flanger.hpp"
#include "fx-core/units/harmonic_drive.hpp"
#include "fx-core/units/harmonic_tremolo.hpp"
#include "fx-core/units/octave_generator.hpp"
#include "fx-core/units/resonance.hpp"
#include "fx-core/units/rotary_speaker.hpp"
#include "fx-core/units/saturation.hpp"
#include "fx-core/units/stereo_chorus.hpp"
#include "fx-core/units/stereo_detune.hpp"
#include "fx-core/units/stereo_motion.hpp"
#include "fx-core/units/stereo_phaser.hpp"
#include "fx-core/graph/graph_build.hpp"
#include "fx-core/graph/graph_engines.hpp"
#include "fx-core/graph/graph_filters.hpp"
#include "fx-core/units/multiband.hpp"
#include "fx-core/units/pattern_delay.hpp"
#include "fx-core/units/plate_reverb.hpp"
#include "fx-core/units/room.hpp"
#include "fx-core/units/stereo_delay.hpp"
#include "fx-core/units/studio_compressor.hpp"
#include "fx-core/graph/studio_unit_graph.hpp"
#include "fx-core/units/transient_shaper.hpp"
#include "fx-core/units/unit_node.hpp"
#include "fx-core/units/true_peak_limiter.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

enum class ProcessorKind : std::uint8_t {
  PassThrough = 0,
  LevelBalance,
  Level,
  Filter,
  Echo,
  PlateReverb,
  StereoImager,
  StereoBus,
  Compressor,
  Shaper,
  Chorus,
  Phaser,
  Unit,
};

// A compensation delay of n stereo frames.
struct LatencyLine {
  std::vector<std::pair<float, float>> frames;
  std::size_t position = 0;
  std::uint64_t nonzero = 0;  // frames held with a non-zero channel
};

LatencyLine delay_line_new(std::size_t frames);

inline std::pair<float, float> latency_line_swap(LatencyLine& line, std::pair<float, float> in) noexcept {
  std::pair<float, float>& slot = line.frames[line.position];
  const std::pair<float, float> out = slot;
  const bool was = out.first != 0.0F || out.second != 0.0F;
  const bool is = in.first != 0.0F || in.second != 0.0F;
  line.nonzero = line.nonzero + (is ? 1U : 0U) - (was ? 1U : 0U);
  slot = in;
  if (++line.position == line.frames.size()) line.position = 0;
  return out;
}

struct EchoNode {
  DelayEngine engine;
  std::array<double, 10> applied{};  // values last handed to the engine
};

struct PlateNode {
  DattorroReverb reverb;
  std::array<double, 9> applied{};
};

struct ShaperChannel {
  float drive = 1.0F;  // linear
  float output_gain = 1.0F;
  std::uint8_t curve = 0;
};

struct ShaperNode {
  float drive_db = 0.0F;
  float output_gain = 1.0F;
  ShaperChannel channel[2];
};

struct StereoBusNode {
  PeakLimiter limiter;
  std::array<float, 9> applied{};  // values as f32, last handed to the limiter
};

struct ChorusNode {
  GraphChorusEngine left;
  GraphChorusEngine right;
  std::array<float, 7> applied{};
};

struct PhaserNode {
  ModulationPhaser left;
  ModulationPhaser right;
  std::array<float, 4> applied{};
};

using ProcessorState = std::variant<std::monostate, BandFilter, EchoNode, PlateNode, CompressorNode, ShaperNode,
                                    UnitNode, StereoImager, StereoBusNode, ChorusNode, PhaserNode>;

struct RuntimeNode {
  ProcessorKind kind = ProcessorKind::PassThrough;
  ProcessorState state;
  std::vector<NodeParameter> parameters;  // descriptor order; glide once per frame
  std::vector<std::optional<LatencyLine>> lines;  // per input connection
  std::uint32_t identity = 0;
  std::vector<double> values;  // scratch: the current values in descriptor order
  bool moving = true;          // a parameter may still glide or has not reached the processor
};

// Frames a runtime processes per pass over its nodes.
inline constexpr std::size_t kGraphChunk = 256;

struct GraphRuntime {
  std::vector<std::size_t> order;
  std::vector<std::vector<std::pair<std::size_t, double>>> inputs;
  std::size_t output = 0;
  std::vector<RuntimeNode> nodes;
  std::vector<std::pair<float, float>> outputs;  // per node, its latest frame
  std::vector<float> left;                       // per node, kGraphChunk frames of output
  std::vector<float> right;
  double tempo = 120.0;
  float sample_rate = 48000.0F;
  std::uint64_t latency = 0;
};

// Instantiates every node. Fails only when a unit cannot prepare its own resources (the
// resonance unit's transform).
std::expected<GraphRuntime, GraphError> assemble_graph_runtime(const GraphLayout& layout);

std::pair<float, float> graph_process_frame(GraphRuntime& runtime, float left,
                                            float right) MERROW_NONBLOCKING;

// min(left, right) frames in place; the same samples as that many single frames. Each node
// runs a whole chunk before the next, which a graph without feedback allows.
void graph_process(GraphRuntime& runtime, std::span<float> left, std::span<float> right) MERROW_NONBLOCKING;
// Each sample as the frame (s, s); the left output replaces it.
void graph_process_mono(GraphRuntime& runtime, std::span<float> samples) MERROW_NONBLOCKING;

// Sets the target of parameter `id` of the node `identity`: clamped into its rate-adapted
// domain, rounded for integral parameters. A non-finite value or an unknown node or id
// changes nothing and returns false.
bool graph_set_target(GraphRuntime& runtime, std::uint32_t identity, ParameterId id,
                      double value) MERROW_NONBLOCKING;

// Running values jump to their targets (or to the built values with `to_initial_values`),
// processors take them at once and all audio state is cleared.
void graph_reset(GraphRuntime& runtime, bool to_initial_values) MERROW_NONBLOCKING;
// Clears audio state only.
void reset_graph_runtime(GraphRuntime& runtime) MERROW_NONBLOCKING;

// The node with that identity, or null.
const RuntimeNode* graph_find_node(const GraphRuntime& runtime, std::uint32_t identity);

}  // namespace fx_core
