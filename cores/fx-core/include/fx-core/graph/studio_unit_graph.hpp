// What the rack's studio units need of their single-effect graphs that does not depend on
// the graph runtime: the parameter descriptors of the units, the node parameters the graph
// smooths, the applier that moves a module's values into a node's targets, and the
// resonance meter.
//
// Threads: descriptors are static. The applier and the meter take exclusive access to the
// node they are given, on the thread that processes the rack (they neither allocate nor
// wait).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace fx_core {

struct DynamicEq;
struct ResonanceUnit;

// The static description of one parameter of a node kind, in the order the unit receives
// its parameters.
struct PhysicalParameterDescriptor {
  std::string_view label;
  std::string_view unit;
  double minimum = 0.0;
  double maximum = 0.0;
  double default_value = 0.0;
  double smoothing_ms = 0.0;
  std::uint8_t id = 0;
  bool integer = false;
};

// One parameter of a runtime node: the graph moves `current` toward `target` once per block.
struct NodeParameter {
  double current = 0.0;
  double target = 0.0;
  double coefficient = 1.0;
  double minimum = 0.0;  // the domain at the graph's rate
  double maximum = 0.0;
  std::uint8_t id = 0;
  bool integer = false;
  double value = 0.0;  // the value the graph built the node with (its reset can return to it)
};

std::span<const PhysicalParameterDescriptor> dynamic_eq_descriptors();    // 13
std::span<const PhysicalParameterDescriptor> resonance_descriptors();     // 11
std::span<const PhysicalParameterDescriptor> stereo_detune_descriptors();  // 17

// For each value that differs (by bit pattern) from the remembered one: a finite value is
// clamped to the domain of the node's first parameter with the descriptor's id, rounded half
// away from zero for an integer parameter, and stored as that parameter's target; the value
// is remembered either way. True when any value differed. Spans shorter than the descriptor
// list are applied as far as all of them reach; a domain with reversed bounds stores nothing.
bool studio_apply_parameters(std::span<NodeParameter> node,
                             std::span<const PhysicalParameterDescriptor> descriptors,
                             std::span<float> remembered, std::span<const float> values) noexcept;

// The remembered values a studio graph starts from: each descriptor's default as f32.
void studio_remembered_defaults(std::span<const PhysicalParameterDescriptor> descriptors,
                                std::span<float> remembered) noexcept;

// The dynamic EQ's gain reduction in dB: (1 - listen) x min(the larger channel envelope,
// max(-range, 0)); a boost range, listening to the sidechain or no unit read 0.
float dynamic_eq_meter(const DynamicEq* unit) noexcept;

// Four (frequency Hz, cut dB) pairs, one per notch in order; (0, 0) for a notch whose
// depth x mix is below 0.0002, and for every notch without a unit.
std::array<std::pair<float, float>, 4> resonance_suppressor_meter(const ResonanceUnit* unit) noexcept;

}  // namespace fx_core
