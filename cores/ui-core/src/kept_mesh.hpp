// A kept group's triangles in a compact form that reads back exactly what was kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ui_core {

// A kept vertex's position, relative to the mesh's origin.
struct KeptPoint {
  float x, y;
};

// Where reading the indices may start again: the byte index `kIndexStride * (k + 1)` starts
// at, and the index before it (what the next one is told from).
struct IndexCheckpoint {
  std::uint32_t byte;
  std::uint32_t before;
};

// Indices are kept as one signed byte each, the difference from the index before (the first
// from 0); a difference that does not fit is the escape byte followed by the index itself, in
// 2 bytes (little-endian) or in 4 when the mesh holds an index over 65,535. Meshes drawn by
// the toolkit go in strips, so nearly every index takes one byte.
inline constexpr std::uint8_t kIndexEscape = 0x80;
inline constexpr std::size_t kIndexStride = 256;

// Triangles in one colour and its transparent fringe (or in their own colours), kept to be
// drawn again moved and recoloured: relative to their origin, with the draw lists' settings
// they were made with. Kept meshes hold only shapes drawn with the atlas's white pixel, so a
// vertex is its position and its colour mask: a byte naming one of `colours` (a mesh in one
// colour has two masks, all ones to take the colour it is drawn in and no alpha for its
// fringe; an own-coloured mesh has its distinct colours). An own-coloured mesh of more than
// 256 colours is wide: `colours` holds every vertex's and `shades` is empty.
struct KeptMesh {
  std::vector<KeptPoint> points;
  std::vector<std::uint8_t> shades;
  std::vector<std::uint32_t> colours;
  std::vector<std::uint8_t> index_bytes;
  std::vector<IndexCheckpoint> checkpoints;  // one every kIndexStride indices after the first
  std::uint32_t indices = 0;                 // how many index_bytes holds
  bool long_escapes = false;
  std::array<float, 8> settings{};
  int flags = 0;
  std::uint64_t revision = 0;  // new with every content kept, unique in the process

  std::size_t vertex_count() const { return points.size(); }
  std::size_t index_count() const { return indices; }
  bool wide() const { return shades.size() != points.size(); }
  std::uint32_t colour(std::size_t vertex) const { return wide() ? colours[vertex] : colours[shades[vertex]]; }
  // Empty, its storage kept.
  void clear();
  // Bytes its storage holds (its capacity).
  std::size_t bytes() const;
};

// What encoding an index run takes: its bytes, and whether escapes take 4 bytes.
struct IndexEncoding {
  std::size_t bytes = 0;
  bool long_escapes = false;
};
std::size_t checkpoints_for(std::size_t indices);
// `n` indices less `base` (each at least `base`), as kept.
IndexEncoding measure_indices(const std::uint32_t* indices, std::size_t n, std::uint32_t base);
// Replaces `m`'s indices by those `n` less `base`, measured by measure_indices. Storage with
// room (borrowed or reserved by the caller) does not grow.
void encode_indices(KeptMesh& m, const std::uint32_t* indices, std::size_t n, std::uint32_t base, IndexEncoding how);

// Reads a kept mesh's indices in order from any of them.
class KeptIndexReader {
 public:
  // At index `first` (at most the mesh's index count).
  KeptIndexReader(const KeptMesh& m, std::size_t first);
  std::uint32_t next() {
    const std::uint8_t b = *at_++;
    if (b == kIndexEscape) [[unlikely]]
      return value_ = escaped();
    return value_ += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(b)));
  }
  // The next `n` indices (no more than are left), each plus `add`.
  void read(std::size_t n, std::uint32_t add, std::uint32_t* out);

 private:
  std::uint32_t escaped() {
    std::uint32_t v = 0;
    if (long_) {
      std::memcpy(&v, at_, 4);
      at_ += 4;
    } else {
      std::uint16_t s = 0;
      std::memcpy(&s, at_, 2);
      at_ += 2;
      v = s;
    }
    return v;
  }
  const std::uint8_t* at_;
  std::uint32_t value_ = 0;
  bool long_;
};

}  // namespace ui_core
