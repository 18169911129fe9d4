/*
 * Turns a graph document into a layout with resolved parameters, delay compensation and storage
 * sizes. build_graph compiles the document, derives the latencies from the compiled order, checks
 * the history memory against its budget and then sizes the nodes one by one. The first failure is
 * returned as a GraphError, so a caller gets a complete layout or none. Byte counts that could
 * grow large go through checked addition.
 */
#include "fx-core/graph/graph_build.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fx-core/graph/graph_runtime.hpp"
#include "fx-core/units/expander.hpp"
#include "fx-core/units/plate_reverb.hpp"
#include "fx-core/units/unit_accounting.hpp"
#include "pcm-core/numeric.hpp"

namespace fx_core {
namespace {

using Kind = GraphError::Kind;

std::unexpected<GraphError> overflow() {
  return std::unexpected(GraphError::storage(LayoutError::CapacityOverflow));
}

// Both channels of an echo history: F + 4 samples each, F at least 12 frames.
std::uint64_t echo_frames(float capacity_ms, float rate) {
  const double f = std::ceil(static_cast<double>(std::max(capacity_ms, 1.0F)) *
                             static_cast<double>(std::max(rate, 1000.0F)) / 1000.0);
  // 350 ms at 48000 Hz gives 16800 frames; 1 ms at 8000 Hz gives 8, which is raised to 12. Callers
  // add the 4 extra samples themselves.
  return std::max<std::uint64_t>(pcm_core::saturate_cast<std::uint64_t>(f), 12);
}

std::uint64_t chorus_samples(float rate) {
  // 60 ms plus 8 samples per channel: 2888 at 48000 Hz.
  return pcm_core::saturate_cast<std::uint64_t>(std::ceil(static_cast<double>(rate) * 60.0 / 1000.0)) + 8;
}

bool add(std::uint64_t& total, std::uint64_t more) {
  // Compares against the remaining room, so the test itself cannot wrap, and `total` is left
  // untouched on failure.
  if (total > std::numeric_limits<std::uint64_t>::max() - more) return false;
  total += more;
  return true;
}

}  // namespace

std::uint64_t node_own_latency(const NodeKind& kind) {
  switch (kind.tag) {
    case NodeTag::Saturation:
    case NodeTag::HarmonicDrive: return 42;
    case NodeTag::Limiter: return 384;
    // Shapes above 3 count as no latency instead of being passed on.
    case NodeTag::Expander: return kind.shape <= 3 ? expander_lookahead_frames(kind.shape) : 0;
    default: return 0;
  }
}

// Gives each node the delays that line its inputs up. The order must list sources before their
// consumers, because latency[source] is read as a final value.
LatencyLayout graph_latency_layout(const GraphDocument& document, const CompiledGraph& compiled) {
  LatencyLayout out;
  const std::size_t count = document.nodes.size();
  out.compensation.resize(count);
  const bool any = std::any_of(document.nodes.begin(), document.nodes.end(),
                               [](const GraphNode& n) { return node_own_latency(n.kind) != 0; });
  if (!any) return out;
  std::vector<std::uint64_t> latency(count, 0);
  for (const std::size_t c : compiled.order) {
    const auto& inputs = compiled.inputs[c];
    std::uint64_t e = 0;
    for (const auto& [source, gain] : inputs) e = std::max(e, latency[source]);
    // Inputs arriving at 42 and 0 frames get the delays 0 and 42, in input order. If they already
    // agree the list stays empty and costs no storage.
    const bool uneven = std::any_of(inputs.begin(), inputs.end(),
                                    [&](const auto& in) { return latency[in.first] != e; });
    if (uneven) {
      for (const auto& [source, gain] : inputs) out.compensation[c].push_back(e - latency[source]);
    }
    latency[c] = e + node_own_latency(document.nodes[c].kind);
  }
  out.latency = latency[compiled.output];
  return out;
}

// Adds up the sample history of the nodes on top of the compensation delays. The limit is tested
// after each node, so an oversized graph stops early.
std::expected<std::uint64_t, GraphError> history_budget(const GraphDocument& document,
                                                        std::uint64_t compensation_bytes, float rate) {
  if (!graph_rate_valid(rate)) return std::unexpected(GraphError::of(Kind::InvalidSampleRate));
  std::uint64_t total = compensation_bytes;
  const auto too_large = [&] { return total > kGraphHistoryBudgetBytes; };
  if (too_large()) return std::unexpected(GraphError::of(Kind::TooLarge));
  for (const GraphNode& node : document.nodes) {
    std::uint64_t bytes = 0;
    switch (node.kind.tag) {
      // Two channels of F + 4 four-byte samples: 8F + 32 bytes.
      case NodeTag::Echo: bytes = 8 * echo_frames(node.kind.capacity_ms, rate) + 32; break;
      case NodeTag::PlateReverb: {
        const auto layout = dattorro_storage_layout(rate);
        if (!layout) return std::unexpected(GraphError::storage(layout.error()));
        bytes = layout->storage.bytes;
        break;
      }
      case NodeTag::Chorus: bytes = 2 * 4 * chorus_samples(rate); break;
      case NodeTag::Phaser:
        if (node.kind.stages < 2 || node.kind.stages > 12) {
          return std::unexpected(GraphError::storage(LayoutError::InvalidShape));
        }
        // 32 bytes per stage, the same figure build_graph uses for the phaser's storage.
        bytes = std::uint64_t{node.kind.stages} * 8 * 4;
        break;
      default:
        if (is_unit_node(node.kind.tag)) {
          const auto layout = history_buffer_new(static_cast<std::uint8_t>(node.kind.tag), node.kind.shape, rate);
          if (!layout) return std::unexpected(GraphError::storage(layout.error()));
          const auto size = unit_storage_size(*layout);
          if (!size) return std::unexpected(GraphError::storage(size.error()));
          bytes = size->bytes;
        }
        break;
    }
    if (!add(total, bytes) || too_large()) return std::unexpected(GraphError::of(Kind::TooLarge));
  }
  return total;
}

std::expected<GraphLayout, GraphError> build_graph(const GraphDocument& document, float rate) {
  auto compiled = compile_graph(document);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  LatencyLayout latency = graph_latency_layout(document, *compiled);

  std::uint64_t compensation_frames = 0;
  for (const auto& list : latency.compensation) {
    for (const std::uint64_t d : list) {
      if (!add(compensation_frames, d)) return overflow();
    }
  }
  // Below 2^60 the multiplication by 8 in the next call cannot overflow.
  if (compensation_frames >= (std::uint64_t{1} << 60)) return overflow();
  const auto history = history_budget(document, compensation_frames * 8, rate);
  if (!history) return std::unexpected(history.error());

  const std::size_t count = document.nodes.size();
  std::uint64_t connections = 0;
  std::uint64_t lists = 0;
  for (const auto& in : compiled->inputs) {
    connections += in.size();
    // An empty input list owns no heap block, so it is not counted as an allocation.
    lists += in.empty() ? 0U : 1U;
  }
  const auto part = [](std::uint64_t bytes) { return StorageSize{bytes, bytes == 0 ? 0U : 1U}; };
  const std::uint64_t n = count;
  auto total = storage_layout_add({part(n * sizeof(RuntimeNode)), part(n * 8), part(n * 8),
                                   part(n * sizeof(std::vector<std::pair<std::size_t, double>>)),
                                   StorageSize{connections * 16, lists}});
  if (!total) return overflow();

  GraphLayout layout;
  layout.nodes.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const GraphNode& node = document.nodes[i];
    NodeLayout& out = layout.nodes[i];
    for (const ParameterDescriptor& d : node_parameter_descriptors(node.kind)) {
      auto resolved = resolve_node_parameter(d, node, rate);
      if (!resolved) return std::unexpected(std::move(resolved.error()));
      out.parameters.push_back(*resolved);
      // Taken from the resolved descriptor and not from the table, since resolve_node_parameter
      // may change the smoothing time.
      out.smoothing_ms.push_back(resolved->descriptor.smoothing_ms);
    }
    out.compensation = latency.compensation[i];
    StorageSize size{};
    // A delay of d frames takes 8d bytes, and a zero delay takes no buffer. The list {0, 42} comes
    // to 336 bytes and two allocations, one of them for the list itself.
    for (const std::uint64_t d : out.compensation) {
      size.bytes += d * 8;
      size.allocations += d == 0 ? 0 : 1;
    }
    if (!out.compensation.empty()) size.allocations += 1;
    StorageSize own{};
    switch (node.kind.tag) {
      // These kinds have no storage of their own beyond the shared per-node arrays counted above.
      case NodeTag::Input:
      case NodeTag::LevelBalance:
      case NodeTag::Level: break;
      case NodeTag::Echo:
        own = {sizeof(EchoNode) + 8 * (echo_frames(node.kind.capacity_ms, rate) + 4), 3};
        break;
      case NodeTag::PlateReverb: {
        const auto plate = dattorro_storage_layout(rate);
        if (!plate) return std::unexpected(GraphError::storage(plate.error()));
        // The extra allocation is the node object, on top of those the reverb layout reports.
        own = {sizeof(PlateNode) + plate->storage.bytes, 1 + plate->storage.allocations};
        break;
      }
      case NodeTag::Chorus: own = {sizeof(ChorusNode) + 8 * chorus_samples(rate), 3}; break;
      case NodeTag::Phaser: own = {sizeof(PhaserNode) + 32 * std::uint64_t{node.kind.stages}, 9}; break;
      case NodeTag::Filter: own = {sizeof(BandFilter), 1}; break;
      case NodeTag::StereoImager: own = {sizeof(StereoImager), 1}; break;
      case NodeTag::StereoBus: own = {sizeof(StereoBusNode), 1}; break;
      case NodeTag::Compressor: own = {sizeof(CompressorNode), 1}; break;
      case NodeTag::Shaper: own = {sizeof(ShaperNode), 1}; break;
      default:
        if (is_unit_node(node.kind.tag)) {
          auto unit = history_buffer_new(static_cast<std::uint8_t>(node.kind.tag), node.kind.shape, rate);
          if (!unit) return std::unexpected(GraphError::storage(unit.error()));
          const auto unit_size = node_storage_size(*unit);
          if (!unit_size) return std::unexpected(GraphError::storage(unit_size.error()));
          own = *unit_size;
          // Keeps the computed unit layout with the node, next to the size derived from it.
          out.unit = std::make_shared<UnitStorageLayout>(std::move(*unit));
        }
        break;
    }
    const auto node_size = storage_layout_add({size, own});
    if (!node_size) return overflow();
    out.storage = *node_size;
    const auto sum = storage_layout_add({*total, out.storage});
    if (!sum) return overflow();
    total = sum;
  }
  // Moved out last, because the latency and connection counts above still read the compiled graph.
  layout.compiled = std::move(*compiled);
  layout.document = document;
  layout.history_bytes = *history;
  layout.latency = latency.latency;
  layout.storage = *total;
  layout.sample_rate = rate;
  return layout;
}

}  // namespace fx_core
