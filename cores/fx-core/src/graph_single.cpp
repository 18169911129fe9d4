/*
 * Wraps one effect unit in a minimal graph, an input node 0 feeding a unit node 1 that is also the
 * output, so it runs through the ordinary graph code. The constructors choose a node kind and
 * document version and share one builder. Afterwards the processing, reset, parameter and meter
 * calls work on the runtime held in SingleEffectGraph, with identity 1 as the fixed address of the
 * unit. The graph also keeps the last value received for each parameter, in descriptor order.
 */
#include "fx-core/graph_single.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace fx_core {

float single_effect_rate(float rate) {
  // NaN and infinities must be caught first, since std::clamp would let NaN through and turn
  // infinity into 384000.
  if (!std::isfinite(rate)) return 48000.0F;
  return std::clamp(rate, 8000.0F, 384000.0F);
}

std::expected<SingleEffectGraph, GraphError> single_effect_graph_new(NodeKind kind, std::uint32_t version,
                                                                     float rate) {
  GraphDocument document;
  document.version = version;
  GraphNode input;
  input.identity = 0;
  input.kind = NodeKind::of(NodeTag::Input);
  GraphNode unit;
  unit.identity = 1;
  unit.kind = kind;
  unit.inputs = {{1.0, 0}};
  // The identities set above tie this together: the unit takes its signal from node 0, and the
  // parameter and meter calls look up node 1. Changing either number means changing those calls as
  // well.
  document.nodes = {input, unit};
  document.output = 1;
  auto layout = build_graph(document, single_effect_rate(rate));
  // A failure in either build step is handed to the caller as its GraphError, so a returned graph
  // has passed both.
  if (!layout) return std::unexpected(std::move(layout.error()));
  auto runtime = assemble_graph_runtime(*layout);
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  SingleEffectGraph graph;
  graph.runtime = std::move(*runtime);
  graph.descriptors = node_descriptor_table(kind.tag);
  // Gives values one slot per descriptor, which lets the setter use the same index for both and
  // limits how many values it accepts.
  for (const ParameterDescriptor& d : graph.descriptors) graph.values.push_back(static_cast<float>(d.default_value));
  return graph;
}

std::expected<SingleEffectGraph, GraphError> dynamic_eq_graph_new(float rate) {
  return single_effect_graph_new(NodeKind::of(NodeTag::DynamicEq), 5, rate);
}
std::expected<SingleEffectGraph, GraphError> expander_graph_new(float rate) {
  return single_effect_graph_new(NodeKind::expander(0), 7, rate);
}
std::expected<SingleEffectGraph, GraphError> acoustic_room_graph_new(float rate) {
  return single_effect_graph_new(NodeKind::of(NodeTag::AcousticRoom), 10, rate);
}
std::expected<SingleEffectGraph, GraphError> resonance_suppressor_graph_new(float rate) {
  return single_effect_graph_new(NodeKind::of(NodeTag::Resonance), 13, rate);
}
std::expected<SingleEffectGraph, GraphError> stereo_detune_graph_new(float rate) {
  return single_effect_graph_new(NodeKind::of(NodeTag::StereoDetune), 15, rate);
}

void single_effect_process(SingleEffectGraph& graph, std::span<float> left,
                           std::span<float> right) MERROW_NONBLOCKING {
  graph_process(graph.runtime, left, right);
}

void single_effect_process_mono(SingleEffectGraph& graph, std::span<float> samples) MERROW_NONBLOCKING {
  graph_process_mono(graph.runtime, samples);
}

// Only the runtime is reset; graph.values keeps what was last sent, so an unchanged parameter is
// still skipped afterwards.
void single_effect_reset(SingleEffectGraph& graph) MERROW_NONBLOCKING { graph_reset(graph.runtime, false); }

bool single_effect_set_parameter(SingleEffectGraph& graph, std::span<const float> values) MERROW_NONBLOCKING {
  bool changed = false;
  const std::size_t n = std::min(values.size(), graph.values.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Bits are compared so that a NaN sent repeatedly is reported as a change only once.
    if (std::bit_cast<std::uint32_t>(values[i]) == std::bit_cast<std::uint32_t>(graph.values[i])) continue;
    changed = true;
    graph.values[i] = values[i];
    // A value that is not finite is stored and reported but leaves the target alone. After 1, NaN,
    // 1 the last 1 is sent again, because the stored value was NaN.
    if (std::isfinite(values[i])) {
      graph_set_target(graph.runtime, 1, graph.descriptors[i].parameter, static_cast<double>(values[i]));
    }
  }
  return changed;
}

float single_effect_meter(const SingleEffectGraph& graph) MERROW_NONBLOCKING {
  const RuntimeNode* node = graph_find_node(graph.runtime, 1);
  if (node == nullptr || node->kind != ProcessorKind::Unit) return 0.0F;
  // The dereference relies on ProcessorKind::Unit implying that the state holds a UnitNode, hence
  // the kind test before it.
  const UnitNode& unit = *std::get_if<UnitNode>(&node->state);
  // Holding a LookaheadExpander is not enough: a unit of another kind with that state falls
  // through and reads 0.
  if (const auto* e = std::get_if<LookaheadExpander>(&unit.state); e && unit.kind == UnitKind::Expander) {
    return expander_meter(*e);
  }
  if (const auto* eq = std::get_if<DynamicEq>(&unit.state)) return dynamic_eq_meter(eq);
  return 0.0F;
}

std::array<std::pair<float, float>, 4> single_effect_resonance_meter(const SingleEffectGraph& graph) MERROW_NONBLOCKING {
  const RuntimeNode* node = graph_find_node(graph.runtime, 1);
  const ResonanceUnit* unit = nullptr;
  if (node != nullptr && node->kind == ProcessorKind::Unit) {
    unit = std::get_if<ResonanceUnit>(&std::get_if<UnitNode>(&node->state)->state);
  }
  // unit stays null when the node is absent or holds another effect, and the meter then returns
  // four zero pairs.
  return resonance_suppressor_meter(unit);
}

}  // namespace fx_core
