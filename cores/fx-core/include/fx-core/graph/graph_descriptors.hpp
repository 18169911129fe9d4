// Parameter descriptors of the graph's node kinds: name, unit, static domain, default,
// glide time and id, in the order the node processors read them. The build adapts each
// domain to the sample rate (frequencies stay below Nyquist) and clamps the stored value
// into it; `compile_graph` refuses values outside the static domain instead.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "fx-core/graph/graph_document.hpp"

namespace fx_core {

struct ParameterDescriptor {
  std::string_view name;
  std::string_view unit;
  double minimum = 0.0;
  double maximum = 0.0;
  double default_value = 0.0;
  double smoothing_ms = 0.0;
  ParameterId parameter = 0;
  bool integral = false;
};

struct ResolvedParameter {
  std::uint32_t node = 0;
  ParameterId parameter = 0;
  ParameterDescriptor descriptor;  // domain adapted to the rate, default clamped into it
  double requested = 0.0;
  double value = 0.0;
  float sample_rate = 48000.0F;
};

// The ordered descriptors of a kind (empty for Input). Filter shapes 3 and 4 have no
// "Gain"; the echo's "Delay" reaches its capacity and defaults to min(capacity, 350).
std::vector<ParameterDescriptor> node_parameter_descriptors(const NodeKind& kind);

// The static table of a tag as written (echo row 0 unpatched, filter with all three rows).
std::span<const ParameterDescriptor> node_descriptor_table(NodeTag tag);

// A rate outside 8000..384000 Hz or not finite is InvalidSampleRate.
bool graph_rate_valid(float rate);

std::expected<ParameterDescriptor, GraphError> resolve_parameter_domain(
    const ParameterDescriptor& descriptor, float rate);

std::expected<ResolvedParameter, GraphError> resolve_node_parameter(
    const ParameterDescriptor& descriptor, std::uint32_t node, ParameterId parameter,
    double value, float rate);

// The parameter of a node being built for one descriptor of its kind: the value the node
// sets for the descriptor's id, else the default, resolved at the rate as above. The
// resolved descriptor keeps the glide time, except the echo's "Feedback" (id 6) and
// "Dry/wet" (id 7), which its engine glides itself (0).
std::expected<ResolvedParameter, GraphError> resolve_node_parameter(const ParameterDescriptor& descriptor,
                                                                    const GraphNode& node, float rate);

}  // namespace fx_core
