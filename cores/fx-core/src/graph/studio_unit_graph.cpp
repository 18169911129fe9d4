/*
 * Publishes the parameter tables of three effect units, copies incoming float values into a node's
 * parameter targets, and turns unit state into meter readings in dB. Position is the shared key:
 * value i, remembered value i and table row i belong together, and the row's id then finds the
 * matching NodeParameter. The remembered span is the memory between calls, so it should be seeded
 * with the defaults before values are first applied. The meters only read the unit they are given
 * and accept a null pointer.
 */
#include "fx-core/graph/studio_unit_graph.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "fx-core/units/dynamic_eq.hpp"
#include "fx-core/units/resonance.hpp"
#include "pcm-core/decibel.hpp"

namespace fx_core {
namespace {

// Row order is part of the contract, because values are matched to rows by index and
// dynamic_eq_meter reads remembered slots 3 (Dynamic range) and 12 (Listen to sidechain) by
// number. Inserting or moving a row means changing those indices too.
constexpr std::array<PhysicalParameterDescriptor, 13> kDynamicEqPhysical{{
    {"Frequency", "Hz", 20, 20000, 2800, 0, 2, false},
    {"Q", "Q", 0.35, 24, 2, 0, 4, false},
    {"Static gain", "dB", -18, 18, 0, 0, 3, false},
    {"Dynamic range", "dB", -18, 18, -6, 0, 45, false},
    {"Threshold", "dBFS", -84, 0, -24, 0, 16, false},
    {"Ratio", "ratio", 1, 20, 2.5, 0, 17, false},
    {"Knee", "dB", 0, 24, 6, 0, 20, false},
    {"Attack time", "ms", 0.1, 200, 8, 0, 18, false},
    {"Release time", "ms", 5, 2000, 110, 0, 19, false},
    {"Peak/RMS blend", "linear", 0, 1, 1, 0, 63, false},
    {"RMS detector time", "ms", 0.5, 100, 12, 0, 46, false},
    {"Stereo link", "linear", 0, 1, 1, 0, 47, false},
    {"Listen to sidechain", "boolean", 0, 1, 0, 0, 48, true},
}};

constexpr std::array<PhysicalParameterDescriptor, 11> kResonancePhysical{{
    {"Detection low", "Hz", 90, 10000, 1400, 0, 166, false},
    {"Detection high", "Hz", 300, 12500, 5800, 0, 167, false},
    {"Maximum cut", "dB", 0, 18, 10, 0, 45, false},
    {"Peak prominence", "dB", 3, 30, 9, 0, 168, false},
    {"Detector floor", "dBFS", -75, -12, -48, 0, 16, false},
    {"Notch Q", "Q", 3, 26, 14, 0, 4, false},
    {"Peak persistence", "ms", 0, 100, 18, 0, 169, false},
    {"Attack", "ms", 1, 120, 7, 0, 18, false},
    {"Release", "ms", 8, 1200, 100, 0, 19, false},
    {"Parallel mix", "linear", 0, 1, 1, 0, 7, false},
    {"Difference listen", "boolean", 0, 1, 0, 0, 170, true},
}};

constexpr std::array<PhysicalParameterDescriptor, 17> kStereoDetunePhysical{{
    {"Dry level", "linear", 0, 1.5, 1, 12, 184, false},
    {"Wet level", "linear", 0, 1.5, 1, 12, 185, false},
    {"Voice A detune", "cent", -50, 50, -9, 16, 186, false},
    {"Voice B detune", "cent", -50, 50, 12, 16, 187, false},
    {"Voice A delay", "ms", 6, 120, 17, 0, 188, false},
    {"Voice A level", "linear", 0, 1, 0.28, 12, 189, false},
    {"Voice A pan", "linear", -1, 1, -0.84, 12, 190, false},
    {"Voice B delay", "ms", 6, 120, 28, 0, 191, false},
    {"Voice B level", "linear", 0, 1, 0.28, 12, 192, false},
    {"Voice B pan", "linear", -1, 1, 0.84, 12, 193, false},
    {"Wet low cut", "Hz", 0, 900, 130, 20, 34, false},
    {"Wet high cut", "Hz", 1200, 18000, 8800, 20, 35, false},
    {"Drift depth", "cent", 0, 12, 1.5, 18, 194, false},
    {"Drift rate", "Hz", 0.05, 2.5, 0.31, 18, 25, false},
    {"Transient protection", "linear", 0, 1, 0.45, 18, 195, false},
    {"Transient recovery", "ms", 12, 240, 68, 18, 39, false},
    {"Voice input", "index", 0, 1, 0, 0, 196, true},
}};

}  // namespace

std::span<const PhysicalParameterDescriptor> dynamic_eq_descriptors() { return kDynamicEqPhysical; }
std::span<const PhysicalParameterDescriptor> resonance_descriptors() { return kResonancePhysical; }
std::span<const PhysicalParameterDescriptor> stereo_detune_descriptors() {
  return kStereoDetunePhysical;
}

// Applies the values that differ from the last call and returns true if at least one did. The
// shortest of the three spans sets how many rows are handled, so a short value list leaves the
// remaining parameters alone.
bool studio_apply_parameters(std::span<NodeParameter> node,
                             std::span<const PhysicalParameterDescriptor> descriptors,
                             std::span<float> remembered, std::span<const float> values) noexcept {
  const std::size_t count = std::min({descriptors.size(), remembered.size(), values.size()});
  bool changed = false;
  for (std::size_t i = 0; i < count; ++i) {
    // Comparing bits rather than floats lets a repeated identical NaN count as unchanged, where a
    // float comparison would report a change on every call. It also makes 0.0 and -0.0 count as
    // different.
    if (std::bit_cast<std::uint32_t>(values[i]) == std::bit_cast<std::uint32_t>(remembered[i])) continue;
    const auto value = static_cast<double>(values[i]);
    if (std::isfinite(value)) {
      const auto entry = std::find_if(node.begin(), node.end(),
                                      [&](const NodeParameter& p) { return p.id == descriptors[i].id; });
      // std::clamp is undefined when the lower bound exceeds the upper one. This test skips such
      // an entry, and also one with a NaN limit, since the comparison is then false.
      if (entry != node.end() && entry->minimum <= entry->maximum) {
        // The limits come from the node's entry, not from the descriptor table.
        double v = std::clamp(value, entry->minimum, entry->maximum);
        if (entry->integer) v = std::round(v);
        if (std::isfinite(v)) entry->target = v;
      }
    }
    // The raw value is remembered even if it was clamped, not finite or had no matching entry.
    // With a maximum of 24, sending 30 sets the target to 24 but remembers 30, so sending 30 again
    // does nothing.
    remembered[i] = values[i];
    changed = true;
  }
  return changed;
}

void studio_remembered_defaults(std::span<const PhysicalParameterDescriptor> descriptors,
                                std::span<float> remembered) noexcept {
  const std::size_t count = std::min(descriptors.size(), remembered.size());
  // Narrowing to float gives the same bits a caller gets from the same default as a float, so
  // sending the defaults back is seen as no change.
  for (std::size_t i = 0; i < count; ++i) remembered[i] = static_cast<float>(descriptors[i].default_value);
}

float dynamic_eq_meter(const DynamicEq* unit) noexcept {
  if (unit == nullptr) return 0.0F;
  const float left = unit->channel[0].envelope_db;
  const float right = unit->channel[1].envelope_db;
  // std::max keeps its first argument when the second is NaN, so only a NaN on the left needs its
  // own test. One bad channel then leaves the other in charge.
  const float envelope = std::isnan(left) ? right : std::max(left, right);
  const double range = unit->remembered[3];
  const double listen = unit->remembered[12];
  if (!std::isfinite(range) || !std::isfinite(listen)) return 0.0F;
  // The envelope is capped at the size of a negative range: with range -6, an envelope of 9 reads
  // 6. A positive range gives a cap of 0, and listen at 1 scales the reading to 0.
  return static_cast<float>((1.0 - listen) * std::min(static_cast<double>(envelope), std::max(-range, 0.0)));
}

std::array<std::pair<float, float>, 4> resonance_suppressor_meter(const ResonanceUnit* unit) noexcept {
  std::array<std::pair<float, float>, 4> pairs{};
  if (unit == nullptr) return pairs;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const ResonanceNotch& n = unit->notches[i];
    const double d = n.depth * unit->mix;
    // Notches too shallow to matter keep their {0, 0} pair, so slot i still stands for notch i.
    if (d < 0.0002) continue;
    // The remaining gain is 1 - d, and the minus sign makes the cut positive: d = 0.5 reads as
    // about 6 dB.
    pairs[i] = {static_cast<float>(n.frequency), static_cast<float>(-pcm_core::gain_to_db(1.0 - d))};
  }
  return pairs;
}

}  // namespace fx_core
