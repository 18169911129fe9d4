/*
 * Rewrites a serialized ONNX model into an equivalent graph that does less work, without a
 * protobuf library. The bytes are split into fields, nodes and initializers are read as views into
 * them, and a rewriter matches two patterns: single-output convolutions, and a transpose of STFT
 * output whose bins are sliced only later. Matches are recorded as replacement nodes and new
 * initializers, leaving the parsed graph untouched until the model is written out again. Fields
 * that are not replaced are copied byte for byte. The input bytes must stay alive throughout,
 * since names and payloads point into them.
 */
#include "pitch-core/contour/swift_f0_graph.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace pitch_core {

namespace {

// The protobuf wire format, as far as an ONNX model needs it.
enum Wire : std::uint8_t { kVarint = 0, kFixed64 = 1, kLen = 2, kFixed32 = 5 };

// The spans view the parsed buffer and own nothing. Fixed-width fields leave value and payload
// unset, but encoded still covers them, so they can be copied unchanged.
struct Field {
  std::uint32_t number = 0;
  std::uint8_t wire = kVarint;
  std::uint64_t value = 0;              // kVarint
  std::span<const std::byte> payload;   // kLen
  std::span<const std::byte> encoded;   // the whole field, tag included
};

// Seven bits per byte, lowest group first, with the high bit meaning that more follow. Bytes C8 01
// give 0x48 + (1 << 7) = 200. Fails when the input ends early or a tenth byte still asks for more;
// at moves on even then.
bool read_varint(std::span<const std::byte> b, std::size_t& at, std::uint64_t& out) {
  out = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    if (at >= b.size()) return false;
    const auto c = std::to_integer<std::uint64_t>(b[at++]);
    out |= (c & 0x7f) << shift;
    if ((c & 0x80) == 0) return true;
  }
  return false;
}

// Splits one message level only; nested messages stay as payloads for the caller to parse in turn.
// Any malformed field rejects the whole message, and an empty input gives an empty list.
std::optional<std::vector<Field>> parse(std::span<const std::byte> b) {
  std::vector<Field> fields;
  std::size_t at = 0;
  while (at < b.size()) {
    const std::size_t start = at;
    std::uint64_t tag = 0;
    // The low three bits are the wire type and the rest is the field number, which protobuf limits
    // to 1 through 2^29 - 1.
    if (!read_varint(b, at, tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1fffffff) return std::nullopt;
    Field f;
    f.number = static_cast<std::uint32_t>(tag >> 3);
    f.wire = static_cast<std::uint8_t>(tag & 7);
    switch (f.wire) {
      case kVarint:
        if (!read_varint(b, at, f.value)) return std::nullopt;
        break;
      case kFixed64:
      case kFixed32: {
        const std::size_t n = f.wire == kFixed64 ? 8 : 4;
        if (b.size() - at < n) return std::nullopt;
        at += n;
        break;
      }
      case kLen: {
        std::uint64_t n = 0;
        // Comparing with the bytes left, instead of computing at + n, keeps a huge length from
        // wrapping around.
        if (!read_varint(b, at, n) || n > b.size() - at) return std::nullopt;
        f.payload = b.subspan(at, static_cast<std::size_t>(n));
        at += static_cast<std::size_t>(n);
        break;
      }
      default:
        return std::nullopt;  // groups: not in an ONNX model
    }
    // Measured from before the tag, so copying this span reproduces the field exactly.
    f.encoded = b.subspan(start, at - start);
    fields.push_back(f);
  }
  return fields;
}

std::string_view text(std::span<const std::byte> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Repeated int64 values of field `number`, packed or not.
std::optional<std::vector<std::int64_t>> int64s(const std::vector<Field>& fields,
                                                std::uint32_t number) {
  // An absent field gives an empty vector, which is how a scalar tensor's dims arrive. No value at
  // all means a malformed run or an unexpected wire type.
  std::vector<std::int64_t> out;
  for (const Field& f : fields) {
    if (f.number != number) continue;
    if (f.wire == kVarint) {
      out.push_back(static_cast<std::int64_t>(f.value));
    } else if (f.wire == kLen) {
      std::size_t at = 0;
      while (at < f.payload.size()) {
        std::uint64_t v = 0;
        if (!read_varint(f.payload, at, v)) return std::nullopt;
        out.push_back(static_cast<std::int64_t>(v));
      }
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Appends fields to one growing buffer. A length-delimited field needs its size first, so nested
// messages are finished in a Writer of their own and then passed to len_field().
class Writer {
 public:
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      bytes_.push_back(static_cast<std::byte>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    bytes_.push_back(static_cast<std::byte>(v));
  }
  void tag(std::uint32_t number, Wire wire) { varint((std::uint64_t{number} << 3) | wire); }
  // A negative value is written as its 64-bit two's complement and takes ten bytes, the form
  // int64s() casts back.
  void int_field(std::uint32_t number, std::int64_t v) {
    tag(number, kVarint);
    varint(static_cast<std::uint64_t>(v));
  }
  void len_field(std::uint32_t number, std::span<const std::byte> payload) {
    tag(number, kLen);
    varint(payload.size());
    raw(payload);
  }
  void text_field(std::uint32_t number, std::string_view s) {
    len_field(number, std::as_bytes(std::span<const char>(s.data(), s.size())));
  }
  void raw(std::span<const std::byte> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  std::vector<std::byte>& bytes() { return bytes_; }

 private:
  std::vector<std::byte> bytes_;
};

// ModelProto.graph; GraphProto.node, .initializer, .output; NodeProto.input, .output, .name,
// .op_type, .attribute, .domain; AttributeProto.name, .i, .g, .ints, .graphs, .type; TensorProto
// .dims, .data_type, .name, .raw_data; ValueInfoProto.name.
constexpr std::uint32_t kModelGraph = 7;
constexpr std::uint32_t kGraphNode = 1, kGraphInitializer = 5, kGraphOutput = 12;
constexpr std::uint32_t kNodeInput = 1, kNodeOutput = 2, kNodeName = 3, kNodeOp = 4,
                        kNodeAttribute = 5, kNodeDomain = 7;
constexpr std::uint32_t kAttrName = 1, kAttrInt = 3, kAttrGraph = 6, kAttrGraphs = 11,
                        kAttrType = 20;
constexpr std::int64_t kAttrTypeInt = 2;
constexpr std::uint32_t kAttrInts = 8;
constexpr std::uint32_t kTensorDims = 1, kTensorType = 2, kTensorName = 8, kTensorRaw = 9;
constexpr std::int64_t kFloat = 1, kInt64 = 7;

struct Attribute {
  std::string_view name;
  std::vector<Field> fields;
  std::span<const std::byte> encoded;
};

// The names view the model bytes. Inputs and outputs are positional, and an empty input name
// stands for an omitted optional input, so empty names are kept in the list.
struct Node {
  std::vector<std::string_view> inputs;
  std::vector<std::string_view> outputs;
  std::string_view name;
  std::string_view op;
  std::string_view domain;
  std::vector<Attribute> attributes;
  bool has_subgraph = false;
  std::span<const std::byte> payload;  // the NodeProto as it was

  const Attribute* attribute(std::string_view n) const {
    for (const Attribute& a : attributes) {
      if (a.name == n) return &a;
    }
    return nullptr;
  }
  // Gives nothing both for a missing attribute and for one without an integer value; callers
  // decide whether a missing one means the ONNX default.
  std::optional<std::int64_t> int_attribute(std::string_view n) const {
    const Attribute* a = attribute(n);
    if (a == nullptr) return std::nullopt;
    for (const Field& f : a->fields) {
      if (f.number == kAttrInt && f.wire == kVarint) return static_cast<std::int64_t>(f.value);
    }
    return std::nullopt;
  }
};

struct Tensor {
  std::string_view name;
  std::vector<std::int64_t> dims;
  std::int64_t type = 0;
  // Unset when the tensor keeps its values in another field; the rewrites that need the values
  // then leave the node alone.
  std::optional<std::span<const std::byte>> data;  // raw_data only
  // The number of elements; 0 for a negative or absurd shape (no data then matches it).
  std::size_t count() const {
    constexpr std::size_t kMost = std::size_t{1} << 40;
    // A scalar has no dims and so counts as one element.
    std::size_t n = 1;
    for (const std::int64_t d : dims) {
      if (d < 0 || static_cast<std::uint64_t>(d) > kMost) return 0;
      // Dividing before multiplying keeps the product from overflowing: with n = 2^30 and d = 2^11
      // the limit is 2^40 / 2^11 = 2^29, so the result is 0. A zero dimension skips the division
      // and makes the count 0.
      if (d != 0 && n > kMost / static_cast<std::size_t>(d)) return 0;
      n *= static_cast<std::size_t>(d);
    }
    return n;
  }
};

std::optional<Node> read_node(std::span<const std::byte> payload) {
  auto fields = parse(payload);
  if (!fields) return std::nullopt;
  Node node;
  node.payload = payload;
  for (const Field& f : *fields) {
    // All the node fields read here are strings or messages, which are length-delimited.
    if (f.wire != kLen) continue;
    switch (f.number) {
      case kNodeInput:
        node.inputs.push_back(text(f.payload));
        break;
      case kNodeOutput:
        node.outputs.push_back(text(f.payload));
        break;
      case kNodeName:
        node.name = text(f.payload);
        break;
      case kNodeOp:
        node.op = text(f.payload);
        break;
      case kNodeDomain:
        node.domain = text(f.payload);
        break;
      case kNodeAttribute: {
        auto a = parse(f.payload);
        if (!a) return std::nullopt;
        // Moving the field list is fine for its spans, as they point into the model and not into
        // the vector.
        Attribute attribute{{}, std::move(*a), f.encoded};
        for (const Field& af : attribute.fields) {
          if (af.number == kAttrName && af.wire == kLen) attribute.name = text(af.payload);
          // One node with a subgraph makes swift_f0_runtime_graph() give up on the whole model.
          if (af.number == kAttrGraph || af.number == kAttrGraphs) node.has_subgraph = true;
        }
        node.attributes.push_back(std::move(attribute));
        break;
      }
      default:
        break;
    }
  }
  return node;
}

std::optional<Tensor> read_tensor(std::span<const std::byte> payload) {
  auto fields = parse(payload);
  if (!fields) return std::nullopt;
  Tensor t;
  auto dims = int64s(*fields, kTensorDims);
  if (!dims) return std::nullopt;
  t.dims = std::move(*dims);
  for (const Field& f : *fields) {
    if (f.number == kTensorType && f.wire == kVarint) t.type = static_cast<std::int64_t>(f.value);
    if (f.number == kTensorName && f.wire == kLen) t.name = text(f.payload);
    if (f.number == kTensorRaw && f.wire == kLen) t.data = f.payload;
  }
  return t;
}

std::vector<std::byte> float_bytes(const std::vector<float>& v) {
  const auto b = std::as_bytes(std::span<const float>(v));
  return {b.begin(), b.end()};
}

// A node or an initializer of the rewritten graph.
std::vector<std::byte> tensor_proto(std::string_view name, const std::vector<std::int64_t>& dims,
                                    std::int64_t type, std::span<const std::byte> data) {
  Writer w;
  for (const std::int64_t d : dims) w.int_field(kTensorDims, d);
  w.int_field(kTensorType, type);
  w.text_field(kTensorName, name);
  w.len_field(kTensorRaw, data);
  return std::move(w.bytes());
}

std::vector<std::byte> int_attribute(std::string_view name, std::int64_t v) {
  Writer w;
  w.text_field(kAttrName, name);
  w.int_field(kAttrInt, v);
  w.int_field(kAttrType, kAttrTypeInt);
  return std::move(w.bytes());
}

// A node still to be written. New names are owned strings, while kept points into the original
// model, which must outlive the call to node_proto().
struct NewNode {
  std::string op;
  std::vector<std::string> inputs;
  std::string output;
  std::string name;
  std::vector<std::vector<std::byte>> attributes;  // AttributeProto payloads
  std::vector<std::span<const std::byte>> kept;    // encoded attribute fields taken over
};

std::vector<std::byte> node_proto(const NewNode& n) {
  Writer w;
  for (const std::string& in : n.inputs) w.text_field(kNodeInput, in);
  w.text_field(kNodeOutput, n.output);
  w.text_field(kNodeName, n.name);
  w.text_field(kNodeOp, n.op);
  // Kept attributes already carry their tag and length, so they go in raw; the new ones are bare
  // payloads and need framing. No domain is written, which puts the node in the default ONNX
  // domain, the one plain() requires of the nodes being replaced.
  for (const auto& encoded : n.kept) w.raw(encoded);
  for (const auto& a : n.attributes) w.len_field(kNodeAttribute, a);
  return std::move(w.bytes());
}

// Finds the patterns and records what should stand in place of each node. rewrite() has to run
// before the three accessors mean anything. The nodes and initializers given at construction are
// never changed, so references and pointers to them hold while replacements are added.
class Rewriter {
 public:
  Rewriter(std::vector<Node> nodes, std::vector<Tensor> initializers)
      : nodes_(std::move(nodes)), initializers_(std::move(initializers)) {
    replacement_.resize(nodes_.size());
  }

  bool rewrite() {
    bool any = false;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      // The call stands left of the || so that it still runs after an earlier match; swapped, the
      // first success would stop all later rewrites.
      any = single_output_convolution(i) || any;
      any = bins_before_transpose(i) || any;
    }
    return any;
  }

  const std::vector<std::vector<std::byte>>& replacement(std::size_t i) const {
    return replacement_[i];
  }
  const std::vector<std::vector<std::byte>>& new_initializers() const { return added_; }
  // Initializers that only the replaced nodes read (the weights now given in a new shape).
  std::set<std::string> unused_initializers(const std::vector<std::string_view>& graph_outputs) const {
    // A name is still read if an untouched node, a replacement node or a graph output uses it. A
    // weight shared by two convolutions thus stays while one of them is left as it was.
    std::set<std::string, std::less<>> read;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (replacement_[i].empty()) {
        for (const std::string_view in : nodes_[i].inputs) read.emplace(in);
      }
    }
    for (const auto& names : new_inputs_) read.insert(names.begin(), names.end());
    for (const std::string_view out : graph_outputs) read.emplace(out);
    std::set<std::string> unused;
    // The candidates are all inputs of replaced nodes, so computed tensors can be among them; the
    // caller looks up initializer names only, and those entries have no effect.
    for (const std::string& name : candidates_) {
      if (!read.contains(name)) unused.insert(name);
    }
    return unused;
  }

 private:
  const Tensor* initializer(std::string_view name) const {
    for (const Tensor& t : initializers_) {
      if (t.name == name) return &t;
    }
    return nullptr;
  }
  // The int64 values of initializer `name`, or nothing.
  std::optional<std::vector<std::int64_t>> int64_constant(std::string_view name) const {
    const Tensor* t = initializer(name);
    // The raw bytes are little-endian by the ONNX format and are copied without swapping, hence
    // the check of the host's byte order. The size must match the shape exactly, or the copy would
    // read too little or too much.
    if (t == nullptr || t->type != kInt64 || !t->data ||
        t->count() == 0 || t->data->size() != t->count() * sizeof(std::int64_t) ||
        std::endian::native != std::endian::little) {
      return std::nullopt;
    }
    std::vector<std::int64_t> v(t->count());
    std::memcpy(v.data(), t->data->data(), t->data->size());
    return v;
  }
  // The one node reading `name`, if it is a plain `op` and nothing else reads it.
  std::optional<std::size_t> only_reader(std::string_view name, std::string_view op) const {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (std::find(nodes_[i].inputs.begin(), nodes_[i].inputs.end(), name) == nodes_[i].inputs.end()) {
        continue;
      }
      // A second reader, or a single one of the wrong kind, ends the search with nothing. A node
      // that reads the name in two inputs counts as one reader.
      if (found || !plain(i, op)) return std::nullopt;
      found = i;
    }
    return found;
  }
  // Guarantees that outputs[0] exists and that the node has no replacement yet, so no node is
  // rewritten twice.
  bool plain(std::size_t i, std::string_view op) const {
    const Node& n = nodes_[i];
    return n.op == op && (n.domain.empty() || n.domain == "ai.onnx") && !n.has_subgraph &&
           replacement_[i].empty() && n.outputs.size() == 1;
  }
  void replace(std::size_t i, const std::vector<NewNode>& with, bool keep_node = false) {
    for (const std::string_view in : nodes_[i].inputs) candidates_.emplace(in);
    // The original goes first because the new nodes may read its output, and ONNX wants producers
    // before their readers. Its inputs must be recorded too: unused_initializers() skips nodes
    // with a replacement, and would otherwise drop initializers the kept node still needs.
    if (keep_node) {
      replacement_[i].emplace_back(nodes_[i].payload.begin(), nodes_[i].payload.end());
      new_inputs_.emplace_back(nodes_[i].inputs.begin(), nodes_[i].inputs.end());
    }
    for (const NewNode& n : with) {
      replacement_[i].push_back(node_proto(n));
      new_inputs_.push_back(n.inputs);
    }
  }
  // Appends underscores until the name is free, for example w/per_channel and then w/per_channel_.
  // The result is remembered at once, so two calls before the graph is written cannot return the
  // same name.
  std::string fresh(std::string_view base, std::string_view suffix) {
    std::string name(base);
    name += suffix;
    while (taken(name)) name += "_";
    names_.insert(name);
    return name;
  }
  bool taken(const std::string& name) const {
    if (names_.contains(name) || initializer(name) != nullptr) return true;
    for (const Node& n : nodes_) {
      if (n.name == name || std::find(n.outputs.begin(), n.outputs.end(), name) != n.outputs.end() ||
          std::find(n.inputs.begin(), n.inputs.end(), name) != n.inputs.end()) {
        return true;
      }
    }
    return false;
  }
  void add_initializer(std::string_view name, const std::vector<std::int64_t>& dims,
                       std::int64_t type, std::span<const std::byte> data) {
    added_.push_back(tensor_proto(name, dims, type, data));
  }

  // Conv(X, W [1, C, kh, kw], B?), C > 1 and a kernel wider than 1x1 -> Conv(X, W as
  // [C, 1, kh, kw], group C), then Conv(., ones [1, C, 1, 1], B?).
  bool single_output_convolution(std::size_t i) {
    // Convolving each channel alone and adding the results with a 1x1 kernel of ones is the same
    // sum as the original convolution, grouped by channel. All tests come before the first call to
    // fresh(), so a refusal leaves no trace.
    if (!plain(i, "Conv")) return false;
    const Node& n = nodes_[i];
    if (n.inputs.size() < 2 || n.inputs.size() > 3) return false;
    const Tensor* w = initializer(n.inputs[1]);
    if (w == nullptr || w->type != kFloat || !w->data || w->dims.size() != 4 || w->dims[0] != 1 ||
        w->dims[1] < 2 || (w->dims[2] == 1 && w->dims[3] == 1)) {
      return false;
    }
    // Shuts out zero and negative sizes before they are used in the new shapes, and limits the
    // vector of ones to 65536 entries.
    for (const std::int64_t d : w->dims) {
      if (d < 1 || d > 65536) return false;
    }
    if (w->count() == 0 || w->data->size() != w->count() * sizeof(float)) return false;
    // A missing group means 1 in ONNX, so only an explicit other value refuses the rewrite.
    if (auto group = n.int_attribute("group"); group && *group != 1) return false;
    const std::int64_t channels = w->dims[1];
    const std::string per_channel_w = fresh(w->name, "/per_channel");
    const std::string ones_w = fresh(w->name, "/channel_sum");
    // The weight bytes are reused as they are, because only the shape changes: [1, 8, 5, 5] and
    // [8, 1, 5, 5] both hold 200 floats in the same order.
    add_initializer(per_channel_w, {channels, 1, w->dims[2], w->dims[3]}, kFloat, *w->data);
    add_initializer(ones_w, {1, channels, 1, 1}, kFloat,
                    float_bytes(std::vector<float>(static_cast<std::size_t>(channels), 1.0f)));

    NewNode per_channel{"Conv",
                        {std::string(n.inputs[0]), per_channel_w},
                        fresh(n.outputs[0], "/per_channel"),
                        fresh(n.name, "/per_channel"),
                        {int_attribute("group", channels)},
                        {}};
    // Strides, pads and dilations belong to the step that moves over the input, so they stay with
    // the per-channel convolution. The old group is left out, since the new one replaces it.
    for (const Attribute& a : n.attributes) {
      if (a.name != "group") per_channel.kept.push_back(a.encoded);
    }
    // Takes over the original output name, so later nodes need no change. Its 1x1 kernel runs with
    // the default stride and no padding.
    NewNode sum{"Conv", {per_channel.output, ones_w}, std::string(n.outputs[0]),
                fresh(n.name, "/channel_sum"), {}, {}};
    // The bias is added once, after the channels are summed; its single value would not fit the
    // per-channel step, which has one output per channel.
    if (n.inputs.size() == 3 && !n.inputs[2].empty()) sum.inputs.emplace_back(n.inputs[2]);
    replace(i, {per_channel, sum});
    return true;
  }

  // STFT -> Transpose [0, 2, 1, 3] -> Gather(., 0) and Gather(., 1) on axis 3 -> Pow each
  // -> Add -> Sqrt -> Slice of axis 1 (the bins): the same Slice moves to the STFT's bins
  // (axis 2) and an Identity takes its place, so the transpose and everything after it
  // move only the kept bins. Every value is computed as before.
  bool bins_before_transpose(std::size_t i) {
    // Walks from the STFT down to the Slice and changes nothing until the whole chain has matched.
    if (!plain(i, "STFT")) return false;
    const Node& stft = nodes_[i];
    const auto transpose = only_reader(stft.outputs[0], "Transpose");
    if (!transpose) return false;
    const Node& t = nodes_[*transpose];
    const Attribute* perm = t.attribute("perm");
    // STFT output is [batch, frames, bins, 2] and this permutation makes it [batch, bins, frames,
    // 2], which is why the later slice of axis 1 equals a slice of axis 2 before the transpose.
    if (t.inputs.size() != 1 || perm == nullptr ||
        int64s(perm->fields, kAttrInts) != std::vector<std::int64_t>{0, 2, 1, 3}) {
      return false;
    }
    std::vector<std::size_t> gathers;
    // Searched by hand, because only_reader() accepts one reader and the transpose must have
    // exactly two here.
    for (std::size_t g = 0; g < nodes_.size(); ++g) {
      if (std::find(nodes_[g].inputs.begin(), nodes_[g].inputs.end(), t.outputs[0]) !=
          nodes_[g].inputs.end()) {
        gathers.push_back(g);
      }
    }
    if (gathers.size() != 2) return false;
    std::optional<std::size_t> add;
    bool parts[2] = {false, false};
    for (const std::size_t g : gathers) {
      const Node& gather = nodes_[g];
      // A missing axis compares unequal to 3 and is refused, as it should be: the Gather default
      // is axis 0.
      if (!plain(g, "Gather") || gather.inputs.size() != 2 || gather.inputs[0] != t.outputs[0] ||
          gather.int_attribute("axis") != 3) {
        return false;
      }
      const auto part = int64_constant(gather.inputs[1]);
      if (!part || part->size() != 1 || (*part)[0] < 0 || (*part)[0] > 1) return false;
      const auto k = static_cast<std::size_t>((*part)[0]);
      // Index 0 is the real part and 1 the imaginary part; two Gathers of the same part are not
      // this pattern.
      if (parts[k]) return false;
      parts[k] = true;
      // The power must be one number, or it could not stand the bins cut first.
      const auto pow = only_reader(gather.outputs[0], "Pow");
      if (!pow || nodes_[*pow].inputs.size() != 2 || nodes_[*pow].inputs[0] != gather.outputs[0]) {
        return false;
      }
      const Tensor* exponent = initializer(nodes_[*pow].inputs[1]);
      if (exponent == nullptr || exponent->count() != 1) return false;
      const auto sum = only_reader(nodes_[*pow].outputs[0], "Add");
      // The first part sets the Add and the second must arrive at the same one. With exactly two
      // gathers, add is set once the loop ends.
      if (!sum || (add && *add != *sum)) return false;
      add = sum;
    }
    const auto sqrt = only_reader(nodes_[*add].outputs[0], "Sqrt");
    if (!sqrt) return false;
    const auto slice = only_reader(nodes_[*sqrt].outputs[0], "Slice");
    if (!slice) return false;
    const Node& s = nodes_[*slice];
    // The inputs are data, starts, ends, axes and optional steps. Axes may be left out in ONNX,
    // but here it must be given and be exactly 1.
    if (s.inputs.size() < 4 || s.inputs.size() > 5 || s.inputs[0] != nodes_[*sqrt].outputs[0] ||
        int64_constant(s.inputs[3]) != std::vector<std::int64_t>{1}) {
      return false;
    }

    const std::vector<std::int64_t> bins_axis{2};
    // A new constant is added instead of changing the old one, which other nodes may also read.
    const std::string axis = fresh(s.inputs[3], "/bins_of_stft");
    add_initializer(axis, {1}, kInt64, std::as_bytes(std::span<const std::int64_t>(bins_axis)));
    // The bins axis has the same length here as at the old Slice, so starts, ends and steps keep
    // their meaning. With 513 bins and a slice from 3 to 135, the transpose handles 132 bins
    // instead of 513.
    NewNode kept{"Slice", {std::string(stft.outputs[0]), std::string(s.inputs[1]), std::string(s.inputs[2]), axis},
                 fresh(stft.outputs[0], "/kept_bins"), fresh(s.name, "/on_stft"), {}, {}};
    if (s.inputs.size() == 5) kept.inputs.emplace_back(s.inputs[4]);
    // Keeps its name, output name and permutation; only the input changes, so both Gathers read it
    // as before.
    NewNode moved{"Transpose", {kept.output}, std::string(t.outputs[0]), std::string(t.name), {}, {}};
    for (const Attribute& a : t.attributes) moved.kept.push_back(a.encoded);
    replace(i, {kept}, true);
    replace(*transpose, {moved});
    // The bins are already cut, so the data just passes through. Identity keeps the old output
    // name alive for its readers and for a graph output of that name.
    replace(*slice, {{"Identity", {std::string(s.inputs[0])}, std::string(s.outputs[0]),
                      fresh(s.name, "/identity"), {}, {}}});
    return true;
  }

  std::vector<Node> nodes_;
  std::vector<Tensor> initializers_;
  // Indexed like nodes_: the NodeProto payloads to write in that node's place, in order. An empty
  // entry means the node stays.
  std::vector<std::vector<std::vector<std::byte>>> replacement_;
  std::vector<std::vector<std::byte>> added_;
  // One list of input names for each node written by a replacement, kept originals included.
  std::vector<std::vector<std::string>> new_inputs_;
  std::set<std::string> candidates_;
  std::set<std::string, std::less<>> names_;
};

}  // namespace

// Gives nothing both when the model cannot be read and when no pattern matched, so an empty result
// alone does not mean a damaged model. A returned model owns its bytes.
std::optional<std::vector<std::byte>> swift_f0_runtime_graph(std::span<const std::byte> model) {
  const auto model_fields = parse(model);
  if (!model_fields) return std::nullopt;
  const Field* graph = nullptr;
  for (const Field& f : *model_fields) {
    if (f.number != kModelGraph) continue;
    // Protobuf would merge a repeated graph field; a second one is refused here instead.
    if (graph != nullptr || f.wire != kLen) return std::nullopt;
    graph = &f;
  }
  if (graph == nullptr) return std::nullopt;
  const auto graph_fields = parse(graph->payload);
  if (!graph_fields) return std::nullopt;

  std::vector<Node> nodes;
  std::vector<Tensor> initializers;
  std::vector<std::string_view> outputs;
  for (const Field& f : *graph_fields) {
    if (f.wire != kLen) continue;
    if (f.number == kGraphNode) {
      auto node = read_node(f.payload);
      if (!node) return std::nullopt;
      nodes.push_back(std::move(*node));
    } else if (f.number == kGraphInitializer) {
      auto tensor = read_tensor(f.payload);
      if (!tensor) return std::nullopt;
      initializers.push_back(std::move(*tensor));
    } else if (f.number == kGraphOutput) {
      auto info = parse(f.payload);
      if (!info) return std::nullopt;
      for (const Field& i : *info) {
        if (i.number == 1 && i.wire == kLen) outputs.push_back(text(i.payload));
      }
    }
  }
  for (const Node& n : nodes) {
    if (n.has_subgraph) return std::nullopt;  // names read inside subgraphs are not followed
  }

  Rewriter rewriter(nodes, initializers);
  if (!rewriter.rewrite()) return std::nullopt;
  // Has to follow rewrite(), which fills in the replacements and the names they read.
  const std::set<std::string> unused = rewriter.unused_initializers(outputs);

  // The graph's fields in their order, nodes replaced where they stood (the new nodes read
  // only what the old one read), the new initializers after the old ones.
  Writer g;
  // Counts node fields under the same conditions as the reading loop above, so the index matches
  // the rewriter's. Changing the filter in one loop alone would put replacements on the wrong
  // nodes.
  std::size_t node = 0;
  for (const Field& f : *graph_fields) {
    if (f.number == kGraphNode && f.wire == kLen) {
      const std::size_t i = node++;
      if (!rewriter.replacement(i).empty()) {
        for (const auto& r : rewriter.replacement(i)) g.len_field(kGraphNode, r);
        continue;
      }
    } else if (f.number == kGraphInitializer && f.wire == kLen) {
      const auto tensor = read_tensor(f.payload);
      if (tensor && unused.contains(std::string(tensor->name))) continue;
    }
    // The original encoding also carries over fields this code does not interpret.
    g.raw(f.encoded);
  }
  for (const auto& t : rewriter.new_initializers()) g.len_field(kGraphInitializer, t);

  Writer m;
  for (const Field& f : *model_fields) {
    // Compared by address, to pick out the very field found earlier. The graph gets a new length
    // prefix because its size has changed; the other model fields keep their bytes and order.
    if (&f == graph) {
      m.len_field(kModelGraph, g.bytes());
    } else {
      m.raw(f.encoded);
    }
  }
  return std::move(m.bytes());
}

}  // namespace pitch_core
