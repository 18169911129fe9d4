// The rack's studio units as one-node effect graphs: input (identity 0) into one unit node
// (identity 1), whose output is the graph output. The wrapper keeps the last applied value
// array, so only changed values reach the graph.
//
// Threads: one owner thread (the rack's processing). `process`, `process_mono`,
// `set_parameter` and `meter` allocate nothing and never wait.
#pragma once

#include <array>
#include <expected>
#include <utility>
#include <span>
#include <vector>

#include "fx-core/graph/graph_runtime.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

struct SingleEffectGraph {
  GraphRuntime runtime;
  std::span<const ParameterDescriptor> descriptors;  // the unit's static table
  std::vector<float> values;                         // last applied, descriptor order
};

// Non-finite rates build at 48000 Hz, others clamped to 8000..384000 Hz. Fails only when the
// unit cannot prepare its own resources.
std::expected<SingleEffectGraph, GraphError> single_effect_graph_new(NodeKind kind, std::uint32_t version,
                                                                     float rate);

std::expected<SingleEffectGraph, GraphError> dynamic_eq_graph_new(float rate);
std::expected<SingleEffectGraph, GraphError> expander_graph_new(float rate);
std::expected<SingleEffectGraph, GraphError> acoustic_room_graph_new(float rate);
std::expected<SingleEffectGraph, GraphError> resonance_suppressor_graph_new(float rate);
std::expected<SingleEffectGraph, GraphError> stereo_detune_graph_new(float rate);

// The rate the graph was built at after mapping.
float single_effect_rate(float rate);

// min(left, right) frames in place; the rest of the longer buffer is untouched.
void single_effect_process(SingleEffectGraph& graph, std::span<float> left,
                           std::span<float> right) MERROW_NONBLOCKING;
// Each sample as the frame (s, s); the left output replaces it.
void single_effect_process_mono(SingleEffectGraph& graph, std::span<float> samples) MERROW_NONBLOCKING;
// Running values jump to their targets; audio state is cleared.
void single_effect_reset(SingleEffectGraph& graph) MERROW_NONBLOCKING;
// Applies the values that differ bit for bit from the last array (non-finite ones are
// remembered, never applied); true when any differed. Extra values are ignored.
bool single_effect_set_parameter(SingleEffectGraph& graph, std::span<const float> values) MERROW_NONBLOCKING;

// Expander: the larger per-channel attenuation in dB; dynamic EQ: its gain reduction in dB;
// 0 for other units.
float single_effect_meter(const SingleEffectGraph& graph) MERROW_NONBLOCKING;

// The resonance suppressor's four (frequency Hz, cut dB) notches; zeros for other units.
std::array<std::pair<float, float>, 4> single_effect_resonance_meter(const SingleEffectGraph& graph) MERROW_NONBLOCKING;

// The node a single-effect graph runs its unit in: the first node that is not the input.
// Null for a graph without one.
RuntimeNode* single_effect_node(GraphRuntime& runtime) noexcept;
const RuntimeNode* single_effect_node(const GraphRuntime& runtime) noexcept;

// The rack's appliers, one per studio unit, each with its unit's descriptor table (values
// in that order: dynamic EQ 13, expander 16, acoustic room 18, resonance suppressor 11,
// stereo detune 17). For each value whose bit pattern differs from the remembered one: a
// finite value goes to the target of the unit node's first parameter with the
// descriptor's id (clamped to its domain, integers rounded half away from zero; no such
// parameter stores nothing), and the value is remembered either way. True when any value
// differed. Values past the table or the remembered array are ignored. The unit takes the
// new values at its next block.
bool apply_dynamic_eq_graph_parameter(SingleEffectGraph& graph, std::span<const float> values) MERROW_NONBLOCKING;
bool apply_expander_graph_parameter(SingleEffectGraph& graph, std::span<const float> values) MERROW_NONBLOCKING;
bool apply_acoustic_room_graph_parameter(SingleEffectGraph& graph, std::span<const float> values) MERROW_NONBLOCKING;
bool apply_resonance_suppressor_graph_parameter(SingleEffectGraph& graph,
                                                std::span<const float> values) MERROW_NONBLOCKING;
bool apply_stereo_detune_graph_parameter(SingleEffectGraph& graph, std::span<const float> values) MERROW_NONBLOCKING;

// The dynamic EQ and resonance suppressor graphs as the rack's modules call them.
bool dynamic_eq_graph_set_parameter(SingleEffectGraph& graph, std::span<const float> values) MERROW_NONBLOCKING;
void dynamic_eq_graph_process(SingleEffectGraph& graph, std::span<float> left,
                              std::span<float> right) MERROW_NONBLOCKING;
void dynamic_eq_graph_process_mono(SingleEffectGraph& graph, std::span<float> samples) MERROW_NONBLOCKING;
void dynamic_eq_graph_reset(SingleEffectGraph& graph) MERROW_NONBLOCKING;
// Gain reduction in dB; 0 unless the unit node is a dynamic EQ (see `dynamic_eq_meter`).
float dynamic_eq_graph_meter(const SingleEffectGraph& graph) MERROW_NONBLOCKING;

bool resonance_suppressor_graph_set_parameter(SingleEffectGraph& graph,
                                              std::span<const float> values) MERROW_NONBLOCKING;
void resonance_suppressor_graph_process(SingleEffectGraph& graph, std::span<float> left,
                                        std::span<float> right) MERROW_NONBLOCKING;
void resonance_suppressor_graph_process_mono(SingleEffectGraph& graph,
                                             std::span<float> samples) MERROW_NONBLOCKING;
void resonance_suppressor_graph_reset(SingleEffectGraph& graph) MERROW_NONBLOCKING;
// Four (frequency Hz, cut dB) pairs; all (0, 0) unless the unit node is a resonance unit.
std::array<std::pair<float, float>, 4> resonance_suppressor_meter(const SingleEffectGraph& graph) MERROW_NONBLOCKING;

// The attenuation in dB of the graph's first expander unit; 0 without one.
float expander_graph_meter(const GraphRuntime& runtime) MERROW_NONBLOCKING;

}  // namespace fx_core
