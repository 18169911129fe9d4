#include <algorithm>
#include <array>
#include <cstring>

#include "raster-kit/fill_kernels.hpp"
#include "raster-kit/tile_pipeline.hpp"

namespace raster_kit {

void blend_row_over(SimdLevel level, std::span<const std::uint32_t> src,
                    std::span<std::uint32_t> dst) {
  kernels_for(level, SubpixelGrid::Fine).blend_row_over(src, dst);
}

PixelSurface band_surface(std::uint32_t* frame, std::size_t width, std::size_t height,
                          std::size_t ty) {
  const std::size_t y0 = ty * kTileSize;
  const std::size_t rows = std::min(height, y0 + kTileSize) - y0;
  return PixelSurface{.pixels = frame + y0 * width, .len = rows * width, .width = width,
                      .height = rows};
}

PixelRect rect_union(const PixelRect& a, const PixelRect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Eight at a time, stopping at the first group that has a translucent one.
bool pixels_opaque(const std::uint32_t* row, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint32_t all = row[i];
    for (std::size_t j = 1; j < 8; ++j) all &= row[i + j];
    if ((all >> 24) != 0xFFu) return false;
  }
  std::uint32_t all = 0xFFFFFFFFu;
  for (; i < n; ++i) all &= row[i];
  return (all >> 24) == 0xFFu;
}

void composite_tile(SimdLevel level, std::span<const MeshLayer* const> sorted_layers,
                    PixelSurface& band, std::size_t tx, std::size_t ty, std::size_t frame_height) {
  const auto x0 = static_cast<std::uint32_t>(tx * kTileSize);
  const auto y0 = static_cast<std::uint32_t>(ty * kTileSize);
  composite_tile_part(level, sorted_layers, band, tx, ty, frame_height,
                      {x0, y0, x0 + static_cast<std::uint32_t>(kTileSize),
                       y0 + static_cast<std::uint32_t>(kTileSize)});
}

namespace {

// The layers of the frame in paint order, each asked whether it lists the tile.
struct SortedLayers {
  std::span<const MeshLayer* const> layers;
  std::uint32_t key;
  std::size_t size() const { return layers.size(); }
  const MeshLayer* layer(std::size_t n) const { return layers[n]; }
  // A layer's tiles are listed in ascending key order (row-major): its entry for this tile.
  std::ptrdiff_t entry(std::size_t n) const {
    const MeshLayer* l = layers[n];
    const auto it = std::lower_bound(l->tiles.begin(), l->tiles.end(), key);
    return it != l->tiles.end() && *it == key ? it - l->tiles.begin() : -1;
  }
  bool lists(std::size_t n) const { return entry(n) >= 0; }
  bool opaque(std::size_t n) const {
    const std::ptrdiff_t at = entry(n);
    if (at < 0) return false;
    const auto slot = static_cast<std::size_t>(at);
    return layers[n]->opaque || (slot < layers[n]->tile_opaque.size() && layers[n]->tile_opaque[slot] != 0);
  }
  std::uint64_t opaque_rows(std::size_t n) const {
    const std::ptrdiff_t at = entry(n);
    const auto slot = static_cast<std::size_t>(at);
    return at >= 0 && slot < layers[n]->tile_rows.size() ? layers[n]->tile_rows[slot] : 0;
  }
};

// The layers listing the tile, in paint order, found before.
struct ListedLayers {
  std::span<const TileLayer> layers;
  std::size_t size() const { return layers.size(); }
  const MeshLayer* layer(std::size_t n) const { return layers[n].layer; }
  bool lists(std::size_t) const { return true; }
  bool opaque(std::size_t n) const { return layers[n].opaque; }
  std::uint64_t opaque_rows(std::size_t n) const { return layers[n].opaque_rows; }
};

template <class Layers>
void composite_part(SimdLevel level, const Layers& layers, PixelSurface& band, std::size_t tx, std::size_t ty,
                    std::size_t frame_height, const PixelRect& part) {
  const std::size_t width = band.width;
  const std::size_t tile_y0 = ty * kTileSize;  // the band's first row
  const std::size_t cx0 = std::max<std::size_t>(tx * kTileSize, part.x0);
  const std::size_t cx1 = std::min({width, tx * kTileSize + kTileSize, std::size_t{part.x1}});
  const std::size_t cy0 = std::max<std::size_t>(tile_y0, part.y0);
  const std::size_t band_end = std::min(frame_height, tile_y0 + band.height);
  const std::size_t cy1 = std::min({frame_height, tile_y0 + kTileSize, band_end, std::size_t{part.y1}});
  if (cx0 >= cx1 || cy0 >= cy1) return;
  const auto clear_tile = [&] {
    for (std::size_t y = cy0; y < cy1; ++y) {
      std::memset(band.pixels + (y - tile_y0) * width + cx0, 0, (cx1 - cx0) * sizeof(std::uint32_t));
    }
  };
  const KernelSet& k = kernels_for(level, SubpixelGrid::Fine);
  // blend_over(opaque, anything) is the opaque pixel: the last layer that is opaque over
  // the whole part decides it alone, and the layers under it need not be read.
  std::size_t first = 0;
  for (std::size_t n = layers.size(); n-- > 0;) {
    const MeshLayer* layer = layers.layer(n);
    if (!(layer->x0 <= cx0 && layer->x0 + layer->w >= cx1 && layer->y0 <= cy0 &&
          layer->y0 + layer->h >= cy1)) {
      continue;
    }
    if (layers.opaque(n)) {
      first = n;
      break;
    }
  }
  // Row by row, the same holds for a layer opaque over one row of the part (a screen's
  // background below its rounded top edge): its row is copied and only the layers above
  // it are blended. Parts under many layers go layer by layer below.
  struct Overlap {
    const MeshLayer* layer;
    std::size_t x0, x1, y0, y1;
    std::uint64_t opaque_rows;
    const std::uint32_t* row(std::size_t y) const {
      return layer->pixels.data() + (y - layer->y0) * layer->w + (x0 - layer->x0);
    }
  };
  constexpr std::size_t kRowMajorLayers = 48;
  std::array<Overlap, kRowMajorLayers> overlaps;
  std::size_t count = 0;
  bool row_major = true;
  for (std::size_t n = first; n < layers.size(); ++n) {
    const MeshLayer* layer = layers.layer(n);
    if (!layers.lists(n)) continue;
    const Overlap o{layer, std::max(layer->x0, cx0), std::min({layer->x0 + layer->w, cx1, width}),
                    std::max(layer->y0, cy0), std::min({layer->y0 + layer->h, cy1, band_end}),
                    layers.opaque_rows(n)};
    if (o.x0 >= o.x1 || o.y0 >= o.y1) continue;
    if (count == kRowMajorLayers) {
      row_major = false;
      break;
    }
    overlaps[count++] = o;
  }
  if (row_major) {
    const std::size_t n = cx1 - cx0;
    for (std::size_t y = cy0; y < cy1; ++y) {
      std::uint32_t* dst = band.pixels + (y - tile_y0) * width + cx0;
      // A layer opaque all along its row of the tile is opaque along the part's row, which
      // it spans.
      std::size_t start = 0;
      const std::uint64_t row_bit = std::uint64_t{1} << (y - tile_y0);
      for (std::size_t c = count; c-- > 1;) {
        const Overlap& o = overlaps[c];
        if (o.x0 != cx0 || o.x1 != cx1 || y < o.y0 || y >= o.y1) continue;
        if ((o.opaque_rows & row_bit) != 0 || o.layer->opaque) {
          start = c;
          break;
        }
      }
      bool blank = true;  // nothing on this row yet: it reads as zero
      for (std::size_t c = start; c < count; ++c) {
        const Overlap& o = overlaps[c];
        if (y < o.y0 || y >= o.y1) continue;
        if (blank) {
          // blend_over(src, 0) is src byte for byte, so the first layer is copied.
          if (o.x0 != cx0 || o.x1 != cx1) std::memset(dst, 0, n * sizeof(std::uint32_t));
          std::memcpy(dst + (o.x0 - cx0), o.row(y), (o.x1 - o.x0) * sizeof(std::uint32_t));
          blank = false;
          continue;
        }
        k.blend_row_over({o.row(y), o.x1 - o.x0}, {dst + (o.x0 - cx0), o.x1 - o.x0});
      }
      if (blank) std::memset(dst, 0, n * sizeof(std::uint32_t));
    }
    return;
  }

  bool empty = true;  // nothing blended yet: the tile is (or reads as) all zero
  for (std::size_t m = first; m < layers.size(); ++m) {
    const MeshLayer* layer = layers.layer(m);
    if (!layers.lists(m)) continue;
    const std::size_t ox0 = std::max(layer->x0, cx0);
    const std::size_t ox1 = std::min({layer->x0 + layer->w, cx1, width});
    const std::size_t oy0 = std::max(layer->y0, cy0);
    const std::size_t oy1 = std::min({layer->y0 + layer->h, cy1, band_end});
    if (ox0 >= ox1 || oy0 >= oy1) continue;
    if (empty) {
      // blend_over(src, 0) is src byte for byte, so the first layer is copied.
      if (ox0 != cx0 || ox1 != cx1 || oy0 != cy0 || oy1 != cy1) clear_tile();
      for (std::size_t y = oy0; y < oy1; ++y) {
        std::memcpy(band.pixels + (y - tile_y0) * width + ox0,
                    layer->pixels.data() + (y - layer->y0) * layer->w + (ox0 - layer->x0),
                    (ox1 - ox0) * sizeof(std::uint32_t));
      }
      empty = false;
      continue;
    }
    for (std::size_t y = oy0; y < oy1; ++y) {
      const std::uint32_t* src = layer->pixels.data() + (y - layer->y0) * layer->w +
                                 (ox0 - layer->x0);
      std::uint32_t* dst = band.pixels + (y - tile_y0) * width + ox0;
      k.blend_row_over({src, ox1 - ox0}, {dst, ox1 - ox0});
    }
  }
  if (empty) clear_tile();
}

}  // namespace

void composite_tile_part(SimdLevel level, std::span<const MeshLayer* const> sorted_layers,
                         PixelSurface& band, std::size_t tx, std::size_t ty,
                         std::size_t frame_height, const PixelRect& part) {
  composite_part(level, SortedLayers{sorted_layers, static_cast<std::uint32_t>(tx | ty << 16)}, band, tx, ty,
                 frame_height, part);
}

void composite_tile_layers(SimdLevel level, std::span<const TileLayer> layers, PixelSurface& band,
                           std::size_t tx, std::size_t ty, std::size_t frame_height, const PixelRect& part) {
  composite_part(level, ListedLayers{layers}, band, tx, ty, frame_height, part);
}

std::size_t composite_tile_row(PixelSurface& band, std::size_t ty,
                               std::span<const std::uint8_t> tile_states,
                               std::span<const MeshLayer* const> sorted_layers,
                               std::size_t tiles_x, std::size_t frame_height, SimdLevel level,
                               std::span<const PixelRect> parts) {
  std::size_t done = 0;
  for (std::size_t tx = 0; tx < tiles_x; ++tx) {
    const std::size_t t = ty * tiles_x + tx;
    if ((tile_states[t] & kTileRedraw) == 0) continue;
    if (parts.empty()) {
      composite_tile(level, sorted_layers, band, tx, ty, frame_height);
    } else {
      composite_tile_part(level, sorted_layers, band, tx, ty, frame_height, parts[t]);
    }
    ++done;
  }
  return done;
}

void present_tile_row(PixelSurface& out_band, const PixelSurface& composite_band) {
  std::memcpy(out_band.pixels, composite_band.pixels,
              static_cast<std::size_t>(out_band.width * out_band.height) * sizeof(std::uint32_t));
}

}  // namespace raster_kit
