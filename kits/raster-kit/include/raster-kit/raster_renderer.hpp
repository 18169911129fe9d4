// RasterRenderer: the plug-in editor's CPU renderer. Once per frame it turns the toolkit's
// clipped meshes and texture delta into premultiplied pixels in the caller's buffer,
// keeping textures, one layer per unchanged mesh, a composite buffer and a state byte per
// 64 × 64 tile between frames, so an unchanged frame costs the mesh comparison and a copy.
//
// Threads: one editor thread owns a renderer. Inside render_frame the fan-outs (plans,
// layers, compositing bands, present bands) run on the renderer's pool, each joined before
// the next step; the jobs only read shared state and write disjoint outputs. A fan-out with
// little work (an animated frame's few changed layers) runs on the calling thread alone.
//
// Memory: layers that go are kept, with their storage, for the changed meshes of the next
// frames, so an animated frame allocates nothing once its layers' sizes were seen.
//
// The frame replaces the caller's pixels: tiles nothing covers come out 0 (a caller that
// keeps its buffer for the renderer may have only the changed pixels written, keeps_surface).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "raster-kit/pixel_surface.hpp"
#include "raster-kit/raster_error.hpp"
#include "raster-kit/simd_level.hpp"
#include "raster-kit/texture_cache.hpp"
#include "raster-kit/tile_pipeline.hpp"
#include "raster-kit/worker_pool.hpp"

namespace raster_kit {

// Largest frame: the presenter's limit.
inline constexpr std::uint64_t kMaxFrameSide = 8192;
inline constexpr std::uint64_t kMaxFramePixels = 16'777'216;

struct TextureDelta {
  std::vector<TextureUpload> set;  // applied in order before drawing
  std::vector<TextureId> free;     // removed after drawing: still drawn in this frame
};

// What the last frame did (test and benchmark counters).
struct FrameCounters {
  std::size_t layers_rasterised = 0;
  std::size_t pixels_rasterised = 0;  // the rasterised layers' areas, in output pixels
  std::size_t tiles_composited = 0;
  std::size_t pixels_composited = 0;  // the composited parts of those tiles
  bool composited = false;  // false: compositing was skipped, only presented
  bool uncached = false;    // drawn one layer at a time over the layer budget
};

// Pixels of the output that may differ from the frame before: columns x0 .. x1 of the
// 64-row band `band` (rows band × 64 .. min(height, band × 64 + 64)). Runs come band by
// band from the top, left to right within a band, and never touch each other.
struct ChangedRun {
  std::uint32_t band = 0;
  std::uint32_t x0 = 0, x1 = 0;
  friend bool operator==(const ChangedRun&, const ChangedRun&) = default;
};

// The runs of the last frame. `whole`: every pixel counts as changed (the first frame, a
// new size, a frame drawn without the layer cache); the runs then cover every band. No
// runs: the output equals the frame before. The list keeps its capacity between frames.
struct FrameChanges {
  bool whole = false;
  std::vector<ChangedRun> runs;
};

// A primitive's plan for this frame: a cached layer found (by an equal input or through its
// identity), a layer to draw, or nothing to draw.
struct PlannedPrimitive {
  std::optional<LayerPlan> plan;
  MeshLayer* echoed = nullptr;  // found through an equal input: no plan is made
  MeshLayer* reused = nullptr;  // found through the identity
  bool failed = false;          // out of memory in the job: the primitive is left out
};

// Working lists of one frame, kept with their capacity so a steady frame allocates nothing.
struct FrameScratch {
  std::vector<PlannedPrimitive> planned;
  std::vector<std::size_t> todo;
  std::vector<LayerCache::node_type> nodes;  // by todo entry: the cache entry it is drawn into
  std::vector<std::uint8_t> drawn;           // by todo entry: 0 when out of memory
  std::vector<const MeshLayer*> sorted;
  std::vector<std::uint32_t> tile_starts;  // by tile: its first entry in tile_layers
  std::vector<TileLayer> tile_layers;      // redrawn tiles' layers, tile by tile, in paint order
  std::vector<std::size_t> done;
  std::vector<std::size_t> done_pixels;
  std::vector<std::uint8_t> rebuild;
  std::vector<IdentityJob> identity_jobs;
  IdentityScratch identity;
  LayerCache nursery;  // makes new cache entries while the retired ones run short
};

struct RasterRenderer {
  std::vector<std::uint8_t> tile_states;
  // By tile: the part of it the frame's changed and vanished layers touch, which is all that
  // is composited again (a redrawn tile only).
  std::vector<PixelRect> tile_parts;
  PixelBuffer composite;
  std::size_t width = 0, height = 0;
  TextureCache textures;
  LayerCache layers;
  std::vector<MeshEcho> echoes;  // by primitive index, one per cached layer
  // Entries of layers that went, with their identity, pixel and tile storage: a changed mesh
  // is drawn into one of them, so an animated frame allocates nothing. `index` of a retired
  // layer counts the frames it has waited.
  std::vector<LayerCache::node_type> retired;
  std::size_t tiles_x = 0, tiles_y = 0;
  float width_f = 0.0f, height_f = 0.0f;
  ChannelOrder order = ChannelOrder::Bgra;
  bool resized = false;
  bool redraw_all = false;  // the composite must be rebuilt (after an uncached frame)
  bool rect_pairing = true;
  bool classification = true;
  SimdLevel level = SimdLevel::Baseline;
  std::uint64_t layer_budget = kLayerBudgetPixels;  // a test seam; the default everywhere else
  // Set by a caller that passes the same buffer to every frame and never writes it: from the
  // second frame on only the changed tiles are composited, straight into it.
  bool keeps_surface = false;
  const std::uint32_t* last_surface = nullptr;
  bool composite_behind = false;  // the kept surface, not the composite, holds the last frame
  FrameCounters counters;
  FrameChanges changes;
  FrameScratch scratch;
  // The threads the frame's fan-outs spread over, owned by the caller; none: the calling
  // thread does all the work.
  WorkerPool* pool = nullptr;
};

// bgra: true for the editor's own X11 window (byte 0 blue), false for the host's frame
// surface. The level is the best the processor runs, chosen once.
RasterRenderer renderer_prepare(bool bgra);

// Renders one frame into the surface (width × height words exactly). Every refusal is
// found before anything changes: a refused frame leaves renderer and surface as they were.
std::expected<void, RasterError> render_frame(RasterRenderer& renderer, PixelSurface& surface,
                                              std::span<const ClippedPrimitive> primitives,
                                              const TextureDelta& delta, float pixels_per_point);

// Which parts of the output the last successful render_frame changed (a refused frame
// leaves the report as it was).
inline const FrameChanges& frame_changes(const RasterRenderer& renderer) { return renderer.changes; }

// The checks render_frame makes before it changes anything.
std::expected<void, RasterError> check_frame(const RasterRenderer& renderer,
                                             const PixelSurface& surface,
                                             std::span<const ClippedPrimitive> primitives,
                                             const TextureDelta& delta, float pixels_per_point);

// Copies the composite buffer into the output surface, bands in parallel.
void present_frame(const RasterRenderer& renderer, PixelSurface& out);

}  // namespace raster_kit
