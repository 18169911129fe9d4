// The studio units' single-effect graphs as the rack calls them: appliers, processing,
// meters and the node parameter resolution of the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "fx-core/graph/graph_build.hpp"
#include "fx-core/graph/graph_single.hpp"
#include "fx_signals.hpp"
#include "tone_measure.hpp"

namespace fx_core::studio_graph_wrappers_test {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

using Builder = std::expected<SingleEffectGraph, GraphError> (*)(float);
using Applier = bool (*)(SingleEffectGraph&, std::span<const float>);

// One row of the table the tests loop over. `values` is the length the unit's remembered value
// list must have, so adding or removing a parameter of a unit means changing its row too.
struct StudioUnit {
  const char* name;
  Builder build;
  Applier apply;
  std::size_t values;
};

// RackCallsDoNotAllocate builds its graphs in this order and then pairs graph u with row u, so
// both must be walked in the same order.
const StudioUnit kStudioUnits[] = {
    {"dynamic EQ", &dynamic_eq_graph_new, &apply_dynamic_eq_graph_parameter, 13},
    {"expander", &expander_graph_new, &apply_expander_graph_parameter, 16},
    {"acoustic room", &acoustic_room_graph_new, &apply_acoustic_room_graph_parameter, 18},
    {"resonance suppressor", &resonance_suppressor_graph_new, &apply_resonance_suppressor_graph_parameter, 11},
    {"stereo detune", &stereo_detune_graph_new, &apply_stereo_detune_graph_parameter, 17},
};

// Returns a reference into the graph's own runtime, so it shows targets as the setters change
// them, but must not outlive the graph.
const std::vector<NodeParameter>& node_parameters(const SingleEffectGraph& g) {
  return single_effect_node(g.runtime)->parameters;
}

// Looks a parameter up by its id rather than its position. The id has to exist on the node,
// because the search result is dereferenced straight away.
const NodeParameter& by_id(const SingleEffectGraph& g, ParameterId id) {
  const auto& p = node_parameters(g);
  return *std::find_if(p.begin(), p.end(), [&](const NodeParameter& q) { return q.id == id; });
}

// The applier's return value reports a change against the remembered values, not whether a target
// was written. The three rounds for each unit build on each other: unchanged defaults, values far
// too large, then a NaN on top of the clamped state.
TEST(StudioGraphWrappers, AppliersStoreChangedValuesClampedIntoTheNodeDomain) {
  for (const StudioUnit& unit : kStudioUnits) {
    SCOPED_TRACE(unit.name);
    auto g = unit.build(32000.0F);
    ASSERT_TRUE(g) << display(g.error());
    ASSERT_EQ(g->values.size(), unit.values);
    // A separate copy, so that editing the candidate values does not also edit the remembered ones
    // they are compared with.
    std::vector<float> values = g->values;
    EXPECT_FALSE(unit.apply(*g, values)) << "defaults are what the wrapper remembers";

    // Far above every domain (frequencies included, capped below Nyquist at this rate).
    for (float& v : values) v = 1e9F;
    EXPECT_TRUE(unit.apply(*g, values));
    for (const NodeParameter& p : node_parameters(*g)) EXPECT_EQ(p.target, p.maximum) << int{p.id};
    // The node now holds the clamped maximum while the caller still sends 1e9. This is false only
    // because the comparison is with the raw value last sent; comparing with the clamped target
    // would report a change on every call.
    EXPECT_FALSE(unit.apply(*g, values));

    // A NaN stores nothing but is remembered, so the same NaN is no change later.
    values[0] = kNan;
    // Only entry 0 differs from the previous call, so the true comes from the NaN alone.
    EXPECT_TRUE(unit.apply(*g, values));
    EXPECT_EQ(node_parameters(*g)[0].target, node_parameters(*g)[0].maximum);
    // NaN never compares equal to itself, so a plain inequality test in the applier would return
    // true here for ever.
    EXPECT_FALSE(unit.apply(*g, values));
  }
}

// Follows one value from the setter to the node's target, then checks by ear, so to speak, that a
// changed target alters the sound once blocks are processed.
TEST(StudioGraphWrappers, AppliedValuesReachTheUnitAtTheNextBlock) {
  struct Case {
    const char* name;
    Builder build;
    // `index` is the position in the value list and `id` the key on the node. The two numberings
    // differ: position 0 is id 2, position 12 is id 48, and position 10 of the resonance
    // suppressor is id 170.
    std::size_t index;
    float value;
    ParameterId id;
    double stored;
  };
  // The dynamic EQ's "Frequency" caps at 0.45 x 32000; the listen switches round to 1.
  for (const Case c : {Case{"frequency", &dynamic_eq_graph_new, 0, 20000.0F, 2, 14400.0},
                       Case{"listen", &dynamic_eq_graph_new, 12, 0.6F, 48, 1.0},
                       Case{"difference listen", &resonance_suppressor_graph_new, 10, 0.6F, 170, 1.0}}) {
    SCOPED_TRACE(c.name);
    auto g = c.build(32000.0F);
    ASSERT_TRUE(g);
    std::vector<float> values = g->values;
    values[c.index] = c.value;
    // The units have separate setters, so the builder's address decides which one fits the graph.
    // A further unit in the case list would need its own branch.
    ASSERT_TRUE(c.build == &dynamic_eq_graph_new ? dynamic_eq_graph_set_parameter(*g, values)
                                                  : resonance_suppressor_graph_set_parameter(*g, values));
    // The node and the wrapper keep different numbers on purpose: for "frequency" the target is
    // the capped 14400, while the remembered value stays at the 20000 that was sent.
    EXPECT_EQ(by_id(*g, c.id).target, c.stored);
    EXPECT_EQ(g->values[c.index], c.value);
  }

  // +12 dB of static gain at the band's centre, heard once processing has run.
  auto eq = dynamic_eq_graph_new(48000.0F);
  ASSERT_TRUE(eq);
  std::vector<float> values = eq->values;
  values[2] = 12.0F;  // "Static gain"
  values[3] = 0.0F;   // "Dynamic range": no dynamic part
  dynamic_eq_graph_set_parameter(*eq, values);
  // The tone is at 2800 Hz and the frequency value is left at its default, so the tone meets the
  // band's full gain.
  std::vector<float> left = test_support::sine(24000, 2800.0, 48000.0, 0.05);
  std::vector<float> right = left;
  dynamic_eq_graph_process(*eq, left, right);
  // Measures only the last 4800 of 24000 samples, which leaves 0.4 s for the gain to settle. The
  // input is 20 log10(0.05), about -26 dB, so the output should read about -14 dB.
  EXPECT_NEAR(test_support::tone_db(left, 19200, 4800, 2800.0, 48000.0) - 20.0 * std::log10(0.05), 12.0, 0.1);
}

// Mono processing must equal the left channel of a stereo run from the same state. Two graphs of
// the same kind are needed because each run advances the state it starts from.
TEST(StudioGraphWrappers, MonoUsesTheLeftOutputOfAnAsymmetricState) {
  for (const Builder build : {&dynamic_eq_graph_new, &resonance_suppressor_graph_new}) {
    auto mono = build(48000.0F);
    auto stereo = build(48000.0F);
    ASSERT_TRUE(mono && stereo);
    // A loud left and a quiet right leave the two channels' detectors apart.
    std::vector<float> loud = test_support::sine(9600, 3000.0, 48000.0, 0.9);
    std::vector<float> quiet = test_support::sine(9600, 3000.0, 48000.0, 0.01);
    // Both graphs are primed through the same stereo call with the same signals, so any later
    // difference comes from the mono path alone.
    for (SingleEffectGraph* g : {&*mono, &*stereo}) {
      std::vector<float> l = loud;
      std::vector<float> r = quiet;
      graph_process(g->runtime, l, r);
    }
    // Both channels now get identical samples, so only the primed state can make the stereo
    // outputs differ.
    std::vector<float> samples = test_support::sine(4800, 3000.0, 48000.0, 0.5);
    std::vector<float> left = samples;
    std::vector<float> right = samples;
    if (build == &dynamic_eq_graph_new) {
      dynamic_eq_graph_process_mono(*mono, samples);
      dynamic_eq_graph_process(*stereo, left, right);
    } else {
      resonance_suppressor_graph_process_mono(*mono, samples);
      resonance_suppressor_graph_process(*stereo, left, right);
    }
    EXPECT_EQ(samples, left);
    // Guards the check above: if left and right came out alike, matching the left would not show
    // which channel mono uses.
    EXPECT_NE(left, right);
  }
}

// The two spans may differ in length. Only the frames both have are processed, and the rest of the
// longer one stays untouched.
TEST(StudioGraphWrappers, StereoProcessingStopsAtTheShorterBuffer) {
  using Process = void (*)(SingleEffectGraph&, std::span<float>, std::span<float>);
  const std::pair<Builder, Process> cases[] = {{&dynamic_eq_graph_new, &dynamic_eq_graph_process},
                                               {&resonance_suppressor_graph_new, &resonance_suppressor_graph_process}};
  for (const auto& [build, process] : cases) {
    auto g = build(48000.0F);
    ASSERT_TRUE(g);
    std::vector<float> left(64, 0.5F);
    std::vector<float> right(32, 0.5F);
    process(*g, left, right);
    // Frames 32 to 63 exist only in the left buffer, so they must still hold the 0.5 they were
    // filled with.
    for (std::size_t i = 32; i < 64; ++i) EXPECT_EQ(left[i], 0.5F) << i;
  }
}

// The same loud tone runs through a cut, a boost and a cut while listening. Only the plain cut may
// show on the meter, which gives the cut as a positive number of dB.
TEST(StudioGraphWrappers, DynamicEqMeterReadsCutsOnly) {
  struct Case {
    const char* name;
    float range;
    float listen;
    bool reads;
  };
  for (const Case c : {Case{"cut", -6.0F, 0.0F, true}, Case{"boost", 6.0F, 0.0F, false},
                       Case{"listening", -6.0F, 1.0F, false}}) {
    SCOPED_TRACE(c.name);
    auto g = dynamic_eq_graph_new(48000.0F);
    ASSERT_TRUE(g);
    EXPECT_EQ(dynamic_eq_graph_meter(*g), 0.0F);
    std::vector<float> values = g->values;
    values[3] = c.range;
    values[12] = c.listen;
    dynamic_eq_graph_set_parameter(*g, values);
    std::vector<float> left = test_support::sine(24000, 2800.0, 48000.0, 0.9);
    std::vector<float> right = left;
    dynamic_eq_graph_process(*g, left, right);
    // The glided switch lands exactly on its target, so listening reads exactly 0.
    EXPECT_EQ(by_id(*g, 48).current, static_cast<double>(c.listen));
    const float meter = dynamic_eq_graph_meter(*g);
    if (c.reads) {
      EXPECT_GT(meter, 0.5F);
      // The range is -6 dB, so the cut shown can never exceed 6.
      EXPECT_LE(meter, 6.0F);
    } else {
      EXPECT_EQ(meter, 0.0F);
    }
    // Checked in the cut case as well, where the meter was above zero, so the reset itself has to
    // clear it.
    dynamic_eq_graph_reset(*g);
    EXPECT_EQ(dynamic_eq_graph_meter(*g), 0.0F);
  }
}

// Each meter entry pairs a frequency in Hz with a depth in dB. With the mix at zero the meter must
// read zero although the unit hears the same tone.
TEST(StudioGraphWrappers, ResonanceMeterShowsTheNotchUnlessMixIsZero) {
  for (const float mix : {1.0F, 0.0F}) {
    SCOPED_TRACE(mix);
    auto g = resonance_suppressor_graph_new(48000.0F);
    ASSERT_TRUE(g);
    std::vector<float> values = g->values;
    values[9] = mix;  // "Parallel mix"
    resonance_suppressor_graph_set_parameter(*g, values);
    std::vector<float> left = test_support::sine(24000, 3000.0, 48000.0, 1.0);
    std::vector<float> right = left;
    resonance_suppressor_graph_process(*g, left, right);
    const auto meter = resonance_suppressor_meter(*g);
    if (mix == 0.0F) {
      for (const auto& pair : meter) EXPECT_EQ(pair, std::make_pair(0.0F, 0.0F));
    } else {
      EXPECT_NEAR(meter[0].first, 3000.0F, 12.0F);
      EXPECT_NEAR(meter[0].second, 10.0F, 0.1F);  // the default "Maximum cut"
      // One tone makes one notch, so the other three entries must stay at zero rather than repeat
      // it.
      for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(meter[i], std::make_pair(0.0F, 0.0F));
    }
    resonance_suppressor_graph_reset(*g);
    EXPECT_EQ(resonance_suppressor_meter(*g)[0], std::make_pair(0.0F, 0.0F));
  }
}

// Asking a meter for a unit the graph does not contain gives zeros, not an error. Both graphs
// process a full-scale tone first, so the zeros cannot be put down to graphs that never ran.
TEST(StudioGraphWrappers, MetersOfAnotherUnitReadZero) {
  auto eq = dynamic_eq_graph_new(48000.0F);
  auto resonance = resonance_suppressor_graph_new(48000.0F);
  ASSERT_TRUE(eq && resonance);
  std::vector<float> left = test_support::sine(24000, 3000.0, 48000.0, 1.0);
  std::vector<float> right = left;
  dynamic_eq_graph_process(*eq, left, right);
  // Processing works in place, so the buffers hold the equaliser's output by now and have to be
  // refilled.
  left = test_support::sine(24000, 3000.0, 48000.0, 1.0);
  right = left;
  resonance_suppressor_graph_process(*resonance, left, right);
  EXPECT_EQ(dynamic_eq_graph_meter(*resonance), 0.0F);
  EXPECT_EQ(resonance_suppressor_meter(*eq)[0], std::make_pair(0.0F, 0.0F));
  EXPECT_EQ(expander_graph_meter(eq->runtime), 0.0F);
}

// Builds a chain of Input 0, Level 1 and expander 2, so that the meter has to search past other
// nodes instead of relying on a single-effect graph.
TEST(StudioGraphWrappers, ExpanderMeterFindsTheFirstExpanderOfAnyGraph) {
  GraphDocument d;
  GraphNode input;
  input.kind = NodeKind::of(NodeTag::Input);
  GraphNode level;
  level.identity = 1;
  level.kind = NodeKind::of(NodeTag::Level);
  // The second number of an input is the identity of the node it reads from: 0 is the input node
  // here, and the expander reads 1 below.
  level.inputs = {{1.0, 0}};
  GraphNode expander;
  expander.identity = 2;
  expander.kind = NodeKind::expander(1);
  expander.inputs = {{1.0, 1}};
  d.nodes = {input, level, expander};
  d.output = 2;
  auto runtime = assemble_graph_runtime(*build_graph(d, 48000.0F));
  ASSERT_TRUE(runtime);
  EXPECT_EQ(expander_graph_meter(*runtime), 0.0F);
  // 0.001 is -60 dB, held for 9600 samples or 0.2 s, long enough for the expander to turn the
  // signal down by more than 1 dB.
  std::vector<float> left(9600, 0.001F);  // far below the default threshold
  std::vector<float> right = left;
  graph_process(*runtime, left, right);
  EXPECT_GT(expander_graph_meter(*runtime), 1.0F);
}

// Each case resolves one descriptor against a node: a value set on the node wins, otherwise the
// descriptor's default is used, and the result is then rounded or capped.
TEST(StudioGraphWrappers, NodeParametersResolveFromTheNodeOrTheDefault) {
  // The cases keep pointers into these tables, so the tables are held in locals that outlive the
  // loop.
  const auto echo_table = node_parameter_descriptors(NodeKind::echo(500.0F));
  const auto deq_table = node_parameter_descriptors(NodeKind::of(NodeTag::DynamicEq));
  GraphNode echo;
  echo.kind = NodeKind::echo(500.0F);
  echo.identity = 4;
  echo.parameters = {{6, 0.5}, {10, 0.6}};  // "Feedback", "Ping pong"
  GraphNode eq;
  eq.kind = NodeKind::of(NodeTag::DynamicEq);
  eq.parameters = {{2, 30000.0}};  // "Frequency" above 0.45 x rate
  struct Case {
    const char* name;
    const GraphNode* node;
    const ParameterDescriptor* descriptor;
    double value;
    double smoothing;
  };
  // A smoothing time of 0 marks parameters the echo engine glides itself; the lowpass keeps its 5.
  // At 44100 Hz the frequency cap is 0.45 x 44100 = 19845, so the 30000 set on the node is cut to
  // that.
  for (const Case c : {Case{"feedback set, engine glides", &echo, &echo_table[1], 0.5, 0.0},
                       Case{"dry/wet default, engine glides", &echo, &echo_table[2], 0.25, 0.0},
                       Case{"lowpass keeps its glide", &echo, &echo_table[3], 4500.0, 5.0},
                       Case{"ping pong rounded", &echo, &echo_table[5], 1.0, 0.0},
                       Case{"frequency capped", &eq, &deq_table[0], 19845.0, deq_table[0].smoothing_ms}}) {
    SCOPED_TRACE(c.name);
    const auto r = resolve_node_parameter(*c.descriptor, *c.node, 44100.0F);
    ASSERT_TRUE(r) << display(r.error());
    EXPECT_EQ(r->value, c.value);
    EXPECT_EQ(r->descriptor.smoothing_ms, c.smoothing);
    EXPECT_EQ(r->node, c.node->identity);
  }
  // Infinity is refused with an error, not clamped to the maximum as a finite value that is too
  // large would be.
  echo.parameters[6] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(display(resolve_node_parameter(echo_table[1], echo, 44100.0F).error()),
            "Invalid(non-finite physical effect parameter)");
  // The node's 30000 Hz is finite and was accepted at 44100 Hz, so the error here comes from the
  // sample rate alone.
  EXPECT_EQ(display(resolve_node_parameter(deq_table[0], eq, 7999.0F).error()), "InvalidSampleRate");
}

// Runs the setters, processing, meters and resets inside one guarded section. Graphs, value lists
// and audio buffers are all created before it opens, since creating them allocates.
TEST(StudioGraphWrappers, RackCallsDoNotAllocate) {
  auto eq = dynamic_eq_graph_new(48000.0F);
  auto resonance = resonance_suppressor_graph_new(48000.0F);
  ASSERT_TRUE(eq && resonance);
  std::vector<SingleEffectGraph> others;
  std::vector<std::vector<float>> other_values;
  for (const StudioUnit& unit : kStudioUnits) {
    others.push_back(*unit.build(48000.0F));
    other_values.push_back(others.back().values);
  }
  std::vector<float> left = test_support::sine(1024, 3000.0, 48000.0, 0.7);
  std::vector<float> right = left;
  std::vector<float> eq_values = eq->values;
  std::vector<float> resonance_values = resonance->values;
  float meters = 0.0F;
  // The count is compared with this earlier reading instead of zero, so violations counted before
  // this test do not fail it.
  const std::uint64_t before = alloc_guard::audio_section_violations();
  {
    alloc_guard::AudioSection section;
    for (int block = 0; block < 8; ++block) {
      // The values move with the block number, so the setters have changes to store and do not
      // just take the unchanged path.
      eq_values[2] = static_cast<float>(block);
      resonance_values[2] = 4.0F + static_cast<float>(block);
      dynamic_eq_graph_set_parameter(*eq, eq_values);
      resonance_suppressor_graph_set_parameter(*resonance, resonance_values);
      dynamic_eq_graph_process(*eq, left, right);
      resonance_suppressor_graph_process(*resonance, left, right);
      dynamic_eq_graph_process_mono(*eq, left);
      resonance_suppressor_graph_process_mono(*resonance, right);
      meters += dynamic_eq_graph_meter(*eq) + resonance_suppressor_meter(*resonance)[0].second;
      for (std::size_t u = 0; u < others.size(); ++u) {
        // This keeps counting as a change even once the node's target sits at its maximum, because
        // the comparison uses the raw value.
        other_values[u][0] += 1.0F;  // a change every block
        EXPECT_TRUE(kStudioUnits[u].apply(others[u], other_values[u]));
        meters += expander_graph_meter(others[u].runtime);
      }
    }
    dynamic_eq_graph_reset(*eq);
    resonance_suppressor_graph_reset(*resonance);
  }
  EXPECT_EQ(alloc_guard::audio_section_violations(), before);
  EXPECT_TRUE(std::isfinite(meters));
}

}  // namespace
}  // namespace fx_core::studio_graph_wrappers_test
