// Building a graph document for one sample rate: compilation, latency compensation, the
// history budget, resolved parameters and the storage every node will need. Nothing here
// runs on the audio thread; the runtime (graph_runtime.hpp) allocates from the result.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "fx-core/graph/graph_descriptors.hpp"
#include "fx-core/graph/graph_document.hpp"
#include "fx-core/primitives/unit_storage.hpp"

namespace fx_core {

inline constexpr std::uint64_t kGraphHistoryBudgetBytes = std::uint64_t{64} << 20;

// Frames a node of this kind delays its output by (Limiter 384, Saturation and
// HarmonicDrive 42, Expander by lookahead 0/96/240/480).
std::uint64_t node_own_latency(const NodeKind& kind);

struct LatencyLayout {
  std::vector<std::vector<std::uint64_t>> compensation;  // per node, per input; empty: none
  std::uint64_t latency = 0;
};

LatencyLayout graph_latency_layout(const GraphDocument& document, const CompiledGraph& compiled);

// The document's history bytes on top of `compensation_bytes`; InvalidSampleRate outside
// 8000..384000 Hz, TooLarge above 64 MiB.
std::expected<std::uint64_t, GraphError> history_budget(const GraphDocument& document,
                                                        std::uint64_t compensation_bytes,
                                                        float rate);

struct NodeLayout {
  std::vector<ResolvedParameter> parameters;  // descriptor order
  std::vector<double> smoothing_ms;           // per parameter, as the build resolved it
  std::vector<std::uint64_t> compensation;    // per input; empty: none
  std::shared_ptr<UnitStorageLayout> unit;    // unit kinds only
  StorageSize storage;
};

struct GraphLayout {
  CompiledGraph compiled;
  std::vector<NodeLayout> nodes;  // document order
  GraphDocument document;  // a copy, so a layout never outlives what it was built from
  std::uint64_t history_bytes = 0;
  std::uint64_t latency = 0;
  StorageSize storage;
  float sample_rate = 48000.0F;
};

std::expected<GraphLayout, GraphError> build_graph(const GraphDocument& document, float rate);

}  // namespace fx_core
