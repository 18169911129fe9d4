// The toolkit's painted frame as raster-kit input.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <type_traits>
#include <cstring>

#include "pcm-core/cpu_dispatch.hpp"
#include "velt-kit/child/frame_glue.hpp"

namespace velt_kit {

namespace {

// A painted vertex (position, uv, colour bytes r, g, b, a) has the raster vertex's bytes on a
// little-endian machine, where the colour word r | g << 8 | b << 16 | a << 24 is those bytes:
// the meshes are then copied whole, not vertex by vertex.
constexpr bool kSameVertexBytes =
    std::endian::native == std::endian::little && sizeof(ui_core::PaintedVertex) == sizeof(raster_kit::MeshVertex) &&
    offsetof(ui_core::PaintedVertex, position) == offsetof(raster_kit::MeshVertex, x) &&
    offsetof(ui_core::PaintedVertex, uv) == offsetof(raster_kit::MeshVertex, u) &&
    offsetof(ui_core::PaintedVertex, color) == offsetof(raster_kit::MeshVertex, colour) &&
    sizeof(ui_core::Vec2) == 2 * sizeof(float) && sizeof(ui_core::Color) == 4 &&
    std::is_trivially_copyable_v<ui_core::PaintedVertex> && std::is_trivially_copyable_v<raster_kit::MeshVertex>;

std::span<const std::uint32_t> words_of(FrameGlue& glue, std::size_t slot, const std::vector<std::uint8_t>& rgba) {
  if (glue.upload_pixels.size() <= slot) glue.upload_pixels.resize(slot + 1);
  std::vector<std::uint32_t>& words = glue.upload_pixels[slot];
  words.resize(rgba.size() / 4);
  if (!words.empty()) std::memcpy(words.data(), rgba.data(), words.size() * 4);
  return words;
}

// Serials name mesh contents across every glue of the process, so two editors feeding one
// renderer can never hand it the same serial for different lists.
std::uint64_t next_mesh_serial() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Every command's indices are scanned twice a frame, changed or not: the AVX2 copies take
// eight at a time (unsigned min and max have no SSE2 instruction).
struct IndexSpan {
  std::uint32_t lowest, highest;
};

MERROW_TARGET_CLONES("avx2", "default")
IndexSpan index_span(const std::uint32_t* idx, std::size_t n) {
  std::uint32_t lowest = idx[0], highest = idx[0];
  for (std::size_t i = 1; i < n; ++i) {
    lowest = std::min(lowest, idx[i]);
    highest = std::max(highest, idx[i]);
  }
  return {lowest, highest};
}

// Writes the indices less `base` and tells whether any differs from what `out` held.
MERROW_TARGET_CLONES("avx2", "default")
bool rebase_indices(const std::uint32_t* __restrict idx, std::size_t n, std::uint32_t base,
                    std::uint32_t* __restrict out) {
  std::uint32_t differ = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t rebased = idx[i] - base;
    differ |= out[i] ^ rebased;
    out[i] = rebased;
  }
  return differ != 0;
}

bool live(const FrameGlue& glue, std::uint64_t texture) {
  return std::find(glue.live_textures.begin(), glue.live_textures.end(), texture) != glue.live_textures.end();
}

void add_upload(FrameGlue& glue, std::size_t& slot, const ui_core::TextureUpdate& u) {
  if (u.width <= 0 || u.height <= 0 || u.texture == 0) return;
  // A patch of a texture the renderer never had would be ignored there; so is it here.
  if (u.position && !live(glue, u.texture)) return;
  const std::span<const std::uint32_t> words = words_of(glue, slot++, u.pixels);
  std::optional<std::array<std::size_t, 2>> at;
  if (u.position) at = std::array<std::size_t, 2>{static_cast<std::size_t>(std::max((*u.position)[0], 0)),
                                                  static_cast<std::size_t>(std::max((*u.position)[1], 0))};
  glue.delta.set.push_back({.id = glue_texture_id(u.texture),
                            .position = at,
                            .width = static_cast<std::size_t>(u.width),
                            .height = static_cast<std::size_t>(u.height),
                            .pixels = words,
                            .options = {}});
  if (!live(glue, u.texture)) glue.live_textures.push_back(u.texture);
}

}  // namespace

raster_kit::TextureId glue_texture_id(std::uint64_t texture) { return raster_kit::TextureId{0, texture}; }

void glue_frame(FrameGlue& glue, const ui_core::FrameOutput& output) {
  glue.delta.set.clear();
  glue.delta.free.clear();
  std::size_t slot = 0;
  if (!glue.white_sent) {
    glue.delta.set.push_back({.id = {0, 0}, .position = std::nullopt, .width = 1, .height = 1, .pixels = glue.white, .options = {}});
    glue.white_sent = true;
  }
  if (output.atlas_update) add_upload(glue, slot, *output.atlas_update);
  for (const ui_core::TextureUpdate& u : output.texture_updates) add_upload(glue, slot, u);

  const ui_core::PaintedFrame& painted = output.painted;
  glue.used = 0;
  for (const ui_core::PaintedCommand& c : painted.commands) {
    if (c.index_count == 0 || std::uint64_t{c.first_index} + c.index_count > painted.indices.size()) continue;
    const std::uint32_t* idx = painted.indices.data() + c.first_index;
    const auto [lowest, highest] = index_span(idx, c.index_count);
    if (highest >= painted.vertices.size()) continue;
    if (glue.primitives.size() <= glue.used) glue.primitives.emplace_back();
    raster_kit::ClippedPrimitive& p = glue.primitives[glue.used++];
    p.clip = {c.clip.min.x, c.clip.min.y, c.clip.max.x, c.clip.max.y};
    if (!p.mesh) p.mesh.emplace();
    raster_kit::InputMesh& mesh = *p.mesh;
    mesh.texture = live(glue, c.texture) ? glue_texture_id(c.texture) : raster_kit::TextureId{0, 0};
    const std::size_t count = std::size_t{highest} - lowest + 1;
    // A command whose lists equal the ones this slot holds keeps its serial; the lists are
    // compared as they are written, which costs no more than writing them.
    bool same = mesh.serial != 0 && mesh.vertices.size() == count && mesh.indices.size() == c.index_count;
    mesh.vertices.resize(count);
    if constexpr (kSameVertexBytes) {
      const ui_core::PaintedVertex* from = painted.vertices.data() + lowest;
      const std::size_t bytes = count * sizeof(raster_kit::MeshVertex);
      if (!same || std::memcmp(static_cast<const void*>(mesh.vertices.data()), from, bytes) != 0) {
        std::memcpy(static_cast<void*>(mesh.vertices.data()), from, bytes);
        same = false;
      }
    } else {
      same = false;
      for (std::size_t i = 0; i < count; ++i) {
        const ui_core::PaintedVertex& v = painted.vertices[lowest + i];
        const std::uint32_t colour = std::uint32_t{v.color.r} | std::uint32_t{v.color.g} << 8 |
                                     std::uint32_t{v.color.b} << 16 | std::uint32_t{v.color.a} << 24;
        mesh.vertices[i] = {v.position.x, v.position.y, v.uv.x, v.uv.y, colour};
      }
    }
    mesh.indices.resize(c.index_count);
    const bool differ = rebase_indices(idx, c.index_count, lowest, mesh.indices.data());
    if (!same || differ) mesh.serial = next_mesh_serial();
  }

  for (const std::uint64_t t : output.texture_frees) {
    if (t == 0 || t == ui_core::kGlyphAtlasTexture) continue;
    const auto it = std::find(glue.live_textures.begin(), glue.live_textures.end(), t);
    if (it == glue.live_textures.end()) continue;
    glue.live_textures.erase(it);
    glue.delta.free.push_back(glue_texture_id(t));
  }
}

}  // namespace velt_kit
