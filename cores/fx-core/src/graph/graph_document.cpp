// Checking and ordering of graph documents.
#include "fx-core/graph/graph_document.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "fx-core/graph/graph_descriptors.hpp"

namespace fx_core {
namespace {

// Indexed by the numeric value of NodeTag, so entries must stay in tag order. Each one is the
// lowest document version that may contain that node at all; parameters can raise it further.
constexpr std::uint32_t kBaseVersion[kNodeTagCount] = {
    1, 1, 1, 1, 1, 1, 2, 2, 3, 2, 2, 2,           // built-in processors
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,              // tags 12..22
    6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};  // tags 23..34

// Entry 0 belongs to tag 12, so a new unit tag needs its entry at the matching place here. Tags 16
// and 17 share StereoMotion, which means a kind can't be mapped back to a single tag.
constexpr UnitKind kUnitKind[] = {
    UnitKind::StereoDelay,     UnitKind::Room,          UnitKind::DeEsser,
    UnitKind::TransientShaper, UnitKind::StereoMotion,  UnitKind::StereoMotion,
    UnitKind::Flanger,         UnitKind::Saturation,    UnitKind::StereoChorus,
    UnitKind::Limiter,         UnitKind::DynamicEq,     UnitKind::Multiband,
    UnitKind::Expander,        UnitKind::RotarySpeaker, UnitKind::StereoPhaser,
    UnitKind::AcousticRoom,    UnitKind::PatternDelay,  UnitKind::HarmonicDrive,
    UnitKind::Resonance,       UnitKind::Octave,        UnitKind::StereoDetune,
    UnitKind::HarmonicTremolo, UnitKind::EnvelopeFilter};

// Gives the lowest document version in which this parameter may appear on this node. It does not
// check that the parameter belongs to the node; compile_graph does that against the descriptors.
std::uint32_t parameter_version(NodeTag tag, ParameterId id) {
  const auto any_of = [id](std::initializer_list<int> ids) {
    return std::find(ids.begin(), ids.end(), static_cast<int>(id)) != ids.end();
  };
  switch (tag) {
    case NodeTag::Echo: return any_of({14, 34, 35, 61}) ? 5 : 1;
    case NodeTag::PlateReverb: return any_of({14, 34, 35, 42, 62}) ? 5 : 1;
    // 18 is above every entry in kBaseVersion, so setting one of these ids decides the version of
    // the whole node.
    case NodeTag::StereoImager: return (id == 3 || (id >= 210 && id <= 215)) ? 18 : 2;
    case NodeTag::StereoBus:
    case NodeTag::Shaper:
    case NodeTag::Chorus:
    case NodeTag::Phaser: return 2;
    case NodeTag::Compressor:
      return (any_of({34, 35, 63, 64, 65}) || (id >= 45 && id <= 48)) ? 5 : 3;
    default: break;
  }
  const auto t = static_cast<std::size_t>(tag);
  if (t >= 12 && t <= 22) return 5;
  return t < kNodeTagCount ? kBaseVersion[t] : 1;
}

}  // namespace

bool is_unit_node(NodeTag tag) {
  const auto t = static_cast<std::size_t>(tag);
  return t >= 12 && t < kNodeTagCount;
}

// Requires is_unit_node(tag) to be true. For a tag below 12 the unsigned subtraction would wrap
// and index far outside the table.
UnitKind unit_kind_of(NodeTag tag) {
  return kUnitKind[static_cast<std::size_t>(tag) - 12];
}

// Compares only the payload that belongs to the kind, so a leftover message or layout in another
// kind of error has no effect. Resource errors count as equal when their debug texts match.
bool operator==(const GraphError& a, const GraphError& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case GraphError::Kind::Invalid: return a.message == b.message;
    case GraphError::Kind::Storage: return a.layout == b.layout;
    case GraphError::Kind::Resource: return debug_text(a.resource) == debug_text(b.resource);
    default: return true;
  }
}

std::string display(const GraphError& error) {
  switch (error.kind) {
    case GraphError::Kind::Storage:
      return "Storage(" + std::string(layout_error_name(error.layout)) + ")";
    case GraphError::Kind::Resource: return "Resource(" + debug_text(error.resource) + ")";
    case GraphError::Kind::Invalid: return "Invalid(" + error.message + ")";
    case GraphError::Kind::TooLarge: return "TooLarge";
    case GraphError::Kind::UnsupportedVersion: return "UnsupportedVersion";
    case GraphError::Kind::InvalidSampleRate: return "InvalidSampleRate";
    case GraphError::Kind::UnequalChannels: return "UnequalChannels";
  }
  return "Invalid";
}

bool graph_version_supported(std::uint32_t version) {
  return version >= 1 && version <= kNewestGraphVersion && version != 4;
}

// Takes the highest of the node's base version and the versions of the parameters it actually
// stores. A StereoImager holding parameter 210 needs 18, while one without id 3 or 210 to 215
// stays at its base version.
std::uint32_t required_version(const GraphNode& node) {
  const auto t = static_cast<std::size_t>(node.kind.tag);
  std::uint32_t version = t < kNodeTagCount ? kBaseVersion[t] : 1;
  for (const auto& [id, value] : node.parameters) {
    version = std::max(version, parameter_version(node.kind.tag, id));
  }
  return version;
}

// Validates the document and turns identities into positions in document.nodes, which is what
// output, inputs and order hold in the result. The first failed check ends the work, so the order
// of checks decides which error a caller sees.
std::expected<CompiledGraph, GraphError> compile_graph(const GraphDocument& document) {
  using ErrorKind = GraphError::Kind;
  const auto fail = [](GraphError e) { return std::unexpected(std::move(e)); };
  if (!graph_version_supported(document.version)) return fail(GraphError::of(ErrorKind::UnsupportedVersion));
  const std::size_t count = document.nodes.size();
  // An empty document is reported as TooLarge too.
  if (count == 0 || count > kMaxGraphNodes) return fail(GraphError::of(ErrorKind::TooLarge));

  std::map<std::uint32_t, std::size_t> index_of;
  std::size_t input_nodes = 0;
  std::size_t connections = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const GraphNode& node = document.nodes[i];
    // A tag this build does not know belongs to a newer format.
    if (static_cast<std::size_t>(node.kind.tag) >= kNodeTagCount) {
      return fail(GraphError::of(ErrorKind::UnsupportedVersion));
    }
    if (required_version(node) > document.version) return fail(GraphError::of(ErrorKind::UnsupportedVersion));
    // emplace leaves the existing entry alone and returns false when the identity is already
    // taken.
    if (!index_of.emplace(node.identity, i).second) {
      return fail(GraphError::invalid("duplicate node identity"));
    }
    if (node.kind.tag == NodeTag::Echo) {
      const float c = node.kind.capacity_ms;
      // The finite test is needed because NaN would pass both range comparisons.
      if (!std::isfinite(c) || c < 1.0F || c > 5000.0F) {
        return fail(GraphError::invalid("echo capacity must be1..=5000ms"));
      }
    }
    if (node.kind.tag == NodeTag::Phaser && (node.kind.stages < 2 || node.kind.stages > 12)) {
      return fail(GraphError::invalid("phaser stages must be 2..=12"));
    }
    const auto descriptors = node_parameter_descriptors(node.kind);
    for (const auto& [id, value] : node.parameters) {
      const auto d = std::find_if(descriptors.begin(), descriptors.end(),
                                  [id](const ParameterDescriptor& p) { return p.parameter == id; });
      if (d == descriptors.end()) return fail(GraphError::invalid("parameter does not belong to node"));
      if (!std::isfinite(value) || value < d->minimum || value > d->maximum ||
          (d->integral && value != std::trunc(value))) {
        return fail(GraphError::invalid("physical parameter outside domain"));
      }
    }
    if (node.kind.tag == NodeTag::Input) {
      if (!node.inputs.empty()) return fail(GraphError::invalid("input node cannot receive connections"));
      ++input_nodes;
    } else {
      connections += node.inputs.size();
      // Tested on the running total, so an oversized graph is refused before any connection is
      // copied.
      if (connections > kMaxGraphConnections) return fail(GraphError::of(ErrorKind::TooLarge));
    }
  }
  if (input_nodes != 1) return fail(GraphError::invalid("graph requires exactly one stereo input"));
  const auto output = index_of.find(document.output);
  if (output == index_of.end()) return fail(GraphError::invalid("unknown output identity"));

  CompiledGraph compiled;
  compiled.output = output->second;
  compiled.inputs.resize(count);
  // This needs a second pass because a connection may name a node that comes later in the
  // document, and index_of is complete only now.
  for (std::size_t i = 0; i < count; ++i) {
    for (const GraphConnection& c : document.nodes[i].inputs) {
      if (!std::isfinite(c.gain) || std::fabs(c.gain) > 4.0) {
        return fail(GraphError::invalid("connection gain outside-4..=4"));
      }
      const auto source = index_of.find(c.source);
      if (source == index_of.end()) return fail(GraphError::invalid("unknown connection source"));
      compiled.inputs[i].emplace_back(source->second, c.gain);
    }
  }

  // Kahn's method; among ready nodes the smallest identity goes first.
  std::vector<std::size_t> in_degree(count);
  std::set<std::pair<std::uint32_t, std::size_t>> ready;
  for (std::size_t i = 0; i < count; ++i) {
    // Parallel connections from one source are counted separately here and also lowered one by one
    // below, so both sides must keep treating them alike.
    in_degree[i] = compiled.inputs[i].size();
    if (in_degree[i] == 0) ready.emplace(document.nodes[i].identity, i);
  }
  compiled.order.reserve(count);
  // With identities 9, 5 and 3 at positions 0, 1 and 2, where 5 and 3 both read from 9, the order
  // becomes 0, 2, 1. Ties depend on identity, so shuffling the node list does not change the
  // processing sequence.
  while (!ready.empty()) {
    const std::size_t taken = ready.begin()->second;
    ready.erase(ready.begin());
    compiled.order.push_back(taken);
    for (std::size_t j = 0; j < count; ++j) {
      for (const auto& [source, gain] : compiled.inputs[j]) {
        if (source == taken && --in_degree[j] == 0) ready.emplace(document.nodes[j].identity, j);
      }
    }
  }
  // Nodes on a cycle, or fed by one, never reach zero and are missing from the order. A node
  // connected to itself is caught the same way.
  if (compiled.order.size() < count) return fail(GraphError::invalid("graph contains a cycle"));
  return compiled;
}

}  // namespace fx_core
