// The frame pass's pieces: mesh preparation (scaling to pixels, channel order, winding),
// the identity that keys the layer cache, per-mesh layers and the 64 × 64 tile grid,
// and the compositing and output steps that work on one 64-row band at a time.
//
// A layer holds one clipped mesh rasterised on its own; it is reused while an equal
// identity appears in every frame. Tiles are recomposited only where a layer is new,
// changed or gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "raster-kit/mesh_raster.hpp"
#include "raster-kit/pixel_buffer.hpp"
#include "raster-kit/pixel_surface.hpp"
#include "raster-kit/simd_level.hpp"
#include "raster-kit/texture_cache.hpp"

namespace raster_kit {

inline constexpr std::size_t kTileSize = 64;
inline constexpr std::size_t kMaxLayerSide = 8192;
// Pixels all cached layers of a frame may hold together (256 MiB); a frame that needs
// more is drawn one layer at a time without caching.
inline constexpr std::uint64_t kLayerBudgetPixels = 64ull << 20;

// TileState bits.
inline constexpr std::uint8_t kTileRedraw = 1;
inline constexpr std::uint8_t kTileCovered = 2;

// A mesh as the toolkit hands it over: positions in points, colours R, G, B, A bytes.
struct InputMesh {
  TextureId texture;
  std::vector<std::uint32_t> indices;
  std::vector<MeshVertex> vertices;
  // 0, or a name for the indices and vertices: every mesh given the same non-zero serial
  // holds the same indices and vertices, bit for bit. A caller that knows a mesh did not
  // change keeps its serial, and the renderer then need not compare the lists.
  std::uint64_t serial = 0;
};

// A clip rectangle in points (min x, min y, max x, max y) and a mesh; no mesh stands for
// a paint callback, which this renderer does not draw.
struct ClippedPrimitive {
  Vec4 clip{};
  std::optional<InputMesh> mesh;
};

struct PreparedBounds {
  PreparedMesh mesh;
  Vec2 min{};  // bounding box of the scaled positions; NaN positions are left out
  Vec2 max{};
};

// Copies the mesh, scales positions by `pixels_per_point`, puts colours in `order` and
// swaps the last two indices of every triangle that is wound the other way. The index
// list must already have been checked (a multiple of 3, every index inside the vertices).
PreparedBounds prepare_mesh(const InputMesh& mesh, ChannelOrder order, float pixels_per_point);

// The bounding box prepare_mesh reports, without copying the mesh.
std::pair<Vec2, Vec2> mesh_bounds(const InputMesh& mesh, float pixels_per_point);

// prepare_mesh's mesh without its bounding box.
PreparedMesh prepared_copy(const InputMesh& mesh, ChannelOrder order, float pixels_per_point);

// prepared_copy written into `out`, whose vectors keep their capacity.
void prepare_into(const InputMesh& mesh, ChannelOrder order, float pixels_per_point, PreparedMesh& out);

struct MeshIdentity {
  PreparedMesh mesh;
  Vec4 rect{};  // lo x, lo y, hi x, hi y in pixels, before rounding
  std::uint64_t index = 0;
  std::uint64_t generation = 0;
  std::uint32_t hash = 0;
};

constexpr std::uint32_t lowbias32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

MeshIdentity mesh_identity(std::uint64_t index, const Vec4& rect, PreparedMesh mesh,
                           const TextureCache& textures);

// mesh_identity for the mesh already in `id` (its other fields are set here).
void mesh_identity_fill(MeshIdentity& id, std::uint64_t index, const Vec4& rect,
                        const TextureCache& textures);

// mesh_identity of the mesh prepare_mesh makes, built into `id` (whose vectors keep their
// capacity) in one pass over the triangles that winds and hashes them together. The index
// list must already have been checked.
void mesh_identity_build(const InputMesh& mesh, ChannelOrder order, float pixels_per_point,
                         std::uint64_t index, const Vec4& rect, std::uint64_t generation,
                         MeshIdentity& id);

// One mesh of mesh_identities_build: its identity is built into `*id`.
struct IdentityJob {
  const InputMesh* mesh = nullptr;
  std::uint64_t index = 0;
  Vec4 rect{};
  std::uint64_t generation = 0;
  MeshIdentity* id = nullptr;
};

// Working lists of mesh_identities_build, kept with their capacity.
struct IdentityScratch {
  std::vector<std::uint32_t> words;
  std::vector<std::uint32_t> hashes;
  std::vector<std::size_t> offsets;
  std::vector<std::size_t> by_size;
};

// mesh_identity_build for every job, hashing several meshes side by side: the same
// identities, hashes included.
void mesh_identities_build(std::span<const IdentityJob> jobs, ChannelOrder order,
                           float pixels_per_point, IdentityScratch& scratch);

// Full equality (bit patterns of every float word); the hash is not compared.
bool mesh_identity_eq(const MeshIdentity& a, const MeshIdentity& b);

// The identity a mesh would have, read straight from the toolkit's mesh (scaled, swizzled
// and wound on the fly): an unchanged mesh finds its layer without being copied.
struct MeshProbe {
  const InputMesh* mesh = nullptr;
  ChannelOrder order = ChannelOrder::Bgra;
  float pixels_per_point = 1.0f;
  Vec4 rect{};
  std::uint64_t index = 0;
  std::uint64_t generation = 0;
  std::uint32_t hash = 0;  // equal to the hash of the identity it describes
};

MeshProbe mesh_probe(std::uint64_t index, const Vec4& rect, const InputMesh& mesh,
                     ChannelOrder order, float pixels_per_point, const TextureCache& textures);

// Whether the identity is the one the probe describes (bit for bit, as mesh_identity_eq).
bool mesh_probe_eq(const MeshIdentity& id, const MeshProbe& probe);

// The identity a hashed probe describes, from the probe's own mesh prepared: its hash is
// the probe's (no second pass over the vertices).
MeshIdentity identity_of_probe(const MeshProbe& probe, PreparedMesh mesh);

struct MeshIdentityHash {
  using is_transparent = void;
  std::size_t operator()(const MeshIdentity& id) const noexcept { return id.hash; }
  std::size_t operator()(const MeshProbe& p) const noexcept { return p.hash; }
};
struct MeshIdentityEq {
  using is_transparent = void;
  bool operator()(const MeshIdentity& a, const MeshIdentity& b) const noexcept {
    return mesh_identity_eq(a, b);
  }
  bool operator()(const MeshIdentity& a, const MeshProbe& b) const noexcept {
    return mesh_probe_eq(a, b);
  }
  bool operator()(const MeshProbe& a, const MeshIdentity& b) const noexcept {
    return mesh_probe_eq(b, a);
  }
};

struct MeshLayer {
  PixelBuffer pixels;  // w × h, zero at creation
  std::vector<std::uint32_t> tiles;   // tx | ty << 16 of tiles with a non-zero pixel, row-major
  // By listed tile: 1 when every pixel of the layer inside that tile has alpha 255.
  std::vector<std::uint8_t> tile_opaque;
  // By listed tile: bit r set when the layer's pixels on row r of the tile (frame row
  // ty × 64 + r) all have alpha 255.
  std::vector<std::uint64_t> tile_rows;
  std::size_t x0 = 0, y0 = 0;
  std::size_t w = 0, h = 0;
  std::size_t index = 0;
  bool seen = true;
  bool changed = true;
  bool opaque = false;  // every pixel has alpha 255: it hides whatever lies under it
};

// `storage`, when given, is a retired layer's buffer to reuse (its memory is already mapped).
MeshLayer layer_new(std::size_t x0, std::size_t y0, std::size_t w, std::size_t h,
                    std::size_t index, PixelBuffer storage = {});
void layer_collect_tiles(MeshLayer& layer, std::size_t tiles_x, std::size_t tiles_y);

using LayerCache = std::unordered_map<MeshIdentity, MeshLayer, MeshIdentityHash, MeshIdentityEq>;

// The toolkit mesh a cached layer was drawn from, as it came in. The identity is a function
// of this input (with the frame size and channel order, which a renderer keeps until it
// drops its layers), so an equal input finds its layer without the identity being built or
// hashed again. An input with a serial is known by it; only one without keeps its lists.
struct MeshEcho {
  MeshLayer* layer = nullptr;  // the cached layer of this primitive index; null: none
  const MeshIdentity* identity = nullptr;  // that layer's key in the cache
  Vec4 clip{};
  float pixels_per_point = 0.0f;
  TextureId texture;
  std::uint64_t generation = 0;
  std::uint64_t serial = 0;  // the input's
  std::size_t index_count = 0, vertex_count = 0;
  std::vector<std::uint32_t> indices;  // serial 0 only
  std::vector<MeshVertex> vertices;    // serial 0 only
};

MeshEcho mesh_echo(const ClippedPrimitive& primitive, float pixels_per_point,
                   std::uint64_t generation);

// mesh_echo written into `echo`, whose vectors keep their capacity (its layer and identity
// are left as they are).
void mesh_echo_assign(MeshEcho& echo, const ClippedPrimitive& primitive, float pixels_per_point,
                      std::uint64_t generation);

// Whether the primitive is the input the echo recorded: by its serial when the echo has one
// (lists under another serial count as changed), else bit for bit.
bool echo_matches(const MeshEcho& echo, const ClippedPrimitive& primitive, float pixels_per_point,
                  std::uint64_t generation);

// What the per-primitive jobs read; nothing writes it during a fan-out.
struct LayerParams {
  std::size_t tiles_x = 0, tiles_y = 0;
  float width_f = 0.0f, height_f = 0.0f;
  const TextureCache* textures = nullptr;
  const LayerCache* cache = nullptr;  // may be null: nothing is reused
  SimdLevel level = SimdLevel::Baseline;
  ChannelOrder order = ChannelOrder::Bgra;
  bool rect_pairing = true;
  bool classification = true;
  float pixels_per_point = 1.0f;
};

enum class OutcomeKind : std::uint8_t { Skipped, Reused, Rendered };

struct LayerOutcome {
  OutcomeKind kind = OutcomeKind::Skipped;
  std::optional<MeshIdentity> identity;  // Rendered (a reused layer keeps its own)
  std::size_t x0 = 0, y0 = 0;            // Reused: the layer's origin
  std::optional<MeshLayer> layer;        // Rendered
};

// The layer rectangle of a primitive and its pixel box, before anything is rasterised.
struct LayerPlan {
  MeshProbe probe;
  bool hashed = false;                   // the probe's hash is filled in (its generation always is)
  std::optional<MeshIdentity> identity;  // made by plan_identity when the layer is drawn
  std::size_t x0 = 0, y0 = 0, w = 0, h = 0;
  Vec4 lo_hi{};
  Vec2 bmin{}, bmax{};
};

// Steps 1 to 8 of the per-primitive job: nothing when the primitive is not drawn. Without
// `probe` the plan's probe is not hashed (it is looked up in no cache, only compared with
// mesh_probe_eq): plan_identity hashes the identity when it builds it.
std::optional<LayerPlan> plan_layer(const LayerParams& params, std::size_t index,
                                    const ClippedPrimitive& primitive, bool probe = true);

// Prepares the mesh and builds the identity the plan's probe describes.
void plan_identity(const LayerParams& params, LayerPlan& plan);

// plan_identity's identity built into `id`, reusing its storage (the plan is left as is).
void plan_identity_into(const LayerParams& params, const LayerPlan& plan, MeshIdentity& id);

// Rasterises a planned layer (its identity made) and lists its tiles. The index list must have been checked.
MeshLayer rasterise_layer(const LayerParams& params, const LayerPlan& plan,
                          PixelBuffer storage = {});

// rasterise_layer drawing `mesh` (the plan's prepared mesh) into `layer`, whose pixel and
// tile storage is reused.
void rasterise_into(const LayerParams& params, const LayerPlan& plan, const PreparedMesh& mesh,
                    MeshLayer& layer);

// The per-primitive job: Skipped, Reused (an equal identity is cached) or Rendered.
LayerOutcome render_layer(const LayerParams& params, std::size_t index,
                          const ClippedPrimitive& primitive);

// A band: rows ty × 64 .. min(height, ty × 64 + 64) of a frame-sized buffer, as a surface
// of the frame's width.
PixelSurface band_surface(std::uint32_t* frame, std::size_t width, std::size_t height,
                          std::size_t ty);

// A rectangle of frame pixels: columns x0 .. x1, rows y0 .. y1; empty when x0 >= x1.
struct PixelRect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The smallest rectangle holding both (an empty one adds nothing).
PixelRect rect_union(const PixelRect& a, const PixelRect& b);

// Rebuilds tile (tx, ty) in its band: cleared, then every layer listing it blended over in
// the list's order (ascending primitive index).
void composite_tile(SimdLevel level, std::span<const MeshLayer* const> sorted_layers,
                    PixelSurface& band, std::size_t tx, std::size_t ty, std::size_t frame_height);

// composite_tile for the part of the tile inside `part` (frame pixels) only: the rest of the
// tile is left as it is.
void composite_tile_part(SimdLevel level, std::span<const MeshLayer* const> sorted_layers,
                         PixelSurface& band, std::size_t tx, std::size_t ty,
                         std::size_t frame_height, const PixelRect& part);

// A layer that lists a tile, and whether it is opaque over all its pixels in that tile.
struct TileLayer {
  const MeshLayer* layer = nullptr;
  bool opaque = false;
  std::uint64_t opaque_rows = 0;  // the layer's tile_rows entry for the tile
};

// Whether all n pixels have alpha 255.
bool pixels_opaque(const std::uint32_t* pixels, std::size_t n);

// composite_tile_part from the layers that list the tile, in paint order, found beforehand
// (the frame pass buckets its layers by tile once rather than searching every layer's list
// for every tile).
void composite_tile_layers(SimdLevel level, std::span<const TileLayer> layers, PixelSurface& band,
                           std::size_t tx, std::size_t ty, std::size_t frame_height, const PixelRect& part);

// Composites the tiles of row ty whose state has the redraw bit; returns how many. With
// `parts` (one per tile), only each tile's part is composited.
std::size_t composite_tile_row(PixelSurface& band, std::size_t ty,
                               std::span<const std::uint8_t> tile_states,
                               std::span<const MeshLayer* const> sorted_layers,
                               std::size_t tiles_x, std::size_t frame_height, SimdLevel level,
                               std::span<const PixelRect> parts = {});

// Copies one band of the composite buffer into the output band (the frame replaces the
// caller's pixels: tiles nothing covers hold 0 in the composite).
void present_tile_row(PixelSurface& out_band, const PixelSurface& composite_band);

// blend_over of each source pixel onto the destination pixel at the same position.
void blend_row_over(SimdLevel level, std::span<const std::uint32_t> src,
                    std::span<std::uint32_t> dst);

}  // namespace raster_kit
