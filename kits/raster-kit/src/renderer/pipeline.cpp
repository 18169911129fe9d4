#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

#include "pcm-core/cpu_dispatch.hpp"
#include "pcm-core/numeric.hpp"
#include "raster-kit/raster_renderer.hpp"

namespace raster_kit {

RasterRenderer renderer_prepare(bool bgra) {
  RasterRenderer r;
  r.order = bgra ? ChannelOrder::Bgra : ChannelOrder::Rgba;
  r.rect_pairing = true;
  r.classification = true;
  r.level = best_simd_level();
  return r;
}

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

template <class F>
void for_each_parallel(std::size_t n, F&& f) {
  if (n == 0) return;
#if defined(MERROW_THREAD_SANITIZER)
  // libtbb is not instrumented, so ThreadSanitizer cannot see its task hand-offs and reports
  // them all. Under it the same jobs run on plain threads, so their own accesses are checked.
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < n;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      f(i);
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t k = 1; k < std::min<std::size_t>(n, 4); ++k) workers.emplace_back(run);
  run();
  for (std::thread& t : workers) t.join();
#else
  tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) { f(i); });
#endif
}

using Planned = PlannedPrimitive;
using Fresh = FreshLayer;

void blend_layer_into(SimdLevel level, const MeshLayer& layer, std::uint32_t* frame,
                      std::size_t width) {
  for (std::size_t y = 0; y < layer.h; ++y) {
    blend_row_over(level, {layer.pixels.data() + y * layer.w, layer.w},
                   {frame + (layer.y0 + y) * width + layer.x0, layer.w});
  }
}

}  // namespace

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
  for (const ClippedPrimitive& p : primitives) {
    if (!p.mesh) continue;
    const InputMesh& m = *p.mesh;
    if (m.indices.size() % 3 != 0) {
      return std::unexpected(
          RasterError{.kind = RasterErrorKind::IndexCountNotTriangles, .a = m.indices.size()});
    }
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
  for_each_parallel(r.tiles_y, [&](std::size_t ty) {
    PixelSurface band = band_surface(out.pixels, r.width, r.height, ty);
    const PixelSurface source = band_surface(composite, r.width, r.height, ty);
    present_tile_row(band, source);
  });
}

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
    r.redraw_all = false;
  }
  for (auto& [id, layer] : r.layers) layer.seen = false;
  r.width_f = static_cast<float>(width);
  r.height_f = static_cast<float>(height);
  r.tiles_x = (width + kTileSize - 1) / kTileSize;
  r.tiles_y = (height + kTileSize - 1) / kTileSize;
  return full_redraw;
}

// Fan-out 1a: prepare every mesh, build its identity, look it up. Plans are made (and cache
// hits found) in parallel, before anything is rasterised, so the frame's layer memory is
// known in advance.
// An input equal to the one a layer of this index was drawn from is that layer's; only a
// primitive whose index has a layer can match one, so the others are not probed.
std::span<Planned> plan_primitives(RasterRenderer& r, const LayerParams& params,
                                   std::span<const ClippedPrimitive> primitives,
                                   float pixels_per_point) {
  std::vector<Planned>& planned = r.scratch.planned;
  if (planned.size() < primitives.size()) planned.resize(primitives.size());
  for_each_parallel(primitives.size(), [&](std::size_t i) {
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
      p.plan = plan_layer(params, i, primitives[i], echo != nullptr);
      if (!p.plan) return;
      if (echo != nullptr) {
        const auto it = r.layers.find(p.plan->probe);
        if (it != r.layers.end()) p.reused = &it->second;
      }
      if (p.reused == nullptr) plan_identity(params, *p.plan);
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

void mark_tiles(RasterRenderer& r, const MeshLayer& layer, std::uint8_t bits) {
  for (std::uint32_t t : layer.tiles) {
    r.tile_states[(t >> 16) * r.tiles_x + (t & 0xFFFFu)] |= bits;
  }
}

// Over the budget: no layer is kept. Each one is drawn, blended into the cleared composite
// in paint order and freed; per pixel the same blends in the same order.
void draw_uncached(RasterRenderer& r, const LayerParams& params,
                   std::span<const ClippedPrimitive> primitives, std::span<Planned> planned,
                   std::size_t width) {
  r.layers.clear();
  r.echoes.clear();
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

// Vanished layers mark their tiles and go before new ones are drawn, so old and new never
// sit in memory together; their buffers are returned for new layers that fit.
std::vector<PixelBuffer>& drop_vanished_layers(RasterRenderer& r) {
  std::vector<PixelBuffer>& spare = r.scratch.spare;
  spare.clear();
  for (auto it = r.layers.begin(); it != r.layers.end();) {
    if (it->second.seen) {
      ++it;
      continue;
    }
    mark_tiles(r, it->second, kTileCovered | kTileRedraw);
    spare.push_back(std::move(it->second.pixels));
    it = r.layers.erase(it);
  }
  return spare;
}

// For each layer to draw (planned index in `todo`), a spare buffer that fits it closely, or
// none. Close fits only, so a reused buffer holds little beyond the layer's budget share.
std::vector<PixelBuffer>& hand_out_spare_buffers(RasterRenderer& r, std::span<const Planned> planned,
                                                 std::span<const std::size_t> todo,
                                                 std::vector<PixelBuffer>& spare) {
  std::vector<PixelBuffer>& storage = r.scratch.storage;
  storage.clear();
  storage.resize(todo.size());
  for (std::size_t j = 0; j < todo.size() && !spare.empty(); ++j) {
    const LayerPlan& plan = *planned[todo[j]].plan;
    const std::size_t need = plan.w * plan.h;
    std::size_t best = spare.size();
    for (std::size_t k = 0; k < spare.size(); ++k) {
      if (spare[k].capacity() >= need && spare[k].capacity() <= need + need / 4 &&
          (best == spare.size() || spare[k].capacity() < spare[best].capacity())) {
        best = k;
      }
    }
    if (best == spare.size()) continue;
    storage[j] = std::move(spare[best]);
    spare.erase(spare.begin() + static_cast<std::ptrdiff_t>(best));
  }
  spare.clear();  // buffers no new layer fits go back to the system now
  return storage;
}

// Fan-out 1b: rasterise the new layers, each with its echo.
std::span<Fresh> rasterise_new_layers(RasterRenderer& r, const LayerParams& params,
                                      std::span<const ClippedPrimitive> primitives,
                                      std::span<const Planned> planned,
                                      std::span<const std::size_t> todo,
                                      std::vector<PixelBuffer>& storage, float pixels_per_point) {
  std::vector<Fresh>& fresh = r.scratch.fresh;
  if (fresh.size() < todo.size()) fresh.resize(todo.size());
  for_each_parallel(todo.size(), [&](std::size_t j) {
    const std::size_t i = todo[j];
    try {
      fresh[j].layer = rasterise_layer(params, *planned[i].plan, std::move(storage[j]));
      fresh[j].echo = mesh_echo(primitives[i], pixels_per_point, planned[i].plan->identity->generation);
    } catch (const std::bad_alloc&) {
      fresh[j].layer.reset();
    }
  });
  return std::span(fresh.data(), todo.size());
}

// New layers go into the cache; echoes follow it: vanished layers are gone, new and
// re-found ones recorded. Echoes are kept by primitive index, so an echoed primitive's entry
// is already in place and a steady frame moves nothing.
void store_layers_and_echoes(RasterRenderer& r, std::span<const ClippedPrimitive> primitives,
                             std::span<Planned> planned, std::span<const std::size_t> todo,
                             std::span<Fresh> fresh, float pixels_per_point) {
  std::vector<MeshEcho>& echoes = r.echoes;
  echoes.resize(primitives.size());
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const Planned& p = planned[i];
    if (p.echoed != nullptr) continue;
    if (p.reused != nullptr) {
      try {
        echoes[i] = mesh_echo(primitives[i], pixels_per_point, p.plan->probe.generation);
        echoes[i].layer = p.reused;
      } catch (const std::bad_alloc&) {
        echoes[i] = {};  // found through its identity next time
      }
    } else {
      echoes[i] = {};  // no layer of this index, or one that is gone
    }
  }
  for (std::size_t j = 0; j < todo.size(); ++j) {
    if (!fresh[j].layer) continue;
    ++r.counters.layers_rasterised;
    r.counters.pixels_rasterised += fresh[j].layer->w * fresh[j].layer->h;
    const auto [it, inserted] = r.layers.insert_or_assign(
        std::move(*planned[todo[j]].plan->identity), std::move(*fresh[j].layer));
    echoes[todo[j]] = std::move(fresh[j].echo);
    echoes[todo[j]].layer = &it->second;
    fresh[j].layer.reset();
  }
}

// Fan-out 2: tile rows of the composite buffer, rebuilt where a layer changed or went (or
// all of it after a resize), from the cached layers in paint order.
void composite_changed_tiles(RasterRenderer& r, std::size_t width, std::size_t height,
                             bool full_redraw) {
  bool any_redraw = false;
  for (const auto& [id, layer] : r.layers) {
    mark_tiles(r, layer, layer.changed ? (kTileCovered | kTileRedraw) : kTileCovered);
  }

  for (std::uint8_t s : r.tile_states) any_redraw = any_redraw || (s & kTileRedraw) != 0;

  if (!full_redraw && r.counters.layers_rasterised == 0 && !any_redraw) return;
  std::vector<const MeshLayer*>& sorted = r.scratch.sorted;
  sorted.clear();
  for (const auto& [id, layer] : r.layers) sorted.push_back(&layer);
  std::sort(sorted.begin(), sorted.end(),
            [](const MeshLayer* a, const MeshLayer* b) { return a->index < b->index; });
  std::vector<std::size_t>& done = r.scratch.done;
  done.assign(r.tiles_y, 0);
  // After a resize the new buffer is not cleared: every tile is rebuilt.
  std::vector<std::uint8_t>& rebuild = r.scratch.rebuild;
  rebuild.clear();
  if (full_redraw) rebuild.assign(r.tile_states.size(), kTileRedraw);
  const std::span<const std::uint8_t> states = full_redraw ? rebuild : r.tile_states;
  for_each_parallel(r.tiles_y, [&](std::size_t ty) {
    PixelSurface band = band_surface(r.composite.data(), width, height, ty);
    done[ty] = composite_tile_row(band, ty, states, sorted, r.tiles_x, height, r.level);
  });
  for (std::size_t d : done) r.counters.tiles_composited += d;
  r.counters.composited = true;
}

// Within the budget: found layers stay, vanished ones go, new ones are drawn and cached,
// and the tiles that changed are composited again.
void draw_cached(RasterRenderer& r, const LayerParams& params,
                 std::span<const ClippedPrimitive> primitives, std::span<Planned> planned,
                 std::size_t width, std::size_t height, bool full_redraw, float pixels_per_point) {
  keep_found_layers(planned);
  std::vector<PixelBuffer>& spare = drop_vanished_layers(r);
  std::vector<std::size_t>& todo = r.scratch.todo;
  todo.clear();
  for (std::size_t i = 0; i < planned.size(); ++i) {
    if (planned[i].plan && planned[i].reused == nullptr) todo.push_back(i);
  }
  std::vector<PixelBuffer>& storage = hand_out_spare_buffers(r, planned, todo, spare);
  const std::span<Fresh> fresh =
      rasterise_new_layers(r, params, primitives, planned, todo, storage, pixels_per_point);
  store_layers_and_echoes(r, primitives, planned, todo, fresh, pixels_per_point);
  composite_changed_tiles(r, width, height, full_redraw);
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
      const std::size_t start = tx;
      while (tx < r.tiles_x && (r.tile_states[ty * r.tiles_x + tx] & kTileRedraw) != 0) ++tx;
      c.runs.push_back({static_cast<std::uint32_t>(ty), static_cast<std::uint32_t>(start * kTileSize),
                        static_cast<std::uint32_t>(std::min(r.width, tx * kTileSize))});
    }
  }
}

}  // namespace

std::expected<void, RasterError> render_frame(RasterRenderer& r, PixelSurface& surface,
                                              std::span<const ClippedPrimitive> primitives,
                                              const TextureDelta& delta, float pixels_per_point) {
  if (auto ok = check_frame(r, surface, primitives, delta, pixels_per_point); !ok) return ok;

  const auto width = static_cast<std::size_t>(surface.width);
  const auto height = static_cast<std::size_t>(surface.height);
  const bool full_redraw = begin_frame(r, width, height);

  // Checked above, so every entry applies.
  (void)apply_texture_updates(r.textures, delta.set, r.order);

  const LayerParams params{.tiles_x = r.tiles_x, .tiles_y = r.tiles_y, .width_f = r.width_f,
                           .height_f = r.height_f, .textures = &r.textures, .cache = &r.layers,
                           .level = r.level, .order = r.order, .rect_pairing = r.rect_pairing,
                           .classification = r.classification,
                           .pixels_per_point = pixels_per_point};
  const std::span<Planned> planned = plan_primitives(r, params, primitives, pixels_per_point);
  r.tile_states.assign(r.tiles_x * r.tiles_y, 0);
  if (planned_pixels(planned) > r.layer_budget) {
    draw_uncached(r, params, primitives, planned, width);
  } else {
    draw_cached(r, params, primitives, planned, width, height, full_redraw, pixels_per_point);
  }

  record_changes(r, full_redraw || r.counters.uncached);
  free_textures(r.textures, delta.free);
  // Fan-out 3: the frame replaces the caller's pixels.
  present_frame(r, surface);
  return {};
}

}  // namespace raster_kit
