/*
 * Builds small graph documents in memory and checks what compiling them gives: either the exact
 * text of the error, or the processing order and the resolved inputs of each node. The helpers
 * assemble a valid document first, and a test then bends one detail, so that the reported message
 * points at that detail. The later tests need no document. They read the parameter descriptor
 * tables straight from a node kind and resolve values against them at a given sample rate. No
 * state is shared between tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fx-core/graph/graph_descriptors.hpp"
#include "fx-core/graph/graph_document.hpp"
#include "fx-core/graph/studio_unit_graph.hpp"

namespace fx_core {
namespace {

GraphNode node(std::uint32_t id, NodeKind kind, std::vector<GraphConnection> inputs = {},
               std::map<ParameterId, double> parameters = {}) {
  GraphNode n;
  n.identity = id;
  n.kind = kind;
  n.inputs = std::move(inputs);
  n.parameters = std::move(parameters);
  return n;
}

GraphNode input(std::uint32_t id) { return node(id, NodeKind::of(NodeTag::Input)); }

// input(1) -> level(2) -> output
GraphDocument chain(GraphNode middle, std::uint32_t version = 18) {
  // Callers describe just the middle node; the input in front of it and the choice of output are
  // filled in here.
  GraphDocument d;
  d.version = version;
  // The identity is forced to 2 whatever the caller passed, because the output below refers to
  // node 2.
  middle.identity = 2;
  // The default unit-gain connection is added only when the caller gave none, so cases with a bad
  // gain or an unknown source keep their own list.
  if (middle.inputs.empty()) middle.inputs = {{1.0, 1}};
  d.nodes = {input(1), std::move(middle)};
  d.output = 2;
  return d;
}

// Folds success and failure into one string, so a test can compare both outcomes with a single
// equality.
std::string error_of(const GraphDocument& d) {
  const auto r = compile_graph(d);
  return r ? std::string("ok") : display(r.error());
}

TEST(GraphCompile, InputOnlyDocumentCompiles) {
  GraphDocument d;
  d.nodes = {input(7)};
  d.output = 7;
  const auto r = compile_graph(d);
  ASSERT_TRUE(r);
  // The order lists positions in the node vector, not identities: the node has identity 7 but
  // appears as 0, and so does the output.
  EXPECT_EQ(r->order, std::vector<std::size_t>{0});
  EXPECT_EQ(r->output, 0U);
}

TEST(GraphCompile, VersionsAcceptedAndRefused) {
  // The range runs past both ends of what is accepted: 0, 4, 19 and 20 must be refused, while 1 to
  // 3 and 5 to 18 must pass.
  for (std::uint32_t v = 0; v <= 20; ++v) {
    GraphDocument d;
    d.version = v;
    d.nodes = {input(1)};
    d.output = 1;
    const bool accepted = v != 0 && v != 4 && v <= 18;
    EXPECT_EQ(error_of(d), accepted ? "ok" : "UnsupportedVersion") << v;
  }
}

TEST(GraphCompile, NodeNeedsItsVersion) {
  // The same node under versions 6 and 7 pins the first version that accepts an expander,
  // independently of whether the version itself is known.
  EXPECT_EQ(error_of(chain(node(2, NodeKind::expander(0)), 6)), "UnsupportedVersion");
  EXPECT_EQ(error_of(chain(node(2, NodeKind::expander(0)), 7)), "ok");
  GraphNode imager = node(2, NodeKind::of(NodeTag::StereoImager), {}, {{14, 1.0}});
  // The parameters that are set count as well as the kind: this imager needs version 2 with
  // parameter 14, and adding 210 raises that to 18. The compressor below likewise moves from 3 to
  // 5 depending on which parameter it carries.
  EXPECT_EQ(required_version(imager), 2U);
  imager.parameters[210] = 100.0;
  EXPECT_EQ(required_version(imager), 18U);
  EXPECT_EQ(required_version(node(2, NodeKind::echo(500), {}, {{61, 0.0}})), 5U);
  EXPECT_EQ(required_version(node(2, NodeKind::of(NodeTag::Compressor), {}, {{16, -10.0}})), 3U);
  EXPECT_EQ(required_version(node(2, NodeKind::of(NodeTag::Compressor), {}, {{47, 0.5}})), 5U);
  EXPECT_EQ(required_version(node(2, NodeKind::of(NodeTag::EnvelopeFilter))), 17U);
}

TEST(GraphCompile, InvalidMessagesAreExact) {
  struct Case {
    const char* what;
    GraphDocument document;
    const char* expected;
  };
  GraphDocument duplicate = chain(node(2, NodeKind::of(NodeTag::Level)));
  // The clash has to be made after chain() has run, since chain() sets the identity to 2. The
  // output moves to 1 as well, because no node called 2 is left and the unknown output message
  // could otherwise come up.
  duplicate.nodes[1].identity = 1;
  duplicate.output = 1;
  GraphDocument two_inputs;
  two_inputs.nodes = {input(1), input(2)};
  two_inputs.output = 1;
  GraphDocument no_input;
  // A level node without any connection stands alone here, so the missing input is what gets
  // reported.
  no_input.nodes = {node(1, NodeKind::of(NodeTag::Level))};
  no_input.output = 1;
  GraphDocument fed_input = chain(node(2, NodeKind::of(NodeTag::Level)));
  // Node 1 now reads node 2 while node 2 reads node 1, which is a cycle too. The expected text
  // shows that the rule about input nodes is reported ahead of the cycle.
  fed_input.nodes[0].inputs = {{1.0, 2}};
  GraphDocument unknown_output = chain(node(2, NodeKind::of(NodeTag::Level)));
  unknown_output.output = 9;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The messages are compared character by character, spacing included, so a change of wording in
  // the compiler must be matched here. Some limits depend on the node itself: a delay of 500 is
  // refused because that echo has a capacity of 400, although 500 would fit a larger echo.
  const Case cases[] = {
      {"duplicate", duplicate, "Invalid(duplicate node identity)"},
      {"echo capacity 0", chain(node(2, NodeKind::echo(0.5F))), "Invalid(echo capacity must be1..=5000ms)"},
      {"echo capacity big", chain(node(2, NodeKind::echo(5001.0F))), "Invalid(echo capacity must be1..=5000ms)"},
      {"echo capacity nan", chain(node(2, NodeKind::echo(std::numeric_limits<float>::quiet_NaN()))),
       "Invalid(echo capacity must be1..=5000ms)"},
      {"phaser 1", chain(node(2, NodeKind::phaser(1))), "Invalid(phaser stages must be 2..=12)"},
      {"phaser 13", chain(node(2, NodeKind::phaser(13))), "Invalid(phaser stages must be 2..=12)"},
      {"foreign id", chain(node(2, NodeKind::of(NodeTag::Level), {}, {{7, 0.5}})),
       "Invalid(parameter does not belong to node)"},
      {"pass filter gain", chain(node(2, NodeKind::filter(BandShape::LowPass), {}, {{3, 1.0}})),
       "Invalid(parameter does not belong to node)"},
      {"above max", chain(node(2, NodeKind::of(NodeTag::Level), {}, {{0, 4.5}})),
       "Invalid(physical parameter outside domain)"},
      {"nan value", chain(node(2, NodeKind::of(NodeTag::Level), {}, {{0, nan}})),
       "Invalid(physical parameter outside domain)"},
      {"fractional switch", chain(node(2, NodeKind::echo(500), {}, {{10, 0.5}})),
       "Invalid(physical parameter outside domain)"},
      {"delay above capacity", chain(node(2, NodeKind::echo(400), {}, {{5, 500.0}})),
       "Invalid(physical parameter outside domain)"},
      {"fed input", fed_input, "Invalid(input node cannot receive connections)"},
      {"two inputs", two_inputs, "Invalid(graph requires exactly one stereo input)"},
      {"no input", no_input, "Invalid(graph requires exactly one stereo input)"},
      {"unknown output", unknown_output, "Invalid(unknown output identity)"},
      {"gain 4.01", chain(node(2, NodeKind::of(NodeTag::Level), {{4.01, 1}})),
       "Invalid(connection gain outside-4..=4)"},
      // The gain is checked before the source is looked up.
      {"nan gain unknown source", chain(node(2, NodeKind::of(NodeTag::Level), {{nan, 99}})),
       "Invalid(connection gain outside-4..=4)"},
      {"unknown source", chain(node(2, NodeKind::of(NodeTag::Level), {{1.0, 99}})),
       "Invalid(unknown connection source)"},
      {"self loop", chain(node(2, NodeKind::of(NodeTag::Level), {{1.0, 2}})),
       "Invalid(graph contains a cycle)"},
  };
  // The label is streamed into the failure text, since many cases share the same expected message
  // and could not be told apart by it.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.document), c.expected) << c.what;
}

TEST(GraphCompile, DomainEdgesAndGainEdgesAccepted) {
  // Both ends of the gain range and the top of the level range are inclusive. The two connections
  // share one source, which is allowed.
  EXPECT_EQ(error_of(chain(node(2, NodeKind::of(NodeTag::Level), {{-4.0, 1}, {4.0, 1}}, {{0, 4.0}}))), "ok");
  EXPECT_EQ(error_of(chain(node(2, NodeKind::of(NodeTag::Level), {}, {{0, 0.0}}))), "ok");
  // A delay equal to the capacity of 400 passes, and 1.0 is a valid setting for the integral
  // parameter that refused 0.5 above.
  EXPECT_EQ(error_of(chain(node(2, NodeKind::echo(400), {}, {{5, 400.0}, {10, 1.0}}))), "ok");
}

TEST(GraphCompile, SizeLimits) {
  GraphDocument big;
  big.nodes.push_back(input(0));
  // The input plus nodes 1 to 64 makes 65 nodes, one too many. Removing the last leaves 64, which
  // passes. The output is node 0, so it survives the removal.
  for (std::uint32_t i = 1; i < 65; ++i) big.nodes.push_back(node(i, NodeKind::of(NodeTag::Level), {{1.0, 0}}));
  big.output = 0;
  EXPECT_EQ(error_of(big), "TooLarge");
  big.nodes.pop_back();
  EXPECT_EQ(error_of(big), "ok");

  // Duplicate sources count: 128 + 129 crosses 256 at the third node.
  GraphDocument many;
  // Two nodes with 128 connections each reach exactly 256, which is still accepted. The limit is
  // on the sum over the document, as one more connection on the last node then shows.
  many.nodes = {input(0), node(1, NodeKind::of(NodeTag::Level), std::vector<GraphConnection>(128, {0.5, 0})),
                node(2, NodeKind::of(NodeTag::Level), std::vector<GraphConnection>(128, {0.5, 1}))};
  many.output = 2;
  EXPECT_EQ(error_of(many), "ok");
  many.nodes[2].inputs.push_back({0.5, 1});
  EXPECT_EQ(error_of(many), "TooLarge");
}

TEST(GraphCompile, OrderTakesSmallestReadyIdentity) {
  // Document order 50, 30, 10(input), 40, 20; 40 reads 30 twice, 20 reads 40.
  GraphDocument d;
  // Node 10 is the only one ready at first (position 2). It frees 30 and 50, and 30 goes first
  // (position 1). That frees 40 (position 3), which beats 50 (position 0). Node 20 has a small
  // identity but waits for both 40 and 50, so it comes last (position 4).
  d.nodes = {node(50, NodeKind::of(NodeTag::Level), {{1.0, 10}}),
             node(30, NodeKind::of(NodeTag::Level), {{1.0, 10}}), input(10),
             node(40, NodeKind::of(NodeTag::Level), {{1.0, 30}, {0.5, 30}}),
             node(20, NodeKind::of(NodeTag::Level), {{1.0, 40}, {1.0, 50}})};
  d.output = 20;
  const auto r = compile_graph(d);
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(r->order, (std::vector<std::size_t>{2, 1, 3, 0, 4}));
  EXPECT_EQ(r->output, 4U);
  // Inputs are indexed by document position, and each entry pairs the position of the source with
  // its gain. Node 40 reads node 30 twice, and the two entries stay separate and in their original
  // order instead of being summed to 1.5.
  const std::vector<std::pair<std::size_t, double>> forty{{1, 1.0}, {1, 0.5}};
  EXPECT_EQ(r->inputs[3], forty);

  // An unconnected node is still ordered.
  d.nodes.push_back(node(5, NodeKind::of(NodeTag::Level)));
  // Node 5 has no inputs, so it is ready at once, and its identity is below 10, which puts it
  // ahead of the input node. The expected 5 is its position in the vector.
  const auto r2 = compile_graph(d);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->order.front(), 5U);
  EXPECT_EQ(r2->order.size(), 6U);
}

TEST(GraphDescriptors, CountsPerKind) {
  // The position in this array is the numeric value of the tag, so inserting or reordering a tag
  // means moving its count here too.
  const std::size_t expected[kNodeTagCount] = {0, 2, 1, 3, 10, 9, 8, 9, 16, 2, 7, 4, 15, 13, 13, 8, 7, 7,
                                               8, 8, 15, 8, 13, 32, 16, 18, 16, 18, 38, 21, 11, 15, 17, 17, 18};
  for (std::size_t t = 0; t < kNodeTagCount; ++t) {
    NodeKind k = NodeKind::of(static_cast<NodeTag>(t));
    // The capacity sets the upper bound of the echo delay, so a plain tag is not enough to
    // describe an echo.
    if (k.tag == NodeTag::Echo) k.capacity_ms = 500.0F;
    EXPECT_EQ(node_parameter_descriptors(k).size(), expected[t]) << t;
  }
  // These two shapes offer no gain, which leaves two descriptors. The name checks also fix their
  // order, on which lookups by position rely.
  for (int shape : {3, 4}) {
    const auto d = node_parameter_descriptors(NodeKind::filter(static_cast<BandShape>(shape)));
    ASSERT_EQ(d.size(), 2U);
    EXPECT_EQ(d[0].name, "Frequency");
    EXPECT_EQ(d[1].name, "Q");
  }
  const auto echo = node_parameter_descriptors(NodeKind::echo(200.0F));
  // The default delay is 350 unless the capacity is smaller: a capacity of 200 pulls it down to
  // 200, while 2000 leaves it at 350.
  EXPECT_EQ(echo[0].maximum, 200.0);
  EXPECT_EQ(echo[0].default_value, 200.0);
  EXPECT_EQ(node_parameter_descriptors(NodeKind::echo(2000.0F))[0].default_value, 350.0);
}

TEST(GraphDescriptors, IdsAreUniqueWithinEachKind) {
  for (std::size_t t = 0; t < kNodeTagCount; ++t) {
    const auto table = node_descriptor_table(static_cast<NodeTag>(t));
    for (std::size_t i = 0; i < table.size(); ++i) {
      EXPECT_LE(table[i].minimum, table[i].default_value) << t << " " << table[i].name;
      // Each pair is compared once within a single table. The same id may appear in the tables of
      // different kinds.
      for (std::size_t j = i + 1; j < table.size(); ++j) EXPECT_NE(table[i].parameter, table[j].parameter) << t;
    }
  }
}

// The studio units' own copies of their tables (used outside the graph) carry no glide
// times; everything else must match.
TEST(GraphDescriptors, StudioUnitTablesAgree) {
  const std::pair<NodeTag, std::span<const PhysicalParameterDescriptor>> tables[] = {
      {NodeTag::DynamicEq, dynamic_eq_descriptors()},
      {NodeTag::Resonance, resonance_descriptors()},
      {NodeTag::StereoDetune, stereo_detune_descriptors()}};
  for (const auto& [tag, studio] : tables) {
    const auto ours = node_descriptor_table(tag);
    // The sizes must match before the loop starts, because it indexes both tables with the length
    // of the first.
    ASSERT_EQ(ours.size(), studio.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(ours[i].name, studio[i].label);
      EXPECT_EQ(ours[i].unit, studio[i].unit);
      EXPECT_EQ(ours[i].minimum, studio[i].minimum);
      EXPECT_EQ(ours[i].maximum, studio[i].maximum);
      EXPECT_EQ(ours[i].default_value, studio[i].default_value);
      EXPECT_EQ(ours[i].parameter, studio[i].id);
      EXPECT_EQ(ours[i].integral, studio[i].integer);
    }
  }
}

TEST(GraphDescriptors, DomainFollowsTheRate) {
  const auto frequency = node_parameter_descriptors(NodeKind::filter(BandShape::Bell))[0];
  // The upper limit is 0.45 of the sample rate here: 48000 gives 21600 and 8000 gives 3600.
  EXPECT_EQ(resolve_parameter_domain(frequency, 48000.0F)->maximum, 21600.0);
  EXPECT_EQ(resolve_parameter_domain(frequency, 8000.0F)->maximum, 3600.0);
  const auto r = resolve_node_parameter(frequency, 3, 2, 30000.0, 48000.0F);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, 21600.0);
  // The value as asked for is kept beside the clamped one, so 30000 is still readable after the
  // limit of 21600 has been applied.
  EXPECT_EQ(r->requested, 30000.0);

  const auto resonance = node_parameter_descriptors(NodeKind::of(NodeTag::Resonance));
  const auto high = std::find_if(resonance.begin(), resonance.end(), [](auto& d) { return d.parameter == 167; });
  ASSERT_NE(high, resonance.end());
  // This parameter stops at 0.42 of the rate instead, and 16000 times 0.42 is 6720. The comparison
  // allows for rounding in that product.
  EXPECT_DOUBLE_EQ(resolve_parameter_domain(*high, 16000.0F)->maximum, 6720.0);

  const auto delay = node_parameter_descriptors(NodeKind::echo(500.0F))[0];
  // A delay of zero is raised to one frame expressed in milliseconds, about 0.0208 at 48 kHz.
  EXPECT_EQ(resolve_node_parameter(delay, 1, 5, 0.0, 48000.0F)->value, 1000.0 / 48000.0);

  // 7999 and 384001 lie one step outside the accepted range. NaN is listed because it compares
  // false with both bounds and needs to be refused as well.
  for (float bad : {0.0F, 7999.0F, 384001.0F, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(display(resolve_parameter_domain(frequency, bad).error()), "InvalidSampleRate");
  }
  // An infinite request is an error, unlike the finite 30000 above, which is merely clamped.
  EXPECT_EQ(display(resolve_node_parameter(frequency, 1, 2, std::numeric_limits<double>::infinity(), 48000.0F)
                        .error()),
            "Invalid(non-finite physical effect parameter)");
}

TEST(GraphDescriptors, IntegralValuesClampThenRound) {
  const ParameterDescriptor mode{"Mode", "", 0.0, 3.0, 0.0, 0.0, 99, true};
  // A half goes up to 3, not to the even neighbour 2. The request of -0.5 lies below the domain
  // and ends at 0, and 1.49 rounds down to 1.
  EXPECT_EQ(resolve_node_parameter(mode, 1, 99, 2.5, 48000.0F)->value, 3.0);
  EXPECT_EQ(resolve_node_parameter(mode, 1, 99, -0.5, 48000.0F)->value, 0.0);
  EXPECT_EQ(resolve_node_parameter(mode, 1, 99, 1.49, 48000.0F)->value, 1.0);
}

}  // namespace
}  // namespace fx_core
