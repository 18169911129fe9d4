// A reset unit must sound exactly like a freshly built one with the same parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "fx-core/graph/graph_build.hpp"
#include "fx-core/graph/graph_runtime.hpp"
#include "fx_signals.hpp"

namespace fx_core::unit_reset_test {
namespace {

constexpr float kRate = 48000.0F;

// Builds a graph of an input feeding one unit, which is also the output. The unit has identity 1,
// the number the tests later use to find it or set its parameters. Parameters missing from the map
// keep their defaults.
GraphDocument single_unit(NodeKind kind, const std::map<ParameterId, double>& parameters) {
  GraphDocument d;
  GraphNode input;
  input.identity = 0;
  input.kind = NodeKind::of(NodeTag::Input);
  GraphNode unit;
  unit.identity = 1;
  unit.kind = kind;
  unit.inputs = {{1.0, 0}};
  unit.parameters = parameters;
  d.nodes = {input, unit};
  d.output = 1;
  return d;
}

// Lays the graph out and then builds its runtime. A failure is reported with EXPECT because
// GoogleTest's ASSERT macros work only in functions that return void. The caller owns the runtime
// that is moved out.
GraphRuntime assemble(const GraphDocument& d, float rate = kRate) {
  auto layout = build_graph(d, rate);
  EXPECT_TRUE(layout) << display(layout.error());
  auto runtime = assemble_graph_runtime(*layout);
  EXPECT_TRUE(runtime) << display(runtime.error());
  return std::move(*runtime);
}

// Every parameter at `fraction` of its domain at the rate (integers rounded): values away
// from the defaults, so modulation, ducking, tempo locks and mixes are all in play.
std::map<ParameterId, double> spread_values(NodeKind kind, double fraction, float rate = kRate) {
  std::map<ParameterId, double> values;
  for (const ParameterDescriptor& d : node_parameter_descriptors(kind)) {
    // A domain can depend on the sample rate, so the rate must be the one the graph is built for.
    const auto domain = resolve_parameter_domain(d, rate);
    double v = domain->minimum + fraction * (domain->maximum - domain->minimum);
    // A domain of 0 to 3 at fraction 0.3 gives 0.9, rounded to 1; at 0.8 it gives 2.4, rounded to
    // 2.
    if (d.integral) v = std::round(v);
    values[d.parameter] = v;
  }
  return values;
}

// A voice-like tone (the octave unit locks on it) with noise and a click, distinct per channel.
struct Take {
  std::vector<float> left;
  std::vector<float> right;
};

// Makes a test signal from a seed. Calls with the same arguments have to give the same signal, as
// tests feed two runtimes from separate calls.
Take take(std::size_t frames, std::uint32_t seed, float rate = kRate) {
  test_support::Noise noise(seed);
  Take t{std::vector<float>(frames), std::vector<float>(frames)};
  for (std::size_t i = 0; i < frames; ++i) {
    // Time is taken from the rate, so the tones stay at 196 and 392 Hz at any sample rate.
    const double time = static_cast<double>(i) / rate;
    const double tone = 0.45 * std::sin(2.0 * std::numbers::pi * 196.0 * time) +
                        0.15 * std::sin(2.0 * std::numbers::pi * 392.0 * time);
    // Clicks fall on frames 100, 9100, 18100 and so on; even a short take of more than 100 frames
    // has one.
    const float click = i % 9000 == 100 ? 0.9F : 0.0F;
    t.left[i] = static_cast<float>(tone) + 0.2F * noise.next() + click;
    // A quieter tone, its own noise values and an inverted click keep the channels apart, so a
    // unit that mixes them up is noticed.
    t.right[i] = static_cast<float>(0.8 * tone) + 0.2F * noise.next() - click;
  }
  return t;
}

// Plays a take only for its effect on the runtime's state; the processed copy is dropped.
void run(GraphRuntime& rt, Take t) { graph_process(rt, t.left, t.right); }

// The take is passed by value and processed in place, so the caller's probe stays as it was and
// can be played through a second runtime.
Take output(GraphRuntime& rt, Take t) {
  graph_process(rt, t.left, t.right);
  return t;
}

std::string tag_name(NodeTag tag) { return "node tag " + std::to_string(static_cast<int>(tag)); }

// The first frame where two outputs part, or -1.
long first_difference(const Take& a, const Take& b) {
  // Both takes must have the same length. Samples are compared as bits, so 0 and -0 differ, while
  // a NaN equals another with the same bits.
  for (std::size_t i = 0; i < a.left.size(); ++i) {
    if (std::memcmp(&a.left[i], &b.left[i], sizeof(float)) != 0 ||
        std::memcmp(&a.right[i], &b.right[i], sizeof(float)) != 0) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

std::vector<NodeKind> every_unit_kind() {
  std::vector<NodeKind> kinds;
  for (std::size_t t = 0; t < kNodeTagCount; ++t) {
    const auto tag = static_cast<NodeTag>(t);
    if (!is_unit_node(tag)) continue;
    // The expander's four lookahead variants use buffers of different sizes, so each is tested as
    // a kind of its own.
    if (tag == NodeTag::Expander) {
      for (std::uint8_t lookahead = 0; lookahead < 4; ++lookahead) kinds.push_back(NodeKind::expander(lookahead));
    } else {
      kinds.push_back(NodeKind::of(tag));
    }
  }
  return kinds;
}

// Guards the tests that loop over every_unit_kind: if a unit kind dropped out of the list, they
// would still pass without having tried it.
TEST(UnitReset, EveryKindTableCoversAllUnitKinds) {
  std::vector<bool> seen(22, false);
  for (const NodeKind& kind : every_unit_kind()) seen[static_cast<std::size_t>(unit_kind_of(kind.tag))] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 22);
}

// Played with its own parameters, then reset: the next second equals a fresh unit's.
TEST(UnitReset, ResetUnitSoundsLikeAFreshOne) {
  const std::size_t second = static_cast<std::size_t>(kRate);
  for (const NodeKind& kind : every_unit_kind()) {
    // A negative fraction stands for an empty map, which means the unit's defaults.
    for (const double fraction : {-1.0, 0.3, 0.8}) {
      const auto values = fraction < 0.0 ? std::map<ParameterId, double>{} : spread_values(kind, fraction);
      SCOPED_TRACE(tag_name(kind.tag) + " variant " + std::to_string(kind.shape) + " fraction " +
                   std::to_string(fraction));
      const GraphDocument document = single_unit(kind, values);
      GraphRuntime used = assemble(document);
      // Half a second of other material fills the unit's lines, envelopes and phases, so there is
      // something for the reset to clear.
      run(used, take(second / 2, 11));
      graph_reset(used, false);
      GraphRuntime fresh = assemble(document);
      // The probe has another seed than the warm-up, so its output cannot match by repeating what
      // was played before.
      const Take probe = take(second, 5);
      EXPECT_EQ(first_difference(output(used, probe), output(fresh, probe)), -1);
    }
  }
}

// The same at the edges of the admitted rates, where lines, decimations and FFT sizes differ.
TEST(UnitReset, ResetUnitSoundsLikeAFreshOneAtOtherRates) {
  for (const float rate : {8000.0F, 44100.0F, 192000.0F}) {
    const auto frames = static_cast<std::size_t>(rate);
    for (const NodeKind& kind : every_unit_kind()) {
      SCOPED_TRACE(tag_name(kind.tag) + " variant " + std::to_string(kind.shape) + " rate " +
                   std::to_string(rate));
      // The values are resolved at the same rate as the graph; limits taken at 48000 Hz might not
      // fit at 8000 Hz.
      const GraphDocument document = single_unit(kind, spread_values(kind, 0.55, rate));
      GraphRuntime used = assemble(document, rate);
      run(used, take(frames / 3, 11, rate));
      graph_reset(used, false);
      GraphRuntime fresh = assemble(document, rate);
      const Take probe = take(frames, 5, rate);
      EXPECT_EQ(first_difference(output(used, probe), output(fresh, probe)), -1);
    }
  }
}

// Parameters changed just before the reset (crossfades and glides still running): the reset
// lands them, and the unit then sounds like one built with them.
TEST(UnitReset, ResetMidChangeSoundsLikeAUnitBuiltWithTheNewValues) {
  const std::size_t second = static_cast<std::size_t>(kRate);
  for (const NodeKind& kind : every_unit_kind()) {
    for (const double fraction : {0.3, 0.8}) {
      SCOPED_TRACE(tag_name(kind.tag) + " variant " + std::to_string(kind.shape) + " fraction " +
                   std::to_string(fraction));
      const auto values = spread_values(kind, fraction);
      // The used unit starts from its defaults and meets the new values only through
      // graph_set_target, while the fresh one below is built with them.
      GraphRuntime used = assemble(single_unit(kind, {}));
      run(used, take(second / 3, 3));
      for (const auto& [id, value] : values) graph_set_target(used, 1, id, value);
      // 300 frames are 6.25 ms, short enough to leave slower glides unfinished when the reset
      // comes.
      run(used, take(300, 4));
      graph_reset(used, false);
      GraphRuntime fresh = assemble(single_unit(kind, values));
      const Take probe = take(second, 5);
      EXPECT_EQ(first_difference(output(used, probe), output(fresh, probe)), -1);
    }
  }
}

TEST(UnitReset, ResetAllocatesNothingAndTwiceEqualsOnce) {
  for (const NodeKind& kind : every_unit_kind()) {
    SCOPED_TRACE(tag_name(kind.tag));
    const GraphDocument document = single_unit(kind, spread_values(kind, 0.6));
    GraphRuntime once = assemble(document);
    GraphRuntime twice = assemble(document);
    run(once, take(4000, 9));
    run(twice, take(4000, 9));
    // The violation count keeps running, so the test compares it before and after instead of
    // expecting zero.
    const std::uint64_t before = alloc_guard::audio_section_violations();
    {
      // The guard covers just this scope. Building takes and reporting results allocate memory, so
      // they have to stay outside it.
      alloc_guard::AudioSection section;
      graph_reset(once, false);
      graph_reset(twice, false);
      graph_reset(twice, false);
    }
    EXPECT_EQ(alloc_guard::audio_section_violations(), before);
    const Take probe = take(6000, 2);
    // Both runtimes had the same history, so any difference comes from the second reset.
    EXPECT_EQ(first_difference(output(once, probe), output(twice, probe)), -1);
  }
}


// A stage-count change glides its weights; a reset leaves exactly the chosen one at 1.
TEST(UnitReset, PhaserWeightsStandOneHotAtTheChoice) {
  GraphRuntime rt = assemble(single_unit(NodeKind::of(NodeTag::StereoPhaser), {}));
  run(rt, take(2000, 1));
  // The stage parameter is found by its traits, a whole number with a maximum of 3, and not by its
  // id. Another integer parameter with that maximum placed before it would be picked instead.
  const NodeParameter& stages = *std::find_if(
      graph_find_node(rt, 1)->parameters.begin(), graph_find_node(rt, 1)->parameters.end(),
      [](const NodeParameter& p) { return p.integer && p.maximum == 3.0; });
  graph_set_target(rt, 1, stages.id, 3.0);
  // Only 64 frames, so the weights are still moving when the reset arrives.
  run(rt, take(64, 2));
  graph_reset(rt, false);
  const auto& unit = *std::get_if<StereoPhaser>(&std::get_if<UnitNode>(&graph_find_node(rt, 1)->state)->state);
  EXPECT_EQ(unit.stage_choice, 3U);
  // The comparisons are exact: a weight left even slightly above zero by the glide would fail.
  EXPECT_EQ(unit.weights[0] + unit.weights[1] + unit.weights[2], 0.0);
  EXPECT_EQ(unit.weights[3], 1.0);
}

}  // namespace
}  // namespace fx_core::unit_reset_test
