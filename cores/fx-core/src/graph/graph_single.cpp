/*
 * Builds audio graphs that hold one effect fed by one input, and lets callers run, adjust, reset
 * and meter that effect. A factory describes the two nodes as a document, turns it into a layout
 * and then a runtime, and returns that runtime with the effect's parameter descriptors and a float
 * cache of current values. Parameter updates are compared with this cache, so just the entries
 * that differ reach the runtime. The functions named after an effect mostly forward to the same
 * shared calls, differing in the descriptor table or node kind they expect. Meters find the
 * effect's node in the runtime and read its state.
 */
#include "fx-core/graph/graph_single.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace fx_core {

// Maps any input to a finite rate from 8000 to 384000. The finite test has to come first because
// std::clamp would pass a NaN through, its comparisons all being false. Infinity therefore becomes
// 48000 rather than the upper limit, while 4000 becomes 8000.
float single_effect_rate(float rate) {
  if (!std::isfinite(rate)) return 48000.0F;
  return std::clamp(rate, 8000.0F, 384000.0F);
}

// Failure in either stage, layout or runtime assembly, is returned to the caller as that stage's
// error, and no partly built graph escapes.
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
  // The 0 refers to the input node's identity and the document's output of 1 to the unit's, so
  // these numbers must change together.
  unit.inputs = {{1.0, 0}};
  document.nodes = {input, unit};
  document.output = 1;
  auto layout = build_graph(document, single_effect_rate(rate));
  if (!layout) return std::unexpected(std::move(layout.error()));
  auto runtime = assemble_graph_runtime(*layout);
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  SingleEffectGraph graph;
  graph.runtime = std::move(*runtime);
  graph.descriptors = node_descriptor_table(kind.tag);
  // The cache gets one entry per descriptor, in table order, holding the default narrowed to
  // float. A first update that passes exactly these defaults therefore reports no change.
  for (const ParameterDescriptor& d : graph.descriptors) graph.values.push_back(static_cast<float>(d.default_value));
  return graph;
}

std::expected<SingleEffectGraph, GraphError> dynamic_eq_graph_new(float rate) {
  return single_effect_graph_new(NodeKind::of(NodeTag::DynamicEq), 5, rate);
}
// The expander's kind comes from its own factory function with an argument, unlike the other
// effects, which need just a tag.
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

void single_effect_reset(SingleEffectGraph& graph) MERROW_NONBLOCKING { graph_reset(graph.runtime, false); }

namespace {

// Index i means the same parameter in the table, the incoming values and the cache, so callers
// must pass values in descriptor order. The shortest of the three sets the limit: with 3 values
// for 5 parameters, the last two keep their settings. Returns true if any cached value changed,
// even when nothing was sent to the runtime.
bool apply_with_table(SingleEffectGraph& graph, std::span<const ParameterDescriptor> table,
                      std::span<const float> values) MERROW_NONBLOCKING {
  RuntimeNode* node = single_effect_node(graph.runtime);
  bool changed = false;
  const std::size_t n = std::min({values.size(), table.size(), graph.values.size()});
  for (std::size_t i = 0; i < n; ++i) {
    // Comparing bits makes a repeated identical NaN count as unchanged, where a float comparison
    // would report it on every call. It also makes 0.0 and -0.0 differ.
    if (std::bit_cast<std::uint32_t>(values[i]) == std::bit_cast<std::uint32_t>(graph.values[i])) continue;
    changed = true;
    graph.values[i] = values[i];
    // A non-finite value is cached but not forwarded, so the runtime keeps its earlier target.
    // With 0.5 cached, a NaN returns true and sends nothing; a following 0.5 differs from the
    // cached NaN and is sent again.
    if (node != nullptr && std::isfinite(values[i])) {
      graph_set_target(graph.runtime, node->identity, table[i].parameter, static_cast<double>(values[i]));
    }
  }
  return changed;
}

// Gives null for a null node or one that isn't a unit, so callers can chain it onto a node search
// and test once.
const UnitNode* unit_of(const RuntimeNode* node) noexcept {
  if (node == nullptr || node->kind != ProcessorKind::Unit) return nullptr;
  return std::get_if<UnitNode>(&node->state);
}

}  // namespace

bool single_effect_set_parameter(SingleEffectGraph& graph, std::span<const float> values) MERROW_NONBLOCKING {
  return apply_with_table(graph, graph.descriptors, values);
}

// Takes the first node that isn't a pass-through and ignores later ones. The pointer refers into
// runtime.nodes, so it is valid only while that container keeps its elements in place.
RuntimeNode* single_effect_node(GraphRuntime& runtime) noexcept {
  for (RuntimeNode& node : runtime.nodes) {
    if (node.kind != ProcessorKind::PassThrough) return &node;
  }
  return nullptr;
}

const RuntimeNode* single_effect_node(const GraphRuntime& runtime) noexcept {
  for (const RuntimeNode& node : runtime.nodes) {
    if (node.kind != ProcessorKind::PassThrough) return &node;
  }
  return nullptr;
}

// Looks the table up by a fixed tag instead of using graph.descriptors, as do the sibling
// functions below. The graph must have been built for the same effect, or the parameter
// identifiers won't belong to its node.
bool apply_dynamic_eq_graph_parameter(SingleEffectGraph& graph, std::span<const float> values) MERROW_NONBLOCKING {
  return apply_with_table(graph, node_descriptor_table(NodeTag::DynamicEq), values);
}
bool apply_expander_graph_parameter(SingleEffectGraph& graph, std::span<const float> values) MERROW_NONBLOCKING {
  return apply_with_table(graph, node_descriptor_table(NodeTag::Expander), values);
}
bool apply_acoustic_room_graph_parameter(SingleEffectGraph& graph, std::span<const float> values) MERROW_NONBLOCKING {
  return apply_with_table(graph, node_descriptor_table(NodeTag::AcousticRoom), values);
}
bool apply_resonance_suppressor_graph_parameter(SingleEffectGraph& graph,
                                                std::span<const float> values) MERROW_NONBLOCKING {
  return apply_with_table(graph, node_descriptor_table(NodeTag::Resonance), values);
}
bool apply_stereo_detune_graph_parameter(SingleEffectGraph& graph, std::span<const float> values) MERROW_NONBLOCKING {
  return apply_with_table(graph, node_descriptor_table(NodeTag::StereoDetune), values);
}

bool dynamic_eq_graph_set_parameter(SingleEffectGraph& graph, std::span<const float> values) MERROW_NONBLOCKING {
  return apply_dynamic_eq_graph_parameter(graph, values);
}
void dynamic_eq_graph_process(SingleEffectGraph& graph, std::span<float> left,
                              std::span<float> right) MERROW_NONBLOCKING {
  graph_process(graph.runtime, left, right);
}
void dynamic_eq_graph_process_mono(SingleEffectGraph& graph, std::span<float> samples) MERROW_NONBLOCKING {
  graph_process_mono(graph.runtime, samples);
}
void dynamic_eq_graph_reset(SingleEffectGraph& graph) MERROW_NONBLOCKING { graph_reset(graph.runtime, false); }

float dynamic_eq_graph_meter(const SingleEffectGraph& graph) MERROW_NONBLOCKING {
  const UnitNode* unit = unit_of(single_effect_node(graph.runtime));
  // Another effect's graph reads as 0, which single_effect_meter relies on for its fallback.
  if (unit == nullptr || unit->kind != UnitKind::DynamicEq) return 0.0F;
  return dynamic_eq_meter(std::get_if<DynamicEq>(&unit->state));
}

bool resonance_suppressor_graph_set_parameter(SingleEffectGraph& graph,
                                              std::span<const float> values) MERROW_NONBLOCKING {
  return apply_resonance_suppressor_graph_parameter(graph, values);
}
void resonance_suppressor_graph_process(SingleEffectGraph& graph, std::span<float> left,
                                        std::span<float> right) MERROW_NONBLOCKING {
  graph_process(graph.runtime, left, right);
}
void resonance_suppressor_graph_process_mono(SingleEffectGraph& graph,
                                             std::span<float> samples) MERROW_NONBLOCKING {
  graph_process_mono(graph.runtime, samples);
}
void resonance_suppressor_graph_reset(SingleEffectGraph& graph) MERROW_NONBLOCKING {
  graph_reset(graph.runtime, false);
}

std::array<std::pair<float, float>, 4> resonance_suppressor_meter(const SingleEffectGraph& graph) MERROW_NONBLOCKING {
  const UnitNode* unit = unit_of(single_effect_node(graph.runtime));
  // The empty braces value-initialise the array, so a graph without this effect yields four pairs
  // of zeros.
  if (unit == nullptr || unit->kind != UnitKind::Resonance) return {};
  return resonance_suppressor_meter(std::get_if<ResonanceUnit>(&unit->state));
}

// Takes a bare runtime and scans every node until it meets an expander, so other effects may come
// before it. Only the first expander is read.
float expander_graph_meter(const GraphRuntime& runtime) MERROW_NONBLOCKING {
  for (const RuntimeNode& node : runtime.nodes) {
    const UnitNode* unit = unit_of(&node);
    if (unit == nullptr || unit->kind != UnitKind::Expander) continue;
    const auto* expander = std::get_if<LookaheadExpander>(&unit->state);
    return expander != nullptr ? expander_meter(*expander) : 0.0F;
  }
  return 0.0F;
}

// Tries the expander, then leaves the rest to the dynamic EQ meter. Any other effect gives 0;
// resonance readings come from single_effect_resonance_meter because they are four pairs, not one
// number.
float single_effect_meter(const SingleEffectGraph& graph) MERROW_NONBLOCKING {
  const UnitNode* unit = unit_of(single_effect_node(graph.runtime));
  if (unit == nullptr) return 0.0F;
  if (const auto* e = std::get_if<LookaheadExpander>(&unit->state); e && unit->kind == UnitKind::Expander) {
    return expander_meter(*e);
  }
  return dynamic_eq_graph_meter(graph);
}

std::array<std::pair<float, float>, 4> single_effect_resonance_meter(const SingleEffectGraph& graph) MERROW_NONBLOCKING {
  return resonance_suppressor_meter(graph);
}

}  // namespace fx_core
