/*
 * Turns one clipped primitive into a layer: a pixel rectangle with a list of the tiles where it
 * shows. plan_layer works out the rectangle and a probe, an identity with the prepared mesh
 * follows, rasterise_into draws it, and layer_collect_tiles scans the result. render_layer runs
 * the whole path for one primitive and stops early when the cache already holds it. The steps are
 * also separate functions, so a caller can plan many layers before drawing any.
 */
#include <cmath>
#include <new>

#include "pcm-core/numeric.hpp"
#include "raster-kit/tile_pipeline.hpp"

namespace raster_kit {

MeshLayer layer_new(std::size_t x0, std::size_t y0, std::size_t w, std::size_t h,
                    std::size_t index, PixelBuffer storage) {
  MeshLayer layer;
  layer.pixels = std::move(storage);
  // assign clears all w * h pixels to 0 and reuses the moved-in buffer's capacity where it is
  // large enough.
  layer.pixels.assign(w * h, 0u);
  layer.tiles.reserve(64);
  layer.tile_opaque.reserve(64);
  layer.tile_rows.reserve(64);
  layer.x0 = x0;
  layer.y0 = y0;
  layer.w = w;
  layer.h = h;
  layer.index = index;
  return layer;
}

// Rebuilds three lists that run in parallel: entry k of each describes the same tile. A tile whose
// pixels are all 0 is left out.
void layer_collect_tiles(MeshLayer& layer, std::size_t tiles_x, std::size_t tiles_y) {
  layer.tiles.clear();
  layer.tile_opaque.clear();
  layer.tile_rows.clear();
  const std::size_t tx0 = layer.x0 / kTileSize;
  // One past the last tile, rounded up and held to the frame. With 64-pixel tiles, x0 = 60 and w =
  // 10 touch tiles 0 and 1, so tx0 is 0 and tx1 is 2.
  const std::size_t tx1 = std::min(tiles_x, (layer.x0 + layer.w + kTileSize - 1) / kTileSize);
  if (tx0 >= tx1) return;
  const std::size_t ty0 = layer.y0 / kTileSize;
  const std::size_t ty1 = std::min(tiles_y, (layer.y0 + layer.h + kTileSize - 1) / kTileSize);
  for (std::size_t ty = ty0; ty < ty1; ++ty) {
    const std::size_t ry0 = std::max(layer.y0, ty * kTileSize) - layer.y0;
    const std::size_t ry1 = std::min(layer.y0 + layer.h, ty * kTileSize + kTileSize) - layer.y0;
    for (std::size_t tx = tx0; tx < tx1; ++tx) {
      const std::size_t rx0 = std::max(layer.x0, tx * kTileSize) - layer.x0;
      const std::size_t rx1 = std::min(layer.x0 + layer.w, tx * kTileSize + kTileSize) - layer.x0;
      // Whether any pixel shows, and which rows are opaque all along: the compositor starts
      // a tile at the topmost layer that is opaque all over it, and a row at the topmost
      // layer opaque all along it.
      std::uint32_t any = 0;
      std::uint64_t rows = 0;
      // Wraps below zero when the layer starts above this tile, and the unsigned sum y + shift
      // wraps back. With y0 = 10 and 64-pixel tiles, the second tile row has ry0 = 54 and shift =
      // 10 - 64, so layer row 54 becomes tile row 0.
      const std::size_t shift = layer.y0 - ty * kTileSize;  // layer row to tile row
      for (std::size_t y = ry0; y < ry1; ++y) {
        const std::uint32_t* row = layer.pixels.data() + y * layer.w;
        if (pixels_opaque(row + rx0, rx1 - rx0)) {
          rows |= std::uint64_t{1} << (y + shift);
          // Once something shows, later rows are tested only for opacity and the pixel scan is
          // skipped.
          any = 1;
        } else if (any == 0) {
          for (std::size_t x = rx0; x < rx1; ++x) any |= row[x];
        }
      }
      if (any != 0) {
        const std::size_t n = ry1 - ry0;
        // One bit for each tile row the layer reaches. Rows 10 to 29 give n = 20, so twenty ones
        // starting at bit 10. The case of 64 is apart because shifting a 64-bit value by 64 is
        // undefined.
        const std::uint64_t full = (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1) << (ry0 + shift);
        // Column in the low 16 bits, row in the high 16: tx = 3, ty = 2 is stored as 0x20003.
        // mark_tiles unpacks it the same way.
        layer.tiles.push_back(static_cast<std::uint32_t>(tx | ty << 16));
        layer.tile_opaque.push_back(rows == full ? 1 : 0);
        layer.tile_rows.push_back(rows);
      }
    }
  }
}

// Intersects the clip, the mesh bounds and the frame; std::nullopt means nothing is to be drawn,
// or a side exceeds kMaxLayerSide. With probe false the mesh is not hashed, and plan.hashed tells
// the identity functions to compute the hash themselves.
std::optional<LayerPlan> plan_layer(const LayerParams& p, std::size_t index,
                                    const ClippedPrimitive& primitive, bool probe) {
  if (!primitive.mesh || primitive.mesh->indices.empty() || primitive.mesh->vertices.empty()) {
    return std::nullopt;
  }
  const float ppp = p.pixels_per_point;
  const Vec2 cmin{primitive.clip[0] * ppp, primitive.clip[1] * ppp};
  const Vec2 cmax{primitive.clip[2] * ppp, primitive.clip[3] * ppp};
  // The negated form also turns away a clip with NaN in it, for which each comparison is false.
  if (!(cmin[0] < cmax[0] && cmin[1] < cmax[1])) return std::nullopt;

  const auto [bmin, bmax] = mesh_bounds(*primitive.mesh, ppp);
  const Vec2 frame{p.width_f, p.height_f};
  Vec2 lo{}, hi{};
  for (std::size_t a = 0; a < 2; ++a) {
    const float fl = std::floor(cmin[a]);
    // A NaN bound is ignored and the clip edge stands in for it.
    float l = std::isnan(bmin[a]) ? fl : max_num(fl, bmin[a]);
    l = std::isnan(l) ? 0.0f : max_num(0.0f, l);
    const float ce = std::ceil(cmax[a]);
    float h = std::isnan(bmax[a]) ? ce : min_num(ce, bmax[a]);
    h = std::isnan(h) ? frame[a] : min_num(frame[a], h);
    lo[a] = l;
    hi[a] = h;
  }
  if (!(std::isfinite(lo[0]) && std::isfinite(lo[1]) && std::isfinite(hi[0]) &&
        std::isfinite(hi[1]) && lo[0] < hi[0] && lo[1] < hi[1])) {
    return std::nullopt;
  }
  using pcm_core::saturate_cast;
  const auto x0 = saturate_cast<std::size_t>(lo[0]);
  const auto y0 = saturate_cast<std::size_t>(lo[1]);
  // The rectangle grows outward to whole pixels: from 10.3 to 20.2 gives x0 = 10 and x1 = 21, a
  // width of 11.
  const auto x1 = saturate_cast<std::size_t>(std::ceil(hi[0]));
  const auto y1 = saturate_cast<std::size_t>(std::ceil(hi[1]));
  const std::size_t w = x1 > x0 ? x1 - x0 : 0;
  const std::size_t h = y1 > y0 ? y1 - y0 : 0;
  if (w == 0 || h == 0 || w > kMaxLayerSide || h > kMaxLayerSide) return std::nullopt;

  LayerPlan plan;
  plan.lo_hi = {lo[0], lo[1], hi[0], hi[1]};
  plan.bmin = bmin;
  plan.bmax = bmax;
  if (probe) {
    plan.probe = mesh_probe(index, plan.lo_hi, *primitive.mesh, p.order, ppp, *p.textures);
  } else {
    plan.probe = MeshProbe{.mesh = primitive.mesh ? &*primitive.mesh : nullptr, .order = p.order,
                           .pixels_per_point = ppp, .rect = plan.lo_hi, .index = index,
                           .generation = texture_generation(*p.textures, primitive.mesh->texture),
                           .hash = 0};
  }
  plan.hashed = probe;
  plan.x0 = x0;
  plan.y0 = y0;
  plan.w = w;
  plan.h = h;
  return plan;
}

// Stores the identity inside the plan; a second call does nothing. rasterise_layer needs this to
// have run, as it draws from plan.identity.
void plan_identity(const LayerParams& p, LayerPlan& plan) {
  if (plan.identity) return;
  PreparedMesh mesh = prepared_copy(*plan.probe.mesh, p.order, p.pixels_per_point);
  plan.identity = plan.hashed ? identity_of_probe(plan.probe, std::move(mesh))
                              : mesh_identity(plan.probe.index, plan.lo_hi, std::move(mesh),
                                              *p.textures);
}

// Writes into an identity the caller owns, reusing its vectors, and leaves the plan untouched.
void plan_identity_into(const LayerParams& p, const LayerPlan& plan, MeshIdentity& id) {
  if (!plan.hashed) {
    mesh_identity_build(*plan.probe.mesh, p.order, p.pixels_per_point, plan.probe.index, plan.lo_hi,
                        plan.probe.generation, id);
    return;
  }
  prepare_into(*plan.probe.mesh, p.order, p.pixels_per_point, id.mesh);
  id.rect = plan.probe.rect;
  id.index = plan.probe.index;
  id.generation = plan.probe.generation;
  id.hash = plan.probe.hash;
}

MeshLayer rasterise_layer(const LayerParams& p, const LayerPlan& plan, PixelBuffer storage) {
  MeshLayer layer;
  layer.pixels = std::move(storage);
  layer.tiles.reserve(64);
  layer.tile_opaque.reserve(64);
  layer.tile_rows.reserve(64);
  rasterise_into(p, plan, plan.identity->mesh, layer);
  return layer;
}

void rasterise_into(const LayerParams& p, const LayerPlan& plan, const PreparedMesh& mesh,
                    MeshLayer& layer) {
  // The extent of the whole mesh, not just its clipped part: a small layer may show a corner of a
  // huge mesh, whose coordinates then need the coarse grid.
  const float ex = plan.bmax[0] - plan.bmin[0];
  const float ey = plan.bmax[1] - plan.bmin[1];
  const bool coarse = plan.w > 4096 || plan.h > 4096 || !std::isfinite(ex) || ex > 4096.0f ||
                      !std::isfinite(ey) || ey > 4096.0f;
  // Not cleared here: the rasteriser clears it unless its first rectangle covers it all.
  layer.pixels.resize(plan.w * plan.h);
  layer.x0 = plan.x0;
  layer.y0 = plan.y0;
  layer.w = plan.w;
  layer.h = plan.h;
  layer.index = plan.probe.index;
  layer.seen = true;
  layer.changed = true;
  layer.opaque = false;
  // Points into layer.pixels, which must not be resized until rasterising is over.
  PixelSurface surface{.pixels = layer.pixels.data(), .len = layer.pixels.size(),
                       .width = plan.w, .height = plan.h};
  UnclearedSurface uncleared;
  const float fx = std::floor(plan.lo_hi[0]);
  const float fy = std::floor(plan.lo_hi[1]);
  // Clip and mesh both move to the layer's own origin. A left edge at 10.3 gives fx = 10, a clip
  // starting near 0.3 and a mesh offset of -10.
  const Vec4 clip{plan.lo_hi[0] - fx, plan.lo_hi[1] - fy, plan.lo_hi[2] - fx, plan.lo_hi[3] - fy};
  // The index list was checked when the frame was accepted, so this cannot refuse.
  (void)rasterize_mesh(p.level, coarse ? SubpixelGrid::Coarse : SubpixelGrid::Fine,
                       p.textures->textures, surface, clip, mesh, p.classification,
                       Vec2{-fx, -fy}, p.rect_pairing, nullptr, &uncleared);
  layer.opaque = uncleared.covered;
  // Has to follow the drawing, since it reads the finished pixels.
  layer_collect_tiles(layer, p.tiles_x, p.tiles_y);
}

LayerOutcome render_layer(const LayerParams& p, std::size_t index,
                          const ClippedPrimitive& primitive) {
  LayerOutcome out;
  std::optional<LayerPlan> plan = plan_layer(p, index, primitive);
  if (!plan) return out;
  if (p.cache != nullptr && p.cache->contains(plan->probe)) {
    out.kind = OutcomeKind::Reused;
    out.x0 = plan->x0;
    out.y0 = plan->y0;
    return out;
  }
  plan_identity(p, *plan);
  out.kind = OutcomeKind::Rendered;
  out.layer = rasterise_layer(p, *plan);
  // Moved out only after rasterise_layer, which still reads the mesh in it.
  out.identity = std::move(plan->identity);
  return out;
}

}  // namespace raster_kit
