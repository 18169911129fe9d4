// The effect graph as a document: nodes of one `NodeKind` each, joined by gain-weighted
// connections, one stereo input node and the identity of the output node.
//
// `compile_graph` checks a document and resolves it into a processing order and per-node
// lists of (source index, gain). It is pure and allocates only its result and scratch;
// it never runs on the audio thread. Every failure of the effect graph is a `GraphError`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fx-core/primitives/unit_storage.hpp"

namespace fx_core {

using ParameterId = std::uint8_t;

enum class NodeTag : std::uint8_t {
  Input = 0,
  LevelBalance,
  Level,
  Filter,
  Echo,
  PlateReverb,
  StereoImager,
  StereoBus,
  Compressor,
  Shaper,
  Chorus,
  Phaser,
  StereoDelay,
  Room,
  DeEsser,
  TransientShaper,
  StereoMotion,
  StereoMotionBalance,
  Flanger,
  Saturation,
  StereoChorus,
  Limiter,
  DynamicEq,
  Multiband,
  Expander,
  RotarySpeaker,
  StereoPhaser,
  AcousticRoom,
  PatternDelay,
  HarmonicDrive,
  Resonance,
  Octave,
  StereoDetune,
  HarmonicTremolo,
  EnvelopeFilter,
};

inline constexpr std::size_t kNodeTagCount = 35;

// Band filter shapes of a `Filter` node.
enum class BandShape : std::uint8_t { Bell = 0, LowShelf, HighShelf, LowPass, HighPass };

// A tag with its payload; only the payload field of the tag is meaningful.
struct NodeKind {
  NodeTag tag = NodeTag::Input;
  std::uint8_t shape = 0;      // Filter: BandShape; Shaper: curve; Expander: lookahead index
  float capacity_ms = 0.0F;    // Echo
  std::uint32_t stages = 0;    // Phaser

  static NodeKind of(NodeTag t) { return NodeKind{t, 0, 0.0F, 0}; }
  static NodeKind filter(BandShape s) {
    return NodeKind{NodeTag::Filter, static_cast<std::uint8_t>(s), 0.0F, 0};
  }
  static NodeKind echo(float capacity) { return NodeKind{NodeTag::Echo, 0, capacity, 0}; }
  static NodeKind shaper(std::uint8_t curve) { return NodeKind{NodeTag::Shaper, curve, 0.0F, 0}; }
  static NodeKind phaser(std::uint32_t n) { return NodeKind{NodeTag::Phaser, 0, 0.0F, n}; }
  static NodeKind expander(std::uint8_t lookahead) {
    return NodeKind{NodeTag::Expander, lookahead, 0.0F, 0};
  }
};

// Whether the kind runs as an effect unit (tags 12 to 34), and which one.
bool is_unit_node(NodeTag tag);
UnitKind unit_kind_of(NodeTag tag);

struct GraphConnection {
  double gain = 1.0;
  std::uint32_t source = 0;
};

struct GraphNode {
  std::vector<GraphConnection> inputs;
  NodeKind kind;
  std::map<ParameterId, double> parameters;  // only the values set explicitly
  std::uint32_t identity = 0;
};

struct GraphDocument {
  std::vector<GraphNode> nodes;  // 1..64; the position is the node index
  std::uint32_t version = 18;
  std::uint32_t output = 0;
};

inline constexpr std::size_t kMaxGraphNodes = 64;
inline constexpr std::size_t kMaxGraphConnections = 256;
inline constexpr std::uint32_t kNewestGraphVersion = 18;

struct CompiledGraph {
  std::vector<std::size_t> order;
  std::vector<std::vector<std::pair<std::size_t, double>>> inputs;
  std::size_t output = 0;
};

struct GraphError {
  enum class Kind : std::uint8_t {
    Storage,
    Resource,
    Invalid,
    TooLarge,
    UnsupportedVersion,
    InvalidSampleRate,
    UnequalChannels,
  };
  Kind kind = Kind::Invalid;
  std::string message;                 // Invalid
  LayoutError layout = LayoutError::InvalidShape;  // Storage
  ResourceError resource{};            // Resource

  static GraphError invalid(std::string text) {
    GraphError e;
    e.kind = Kind::Invalid;
    e.message = std::move(text);
    return e;
  }
  static GraphError of(Kind k) {
    GraphError e;
    e.kind = k;
    return e;
  }
  static GraphError storage(LayoutError l) {
    GraphError e;
    e.kind = Kind::Storage;
    e.layout = l;
    return e;
  }
  static GraphError resource_error(ResourceError r) {
    GraphError e;
    e.kind = Kind::Resource;
    e.resource = std::move(r);
    return e;
  }
};

bool operator==(const GraphError& a, const GraphError& b);

// "TooLarge", "UnsupportedVersion", "Invalid(duplicate node identity)",
// "Storage(CapacityOverflow)", "Resource(LimitExceeded { .. })".
std::string display(const GraphError& error);

// Versions 1, 2, 3 and 5..18.
bool graph_version_supported(std::uint32_t version);

// The lowest document version that can hold the node with its set parameters.
std::uint32_t required_version(const GraphNode& node);

std::expected<CompiledGraph, GraphError> compile_graph(const GraphDocument& document);

}  // namespace fx_core
