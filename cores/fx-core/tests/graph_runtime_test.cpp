/*
 * Runs graphs from document to audio. A document is built into a layout that holds resolved
 * parameters, total latency and a compensation delay per connection, and the layout is assembled
 * into a runtime that processes frames or blocks. The runtime keeps delay lines, filter state and
 * gliding parameters between calls, so the tests compare whole runs and use resets to get back to
 * a known start. The last group covers ready-made graphs around a single effect, whose parameters
 * are set as one list of values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "fx-core/graph/graph_build.hpp"
#include "fx-core/graph/graph_runtime.hpp"
#include "fx-core/graph/graph_single.hpp"

namespace fx_core::graph_runtime_test {
namespace {

const float kNan = std::numeric_limits<float>::quiet_NaN();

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
NodeKind level() { return NodeKind::of(NodeTag::Level); }

// input 1 -> effect 2 -> mix 3, with a dry connection 1 -> 3.
GraphDocument parallel_with_dry(NodeKind effect, double effect_gain = 1.0) {
  GraphDocument d;
  // The mix reads the effect first and the dry input second. Compensation delays and delay lines
  // are indexed in that same order.
  d.nodes = {input(1), node(2, effect, {{1.0, 1}}), node(3, level(), {{effect_gain, 2}, {1.0, 1}})};
  d.output = 3;
  return d;
}

GraphRuntime assemble(const GraphDocument& d, float rate = 48000.0F) {
  // The checks are non-fatal ones because the fatal gtest macros cannot be used in a function that
  // returns a value. Pass a document and a rate that are expected to build.
  auto layout = build_graph(d, rate);
  EXPECT_TRUE(layout) << display(layout.error());
  auto runtime = assemble_graph_runtime(*layout);
  EXPECT_TRUE(runtime) << display(runtime.error());
  return std::move(*runtime);
}

TEST(GraphLatency, CompensationPerTopology) {
  const auto limiter = NodeKind::of(NodeTag::Limiter);
  struct Case {
    const char* what;
    GraphDocument document;
    std::uint64_t latency;
    std::vector<std::uint64_t> mix_compensation;  // of node index 2
  };
  GraphDocument series;
  // Latency adds up along the path: 384 for the limiter and 42 for the saturation make 426. With
  // one connection per node there is nothing to align.
  series.nodes = {input(1), node(2, limiter, {{1.0, 1}}), node(3, NodeKind::of(NodeTag::Saturation), {{1.0, 2}})};
  series.output = 3;
  const Case cases[] = {
      {"no latency", parallel_with_dry(level()), 0, {}},
      {"limiter beside dry", parallel_with_dry(limiter), 384, {0, 384}},
      {"saturation after limiter", series, 426, {}},
      {"expander without lookahead", parallel_with_dry(NodeKind::expander(0)), 0, {}},
      {"expander lookahead 3", parallel_with_dry(NodeKind::expander(3)), 480, {0, 480}},
  };
  for (const Case& c : cases) {
    const auto layout = build_graph(c.document, 48000.0F);
    ASSERT_TRUE(layout) << c.what << ": " << display(layout.error());
    EXPECT_EQ(layout->latency, c.latency) << c.what;
    // The list is empty when no connection needs a delay. Otherwise it has one entry per
    // connection: 0 for the late effect path, and the full latency for the dry path.
    EXPECT_EQ(layout->nodes[2].compensation, c.mix_compensation) << c.what;
  }
}

TEST(GraphLatency, DryPathIsDelayedByTheLimiterLatency) {
  // The limiter's own output is muted at the mix, so only the compensated dry path remains.
  GraphRuntime rt = assemble(parallel_with_dry(NodeKind::of(NodeTag::Limiter), 0.0));
  EXPECT_EQ(rt.latency, 384U);
  for (int i = 0; i < 400; ++i) {
    // A single impulse with opposite signs in the two channels shows both the exact delay and that
    // the channels are not swapped.
    const float x = i == 0 ? 0.5F : 0.0F;
    const auto [l, r] = graph_process_frame(rt, x, -x);
    if (i == 384) {
      EXPECT_EQ(l, 0.5F);
      EXPECT_EQ(r, -0.5F);
    } else {
      ASSERT_EQ(l, 0.0F) << i;
    }
  }
  // The impulse left the line at frame 384 and 400 frames have run, so the line for the dry
  // connection must count no non-zero content any more.
  EXPECT_EQ(rt.nodes[2].lines[1]->nonzero, 0U);
}

TEST(GraphBuild, HistoryBudget) {
  GraphDocument echo;
  echo.nodes = {input(1), node(2, NodeKind::echo(1.0F), {{1.0, 1}})};
  echo.output = 2;
  EXPECT_EQ(*history_budget(echo, 0, 8000.0F), 8U * 12U + 32U);  // at least 12 frames
  // The second argument is a running total: the 128 bytes from the line above are added to the 100
  // already in use.
  EXPECT_EQ(*history_budget(echo, 100, 8000.0F), 228U);

  // Four pattern delays of 6 s each pass at 48 kHz and exceed 64 MiB at 384 kHz.
  GraphDocument delays;
  delays.nodes.push_back(input(0));
  for (std::uint32_t i = 1; i <= 4; ++i) delays.nodes.push_back(node(i, NodeKind::of(NodeTag::PatternDelay), {{1.0, 0}}));
  delays.output = 4;
  // Counting 8 bytes per frame as for the echo, four delays take about 9.2 million bytes at 48
  // kHz. At 384 kHz it is about 73.7 million, above the limit of 67,108,864.
  EXPECT_TRUE(build_graph(delays, 48000.0F));
  EXPECT_EQ(display(build_graph(delays, 384000.0F).error()), "TooLarge");
  // Starting with the whole budget already used, even a small echo must be refused.
  EXPECT_EQ(display(history_budget(echo, kGraphHistoryBudgetBytes, 48000.0F).error()), "TooLarge");

  for (float rate : {7999.0F, 384001.0F, kNan}) {
    EXPECT_EQ(display(build_graph(echo, rate).error()), "InvalidSampleRate") << rate;
  }
}

TEST(GraphBuild, ParametersResolveAtTheRate) {
  GraphDocument d;
  // 172800 is 0.45 of 384000, so the document may hold it although it is far too high for 48 kHz.
  // Building at that rate lowers it to 21600 without an error.
  d.nodes = {input(1), node(2, NodeKind::filter(BandShape::LowPass), {{1.0, 1}}, {{2, 172800.0}}),
             node(3, NodeKind::echo(500.0F), {{1.0, 2}}, {{5, 0.0}})};
  d.output = 3;
  const auto layout = build_graph(d, 48000.0F);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->nodes[1].parameters[0].value, 21600.0);
  EXPECT_EQ(layout->nodes[2].parameters[0].value, 1000.0 / 48000.0);
  // The echo engine glides feedback and mix itself.
  EXPECT_EQ(layout->nodes[2].smoothing_ms[1], 0.0);
  EXPECT_EQ(layout->nodes[2].smoothing_ms[3], 5.0);

  GraphRuntime rt = assemble(d);
  // 5 ms at 48 kHz is 240 frames, so each frame covers 1 - exp(-1/240), about 0.4 percent, of the
  // remaining distance.
  EXPECT_EQ(rt.nodes[1].parameters[0].coefficient, -std::expm1(-1.0 / 240.0));  // 5 ms
  // A coefficient of 1 reaches the target in a single step, so the graph itself does not glide
  // this parameter.
  EXPECT_EQ(rt.nodes[2].parameters[0].coefficient, 1.0);
}

TEST(GraphRuntime, InputContainment) {
  GraphDocument d;
  d.nodes = {input(1), node(2, level(), {{4.0, 1}, {4.0, 1}})};
  d.output = 2;
  GraphRuntime rt = assemble(d);
  // NaN is replaced by 0 on its own channel alone. The other channel still passes, and its two
  // connections of gain 4 turn 0.25 into 2.
  auto [l, r] = graph_process_frame(rt, kNan, 0.25F);
  EXPECT_EQ(l, 0.0F);
  EXPECT_EQ(r, 2.0F);
  // Infinity is silenced in the same way as NaN, whereas a finite but huge sample goes through the
  // mix and is bounded afterwards.
  std::tie(l, r) = graph_process_frame(rt, std::numeric_limits<float>::infinity(), 1e30F);
  EXPECT_EQ(l, 0.0F);
  EXPECT_EQ(r, 1e6F);  // 8e6 summed, then bounded
}

TEST(GraphRuntime, BalanceSilencesOneSide) {
  for (const double balance : {1.0, -1.0}) {
    GraphDocument d;
    d.nodes = {input(1), node(2, NodeKind::of(NodeTag::LevelBalance), {{1.0, 1}}, {{0, 0.5}, {1, balance}})};
    d.output = 2;
    GraphRuntime rt = assemble(d);
    const auto [l, r] = graph_process_frame(rt, 1.0F, 1.0F);
    // At full balance one side is exactly 0 and the other keeps the plain level of 0.5 without any
    // boost.
    EXPECT_EQ(l, balance > 0 ? 0.0F : 0.5F);
    EXPECT_EQ(r, balance > 0 ? 0.5F : 0.0F);
  }
}

TEST(GraphRuntime, TargetsGlideAndResetLandsThem) {
  GraphDocument d;
  d.nodes = {input(1), node(2, level(), {{1.0, 1}})};
  d.output = 2;
  GraphRuntime rt = assemble(d);
  const double c = -std::expm1(-1.0 / 480.0);  // 10 ms at 48 kHz
  EXPECT_TRUE(graph_set_target(rt, 2, 0, 9.0));  // clamped to 4
  // An unknown parameter, an unknown node and a NaN value are each refused. The frame below still
  // moves towards 4, so these calls leave the earlier target in place.
  EXPECT_FALSE(graph_set_target(rt, 2, 7, 1.0));
  EXPECT_FALSE(graph_set_target(rt, 9, 0, 1.0));
  EXPECT_FALSE(graph_set_target(rt, 2, 0, std::nan("")));
  const auto [l, r] = graph_process_frame(rt, 1.0F, 1.0F);
  // The level starts at 1 and its target is 4, so the first frame has covered the fraction c of a
  // distance of 3.
  EXPECT_FLOAT_EQ(l, static_cast<float>(1.0 + c * 3.0));
  graph_set_target(rt, 2, 0, 2.0);
  // With false, the reset jumps to the latest target of 2 instead of gliding there. With true, it
  // also drops the targets and returns to the level of 1 that the document gave.
  graph_reset(rt, false);
  EXPECT_EQ(graph_process_frame(rt, 1.0F, 1.0F).first, 2.0F);
  graph_reset(rt, true);
  EXPECT_EQ(graph_process_frame(rt, 1.0F, 1.0F).first, 1.0F);
}

TEST(GraphRuntime, BuiltInNodesRunAndReset) {
  GraphDocument d;
  d.nodes = {input(1),
             node(2, NodeKind::filter(BandShape::HighShelf), {{1.0, 1}}, {{3, 6.0}}),
             node(3, NodeKind::echo(400.0F), {{1.0, 2}}, {{5, 10.0}, {7, 0.5}}),
             node(4, NodeKind::of(NodeTag::PlateReverb), {{1.0, 3}}),
             node(5, NodeKind::of(NodeTag::Compressor), {{1.0, 4}}),
             node(6, NodeKind::shaper(0), {{1.0, 5}}),
             node(7, NodeKind::of(NodeTag::StereoImager), {{1.0, 6}}, {{14, 1.4}, {210, 120.0}}),
             node(8, NodeKind::of(NodeTag::Chorus), {{1.0, 7}}),
             node(9, NodeKind::of(NodeTag::StereoBus), {{1.0, 8}}, {{15, 1.0}})};
  d.output = 9;
  GraphRuntime rt = assemble(d);
  std::vector<float> first;
  for (int i = 0; i < 2000; ++i) {
    // A short burst followed by silence leaves delay, reverb and dynamics in mid-decay, which is
    // the state that the reset below has to wipe out.
    const float x = i < 100 ? std::sin(0.05F * static_cast<float>(i)) * 0.5F : 0.0F;
    const auto [l, r] = graph_process_frame(rt, x, x);
    ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
    first.push_back(l);
  }
  EXPECT_NE(first[1500], 0.0F);  // the reverb tail is still ringing
  graph_reset(rt, false);
  for (int i = 0; i < 2000; ++i) {
    const float x = i < 100 ? std::sin(0.05F * static_cast<float>(i)) * 0.5F : 0.0F;
    // The comparison is exact, so leftovers in any node that reach the output would show.
    ASSERT_EQ(graph_process_frame(rt, x, x).first, first[static_cast<std::size_t>(i)]) << i;
  }
}

TEST(GraphRuntime, BlocksEqualSingleFrames) {
  // The chain combines a latent limiter, a dry path that needs compensation, a filter, an echo and
  // an expander, so different kinds of state have to survive the block boundaries.
  GraphDocument d;
  d.nodes = {input(1), node(2, NodeKind::of(NodeTag::Limiter), {{1.0, 1}}),
             node(3, NodeKind::filter(BandShape::Bell), {{0.5, 2}, {0.5, 1}}, {{3, -6.0}}),
             node(4, NodeKind::echo(50.0F), {{1.0, 3}}, {{5, 7.0}}),
             node(5, NodeKind::of(NodeTag::Expander), {{1.0, 4}, {-0.25, 1}})};
  d.output = 5;
  GraphRuntime frames = assemble(d);
  GraphRuntime blocks = assemble(d);
  std::vector<float> left(3000);
  std::vector<float> right(3000);
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = 0.7F * std::sin(0.02F * static_cast<float>(i));
    // The right channel gets sparse spikes, so that the two channels differ and the dynamics have
    // something to react to.
    right[i] = i % 400 == 0 ? 0.9F : 0.1F * left[i];
  }
  std::vector<float> expected_left;
  std::vector<float> expected_right;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (i == 1000) graph_set_target(frames, 3, 2, 4000.0);  // glides from here on
    const auto [l, r] = graph_process_frame(frames, left[i], right[i]);
    expected_left.push_back(l);
    expected_right.push_back(r);
  }
  std::size_t at = 0;
  // The first two blocks end at frame 1000, exactly where the single-frame run changes its target.
  // The sizes add up to 3000 and include a block of one frame.
  for (const std::size_t n : {100U, 900U, 1U, 299U, 1700U}) {
    if (at == 1000) graph_set_target(blocks, 3, 2, 4000.0);
    graph_process(blocks, std::span(left).subspan(at, n), std::span(right).subspan(at, n));
    at += n;
  }
  EXPECT_EQ(left, expected_left);
  EXPECT_EQ(right, expected_right);
}

TEST(GraphRuntime, ShaperCubicKeepsWorkingUpToTheClamp) {
  GraphDocument d;
  d.nodes = {input(1), node(2, NodeKind::shaper(0), {{1.0, 1}})};
  d.output = 2;
  GraphRuntime rt = assemble(d);
  // The curve is x - x^3 / 3, so an input of 2 gives about -0.667. The value folds back below zero
  // and is not held at the peak of the curve.
  EXPECT_FLOAT_EQ(graph_process_frame(rt, 2.0F, 0.0F).first, 2.0F - 8.0F / 3.0F);
}

TEST(GraphRuntime, EveryNodeKindRunsResetsAndRepeats) {
  for (std::size_t t = 1; t < kNodeTagCount; ++t) {
    NodeKind kind = NodeKind::of(static_cast<NodeTag>(t));
    // The capacity and the stage count need values inside their allowed ranges, or the document
    // would not compile.
    if (kind.tag == NodeTag::Echo) kind.capacity_ms = 300.0F;
    if (kind.tag == NodeTag::Phaser) kind.stages = 6;
    // The dry path beside each effect makes the mix align the two whenever the effect has latency.
    GraphDocument d = parallel_with_dry(kind, 0.7);
    GraphRuntime rt = assemble(d, 44100.0F);
    ASSERT_EQ(rt.nodes.size(), 3U) << t;
    std::vector<float> left(2000);
    std::vector<float> right(2000);
    for (std::size_t i = 0; i < left.size(); ++i) {
      left[i] = 0.6F * std::sin(0.03F * static_cast<float>(i));
      // A single NaN early in the run would stay in feedback paths and filter histories for good
      // if it got in, so later frames would reveal it.
      right[i] = i == 7 ? std::numeric_limits<float>::quiet_NaN() : 0.3F * left[i];
    }
    // Processing overwrites its buffers, so the input is kept for the second run.
    const std::vector<float> in_left = left;
    const std::vector<float> in_right = right;
    graph_process(rt, left, right);
    for (std::size_t i = 0; i < left.size(); ++i) {
      ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << t << " frame " << i;
      ASSERT_LE(std::fabs(left[i]), 1e6F);
    }
    // After a reset the same input gives the same output.
    graph_reset(rt, false);
    std::vector<float> again_left = in_left;
    std::vector<float> again_right = in_right;
    graph_process(rt, again_left, again_right);
    EXPECT_EQ(again_left, left) << t;
    EXPECT_EQ(again_right, right) << t;
  }
}

TEST(SingleEffectGraph, RatesAreMapped) {
  using Builder = std::expected<SingleEffectGraph, GraphError> (*)(float);
  for (Builder build : {&dynamic_eq_graph_new, &expander_graph_new, &acoustic_room_graph_new,
                        &resonance_suppressor_graph_new, &stereo_detune_graph_new}) {
    // These builders map an unusable rate to the nearest supported one, and NaN to 48000, whereas
    // build_graph refuses the same rates with an error.
    for (const auto& [asked, built] : {std::pair{0.0F, 8000.0F}, {kNan, 48000.0F}, {1e6F, 384000.0F}}) {
      const auto g = build(asked);
      ASSERT_TRUE(g) << display(g.error());
      EXPECT_EQ(g->runtime.sample_rate, built);
      EXPECT_EQ(g->runtime.latency, 0U);
    }
  }
  EXPECT_EQ(expander_graph_new(48000.0F)->values.size(), 16U);
  EXPECT_EQ(stereo_detune_graph_new(48000.0F)->values.size(), 17U);
}

std::vector<float> voice(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i);
    // The second tone drops to a twentieth for 1000 of every 2000 frames, so that effects which
    // follow the level have to move.
    v[i] = 0.4F * std::sin(0.031F * t) + 0.2F * std::sin(0.173F * t) * (i % 2000 < 1000 ? 1.0F : 0.05F);
  }
  return v;
}

TEST(SingleEffectGraph, MonoEqualsStereoLeft) {
  using Builder = std::expected<SingleEffectGraph, GraphError> (*)(float);
  for (Builder build : {&dynamic_eq_graph_new, &expander_graph_new, &resonance_suppressor_graph_new}) {
    // Processing changes internal state, so the two runs need separate instances to start equal.
    auto stereo = build(48000.0F);
    auto mono = build(48000.0F);
    ASSERT_TRUE(stereo && mono);
    std::vector<float> left = voice(6000);
    std::vector<float> right = left;
    std::vector<float> single = left;
    single_effect_process(*stereo, left, right);
    single_effect_process_mono(*mono, single);
    EXPECT_EQ(single, left);
  }
}

TEST(SingleEffectGraph, ProcessesTheCommonLength) {
  auto g = acoustic_room_graph_new(48000.0F);
  ASSERT_TRUE(g);
  std::vector<float> left(64, 0.5F);
  std::vector<float> right(32, 0.5F);
  single_effect_process(*g, left, right);
  // The shorter buffer decides how much is processed. Samples from 32 on must remain untouched in
  // the longer one.
  for (std::size_t i = 32; i < 64; ++i) EXPECT_EQ(left[i], 0.5F);
}

// In these graphs the effect has identity 1. The position is the index in its parameter list, the
// same one that the value list uses, and not a parameter id.
const NodeParameter& parameter(const SingleEffectGraph& g, std::size_t position) {
  return graph_find_node(g.runtime, 1)->parameters[position];
}

TEST(SingleEffectGraph, SetParameterAppliesChangedFiniteValues) {
  auto g = expander_graph_new(48000.0F);
  ASSERT_TRUE(g);
  std::vector<float> values = g->values;
  // The full list is passed each time, and the result tells whether anything in it changed.
  // Handing back the current values therefore gives false.
  EXPECT_FALSE(single_effect_set_parameter(*g, values));
  values[0] = -120.0F;  // "Threshold" is clamped into its domain
  values[14] = 0.6F;    // "Listen to sidechain" is integral
  EXPECT_TRUE(single_effect_set_parameter(*g, values));
  EXPECT_EQ(parameter(*g, 0).target, -96.0);
  EXPECT_EQ(parameter(*g, 14).target, 1.0);
  // The list still says -120 while the target is -96, yet nothing counts as changed, so the
  // comparison is with the last list given and not with the resolved targets.
  EXPECT_FALSE(single_effect_set_parameter(*g, values));
  values[0] = kNan;
  // NaN is noticed as a change, but it is not applied, and the target keeps its previous -96.
  EXPECT_TRUE(single_effect_set_parameter(*g, values));
  EXPECT_EQ(parameter(*g, 0).target, -96.0);
  values[0] = -30.0F;
  EXPECT_TRUE(single_effect_set_parameter(*g, values));
  EXPECT_EQ(parameter(*g, 0).target, -30.0);
  single_effect_reset(*g);
  // The reset moves the current value straight to the target, without any audio having to run.
  EXPECT_EQ(parameter(*g, 0).current, -30.0);
}

TEST(SingleEffectGraph, MeterFollowsTheExpander) {
  auto g = expander_graph_new(48000.0F);
  ASSERT_TRUE(g);
  // A constant 0.001 is -60 dB, quiet enough for the expander to pull it down. After 100 ms of it
  // the meter must show more than 1.
  std::vector<float> quiet(4800, 0.001F);
  std::vector<float> copy = quiet;
  single_effect_process(*g, quiet, copy);
  EXPECT_GT(single_effect_meter(*g), 1.0F);
}

TEST(SingleEffectGraph, AudioCallsDoNotAllocate) {
  auto eq = dynamic_eq_graph_new(48000.0F);
  auto ex = expander_graph_new(48000.0F);
  auto room = acoustic_room_graph_new(48000.0F);
  ASSERT_TRUE(eq && ex && room);
  // Buffers and value lists are created before the guarded section opens, as copying a vector
  // allocates.
  std::vector<float> left = voice(512);
  std::vector<float> right = left;
  std::vector<float> eq_values = eq->values;
  std::vector<float> ex_values = ex->values;
  const std::uint64_t before = alloc_guard::audio_section_violations();
  {
    alloc_guard::AudioSection section;
    for (int block = 0; block < 8; ++block) {
      // The values differ from block to block, so the setters have changes to apply instead of
      // finding an identical list.
      eq_values[2] = static_cast<float>(block);
      ex_values[0] = -50.0F + static_cast<float>(block);
      single_effect_set_parameter(*eq, eq_values);
      single_effect_set_parameter(*ex, ex_values);
      single_effect_process(*eq, left, right);
      single_effect_process(*ex, left, right);
      single_effect_process(*room, left, right);
      single_effect_process_mono(*ex, left);
      static_cast<void>(single_effect_meter(*ex));
    }
    single_effect_reset(*room);
  }
  // The counter is compared with its earlier reading, so violations from elsewhere in the process
  // do not matter. The reset inside the section is covered too.
  EXPECT_EQ(alloc_guard::audio_section_violations(), before);
}

}  // namespace
}  // namespace fx_core::graph_runtime_test
