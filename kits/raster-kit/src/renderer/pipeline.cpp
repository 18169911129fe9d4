// Sections:
//   preparing a renderer
//   delta checks and the fan-out
//   checking and presenting a frame
//   the frame's size and plans
//   tiles and drawing uncached
//   the layer cache
//   compositing and changes
//   rendering a frame

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <unordered_map>

#include "pcm-core/cpu_dispatch.hpp"
#include "pcm-core/numeric.hpp"
#include "raster-kit/raster_renderer.hpp"

namespace raster_kit {

// ---- preparing a renderer ----

RasterRenderer renderer_prepare(bool bgra) {
  RasterRenderer r;
  r.order = bgra ? ChannelOrder::Bgra : ChannelOrder::Rgba;
  r.rect_pairing = true;
  r.classification = true;
  r.level = best_simd_level();
  return r;
}

// ---- delta checks and the fan-out ----

namespace {

// The delta checked against the cache as it will be when each entry is applied, without
// applying anything: a patch may land on a texture an earlier entry of the delta made.
std::expected<void, RasterError> check_delta(const TextureCache& cache, const TextureDelta& delta) {
  std::unordered_map<TextureId, std::array<std::size_t, 2>, TextureIdHash> sizes;
  std::uint64_t generations = 0;
  for (const TextureUpload& up : delta.set) {
    const auto count = pcm_core::checked_mul<std::uint64_t>(up.width, up.height);
    if (!count || *count != up.pixels.size()) {
      return std::unexpected(RasterError{.kind = RasterErrorKind::ImageSizeMismatch,
                                         .a = up.pixels.size(), .b = up.width, .c = up.height});
    }
    if (!up.position) {
      if (up.pixels.empty()) return std::unexpected(RasterError{.kind = RasterErrorKind::EmptyImage});
      if (up.width > kMaxTextureSide || up.height > kMaxTextureSide) {
        return std::unexpected(
            RasterError{.kind = RasterErrorKind::TextureTooLarge, .a = up.width, .b = up.height});
      }
      sizes[up.id] = {up.width, up.height};
    } else {
      std::array<std::size_t, 2> size{};
      if (const auto s = sizes.find(up.id); s != sizes.end()) {
        size = s->second;
      } else if (const auto t = cache.textures.find(up.id); t != cache.textures.end()) {
        size = {t->second.width, t->second.height};
      } else {
        continue;  // a patch of an unknown texture is ignored
      }
      const auto [x, y] = *up.position;
      const auto right = pcm_core::checked_add<std::uint64_t>(x, up.width);
      const auto bottom = pcm_core::checked_add<std::uint64_t>(y, up.height);
      if (!right || !bottom || *right > size[0] || *bottom > size[1]) {
        return std::unexpected(RasterError{.kind = RasterErrorKind::PatchOutsideTexture,
                                           .a = up.width, .b = up.height, .c = x, .d = y,
                                           .e = size[0], .f = size[1]});
      }
    }
    ++generations;
  }
  if (generations > std::numeric_limits<std::uint64_t>::max() - cache.generation_counter) {
    return std::unexpected(RasterError{.kind = RasterErrorKind::GenerationsExhausted});
  }
  return {};
}

// Below these amounts of work a fan-out runs on the calling thread: waking the pool's
// workers for a small animated frame costs them more CPU than the work itself.
constexpr std::size_t kParallelVertices = 250'000;
constexpr std::size_t kParallelPixels = std::size_t{1} << 20;

// On the renderer's pool, or on the calling thread when it has none.
template <class F>
void for_each_parallel(WorkerPool* pool, std::size_t n, F&& f) {
  if (pool == nullptr) {
    for (std::size_t i = 0; i < n; ++i) f(i);
    return;
  }
  pool->parallel_for(n, f);
}

// for_each_parallel when `work` reaches `threshold`, else a plain loop here. Under
// ThreadSanitizer every fan-out goes to the pool, so the jobs' own accesses are checked.
template <class F>
void for_each_sized(WorkerPool* pool, std::size_t n, std::size_t work, std::size_t threshold, F&& f) {
#if !defined(MERROW_THREAD_SANITIZER)
  if (work < threshold || n < 2) {
    for (std::size_t i = 0; i < n; ++i) f(i);
    return;
  }
#else
  (void)work;
  (void)threshold;
#endif
  for_each_parallel(pool, n, std::forward<F>(f));
}

using Planned = PlannedPrimitive;

// Eight at a time in the AVX2 copy: SSE2 has no unsigned 32-bit max.
MERROW_TARGET_CLONES("avx2", "default")
std::uint32_t largest_index(const std::uint32_t* indices, std::size_t n) {
  std::uint32_t largest = 0;
  for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, indices[i]);
  return largest;
}

void blend_layer_into(SimdLevel level, const MeshLayer& layer, std::uint32_t* frame,
                      std::size_t width) {
  for (std::size_t y = 0; y < layer.h; ++y) {
    blend_row_over(level, {layer.pixels.data() + y * layer.w, layer.w},
                   {frame + (layer.y0 + y) * width + layer.x0, layer.w});
  }
}

}  // namespace

// ---- checking and presenting a frame ----

std::expected<void, RasterError> check_frame(const RasterRenderer& renderer,
                                             const PixelSurface& surface,
                                             std::span<const ClippedPrimitive> primitives,
                                             const TextureDelta& delta, float pixels_per_point) {
  if (surface.width == 0) return std::unexpected(RasterError{.kind = RasterErrorKind::ZeroWidth});
  if (surface.height == 0) return std::unexpected(RasterError{.kind = RasterErrorKind::ZeroHeight});
  if (!(std::isfinite(pixels_per_point) && pixels_per_point > 0.0f)) {
    return std::unexpected(RasterError{.kind = RasterErrorKind::ScaleNotPositive});
  }
  if (surface.width > kMaxFrameSide || surface.height > kMaxFrameSide ||
      surface.width * surface.height > kMaxFramePixels) {
    return std::unexpected(RasterError{.kind = RasterErrorKind::FrameTooLarge, .a = surface.width,
                                       .b = surface.height});
  }
  const std::uint64_t words = surface.width * surface.height;
  if (surface.len != words) {
    return std::unexpected(RasterError{.kind = RasterErrorKind::SurfaceLengthMismatch,
                                       .a = surface.len, .b = surface.width, .c = surface.height,
                                       .d = words});
  }
  if (surface.pixels == nullptr) return std::unexpected(RasterError{.kind = RasterErrorKind::NullBuffer});
  for (std::size_t n = 0; n < primitives.size(); ++n) {
    const ClippedPrimitive& p = primitives[n];
    if (!p.mesh) continue;
    const InputMesh& m = *p.mesh;
    if (m.indices.size() % 3 != 0) {
      return std::unexpected(
          RasterError{.kind = RasterErrorKind::IndexCountNotTriangles, .a = m.indices.size()});
    }
    // Lists named by the serial of the ones a layer was drawn from were checked then.
    if (n < renderer.echoes.size() && renderer.echoes[n].layer != nullptr && m.serial != 0 &&
        m.serial == renderer.echoes[n].serial && m.indices.size() == renderer.echoes[n].index_count &&
        m.vertices.size() == renderer.echoes[n].vertex_count) {
      continue;
    }
    // The largest index first, in one branch-free pass; only a bad list is searched.
    if (m.indices.empty() || largest_index(m.indices.data(), m.indices.size()) < m.vertices.size()) continue;
    for (std::size_t i = 0; i < m.indices.size(); ++i) {
      if (m.indices[i] >= m.vertices.size()) {
        return std::unexpected(RasterError{.kind = RasterErrorKind::IndexOutOfRange,
                                           .a = m.indices[i], .b = i, .c = m.vertices.size()});
      }
    }
  }
  return check_delta(renderer.textures, delta);
}

void present_frame(const RasterRenderer& r, PixelSurface& out) {
  if (r.composite.empty()) return;
  if (out.width != r.width || out.height != r.height || out.len != r.composite.size()) return;
  std::uint32_t* composite = const_cast<std::uint32_t*>(r.composite.data());
  for_each_sized(r.pool, r.tiles_y, r.width * r.height, 4 * kParallelPixels, [&](std::size_t ty) {
    PixelSurface band = band_surface(out.pixels, r.width, r.height, ty);
    const PixelSurface source = band_surface(composite, r.width, r.height, ty);
    present_tile_row(band, source);
  });
}

// ---- the frame's size and plans ----

namespace {

// Takes the surface's size: a new size (or an uncached frame before) drops every layer and
// sizes the composite, which the frame then rebuilds whole. True when it does.
bool begin_frame(RasterRenderer& r, std::size_t width, std::size_t height) {
  r.counters = {};
  bool full_redraw = false;
  if (width == r.width && height == r.height && !r.redraw_all) {
    r.resized = false;
  } else {
    r.resized = width != r.width || height != r.height;
    // Not cleared here: every tile is rebuilt below (cleared where nothing covers it).
    r.composite.resize(width * height);
    full_redraw = true;
    r.width = width;
    r.height = height;
    r.layers.clear();
    r.echoes.clear();
    r.retired.clear();
    r.redraw_all = false;
  }
  for (auto& [id, layer] : r.layers) layer.seen = false;
  r.width_f = static_cast<float>(width);
  r.height_f = static_cast<float>(height);
  r.tiles_x = (width + kTileSize - 1) / kTileSize;
  r.tiles_y = (height + kTileSize - 1) / kTileSize;
  return full_redraw;
}

// Fan-out 1a: plan every primitive and find its cached layer. Plans are made (and cache
// hits found) in parallel, before anything is rasterised, so the frame's layer memory is
// known in advance.
// An input equal to the one a layer of this index was drawn from is that layer's. Else the
// identity decides; it holds the primitive index, and the cache holds one layer per index of
// the last frame, so the only layer it can equal is the echo's: that one is compared, and
// the identity of a mesh to draw is hashed only when it is built.
std::span<Planned> plan_primitives(RasterRenderer& r, const LayerParams& params,
                                   std::span<const ClippedPrimitive> primitives,
                                   float pixels_per_point) {
  std::vector<Planned>& planned = r.scratch.planned;
  if (planned.size() < primitives.size()) planned.resize(primitives.size());
  std::size_t vertices = 0;
  for (const ClippedPrimitive& p : primitives) vertices += p.mesh ? p.mesh->vertices.size() : 0;
  for_each_sized(r.pool, primitives.size(), vertices, kParallelVertices, [&](std::size_t i) {
    Planned& p = planned[i];
    p.plan.reset();
    p.echoed = nullptr;
    p.reused = nullptr;
    p.failed = false;
    const MeshEcho* echo = i < r.echoes.size() && r.echoes[i].layer != nullptr ? &r.echoes[i] : nullptr;
    try {
      if (echo != nullptr && primitives[i].mesh &&
          echo_matches(*echo, primitives[i], pixels_per_point,
                       texture_generation(r.textures, primitives[i].mesh->texture))) {
        p.echoed = echo->layer;
        return;
      }
      p.plan = plan_layer(params, i, primitives[i], false);
      if (!p.plan) return;
      if (echo != nullptr && echo->identity != nullptr && mesh_probe_eq(*echo->identity, p.plan->probe)) {
        p.reused = echo->layer;
      }
      // A layer to draw gets its identity when it is drawn, in a retired entry's storage.
    } catch (const std::bad_alloc&) {
      p.plan.reset();
      p.failed = true;
    }
  });
  return std::span(planned.data(), primitives.size());
}

// The layer memory the frame's plans and echoed layers take together.
std::uint64_t planned_pixels(std::span<const Planned> planned) {
  std::uint64_t frame_pixels = 0;
  for (const Planned& p : planned) {
    if (p.echoed != nullptr) frame_pixels += static_cast<std::uint64_t>(p.echoed->w) * p.echoed->h;
    if (p.plan) frame_pixels += static_cast<std::uint64_t>(p.plan->w) * p.plan->h;
  }
  return frame_pixels;
}

// ---- tiles and drawing uncached ----

// A redrawn tile's part grows by the layer's rectangle within it.
void mark_tiles(RasterRenderer& r, const MeshLayer& layer, std::uint8_t bits) {
  const bool redraw = (bits & kTileRedraw) != 0;
  const PixelRect area{static_cast<std::uint32_t>(layer.x0), static_cast<std::uint32_t>(layer.y0),
                       static_cast<std::uint32_t>(layer.x0 + layer.w),
                       static_cast<std::uint32_t>(layer.y0 + layer.h)};
  for (std::uint32_t t : layer.tiles) {
    const std::size_t tx = t & 0xFFFFu, ty = t >> 16;
    const std::size_t i = ty * r.tiles_x + tx;
    r.tile_states[i] |= bits;
    if (!redraw) continue;
    const auto x0 = static_cast<std::uint32_t>(tx * kTileSize);
    const auto y0 = static_cast<std::uint32_t>(ty * kTileSize);
    const auto side = static_cast<std::uint32_t>(kTileSize);
    const PixelRect within{std::max(area.x0, x0), std::max(area.y0, y0), std::min(area.x1, x0 + side),
                           std::min(area.y1, y0 + side)};
    r.tile_parts[i] = rect_union(r.tile_parts[i], within);
  }
}

// Over the budget: no layer is kept. Each one is drawn, blended into the cleared composite
// in paint order and freed; per pixel the same blends in the same order.
void draw_uncached(RasterRenderer& r, const LayerParams& params,
                   std::span<const ClippedPrimitive> primitives, std::span<Planned> planned,
                   std::size_t width) {
  r.layers.clear();
  r.echoes.clear();
  r.retired.clear();
  std::fill(r.composite.begin(), r.composite.end(), 0u);
  PixelBuffer storage;  // one buffer serves every layer in turn
  for (std::size_t i = 0; i < planned.size(); ++i) {
    Planned& p = planned[i];
    try {
      if (p.echoed != nullptr) p.plan = plan_layer(params, i, primitives[i], false);
      if (!p.plan) continue;
      plan_identity(params, *p.plan);
      MeshLayer layer = rasterise_layer(params, *p.plan, std::move(storage));
      p.plan->identity.reset();
      blend_layer_into(r.level, layer, r.composite.data(), width);
      mark_tiles(r, layer, kTileCovered | kTileRedraw);
      ++r.counters.layers_rasterised;
      r.counters.pixels_rasterised += layer.w * layer.h;
      storage = std::move(layer.pixels);
    } catch (const std::bad_alloc&) {
    }
  }
  r.counters.uncached = true;
  r.counters.composited = true;
  r.redraw_all = true;  // the next frame has no layers to rebuild these tiles from
}

// ---- the layer cache ----

// Layers found again (by echo or identity) are seen, unchanged and take this frame's index.
void keep_found_layers(std::span<const Planned> planned) {
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const Planned& p = planned[i];
    MeshLayer* layer = p.echoed != nullptr ? p.echoed : p.reused;
    if (layer == nullptr) continue;
    layer->seen = true;
    layer->changed = false;
    layer->index = i;
    if (p.reused != nullptr) {
      layer->x0 = p.plan->x0;
      layer->y0 = p.plan->y0;
    }  // an echoed layer's input, and so its origin, is the one it was drawn with
  }
}

// Vanished layers mark their tiles and retire before new ones are drawn, so old and new
// never sit in memory together; their entries are drawn into again.
void retire_vanished_layers(RasterRenderer& r) {
  for (auto it = r.layers.begin(); it != r.layers.end();) {
    if (it->second.seen) {
      ++it;
      continue;
    }
    mark_tiles(r, it->second, kTileCovered | kTileRedraw);
    const auto next = std::next(it);
    r.retired.push_back(r.layers.extract(it));
    r.retired.back().mapped().index = 0;
    it = next;
  }
}

// For each layer to draw (planned index in `todo`), a retired entry: the one whose pixel
// storage fits most closely (a close fit only, so a reused buffer holds little beyond the
// layer's budget share), else the largest that is too small (it grows), else a new entry.
std::vector<LayerCache::node_type>& hand_out_entries(RasterRenderer& r, std::span<const Planned> planned,
                                                     std::span<const std::size_t> todo) {
  std::vector<LayerCache::node_type>& nodes = r.scratch.nodes;
  nodes.clear();
  nodes.resize(todo.size());
  std::vector<LayerCache::node_type>& retired = r.retired;
  for (std::size_t j = 0; j < todo.size(); ++j) {
    const LayerPlan& plan = *planned[todo[j]].plan;
    const std::size_t need = plan.w * plan.h;
    const std::size_t slack = std::max(need / 4, std::size_t{16384});
    std::size_t fit = retired.size(), grow = retired.size();
    for (std::size_t k = 0; k < retired.size(); ++k) {
      const std::size_t have = retired[k].mapped().pixels.capacity();
      if (have >= need) {
        if (have - need <= slack && (fit == retired.size() || have < retired[fit].mapped().pixels.capacity())) fit = k;
      } else if (grow == retired.size() || have > retired[grow].mapped().pixels.capacity()) {
        grow = k;
      }
    }
    const std::size_t pick = fit != retired.size() ? fit : grow;
    if (pick != retired.size()) {
      nodes[j] = std::move(retired[pick]);
      if (pick + 1 != retired.size()) retired[pick] = std::move(retired.back());
      retired.pop_back();
      continue;
    }
    LayerCache& nursery = r.scratch.nursery;
    nursery.clear();
    nodes[j] = nursery.extract(nursery.emplace(MeshIdentity{}, MeshLayer{}).first);
  }
  return nodes;
}

// Retired entries wait up to ten seconds of frames for a mesh to draw into them, within a pixel budget
// (a quarter of the frame); beyond that their memory goes back to the system.
void trim_retired(RasterRenderer& r) {
  constexpr std::size_t kWaitFrames = 600;
  std::vector<LayerCache::node_type>& retired = r.retired;
  std::size_t kept_pixels = 0;
  const std::size_t budget = r.width * r.height / 4;
  for (std::size_t k = 0; k < retired.size();) {
    MeshLayer& layer = retired[k].mapped();
    const std::size_t have = layer.pixels.capacity();
    if (++layer.index > kWaitFrames || kept_pixels + have > budget) {
      if (k + 1 != retired.size()) retired[k] = std::move(retired.back());
      retired.pop_back();
      continue;
    }
    kept_pixels += have;
    ++k;
  }
}

// Fan-out 1b: rasterise the new layers into their entries, each with its identity and echo.
void rasterise_new_layers(RasterRenderer& r, const LayerParams& params,
                          std::span<const ClippedPrimitive> primitives, std::span<const Planned> planned,
                          std::span<const std::size_t> todo, std::span<LayerCache::node_type> nodes,
                          float pixels_per_point) {
  std::vector<std::uint8_t>& drawn = r.scratch.drawn;
  drawn.assign(todo.size(), 0);
  std::size_t pixels = 0;
  for (const std::size_t i : todo) pixels += planned[i].plan->w * planned[i].plan->h;
  // A frame drawn on this thread builds its identities together first (their hashes side by
  // side); a large one builds each in its job.
  bool built = false;
  if (pixels < kParallelPixels) {
    try {
      std::vector<IdentityJob>& jobs = r.scratch.identity_jobs;
      jobs.clear();
      for (std::size_t j = 0; j < todo.size(); ++j) {
        const LayerPlan& plan = *planned[todo[j]].plan;
        jobs.push_back({.mesh = plan.probe.mesh, .index = plan.probe.index, .rect = plan.lo_hi,
                        .generation = plan.probe.generation, .id = &nodes[j].key()});
      }
      mesh_identities_build(jobs, params.order, params.pixels_per_point, r.scratch.identity);
      built = true;
    } catch (const std::bad_alloc&) {
    }
  }
  for_each_sized(r.pool, todo.size(), pixels, kParallelPixels, [&](std::size_t j) {
    const std::size_t i = todo[j];
    const LayerPlan& plan = *planned[i].plan;
    try {
      MeshIdentity& id = nodes[j].key();
      if (!built) plan_identity_into(params, plan, id);
      rasterise_into(params, plan, id.mesh, nodes[j].mapped());
      mesh_echo_assign(r.echoes[i], primitives[i], pixels_per_point, id.generation);
      drawn[j] = 1;
    } catch (const std::bad_alloc&) {
      r.echoes[i].layer = nullptr;
      r.echoes[i].identity = nullptr;
    }
  });
}

// New layers go into the cache; echoes follow it: vanished layers are gone, new and
// re-found ones recorded. Echoes are kept by primitive index, so an echoed primitive's entry
// is already in place and a steady frame moves nothing. Echoes past the frame's primitives
// keep their storage for a later frame.
void store_layers_and_echoes(RasterRenderer& r, std::span<const ClippedPrimitive> primitives,
                             std::span<Planned> planned, std::span<const std::size_t> todo,
                             std::span<LayerCache::node_type> nodes, float pixels_per_point) {
  std::vector<MeshEcho>& echoes = r.echoes;
  const auto forget = [&echoes](std::size_t i) {
    echoes[i].layer = nullptr;
    echoes[i].identity = nullptr;
  };
  for (std::size_t i = primitives.size(); i < echoes.size(); ++i) forget(i);
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const Planned& p = planned[i];
    if (p.echoed != nullptr) continue;
    if (p.reused != nullptr) {
      // The reused layer is the echo's own (layer and identity stay); its input is new.
      try {
        mesh_echo_assign(echoes[i], primitives[i], pixels_per_point, p.plan->probe.generation);
      } catch (const std::bad_alloc&) {
        forget(i);  // drawn again next time
      }
    } else if (!p.plan) {
      forget(i);  // no layer of this index, or one that is gone
    }
  }
  for (std::size_t j = 0; j < todo.size(); ++j) {
    if (r.scratch.drawn[j] == 0) {
      r.retired.push_back(std::move(nodes[j]));
      continue;
    }
    MeshLayer& drawn = nodes[j].mapped();
    ++r.counters.layers_rasterised;
    r.counters.pixels_rasterised += drawn.w * drawn.h;
    auto placed = r.layers.insert(std::move(nodes[j]));
    if (!placed.inserted) {
      // An equal identity is cached already (not found this frame): the new drawing replaces it.
      std::swap(placed.position->second, placed.node.mapped());
      r.retired.push_back(std::move(placed.node));
    }
    echoes[todo[j]].layer = &placed.position->second;
    echoes[todo[j]].identity = &placed.position->first;
  }
}

// ---- compositing and changes ----

// Fan-out 2: tile rows of the composite buffer, rebuilt where a layer changed or went (or
// all of it after a resize), from the cached layers in paint order.
void composite_changed_tiles(RasterRenderer& r, std::uint32_t* target, std::size_t width,
                             std::size_t height, bool full_redraw) {
  // Paint order: the echoes name every cached layer by its primitive index, in order (a
  // layer an out-of-memory frame left without an echo sends this to the sort).
  std::vector<const MeshLayer*>& sorted = r.scratch.sorted;
  sorted.clear();
  for (const MeshEcho& e : r.echoes) {
    if (e.layer != nullptr) sorted.push_back(e.layer);
  }
  if (sorted.size() != r.layers.size()) {
    sorted.clear();
    for (const auto& [id, layer] : r.layers) sorted.push_back(&layer);
    std::sort(sorted.begin(), sorted.end(),
              [](const MeshLayer* a, const MeshLayer* b) { return a->index < b->index; });
  }
  // Marking counts each tile's layers too, for the buckets below.
  std::vector<std::uint32_t>& starts = r.scratch.tile_starts;
  starts.assign(r.tile_states.size() + 1, 0);
  for (const MeshLayer* layer : sorted) {
    mark_tiles(r, *layer, layer->changed ? (kTileCovered | kTileRedraw) : kTileCovered);
    for (const std::uint32_t t : layer->tiles) ++starts[(t >> 16) * r.tiles_x + (t & 0xFFFFu) + 1];
  }
  bool any_redraw = false;
  for (std::uint8_t s : r.tile_states) any_redraw = any_redraw || (s & kTileRedraw) != 0;

  if (!full_redraw && r.counters.layers_rasterised == 0 && !any_redraw) return;
  std::vector<std::size_t>& done = r.scratch.done;
  done.assign(r.tiles_y, 0);
  std::vector<std::size_t>& done_pixels = r.scratch.done_pixels;
  done_pixels.assign(r.tiles_y, 0);
  // After a resize the new buffer is not cleared: every tile is rebuilt.
  std::vector<std::uint8_t>& rebuild = r.scratch.rebuild;
  rebuild.clear();
  if (full_redraw) rebuild.assign(r.tile_states.size(), kTileRedraw);
  const std::span<const std::uint8_t> states = full_redraw ? rebuild : r.tile_states;
  std::size_t tiles = 0;
  for (const std::uint8_t st : states) tiles += (st & kTileRedraw) != 0 ? 1 : 0;
  // Each redrawn tile's layers, bucketed in paint order (the other tiles' room is left unused).
  std::vector<TileLayer>& listed = r.scratch.tile_layers;
  for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  listed.resize(starts.back());
  for (const MeshLayer* layer : sorted) {
    for (std::size_t k = 0; k < layer->tiles.size(); ++k) {
      const std::uint32_t t = layer->tiles[k];
      const std::size_t i = (t >> 16) * r.tiles_x + (t & 0xFFFFu);
      if ((states[i] & kTileRedraw) == 0) {
        ++starts[i];  // room left unused
        continue;
      }
      const bool opaque = layer->opaque || (k < layer->tile_opaque.size() && layer->tile_opaque[k] != 0);
      listed[starts[i]++] = {layer, opaque, k < layer->tile_rows.size() ? layer->tile_rows[k] : 0};
    }
  }
  // The fill moved every start to its tile's end, which is the next tile's start.
  for (std::size_t i = starts.size() - 1; i > 0; --i) starts[i] = starts[i - 1];
  starts[0] = 0;
  const std::span<const PixelRect> parts = full_redraw ? std::span<const PixelRect>{} : r.tile_parts;
  for_each_sized(r.pool, r.tiles_y, tiles * kTileSize * kTileSize, kParallelPixels, [&](std::size_t ty) {
    PixelSurface band = band_surface(target, width, height, ty);
    std::size_t count = 0;
    for (std::size_t tx = 0; tx < r.tiles_x; ++tx) {
      const std::size_t i = ty * r.tiles_x + tx;
      if ((states[i] & kTileRedraw) == 0) continue;
      const auto x0 = static_cast<std::uint32_t>(tx * kTileSize), y0 = static_cast<std::uint32_t>(ty * kTileSize);
      const auto side = static_cast<std::uint32_t>(kTileSize);
      const PixelRect part = parts.empty() ? PixelRect{x0, y0, x0 + side, y0 + side} : parts[i];
      composite_tile_layers(r.level, std::span(listed).subspan(starts[i], starts[i + 1] - starts[i]), band, tx, ty,
                            height, part);
      ++count;
      const PixelRect in{std::max(part.x0, x0), std::max(part.y0, y0),
                         std::min({part.x1, x0 + side, static_cast<std::uint32_t>(width)}),
                         std::min({part.y1, y0 + side, static_cast<std::uint32_t>(height)})};
      if (!in.empty()) done_pixels[ty] += std::size_t{in.x1 - in.x0} * (in.y1 - in.y0);
    }
    done[ty] = count;
  });
  for (std::size_t d : done) r.counters.tiles_composited += d;
  for (std::size_t d : done_pixels) r.counters.pixels_composited += d;
  r.counters.composited = true;
}

// Within the budget: found layers stay, vanished ones go, new ones are drawn and cached,
// and the tiles that changed are composited again.
void draw_cached(RasterRenderer& r, const LayerParams& params,
                 std::span<const ClippedPrimitive> primitives, std::span<Planned> planned,
                 std::uint32_t* target, std::size_t width, std::size_t height, bool full_redraw,
                 float pixels_per_point) {
  keep_found_layers(planned);
  retire_vanished_layers(r);
  std::vector<std::size_t>& todo = r.scratch.todo;
  todo.clear();
  for (std::size_t i = 0; i < planned.size(); ++i) {
    if (planned[i].plan && planned[i].reused == nullptr) todo.push_back(i);
  }
  if (r.echoes.size() < primitives.size()) r.echoes.resize(primitives.size());
  std::vector<LayerCache::node_type>& nodes = hand_out_entries(r, planned, todo);
  rasterise_new_layers(r, params, primitives, planned, todo, nodes, pixels_per_point);
  store_layers_and_echoes(r, primitives, planned, todo, nodes, pixels_per_point);
  trim_retired(r);
  composite_changed_tiles(r, target, width, height, full_redraw);
}

// The output differs from the frame before only in tiles recomposited in this frame (or
// everywhere after a full rebuild); adjacent tiles of a band form one run.
void record_changes(RasterRenderer& r, bool whole) {
  FrameChanges& c = r.changes;
  c.runs.clear();
  c.whole = whole;
  const auto width = static_cast<std::uint32_t>(r.width);
  if (whole) {
    for (std::size_t ty = 0; ty < r.tiles_y; ++ty) {
      c.runs.push_back({static_cast<std::uint32_t>(ty), 0, width});
    }
    return;
  }
  if (!r.counters.composited) return;
  for (std::size_t ty = 0; ty < r.tiles_y; ++ty) {
    std::size_t tx = 0;
    while (tx < r.tiles_x) {
      if ((r.tile_states[ty * r.tiles_x + tx] & kTileRedraw) == 0) {
        ++tx;
        continue;
      }
      // Adjacent tiles: the first one's part starts the run, the last one's ends it.
      const std::size_t start = tx;
      while (tx < r.tiles_x && (r.tile_states[ty * r.tiles_x + tx] & kTileRedraw) != 0) ++tx;
      c.runs.push_back({static_cast<std::uint32_t>(ty), r.tile_parts[ty * r.tiles_x + start].x0,
                        std::min(width, r.tile_parts[ty * r.tiles_x + tx - 1].x1)});
    }
  }
}

}  // namespace

// ---- rendering a frame ----

std::expected<void, RasterError> render_frame(RasterRenderer& r, PixelSurface& surface,
                                              std::span<const ClippedPrimitive> primitives,
                                              const TextureDelta& delta, float pixels_per_point) {
  if (auto ok = check_frame(r, surface, primitives, delta, pixels_per_point); !ok) return ok;

  // A kept surface holds the last frame, so changed tiles are composited straight into it.
  // The composite then lags behind; a frame into any other buffer rebuilds it whole first.
  const bool kept = r.keeps_surface && r.last_surface == surface.pixels;
  if (r.composite_behind && !kept) r.redraw_all = true;
  const auto width = static_cast<std::size_t>(surface.width);
  const auto height = static_cast<std::size_t>(surface.height);
  const bool full_redraw = begin_frame(r, width, height);
  // A rebuild goes to the composite (every tile of it), which is then copied out whole.
  const bool into_surface = kept && !full_redraw;

  // Checked above, so every entry applies.
  (void)apply_texture_updates(r.textures, delta.set, r.order);

  const LayerParams params{.tiles_x = r.tiles_x, .tiles_y = r.tiles_y, .width_f = r.width_f,
                           .height_f = r.height_f, .textures = &r.textures, .cache = &r.layers,
                           .level = r.level, .order = r.order, .rect_pairing = r.rect_pairing,
                           .classification = r.classification,
                           .pixels_per_point = pixels_per_point};
  const std::span<Planned> planned = plan_primitives(r, params, primitives, pixels_per_point);
  r.tile_states.assign(r.tiles_x * r.tiles_y, 0);
  r.tile_parts.assign(r.tiles_x * r.tiles_y, PixelRect{});
  if (planned_pixels(planned) > r.layer_budget) {
    draw_uncached(r, params, primitives, planned, width);
  } else {
    draw_cached(r, params, primitives, planned, into_surface ? surface.pixels : r.composite.data(),
                width, height, full_redraw, pixels_per_point);
  }

  record_changes(r, full_redraw || r.counters.uncached);
  free_textures(r.textures, delta.free);
  // Fan-out 3: the frame replaces the caller's pixels (a kept buffer has them already).
  if (r.changes.whole) {
    present_frame(r, surface);
    r.composite_behind = false;
  } else if (into_surface) {
    r.composite_behind = r.composite_behind || !r.changes.runs.empty();
  } else {
    present_frame(r, surface);
  }
  r.last_surface = r.keeps_surface ? surface.pixels : nullptr;
  return {};
}

}  // namespace raster_kit
